// What the DHCP services share: the roles that exclude one another, the address hooks that
// re-apply every service in order, dhcpd's restart waiting for the old dhcpd, and the pool and
// status shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/sysm_dhcpc.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

using DhcpRoles = dhcp_test::DhcpTest;

TEST_F(DhcpRoles, EachRoleRefusesWhileAnotherIsOn)
{
    struct row {
        const char *state;  // the command that puts the other role on
        const char *line;
        const char *text;
    } rows[] = {
        {"ip dhcp-server enable", "ip dhcp relay enable",
         "% DHCP relay can not be enabled. Please disable DHCP server first.\n"},
        {"ip dhcp-server enable", "ip dhcp relay share-vlan enable",
         "%\"DHCP relay share-vlan\" can not be enabled. Please disable DHCP server first.\n"},
        {"ip dhcp relay enable", "ip dhcp-server enable",
         "%DHCP server can not be enabled. Please disable DHCP relay first.\n"},
        {"ip dhcp relay enable", "ip dhcp relay share-vlan enable",
         "%\"DHCP relay share-vlan\" can not be enabled. Please disable DHCP relay first.\n"},
        {"ip dhcp relay share-vlan enable", "ip dhcp-server enable",
         "% DHCP server can not be enabled. Please disable DHCP relay share-vlan first.\n"},
        {"ip dhcp relay share-vlan enable", "ip dhcp relay enable",
         "% DHCP relay can not be enabled. Please disable \"DHCP relay share-vlan\" first.\n"},
    };
    for (const row &r : rows) {
        ASSERT_EQ(config(r.state), 0) << r.state << ": " << out;
        EXPECT_EQ(config(r.line), 1) << r.state << " / " << r.line;
        EXPECT_EQ(out, r.text) << r.state << " / " << r.line;
        ASSERT_EQ(config(std::string("no ") + r.state), 0) << out;
        settle();
    }
    EXPECT_FALSE(sysm_dhcpd_enabled());
    EXPECT_FALSE(sysm_dhcp_relay_feature_on());
    EXPECT_FALSE(sysm_dhcprelay_no_l3_enabled());
    sg->dhcp_snoop_state = 1;
    EXPECT_EQ(config("ip dhcp-server enable"), 1);
    EXPECT_EQ(out,
              "% DHCP server can not be enabled. Please disable DHCP snooping binding first.\n");
}

TEST_F(DhcpRoles, AnAddressChangeReappliesEveryService)
{
    interface *a = vlan(5, "10.0.5.1"), *b = vlan(6), *up = vlan(100);
    for (interface *ifp : {a, b}) {
        connected *c6 = connected_new();
        c6->family = AF_PREFIX_INET6;
        c6->address = prefix_ipv6_new();
        inet_pton(AF_INET6, ifp == a ? "2001:db8:5::1" : "2001:db8:6::1", c6->address->addr);
        if_connected_insert(ifp, c6);
    }
    prefix *p6 = prefix_ipv6_new();
    inet_pton(AF_INET6, "2001:db8::547", p6->addr);
    list_append(sysm_dhcp_relay_get()->servers6, p6);
    list_append(sysm_dhcp_relay_get()->servers6_if, strdup("vlan0.5"));
    // The relay on: its trapping first, then dhcrelay, then the IPv6 relay.
    ASSERT_EQ(config("ip dhcp relay enable"), 0);
    ASSERT_EQ(in_if(a, "ip dhcp relay enable"), 0);
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0);
    auto programs = [&](size_t n) {
        loop->run_until([&] { return standin::runs(root.path()).size() >= n; });
        settle();
        std::vector<std::string> names;
        for (const std::string &l : standin::runs(root.path())) {
            size_t argc = l.find("argc=");
            names.push_back(l.substr(9, l.find(' ', 9) - 9) + " " +
                            l.substr(argc, l.find(' ', argc) - argc));
        }
        clear_record();
        // Programs started in the background record themselves in whichever order they run:
        // those are compared as a set; dhcpd starts from the loop, after the hook returned.
        std::sort(names.begin(), names.end());
        return names;
    };
    programs(1);
    dpl->requests();
    size_t traps = hal_requests(2866).size();
    ASSERT_EQ(sysm_if_addr_add_hook(nullptr), 0);
    EXPECT_EQ(hal_requests(2866).size(), traps + 2) << "off and on for the relay interface";
    EXPECT_EQ(programs(2), (std::vector<std::string>{"dhcrelay argc=11", "dhcrelay argc=5"}));
    // The shared-VLAN relay instead: the IPv6 relay, then dhcprelay.
    ASSERT_EQ(config("no ip dhcp relay enable"), 0);
    ASSERT_EQ(config("ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan uplink-interface"), 0);
    ASSERT_EQ(in_if(up, "ip dhcp relay share-vlan address 10.8.0.1"), 0);
    ASSERT_EQ(in_if(b, "ip dhcp relay share-vlan customer-interface"), 0);
    programs(1);
    ASSERT_EQ(sysm_if_addr_delete_hook(nullptr), 0);
    EXPECT_EQ(programs(2), (std::vector<std::string>{"dhcprelay argc=4", "dhcrelay argc=11"}));
    // The DHCP server instead: the IPv6 relay, then dhcpd started again without a test.
    ASSERT_EQ(config("no ip dhcp relay share-vlan enable"), 0);
    ASSERT_EQ(config("ip dhcp-server enable"), 0);
    programs(2);
    ASSERT_EQ(sysm_if_addr_add_hook(nullptr), 0);
    EXPECT_EQ(programs(2), (std::vector<std::string>{"dhcpd argc=0", "dhcrelay argc=11"}));
}

