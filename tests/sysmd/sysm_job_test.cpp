// Jobs: steps run in order and jobs one at a time, every program and poll bounded (on the loop
// and in place alike), a command's answer given later on the configuration line, the in-place
// fallback for a context that cannot wait, the queue's limit, the show and the teardown count.
#include "sysmd/sysm_job.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/thread/thread.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/sysmd.h"
#include "tests/support/cfgm_fixture.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/program_loop.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait.h"

namespace {

// The programs the tests run: real ones of this machine, outside any system root.
const std::vector<std::string> kEcho = {"sh", "-c", "echo \"$0\"", "out"};
const std::vector<std::string> kHang = {"sleep", "600"};

// Queues live as long as the daemon (the count and the show list them): one for the tests.
sysm_job_queue test_queue{.name = "Test owner", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

class JobLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        q.limit = 0;
        q.limit_override_ms = 0;
        q.stats = {};
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
        sg.lg = g;
        sysm_gp = &sg;
        loop = std::make_unique<program_loop>(g);
    }
    void TearDown() override
    {
        sysm_job_queue_cancel(&q);
        loop.reset();
        sysm_gp = nullptr;
        lib_globals_finish(g);
    }
    bool idle()
    {
        return loop->run_until([this] { return sysm_job_queue_count(&q) == 0; });
    }

    lib_globals *g = nullptr;
    sysm_globals sg{};
    std::unique_ptr<program_loop> loop;
    sysm_job_queue &q = test_queue;
};

// Every kind of step in one chain, a second job queued behind it: the events come in the order
// of the steps, the second job starts only after the first ended, the show names both meanwhile.
TEST_F(JobLoop, StepsRunInOrderOneJobAtATime)
{
    std::vector<std::string> events;
    int polls = 0;
    auto first = [&](sysm_job *job) {
        events.push_back("A start");
        sysm_job_program(job, kEcho, [&](sysm_job *job, int status, const std::string &out) {
            events.push_back("A program " + std::to_string(status) + " " + out);
            sysm_job_wait(job, 1, [&](sysm_job *job, int, const std::string &) {
                events.push_back("A wait");
                sysm_job_call(job, [&](sysm_job *job, int, const std::string &) {
                    events.push_back("A call");
                    sysm_job_poll(
                        job, 1, 1000,
                        [&](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
                            done(job, ++polls == 3);
                        },
                        [&](sysm_job *job, int status, const std::string &) {
                            events.push_back("A poll " + std::to_string(status));
                            sysm_job_finish(job, 0);
                        });
                });
            });
        });
    };
    auto second = [&](sysm_job *job) {
        events.push_back("B start");
        sysm_job_finish(job, 0);
    };
    ASSERT_EQ(sysm_job_submit(&q, nullptr, first), 0);
    ASSERT_EQ(sysm_job_submit(&q, nullptr, second, "Second owner"), 0);
    EXPECT_EQ(sysm_job_queue_count(&q), 2u);
    EXPECT_EQ(sysm_job_count(), 2u);
    std::string show = sysm_job_show();
    EXPECT_NE(show.find("Test owner: 2 queued (limit 0), 2 submitted"), std::string::npos) << show;
    EXPECT_NE(show.find("  running Test owner: sh\n  queued  Second owner: -\n"), std::string::npos)
        << show;
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"A start", "A program 0 out\n", "A wait", "A call",
                                                "A poll 0", "B start"}));
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(sysm_job_count(), 0u);
    EXPECT_EQ(q.stats.peak, 2u);
}

