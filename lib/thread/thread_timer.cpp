// The scheduler's timer store. Each of the four lists keeps the order of one list sorted by
// (expiry, insertion order): timers that expire at or after the list's floor are appended (the
// common case: most timers are re-armed for a fixed interval), earlier ones wait in a binary
// min-heap beside the list, ordered by (expiry, insertion number). The next timer of a list is
// the heap's top when it expires before the list's head, else the head (see thread_timer_heap).
// A heap record keeps its position and insertion number in its unused list links; an embedded
// timer (thread_timer) waits in the heap only and keeps them in its own fields.
// Cost: append O(1), heap insert and removal O(log n), list removal O(1).
#include "lib/thread/thread_timer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/thread/thread.h"

namespace {

// A heap slot: a record, or an embedded timer with bit 0 set.
using timer_ref = uintptr_t;
constexpr timer_ref kEmbedded = 1;

constexpr uint32_t kPosMask = 0xFFFFFF;  // heap position + 1; 0 not waiting
constexpr uint32_t kPosDue = kPosMask;   // due: a ready record stands for it
constexpr uint32_t kListShift = 24;
constexpr uint32_t kKindShift = 26;
constexpr uint32_t kMaxKinds = 63;  // kind numbers 1..63

bool embedded(timer_ref r)
{
    return (r & kEmbedded) != 0;
}
thread *record_of(timer_ref r)
{
    return reinterpret_cast<thread *>(r);
}
thread_timer *timer_of(timer_ref r)
{
    return reinterpret_cast<thread_timer *>(r & ~kEmbedded);
}
timer_ref ref_of(thread *t)
{
    return reinterpret_cast<timer_ref>(t);
}
timer_ref ref_of(thread_timer *tt)
{
    return reinterpret_cast<timer_ref>(tt) | kEmbedded;
}

int32_t sec_of(timer_ref r)
{
    return embedded(r) ? timer_of(r)->sec : record_of(r)->u.sec;
}
int32_t usec_of(timer_ref r)
{
    return embedded(r) ? timer_of(r)->usec : record_of(r)->usec;
}

// A heap entry's insertion number: a record's in its next link, a timer's in its own field.
uint32_t seq_of(timer_ref r)
{
    return embedded(r) ? timer_of(r)->seq
                       : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record_of(r)->next));
}

void set_seq(timer_ref r, uint32_t seq)
{
    if (embedded(r))
        timer_of(r)->seq = seq;
    else
        record_of(r)->next = reinterpret_cast<thread *>(static_cast<uintptr_t>(seq));
}

uint32_t pos_of(timer_ref r)
{
    return embedded(r) ? (timer_of(r)->state & kPosMask) - 1
                       : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record_of(r)->prev));
}

int cmp_expiry(timer_ref a, timer_ref b)
{
    return thread_timeval_cmp(sec_of(a), usec_of(a), sec_of(b), usec_of(b));
}

// Strict order of the heap: expiry, then insertion number.
bool timer_before(timer_ref a, timer_ref b)
{
    int c = cmp_expiry(a, b);
    return c < 0 || (c == 0 && seq_of(a) < seq_of(b));
}

void heap_place(thread_timer_heap *h, uint32_t i, timer_ref r)
{
    h->slot[i] = r;
    if (embedded(r)) {
        thread_timer *tt = timer_of(r);
        tt->state = (tt->state & ~kPosMask) | (i + 1);
    } else {
        record_of(r)->prev = reinterpret_cast<thread *>(static_cast<uintptr_t>(i));
    }
}

void heap_sift_up(thread_timer_heap *h, uint32_t i, timer_ref r)
{
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!timer_before(r, h->slot[parent])) break;
        heap_place(h, i, h->slot[parent]);
        i = parent;
    }
    heap_place(h, i, r);
}

