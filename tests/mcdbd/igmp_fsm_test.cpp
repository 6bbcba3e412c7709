// The router-side group state machine and the membership timers of the IGMP engine, raised
// directly on the records against the simulated data-plane process on the virtual clock: the
// RFC 3376 transitions with their source sets and timers, the forwarding entries they program,
// static memberships under leaves, timer lowering by queries, the other-querier and warning
// timers, and the paced general report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"

namespace {

using namespace mcdbtest;
using lines = std::vector<std::string>;

// A source list for an event; static with a kind when kind is not 0.
struct slist {
    mcast4_igmp_src_list *p;
    slist(std::initializer_list<uint32_t> s, uint32_t kind = 0)
        : p(mcast4_igmp_src_list_new(static_cast<uint16_t>(s.size())))
    {
        uint16_t i = 0;
        for (uint32_t a : s) p->sources[i++] = a;
        p->is_static = kind != 0;
        p->static_kind = kind;
    }
    ~slist() { free(p); }
    operator mcast4_igmp_src_list *() const { return p; }
};

std::vector<uint32_t> set_of(ptree *t)
{
    std::vector<uint32_t> out;
    for (ptree_node *n = ptree_top(t); n; n = ptree_next(n))
        if (n->info) out.push_back(mcast4_igmp_srec_addr(static_cast<mcast4_igmp_srec *>(n->info)));
    return out;
}

using igmpwire::cksum;
const auto put32 = igmpwire::put_addr;  // an address as stored (network order)

// The IPv4 packet around an IGMP message as "ifindex hex" of the simulator's frame record.
std::string wire(int ifindex, uint32_t src, uint32_t dst, std::vector<uint8_t> igmp)
{
    return std::to_string(ifindex) + " " +
           testsupport::hex(igmpwire::ip_packet(src, dst, std::move(igmp)));
}

// An IGMPv3 group-specific query: max response code, group, S flag and QRV byte, QQIC, no
// sources.
std::vector<uint8_t> v3_group_query(uint8_t code, uint32_t group, uint8_t s_qrv, uint8_t qqic)
{
    std::vector<uint8_t> m = {0x11, code, 0, 0};
    put32(m, group);
    m.insert(m.end(), {s_qrv, qqic, 0, 0});
    return m;
}

// An IGMPv3 group-and-source-specific query.
std::vector<uint8_t> v3_source_query(uint8_t code, uint32_t group, uint8_t s_qrv, uint8_t qqic,
                                     std::initializer_list<uint32_t> srcs)
{
    std::vector<uint8_t> m = v3_group_query(code, group, s_qrv, qqic);
    m[11] = uint8_t(srcs.size());
    for (uint32_t a : srcs) put32(m, a);
    return m;
}

bool names(const std::vector<std::string> &ls, const std::string &text)
{
    for (const std::string &l : ls)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The same running timer: not stopped and started again since (expiry and insertion number).
bool same_timer(const thread_timer &a, const thread_timer &b)
{
    return a.sec == b.sec && a.usec == b.usec && a.seq == b.seq;
}

class IgmpFsm : public igmptest::engine_fixture {
protected:
    void restart_group(mcast4_igmp_grec *r)
    {
        r->timer_value = r->igif->gmi;
        mcast4_igmp_grec_timer_start(r, r->timer_value);
    }
    void cancelled_group_timer(mcast4_igmp_grec *r) { mcast4_igmp_grec_timer_stop(r); }

    // A dynamic report event as the decoder raises it (it marks the record dynamic first).
    int report(mcast4_igmp_grec *r, uint32_t event, mcast4_igmp_src_list *sl)
    {
        r->flags |= IGMP_GREC_DYNAMIC;
        return mcast4_igmp_igr_fsm_process_event(r, event, sl);
    }
    void advance_usec(long usec)
    {
        hal_test::fake_wall.tv_usec += usec;
        while (hal_test::fake_wall.tv_usec >= 1000000) {
            hal_test::fake_wall.tv_usec -= 1000000;
            hal_test::fake_wall.tv_sec++;
            hal_test::fake_uptime++;
        }
    }
};

// ---- transitions (RFC 3376 section 6.4) ----

TEST_F(IgmpFsm, LeaveWithoutFastLeaveAsksGroupQueriesAndTheGroupTimerEndsTheRecord)
{
    vlan_start();
    igif *p = port_start(0);
    ASSERT_EQ(p->cfg->lmqc, 2);
    ASSERT_EQ(p->cfg->lmqi, 1000);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    sent();
    frames();
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, slist{}), 0);
    EXPECT_EQ(sent(), lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"});
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 260);
    EXPECT_EQ(frames(), lines{});

