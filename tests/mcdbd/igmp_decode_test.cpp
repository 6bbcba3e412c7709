// The IGMP message decoders fed through the snooping stream of the simulated data-plane process:
// v1/v2 reports and leaves, v3 group records (bad types, aux data, short bodies, bad sources),
// query election and router-port learning, group limits, the access group and the host access
// check; requests and frames are read back from the simulator's record.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_access_list.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"

namespace {

using mcdbtest::ip;
using namespace mcdbtest::addrs;
using mcdbtest::kIfindex;
using lines = std::vector<std::string>;
using bytes = std::vector<uint8_t>;

const uint32_t HOST = ip(10, 0, 0, 9);
const uint32_t ALL_ROUTERS = ip(224, 0, 0, 2);
const uint32_t V3_ROUTERS = ip(224, 0, 0, 22);
const uint32_t ALL_HOSTS = ip(224, 0, 0, 1);

// IGMP messages as hex, checksum field 0 (the injector sets it).
// v2 report for 239.1.1.1.
const char *kV2Join = "16000000ef010101";
// v1 report for 239.1.1.1.
const char *kV1Join = "12000000ef010101";
// v2 report for 239.1.1.2.
const char *kV2JoinG2 = "16000000ef010102";
// v2 leave for 239.1.1.1.
const char *kV2Leave = "17000000ef010101";
// v2 general query, max response 10 s.
const char *kV2GenQuery = "1164000000000000";
// v3 report of three records: IS_IN 239.1.1.1 {10.0.0.1}; type 9 (unknown) 239.1.1.2 {10.0.0.1};
// TO_EX 239.1.1.3 {127.0.0.1, 10.0.0.2} with one word of aux data.
const char *kV3Mixed =
    "22000000"
    "00000003"
    "01000001"
    "ef010101"
    "0a000001"
    "09000001"
    "ef010102"
    "0a000001"
    "04010002"
    "ef010103"
    "7f000001"
    "0a000002"
    "deadbeef";
// v3 report of two records: IS_EX 239.1.1.1 {}; ALLOW 239.1.1.2 claiming 100 sources, one given.
const char *kV3LongCount =
    "22000000"
    "00000002"
    "02000000"
    "ef010101"
    "05000064"
    "ef010102"
    "0a000001";

bytes unhex(const std::string &h)
{
    bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

using igmpwire::cksum;
using igmpwire::put_addr;

// The IPv4 packet (Router Alert, TTL 1, protocol 2) around the message, both checksums set, as hex.
std::string wire(uint32_t src, uint32_t dst, const std::string &igmp_hex)
{
    return testsupport::hex(igmpwire::ip_packet(src, dst, unhex(igmp_hex)));
}

std::vector<uint32_t> set_of(ptree *t)
{
    std::vector<uint32_t> out;
    for (ptree_node *n = t ? ptree_top(t) : nullptr; n; n = ptree_next(n))
        if (n->info) out.push_back(mcast4_igmp_srec_addr(static_cast<mcast4_igmp_srec *>(n->info)));
    return out;
}

int refuse_all(uint16_t, uint32_t, void *, uint32_t)
{
    return 0;
}

class IgmpDecode : public igmptest::engine_fixture {
protected:
    void SetUp() override
    {
        engine_fixture::SetUp();
        if (HasFatalFailure()) return;
        for (interface *ifp : ifs())
            if_index_table_add(f->if_table.ifindex_table, ifp->ifindex, ifp);
        vg = vlan_start();
        for (int i = 0; i < 3; i++) p[i] = port_start(i);
        drain();
        sent();
        frames();
    }
    void TearDown() override
    {
        if (f && m)
            for (interface *ifp : ifs())
                if_index_table_remove(f->if_table.ifindex_table, ifp->ifindex);
        engine_fixture::TearDown();
    }

    void inject(int port, uint32_t src, uint32_t dst, const std::string &igmp_hex)
    {
        EXPECT_EQ(
            sim.ctl("snoop " + std::to_string(kIfindex[port]) + " 10 " + wire(src, dst, igmp_hex))
                .back(),
            "ok");
        drain();
    }
    // The ifindexes of the snooped frames the engine sent since the last call.
    lines frames()
    {
        lines out;
        std::string mk = sim.ctl("mark").back().substr(3);
        for (const std::string &l : sim.ctl("record " + frames_from)) {
            if (l.rfind("frame snoop 10 ", 0) != 0) continue;
            size_t i = l.find("ifindex=");
            out.push_back(l.substr(i + 8, l.find(' ', i) - i - 8));
        }
        frames_from = mk;
        return out;
    }
    void report_suppression_off() { vg->own.config |= IGIF_CONF_REPORT_SUPPRESS_OFF; }

    igif *vg = nullptr;
    igif *p[3] = {};
    std::string frames_from = "0";
};

std::string req(const char *type, uint32_t grp, const char *ports)
{
    char g[16];
    return std::string(type) + " bridge=1 src=0.0.0.0 grp=" + igmp_addr_text(grp, g) +
           " mode=0 vlan=10 ports=" + ports;
}

TEST_F(IgmpDecode, V2JoinIsOneRequestForThePortAndNoFrame)
{
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{req("214", G1, "5001")});
    EXPECT_EQ(frames(), lines{});
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
    EXPECT_TRUE(r->flags & IGMP_GREC_DYNAMIC);
    EXPECT_TRUE(r->flags & IGMP_GREC_V2);
    EXPECT_EQ(r->last_reporter, HOST);
    EXPECT_NE(igmp_rx_of(r).t_v2_host, nullptr);
    EXPECT_EQ(p[0]->v2_reports, 1u);
    EXPECT_EQ(vg->v2_reports, 1u);
    // A refresh changes no forwarding state.
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{});
    EXPECT_EQ(p[0]->v2_reports, 2u);
}

