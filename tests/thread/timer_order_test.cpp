// Timer store against its reference: random scripts of adds (with ties), cancels (also of ready
// timers, from callbacks), remaining-time queries, clock moves (across the 32-bit seconds wrap
// too) and fetch passes run on the scheduler and on a model of four lists kept sorted by a scan
// from the tail, as the scheduler kept them before its timer store; the callbacks run, the
// select() time-outs and the remaining times must be the same. A share of the timers are
// embedded ones (thread_timer in an owner's record): the reference treats them as any other.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"

namespace {

long clock_up;
struct timeval clock_wall;
int up_fn(long *s)
{
    *s = clock_up;
    return 0;
}
int wall_fn(struct timeval *tv)
{
    *tv = clock_wall;
    return 0;
}
const pal_clock_source kClock = {up_fn, wall_fn};

pal_timeval now()
{
    pal_timeval tv{};
    pal_uptime_timeval(&tv);
    return tv;
}

int cmp(int32_t sa, int32_t ua, int32_t sb, int32_t ub)
{
    auto ds = static_cast<int32_t>(static_cast<uint32_t>(sa) - static_cast<uint32_t>(sb));
    if (ds != 0) return ds < 0 ? -1 : 1;
    auto du = static_cast<int32_t>(static_cast<uint32_t>(ua) - static_cast<uint32_t>(ub));
    return du < 0 ? -1 : (du > 0 ? 1 : 0);
}

std::string select_text(const struct timeval *tv)
{
    if (tv == nullptr) return "select none";
    return "select " + std::to_string(tv->tv_sec) + "." + std::to_string(tv->tv_usec);
}

// An add as a script or a callback asks for it.
struct add_req {
    bool timeval;
    int32_t sec, usec;
    bool embedded = false;  // an embedded timer (seconds only) on the scheduler's side
};

// The expiry the add operations give (the model computes it, the scheduler's record must agree).
void expiry_of(const add_req &a, int32_t *sec, int32_t *usec)
{
    pal_timeval n = now();
    if (!a.timeval) {
        *sec = static_cast<int32_t>(static_cast<uint32_t>(n.tv_sec) + static_cast<uint32_t>(a.sec));
        *usec = n.tv_usec;
        return;
    }
    int64_t s = int64_t{n.tv_sec} + a.sec, u = int64_t{n.tv_usec} + a.usec;
    while (u >= 1000000) {
        u -= 1000000;
        s++;
    }
    if (s < 0 || s > INT_MAX) s = INT_MAX;
    *sec = static_cast<int32_t>(s);
    *usec = static_cast<int32_t>(u);
}

// What a fired timer does, the same on both sides: some add a timer, some cancel the next live
// one (which may be waiting or already ready).
add_req callback_add(int id)
{
    return {false, id % 9 - 3, 0, id % 3 == 0};
}
bool callback_adds(int id)
{
    return id % 4 == 1;
}
bool callback_cancels(int id)
{
    return id % 4 == 2;
}

// The first live id above id, else the smallest; -1 when none.
template <typename Map>
int next_live(const Map &live, int id)
{
    if (live.empty()) return -1;
    auto it = live.upper_bound(id);
    return it != live.end() ? it->first : live.begin()->first;
}

// ---- The reference: four lists sorted by insertion from the tail, and a ready queue.
struct ref_timer {
    int id;
    int32_t sec, usec;
};

class reference {
public:
    void add(int id, const add_req &a)
    {
        ref_timer t{id, 0, 0};
        expiry_of(a, &t.sec, &t.usec);
        std::list<ref_timer> &l = lists_[rr_];
        auto pos = l.end();
        while (pos != l.begin() &&
               cmp(std::prev(pos)->sec, std::prev(pos)->usec, t.sec, t.usec) > 0)
            --pos;
        l.insert(pos, t);
        rr_ = (rr_ + 1) % 4;
        live_[id] = true;
    }
    void cancel(int id)
    {
        live_.erase(id);
        for (auto &l : lists_)
            for (auto it = l.begin(); it != l.end(); ++it)
                if (it->id == id) {
                    l.erase(it);
                    return;
                }
        for (auto it = ready_.begin(); it != ready_.end(); ++it)
            if (*it == id) {
                ready_.erase(it);
                return;
            }
    }
    int32_t remaining(int id) const
    {
        for (auto &l : lists_)
            for (auto &t : l)
                if (t.id == id) {
                    auto left = static_cast<int32_t>(static_cast<uint32_t>(t.sec) -
                                                     static_cast<uint32_t>(now().tv_sec));
                    return left < 0 ? 0 : left;
                }
        return -1;
    }
    void fetch_pass(std::vector<std::string> &out)
    {
        for (;;) {
            if (!ready_.empty()) {
                int id = ready_.front();
                ready_.pop_front();
                live_.erase(id);
                out.push_back("run " + std::to_string(id));
                if (callback_adds(id)) add(next_id++, callback_add(id));
                if (callback_cancels(id)) {
                    int victim = next_live(live_, id);
                    if (victim >= 0) cancel(victim);
                }
                continue;
            }
            pal_timeval n = now();
            for (auto &l : lists_)
                while (!l.empty() && cmp(n.tv_sec, n.tv_usec, l.front().sec, l.front().usec) >= 0) {
                    ready_.push_back(l.front().id);
                    l.pop_front();
                }
            if (!ready_.empty()) {
                struct timeval zero {};
                out.push_back(select_text(&zero));
                continue;
            }
            const ref_timer *earliest = nullptr;
            for (auto &l : lists_)
                if (!l.empty() && (earliest == nullptr || cmp(l.front().sec, l.front().usec,
                                                              earliest->sec, earliest->usec) < 0))
                    earliest = &l.front();
            if (earliest == nullptr) {
                out.push_back(select_text(nullptr));
            } else {
                struct timeval tv = thread_timeval_subtract({earliest->sec, earliest->usec}, n);
                out.push_back(select_text(&tv));
            }
            return;
        }
    }
    const std::map<int, bool> &live() const { return live_; }
    int next_id = 0;

private:
    std::list<ref_timer> lists_[4];
    uint32_t rr_ = 0;
    std::deque<int> ready_;
    std::map<int, bool> live_;
};

// ---- The scheduler, driven through its public operations.
lib_globals *sched_g;
std::vector<std::string> *sched_out;
bool pass_over;
bool sentinel_queued;

int sentinel_cb(thread *)
{
    pass_over = true;
    sentinel_queued = false;
    return 0;
}

// A select() that never waits: when nothing is ready the pass is over, and an event makes the
// fetch return so the script goes on.
int script_select(int, fd_set *, fd_set *, fd_set *, struct timeval *tv)
{
    if (sentinel_queued) return 0;  // the poll before the sentinel runs
    sched_out->push_back(select_text(tv));
    thread_master *m = sched_g->master;
    bool due = false;  // due timers served from their own lists
    for (const thread *t : m->timer_due) due = due || t != nullptr;
    if (m->ready[0].count + m->ready[1].count + m->ready[2].count == 0 && !due) {
        thread_add_event(sched_g, sentinel_cb, 0);
        sentinel_queued = true;
    }
    return 0;
}

class scheduler_side {
public:
    explicit scheduler_side(uint32_t first_seq) : g_(lib_globals_create("order"))
    {
        sched_g = g_;
        g_->master->timer_seq = first_seq;
    }
    ~scheduler_side() { lib_globals_finish(g_); }

