// Core: the debug line every module logs through.
#include <cstdarg>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"
#include "sysmd/sysm_root.h"

// Tests the switch first, so a disabled line costs neither the lookup of the globals nor any
// formatting; without globals, zlog_vprintf gets a null log daemon.
void sysm_debug_vlog(bool on, int level, const char *format, va_list args)
{
    if (!on) return;
    lib_globals *g = sysm_lib_globals();
    zlog_vprintf(g, g != nullptr ? g->log_daemon : nullptr, level, format, args);
}

void sysm_debug_log(bool on, int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sysm_debug_vlog(on, level, format, args);
    va_end(args);
}
