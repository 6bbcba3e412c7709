// The scheduler's timer store. Each of the four lists keeps the order of one list sorted by
// (expiry, insertion order): timers that expire at or after the list's floor are appended (the
// common case: most timers are re-armed for a fixed interval), earlier ones wait in a binary
// min-heap beside the list, ordered by (expiry, insertion number). The next timer of a list is
// the heap's top when it expires before the list's head, else the head (see thread_timer_heap).
// A heap record keeps its position and insertion number in its unused list links.
// Cost: append O(1), heap insert and removal O(log n), list removal O(1).
#include "lib/thread/thread_timer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/base/memory.h"
#include "lib/thread/thread.h"

namespace {

// A heap record's insertion number and position, in its list links (0 when it leaves).
uint32_t seq_of(const thread *t)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->next));
}

void set_seq(thread *t, uint32_t seq)
{
    t->next = reinterpret_cast<thread *>(static_cast<uintptr_t>(seq));
}

uint32_t pos_of(const thread *t)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t->prev));
}

int cmp_expiry(const thread *a, const thread *b)
{
    return thread_timeval_cmp(a->u.sec, a->usec, b->u.sec, b->usec);
}

// Strict order of the heap: expiry, then insertion number.
bool timer_before(const thread *a, const thread *b)
{
    int c = cmp_expiry(a, b);
    return c < 0 || (c == 0 && seq_of(a) < seq_of(b));
}

void heap_place(thread_timer_heap *h, uint32_t i, thread *t)
{
    h->slot[i] = t;
    t->prev = reinterpret_cast<thread *>(static_cast<uintptr_t>(i));
}

void heap_sift_up(thread_timer_heap *h, uint32_t i, thread *t)
{
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!timer_before(t, h->slot[parent])) break;
        heap_place(h, i, h->slot[parent]);
        i = parent;
    }
    heap_place(h, i, t);
}

void heap_sift_down(thread_timer_heap *h, uint32_t i, thread *t)
{
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= h->count) break;
        if (child + 1 < h->count && timer_before(h->slot[child + 1], h->slot[child])) child++;
        if (!timer_before(h->slot[child], t)) break;
        heap_place(h, i, h->slot[child]);
        i = child;
    }
    heap_place(h, i, t);
}

void heap_push(thread_timer_heap *h, thread *t)
{
    if (h->count == h->size) {
        uint32_t size = h->size ? h->size * 2 : 64;
        h->slot =
            static_cast<thread **>(mfh_realloc(MTYPE_THREAD, h->slot, size * sizeof *h->slot));
        h->size = size;
    }
    heap_sift_up(h, h->count++, t);
}

void heap_remove(thread_timer_heap *h, thread *t)
{
    uint32_t i = pos_of(t);
    t->next = t->prev = nullptr;
    t->in_heap = 0;
    thread *last = h->slot[--h->count];
    if (i == h->count) return;
    // The last record fills the hole and moves whichever way restores the order.
    if (i > 0 && timer_before(last, h->slot[(i - 1) / 2]))
        heap_sift_up(h, i, last);
    else
        heap_sift_down(h, i, last);
}

// Insertion numbers are 32 bits. Before the counter wraps, the heap records are numbered again
// from 0 in their old order, so every comparison keeps its result; this costs O(n log n) once
// every 4 billion heap insertions.
void timer_renumber(thread_master *m)
{
    std::vector<thread *> all;
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        const thread_timer_heap *h = &m->timer_heap[i];
        all.insert(all.end(), h->slot, h->slot + h->count);
    }
    std::sort(all.begin(), all.end(),
              [](const thread *a, const thread *b) { return seq_of(a) < seq_of(b); });
    uint32_t n = 0;
    for (thread *t : all) set_seq(t, n++);
    m->timer_seq = n;
}

void floor_set(thread_timer_heap *h, const thread *t)
{
    h->floor_sec = t->u.sec;
    h->floor_usec = t->usec;
    h->floor_set = true;
}

}  // namespace

int thread_timeval_cmp(int32_t sec_a, int32_t usec_a, int32_t sec_b, int32_t usec_b)
{
    auto ds = static_cast<int32_t>(static_cast<uint32_t>(sec_a) - static_cast<uint32_t>(sec_b));
    if (ds != 0) return ds < 0 ? -1 : 1;
    auto du = static_cast<int32_t>(static_cast<uint32_t>(usec_a) - static_cast<uint32_t>(usec_b));
    return du < 0 ? -1 : (du > 0 ? 1 : 0);
}

void thread_timer_insert(thread_master *m, thread *t)
{
    uint32_t i = m->timer_rr;
    thread_list *list = &m->timer[i];
    thread_timer_heap *h = &m->timer_heap[i];
    t->index = static_cast<uint8_t>(i);
    t->in_heap = 0;
    if (list->count == 0) h->floor_set = false;
    if (!h->floor_set || thread_timeval_cmp(t->u.sec, t->usec, h->floor_sec, h->floor_usec) >= 0) {
        thread_list_append(list, t);
        floor_set(h, t);
    } else {
        if (m->timer_seq == UINT32_MAX) timer_renumber(m);
        set_seq(t, m->timer_seq++);
        t->in_heap = 1;
        heap_push(h, t);
        list->count++;
    }
    m->timer_rr = (i + 1) % THREAD_TIMER_LISTS;
}

void thread_timer_remove(thread_master *m, thread *t)
{
    int i = t->index % THREAD_TIMER_LISTS;
    thread_timer_heap *h = &m->timer_heap[i];
    if (t->in_heap) {
        heap_remove(h, t);
        m->timer[i].count--;
        // With the heap empty the floor may fall back to the list's tail.
        if (h->count == 0) {
            if (m->timer[i].tail != nullptr)
                floor_set(h, m->timer[i].tail);
            else
                h->floor_set = false;
        }
    } else {
        // A due record leaving the list's due part moves its end back (its predecessors are due).
        if (m->timer_due[i] == t) m->timer_due[i] = t->prev;
        thread_list_remove(&m->timer[i], t);
        if (m->timer[i].count == 0) h->floor_set = false;
    }
}

thread *thread_timer_next(thread_master *m, int i)
{
    thread *head = m->timer[i].head;
    const thread_timer_heap *h = &m->timer_heap[i];
    thread *top = h->count ? h->slot[0] : nullptr;
    if (head == nullptr) return top;
    if (top == nullptr) return head;
    // Equal expiries: the list's record was added first.
    return cmp_expiry(top, head) < 0 ? top : head;
}

void thread_timer_free_all(thread_master *m)
{
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        thread_timer_heap *h = &m->timer_heap[i];
        for (uint32_t k = 0; k < h->count; k++) {
            thread_record_free(m, h->slot[k]);
            m->timer[i].count--;
        }
        std::free(h->slot);
        *h = thread_timer_heap{};
        thread_list_free(m, &m->timer[i]);
    }
}
