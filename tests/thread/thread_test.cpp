// Scheduler: fetch order, timer lists, select time-outs, cancel rules and assertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "tests/support/wait.h"

namespace {

// A clock the test moves by hand: uptime seconds and the wall clock.
long fake_uptime = 1000;
struct timeval fake_wall = {1700000000, 250000};
int fake_uptime_fn(long *s)
{
    *s = fake_uptime;
    return 0;
}
int fake_wall_fn(struct timeval *tv)
{
    *tv = fake_wall;
    return 0;
}
const pal_clock_source kFakeClock = {fake_uptime_fn, fake_wall_fn};

void advance(long seconds)
{
    fake_uptime += seconds;
    fake_wall.tv_sec += seconds;
}

// select() seam: records the time-out and answers from a script.
struct select_call {
    bool has_timeout;
    struct timeval timeout;
};
std::vector<select_call> select_calls;
int (*select_script)(int, fd_set *, fd_set *, fd_set *, struct timeval *) = nullptr;

int recording_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *tv)
{
    select_calls.push_back({tv != nullptr, tv ? *tv : timeval{}});
    if (select_script) return select_script(n, r, w, e, tv);
    timeval zero{};
    return ::select(n, r, w, e, &zero);  // never block a test
}

std::vector<std::string> trace;
int record_cb(thread *t)
{
    trace.push_back(static_cast<const char *>(t->arg));
    return 0;
}
int record_event_cb(thread *t)
{
    trace.push_back("event" + std::to_string(t->u.val));
    return 0;
}

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_uptime = 1000;
        fake_wall = {1700000000, 250000};
        pal_clock_set_source(&kFakeClock);
        thread_set_select(recording_select);
        select_calls.clear();
        select_script = nullptr;
        trace.clear();
        g = lib_globals_create("test");
        m = g->master;
    }
    void TearDown() override
    {
        for (int fd : fds) close(fd);
        lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
    }

    // Runs fetch-and-call n times.
    void run(int n)
    {
        for (int i = 0; i < n; i++) {
            thread fetch;
            ASSERT_NE(thread_wait_runnable(g, &fetch), nullptr);
            thread_call(&fetch);
        }
    }
    int readable_pipe()
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], "x", 1), 1);
        fds.push_back(p[0]);
        fds.push_back(p[1]);
        return p[0];
    }

    lib_globals *g = nullptr;
    thread_master *m = nullptr;
    std::vector<int> fds;
};

TEST_F(Scheduler, EventsBeforeTimersBeforeDescriptors)
{
    int fd = readable_pipe();
    thread_add_read(g, record_cb, (void *)"read", fd);
    thread_add_timer(g, record_cb, (void *)"timer", 0);
    thread_add_event(g, record_event_cb, 7);
    run(3);
    EXPECT_EQ(trace, (std::vector<std::string>{"event7", "timer", "read"}));
}

int write_pipe_fd = -1;
int make_readable_then_add_event(thread *t)
{
    trace.push_back(static_cast<const char *>(t->arg));
    EXPECT_EQ(write(write_pipe_fd, "x", 1), 1);  // readable from now on
    thread_add_event(t->globals, record_event_cb, 1);
    return 0;
}

TEST_F(Scheduler, EventAddedFromCallbackRunsBeforeReadyDescriptor)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    write_pipe_fd = p[1];
    thread_add_read(g, record_cb, (void *)"read", p[0]);
    thread_add_event(g, make_readable_then_add_event, 0);
    thread fetch;
    ASSERT_NE(thread_wait_runnable(g, &fetch), nullptr);
    fetch.arg = (void *)"first";
    thread_call(&fetch);
    run(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "event1", "read"}));
}

