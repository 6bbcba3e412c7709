// Shared pieces of the benchmarks that compare two implementations: the per-operation time
// counter, a random key set, and a console reporter that keeps each run's time for the ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace benchratio {

// Records the time of one operation as the "per_op" counter (an iteration may do several).
inline void per_op(benchmark::State &state, int ops_per_iteration)
{
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ops_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 2n distinct random 32-bit keys: the first n fill the container, the rest rotate in and out.
struct KeySet {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> probes;  // the first n keys in another order, for lookups

    explicit KeySet(size_t n)
    {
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

// Looks up probe i (0..n-1, in turn) once per iteration.
template <class Lookup>
void lookup_loop(benchmark::State &state, size_t n, Lookup lookup)
{
    size_t i = 0;
    for (auto _ : state) {
        lookup(i);
        if (++i == n) i = 0;
    }
    per_op(state, 1);
}

// Each iteration deletes key out and inserts key in, both walking the 2n keys of a KeySet n
// apart, so the container keeps n keys.
template <class DeleteInsert>
void delete_insert_loop(benchmark::State &state, size_t n, DeleteInsert delete_insert)
{
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        delete_insert(out, in);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
}

// The std::map baselines of the 32-bit key benchmarks: a lookup of each probe, and one delete
// and one insert per iteration, over the keys of a KeySet of state.range(0).
inline void map_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    std::map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    lookup_loop(state, n, [&](size_t i) { benchmark::DoNotOptimize(m.find(ks.probes[i])); });
}
inline void map_delete_insert(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    std::map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    delete_insert_loop(state, n, [&](size_t out, size_t in) {
        m.erase(ks.keys[out]);
        m.emplace(ks.keys[in], &ks.keys[in]);
    });
}

// Console output plus a record of each run's time per operation, for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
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

    // The time per operation of run name, or NULL when it did not run.
    const double *find(const std::string &name) const
    {
        auto it = per_op_ns.find(name);
        return it == per_op_ns.end() ? nullptr : &it->second;
    }

    std::map<std::string, double> per_op_ns;
    std::map<std::string, bool> medians;
};

// Runs the benchmarks the command line selects through reporter; false on a bad argument.
inline bool run_benchmarks(int *argc, char **argv, RatioReporter *reporter)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace benchratio
