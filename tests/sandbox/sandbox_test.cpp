// The login sandbox itself: PAM inside it reads the scratch root's files and the test user,
// the stand-in pam_tally2 records its arguments, bridges appear on request, and nothing of it
// reaches this machine (its /etc, its module folders, its links, its processes). Also the
// stand-in program's per-run status list.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "tests/sandbox/sandbox_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/read_file.h"

namespace {

std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// What of this machine a sandbox run could touch.
struct host_state {
    std::set<std::string> pam_d, modules, usr_lib_security, links;
    std::string passwd, shadow;
    bool operator==(const host_state &) const = default;
};

host_state host_now()
{
    host_state h;
    h.pam_d = entries("/etc/pam.d");
    h.modules = entries("/usr/lib/x86_64-linux-gnu/security");
    h.usr_lib_security = entries("/usr/lib/security");
    h.links = entries("/sys/class/net");
    h.passwd = testfile::read("/etc/passwd");
    h.shadow = testfile::read("/etc/shadow");
    return h;
}

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        mkdir((dir / "etc").c_str(), 0755);
        mkdir((dir / "etc/pam.d").c_str(), 0755);
    }
    void service(const std::string &name, const std::string &text)
    {
        std::ofstream(dir / ("etc/pam.d/" + name)) << text;
    }
    scratch_dir dir;
};

TEST_F(Sandbox, PamReadsTheRootsStackAndTheTestUser)
{
    NEED_SANDBOX();
    service("ovra-check",
            "auth required pam_tally2.so onerr=succeed deny=3\n"
            "auth required pam_unix.so nullok\n"
            "account required pam_permit.so\n");
    host_state before = host_now();
    struct Case {
        const char *password;
        int verdict;
    } cases[] = {{sandbox::kPassword, 0}, {"wrong", 1}, {"", 1}};
    for (const Case &c : cases) {
        std::string output;
        EXPECT_EQ(sandbox::pamtester(dir.path(), "ovra-check", sandbox::kUser, c.password, &output),
                  c.verdict)
            << c.password << ": " << output;
    }
    EXPECT_EQ(testfile::read(dir / "pam_tally2.record"),
              "pam_tally2 auth onerr=succeed deny=3\n"
              "pam_tally2 auth onerr=succeed deny=3\n"
              "pam_tally2 auth onerr=succeed deny=3\n");
    EXPECT_TRUE(host_now() == before);
}

