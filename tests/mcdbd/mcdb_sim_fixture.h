// The multicast database in process against the simulated interface daemon and data-plane
// process: globals, master, data-plane link and interface-daemon client set up as the daemon
// does, scheduler passes in real time, and the simulators' records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hallink.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/mcdb_ifmd.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdb_vlan.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/hex.h"
#include "tests/support/loop_wait.h"

namespace mcdbsim {

// Bridge 0 with VLAN 10 (vlan0.10); ge1-ge3 (137-139) forward in it, ge4 (140) is a bridge
// port in no VLAN.
constexpr const char *kTopology =
    "bridge 0\n"
    "vlan 0 10\n"
    "port ge1 ifindex=137 bridge=0 vlans=10\n"
    "port ge2 ifindex=138 bridge=0 vlans=10\n"
    "port ge3 ifindex=139 bridge=0 vlans=10\n"
    "port ge4 ifindex=140 bridge=0\n";

class sims_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        std::ofstream(root / "topology") << topology;
        ASSERT_TRUE(dpl.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl",
                              {"--root", root.path()}, root / "tmp/.sim_dpl_ctl"));
        ASSERT_TRUE(ifmd.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_ifmd",
                               {"--root", root.path(), "--topology", root / "topology"},
                               root / "tmp/.sim_ifmd_ctl"));
        g = lib_globals_create("mcdbd");
        ASSERT_NE(g, nullptr);
        g->module_id = 46;
        mcdb_globals_create(g);
        g->vr_in_cxt = vr_get_or_create(g, 0);
        ASSERT_EQ(mcdb_master_init(g), 0);
        master = mcdb_master_lookup(g, 0);
        mcdb_ifmd_hooks_install(g);
        ASSERT_EQ(hallink_start(g), 0);
        ASSERT_NE(dpl.wait_line("reg cmd 53 "), "");
        hal_bulk_buffer_start();
        before_connect();
        client = ifmd_client_create(g);
        client->protocol_id = 46;
        for (uint32_t service : {9u, 22u, 23u, 0u}) ifmd_client_service_set(client, service);
        mcdb_ifmd_handlers_install(client);
        ASSERT_GE(ifmd_client_start(client), 0);
    }
    void TearDown() override
    {
        if (g != nullptr) mcdb_globals_deinit(g);
        mcdb_igif_calls_reset();
        hal_bulk_buffer_finish();
        hallink_finish();
        lib_globals_finish(g);
        ifmd.stop();
        dpl.stop();
        unsetenv("OVRA_SYSROOT");
    }
    // Runs after the data-plane link is up, before the interface daemon is reached.
    virtual void before_connect() {}

    // One scheduler pass that waits at most 5 ms.
    void pass() { testwait::pass(g); }
    // Scheduler passes until cond holds or `ms` milliseconds passed.
    bool run_until(const std::function<bool()> &cond, int ms = testwait::deadline_ms())
    {
        return testwait::pass_until(g, cond, ms);
    }
    void settle(int passes = 40)
    {
        for (int i = 0; i < passes; i++) pass();
    }
    // A control command of the simulated interface daemon, then the daemon's share of the work:
    // the loop runs until the message was handled, then settles what it started.
    void send(const std::string &line)
    {
        ifmd.ok(line);
        EXPECT_TRUE(simtest::ifmd_handled(ifmd, [this] { pass(); })) << line;
        settle();
    }
    // Record lines of a simulator containing text (from record position `from`).
    static std::vector<std::string> lines(simtest::sim_process &sim, const std::string &text,
                                          const std::string &from = "0")
    {
        std::vector<std::string> out;
        for (const std::string &l : sim.ctl("record " + from))
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
    interface *ifp(uint32_t ifindex) { return if_lookup_by_index(&g->ifm, ifindex); }

    std::string topology = kTopology;
    scratch_dir root;
    simtest::sim_process dpl, ifmd;
    lib_globals *g = nullptr;
    mcdb_master *master = nullptr;
    ifmd_client *client = nullptr;
};

// An IGMPv2 message (0x16 report, 0x17 leave) of the group from src, in its IPv4 packet to dst
// (Router Alert, TTL 1), as hex; the checksums are RFC 1071 over bytes written out here.
inline std::string v2_packet(uint8_t type, uint32_t src, uint32_t dst, uint32_t group)
{
    auto cksum = [](const std::vector<uint8_t> &b, size_t from, size_t n) {
        uint32_t s = 0;
        for (size_t i = from; i < from + n; i += 2)
            s += uint32_t(b[i] << 8 | (i + 1 < from + n ? b[i + 1] : 0));
        while (s >> 16) s = (s & 0xffff) + (s >> 16);
        return uint16_t(~s);
    };
    std::vector<uint8_t> igmp = {type, 0, 0, 0};
    const auto *g = reinterpret_cast<const uint8_t *>(&group);
    igmp.insert(igmp.end(), g, g + 4);
    uint16_t c = cksum(igmp, 0, igmp.size());
    igmp[2] = uint8_t(c >> 8), igmp[3] = uint8_t(c);
    std::vector<uint8_t> b = {0x46, 0xc0, 0, 32, 0, 0, 0, 0, 1, 2, 0, 0};
    const auto *sp = reinterpret_cast<const uint8_t *>(&src);
    const auto *dp = reinterpret_cast<const uint8_t *>(&dst);
    b.insert(b.end(), sp, sp + 4);
    b.insert(b.end(), dp, dp + 4);
    b.insert(b.end(), {0x94, 0x04, 0, 0});
    uint16_t h = cksum(b, 0, 24);
    b[10] = uint8_t(h >> 8), b[11] = uint8_t(h);
    b.insert(b.end(), igmp.begin(), igmp.end());
    return testsupport::hex(b);
}

// An IGMPv2 report of the group from src, as hex.
inline std::string v2_report(uint32_t src, uint32_t group)
{
    return v2_packet(0x16, src, group, group);
}

}  // namespace mcdbsim
