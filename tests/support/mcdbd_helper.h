// Starting the built mcdbd binary in a scratch system root: a child process with its standard
// output and error captured, and waits on its exit. A daemon that logged a starvation warning
// (a callback that ran longer than 500 ms) fails the test once it has ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace mcdbdtest {

inline std::string binary()
{
    return std::string(OVRA_BINARY_DIR) + "/mcdbd/mcdbd";
}

// A running mcdbd (or any program) with its output going to a file in the root.
class daemon_process {
public:
    explicit daemon_process(std::string bin = binary()) : bin_(std::move(bin)) {}
    ~daemon_process() { kill_hard(); }

    bool start(const std::vector<std::string> &args, const std::string &out_path)
    {
        std::vector<char *> argv{const_cast<char *>(bin_.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        out_ = out_path;
        const char *root = getenv("OVRA_SYSROOT");
        root_ = root != nullptr ? root : "";
        checked_ = false;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execv(bin_.c_str(), argv.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    // The exit status (waitpid form) within ms, or -1 while still running.
    int wait_exit(int ms = simtest::kTimeoutMs)
    {
        int status = 0;
        if (pid_ <= 0 || !testwait::child_exit(pid_, &status, ms)) return -1;
        pid_ = -1;
        check_starvation();
        return status;
    }

    void kill_hard()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        check_starvation();
    }

    // A test that makes a peer leave a synchronous request unanswered expects the bounded wait
    // to show as a starvation warning: reports up to ms are then accepted, longer ones still fail.
    void allow_bounded_stall(unsigned long ms) { allowed_ms_ = ms; }

    pid_t pid() const { return pid_; }
    std::string output() const
    {
        std::string s;
        FILE *f = fopen(out_.c_str(), "r");
        if (f == nullptr) return s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        return s;
    }

private:
    void check_starvation()
    {
        if (checked_ || out_.empty()) return;
        checked_ = true;
        std::string found = simtest::starvation_reports(root_, out_, allowed_ms_);
        if (!found.empty()) ADD_FAILURE() << "the daemon starved its loop:\n" << found;
    }

    std::string bin_;
    std::string out_;
    std::string root_;
    bool checked_ = true;
    unsigned long allowed_ms_ = 0;
    pid_t pid_ = -1;
};

// Runs the binary to its end: exit status (waitpid form), standard output and error apart. A
// starvation warning in its output or the root's logs fails the test.
struct run_result {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

inline run_result run_to_end(const std::vector<std::string> &args,
                             const std::string &bin = binary())
{
    run_result r;
    std::vector<char *> argv{const_cast<char *>(bin.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char out_tmpl[] = "/tmp/daemon_out_XXXXXX";
    char err_tmpl[] = "/tmp/daemon_err_XXXXXX";
    int out = mkstemp(out_tmpl), err = mkstemp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    if (!testwait::child_exit(pid, &r.status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &r.status, 0);
    }
    lseek(out, 0, SEEK_SET);
    lseek(err, 0, SEEK_SET);
    r.out = slurp(out);
    r.err = slurp(err);
    close(out);
    close(err);
    std::string found = simtest::starvation_lines(r.out + r.err);
    const char *root = getenv("OVRA_SYSROOT");
    if (root != nullptr && root[0] != '\0') found += simtest::starvation_reports(root, "");
    if (!found.empty()) ADD_FAILURE() << "the daemon starved its loop:\n" << found;
    return r;
}

// The folders the daemons write to, under a scratch system root.
inline void make_daemon_dirs(const std::string &root)
{
    for (const char *d : {"tmp", "var/run", "var/log", "mnt/flash1"})
        EXPECT_EQ(pal_mkdir_p((root + "/" + d).c_str(), 0755), 0) << d;
}

// Waits until path exists (ms); true when it does.
inline bool wait_path(const std::string &path, int ms = simtest::kTimeoutMs)
{
    struct stat st;
    return testwait::until([&] { return stat(path.c_str(), &st) == 0; }, ms, 5);
}

// Starts the simulated siblings mcdbd talks to (interface daemon, on root/topology when
// with_topology, data plane, MRIB, configuration daemon) under root, each until it is up.
inline void start_siblings(const scratch_dir &root, simtest::sim_process &ifmd,
                           simtest::sim_process &dpl, simtest::sim_process &mrib,
                           simtest::sim_process &cfgm, bool with_topology = false)
{
    for (auto &[sim, name] : {std::pair{&ifmd, "ifmd"}, std::pair{&dpl, "dpl"},
                              std::pair{&mrib, "mrib"}, std::pair{&cfgm, "cfgm"}}) {
        std::vector<std::string> args = {"--root", root.path()};
        if (sim == &ifmd && with_topology)
            args.insert(args.end(), {"--topology", root / "topology"});
        ASSERT_TRUE(sim->start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name, args,
                               root / (std::string("tmp/.sim_") + name + "_ctl")))
            << name;
    }
}

// The siblings as above, then mcdbd, and waits for its greeting to the configuration daemon.
inline void start_with_siblings(const scratch_dir &root, simtest::sim_process &ifmd,
                                simtest::sim_process &dpl, simtest::sim_process &mrib,
                                simtest::sim_process &cfgm, daemon_process &mcdbd,
                                bool with_topology = false)
{
    ASSERT_NO_FATAL_FAILURE(start_siblings(root, ifmd, dpl, mrib, cfgm, with_topology));
    ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
    ASSERT_NE(cfgm.wait_line("greeting conn=1 module=46"), "");
}

// Ends a started mcdbd with SIGINT: it must exit with status 0 within ms (a daemon holding
// hundreds of thousands of records frees them all under the sanitizers first).
inline void stop_cleanly(daemon_process &mcdbd, int ms = simtest::kTimeoutMs)
{
    if (mcdbd.pid() <= 0) return;
    kill(mcdbd.pid(), SIGINT);
    int status = mcdbd.wait_exit(ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << mcdbd.output();
}

// A reply's text as the configuration daemon's record shows it: each newline as backslash, n.
inline std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A system test in a scratch root made ready for the daemons (OVRA_SYSROOT set, their folders
// made), with mcdbd's show socket at hand.
class root_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        make_daemon_dirs(root.path());
    }
    void TearDown() override { unsetenv("OVRA_SYSROOT"); }

    // mcdbd's answer to cmd on its show socket; "no show socket" when it did not answer.
    std::string show(const std::string &cmd)
    {
        int64_t took = -1;
        std::string out = simtest::show_request(root / "tmp/.mcdb_show", cmd, &took);
        return took < 0 ? "no show socket" : out;
    }

    scratch_dir root;
};

}  // namespace mcdbdtest
