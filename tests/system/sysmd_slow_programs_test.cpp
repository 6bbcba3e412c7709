// Every command family of sysmd whose work runs a program, with that program's recording
// stand-in slowed to 3 s: the daemon runs it in the background, so a show on the show socket is
// answered while the program still runs (its end is not recorded yet), the line's reply comes
// once the program ended (when the answer needs it), and no callback ran long.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/cli/cli.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"
#include "tests/support/standin_record.h"

namespace {

using simtest::read_file;

// The slowed program stays until the test has its show answer and ends it (SIGTERM ends a
// stand-in's wait with its scripted status): held by order, not for a time a busy machine could
// outlast.
constexpr const char *kSlowSeconds = "600";

using lines = std::vector<std::pair<int, std::string>>;  // (mode, line)

struct slow_case {
    const char *name;
    const char *program;  // the stand-in slowed: NAME, or NAME.ARG1 for its runs with that first
                          // argument
    lines before = {};    // run first, at full speed
    // What the record shows once the work the lines before started is over, and stand-in
    // scripts for the line (a file under standin/ and its text).
    std::vector<std::string> settled = {};
    std::vector<std::pair<std::string, std::string>> scripts = {};
    int session = 2;  // 0: a line of the saved configuration (no operator's shell)
    int mode = 5;
    const char *line = "";
    const char *show = "show clock";  // asked on the show socket while the program runs
    bool answer_waits = true;         // the reply comes after the program (else at once)
    const char *reply_has = "";       // what the reply's text holds
    // The work asked for by an interface-daemon message instead of a line (this simulator line
    // sends it): nobody waits for an answer, the loop goes on serving while the program runs.
    const char *ifmd_line = nullptr;
    // The program is a daemon the line leaves running: the reply comes while it still runs.
    bool answer_first = false;
};

void PrintTo(const slow_case &c, std::ostream *os)
{
    *os << c.name;
}

const lines kDhcpPool = {
    {5, "ip dhcp pool lab"}, {51, "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20"}, {51, "exit"}};

const slow_case kCases[] = {
    {.name = "LoggingServer", .program = "S01syslog-ng", .line = "logging server 10.0.0.9"},
    {.name = "NoLoggingServer",
     .program = "S01syslog-ng",
     .before = {{5, "logging server 10.0.0.9"}},
     .line = "no logging server 10.0.0.9"},
    // The time-format and time-zone lines answer before syslog-ng's reload, which a burst of
    // them shares after its end (the reload may be the one a line before asked for).
    {.name = "LoggingTimeFormat",
     .program = "S01syslog-ng",
     .line = "logging server time-format local",
     .answer_waits = false},
    {.name = "Hostname",
     .program = "S01syslog-ng",
     .line = "hostname lab-switch",
     .answer_waits = false},
    {.name = "ClockTimezone", .program = "set_custom_tz.sh", .line = "clock timezone LAB add 1 30"},
    {.name = "ClockTimezoneReload",
     .program = "S01syslog-ng",
     .line = "clock timezone LAB add 1 30",
     .answer_waits = false},
    {.name = "NoClockTimezone",
     .program = "S01syslog-ng",
     .before = {{5, "clock timezone LAB add 1 30"}},
     .line = "no clock timezone",
     .answer_waits = false},
    // The client's start answers once udhcpc's child is made, not when it ends.
    {.name = "IpAddressDhcp",
     .program = "udhcpc",
     .before = {{5, "interface vlan 1"}},
     .mode = 16,
     .line = "ip address dhcp",
     .show = "show ip dhcp-client",
     .answer_waits = false,
     .answer_first = true},
    {.name = "NoIpAddressDhcp",
     .program = "ip",
     .before = {{5, "interface vlan 1"}, {16, "ip address dhcp"}},
     .mode = 16,
     .line = "no ip address dhcp",
     .show = "show ip dhcp-client"},
    // A saved port line restarts the running server.
    {.name = "SshPort",
     .program = "start-stop-daemon",
     .before = {{5, "feature ssh"}},
     .session = 0,
     .line = "ssh server port 2222",
     .show = "show ssh server"},
    {.name = "TelnetPort",
     .program = "start-stop-daemon",
     .session = 0,
     .line = "telnet server port 2323",
     .show = "show telnet server"},
    {.name = "DhcpServer",
     .program = "dhcpd",
     .before = kDhcpPool,
     .line = "ip dhcp-server enable",
     .show = "show ip dhcp-server"},
    {.name = "DhcpRelay",
     .program = "dhcrelay",
     .before = {{5, "ip dhcp relay enable"}},
     .line = "ip dhcp relay address 10.0.0.1",
     .show = "show ip dhcp relay",
     .answer_waits = false},
    // The stop runs once pidof finds the ntpd the enable started; only the stop is slowed (the
    // telnet start-up starts telnetd through the same program meanwhile).
    {.name = "Ntp",
     .program = "start-stop-daemon.-K",
     .before = {{5, "ntp enable"}},
     .settled = {" arg1=-S "},
     .scripts = {{"status.pidof.ntpd", "0"}},
     .line = "no ntp enable"},
    // The location line answers before snmpd's restart, which a burst of SNMP lines shares
    // after its end: the slowed snmpd is that restart's (the start-up starts snmpd once, on the
    // snmpd.conf it wrote first).
    {.name = "Snmp",
     .program = "snmpd",
     .settled = {"run name=snmpd "},  // the start-up's start
     .line = "snmp-server location lab",
     .answer_waits = false},
    // Unlocking a user: the reply waits for pam_tally2.
    {.name = "LockoutClear",
     .program = "pam_tally2",
     .line = "clear aaa local user lockout username bob"},
    // An account of the line's own first: the start-up's accounts are made by then.
    {.name = "Username",
     .program = "useradd",
     .before = {{5, "username carol password Secr3t"}},
     .line = "username bob password Secr3t",
     .show = "show user-account"},
    // Shows whose answer needs a program: the rest of the answer follows it.
    {.name = "ShowRunningSecurity",
     .program = "ssh-keygen",
     .mode = 4,
     .line = "show running-config security",
     .reply_has = "no ssh key dsa"},
    {.name = "ShowNtpPeerStatus",
     .program = "ntpdc",
     .before = {{5, "ntp enable"}},
     .settled = {" arg1=-S "},
     .mode = 4,
     .line = "show ntp peer-status"},
    // The interface daemon's stop of the client: the lease's route removal runs as a job.
    {.name = "InterfaceDaemonClientStop",
     .program = "ip",
     .before = {{5, "interface vlan 1"}, {16, "ip address dhcp"}},
     .mode = 16,
     .show = "show ip dhcp-client",
     .ifmd_line = "dhcp-client 0 0"},
};

class SysmdSlowPrograms : public ::testing::TestWithParam<slow_case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        for (const char *d :
             {"standin", "etc/ssh/ssh_keys", "usr/local/etc", "home", "mnt/flash",
              "proc/sys/kernel", "var/lib/dhclient", "sbin", "usr/share", "etc/syslog-ng/conf.d"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
        ASSERT_EQ(simtest::install_standins(
                      root / "bin",
                      {"pidof", "start-stop-daemon", "pkill", "ssh-keygen", "useradd", "userdel",
                       "chpasswd", "groupadd", "chown", "rm", "ntpq", "ntpdc", "ip", "iptables",
                       "ip6tables", "iptables-restore", "ip6tables-restore", "pam_tally2"}),
                  0);
        ASSERT_EQ(simtest::install_standins(root / "etc/init.d",
                                            {"S01syslog-ng", "S80dhcp-server", "ntpd", "ntp"}),
                  0);
        ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"dhcpd", "dhcrelay"}), 0);
        ASSERT_EQ(simtest::install_standins(root / "usr/share", {"set_custom_tz.sh"}), 0);
        ASSERT_EQ(simtest::install_standins(root / "sbin", {"udhcpc"}), 0);
        std::ofstream(root / "etc/ssh/sshd_config") << "#Port 22\nUsePAM yes\n";
        for (const char *k : {"ssh_host_rsa_key", "ssh_host_rsa_key.pub"})
            std::ofstream(root / ("etc/ssh/ssh_keys/" + std::string(k))) << "key\n";
        std::ofstream(root / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(root / "etc/shadow") << "root:*:19700:0:99999:7:::\n";
        std::ofstream(root / "standin/status.pidof") << "1\n";  // no daemon runs
    }
    void TearDown() override
    {
        if (sysmd.pid() > 0) sysmdtest::stop_cleanly(sysmd);
        cfgm.stop();
        ifmd.stop();
        dpl.stop();
        unsetenv("OVRA_SYSROOT");
    }

    // Sends a line; its request number.
    std::string send(int session, int mode, const std::string &line)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=" + std::to_string(session) +
                                              " priv=16 mode=" + std::to_string(mode) + " " + line);
        std::string req = !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
        EXPECT_NE(req, "") << line;
        return req;
    }
    // The reply to req as the configuration daemon recorded it; "" when none came. A slowed
    // command may run its program more than once, so this waits several time-outs.
    std::string reply_to(const std::string &req)
    {
        for (int i = 0; i < 4; i++) {
            std::string l = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + req + " ");
            if (!l.empty()) return l;
        }
        return "";
    }
    // Waits until the record holds text.
    bool recorded(const std::string &text) { return standin::recorded(root.path(), text); }
    std::string standin_file(const std::string &name)
    {
        return read_file(root / ("standin/" + name));
    }

    scratch_dir root;
    simtest::sim_process dpl, ifmd, cfgm;
    sysmdtest::daemon_process sysmd;
};