TEST_F(IgmpDecode, ReportsAndLeavesTable)
{
    struct row {
        const char *name;
        const char *first;  // a report before the message, or nullptr
        uint32_t first_dst;
        const char *msg;
        uint32_t dst;
        bool fast_leave;
        lines expect;
        bool forwarded;  // to router port ge3 (report suppression off)
    } rows[] = {
        {"v1 report",
         nullptr,
         0,
         kV1Join,
         G1,
         false,
         {req("214", G1, "5001"), req("214", G1, "5003")},
         true},
        {"v2 report to another destination", nullptr, 0, kV2Join, ALL_HOSTS, false, {}, true},
        {"v2 report of another group", nullptr, 0, kV2JoinG2, G1, false, {}, true},
        {"leave in v2 compatibility, fast leave",
         kV2Join,
         G1,
         kV2Leave,
         ALL_ROUTERS,
         true,
         {req("215", G1, "5001"), req("215", G1, "5003")},
         true},
        {"leave in v1 compatibility", kV1Join, G1, kV2Leave, ALL_ROUTERS, true, {}, true},
        {"leave to a third address", kV2Join, G1, kV2Leave, ALL_HOSTS, true, {}, true},
        {"leave for no group", nullptr, 0, kV2Leave, ALL_ROUTERS, true, {}, true},
    };
    report_suppression_off();
    p[2]->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p[2]);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mcast4_igmp_if_clear(p[0], nullptr, 1);
        drain();
        if (r.fast_leave)
            vg->own.config |= IGIF_CONF_FAST_LEAVE;
        else
            vg->own.config &= ~IGIF_CONF_FAST_LEAVE;
        if (r.first) inject(0, HOST, r.first_dst, r.first);
        sent();
        frames();
        inject(0, HOST, r.dst, r.msg);
        // The router port (ge3) follows every group: its requests come with the member's.
        lines got = sent();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, r.expect);
        EXPECT_EQ(frames(), r.forwarded ? lines{"5003"} : lines{});
    }
}

TEST_F(IgmpDecode, LeaveWithoutFastLeaveQueriesAndKeepsTheGroup)
{
    inject(0, HOST, G1, kV2Join);
    sent();
    inject(0, HOST, ALL_ROUTERS, kV2Leave);
    EXPECT_EQ(sent(), lines{});
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->flags & IGMP_GREC_FROM_LEAVE);
    EXPECT_EQ(p[0]->v2_leaves, 1u);
}

// Most records never retransmit and hear no older host: they hold no retransmission block until
// an older host's presence timer or a group query needs one.
TEST_F(IgmpDecode, RetransmissionBlockIsMadeWhenARecordFirstNeedsIt)
{
    inject(1, HOST, V3_ROUTERS, kV3LongCount);
    inject(1, HOST, V3_ROUTERS, kV3LongCount);  // the refresh
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p[1], G1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rx, nullptr);
    EXPECT_EQ(igmp_rx_of(r).t_v2_host, nullptr);
    EXPECT_EQ(p[1]->v3_reports, 2u);

    inject(1, HOST, G1, kV2Join);
    ASSERT_NE(r->rx, nullptr);
    EXPECT_NE(r->rx->t_v2_host, nullptr);
    EXPECT_TRUE(r->flags & IGMP_GREC_V2) << "v2 compatibility from the block's timer";

    inject(1, HOST, ALL_ROUTERS, kV2Leave);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G1), r);
    EXPECT_NE(r->rx->t_grp_query, nullptr) << "the group query's retransmission";
}