// A hung program is ended at the step limit and a poll that never holds ends at its wait, on the
// loop and in place alike; a later step still runs.
TEST_F(JobLoop, EveryStepIsBounded)
{
    // Long enough for pidof on a busy machine (the limit is every program's), short for the hang.
    sysm_job_queue_step_limit_set(&q, testwait::scaled(2000));
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "on the loop");
        std::vector<int> got;
        auto run = [&](sysm_job *job) {
            sysm_job_program(job, kHang, [&](sysm_job *job, int status, const std::string &) {
                got.push_back(status);
                sysm_job_poll_gone(job, "init-that-never-ends", 1, 3,
                                   [&](sysm_job *job, int status, const std::string &) {
                                       got.push_back(status);
                                       sysm_job_finish(job, 7);
                                   });
            });
        };
        // pidof finds no such program: "gone" at once; a check that never holds times out.
        if (in_place) {
            EXPECT_EQ(sysm_job_run_sync(&q, run), 7);
        } else {
            ASSERT_EQ(sysm_job_submit(&q, nullptr, run), 0);
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(got, (std::vector<int>{SYSM_JOB_TIMEOUT, 0}));
        std::vector<int> never;
        auto stuck = [&](sysm_job *job) {
            sysm_job_poll(
                job, 1, 3,
                [](sysm_job *job, std::function<void(sysm_job *, bool)> done) { done(job, false); },
                [&](sysm_job *job, int status, const std::string &) {
                    never.push_back(status);
                    sysm_job_finish(job, status);
                });
        };
        if (in_place) {
            EXPECT_EQ(sysm_job_run_sync(&q, stuck), SYSM_JOB_TIMEOUT);
        } else {
            ASSERT_EQ(sysm_job_submit(&q, nullptr, stuck), 0);
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(never, std::vector<int>{SYSM_JOB_TIMEOUT});
    }
    EXPECT_EQ(q.stats.overdue, 2u);
    EXPECT_EQ(q.stats.in_place, 2u);
    EXPECT_EQ(q.stats.failed, 4u);
}