TEST_F(Scheduler, DueTimersMoveListByListInRoundRobinOrder)
{
    const char *names[] = {"t0", "t1", "t2", "t3", "t4"};
    for (auto *n : names) thread_add_timer(g, record_cb, (void *)n, 1);
    EXPECT_EQ(m->timer[0].count, 2u);
    EXPECT_EQ(m->timer[1].count, 1u);
    EXPECT_EQ(m->timer_rr, 1u);
    advance(1);
    run(5);
    // t4 wrapped to list 0, so it runs before t1 although it was added later.
    EXPECT_EQ(trace, (std::vector<std::string>{"t0", "t4", "t1", "t2", "t3"}));
}

TEST_F(Scheduler, TimersOfOneListRunByExpiryEqualExpiriesInInsertionOrder)
{
    // Fill list 0 only by adding three filler timers between each.
    int32_t secs[] = {30, 10, 20, 10};
    const char *names[] = {"a30", "b10", "c20", "d10"};
    for (int i = 0; i < 4; i++) {
        thread_add_timer(g, record_cb, (void *)names[i], secs[i]);
        for (int k = 0; k < 3; k++) thread_add_timer(g, record_cb, (void *)"filler", 100);
    }
    advance(10);
    run(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"b10", "d10"}));
    advance(20);
    run(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"b10", "d10", "c20", "a30"}));
    EXPECT_EQ(m->timer[0].count, 0u);
    EXPECT_EQ(m->timer[1].count + m->timer[2].count + m->timer[3].count, 12u);
}

// Answers "nothing ready" once, queueing an event so that the fetch returns.
bool wake_armed;
int wake_once(int, fd_set *, fd_set *, fd_set *, struct timeval *)
{
    if (wake_armed) thread_add_event(lib_globals_process, record_event_cb, 0);
    wake_armed = false;
    return 0;
}

TEST_F(Scheduler, SelectTimeouts)
{
    wake_armed = true;
    // No timers and nothing ready: no time-out at all.
    select_script = wake_once;
    run(1);
    ASSERT_GE(select_calls.size(), 1u);
    EXPECT_FALSE(select_calls[0].has_timeout);

    // A timer due 5 seconds ago: the select is a poll.
    select_calls.clear();
    select_script = nullptr;
    thread_add_timer(g, record_cb, (void *)"past", -5);
    run(1);
    ASSERT_EQ(select_calls.size(), 1u);
    EXPECT_TRUE(select_calls[0].has_timeout);
    EXPECT_EQ(select_calls[0].timeout.tv_sec, 0);
    EXPECT_EQ(select_calls[0].timeout.tv_usec, 0);

    // Only future timers: wait until the earliest, at most 1,000,000 seconds.
    select_calls.clear();
    thread *far = thread_add_timer(g, record_cb, (void *)"far", 5000000);
    thread *near = thread_add_timer_timeval(g, record_cb, (void *)"near", 3, 200000);
    wake_armed = true;
    select_script = wake_once;
    run(1);
    EXPECT_EQ(select_calls[0].timeout.tv_sec, 3);
    EXPECT_EQ(select_calls[0].timeout.tv_usec, 200000);
    thread_cancel(near);
    select_calls.clear();
    wake_armed = true;
    run(1);
    EXPECT_EQ(select_calls[0].timeout.tv_sec, 1000000);
    thread_cancel(far);
}

TEST_F(Scheduler, TimevalSubtractNormalises)
{
    struct {
        pal_timeval a, b;
        long sec, usec;
    } cases[] = {
        {{10, 500}, {8, 900}, 1, 999600},   {{10, 0}, {10, 0}, 0, 0},
        {{5, 0}, {10, 0}, 0, 10},            // negative: a short poll
        {{3000000, 7}, {0, 0}, 1000000, 7},  // capped, microseconds kept
        {{10, 2500000}, {9, 0}, 3, 500000},  // microseconds above a second
    };
    for (auto &c : cases) {
        struct timeval r = thread_timeval_subtract(c.a, c.b);
        EXPECT_EQ(r.tv_sec, c.sec) << c.a.tv_sec << "." << c.a.tv_usec;
        EXPECT_EQ(r.tv_usec, c.usec) << c.a.tv_sec << "." << c.a.tv_usec;
    }
}

