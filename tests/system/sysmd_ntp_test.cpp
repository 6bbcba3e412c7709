// sysmd with its NTP module and lease watch in a scratch root: the daemon files written at
// start without starting ntpd, the show commands on the show socket, and a lease file change
// picked up by the running daemon's one-second watch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "tests/platform/scratch_dir.h"
#include "tests/system/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(SysmdNtp, FilesAtStartShowCommandsAndTheLeaseWatch)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    for (const char *d : {"standin", "proc/sys/kernel", "var/lib/dhclient"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    pal_run_allow(OVRA_BINARY_DIR "/tools/sim_standin");  // the installer lies outside the root
    ASSERT_EQ(pal_run({OVRA_BINARY_DIR "/tools/sim_standin", "--install", root / "bin", "pidof",
                       "start-stop-daemon", "ntpq", "ntpdc"}),
              0);
    pal_run_allow_clear();
    std::ofstream(root / "standin/status.pidof") << "1\n";
    const std::string old_path = getenv("PATH");
    setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
    sysmdtest::daemon_process sysmd;
    bool started = sysmd.start({"-f", "x", "-P", "7"}, root / "sysmd.out");
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(sysmdtest::wait_path(root / "var/run/sysmd.pid")) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();

    // Written once without a mode: nothing started.
    EXPECT_EQ(read_file(root / "etc/ntp.conf").rfind("# Created by SYSMD. /etc/ntp.conf\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat((root / "etc/ntp/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(root / "standin.record").find("start-stop-daemon"), std::string::npos);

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
    EXPECT_TRUE(sysmdtest::wait_path(root / "etc/tftp.conf", 5000)) << sysmd.output();
    EXPECT_EQ(read_file(root / "etc/tftp.conf"), "#dhcp-boot=img.bin,\n");
    EXPECT_EQ(read_file(root / "proc/sys/kernel/hostname"), "leasehost\n");

    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status << sysmd.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << sysmd.output();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