// A job's text keeps whatever is printed into it, past any buffer of a kilobyte or so: printed
// directly and through the job's text context, it reaches the answer whole.
TEST_F(JobLoop, LongTextsReachTheAnswerWhole)
{
    const std::string row(3000, 'r'), table(5000, 't');
    std::string printed;
    cli_context ctx{};
    ctx.out = cli_test::capture_out;
    ctx.out_arg = &printed;
    int rc = sysm_job_submit(&q, &ctx, [&](sysm_job *job) {
        sysm_job_printf(job, "%s\n", row.c_str());
        cli_context text = sysm_job_text_context(job);
        text.out(text.out_arg, "%s|%d\n", table.c_str(), 7);
        sysm_job_finish(job, 0);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(printed, row + "\n" + table + "|7\n");
}

// A check that never holds, over a long wait: the pauses double from the first up to an eighth of
// the wait, add up to the whole wait, and the check runs at most SYSM_JOB_POLL_CHECKS_MAX times.
std::vector<int> poll_pauses;
TEST_F(JobLoop, APollThatNeverHoldsChecksABoundedNumberOfTimes)
{
    sysm_job_sleep_fn kept = sysm_job_sleep;
    sysm_job_sleep = [](int ms) { poll_pauses.push_back(ms); };
    for (int first : {1, 20, 5000}) {
        SCOPED_TRACE("first pause " + std::to_string(first));
        poll_pauses.clear();
        int checks = 0;
        int rc = sysm_job_run_sync(&q, [&](sysm_job *job) {
            sysm_job_poll(
                job, first, 60000,
                [&](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
                    checks++;
                    done(job, false);
                },
                [](sysm_job *job, int status, const std::string &) {
                    sysm_job_finish(job, status);
                });
        });
        EXPECT_EQ(rc, SYSM_JOB_TIMEOUT);
        EXPECT_LE(checks, SYSM_JOB_POLL_CHECKS_MAX);
        EXPECT_EQ(size_t(checks), poll_pauses.size() + 1);
        int sum = 0;
        for (int ms : poll_pauses) sum += ms;
        EXPECT_EQ(sum, 60000);
        ASSERT_FALSE(poll_pauses.empty());
        EXPECT_EQ(poll_pauses[0], first);
        if (first == 20) {
            EXPECT_EQ(poll_pauses[1], 40);
            EXPECT_EQ(poll_pauses[5], 640);
        }
    }
    sysm_job_sleep = kept;
}

// A step's end that holds the loop is named by the job's owner and the step, as a command is by
// its words: the program's completion and the wait's timer alike.
std::vector<std::string> slow_reports;
int64_t step_clock_ns;
TEST_F(JobLoop, ASlowStepEndIsReportedWithItsJobsOwner)
{
    slow_reports.clear();
    thread_set_run_clock([] { return step_clock_ns; });
    thread_set_slow_hook([](lib_globals *, const char *name, const char *activity, unsigned long) {
        slow_reports.push_back(std::string(name) + " [" + activity + "]");
    });
    auto run = [](sysm_job *job) {
        sysm_job_program(job, kEcho, [](sysm_job *job, int, const std::string &) {
            step_clock_ns += 600000000;
            sysm_job_wait(job, 1, [](sysm_job *job, int, const std::string &) {
                step_clock_ns += 700000000;
                sysm_job_finish(job, 0);
            });
        });
    };
    ASSERT_EQ(sysm_job_submit(&q, nullptr, run, "Clock"), 0);
    ASSERT_TRUE(idle());
    thread_set_run_clock(nullptr);
    thread_set_slow_hook(nullptr);
    EXPECT_EQ(slow_reports,
              (std::vector<std::string>{"program_done [Clock: sh]", "timer_over [Clock: wait]"}));
}

// A context that cannot answer later gets the job run in place: its text printed into the
// context, its result returned; the queue's limit refuses a job past it and teardown drops the
// waiting ones with no answer.
TEST_F(JobLoop, InPlaceFallbackLimitAndTeardown)
{
    std::string printed;
    cli_context ctx{};
    ctx.out = cli_test::capture_out;
    ctx.out_arg = &printed;
    int rc = sysm_job_submit(&q, &ctx, [](sysm_job *job) {
        sysm_job_program(job, kEcho, [](sysm_job *job, int status, const std::string &out) {
            sysm_job_printf(job, "%d %s", status, out.c_str());
            sysm_job_finish(job, 4);
        });
    });
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(printed, "0 out\n");
    EXPECT_EQ(sysm_job_queue_count(&q), 0u);

    q.limit = 2;
    int ended = 0;
    auto hang = [&](sysm_job *job) {
        sysm_job_program(job, kHang, [&](sysm_job *job, int, const std::string &) {
            ended++;
            sysm_job_finish(job, 0);
        });
    };
    ASSERT_EQ(sysm_job_submit(&q, nullptr, hang), 0);
    ASSERT_EQ(sysm_job_submit(&q, nullptr, hang), 0);
    EXPECT_EQ(sysm_job_submit(&q, nullptr, hang), SYSM_JOB_QUEUE_FULL);
    EXPECT_EQ(q.stats.refused, 1u);
    EXPECT_EQ(sysm_job_count(), 2u);
    sysm_jobs_cancel_all();
    EXPECT_EQ(sysm_job_count(), 0u);
    EXPECT_EQ(ended, 0);
}

// Restarts: a burst of requests in one pass restarts once, for the state after the burst; a
// request once the restart read the state gets one more, which a later request joins; the quiet
// wait counts as a job of the queue and a cancel drops it; a job queued before the wait ended
// runs first; the end of the start-up configuration ends the wait at once, and so does a request
// that must not wait.
TEST_F(JobLoop, RestartsOfABurstCoalesce)
{
    static int state;
    static std::vector<std::string> events;
    state = 0;
    events.clear();
    // Static: the mechanism keeps the restarts it has seen.
    static sysm_job_restart r = {&test_queue,
                                 "Restart test",
                                 20,
                                 [](sysm_job *job) {
                                     sysm_job_restart_reading(job);
                                     events.push_back("restart " + std::to_string(state));
                                     sysm_job_program(job, kEcho,
                                                      [](sysm_job *job, int, const std::string &) {
                                                          sysm_job_finish(job, 0);
                                                      });
                                 },
                                 nullptr,
                                 0,
                                 0,
                                 nullptr,
                                 0,
                                 0,
                                 false};
    r.requests = r.joined = 0;

    for (state = 1; state <= 5; state++) ASSERT_EQ(sysm_job_restart_request(&r), 0);
    state = 5;
    // A job of the lines' own, queued while the restart waits: it does not wait behind it.
    sysm_job_submit(&q, nullptr, [](sysm_job *job) {
        events.push_back("line");
        sysm_job_finish(job, 0);
    });
    EXPECT_EQ(sysm_job_queue_count(&q), 1u);  // the wait (the line's job already ran)
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"line", "restart 5"}));
    EXPECT_EQ(r.joined, 4u);

    // The restart has read the state: a change now needs another, a later one joins that.
    events.clear();
    state = 6;
    sysm_job_restart_request(&r);
    ASSERT_TRUE(loop->run_until([] { return !events.empty(); }));
    state = 7;
    sysm_job_restart_request(&r);
    state = 8;
    sysm_job_restart_request(&r);
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"restart 6", "restart 8"}));
    EXPECT_EQ(r.joined, 5u);

    // The start-up configuration was all sent: the wait ends at once, the restart is queued.
    events.clear();
    state = 9;
    sysm_job_restart_request(&r);
    ASSERT_NE(r.t_quiet, nullptr);
    sysm_job_restarts_now();
    EXPECT_EQ(r.t_quiet, nullptr);
    EXPECT_EQ(sysm_job_queue_count(&q), 1u);  // the restart's job, no longer the wait
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"restart 9"}));

    // Without the quiet wait: queued on the next pass; a request before that joins it.
    events.clear();
    state = 10;
    sysm_job_restart_request_now(&r);
    ASSERT_NE(r.t_quiet, nullptr);
    state = 11;
    sysm_job_restart_request(&r);
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"restart 11"}));

    // Cancelled while it waits: nothing runs.
    events.clear();
    sysm_job_restart_request(&r);
    EXPECT_EQ(sysm_job_count(), 1u);
    sysm_job_queue_cancel(&q);
    EXPECT_EQ(sysm_job_queue_count(&q), 0u);
    loop->run_for(100);
    EXPECT_TRUE(events.empty());
}