TEST_F(Scheduler, TimerTimevalCarriesMicroseconds)
{
    fake_wall.tv_usec = 100000;
    thread *t = thread_add_timer_timeval(g, record_cb, (void *)"x", 4, 2500000);
    pal_timeval now;
    pal_uptime_timeval(&now);
    EXPECT_EQ(t->u.sec, now.tv_sec + 4 + 2);
    EXPECT_EQ(t->usec, 600000);
    EXPECT_EQ(thread_timer_remaining(t), 6);
    EXPECT_EQ(thread_timer_remaining(nullptr), 0);

    thread *huge = thread_add_timer_timeval(g, record_cb, (void *)"y", INT_MAX, 0);
    EXPECT_EQ(huge->u.sec, INT_MAX);
}

// Negative microseconds borrow from the seconds: the timer is due when its sum says, and the
// select waits just that long.
TEST_F(Scheduler, TimerTimevalBorrowsASecondForNegativeMicroseconds)
{
    struct {
        long now_usec;
        int32_t sec, usec;
        long wait_sec, wait_usec;  // the select's time-out
    } cases[] = {
        {0, 1, -1000, 0, 999000},
        {250000, 3, -250001, 2, 749999},
        {600000, 5, -2100000, 2, 900000},
        {250000, 0, -1500000, 0, 0},  // already due: a poll
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + " s " + std::to_string(c.usec) + " us");
        fake_wall.tv_usec = c.now_usec;
        thread *t = thread_add_timer_timeval(g, record_cb, (void *)"borrow", c.sec, c.usec);
        EXPECT_GE(t->usec, 0);
        EXPECT_LT(t->usec, 1000000);
        select_calls.clear();
        wake_armed = true;
        select_script = wake_once;
        run(1);
        ASSERT_GE(select_calls.size(), 1u);
        EXPECT_EQ(select_calls[0].timeout.tv_sec, c.wait_sec);
        EXPECT_EQ(select_calls[0].timeout.tv_usec, c.wait_usec);
        if (c.wait_sec != 0 || c.wait_usec != 0) thread_cancel(t);
    }
    trace.clear();
}

TEST_F(Scheduler, ZeroSecondTimerRunsAfterQueuedEvents)
{
    thread_add_timer(g, record_cb, (void *)"timer", 0);
    thread_add_event(g, record_event_cb, 1);
    thread_add_event(g, record_event_cb, 2);
    run(3);
    EXPECT_EQ(trace, (std::vector<std::string>{"event1", "event2", "timer"}));
}

TEST_F(Scheduler, OneDeferredEventPerSelect)
{
    for (int i = 0; i < 2; i++) {
        // No add operation makes deferred events; an event's record (from the scheduler's own
        // pool, which frees it at the end) is moved to their list as the fetch expects them.
        thread *t = thread_add_event(g, record_cb, 0);
        ASSERT_EQ(thread_list_pop_head(&m->event), t);
        t->type = THREAD_EVENT_LOW;
        t->arg = (void *)(i == 0 ? "low0" : "low1");
        thread_list_append(&m->event_low, t);
    }
    run(1);
    EXPECT_EQ(select_calls.size(), 1u);
    run(1);
    EXPECT_EQ(select_calls.size(), 2u);
    EXPECT_EQ(trace, (std::vector<std::string>{"low0", "low1"}));
}