    void add(int id, const add_req &a)
    {
        int32_t sec, usec;
        expiry_of(a, &sec, &usec);
        if (a.embedded) {
            auto &o = owners_[id];
            o = std::make_unique<owner>();
            o->id = id;
            o->self = this;
            thread_timer_start(g_, &o->tt, &kOwnerTimer, a.sec);
            EXPECT_EQ(o->tt.sec, sec);
            EXPECT_EQ(o->tt.usec, usec);
            live_[id] = nullptr;
            return;
        }
        thread *t = a.timeval ? thread_add_timer_timeval(g_, run_cb, this, a.sec, a.usec)
                              : thread_add_timer(g_, run_cb, this, a.sec);
        EXPECT_EQ(t->u.sec, sec);
        EXPECT_EQ(t->usec, usec);
        live_[id] = t;
        id_of_[t] = id;
    }
    void cancel(int id)
    {
        thread *t = live_.at(id);
        live_.erase(id);
        if (t == nullptr) {
            thread_timer *tt = &owners_.at(id)->tt;
            thread_timer_stop(g_, tt);
            EXPECT_FALSE(thread_timer_running(tt));
            owners_.erase(id);
            return;
        }
        id_of_.erase(t);
        EXPECT_EQ(thread_cancel(t), 0);
    }
    int32_t remaining(int id) const
    {
        thread *t = live_.at(id);
        return t != nullptr ? thread_timer_remaining(t) : thread_timer_left(&owners_.at(id)->tt);
    }
    void fetch_pass(std::vector<std::string> &out)
    {
        sched_out = &out;
        pass_over = false;
        while (!pass_over) {
            thread fetch;
            ASSERT_NE(thread_wait_runnable(g_, &fetch), nullptr);
            // The record is recycled before the call: find its id by the queued record's address.
            running_ = id_of_.count(pending_record(fetch)) ? pending_record(fetch) : nullptr;
            thread_call(&fetch);
        }
    }
    const std::map<int, thread *> &live() const { return live_; }
    int next_id = 0;

private:
    // The fetch copies a record that is now on the unuse list's tail.
    thread *pending_record(const thread &) const { return g_->master->unuse.tail; }

    // An embedded timer and the script's id of it.
    struct owner {
        int id;
        scheduler_side *self;
        thread_timer tt;
    };
    static const thread_timer_kind kOwnerTimer;

