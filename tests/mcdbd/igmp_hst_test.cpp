// The host-side state machine of a snooping VLAN: the ports' memberships of a group changed one
// at a time through their local-membership notification, the merged record, and the reports the
// VLAN record writes on its router port (read back from the simulated data-plane process), per
// report version of the router port; the retransmission lists of source-list changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "tests/support/hal_fixture.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"

namespace {

using mcdbtest::ip;
using namespace mcdbtest::addrs;
using lines = std::vector<std::string>;

constexpr int kRouterPort = 2;  // ports 0 and 1 hold memberships, port 2 leads to the router

std::vector<uint32_t> set_of(ptree *t)
{
    std::vector<uint32_t> out;
    for (ptree_node *n = ptree_top(t); n; n = ptree_next(n))
        if (n->info) out.push_back(mcast4_igmp_srec_addr(static_cast<mcast4_igmp_srec *>(n->info)));
    return out;
}

const auto put32 = igmpwire::put_addr;

std::vector<uint8_t> unhex(const std::string &h)
{
    return testsupport::unhex_bytes(h);
}

// The frame record of an IGMP message (hex, checksum field 0000) on the router port: the IPv4
// header of 24 bytes with Router Alert, TTL 1, protocol 2, source 0.0.0.0; checksums filled here.
std::string frame(uint32_t dst, const std::string &igmp_hex)
{
    return std::to_string(mcdbtest::kIfindex[kRouterPort]) + " " +
           testsupport::hex(igmpwire::ip_packet(0, dst, unhex(igmp_hex)));
}

// IGMPv3 reports of one record for G (239.1.1.1 = ef010101; S1 = 0a000001, S2 = 0a000002):
// type 22, reserved, checksum, reserved, one record; record type, aux 0, source count, group.
const std::string V3 = "22 00 0000 0000 0001 ";
const std::string TO_IN_0 = V3 + "03 00 0000 ef010101";                      // TO_IN{}
const std::string TO_IN_S1 = V3 + "03 00 0001 ef010101 0a000001";            // TO_IN{S1}
const std::string TO_EX_0 = V3 + "04 00 0000 ef010101";                      // TO_EX{}
const std::string TO_EX_S1 = V3 + "04 00 0001 ef010101 0a000001";            // TO_EX{S1}
const std::string TO_EX_S12 = V3 + "04 00 0002 ef010101 0a000001 0a000002";  // TO_EX{S1,S2}
const std::string ALLOW_S1 = V3 + "05 00 0001 ef010101 0a000001";            // ALLOW{S1}
const std::string ALLOW_S2 = V3 + "05 00 0001 ef010101 0a000002";            // ALLOW{S2}
const std::string BLOCK_S1 = V3 + "06 00 0001 ef010101 0a000001";            // BLOCK{S1}
const std::string IS_EX_0 = V3 + "02 00 0000 ef010101";  // IS_EX{} (current state)
// IGMPv1/v2 messages: type, max response 0, checksum, group.
const std::string V2_REPORT = "16 00 0000 ef010101";  // v2 membership report of G
const std::string V2_LEAVE = "17 00 0000 ef010101";   // v2 leave of G (to 224.0.0.2)
const std::string V1_REPORT = "12 00 0000 ef010101";  // v1 membership report of G

struct step {
    int port;
    uint32_t state;
    std::vector<uint32_t> srcs;
    std::vector<std::pair<uint32_t, std::string>> frames;  // (destination, message)
};

struct row {
    const char *name;
    std::vector<step> steps;
    uint32_t state;             // of the host-side record at the end
    std::vector<uint32_t> set;  // its TIB-A (Include) or TIB-B (Exclude)
};

constexpr uint32_t IN = IGMP_FSM_INCLUDE, EX = IGMP_FSM_EXCLUDE;

class IgmpHst : public igmptest::engine_fixture {
protected:
    igif *vg = nullptr;
    igif *ports[3] = {};

    // The VLAN record with ports 0 and 1 and the router port reporting in `version`.
    void start(int version)
    {
        vg = vlan_start();
        for (int i = 0; i < 3; i++) ports[i] = port_start(i);
        igif *r = ports[kRouterPort];
        r->oper |= IGIF_OPER_MROUTER_LEARNT;
        mcast4_igmp_if_mrouter_sync(r);
        r->oper &= ~(IGIF_OPER_COMPAT_V1 | IGIF_OPER_COMPAT_V2 | IGIF_OPER_COMPAT_V3);
        r->oper |= version == 1   ? IGIF_OPER_COMPAT_V1
                   : version == 2 ? IGIF_OPER_COMPAT_V2
                                  : IGIF_OPER_COMPAT_V3;
        frames();
    }

