// The DHCP relay: refusals through the error table, the server and interface limits, the
// dhcrelay command lines (IPv4 and IPv6) as recorded by the stand-in, a burst of changes sharing
// one restart after it, restarts waiting while the relay started last has not written its pid
// file, the last server's removal,
// trapping of the relaying VLANs, messages 384, 388 and 390, the show, interface deletion, the
// address hooks' order, and the running-configuration block.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "lib/net/prefix.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/sysm_error_codes.h"
#include "tests/support/sentinel.h"
#include "tests/sysmd/provision/dhcp_fixture.h"

namespace {

using dhcp_test::ifmd_frame;

class DhcpRelay : public dhcp_test::DhcpTest {
protected:
    // The stand-in's dhcrelay runs once n of them are recorded.
    std::vector<std::string> relay_runs(size_t n) { return runs_once("dhcrelay", n); }
    // The feature on, relaying on VLANs 5 and 6 (a and b) to server 10.9.0.1.
    void relay_on_two(interface **a, interface **b)
    {
        *a = vlan(5, "10.0.5.1");
        *b = vlan(6, "10.0.6.1");
        ASSERT_EQ(config("ip dhcp relay enable"), 0);
        ASSERT_EQ(in_if(*a, "ip dhcp relay enable"), 0);
        ASSERT_EQ(in_if(*b, "ip dhcp relay enable"), 0);
        ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0);
    }
    // The body of each 2866 request: "<on> 00 <vlan>".
    std::vector<std::string> traps()
    {
        std::vector<std::string> out;
        for (const std::string &r : hal_requests(2866)) out.push_back(r.substr(32));
        return out;
    }
    sysm_dhcp_relay *r() { return sysm_dhcp_relay_get(); }
    // A started relay as its pid file names it (the stand-in writes none): the root's dhcrelay
    // run by the test, recording in a folder of its own and staying until a SIGHUP ends it.
    pid_t relay_pid_file(const char *file = "var/run/dhcrelay.pid")
    {
        const std::string side = root / "relay-runs";
        pal_mkdir_p((side + "/standin").c_str(), 0755);
        sysm_test::spit(side + "/standin/delay.dhcrelay", "60\n");
        pid_t pid = sentinel::start(root / "usr/sbin/dhcrelay", {}, {"OVRA_SYSROOT=" + side});
        EXPECT_GT(pid, 0) << "the relay did not start";
        if (pid <= 0) return 0;
        children.push_back(pid);
        sysm_test::spit(root / file, std::to_string(pid) + "\n");
        return pid;
    }
    // Whether that relay was ended by SIGHUP (one still running at the deadline is killed:
    // false).
    bool hupped(pid_t pid)
    {
        if (pid <= 0) return false;
        int status = 0;
        pid_t r = 0;
        loop->run_until([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; });
        if (r == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        std::erase(children, pid);
        return r == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP;
    }
    // Lets a pending start's wait see the pid file just written.
    void let_wait_end(bool ipv6 = false)
    {
        EXPECT_TRUE(loop->run_until([&] { return !sysm_dhcrelay_pid_waiting(ipv6); }));
    }
    // The relay's runs once no restart is asked for or under way.
    std::vector<std::string> settled_runs()
    {
        let_wait_end();
        return runs("dhcrelay");
    }
    // Runs the loop for a few checks of a wait that sees no pid file: its own end is further
    // away (SYSM_DHCRELAY_PID_CHECKS of them).
    void run_a_few_checks() { loop->run_for(3 * SYSM_DHCRELAY_PID_POLL_MS); }
    void TearDown() override
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        DhcpTest::TearDown();
    }
    std::vector<pid_t> children;
};

