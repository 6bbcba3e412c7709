// Program runner: exit statuses, standard input and bounded capture, start failures, signals,
// verbatim arguments, a clean child (signals, descriptors), background children, and what may
// start under a system root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait.h"
#include "tests/support/read_file.h"

namespace {

TEST(Runner, ReturnsTheExitStatus)
{
    struct {
        std::vector<std::string> args;
        int want;
    } cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(pal_run(c.args), c.want);
    }
}

TEST(Runner, FeedsStdinAndCapturesStdout)
{
    std::string out;
    EXPECT_EQ(pal_run_capture({"cat"}, "secret\n", &out), 0);
    EXPECT_EQ(out, "secret\n");

    // More than a pipe holds in both directions at once: no deadlock, every byte comes back.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(pal_run_capture({"cat"}, big, &out, big.size()), 0);
    EXPECT_EQ(out, big);

    // Bounded: the rest is drained so the program still ends normally.
    char buf[11];
    pal_run_io io = {};
    io.input = big.data();
    io.input_len = big.size();
    io.output = buf;
    io.output_size = sizeof buf;
    EXPECT_EQ(pal_run({"cat"}, &io), 0);
    EXPECT_EQ(io.output_len, 10u);
    EXPECT_TRUE(io.output_truncated);
    EXPECT_STREQ(buf, "abcdefghij");

    // Standard error joins the capture when asked.
    char both[64];
    pal_run_io merged = {};
    merged.output = both;
    merged.output_size = sizeof both;
    merged.merge_stderr = true;
    EXPECT_EQ(pal_run({"sh", "-c", "echo out; echo err >&2"}, &merged), 0);
    EXPECT_STREQ(both, "out\nerr\n");
    EXPECT_FALSE(merged.output_truncated);
}

TEST(Runner, ProgramThatIgnoresItsInputDoesNotKillUs)
{
    // `true` exits at once; writing the rest of the input meets EPIPE, and the SIGPIPE it raises
    // must not reach this process.
    std::string big(1 << 20, 'x');
    EXPECT_EQ(pal_run_capture({"true"}, big, nullptr), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Runner, StartFailuresAreNegative)
{
    scratch_dir tmp;
    ASSERT_TRUE(tmp.ok());
    std::string plain = tmp / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";

    struct {
        std::vector<std::string> args;
        int want_errno;
    } cases[] = {
        {{"ovra-no-such-program"}, ENOENT},
        {{tmp / "missing"}, ENOENT},
        {{plain}, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        pal_run_io io = {};
        EXPECT_EQ(pal_run(c.args, &io), PAL_PROGRAM_START_ERROR);
        EXPECT_EQ(io.exec_errno, c.want_errno);
    }
    EXPECT_EQ(pal_run(std::vector<std::string>{}), PAL_PROGRAM_START_ERROR);
    EXPECT_EQ(pal_run_background({"ovra-no-such-program"}), PAL_PROGRAM_START_ERROR);
}

TEST(Runner, DeathBySignalIsReported)
{
    pal_run_io io = {};
    EXPECT_EQ(pal_run({"sh", "-c", "kill -KILL $$"}, &io), PAL_PROGRAM_SIGNALED);
    EXPECT_EQ(io.signal, SIGKILL);
}

// A recording stand-in on PATH, as under the simulated switch: it writes its arguments, one per
// line, and its standard input into the folder named by RECORD_DIR.
class RunnerPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        ASSERT_EQ(mkdir((tmp_ / "bin").c_str(), 0755), 0);
        std::string prog = tmp_ / "bin/useradd";
        std::ofstream(prog) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_DIR/args\"\n"
                               "cat > \"$RECORD_DIR/stdin\"\nexit 4\n";
        ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (tmp_ / "bin:" + old_path_).c_str(), 1);
        setenv("RECORD_DIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("RECORD_DIR");
    }
    scratch_dir tmp_;
    std::string old_path_;
};

TEST_F(RunnerPath, ArgumentsPassVerbatimAndSecretsGoOnStdin)
{
    std::vector<std::string> args = {"useradd", "a b",     "'quoted'", "x; rm -rf /", "$(id)", "*",
                                     "a\"b",    "`uname`", "",         "-p"};
    EXPECT_EQ(pal_run_capture(args, "pass:word\n", nullptr), 4);
    std::string want;
    for (size_t i = 1; i < args.size(); i++) want += args[i] + "\n";
    EXPECT_EQ(testfile::read(tmp_ / "args"), want);
    EXPECT_EQ(testfile::read(tmp_ / "stdin"), "pass:word\n");
}

