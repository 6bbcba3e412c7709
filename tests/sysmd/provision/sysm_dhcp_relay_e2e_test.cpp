// The DHCP relay end to end across three network namespaces: the relay's own (this process, with
// its own /run) holds vlan0.10 towards the client and vlan0.20 towards the server, named as the
// switch's VLAN interfaces; the relay module starts the real dhcrelay from its command line;
// busybox udhcpc in the client's namespace gets a lease from a real dhcpd in the server's.
#include <climits>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/need_program.h"
#include "tests/support/sentinel.h"
#include "tests/support/run_program.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

// A mount namespace of this process with a tmpfs of its own on /run (dhcrelay's pid file).
bool enter_private_run(std::string *why)
{
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        *why = std::string("no private /run: ") + strerror(errno);
        return false;
    }
    return true;
}

class DhcpRelayE2e : public dhcp_test::DhcpTest {
protected:
    void SetUp() override
    {
        for (const char *p : {"dhcpd", "dhcrelay", "busybox", "ip", "unshare"}) NEED_PROGRAM(p);
        std::string why;
        if (!agentx_test::enter_private_netns(&why) || !enter_private_run(&why)) {
            if (sandbox::ci_must_have_it()) GTEST_FAIL() << why;
            GTEST_SKIP() << why;
        }
        entered = true;
        DhcpTest::SetUp();
        // A copy of the real relay at its path in the root (a relay is signalled only when it
        // runs the root's own file); its pid file in our /run.
        const std::string relay = need_program::path("dhcrelay");
        ASSERT_TRUE(sentinel::copy_program(relay, root / "usr/sbin/dhcrelay"));
        rmdir((root / "var/run").c_str());
        ASSERT_EQ(symlink("/run", (root / "var/run").c_str()), 0);
        ip = need_program::path("ip");
        unshare = need_program::path("unshare");
        dhcpd = need_program::path("dhcpd");
        busybox = need_program::path("busybox");
        ASSERT_RUNS({ip, "link", "add", "vlan0.10", "type", "veth", "peer", "name", "c0"});
        ASSERT_RUNS({ip, "link", "add", "vlan0.20", "type", "veth", "peer", "name", "s0"});
        ASSERT_RUNS({ip, "link", "set", "c0", "address", "02:00:00:00:00:10"});
        ASSERT_RUNS({ip, "addr", "add", "10.10.0.1/24", "dev", "vlan0.10"});
        ASSERT_RUNS({ip, "addr", "add", "10.20.0.1/24", "dev", "vlan0.20"});
        ASSERT_RUNS({ip, "link", "set", "vlan0.10", "up"});
        ASSERT_RUNS({ip, "link", "set", "vlan0.20", "up"});
    }
    void TearDown() override
    {
        if (!entered) return;  // skipped before the fixture was set up: nothing to end
        for (pid_t p : {client, server})
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        // The relay left running: through its pid file.
        std::ifstream pf("/run/dhcrelay.pid");
        long pid = 0;
        if (pf >> pid && pid > 1) kill(pid_t(pid), SIGTERM);
        if (!ip.empty()) {
            // Outside the root: allowed by name for these two runs.
            char real[PATH_MAX];
            pal_run_allow(ip.c_str());
            if (realpath(ip.c_str(), real) != nullptr) pal_run_allow(real);
            for (const char *link : {"vlan0.10", "vlan0.20"})
                pal_run_capture({ip, "link", "del", link}, "", nullptr);
        }
        DhcpTest::TearDown();
    }
    // A shell script in a namespace of its own once iface has been moved into it.
    pid_t in_new_netns(const std::string &iface, const std::string &script)
    {
        pid_t pid = fork();
        if (pid == 0) {
            execl(unshare.c_str(), "unshare", "-n", "sh", "-c",
                  (dhcp_test::link_arrival_script(ip, iface) + script).c_str(), nullptr);
            _exit(127);
        }
        dhcp_test::move_link_into(ip, iface, pid);
        return pid;
    }
    std::string ip, unshare, dhcpd, busybox;
    pid_t server = -1, client = -1;
    bool entered = false;  // the base fixture was set up
};