    static int run_cb(thread *fetch)
    {
        auto *self = static_cast<scheduler_side *>(fetch->arg);
        thread *rec = self->running_;
        int id = self->id_of_.at(rec);
        self->id_of_.erase(rec);
        self->fired(id);
        return 0;
    }
    static int owner_cb(thread *fetch)
    {
        auto *o = static_cast<owner *>(fetch->arg);
        EXPECT_FALSE(thread_timer_running(&o->tt)) << "its callback runs: the timer stopped";
        scheduler_side *self = o->self;
        int id = o->id;
        self->owners_.erase(id);
        self->fired(id);
        return 0;
    }
    void fired(int id)
    {
        scheduler_side *self = this;
        self->live_.erase(id);
        sched_out->push_back("run " + std::to_string(id));
        if (callback_adds(id)) self->add(self->next_id++, callback_add(id));
        if (callback_cancels(id)) {
            int victim = next_live(self->live_, id);
            if (victim >= 0) self->cancel(victim);
        }
    }

    std::map<int, std::unique_ptr<owner>> owners_;
    lib_globals *g_;
    std::map<int, thread *> live_;
    std::map<thread *, int> id_of_;
    thread *running_ = nullptr;
};

const thread_timer_kind scheduler_side::kOwnerTimer =
    THREAD_TIMER_KIND(scheduler_side::owner, tt, scheduler_side::owner_cb);

class TimerOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        pal_clock_set_source(&kClock);
        thread_set_select(script_select);
    }
    void TearDown() override
    {
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
    }

    // One script: ops random operations from seed; start is the first uptime second, first_seq
    // the scheduler's first insertion number.
    void run_script(uint32_t seed, int ops, long start, uint32_t first_seq = 0)
    {
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        clock_up = start;
        clock_wall = {start, pick(0, 999999)};
        pal_clock_set_source(&kClock);  // forget the offset of the last script
        reference ref;
        scheduler_side sched(first_seq);
        // Durations repeat often, so expiries tie.
        const int32_t common[] = {0, 1, 2, 10, 260};
        for (int op = 0; op < ops; op++) {
            std::vector<std::string> want, got;
            int r = pick(0, 99);
            if (r < 40) {
                add_req a{};
                a.timeval = pick(0, 3) == 0;
                a.sec = pick(0, 1) ? common[pick(0, 4)] : pick(a.timeval ? 0 : -3, 400);
                a.usec = a.timeval ? (pick(0, 1) ? 0 : pick(0, 2500000)) : 0;
                a.embedded = !a.timeval && pick(0, 2) == 0;
                int id = ref.next_id++;
                sched.next_id++;
                ref.add(id, a);
                sched.add(id, a);
            } else if (r < 55 && !ref.live().empty()) {
                int id = next_live(ref.live(), pick(0, ref.next_id));
                ref.cancel(id);
                sched.cancel(id);
            } else if (r < 65 && !ref.live().empty()) {
                int id = next_live(ref.live(), pick(0, ref.next_id));
                int32_t left = ref.remaining(id);
                if (left >= 0) {
                    EXPECT_EQ(sched.remaining(id), left) << "timer " << id;
                }
            } else if (r < 80) {
                int step = pick(0, 9) == 0 ? pick(0, 300) : pick(0, 3);
                clock_up += step;
                clock_wall.tv_sec += step;
                clock_wall.tv_usec = pick(0, 999999);
            } else {
                ref.fetch_pass(want);
                sched.fetch_pass(got);
                ASSERT_EQ(got, want) << "seed " << seed << " op " << op;
            }
            ASSERT_EQ(sched.live().size(), ref.live().size()) << "seed " << seed << " op " << op;
            if (HasFailure()) return;
        }
    }
};

TEST_F(TimerOrder, ManyShortScriptsMatchTheSortedLists)
{
    for (uint32_t seed = 1; seed <= 3000; seed++) {
        run_script(seed, 150, 1000);
        if (HasFailure()) return;
    }
}

TEST_F(TimerOrder, ScriptsAcrossTheSecondsWrapMatchTheSortedLists)
{
    // The uptime seconds pass 2^31 within the script: expiries wrap to negative values.
    for (uint32_t seed = 5001; seed <= 6000; seed++) {
        run_script(seed, 300, 2147483647L - 400);
        if (HasFailure()) return;
    }
}

TEST_F(TimerOrder, ScriptsWhileInsertionNumbersRunOutMatchTheSortedLists)
{
    // The pending timers are numbered again when the 32-bit counter runs out.
    for (uint32_t seed = 7001; seed <= 7300; seed++) {
        run_script(seed, 200, 1000, UINT32_MAX - 30);
        if (HasFailure()) return;
    }
}

TEST_F(TimerOrder, LongScriptsWithDeepHeapsMatchTheSortedLists)
{
    for (uint32_t seed = 9001; seed <= 9010; seed++) {
        run_script(seed, 20000, 1000);
        if (HasFailure()) return;
    }
}

}  // namespace
