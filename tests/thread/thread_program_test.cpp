// The background runner on a real loop with real short programs: the loop serves timers while a
// program runs, standard input arrives, large output is bounded, a missing program and a
// cancelled one; launches of programs that stay behind, complete once their child is made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread_program.h"
#include "tests/support/program_loop.h"
#include "tests/support/scratch_dir.h"

namespace {

struct outcome {
    int calls = 0;
    thread_program_result r{};
    std::string output;
};

void record(void *arg, const thread_program_result *r)
{
    auto *o = static_cast<outcome *>(arg);
    o->calls++;
    o->r = *r;
    o->output.assign(r->output, r->output_len);
    o->r.output = nullptr;
}

int ticks;
int tick(thread *t)
{
    ticks++;
    thread_add_timer_timeval(t->globals, tick, nullptr, 0, 50000);
    return 0;
}

class BackgroundRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = lib_globals_create("test");
        ASSERT_NE(g, nullptr);
        loop = new program_loop(g);
    }
    void TearDown() override
    {
        delete loop;
        EXPECT_EQ(thread_program_count(), 0u);
        lib_globals_finish(g);
    }
    bool finish(const outcome &o)
    {
        return loop->run_until([&] { return o.calls > 0; });
    }

    lib_globals *g = nullptr;
    program_loop *loop = nullptr;
};

TEST_F(BackgroundRunner, TheLoopKeepsServingTimersWhileAProgramRuns)
{
    // The program runs until the test lets it end, so whatever the loop does meanwhile happens
    // while it runs.
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string go = dir / "go";
    outcome o;
    ticks = 0;
    thread_program *p = thread_program_start(
        g, {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; echo x; exit 3", go}, nullptr,
        record, &o);
    ASSERT_NE(p, nullptr);  // the start does not wait for the program
    thread *t = thread_add_timer_timeval(g, tick, nullptr, 0, 50000);
    EXPECT_TRUE(loop->run_until([] { return ticks >= 3; }));  // 50 ms timers fire meanwhile
    EXPECT_EQ(o.calls, 0);
    EXPECT_EQ(thread_program_count(), 1u);
    std::ofstream(go).close();
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.r.status, 3);
    EXPECT_GT(o.r.pid, 0);
    EXPECT_EQ(o.output, "x\n");
    EXPECT_FALSE(o.r.output_truncated);
    (void)t;
    loop->run_for(50);
    EXPECT_EQ(o.calls, 1);  // exactly once
}

