// Waiting for an event in a test: a reply, a greeting, a line in a record, a file. Every wait
// shares one deadline, generous (a minute) so that a loaded or slow machine only makes a test take
// longer; OVRA_TEST_TIME_SCALE (a number, default 1) stretches it further, for emulators and
// machines shared with heavy work. A test never reads how long a wait took: what a bound must
// prove, a benchmark measures, or the test shows through the order of events.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace testwait {

// How many times the base deadline every wait gets (OVRA_TEST_TIME_SCALE, at least 1).
inline double scale()
{
    static const double s = [] {
        const char *e = std::getenv("OVRA_TEST_TIME_SCALE");
        double v = e != nullptr ? std::atof(e) : 1.0;
        return v >= 1.0 ? v : 1.0;
    }();
    return s;
}

// ms stretched by the scale.
inline int scaled(int ms)
{
    return static_cast<int>(ms * scale());
}

// The one deadline of a wait for something that must happen.
inline int deadline_ms()
{
    return scaled(60000);
}

inline int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls pred every step_ms until it holds (true) or ms pass (false). A pred that itself blocks
// for the event (a poll() of a slice, a scheduler pass) takes step_ms 0: no pause between.
template <typename F>
inline bool until(F pred, int ms = deadline_ms(), int step_ms = 10)
{
    const int64_t deadline = now_ms() + ms;
    while (!pred()) {
        if (now_ms() >= deadline) return false;
        if (step_ms > 0) usleep(static_cast<useconds_t>(step_ms) * 1000);
    }
    return true;
}

// How long a blocking wait inside a pred of until() may block at a time: short enough that the
// deadline is kept, long enough not to spin.
constexpr int kSliceMs = 100;

// Waits for fd to become readable (or to be closed by its peer) for at most one slice.
inline bool readable(int fd, int ms = kSliceMs)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Waits for child pid to end and reaps it: true, with its waitpid status in *status, when it ended
// within ms; false when it still runs at the deadline (it is then left running) or is no child.
inline bool child_exit(pid_t pid, int *status = nullptr, int ms = deadline_ms())
{
    int st = 0;
    pid_t r = 0;
    until([&] { return (r = waitpid(pid, &st, WNOHANG)) != 0; }, ms, 5);
    if (r == pid && status != nullptr) *status = st;
    return r == pid;
}

}  // namespace testwait
