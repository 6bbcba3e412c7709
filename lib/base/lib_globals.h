// The library root record of a daemon: created first in main(), passed to nearly every
// library operation, torn down last. Later parts of the library hang their records here.
#pragma once

#include <cstdint>

struct thread_master;
struct vector;
struct vr;
struct fm_context;

struct lib_globals {
    char progname[16];
    uint32_t module_id;
    thread_master *master;  // the event scheduler
    fm_context *fm;         // fault-management context
    vector *vr_vec;         // VRs by id; slot 0 is the default VR
    vr *vr_in_cxt;          // the current VR, reset to slot 0 by every fetch

    // --- interface registry and hooks (interface records) ---

    // --- log records (logging core) ---
};

// The process-wide pointer to the daemon's record (set by the first record created).
extern lib_globals *lib_globals_process;

// Raise hook of the fault-management facility for a memory fault of a process class.
// Returns 0 when a fault was raised; negative when the context has no group for the class.
using lib_fm_memory_fault_fn = int (*)(lib_globals *, int process_class);
extern lib_fm_memory_fault_fn lib_fm_memory_fault_raise;

// The new record (program name at most 15 characters), or NULL when a step fails.
lib_globals *lib_globals_create(const char *progname);
// Frees the record and everything hung on it; 0 (also for NULL).
int lib_globals_finish(lib_globals *g);