TEST_F(Sandbox, BridgesProcessesAndMountsStayInside)
{
    NEED_SANDBOX();
    NEED_PROGRAM("ip");
    host_state before = host_now();
    // A sleep of a length no other test uses, to find it afterwards.
    const std::string sleep_arg = "600." + std::to_string(getpid());
    sandbox::result r = sandbox::run(
        dir.path(),
        {"/bin/sh", "-c",
         "ip -o link show vlan0.7 >/dev/null && ip -o link show vlan0.9 >/dev/null || exit 3;"
         "sleep " +
             sleep_arg +
             " >/dev/null 2>&1 & tr '\\0' ' ' < /proc/1/cmdline;"
             "echo inside > /etc/ovra-sandbox-probe; echo x > /usr/lib/ovra-sandbox-probe"},
        "", {"--vlan", "7", "--vlan", "9"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The launcher is the first process of its own pid space.
    EXPECT_NE(r.output.find("sandbox.sh --inside"), std::string::npos) << r.output;
    struct stat st;
    EXPECT_NE(stat("/etc/ovra-sandbox-probe", &st), 0);
    EXPECT_NE(stat("/usr/lib/ovra-sandbox-probe", &st), 0);
    EXPECT_TRUE(host_now() == before);
    // The background sleep ended with its pid space: no process of this machine runs it.
    for (const std::string &pid : entries("/proc")) {
        std::string cmd = testfile::read("/proc/" + pid + "/cmdline");
        EXPECT_NE(cmd, "sleep" + std::string(1, '\0') + sleep_arg + std::string(1, '\0'))
            << "left running: pid " << pid;
    }
}

TEST_F(Sandbox, RefusesWithoutCommand)
{
    NEED_SANDBOX();
    sandbox::result r = sandbox::run(dir.path(), {});
    EXPECT_EQ(r.status, 2) << r.output;
}

// In a chroot (its / no mount point) the sandbox cannot keep its mounts private: the launcher's
// probe says so in one line, and a chroot is told apart, so CI=true does not turn that into a
// failure. The chroot is made in a mount namespace of a child of the test.
TEST(SandboxProbe, AChrootIsToldApartAndTheProbeSaysWhy)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root (a chroot)";
    if (sandbox::in_chroot()) GTEST_SKIP() << "this test already runs in a chroot";
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string root = dir / "chroot";  // a plain folder
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        auto bind = [&](const std::string &from) {
            std::string to = root + from;
            std::filesystem::create_directories(to);
            return mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        };
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(70);
        std::filesystem::create_directories(root + "/tmp");
        std::filesystem::create_directories(root + "/proc");
        for (const char *d : {"/usr", "/etc", "/dev", OVRA_SOURCE_DIR})
            if (!bind(d)) _exit(71);
        if (mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) _exit(71);
        for (const char *l : {"/bin", "/sbin", "/lib", "/lib64"}) {
            char target[256];
            ssize_t n = readlink(l, target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                if (symlink(target, (root + l).c_str()) != 0) _exit(71);
            } else if (access(l, F_OK) == 0 && !bind(l)) {
                _exit(71);
            }
        }
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(72);
        if (!sandbox::in_chroot()) _exit(73);
        execl("/bin/sh", "sh", sandbox::kLauncher, "--probe", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 70) << "no mount namespace here";
    ASSERT_NE(WEXITSTATUS(status), 71) << "the chroot could not be made";
    ASSERT_NE(WEXITSTATUS(status), 73) << "the chroot was not told apart";
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_EQ(said.rfind("no private mount, network and pid namespaces here: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(Standin, StatusListGivesOneStatusPerRunAndKeepsTheLast)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(simtest::install_standins(root / "bin", {"tacc", "radiusclient"}), 0);
    mkdir((root / "standin").c_str(), 0755);
    std::ofstream(root / "standin/status.tacc") << "2 0 5\n";
    std::ofstream(root / "standin/status.radiusclient") << "3\n";
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    std::vector<int> tacc, radius;
    for (int i = 0; i < 5; i++) {
        tacc.push_back(pal_run(std::vector<std::string>{root / "bin/tacc"}));
        radius.push_back(pal_run(std::vector<std::string>{root / "bin/radiusclient"}));
    }
    unsetenv("OVRA_SYSROOT");
    EXPECT_EQ(tacc, (std::vector<int>{2, 0, 5, 5, 5}));
    EXPECT_EQ(radius, (std::vector<int>{3, 3, 3, 3, 3}));
}

// A daemon's stand-in writes its pid where the daemon writes its pid file (another file for a
// first argument of its own); a path outside the root is not written.
TEST(Standin, ADaemonsRunWritesItsPidFile)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    ASSERT_EQ(simtest::install_standins(root / "bin", {"dhcrelay", "other"}), 0);
    for (const char *d : {"standin", "var", "var/run"}) mkdir((root / d).c_str(), 0755);
    std::ofstream(root / "standin/pidfile.dhcrelay") << "/var/run/dhcrelay.pid\n";
    std::ofstream(root / "standin/pidfile.dhcrelay.-6") << "/var/run/dhcrelay6.pid\n";
    std::ofstream(root / "standin/pidfile.other") << "/var/../../escaped.pid\n";
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    auto run = [&](std::vector<std::string> args) {
        pid_t pid = pal_run_background(args);
        EXPECT_EQ(pal_background_wait(pid), 0);
        return std::to_string(pid) + "\n";
    };
    std::string v4 = run({root / "bin/dhcrelay", "-i", "vlan0.10", "10.0.0.1"});
    EXPECT_EQ(simtest::read_file(root / "var/run/dhcrelay.pid"), v4);
    EXPECT_NE(access((root / "var/run/dhcrelay6.pid").c_str(), F_OK), 0);
    std::string v6 = run({root / "bin/dhcrelay", "-6", "-l", "vlan0.10"});
    EXPECT_EQ(simtest::read_file(root / "var/run/dhcrelay6.pid"), v6);
    EXPECT_EQ(simtest::read_file(root / "var/run/dhcrelay.pid"), v4);
    run({root / "bin/other"});
    unsetenv("OVRA_SYSROOT");
    EXPECT_NE(access((root / "../escaped.pid").c_str(), F_OK), 0);
}

}  // namespace