TEST_F(BackgroundRunner, InputIsDeliveredAndOutputBoundedAndStderrMerged)
{
    // Input larger than a pipe's buffer, echoed back; the limit keeps its first bytes.
    std::string input(300000, 'a');
    for (size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
    struct {
        size_t limit;
        size_t want_len;
        bool truncated;
    } cases[] = {{0, 65536, true}, {1000, 1000, true}, {400000, input.size(), false}};
    for (auto &c : cases) {
        outcome o;
        thread_program_io io{};
        io.input = input.data();
        io.input_len = input.size();
        io.output_limit = c.limit;
        thread_program_start(g, {"cat"}, &io, record, &o);
        ASSERT_TRUE(finish(o)) << c.limit;
        EXPECT_EQ(o.r.status, 0);
        EXPECT_EQ(o.output.size(), c.want_len);
        EXPECT_EQ(o.output, input.substr(0, c.want_len));
        EXPECT_EQ(o.r.output_truncated, c.truncated);
    }

    outcome o;
    thread_program_io io{};
    io.merge_stderr = true;
    thread_program_start(g, {"sh", "-c", "echo out; echo err >&2"}, &io, record, &o);
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(o.output, "out\nerr\n");
}

TEST_F(BackgroundRunner, AProgramThatStopsReadingOrIsKilledOrMissingEndsCleanly)
{
    // The program exits without reading a large input: no SIGPIPE ends the test.
    std::string input(1 << 20, 'z');
    outcome early;
    thread_program_io io{};
    io.input = input.data();
    io.input_len = input.size();
    thread_program_start(g, {"sh", "-c", "exit 0"}, &io, record, &early);
    ASSERT_TRUE(finish(early));
    EXPECT_EQ(early.r.status, 0);

    outcome signaled;
    thread_program_start(g, {"sh", "-c", "kill -9 $$"}, nullptr, record, &signaled);
    ASSERT_TRUE(finish(signaled));
    EXPECT_EQ(signaled.r.status, PAL_PROGRAM_SIGNALED);
    EXPECT_EQ(signaled.r.signal, 9);

    outcome missing;
    thread_program_start(g, {"/nonexistent/program", "x"}, nullptr, record, &missing);
    EXPECT_EQ(missing.calls, 0);  // reported from the loop, not from the start
    ASSERT_TRUE(finish(missing));
    EXPECT_EQ(missing.r.status, PAL_PROGRAM_START_ERROR);
    EXPECT_EQ(missing.r.exec_errno, ENOENT);
    EXPECT_EQ(missing.r.pid, 0);
}

TEST_F(BackgroundRunner, ACancelledProgramIsKilledAndNeverCalledBack)
{
    std::string input(1 << 20, 'z');
    thread_program_io io{};
    io.input = input.data();
    io.input_len = input.size();
    outcome o;
    // Reads nothing until it is killed, so input and output are both pending when it is
    // cancelled; it names itself in a file once it runs.
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string pid_file = dir / "pid";
    thread_program *p = thread_program_start(
        g, {"sh", "-c", "echo started; echo $$ > \"$0\"; exec sleep 3600", pid_file}, &io, record,
        &o);
    pid_t pid = 0;
    ASSERT_TRUE(loop->run_until([&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(in >> pid) && pid > 0;
    }));
    ASSERT_EQ(thread_program_count(), 1u);
    thread_program_cancel(p);
    EXPECT_EQ(thread_program_count(), 0u);
    // The killed child is reaped by the loop (a program left running would sleep an hour).
    EXPECT_TRUE(loop->run_until([&] { return kill(pid, 0) != 0; }));
    loop->run_for(50);
    EXPECT_EQ(o.calls, 0);
    EXPECT_EQ(g->master->read.count + g->master->write.count, 1u);  // only the loop's own pipe

    // A cancel after the status was reaped but before the callback ran: still no callback. The
    // program runs until the test lets it end, so the loop has made it before it is reaped.
    const std::string go = dir / "go";
    outcome late;
    p = thread_program_start(g, {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", go},
                             nullptr, record, &late);
    ASSERT_TRUE(loop->run_until([&] { return thread_program_pid(p) > 0; }));
    std::ofstream(go).close();
    int reaped = 0;
    ASSERT_TRUE(testwait::until(
        [&] { return (reaped += pal_reap_background(thread_program_reaped, nullptr)) > 0; }));
    ASSERT_EQ(reaped, 1);
    thread_program_cancel(p);
    loop->run_for(50);
    EXPECT_EQ(late.calls, 0);
}

TEST_F(BackgroundRunner, TheStartDoesNotWaitForTheChild)
{
    // Cancelled at once, before the spawner made the child or while it does: the child (if
    // made) is ended and reaped, never reported, and a quick program started at once still
    // completes (its end may come before the loop learns its pid).
    for (int i = 0; i < 20; i++) {
        outcome gone;
        thread_program *p = thread_program_start(g, {"sleep", "3600"}, nullptr, record, &gone);
        EXPECT_EQ(thread_program_pid(p), 0);
        thread_program_cancel(p);
        EXPECT_EQ(thread_program_count(), 0u);
        outcome quick;
        thread_program_start(g, {"true"}, nullptr, record, &quick);
        ASSERT_TRUE(finish(quick)) << i;
        EXPECT_EQ(quick.r.status, 0);
        EXPECT_EQ(gone.calls, 0);
    }
    // Only the loop's own pipe stays watched (once a late SIGCHLD's wake-up has been served).
    EXPECT_TRUE(
        loop->run_until([&] { return g->master->read.count + g->master->write.count == 1u; }));

    // The environment at the start is the program's, as with a start in place.
    setenv("OVRA_TEST_SPAWN_ENV", "seen", 1);
    outcome env;
    thread_program_start(g, {"sh", "-c", "echo $OVRA_TEST_SPAWN_ENV"}, nullptr, record, &env);
    unsetenv("OVRA_TEST_SPAWN_ENV");
    ASSERT_TRUE(finish(env));
    EXPECT_EQ(env.output, "seen\n");
}

// ---- Launches: programs that stay behind, complete once the child is made ----

struct launched {
    int calls = 0;
    pid_t pid = 0;
    int exec_errno = 0;
};

void on_launch(void *arg, pid_t pid, int exec_errno)
{
    auto *o = static_cast<launched *>(arg);
    o->calls++;
    o->pid = pid;
    o->exec_errno = exec_errno;
}

// The process's descriptors, one "N -> target" line each, but for the scheduler's own reading of
// its thread's CPU figures, which it opens at the first slow pass (on a busy machine, any time).
std::string descriptor_links()
{
    std::string out;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char link[256] = "";
            std::string path = std::string("/proc/self/fd/") + e->d_name;
            ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            std::string target = n > 0 ? std::string(link, size_t(n)) : "";
            if (target.size() >= 10 && target.compare(target.size() - 10, 10, "/schedstat") == 0)
                continue;
            out += std::string(e->d_name) + " -> " + target + "\n";
        }
        closedir(d);
    }
    return out;
}

