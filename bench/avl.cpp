// AVL tree beside std::map: lookups, and a delete plus an insert that keep the size steady, at
// 4,094 and 100,000 keys. Prints each operation's time and the AVL/std::map ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "lib/ds/avl_pool.h"

namespace {

int u32_cmp(void *a, void *b)
{
    uint32_t x = *static_cast<uint32_t *>(a), y = *static_cast<uint32_t *>(b);
    return (x > y) - (x < y);
}

using benchratio::KeySet;
using benchratio::map_delete_insert;
using benchratio::map_lookup;

void avl_lookup(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    avl_tree *t = avl_create(nullptr, u32_cmp);
    for (size_t i = 0; i < n; i++) avl_insert(t, &ks.keys[i]);
    benchratio::lookup_loop(
        state, n, [&](size_t i) { benchmark::DoNotOptimize(avl_lookup(t, &ks.probes[i])); });
    avl_destroy(&t, nullptr);
}

// Each iteration deletes the oldest key and inserts the next one of the other half, so the
// size stays n and the AVL tree reuses the node it has just released.
void avl_delete_insert(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    KeySet ks(n);
    avl_tree *t = avl_create(nullptr, u32_cmp);
    for (size_t i = 0; i < n; i++) avl_insert(t, &ks.keys[i]);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        avl_delete(t, &ks.keys[out]);
        avl_insert(t, &ks.keys[in]);
    });
    avl_destroy(&t, nullptr);
}

BENCHMARK(avl_lookup)->Arg(4094)->Arg(100000);
BENCHMARK(map_lookup)->Arg(4094)->Arg(100000);
BENCHMARK(avl_delete_insert)->Arg(4094)->Arg(100000);
BENCHMARK(map_delete_insert)->Arg(4094)->Arg(100000);

}  // namespace

int main(int argc, char **argv)
{
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;

    std::printf("\n%-22s %8s %12s %12s %10s\n", "operation", "keys", "avl ns/op", "map ns/op",
                "avl/map");
    for (const char *op : {"lookup", "delete_insert"}) {
        for (const char *n : {"4094", "100000"}) {
            const double *avl = reporter.find(std::string("avl_") + op + "/" + n);
            const double *map = reporter.find(std::string("map_") + op + "/" + n);
            if (!avl || !map) continue;
            std::printf("%-22s %8s %12.1f %12.1f %10.2f\n", op, n, *avl, *map, *avl / *map);
        }
    }
    return 0;
}
