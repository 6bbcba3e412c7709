// Event scheduler: records are one-shot and recycled through the unuse list, so steady
// operation allocates nothing. Each fetch pass serves, in order: the pending-read list,
// ready list 0 (events), ready list 1 (expired timers, then ready descriptors) and ready
// list 2 (one deferred event per select).
#include "lib/thread/thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/memory_pool.h"
#include "lib/ds/vector.h"
#include "lib/thread/thread_timer.h"
#include "platform/file_read.h"

static_assert(sizeof(void *) != 8 || sizeof(thread) == 64, "a scheduler record stays 64 bytes");

namespace {
thread_select_fn select_fn = ::select;
// Records of every master: a large table keeps two or more timers per entry pending, so they
// come from a pool without an allocator header each (still never freed before the master).
mfh_pool thread_pool{sizeof(thread)};

int64_t monotonic_ns()
{
    struct timespec ts {};
    // The coarse clock (a few milliseconds of resolution) is plenty for a limit of 500 ms and,
    // read from the vDSO like the fine one, costs a few nanoseconds instead of some 25 per read.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
thread_clock_fn run_clock = monotonic_ns;
thread_slow_hook_fn slow_hook = nullptr;
thread_call_end_fn call_end_hook = nullptr;
int call_depth = 0;  // callbacks running (a callback that runs the loop itself nests one)
char activity_label[THREAD_ACTIVITY_MAX];  // what the running callback handles (one loop thread)

// How long the loop's thread has waited for a CPU (ns, the kernel's scheduler statistics), 0
// when they cannot be read. A callback is not held responsible for a machine too busy to run
// it: the slow-callback report leaves out what the thread waited while it ran. The counter is a
// system call, too dear for every callback of a busy loop: a callback starts from the last mark
// while it is at most kCpuWaitMarkNs old, and the counter is read again at its end only when its
// wall time is past the limit. What the thread waited between the mark and the callback's start
// is at most that time's length, so that much less is taken off: the report may count up to
// kCpuWaitMarkNs of waiting it need not, and never leaves out time the callback ran.
constexpr int64_t kCpuWaitMarkNs = 25000000;
int cpu_wait_fd = -2;
uint64_t cpu_wait_mark = 0;
int64_t cpu_wait_mark_at = -kCpuWaitMarkNs - 1;  // run clock of the mark (never yet)

uint64_t cpu_wait_ns()
{
    if (cpu_wait_fd == -2)
        cpu_wait_fd = pal_file_open_regular(AT_FDCWD, "/proc/thread-self/schedstat", O_RDONLY);
    if (cpu_wait_fd < 0) return 0;
    char buf[96];
    ssize_t n = pread(cpu_wait_fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = '\0';
    unsigned long long ran = 0, waited = 0;
    return std::sscanf(buf, "%llu %llu", &ran, &waited) == 2 ? waited : 0;
}

// Callback names, interned: a record keeps a 16-bit number instead of the pointer. Names are
// the literals of the add sites, so the table stays small; a direct-mapped cache in front of
// the map makes the common lookup one compare.
struct name_table {
    std::vector<const char *> names{nullptr};  // number 0: no name
    std::unordered_map<const char *, uint16_t> ids;
    struct {
        const char *name;
        uint16_t id;
    } cache[256] = {};
};

name_table &names()
{
    static name_table *t = new name_table;  // used until exit, from every master
    return *t;
}

}  // namespace

uint16_t thread_name_intern(const char *name)
{
    if (name == nullptr) return 0;
    name_table &nt = names();
    auto &c = nt.cache[(reinterpret_cast<uintptr_t>(name) >> 3) & 255];
    if (c.name == name) return c.id;
    uint16_t id = 0;
    auto it = nt.ids.find(name);
    if (it != nt.ids.end()) {
        id = it->second;
    } else if (nt.names.size() <= UINT16_MAX) {  // past that many names: reported unnamed
        id = static_cast<uint16_t>(nt.names.size());
        nt.names.push_back(name);
        nt.ids.emplace(name, id);
    }
    c.name = name;
    c.id = id;
    return id;
}

namespace {

void slow_callback_report(thread *t, unsigned long ms)
{
    char addr[32];
    const char *name = thread_name(t);
    if (name == nullptr) {  // a record made without an add operation (tests)
        std::snprintf(addr, sizeof addr, "%p", reinterpret_cast<void *>(t->func));
        name = addr;
    }
    if (slow_hook != nullptr)
        slow_hook(t->globals, name, activity_label, ms);
    else if (activity_label[0] != '\0')
        std::fprintf(stderr, "callback %s ran %lu ms handling \"%s\"\n", name, ms, activity_label);
    else
        std::fprintf(stderr, "callback %s ran %lu ms\n", name, ms);
}

// The add operations report under their public names (the *_named forms are their bodies).
#define THREAD_ASSERT_MASTER_OF(m, op)                                            \
    do {                                                                          \
        if ((m) == nullptr) lib_assert_fail("m != NULL", "thread", __LINE__, op); \
    } while (0)
#define THREAD_ASSERT_MASTER(m) THREAD_ASSERT_MASTER_OF(m, __func__)

thread_master *master_of(lib_globals *g)
{
    return g != nullptr ? g->master : nullptr;
}

thread *thread_get(thread_master *m, lib_globals *g, uint8_t type, thread_func func, void *arg,
                   const char *name)
{
    thread *t = thread_record_get(m, g);
    t->type = type;
    t->func = func;
    t->arg = arg;
    t->name_id = thread_name_intern(name);
    return t;
}

thread *add_fd_waiter(lib_globals *g, thread_master *m, uint8_t type, thread_func func, void *arg,
                      int fd, fd_set *set, thread_list *list, const char *name)
{
    // Nothing is ever written past the descriptor sets.
    if (fd < 0 || fd >= FD_SETSIZE) return nullptr;
    thread *t = thread_get(m, g, type, func, arg, name);
    FD_SET(fd, set);
    if (fd > m->max_fd) m->max_fd = fd;
    t->u.fd = fd;
    thread_list_append(list, t);
    return t;
}

void make_ready(thread_master *m, thread *t, uint8_t priority)
{
    t->type = THREAD_READY;
    t->priority = priority;
    thread_list_append(&m->ready[priority], t);
}

void thread_fd_ready_collect(thread_master *m, thread_list *list, fd_set *result,
                             fd_set *master_set)
{
    thread *t = list->head;
    while (t != nullptr) {
        thread *next = t->next;
        if (FD_ISSET(t->u.fd, result)) {
            FD_CLR(t->u.fd, master_set);  // one-shot
            thread_list_remove(list, t);
            make_ready(m, t, THREAD_PRIORITY_MIDDLE);
        }
        t = next;
    }
}

bool any_due(const thread_master *m)
{
    for (const thread *t : m->timer_due)
        if (t != nullptr) return true;
    return false;
}

bool any_ready(const thread_master *m)
{
    return m->ready[0].count || m->ready[1].count || m->ready[2].count || any_due(m);
}

// The next due timer left in its list (see thread_master::timer_due), NULL when none.
thread *pop_due(thread_master *m)
{
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        if (m->timer_due[i] == nullptr) continue;
        thread *t = m->timer[i].head;
        thread_timer_remove(m, t);
        if (m->timer[i].head != nullptr)
            __builtin_prefetch(m->timer[i].head->next,
                               1);  // moves timer_due[i] back to NULL when t ended the due part
        t->type = THREAD_READY;
        t->priority = THREAD_PRIORITY_MIDDLE;
        return t;
    }
    return nullptr;
}

// Moves the due timers of every list to the ready list, in list order. A list whose timers are
// all due and whose heap is empty stays in place and is served from its head (O(1) instead of
// a move per record), as long as every list before it was served that way too.
void timers_collect(thread_master *m, pal_timeval now)
{
    bool in_place = true;
    for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
        thread_list *list = &m->timer[i];
        if (list->count == 0) continue;
        if (in_place && m->timer_heap[i].count == 0 &&
            thread_timeval_cmp(now.tv_sec, now.tv_usec, list->tail->u.sec, list->tail->usec) >= 0) {
            m->timer_due[i] = list->tail;
            continue;
        }
        in_place = false;
        for (thread *t; (t = thread_timer_take_due(m, i, now)) != nullptr;)
            make_ready(m, t, THREAD_PRIORITY_MIDDLE);
    }
}
}  // namespace

