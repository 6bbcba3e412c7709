// Membership changes turned into group entry requests (214/215) against the simulated
// data-plane process: source changes in Include mode, join/leave pairs, and the same changes on
// a multicast-router port, where only the records move (the cost of the records alone).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/sim_peer.h"
#include "lib/base/lib_globals.h"
#include "lib/hal/hallink.h"
#include "tests/support/mcdb_fixture.h"

namespace {

benchpeer::dpl_peer *peer()
{
    return benchpeer::peer("fib");
}

using mcdbtest::ip;

// Include {S1} <-> Include {S2} on one of 4 ports and 64 groups: each change is one 214 and one
// 215. With router=true the port is a multicast-router port and nothing is sent.
void run_source_changes(benchmark::State &state, bool router)
{
    if (peer() == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    mcdbtest::model m;
    m.stub.single_entry = 0;
    if (router)
        for (int i = 0; i < mcdbtest::kPorts; i++) m.stub.mrouters.insert(m.port(i));
    const uint32_t s1 = ip(10, 0, 0, 1), s2 = ip(10, 0, 0, 2);
    uint64_t n = 0;
    for (auto _ : state) {
        int port = static_cast<int>(n % mcdbtest::kPorts);
        uint32_t group = ip(239, 1, 0, static_cast<uint8_t>(n / mcdbtest::kPorts % 64));
        bool odd = (n / (mcdbtest::kPorts * 64)) & 1;
        if (m.report(port, MCDB_FILTER_INCLUDE, group, {odd ? s2 : s1}) != 0) {
            state.SkipWithError("membership change failed");
            return;
        }
        n++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_IncludeSourceChange(benchmark::State &state)
{
    run_source_changes(state, false);
}
BENCHMARK(BM_IncludeSourceChange)->UseRealTime();

void BM_IncludeSourceChangeOnRouterPort(benchmark::State &state)
{
    run_source_changes(state, true);
}
BENCHMARK(BM_IncludeSourceChangeOnRouterPort)->UseRealTime();

// A port joins a group (Exclude {}: one 214) and leaves it (Include {}: one 215) per iteration.
void BM_JoinLeavePair(benchmark::State &state)
{
    if (peer() == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    mcdbtest::model m;
    m.stub.single_entry = 0;
    const uint32_t group = ip(239, 2, 2, 2);
    for (auto _ : state) {
        if (m.report(0, MCDB_FILTER_EXCLUDE, group, {}) != 0 ||
            m.report(0, MCDB_FILTER_INCLUDE, group, {}) != 0) {
            state.SkipWithError("membership change failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_JoinLeavePair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
