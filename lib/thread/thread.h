// The single-threaded event scheduler: one-shot records of read, write, timer and event kinds,
// three ready lists, four round-robin timer lists and a pending-read list around one select();
// every callback's run time is measured and one over 500 ms is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/select.h>

#include "lib/base/pal_time.h"

struct lib_globals;
struct thread_master;
struct thread;

enum thread_type : uint8_t {
    THREAD_READ = 0,
    THREAD_WRITE = 1,
    THREAD_TIMER = 2,
    THREAD_EVENT = 3,
    THREAD_READY = 4,
    THREAD_UNUSED = 5,
    THREAD_READ_HIGH = 6,
    THREAD_READ_PEND = 7,
    THREAD_EVENT_LOW = 8,
    THREAD_WRITE_HIGH = 9,
    THREAD_RUNNING = 10,  // fetched by thread_fetch: its callback runs, recycled after it
};

enum : uint8_t { THREAD_PRIORITY_HIGH = 0, THREAD_PRIORITY_MIDDLE = 1, THREAD_PRIORITY_LOW = 2 };

using thread_func = int (*)(thread *);

// 64 bytes: a large table keeps two or more timers pending per entry.
struct thread {
    // Links in the list the record is on. A timer waiting in its list's heap (in_heap) is on no
    // linked list: these two words hold its heap position and insertion number instead.
    thread *next;
    thread *prev;
    thread_master *master;
    lib_globals *globals;
    thread_func func;
    void *arg;
    uint8_t type;
    uint8_t priority;  // ready list of a THREAD_READY record
    uint8_t index;     // timer list of a timer
    uint8_t in_heap;   // a timer waiting in its list's heap (in the padding before u)
    union {
        int32_t fd;   // read and write kinds
        int32_t sec;  // timer expiry seconds
        int32_t val;  // event value
    } u;
    int32_t usec;      // timer expiry microseconds
    uint16_t name_id;  // the callback's name for the slow-callback report (thread_name)
};

struct thread_list {
    thread *head;
    thread *tail;
    uint32_t count;
};

constexpr int THREAD_TIMER_LISTS = 4;

// A timer list is the linked list plus a binary min-heap beside it: a timer that expires at or
// after the list's floor (the latest expiry appended; back to the list's tail when the heap
// empties, unset when both are empty) is appended
// in O(1), an earlier one goes into the heap, ordered by (expiry, insertion number), in
// O(log n). A timer in the list with the expiry of one in the heap was therefore added before
// it, so the list's next timer is the heap's top when it expires earlier than the list's head,
// else the head: the order of one list sorted by expiry, equal expiries in insertion order. The
// list's count covers the records of both.
// A heap slot holds a record or, tagged with bit 0, an embedded timer (thread_timer below).
// An embedded timer always waits in the heap: after one goes in at or after the floor, the floor
// is its expiry and strict, so a record of that same expiry added later goes into the heap too.
struct thread_timer_heap {
    uintptr_t *slot;
    uint32_t count;
    uint32_t size;  // slots allocated
    int32_t floor_sec, floor_usec;
    bool floor_set;
    bool floor_strict;  // only records expiring after the floor are appended
};

// A timer kept inside its owner's record, 16 bytes in place of a pointer to a 64-byte record,
// for tables with a timer per entry. It takes its place among the other timers as a record
// would (the round-robin list, then expiry, then insertion order); when due it becomes a record
// on the ready list like any timer, whose callback gets the owner as its argument. Zero-filled:
// not running.
struct thread_timer {
    int32_t sec;  // expiry; when due, the ready record it became (in these 8 bytes)
    int32_t usec;
    uint32_t seq;    // insertion number in its list's heap
    uint32_t state;  // kind (bits 26-31), timer list (24-25), heap position + 1 (0-23)
};

// What runs when an embedded timer expires: the callback, its name, and where the timer sits in
// its owner (the callback's arg is the owner). Static objects: THREAD_TIMER_KIND.
struct thread_timer_kind {
    thread_func func;
    const char *name;
    size_t offset;
};
#define THREAD_TIMER_KIND(type, member, f) (thread_timer_kind{(f), #f, offsetof(type, member)})