TEST_F(IgmpDecode, V3RecordsSkipUnknownTypesAuxDataAndBadSources)
{
    igmptest::log_capture log(g);
    inject(0, HOST, V3_ROUTERS, kV3Mixed);
    EXPECT_EQ(
        log.count(ZLOG_WARNINGS, "[IGMP-DECODE] Dec V3 Grp Rec: Invalid M-Src Addr 127.0.0.1"), 1u);
    EXPECT_EQ(log.count(ZLOG_WARNINGS, "Invalid M-Src Addr"), 1u);
    EXPECT_TRUE(log.has(ZLOG_WARNINGS, "[IGMP-DECODE] Dec V3 Grp Rec: Invalid Grp-Record-Type 9!"));
    mcast4_igmp_grec *a = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state, IGMP_FSM_INCLUDE);
    EXPECT_EQ(set_of(a->tib_a), std::vector<uint32_t>{S1});
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr) << "the unknown type is skipped";
    mcast4_igmp_grec *c = mcast4_igmp_igr_grec_lookup(p[0], G3);
    ASSERT_NE(c, nullptr) << "the record behind the unknown one and its aux data";
    EXPECT_EQ(c->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(set_of(c->tib_b), std::vector<uint32_t>{S2}) << "127.0.0.1 left out";
    EXPECT_EQ(p[0]->v3_reports, 2u);

    // A count beyond the message: the first record is processed, no phantom for the second.
    inject(1, HOST, V3_ROUTERS, kV3LongCount);
    mcast4_igmp_grec *e = mcast4_igmp_igr_grec_lookup(p[1], G1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, IGMP_FSM_EXCLUDE);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G2), nullptr);
    EXPECT_EQ(p[1]->v3_reports, 1u);

    // Sent to another address than 224.0.0.22: nothing.
    inject(2, HOST, G1, kV3LongCount);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[2], G1), nullptr);
}

TEST_F(IgmpDecode, V3ReportAfterAnOlderQueryIsIgnoredUnlessQuerier)
{
    p[0]->v2_query_seen = 1;
    inject(0, HOST, V3_ROUTERS, kV3LongCount);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    p[0]->oper |= IGIF_OPER_QUERIER;
    inject(0, HOST, V3_ROUTERS, kV3LongCount);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
}

// A v3 report of n IS_EX records without sources, group i being 238.1.0.0 + i, as hex.
std::string v3_is_ex_records(uint32_t n)
{
    char h[32];
    std::snprintf(h, sizeof h, "22000000%08x", n);
    std::string out = h;
    for (uint32_t i = 0; i < n; i++) {
        std::snprintf(h, sizeof h, "02000000ee%06x", 0x010000 + i);
        out += h;
    }
    return out;
}

uint32_t numbered_group(uint32_t i)
{
    return htonl(0xee010000u + i);
}

class IgmpDecodeLongV3 : public IgmpDecode {
protected:
    static constexpr uint32_t kRecords = 3000;

    mcast4_igmp_svc_reg *reg()
    {
        return static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    }
    // One callback of the loop; false when none is ready (the polling select gives up after a
    // few idle polls, also beside a ready event: a second fetch finds that).
    bool step()
    {
        thread fetched;
        for (int i = 0; i < 2; i++)
            if (thread_wait_runnable(g, &fetched) != nullptr) {
                thread_call(&fetched);
                return true;
            }
        return false;
    }
    // The long report on port 0, then a v2 join of G1 on port 1 behind it on the stream; runs
    // single callbacks until the report's first pass has run.
    void send_and_run_first_pass()
    {
        ASSERT_EQ(sim.ctl("snoop " + std::to_string(kIfindex[0]) + " 10 " +
                          wire(HOST, V3_ROUTERS, v3_is_ex_records(kRecords)))
                      .back(),
                  "ok");
        ASSERT_EQ(sim.ctl("snoop " + std::to_string(kIfindex[1]) + " 10 " + wire(HOST, G1, kV2Join))
                      .back(),
                  "ok");
        ASSERT_TRUE(testwait::until(
            [&] {
                step();
                return p[0]->group_count > 0;
            },
            testwait::deadline_ms(), 1));
        EXPECT_LE(p[0]->group_count, IGMP_V3_SLICE_RECORDS);
        EXPECT_NE(reg()->v3_rest, nullptr);
        EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr);
    }
};

