// Scheduler benchmarks: the library's event scheduler beside libevent 2.1 in the same run, over
// four shapes (timers of one duration, random timers half cancelled, events, a ring of pipes),
// and the library's timers at switch scale (many pending long timers, short ones coming and
// going, every pending one refreshed). Every figure is wall time per item; the summary at the
// end gives library/libevent per shape, the scale ratios, and what a larger table adds to a
// refresh in cache misses of its own size (measured beside it by a random walk over as many
// record-sized lines).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/base/pal_time.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"

#ifdef OVRA_HAVE_LIBEVENT
#include <event2/event.h>
#endif

namespace {

constexpr int kTimers = 100000;
constexpr int kEvents = 1000000;
constexpr int kEventBatch = 1000;
constexpr int kPipes = 64;
constexpr int kRounds = 1000;  // one iteration of the ring is kPipes * kRounds hops

// Callbacks run in the current iteration; both sides count here and stop on it.
long fired;

void set_items(benchmark::State &state, long per_iteration)
{
    state.SetItemsProcessed(state.iterations() * per_iteration);
    // Wall time per item, printed beside items_per_second.
    state.counters["per_item"] =
        benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One round of a shape on either side's loop: the count reset, add() queues the work, then the
// loop runs until target callbacks fired. False, the case skipped with why, when the loop failed.
template <typename Loop, typename Add>
bool run_round(benchmark::State &state, Loop &loop, long target, const char *why, Add add)
{
    fired = 0;
    add();
    if (loop.run_until(target)) return true;
    state.SkipWithError(why);
    return false;
}

// Durations (seconds 1..3600, any microseconds) and the cancel order of shape (b): the same
// fixed-seed sequence for both sides.
struct RandomTimers {
    std::vector<struct timeval> duration;
    std::vector<int> cancel_order;  // a permutation: first half cancelled, second half cleaned up
};

const RandomTimers &random_timers()
{
    static const RandomTimers r = [] {
        RandomTimers t;
        std::mt19937 rng(0x5eed);
        std::uniform_int_distribution<int> sec(1, 3600), usec(0, 999999);
        for (int i = 0; i < kTimers; i++) t.duration.push_back({sec(rng), usec(rng)});
        t.cancel_order.resize(kTimers);
        std::iota(t.cancel_order.begin(), t.cancel_order.end(), 0);
        std::shuffle(t.cancel_order.begin(), t.cancel_order.end(), rng);
        return t;
    }();
    return r;
}

// Ring of non-blocking pipes for shape (d): a byte written to pipe i makes it readable.
struct Ring {
    int rfd[kPipes];
    int wfd[kPipes];
    long target = 0;
    bool failed = false;
    bool ok = true;

    Ring()
    {
        for (int i = 0; i < kPipes; i++) {
            int p[2];
            if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
                rfd[i] = wfd[i] = -1;
                ok = false;
                continue;
            }
            rfd[i] = p[0];
            wfd[i] = p[1];
        }
    }
    ~Ring()
    {
        for (int i = 0; i < kPipes; i++) {
            if (rfd[i] >= 0) close(rfd[i]);
            if (wfd[i] >= 0) close(wfd[i]);
        }
    }
    // The hop body both sides run: take the byte of pipe i and, unless done, pass it on.
    void hop(int i)
    {
        char c;
        if (read(rfd[i], &c, 1) != 1) failed = true;
        if (++fired < target && write(wfd[(i + 1) % kPipes], &c, 1) != 1) failed = true;
    }
    void kick()
    {
        if (write(wfd[0], "x", 1) != 1) failed = true;
    }
};

struct RingSlot {
    Ring *ring;
    int index;
    void *ev;  // libevent one-shot variant: the event to re-add
};

// ---------------------------------------------------------------------------------------------
// The library. Records are one-shot and recycled through the unuse list: after the first
// iteration no add operation allocates. The main loop is the daemon's: fetch, then call.
// The timer shapes keep one scheduler root for the whole program, as a daemon does (and so do
// their libevent counterparts): a root torn down after every run would hand its 100,000 freed
// records to malloc's LIFO free lists and the next run would walk them in scrambled order,
// measuring the allocator's history instead of the scheduler.

struct LibLoop {
    lib_globals *g = lib_globals_create("bench");
    ~LibLoop() { lib_globals_finish(g); }