    // The port's router-side record of G set to (state, srcs) and its local membership notified,
    // as the router-side machine does after a change.
    void change(int port, uint32_t state, const std::vector<uint32_t> &srcs)
    {
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(ports[port], G);
        ASSERT_NE(r, nullptr);
        std::vector<mcast4_igmp_srec *> old;
        for (ptree *t : {r->tib_a, r->tib_b})
            for (ptree_node *n = ptree_top(t); n; n = ptree_next(n))
                if (n->info) old.push_back(static_cast<mcast4_igmp_srec *>(n->info));
        for (mcast4_igmp_srec *s : old) mcast4_igmp_srec_delete(s);
        r->count_a = r->count_b = 0;
        r->state = state;
        for (uint32_t s : srcs) mcast4_igmp_srec_get(r, state == IN ? 1 : 0, s);
        mcast4_igmp_grec_lmem_update(r);
        run();
    }

    mcast4_igmp_grec *host() { return mcast4_igmp_hst_grec_lookup(vg, G); }

    void run_rows(int version, const std::vector<row> &rows);
};

void IgmpHst::run_rows(int version, const std::vector<row> &rows)
{
    for (const row &rw : rows) {
        SCOPED_TRACE(rw.name);
        TearDown();
        SetUp();
        frame_from = "0";
        start(version);
        int n = 0;
        for (const step &s : rw.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            change(s.port, s.state, s.srcs);
            lines want;
            for (const auto &[dst, m] : s.frames) want.push_back(frame(dst, m));
            EXPECT_EQ(frames(want.size()), want);
        }
        mcast4_igmp_grec *h = host();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->state, rw.state);
        EXPECT_EQ(set_of(rw.state == IN ? h->tib_a : h->tib_b), rw.set);
        EXPECT_EQ(rw.state == IN ? h->count_a : h->count_b, rw.set.size());
        EXPECT_EQ(set_of(rw.state == IN ? h->tib_b : h->tib_a), std::vector<uint32_t>{});
    }
}

// ---- the merge and its reports, per version of the router port ----

TEST_F(IgmpHst, MergeAndReportsInV3)
{
    auto v3 = [](const std::string &m) { return std::make_pair(kV3Routers, m); };
    run_rows(3, {
                    {"EX{S1} and EX{}: reported as EX{}",
                     {{0, EX, {S1}, {v3(TO_EX_S1)}}, {1, EX, {}, {v3(ALLOW_S1)}}},
                     EX,
                     {}},
                    {"EX{} first: a later EX{S1} changes nothing",
                     {{0, EX, {}, {v3(TO_EX_0)}}, {1, EX, {S1}, {}}},
                     EX,
                     {}},
                    {"EX{S1,S2} and EX{S2}: S1 allowed",
                     {{0, EX, {S1, S2}, {v3(TO_EX_S12)}}, {1, EX, {S2}, {v3(ALLOW_S1)}}},
                     EX,
                     {S2}},
                    {"IN{S1} and IN{S2}, then S1 dropped: S1 blocked",
                     {{0, IN, {S1}, {v3(ALLOW_S1)}},
                      {1, IN, {S2}, {v3(ALLOW_S2)}},
                      {0, IN, {}, {v3(BLOCK_S1)}}},
                     IN,
                     {S2}},
                    {"an Include port takes S1 out of the exclude set and gives it back",
                     {{0, EX, {S1, S2}, {v3(TO_EX_S12)}},
                      {1, IN, {S1}, {v3(ALLOW_S1)}},
                      {1, IN, {}, {v3(BLOCK_S1)}}},
                     EX,
                     {S1, S2}},
                    {"the last Exclude port goes: TO_IN with the Include ports' sources",
                     {{0, IN, {S1}, {v3(ALLOW_S1)}},
                      {1, EX, {}, {v3(TO_EX_0)}},
                      {1, IN, {}, {v3(TO_IN_S1)}}},
                     IN,
                     {S1}},
                    {"the last member leaves: TO_IN{}",
                     {{0, EX, {}, {v3(TO_EX_0)}}, {0, IN, {}, {v3(TO_IN_0)}}},
                     IN,
                     {}},
                });
}

