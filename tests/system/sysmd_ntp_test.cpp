// sysmd with its NTP module and lease watch in a scratch root: the daemon files written at
// start without starting ntpd, the show commands on the show socket, a lease file change
// picked up by the running daemon's one-second watch, and a restart that waits for the old
// ntpd while the daemon keeps answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"
#include "tests/support/standin_record.h"

namespace {

using simtest::read_file;

TEST(SysmdNtp, FilesAtStartShowCommandsAndTheLeaseWatch)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(
        sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon", "ntpq", "ntpdc"}));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, nullptr, {"-f", "x", "-P", "7"}))
        << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "var/run/sysmd.pid")) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();

    // Written once without a mode: nothing started.
    EXPECT_EQ(read_file(root / "etc/ntp.conf").rfind("# Created by SYSMD. /etc/ntp.conf\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((root / "etc/ntp/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        // The telnet server starts at every start-up; no daemon of NTP does.
        for (const std::string &l : standin::runs(root.path(), "start-stop-daemon"))
            EXPECT_NE(l.find("telnetd"), std::string::npos) << l;
    }

    const std::string show = root / "tmp/.sysm_show";
    std::string clock = simtest::show_request(show, "show clock");
    EXPECT_EQ(clock.rfind("Current time is ", 0), 0u) << clock;
    EXPECT_NE(clock.find("[UTC]\n"), std::string::npos) << clock;
    EXPECT_NE(simtest::show_request(show, "show ntp peers").find("NTP is disabled\n"),
              std::string::npos);

    // A lease arrives: host name and boot line follow within the watch period.
    std::ofstream(root / "var/lib/dhclient/dhclient.leases")
        << "lease {\n  interface \"vlan0.1\";\n  option host-name \"leasehost\";\n"
           "  option bootfile-name \"img.bin\";\n  option ntp-servers 10.0.0.1;\n}\n";
    EXPECT_TRUE(sysmdtest::wait_path(root / "etc/tftp.conf")) << sysmd.output();
    EXPECT_EQ(read_file(root / "etc/tftp.conf"), "#dhcp-boot=img.bin,\n");
    EXPECT_EQ(read_file(root / "proc/sys/kernel/hostname"), "leasehost\n");

    sysmdtest::stop_cleanly(sysmd);
    unsetenv("OVRA_SYSROOT");
}

// The request number of an exec sent through the configuration daemon's control.
std::string req_of(const std::vector<std::string> &r)
{
    return !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
}

TEST(SysmdNtp, ARestartWaitsForTheOldDaemonWhileCommandsAndShowsAreAnswered)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(
        sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon", "ntpq", "ntpdc"}));
    ASSERT_EQ(simtest::install_standins(root / "etc/init.d", {"ntp", "ntpd", "S01syslog-ng"}), 0);
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();

    std::string req = req_of(cfgm.ctl("exec to=sysmd priv=16 mode=5 ntp enable"));
    ASSERT_NE(req, "");
    ASSERT_NE(cfgm.wait_line("done " + req + " "), "");
    auto ssd_runs = [&] { return standin::runs(root.path(), "start-stop-daemon", "ntpd"); };
    testwait::until([&] { return !ssd_runs().empty(); });
    ASSERT_EQ(ssd_runs().size(), 1u) << "ntpd started once";

    // An old daemon that stays: the restart stops it and waits; the command is answered at once
    // and the show socket keeps answering meanwhile.
    std::ofstream(root / "standin/status.pidof") << "0\n";
    req = req_of(cfgm.ctl("exec to=sysmd priv=16 mode=5 ntp server 10.0.0.1"));
    ASSERT_NE(req, "");
    ASSERT_NE(cfgm.wait_line("done " + req + " "), "");
    EXPECT_LE(ssd_runs().size(), 2u) << "answered before the new daemon started";
    testwait::until([&] { return ssd_runs().size() >= 2; });
    ASSERT_EQ(ssd_runs().size(), 2u);
    EXPECT_NE(ssd_runs()[1].find("arg1=-K"), std::string::npos) << ssd_runs()[1];
    std::string clock = simtest::show_request(root / "tmp/.sysm_show", "show clock");
    EXPECT_EQ(clock.rfind("Current time is ", 0), 0u) << clock;
    // Two more polls that found the old daemon: the first one's answer was taken before the
    // second ran, so a start it led to would be in the record now.
    auto polls = [&] { return standin::runs(root.path(), "pidof", "arg1=ntpd").size(); };
    const size_t polled = polls();
    EXPECT_TRUE(testwait::until([&] { return polls() >= polled + 2; }));
    EXPECT_EQ(ssd_runs().size(), 2u) << "nothing starts while the old daemon runs";

    // It is gone: the start follows within a poll or two.
    std::ofstream(root / "standin/status.pidof") << "1\n";
    testwait::until([&] { return ssd_runs().size() >= 3; });
    ASSERT_EQ(ssd_runs().size(), 3u);
    EXPECT_NE(ssd_runs()[2].find("arg1=-S"), std::string::npos) << ssd_runs()[2];
    EXPECT_NE(read_file(root / "etc/ntp.conf").find("server -4 10.0.0.1"), std::string::npos);

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
