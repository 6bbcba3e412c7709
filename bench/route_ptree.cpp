// Patricia tree and route table beside std::map: lookups, and a delete plus an insert that keep
// the size steady, at 4,094 and 100,000 keys. Prints each operation's time and the ratio to
// std::map at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "lib/ds/ptree.h"
#include "lib/net/route_table.h"

namespace {

using benchratio::KeySet;

void map32_lookup_bench(benchmark::State &state)
{
    benchratio::map_lookup(state);
}
void map32_delete_insert_bench(benchmark::State &state)
{
    benchratio::map_delete_insert(state);
}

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
    benchratio::lookup_loop(state, n, [&](size_t i) {
        ptree_node *node = ptree_node_lookup(t, probes[i].b, 32);
        benchmark::DoNotOptimize(node->info);
        ptree_unlock_node(node);
    });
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
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        ptree_remove(t, keys[out]);
        ptree_add(t, keys[in], &keys[in]);
    });
    ptree_destroy(t);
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
    benchratio::lookup_loop(state, n, [&](size_t i) {
        route_node *node = route_node_lookup(t->top, &probes[i]);
        benchmark::DoNotOptimize(node->info);
        route_unlock_node(node);
    });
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
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        route_remove(t, keys[out]);
        route_add(t, keys[in], &keys[in]);
    });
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
    benchratio::lookup_loop(
        state, n, [&](size_t i) { benchmark::DoNotOptimize(m.find(map_prefix_key(probes[i]))); });
}

void mapprefix_delete_insert_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    std::vector<prefix> keys;
    for (uint32_t v : ks.keys) keys.push_back(host_prefix(v));
    std::map<uint64_t, prefix *> m;
    for (size_t i = 0; i < n; i++) m.emplace(map_prefix_key(keys[i]), &keys[i]);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        m.erase(map_prefix_key(keys[out]));
        m.emplace(map_prefix_key(keys[in]), &keys[in]);
    });
}

BENCHMARK(ptree_lookup_bench)->Name("ptree_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(map32_lookup_bench)->Name("map32_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(ptree_delete_insert_bench)->Name("ptree_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(map32_delete_insert_bench)->Name("map32_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(route_lookup_bench)->Name("route_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(mapprefix_lookup_bench)->Name("mapprefix_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(route_delete_insert_bench)->Name("route_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(mapprefix_delete_insert_bench)->Name("mapprefix_delete_insert")->Arg(4094)->Arg(100000);

}  // namespace

int main(int argc, char **argv)
{
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;

    struct Pair {
        const char *tree, *map;
    } pairs[] = {{"ptree", "map32"}, {"route", "mapprefix"}};
    std::printf("\n%-28s %8s %12s %12s %10s\n", "operation", "keys", "tree ns/op", "map ns/op",
                "tree/map");
    for (const Pair &p : pairs) {
        for (const char *op : {"lookup", "delete_insert"}) {
            for (const char *n : {"4094", "100000"}) {
                const double *tree = reporter.find(std::string(p.tree) + "_" + op + "/" + n);
                const double *map = reporter.find(std::string(p.map) + "_" + op + "/" + n);
                if (!tree || !map) continue;
                std::string name = std::string(p.tree) + " " + op;
                std::printf("%-28s %8s %12.1f %12.1f %10.2f\n", name.c_str(), n, *tree, *map,
                            *tree / *map);
            }
        }
    }
    return 0;
}
