// Private notifications as the AgentX master receives them (the simulated master in a network
// namespace of the test's own): which trap each hardware event code gives, both enterprises in
// order, and the reload notice with its reason variable.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/thread/thread.h"
#include "sysmd/sysm_notify.h"
#include "sysmd/sysm_serv.h"
#include "sysmd/sysmd.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

const uint32_t kOpenId[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};

// A sub-agent session with sim_agentx on a fake uptime of 1000 s; notifications() lists the
// varbinds of each Notify-PDU the master received, in order.
class SysmNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ENTER_PRIVATE_NETNS();
        hal_test::fake_uptime = 1000;
        pal_clock_set_source(&hal_test::kFakeClock);
        thread_set_select(hal_test::polling_select);
        agentx_backoff_reset();
        g = lib_globals_create("test");
        g->module_id = 7;
        agentx_subagent_init(g, kOpenId, 10);
        record = dir.path() + "/record";
        std::string ctl = dir.path() + "/ctl";
        ASSERT_TRUE(sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_agentx",
                              {"--record", record, "--control", ctl}, ctl));
        agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
        // Nothing is registered, so the session stays Opening once the Open is answered.
        ASSERT_TRUE(pump([&] {
            return g->agentx_state == AGENTX_STATE_OPENING && g->agentx_pending.packet_id == 0;
        }));
    }
    void TearDown() override
    {
        sim.stop();
        if (g != nullptr) lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
    }
    bool pump(const std::function<bool()> &pred)
    {
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 1000);
    }
    std::vector<std::string> notifications()
    {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) {
            if (l.find(" type=12 ") == std::string::npos) continue;
            size_t from = l.find(" vbs="), to = l.find(" hex=");
            out.push_back(l.substr(from + 1, to - from - 1));
        }
        return out;
    }
    // The notifications sent so far: a marker notification is sent last and the stream is
    // ordered, so everything before it has arrived when it has.
    std::vector<std::string> sent()
    {
        const uint32_t marker[10] = {1, 3, 6, 1, 4, 1, 99, 99, 99, 99};
        agentx_send_notify(g, marker, 1, nullptr, 0, 0);
        std::vector<std::string> got;
        EXPECT_TRUE(pump([&] {
            got = notifications();
            return !got.empty() && got.back().find(".99.99.99.99.1") != std::string::npos;
        }));
        if (!got.empty()) got.pop_back();
        return got;
    }

    lib_globals *g = nullptr;
    simtest::sim_process sim;
    scratch_dir dir;
    std::string record;
};

// The varbinds of one notification: sysUpTime.0 = 100000 (1000 s), then the trap OID.
std::string trap(uint32_t e, uint32_t branch, uint32_t number)
{
    return "vbs=2 vb=1.3.6.1.2.1.1.3.0/67/100000 vb=1.3.6.1.6.3.1.1.4.1.0/6/1.3.6.1.4.1." +
           std::to_string(e) + ".7.101." + std::to_string(branch) + "." + std::to_string(number);
}

TEST_F(SysmNotify, HardwareEventsGiveTheirTrapUnderBothEnterprises)
{
    const uint32_t traps[] = {1, 2, 5, 1, 2, 3, 4};
    std::vector<std::string> want;
    for (uint32_t code = 0; code < 7; code++) {
        sysm_hw_event_notify(g, code);
        want.push_back(trap(38273, 102, traps[code]));
        want.push_back(trap(61183, 102, traps[code]));
    }
    for (uint32_t code : {7u, 9u, 255u}) sysm_hw_event_notify(g, code);
    EXPECT_EQ(sent(), want);
}

TEST_F(SysmNotify, ReloadCarriesItsReasonAsOneOctetString)
{
    sysm_reload_notify(g, "reload by CLI");
    // "reload by CLI" in hex.
    const std::string reason = "/4/72656c6f616420627920434c49";
    std::vector<std::string> got = sent();
    ASSERT_EQ(got.size(), 2u);
    for (int i = 0; i < 2; i++) {
        std::string e = i == 0 ? "38273" : "61183";
        std::string t = "1.3.6.1.4.1." + e + ".7.101.131.1";
        EXPECT_EQ(got[i], "vbs=3 vb=1.3.6.1.2.1.1.3.0/67/100000 vb=1.3.6.1.6.3.1.1.4.1.0/6/" + t +
                              " vb=" + t + reason);
    }
}

// Interface-daemon message 383 becomes the hardware notification (only with the client
// record); 396 is kept as the DHCP-snooping state.
TEST_F(SysmNotify, InterfaceDaemonHardwareEventAndSnoopingState)
{
    ifmd_client client{};
    client.owner = g;
    ifmd_conn conn{};
    conn.client = &client;
    ifmd_msg_header h{};
    ifmd_msg_hw_event ev{3};
    EXPECT_EQ(sysm_ifmd_recv_hw_event(&h, nullptr, &ev), -1);
    EXPECT_EQ(sysm_ifmd_recv_hw_event(&h, &conn, &ev), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{trap(38273, 102, 1), trap(61183, 102, 1)}));

    sysm_globals sg{};
    sysm_globals *saved_gp = sysm_gp;
    sysm_gp = &sg;
    ifmd_msg_u8_value state{1};
    EXPECT_EQ(sysm_ifmd_recv_dhcp_snoop_state(&h, nullptr, &state), 0);
    EXPECT_EQ(sg.dhcp_snoop_state, 1);
    state.value = 0;
    sysm_ifmd_recv_dhcp_snoop_state(&h, nullptr, &state);
    EXPECT_EQ(sg.dhcp_snoop_state, 0);
    sysm_gp = saved_gp;
}

}  // namespace
