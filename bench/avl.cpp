// AVL tree beside std::map: lookups, and a delete plus an insert that keep the size steady, at
// 4,094 and 100,000 keys. Prints each operation's time and the AVL/std::map ratio at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/ds/avl_pool.h"

namespace {

int u32_cmp(void *a, void *b) {
    uint32_t x = *static_cast<uint32_t *>(a), y = *static_cast<uint32_t *>(b);
    return (x > y) - (x < y);
}

// 2n distinct random keys: the first n fill the container, the rest rotate in and out.
struct KeySet {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> probes;  // the first n keys in another order, for lookups

    explicit KeySet(size_t n) {
        std::mt19937 rng(2024);
        std::vector<uint32_t> all;
        while (all.size() < 2 * n) {
            for (size_t i = all.size(); i < 2 * n; i++) all.push_back(rng());
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
        }
        std::shuffle(all.begin(), all.end(), rng);
        keys = all;
        probes.assign(keys.begin(), keys.begin() + static_cast<long>(n));
        std::shuffle(probes.begin(), probes.end(), rng);
    }
};

void per_op(benchmark::State &state, int ops_per_iteration) {
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ops_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void avl_lookup(benchmark::State &state) {
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    avl_tree *t = avl_create(nullptr, u32_cmp);
    for (size_t i = 0; i < n; i++) avl_insert(t, &ks.keys[i]);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(avl_lookup(t, &ks.probes[i]));
        if (++i == n) i = 0;
    }
    per_op(state, 1);
    avl_destroy(&t, nullptr);
}

void map_lookup(benchmark::State &state) {
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(ks.probes[i]));
        if (++i == n) i = 0;
    }
    per_op(state, 1);
}

// Each iteration deletes the oldest key and inserts the next one of the other half, so the
// size stays n and the AVL tree reuses the node it has just released.
void avl_delete_insert(benchmark::State &state) {
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    avl_tree *t = avl_create(nullptr, u32_cmp);
    for (size_t i = 0; i < n; i++) avl_insert(t, &ks.keys[i]);
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        avl_delete(t, &ks.keys[out]);
        avl_insert(t, &ks.keys[in]);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
    avl_destroy(&t, nullptr);
}

void map_delete_insert(benchmark::State &state) {
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        m.erase(ks.keys[out]);
        m.emplace(ks.keys[in], &ks.keys[in]);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
}

BENCHMARK(avl_lookup)->Arg(4094)->Arg(100000);
BENCHMARK(map_lookup)->Arg(4094)->Arg(100000);
BENCHMARK(avl_delete_insert)->Arg(4094)->Arg(100000);
BENCHMARK(map_delete_insert)->Arg(4094)->Arg(100000);

// Console output plus a record of each run's time per operation, for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("per_op");
            if (it == r.counters.end()) continue;
            // With repetitions the median stands for the name; without, the single run.
            std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[name] = true;
            else if (r.run_type != Run::RT_Iteration || medians.count(name))
                continue;
            per_op_ns[name] = it->second.value * 1e9;
        }
    }
    std::map<std::string, double> per_op_ns;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-22s %8s %12s %12s %10s\n", "operation", "keys", "avl ns/op", "map ns/op",
                "avl/map");
    for (const char *op : {"lookup", "delete_insert"}) {
        for (const char *n : {"4094", "100000"}) {
            auto avl = reporter.per_op_ns.find(std::string("avl_") + op + "/" + n);
            auto map = reporter.per_op_ns.find(std::string("map_") + op + "/" + n);
            if (avl == reporter.per_op_ns.end() || map == reporter.per_op_ns.end()) continue;
            std::printf("%-22s %8s %12.1f %12.1f %10.2f\n", op, n, avl->second, map->second,
                        avl->second / map->second);
        }
    }
    return 0;
}
