// Fault management's command: "show proc-names", installed with the fault group at start-up.
#pragma once

struct lib_globals;

// Installs "show proc-names" and registers the "FREC" group and the notification printer
// (lib/log/lib_fm.h). The command tree must exist.
void fmCliInit(lib_globals *g);