TEST_F(RunnerPath, ScriptWithoutInterpreterLineRunsThroughTheShell)
{
    // As execvp does: a file it cannot execute as a binary is run by /bin/sh.
    std::string prog = tmp_ / "bin/plain-script";
    std::ofstream(prog) << "echo \"$0:$1:$#\"\nexit 3\n";
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    for (const std::string &name : {std::string("plain-script"), prog}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(pal_run_capture({name, "one"}, "", &out), 3);
        EXPECT_EQ(out, prog + ":one:1\n");
    }
}

TEST(Runner, ChildStartsClean)
{
    // Dispositions and mask of this process must not leak into the program.
    struct sigaction ign = {}, old_term;
    ign.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ign, &old_term);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    // A descriptor opened without close-on-exec.
    int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);

    pal_run_io io = {};
    int killed = pal_run({"sh", "-c", "kill -TERM $$"}, &io);
    std::string status;
    pal_run_capture({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, "", &status);
    int fd_open = pal_run({"sh", "-c", "test -e /proc/$$/fd/" + std::to_string(leak)});

    close(leak);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);

    EXPECT_EQ(killed, PAL_PROGRAM_SIGNALED);
    EXPECT_EQ(io.signal, SIGTERM);
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(fd_open, 1);
}

TEST(Runner, WorksWhenStandardDescriptorsAreClosed)
{
    // A daemon that closed 0..2 gets them back from pipe(); the child must still see the pipes
    // on its own 0 and 1. Checked in a forked copy of this process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(0);
        close(1);
        std::string out;
        int rc = pal_run_capture({"cat"}, "through\n", &out);
        _exit(rc == 0 && out == "through\n" ? 0 : 1);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

struct reaped_log {
    std::vector<std::pair<pid_t, int>> seen;
};

void record_reaped(pid_t pid, int wstatus, void *arg)
{
    static_cast<reaped_log *>(arg)->seen.emplace_back(pid, pal_run_wait_result(wstatus));
}

TEST(Runner, ReapsOnlyItsOwnBackgroundChildren)
{
    pid_t a = pal_run_background({"sh", "-c", "exit 5"});
    pid_t b = pal_run_background({"sh", "-c", "kill -TERM $$"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_TRUE(pal_background_running(a));
    pid_t foreign = fork();  // a child started elsewhere in the daemon
    ASSERT_GE(foreign, 0);
    if (foreign == 0) _exit(9);

    reaped_log log;
    testwait::until(
        [&] {
            pal_reap_background(record_reaped, &log);
            return log.seen.size() >= 2;
        },
        testwait::deadline_ms(), 5);
    ASSERT_EQ(log.seen.size(), 2u);
    for (auto [pid, result] : log.seen) EXPECT_EQ(result, pid == a ? 5 : PAL_PROGRAM_SIGNALED);
    EXPECT_FALSE(pal_background_running(a));
    EXPECT_FALSE(pal_background_running(b));

    // The foreign child's status is still there for its owner.
    int st;
    ASSERT_EQ(waitpid(foreign, &st, 0), foreign);
    EXPECT_EQ(WEXITSTATUS(st), 9);
    EXPECT_EQ(pal_background_wait(foreign), RESULT_ERROR);
}

TEST(Runner, BackgroundWaitAfterStop)
{
    pid_t pid = pal_run_background({"sleep", "30"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(pal_background_wait(pid), PAL_PROGRAM_SIGNALED);
    EXPECT_FALSE(pal_background_running(pid));
    EXPECT_EQ(pal_reap_background(nullptr, nullptr), 0);
}

// Under a system root: a scratch root with a stand-in folder first on PATH, a program outside
// the root (a script that leaves a mark), and the refusal reports caught by the hook.
class RunnerUnderRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok() && outside.ok());
        ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
        // Inside: a script, and a link from inside to a program outside (as sim_standin installs).
        script(root / "bin/inside", "echo inside");
        script(outside / "marker", "touch " + outside / "ran");
        ASSERT_EQ(symlink((outside / "marker").c_str(), (root / "bin/linked").c_str()), 0);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + outside.path() + ":" + old_path).c_str(), 1);
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        unsetenv("OVRA_RUN_ALLOW");
        refusals().clear();
        pal_run_set_refused_hook([](const char *program, const char *why) {
            refusals().push_back(std::string(program) + ": " + why);
        });
    }
    void TearDown() override
    {
        pal_run_set_refused_hook(nullptr);
        pal_run_allow_clear();
        unsetenv("OVRA_RUN_ALLOW");
        unsetenv("OVRA_SYSROOT");
        setenv("PATH", old_path.c_str(), 1);
    }
    static void script(const std::string &path, const std::string &body)
    {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }
    static std::vector<std::string> &refusals()
    {
        static std::vector<std::string> r;
        return r;
    }
    bool outside_ran() { return access((outside / "ran").c_str(), F_OK) == 0; }

    scratch_dir root, outside;
    std::string old_path;
};