uint32_t thread_list_append(thread_list *list, thread *t)
{
    t->next = nullptr;
    t->prev = list->tail;
    if (list->tail)
        list->tail->next = t;
    else
        list->head = t;
    list->tail = t;
    return ++list->count;
}

void thread_list_remove(thread_list *list, thread *t)
{
    if (t->next)
        t->next->prev = t->prev;
    else
        list->tail = t->prev;
    if (t->prev)
        t->prev->next = t->next;
    else
        list->head = t->next;
    list->count--;
    t->next = t->prev = nullptr;
}

thread *thread_list_pop_head(thread_list *list)
{
    thread *t = list->head;
    if (t != nullptr) thread_list_remove(list, t);
    return t;
}

void thread_list_free(thread_master *m, thread_list *list)
{
    thread *t = list->head;
    while (t != nullptr) {
        thread *next = t->next;
        thread_record_free(m, t);
        list->count--;
        t = next;
    }
    list->head = list->tail = nullptr;
}

const char *thread_name(const thread *t)
{
    const name_table &nt = names();
    return t != nullptr && t->name_id < nt.names.size() ? nt.names[t->name_id] : nullptr;
}

// Takes a record from the unuse list or allocates one. The newest record goes first: it was
// touched last and is still in the cache.
thread *thread_record_get(thread_master *m, lib_globals *g)
{
    thread *t = m->unuse.tail;
    if (t != nullptr) {
        thread_list_remove(&m->unuse, t);
        // The next add takes the new tail: its line starts loading now.
        if (m->unuse.tail != nullptr) __builtin_prefetch(m->unuse.tail->prev, 1);
    }
    if (t == nullptr) {
        t = static_cast<thread *>(mfh_pool_calloc(&thread_pool));
        m->alloc++;
    }
    t->master = m;
    t->globals = g;
    return t;
}