TEST_F(IgmpDecodeLongV3, RecordsRunOverPassesAheadOfTheStreamsLaterFrames)
{
    send_and_run_first_pass();
    int passes = 1;
    uint32_t seen = p[0]->group_count;
    for (int i = 0; i < 100000 && reg()->v3_rest != nullptr; i++) {
        ASSERT_TRUE(step()) << "the rest comes from an event";
        if (mcast4_igmp_igr_grec_lookup(p[1], G1) != nullptr) {
            ASSERT_EQ(p[0]->group_count, kRecords) << "a later frame went first";
        }
        if (p[0]->group_count != seen) passes++;
        ASSERT_LE(p[0]->group_count - seen, IGMP_V3_SLICE_RECORDS);
        seen = p[0]->group_count;
    }
    EXPECT_GE(passes, int((kRecords + IGMP_V3_SLICE_RECORDS - 1) / IGMP_V3_SLICE_RECORDS));
    EXPECT_EQ(p[0]->group_count, kRecords);
    EXPECT_EQ(p[0]->v3_reports, kRecords);
    drain();
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr) << "the stream goes on after it";
    // The data plane learns the groups in the records' order, the later join last.
    std::vector<std::string> order;
    for (const std::string &l : sent()) {
        size_t at = l.find("grp=");
        if (l.rfind("214 ", 0) != 0 || at == std::string::npos) continue;
        std::string grp = l.substr(at + 4, l.find(' ', at) - at - 4);
        if (std::find(order.begin(), order.end(), grp) == order.end()) order.push_back(grp);
    }
    ASSERT_EQ(order.size(), size_t(kRecords) + 1);
    char t[16];
    for (uint32_t i = 0; i < kRecords; i += 997)
        EXPECT_EQ(order[i], igmp_addr_text(numbered_group(i), t)) << i;
    EXPECT_EQ(order[kRecords - 1], igmp_addr_text(numbered_group(kRecords - 1), t));
    EXPECT_EQ(order.back(), igmp_addr_text(G1, t));
}

TEST_F(IgmpDecodeLongV3, RestIsDroppedWhenItsPortGoesOrTheStreamResets)
{
    for (bool port_gone : {true, false}) {
        SCOPED_TRACE(port_gone ? "port gone" : "stream reset");
        mcast4_igmp_if_clear(p[0], nullptr, 1);
        mcast4_igmp_if_clear(p[1], nullptr, 1);
        drain();
        ASSERT_EQ(p[0]->group_count, 0u);
        send_and_run_first_pass();
        uint32_t first = p[0]->group_count;
        if (port_gone) {
            if_index_table_remove(f->if_table.ifindex_table, kIfindex[0]);
        } else {
            mcast4_igmp_l2_sock_reset(reg());
            EXPECT_EQ(reg()->v3_rest, nullptr);
            advance(5);
            drain();
            ASSERT_NE(sim.wait_line("reg snoop 10 "), "");
        }
        drain();
        EXPECT_EQ(reg()->v3_rest, nullptr);
        EXPECT_EQ(p[0]->group_count, first) << "nothing of the rest";
        if (port_gone) {
            EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr) << "the stream goes on";
            if_index_table_add(f->if_table.ifindex_table, kIfindex[0], m->port(0));
        }
        // A new report on the port is read whole.
        inject(0, HOST, V3_ROUTERS, kV3LongCount);
        EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    }
}

TEST_F(IgmpDecode, QueryWithSnoopingQuerierOnLearnsNoRouterPort)
{
    vg->own.config |= IGIF_CONF_SNOOP_QUERIER;
    inject(2, S1, ALL_HOSTS, kV2GenQuery);
    EXPECT_FALSE(p[2]->oper & IGIF_OPER_MROUTER_LEARNT);
    EXPECT_EQ(p[2]->querier_addr, 0u);
    EXPECT_EQ(frames(), lines{});
}

TEST_F(IgmpDecode, QueryWithSnoopingQuerierOffIsForwardedLearnsThePortAndIsAnswered)
{
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{req("214", G1, "5001")});
    advance(2);  // the join's own retransmission is over (no router port yet)
    run();
    inject(2, S1, ALL_HOSTS, kV2GenQuery);
    EXPECT_TRUE(p[2]->oper & IGIF_OPER_MROUTER_LEARNT);
    EXPECT_EQ(p[2]->querier_addr, S1);
    EXPECT_NE(p[2]->t_other_querier, nullptr);
    lines out = frames();
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (lines{"5001", "5002"})) << "never back onto the querier's port";
    EXPECT_EQ(sent(), lines{req("214", G1, "5003")}) << "the learnt router port joins the group";
    // The host side answers for the VLAN on the router port, in the querier's version (a v2
    // querier ignores v3 reports), within the query's 10 s response time.
    frame_from = sim.ctl("mark").back().substr(3);
    advance(10);
    run();
    EXPECT_EQ(engine_fixture::frames(1), lines{"5003 " + wire(0, G1, kV2Join)});
    // Port 3's membership now goes to the router port too.
    inject(1, HOST, G2, kV2JoinG2);
    lines s = sent();
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (lines{req("214", G2, "5002"), req("214", G2, "5003")}));
}