TEST_F(Scheduler, CancelledReadyRecordNeverRuns)
{
    // A due timer (served from its own list) and a ready descriptor, both cancelled after the
    // pass that found them ready.
    thread *timer = thread_add_timer(g, record_cb, (void *)"timer", 0);
    thread *read = thread_add_read(g, record_cb, (void *)"read", readable_pipe());
    thread_add_event(g, record_event_cb, 1);
    thread fetch;
    ASSERT_NE(thread_wait_runnable(g, &fetch), nullptr);  // the event; the others are now ready
    EXPECT_EQ(m->timer_due[0], timer);
    ASSERT_EQ(m->ready[1].count, 1u);
    EXPECT_EQ(m->ready[1].head, read);
    EXPECT_EQ(read->type, THREAD_READY);
    uint32_t unused = m->unuse.count;
    thread_cancel(timer);
    thread_cancel(read);
    EXPECT_EQ(m->timer_due[0], nullptr);
    EXPECT_EQ(m->ready[1].count, 0u);
    EXPECT_EQ(m->unuse.count, unused + 2);
    thread_add_event(g, record_event_cb, 2);
    run(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"event2"}));
}

// Lists whose timers are all due are served in place only up to the first list that is not:
// from there on the due timers move to the ready list, so the order stays list by list.
TEST_F(Scheduler, DueTimersKeepListOrderWhenSomeListsAreServedInPlace)
{
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
    int32_t secs[] = {1, 1, 1, 1, 1, 5, 1};  // lists 0 1 2 3 0 1 2: list 1 keeps f
    for (int i = 0; i < 7; i++) thread_add_timer(g, record_cb, (void *)names[i], secs[i]);
    advance(1);
    thread fetch;
    ASSERT_NE(thread_wait_runnable(g, &fetch), nullptr);
    thread_call(&fetch);
    EXPECT_EQ(m->timer_due[0], m->timer[0].head);  // a ran, e waits in list 0
    EXPECT_EQ(m->timer_due[2], nullptr);
    EXPECT_EQ(m->ready[1].count, 4u);  // b, c, g and d moved
    run(5);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "e", "b", "c", "g", "d"}));
    EXPECT_EQ(m->timer[1].count, 1u);
}

// The daemons' loop: the fetched record itself runs, and is recycled once its callback returns
// (or at once when the callback cancels it); a record added by the callback is another one.
thread *running;
int adds_one(thread *t)
{
    running = t;
    EXPECT_EQ(t->type, THREAD_RUNNING);
    thread *again = thread_add_event(t->globals, record_event_cb, 7);
    EXPECT_NE(again, t);
    return 0;
}
int cancels_itself(thread *t)
{
    uint32_t unused = t->master->unuse.count;
    thread_cancel(t);
    EXPECT_EQ(t->master->unuse.count, unused + 1);
    trace.push_back("cancelled");
    return 0;
}

TEST_F(Scheduler, FetchedRecordRunsInPlaceAndIsRecycledAfterItsCallback)
{
    thread *added = thread_add_event(g, adds_one, 0);
    thread *t = thread_fetch(g);
    ASSERT_EQ(t, added);
    uint32_t unused = m->unuse.count;
    thread_call(t);
    EXPECT_EQ(running, added);
    EXPECT_EQ(t->type, THREAD_UNUSED);
    EXPECT_EQ(m->unuse.tail, t);
    EXPECT_EQ(m->unuse.count, unused + 1);
    thread_add_event(g, cancels_itself, 0);
    for (int i = 0; i < 2; i++) thread_call(thread_fetch(g));  // event7, then cancels_itself
    EXPECT_EQ(trace, (std::vector<std::string>{"event7", "cancelled"}));
    EXPECT_EQ(m->unuse.count, m->alloc) << "every record recycled once";
}

TEST_F(Scheduler, TheNewestRecycledRecordIsReusedFirst)
{
    thread *a = thread_add_timer(g, record_cb, (void *)"a", 5);
    thread *b = thread_add_timer(g, record_cb, (void *)"b", 5);
    thread_cancel(a);
    thread_cancel(b);  // b is recycled last
    EXPECT_EQ(thread_add_event(g, record_event_cb, 1), b);
    EXPECT_EQ(thread_add_event(g, record_event_cb, 2), a);
}