TEST_F(IgmpHst, MergeAndReportsInV2)
{
    auto rep = std::make_pair(G, V2_REPORT);
    auto leave = std::make_pair(kAllRouters, V2_LEAVE);
    run_rows(2, {
                    {"EX{S1} and EX{}: one report per change",
                     {{0, EX, {S1}, {rep}}, {1, EX, {}, {rep}}},
                     EX,
                     {}},
                    {"EX{} and EX{}: the second changes nothing",
                     {{0, EX, {}, {rep}}, {1, EX, {}, {}}},
                     EX,
                     {}},
                    {"IN{S1} and IN{S2}: reports",
                     {{0, IN, {S1}, {rep}}, {1, IN, {S2}, {rep}}},
                     IN,
                     {S1, S2}},
                    {"the last member leaves: a leave to 224.0.0.2",
                     {{0, EX, {}, {rep}}, {1, EX, {}, {}}, {0, IN, {}, {}}, {1, IN, {}, {leave}}},
                     IN,
                     {}},
                });
}

TEST_F(IgmpHst, MergeAndReportsInV1)
{
    auto rep = std::make_pair(G, V1_REPORT);
    run_rows(1, {
                    {"EX{} then the last member leaves: IGMPv1 has no leave",
                     {{0, EX, {}, {rep}}, {0, IN, {}, {}}},
                     IN,
                     {}},
                });
}

// ---- retransmission lists and the current-state report ----

// S1 blocked is kept in TIB 3 and retransmitted as BLOCK after the last member query interval,
// beside the ALLOW of TIB 2; allowing S1 again takes it out of TIB 3.
TEST_F(IgmpHst, SourceChangesAreRetransmittedWithTheirOwnType)
{
    start(3);
    change(0, IN, {S1});
    change(1, IN, {S2});
    change(0, IN, {});
    frames(3);
    mcast4_igmp_grec *h = host();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(set_of(igmp_rx_of(h).rexmit_tib[2]), std::vector<uint32_t>{S1});
    EXPECT_EQ(igmp_rx_of(h).rexmit_count[2], 1);
    EXPECT_EQ(set_of(igmp_rx_of(h).rexmit_tib[1]), std::vector<uint32_t>{S2});
    advance(1);  // lmqi 1,000 ms
    run();
    EXPECT_EQ(frames(2), (lines{frame(kV3Routers, ALLOW_S2), frame(kV3Routers, BLOCK_S1)}));
    advance(5);
    run();
    EXPECT_EQ(frames(), lines{}) << "robustness 2: one retransmission";

    change(0, IN, {S1});
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, ALLOW_S1)});
    EXPECT_EQ(set_of(igmp_rx_of(h).rexmit_tib[1]), std::vector<uint32_t>{S1});
    EXPECT_EQ(igmp_rx_of(h).rexmit_tib[2], nullptr) << "S1 no longer blocked";
}

// The mode change to Include{} is retransmitted once, then the record goes; a query's
// current-state report gives the merged Exclude record.
TEST_F(IgmpHst, LeaveIsRetransmittedAndCurrentStateReportsTheMerge)
{
    start(3);
    change(0, EX, {S1});
    change(1, EX, {});
    frames(2);
    EXPECT_EQ(mcast4_igmp_host_sched_report(vg, 0, nullptr, 0), 0);
    run();
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, IS_EX_0)});

    change(0, IN, {});
    change(1, IN, {});
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, TO_IN_0)});
    ASSERT_NE(host(), nullptr);
    advance(1);
    run();
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, TO_IN_0)});
    EXPECT_EQ(host(), nullptr) << "the record without membership goes after its last report";
}

// A port record marked as left out of the host side (0x20000) takes no part in the merge: its
// EX{} would otherwise empty the exclude set.
TEST_F(IgmpHst, RecordsLeftOutOfTheHostSideAreNotMerged)
{
    start(3);
    mcast4_igmp_grec *skipped = membership(ports[1], G, EX, {});
    skipped->flags |= IGMP_GREC_HOST_SKIP;
    change(0, EX, {S1});
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, TO_EX_S1)});
    change(0, EX, {S1, S2});
    EXPECT_EQ(frames(1), lines{frame(kV3Routers, V3 + "06 00 0001 ef010101 0a000002")})
        << "BLOCK{S2}";
    EXPECT_EQ(set_of(host()->tib_b), (std::vector<uint32_t>{S1, S2}));
}