TEST_F(IgmpDecode, InterfaceLimitRefusesNewGroupsOnly)
{
    igmptest::log_capture log(g);
    vg->own.config |= IGIF_CONF_GROUP_LIMIT;
    vg->own.group_limit = 1;
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{req("214", G1, "5001")});
    inject(0, HOST, G2, kV2JoinG2);
    EXPECT_EQ(sent(), lines{});
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr);
    EXPECT_TRUE(log.has(ZLOG_INFORMATIONAL,
                        "[IGMP-DECODE] Validate Limit: 239.1.1.2 exceeds Limit(1) on ge1"));
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(p[0]->v2_reports, 2u) << "an existing group is processed";
    EXPECT_EQ(log.count(ZLOG_INFORMATIONAL, "exceeds Limit"), 1u) << "and not limited";
    EXPECT_EQ(mcast4_igmp_validate_limit(igmp, p[1], G2), IGMP_ERR_IF_GREC_LIMIT_REACHED);

    // A group the limit's exception list permits passes the full VLAN.
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6002", 1, "0.0.0.0", "255.255.255.255", "239.1.1.2",
                                         "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    vg->own.limit_alist = strdup("6002");
    inject(0, HOST, G2, kV2JoinG2);
    EXPECT_EQ(sent(), lines{req("214", G2, "5001")});
    EXPECT_TRUE(log.has(ZLOG_INFORMATIONAL,
                        "[IGMP-DECODE] Validate Limit: 239.1.1.2 on ge1 exempt from IF-Limit(1), "
                        "CurrNumGRecs(1)"));
}

TEST_F(IgmpDecode, AccessGroupDenialAndHostAccessRefusal)
{
    report_suppression_off();
    p[2]->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p[2]);
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 0, "0.0.0.0", "255.255.255.255", "239.1.1.1",
                                         "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    igif *own = mcast4_igmp_if_get_by_if(p[0]);
    ASSERT_NE(own, nullptr);
    own->cfg->access_group = strdup("6001");
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{});
    EXPECT_EQ(frames(), lines{}) << "a denied report is not forwarded";
    inject(0, HOST, V3_ROUTERS, kV3LongCount);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(frames(), lines{}) << "nor a v3 report with a denied record";
    free(own->cfg->access_group);
    own->cfg->access_group = nullptr;

    // The host access check refuses: not admitted, still forwarded.
    own->cfg->config |= IGIF_CONF_HOST_AUTH;
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    igmp_access_check_fn saved = reg->access_check;
    reg->access_check = refuse_all;
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{});
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(frames(), lines{"5003"});
    reg->access_check = saved;
}

TEST(IgmpDecodeCodes, FloatingPointCodes)
{
    EXPECT_EQ(mcast4_igmp_decode_code(100), 100u);
    EXPECT_EQ(mcast4_igmp_decode_code(0x80), 128u);
    EXPECT_EQ(mcast4_igmp_decode_code(0x89), 200u);
    EXPECT_EQ(mcast4_igmp_decode_code(0xff), 31744u);
}

// v3 group-specific query for 239.1.1.1, max response 10 s, S clear, QRV 3, QQIC 60, no sources.
const char *kV3GroupQuery = "11640000ef010101033c0000";

TEST_F(IgmpDecode, LowerSenderWinsTheElectionAHigherOneChangesNothing)
{
    vg->own.config |= IGIF_CONF_SNOOP_QUERIER;
    p[2]->snoop_querier_addr = S2;
    p[2]->oper |= IGIF_OPER_QUERIER;
    inject(2, ip(10, 0, 0, 3), ALL_HOSTS, kV2GenQuery);
    EXPECT_TRUE(p[2]->oper & IGIF_OPER_QUERIER);
    EXPECT_FALSE(p[2]->oper & IGIF_OPER_MROUTER_LEARNT);
    inject(2, S1, ALL_HOSTS, kV2GenQuery);
    EXPECT_FALSE(p[2]->oper & IGIF_OPER_QUERIER) << "10.0.0.1 is below 10.0.0.2";
    EXPECT_TRUE(p[2]->oper & IGIF_OPER_MROUTER_LEARNT);
    EXPECT_EQ(p[2]->querier_addr, S1);
    EXPECT_EQ(p[2]->v2_query_seen, 2u) << "a v2 query on a v3 interface is counted";
}

TEST_F(IgmpDecode, V3GroupQueryAdoptsQrvAndQqicAndLowersTheMembersTimers)
{
    inject(0, HOST, V3_ROUTERS, kV3LongCount);
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(p[0], G1);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(mcast4_igmp_grec_timer_left(r), 200);
    mcast4_igmp_grec_get(vg, vg->host_groups, G1);  // the VLAN's host-side record of the group
    inject(2, S1, G1, kV3GroupQuery);
    EXPECT_EQ(p[2]->qrv_oper, 3);
    EXPECT_EQ(p[2]->qi_oper, 60);
    EXPECT_EQ(p[2]->v3_query_mode, 1u);
    // Lowered to the response time (10 s) times lmqc, plus 1.
    EXPECT_EQ(mcast4_igmp_grec_timer_left(r), int32_t(10 * p[0]->cfg->lmqc + 1));
}

// v3 report of one record: TO_IN 239.1.1.1 {} (a leave in v3 form).
const char *kV3ToInEmpty = "220000000000000103000000ef010101";