TEST_F(RunnerUnderRoot, StartsOnlyWhatLiesInsideTheRoot)
{
    std::string out;
    EXPECT_EQ(pal_run_capture({"inside"}, "", &out), 0);  // found on PATH, inside
    EXPECT_EQ(out, "inside\n");
    EXPECT_EQ(pal_run({root / "bin/inside"}), 0);
    EXPECT_EQ(pal_run({root / "bin/linked"}), 0);  // judged on the path, not the link target
    EXPECT_TRUE(outside_ran());
    EXPECT_TRUE(refusals().empty());
    unlink((outside / "ran").c_str());

    struct {
        std::vector<std::string> args;
        const char *named;  // the program the report names
    } refused[] = {
        {{"marker"}, "marker"},                            // first on PATH lies outside
        {{outside / "marker"}, "marker"},                  // a path outside
        {{root / "bin/../../marker"}, ".."},               // a '..' escape
        {{root / "bin/./../bin/inside"}, ".."},            // any '..' at all
        {{"sh", "-c", "touch " + outside / "ran"}, "sh"},  // the machine's own programs
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.args[0]);
        refusals().clear();
        pal_run_io io = {};
        EXPECT_EQ(pal_run(c.args, &io), PAL_PROGRAM_REFUSED);
        EXPECT_EQ(io.exec_errno, EPERM);
        ASSERT_EQ(refusals().size(), 1u);
        EXPECT_NE(refusals()[0].find(c.args[0]), std::string::npos) << refusals()[0];
        EXPECT_NE(refusals()[0].find(c.named), std::string::npos) << refusals()[0];
    }
    EXPECT_EQ(pal_run_background({"marker"}), PAL_PROGRAM_REFUSED);
    EXPECT_EQ(pal_run_capture({"marker"}, "input", nullptr), PAL_PROGRAM_REFUSED);
    EXPECT_FALSE(outside_ran());
    // Nowhere at all: a start failure, as without a root.
    EXPECT_EQ(pal_run({"ovra-no-such-program"}), PAL_PROGRAM_START_ERROR);
}

TEST_F(RunnerUnderRoot, AllowListsOpenTheNamedProgramsOnly)
{
    pal_run_allow("marker");  // by file name
    EXPECT_EQ(pal_run({"marker"}), 0);
    EXPECT_TRUE(outside_ran());
    EXPECT_EQ(pal_run({"true"}), PAL_PROGRAM_REFUSED);
    pal_run_allow_clear();
    EXPECT_EQ(pal_run({"marker"}), PAL_PROGRAM_REFUSED);

    pal_run_allow((outside / "marker").c_str());  // by path: only that one
    EXPECT_EQ(pal_run({outside / "marker"}), 0);
    EXPECT_EQ(pal_run({"marker"}), 0);
    pal_run_allow_clear();

    // The environment's list, as a daemon started by a test gets it.
    setenv("OVRA_RUN_ALLOW", ("true:" + outside / "marker").c_str(), 1);
    EXPECT_EQ(pal_run({"true"}), 0);
    EXPECT_EQ(pal_run({"marker"}), 0);
    EXPECT_EQ(pal_run({"false"}), PAL_PROGRAM_REFUSED);
    setenv("OVRA_RUN_ALLOW", "::tru:rue", 1);  // empty and partial entries name nothing
    EXPECT_EQ(pal_run({"true"}), PAL_PROGRAM_REFUSED);
}

TEST_F(RunnerUnderRoot, RefusalGoesToStderrWithoutAHook)
{
    pal_run_set_refused_hook(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pal_run({"marker"}), PAL_PROGRAM_REFUSED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("refused to run marker"), std::string::npos) << err;
    EXPECT_NE(err.find(outside / "marker"), std::string::npos) << err;
}

}  // namespace