TEST_F(Scheduler, TwoReadersOnOneDescriptor)
{
    int fd = readable_pipe();
    thread_add_read(g, record_cb, (void *)"r1", fd);
    thread *r2 = thread_add_read(g, record_cb, (void *)"r2", fd);
    ASSERT_NE(r2, nullptr);
    run(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_FALSE(FD_ISSET(fd, &m->readfd));  // one-shot

    // Cancelling one reader clears the bit the other waits on as well.
    trace.clear();
    thread_add_read(g, record_cb, (void *)"r3", fd);
    thread *r4 = thread_add_read(g, record_cb, (void *)"r4", fd);
    thread_cancel(r4);
    EXPECT_FALSE(FD_ISSET(fd, &m->readfd));
    thread_add_event(g, record_event_cb, 9);
    run(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"event9"}));
    EXPECT_EQ(m->read.count, 1u);  // r3 still waits, for a bit nobody sets
}

TEST_F(Scheduler, WriteAcceptsOneWriterPerDescriptor)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    thread *w1 = thread_add_write(g, record_cb, (void *)"w1", p[1]);
    ASSERT_NE(w1, nullptr);
    EXPECT_EQ(thread_add_write(g, record_cb, (void *)"w2", p[1]), nullptr);
    EXPECT_EQ(m->write.count, 1u);
    EXPECT_EQ(m->write.head, w1);
    run(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"w1"}));
}

TEST_F(Scheduler, RefusesDescriptorsOutsideTheSets)
{
    EXPECT_EQ(thread_add_read(g, record_cb, nullptr, -1), nullptr);
    EXPECT_EQ(thread_add_read_high(g, record_cb, nullptr, FD_SETSIZE), nullptr);
    EXPECT_EQ(thread_add_write(g, record_cb, nullptr, FD_SETSIZE + 5), nullptr);
    EXPECT_EQ(m->read.count + m->read_high.count + m->write.count, 0u);
}

TEST_F(Scheduler, PendingReadsComeFirstAndHighReadersBeforeReaders)
{
    int fd = readable_pipe();
    thread_add_read(g, record_cb, (void *)"read", fd);
    thread_add_read_high(g, record_cb, (void *)"high", fd);
    thread_add_event(g, record_event_cb, 1);
    run(1);  // the event, and both descriptors are now ready
    thread_add_read_pend(g, record_cb, (void *)"pend");
    run(3);
    EXPECT_EQ(trace, (std::vector<std::string>{"event1", "pend", "high", "read"}));
}

int readd_self(thread *t)
{
    // The queued record is already back on the unuse list: re-adding reuses it.
    thread *again = thread_add_event(t->globals, record_event_cb, 5);
    trace.push_back(again->master->unuse.count == 0 ? "reused" : "fresh");
    return 0;
}

TEST_F(Scheduler, CallbackGetsACopyAndItsRecordIsRecycled)
{
    thread *t = thread_add_event(g, readd_self, 3);
    thread fetch;
    ASSERT_EQ(thread_wait_runnable(g, &fetch), &fetch);
    EXPECT_EQ(fetch.u.val, 3);
    EXPECT_EQ(t->type, THREAD_UNUSED);
    thread_call(&fetch);
    run(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"reused", "event5"}));
    EXPECT_EQ(m->alloc, 1u);
}

TEST_F(Scheduler, InterruptedSelectIsRetriedOtherErrorsEndTheLoop)
{
    static int calls;
    calls = 0;
    select_script = [](int, fd_set *, fd_set *, fd_set *, struct timeval *) {
        if (calls++ == 0) {
            errno = EINTR;
            return -1;
        }
        thread_add_event(lib_globals_process, record_event_cb, 4);
        return 0;
    };
    run(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"event4"}));

    select_script = [](int, fd_set *, fd_set *, fd_set *, struct timeval *) {
        errno = EBADF;
        return -1;
    };
    thread fetch;
    EXPECT_EQ(thread_wait_runnable(g, &fetch), nullptr);
}

