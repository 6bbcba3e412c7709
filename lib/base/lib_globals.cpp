// The process-wide pointer to the daemon's library root record.
#include "lib/base/lib_globals.h"

lib_globals *lib_globals_process = nullptr;