    bool run_until(long target)
    {
        while (fired < target) {
            thread *t = thread_fetch(g);
            if (t == nullptr) return false;
            thread_call(t);
        }
        return true;
    }
};

// Manual clock through the clock seam: uptime and wall clock both read fake_now, so timers of a
// real duration fire when the benchmark moves it on, without sleeping.
struct timeval fake_now = {1000000, 0};
int fake_uptime(long *seconds)
{
    *seconds = fake_now.tv_sec;
    return 0;
}
int fake_wall(struct timeval *tv)
{
    *tv = fake_now;
    return 0;
}
const pal_clock_source kFakeClock = {fake_uptime, fake_wall};

struct FakeClock {
    FakeClock() { pal_clock_set_source(&kFakeClock); }
    ~FakeClock() { pal_clock_set_source(nullptr); }
};

int lib_count(thread *)
{
    ++fired;
    return 0;
}

// (a) 100,000 timers of 0 seconds (due on the next pass), then the loop runs them all. Real
// clock: each add and each pass reads the uptime clock.
void a_library(benchmark::State &state)
{
    static LibLoop loop;
    for (auto _ : state)
        if (!run_round(state, loop, kTimers, "fetch failed", [&] {
                for (int i = 0; i < kTimers; i++) thread_add_timer(loop.g, lib_count, nullptr, 0);
            }))
            break;
    set_items(state, kTimers);
}

// (a) with the clock seam: 100,000 timers of 1 second, the clock moved on by 1 second, then
// the loop runs them. Same list work as above without the cost of reading the system clock.
void a_library_manual_clock(benchmark::State &state)
{
    FakeClock clock;
    static LibLoop loop;
    for (auto _ : state)
        if (!run_round(state, loop, kTimers, "fetch failed", [&] {
                for (int i = 0; i < kTimers; i++) thread_add_timer(loop.g, lib_count, nullptr, 1);
                fake_now.tv_sec += 1;
            }))
            break;
    set_items(state, kTimers);
}

// (b) 100,000 timers of random durations, a random half cancelled, then the other half
// cancelled as clean-up; nothing fires. Items: timers (one add and one cancel each).
void b_library(benchmark::State &state)
{
    const RandomTimers &r = random_timers();
    static LibLoop loop;
    std::vector<thread *> rec(kTimers);
    for (auto _ : state) {
        for (int i = 0; i < kTimers; i++)
            rec[i] = thread_add_timer_timeval(loop.g, lib_count, nullptr,
                                              static_cast<int32_t>(r.duration[i].tv_sec),
                                              static_cast<int32_t>(r.duration[i].tv_usec));
        for (int j = 0; j < kTimers / 2; j++) thread_cancel(rec[r.cancel_order[j]]);
        for (int j = kTimers / 2; j < kTimers; j++) thread_cancel(rec[r.cancel_order[j]]);
    }
    set_items(state, kTimers);
}

// (c) chain: each event's callback adds the next one, 1,000,000 in all. An event added from a
// callback runs on the next pass, so every event costs one pass (clock read, poll select).
int lib_chain(thread *t)
{
    if (++fired < kEvents) thread_add_event(t->globals, lib_chain, 0);
    return 0;
}

void c_chain_library(benchmark::State &state)
{
    LibLoop loop;
    for (auto _ : state)
        if (!run_round(state, loop, kEvents, "fetch failed",
                       [&] { thread_add_event(loop.g, lib_chain, 0); }))
            break;
    set_items(state, kEvents);
}

// (c) batches: 1,000 events added from outside the loop, then run; 1,000 batches.
void c_batch_library(benchmark::State &state)
{
    LibLoop loop;
    for (auto _ : state) {
        fired = 0;
        for (int b = 1; b <= kEvents / kEventBatch; b++) {
            for (int k = 0; k < kEventBatch; k++) thread_add_event(loop.g, lib_count, k);
            if (!loop.run_until(static_cast<long>(b) * kEventBatch)) {
                state.SkipWithError("fetch failed");
                return;
            }
        }
    }
    set_items(state, kEvents);
}

// (d) ring of 64 pipes: the read callback takes the byte, writes it to the next pipe and adds
// its read record again (records are one-shot). Each hop is one pass: clock read, select.
int lib_ring(thread *t)
{
    auto *s = static_cast<RingSlot *>(t->arg);
    s->ring->hop(s->index);
    thread_add_read(t->globals, lib_ring, s, t->u.fd);
    return 0;
}

void d_library(benchmark::State &state)
{
    Ring ring;
    LibLoop loop;
    RingSlot slot[kPipes];
    for (int i = 0; i < kPipes; i++) {
        slot[i] = {&ring, i, nullptr};
        if (thread_add_read(loop.g, lib_ring, &slot[i], ring.rfd[i]) == nullptr) ring.ok = false;
    }
    if (!ring.ok) {
        state.SkipWithError("pipe set-up failed");
        return;
    }
    for (auto _ : state) {
        fired = 0;
        ring.target = static_cast<long>(kPipes) * kRounds;
        ring.kick();
        if (!loop.run_until(ring.target) || ring.failed) {
            state.SkipWithError("ring failed");
            break;
        }
    }
    set_items(state, static_cast<long>(kPipes) * kRounds);
}

// (e) switch scale: N pending timers of 260 s (one per port and group), then short timers of
// 1 and 2 s added and cancelled among them, then every pending timer refreshed (cancelled and
// added again) in random order. Real clock. Only the named operation is timed.
constexpr int kScaleSizes[] = {5000, 50000, 200000};
constexpr int kShortTimers = 10000;
constexpr int32_t kLongSeconds = 260;
constexpr int kRefreshMisses = 4;  // the bound of a refresh, in cache misses of its table

struct ScaleLoop {
    lib_globals *g = lib_globals_create("bench");
    std::vector<thread *> pending;
    std::vector<int> refresh_order;
    std::vector<int> cancel_order;  // of the short timers
    std::vector<thread *> batch = std::vector<thread *>(kShortTimers);