// Source sets whose address order differs from their numeric order in memory (9.0.0.2 <
// 10.0.0.1 < 10.0.1.0 < 11.0.0.0): the merge over several ports and the host-side sources'
// static/dynamic flags, the union of the same source's flags on every port holding it.
TEST_F(IgmpHst, MergeAndSourceFlagsOverPortsWithOverlappingSources)
{
    const uint32_t A = ip(9, 0, 0, 2), B = ip(10, 0, 0, 1), C = ip(10, 0, 1, 0),
                   D = ip(11, 0, 0, 0);
    start(3);
    change(0, EX, {D, B, A, C});
    change(1, EX, {C, A, D});
    EXPECT_EQ(set_of(host()->tib_b), (std::vector<uint32_t>{A, C, D})) << "the intersection";
    change(1, IN, {C});
    EXPECT_EQ(set_of(host()->tib_b), (std::vector<uint32_t>{A, B, D})) << "less the Include set";
    change(1, EX, {A, B, D});
    ASSERT_EQ(set_of(host()->tib_b), (std::vector<uint32_t>{A, B, D}));

    auto flag = [](mcast4_igmp_grec *g, uint32_t s, uint16_t f) {
        mcast4_igmp_srec *r = mcast4_igmp_srec_lookup(g, 0, s);
        ASSERT_NE(r, nullptr);
        r->flags = uint16_t((r->flags & ~(IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC)) | f);
        mcast4_igmp_grec_src_flags_touch(g);  // changed outside an event: recounted
    };
    mcast4_igmp_grec *p0 = mcast4_igmp_igr_grec_lookup(ports[0], G);
    mcast4_igmp_grec *p1 = mcast4_igmp_igr_grec_lookup(ports[1], G);
    flag(p0, A, IGMP_SREC_STATIC);
    flag(p0, B, IGMP_SREC_DYNAMIC);
    flag(p0, C, IGMP_SREC_STATIC);  // not in the host-side set
    flag(p0, D, IGMP_SREC_DYNAMIC);
    flag(p1, A, IGMP_SREC_DYNAMIC);
    flag(p1, B, 0);
    flag(p1, D, IGMP_SREC_STATIC);
    flag(host(), B, IGMP_SREC_STATIC);  // stale: no port holds B as static
    EXPECT_EQ(mcast4_igmp_if_host_src_flag_update(vg, G, 0), 0);
    EXPECT_EQ(mcast4_igmp_if_host_src_flag_update(vg, G, 1), 0);
    const std::pair<uint32_t, uint16_t> want[] = {{A, IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC},
                                                  {B, IGMP_SREC_DYNAMIC},
                                                  {D, IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC}};
    for (const auto &[s, f] : want) {
        mcast4_igmp_srec *r = mcast4_igmp_srec_lookup(host(), 0, s);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC), f) << s;
    }
    EXPECT_EQ(set_of(host()->tib_a), std::vector<uint32_t>{});
}

// A port's event that changes its sources and notifies, with no report around it (a source
// timer, a static source): the host-side flags set by that notification already count the
// port's sources as the event left them.
TEST_F(IgmpHst, SourceFlagsSetByTheNotificationOfAnEvent)
{
    start(3);
    change(1, IN, {S1});  // port 1 holds S1 with no flag
    mcast4_igmp_grec *r0 = mcast4_igmp_igr_grec_get(ports[0], G);
    ASSERT_NE(r0, nullptr);
    mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(2);
    sl->sources[0] = S1;
    sl->sources[1] = S2;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r0, IGMP_IGR_EV_ALLOW, sl), 0);
    free(sl);
    ASSERT_NE(host(), nullptr);
    ASSERT_EQ(set_of(host()->tib_a), (std::vector<uint32_t>{S1, S2}));
    auto flags = [&](uint32_t s) {
        mcast4_igmp_srec *h = mcast4_igmp_srec_lookup(host(), 1, s);
        return h ? h->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC) : -1;
    };
    EXPECT_EQ(flags(S1), IGMP_SREC_DYNAMIC);
    EXPECT_EQ(flags(S2), IGMP_SREC_DYNAMIC);
    EXPECT_EQ(mcast4_igmp_src_flags_verify(igmp), 0);

    // S1 made static on port 0 as well: no source is new, nothing is notified and the flags
    // stay until the next refresh, which must not take them for current.
    sl = mcast4_igmp_src_list_new(1);
    sl->is_static = 1;
    sl->static_kind = 3;
    sl->sources[0] = S1;
    EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r0, IGMP_IGR_EV_IS_IN, sl), 0);
    free(sl);
    EXPECT_EQ(flags(S1), IGMP_SREC_DYNAMIC);
    EXPECT_EQ(mcast4_igmp_if_host_src_flags_refresh(vg, G), 0);
    EXPECT_EQ(flags(S1), IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC);
    EXPECT_EQ(flags(S2), IGMP_SREC_DYNAMIC);
    EXPECT_EQ(mcast4_igmp_src_flags_verify(igmp), 0);
}