void heap_sift_down(thread_timer_heap *h, uint32_t i, timer_ref r)
{
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= h->count) break;
        if (child + 1 < h->count && timer_before(h->slot[child + 1], h->slot[child])) child++;
        if (!timer_before(h->slot[child], r)) break;
        heap_place(h, i, h->slot[child]);
        i = child;
    }
    heap_place(h, i, r);
}

void heap_push(thread_timer_heap *h, timer_ref r)
{
    if (h->count == h->size) {
        uint32_t size = h->size ? h->size * 2 : 64;
        // An embedded timer's position has 24 bits.
        LIB_ASSERT_TEXT(size <= kPosMask, "timer heap size", "thread_timer", __LINE__);
        h->slot =
            static_cast<timer_ref *>(mfh_realloc(MTYPE_THREAD, h->slot, size * sizeof *h->slot));
        h->size = size;
    }
    heap_sift_up(h, h->count++, r);
}

void heap_remove(thread_timer_heap *h, timer_ref r)
{
    uint32_t i = pos_of(r);
    if (embedded(r)) {
        timer_of(r)->state &= ~kPosMask;
    } else {
        record_of(r)->next = record_of(r)->prev = nullptr;
        record_of(r)->in_heap = 0;
    }
    timer_ref last = h->slot[--h->count];
    if (i == h->count) return;
    // The last entry fills the hole and moves whichever way restores the order.
    if (i > 0 && timer_before(last, h->slot[(i - 1) / 2]))
        heap_sift_up(h, i, last);
    else
        heap_sift_down(h, i, last);
}

// Insertion numbers are 32 bits. Before the counter wraps, the heap entries are numbered again
// from 0 in their old order, so every comparison keeps its result; this costs O(n log n) once
// every 4 billion heap insertions.
void timer_renumber(thread_master *m)
{
    std::vector<timer_ref> all;
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        const thread_timer_heap *h = &m->timer_heap[i];
        all.insert(all.end(), h->slot, h->slot + h->count);
    }
    std::sort(all.begin(), all.end(),
              [](timer_ref a, timer_ref b) { return seq_of(a) < seq_of(b); });
    uint32_t n = 0;
    for (timer_ref r : all) set_seq(r, n++);
    m->timer_seq = n;
}

void floor_set(thread_timer_heap *h, int32_t sec, int32_t usec, bool strict)
{
    h->floor_sec = sec;
    h->floor_usec = usec;
    h->floor_set = true;
    h->floor_strict = strict;
}

// Puts an entry into list i's heap, counted in the list.
void heap_insert(thread_master *m, int i, timer_ref r)
{
    if (m->timer_seq == UINT32_MAX) timer_renumber(m);
    set_seq(r, m->timer_seq++);
    heap_push(&m->timer_heap[i], r);
    m->timer[i].count++;
}

// Takes an entry out of list i's heap; with the heap empty the floor falls back to the list's
// tail.
void heap_take(thread_master *m, int i, timer_ref r)
{
    thread_timer_heap *h = &m->timer_heap[i];
    heap_remove(h, r);
    m->timer[i].count--;
    if (h->count == 0) {
        const thread *tail = m->timer[i].tail;
        if (tail != nullptr)
            floor_set(h, tail->u.sec, tail->usec, false);
        else
            h->floor_set = false;
    }
}

// The earliest entry of list i, 0 when the list is empty.
timer_ref next_ref(thread_master *m, int i)
{
    thread *head = m->timer[i].head;
    const thread_timer_heap *h = &m->timer_heap[i];
    timer_ref top = h->count ? h->slot[0] : 0;
    if (head == nullptr) return top;
    if (top == 0) return ref_of(head);
    // Equal expiries: the list's record was added first.
    return cmp_expiry(top, ref_of(head)) < 0 ? top : ref_of(head);
}

// The kinds of embedded timers, numbered from 1 by their first start; a kind's record name is
// interned once.
struct kind_entry {
    const thread_timer_kind *kind;
    uint16_t name_id;
};
kind_entry kinds[kMaxKinds + 1];
uint32_t kind_count;