TEST_F(DhcpRelayE2e, AClientBehindTheRelayGetsALeaseFromARealServer)
{
    std::ofstream(root / "server.conf")
        << "authoritative;\nddns-update-style none;\nping-check false;\n"
           "subnet 10.20.0.0 netmask 255.255.255.0 {\n}\n"
           "subnet 10.10.0.0 netmask 255.255.255.0 {\n  range 10.10.0.100 10.10.0.109;\n"
           "  option routers 10.10.0.1;\n}\n";
    std::ofstream(root / "server.leases") << "";
    server =
        in_new_netns("s0", ip + " addr add 10.20.0.2/24 dev s0; " + ip +
                               " route add 10.10.0.0/24 via 10.20.0.1; exec " + dhcpd +
                               " -4 -f -q -cf " + (root / "server.conf") + " -lf " +
                               (root / "server.leases") + " -pf " + (root / "server.pid") + " s0");
    interface *down = vlan(10, "10.10.0.1"), *up = vlan(20, "10.20.0.1");
    (void)up;
    ASSERT_EQ(config("ip dhcp relay enable"), 0) << out;
    ASSERT_EQ(in_if(down, "ip dhcp relay enable"), 0) << out;
    sysm_dhcp_relay_get()->info_option = 1;
    ASSERT_EQ(config("ip dhcp relay address 10.20.0.2"), 0) << out;
    EXPECT_EQ(
        sysm_dhcrelay_args(1),
        (std::vector<std::string>{root / "usr/sbin/dhcrelay", "-a", "-m", "forward", "-iu",
                                  "vlan0.10", "-iu", "vlan0.20", "-i", "vlan0.10", "10.20.0.2"}));
    // The relay writes its pid file once it runs.
    ASSERT_TRUE(loop->run_until([&] { return !sysm_test::slurp("/run/dhcrelay.pid").empty(); }));
    // The client asks twice from one namespace: once now, once after the relay restarted for a
    // second server.
    const std::string ask = busybox + " udhcpc -f -q -n -t 8 -T 1 -i c0 -s /bin/true";
    // Each answer goes to a file; the namespace (and with it c0 and vlan0.10) lives until "done".
    auto wait_for = [&](const char *marker) {
        return std::string("i=0; while [ ! -e ") + (root / marker) +
               " ]; do i=$((i+1)); [ $i -gt " + std::to_string(testwait::deadline_ms() / 20) +
               " ] && exit 9; sleep 0.02; done; ";
    };
    client =
        in_new_netns("c0", ask + "; echo $? > " + (root / "first") + "; " + wait_for("go") + ask +
                               "; echo $? > " + (root / "second") + "; " + wait_for("done"));
    ASSERT_TRUE(loop->run_until([&] { return !sysm_test::slurp(root / "first").empty(); }));
    EXPECT_EQ(sysm_test::slurp(root / "first"), "0\n") << "udhcpc got no lease";
    std::string leases = sysm_test::slurp(root / "server.leases");
    EXPECT_NE(leases.find("hardware ethernet 02:00:00:00:00:10;"), std::string::npos) << leases;
    EXPECT_NE(leases.find("binding state active;"), std::string::npos) << leases;
    // A second server restarts the relay at once after the first one's stop: the client still
    // gets its lease through the new relay.
    long first = std::atol(sysm_test::slurp("/run/dhcrelay.pid").c_str());
    ASSERT_EQ(config("ip dhcp relay address 10.20.0.3"), 0) << out;
    ASSERT_TRUE(loop->run_until([&] {
        long now = std::atol(sysm_test::slurp("/run/dhcrelay.pid").c_str());
        return now > 1 && now != first;
    }));
    sysm_test::spit(root / "go", "");
    ASSERT_TRUE(loop->run_until([&] { return !sysm_test::slurp(root / "second").empty(); }));
    EXPECT_EQ(sysm_test::slurp(root / "second"), "0\n") << "no lease through the restarted relay";
    ASSERT_EQ(config("no ip dhcp relay address 10.20.0.3"), 0) << out;
    // The last server removed stops the relay through its pid file; the relay stays enabled.
    ASSERT_TRUE(loop->run_until(
        [&] { return std::atol(sysm_test::slurp("/run/dhcrelay.pid").c_str()) > 1; }));
    long pid = std::atol(sysm_test::slurp("/run/dhcrelay.pid").c_str());
    ASSERT_GT(pid, 1);
    ASSERT_EQ(config("no ip dhcp relay address 10.20.0.2"), 0) << out;
    // At once, or at the next look of the wait for the pid file just written.
    EXPECT_TRUE(loop->run_until([] { return !sysm_test::exists("/run/dhcrelay.pid"); }));
    auto gone = [pid] {
        std::string stat = sysm_test::slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
    };
    EXPECT_TRUE(loop->run_until(gone)) << "dhcrelay still runs";
    EXPECT_TRUE(sysm_dhcp_relay_feature_on());
    sysm_test::spit(root / "done", "");
    EXPECT_EQ(dhcp_test::wait_exit(client), 0);
    client = -1;
}

}  // namespace