    // Leave: TO_IN({}) keeps Exclude, asks a group-specific query at once (max response 1 s,
    // QRV 2, QQIC 125) and lowers the group timer to the last member query time, 3 s.
    const int port = static_cast<int>(mcdbtest::kIfindex[0]);
    EXPECT_EQ(report(r, IGMP_IGR_EV_TO_IN, slist{}), 0);
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 3);
    EXPECT_EQ(frames(1), lines{wire(port, 0, G, v3_group_query(10, G, 0x02, 125))});
    EXPECT_EQ(sent(), lines{});
    // One second later the retransmission, with the S flag (the timer was already lowered).
    advance(1);
    run();
    EXPECT_EQ(frames(1), lines{wire(port, 0, G, v3_group_query(10, G, 0x0a, 125))});
    // No third query; the membership holds until the group timer runs out at 3 s.
    advance(1);
    run();
    EXPECT_EQ(frames(), lines{});
    EXPECT_EQ(sent(), lines{});
    ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G), r);
    advance(1);
    run();
    EXPECT_EQ(sent(), lines{"215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"});
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p, G), nullptr);
    EXPECT_EQ(frames(), lines{});
}

// Source sets larger than a report usually carries: IS_EX in Include keeps A*S, moves S-A to B
// and drops A-S; IS_EX in Exclude then keeps Y*S and adds S-Y to X; ALLOW empties Y of what it
// lists.
TEST_F(IgmpFsm, LargeSourceSets)
{
    vlan_start();
    igif *p = port_start(0);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    auto list_of = [](uint32_t from, uint32_t n) {
        mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(static_cast<uint16_t>(n));
        for (uint32_t i = 0; i < n; i++) sl->sources[i] = ip(10, 9, 0, uint8_t(from + i));
        return std::unique_ptr<mcast4_igmp_src_list, decltype(&free)>(sl, &free);
    };
    EXPECT_EQ(report(r, IGMP_IGR_EV_ALLOW, list_of(0, 40).get()), 0);  // A = 0..39
    ASSERT_EQ(r->count_a, 40);
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, list_of(30, 40).get()), 0);  // S = 30..69
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(set_of(r->tib_a).size(), 10u) << "A*S: 30..39";
    EXPECT_EQ(r->count_a, 10);
    EXPECT_EQ(mcast4_igmp_srec_lookup(r, 1, ip(10, 9, 0, 0)), nullptr) << "A-S dropped";
    EXPECT_NE(mcast4_igmp_srec_lookup(r, 1, ip(10, 9, 0, 39)), nullptr);
    EXPECT_EQ(set_of(r->tib_b).size(), 30u) << "S-A: 40..69";
    EXPECT_EQ(r->count_b, 30);
    // Exclude: IS_EX of 50..89 keeps Y*S = 50..69, drops Y-S and X-S, X := S-Y = 70..89.
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, list_of(50, 40).get()), 0);
    EXPECT_EQ(set_of(r->tib_b).size(), 20u);
    EXPECT_EQ(mcast4_igmp_srec_lookup(r, 0, ip(10, 9, 0, 40)), nullptr);
    EXPECT_EQ(set_of(r->tib_a).size(), 20u);
    EXPECT_NE(mcast4_igmp_srec_lookup(r, 1, ip(10, 9, 0, 89)), nullptr);
    // ALLOW of 55..74 takes 55..69 out of Y.
    EXPECT_EQ(report(r, IGMP_IGR_EV_ALLOW, list_of(55, 20).get()), 0);
    EXPECT_EQ(set_of(r->tib_b).size(), 5u);
    EXPECT_EQ(set_of(r->tib_a).size(), 35u);
    EXPECT_EQ(mcast4_igmp_src_flags_verify(igmp), 0);
}

