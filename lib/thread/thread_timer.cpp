// The scheduler's timer store. Each of the four lists keeps the order of one list sorted by
// (expiry, insertion number): timers that expire at or after the tail are appended (the common
// case: most timers are re-armed for a fixed interval), earlier ones wait in a binary min-heap
// beside the list. The next timer of a list is the smaller of the list's head and the heap's top.
// Cost: append O(1), heap insert and removal O(log n), list removal O(1).
#include "lib/thread/thread_timer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lib/base/memory.h"
#include "lib/thread/thread.h"

namespace {

// Strict order of the store: expiry, then insertion number.
bool timer_before(const thread *a, const thread *b)
{
    int c = thread_timeval_cmp(a->u.sec, a->usec, b->u.sec, b->usec);
    return c < 0 || (c == 0 && a->seq < b->seq);
}

void heap_place(thread_timer_heap *h, uint32_t i, thread *t)
{
    h->slot[i] = t;
    t->heap_slot = i + 1;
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
    uint32_t i = t->heap_slot - 1;
    t->heap_slot = 0;
    thread *last = h->slot[--h->count];
    if (i == h->count) return;
    // The last record fills the hole and moves whichever way restores the order.
    if (i > 0 && timer_before(last, h->slot[(i - 1) / 2]))
        heap_sift_up(h, i, last);
    else
        heap_sift_down(h, i, last);
}

// Insertion numbers are 32 bits (a record of 64 bytes plus heap position and number fits the
// allocator's chunk of the old 64-byte record). Before the counter wraps, the pending timers are
// numbered again from 0 in their old order, so every comparison keeps its result; this costs
// O(n log n) once every 4 billion timers.
void timer_renumber(thread_master *m)
{
    std::vector<thread *> all;
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        for (thread *t = m->timer[i].head; t != nullptr; t = t->next) all.push_back(t);
        const thread_timer_heap *h = &m->timer_heap[i];
        all.insert(all.end(), h->slot, h->slot + h->count);
    }
    std::sort(all.begin(), all.end(),
              [](const thread *a, const thread *b) { return a->seq < b->seq; });
    uint32_t n = 0;
    for (thread *t : all) t->seq = n++;
    m->timer_seq = n;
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
    t->index = static_cast<uint8_t>(i);
    if (m->timer_seq == UINT32_MAX) timer_renumber(m);
    t->seq = m->timer_seq++;
    t->heap_slot = 0;
    if (list->tail == nullptr ||
        thread_timeval_cmp(t->u.sec, t->usec, list->tail->u.sec, list->tail->usec) >= 0) {
        thread_list_append(list, t);
    } else {
        t->next = t->prev = nullptr;
        heap_push(&m->timer_heap[i], t);
        list->count++;
    }
    m->timer_rr = (i + 1) % THREAD_TIMER_LISTS;
}

void thread_timer_remove(thread_master *m, thread *t)
{
    int i = t->index % THREAD_TIMER_LISTS;
    if (t->heap_slot != 0) {
        heap_remove(&m->timer_heap[i], t);
        m->timer[i].count--;
    } else {
        thread_list_remove(&m->timer[i], t);
    }
}

thread *thread_timer_next(thread_master *m, int i)
{
    thread *head = m->timer[i].head;
    const thread_timer_heap *h = &m->timer_heap[i];
    thread *top = h->count ? h->slot[0] : nullptr;
    if (head == nullptr) return top;
    if (top == nullptr) return head;
    return timer_before(top, head) ? top : head;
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