TEST_F(DhcpRelay, ServersAndInterfacesStartDhcrelayWithTheirArguments)
{
    interface *up = vlan(10, "10.0.10.1");
    interface *v20 = vlan(20, "10.0.20.1");
    vlan(30);  // no address: neither upper nor lower
    EXPECT_EQ(config("ip dhcp relay address 10.9.0.1"), 1);
    EXPECT_EQ(out, "% Enable DHCP relay feature first.\n");
    ASSERT_EQ(config("ip dhcp relay enable"), 0) << out;
    ASSERT_EQ(in_if(v20, "ip dhcp relay enable"), 0) << out;
    let_wait_end();
    EXPECT_TRUE(runs("dhcrelay").empty()) << "no server: nothing started";
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0) << out;
    // The first relay runs and has written its pid file; the second start signals it.
    ASSERT_EQ(relay_runs(1).size(), 1u);
    pid_t first = relay_pid_file();
    r()->info_option = 1;  // no command sets it; the address hook passes it on
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.2"), 0) << out;
    std::vector<std::string> started = relay_runs(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_TRUE(hupped(first));
    EXPECT_EQ(started[0],
              "run name=dhcrelay argc=7 arg1=-iu arg2=vlan0.10 arg3=-iu arg4=vlan0.20 "
              "arg5=-i arg6=vlan0.20 arg7=10.9.0.1");
    EXPECT_EQ(started[1],
              "run name=dhcrelay argc=11 arg1=-a arg2=-m arg3=forward arg4=-iu "
              "arg5=vlan0.10 arg6=-iu arg7=vlan0.20 arg8=-i arg9=vlan0.20 "
              "arg10=10.9.0.1 arg11=10.9.0.2");
    // Trapping: on for vlan 20 at its enable, then off and on again at each server.
    EXPECT_EQ(traps(), (std::vector<std::string>{"01000014", "00000014", "01000014", "00000014",
                                                 "01000014"}));
    EXPECT_EQ(ifmd_frames(), (std::vector<std::string>{ifmd_frame(384, "000003fc 01 01", 1)}));

    EXPECT_EQ(exec("show ip dhcp relay"), 0);
    EXPECT_EQ(out,
              "DHCP relay service is Enabled.\nDHCP relay servers:\n 10.9.0.1          \n"
              " 10.9.0.2          \nDHCP relay interfaces:\n vlan20\n");
    (void)up;
}

TEST_F(DhcpRelay, LimitsRefusalsAndTheLastServerRemoved)
{
    ASSERT_EQ(config("ip dhcp relay enable"), 0);
    for (int i = 1; i <= 8; i++)
        ASSERT_EQ(config("ip dhcp relay address 10.9.0." + std::to_string(i)), 0) << out;
    struct row {
        cli_mode_id mode;
        std::string line, text;
    } rows[] = {
        {5, "ip dhcp relay address 10.9.0.9",
         "% Cannot configure more than 8 DHCPv4 Relay Server IP Addresses\n"},
        {5, "no ip dhcp relay address 10.9.9.9", "% Given IP address is not Found\n"},
        {5, "ip dhcp relay enable", ""},
        {16, "ip dhcp relay enable",
         "% DHCP relay cannot be enabled / disabled on not L3 interface.\n"},
    };
    interface *port = if_get_by_name(&g->ifm, "ge1");
    for (const row &rw : rows) {
        int rc = rw.mode == 16 ? in_if(port, rw.line) : config(rw.line);
        EXPECT_EQ(rc, rw.text.empty() ? 0 : 1) << rw.line;
        EXPECT_EQ(out, rw.text) << rw.line;
    }
    ASSERT_EQ(config("no ip dhcp relay address 10.9.0.8"), 0);
    EXPECT_EQ(config("ip dhcp relay address 10.9.0.1"), 1);
    EXPECT_EQ(out, "% This IP address already exists on this interface.\n");
    for (int i = 1; i <= 16; i++) ASSERT_EQ(in_if(vlan(i), "ip dhcp relay enable"), 0) << out;
    EXPECT_EQ(in_if(vlan(17), "ip dhcp relay enable"), 1);
    EXPECT_EQ(out, "% Error: max dhcp relay interfaces is 16\n");
    EXPECT_EQ(in_if(vlan(3), "ip dhcp relay enable"), 0) << "a relay interface again is fine";
    // The lines came back to back: one start after them, with the servers of that moment (no
    // interface has an address).
    std::vector<std::string> started = settled_runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0],
              "run name=dhcrelay argc=7 arg1=10.9.0.1 arg2=10.9.0.2 arg3=10.9.0.3 "
              "arg4=10.9.0.4 arg5=10.9.0.5 arg6=10.9.0.6 arg7=10.9.0.7");
    // Removing every server stops the relay and starts nothing; the relay stays enabled.
    pid_t running = relay_pid_file();
    for (int i = 1; i <= 7; i++)
        ASSERT_EQ(config("no ip dhcp relay address 10.9.0." + std::to_string(i)), 0) << out;
    EXPECT_TRUE(hupped(running));
    EXPECT_EQ(settled_runs().size(), 1u) << "the last removal started nothing";
    EXPECT_EQ(r()->servers->count, 0u);
    EXPECT_EQ(r()->feature_enabled, 1u);
    EXPECT_FALSE(sysm_test::exists(root / "var/run/dhcrelay.pid"));
    EXPECT_EQ(exec("show ip dhcp relay"), 0);
    EXPECT_EQ(out.substr(0, 56), "DHCP relay service is Enabled.\nDHCP relay servers:\nNone\n");
}

