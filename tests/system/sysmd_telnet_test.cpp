// sysmd's telnet server through the configuration line: a stop that waits on a telnetd that does
// not go away polls on timers, so the show socket keeps answering while the command's reply is
// pending, and the reply comes once the wait is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

// The recorded runs of one program that name telnetd.
std::vector<std::string> telnet_runs(const std::string &root, const std::string &name)
{
    std::vector<std::string> out;
    std::istringstream in(read_file(root + "/standin.record"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("run name=" + name + " ", 0) == 0 && l.find("telnetd") != std::string::npos)
            out.push_back(l);
    return out;
}

TEST(SysmdTelnet, AStopWaitingOnAStayingTelnetdLeavesTheShowSocketAnswering)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    for (const char *d : {"standin", "etc/ssh/ssh_keys", "usr/local/etc", "home", "mnt/flash"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    ASSERT_EQ(simtest::install_standins(root / "bin", {"pidof", "start-stop-daemon", "pkill",
                                                       "ssh-keygen", "ntpq", "ntpdc"}),
              0);
    std::ofstream(root / "standin/status.pidof") << "1\n";  // nothing runs at start-up

    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show telnet server"),
              "telnet server enabled port: 23\n");

    // telnetd runs, takes the stop and stays: 40 polls (20 ms apart) still see it.
    std::string seen;
    for (int i = 0; i < 41; i++) seen += "0\n";
    std::ofstream(root / "standin/status.pidof.telnetd") << seen << "1\n";
    std::ofstream(root / "standin/runs.pidof.telnetd") << "0\n";
    size_t before = telnet_runs(root.path(), "pidof").size();
    std::vector<std::string> r =
        cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 no feature telnet");
    ASSERT_EQ(r.size(), 2u);
    int64_t asked = simtest::now_ms();
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show telnet server"),
              "telnet server disabled port: 23\n");
    EXPECT_LT(simtest::now_ms() - asked, 500);
    EXPECT_TRUE(telnet_runs(root.path(), "pkill").empty()) << "answered before the wait ended";

    std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(rec.find(" result=0 "), std::string::npos) << rec;
    // The check, the stop, every poll until telnetd went, then the kill of its sessions.
    EXPECT_EQ(telnet_runs(root.path(), "pidof").size() - before, 42u);
    auto ssd = telnet_runs(root.path(), "start-stop-daemon");
    ASSERT_FALSE(ssd.empty());
    EXPECT_NE(ssd.back().find("arg4=--stop"), std::string::npos) << ssd.back();
    EXPECT_EQ(telnet_runs(root.path(), "pkill").size(), 1u);

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