TEST_F(IgmpDecode, PortLimitRefusesANewGroupOnThatPortOnly)
{
    igif *own = mcast4_igmp_if_get_by_if(p[0]);
    ASSERT_NE(own, nullptr);
    own->own.config |= IGIF_CONF_GROUP_LIMIT;
    own->own.group_limit = 0;
    igmptest::log_capture log(g);
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    EXPECT_EQ(sent(), lines{});
    EXPECT_TRUE(log.has(ZLOG_NOTIFICATIONS,
                        "IGMP Snooping limit on port ge1 exceed limit (0), group 239.1.1.1 "
                        "discarded."));
    inject(1, HOST, G1, kV2Join);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr);
}

TEST_F(IgmpDecode, PortLimitCountsTheGroupsTheVlanRecordsOfThePortHold)
{
    igif *own = mcast4_igmp_if_get_by_if(p[0]);
    ASSERT_NE(own, nullptr);
    own->own.config |= IGIF_CONF_GROUP_LIMIT;
    own->own.group_limit = 1;
    inject(0, HOST, G1, kV2Join);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    inject(0, HOST, G2, kV2JoinG2);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G2), nullptr) << "the second group is one too many";
    inject(1, HOST, G2, kV2JoinG2);
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[1], G2), nullptr);
}

TEST_F(IgmpDecode, V3ToIncludeWithoutSourcesLeavesAtOnceOnlyInV2CompatibilityWithFastLeave)
{
    vg->own.config |= IGIF_CONF_FAST_LEAVE;
    // v3 compatibility: event 3, the group is queried and stays for now.
    inject(0, HOST, V3_ROUTERS, kV3LongCount);
    sent();
    inject(0, HOST, V3_ROUTERS, kV3ToInEmpty);
    EXPECT_EQ(sent(), lines{});
    EXPECT_NE(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    // v2 compatibility (a v2 host present): removed at once.
    inject(1, HOST, G1, kV2Join);
    sent();
    inject(1, HOST, V3_ROUTERS, kV3ToInEmpty);
    lines s = sent();
    EXPECT_NE(std::find(s.begin(), s.end(), req("215", G1, "5002")), s.end());
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[1], G1), nullptr);
}

// The immediate-leave list on a group in v2 compatibility (no fast leave): a group the list
// permits leaves at once, on a v2 leave or a v3 TO_IN{}; one it denies, or does not name, gets
// the ordinary leave (the group stays, marked, until its queries go unanswered).
TEST_F(IgmpDecode, ImmediateLeaveListTable)
{
    struct row {
        const char *name;
        const char *alist;
        uint32_t dst;
        const char *msg;
        const char *label;  // of the decoder that logs the immediate leave, or nullptr
    } rows[] = {
        {"v2 leave, permitted", "6011", ALL_ROUTERS, kV2Leave, "Dec V2 Leave"},
        {"v2 leave, denied", "6012", ALL_ROUTERS, kV2Leave, nullptr},
        {"v2 leave, not in the list", "6013", ALL_ROUTERS, kV2Leave, nullptr},
        {"v2 leave, list does not exist", "6019", ALL_ROUTERS, kV2Leave, nullptr},
        {"v3 TO_IN{}, permitted", "6011", V3_ROUTERS, kV3ToInEmpty, "Dec V3 Grp Rec"},
        {"v3 TO_IN{}, denied", "6012", V3_ROUTERS, kV3ToInEmpty, nullptr},
    };
    for (auto [name, action, grp] :
         {std::tuple{"6011", 1u, "239.1.1.1"}, std::tuple{"6012", 0u, "239.1.1.1"},
          std::tuple{"6013", 1u, "239.1.1.2"}})
        ASSERT_EQ(mcdb_access_list_entry_add(v, name, action, "0.0.0.0", "255.255.255.255", grp,
                                             "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 10, 1),
                  0);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        mcast4_igmp_if_clear(p[0], nullptr, 1);
        drain();
        free(vg->own.imm_leave_alist);
        vg->own.imm_leave_alist = strdup(r.alist);
        inject(0, HOST, G1, kV2Join);
        sent();
        uint32_t leaves = p[0]->v2_leaves;
        igmptest::log_capture log(g);
        inject(0, HOST, r.dst, r.msg);
        mcast4_igmp_grec *rec = mcast4_igmp_igr_grec_lookup(p[0], G1);
        if (r.label) {
            EXPECT_EQ(sent(), lines{req("215", G1, "5001")});
            EXPECT_EQ(rec, nullptr);
            EXPECT_TRUE(log.has(ZLOG_INFORMATIONAL, std::string("[IGMP-DECODE] ") + r.label +
                                                        ": Imm-leave alist " + r.alist +
                                                        " on ge1 for 239.1.1.1"));
            EXPECT_EQ(p[0]->v2_leaves, leaves + 1);
        } else {
            EXPECT_EQ(sent(), lines{});
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->state, IGMP_FSM_EXCLUDE);
            EXPECT_FALSE(log.has(ZLOG_INFORMATIONAL, "Imm-leave alist"));
        }
    }
}

