// Rate limit of repeated log lines: per call site, a burst per window on the scheduler's timer,
// then one "N similar lines suppressed" line when the window ends.
#include "lib/log/log_limit.h"

#include <cstdarg>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"
#include "lib/net/lib_printf.h"
#include "lib/thread/thread.h"

namespace {

zlog_limit *limits_in_use = nullptr;

void write_line(lib_globals *g, int level, const char *text)
{
    zlog *zl = g ? (g->log_daemon ? g->log_daemon : g->log_default) : nullptr;
    zlog_printf(g, zl, level, "%s", text);
}

// Closes the window: the count (if any) is written and the next line opens a new one.
void window_end(zlog_limit *l)
{
    lib_globals *g = l->g;
    uint32_t n = l->suppressed;
    l->g = nullptr;
    l->t_end = nullptr;
    l->passed = 0;
    l->suppressed = 0;
    if (n == 0) return;
    char line[ZLOG_LIMIT_LAST_SIZE + 64];
    lib_snprintf(line, sizeof line, "%u similar lines suppressed (last: %s)", n, l->last);
    write_line(g, l->level, line);
}

int window_timer(thread *t)
{
    window_end(static_cast<zlog_limit *>(t->arg));
    return 0;
}

}  // namespace

void zlog_limited(zlog_limit *l, lib_globals *g, int level, const char *format, ...)
{
    char text[ZLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    lib_vsnprintf(text, sizeof text, format, args);
    va_end(args);

    if (l == nullptr || g == nullptr || g->master == nullptr) {
        write_line(g, level, text);
        return;
    }
    if (!l->linked) {
        l->next = limits_in_use;
        limits_in_use = l;
        l->linked = true;
    }
    // A window left open by other globals (a test's earlier record) is closed first.
    if (l->g != nullptr && l->g != g) zlog_limit_flush(l->g);
    if (l->g == nullptr) {
        l->t_end = thread_add_timer(g, window_timer, l, ZLOG_LIMIT_INTERVAL_S);
        if (l->t_end == nullptr) {  // no timer: no window to count in
            write_line(g, level, text);
            return;
        }
        l->g = g;
    }
    if (l->passed < ZLOG_LIMIT_BURST) {
        l->passed++;
        write_line(g, level, text);
        return;
    }
    l->suppressed++;
    l->level = level;
    std::strncpy(l->last, text, sizeof l->last - 1);
    l->last[sizeof l->last - 1] = '\0';
}

void zlog_limit_flush(lib_globals *g)
{
    for (zlog_limit *l = limits_in_use; l != nullptr; l = l->next) {
        if (l->g != g || g == nullptr) continue;
        if (l->t_end != nullptr) thread_cancel(l->t_end);
        l->t_end = nullptr;
        window_end(l);
    }
}
