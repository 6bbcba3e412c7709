// The DHCP server end to end: a real dhcpd runs on the file the commands generate and leases an
// address across a veth pair to busybox udhcpc in a second network namespace; the lease file
// lives in the scratch root and "show ip dhcp binding" lists that lease with the times of its
// "starts" and "ends" comments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "platform/runner.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/need_program.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

// "Thu Dec 17 06:54:51 2026" -> "2026/12/17 06:54:51".
std::string table_time(const std::string &comment)
{
    struct tm t = {};
    if (strptime(comment.c_str(), "%a %b %d %H:%M:%S %Y", &t) == nullptr) return "?";
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &t);
    return buf;
}

class DhcpdLease : public dhcp_test::DhcpTest {
protected:
    void SetUp() override
    {
        for (const char *p : {"dhcpd", "busybox", "ip", "unshare"}) NEED_PROGRAM(p);
        ENTER_PRIVATE_NETNS();
        DhcpTest::SetUp();
        ip = need_program::path("ip");
        ASSERT_RUNS({ip, "link", "add", "srv0", "type", "veth", "peer", "name", "cli0"});
        ASSERT_RUNS({ip, "link", "set", "cli0", "address", "02:00:00:00:00:42"});
        ASSERT_RUNS({ip, "addr", "add", "10.77.0.1/24", "dev", "srv0"});
        ASSERT_RUNS({ip, "link", "set", "srv0", "up"});
    }
    void TearDown() override
    {
        for (pid_t p : {client, server})
            if (p > 0) testrun::stop(p);
        if (!ip.empty()) testrun::run({ip, "link", "del", "srv0"}, nullptr);
        DhcpTest::TearDown();
    }
    std::string ip;
    pid_t server = -1, client = -1;
};

TEST_F(DhcpdLease, ARealClientGetsALeaseThatTheBindingShowLists)
{
    ASSERT_EQ(pool("lan", "network-address 10.77.0.0 255.255.255.0 10.77.0.50 10.77.0.59"), 0)
        << out;
    ASSERT_EQ(pool("lan", "default-route 10.77.0.1"), 0);
    ASSERT_EQ(pool("lan", "default-lease-time 3600"), 0);
    ASSERT_EQ(sysm_dhcpd_conf_write(SYSM_DHCPD_CONF_FILE), 0);
    sysm_test::spit(root / "var/lib/dhcp/dhcpd.leases", "");
    const std::string dhcpd = need_program::path("dhcpd");
    const std::string unshare = need_program::path("unshare");
    server = testrun::start({dhcpd, "-4", "-f", "-q", "-cf", root / "etc/dhcp/dhcpd.conf", "-lf",
                             root / "var/lib/dhcp/dhcpd.leases", "-pf", root / "var/run/dhcpd.pid",
                             "srv0"});
    // The client's namespace: a child that waits for cli0 to arrive, then asks for one lease.
    const std::string busybox = need_program::path("busybox");
    client = testrun::start({unshare, "-n", "sh", "-c",
                             dhcp_test::link_arrival_script(ip, "cli0") + "exec " + busybox +
                                 " udhcpc -f -q -n -t 8 -T 1 -i cli0 -s /bin/true"});
    ASSERT_GT(client, 0);
    ASSERT_TRUE(dhcp_test::move_link_into(ip, "cli0", client));
    ASSERT_EQ(dhcp_test::wait_exit(client), 0) << "udhcpc got no lease";
    client = -1;
    // dhcpd wrote the lease before its ACK; the show reads it.
    std::string leases = file("var/lib/dhcp/dhcpd.leases");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        leases, m,
        std::regex("lease (10\\.77\\.0\\.5[0-9]) \\{[^}]*starts epoch [0-9]+; # ([^\\n]+)\\n"
                   "[^}]*ends epoch [0-9]+; # ([^\\n]+)\\n[^}]*binding state active;")))
        << leases;
    EXPECT_EQ(exec("show ip dhcp binding"), 0);
    char line[160];
    snprintf(line, sizeof line, "%-17s%s    %s       %s\n", m[1].str().c_str(), "02:00:00:00:00:42",
             table_time(m[2]).c_str(), table_time(m[3]).c_str());
    EXPECT_EQ(out,
              "IP address       Hardware address     Lease issue time          Lease "
              "expiration\n\n" +
                  std::string(line))
        << leases;
}

}  // namespace
