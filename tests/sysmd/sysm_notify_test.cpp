// Private notifications through the AgentX seam: which trap each hardware event code gives,
// both enterprises in order, and the reload notice with its reason variable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysmd/sysm_agentx_pending.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "sysmd/sysm_notify.h"
#include "sysmd/sysm_serv.h"
#include "sysmd/sysmd.h"

namespace {

struct sent {
    std::vector<uint32_t> trap_oid;  // prefix + trap
    std::vector<std::vector<uint32_t>> var_oids;
    std::vector<uint32_t> var_types;
    std::vector<std::string> values;
};
std::vector<sent> record;

void recorder(lib_globals *, const uint32_t *prefix, uint32_t trap, const sysm_notify_var *vars,
              uint32_t count, uint32_t)
{
    sent s;
    s.trap_oid.assign(prefix, prefix + SYSM_TRAP_PREFIX_LEN);
    s.trap_oid.push_back(trap);
    for (uint32_t i = 0; i < count; i++) {
        s.var_oids.emplace_back(vars[i].oid, vars[i].oid + vars[i].oid_len);
        s.var_types.push_back(vars[i].type);
        s.values.emplace_back(static_cast<const char *>(vars[i].val), vars[i].val_len);
    }
    record.push_back(s);
}

class SysmNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = sysm_agentx_send_notify;
        sysm_agentx_send_notify = recorder;
        record.clear();
    }
    void TearDown() override { sysm_agentx_send_notify = saved; }
    sysm_agentx_send_notify_fn saved = nullptr;
};

std::vector<uint32_t> oid(uint32_t e, uint32_t branch, uint32_t last)
{
    return {1, 3, 6, 1, 4, 1, e, 7, 101, branch, last};
}

TEST_F(SysmNotify, HardwareEventsGiveTheirTrapUnderBothEnterprises)
{
    const uint32_t traps[] = {1, 2, 5, 1, 2, 3, 4};
    for (uint32_t code = 0; code < 7; code++) {
        SCOPED_TRACE(code);
        record.clear();
        sysm_hw_event_notify(nullptr, code);
        ASSERT_EQ(record.size(), 2u);
        EXPECT_EQ(record[0].trap_oid, oid(38273, 102, traps[code]));
        EXPECT_EQ(record[1].trap_oid, oid(61183, 102, traps[code]));
        EXPECT_TRUE(record[0].var_oids.empty());
    }
    for (uint32_t code : {7u, 9u, 255u}) {
        record.clear();
        sysm_hw_event_notify(nullptr, code);
        EXPECT_TRUE(record.empty()) << code;
    }
}

TEST_F(SysmNotify, ReloadCarriesItsReasonAsOneOctetString)
{
    sysm_reload_notify(nullptr, "reload by CLI");
    ASSERT_EQ(record.size(), 2u);
    for (int i = 0; i < 2; i++) {
        uint32_t e = i == 0 ? 38273 : 61183;
        EXPECT_EQ(record[i].trap_oid, oid(e, 131, 1));
        ASSERT_EQ(record[i].var_oids.size(), 1u);
        EXPECT_EQ(record[i].var_oids[0], oid(e, 131, 1));
        EXPECT_EQ(record[i].var_types[0], 4u);
        EXPECT_EQ(record[i].values[0], "reload by CLI");
    }
}

// Interface-daemon message 383 becomes the hardware notification (only with the client
// record); 396 is kept as the DHCP-snooping state.
TEST_F(SysmNotify, InterfaceDaemonHardwareEventAndSnoopingState)
{
    ifmd_client client{};
    ifmd_conn conn{};
    conn.client = &client;
    ifmd_msg_header h{};
    ifmd_msg_hw_event ev{3};
    EXPECT_EQ(sysm_ifmd_recv_hw_event(&h, &conn, &ev), 0);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[1].trap_oid, oid(61183, 102, 1));
    record.clear();
    EXPECT_EQ(sysm_ifmd_recv_hw_event(&h, nullptr, &ev), -1);
    EXPECT_TRUE(record.empty());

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