// Restarts before the relay started last has written its pid file: that relay could not be
// signalled yet, so they wait for the file.
TEST_F(DhcpRelay, RestartsWaitForTheStartedRelaysPidFile)
{
    vlan(10, "10.0.10.1");
    // The last server removed, or the relay disabled, while a start waits: the started relay is
    // signalled once its pid file appears, and nothing more starts.
    for (const char *stop : {"no ip dhcp relay address 10.9.0.1", "no ip dhcp relay enable"}) {
        SCOPED_TRACE(stop);
        size_t n = runs("dhcrelay").size();
        ASSERT_EQ(config("ip dhcp relay enable"), 0) << out;
        ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0) << out;
        ASSERT_EQ(relay_runs(n + 1).size(), n + 1);
        ASSERT_EQ(config(stop), 0) << out;
        pid_t started = relay_pid_file();
        EXPECT_TRUE(hupped(started));
        let_wait_end();
        EXPECT_FALSE(sysm_test::exists(root / "var/run/dhcrelay.pid"));
        EXPECT_EQ(runs("dhcrelay").size(), n + 1) << "nothing more started";
    }
    // A server after the start, before its pid file: the next start waits for that file, then
    // signals the first relay through it.
    ASSERT_EQ(config("ip dhcp relay enable"), 0) << out;
    size_t n = runs("dhcrelay").size();
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0) << out;
    ASSERT_EQ(relay_runs(n + 1).size(), n + 1);
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.2"), 0) << out;
    run_a_few_checks();
    EXPECT_TRUE(sysm_dhcrelay_pid_waiting(false));
    EXPECT_EQ(runs("dhcrelay").size(), n + 1) << "the second start waits for the pid file";
    pid_t first = relay_pid_file();
    std::vector<std::string> started = relay_runs(n + 2);
    ASSERT_EQ(started.size(), n + 2);
    EXPECT_EQ(started.back(),
              "run name=dhcrelay argc=4 arg1=-iu arg2=vlan0.10 arg3=10.9.0.1 arg4=10.9.0.2");
    EXPECT_TRUE(hupped(first));
    let_wait_end();
    EXPECT_EQ(runs("dhcrelay").size(), n + 2);
}

// A burst of lines, typed or replayed, restarts the relay once after it, with the settings the
// burst left; a single line still restarts it.
TEST_F(DhcpRelay, ABurstOfLinesRestartsTheRelayOnceAfterIt)
{
    interface *a = vlan(5, "10.0.5.1");
    interface *b = vlan(6, "10.0.6.1");
    ASSERT_EQ(config("ip dhcp relay enable"), 0) << out;
    for (const char *line : {"ip dhcp relay address 10.9.0.1", "ip dhcp relay address 10.9.0.2",
                             "ip dhcp relay address 10.9.0.3", "no ip dhcp relay address 10.9.0.2"})
        ASSERT_EQ(config(line), 0) << line << ": " << out;
    ASSERT_EQ(in_if(a, "ip dhcp relay enable"), 0) << out;
    ASSERT_EQ(in_if(b, "ip dhcp relay enable"), 0) << out;
    ASSERT_EQ(in_if(b, "no ip dhcp relay enable"), 0) << out;
    // The answers came before any start; an address hook of the same moment joins it.
    EXPECT_TRUE(runs("dhcrelay").empty());
    ASSERT_EQ(sysm_if_addr_add_hook(nullptr), 0);
    std::vector<std::string> started = settled_runs();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0],
              "run name=dhcrelay argc=8 arg1=-iu arg2=vlan0.5 arg3=-iu arg4=vlan0.6 arg5=-i "
              "arg6=vlan0.5 arg7=10.9.0.1 arg8=10.9.0.3");
    // One line on its own: one more start, signalling the first relay through its pid file.
    pid_t first = relay_pid_file();
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.4"), 0) << out;
    EXPECT_TRUE(hupped(first));
    started = settled_runs();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1],
              "run name=dhcrelay argc=9 arg1=-iu arg2=vlan0.5 arg3=-iu arg4=vlan0.6 arg5=-i "
              "arg6=vlan0.5 arg7=10.9.0.1 arg8=10.9.0.3 arg9=10.9.0.4");
}

