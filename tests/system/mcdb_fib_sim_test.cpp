// Forwarding entries against the simulated data-plane process: membership events on a port turn
// into exactly the group entry adds and deletes (214/215) the Include/Exclude rules call for,
// router ports are opened and closed with the group, and aggregated ports get one 220 a member.
// Every case runs twice: each event on its own, outside the loop (every entry waits for its
// answer), and each inside a callback of the scheduler, whose entries are in flight together;
// the data-plane process must see the same in both.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/hal/hallink.h"
#include "lib/thread/thread.h"
#include "tests/support/dpl_sim_fixture.h"
#include "tests/support/loop_wait.h"
#include "tests/support/mcdb_fixture.h"

namespace {

using mcdbtest::ip;
using namespace mcdbtest::addrs;
using mcdbtest::model;
using lines = std::vector<std::string>;

class McdbFibSim : public simtest::dpl_sim_fixture, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        dpl_sim_fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(hallink_start(g), 0);
        ASSERT_NE(sim.wait_line("reg cmd 53 "), "");
        mark();
    }
    void mark() { from = sim.ctl("mark").back().substr(3); }

    // Runs fn inside one callback of the scheduler (its entries in flight together, their
    // answers read when it ends).
    void in_callback(std::function<void()> fn)
    {
        ASSERT_TRUE(testwait::in_callback(g, std::move(fn)));
    }
    // A membership event on port i: on its own, or inside a callback (the parameter).
    int report(model &m, int i, uint32_t mode, uint32_t group, std::initializer_list<uint32_t> srcs)
    {
        if (!GetParam()) return m.report(i, mode, group, srcs);
        int r = -1;
        in_callback([&] { r = m.report(i, mode, group, srcs); });
        return r;
    }

    // The command-channel lines of the record since the last mark, then a new mark.
    lines record()
    {
        lines out;
        for (const std::string &l : sim.ctl("record " + from))
            if (l.rfind("msg cmd 53 ", 0) == 0) out.push_back(l);
        mark();
        return out;
    }
    // The requests on the command channel since the last mark, as "TYPE fields", then a new mark.
    // Every answer is read by the time the calls return, so all of them are recorded.
    lines sent()
    {
        lines out;
        for (const std::string &l : record()) {
            size_t t = l.find("type=");
            size_t f = l.find(" flags=");
            size_t b = l.find(" bridge=");
            if (b == std::string::npos) b = l.find(" ifindex=");
            size_t e = l.find(" body=");
            if (t == std::string::npos || f == std::string::npos || b == std::string::npos)
                continue;
            out.push_back(l.substr(t + 5, f - t - 5) + l.substr(b, e - b));
        }
        return out;
    }

    std::string from;
};

INSTANTIATE_TEST_SUITE_P(Entries, McdbFibSim, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return i.param ? "InOneCallback" : "OneAtATime";
                         });

TEST_P(McdbFibSim, FirstExcludeReportOpensTheGroupOnThePortAndTheRouterPorts)
{
    model m;
    m.stub.mrouters.insert(m.port(3));
    ASSERT_EQ(report(m, 0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5004",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // A second port joining a group the VLAN already has opens no router port again.
    m.stub.single_entry = 0;
    ASSERT_EQ(report(m, 1, MCDB_FILTER_EXCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002"}));
    // The last holder leaving closes the router port.
    m.stub.single_entry = 1;
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5004",
                      }));
}

TEST_P(McdbFibSim, IncludeToIncludeSendsOnlyTheDifference)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
}