    explicit ScaleLoop(int n)
    {
        for (int i = 0; i < n; i++)
            pending.push_back(thread_add_timer(g, lib_count, nullptr, kLongSeconds));
        std::mt19937 rng(0x5ca1e);
        refresh_order.resize(n);
        std::iota(refresh_order.begin(), refresh_order.end(), 0);
        std::shuffle(refresh_order.begin(), refresh_order.end(), rng);
        cancel_order.resize(kShortTimers);
        std::iota(cancel_order.begin(), cancel_order.end(), 0);
        std::shuffle(cancel_order.begin(), cancel_order.end(), rng);
    }
    ~ScaleLoop() { lib_globals_finish(g); }

    void add_batch(int32_t (*seconds)(int))
    {
        for (int i = 0; i < kShortTimers; i++)
            batch[i] = thread_add_timer(g, lib_count, nullptr, seconds(i));
    }
    void cancel_batch()
    {
        for (int i : cancel_order) thread_cancel(batch[i]);
    }
};

ScaleLoop &scale_loop(int n)
{
    static std::map<int, std::unique_ptr<ScaleLoop>> loops;
    auto &l = loops[n];
    if (!l) l = std::make_unique<ScaleLoop>(n);
    return *l;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
int32_t short_seconds(int i)
{
    return 1 + i % 2;
}
int32_t long_seconds(int)
{
    return kLongSeconds;
}

enum class ScaleOp { short_add, short_cancel, in_order_add, refresh };

void e_library(benchmark::State &state, int n, ScaleOp op)
{
    ScaleLoop &l = scale_loop(n);
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        double spent = 0;
        switch (op) {
            case ScaleOp::short_add:
            case ScaleOp::in_order_add:
                l.add_batch(op == ScaleOp::short_add ? short_seconds : long_seconds);
                spent = seconds_since(t0);
                l.cancel_batch();
                break;
            case ScaleOp::short_cancel:
                l.add_batch(short_seconds);
                t0 = Clock::now();
                l.cancel_batch();
                spent = seconds_since(t0);
                break;
            case ScaleOp::refresh:
                for (int i : l.refresh_order) {
                    thread_cancel(l.pending[i]);
                    l.pending[i] = thread_add_timer(l.g, lib_count, nullptr, kLongSeconds);
                }
                spent = seconds_since(t0);
                break;
        }
        state.SetIterationTime(spent);
    }
    set_items(state, op == ScaleOp::refresh ? n : kShortTimers);
}

// (e) the memory under a refresh: n scheduler-record-sized lines visited in one random cycle,
// each load waiting for the one before (Sattolo's permutation: one cycle through them all). Per
// item: the latency of a cache miss in a table of that size on this machine, the unit the
// refresh bound is stated in.
void e_memory_latency(benchmark::State &state, int n)
{
    struct alignas(64) line {
        line *next;
    };
    std::vector<line> lines(static_cast<size_t>(n));
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 rng(0x1a7e);
    for (int i = n - 1; i > 0; i--)
        std::swap(order[i], order[std::uniform_int_distribution<int>(0, i - 1)(rng)]);
    for (int i = 0; i < n; i++) lines[i].next = &lines[order[i]];
    line *p = &lines[0];
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < n; i++) p = p->next;
        benchmark::DoNotOptimize(p);
        state.SetIterationTime(seconds_since(t0));
    }
    set_items(state, n);
}