// v1 and v2 reports for a group holding a static source and dynamic ones: both keep the static
// source (without its dynamic mark) and drop the rest; a host's report never removes what the
// operator configured.
TEST_F(IgmpDecode, OlderReportsAndStaticSourcesTable)
{
    // v3 ALLOW{10.0.0.1, 10.0.0.2} for 239.1.1.1.
    const char *kV3AllowS12 = "220000000000000105000002ef0101010a0000010a000002";
    struct row {
        const char *name;
        const char *msg;
        std::vector<uint32_t> kept;  // TIB-A after the report
    } rows[] = {
        {"v2 report", kV2Join, {S1}},
        {"v1 report", kV1Join, {S1}},
    };
    for (const row &rw : rows) {
        SCOPED_TRACE(rw.name);
        mcast4_igmp_if_clear(p[0], nullptr, 1);
        drain();
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(p[0], G1);
        ASSERT_NE(r, nullptr);
        r->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K3;
        mcast4_igmp_src_list *st = mcast4_igmp_src_list_new(1);
        st->count = 1;
        st->sources[0] = S1;
        st->is_static = 1;
        st->static_kind = 3;
        EXPECT_EQ(mcast4_igmp_igr_fsm_process_event(r, IGMP_IGR_EV_IS_IN, st), 0);
        free(st);
        inject(0, HOST, V3_ROUTERS, kV3AllowS12);
        r = mcast4_igmp_igr_grec_lookup(p[0], G1);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(set_of(r->tib_a), (std::vector<uint32_t>{S1, S2}));
        mcast4_igmp_srec *s1 = mcast4_igmp_srec_lookup(r, 1, S1);
        ASSERT_NE(s1, nullptr);
        ASSERT_EQ(s1->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC),
                  IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC);

        inject(0, HOST, G1, rw.msg);
        r = mcast4_igmp_igr_grec_lookup(p[0], G1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->state, IGMP_FSM_EXCLUDE);
        EXPECT_EQ(set_of(r->tib_a), rw.kept);
        EXPECT_EQ(set_of(r->tib_b), std::vector<uint32_t>{});
        if (!rw.kept.empty()) {
            s1 = mcast4_igmp_srec_lookup(r, 1, S1);
            ASSERT_NE(s1, nullptr);
            EXPECT_TRUE(s1->flags & IGMP_SREC_STATIC);
            EXPECT_FALSE(s1->flags & IGMP_SREC_DYNAMIC);
        }
    }
}

// An IPv4 header and IGMP message written field by field; both checksums are computed unless a
// row sets them, so a row changes only the field it is about.
struct rx_frame_fields {
    uint8_t ver_ihl = 0x46;
    uint8_t tos = 0xc0;
    int total = -1;  // -1: header and message
    uint8_t protocol = 2;
    int ip_checksum = -1;  // -1: computed
    uint32_t src = 0x0a000009, dst = 0xef010101;
    std::string options = "94040000";  // Router Alert
    std::string igmp = kV2Join;        // its checksum computed
    int igmp_checksum = -1;            // -1: computed
    size_t cut = 0;                    // bytes sent, 0: all
};

bytes rx_frame_bytes(const rx_frame_fields &f, uint16_t *ip_sum = nullptr)
{
    bytes igmp = unhex(f.igmp);
    if (igmp.size() >= 4) {
        uint16_t c = f.igmp_checksum >= 0 ? uint16_t(f.igmp_checksum) : cksum(igmp, 0, igmp.size());
        igmp[2] = uint8_t(c >> 8), igmp[3] = uint8_t(c);
    }
    bytes opt = unhex(f.options);
    size_t hl = 20 + opt.size();
    size_t total = f.total >= 0 ? size_t(f.total) : hl + igmp.size();
    bytes b = {f.ver_ihl, f.tos, uint8_t(total >> 8), uint8_t(total), 0, 0, 0, 0, 1, f.protocol,
               0,         0};
    put_addr(b, htonl(f.src));
    put_addr(b, htonl(f.dst));
    b.insert(b.end(), opt.begin(), opt.end());
    uint16_t good = cksum(b, 0, hl);
    if (ip_sum) *ip_sum = good;
    uint16_t h = f.ip_checksum >= 0 ? uint16_t(f.ip_checksum) : good;
    b[10] = uint8_t(h >> 8), b[11] = uint8_t(h);
    b.insert(b.end(), igmp.begin(), igmp.end());
    if (f.cut) b.resize(f.cut);
    return b;
}

