// Patricia tree and route table beside std::map: lookups, and a delete plus an insert that keep
// the size steady, at 4,094 and 100,000 keys. Prints each operation's time and the ratio to
// std::map at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/ds/ptree.h"
#include "lib/ds/route_table.h"

namespace {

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

// Tree keys in network order, as the group tables hold IPv4 group addresses.
struct Key4 {
    uint8_t b[4];
};

Key4 key4(uint32_t v)
{
    Key4 k;
    uint32_t be = htonl(v);
    std::memcpy(k.b, &be, 4);
    return k;
}

prefix host_prefix(uint32_t v)
{
    prefix p{};
    p.family = AF_PREFIX_INET;
    p.prefixlen = 32;
    uint32_t be = htonl(v);
    std::memcpy(p.addr, &be, 4);
    return p;
}

// std::map key of a prefix: address and length in one word.
uint64_t map_prefix_key(const prefix &p)
{
    uint32_t a;
    std::memcpy(&a, p.addr, 4);
    return (static_cast<uint64_t>(ntohl(a)) << 8) | p.prefixlen;
}

void per_op(benchmark::State &state, int ops_per_iteration)
{
    state.counters["per_op"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ops_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Patricia tree, 32-bit keys ----

void ptree_add(ptree *t, const Key4 &k, void *info)
{
    ptree_node_get(t, k.b, 32)->info = info;
}

void ptree_remove(ptree *t, const Key4 &k)
{
    ptree_node *n = ptree_node_lookup(t, k.b, 32);
    n->info = nullptr;
    ptree_unlock_node(n);  // the lookup's lock
    ptree_unlock_node(n);  // the lock that stood for the info
}

void ptree_lookup_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<Key4> keys, probes;
    for (uint32_t v : ks.keys) keys.push_back(key4(v));
    for (uint32_t v : ks.probes) probes.push_back(key4(v));
    ptree *t = ptree_create(32);
    for (size_t i = 0; i < n; i++) ptree_add(t, keys[i], &keys[i]);
    size_t i = 0;
    for (auto _ : state) {
        ptree_node *node = ptree_node_lookup(t, probes[i].b, 32);
        benchmark::DoNotOptimize(node->info);
        ptree_unlock_node(node);
        if (++i == n) i = 0;
    }
    per_op(state, 1);
    ptree_destroy(t);
}

void ptree_delete_insert_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<Key4> keys;
    for (uint32_t v : ks.keys) keys.push_back(key4(v));
    ptree *t = ptree_create(32);
    for (size_t i = 0; i < n; i++) ptree_add(t, keys[i], &keys[i]);
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        ptree_remove(t, keys[out]);
        ptree_add(t, keys[in], &keys[in]);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
    ptree_destroy(t);
}

void map32_lookup_bench(benchmark::State &state)
{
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

void map32_delete_insert_bench(benchmark::State &state)
{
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

// ---- Route table, IPv4 host prefixes (the form of the ifindex tables) ----

void route_add(route_table *t, const prefix &p, void *info)
{
    route_node_get(t, &p)->info = info;
}

void route_remove(route_table *t, const prefix &p)
{
    route_node *n = route_node_lookup(t->top, &p);
    n->info = nullptr;
    route_unlock_node(n);
    route_unlock_node(n);
}

void route_lookup_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<prefix> keys, probes;
    for (uint32_t v : ks.keys) keys.push_back(host_prefix(v));
    for (uint32_t v : ks.probes) probes.push_back(host_prefix(v));
    route_table *t = route_table_new();
    for (size_t i = 0; i < n; i++) route_add(t, keys[i], &keys[i]);
    size_t i = 0;
    for (auto _ : state) {
        route_node *node = route_node_lookup(t->top, &probes[i]);
        benchmark::DoNotOptimize(node->info);
        route_unlock_node(node);
        if (++i == n) i = 0;
    }
    per_op(state, 1);
    route_table_free(t);
}

void route_delete_insert_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<prefix> keys;
    for (uint32_t v : ks.keys) keys.push_back(host_prefix(v));
    route_table *t = route_table_new();
    for (size_t i = 0; i < n; i++) route_add(t, keys[i], &keys[i]);
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        route_remove(t, keys[out]);
        route_add(t, keys[in], &keys[in]);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
    route_table_free(t);
}

void mapprefix_lookup_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<prefix> keys, probes;
    for (uint32_t v : ks.keys) keys.push_back(host_prefix(v));
    for (uint32_t v : ks.probes) probes.push_back(host_prefix(v));
    std::map<uint64_t, prefix *> m;
    for (size_t i = 0; i < n; i++) m.emplace(map_prefix_key(keys[i]), &keys[i]);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(map_prefix_key(probes[i])));
        if (++i == n) i = 0;
    }
    per_op(state, 1);
}

void mapprefix_delete_insert_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<prefix> keys;
    for (uint32_t v : ks.keys) keys.push_back(host_prefix(v));
    std::map<uint64_t, prefix *> m;
    for (size_t i = 0; i < n; i++) m.emplace(map_prefix_key(keys[i]), &keys[i]);
    size_t out = 0, in = n, total = 2 * n;
    for (auto _ : state) {
        m.erase(map_prefix_key(keys[out]));
        m.emplace(map_prefix_key(keys[in]), &keys[in]);
        if (++out == total) out = 0;
        if (++in == total) in = 0;
    }
    per_op(state, 2);
}

BENCHMARK(ptree_lookup_bench)->Name("ptree_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(map32_lookup_bench)->Name("map32_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(ptree_delete_insert_bench)->Name("ptree_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(map32_delete_insert_bench)->Name("map32_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(route_lookup_bench)->Name("route_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(mapprefix_lookup_bench)->Name("mapprefix_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(route_delete_insert_bench)->Name("route_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(mapprefix_delete_insert_bench)->Name("mapprefix_delete_insert")->Arg(4094)->Arg(100000);

// Console output plus a record of each run's time per operation, for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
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
    std::map<std::string, double> per_op_ns;
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Pair {
        const char *tree, *map;
    } pairs[] = {{"ptree", "map32"}, {"route", "mapprefix"}};
    std::printf("\n%-28s %8s %12s %12s %10s\n", "operation", "keys", "tree ns/op", "map ns/op",
                "tree/map");
    for (const Pair &p : pairs) {
        for (const char *op : {"lookup", "delete_insert"}) {
            for (const char *n : {"4094", "100000"}) {
                auto tree = reporter.per_op_ns.find(std::string(p.tree) + "_" + op + "/" + n);
                auto map = reporter.per_op_ns.find(std::string(p.map) + "_" + op + "/" + n);
                if (tree == reporter.per_op_ns.end() || map == reporter.per_op_ns.end()) continue;
                std::string name = std::string(p.tree) + " " + op;
                std::printf("%-28s %8s %12.1f %12.1f %10.2f\n", name.c_str(), n, tree->second,
                            map->second, tree->second / map->second);
            }
        }
    }
    return 0;
}
