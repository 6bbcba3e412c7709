// Data-plane link against the simulated data-plane process over its Unix sockets:
// synchronous request round trips, requests in flight together within one callback, how late a 10
// ms timer fires while requests run, and the cost of one padded asynchronous-channel write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "bench/sim_peer.h"
#include "lib/base/lib_globals.h"
#include "lib/hal/hal_mcast_msg.h"
#include "lib/hal/hallink.h"
#include "lib/thread/thread.h"
#include "tests/support/loop_wait.h"

namespace {

benchpeer::dpl_peer *peer()
{
    return benchpeer::peer("dpl");
}

void BM_SyncRoundTrip(benchmark::State &state)
{
    if (peer() == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    for (auto _ : state) {
        int rc = hal_igmp_snooping_cos_set(3);
        if (rc != 0) {
            state.SkipWithError("request failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();

// The same request n times inside one callback: in flight together, their answers read when
// the callback ends; per request.
int answered_ok;
void count_ok(int result, void *)
{
    if (result == 0) answered_ok++;
}
void send_batch(int n)
{
    for (int i = 0; i < n; i++) {
        uint8_t msg[hal_msg_space(HAL_IGMP_COS_MSG_LEN)] = {};
        hal_nlmsghdr h = {HAL_IGMP_COS_MSG_LEN, DPL_MSG_IGMP_SNOOPING_COS_SET,
                          HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST, hallink_cmd_seq_next(), 0};
        hal_nlmsghdr_encode(msg, &h);
        msg[HAL_NLMSG_HDRLEN] = 3;
        hallink_talk_pipelined(msg, sizeof msg, count_ok, nullptr);
    }
}

void BM_RequestsInFlight(benchmark::State &state)
{
    benchpeer::dpl_peer *p = peer();
    if (p == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    answered_ok = 0;
    for (auto _ : state)
        if (!testwait::in_callback(p->g, [n] { send_batch(n); })) {
            state.SkipWithError("the callback did not run");
            break;
        }
    if (answered_ok != n * static_cast<int>(state.iterations()))
        state.SkipWithError("a request failed");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RequestsInFlight)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool timer_fired;
int64_t fired_at;
int on_timer(thread *)
{
    timer_fired = true;
    fired_at = now_ns();
    return 0;
}
int request_again(thread *t)
{
    hal_igmp_snooping_cos_set(3);
    if (!timer_fired) thread_add_event(t->globals, request_again, 0);
    return 0;
}

// A 10 ms timer armed while an event keeps issuing synchronous requests: the lateness is how
// long after its expiry the timer callback runs.
void BM_TimerLatenessUnderRequests(benchmark::State &state)
{
    benchpeer::dpl_peer *p = peer();
    if (p == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    double total_late_us = 0, worst_late_us = 0;
    for (auto _ : state) {
        timer_fired = false;
        int64_t armed = now_ns();
        thread_add_timer_timeval(p->g, on_timer, nullptr, 0, 10000);
        thread_add_event(p->g, request_again, 0);
        thread fetch;
        while (!timer_fired && thread_wait_runnable(p->g, &fetch) != nullptr) thread_call(&fetch);
        // Drain the last queued request event.
        while (p->g->master->event.count || p->g->master->ready[0].count) {
            thread_wait_runnable(p->g, &fetch);
            thread_call(&fetch);
        }
        double late = static_cast<double>(fired_at - armed - 10000000) / 1000.0;
        total_late_us += late;
        if (late > worst_late_us) worst_late_us = late;
    }
    state.counters["late_us_mean"] = total_late_us / static_cast<double>(state.iterations());
    state.counters["late_us_max"] = worst_late_us;
}
BENCHMARK(BM_TimerLatenessUnderRequests)->Iterations(50)->UseRealTime();

// One 33-byte bridge message (padded to 36 in one write) on the asynchronous-command channel;
// the simulator reads as fast as it can, so this is the direct path, not the queue.
void BM_AsyncSendPadded(benchmark::State &state)
{
    benchpeer::dpl_peer *p = peer();
    if (p == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    uint8_t msg[33] = {};
    hal_nlmsghdr h = {sizeof msg, DPL_MSG_BRIDGE_ADD, 0x0409, 1, 0};
    hal_nlmsghdr_encode(msg, &h);
    thread fetch;
    for (auto _ : state) {
        if (hallink_send(&hallink_async_cmd, msg, sizeof msg) != 0) {
            state.SkipWithError("send failed");
            return;
        }
        // Let write events drain whatever had to wait.
        while (hallink_tx_queued(&hallink_async_cmd) != 0 &&
               thread_wait_runnable(p->g, &fetch) != nullptr)
            thread_call(&fetch);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncSendPadded)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
