// Creation and teardown of the library root record (lib/base/lib_globals.h). This room sits
// above every room it sets up, and fills their hook slots that reach rooms above them.
#pragma once

#include "lib/base/lib_globals.h"

// The new record (program name at most 15 characters), or NULL when a step fails.
lib_globals *lib_globals_create(const char *progname);
// Frees the record and everything hung on it; 0 (also for NULL).
int lib_globals_finish(lib_globals *g);