TEST_F(IgmpFsm, IncludeTransitions)
{
    vlan_start();
    igif *p = port_start(0);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_IN, slist{S2}), 0);
    ASSERT_NE(mcast4_igmp_srec_lookup(r, 1, S2), nullptr);
    EXPECT_EQ(thread_timer_remaining(mcast4_igmp_srec_lookup(r, 1, S2)->t_source), 260);
    sent();

    // IS_EX{S1} with A = {S2}: A*S = {}, B = S-A = {S1} without a running timer, GMI.
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, slist{S1}), 0);
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(set_of(r->tib_a), std::vector<uint32_t>{});
    EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{S1});
    EXPECT_EQ(mcast4_igmp_srec_lookup(r, 0, S1)->t_source, nullptr);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 260);
    EXPECT_EQ(sent(), (lines{"215 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                             "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                             "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"}));

    // TO_IN in Include queries exactly the dynamic sources of A that were not listed; a static
    // source is never among them.
    mcast4_igmp_grec *q = mcast4_igmp_igr_grec_get(p, ip(239, 1, 1, 9));
    EXPECT_EQ(report(q, IGMP_IGR_EV_ALLOW, slist{S1, S2}), 0);
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(q, IGMP_IGR_EV_IS_IN, slist({S3}, 3)), 0);
    EXPECT_EQ(report(q, IGMP_IGR_EV_TO_IN, slist{S2, S3}), 0);
    EXPECT_EQ(igmp_rx_of(q).grp_src_rexmit, p->cfg->lmqc);
    ASSERT_NE(igmp_rx_of(q).rexmit_tib[0], nullptr);
    EXPECT_EQ(set_of(igmp_rx_of(q).rexmit_tib[0]), std::vector<uint32_t>{S1});
    EXPECT_EQ(igmp_rx_of(q).rexmit_count[0], 1);
    // BLOCK{S2}: S2 is queried in its turn, the earlier list is released.
    EXPECT_EQ(report(q, IGMP_IGR_EV_BLOCK, slist{S2}), 0);
    EXPECT_EQ(set_of(igmp_rx_of(q).rexmit_tib[0]), std::vector<uint32_t>{S2});
    EXPECT_FALSE(mcast4_igmp_srec_lookup(q, 1, S2)->flags & IGMP_SREC_DYNAMIC);
    sent();

    // IS_IN with no sources on an empty Include record: one notification, then gone.
    mcast4_igmp_grec *r2 = mcast4_igmp_igr_grec_get(p, ip(239, 1, 1, 2));
    EXPECT_EQ(report(r2, IGMP_IGR_EV_IS_IN, slist{}), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p, ip(239, 1, 1, 2)), nullptr);

    // Without compatibility bits, events 1-3, 5, 6 change nothing; 4 still goes to Exclude.
    mcast4_igmp_grec *r3 = mcast4_igmp_igr_grec_get(p, ip(239, 1, 1, 3));
    r3->flags &= ~IGMP_GREC_COMPAT;
    for (uint32_t ev : {1u, 2u, 3u, 5u, 6u}) {
        EXPECT_EQ(report(r3, ev, slist{S1}), 0);
        EXPECT_EQ(r3->state, IGMP_FSM_INCLUDE);
        EXPECT_EQ(r3->count_a + r3->count_b, 0);
    }
    EXPECT_EQ(report(r3, IGMP_IGR_EV_TO_EX, slist{S1}), 0);
    EXPECT_EQ(r3->state, IGMP_FSM_EXCLUDE);
    EXPECT_TRUE(mcast4_igmp_grec_timer_running(r3));
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r3, 0, nullptr), IGMP_ERR_DOOM);
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(nullptr, 1, nullptr), IGMP_ERR_MALFORMED_ARG);
    // Event 12 without an access group changes nothing.
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r3, IGMP_IGR_EV_ACCESS_DENY, nullptr), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p, ip(239, 1, 1, 3)), r3);
}

TEST_F(IgmpFsm, ExcludeTransitions)
{
    vlan_start();
    igif *p = port_start(0);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, slist{S2}), 0);
    // A group-specific query lowers the group timer; IS_IN{S1} then still starts S1 at GMI.
    EXPECT_EQ(mcast4_igmp_grec_update(r, 1, nullptr), 0);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 5);
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_IN, slist{S1, S2}), 0);
    mcast4_igmp_srec *s1 = mcast4_igmp_srec_lookup(r, 1, S1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->timer_value, 260);
    EXPECT_EQ(thread_timer_remaining(s1->t_source), 260);
    EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{}) << "S2 left the exclude list";
    EXPECT_EQ(set_of(r->tib_a), (std::vector<uint32_t>{S1, S2}));

    // A requested source whose timer runs out moves to the exclude list; with no group timer
    // running, a 0-second group timer follows, whose expiry returns to Include with A.
    cancelled_group_timer(r);
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_SOURCE_TIMER, slist{S1}), 0);
    EXPECT_EQ(set_of(r->tib_a), std::vector<uint32_t>{S2});
    EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{S1});
    ASSERT_TRUE(mcast4_igmp_grec_timer_running(r));
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 0);
    sent();
    run();
    ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G), r);
    EXPECT_EQ(r->state, IGMP_FSM_INCLUDE);
    EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{});
    EXPECT_EQ(set_of(r->tib_a), std::vector<uint32_t>{S2});
    // The Include record keeps S2 until its own timer runs out, then goes.
    advance(260);
    run();
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p, G), nullptr);
}

