// Uptime-based clock of all timers.
#include "lib/base/pal_time.h"

#include <time.h>

#include "lib/base/ovra_error_codes.h"

namespace {
int system_wall(struct timeval *tv)
{
    return gettimeofday(tv, nullptr);
}

const pal_clock_source kSystemClock = {pal_uptime_boottime, system_wall};
const pal_clock_source *clock_src = &kSystemClock;

// The uptime counter of the target wraps at 2^32 hundredths of a second.
constexpr int64_t kUptimeWrapSeconds = 42949673;
uint32_t uptime_wraps;
long uptime_last;
int64_t wall_offset;
// The last reading of pal_uptime_timeval_recent and the coarse tick it was taken in.
pal_timeval recent_value;
struct timespec recent_tick = {-1, 0};
}  // namespace

int pal_uptime_boottime(long *seconds)
{
    struct timespec ts {};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return -1;
    // Rounded up, as the kernel rounds the uptime sysinfo() reports.
    *seconds = static_cast<long>(ts.tv_sec) + (ts.tv_nsec != 0 ? 1 : 0);
    return 0;
}

int64_t pal_monotonic_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t pal_monotonic_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pal_clock_set_source(const pal_clock_source *src)
{
    clock_src = src ? src : &kSystemClock;
    uptime_wraps = 0;
    uptime_last = 0;
    wall_offset = 0;
    recent_tick = {-1, 0};
}

int pal_uptime_timeval(pal_timeval *out)
{
    struct timeval tv {};
    long up;
    // On the system's clocks the uptime is read again only when the wall clock's second moved:
    // within one second of the wall clock the uptime cannot move the offset past its +-2 s
    // band, so one clock read per call suffices (the scheduler reads this on every timer add).
    if (clock_src == &kSystemClock) {
        static time_t last_wall = -1;
        static long last_up;
        clock_src->wall(&tv);
        if (tv.tv_sec != last_wall) {
            if (clock_src->uptime(&up) != 0) return RESULT_ERROR;
            last_wall = tv.tv_sec;
            last_up = up;
        }
        up = last_up;
    } else {
        if (clock_src->uptime(&up) != 0) return RESULT_ERROR;
        clock_src->wall(&tv);
    }

    if (up < uptime_last) uptime_wraps++;
    uptime_last = up;
    int64_t base = static_cast<int64_t>(uptime_wraps) * kUptimeWrapSeconds + up;
    int64_t drift = static_cast<int64_t>(tv.tv_sec) - base;
    if (drift + wall_offset < -2 || drift + wall_offset > 2) wall_offset = -drift;

    out->tv_sec = static_cast<int32_t>(tv.tv_sec + wall_offset);
    out->tv_usec = static_cast<int32_t>(tv.tv_usec);
    return 0;
}

int pal_uptime_timeval_recent(pal_timeval *out, bool not_behind)
{
    if (clock_src != &kSystemClock) return pal_uptime_timeval(out);
    struct timespec tick {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &tick);
    if (tick.tv_sec != recent_tick.tv_sec || tick.tv_nsec != recent_tick.tv_nsec) {
        if (pal_uptime_timeval(&recent_value) != 0) return RESULT_ERROR;
        recent_tick = tick;
        *out = recent_value;
        return 0;
    }
    *out = recent_value;
    if (not_behind) {
        static const int32_t tick_us = [] {
            struct timespec res {};
            if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0 || res.tv_sec != 0) return 4000;
            return static_cast<int32_t>((res.tv_nsec + 999) / 1000);
        }();
        // The seconds wrap as the uptime's do.
        if ((out->tv_usec += tick_us) >= 1000000) {
            out->tv_usec -= 1000000;
            out->tv_sec = static_cast<int32_t>(static_cast<uint32_t>(out->tv_sec) + 1);
        }
    }
    return 0;
}

uint32_t pal_uptime_seconds()
{
    pal_timeval tv;
    if (pal_uptime_timeval(&tv) != 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(tv.tv_sec);
}