TEST_F(DhcpRelay, GlobalDisableWithdrawsEveryInterfaceAndTellsTheInterfaceDaemon)
{
    interface *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(relay_on_two(&a, &b));
    ifmd_frames();
    dpl->requests();
    ASSERT_EQ(config("no ip dhcp relay enable"), 0) << out;
    EXPECT_EQ(ifmd_frames(),
              (std::vector<std::string>{ifmd_frame(384, "000003ed 00 01", 3),
                                        ifmd_frame(384, "000003ee 00 01", 4),
                                        ifmd_frame(388, "00", 5), ifmd_frame(390, "00", 6)}));
    EXPECT_EQ(r()->interfaces->count, 0u);
    EXPECT_EQ(r()->servers->count, 0u);
    EXPECT_EQ(r()->service_running, 0u);
    EXPECT_EQ(exec("show ip dhcp relay"), 1);
    EXPECT_EQ(out, "DHCP Feature is Disabled.\n");
    EXPECT_EQ(in_if(a, "no ip dhcp relay enable"), 1);
    EXPECT_EQ(out, "% DHCP relay feature is already disabled.\n");
    // A disable the interface daemon cannot hear is reported.
    ASSERT_EQ(config("ip dhcp relay enable"), 0);
    client->conn->ready = 0;
    EXPECT_EQ(config("no ip dhcp relay enable"), 1);
    EXPECT_EQ(out, "% Error: failed to notify ifmd about changes\n");
}

TEST_F(DhcpRelay, DeletingARelayInterfaceStopsItsTrappingAndRestartsWithoutIt)
{
    interface *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(relay_on_two(&a, &b));
    size_t n = relay_runs(1).size();
    dpl->requests();
    size_t traps_before = traps().size();
    ASSERT_EQ(sysm_dhcp_relay_if_delete(a), 0);
    std::vector<std::string> t = traps();
    ASSERT_EQ(t.size(), traps_before + 1);
    EXPECT_EQ(t.back(), "00000005");
    std::vector<std::string> started = relay_runs(n + 1);
    ASSERT_EQ(started.size(), n + 1);
    EXPECT_EQ(started.back(),
              "run name=dhcrelay argc=7 arg1=-iu arg2=vlan0.5 arg3=-iu "
              "arg4=vlan0.6 arg5=-i arg6=vlan0.6 arg7=10.9.0.1");
    EXPECT_EQ(r()->interfaces->count, 1u);
}