TEST_F(IgmpFsm, ExcludeToExAndBlockKeepStaticMemberships)
{
    vlan_start();
    igif *p = port_start(0);
    const int port = static_cast<int>(mcdbtest::kIfindex[0]);
    const uint32_t S3 = ip(10, 0, 0, 3), S4 = ip(10, 0, 0, 4), S5 = ip(10, 0, 0, 5);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    r->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K3;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_IS_IN, slist({S1}, 3)), 0);
    EXPECT_EQ(report(r, IGMP_IGR_EV_IS_EX, slist{S2}), 0);
    EXPECT_EQ(report(r, IGMP_IGR_EV_ALLOW, slist{S3}), 0);
    ASSERT_EQ(set_of(r->tib_a), (std::vector<uint32_t>{S1, S3}));
    ASSERT_EQ(set_of(r->tib_b), std::vector<uint32_t>{S2});
    advance(100);  // the group timer has 160 s left, S3 too
    run();
    sent();
    frames();

    // TO_EX{S2, S4}: X' = {S1 (static, kept), S4}, Y' = {S2}; S3 goes; only S4 is queried,
    // in one message (its 160 s are lowered to LMQT, so it is not asked again without S).
    EXPECT_EQ(report(r, IGMP_IGR_EV_TO_EX, slist{S2, S4}), 0);
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(set_of(r->tib_a), (std::vector<uint32_t>{S1, S4}));
    EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{S2});
    mcast4_igmp_srec *s1 = mcast4_igmp_srec_lookup(r, 1, S1);
    EXPECT_TRUE(s1->flags & IGMP_SREC_STATIC_K3);
    EXPECT_FALSE(s1->flags & IGMP_SREC_DYNAMIC);
    EXPECT_EQ(s1->t_source, nullptr);
    EXPECT_EQ(thread_timer_remaining(mcast4_igmp_srec_lookup(r, 1, S4)->t_source), 3);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), 260);
    EXPECT_EQ(frames(1), lines{wire(port, 0, G, v3_source_query(10, G, 0x02, 125, {S4}))});
    EXPECT_EQ(frames(), lines{});
    lines fwd = sent();
    EXPECT_EQ(fwd, lines{}) << "the exclude list is unchanged: nothing is re-programmed";

    // Nobody answers for S4: at LMQT it moves to the exclude list, the static S1 stays.
    for (int i = 0; i < 3; i++) {
        advance(1);
        run();
    }
    EXPECT_EQ(set_of(r->tib_a), std::vector<uint32_t>{S1});
    EXPECT_EQ(set_of(r->tib_b), (std::vector<uint32_t>{S2, S4}));
    EXPECT_TRUE(names(sent(), "214 bridge=1 src=10.0.0.4 grp=239.1.1.1 mode=1 "));

    // BLOCK{S1, S5}: S5 joins X with the group timer's value and is queried; the static S1 is
    // neither queried nor made dynamic.
    frames();
    EXPECT_EQ(report(r, IGMP_IGR_EV_BLOCK, slist{S1, S5}), 0);
    EXPECT_EQ(set_of(r->tib_a), (std::vector<uint32_t>{S1, S5}));
    EXPECT_EQ(mcast4_igmp_srec_lookup(r, 1, S5)->timer_value, 3) << "lowered by the query";
    EXPECT_EQ(frames(1), lines{wire(port, 0, G, v3_source_query(10, G, 0x02, 125, {S5}))});
    EXPECT_EQ(frames(), lines{});
    EXPECT_TRUE(s1->flags & IGMP_SREC_STATIC_K3);
    EXPECT_FALSE(s1->flags & IGMP_SREC_DYNAMIC);
    EXPECT_TRUE(r->flags & IGMP_GREC_STATIC_K3);
    // Removing the static source (a static BLOCK) deletes it and the group's static kind.
    sent();
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_BLOCK, slist({S1}, 3)), 0);
    EXPECT_EQ(mcast4_igmp_srec_lookup(r, 1, S1), nullptr);
    EXPECT_FALSE(r->flags & IGMP_GREC_STATIC_K3);

    // A static group (kind 1) in Exclude: dynamic TO_EX and BLOCK leave its static kind, and
    // the group timer's expiry keeps it in Exclude.
    uint32_t G2 = ip(239, 1, 1, 2);
    mcast4_igmp_grec *st = mcast4_igmp_igr_grec_get(p, G2);
    st->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K1;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(st, IGMP_IGR_EV_TO_EX, slist({}, 1)), 0);
    EXPECT_EQ(report(st, IGMP_IGR_EV_TO_EX, slist{}), 0);
    EXPECT_EQ(report(st, IGMP_IGR_EV_BLOCK, slist{S2}), 0);
    EXPECT_TRUE(st->flags & IGMP_GREC_STATIC_K1);
    EXPECT_EQ(st->state, IGMP_FSM_EXCLUDE);
    advance(260);
    run();
    ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G2), st);
    EXPECT_EQ(st->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(st->count_b, 0);
    EXPECT_TRUE(st->flags & IGMP_GREC_STATIC_K1);
}

// A group-and-source query parts its sources once: those above the last member query time go
// in the first message (and are lowered to it), the others in the second, none in both.
TEST_F(IgmpFsm, SourceQueryAsksLongAndShortTimersInSeparateMessages)
{
    vlan_start();
    igif *p = port_start(0);
    const int port = static_cast<int>(mcdbtest::kIfindex[0]);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    EXPECT_EQ(report(r, IGMP_IGR_EV_ALLOW, slist{S1, S2}), 0);
    EXPECT_EQ(mcast4_igmp_grec_update(r, 1, slist{S2}), 0);  // S2: 2 s left, below 3 s
    ASSERT_EQ(thread_timer_remaining(mcast4_igmp_srec_lookup(r, 1, S2)->t_source), 2);
    frames();
    EXPECT_EQ(report(r, IGMP_IGR_EV_TO_IN, slist{}), 0);
    EXPECT_EQ(frames(2), (lines{wire(port, 0, G, v3_source_query(10, G, 0x02, 125, {S1})),
                                wire(port, 0, G, v3_source_query(10, G, 0x02, 125, {S2}))}));
    EXPECT_EQ(frames(), lines{});
    EXPECT_EQ(thread_timer_remaining(mcast4_igmp_srec_lookup(r, 1, S1)->t_source), 3);
    // The retransmission a second later: both now run LMQT or less, one message, S clear.
    advance(1);
    run();
    EXPECT_EQ(frames(1), lines{wire(port, 0, G, v3_source_query(10, G, 0x02, 125, {S1, S2}))});
}

