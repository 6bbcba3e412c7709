// The background runner on a real loop with real short programs: the loop serves timers while a
// program runs, standard input arrives, large output is bounded, a missing program and a
// cancelled one.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
