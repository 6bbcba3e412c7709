// The sysmd program in a scratch system root: its command line, its start-up against the
// simulated peers (data-plane registrations, interface-daemon services, pid file, the module
// inits at the log server), the single-instance check, and SIGUSR1, SIGHUP and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

using sysmdtest::run_to_end;

struct option_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, or the first line for -h
    std::string err;
};

TEST(SysmdCommandLine, TextsAndExitCodes)
{
    const std::string try_help = "Try `sysmd --help' for more information.\n";
    const option_case cases[] = {
        {{"-v"}, 0, "sysmd version 1.0.0 (x86_64-pc-linux-gnu)\n", ""},
        {{"--version"}, 0, "sysmd version 1.0.0 (x86_64-pc-linux-gnu)\n", ""},
        {{"-h"}, 0, "Usage : sysmd [OPTION...]\nDaemon which manages SYSM.\n\n", ""},
        {{"-x"}, 1, "", try_help},
        {{"--batch"}, 1, "", try_help},
        {{"--keep_kernel"}, 1, "", try_help},
        {{"--log_mode"}, 1, "", try_help},
        {{"--retain"}, 1, "", try_help},
        {{"-f"}, 1, "", try_help},
        {{"-P"}, 1, "", try_help},
        {{"--bogus"}, 1, "", try_help},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        sysmdtest::run_result r = run_to_end(c.args);
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), c.status);
        if (c.args[0] == "-h") {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            EXPECT_NE(r.out.find("-P, --vty_port     Set vty's port number\n"), std::string::npos);
            EXPECT_NE(
                r.out.find("-h, --help         Display this help and exit\n\nReport bugs to "),
                std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
    }
}

class SysmdStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        sysmdtest::copy_stock_pam(root.path());
    }
    void TearDown() override
    {
        sysmd.kill_hard();
        if (logserv > 0) {
            kill(logserv, SIGTERM);
            waitpid(logserv, nullptr, 0);
        }
        unsetenv("OVRA_SYSROOT");
    }

    bool start_sim(simtest::sim_process &sim, const std::string &name)
    {
        return sim.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                         {"--root", root.path()}, root / ("tmp/.sim_" + name + "_ctl"));
    }

    // The simulated log server, recording into logserv.record.
    void start_logserv()
    {
        std::string out = root / "logserv.record";
        logserv = fork();
        ASSERT_GE(logserv, 0);
        if (logserv == 0) {
            execl(OVRA_BINARY_DIR "/tools/sim_logserv", "sim_logserv", "--out", out.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.vlogserv"));
    }

    // Waits until the log server's record holds text; the record.
    std::string wait_logserv(const std::string &text)
    {
        return simtest::read_until([&] { return read_file(root / "logserv.record"); }, {text});
    }

    scratch_dir root;
    sysmdtest::daemon_process sysmd;
    pid_t logserv = -1;
};

TEST_F(SysmdStartup, ReachesItsPeersLogsTheModulesAndFollowsItsSignals)
{
    simtest::sim_process ifmd, dpl;
    ASSERT_TRUE(start_sim(ifmd, "ifmd"));
    ASSERT_TRUE(start_sim(dpl, "dpl"));
    start_logserv();
    dpl.ok("ack -5 type=475");  // the fan request fails: one critical line in the log file
    ASSERT_TRUE(sysmd.start({"-f", "ignored.conf", "-P", "2650"}, root / "sysmd.out"));

    // Registration words 00 04 00 05 (event), 00 04 00 37 (command), 00 04 00 69 (asynchronous
    // command).
    std::string regs =
        dpl.ctl_until("conns", {" event 5 path=", " cmd 55 path=", " async_cmd 105 path="});
    EXPECT_NE(regs.find(" event 5 path=/tmp/.dpl_async"), std::string::npos) << regs;
    EXPECT_NE(regs.find(" cmd 55 path=/tmp/.dpl_cmd"), std::string::npos) << regs;
    EXPECT_NE(regs.find(" async_cmd 105 path=/tmp/.dpl_async_cmd"), std::string::npos) << regs;

    // Service Request: version 1, protocol 7, client 0, services 0-3 and 9, restart state 0.
    std::string req = ifmd.wait_line("type=0 ");
    EXPECT_NE(req.find("body=00010000"
                       "00000007"
                       "00000000"
                       "0000020f"
                       "00"),
              std::string::npos)
        << req;

    const std::string pid_path = root / "var/run/sysmd.pid";
    ASSERT_TRUE(sysmdtest::wait_path(pid_path));
    // The line is whole once its newline is there.
    EXPECT_EQ(simtest::read_until([&] { return read_file(pid_path); }, {"\n"}),
              std::to_string(sysmd.pid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(pid_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The fifteen module inits, in table order, at the log server.
    std::string rec = wait_logserv("SYSMd (1.0.0) starts");
    const char *modules[] = {
        "TELNET Server", "SSH Server",       "AAA",         "TACACS Client", "RADIUS Client",
        "NTP",           "DHCP Relay",       "SYSLOG",      "SNMP Agent",    "User Management",
        "DHCPD",         "DHCP Relay no L3", "HW MGMT DEV", "DHCPC",         "REMOTE MGMT"};
    std::vector<std::string> inits;
    std::istringstream lines(rec);
    for (std::string l; std::getline(lines, l);) {
        size_t at = l.find("text=SysMgmt: ");
        if (at != std::string::npos) inits.push_back(l.substr(at + 5));
    }
    ASSERT_EQ(inits.size(), 15u) << rec;
    // The SSH server's 1: no sshd ran to sync with.
    for (size_t i = 0; i < 15; i++)
        EXPECT_EQ(inits[i], std::string("SysMgmt: ") + modules[i] + " module init returned " +
                                (i == 1 ? "1" : "0"));
    // Lines whose results waited on start-up jobs keep their place: the start line comes last.
    EXPECT_LT(rec.rfind("module init returned"), rec.find("SYSMd (1.0.0) starts"));

    // A second instance finds the show socket answered and steps back, touching nothing.
    sysmdtest::run_result second = run_to_end({});
    ASSERT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 0);
    EXPECT_EQ(second.err, "Other sysmd may be running. Please check it\n");
    EXPECT_EQ(read_file(pid_path), std::to_string(sysmd.pid()) + "\n");

    // SIGUSR1 empties the log file; SIGHUP only logs.
    const std::string logfile = root / "mnt/flash1/log";
    EXPECT_NE(read_file(logfile).find("Get FAN info error"), std::string::npos)
        << read_file(logfile);
    kill(sysmd.pid(), SIGUSR1);
    kill(sysmd.pid(), SIGHUP);
    EXPECT_NE(wait_logserv("SIGHUP received").find("SIGHUP received"), std::string::npos);
    // Emptied: what start-up logged is gone; only a start-up job still finishing (its programs
    // refused under the root) may have written since.
    std::istringstream after(read_file(logfile));
    for (std::string l; std::getline(after, l);)
        EXPECT_NE(l.find("refused to run "), std::string::npos) << l;
    EXPECT_EQ(sysmd.wait_exit(100), -1) << "still running";

    // SIGINT: teardown, pid file removed, status 0.
    sysmdtest::stop_cleanly(sysmd);
    EXPECT_NE(access(pid_path.c_str(), F_OK), 0);
}

TEST_F(SysmdStartup, DaemonModeDetachesAndTheChildWritesThePidFile)
{
    ASSERT_TRUE(sysmd.start({"-d", "-f", "x", "-P", "7"}, root / "sysmd.out"));
    int status = sysmd.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the parent leaves at once";
    const std::string pid_path = root / "var/run/sysmd.pid";
    ASSERT_TRUE(sysmdtest::wait_path(pid_path));
    pid_t child = atoi(simtest::read_until([&] { return read_file(pid_path); }, {"\n"}).c_str());
    ASSERT_GT(child, 0);
    EXPECT_EQ(kill(child, 0), 0) << "the detached daemon runs";
    EXPECT_NE(simtest::show_request(root / "tmp/.sysm_show", "show version"), "");
    kill(child, SIGINT);
    testwait::until([&] { return access(pid_path.c_str(), F_OK) != 0; });
    EXPECT_NE(access(pid_path.c_str(), F_OK), 0) << "SIGINT removed the pid file";
    // The detached daemon's output is gone; its log files tell whether it starved its loop.
    EXPECT_EQ(simtest::starvation_reports(root.path(), ""), "");
}

}  // namespace
