// Fuzz targets keep the daemon's logging off: without a log record every line goes to standard
// error, one or more per input, which slows the run and buries libFuzzer's own report.
#pragma once

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/log/log.h"

// Gives g a fallback record with no destination: lines are still formatted (that code is
// fuzzed as well) but written nowhere. Teardown of the globals frees it.
inline void fuzz_log_off(lib_globals *g)
{
    auto *zl = static_cast<zlog *>(mfh_calloc(sizeof(zlog)));
    zl->set = 1;
    zl->maskpri = ZLOG_DEBUGGING;
    g->log_default = zl;
}
