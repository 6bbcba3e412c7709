// The scheduler's timer store, internal to the scheduler: four lists, each a sorted linked list
// with a min-heap beside it (see thread_timer_heap in thread.h).
#pragma once

#include <cstdint>

#include "lib/base/pal_time.h"

struct lib_globals;
struct thread;
struct thread_master;

// in_heap of a ready record that stands for a due embedded timer (its index holds the kind).
constexpr uint8_t THREAD_IN_HEAP_EMBEDDED = 2;

// Signed 32-bit comparison of expiries (seconds, then microseconds) so that a wrapping clock
// still orders them: -1, 0 or 1.
int thread_timeval_cmp(int32_t sec_a, int32_t usec_a, int32_t sec_b, int32_t usec_b);

// The expiry of a timer due in seconds from now: from the end of a reused clock reading's tick
// (so it never comes early), the seconds wrapping as the uptime's do.
pal_timeval thread_timer_expiry_in(int32_t seconds);
// Whole seconds from now until an expiry of sec, 0 when it has passed.
int32_t thread_timer_seconds_until(int32_t sec);

// Puts a timer (expiry set) on the round-robin list and advances the round-robin index.
void thread_timer_insert(thread_master *m, thread *t);
// Takes a pending timer off its list or heap; its links are cleared.
void thread_timer_remove(thread_master *m, thread *t);
// The expiry of list i's earliest timer; false when the list is empty.
bool thread_timer_earliest(thread_master *m, int i, int32_t *sec, int32_t *usec);
// Takes list i's earliest timer when it is due at now: a record, or for an embedded timer a
// record that stands for it (THREAD_IN_HEAP_EMBEDDED); NULL when none is due.
thread *thread_timer_take_due(thread_master *m, int i, pal_timeval now);
// A record that stands for an embedded timer is about to run: the timer stops running.
void thread_timer_fired(thread *t);
// Frees every pending timer record and the heaps' arrays (master teardown).
void thread_timer_free_all(thread_master *m);
// A record from the unuse list or the pool, with master and globals set (thread.cpp).
thread *thread_record_get(thread_master *m, lib_globals *g);
// The number of a callback name (thread.cpp).
uint16_t thread_name_intern(const char *name);
// Gives a record back to the scheduler's record pool (master teardown) and counts it off.
void thread_record_free(thread_master *m, thread *t);
