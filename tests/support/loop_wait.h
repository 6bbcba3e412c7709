// Waiting for an event while a test drives a daemon's scheduler itself: scheduler passes until a
// condition holds, or until a piece of the test has run inside one callback, on the one deadline
// of wait.h.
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

// What in_callback runs, and whether its callback has begun.
struct callback_body {
    std::function<void()> fn;
    bool ran = false;
};

inline int run_callback_body(thread *t)
{
    auto *body = static_cast<callback_body *>(t->arg);
    body->ran = true;
    body->fn();
    return 0;
}

// Runs fn inside one callback of g's scheduler (what the library does at a callback's end comes
// with it: requests it made in flight together, for one, are answered then); the callbacks due
// before it run first. True once it ran; false when it did not within ms (it is then dropped).
inline bool in_callback(lib_globals *g, std::function<void()> fn, int ms = deadline_ms())
{
    callback_body body{std::move(fn)};
    thread *t = thread_add_event(g, run_callback_body, 0);
    if (t == nullptr) return false;
    t->arg = &body;
    thread fetch;
    bool ran = until(
        [&] {
            if (body.ran) return true;
            if (thread_wait_runnable(g, &fetch) != nullptr) thread_call(&fetch);
            return false;
        },
        ms, 0);
    if (!body.ran) thread_cancel(t);
    return ran;
}

}  // namespace testwait