size_t open_descriptors()
{
    const std::string links = descriptor_links();
    return size_t(std::count(links.begin(), links.end(), '\n'));
}

TEST_F(BackgroundRunner, ALaunchCompletesWithThePidWhileTheProgramRuns)
{
    // The program runs until the test lets it end: the launch has completed long before.
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string go = dir / "go";
    const std::vector<std::string> args = {"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done",
                                           go};
    for (bool with_loop : {true, false}) {
        SCOPED_TRACE(with_loop ? "on the loop" : "without a loop, in place");
        unlink(go.c_str());
        launched o;
        thread_launch *l = thread_program_launch(with_loop ? g : nullptr, args, on_launch, &o);
        if (with_loop) {
            EXPECT_NE(l, nullptr);
            EXPECT_EQ(o.calls, 0);  // completes from the loop, not from the start
            EXPECT_EQ(thread_launch_count(), 1u);
            ASSERT_TRUE(loop->run_until([&] { return o.calls > 0; }));
        } else {
            EXPECT_EQ(l, nullptr);
        }
        EXPECT_EQ(o.calls, 1);
        ASSERT_GT(o.pid, 0);
        EXPECT_EQ(o.exec_errno, 0);
        EXPECT_EQ(thread_launch_count(), 0u);
        // A background child like pal_run_background's: running, and reaped by the daemon's
        // SIGCHLD handling once it ends.
        EXPECT_EQ(kill(o.pid, 0), 0);
        EXPECT_TRUE(pal_background_running(o.pid));
        std::ofstream(go).close();
        EXPECT_TRUE(loop->run_until([&] { return !pal_background_running(o.pid); }));
        EXPECT_EQ(o.calls, 1);
    }
}

TEST_F(BackgroundRunner, ALaunchThatCannotStartSaysSoThroughItsCallback)
{
    const struct {
        std::vector<std::string> args;
        int exec_errno;
    } cases[] = {
        {{"/nonexistent/program", "x"}, ENOENT},  // found missing before the spawner
        {{"ovra-no-such-program"}, ENOENT},       // not on PATH
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        launched o;
        ASSERT_NE(thread_program_launch(g, c.args, on_launch, &o), nullptr);
        EXPECT_EQ(o.calls, 0);
        ASSERT_TRUE(loop->run_until([&] { return o.calls > 0; }));
        EXPECT_EQ(o.pid, PAL_PROGRAM_START_ERROR);
        EXPECT_EQ(o.exec_errno, c.exec_errno);
        loop->run_for(20);
        EXPECT_EQ(o.calls, 1);
    }
    launched in_place;
    EXPECT_EQ(thread_program_launch(nullptr, {"/nonexistent/program"}, on_launch, &in_place),
              nullptr);
    EXPECT_EQ(in_place.calls, 1);
    EXPECT_EQ(in_place.pid, PAL_PROGRAM_START_ERROR);
    EXPECT_EQ(in_place.exec_errno, ENOENT);
}