TEST_F(Scheduler, FetchResetsTheCurrentVr)
{
    vr *default_vr = vr_get_or_create(g, 0);
    vr *other_vr = vr_get_or_create(g, 3);
    g->vr_in_cxt = other_vr;
    thread_add_event(g, record_event_cb, 1);
    thread fetch;
    thread_wait_runnable(g, &fetch);
    EXPECT_EQ(g->vr_in_cxt, default_vr);
}

TEST_F(Scheduler, CancelOfEveryWaitingKind)
{
    int fd = readable_pipe();
    thread *recs[] = {
        thread_add_read(g, record_cb, nullptr, fd),
        thread_add_read_high(g, record_cb, nullptr, fd),
        thread_add_write(g, record_cb, nullptr, fds[1]),
        thread_add_timer(g, record_cb, nullptr, 10),
        thread_add_event(g, record_event_cb, 1),
        thread_add_read_pend(g, record_cb, nullptr),
    };
    for (thread *t : recs) EXPECT_EQ(thread_cancel(t), 0);
    EXPECT_EQ(m->unuse.count, 6u);
    EXPECT_FALSE(FD_ISSET(fd, &m->readfd));
    EXPECT_FALSE(FD_ISSET(fds[1], &m->writefd));
    for (auto *l : {&m->read, &m->read_high, &m->write, &m->event, &m->read_pend, &m->timer[3]})
        EXPECT_EQ(l->count, 0u);
}

// A clock of the run-time measurement that only the callbacks move.
int64_t run_clock_ns;
int64_t fake_run_clock()
{
    return run_clock_ns;
}
int64_t run_for_ns;
int runs_for(thread *)
{
    run_clock_ns += run_for_ns;
    return 0;
}
// A helper that schedules what it is handed names it through THREAD_NAMED at its caller.
thread *schedule_handed(lib_globals *g, thread_named_func fn)
{
    return thread_add_event_named(g, fn.func, 0, fn.name);
}

TEST_F(Scheduler, CallbackRunningLongerThanHalfASecondIsReportedByName)
{
    thread_set_run_clock(fake_run_clock);
    struct {
        bool (*add)(lib_globals *);
        int64_t ns;
        std::string line;  // "" when nothing is reported
    } cases[] = {
        {[](lib_globals *g) { return thread_add_event(g, runs_for, 0) != nullptr; }, 500999999,
         ""},  // 500 ms: not above the limit
        {[](lib_globals *g) { return thread_add_event(g, runs_for, 0) != nullptr; }, 501000000,
         "callback runs_for ran 501 ms"},
        {[](lib_globals *g) { return thread_add_timer(g, runs_for, nullptr, 0) != nullptr; },
         1700000000, "callback runs_for ran 1700 ms"},
        {[](lib_globals *g) { return thread_add_read_pend(g, runs_for, nullptr) != nullptr; },
         800000000, "callback runs_for ran 800 ms"},
        {[](lib_globals *g) { return schedule_handed(g, THREAD_NAMED(runs_for)) != nullptr; },
         900000000, "callback runs_for ran 900 ms"},
    };
    for (auto &c : cases) {
        run_for_ns = c.ns;
        ASSERT_TRUE(c.add(g));
        testing::internal::CaptureStderr();
        run(1);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.line.empty())
            EXPECT_EQ(err.find("callback"), std::string::npos) << err;
        else
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    thread_set_run_clock(nullptr);
}

// On the real clock, what the thread waited for a CPU is taken off, never what it ran: a callback
// that keeps the CPU for longer than the limit is reported however busy the machine is, also
// when it starts from the mark an earlier, quick callback left.
int64_t thread_cpu_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
int quick(thread *)
{
    return 0;
}
int spins(thread *)
{
    int64_t until = thread_cpu_ns() + 560000000;
    while (thread_cpu_ns() < until) {
    }
    return 0;
}

