// Waiting for an event while a test drives a daemon's scheduler itself: scheduler passes until a
// condition holds, on the one deadline of wait.h.
#pragma once

#include <functional>

#include "lib/base/lib_globals.h"
#include "lib/thread/thread.h"
#include "tests/support/wait.h"

namespace testwait {

// One scheduler pass of g: the next callback that is due runs; it waits at most 5 ms for one.
inline void pass(lib_globals *g)
{
    thread_add_timer_timeval(
        g, [](thread *) { return 0; }, nullptr, 0, 5000);
    thread fetch;
    if (thread_wait_runnable(g, &fetch) != nullptr) thread_call(&fetch);
}

// Scheduler passes of g until cond holds or ms pass; true when it held.
inline bool pass_until(lib_globals *g, const std::function<bool()> &cond, int ms = deadline_ms())
{
    return until(
        [&] {
            if (cond()) return true;
            pass(g);
            return false;
        },
        ms, 0);
}

}  // namespace testwait