void thread_record_free(thread_master *m, thread *t)
{
    mfh_pool_free(&thread_pool, t);
    m->alloc--;
}

thread_master *thread_master_create()
{
    return static_cast<thread_master *>(mfh_calloc(sizeof(thread_master)));
}

void thread_master_finish(thread_master *m)
{
    if (m == nullptr) return;
    for (auto &l : m->ready) thread_list_free(m, &l);
    for (thread_list *l : {&m->read_pend, &m->read_high, &m->read, &m->write_high, &m->write})
        thread_list_free(m, l);
    thread_timer_free_all(m);
    for (thread_list *l : {&m->event, &m->event_low, &m->unuse}) thread_list_free(m, l);
    std::free(m);
}

thread *thread_add_read_named(lib_globals *g, thread_func func, void *arg, int fd, const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_read");
    return add_fd_waiter(g, m, THREAD_READ, func, arg, fd, &m->readfd, &m->read, name);
}

thread *thread_add_read_high_named(lib_globals *g, thread_func func, void *arg, int fd,
                                   const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_read_high");
    return add_fd_waiter(g, m, THREAD_READ_HIGH, func, arg, fd, &m->readfd, &m->read_high, name);
}

thread *thread_add_read_pend_named(lib_globals *g, thread_func func, void *arg, const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_read_pend");
    thread *t = thread_get(m, g, THREAD_READ_PEND, func, arg, name);
    t->u.fd = 0;
    thread_list_append(&m->read_pend, t);
    return t;
}

thread *thread_add_write_named(lib_globals *g, thread_func func, void *arg, int fd,
                               const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_write");
    // One writer per descriptor.
    if (fd < 0 || fd >= FD_SETSIZE || FD_ISSET(fd, &m->writefd)) return nullptr;
    return add_fd_waiter(g, m, THREAD_WRITE, func, arg, fd, &m->writefd, &m->write, name);
}

thread *thread_add_timer_named(lib_globals *g, thread_func func, void *arg, int32_t seconds,
                               const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_timer");
    pal_timeval expiry = thread_timer_expiry_in(seconds);
    thread *t = thread_get(m, g, THREAD_TIMER, func, arg, name);
    t->u.sec = expiry.tv_sec;
    t->usec = expiry.tv_usec;
    thread_timer_insert(m, t);
    return t;
}

thread *thread_add_timer_timeval_named(lib_globals *g, thread_func func, void *arg, int32_t seconds,
                                       int32_t microseconds, const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_timer_timeval");
    pal_timeval now{};
    // A timer for later counts from a reading never behind the present; one for now is due at
    // once.
    pal_uptime_timeval_recent(&now, seconds > 0 || microseconds > 0);
    int64_t sec = static_cast<int64_t>(now.tv_sec) + seconds;
    int64_t usec = static_cast<int64_t>(now.tv_usec) + microseconds;
    // Whole seconds of the microseconds move to the seconds, a negative rest borrows one: the
    // microseconds always end in 0..999,999 (1 s and -1,000 us is 0.999 s from now).
    sec += usec / 1000000;
    usec %= 1000000;
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    if (sec < 0 || sec > INT_MAX) sec = INT_MAX;
    thread *t = thread_get(m, g, THREAD_TIMER, func, arg, name);
    t->u.sec = static_cast<int32_t>(sec);
    t->usec = static_cast<int32_t>(usec);
    thread_timer_insert(m, t);
    return t;
}

