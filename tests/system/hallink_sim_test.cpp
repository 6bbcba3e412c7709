// The library's data-plane link against the simulated data-plane process: registrations,
// synchronous requests with scripted answers, asynchronous bulks, and no reconnect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/hal/hallink.h"
#include "lib/thread/thread.h"
#include "tests/support/dpl_sim_fixture.h"

namespace {

using HallinkSim = simtest::dpl_sim_fixture;

TEST_F(HallinkSim, RegistersTheThreeChannelsOfMcdbd)
{
    ASSERT_EQ(hallink_start(g), 0);
    // The simulator may accept the three connections in any order: look at the whole record.
    std::string record;
    record = sim.ctl_until("record", {"reg async_cmd 103 ", "reg cmd 53 ", "reg event 3 "});
    EXPECT_NE(record.find("reg event 3 "), std::string::npos) << record;
    EXPECT_NE(record.find("reg cmd 53 "), std::string::npos) << record;
    EXPECT_NE(record.find("reg async_cmd 103 "), std::string::npos) << record;
}

TEST_F(HallinkSim, SynchronousRequestsGetTheScriptedError)
{
    ASSERT_EQ(hallink_start(g), 0);
    EXPECT_EQ(hal_igmp_snooping_cos_set(5), 0);
    std::string line = sim.wait_line("msg cmd 53 ");
    EXPECT_NE(line.find("type=221"), std::string::npos) << line;
    EXPECT_NE(line.find("cos=5"), std::string::npos) << line;

    sim.ok("ack -1530");
    EXPECT_EQ(hal_igmp_mrouter_port_set(10, 5001, 1), -1530);
    line = sim.wait_line("type=220");
    EXPECT_NE(line.find("ifindex=5001 vlan=10 state=1"), std::string::npos) << line;
}

TEST_F(HallinkSim, BridgeMessagesTravelAsOneAcknowledgedBulk)
{
    ASSERT_EQ(hallink_start(g), 0);
    hal_bulk_buffer_start();
    ASSERT_EQ(hal_bulk_bridge_msg_add("1", 212), 0);
    ASSERT_EQ(hal_bulk_bridge_msg_add("2", 212), 0);
    ASSERT_EQ(hal_send_bulked_message(), 0);
    EXPECT_NE(sim.wait_line("bridge=1"), "");
    EXPECT_NE(sim.wait_line("bridge=2"), "");
    EXPECT_NE(sim.wait_line("type=4 "), "");
    hal_bulk_buffer_finish();
}

TEST_F(HallinkSim, AClosedChannelStaysClosed)
{
    ASSERT_EQ(hallink_start(g), 0);
    ASSERT_NE(sim.wait_line("reg cmd 53 "), "");
    sim.ok("close cmd");
    // The next request finds the channel gone and fails at once; nothing reconnects.
    EXPECT_EQ(hal_igmp_snooping_cos_set(1), -1);
    EXPECT_EQ(hal_igmp_snooping_cos_set(1), -1);
    std::vector<std::string> conns = sim.ctl("conns");
    for (const std::string &c : conns) EXPECT_EQ(c.find(" cmd "), std::string::npos) << c;
}

}  // namespace