TEST_F(Scheduler, CallbackKeepingTheCpuPastTheLimitIsReportedOnTheRealClock)
{
    ASSERT_NE(thread_add_event(g, quick, 0), nullptr);
    ASSERT_NE(thread_add_event(g, spins, 0), nullptr);
    testing::internal::CaptureStderr();
    run(2);
    std::string err = testing::internal::GetCapturedStderr();
    unsigned long ms = 0;
    size_t at = err.find("callback spins ran ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(std::sscanf(err.c_str() + at, "callback spins ran %lu ms", &ms), 1) << err;
    EXPECT_GT(ms, THREAD_SLOW_CALLBACK_MS) << err;
    EXPECT_EQ(err.find("callback quick"), std::string::npos) << err;
}

// On the system's clocks a timer never comes before its time, even when the scheduler's clock
// reading is reused from earlier in the same coarse tick: each round adds a timer some way into
// a tick whose reading was taken at its start.
int64_t fine_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
int64_t fired_ns;
int note_fired(thread *)
{
    fired_ns = fine_ns();
    return 0;
}

TEST_F(Scheduler, ATimerOnTheSystemClockNeverComesEarly)
{
    pal_clock_set_source(nullptr);
    thread_set_select(nullptr);
    struct timespec res {};
    ASSERT_EQ(clock_getres(CLOCK_MONOTONIC_COARSE, &res), 0);
    const int64_t tick_ns = res.tv_sec * 1000000000 + res.tv_nsec;
    constexpr int64_t kTimerMs = 3;
    int rounds = 0;
    // Tries until 40 rounds ran (a busy machine spoils many), within the tests' one deadline.
    const int64_t give_up = testwait::now_ms() + testwait::deadline_ms();
    while (rounds < 40 && testwait::now_ms() < give_up) {
        struct timespec start {
        }, now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &start);
        pal_timeval reading{};
        ASSERT_EQ(pal_uptime_timeval_recent(&reading), 0);
        int64_t read_at = fine_ns();
        // Half a tick into it; a tick that ends first gives no round.
        do clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        while (fine_ns() - read_at < tick_ns / 2 && now.tv_nsec == start.tv_nsec &&
               now.tv_sec == start.tv_sec);
        int64_t t0 = fine_ns();
        if (now.tv_nsec != start.tv_nsec || now.tv_sec != start.tv_sec) continue;
        fired_ns = 0;
        ASSERT_NE(thread_add_timer_msec(g, note_fired, nullptr, kTimerMs), nullptr);
        run(1);
        ASSERT_NE(fired_ns, 0);
        // The wall clock the timers count on has microseconds: one of slack.
        EXPECT_GE(fired_ns - t0, kTimerMs * 1000000 - 1000) << "round " << rounds;
        rounds++;
    }
    EXPECT_EQ(rounds, 40);
}

// What a slow callback was handling follows its report (the logger's line); a label lasts only
// for the callback that set it, keeps no control byte and is bounded.
std::string activity_given;
int handles_activity(thread *)
{
    thread_activity_set(activity_given.c_str());
    run_clock_ns += 600000000;
    return 0;
}

TEST_F(Scheduler, SlowCallbackReportSaysWhatItWasHandling)
{
    thread_set_run_clock(fake_run_clock);
    struct {
        std::string label;
        std::string line;
    } cases[] = {
        {"snmp-server location",
         "callback handles_activity ran 600 ms handling "
         "\"snmp-server location\"\n"},
        {"show\r\nrunning-config\x7f",
         "callback handles_activity ran 600 ms handling "
         "\"showrunning-config\"\n"},
        {std::string(100, 'w'), "callback handles_activity ran 600 ms handling \"" +
                                    std::string(THREAD_ACTIVITY_MAX - 1, 'w') + "\"\n"},
        {"", "callback handles_activity ran 600 ms\n"},
    };
    for (auto &c : cases) {
        activity_given = c.label;
        ASSERT_NE(thread_add_event(g, handles_activity, 0), nullptr);
        testing::internal::CaptureStderr();
        run(1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(std::min(err.find("callback "), err.size())), c.line) << err;
    }
    // The next callback starts without the last one's label.
    activity_given = "ip dhcp relay";
    ASSERT_NE(thread_add_event(g, handles_activity, 0), nullptr);
    run(1);
    EXPECT_STREQ(thread_activity(), "ip dhcp relay");
    run_for_ns = 501000000;
    ASSERT_NE(thread_add_event(g, runs_for, 0), nullptr);
    testing::internal::CaptureStderr();
    run(1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(std::min(err.find("callback "), err.size())),
              "callback runs_for ran 501 ms\n")
        << err;
    EXPECT_STREQ(thread_activity(), "");
    thread_set_run_clock(nullptr);
}