thread *thread_add_event_named(lib_globals *g, thread_func func, int32_t value, const char *name)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_add_event");
    thread *t = thread_get(m, g, THREAD_EVENT, func, nullptr, name);
    t->u.val = value;
    thread_list_append(&m->event, t);
    return t;
}

int thread_add_unuse(thread_master *m, thread *t)
{
    LIB_ASSERT_TEXT(m != nullptr, "m != NULL", "thread", __LINE__);
    LIB_ASSERT_TEXT(t->next == nullptr, "thread->next == NULL", "thread", __LINE__);
    LIB_ASSERT_TEXT(t->prev == nullptr, "thread->prev == NULL", "thread", __LINE__);
    LIB_ASSERT_TEXT(t->type == THREAD_UNUSED, "thread->type == THREAD_UNUSED", "thread", __LINE__);
    thread_list_append(&m->unuse, t);
    return 0;
}

int thread_cancel(thread *t)
{
    thread_master *m = t->master;
    switch (t->type) {
        case THREAD_READ:
            FD_CLR(t->u.fd, &m->readfd);
            thread_list_remove(&m->read, t);
            break;
        case THREAD_READ_HIGH:
            FD_CLR(t->u.fd, &m->readfd);
            thread_list_remove(&m->read_high, t);
            break;
        case THREAD_WRITE:
        case THREAD_WRITE_HIGH:
            LIB_ASSERT_TEXT(FD_ISSET(t->u.fd, &m->writefd),
                            "PAL_SOCK_HANDLESET_ISSET (thread->u.fd, &thread->master->writefd)",
                            "thread", __LINE__);
            FD_CLR(t->u.fd, &m->writefd);
            thread_list_remove(t->type == THREAD_WRITE ? &m->write : &m->write_high, t);
            break;
        case THREAD_TIMER:
            thread_timer_remove(m, t);
            break;
        case THREAD_EVENT:
            thread_list_remove(&m->event, t);
            break;
        case THREAD_READ_PEND:
            thread_list_remove(&m->read_pend, t);
            break;
        case THREAD_EVENT_LOW:
            thread_list_remove(&m->event_low, t);
            break;
        case THREAD_READY:
            if (t->priority <= THREAD_PRIORITY_LOW) thread_list_remove(&m->ready[t->priority], t);
            break;
        case THREAD_RUNNING:  // its callback cancels it: recycled now, not after the callback
            break;
        default:
            break;
    }
    t->type = THREAD_UNUSED;
    return thread_add_unuse(m, t);
}

int32_t thread_timer_remaining(const thread *t)
{
    return t != nullptr ? thread_timer_seconds_until(t->u.sec) : 0;
}

struct timeval thread_timeval_subtract(pal_timeval a, pal_timeval b)
{
    int64_t sec = static_cast<int64_t>(a.tv_sec) - b.tv_sec;
    int64_t usec = static_cast<int64_t>(a.tv_usec) - b.tv_usec;
    sec += usec / 1000000;
    usec %= 1000000;
    if (usec < 0) {
        usec += 1000000;
        sec--;
    }
    struct timeval r {};
    if (sec < 0) {
        r.tv_sec = 0;
        r.tv_usec = 10;
        return r;
    }
    r.tv_sec = sec > 1000000 ? 1000000 : sec;
    r.tv_usec = static_cast<suseconds_t>(usec);
    return r;
}

void thread_set_select(thread_select_fn fn)
{
    select_fn = fn ? fn : ::select;
}

