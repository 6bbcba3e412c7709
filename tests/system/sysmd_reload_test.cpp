// The sysmd program reboots after "reload after 00:00:02" from a configuration session: the
// recording stand-ins see telnetd and sshd stopped and then the reboot, after the delay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

TEST(SysmdReload, DelayedReloadStopsRemoteServersThenReboots)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    sysmdtest::make_daemon_dirs(root.path());
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    ASSERT_EQ(pal_run({standin, "--install", root / "bin", "start-stop-daemon", "reboot"}), 0);
    ASSERT_EQ(pal_run({standin, "--install", root / "etc/init.d", "S01syslog-ng"}), 0);
    const char *old_path = getenv("PATH");
    // Copied before setenv below, which may invalidate the pointer getenv returned; an unset PATH
    // becomes an empty string.
    std::string saved = old_path != nullptr ? old_path : "";
    setenv("PATH", (root / "bin:" + saved).c_str(), 1);
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);

    simtest::sim_process cfgm;
    ASSERT_TRUE(cfgm.start(OVRA_BINARY_DIR "/tools/sim_cfgm", {"--root", root.path()},
                           root / "tmp/.sim_cfgm_ctl"));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmd.start({}, root / "sysmd.out"));
    EXPECT_NE(cfgm.wait_line("greeting conn=1 module=7"), "");
    std::vector<std::string> r = cfgm.ctl("exec to=sysmd priv=16 reload after 00:00:02");
    EXPECT_EQ(r.back(), "ok");
    // Taken once the command is acknowledged, so the span measured can come out a little under the
    // 2000 ms delay; the check below asks for 1500.
    int64_t sent = simtest::now_ms();
    EXPECT_NE(cfgm.wait_line("done "), "");

    // argc leaves out the program's name. The whole text is compared, so order, arguments and the
    // absence of further runs all count.
    const std::string want =
        "run name=start-stop-daemon argc=4 arg1=-q arg2=-x arg3=/usr/sbin/telnetd arg4=--stop "
        "stdin=\n"
        "run name=start-stop-daemon argc=3 arg1=-x arg2=/usr/sbin/sshd arg3=--stop stdin=\n"
        "run name=reboot argc=0 stdin=\n";
    std::string rec =
        simtest::read_until([&] { return read_file(root / "standin.record"); }, {"name=reboot"});
    // If no reboot was recorded, 0 makes seen - sent negative and the delay check fails as well.
    int64_t seen = rec.find("name=reboot") != std::string::npos ? simtest::now_ms() : 0;
    // Only the reboot sequence's runs (the syslog service script and start-up's telnetd start
    // record as well).
    std::string reboot_runs;
    std::stringstream ss(rec);
    // Both stop runs survive this filter: telnetd's arg4 is --stop, and sshd's run has no arg4.
    for (std::string line; std::getline(ss, line);)
        if (line.find("name=S01syslog-ng") == std::string::npos &&
            line.find("arg4=--start") == std::string::npos)
            reboot_runs += line + "\n";
    EXPECT_EQ(reboot_runs, want) << rec;
    EXPECT_GE(seen - sent, 1500) << "the reboot waited for its delay";
    const std::string log = read_file(root / "mnt/flash1/log");
    EXPECT_NE(log.find("System will be rebooted after 00:00:02 days 0"), std::string::npos) << log;
    EXPECT_NE(log.find("System will be rebooted, reason: reload by CLI, delayed reboot"),
              std::string::npos)
        << log;
    sysmd.kill_hard();
    cfgm.stop();
    // The environment belongs to the whole test process, so later tests would inherit the changed
    // values.
    setenv("PATH", saved.c_str(), 1);
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