TEST_P(SysmdSlowPrograms, AShowIsAnsweredWhileTheProgramRunsAndTheReplyComesAfter)
{
    const slow_case &c = GetParam();
    const bool interface = c.mode == CLI_MODE_INTERFACE;
    if (interface) {
        ASSERT_TRUE(sysmdtest::start_platform_peers(root.path(), dpl, ifmd));
    }
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    if (interface) {
        // The interface vlan0.1, up and without an address.
        ASSERT_NE(ifmd.wait_line("proto=7 type=0 "), "") << sysmd.output();
        ifmd.ctl("link-add 100 name=vlan0.1 flags=0x1043");
        ifmd.ctl("vr-bind 0 100");
        // The lines come on another connection: sysmd has the running interface first.
        ASSERT_TRUE(simtest::ifmd_handled(ifmd)) << sysmd.output();
    }
    for (const auto &[mode, line] : c.before) {
        std::string r = reply_to(send(c.session, mode, line));
        EXPECT_NE(r.find(" result=0 "), std::string::npos) << line << ": " << r;
    }
    for (const std::string &text : c.settled)
        ASSERT_TRUE(recorded(text)) << text << "\n" << read_file(root / "standin.record");
    for (const auto &[file, text] : c.scripts) std::ofstream(root / ("standin/" + file)) << text;

    const std::string prog = c.program;
    std::ofstream(root / ("standin/delay." + prog)) << kSlowSeconds << "\n";
    std::string req;
    if (c.ifmd_line != nullptr)
        ASSERT_FALSE(ifmd.ctl(c.ifmd_line).empty()) << c.ifmd_line;
    else
        req = send(c.session, c.mode, c.line);
    ASSERT_TRUE(sysmdtest::wait_path(root / ("standin/pid." + prog)))
        << c.line << " ran no " << prog << "\n"
        << read_file(root / "standin.record") << sysmd.output();
    std::string pid = standin_file("pid." + prog);
    std::string shown = simtest::show_request(root / "tmp/.sysm_show", c.show);
    EXPECT_NE(shown, "") << c.show;
    // By order: the program had not ended when the show was answered.
    EXPECT_NE(standin_file("ended." + prog), pid) << c.show << " waited for " << prog;
    std::string reply;
    if (c.answer_first) {
        reply = reply_to(req);
        EXPECT_NE(standin_file("ended." + prog), pid) << "the reply waited for " << prog;
    }
    // Now it ends; later runs of it (if the line has more) are not slowed.
    unlink((root / ("standin/delay." + prog)).c_str());
    ASSERT_EQ(kill(pid_t(std::stol(pid)), SIGTERM), 0) << pid;

    if (c.ifmd_line != nullptr) {
        // No reply: the program's end is seen by the stand-in's record.
        EXPECT_TRUE(testwait::until([&] { return standin_file("ended." + prog) == pid; }));
        sysmdtest::stop_cleanly(sysmd);
        EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "");
        return;
    }
    if (!c.answer_first) reply = reply_to(req);
    EXPECT_NE(reply.find(" result=0 "), std::string::npos) << c.line << ": " << reply << "\n"
                                                           << sysmd.output();
    EXPECT_NE(reply.find(c.reply_has), std::string::npos) << reply;
    // By order: the last slowed run had ended when the reply came.
    if (c.answer_waits) {
        EXPECT_EQ(standin_file("ended." + prog), standin_file("pid." + prog))
            << "answered before " << prog << " ended: " << reply;
    }
    sysmdtest::stop_cleanly(sysmd);
    EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "");
}

// The start-up's programs run as jobs once the loop does: with pidof (the first program of the
// telnet and SSH syncs) hanging, the show socket answers all the same.
using SysmdSlowStartup = SysmdSlowPrograms;

TEST_F(SysmdSlowStartup, AHangingStartUpProgramDoesNotHoldTheFirstShow)
{
    std::ofstream(root / "standin/delay.pidof") << kSlowSeconds << "\n";
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd)) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "standin/pid.pidof"))
        << read_file(root / "standin.record") << sysmd.output();
    std::string pid = standin_file("pid.pidof");
    for (const char *show : {"show version", "show clock", "show telnet server"})
        EXPECT_NE(simtest::show_request(root / "tmp/.sysm_show", show), "") << show;
    // By order: the start-up's pidof had not ended when the shows were answered.
    EXPECT_NE(standin_file("ended.pidof"), pid);
    // The teardown ends the hanging programs with the jobs that wait on them.
    sysmdtest::stop_cleanly(sysmd);
    EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "");
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, SysmdSlowPrograms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<slow_case> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