// With the snooping stream gone every report fails: a record left without membership goes at
// once (nothing would retransmit its TO_IN{}); a failed BLOCK keeps no retransmission list; a
// record going back to Include with sources keeps them.
TEST_F(IgmpHst, FailedReportsWhileTheStreamIsDown)
{
    start(3);
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    ASSERT_EQ(reg->type, IGMP_SVC_TYPE_L2);
    const int sock = reg->sock;
    change(0, IN, {S1});
    change(1, IN, {S2});
    frames(2);

    reg->sock = -1;
    change(0, IN, {});
    ASSERT_NE(host(), nullptr);
    EXPECT_EQ(set_of(host()->tib_a), std::vector<uint32_t>{S2});
    EXPECT_EQ(igmp_rx_of(host()).rexmit_tib[2], nullptr)
        << "the BLOCK that was not sent is not kept";
    change(1, EX, {});
    change(1, IN, {S2});
    ASSERT_NE(host(), nullptr);
    EXPECT_EQ(host()->state, IN);
    EXPECT_EQ(set_of(host()->tib_a), std::vector<uint32_t>{S2});
    change(1, IN, {});
    EXPECT_EQ(host(), nullptr);
    reg->sock = sock;
    EXPECT_EQ(frames(), lines{});
}

// Sending a source-list change looks at its list without keeping a lock on it: each node of a
// retransmission list is held by its source record alone, and one that loses its source goes.
TEST_F(IgmpHst, ASentSourceListKeepsNoLockOfTheSend)
{
    start(3);
    change(0, IN, {S1});
    change(1, IN, {S2, S3});
    mcast4_igmp_grec *h = host();
    ASSERT_NE(h, nullptr);
    ptree *allow = igmp_rx_of(h).rexmit_tib[1];
    ASSERT_EQ(set_of(allow), (std::vector<uint32_t>{S2, S3}));
    auto locks = [](ptree *t) {
        std::vector<uint32_t> out;
        for (ptree_node *n = t->top; n; n = trie_preorder_next(n)) out.push_back(n->lock);
        return out;
    };
    EXPECT_EQ(locks(allow), (std::vector<uint32_t>{0, 1, 1})) << "a glue node and two sources";
    change(1, IN, {S3});  // S2 blocked: it leaves the ALLOW list
    ASSERT_EQ(igmp_rx_of(h).rexmit_tib[1], allow);
    EXPECT_EQ(set_of(allow), std::vector<uint32_t>{S3});
    EXPECT_EQ(locks(allow), std::vector<uint32_t>{1}) << "the glue node went with S2";
}

TEST_F(IgmpHst, NullRecordIsRefused)
{
    EXPECT_EQ(mcast4_igmp_hst_igr_fsm_process_event(nullptr, IGMP_HST_EV_INCLUDE, nullptr),
              IGMP_ERR_MALFORMED_ARG);
}

// ---- forwarding-cache programming ----

// What a service's forwarding-cache slot was called with.
struct mfc_call {
    int reprog, add;
    uint32_t group, source;
    igif *in;
    uint32_t su_id;
    std::vector<igif *> out;
};
std::vector<mfc_call> mfc_calls;

int record_mfc(void *, int reprog, int add, uint32_t group, uint32_t source, igif *in,
               uint32_t su_id, list *out)
{
    mfc_call c{reprog, add, group, source, in, su_id, {}};
    if (out)
        for (list_node *n = out->head; n; n = n->next)
            c.out.push_back(static_cast<igif *>(n->data));
    mfc_calls.push_back(c);
    return 0;
}

