// Logging at level 5 (notifications) through the daemon's log record.
#pragma once

struct lib_globals;

// The daemon record, else the default record.
void zlog_notice(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