uint32_t kind_number(const thread_timer_kind *kind)
{
    static uint32_t last;
    if (last != 0 && kinds[last].kind == kind) return last;
    for (uint32_t k = 1; k <= kind_count; k++)
        if (kinds[k].kind == kind) return last = k;
    LIB_ASSERT_TEXT(kind_count < kMaxKinds, "embedded timer kinds", "thread_timer", __LINE__);
    kinds[++kind_count] = {kind, thread_name_intern(kind->name)};
    return last = kind_count;
}

thread *due_record(const thread_timer *tt)
{
    thread *t;
    std::memcpy(&t, tt, sizeof t);
    return t;
}

}  // namespace

int thread_timeval_cmp(int32_t sec_a, int32_t usec_a, int32_t sec_b, int32_t usec_b)
{
    auto ds = static_cast<int32_t>(static_cast<uint32_t>(sec_a) - static_cast<uint32_t>(sec_b));
    if (ds != 0) return ds < 0 ? -1 : 1;
    auto du = static_cast<int32_t>(static_cast<uint32_t>(usec_a) - static_cast<uint32_t>(usec_b));
    return du < 0 ? -1 : (du > 0 ? 1 : 0);
}

pal_timeval thread_timer_expiry_in(int32_t seconds)
{
    pal_timeval now{};
    // A timer for later counts from a reading never behind the present.
    pal_uptime_timeval_recent(&now, seconds > 0);
    now.tv_sec =
        static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) + static_cast<uint32_t>(seconds));
    return now;
}

int32_t thread_timer_seconds_until(int32_t sec)
{
    pal_timeval now{};
    pal_uptime_timeval(&now);
    auto left =
        static_cast<int32_t>(static_cast<uint32_t>(sec) - static_cast<uint32_t>(now.tv_sec));
    return left < 0 ? 0 : left;
}

void thread_timer_insert(thread_master *m, thread *t)
{
    uint32_t i = m->timer_rr;
    thread_list *list = &m->timer[i];
    thread_timer_heap *h = &m->timer_heap[i];
    t->index = static_cast<uint8_t>(i);
    t->in_heap = 0;
    if (list->count == 0) h->floor_set = false;
    int c = h->floor_set ? thread_timeval_cmp(t->u.sec, t->usec, h->floor_sec, h->floor_usec) : 1;
    if (c > 0 || (c == 0 && !h->floor_strict)) {
        thread_list_append(list, t);
        floor_set(h, t->u.sec, t->usec, false);
    } else {
        t->in_heap = 1;
        heap_insert(m, static_cast<int>(i), ref_of(t));
    }
    m->timer_rr = (i + 1) % THREAD_TIMER_LISTS;
}

void thread_timer_remove(thread_master *m, thread *t)
{
    int i = t->index % THREAD_TIMER_LISTS;
    if (t->in_heap) {
        heap_take(m, i, ref_of(t));
    } else {
        // A due record leaving the list's due part moves its end back (its predecessors are due).
        if (m->timer_due[i] == t) m->timer_due[i] = t->prev;
        thread_list_remove(&m->timer[i], t);
        if (m->timer[i].count == 0) m->timer_heap[i].floor_set = false;
    }
}

thread *thread_timer_next(thread_master *m, int i)
{
    timer_ref r = next_ref(m, i);
    return r != 0 && !embedded(r) ? record_of(r) : nullptr;
}

bool thread_timer_earliest(thread_master *m, int i, int32_t *sec, int32_t *usec)
{
    timer_ref r = next_ref(m, i);
    if (r == 0) return false;
    *sec = sec_of(r);
    *usec = usec_of(r);
    return true;
}