// A context that cannot answer later: the queued submit still queues the job behind the running
// one (nothing runs in place, nothing reaches the context), and the job's text stays its own.
TEST_F(JobLoop, QueuedSubmitNeverRunsInPlace)
{
    std::string printed;
    cli_context ctx{};
    ctx.out = cli_test::capture_out;
    ctx.out_arg = &printed;
    std::vector<std::string> events;
    auto step = [&](const char *name) {
        return [&events, name](sysm_job *job) {
            sysm_job_program(job, kEcho, [&events, name](sysm_job *job, int, const std::string &) {
                events.push_back(name);
                sysm_job_printf(job, "%s\n", name);
                EXPECT_FALSE(job->deferred);
                sysm_job_finish(job, 0);
            });
        };
    };
    ASSERT_EQ(sysm_job_submit(&q, nullptr, step("first")), 0);
    ASSERT_EQ(sysm_job_submit_queued(&q, &ctx, step("second")), 0);
    EXPECT_EQ(sysm_job_queue_count(&q), 2u);
    EXPECT_EQ(q.stats.in_place, 0u);
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(printed, "");
}

// A launch step: the next step gets the pid as soon as the child is made, while the program
// still runs (on the loop and in place alike), or the start's failure; a job dropped while its
// launch is pending leaves nothing behind.
TEST_F(JobLoop, ALaunchStepGivesThePidWhileTheProgramRuns)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    const std::string go = dir / "go";
    const std::vector<std::string> waits = {"sh", "-c",
                                            "while [ ! -e \"$0\" ]; do sleep 0.01; done", go};
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "on the loop");
        unlink(go.c_str());
        std::vector<int> got;
        auto run = [&](sysm_job *job) {
            sysm_job_launch(job, waits, [&](sysm_job *job, int pid, const std::string &) {
                got.push_back(pid);
                // Still running: the step did not wait for the program.
                EXPECT_TRUE(pid > 0 && kill(pid, 0) == 0 && pal_background_running(pid));
                sysm_job_launch(job, {"/nonexistent/program"},
                                [&](sysm_job *job, int status, const std::string &) {
                                    got.push_back(status);
                                    sysm_job_finish(job, 0);
                                });
            });
        };
        if (in_place) {
            EXPECT_EQ(sysm_job_run_sync(&q, run), 0);
        } else {
            ASSERT_EQ(sysm_job_submit(&q, nullptr, run), 0);
            EXPECT_TRUE(got.empty());  // completes from the loop
            ASSERT_TRUE(idle());
        }
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], PAL_PROGRAM_START_ERROR);
        std::ofstream(go).close();
        EXPECT_TRUE(loop->run_until([&] { return !pal_background_running(got[0]); }));
    }

    ASSERT_EQ(sysm_job_submit(&q, nullptr,
                              [](sysm_job *job) {
                                  sysm_job_launch(job, kHang,
                                                  [](sysm_job *, int, const std::string &) {
                                                      ADD_FAILURE() << "a dropped job went on";
                                                  });
                              }),
              0);
    EXPECT_EQ(thread_launch_count(), 1u);
    sysm_job_queue_cancel(&q);
    EXPECT_EQ(thread_launch_count(), 0u);
    loop->run_for(50);
}

}  // namespace

