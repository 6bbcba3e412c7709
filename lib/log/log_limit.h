// Rate limit of a log line repeated from one packet or peer: each call site keeps one record; a
// burst of lines passes per window, the rest are counted and reported in one line at its end.
#pragma once

#include <cstdint>

struct lib_globals;
struct thread;

constexpr uint32_t ZLOG_LIMIT_BURST = 5;      // lines written per window and call site
constexpr int32_t ZLOG_LIMIT_INTERVAL_S = 5;  // window length
constexpr int ZLOG_LIMIT_LAST_SIZE = 128;     // head of the last suppressed line kept

// One call site's state; zero-initialised (a function-local static, see ZLOG_LIMITED). The
// first line opens a window on g's scheduler; when the window ends, a line
// "N similar lines suppressed (last: ...)" reports what was held back, at the level of the
// last suppressed line, and the next line opens a new window.
struct zlog_limit {
    zlog_limit *next;  // every record in use, so a globals teardown can close its windows
    bool linked;
    lib_globals *g;   // globals of the open window; NULL: no window open
    thread *t_end;    // end of the window
    uint32_t passed;  // lines written in the window
    uint32_t suppressed;
    int level;  // of the last suppressed line
    char last[ZLOG_LIMIT_LAST_SIZE];
};

// Writes the line through the daemon record (as zlog_warning and its kin do) unless the call
// site's window has passed its burst. Without globals or a scheduler every line is written.
void zlog_limited(zlog_limit *l, lib_globals *g, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Ends g's open windows now: their suppressed counts are written and their timers cancelled.
// Called by zlog_globals_finish before the records close; tests call it to end a window.
void zlog_limit_flush(lib_globals *g);

// One rate-limited line per call site: ZLOG_LIMITED(g, ZLOG_WARNINGS, "bad %d", x).
#define ZLOG_LIMITED(g, level, format, ...)                                   \
    do {                                                                      \
        static zlog_limit zlog_limit_site_;                                   \
        zlog_limited(&zlog_limit_site_, (g), (level), format, ##__VA_ARGS__); \
    } while (0)