// The end hook finishes what a callback left (the data-plane link reads the answers to its
// requests): it runs after every callback and before the next, inside the callback's measured
// time, and while it runs the callback still counts as running.
std::vector<std::string> hook_trace;
void end_hook()
{
    hook_trace.push_back(thread_in_call() ? "end in call" : "end outside");
    run_clock_ns += 300000000;
}
int in_call_cb(thread *t)
{
    hook_trace.push_back(std::string(static_cast<const char *>(t->arg)) +
                         (thread_in_call() ? " in call" : " outside"));
    run_clock_ns += 300000000;
    return 0;
}

TEST_F(Scheduler, TheEndHookRunsAfterEveryCallbackInsideItsMeasuredTime)
{
    thread_set_run_clock(fake_run_clock);
    hook_trace.clear();
    thread_set_call_end_hook(end_hook);
    thread_add_timer(g, in_call_cb, const_cast<char *>("timer"), 0);
    thread_add_timer(g, in_call_cb, const_cast<char *>("second"), 0);
    EXPECT_FALSE(thread_in_call());
    testing::internal::CaptureStderr();
    run(2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(thread_in_call());
    EXPECT_EQ(hook_trace, (std::vector<std::string>{"timer in call", "end in call",
                                                    "second in call", "end in call"}));
    // 300 ms in the callback and 300 ms in its end: the callback held the loop 600 ms.
    EXPECT_NE(err.find("callback in_call_cb ran 600 ms"), std::string::npos) << err;
    thread_set_call_end_hook(nullptr);
    thread_add_event(g, in_call_cb, 0)->arg = const_cast<char *>("event");
    testing::internal::CaptureStderr();
    run(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hook_trace.back(), "event in call");
    thread_set_run_clock(nullptr);
}

using SchedulerDeathTest = Scheduler;

TEST_F(SchedulerDeathTest, Assertions)
{
    lib_globals bare{};
    EXPECT_DEATH(thread_add_event(&bare, record_event_cb, 0),
                 "thread:[0-9]+: thread_add_event: Assertion `m != NULL' failed");
    EXPECT_DEATH(thread_add_timer_timeval(&bare, record_cb, nullptr, 1, 0),
                 "thread_add_timer_timeval: Assertion `m != NULL'");

    thread *w = thread_add_write(g, record_cb, nullptr, 1);
    FD_CLR(1, &m->writefd);
    EXPECT_DEATH(thread_cancel(w),
                 "thread_cancel: Assertion `PAL_SOCK_HANDLESET_ISSET \\(thread->u.fd, "
                 "&thread->master->writefd\\)' failed");
    FD_SET(1, &m->writefd);

    thread *e = thread_add_event(g, record_event_cb, 0);
    EXPECT_DEATH(thread_add_unuse(m, e),
                 "Assertion `thread->next == NULL' failed|"
                 "Assertion `thread->prev == NULL' failed|"
                 "Assertion `thread->type == THREAD_UNUSED' failed");
    thread lone{};
    lone.type = THREAD_EVENT;
    EXPECT_DEATH(thread_add_unuse(m, &lone), "Assertion `thread->type == THREAD_UNUSED' failed");
}

}  // namespace