struct thread_master {
    thread_list ready[3];
    uint32_t timer_rr;  // the timer list the next timer goes to
    // Timer wheel of module 9; kept for layout, never used by these daemons.
    uint32_t wheel_base;
    uint32_t wheel_granularity;
    uint32_t wheel_count;
    int32_t wheel_start_sec;
    int32_t wheel_start_usec;
    thread_list timer[THREAD_TIMER_LISTS];
    thread_list *wheel;
    thread_list read_pend;
    thread_list read_high;
    thread_list read;
    thread_list write_high;
    thread_list write;
    thread_list event;
    thread_list event_low;
    thread_list unuse;
    fd_set readfd;
    fd_set writefd;
    fd_set exceptfd;
    int32_t max_fd;  // highest descriptor ever added
    uint32_t alloc;  // records allocated
    thread_timer_heap timer_heap[THREAD_TIMER_LISTS];
    uint32_t timer_seq;  // insertion number of the next timer that goes into a heap
    // Due timers left in place: when a pass finds every timer of list i due (its heap empty),
    // the list itself is served as ready, from its head through timer_due[i] (the tail at that
    // pass), instead of moving each record to a ready list; the lists whose timers are served
    // this way come first, so the order is the one the moves would give. NULL: none.
    thread *timer_due[THREAD_TIMER_LISTS];
    lib_globals *timer_globals;  // the globals of the ready records of embedded timers
};

thread_master *thread_master_create();
void thread_master_finish(thread_master *m);

// Every add names its callback: the macros pass the function's own spelling, kept in the record
// for the slow-callback report. A helper that schedules a callback it was handed takes a
// thread_named_func (THREAD_NAMED(f) at its caller) and calls the *_named form.
thread *thread_add_read_named(lib_globals *g, thread_func func, void *arg, int fd,
                              const char *name);
thread *thread_add_read_high_named(lib_globals *g, thread_func func, void *arg, int fd,
                                   const char *name);
thread *thread_add_read_pend_named(lib_globals *g, thread_func func, void *arg, const char *name);
thread *thread_add_write_named(lib_globals *g, thread_func func, void *arg, int fd,
                               const char *name);
thread *thread_add_timer_named(lib_globals *g, thread_func func, void *arg, int32_t seconds,
                               const char *name);
thread *thread_add_timer_timeval_named(lib_globals *g, thread_func func, void *arg, int32_t seconds,
                                       int32_t microseconds, const char *name);
thread *thread_add_event_named(lib_globals *g, thread_func func, int32_t value, const char *name);