TEST_F(DhcpRoles, ARestartStopsTheRunningDhcpdAndWaitsForItToEnd)
{
    // A dhcpd of this root: a sleeping child of the test named dhcpd in the root's /proc; the
    // init script's stop kills it and removes its entry.
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "30", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string proc = root / ("proc/" + std::to_string(pid));
    ASSERT_EQ(pal_mkdir_p(proc.c_str(), 0755), 0);
    sysm_test::spit(proc + "/comm", "dhcpd\n");
    std::string script = root / "etc/init.d/S80dhcp-server";
    unlink(script.c_str());
    sysm_test::spit(script, "#!/bin/sh\necho \"$1\" >> \"$OVRA_SYSROOT/init.log\"\nkill " +
                                std::to_string(pid) + " 2>/dev/null\nrm -rf \"" + proc + "\"\n");
    chmod(script.c_str(), 0755);
    EXPECT_EQ(exec("show ip dhcp-server"), 0);
    EXPECT_EQ(out, "Config: Disabled\nStatus: Running\n");
    ASSERT_EQ(config("ip dhcp-server enable"), 0) << out;
    EXPECT_TRUE(sysm_dhcpd_restart_busy()) << "the command answers before the old dhcpd ends";
    ASSERT_TRUE(settle());
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(file("init.log"), "stop\n");
    std::vector<std::string> dhcpd = runs("dhcpd");
    ASSERT_FALSE(dhcpd.empty());
    EXPECT_EQ(dhcpd.back(), "run name=dhcpd argc=0");
    EXPECT_EQ(exec("show ip dhcp-server"), 0);
    EXPECT_EQ(out, "Config: Enabled\nStatus: Not running\n");
}

TEST_F(DhcpRoles, PoolShowsAndADeletedPoolLeavesItsModeHarmless)
{
    ASSERT_EQ(pool("lab", "network-address 10.0.0.0 255.255.255.0 10.0.0.10 10.0.0.20"), 0);
    ASSERT_EQ(pool("lab", "default-route 10.0.0.1"), 0);
    ASSERT_EQ(pool("lab", "dns-server ns.lab"), 0);
    ASSERT_EQ(pool("lab", "default-lease-time 60"), 0);
    ASSERT_EQ(pool("lab", "option-121 hex 180a0a0a0a01"), 0);
    ASSERT_EQ(config("ip dhcp pool empty"), 0);
    ASSERT_EQ(config("ip dhcp-server hardware-address cam 0011.2233.44aa 10.0.0.9"), 0);
    ctx.submode_obj = nullptr;
    EXPECT_EQ(exec("show ip dhcp pools"), 0);
    const std::string dashes(59, '-');
    EXPECT_EQ(out, dashes + "\nDHCPD pools                             \n" + dashes +
                       "\nCount:2 \nName: lab                                     \n"
                       "Subnet: 10.0.0.0 Mask: 255.255.255.0\nFirst: 10.0.0.10 Last: 10.0.0.20\n"
                       "default-lease-time 60\nDefault routes:\n 10.0.0.1\nDNS-servers:\n ns.lab\n"
                       "option-121 180a0a0a0a01\n" +
                       dashes + "\nName: empty                                   \n" + dashes +
                       "\nFixed address:\ncam 0011.2233.44AA 10.0.0.9\n\n");
    // A session still in the pool's mode after another one deleted it changes nothing.
    ASSERT_EQ(config("ip dhcp pool lab"), 0);
    void *stale = ctx.submode_obj;
    ASSERT_EQ(config("no ip dhcp pool lab"), 0);
    ctx.submode_obj = stale;
    EXPECT_EQ(run(CLI_MODE_DHCPD_POOL, "default-route 10.0.0.2"), 1);
    ctx.submode_obj = nullptr;
    EXPECT_EQ(sysm_dhcpd_get()->pools->count, 1u);
}

}  // namespace
