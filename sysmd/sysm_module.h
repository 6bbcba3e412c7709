// Composition: the module table (id, name, init, shutdown) that starts every module and fills
// its module-state slot, the making and freeing of the daemon master of VR 0 (the records
// themselves are the root's: sysm_root.h), the table of the questions the modules answer for
// each other, and the no-debug table behind "no debug all".
//
// Every module has one shape (X is its name, files it does not need are left out):
// - sysm_X.h / sysm_X.cpp: its record and operations (what the commands, the AgentX side and the
//   other modules' hook slots call); no command, show or file text.
// - sysm_X_cli.cpp: its commands, its shows and its own running-configuration lines
//   (sysm_X_config_write); sysm_config.cpp only calls the writers in the order of the blocks.
// - pal_X.h / pal_X.cpp: what it writes to files and the programs it runs, as jobs of the one
//   job mechanism (sysm_job.h); no command text.
// A module logs its debug lines through sysm_debug_log and builds text with str_appendf; its
// commands use lib/cli/cli_cmd.h (CLI_CMD, CLI_HELP, cli_say, the error table) and the mode
// names of lib/cli/cli.h.
#pragma once

#include <cstdint>

#include "sysmd/sysm_root.h"

struct lib_globals;
struct list;
struct vector;
struct vr;
struct cli_context;

using sysm_module_fn = int (*)();

// One row of the module table.
struct sysm_module {
    uint32_t id;
    char name[32];
    sysm_module_fn init;
    sysm_module_fn shutdown;
};

// The table, ended by the row whose id is SYSM_MODULE_MAX.
extern const sysm_module sysm_module_table[];

// Walks the table from the first row to the end marker: calls each init once and logs
// "SysMgmt: %s module init returned %d" (level 6); a failing init stops nothing. Returns the
// number of inits called.
int sysm_module_table_run(lib_globals *g, const sysm_module *table);

using sysm_debug_off_fn = void (*)();
// One row of the no-debug table.
struct sysm_no_debug {
    uint32_t id;
    sysm_debug_off_fn off;
};
extern const sysm_no_debug sysm_no_debug_table[];
// Calls every row's function of the table in order until the end marker; the number called.
int sysm_no_debug_table_run(const sysm_no_debug *table);
// Handler of "no debug all" and "undebug all": the whole no-debug table; 0, prints nothing.
int sysm_no_debug_all(cli_context *ctx, int argc, char **argv);
// Installs "no debug all" (CLI_MODE_EXEC_INTERNAL) and "undebug all" (exec, privilege 16).
void sysm_no_debug_cli_init(lib_globals *g);

// Step 8: the master with its empty lists and one-slot vectors, hung on v. NULL without memory
// (what is made is freed again).
sysm_master *sysm_master_create(lib_globals *g, vr *v);
// Step 9: maps the two shared pages. 0, or -1 (nothing left mapped).
int sysm_master_pages_map(sysm_master *m);
void sysm_master_pages_unmap(sysm_master *m);
// Frees the master and unhooks it from its VR.
void sysm_master_free(sysm_master *m);
