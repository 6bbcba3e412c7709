// Interface table with 4,094 "vlan0.N" interfaces: insert (name hash, sorted list, ifindex
// table), lookup by internal name, by displayed name and by ifindex. Prints each operation's
// time (per_op) and the name hash's chain lengths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/ds/hash.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"

namespace {

// Times the interface table on a fixed population and then reports how evenly its name hash
// spreads. Each benchmark builds its own lib_globals, fills it through insert() and tears it down,
// so no table state passes from one case to another. What they share is the read-only name set,
// whose index i stands for the same interface in the names, the shuffled order and the ifindex.
// The chain report comes after the benchmarks, on a fresh full table.
constexpr int kVlans = 4094;
constexpr uint32_t kIfindexBase = 100000;

struct Names {
    std::vector<std::string> internal;  // "vlan0.N", N = 1..4094
    std::vector<std::string> display;   // "vlanN"
    // The fixed seed gives the same order on each run, so timings stay comparable.
    std::vector<int> shuffled;          // the indexes 0..4093 in a fixed random order
    Names()
    {
        for (int n = 1; n <= kVlans; n++) {
            internal.push_back("vlan0." + std::to_string(n));
            display.push_back("vlan" + std::to_string(n));
            shuffled.push_back(n - 1);
        }
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2024));
    }
};

const Names &names()
{
    // Built once, on the first call; the references handed out stay valid until the program exits.
    static const Names n;
    return n;
}

lib_globals *table_new()
{
    auto *g = static_cast<lib_globals *>(mfh_calloc(sizeof(lib_globals)));
    if_master_init(g);
    vr_vectors_init(g);
    return g;
}

void table_free(lib_globals *g)
{
    // Both finish calls work on g, so they must come before it is freed.
    if_master_finish(g);
    vr_vectors_finish(g);
    std::free(g);
}

void insert(lib_globals *g, int i)
{
    // The lookup creates the record when the name is new. Index 9 gives "vlan0.10" with ifindex
    // 100009.
    interface *ifp = if_get_by_name(&g->ifm, names().internal[i].c_str());
    ifp->ifindex = kIfindexBase + static_cast<uint32_t>(i);
    if_index_table_add(g->ifm.ifindex_table, ifp->ifindex, ifp);
}

lib_globals *table_full()
{
    lib_globals *g = table_new();
    for (int i = 0; i < kVlans; i++) insert(g, i);
    return g;
}

using benchratio::per_op;

// Insert of all 4,094 interfaces into an empty table, in VLAN order or shuffled (the sorted
// list is scanned from its tail, so the order matters).
void if_insert(benchmark::State &state)
{
    bool shuffled = state.range(0) != 0;
    for (auto _ : state) {
        // Creating and freeing the table stay outside the timing, leaving the 4,094 inserts.
        state.PauseTiming();
        lib_globals *g = table_new();
        state.ResumeTiming();
        for (int k = 0; k < kVlans; k++) insert(g, shuffled ? names().shuffled[k] : k);
        state.PauseTiming();
        table_free(g);
        state.ResumeTiming();
    }
    per_op(state, kVlans);
}

void if_lookup_name(benchmark::State &state)
{
    bool display = state.range(0) != 0;
    lib_globals *g = table_full();
    // The table is filled with internal names alone, so the display keys, such as "vlan10" for
    // "vlan0.10", measure finding an interface by a name it was not inserted under.
    const std::vector<std::string> &keys = display ? names().display : names().internal;
    for (auto _ : state) {
        for (int k : names().shuffled) {
            interface *ifp = if_lookup_by_name(&g->ifm, keys[k].c_str());
            // A miss ends the run, so a failed lookup can't pass as a timing.
            if (ifp == nullptr) std::abort();
            benchmark::DoNotOptimize(ifp);
        }
    }
    per_op(state, kVlans);
    table_free(g);
}

void if_lookup_index(benchmark::State &state)
{
    lib_globals *g = table_full();
    for (auto _ : state) {
        for (int k : names().shuffled) {
            interface *ifp = if_lookup_by_index(&g->ifm, kIfindexBase + static_cast<uint32_t>(k));
            if (ifp == nullptr) std::abort();
            benchmark::DoNotOptimize(ifp);
        }
    }
    per_op(state, kVlans);
    table_free(g);
}

BENCHMARK(if_insert)->ArgName("shuffled")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(if_lookup_name)->ArgName("display")->Arg(0)->Arg(1);
BENCHMARK(if_lookup_index);

void print_chains()
{
    lib_globals *g = table_full();
    hash *h = g->ifm.if_hash;
    uint32_t used = 0, longest = 0;
    for (uint32_t i = 0; i < h->size; i++) {
        uint32_t len = 0;
        for (hash_bucket *b = h->buckets[i]; b != nullptr; b = b->next) len++;
        if (len != 0) used++;
        longest = std::max(longest, len);
    }
    // The mean covers non-empty chains only: 4,094 entries on 2,000 used chains would print 2.0.
    // The full table keeps the divisor above zero.
    std::printf("name hash: %u entries on %u of %u chains, longest %u, mean %.1f\n", h->count, used,
                h->size, longest, static_cast<double>(h->count) / used);
    table_free(g);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; whatever is left over stops the program before
    // anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_chains();
    return 0;
}
