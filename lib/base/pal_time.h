// The daemons' clock: seconds follow the system uptime (wall-clock jumps are absorbed),
// microseconds come from the wall clock. Tests replace the two sources through a seam.
#pragma once

#include <cstdint>
#include <sys/time.h>

struct pal_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};

// Fills out and returns 0; RESULT_ERROR (out untouched) when the uptime cannot be read.
int pal_uptime_timeval(pal_timeval *out);
// pal_uptime_timeval for a caller that reads it very often (the scheduler, on every timer add):
// on the system's clocks a reading is reused while the coarse monotonic clock (one tick, 1 to 4
// ms) has not moved since it was taken, which costs a few nanoseconds instead of a wall-clock
// read; so the value is never older than one tick. Other sources are read every time.
// not_behind moves a reused reading to the end of its tick, so it is never behind the present:
// a timer for later counts from it and never comes before its time (at most a tick after).
int pal_uptime_timeval_recent(pal_timeval *out, bool not_behind = false);
// Seconds of pal_uptime_timeval, 0xFFFFFFFF when it fails.
uint32_t pal_uptime_seconds();

// The system uptime in seconds, the value sysinfo() reports, read without a system call from
// clock_gettime(CLOCK_BOOTTIME) (the C library serves it from the vDSO). 0, or -1.
int pal_uptime_boottime(long *seconds);

// Milliseconds of the monotonic clock: deadlines of the bounded waits on peers.
int64_t pal_monotonic_ms();
// Nanoseconds of the monotonic clock: the time budgets of a callback's slices.
int64_t pal_monotonic_ns();

// Clock sources; by default pal_uptime_boottime() and gettimeofday().
struct pal_clock_source {
    int (*uptime)(long *seconds);     // 0 on success
    int (*wall)(struct timeval *tv);  // 0 on success
};
// Replaces the sources (nullptr restores the system's) and forgets wraps and offsets.
void pal_clock_set_source(const pal_clock_source *src);
