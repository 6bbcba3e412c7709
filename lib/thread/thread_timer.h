// The scheduler's timer store, internal to the scheduler: four lists, each a sorted linked list
// with a min-heap beside it (see thread_timer_heap in thread.h).
#pragma once

#include <cstdint>

struct thread;
struct thread_master;

// Signed 32-bit comparison of expiries (seconds, then microseconds) so that a wrapping clock
// still orders them: -1, 0 or 1.
int thread_timeval_cmp(int32_t sec_a, int32_t usec_a, int32_t sec_b, int32_t usec_b);

// Puts a timer (expiry set) on the round-robin list and advances the round-robin index.
void thread_timer_insert(thread_master *m, thread *t);
// Takes a pending timer off its list or heap; its links are cleared.
void thread_timer_remove(thread_master *m, thread *t);
// Frees every pending timer record and the heaps' arrays (master teardown).
void thread_timer_free_all(thread_master *m);
// Gives a record back to the scheduler's record pool (master teardown) and counts it off.
void thread_record_free(thread_master *m, thread *t);
