// The simulated switch never reaches the machine: every command that starts, stops or signals a
// program runs the recording stand-ins inside its root. Processes of this machine named ntpd and
// sshd (sentinels outside the root) live on, programs of the daemons' names placed first on PATH
// outside the root never start, and every child the daemons start is the stand-in.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/need_program.h"
#include "tests/support/read_file.h"

namespace {

std::string exe_of(pid_t pid)
{
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// The parent pid from /proc/PID/stat (after the command name, which may hold blanks); 0 if gone.
pid_t parent_of(pid_t pid)
{
    std::string stat = testfile::read("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr) return pids;
    while (dirent *e = readdir(d)) {
        char *end;
        long v = strtol(e->d_name, &end, 10);
        if (*end == '\0' && v > 0) pids.push_back(pid_t(v));
    }
    closedir(d);
    return pids;
}

bool has_env(pid_t pid, const std::string &entry)
{
    std::string env = testfile::read("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, end - at, entry) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Watches the process table while the switch runs: every process a daemon of this root starts
// must be the stand-in (or the daemon itself between fork and exec).
class child_watch {
public:
    explicit child_watch(const std::string &root)
        : env_("OVRA_SYSROOT=" + root), held_(root + "/standin/pid.ntpq")
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                scan();
                usleep(2000);
            }
        });
    }
    ~child_watch() { finish(); }
    void finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::set<std::string> &strangers() const { return strangers_; }
    size_t standins_seen() const { return standins_.size(); }

private:
    void scan()
    {
        for (pid_t pid : all_pids()) {
            pid_t parent = parent_of(pid);
            std::string parent_exe = exe_of(parent);
            if (parent_exe != kSysmd && parent_exe != kMcdbd) continue;
            std::string exe = exe_of(pid);
            if (exe.empty() || !has_env(pid, env_)) continue;  // gone, or another test's
            if (exe == kStandin) {
                standins_.insert(pid);
                // The held ntpq waits until a scan has seen it, then goes on at once.
                if (testfile::read(held_) == std::to_string(pid) + "\n") kill(pid, SIGTERM);
            } else if (exe != kSysmd && exe != kMcdbd)
                strangers_.insert(exe);
        }
    }
    static constexpr const char *kSysmd = OVRA_BINARY_DIR "/sysmd/sysmd";
    static constexpr const char *kMcdbd = OVRA_BINARY_DIR "/mcdbd/mcdbd";
    static constexpr const char *kStandin = OVRA_BINARY_DIR "/tools/sim_standin";
    std::string env_;
    std::string held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::set<std::string> strangers_;
    std::set<pid_t> standins_;
};

// Processes whose command name is name, by pid.
// Processes called name that are ours: the sentinels, or anything that inherited the switch's
// system root (other tests may run a real ntpd of their own meanwhile).
std::set<pid_t> named(const std::string &name, const std::string &root,
                      const std::vector<pid_t> &sentinels)
{
    std::set<pid_t> out;
    const std::string mark = std::string("OVRA_SYSROOT=") + root + '\0';
    for (pid_t pid : all_pids()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (testfile::read(proc + "/comm") != name + "\n") continue;
        bool sentinel = std::find(sentinels.begin(), sentinels.end(), pid) != sentinels.end();
        if (sentinel || (testfile::read(proc + "/environ") + '\0').find(mark) != std::string::npos)
            out.insert(pid);
    }
    return out;
}

pid_t start_sentinel(const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl(path.c_str(), path.c_str(), "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

bool alive(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// Every command of the operator shell that starts, stops or signals a program.
const char kScript[] =
    "configure terminal\n"
    "ntp enable\n"
    "ntp server 10.0.0.1\n"
    "ntp authentication-key 1 md5 secret1\n"
    "ntp trusted-key 1\n"
    "ntp authenticate\n"
    "no ntp authenticate\n"
    "ntp server 10.0.0.2 prefer\n"
    "no ntp server 10.0.0.2\n"
    "logging server 10.1.2.3\n"
    "no logging server 10.1.2.3\n"
    "clock timezone ABC add 2 30\n"
    "no clock timezone\n"
    "end\n"
    "show ntp statistics\n"
    "show ntp peer-status\n"
    "clear ntp statistics all-peers\n"
    "configure terminal\n"
    "no ntp enable\n"
    "end\n"
    "reload\n";

// The programs the daemons run by name, planted outside the root first on PATH: none may start.
const char *const kTrapped[] = {"start-stop-daemon",
                                "pidof",
                                "killall",
                                "pkill",
                                "reboot",
                                "ntpd",
                                "ntpq",
                                "ntpdc",
                                "sshd",
                                "telnetd",
                                "netstat",
                                "iptables",
                                "hwclock",
                                "date"};

TEST(SimSwitchSandbox, CommandsReachOnlyStandInsAndTheMachinesDaemonsLive)
{
    NEED_PROGRAM("sleep");
    scratch_dir outside, keep;
    ASSERT_TRUE(outside.ok() && keep.ok());
    const std::string root = keep / "root";

    // Sentinels: this machine's "ntpd" and "sshd", copies of sleep outside the root.
    ASSERT_EQ(mkdir((outside / "sbin").c_str(), 0755), 0);
    const std::string sleep_bin = testfile::read(need_program::path("sleep"));
    std::vector<pid_t> sentinels;
    for (const char *name : {"ntpd", "sshd"}) {
        const std::string path = outside / ("sbin/" + std::string(name));
        std::ofstream(path, std::ios::binary) << sleep_bin;
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        pid_t pid = start_sentinel(path);
        ASSERT_GT(pid, 0);
        sentinels.push_back(pid);
    }
    // Traps: each records its run, were it ever started.
    ASSERT_EQ(mkdir((outside / "bin").c_str(), 0755), 0);
    for (const char *name : kTrapped) {
        const std::string path = outside / ("bin/" + std::string(name));
        std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> " << outside / "trap.record"
                            << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    std::ofstream(outside / "script") << kScript;
    // ntpq (the statistics show) stays until the watch has seen it (the others end in a few
    // milliseconds), so a working watch cannot miss every stand-in run, however busy the machine.
    ASSERT_EQ(pal_mkdir_p((root + "/standin").c_str(), 0755), 0);
    std::ofstream(root + "/standin/delay.ntpq") << "60\n";

    const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (outside / "bin:" + saved_path).c_str(), 1);
    setenv("OVRA_SWITCH_ROOT", root.c_str(), 1);
    std::string out(1 << 16, '\0');
    pal_run_io io{};
    io.output = out.data();
    io.output_size = out.size();
    io.merge_stderr = true;
    int status;
    {
        child_watch watch(root);
        status = pal_run({"timeout", "300", OVRA_SOURCE_DIR "/tools/sim_switch.sh", OVRA_BINARY_DIR,
                          outside / "script"},
                         &io);
        watch.finish();
        EXPECT_TRUE(watch.strangers().empty()) << "a daemon started " << *watch.strangers().begin();
        EXPECT_GT(watch.standins_seen(), 0u) << "the watch saw no stand-in run";
    }
    unsetenv("OVRA_SWITCH_ROOT");
    setenv("PATH", saved_path.c_str(), 1);
    out.resize(io.output_len);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("% Failed"), std::string::npos) << out;

    // The sentinels live, and no other process of their names appeared.
    for (pid_t pid : sentinels) EXPECT_TRUE(alive(pid)) << pid;
    std::set<pid_t> ntpd = named("ntpd", root, sentinels), sshd = named("sshd", root, sentinels);
    EXPECT_EQ(ntpd, std::set<pid_t>{sentinels[0]});
    EXPECT_EQ(sshd, std::set<pid_t>{sentinels[1]});
    for (pid_t pid : sentinels) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    // Nothing outside the root ran, and nothing was refused: every program the commands need
    // has its stand-in.
    EXPECT_EQ(testfile::read(outside / "trap.record"), "");
    for (const char *log : {"sysmd.out", "mcdbd.out", "mnt/flash1/log"}) {
        std::string text = testfile::read(root + "/" + log);
        EXPECT_EQ(text.find("refused to run"), std::string::npos) << log << ":\n" << text;
    }
    // The stand-ins saw each program the commands run.
    const std::string rec = testfile::read(root + "/standin.record");
    for (const char *want : {
             "run name=start-stop-daemon argc=8 arg1=-S arg2=-q arg3=-x arg4=/usr/sbin/ntpd",
             "run name=pidof argc=1 arg1=ntpd",
             "run name=S01syslog-ng argc=1 arg1=reload",
             "run name=set_custom_tz.sh argc=4 arg1=ABC arg2=add arg3=2 arg4=30",
             "run name=ntpq argc=1 arg1=-pn",
             "run name=ntpdc",
             "run name=start-stop-daemon argc=3 arg1=-x arg2=/usr/sbin/sshd arg3=--stop",
             "run name=reboot argc=0",
         })
        EXPECT_NE(rec.find(want), std::string::npos) << want << "\n" << rec;
    EXPECT_TRUE(access((root + "/etc/syslog-ng/conf.d").c_str(), F_OK) == 0);
}

}  // namespace
