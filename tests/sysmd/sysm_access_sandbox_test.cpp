// Local accounts and the SSH server against this machine's programs, inside the login sandbox
// (tests/sandbox/): real useradd, chpasswd, userdel, pwck and grpck on an overlaid /etc; real
// sshd judging the written sshd_config (sshd -t, sshd -T), then a key login over ssh. The outer
// test starts this same program in the sandbox, where the inner test (run only there, with
// OVRA_ACCESS_INNER set) drives the modules without a system root; tmpfs covers /home,
// /usr/local, /mnt, /var/log and /run so nothing reaches the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "platform/runner.h"
#include "sysmd/aaa/pal_user.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_tcp_listen.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/need_program.h"
#include "tests/support/program_loop.h"
#include "tests/support/scratch_dir.h"
#include "tests/sysmd/sysmd_root_fixture.h"

namespace {

// What the outer test runs inside the sandbox: private tmpfs folders, then the inner test.
constexpr const char *kInnerScript =
    "set -e\n"
    "for d in /home /usr/local /mnt /var/log /run; do mount -t tmpfs sandbox \"$d\"; done\n"
    "mkdir -p /usr/local/sbin /usr/local/etc /mnt/flash /run/sshd\n"
    "printf '#!/bin/sh\\necho cfgmsh-ok\\n' > /usr/local/sbin/cfgmsh\n"
    "chmod 755 /usr/local/sbin/cfgmsh\n"
    "ssh-keygen -A >/dev/null\n"  // sshd's own host keys, when the image has none yet
    "exec env -u OVRA_SYSROOT OVRA_ACCESS_INNER=1 \"$1\" --gtest_filter=\"$2\"\n";

void run_inner(const std::string &filter)
{
    NEED_SANDBOX();
    NEED_PROGRAM("useradd");
    NEED_PROGRAM("userdel");
    NEED_PROGRAM("chpasswd");
    NEED_PROGRAM("pwck");
    NEED_PROGRAM("grpck");
    NEED_PROGRAM("sshd");
    NEED_PROGRAM("ssh");
    NEED_PROGRAM("ssh-keygen");
    NEED_PROGRAM("start-stop-daemon");
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    sandbox::result r = sandbox::run(root.path(), {"/bin/sh", "-c", kInnerScript, "sh",
                                                   OVRA_BINARY_DIR "/tests/test_sysmd", filter});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test."), std::string::npos) << r.output;
}

TEST(AccessSandbox, AccountsWithThisMachinesPrograms)
{
    run_inner("AccessInner.Accounts");
}
TEST(AccessSandbox, SshServerJudgedBySshdAndALogin)
{
    run_inner("AccessInner.SshServer");
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string line_of(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return line;
    return "";
}

// The modules in this process, on the sandbox's real /etc (no system root).
class AccessInner : public SysmdRootTest {
protected:
    void SetUp() override
    {
        if (getenv("OVRA_ACCESS_INNER") == nullptr) GTEST_SKIP() << "runs inside the sandbox only";
        ASSERT_NO_FATAL_FAILURE(start_daemon());
    }
    void TearDown() override
    {
        if (g == nullptr) return;
        if (slots.ssh != nullptr) sysm_ssh_server_shutdown();
        if (slots.users != nullptr) sysm_user_mgmt_shutdown();
        stop_daemon();
    }
    std::pair<int, std::string> run(const std::string &line, uint32_t shell_pid = 0)
    {
        return SysmdRootTest::run(line, CONFIG_MODE, shell_pid);
    }
    static std::pair<int, std::string> program(const std::vector<std::string> &args)
    {
        std::string out;
        pal_run_io io{};
        char buf[65536];
        io.output = buf;
        io.output_size = sizeof buf;
        io.merge_stderr = true;
        std::vector<const char *> argv;
        for (const std::string &a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        int status = pal_run(argv.data(), &io);
        return {status, std::string(buf, io.output_len)};
    }
    static bool sshd_running() { return program({"pidof", "sshd"}).first == 0; }
    static bool wait_listening(uint16_t port)
    {
        return testwait::until([&] { return sysm_tcp_port_listening(port, nullptr) == 1; },
                               testwait::deadline_ms(), 50);
    }
    void settle()
    {
        EXPECT_TRUE(loop->run_until([] { return sysm_job_queue_count(&sysm_jobs_shared) == 0; }));
    }
};

TEST_F(AccessInner, Accounts)
{
    auto pwck = program({"pwck", "-r"}), grpck = program({"grpck", "-r"});
    struct stat shadow_st;
    ASSERT_EQ(stat("/etc/shadow", &shadow_st), 0);
    const std::string passwd_before = slurp("/etc/passwd");

    ASSERT_EQ(sysm_user_mgmt_init(), 0);
    cli_tree_sort(g->ctree);
    struct stat st;
    ASSERT_EQ(stat("/etc/shadow.tmp", &st), 0);
    EXPECT_EQ(st.st_uid, shadow_st.st_uid);
    EXPECT_EQ(st.st_gid, shadow_st.st_gid);
    EXPECT_EQ(st.st_mode & 07777, shadow_st.st_mode & 07777);
    EXPECT_EQ(slurp("/etc/passwd.tmp"), passwd_before);
    EXPECT_NE(line_of(slurp("/etc/passwd"), "admin:"), "");

    auto [rc, text] = run("username bob password Secr3t");
    ASSERT_EQ(rc, 0) << text;
    uid_t uid = 0;
    ASSERT_EQ(pal_user_passwd_lookup("bob", &uid, nullptr, nullptr), 1);
    EXPECT_EQ(line_of(slurp("/etc/passwd"), "bob:"),
              "bob:x:" + std::to_string(uid) + ":0:oVRA_bob:/home/bob:/usr/local/sbin/cfgmsh");
    std::string shadow = line_of(slurp("/etc/shadow"), "bob:");
    size_t a = shadow.find(':'), b = shadow.find(':', a + 1);
    std::string hash = shadow.substr(a + 1, b - a - 1);
    ASSERT_EQ(hash.size(), 98u) << shadow;
    auto openssl = program({"openssl", "passwd", "-6", "-salt", hash.substr(3, 8), "Secr3t"});
    EXPECT_EQ(openssl.second, hash + "\n");
    EXPECT_EQ(program({"pwck", "-r"}), pwck);  // the accounts are as sound as the machine's
    EXPECT_EQ(program({"grpck", "-r"}), grpck);
    ASSERT_EQ(stat("/home/bob", &st), 0);
    EXPECT_EQ(st.st_uid, uid);

    ASSERT_EQ(run("no username bob").first, 0);
    EXPECT_EQ(line_of(slurp("/etc/passwd"), "bob:"), "");
    EXPECT_EQ(line_of(slurp("/etc/shadow"), "bob:"), "");
    EXPECT_NE(stat("/home/bob", &st), 0);

    // A restart of the daemon: the snapshot comes back before the accounts are made again.
    ASSERT_EQ(run("username carol").first, 0);
    ASSERT_EQ(sysm_user_mgmt_shutdown(), 0);
    EXPECT_EQ(slurp("/etc/passwd"), passwd_before);
    ASSERT_EQ(sysm_user_mgmt_init(), 0);
    EXPECT_EQ(line_of(slurp("/etc/passwd"), "carol:"), "");
    EXPECT_NE(line_of(slurp("/etc/passwd"), "remoteoper:"), "");
}

TEST_F(AccessInner, SshServer)
{
    // A running sshd before the daemon starts.
    ASSERT_EQ(program({"/usr/sbin/sshd"}).first, 0);
    ASSERT_TRUE(sshd_running());
    ASSERT_EQ(sysm_user_mgmt_init(), 0);
    ASSERT_EQ(sysm_ssh_server_init(), 0);
    cli_tree_sort(g->ctree);
    settle();
    EXPECT_FALSE(sshd_running());
    std::string config = slurp("/etc/ssh/sshd_config");
    EXPECT_NE(config.find("\n Port  22 \n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nMaxAuthTries 4\n"), std::string::npos) << config;
    auto t = program({"/usr/sbin/sshd", "-t"});
    EXPECT_EQ(t.first, 0) << t.second;

    ASSERT_EQ(run("ssh server port 2222").first, 0);
    ASSERT_EQ(run("ssh login-attempts 2").first, 0);
    auto dump = program({"/usr/sbin/sshd", "-T"});
    ASSERT_EQ(dump.first, 0) << dump.second;
    EXPECT_EQ(line_of(dump.second, "port "), "port 2222") << dump.second;
    EXPECT_EQ(line_of(dump.second, "maxauthtries "), "maxauthtries 3") << dump.second;

    // A key from the flash, then a login with it.
    ASSERT_EQ(run("username bob password Secr3t").first, 0);
    ASSERT_EQ(
        program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "/mnt/flash/bobkey"}).first,
        0);
    auto [krc, ktext] = run("username bob sshkey file bobkey.pub");
    ASSERT_EQ(krc, 0) << ktext;
    auto [frc, ftext] = run("feature ssh");
    ASSERT_EQ(frc, 0) << ftext;
    ASSERT_TRUE(wait_listening(2222));
    auto login = program({"ssh", "-i", "/mnt/flash/bobkey", "-p", "2222", "-o", "BatchMode=yes",
                          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                          "bob@127.0.0.1", "true"});
    EXPECT_EQ(login.first, 0) << login.second;
    EXPECT_NE(login.second.find("cfgmsh-ok"), std::string::npos) << login.second;

    // "no feature ssh" from a shell that came in through SSH is refused; from the console it
    // stops sshd.
    pid_t shell = pal_run_background(std::vector<std::string>{
        "env", "SSH_CONNECTION=127.0.0.1 40000 127.0.0.1 2222", "sleep", "30"});
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(testwait::until([&] {
        return slurp("/proc/" + std::to_string(shell) + "/environ").find("SSH_CONNECTION") !=
               std::string::npos;
    }));
    EXPECT_EQ(run("no feature ssh", static_cast<uint32_t>(shell)).second,
              "% Couldn't disable ssh: Current user is logged in through ssh \n");
    kill(shell, SIGKILL);
    pal_background_wait(shell);
    EXPECT_TRUE(sshd_running());
    ASSERT_EQ(run("no feature ssh").first, 0);
    EXPECT_FALSE(sshd_running());
}

}  // namespace