#ifdef OVRA_HAVE_LIBEVENT
// ---------------------------------------------------------------------------------------------
// libevent: one event_base (epoll unless told otherwise). Events live in caller-owned storage
// assigned with event_assign, the counterpart of the library's recycled records, so neither
// side allocates per operation. The loop is event_base_loop(EVLOOP_ONCE): wait for at least one
// active event, run every active callback, return; repeated until the count is reached.

struct LevLoop {
    event_base *base = nullptr;

    // select_backend: the same select() the library uses, for the descriptor shape.
    // callbacks_per_poll > 0: look for new events after that many callbacks.
    explicit LevLoop(bool select_backend = false, int callbacks_per_poll = 0)
    {
        event_config *cfg = event_config_new();
        if (select_backend) {
            event_config_avoid_method(cfg, "epoll");
            event_config_avoid_method(cfg, "poll");
        }
        if (callbacks_per_poll > 0)
            event_config_set_max_dispatch_interval(cfg, nullptr, callbacks_per_poll, 0);
        base = event_base_new_with_config(cfg);
        event_config_free(cfg);
    }
    ~LevLoop()
    {
        if (base) event_base_free(base);
    }
    bool run_until(long target)
    {
        while (fired < target)
            if (event_base_loop(base, EVLOOP_ONCE) != 0) return false;
        return true;
    }
};

// n events, each allocated on its own like the library's records, so both sides meet the
// same allocator (a contiguous array would give libevent a locality the library cannot have).
struct EventPool {
    std::vector<event *> ev;

    explicit EventPool(size_t n) : ev(n)
    {
        for (auto &e : ev) e = static_cast<event *>(std::malloc(event_get_struct_event_size()));
    }
    ~EventPool()
    {
        for (event *e : ev) std::free(e);
    }
    bool ok() const
    {
        return std::all_of(ev.begin(), ev.end(), [](event *e) { return e != nullptr; });
    }
    event *at(size_t i) { return ev[i]; }
};

// Whether the loop and its events were made; the case is skipped when not.
bool lev_ready(benchmark::State &state, const LevLoop &loop, const EventPool &pool)
{
    if (loop.base && pool.ok()) return true;
    state.SkipWithError("event_base_new failed");
    return false;
}

const struct timeval kZero = {0, 0};

void lev_count(evutil_socket_t, short, void *)
{
    ++fired;
}

// (a) 100,000 timers of zero duration (due at once; the min-heap takes them in order), then
// the loop runs them: one timeout pass moves all to the active queue.
void a_libevent(benchmark::State &state)
{
    static EventPool pool(kTimers);
    static LevLoop loop;
    if (!lev_ready(state, loop, pool)) return;
    for (auto _ : state)
        if (!run_round(state, loop, kTimers, "event_base_loop failed", [&] {
                for (int i = 0; i < kTimers; i++) {
                    evtimer_assign(pool.at(i), loop.base, lev_count, nullptr);
                    evtimer_add(pool.at(i), &kZero);
                }
            }))
            break;
    set_items(state, kTimers);
}