// The incoming interface is the one a forwarding-cache message marked (its mark is used up); the
// outgoing list the querier ports forwarding the source, none for a source not included; without
// a mark nothing is programmed. A programmed record is re-programmed, a removed one not.
TEST_F(IgmpHst, ForwardingProgramOfTheHostSideRecord)
{
    start(3);
    // A service with a forwarding-cache slot for the VLAN record (the L2 service of this system
    // has none): the registration as an L3 one, the record answering for it.
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    ASSERT_EQ(reg->type, IGMP_SVC_TYPE_L2);
    reg->mfc = record_mfc;
    mfc_calls.clear();
    change(0, IN, {S1});
    change(1, IN, {S2});
    mcast4_igmp_grec *h = host();
    ASSERT_NE(h, nullptr);
    ports[0]->oper |= IGIF_OPER_QUERIER;
    ports[1]->oper |= IGIF_OPER_QUERIER;
    reg->type = IGMP_SVC_TYPE_L3;
    vg->oper |= IGIF_OPER_OUTSIDE;
    ASSERT_TRUE(mcast4_igmp_if_svc_match(vg, reg->type));

    EXPECT_EQ(mcast4_igmp_hst_mfc_prog(nullptr, S1, 0, 0), IGMP_ERR_MALFORMED_ARG);
    EXPECT_EQ(mcast4_igmp_hst_mfc_prog(h, S1, 0, 0), IGMP_ERR_NO_VALID_CONFIG);
    EXPECT_TRUE(mfc_calls.empty());
    EXPECT_FALSE(h->flags & IGMP_GREC_MFC_PROG);

    // Event 3 in Include: S1 is included, so port 0 (forwarding S1, not S2) is listed.
    ports[kRouterPort]->oper |= IGIF_OPER_MFC_IN;
    mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(1);
    sl->sources[0] = S1;
    EXPECT_EQ(mcast4_igmp_hst_igr_fsm_process_event(h, IGMP_HST_EV_MFC_MSG, sl), 0);
    free(sl);
    ASSERT_EQ(mfc_calls.size(), 1u);
    EXPECT_EQ(mfc_calls[0].reprog, 0);
    EXPECT_EQ(mfc_calls[0].add, 1);
    EXPECT_EQ(mfc_calls[0].group, G);
    EXPECT_EQ(mfc_calls[0].source, S1);
    EXPECT_EQ(mfc_calls[0].in, ports[kRouterPort]);
    EXPECT_EQ(mfc_calls[0].su_id, ports[kRouterPort]->su_id);
    EXPECT_EQ(mfc_calls[0].out, std::vector<igif *>{ports[0]});
    EXPECT_TRUE(h->flags & IGMP_GREC_MFC_PROG);
    EXPECT_FALSE(ports[kRouterPort]->oper & IGIF_OPER_MFC_IN) << "the mark is used up";

    // Not included: no outgoing list; the VLAN record itself may carry the mark.
    vg->oper |= IGIF_OPER_MFC_IN;
    EXPECT_EQ(mcast4_igmp_hst_mfc_prog(h, S3, 0, 1), 0);
    ASSERT_EQ(mfc_calls.size(), 2u);
    EXPECT_EQ(mfc_calls[1].in, vg);
    EXPECT_TRUE(mfc_calls[1].out.empty());

    // Programmed: a re-program reaches the slot.
    EXPECT_EQ(mcast4_igmp_hst_mfc_reprog(h, nullptr), 0);
    ASSERT_EQ(mfc_calls.size(), 3u);
    EXPECT_EQ(mfc_calls[2].reprog, 1);

    // Remove: no interfaces, the mark cleared, the flag gone, no re-program any more.
    vg->oper |= IGIF_OPER_MFC_IN;
    EXPECT_EQ(mcast4_igmp_hst_mfc_prog(h, S1, 1, 0), 0);
    ASSERT_EQ(mfc_calls.size(), 4u);
    EXPECT_EQ(mfc_calls[3].add, 0);
    EXPECT_EQ(mfc_calls[3].in, nullptr);
    EXPECT_TRUE(mfc_calls[3].out.empty());
    EXPECT_FALSE(vg->oper & IGIF_OPER_MFC_IN);
    EXPECT_FALSE(h->flags & IGMP_GREC_MFC_PROG);
    EXPECT_EQ(mcast4_igmp_hst_mfc_reprog(h, nullptr), 0);
    EXPECT_EQ(mfc_calls.size(), 4u);
    reg->mfc = nullptr;
    reg->type = IGMP_SVC_TYPE_L2;
    vg->oper &= ~IGIF_OPER_OUTSIDE;
}

// ---- host-side compatibility ----