namespace {

// The wait of thread_fetch: the next runnable record, off every list, its type as it was.
thread *fetch_record(lib_globals *g)
{
    thread_master *m = master_of(g);
    THREAD_ASSERT_MASTER_OF(m, "thread_wait_runnable");

    // Every callback starts in the default VR.
    g->vr_in_cxt = g->vr_vec ? static_cast<vr *>(vector_slot_get(g->vr_vec, 0)) : nullptr;

    for (;;) {
        thread *t = thread_list_pop_head(&m->read_pend);
        if (t == nullptr) t = thread_list_pop_head(&m->ready[0]);
        if (t == nullptr) t = pop_due(m);
        for (int i = 1; t == nullptr && i < 3; i++) t = thread_list_pop_head(&m->ready[i]);
        if (t != nullptr) {
            if (t->in_heap == THREAD_IN_HEAP_EMBEDDED) thread_timer_fired(t);
            return t;
        }

        while ((t = thread_list_pop_head(&m->event)) != nullptr)
            make_ready(m, t, THREAD_PRIORITY_HIGH);

        // The pass's one clock reading, taken only when some timer is waiting: due timers, then
        // the wait until the earliest one (only list moves happened in between).
        pal_timeval now{};
        bool timers =
            m->timer[0].count || m->timer[1].count || m->timer[2].count || m->timer[3].count;
        if (timers) {
            pal_uptime_timeval(&now);
            timers_collect(m, now);
        }

        fd_set readfd = m->readfd, writefd = m->writefd, exceptfd = m->exceptfd;

        struct timeval timeout {};
        struct timeval *timeout_p = &timeout;
        if (!any_ready(m)) {
            bool any = false;
            pal_timeval earliest{};
            for (int i = 0; i < THREAD_TIMER_LISTS; i++) {
                int32_t sec, usec;
                if (thread_timer_earliest(m, i, &sec, &usec) &&
                    (!any ||
                     thread_timeval_cmp(sec, usec, earliest.tv_sec, earliest.tv_usec) < 0)) {
                    earliest = {sec, usec};
                    any = true;
                }
            }
            if (!any)
                timeout_p = nullptr;  // nothing scheduled: wait for a descriptor
            else
                timeout = thread_timeval_subtract(earliest, now);
        }

        int n = select_fn(m->max_fd + 1, &readfd, &writefd, &exceptfd, timeout_p);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (n > 0) {
            thread_fd_ready_collect(m, &m->read_high, &readfd, &m->readfd);
            thread_fd_ready_collect(m, &m->write_high, &writefd, &m->writefd);
            thread_fd_ready_collect(m, &m->read, &readfd, &m->readfd);
            thread_fd_ready_collect(m, &m->write, &writefd, &m->writefd);
        }
        if ((t = thread_list_pop_head(&m->event_low)) != nullptr)
            make_ready(m, t, THREAD_PRIORITY_LOW);
    }
}

}  // namespace

thread *thread_fetch(lib_globals *g)
{
    thread *t = fetch_record(g);
    if (t != nullptr) t->type = THREAD_RUNNING;
    return t;
}

thread *thread_wait_runnable(lib_globals *g, thread *fetch)
{
    thread *t = fetch_record(g);
    if (t == nullptr) return nullptr;
    *fetch = *t;
    t->type = THREAD_UNUSED;
    thread_add_unuse(t->master, t);
    return fetch;
}

int thread_call(thread *t)
{
    activity_label[0] = '\0';
    // The start is read here, not taken from the end of the last callback: what the daemon's
    // loop does between two callbacks (log flushes, child reaping) is not the next one's.
    int64_t start = run_clock();
    bool measured = run_clock == monotonic_ns;
    if (measured && start - cpu_wait_mark_at > kCpuWaitMarkNs) {
        cpu_wait_mark = cpu_wait_ns();
        cpu_wait_mark_at = start;
    }
    uint64_t mark = cpu_wait_mark;  // a callback that runs the loop itself moves the mark
    int64_t mark_at = cpu_wait_mark_at;
    call_depth++;
    int rc = t->func(t);
    if (call_end_hook != nullptr) call_end_hook();
    call_depth--;
    int64_t end = run_clock();
    auto ms = static_cast<unsigned long>((end - start) / 1000000);
    if (ms > THREAD_SLOW_CALLBACK_MS && measured) {
        uint64_t waited = cpu_wait_ns();
        int64_t lost = waited > mark && mark != 0
                           ? static_cast<int64_t>(waited - mark) - (start - mark_at)
                           : 0;
        cpu_wait_mark = waited;
        cpu_wait_mark_at = end;
        auto lost_ms = static_cast<unsigned long>(std::max<int64_t>(lost, 0) / 1000000);
        ms = ms > lost_ms ? ms - lost_ms : 0;
    }
    if (ms > THREAD_SLOW_CALLBACK_MS) slow_callback_report(t, ms);
    if (t->type == THREAD_RUNNING) {
        t->type = THREAD_UNUSED;
        thread_add_unuse(t->master, t);
    }
    return rc;
}

void thread_set_slow_hook(thread_slow_hook_fn fn)
{
    slow_hook = fn;
}

void thread_set_call_end_hook(thread_call_end_fn fn)
{
    call_end_hook = fn;
}

bool thread_in_call()
{
    return call_depth > 0;
}

void thread_activity_set(const char *label)
{
    size_t n = 0;
    for (const char *p = label; p != nullptr && *p != '\0' && n + 1 < sizeof activity_label; p++) {
        auto ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch != 0x7f) activity_label[n++] = *p;
    }
    activity_label[n] = '\0';
}

const char *thread_activity()
{
    return activity_label;
}

void thread_set_run_clock(thread_clock_fn fn)
{
    run_clock = fn ? fn : monotonic_ns;
}