#define thread_add_read(g, f, a, fd) thread_add_read_named((g), (f), (a), (fd), #f)
#define thread_add_read_high(g, f, a, fd) thread_add_read_high_named((g), (f), (a), (fd), #f)
#define thread_add_read_pend(g, f, a) thread_add_read_pend_named((g), (f), (a), #f)
#define thread_add_write(g, f, a, fd) thread_add_write_named((g), (f), (a), (fd), #f)
#define thread_add_timer(g, f, a, s) thread_add_timer_named((g), (f), (a), (s), #f)
#define thread_add_timer_timeval(g, f, a, s, us) \
    thread_add_timer_timeval_named((g), (f), (a), (s), (us), #f)
#define thread_add_event(g, f, v) thread_add_event_named((g), (f), (v), #f)

// A timer due in ms milliseconds: the timeval form with the seconds and microseconds it takes.
inline thread *thread_add_timer_msec_named(lib_globals *g, thread_func func, void *arg, int64_t ms,
                                           const char *name)
{
    return thread_add_timer_timeval_named(g, func, arg, static_cast<int32_t>(ms / 1000),
                                          static_cast<int32_t>(ms % 1000 * 1000), name);
}
#define thread_add_timer_msec(g, f, a, ms) thread_add_timer_msec_named((g), (f), (a), (ms), #f)

// A callback and its name, for helpers that schedule what their caller hands them.
struct thread_named_func {
    thread_func func;
    const char *name;
};
#define THREAD_NAMED(f) (thread_named_func{(f), #f})

// The name an add operation gave the record's callback (NULL for a record made otherwise).
const char *thread_name(const thread *t);

int thread_cancel(thread *t);
int thread_add_unuse(thread_master *m, thread *t);
int32_t thread_timer_remaining(const thread *t);

// Waits until a record is runnable and returns it, without a copy: the record stays the
// scheduler's (type THREAD_RUNNING) and thread_call recycles it once its callback returned, so
// a callback that adds a record gets another one. NULL when select() fails. The daemons' loop:
//   for (thread *t; (t = thread_fetch(g)) != nullptr;) thread_call(t);
thread *thread_fetch(lib_globals *g);
// The same wait, the record copied to fetch and recycled at once (a callback that adds a record
// reuses it); returns fetch, or NULL when select() fails.
thread *thread_wait_runnable(lib_globals *g, thread *fetch);
// Runs the fetched record's callback and measures its wall time on the monotonic clock; a run
// longer than THREAD_SLOW_CALLBACK_MS is reported through the slow-callback hook. A record of
// thread_fetch is recycled afterwards (unless its callback cancelled it).
int thread_call(thread *t);

// The earliest timer of timer list i (0..3), NULL when the list is empty or its earliest timer
// is an embedded one.
thread *thread_timer_next(thread_master *m, int i);

// Starts an embedded timer (restarts it when it runs) of kind for seconds; the kind object
// lives as long as the program (at most 63 kinds).
void thread_timer_start(lib_globals *g, thread_timer *tt, const thread_timer_kind *kind,
                        int32_t seconds);
// Stops it, whether waiting or already due; nothing when it does not run.
void thread_timer_stop(lib_globals *g, thread_timer *tt);
// Waiting or due, its callback not yet started.
bool thread_timer_running(const thread_timer *tt);
// Seconds until its expiry as thread_timer_remaining counts them; 0 when due or not running.
int32_t thread_timer_left(const thread_timer *tt);

constexpr unsigned long THREAD_SLOW_CALLBACK_MS = 500;
// Receives "callback <name> ran <ms> ms" reports with what the callback was handling ("" when
// nothing was said, see thread_activity_set); the logger's slot, filled by whatever creates the
// library globals. Without a hook the line goes to standard error, followed by
// ' handling "<activity>"' when there is one.
using thread_slow_hook_fn = void (*)(lib_globals *g, const char *name, const char *activity,
                                     unsigned long ms);
void thread_set_slow_hook(thread_slow_hook_fn fn);

// What the running callback is handling, for its slow-callback report: whatever dispatches work
// inside a callback says so (the command tree names the command by its fixed words, never its
// arguments; the background runner a completion by its program, "program ssh-keygen"; a job's
// step end, timer or program, names the job's owner and the step, "NTP: wait"). Cleared before
// every callback; the last label set during a callback is the one reported. At most
// THREAD_ACTIVITY_MAX - 1 bytes are kept, control bytes dropped; NULL clears.
constexpr size_t THREAD_ACTIVITY_MAX = 64;
void thread_activity_set(const char *label);
// The label set since the current callback began ("" when none).
const char *thread_activity();
// Work a callback leaves to finish before the next callback runs: thread_call runs the hook after
// every callback, inside its measured time (the data-plane link reads the answers to the requests
// the callback sent together). One slot, filled by a higher room; NULL empties it.
using thread_call_end_fn = void (*)();
void thread_set_call_end_hook(thread_call_end_fn fn);
// True while thread_call runs a callback (or its end hook): work started now is finished by the
// end hook before the next callback.
bool thread_in_call();

// Test seam: the monotonic clock of the measurement, in nanoseconds (nullptr restores it).
using thread_clock_fn = int64_t (*)();
void thread_set_run_clock(thread_clock_fn fn);

// List primitives.
uint32_t thread_list_append(thread_list *list, thread *t);
void thread_list_remove(thread_list *list, thread *t);
thread *thread_list_pop_head(thread_list *list);
void thread_list_free(thread_master *m, thread_list *list);

// a - b with microseconds normalised into 0..999,999; a negative result becomes 0 s 10 us and
// seconds above 1,000,000 become 1,000,000.
struct timeval thread_timeval_subtract(pal_timeval a, pal_timeval b);

// Test seam: the select() the fetch calls (nullptr restores the system's).
using thread_select_fn = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
void thread_set_select(thread_select_fn fn);