// The host-side record takes the lowest version of the ports' records (an older one owes a
// compatibility report and takes its reporter); a leave from the only record of an older
// version owes a leave; the count of older-version records follows.
TEST_F(IgmpHst, HostSideCompatibilityFollowsThePorts)
{
    start(3);
    change(0, IN, {S1});
    change(1, IN, {S2});
    mcast4_igmp_grec *h = host();
    ASSERT_NE(h, nullptr);
    mcast4_igmp_grec *r0 = mcast4_igmp_igr_grec_lookup(ports[0], G);
    mcast4_igmp_grec *r1 = mcast4_igmp_igr_grec_lookup(ports[1], G);
    ASSERT_NE(r0, nullptr);
    ASSERT_NE(r1, nullptr);
    auto compat = [](const mcast4_igmp_grec *g) { return g->flags & IGMP_GREC_COMPAT; };
    const uint32_t reporter = ip(10, 9, 9, 9);

    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(nullptr, h, r0), IGMP_ERR_MALFORMED_ARG);
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, nullptr), IGMP_ERR_MALFORMED_ARG);

    mcast4_igmp_grec_compat_set(r0, 2);
    mcast4_igmp_grec_compat_set(r1, 3);
    r0->last_reporter = reporter;
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r1), 1);
    EXPECT_EQ(compat(h), uint32_t{IGMP_GREC_V2});
    EXPECT_TRUE(h->flags & IGMP_GREC_COMPAT_OWED);
    EXPECT_EQ(h->last_reporter, reporter);
    EXPECT_EQ(h->igr_isr_count, 1);
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r1), 0) << "nothing changed";

    // Back to IGMPv3: the mode follows, no report is owed for a newer version.
    h->flags &= ~IGMP_GREC_COMPAT_OWED;
    mcast4_igmp_grec_compat_set(r0, 3);
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r0), 1);
    EXPECT_EQ(compat(h), uint32_t{IGMP_GREC_V3});
    EXPECT_FALSE(h->flags & IGMP_GREC_COMPAT_OWED);
    EXPECT_EQ(h->igr_isr_count, 0);

    // A leave from the only IGMPv1 record.
    h->igr_isr_count = 1;
    mcast4_igmp_grec_compat_set(r1, 1);
    r1->flags |= IGMP_GREC_FROM_LEAVE;
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r1), 0);
    EXPECT_FALSE(r1->flags & IGMP_GREC_FROM_LEAVE);
    EXPECT_EQ(compat(h), uint32_t{IGMP_GREC_V1});
    EXPECT_EQ(h->flags & (IGMP_GREC_COMPAT_OWED | IGMP_GREC_LEAVE_OWED),
              IGMP_GREC_COMPAT_OWED | IGMP_GREC_LEAVE_OWED);
    EXPECT_EQ(h->igr_isr_count, 0);
    // Another IGMPv1 record still holds the group: no leave owed.
    h->flags &= ~(IGMP_GREC_COMPAT_OWED | IGMP_GREC_LEAVE_OWED);
    mcast4_igmp_grec_compat_set(r0, 1);
    r1->flags |= IGMP_GREC_FROM_LEAVE;
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r1), 0);
    EXPECT_FALSE(h->flags & (IGMP_GREC_COMPAT_OWED | IGMP_GREC_LEAVE_OWED));
    // A leave mark on an IGMPv3 record is a broken record.
    mcast4_igmp_grec_compat_set(r0, 3);
    r0->flags |= IGMP_GREC_FROM_LEAVE;
    EXPECT_EQ(mcast4_igmp_hst_igif_update_compat_mode(vg, h, r0), IGMP_ERR_DOOM);
    EXPECT_FALSE(r0->flags & IGMP_GREC_FROM_LEAVE);
}

// The check finds the owner's host-side record of a port's group and runs the update; the
// consolidation runs it when the owner follows compatibility changes (oper 0x10000).
TEST_F(IgmpHst, HostSideCompatibilityCheckAndConsolidation)
{
    start(3);
    change(0, IN, {S1});
    mcast4_igmp_grec *h = host();
    ASSERT_NE(h, nullptr);
    mcast4_igmp_grec *r0 = mcast4_igmp_igr_grec_lookup(ports[0], G);
    mcast4_igmp_grec *other = mcast4_igmp_igr_grec_get(ports[0], G2);
    ASSERT_NE(other, nullptr);
    {
        igmptest::log_capture log(g);
        EXPECT_EQ(mcast4_igmp_hst_igif_check_compat_mode(vg, r0), 0);
        EXPECT_EQ(mcast4_igmp_hst_igif_check_compat_mode(ports[0], other), 0);
        EXPECT_TRUE(
            log.has(ZLOG_INFORMATIONAL, "[IGMP-DECODE] hst_igif check compat mode: called"));
        EXPECT_TRUE(log.has(ZLOG_INFORMATIONAL, "HST IGIF is NULL 239.1.1.1"));
        EXPECT_TRUE(log.has(ZLOG_INFORMATIONAL, "lookup failed for hst_igr 239.1.1.2"));
    }
    mcast4_igmp_grec_compat_set(r0, 2);
    EXPECT_GE(mcast4_igmp_hst_igif_check_compat_mode(ports[0], r0), 0);
    EXPECT_EQ(h->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V2});

    // Consolidation: only with oper 0x10000 on the owner.
    mcast4_igmp_grec_compat_set(h, 3);
    mcast4_igmp_grec_lmem_update(r0);
    EXPECT_EQ(h->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V3});
    vg->oper |= IGIF_OPER_HOST_FOLLOWS;
    mcast4_igmp_grec_lmem_update(r0);
    EXPECT_EQ(h->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V2});
    vg->oper &= ~IGIF_OPER_HOST_FOLLOWS;

    // The older-version host present timer of a port following compatibility changes: the
    // port's record goes back to IGMPv3 and so does the host-side record.
    ports[0]->oper |= IGIF_OPER_HOST_FOLLOWS;
    igmp_rx(r0)->t_v1_host = thread_add_timer(g, mcast4_igmp_v1_host_present_timer, r0, 10);
    advance(10);
    run();
    EXPECT_EQ(r0->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V3});
    EXPECT_EQ(h->flags & IGMP_GREC_COMPAT, uint32_t{IGMP_GREC_V3});
    ports[0]->oper &= ~IGIF_OPER_HOST_FOLLOWS;
}