TEST_F(IgmpFsm, ImmediateLeaveKeepsStaticMemberships)
{
    vlan_start();
    igif *p = port_start(0);
    // A static source (kind 3) beside a dynamic one.
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, G);
    r->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K3;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_IS_IN, slist({S1}, 3)), 0);
    EXPECT_EQ(report(r, IGMP_IGR_EV_ALLOW, slist{S2}), 0);
    sent();
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_IMM_LEAVE, nullptr), 0);
    ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G), r);
    EXPECT_EQ(set_of(r->tib_a), std::vector<uint32_t>{S1});
    EXPECT_EQ(sent(), lines{"215 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=0 vlan=10 ports=5001"});

    // A static group (kind 1) whose configuration the static-mode slot reports as Exclude.
    for (list_node *n = igmp->svc_regs->head; n; n = n->next)
        static_cast<mcast4_igmp_svc_reg *>(n->data)->static_mode = [](interface *, const char *port,
                                                                      uint32_t, uint32_t *mode) {
            if (port && std::string(port) == "ge1") *mode = IGMP_FSM_EXCLUDE;
            return 0;
        };
    uint32_t G2 = ip(239, 1, 1, 2);
    mcast4_igmp_grec *st = mcast4_igmp_igr_grec_get(p, G2);
    st->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K1;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(st, IGMP_IGR_EV_TO_EX, slist({}, 1)), 0);
    EXPECT_FALSE(mcast4_igmp_grec_timer_running(st)) << "a static event starts no group timer";
    EXPECT_EQ(report(st, IGMP_IGR_EV_IS_EX, slist{}), 0);
    sent();
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(st, IGMP_IGR_EV_IMM_LEAVE, nullptr), 0);
    ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G2), st);
    EXPECT_EQ(st->state, IGMP_FSM_EXCLUDE);
    EXPECT_FALSE(mcast4_igmp_grec_timer_running(st));
    EXPECT_FALSE(st->flags & IGMP_GREC_DYNAMIC);
    EXPECT_EQ(sent(), lines{});

    // Naming a source removes only that source (here from B), and sets Include.
    EXPECT_EQ(report(st, IGMP_IGR_EV_IS_EX, slist{S1}), 0);
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(st, IGMP_IGR_EV_IMM_LEAVE, slist{S1}), 0);
    EXPECT_EQ(st->state, IGMP_FSM_INCLUDE);
    EXPECT_EQ(st->count_b, 0);
}

// ---- timers ----

TEST_F(IgmpFsm, QueryLowersOnlyLongerTimers)
{
    vlan_start();
    igif *p = port_start(0);
    ASSERT_EQ(p->cfg->lmqc, 2);
    struct row {
        uint32_t group;
        int32_t before;
        bool dynamic;
        int32_t after;  // -1: no group timer
    } rows[] = {
        {ip(239, 2, 0, 1), 200, true, 5},
        {ip(239, 2, 0, 2), 4, true, 4},
        {ip(239, 2, 0, 3), 200, false, -1},
    };
    for (const row &w : rows) {
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, w.group);
        if (w.dynamic) r->flags |= IGMP_GREC_DYNAMIC;
        r->flags |= IGMP_GREC_STATIC;
        r->state = IGMP_FSM_EXCLUDE;
        mcast4_igmp_grec_timer_start(r, w.before);
        thread_timer before = r->group_timer;
        EXPECT_EQ(mcast4_igmp_grec_update(r, 1, nullptr), 0);
        if (w.after < 0) {
            EXPECT_FALSE(mcast4_igmp_grec_timer_running(r));
        } else {
            EXPECT_EQ(mcast4_igmp_grec_timer_left(r), w.after);
            if (w.after == w.before) {
                EXPECT_TRUE(same_timer(r->group_timer, before));
            }
        }
    }
    EXPECT_EQ(mcast4_igmp_grec_update(nullptr, 1, nullptr), IGMP_ERR_MALFORMED_ARG);
}

TEST_F(IgmpFsm, ARefreshReArmsOnlyItsOwnTimer)
{
    vlan_start();
    igif *p = port_start(0);
    std::vector<mcast4_igmp_grec *> recs;
    for (uint32_t i = 0; i < 1000; i++) {
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p, ip(239, 3, i / 256, i % 256));
        r->flags |= IGMP_GREC_DYNAMIC;
        restart_group(r);
        recs.push_back(r);
    }
    std::vector<thread_timer> before;
    for (auto *r : recs) before.push_back(r->group_timer);
    // In the same second nothing changes; ten seconds later only the refreshed group moves.
    restart_group(recs[500]);
    EXPECT_TRUE(same_timer(recs[500]->group_timer, before[500]));
    advance(10);
    restart_group(recs[500]);
    for (size_t i = 0; i < recs.size(); i++)
        if (i != 500) {
            ASSERT_TRUE(same_timer(recs[i]->group_timer, before[i])) << i;
        }
    EXPECT_EQ(mcast4_igmp_grec_timer_left(recs[500]), 260);
    EXPECT_EQ(mcast4_igmp_grec_timer_left(recs[499]), 250);
}