thread *thread_timer_take_due(thread_master *m, int i, pal_timeval now)
{
    timer_ref r = next_ref(m, i);
    if (r == 0 || thread_timeval_cmp(now.tv_sec, now.tv_usec, sec_of(r), usec_of(r)) < 0)
        return nullptr;
    if (!embedded(r)) {
        thread_timer_remove(m, record_of(r));
        return record_of(r);
    }
    // An embedded timer becomes a record of its kind, which stands for it until its callback
    // starts (thread_timer_fired) or it is stopped.
    thread_timer *tt = timer_of(r);
    int32_t sec = tt->sec, usec = tt->usec;
    heap_take(m, i, r);
    const kind_entry &k = kinds[tt->state >> kKindShift];
    thread *t = thread_record_get(m, m->timer_globals);
    t->func = k.kind->func;
    t->arg = reinterpret_cast<char *>(tt) - k.kind->offset;
    t->name_id = k.name_id;
    t->u.sec = sec;
    t->usec = usec;
    t->index = static_cast<uint8_t>(tt->state >> kKindShift);
    t->in_heap = THREAD_IN_HEAP_EMBEDDED;
    tt->state |= kPosDue;
    std::memcpy(tt, &t, sizeof t);
    return t;
}

void thread_timer_fired(thread *t)
{
    auto *tt = reinterpret_cast<thread_timer *>(static_cast<char *>(t->arg) +
                                                kinds[t->index].kind->offset);
    tt->state &= ~kPosMask;
    t->in_heap = 0;
}

void thread_timer_free_all(thread_master *m)
{
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        thread_timer_heap *h = &m->timer_heap[i];
        for (uint32_t k = 0; k < h->count; k++) {
            if (!embedded(h->slot[k])) thread_record_free(m, record_of(h->slot[k]));
            m->timer[i].count--;
        }
        std::free(h->slot);
        *h = thread_timer_heap{};
        thread_list_free(m, &m->timer[i]);
    }
}

void thread_timer_start(lib_globals *g, thread_timer *tt, const thread_timer_kind *kind,
                        int32_t seconds)
{
    thread_master *m = g != nullptr ? g->master : nullptr;
    if (m == nullptr) lib_assert_fail("m != NULL", "thread", __LINE__, "thread_timer_start");
    thread_timer_stop(g, tt);
    pal_timeval expiry = thread_timer_expiry_in(seconds);
    uint32_t i = m->timer_rr;
    thread_timer_heap *h = &m->timer_heap[i];
    tt->sec = expiry.tv_sec;
    tt->usec = expiry.tv_usec;
    tt->state = kind_number(kind) << kKindShift | i << kListShift;
    m->timer_globals = g;
    if (m->timer[i].count == 0) h->floor_set = false;
    // At or after the floor: the floor moves to it and a record of the same expiry added later
    // follows it into the heap.
    if (!h->floor_set || thread_timeval_cmp(tt->sec, tt->usec, h->floor_sec, h->floor_usec) >= 0)
        floor_set(h, tt->sec, tt->usec, true);
    heap_insert(m, static_cast<int>(i), ref_of(tt));
    m->timer_rr = (i + 1) % THREAD_TIMER_LISTS;
}

void thread_timer_stop(lib_globals *g, thread_timer *tt)
{
    uint32_t pos = tt->state & kPosMask;
    if (pos == 0) return;
    thread_master *m = g->master;
    if (pos == kPosDue) {
        thread *t = due_record(tt);
        thread_list_remove(&m->ready[t->priority], t);
        t->in_heap = 0;
        t->type = THREAD_UNUSED;
        thread_add_unuse(m, t);
        tt->state &= ~kPosMask;
        return;
    }
    heap_take(m, static_cast<int>(tt->state >> kListShift & 3), ref_of(tt));
}

bool thread_timer_running(const thread_timer *tt)
{
    return tt != nullptr && (tt->state & kPosMask) != 0;
}

int32_t thread_timer_left(const thread_timer *tt)
{
    uint32_t pos = tt != nullptr ? tt->state & kPosMask : 0;
    return pos == 0 || pos == kPosDue ? 0 : thread_timer_seconds_until(tt->sec);
}
