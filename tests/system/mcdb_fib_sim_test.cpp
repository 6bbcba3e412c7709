// Forwarding entries against the simulated data-plane process: membership events on a port turn
// into exactly the group entry adds and deletes (214/215) the Include/Exclude rules call for,
// router ports are opened and closed with the group, and aggregated ports get one 220 a member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/dpl_sim_fixture.h"

namespace {

using mcdbtest::ip;
using namespace mcdbtest::addrs;
using mcdbtest::model;
using lines = std::vector<std::string>;

class McdbFibSim : public simtest::dpl_sim_fixture {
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

    // The requests on the command channel since the last mark, as "TYPE fields", then a new mark.
    // Every request is synchronous, so all of them are recorded by the time the calls return.
    lines sent()
    {
        lines out;
        for (const std::string &l : sim.ctl("record " + from)) {
            if (l.rfind("msg cmd 53 ", 0) != 0) continue;
            size_t t = l.find("type=");
            size_t f = l.find(" flags=");
            size_t b = l.find(" bridge=");
            if (b == std::string::npos) b = l.find(" ifindex=");
            size_t e = l.find(" body=");
            if (t == std::string::npos || f == std::string::npos || b == std::string::npos)
                continue;
            out.push_back(l.substr(t + 5, f - t - 5) + l.substr(b, e - b));
        }
        mark();
        return out;
    }

    std::string from;
};

TEST_F(McdbFibSim, FirstExcludeReportOpensTheGroupOnThePortAndTheRouterPorts)
{
    model m;
    m.stub.mrouters.insert(m.port(3));
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5004",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // A second port joining a group the VLAN already has opens no router port again.
    m.stub.single_entry = 0;
    ASSERT_EQ(m.report(1, MCDB_FILTER_EXCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002"}));
    // The last holder leaving closes the router port.
    m.stub.single_entry = 1;
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5004",
                      }));
}

TEST_F(McdbFibSim, IncludeToIncludeSendsOnlyTheDifference)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
}

TEST_F(McdbFibSim, ModeTransitions)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    sent();
    // Include {S1} -> Exclude {S2}.
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {S2}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // Exclude {S2} -> Exclude {S3}.
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=1 vlan=10 ports=5001",
                      }));
    // Exclude {S3} -> Include {S1}.
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // Exclude {} -> Include {}: the group is closed and the record goes.
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    sent();
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(sent(), (lines{"215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001"}));
    EXPECT_EQ(m.grec(0, G), nullptr);
}

TEST_F(McdbFibSim, RefusedEntriesLeaveTheGroupUnprogrammedUntilItsNextChange)
{
    model m;
    m.stub.single_entry = 0;
    testing::internal::CaptureStderr();
    sim.ok("ack -1530");  // the first add is refused
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    mcdb_grec *g = m.grec(0, G);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(mcdb_grec_programmed(g));
    EXPECT_EQ(g->source_count, 2u);  // the record follows the membership all the same
    sent();
    // The next change sends the refused add first, then only its own difference.
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2, S3}), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    EXPECT_TRUE(mcdb_grec_programmed(g));

    // A refused delete is sent again too; one accepted later for the same entry settles it.
    sim.ok("ack -1530");
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    EXPECT_FALSE(mcdb_grec_programmed(g));
    sent();
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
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

TEST_F(McdbFibSim, ARouterPortGetsNoEntriesOfItsOwn)
{
    model m;
    m.stub.mrouters.insert(m.port(2));
    m.stub.single_entry = 0;
    ASSERT_EQ(m.report(2, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    ASSERT_EQ(m.report(2, MCDB_FILTER_EXCLUDE, G, {S3}), 0);
    ASSERT_NE(m.grec(2, G), nullptr);
    EXPECT_EQ(m.grec(2, G)->mode, MCDB_FILTER_EXCLUDE);
    EXPECT_EQ(m.grec(2, G)->source_count, 1u);
    EXPECT_EQ(sent(), lines{});
}

TEST_F(McdbFibSim, GroupEntryBytesAndRouterPortMessages)
{
    model m;
    m.stub.single_entry = 0;
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {}), 0);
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

}  // namespace
