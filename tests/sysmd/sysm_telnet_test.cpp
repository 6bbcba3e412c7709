// The telnet server module: its texts and refusals against recording stand-ins, then the real
// start-stop-daemon, pidof, pkill and busybox's telnetd (as /usr/sbin/telnetd on an overlay)
// inside the sandbox's own mount, network and pid namespaces: start-up, ports, enable and
// disable, the rules of a bound access list following the port.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/cli/cli_tree.h"
#include "platform/runner.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/sysm_config.h"
#include "sysmd/sysm_job.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/need_program.h"
#include "tests/support/sim_harness.h"
#include "tests/support/standin_record.h"
#include "tests/support/wait.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

constexpr const char *kInside = "OVRA_TELNET_SANDBOX";

class TelnetTest : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        if (HasFatalFailure()) return;
        saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        ASSERT_EQ(pal_mkdir_p((root / "standin").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (sg == nullptr) return;  // skipped before the fixture was made
        if (sg->module_data->telnet != nullptr) sysm_telnet_server_deinit();
        sg->module_data->aaa = nullptr;
        pal_run_allow_clear();
        setenv("PATH", saved_path.c_str(), 1);
        SvcTest::TearDown();
    }
    // Recording stand-ins for the three programs; pidof says none runs.
    void standins()
    {
        ASSERT_EQ(simtest::install_standins(root / "bin", {"pidof", "start-stop-daemon", "pkill"}),
                  0);
        sysm_test::spit(root / "standin/status.pidof", "1\n");
        setenv("PATH", (root / "bin:" + saved_path).c_str(), 1);
    }
    void start()
    {
        ASSERT_EQ(sysm_telnet_server_init(), 0);
        sysm_mgmt_acl_cli_init(g->ctree);
        sg->module_data->aaa = &aaa;
        cli_config_write_set(g->ctree, 199, sysm_config_write);
        cli_tree_sort(g->ctree);
    }
    std::string records() { return file("standin.record"); }
    // The telnet block of the running configuration: what stands before the next block's line.
    std::string telnet_lines()
    {
        std::string text = written(199);
        return text.substr(0, text.find("no feature tacacs+\n"));
    }
    std::string saved_path;
    sysm_aaa_master aaa{};
};

