// mcdbd's start-up, shutdown and the records it hangs on the library globals: the lib_ops hooks,
// the daemon extension (two message buffers and the MRIB client) and the process-wide pointer.
#pragma once

#include <cstdint>

#include "mcdbd/lib_msgbuf.h"

struct lib_globals;
struct mcdb_master;
struct mrib_msg_client;

inline constexpr uint32_t MCDBD_MODULE_ID = 46;
inline constexpr const char *MCDBD_PROCESS_NAME = "mcdbd";
inline constexpr const char *MCDBD_PID_FILE = "/var/run/mcdbd.pid";
// The address -h names for bug reports.
inline constexpr const char *MCDBD_BUG_ADDRESS = "support@switch.example";
inline constexpr const char *MCDBD_VERSION_HOST = "x86_64-pc-linux-gnu";

struct lib_ops;
using lib_ops_hook_fn = int (*)(lib_globals *g);
using lib_ops_server_create_fn = void *(*)(lib_ops *ops);
using lib_ops_server_fn = int (*)(lib_ops *ops);
using lib_ops_server_event_fn = int (*)(lib_ops *ops, int a, int b, int c);

// Start/stop and message-server hooks of the daemon; zero-filled at creation.
struct lib_ops {
    lib_globals *owner;
    lib_ops_hook_fn start;
    lib_ops_hook_fn stop;
    lib_ops_hook_fn start2;  // not set by mcdbd; called only for other module ids
    lib_ops_hook_fn stop2;
    void *server;  // the message server record (mcdb_msg_server)
    lib_ops_server_create_fn server_create;
    lib_ops_server_event_fn server_event;
    lib_ops_server_fn server_start;
    lib_ops_server_fn server_destroy;
    uint32_t debug;  // spare word: the message server's debug switch
};

struct mcdb_globals {
    lib_msgbuf *buf1;
    lib_msgbuf *buf2;
    mrib_msg_client *mrib;
};

// The daemon's ops record (NULL before step 5 and after shutdown).
extern lib_ops *mcdb_lib_ops;
// The daemon's globals (process-wide pointer kept at step 8).
extern lib_globals *mcdb_lib_globals;

mcdb_globals *mcdb_globals_get(const lib_globals *g);
mcdb_globals *mcdb_globals_create(lib_globals *g);

// The whole program: options, the start-up steps and the loop; returns only through exit().
int mcdbd_main(int argc, char **argv);

// Start sequence of step 13: 0, or -1 / RESULT_ERROR.
int mcdb_start(lib_globals *g);
// Library teardown through the ops record, then lib_globals_finish. 0.
int lib_terminate(lib_globals *g);
// Frees the daemon extension (the master of VR 0, the MRIB client, the buffers).
void mcdb_globals_deinit(lib_globals *g);
// Ordered SIGINT shutdown; ends the process with status 0.
[[noreturn]] void mcdb_shutdown(lib_globals *g);
// Logs reason at level errors (standard error while no daemon log exists), tears the daemon down
// and ends the process with status 0.
[[noreturn]] void mcdb_fatal_exit(lib_globals *g, const char *reason);
// Logs one line at level errors whatever the debug flags.
void mcdb_log_error_always(lib_globals *g, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Non-zero once SIGINT was received (the handler only records it).
extern volatile int mcdb_sigint_pending;
void mcdb_sigint(int sig);

mcdb_master *mcdb_master_lookup(lib_globals *g, uint32_t vr_id);

// Step 17: registration of the AgentX MIB groups (mcdbd/mcdb_mib.cpp).
void mcdb_agentx_init(lib_globals *g);
// Step 18: the daemon's command sets and configuration writers beyond the library's.
void mcdb_cli_init(lib_globals *g);
