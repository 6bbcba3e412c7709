// Logging at level 5 (notifications).
#include "lib/log/log_notice.h"

#include <cstdarg>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"

// Hands the arguments on as a va_list; with null globals, or neither record set, zlog_vprintf is
// given a null record.
void zlog_notice(lib_globals *g, const char *format, ...)
{
    zlog *zl = nullptr;
    if (g != nullptr) zl = g->log_daemon ? g->log_daemon : g->log_default;
    va_list args;
    va_start(args, format);
    zlog_vprintf(g, zl, ZLOG_NOTIFICATIONS, format, args);
    va_end(args);
}