TEST_F(TelnetTest, StartUpShowsAndRefusalsWithStandIns)
{
    standins();
    start();
    const std::string start23 =
        std::string("run name=start-stop-daemon argc=7 arg1=-q arg2=-x arg3=") + SYSM_TELNETD_PATH +
        " arg4=--start arg5=-- arg6=-p arg7=23 stdin=\n";
    EXPECT_NE(records().find(start23), std::string::npos) << records();
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server enabled port: 23\n");
    EXPECT_EQ(exec("show running-config telnet server"), 0);
    EXPECT_EQ(out, "feature telnet\n");
    EXPECT_EQ(telnet_lines(), "feature telnet\n");

    // Typed by an operator, enabling twice is refused; the saved configuration's line is taken.
    ctx.shell_pid = 4242;
    EXPECT_EQ(config("feature telnet"), 1);
    EXPECT_EQ(out, "telnet server is already running\n");
    ctx.shell_pid = 0;
    const std::string ran = records();
    EXPECT_EQ(config("feature telnet"), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(records(), ran);
    EXPECT_EQ(config("no telnet server port"), 1);
    EXPECT_EQ(out, "telnet server is enabled. Disable telnet server to set port\n");

    // A failed stop leaves the server enabled.
    sysm_test::spit(root / "standin/status.pidof", "0\n");
    sysm_test::spit(root / "standin/status.start-stop-daemon", "1\n");
    EXPECT_EQ(config("no feature telnet"), 1);
    EXPECT_EQ(out, "Error in Service Disabling\n");
    sysm_test::spit(root / "standin/status.start-stop-daemon", "0\n");
    sysm_test::spit(root / "standin/status.pidof", "0 1\n");
    EXPECT_EQ(config("no feature telnet"), 0) << out;
    EXPECT_NE(records().find("run name=pkill argc=1 arg1=telnetd"), std::string::npos);
    EXPECT_EQ(config("no feature telnet"), 1);
    EXPECT_EQ(out, "telnet server has been already stopped\n");
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server disabled port: 23\n");

    // Ports while disabled: the SSH port is refused; a free port is taken.
    EXPECT_EQ(config("telnet server port 4000"), 0) << out;
    EXPECT_EQ(exec("show running-config telnet server"), 0);
    EXPECT_EQ(out, "no feature telnet\ntelnet server port 4000\n");
    EXPECT_EQ(telnet_lines(), "telnet server port 4000\nno feature telnet\n");
    EXPECT_EQ(config("no telnet server port"), 0) << out;
    EXPECT_EQ(telnet_lines(), "no feature telnet\n");

    // A failed start sets the state back.
    sysm_test::spit(root / "standin/status.pidof", "1\n");
    sysm_test::spit(root / "standin/status.start-stop-daemon", "1\n");
    EXPECT_EQ(config("feature telnet"), 1);
    EXPECT_EQ(out, "Error in Service Enabling\n");
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server disabled port: 23\n");

    EXPECT_EQ(exec("show debug telnet-server"), 0);
    EXPECT_EQ(out, "telnet server debugging disabled \n");
    EXPECT_EQ(exec("debug telnet server"), 0);
    EXPECT_EQ(exec("show debug telnet-server"), 0);
    EXPECT_EQ(out, "telnet server debugging enabled \n");
    sysm_telnet_debug_off();
    EXPECT_EQ(exec("show debug telnet-server"), 0);
    EXPECT_EQ(out, "telnet server debugging disabled \n");
    EXPECT_EQ(exec("debug telnet server"), 0);
    EXPECT_EQ(exec("no debug telnet server"), 0);
    EXPECT_EQ(exec("show debug telnet-server"), 0);
    EXPECT_EQ(out, "telnet server debugging disabled \n");
}

// The pauses of a stop's wait, in place (a telnetd that never goes would take them all).
std::vector<int> stop_pauses;
void note_pause(int ms)
{
    stop_pauses.push_back(ms);
}

// A telnetd that pidof keeps reporting after its stop: the wait for it to go ends after its time,
// having asked pidof only a bounded number of times, and the disable goes on.
TEST_F(TelnetTest, AStopWaitsForAStayingTelnetdWithABoundedNumberOfPidofRuns)
{
    standins();
    start();
    sysm_test::spit(root / "standin/status.pidof", "0\n");  // telnetd always runs
    auto pidof_runs = [&] { return standin::runs(root.path(), "pidof").size(); };
    size_t before = pidof_runs();
    sysm_job_sleep_fn kept = sysm_job_sleep;
    sysm_job_sleep = note_pause;
    stop_pauses.clear();
    EXPECT_EQ(config("no feature telnet"), 0) << out;
    sysm_job_sleep = kept;
    // The check before the stop, then the wait's checks.
    size_t runs = pidof_runs() - before;
    EXPECT_GE(runs, 3u);
    EXPECT_LE(runs, 1u + SYSM_JOB_POLL_CHECKS_MAX) << records();
    int waited = 0;
    for (int ms : stop_pauses) waited += ms;
    EXPECT_EQ(waited, SYSM_TELNET_STOP_WAIT_MS);
    EXPECT_NE(records().find("run name=pkill argc=1 arg1=telnetd"), std::string::npos);
    sysm_test::spit(root / "standin/status.pidof", "1\n");  // gone at last, for the shutdown
}

TEST_F(TelnetTest, TelnetShellIsJudgedByItsEnvironment)
{
    ASSERT_EQ(symlink("/proc", (root / "proc-real").c_str()), 0);
    rmdir((root / "proc").c_str());
    ASSERT_EQ(rename((root / "proc-real").c_str(), (root / "proc").c_str()), 0);
    const struct {
        std::vector<std::string> env;
        bool telnet;
    } cases[] = {
        {{"REMOTEHOST=10.0.0.9", "TERM=vt100"}, true},
        {{"REMOTEHOST=10.0.0.9", "TTY=/dev/console"}, false},
        {{"REMOTEHOST=10.0.0.9", "CONSOLE=/dev/ttyS0"}, false},
        {{"REMOTEHOST=10.0.0.9", "SSH_CONNECTION=1 2 3 4"}, false},
        {{"TERM=vt100"}, false},
    };
    for (const auto &c : cases) {
        std::vector<char *> envp;
        std::vector<std::string> copy = c.env;
        for (std::string &e : copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            char sleep_arg[] = "sleep";
            char seconds[] = "5";
            char *argv[] = {sleep_arg, seconds, nullptr};
            execve("/bin/sleep", argv, envp.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The new program's environment is there once the exec is done: its name comes first,
        // its environment's place in the new memory a moment later (until then environ reads
        // empty).
        const std::string proc = "/proc/" + std::to_string(pid);
        EXPECT_TRUE(testwait::until([&] {
            return sysm_test::slurp(proc + "/comm") == "sleep\n" &&
                   sysm_test::slurp(proc + "/environ").find(c.env[0]) != std::string::npos;
        }));
        EXPECT_EQ(sysm_telnet_shell_is_telnet(pid), c.telnet) << c.env[0] << " " << c.env.back();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(sysm_telnet_shell_is_telnet(0));
}

// A shell's pid in the context: the operator's session. Port changes wait for a disable; a
// telnet login cannot disable telnet; the SSH port is refused.
TEST_F(TelnetTest, ShellSessionsAndTheSshPort)
{
    standins();
    start();
    ASSERT_EQ(symlink("/proc", (root / "proc-real").c_str()), 0);
    rmdir((root / "proc").c_str());
    ASSERT_EQ(rename((root / "proc-real").c_str(), (root / "proc").c_str()), 0);
    char env_host[] = "REMOTEHOST=10.0.0.9";
    char *envp[] = {env_host, nullptr};
    pid_t shell = fork();
    if (shell == 0) {
        char sleep_arg[] = "sleep";
        char seconds[] = "5";
        char *argv[] = {sleep_arg, seconds, nullptr};
        execve("/bin/sleep", argv, envp);
        _exit(127);
    }
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(testwait::until([&] { return sysm_telnet_shell_is_telnet(shell); }));
    ctx.shell_pid = uint32_t(shell);
    EXPECT_EQ(config("telnet server port 1024"), 1);
    EXPECT_EQ(out, "telnet server is enabled. Disable telnet server to set port\n");
    EXPECT_EQ(config("no feature telnet"), 1);
    EXPECT_EQ(out, "Couldn't disable telnet: Current user is logged in through telnet \n");
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    ctx.shell_pid = 0;  // the console
    EXPECT_EQ(config("no feature telnet"), 0) << out;

    sysm_ssh_server ssh{};
    ssh.port = 2222;
    sg->module_data->ssh = &ssh;
    EXPECT_EQ(config("telnet server port 2222"), 1);
    EXPECT_EQ(out, "% Error: this port is used by ssh\n");
    sg->module_data->ssh = nullptr;
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server disabled port: 23\n");
}

// "no telnet server port" goes back to 23 even where the SSH record holds 23 (the SSH port
// check belongs to the port command), and "show debug telnet-server" is installed hidden, as the
// library's default installation makes it.
TEST_F(TelnetTest, TheNoPortFormSkipsTheSshCheck)
{
    standins();
    start();
    ASSERT_EQ(config("no feature telnet"), 0) << out;
    ASSERT_EQ(config("telnet server port 2222"), 0) << out;
    sysm_ssh_server ssh{};
    ssh.port = 23;
    sg->module_data->ssh = &ssh;
    EXPECT_EQ(config("no telnet server port"), 0) << out;
    EXPECT_EQ(out, "");
    sg->module_data->ssh = nullptr;
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server disabled port: 23\n");

    ASSERT_EQ(cli_parse(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, "show debug telnet-server"),
              CLI_PARSE_OK);
    EXPECT_EQ(g->ctree->matched->cmd->attr & CLI_ATTR_HIDDEN, uint32_t(CLI_ATTR_HIDDEN));
    cli_args_free(g->ctree);
}

// ---- Inside the sandbox ----

// Runs this program's DISABLED_TelnetInside.<name> (disabled: they run only here) in the sandbox,
// with busybox's telnetd as /usr/sbin/telnetd on an overlay of the sandbox's own mount namespace.
void run_inside(const std::string &name)
{
    NEED_SANDBOX();
    NEED_PROGRAM("busybox");
    NEED_PROGRAM("start-stop-daemon");
    NEED_PROGRAM("pidof");
    NEED_PROGRAM("pkill");
    std::string busybox = need_program::path("busybox");
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir((dir / "stage").c_str(), 0700), 0);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string script =
        "set -e\n"
        "s=\"$1\"; shift\n"
        "mount -t tmpfs telnet-stage \"$s\"\n"
        "mkdir -p \"$s/up\" \"$s/work\"\n"
        "cp \"$BUSYBOX\" \"$s/up/telnetd\"\n"
        "mount -t overlay telnet-sbin -o \"lowerdir=/usr/sbin,upperdir=$s/up,workdir=$s/work\" "
        "/usr/sbin\n"
        "exec \"$@\"\n";
    setenv("BUSYBOX", busybox.c_str(), 1);
    setenv(kInside, "1", 1);
    sandbox::result r = sandbox::run(dir.path(), {"/bin/sh", "-c", script, "sh", dir / "stage",
                                                  self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=DISABLED_TelnetInside." + name});
    unsetenv(kInside);
    unsetenv("BUSYBOX");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
}

TEST(TelnetSandbox, StartUp)
{
    run_inside("StartUp");
}
TEST(TelnetSandbox, Ports)
{
    run_inside("Ports");
}
TEST(TelnetSandbox, EnableAndDisable)
{
    run_inside("EnableAndDisable");
}

class DISABLED_TelnetInside : public TelnetTest {
protected:
    void SetUp() override
    {
        if (getenv(kInside) == nullptr) GTEST_SKIP() << "runs inside the sandbox only";
        TelnetTest::SetUp();
        if (HasFatalFailure()) return;
        // /proc of the sandbox's pid namespace, under the root as the daemon reads it.
        rmdir((root / "proc").c_str());
        ASSERT_EQ(symlink("/proc", (root / "proc").c_str()), 0);
        for (const char *p : {"pidof", "start-stop-daemon", "pkill", "iptables", "ip6tables",
                              "iptables-restore", "ip6tables-restore"})
            pal_run_allow(p);
    }
    bool telnetd_runs() { return pal_run({"pidof", "telnetd"}) == 0; }
    // A listener of another program.
    int listen_on(int port)
    {
        int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
};

TEST_F(DISABLED_TelnetInside, StartUp)
{
    // A telnetd left on 2323 (a listener of 2323 is not one of 23) is replaced by one on 23.
    ASSERT_EQ(pal_run({"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--start", "--", "-p",
                       "2323"}),
              0);
    ASSERT_TRUE(testwait::until([] { return sysm_telnetd_listening(2323); }));
    EXPECT_FALSE(sysm_telnetd_listening(23));
    start();
    EXPECT_TRUE(sysm_telnetd_listening(23));
    EXPECT_FALSE(sysm_tcp_port_in_use(2323));
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server enabled port: 23\n");
    EXPECT_EQ(exec("show running-config telnet server"), 0);
    EXPECT_EQ(out, "feature telnet\n");
    // Start-up again with the server already on 23: it stays served on 23.
    sysm_telnet_server_deinit();
    EXPECT_FALSE(telnetd_runs());
    start();
    EXPECT_TRUE(sysm_telnetd_listening(23));
}

TEST_F(DISABLED_TelnetInside, Ports)
{
    start();
    ASSERT_EQ(config("access-list 200 permit 10.0.0.0 0.0.0.255"), 0) << out;
    ASSERT_EQ(config("aaa authentication ip access-class 200 in telnet"), 0) << out;
    auto rules = [&](int port) {
        std::string text;
        pal_run_capture({"iptables", "-S", "INPUT"}, "", &text);
        std::string p = "--dport " + std::to_string(port) + " ";
        size_t count = 0;
        for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 1)) count++;
        return count;
    };
    EXPECT_EQ(rules(23), 2u);
    // From the saved configuration (no shell): the server moves to 1024 and stays enabled.
    EXPECT_EQ(config("telnet server port 1024"), 0) << out;
    EXPECT_TRUE(sysm_telnetd_listening(1024));
    EXPECT_FALSE(sysm_tcp_port_in_use(23));
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server enabled port: 1024\n");
    EXPECT_EQ(rules(1024), 2u);
    EXPECT_EQ(rules(23), 0u);
    // A port another program listens on: refused, server and rules stay on 1024.
    int other = listen_on(3000);
    ASSERT_GE(other, 0);
    EXPECT_EQ(config("telnet server port 3000"), 1);
    EXPECT_EQ(out, "port specified is already in use \n");
    EXPECT_TRUE(sysm_telnetd_listening(1024));
    EXPECT_EQ(rules(1024), 2u);
    EXPECT_EQ(rules(3000), 0u);
    EXPECT_EQ(exec("show telnet server"), 0);
    EXPECT_EQ(out, "telnet server enabled port: 1024\n");
    close(other);
    EXPECT_EQ(config("no aaa authentication ip access-class 200 in telnet"), 0) << out;
}

TEST_F(DISABLED_TelnetInside, EnableAndDisable)
{
    start();
    ctx.shell_pid = 4242;  // typed by an operator
    EXPECT_EQ(config("feature telnet"), 1);
    EXPECT_EQ(out, "telnet server is already running\n");
    ctx.shell_pid = 0;
    EXPECT_TRUE(sysm_telnetd_listening(23));
    EXPECT_EQ(config("no feature telnet"), 0) << out;
    EXPECT_FALSE(telnetd_runs());
    EXPECT_FALSE(sysm_tcp_port_in_use(23));
    EXPECT_EQ(config("feature telnet"), 0) << out;
    EXPECT_TRUE(sysm_telnetd_listening(23));
}

}  // namespace