// (a) with libevent's own answer to many timers of one duration: a common timeout, an
// insertion-ordered queue behind one heap entry (the nearest thing to the library's lists).
void a_libevent_common_timeout(benchmark::State &state)
{
    static EventPool pool(kTimers);
    static LevLoop loop;
    const struct timeval *common =
        loop.base ? event_base_init_common_timeout(loop.base, &kZero) : nullptr;
    if (common == nullptr) {
        state.SkipWithError("common timeout set-up failed");
        return;
    }
    for (auto _ : state)
        if (!run_round(state, loop, kTimers, "event_base_loop failed", [&] {
                for (int i = 0; i < kTimers; i++) {
                    evtimer_assign(pool.at(i), loop.base, lev_count, nullptr);
                    evtimer_add(pool.at(i), common);
                }
            }))
            break;
    set_items(state, kTimers);
}

// (b) the same durations and cancel order: evtimer_add into the min-heap, event_del out of it.
void b_libevent(benchmark::State &state)
{
    const RandomTimers &r = random_timers();
    static EventPool pool(kTimers);
    static LevLoop loop;
    if (!lev_ready(state, loop, pool)) return;
    for (auto _ : state) {
        for (int i = 0; i < kTimers; i++) {
            evtimer_assign(pool.at(i), loop.base, lev_count, nullptr);
            evtimer_add(pool.at(i), &r.duration[i]);
        }
        for (int j = 0; j < kTimers / 2; j++) event_del(pool.at(r.cancel_order[j]));
        for (int j = kTimers / 2; j < kTimers; j++) event_del(pool.at(r.cancel_order[j]));
    }
    set_items(state, kTimers);
}

// (c) The closest counterpart of thread_add_event is event_active() on a manual-activation
// event (no descriptor, no timeout): a one-shot "run this callback soon" that goes straight to
// the active queue. A zero-timeout timer would be a heap round trip the library does not make.
// Difference that shows in the chain: libevent runs an event activated from a callback in the
// same loop iteration without polling; the library always makes a new pass (clock read and a
// poll select) first. The "poll each callback" variant makes libevent look for new events
// after every callback, which is the library's rhythm.
void lev_chain(evutil_socket_t, short, void *arg)
{
    if (++fired < kEvents) event_active(static_cast<event *>(arg), EV_TIMEOUT, 0);
}

void c_chain_libevent_impl(benchmark::State &state, int callbacks_per_poll)
{
    EventPool pool(1);
    LevLoop loop(false, callbacks_per_poll);
    if (!lev_ready(state, loop, pool)) return;
    event *ev = pool.at(0);
    event_assign(ev, loop.base, -1, 0, lev_chain, ev);
    for (auto _ : state)
        if (!run_round(state, loop, kEvents, "event_base_loop failed",
                       [&] { event_active(ev, EV_TIMEOUT, 0); }))
            break;
    set_items(state, kEvents);
}

void c_chain_libevent(benchmark::State &state)
{
    c_chain_libevent_impl(state, 0);
}
void c_chain_libevent_poll_each(benchmark::State &state)
{
    c_chain_libevent_impl(state, 1);
}

// (c) chain through event_base_once with a zero timeout: libevent allocates a record per call
// and activates it at once (no heap entry), freeing it after the callback.
void lev_once_chain(evutil_socket_t, short, void *arg)
{
    if (++fired < kEvents)
        event_base_once(static_cast<event_base *>(arg), -1, EV_TIMEOUT, lev_once_chain, arg,
                        &kZero);
}

void c_chain_libevent_once(benchmark::State &state)
{
    LevLoop loop;
    if (!loop.base) {
        state.SkipWithError("event_base_new failed");
        return;
    }
    for (auto _ : state)
        if (!run_round(state, loop, kEvents, "event_base_loop failed", [&] {
                event_base_once(loop.base, -1, EV_TIMEOUT, lev_once_chain, loop.base, &kZero);
            }))
            break;
    set_items(state, kEvents);
}

// (c) batches: 1,000 manual-activation events assigned and activated, then run; 1,000 batches.
void c_batch_libevent(benchmark::State &state)
{
    EventPool pool(kEventBatch);
    LevLoop loop;
    if (!lev_ready(state, loop, pool)) return;
    for (auto _ : state) {
        fired = 0;
        for (int b = 1; b <= kEvents / kEventBatch; b++) {
            for (int k = 0; k < kEventBatch; k++) {
                event_assign(pool.at(k), loop.base, -1, 0, lev_count, nullptr);
                event_active(pool.at(k), EV_TIMEOUT, 0);
            }
            if (!loop.run_until(static_cast<long>(b) * kEventBatch)) {
                state.SkipWithError("event_base_loop failed");
                return;
            }
        }
    }
    set_items(state, kEvents);
}