// ---- The answer given later, on the configuration line ----

namespace {

sysm_job_queue line_queue{.name = "Line owner", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

// "job RESULT": prints from a step on the loop's next pass, then ends with RESULT.
int job_cmd(cli_context *ctx, int, char **argv)
{
    int rc = std::atoi(argv[0]);
    return sysm_job_submit(&line_queue, ctx, [rc](sysm_job *job) {
        sysm_job_call(job, [rc](sysm_job *job, int, const std::string &) {
            sysm_job_printf(job, "done %d\n", rc);
            sysm_job_finish(job, rc);
        });
    });
}
const char *h_job[] = {"a job", "its result"};
cli_command_def d_job{"job <0-9>", job_cmd, h_job, 0, 0, {}, 0, 0};

}  // namespace

void CfgmLine::install_commands(cli_tree *tree)
{
    cli_install_default_commands(tree, EXEC_MODE);
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_job);
    cli_tree_sort(tree);
}

namespace {

class JobLine : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
        sg.lg = g;
        sysm_gp = &sg;
    }
    void TearDown() override
    {
        sysm_job_queue_cancel(&line_queue);
        sysm_gp = nullptr;
        CfgmLine::TearDown();
    }
    sysm_globals sg{};
};

// The handler returns with the job queued: no reply yet; the job's text and result come as the
// command's reply when it ends.
TEST_F(JobLine, AnswerComesWhenTheJobEnds)
{
    cfgm_test::request r;
    r.text = "job 3";
    send(r);
    EXPECT_FALSE(peer_has_data(peer));
    EXPECT_EQ(sysm_job_queue_count(&line_queue), 1u);
    ASSERT_TRUE(run_until([&] { return peer_has_data(peer); }));
    cfgm_test::reply rep;
    ASSERT_TRUE(next_reply(&rep));
    EXPECT_EQ(rep.text, "done 3\n");
    EXPECT_EQ(rep.h.result, 3u);
    EXPECT_EQ(sysm_job_queue_count(&line_queue), 0u);
}

}  // namespace