// Older-version presence: each expiry clears its slot and recomputes the mode from the timer
// still running; the membership itself is untouched.
TEST_F(IgmpFsm, OlderVersionPresenceTimersFallBackOneVersionAtATime)
{
    vlan_start();
    igif *p = port_start(0);
    ASSERT_EQ(p->cfg->version, 3);
    struct row {
        int32_t v1_left, v2_left;
        uint32_t host_after_first, oper_after_first;
    } rows[] = {
        {100, 260, IGMP_GREC_V2, IGIF_OPER_COMPAT_V2},  // v1 ends first: down to v2
        {260, 100, IGMP_GREC_V1, IGIF_OPER_COMPAT_V1},  // v2 ends first: still v1
    };
    for (const row &w : rows) {
        SCOPED_TRACE(w.v1_left);
        mcast4_igmp_grec *r = membership(p, G, IGMP_FSM_EXCLUDE, {S1});
        igmp_rx(r)->t_v1_host =
            thread_add_timer(g, mcast4_igmp_v1_host_present_timer, r, w.v1_left);
        igmp_rx(r)->t_v2_host =
            thread_add_timer(g, mcast4_igmp_v2_host_present_timer, r, w.v2_left);
        p->t_v1_querier = thread_add_timer(g, mcast4_igmp_v1_querier_present_timer, p, w.v1_left);
        p->t_v2_querier = thread_add_timer(g, mcast4_igmp_v2_querier_present_timer, p, w.v2_left);
        ASSERT_EQ(mcast4_igmp_grec_update_compat_mode(r), 0);
        ASSERT_EQ(mcast4_igmp_if_host_compat_update(p), 0);
        EXPECT_EQ(r->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V1});
        EXPECT_EQ(p->oper & 0xEu, uint32_t{IGIF_OPER_COMPAT_V1});
        advance(100);
        run();
        EXPECT_EQ(r->flags & IGMP_GREC_COMPAT, w.host_after_first);
        EXPECT_EQ(p->oper & 0xEu, w.oper_after_first);
        EXPECT_EQ(w.v1_left == 100 ? igmp_rx_of(r).t_v1_host : igmp_rx_of(r).t_v2_host, nullptr);
        EXPECT_EQ(w.v1_left == 100 ? p->t_v1_querier : p->t_v2_querier, nullptr);
        advance(160);
        run();
        EXPECT_EQ(r->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V3});
        EXPECT_EQ(p->oper & 0xEu, uint32_t{IGIF_OPER_COMPAT_V3});
        EXPECT_EQ(igmp_rx_of(r).t_v1_host, nullptr);
        EXPECT_EQ(igmp_rx_of(r).t_v2_host, nullptr);
        EXPECT_EQ(p->t_v1_querier, nullptr);
        EXPECT_EQ(p->t_v2_querier, nullptr);
        ASSERT_EQ(mcast4_igmp_igr_grec_lookup(p, G), r);
        EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
        EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{S1});
        mcast4_igmp_grec_delete(r);
    }
}

TEST_F(IgmpFsm, OtherQuerierExpiry)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1);
    mcast4_igmp_grec_lmem_update(membership(p0, G, IGMP_FSM_EXCLUDE, {}));
    p1->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p1);
    p1->querier_addr = ip(10, 9, 9, 9);
    sent();
    p1->t_other_querier = thread_add_timer(g, mcast4_igmp_other_querier_timer, p1, p1->oqpi);
    advance(255);
    run();
    EXPECT_EQ(sent(), lines{"215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002"});
    EXPECT_FALSE(p1->oper & IGIF_OPER_MROUTER_LEARNT);
    EXPECT_EQ(p1->querier_addr, 0u);
    EXPECT_FALSE(p1->oper & IGIF_OPER_QUERIER) << "not configured as querier";
    EXPECT_EQ(p1->t_query, nullptr);

    vg->own.config |= IGIF_CONF_SNOOP_QUERIER;
    p1->t_other_querier = thread_add_timer(g, mcast4_igmp_other_querier_timer, p1, p1->oqpi);
    advance(255);
    run();
    EXPECT_TRUE(p1->oper & IGIF_OPER_QUERIER);
    EXPECT_TRUE(vg->oper & IGIF_OPER_QUERIER);
    EXPECT_NE(p1->t_query, nullptr);
}

TEST_F(IgmpFsm, QueriesOfOtherVersionsGiveOneWarningPerWindow)
{
    vlan_start();
    igif *p = port_start(0);
    p->v1_query_seen = 3;
    p->t_warn = thread_add_timer(g, mcast4_igmp_warn_rlimit_timer, p, IGMP_WARN_RLIMIT_SECONDS);
    advance(15);
    ::testing::internal::CaptureStderr();
    run();
    std::string out = ::testing::internal::GetCapturedStderr();
    size_t first = out.find("3 V1 Query Msgs received on ge1 configured for V3");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("V1 Query Msgs", first + 10), std::string::npos) << out;
    EXPECT_EQ(p->v1_query_seen, 0);
    EXPECT_EQ(p->t_warn, nullptr);
}

