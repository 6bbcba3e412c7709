// Fault management: fault groups with tables of fault definitions, raised fault instances,
// a raise counter and up to 20 notification hooks called for every raise.
#pragma once

#include <cstdint>

#include "lib/base/pal_time.h"

struct lib_globals;

constexpr int FM_CLASS_SLOTS = 13;
constexpr int FM_MAX_HOOKS = 20;
constexpr uint32_t FM_GROUP_ANY = 5;   // hook group filter: every event category
constexpr uint32_t FM_CLASS_ANY = 14;  // hook class: every class
constexpr int FM_FREC_CLASS = 9;       // slot of the "FREC" test group

struct fm_fault_def {
    uint32_t class_slot;
    uint16_t fault_id;
    uint16_t reserved;
    uint32_t category;  // event category 0-4
    uint32_t severity;  // 0-5
    uint32_t recovery;  // recovery action 0-7
    uint32_t cause;     // below 75
    char name[48];
};

struct fm_group {
    fm_fault_def *defs;
    uint16_t ndefs;
    char name[16];
};

// Called for every raise: (globals, hook argument, class, fault id, event category, severity,
// recovery action, cause, time seconds, time microseconds, length, pointer, file, line).
using fm_notify_fn = void (*)(lib_globals *, void *arg, uint32_t cls, uint32_t fault_id,
                              uint32_t category, uint32_t severity, uint32_t recovery,
                              uint32_t cause, int32_t sec, int32_t usec, uint32_t len, void *ptr,
                              const char *file, uint32_t line);

struct fm_hook {
    uint32_t group_filter;  // FM_GROUP_ANY or one event category
    uint32_t min_severity;
    uint32_t cls;  // FM_CLASS_ANY or one class
    fm_notify_fn handler;
    void *arg;
};

struct fm_instance {
    fm_instance *next;
    fm_instance *prev;
    fm_fault_def *def;
    uint32_t word;
    uint32_t len;
    void *ptr;
    uint32_t state;  // 1 raised
    uint32_t count;
    pal_timeval first;
    pal_timeval last;
    char file[32];
    uint32_t line;
    uint32_t seq;
};

struct fm_context {
    fm_group *groups[FM_CLASS_SLOTS];
    uint32_t raise_count;
    fm_hook hooks[FM_MAX_HOOKS];
    uint16_t nhooks;
    uint16_t nactive;
    struct {
        fm_instance *head;
        fm_instance *tail;
        uint32_t count;
    } faults;  // most recently raised first
    uint32_t words[2];
};

fm_context *fm_context_create();
void fm_context_free(fm_context *ctx);

// Registers the "FREC" group and the notification printer, each once (fmCliInit's part, in
// lib/cli/fm_cli.h).
void fm_frec_setup(fm_context *ctx);

// Raises fault definition 0 of the group in a class slot. 0, or -1 when the slot has no group
// with a definition.
int fm_raise(lib_globals *g, int cls, uint32_t len, void *ptr, const char *file, uint32_t line);

// Prints a notification on standard output (the hook fm_frec_setup registers; arg is the
// context).
void fmPrintNotification(lib_globals *g, void *arg, uint32_t cls, uint32_t fault_id,
                         uint32_t category, uint32_t severity, uint32_t recovery, uint32_t cause,
                         int32_t sec, int32_t usec, uint32_t len, void *ptr, const char *file,
                         uint32_t line);

const char *fm_category_name(uint32_t i);
const char *fm_severity_name(uint32_t i);
const char *fm_recovery_name(uint32_t i);
