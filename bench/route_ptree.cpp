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

// Each table below: its key made from a KeySet value, add, remove (the entry's lock and the
// lookup's), and a lookup whose answer is used. One instance lives for one benchmark run.

// ---- Patricia tree, 32-bit keys ----
struct PtreeTable {
    using key = Key4;
    static key key_of(uint32_t v) { return key4(v); }
    ptree *t = ptree_create(32);
    ~PtreeTable() { ptree_destroy(t); }
    void add(const key &k, void *info) { ptree_node_get(t, k.b, 32)->info = info; }
    void remove(const key &k)
    {
        ptree_node *n = ptree_node_lookup(t, k.b, 32);
        n->info = nullptr;
        ptree_unlock_node(n);  // the lookup's lock
        ptree_unlock_node(n);  // the lock that stood for the info
    }
    void lookup(const key &k)
    {
        ptree_node *node = ptree_node_lookup(t, k.b, 32);
        benchmark::DoNotOptimize(node->info);
        ptree_unlock_node(node);
    }
};

// ---- Route table, IPv4 host prefixes (the form of the ifindex tables) ----
struct RouteTable {
    using key = prefix;
    static key key_of(uint32_t v) { return host_prefix(v); }
    route_table *t = route_table_new();
    ~RouteTable() { route_table_free(t); }
    void add(const key &p, void *info) { route_node_get(t, &p)->info = info; }
    void remove(const key &p)
    {
        route_node *n = route_node_lookup(t->top, &p);
        n->info = nullptr;
        route_unlock_node(n);
        route_unlock_node(n);
    }
    void lookup(const key &p)
    {
        route_node *node = route_node_lookup(t->top, &p);
        benchmark::DoNotOptimize(node->info);
        route_unlock_node(node);
    }
};

// ---- std::map of the same prefixes ----
struct MapPrefixTable {
    using key = prefix;
    static key key_of(uint32_t v) { return host_prefix(v); }
    std::map<uint64_t, const prefix *> m;
    void add(const key &p, const prefix *info) { m.emplace(map_prefix_key(p), info); }
    void remove(const key &p) { m.erase(map_prefix_key(p)); }
    void lookup(const key &p) { benchmark::DoNotOptimize(m.find(map_prefix_key(p))); }
};

template <typename Table>
std::vector<typename Table::key> keys_of(const std::vector<uint32_t> &values)
{
    std::vector<typename Table::key> out;
    for (uint32_t v : values) out.push_back(Table::key_of(v));
    return out;
}

// A lookup of each probe over a table of state.range(0) keys.
template <typename Table>
void lookup_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    auto keys = keys_of<Table>(ks.keys), probes = keys_of<Table>(ks.probes);
    Table t;
    for (size_t i = 0; i < n; i++) t.add(keys[i], &keys[i]);
    benchratio::lookup_loop(state, n, [&](size_t i) { t.lookup(probes[i]); });
}

// One delete and one insert per iteration, keeping the table at state.range(0) keys.
template <typename Table>
void delete_insert_bench(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    auto keys = keys_of<Table>(ks.keys);
    Table t;
    for (size_t i = 0; i < n; i++) t.add(keys[i], &keys[i]);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        t.remove(keys[out]);
        t.add(keys[in], &keys[in]);
    });
}

BENCHMARK(lookup_bench<PtreeTable>)->Name("ptree_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(map32_lookup_bench)->Name("map32_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(delete_insert_bench<PtreeTable>)->Name("ptree_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(map32_delete_insert_bench)->Name("map32_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(lookup_bench<RouteTable>)->Name("route_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(lookup_bench<MapPrefixTable>)->Name("mapprefix_lookup")->Arg(4094)->Arg(100000);
BENCHMARK(delete_insert_bench<RouteTable>)->Name("route_delete_insert")->Arg(4094)->Arg(100000);
BENCHMARK(delete_insert_bench<MapPrefixTable>)
    ->Name("mapprefix_delete_insert")
    ->Arg(4094)
    ->Arg(100000);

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