TEST_F(IgmpFsm, DerivedIntervals)
{
    igif *p = port_if(0);
    struct row {
        uint8_t robustness;
        uint16_t qi, qri, oqpi_conf;
        uint32_t gmi, oqpi;
    } rows[] = {{2, 125, 10, 0, 260, 255}, {3, 60, 20, 0, 200, 190}, {2, 125, 10, 300, 260, 300}};
    for (const row &w : rows) {
        p->own.robustness = w.robustness;
        p->own.qi = w.qi;
        p->own.qri = w.qri;
        p->own.oqpi_conf = w.oqpi_conf;
        p->own.config = w.oqpi_conf ? uint32_t{IGIF_CONF_OQPI} : 0u;
        mcast4_igmp_if_update_timer(p);
        EXPECT_EQ(p->gmi, w.gmi);
        EXPECT_EQ(p->oqpi, w.oqpi);
    }
    srand(7);
    for (int i = 0; i < 100; i++) EXPECT_LE(mcast4_igmp_random_delay(10), 10u);
    EXPECT_EQ(mcast4_igmp_random_delay(0), 0u);
}

TEST_F(IgmpFsm, GeneralReportIsPacedWithoutHoldingTheLoop)
{
    igif *vg = vlan_start();
    membership(port_start(0), G, IGMP_FSM_EXCLUDE, {});  // the VLAN's group count is not 0
    igif *rp = port_start(1);
    rp->oper |= IGIF_OPER_MROUTER_LEARNT;  // the reports go to the router port
    mcast4_igmp_if_mrouter_sync(rp);
    ASSERT_EQ(vg->oper & 0x3200u, 0x3200u);
    for (uint32_t i = 0; i < 1000; i++) {
        mcast4_igmp_grec *h =
            mcast4_igmp_grec_get(vg, vg->host_groups, ip(239, 4, i / 256, i % 256));
        h->state = IGMP_FSM_EXCLUDE;
    }
    vg->oper = (vg->oper & ~IGIF_OPER_COMPAT_V3) | IGIF_OPER_COMPAT_V2;
    frames();
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    static int others;
    others = 0;
    run();
    const int router = static_cast<int>(mcdbtest::kIfindex[1]);
    // An IGMPv2 report to its group from 0.0.0.0 (no report source, no address).
    auto v2_report = [&](uint32_t group) {
        std::vector<uint8_t> m = {0x16, 0, 0, 0};
        put32(m, group);
        return wire(router, 0, group, m);
    };
    lines out = frames(32);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[0], v2_report(ip(239, 4, 0, 0)));
    EXPECT_EQ(out[31], v2_report(ip(239, 4, 0, 31)));
    EXPECT_EQ(mcast4_igmp_general_report_progress(vg), 32);
    int bursts = 1;
    size_t seen = out.size();
    while (mcast4_igmp_general_report_progress(vg) >= 0) {
        thread_add_event(
            g, [](thread *) { return ++others; }, 0);
        int before = mcast4_igmp_general_report_progress(vg);
        run();  // the other event runs; the walk waits for its 100 ms
        EXPECT_EQ(mcast4_igmp_general_report_progress(vg), before);
        if (bursts == 1) {
            EXPECT_EQ(frames(), lines{}) << "nothing before the 100 ms are over";
        }
        advance_usec(100000);
        run();
        bursts++;
        size_t want = bursts < 32 ? 32 : 8;
        out = frames(want);
        ASSERT_EQ(out.size(), want) << "burst " << bursts;
        seen += out.size();
        EXPECT_EQ(out[0],
                  v2_report(ip(239, 4, (32 * (bursts - 1)) / 256, (32 * (bursts - 1)) % 256)));
    }
    EXPECT_EQ(bursts, 32);  // 31 full bursts and the last 8 reports
    EXPECT_EQ(seen, 1000u);
    EXPECT_EQ(others, 31);
    // A general query for an interface without proxy-service or snooping does nothing.
    EXPECT_EQ(mcast4_igmp_host_sched_report(port_if(3), 0, nullptr, 0), 0);
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, &S1, 0), IGMP_ERR_MALFORMED_ARG);

    // Without an instance serving the VRF, or with report suppression off, nothing is sent.
    auto hook = f->get_instance;
    f->get_instance = nullptr;
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    f->get_instance = hook;
    igmp->flags |= IGMP_INST_REPORT_SUPPRESS_OFF;
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    igmp->flags &= static_cast<uint16_t>(~IGMP_INST_REPORT_SUPPRESS_OFF);
    EXPECT_EQ(frames(), lines{});
    EXPECT_EQ(mcast4_igmp_general_report_progress(vg), -1);
}

// A group whose only member is the router port itself is not reported back to it.
TEST_F(IgmpFsm, GeneralReportSkipsAGroupOnlyTheRouterPortHolds)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1);
    p1->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p1);
    membership(p1, G, IGMP_FSM_EXCLUDE, {});
    membership(p0, G2, IGMP_FSM_EXCLUDE, {});
    for (uint32_t grp : {G, G2}) {
        mcast4_igmp_grec *h = mcast4_igmp_grec_get(vg, vg->host_groups, grp);
        h->state = IGMP_FSM_EXCLUDE;
        h->igr_isr_count = 1;
    }
    vg->oper = (vg->oper & ~IGIF_OPER_COMPAT_V3) | IGIF_OPER_COMPAT_V2;
    frames();
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    std::vector<uint8_t> m = {0x16, 0, 0, 0};
    put32(m, G2);
    EXPECT_EQ(frames(1), lines{wire(static_cast<int>(mcdbtest::kIfindex[1]), 0, G2, m)});
    EXPECT_EQ(frames(), lines{});
}