// Every reason a frame ends before its decoder, with its line (debug lines under the decoder bit,
// the strict Router Alert refusal always, as an error), whether its bytes are cleaned up, and
// the stream still aligned for the next frame.
TEST_F(IgmpDecode, EveryDropReasonSaysItsLineOnce)
{
    uint16_t v2_sum = cksum(unhex(kV2Join), 0, 8);
    rx_frame_fields base;
    uint16_t base_ip_sum = 0;
    rx_frame_bytes(base, &base_ip_sum);
    auto with = [&](auto change) {
        rx_frame_fields f;
        change(f);
        return f;
    };
    char bad_ip_sum[96];
    snprintf(bad_ip_sum, sizeof bad_ip_sum,
             "Ignoring packet with invalidchecksum,.Calculated = %d,Received = %d", base_ip_sum,
             base_ip_sum ^ 0x0101);
    char bad_igmp_sum[96];
    snprintf(bad_igmp_sum, sizeof bad_igmp_sum,
             "Checksum error. Rcvd=%u Calc=%u, Ignoring IGMP V2 Membership Report message",
             v2_sum ^ 0x0101u, unsigned(v2_sum));
    struct row {
        const char *name;
        rx_frame_fields f;
        uint32_t ifindex;
        bool strict;
        int level;
        std::string line;
        bool discarded;
    } rows[] = {
        {"short IP header", with([](auto &f) { f.cut = 12; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Msg Len(12) < IP Hdr(20)", true},
        {"IHL below 20", with([](auto &f) { f.ver_ihl = 0x44; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Tot. IP Msg Len(32) less then header length(16) !",
         true},
        {"total length within the header", with([](auto &f) { f.total = 24; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Tot. IP Msg Len(24) less then header length(24) !",
         true},
        {"not IGMP", with([](auto &f) { f.protocol = 17; }), kIfindex[0], false, ZLOG_INFORMATIONAL,
         "Socket Read: Msg protocol (17) not IGMP", true},
        {"total beyond the frame", with([](auto &f) { f.total = 33; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Tot. IP Msg Len(33) too huge!", true},
        {"IP checksum", with([&](auto &f) { f.ip_checksum = base_ip_sum ^ 0x0101; }), kIfindex[0],
         false, ZLOG_INFORMATIONAL, std::string("Socket Read: ") + bad_ip_sum, true},
        {"mtrace type", with([](auto &f) { f.igmp = "1e000000ef010101"; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Ignoring MRACE Frame Type(30)", true},
        {"unknown port", base, 999, false, ZLOG_INFORMATIONAL,
         "Socket Read: No interface for ifindex 999", false},
        {"option other than Router Alert", with([](auto &f) { f.options = "94050000"; }),
         kIfindex[0], false, ZLOG_INFORMATIONAL, "Socket Read: Invalid RA-Opt, Ignoring Msg...",
         false},
        {"no Router Alert under strict validation",
         with([](auto &f) { f.ver_ihl = 0x47, f.options = "0101010101010101"; }), kIfindex[0], true,
         ZLOG_ERRORS,
         "Socket Read: Ignoring IGMP Msg without RA Option due to strict RA-Opt Validation", false},
        {"IGMP message below 8 bytes", with([](auto &f) { f.igmp = "16000000"; }), kIfindex[0],
         false, ZLOG_INFORMATIONAL, "Dec Msg: Msg len(4) < IGMP min len(8)", false},
        {"IGMP checksum", with([&](auto &f) { f.igmp_checksum = v2_sum ^ 0x0101; }), kIfindex[0],
         false, ZLOG_INFORMATIONAL, std::string("Socket Read: ") + bad_igmp_sum, false},
        {"unknown type", with([](auto &f) { f.igmp = "30000000ef010101"; }), kIfindex[0], false,
         ZLOG_INFORMATIONAL, "Socket Read: Unknown msg Type=48, Flooding Msg", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        bytes frame = rx_frame_bytes(r.f);
        if (r.strict) p[0]->cfg->config |= IGIF_CONF_RA_STRICT;
        {
            igmptest::log_capture log(g);
            EXPECT_EQ(
                sim.ctl("snoop " + std::to_string(r.ifindex) + " 10 " + testsupport::hex(frame))
                    .back(),
                "ok");
            drain();
            EXPECT_EQ(log.count(r.level, "[IGMP-DECODE] " + r.line), 1u);
            char cleanup[64];
            snprintf(cleanup, sizeof cleanup, "Socket Read: Clean-up socket unread data, Len(%zu)",
                     24 + frame.size());
            EXPECT_EQ(log.count(ZLOG_INFORMATIONAL, cleanup), r.discarded ? 1u : 0u);
        }
        p[0]->cfg->config &= ~IGIF_CONF_RA_STRICT;
        EXPECT_EQ(sent(), lines{});
        EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p[0], G1), nullptr);
    }
    inject(0, HOST, G1, kV2Join);
    EXPECT_EQ(sent(), lines{req("214", G1, "5001")}) << "the stream stays aligned";
}

}  // namespace