// (d) the same ring. Persistent read events (what a libevent user writes to keep watching a
// descriptor); the one-shot variant re-adds its event like the library does, which with epoll
// costs an epoll_ctl delete and add per hop.
void lev_ring(evutil_socket_t, short, void *arg)
{
    auto *s = static_cast<RingSlot *>(arg);
    s->ring->hop(s->index);
}

void lev_ring_oneshot(evutil_socket_t, short, void *arg)
{
    auto *s = static_cast<RingSlot *>(arg);
    s->ring->hop(s->index);
    event_add(static_cast<event *>(s->ev), nullptr);
}

void d_libevent_impl(benchmark::State &state, bool persist, bool select_backend)
{
    Ring ring;
    EventPool pool(kPipes);
    LevLoop loop(select_backend);
    RingSlot slot[kPipes];
    if (!loop.base || !ring.ok || !pool.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (int i = 0; i < kPipes; i++) {
        slot[i] = {&ring, i, pool.at(i)};
        event_assign(pool.at(i), loop.base, ring.rfd[i], persist ? EV_READ | EV_PERSIST : EV_READ,
                     persist ? lev_ring : lev_ring_oneshot, &slot[i]);
        event_add(pool.at(i), nullptr);
    }
    for (auto _ : state) {
        fired = 0;
        ring.target = static_cast<long>(kPipes) * kRounds;
        ring.kick();
        if (!loop.run_until(ring.target) || ring.failed) {
            state.SkipWithError("ring failed");
            break;
        }
    }
    for (int i = 0; i < kPipes; i++) event_del(pool.at(i));
    set_items(state, static_cast<long>(kPipes) * kRounds);
}

void d_libevent(benchmark::State &state)
{
    d_libevent_impl(state, true, false);
}
void d_libevent_oneshot(benchmark::State &state)
{
    d_libevent_impl(state, false, false);
}
void d_libevent_select(benchmark::State &state)
{
    d_libevent_impl(state, true, true);
}
#endif  // OVRA_HAVE_LIBEVENT

// ---------------------------------------------------------------------------------------------
// Registration and the summary.

struct Shape {
    const char *key;  // benchmark names are "<key>/<variant>"
    const char *title;
    const char *unit;
};

constexpr Shape kShapes[] = {
    {"a_timers_one_duration", "(a) 100,000 timers of one duration, added and fired", "timer"},
    {"b_timers_random_cancel", "(b) 100,000 random timers, half cancelled, rest cleaned up",
     "timer"},
    {"c_events_chain", "(c) 1,000,000 events, each added by the previous callback", "event"},
    {"c_events_batch", "(c) 1,000,000 events, added in batches of 1,000", "event"},
    {"d_pipe_ring", "(d) 64 pipes readable in turn, 1,000 rounds", "hop"},
    {"e_timers_at_scale",
     "(e) N pending 260 s timers: 10,000 short (1-2 s) adds and cancels, N refreshes", "op"},
};

constexpr const char *kScaleOps[] = {"in_order_add", "short_add", "short_cancel", "refresh"};

void add(const std::string &name, void (*fn)(benchmark::State &))
{
    benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Each library benchmark is followed by its libevent counterparts, so both meet the allocator
// in a similar state.
void register_all()
{
    add("a_timers_one_duration/library", a_library);
    add("a_timers_one_duration/library_manual_clock", a_library_manual_clock);
#ifdef OVRA_HAVE_LIBEVENT
    add("a_timers_one_duration/libevent", a_libevent);
    add("a_timers_one_duration/libevent_common_timeout", a_libevent_common_timeout);
#endif
    add("b_timers_random_cancel/library", b_library);
#ifdef OVRA_HAVE_LIBEVENT
    add("b_timers_random_cancel/libevent", b_libevent);
#endif
    add("c_events_chain/library", c_chain_library);
#ifdef OVRA_HAVE_LIBEVENT
    add("c_events_chain/libevent", c_chain_libevent);
    add("c_events_chain/libevent_poll_each", c_chain_libevent_poll_each);
    add("c_events_chain/libevent_once", c_chain_libevent_once);
#endif
    add("c_events_batch/library", c_batch_library);
#ifdef OVRA_HAVE_LIBEVENT
    add("c_events_batch/libevent", c_batch_libevent);
#endif
    add("d_pipe_ring/library", d_library);
#ifdef OVRA_HAVE_LIBEVENT
    add("d_pipe_ring/libevent", d_libevent);
    add("d_pipe_ring/libevent_oneshot", d_libevent_oneshot);
    add("d_pipe_ring/libevent_select", d_libevent_select);
#endif
    const ScaleOp ops[] = {ScaleOp::in_order_add, ScaleOp::short_add, ScaleOp::short_cancel,
                           ScaleOp::refresh};
    for (int n : kScaleSizes) {
        benchmark::RegisterBenchmark(
            (std::string("e_timers_at_scale/memory_latency_") + std::to_string(n)).c_str(),
            [n](benchmark::State &st) { e_memory_latency(st, n); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (int k = 0; k < 4; k++) {
            std::string name =
                std::string("e_timers_at_scale/") + kScaleOps[k] + "_" + std::to_string(n);
            ScaleOp op = ops[k];
            benchmark::RegisterBenchmark(name.c_str(),
                                         [n, op](benchmark::State &st) { e_library(st, n, op); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Console output as usual, plus the wall time per item of every run for the summary (the median
// of the repetitions when --benchmark_repetitions is given).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end() || it->second.value <= 0) continue;
            const std::string &name = run.run_name.function_name;
            if (median)
                medians.insert(name);
            else if (medians.count(name))
                continue;
            ns_per_item[name] = 1e9 / it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const
    {
        std::printf(
            "\nSummary: wall time per item; ratio = variant / libevent (above 1: slower)\n");
        for (const Shape &s : kShapes) {
            std::string prefix = std::string(s.key) + "/";
            auto lev = ns_per_item.find(prefix + "libevent");
            std::printf("%s (ns per %s)\n", s.title, s.unit);
            for (const auto &[name, ns] : ns_per_item) {
                if (name.compare(0, prefix.size(), prefix) != 0) continue;
                std::printf("  %-28s %12.1f", name.c_str() + prefix.size(), ns);
                if (lev != ns_per_item.end()) std::printf("   ratio %8.2f", ns / lev->second);
                std::printf("\n");
            }
        }
        auto ns = [&](const char *op, int n) {
            auto it =
                ns_per_item.find(std::string("e_timers_at_scale/") + op + "_" + std::to_string(n));
            return it != ns_per_item.end() ? it->second : 0.0;
        };
        int lo = kScaleSizes[0], hi = kScaleSizes[std::size(kScaleSizes) - 1];
        std::printf("(e) ratios (goal: at most 3)\n");
        if (ns("short_add", lo) > 0)
            std::printf("  %-12s N=%d / N=%d      %8.2f\n", "short_add", hi, lo,
                        ns("short_add", hi) / ns("short_add", lo));
        for (int n : kScaleSizes)
            if (ns("in_order_add", n) > 0)
                std::printf("  short_add / in_order_add at N=%-7d %8.2f\n", n,
                            ns("short_add", n) / ns("in_order_add", n));
        // A refresh (cancel and add again) touches its own record, its two list neighbours and
        // the list's tail. At N=5,000 the records (320 KiB) stay in the L2 cache, at 200,000
        // (12.8 MB) they do not, so a ratio of the two measures the cache, not the store: the
        // bound is that a larger table adds at most a few cache misses of its own size to the
        // refresh of the table that fits in cache.
        std::printf(
            "(e) refresh of N pending %d s timers: growth over N=%d in cache misses of the "
            "table (goal: at most %d)\n",
            kLongSeconds, lo, kRefreshMisses);
        for (int n : kScaleSizes) {
            double miss = ns("memory_latency", n);
            if (n == lo || ns("refresh", n) <= 0 || ns("refresh", lo) <= 0 || miss <= 0) continue;
            std::printf(
                "  N=%-7d (%4.1f MB of records) %6.1f ns per refresh, N=%d %5.1f ns, a "
                "miss %5.1f ns: %5.2f misses\n",
                n, n * sizeof(thread) / 1e6, ns("refresh", n), lo, ns("refresh", lo), miss,
                (ns("refresh", n) - ns("refresh", lo)) / miss);
        }
    }

private:
    std::map<std::string, double> ns_per_item;
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