// ---- proxy-service association ----

// A proxy-service record (host) and an mroute-proxy record naming it as its upstream (member):
// the association links the member and brings its groups into the host-side merge; off takes
// them out again and unlinks it.
TEST_F(IgmpHst, ProxyServiceAssociation)
{
    start(3);
    constexpr uint32_t kProxySu = 4000;
    igif *host = mcast4_igmp_if_get(igmp, &m->vlan_ifp, kProxySu);
    igif *member = mcast4_igmp_if_get(igmp, m->port(3), kProxySu);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(member, nullptr);

    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(nullptr, member, 1), IGMP_ERR_MALFORMED_ARG);
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, nullptr, 0), IGMP_ERR_MALFORMED_ARG);
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, host, 1), 0);

    // Roles missing: nothing is linked.
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 1), 0);
    EXPECT_EQ(member->owner, nullptr);
    host->cfg->config |= IGIF_CONF_PROXY_SERVICE;
    member->cfg->config |= IGIF_CONF_MROUTE_PROXY;
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 1), 0);
    EXPECT_EQ(member->owner, nullptr) << "no upstream entry";
    auto *up = static_cast<igif_assoc_entry *>(malloc(sizeof(igif_assoc_entry)));
    *up = {&m->vlan_ifp, kProxySu + 1};
    member->cfg->assoc_ifs = list_new();
    list_append(member->cfg->assoc_ifs, up);
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 1), 0);
    EXPECT_EQ(member->owner, nullptr) << "the entry names another su-id";
    up->su_id = kProxySu;

    // The member's record, left out of the merge, is brought in and consolidated.
    bool both = (member->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE;
    mcast4_igmp_grec *r =
        mcast4_igmp_grec_get(member, both ? member->host_groups : member->groups, G);
    ASSERT_NE(r, nullptr);
    r->state = IN;
    mcast4_igmp_srec_get(r, 1, S1);
    r->flags |= IGMP_GREC_HOST_SKIP;
    host->oper |= IGIF_OPER_ACTIVE;
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 1), 0);
    EXPECT_EQ(member->owner, host);
    ASSERT_EQ(host->members->count, 1u);
    EXPECT_EQ(host->members->head->data, member);
    EXPECT_FALSE(r->flags & IGMP_GREC_HOST_SKIP);
    mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(host, G);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(set_of(h->tib_a), std::vector<uint32_t>{S1});

    // Off from a record that is not the owner: nothing; from the owner: the merge loses S1.
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(vg, member, 0), 0);
    EXPECT_EQ(member->owner, host);
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 0), 0);
    EXPECT_EQ(member->owner, nullptr);
    EXPECT_EQ(host->members->count, 0u);
    EXPECT_TRUE(r->flags & IGMP_GREC_HOST_SKIP);
    h = mcast4_igmp_hst_grec_lookup(host, G);
    if (h != nullptr) {
        EXPECT_EQ(set_of(h->tib_a), std::vector<uint32_t>{});
    }

    // The start walk's step: a proxy-service candidate takes the record as its member; an L3
    // record without snooping is left alone.
    mcast4_igmp_if_host_iterate_assoc(member, member);
    EXPECT_EQ(member->owner, nullptr);
    mcast4_igmp_if_host_iterate_assoc(member, host);
    EXPECT_EQ(member->owner, host);
    EXPECT_EQ(mcast4_igmp_if_proxy_svc_assoc(host, member, 0), 0);
    host->oper &= ~IGIF_OPER_ACTIVE;
}

}  // namespace