TEST_P(McdbFibSim, ModeTransitions)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    sent();
    // Include {S1} -> Exclude {S2}.
    ASSERT_EQ(report(m, 0, MCDB_FILTER_EXCLUDE, G, {S2}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // Exclude {S2} -> Exclude {S3}.
    ASSERT_EQ(report(m, 0, MCDB_FILTER_EXCLUDE, G, {S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                      }));
    // Exclude {S3} -> Include {S1}.
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // Exclude {} -> Include {}: the group is closed and the record goes.
    ASSERT_EQ(report(m, 0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    sent();
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{"215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"}));
    EXPECT_EQ(m.grec(0, G), nullptr);
}

TEST_P(McdbFibSim, RefusedEntriesLeaveTheGroupUnprogrammedUntilItsNextChange)
{
    model m;
    m.stub.single_entry = 0;
    testing::internal::CaptureStderr();
    sim.ok("ack -1530");  // the first add is refused
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    mcdb_grec *g = m.grec(0, G);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(mcdb_grec_programmed(g));
    EXPECT_EQ(g->source_count, 2u);  // the record follows the membership all the same
    sent();
    // The next change sends the refused add first, then only its own difference.
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S1, S2, S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    EXPECT_TRUE(mcdb_grec_programmed(g));

    // A refused delete is sent again too; one accepted later for the same entry settles it.
    sim.ok("ack -1530");
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    EXPECT_FALSE(mcdb_grec_programmed(g));
    sent();
    ASSERT_EQ(report(m, 0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    EXPECT_EQ(sent(), (lines{"215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001"}));
    EXPECT_TRUE(mcdb_grec_programmed(g));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("mcast group entry add refused (-1530): bridge 1 source 10.0.0.1 group "
                       "239.1.1.1 mode 0 vlan 10 port 5001"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mcast group entry delete refused (-1530): bridge 1 source 10.0.0.1"),
              std::string::npos)
        << log;
}

TEST_P(McdbFibSim, ARouterPortGetsNoEntriesOfItsOwn)
{
    model m;
    m.stub.mrouters.insert(m.port(2));
    m.stub.single_entry = 0;
    ASSERT_EQ(report(m, 2, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    ASSERT_EQ(report(m, 2, MCDB_FILTER_EXCLUDE, G, {S3}), 0);
    ASSERT_NE(m.grec(2, G), nullptr);
    EXPECT_EQ(m.grec(2, G)->mode, MCDB_FILTER_EXCLUDE);
    EXPECT_EQ(m.grec(2, G)->source_count, 1u);
    EXPECT_EQ(sent(), lines{});
}

TEST_P(McdbFibSim, GroupEntryBytesAndRouterPortMessages)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(report(m, 0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    lines rec = sim.ctl("record " + from);
    std::string line;
    for (const std::string &l : rec)
        if (l.find("type=214") != std::string::npos) line = l;
    EXPECT_NE(line.find(" flags=0x0405 "), std::string::npos) << line;
    EXPECT_NE(line.find(" pid=0 len=53 "), std::string::npos) << line;
    // Bridge "1" in 17 bytes, source 0.0.0.0, group 239.1.1.1, mode 0, VLAN 10, 1 port, 5001.
    EXPECT_NE(line.find(" body=3100000000000000000000000000000000"
                        "00000000"
                        "ef010101"
                        "0000"
                        "000a"
                        "00000001"
                        "00001389"),
              std::string::npos)
        << line;
    mark();

    // An aggregated port sends one 220 per member; one without members sends none.
    interface po1 {
    }, po2{};
    strcpy(po1.name, "po1");
    strcpy(po2.name, "po2");
    l2if pl1{}, pl2{};
    pl1.agg_members = list_new();
    list_append(pl1.agg_members, reinterpret_cast<void *>(uintptr_t{5}));
    list_append(pl1.agg_members, reinterpret_cast<void *>(uintptr_t{6}));
    mcdb_hal_mrouter_port_set(&po1, &pl1, 10, 7001, 1);
    mcdb_hal_mrouter_port_set(&po2, &pl2, 10, 7002, 1);
    mcdb_hal_mrouter_port_set(m.port(1), &m.port_l2if[1], 10, 5002, 0);
    EXPECT_EQ(sent(), (lines{
                          "220 ifindex=5 vlan=10 state=1",
                          "220 ifindex=6 vlan=10 state=1",
                          "220 ifindex=5002 vlan=10 state=0",
                      }));
    list_free(pl1.agg_members);
}

// ---- entries in flight ----

using McdbFibInFlight = McdbFibSim;  // runs its events inside callbacks itself

// The command-channel message of a group entry for one port, as the field tables lay it out:
// the header's fields as the simulator records them, then the body's bytes (bridge "1" in 17
// bytes, source, group, mode, VLAN 10, one port, its ifindex).
std::string entry_wire(uint16_t type, uint32_t seq, uint32_t src, uint32_t grp, uint16_t mode,
                       uint32_t port)
{
    char buf[200];
    snprintf(buf, sizeof buf,
             "type=%u flags=0x0405 seq=%u pid=0 len=53 body=31%032x%08x%08x%04x000a00000001%08x",
             type, seq, 0u, ntohl(src), ntohl(grp), mode, port);
    return buf;
}
// The same fields cut from a record line.
std::string recorded_wire(const std::string &line)
{
    size_t t = line.find("type="), b = line.find(" bridge="), body = line.find(" body=");
    if (t == std::string::npos || b == std::string::npos || body == std::string::npos) return line;
    return line.substr(t, b - t) + line.substr(body);
}

TEST_F(McdbFibInFlight, ABurstInOneCallbackSendsTheBytesAndOrderOfOneEntryAtATime)
{
    struct event {
        int port;
        uint32_t mode;
        uint32_t group;
        std::initializer_list<uint32_t> srcs;
    };
    const event burst[] = {
        {0, MCDB_FILTER_EXCLUDE, G1, {}},        // new in the VLAN: the router port first
        {1, MCDB_FILTER_INCLUDE, G2, {S1, S2}},  // new, two sources
        {2, MCDB_FILTER_EXCLUDE, G1, {S3}},      // new on its port, one blocked source
        {1, MCDB_FILTER_INCLUDE, G2, {S2, S3}},  // the same record again within the burst
        {0, MCDB_FILTER_INCLUDE, G1, {}},        // the record goes, and the router port's entry
    };
    const struct {
        uint16_t type;
        uint32_t src, grp;
        uint16_t mode;
        uint32_t port;
    } want[] = {
        {214, 0, G1, 0, 5004},  {214, 0, G1, 0, 5001},  {214, 0, G2, 0, 5004},
        {214, S1, G2, 0, 5002}, {214, S2, G2, 0, 5002}, {214, 0, G1, 0, 5004},
        {214, S3, G1, 1, 5003}, {214, 0, G1, 0, 5003},  {214, S3, G2, 0, 5002},
        {215, S1, G2, 0, 5002}, {215, 0, G1, 0, 5001},  {215, 0, G1, 0, 5004},
    };
    constexpr uint32_t kFirstSeq = 0x101;
    lines expected;
    for (size_t i = 0; i < std::size(want); i++) {
        const auto &w = want[i];
        expected.push_back(
            entry_wire(w.type, kFirstSeq + uint32_t(i), w.src, w.grp, w.mode, w.port));
    }
    auto run = [&](bool together) {
        model m;
        m.stub.mrouters.insert(m.port(3));
        hallink_cmd.seq = kFirstSeq - 1;
        mark();  // after what the last run's teardown sent
        size_t most_in_flight = 0;
        auto all = [&] {
            for (const event &e : burst) {
                EXPECT_EQ(m.report(e.port, e.mode, e.group, e.srcs), 0);
                most_in_flight = std::max(most_in_flight, hallink_in_flight());
            }
        };
        if (together)
            in_callback(all);
        else
            all();
        EXPECT_EQ(most_in_flight > 1, together);
        for (int i = 0; i < 3; i++) {
            mcdb_grec *g = m.grec(i, i == 1 ? G2 : G1);
            EXPECT_EQ(g == nullptr, i == 0);  // port 0 left
            EXPECT_TRUE(mcdb_grec_programmed(g));
        }
        lines rec = record();
        lines wire;
        for (const std::string &l : rec) wire.push_back(recorded_wire(l));
        return std::make_pair(rec, wire);
    };
    auto [one_lines, one_wire] = run(false);
    EXPECT_EQ(one_wire, expected);
    auto [burst_lines, burst_wire] = run(true);
    EXPECT_EQ(burst_wire, expected);
    EXPECT_EQ(burst_lines, one_lines);  // every recorded field, the decoded ones too
}

TEST_F(McdbFibInFlight, EntriesInFlightAreAnsweredBeforeAnythingElseGoesToTheDataPlane)
{
    model m;
    m.stub.single_entry = 0;
    // The entry's answer is held back: a message on another channel written before the answer
    // came would be recorded before its release.
    sim.ok("delay 200 type=214");
    sim.ok("ack -1530 type=221");
    int cos = 0;
    in_callback([&] {
        EXPECT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {}), 0);
        EXPECT_EQ(hallink_in_flight(), 1u);
        EXPECT_EQ(hal_bulk_bridge_msg_add("2", DPL_MSG_BRIDGE_ADD), 0);  // posted at once
        cos = hal_igmp_snooping_cos_set(3);  // a request that waits for its own answer
    });
    EXPECT_EQ(cos, -1530);
    EXPECT_TRUE(mcdb_grec_programmed(m.grec(0, G)));
    lines order;
    for (const std::string &l : sim.ctl("record " + from)) {
        if (l.find("type=214") != std::string::npos) order.push_back("214 on cmd");
        if (l.rfind("held cmd", 0) == 0) order.push_back("held");
        if (l.rfind("released cmd", 0) == 0) order.push_back("released");
        if (l.rfind("msg async_cmd 103 ", 0) == 0 && l.find("type=212") != std::string::npos)
            order.push_back("212 on async_cmd");
    }
    // (The 221 that follows on the command channel may be read before the bridge message or
    // after it: nothing waits for an asynchronous command, today as before.)
    EXPECT_EQ(order, (lines{"214 on cmd", "held", "released", "212 on async_cmd"}));
}

TEST_F(McdbFibInFlight, AnUnansweredEntryRestsTheChannelAndWaitsForTheGroupsNextChange)
{
    model m;
    m.stub.single_entry = 0;
    // The first entry's answer comes after the wait (1 s), well before the rest ends (5 s after
    // it), the second's at once.
    sim.ok("delay 3000 type=214");
    testing::internal::CaptureStderr();
    in_callback([&] { EXPECT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0); });
    std::string log = testing::internal::GetCapturedStderr();
    mcdb_grec *g = m.grec(0, G);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(mcdb_grec_programmed(g));
    EXPECT_TRUE(hallink_channel_up(&hallink_cmd));
    EXPECT_FALSE(hallink_channel_lost(&hallink_cmd));
    lines first = sent();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(log.find("hallink-cmd: no answer to request seq"), std::string::npos) << log;
    EXPECT_NE(log.find("within 1000 ms; requests fail at once for 5 s"), std::string::npos) << log;
    EXPECT_NE(log.find("mcast group entry add refused (-1): bridge 1 source 10.0.0.1 group "
                       "239.1.1.1 mode 0 vlan 10 port 5001; retried on the group's next change"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("source 10.0.0.2"), std::string::npos) << log;  // its answer came
    // The late answer arrives: it ends the rest, and the next change sends the entry again.
    ASSERT_NE(sim.wait_line("released cmd"), "");
    in_callback([&] { EXPECT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2, S3}), 0); });
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    EXPECT_TRUE(mcdb_grec_programmed(g));
}

}  // namespace