// IPv6 servers come from no command: the test fills the two lists.
TEST_F(DhcpRelay, TheIpv6CommandLineNamesLowerAndUpperInterfaces)
{
    auto add6 = [&](interface *ifp, const char *addr) {
        connected *c = connected_new();
        c->family = AF_PREFIX_INET6;
        c->address = prefix_ipv6_new();
        c->address->prefixlen = 64;
        inet_pton(AF_INET6, addr, c->address->addr);
        if_connected_insert(ifp, c);
    };
    interface *a = vlan(7), *b = vlan(8), *c = vlan(9);
    add6(a, "2001:db8:7::1");
    add6(b, "fe80::8");  // link-local only: not an upper interface
    add6(c, "2001:db8:9::1");
    EXPECT_TRUE(sysm_if_has_global_ipv6(a));
    EXPECT_FALSE(sysm_if_has_global_ipv6(b));
    auto server = [&](const char *addr, const char *out_if) {
        prefix *p = prefix_ipv6_new();
        inet_pton(AF_INET6, addr, p->addr);
        p->prefixlen = 128;
        list_append(r()->servers6, p);
        list_append(r()->servers6_if, strdup(out_if != nullptr ? out_if : ""));
    };
    server("2001:db8::547", nullptr);
    bool complete = false;
    std::vector<std::string> args = sysm_dhcrelay6_args(&complete);
    EXPECT_TRUE(complete);
    args.erase(args.begin());
    std::string line;
    for (const std::string &s : args) line += s + " ";
    EXPECT_EQ(line,
              "-6 -l vlan0.7 -u 2001:db8::547%vlan0.9 -l vlan0.8 -u 2001:db8::547%vlan0.7 "
              "-u 2001:db8::547%vlan0.9 -l vlan0.9 -u 2001:db8::547%vlan0.7 ");
    ASSERT_EQ(sysm_dhcrelay6_restart(), 0);
    loop->run_until([&] { return !runs("dhcrelay").empty(); });
    ASSERT_EQ(runs("dhcrelay").size(), 1u);
    EXPECT_EQ(runs("dhcrelay")[0].substr(0, 40), "run name=dhcrelay argc=15 arg1=-6 arg2=-");
    // A restart before that relay's pid file waits for it (its own wait, apart from IPv4's).
    ASSERT_EQ(sysm_dhcrelay6_restart(), 0);
    run_a_few_checks();
    EXPECT_TRUE(sysm_dhcrelay_pid_waiting(true));
    EXPECT_FALSE(sysm_dhcrelay_pid_waiting(false));
    EXPECT_EQ(runs("dhcrelay").size(), 1u);
    pid_t first = relay_pid_file("var/run/dhcrelay6.pid");
    ASSERT_EQ(relay_runs(2).size(), 2u);
    EXPECT_EQ(runs("dhcrelay")[1].substr(0, 40), "run name=dhcrelay argc=15 arg1=-6 arg2=-");
    EXPECT_TRUE(hupped(first));
    // A server whose outgoing interface is down everywhere: nothing is started.
    a->flags = c->flags = 0;
    complete = true;
    sysm_dhcrelay6_args(&complete);
    EXPECT_FALSE(complete);
    // The writer prints both forms; deleting any interface empties the IPv6 lists.
    server("2001:db8::548", "vlan0.9");
    r()->ipv6_enabled = 1;
    EXPECT_EQ(printed_by(sysm_dhcp_relay_config_write),
              "ipv6 dhcp relay\n ipv6 dhcp relay address 2001:db8::547\n"
              " ipv6 dhcp relay address 2001:db8::548 interface vlan0.9\n!\n");
    sysm_dhcp_relay_if_delete(b);
    EXPECT_EQ(r()->servers6->count, 0u);
    EXPECT_EQ(r()->servers6_if->count, 0u);
}

TEST_F(DhcpRelay, ErrorTableTextsAndTheUnknownCode)
{
    struct row {
        int code;
        const char *text;
    } rows[] = {
        {SYSM_API_RELAY_DHCP_SERVER_ON,
         "% DHCP relay can not be enabled. Please disable DHCP server first.\n"},
        {SYSM_API_RELAY_SHARE_VLAN_ON,
         "% DHCP relay can not be enabled. Please disable \"DHCP relay share-vlan\" first.\n"},
        {SYSM_API_ERR_DHCRELAY_START_FAILED, "% DHCPv4 Relay Start Failed.\n"},
        {SYSM_API_MEMORY_ERROR, "% Failed to Allocate Memory.\n"},
        {-5, "% Unknown Error\n"},
    };
    for (const row &rw : rows) {
        out.clear();
        EXPECT_EQ(sysm_dhcp_relay_error_print(&ctx, rw.code), 1);
        EXPECT_EQ(out, rw.text);
    }
    out.clear();
    EXPECT_EQ(sysm_dhcp_relay_error_print(&ctx, 0), 0);
    EXPECT_EQ(out, "");
}

TEST_F(DhcpRelay, TheRunningConfigurationBlock)
{
    EXPECT_EQ(printed_by(sysm_dhcp_relay_config_write), "!\n");
    ASSERT_EQ(config("ip dhcp relay enable"), 0);
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.2"), 0);
    ASSERT_EQ(config("ip dhcp relay address 10.9.0.1"), 0);
    r()->info_option = 1;
    EXPECT_EQ(printed_by(sysm_dhcp_relay_config_write),
              "ip dhcp relay enable\nip dhcp relay information option\n"
              "ip dhcp relay address 10.9.0.2\nip dhcp relay address 10.9.0.1\n!\n");
}

}  // namespace