TEST_F(BackgroundRunner, ACancelledLaunchLeavesNoChildAndNoDescriptor)
{
    // Each child names itself in a file once it runs; cancelled at once, some are never made,
    // some are made (by the spawner, while the loop does not run) and must be ended.
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const size_t fds = open_descriptors();
    const std::string before = descriptor_links();
    std::vector<launched> outcomes(20);
    for (size_t i = 0; i < outcomes.size(); i++) {
        const std::string pid_file = dir / ("pid" + std::to_string(i));
        thread_launch *l =
            thread_program_launch(g, {"sh", "-c", "echo $$ > \"$0\"; exec sleep 3600", pid_file},
                                  on_launch, &outcomes[i]);
        // Every other one once its child runs: made, but not yet seen by the loop.
        if (i % 2 == 1) {
            EXPECT_TRUE(testwait::until([&] { return access(pid_file.c_str(), F_OK) == 0; }));
        }
        thread_launch_cancel(l);
    }
    // One cancelled after its failure was found, before the report: not reported either.
    launched failed;
    thread_launch_cancel(thread_program_launch(g, {"/nonexistent/program"}, on_launch, &failed));
    EXPECT_EQ(thread_launch_count(), 0u);
    thread_launch_cancel(nullptr);

    EXPECT_TRUE(loop->run_until([&] {
        return open_descriptors() == fds && g->master->read.count + g->master->write.count == 1u;
    })) << open_descriptors()
        << " descriptors, " << fds << " before:\n"
        << before << "now:\n"
        << descriptor_links();
    for (size_t i = 0; i < outcomes.size(); i++) {
        std::ifstream in(dir / ("pid" + std::to_string(i)));
        pid_t pid = 0;
        if (!(in >> pid)) continue;  // never made, or killed before it wrote
        EXPECT_TRUE(loop->run_until([&] { return kill(pid, 0) != 0; })) << "child " << pid;
    }
    loop->run_for(20);
    for (const launched &o : outcomes) EXPECT_EQ(o.calls, 0);
    EXPECT_EQ(failed.calls, 0);
}

}  // namespace

namespace {

// A completion that holds the loop is named by its program in the slow-callback report (what
// owns it may name more), as a command is by its words.
std::vector<std::string> slow_reports;
int64_t completion_clock_ns;
void note_slow(lib_globals *, const char *name, const char *activity, unsigned long ms)
{
    slow_reports.push_back(std::string(name) + " " + std::to_string(ms) + " [" + activity + "]");
}

TEST_F(BackgroundRunner, ASlowCompletionIsReportedWithItsProgram)
{
    slow_reports.clear();
    thread_set_run_clock([] { return completion_clock_ns; });
    thread_set_slow_hook(note_slow);
    outcome ended;
    thread_program_start(
        g, {"/bin/true"}, nullptr,
        [](void *arg, const thread_program_result *r) {
            record(arg, r);
            completion_clock_ns += 600000000;
        },
        &ended);
    EXPECT_TRUE(finish(ended));
    launched made;
    thread_program_launch(
        g, {"true"},
        [](void *arg, pid_t pid, int exec_errno) {
            on_launch(arg, pid, exec_errno);
            completion_clock_ns += 700000000;
        },
        &made);
    EXPECT_TRUE(loop->run_until([&] { return made.calls > 0; }));
    EXPECT_TRUE(loop->run_until([&] { return !pal_background_running(made.pid); }));
    thread_set_run_clock(nullptr);
    thread_set_slow_hook(nullptr);
    EXPECT_EQ(slow_reports, (std::vector<std::string>{"program_done 600 [program true]",
                                                      "launch_made 700 [program true]"}));
}

}  // namespace
