// The NTP query shows on the built sysmd: ntpq and ntpdc run in the background, so a slow query
// program leaves the daemon answering, its table arrives whole when it ends, a hung one is ended
// after its time limit with the answer of a failed run, and one whose asker left or whose daemon
// stops is ended at once. "no ntp enable" waits for the daemon's stop the same way.
#include <gtest/gtest.h>
#include <poll.h>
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
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_ntp_cli.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

// A process that still runs (a reaped or zombie one does not).
bool running(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool gone_within(pid_t pid, int ms)
{
    return testwait::until([&] { return !running(pid); }, ms);
}

// The pid the ntpdc stand-in wrote for the run after `after`, or 0.
pid_t next_ntpdc_pid(const std::string &file, pid_t after)
{
    pid_t pid = 0;
    bool found = testwait::until([&] {
        pid = pid_t(atoi(read_file(file).c_str()));
        return pid > 0 && pid != after;
    });
    return found ? pid : 0;
}

using simtest::read_answer;

// The stand-in ntpdc: records its pid; prints the table after a pause, or hangs.
constexpr const char *kNtpdcScript =
    "#!/bin/sh\n"
    "echo $$ > \"$OVRA_SYSROOT/ntpdc.pid\"\n"
    "[ -e \"$OVRA_SYSROOT/ntpdc.hang\" ] && exec sleep 30\n"
    "i=0\n"
    "while [ ! -e \"$OVRA_SYSROOT/ntpdc.release\" ] && [ $i -lt 50 ]; do sleep 0.02; i=$((i+1)); "
    "done\n"
    "cat \"$OVRA_SYSROOT/ntpdc.table\"\n";

constexpr const char *kPeerTable =
    "     remote           local      st poll reach  delay   offset    disp\n"
    "=======================================================================\n"
    "*10.0.0.1        192.0.2.10       2   64  377 0.00041  0.000120 0.00189\n";

constexpr const char *kPeerHead =
    "Total peers : 1\n"
    "* - selected for sync, + -  peer mode(active),\n"
    "- - peer mode(passive), = - polled in client mode\n";

TEST(SysmdNtpQuery, ASlowQueryProgramLeavesTheDaemonAnsweringAndAHungOneIsEnded)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    for (const char *d : {"standin", "proc/sys/kernel", "var/lib/dhclient"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    ASSERT_EQ(simtest::install_standins(root / "bin", {"pidof", "start-stop-daemon", "ntpq"}), 0);
    std::ofstream(root / "bin/ntpdc") << kNtpdcScript;
    ASSERT_EQ(chmod((root / "bin/ntpdc").c_str(), 0755), 0);
    std::ofstream(root / "ntpdc.table") << kPeerTable;
    std::ofstream(root / "standin/status.pidof") << "1\n";
    std::ofstream(root / "standin/stdout.ntpq") << kPeerTable;
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    const std::string show = root / "tmp/.sysm_show";
    ASSERT_TRUE(sysmdtest::wait_path(show)) << sysmd.output();
    for (const char *line : {"ntp enable", "ntp server 10.0.0.1"}) {
        std::vector<std::string> r = cfgm.ctl(std::string("exec to=sysmd priv=16 mode=5 ") + line);
        ASSERT_FALSE(r.empty());
        ASSERT_NE(cfgm.wait_line("done " + r[0] + " "), "") << line;
    }

    // ntpq answers at once: the legend and its table, through the background runner.
    EXPECT_EQ(simtest::show_request(show, "show ntp statistics"),
              std::string(sysm_ntp_tally_legend) + " " + kPeerTable);

    // ntpdc waits for the test's word: the peer-status answer waits for it while "show clock"
    // is answered.
    const std::string pid_file = root / "ntpdc.pid";
    // Asks "show ntp peer-status" on a new show connection (*fd): the ntpdc that runs for it,
    // the one after the ntpdc after.
    auto ask_peer_status = [&](int *fd, pid_t after, pid_t *ntpdc) {
        *fd = simtest::connect_unix(show);
        ASSERT_GE(*fd, 0);
        simtest::write_all(*fd, std::string(4, '\0') + "show ntp peer-status" + '\0');
        *ntpdc = next_ntpdc_pid(pid_file, after);
        ASSERT_NE(*ntpdc, 0) << sysmd.output();
    };
    int fd = -1;
    pid_t slow = 0;
    ASSERT_NO_FATAL_FAILURE(ask_peer_status(&fd, 0, &slow));
    std::string clock = simtest::show_request(show, "show clock");
    EXPECT_EQ(clock.rfind("Current time is ", 0), 0u) << clock;
    EXPECT_FALSE(simtest::readable_within(fd, 0)) << "the peer table is still pending";
    std::ofstream(root / "ntpdc.release") << "";
    std::string peers = read_answer(fd);
    close(fd);
    EXPECT_EQ(peers, std::string(kPeerHead) + kPeerTable);  // the program's, not a time-out's

    // The same on the configuration line: a pending reply that carries the table's last line.
    const std::string line_show = "exec to=sysmd session=1 mode=4 priv=15 show ntp peer-status";
    std::vector<std::string> r = cfgm.ctl(line_show);
    ASSERT_FALSE(r.empty());
    pid_t line_pid = next_ntpdc_pid(pid_file, slow);
    EXPECT_NE(line_pid, 0);
    std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(reply.find(" code=0 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("192.0.2.10"), std::string::npos) << reply;

    // A hung ntpdc is ended after the limit; the answer is that of a failed run: nothing.
    std::ofstream(root / "ntpdc.hang") << "";
    int64_t t0 = simtest::now_ms();
    pid_t hung = 0;
    ASSERT_NO_FATAL_FAILURE(ask_peer_status(&fd, line_pid, &hung));
    EXPECT_EQ(read_answer(fd), "");
    int64_t ended = simtest::now_ms() - t0;
    close(fd);
    EXPECT_GE(ended, PAL_NTP_QUERY_WAIT_MS - 100);
    EXPECT_TRUE(gone_within(hung, simtest::kTimeoutMs));

    // The asker hangs up: its program is ended well before the limit.
    pid_t left_behind = 0;
    ASSERT_NO_FATAL_FAILURE(ask_peer_status(&fd, hung, &left_behind));
    close(fd);
    EXPECT_TRUE(gone_within(left_behind, simtest::kTimeoutMs));

    // The daemon stops while one waits: the program is ended with it.
    pid_t at_stop = 0;
    ASSERT_NO_FATAL_FAILURE(ask_peer_status(&fd, left_behind, &at_stop));
    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();  // also fails on a slow-callback warning
    close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status << sysmd.output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << sysmd.output();
    EXPECT_TRUE(gone_within(at_stop, simtest::kTimeoutMs));
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

TEST(SysmdNtpQuery, ADisableAnswersWhenTheSlowStopEndsWhileShowsAreAnswered)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    for (const char *d : {"standin", "proc/sys/kernel", "var/lib/dhclient", "etc/init.d"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    ASSERT_EQ(simtest::install_standins(root / "bin", {"pidof", "start-stop-daemon"}), 0);
    // The init script's stop takes a second (start-stop-daemon refuses, so it is the one used).
    std::ofstream(root / "etc/init.d/ntpd")
        << "#!/bin/sh\necho \"$*\" >> \"$OVRA_SYSROOT/ntpd.script\"\nsleep 1\n";
    ASSERT_EQ(chmod((root / "etc/init.d/ntpd").c_str(), 0755), 0);
    std::ofstream(root / "standin/status.pidof") << "1\n";
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    const std::string show = root / "tmp/.sysm_show";
    ASSERT_TRUE(sysmdtest::wait_path(show)) << sysmd.output();
    std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=1 priv=16 mode=5 ntp enable");
    ASSERT_FALSE(r.empty());
    ASSERT_NE(cfgm.wait_line("done " + r[0] + " "), "");
    testwait::until(
        [&] { return read_file(root / "standin.record").find(" arg1=-S ") != std::string::npos; });

    std::ofstream(root / "standin/status.pidof") << "0\n";
    std::ofstream(root / "standin/status.start-stop-daemon") << "1\n";
    int64_t t0 = simtest::now_ms();
    r = cfgm.ctl("exec to=sysmd session=1 priv=16 mode=5 no ntp enable");
    ASSERT_FALSE(r.empty());
    std::string clock = simtest::show_request(show, "show clock");
    EXPECT_EQ(clock.rfind("Current time is ", 0), 0u) << clock;
    std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    int64_t answered = simtest::now_ms() - t0;
    EXPECT_NE(reply.find(" code=0 "), std::string::npos) << reply;
    EXPECT_GE(answered, 900);
    EXPECT_EQ(read_file(root / "ntpd.script"), "stop\n");
    // Disabled: a second disable says so.
    r = cfgm.ctl("exec to=sysmd session=1 priv=16 mode=5 no ntp enable");
    ASSERT_FALSE(r.empty());
    reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(reply.find("NTP is already disabled"), std::string::npos) << reply;

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
