// The library's interface-daemon client against the simulated interface daemon: the Service
// Request of mcdbd, the announced topology becoming interface records, a reconnect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "tests/support/loop_wait.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

// Runs the real client inside the test process against a simulated interface daemon in a separate
// process. Control lines to the simulator show what the client sent, while the client handles
// incoming messages only when a test runs scheduler passes through run_until.
class IfmdSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        std::ofstream(root / "topology") << "bridge 1\n"
                                            "vlan 1 10\n"
                                            "port ge1 ifindex=5001 bridge=1 vlans=10\n"
                                            "port ge2 ifindex=5002 bridge=1 vlans=10\n";
        ASSERT_TRUE(sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_ifmd",
                              {"--root", root.path(), "--topology", root / "topology"},
                              root / "tmp/.sim_ifmd_ctl"));
        g = lib_globals_create("mcdbd");
        g->module_id = 46;
        vr_get_or_create(g, 0);  // messages of an unknown VR are dropped
        client = ifmd_client_create(g);
        client->protocol_id = 46;
        // Each number is a bit position in the service mask of the Service Request: bits 0, 9, 22
        // and 23 give 0x00c00201.
        for (uint32_t service : {9u, 22u, 23u, 0u}) ifmd_client_service_set(client, service);
    }
    void TearDown() override
    {
        lib_globals_finish(g);
        sim.stop();
        unsetenv("OVRA_SYSROOT");
    }

    // Runs scheduler passes until cond holds (the shared deadline).
    bool run_until(const std::function<bool()> &cond) { return testwait::pass_until(g, cond); }

    scratch_dir root;
    simtest::sim_process sim;
    lib_globals *g = nullptr;
    ifmd_client *client = nullptr;
};

TEST_F(IfmdSim, TopologyBecomesInterfaceRecords)
{
    ASSERT_GE(ifmd_client_start(client), 0);
    std::string req = sim.wait_line("msg conn=");
    EXPECT_NE(req.find("type=0 "), std::string::npos) << req;
    // Reading the hex: 0001 and 0000, the protocol id 46 as 0000002e, a zero client id, then the
    // service mask 00c00201 set up by the fixture.
    EXPECT_NE(req.find("body=00010000000000"
                       "2e0000000000c0020100"),
              std::string::npos)
        << req;
    // The interface records appear only while the loop runs, so both ports are awaited here before
    // either is looked up.
    EXPECT_TRUE(run_until(
        [&] { return if_lookup_by_name(&g->ifm, "ge1") && if_lookup_by_name(&g->ifm, "ge2"); }));
    interface *ge1 = if_lookup_by_name(&g->ifm, "ge1");
    ASSERT_NE(ge1, nullptr);
    EXPECT_EQ(ge1->ifindex, 5001u);
}

TEST_F(IfmdSim, ReconnectSendsClientIdZeroAndTheNextMessageId)
{
    ASSERT_GE(ifmd_client_start(client), 0);
    ASSERT_NE(sim.wait_line("type=0 "), "");
    // Waiting for a port record makes sure the first session was answered before it is cut.
    ASSERT_TRUE(run_until([&] { return if_lookup_by_name(&g->ifm, "ge2") != nullptr; }));
    sim.ctl("mark");
    sim.ok("close all");
    // The reconnect timer runs on the library's clock: 5 seconds.
    ASSERT_TRUE(run_until([&] { return client->conn && !client->conn->ready; }));
    ASSERT_NE(client->t_reconnect, nullptr);
    // The pending timer is cancelled and its pointer cleared before connecting by hand, which
    // saves the five-second wait and keeps the timer from starting a second attempt.
    thread_cancel(client->t_reconnect);
    client->t_reconnect = nullptr;
    ASSERT_GE(ifmd_client_start(client), 0);
    std::string again = sim.wait_line("type=0 ");
    // Message ids carry on across connections, so the second request has id 2 and does not start
    // over.
    EXPECT_NE(again.find("id=2 "), std::string::npos) << again;
    // The compared prefix ends after the client id: protocol 0000002e, then 00000000, although the
    // earlier session had been answered.
    EXPECT_NE(again.find("body=00010000000000"
                         "2e00000000"),
              std::string::npos)
        << again;
}

}  // namespace
