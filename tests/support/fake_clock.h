// A clock the test (or benchmark) moves by hand, and a scheduler pass that never blocks: what a
// loop under test runs on so that no timer fires by itself and an idle pass ends.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "lib/base/pal_time.h"
#include "lib/thread/thread.h"
#include "tests/support/wait.h"

namespace hal_test {

inline long fake_uptime = 1000;
inline struct timeval fake_wall = {1700000000, 0};
inline int fake_uptime_fn(long *s)
{
    *s = fake_uptime;
    return 0;
}
inline int fake_wall_fn(struct timeval *tv)
{
    *tv = fake_wall;
    return 0;
}
inline const pal_clock_source kFakeClock = {fake_uptime_fn, fake_wall_fn};

// select() that never waits; after a few empty polls in a row it fails, so that a pass with
// nothing to do ends the test's loop instead of hanging it.
inline int idle_polls = 0;
inline int polling_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *)
{
    timeval zero{};
    int rc = ::select(n, r, w, e, &zero);
    if (rc != 0) {
        idle_polls = 0;
        return rc;
    }
    if (++idle_polls < 3) return 0;
    idle_polls = 0;
    errno = EBADF;
    return -1;
}

// Fetch-and-call until a pass finds nothing to do; returns the callbacks run.
inline int run_ready(lib_globals *g)
{
    int n = 0;
    thread fetched;
    while (thread_wait_runnable(g, &fetched) != nullptr) {
        thread_call(&fetched);
        n++;
    }
    return n;
}

// Moves both clocks of kFakeClock on.
inline void advance_clock(long seconds)
{
    fake_uptime += seconds;
    fake_wall.tv_sec += seconds;
}

// Puts the scheduler on the fake clock at its start values (uptime 1000 s, wall time
// 1700000000) and on the polling select.
inline void use_fake_clock()
{
    fake_uptime = 1000;
    fake_wall = {1700000000, 0};
    pal_clock_set_source(&kFakeClock);
    thread_set_select(polling_select);
}

// Scheduler passes of g (real time moving between them, pause_us each, the fake clock still)
// until pred() holds; false after ms.
inline bool pump_until(lib_globals *g, const std::function<bool()> &pred, int ms, int pause_us)
{
    return testwait::until(
        [&] {
            run_ready(g);
            if (pred()) return true;
            usleep(pause_us);
            return false;
        },
        ms, 0);
}

}  // namespace hal_test