// The reports go to the VLAN's router ports in the order the ports joined the VLAN, not the
// order they became router ports; a port that stops being one gets none, and with no router
// port left nothing is sent.
TEST_F(IgmpFsm, GeneralReportGoesToTheRouterPortsInTheVlansOrder)
{
    igif *vg = vlan_start();
    igif *ps[3] = {port_start(0), port_start(1), port_start(2)};
    membership(ps[1], G, IGMP_FSM_EXCLUDE, {});
    mcast4_igmp_grec *h = mcast4_igmp_grec_get(vg, vg->host_groups, G);
    h->state = IGMP_FSM_EXCLUDE;
    h->igr_isr_count = 1;
    vg->oper = (vg->oper & ~IGIF_OPER_COMPAT_V3) | IGIF_OPER_COMPAT_V2;
    for (int i : {2, 0}) {
        ps[i]->oper |= i == 2 ? IGIF_OPER_MROUTER_STATIC : IGIF_OPER_MROUTER_LEARNT;
        mcast4_igmp_if_mrouter_sync(ps[i]);
    }
    std::vector<uint8_t> m = {0x16, 0, 0, 0};
    put32(m, G);
    auto report_on = [&](int i) { return wire(int(mcdbtest::kIfindex[i]), 0, G, m); };
    frames();
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    EXPECT_EQ(frames(2), (lines{report_on(0), report_on(2)}));
    EXPECT_EQ(frames(), lines{});

    ps[0]->oper &= ~IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(ps[0]);
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    EXPECT_EQ(frames(1), lines{report_on(2)});

    ps[2]->oper &= ~IGIF_OPER_MROUTER_STATIC;
    mcast4_igmp_if_mrouter_sync(ps[2]);
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    EXPECT_EQ(frames(), lines{});
}

TEST_F(IgmpFsm, GeneralReportInV3IsSplitWithinOneFrame)
{
    igif *vg = vlan_start();
    membership(port_start(0), G, IGMP_FSM_EXCLUDE, {});
    igif *rp = port_start(1);
    rp->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(rp);
    ASSERT_TRUE(vg->oper & IGIF_OPER_COMPAT_V3);
    // Three Include groups of 200 sources: 2,424 bytes of records, more than one frame holds.
    for (uint32_t gi = 0; gi < 3; gi++) {
        mcast4_igmp_grec *h = mcast4_igmp_grec_get(vg, vg->host_groups, ip(239, 5, 0, gi));
        h->state = IGMP_FSM_INCLUDE;
        for (uint32_t i = 0; i < 200; i++) mcast4_igmp_srec_get(h, 1, ip(10, 5, gi, i));
        h->count_a = 200;
    }
    frames();
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    lines out = frames(2);
    ASSERT_EQ(out.size(), 2u);
    // Read back from the bytes: each report fits 1,386 bytes of IP packet, its checksum holds,
    // and the records give every source of every group once, in order, as Include records.
    std::vector<std::pair<uint32_t, uint32_t>> got;  // (group, source)
    for (const std::string &fr : out) {
        std::string hexs = fr.substr(fr.find(' ') + 1);
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hexs.size(); i += 2)
            b.push_back(uint8_t(std::stoi(hexs.substr(i, 2), nullptr, 16)));
        ASSERT_GE(b.size(), 32u);
        EXPECT_LE(b.size(), 1386u);
        EXPECT_EQ(size_t(b[2] << 8 | b[3]), b.size());
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20),
                  (std::vector<uint8_t>{224, 0, 0, 22}));
        EXPECT_EQ(b[24], 0x22);
        EXPECT_EQ(cksum(b, 24, b.size() - 24), 0) << "IGMP checksum";
        size_t records = size_t(b[30] << 8 | b[31]), at = 32;
        for (size_t r = 0; r < records; r++) {
            ASSERT_LE(at + 8, b.size());
            EXPECT_EQ(b[at], 1) << "MODE_IS_INCLUDE";
            size_t n = size_t(b[at + 2] << 8 | b[at + 3]);
            uint32_t grp;
            memcpy(&grp, &b[at + 4], 4);
            at += 8;
            ASSERT_LE(at + 4 * n, b.size());
            for (size_t i = 0; i < n; i++, at += 4) {
                uint32_t src;
                memcpy(&src, &b[at], 4);
                got.emplace_back(grp, src);
            }
        }
        EXPECT_EQ(at, b.size()) << "the record count covers the whole report";
    }
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t gi = 0; gi < 3; gi++)
        for (uint32_t i = 0; i < 200; i++) want.emplace_back(ip(239, 5, 0, gi), ip(10, 5, gi, i));
    EXPECT_EQ(got, want);
    EXPECT_EQ(igmp->tx_buf->capacity, uint32_t{LIB_MSGBUF_SIZE}) << "the cut is given back";
}

}  // namespace
