// The kernel module's containers on the user-space back end: dpl_avl beside std::map and
// dpl_hash (1,024 buckets, as the module creates it) beside std::unordered_map, at 4,094,
// 40,940 and 409,400 records; and lookups by name among "vlan0.N" interface records keyed by
// the map's character-sum key. Prints each operation's time, the ratios, and the chains.
// Also the subnet check of a received ARP packet against an interface with 8 IPv4 subnets
// (sender in the oldest, or in none: the whole list is walked).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_ratio.h"
#include "dpl_kmod/dpl_avl.h"
#include "dpl_kmod/dpl_hash.h"
#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_stack.h"
#include "dpl_kmod/ks/ks_user.h"

namespace {

using benchratio::KeySet;
using benchratio::map_delete_insert;
using benchratio::map_lookup;

int u32_cmp(void *a, void *b)
{
    uint32_t x = *static_cast<uint32_t *>(a), y = *static_cast<uint32_t *>(b);
    return (x > y) - (x < y);
}
uint32_t u32_key(void *a)
{
    return *static_cast<uint32_t *>(a);
}
int u32_eq(void *a, void *b)
{
    return *static_cast<uint32_t *>(a) == *static_cast<uint32_t *>(b);
}

void avl_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    dpl_avl_tree *t = nullptr;
    dpl_avl_create(&t, 0, u32_cmp);
    for (size_t i = 0; i < n; i++) dpl_avl_insert(t, &ks.keys[i]);
    benchratio::lookup_loop(
        state, n, [&](size_t i) { benchmark::DoNotOptimize(dpl_avl_lookup(t, &ks.probes[i])); });
    dpl_avl_tree_free(&t, nullptr);
}

void avl_delete_insert(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    dpl_avl_tree *t = nullptr;
    dpl_avl_create(&t, 0, u32_cmp);
    for (size_t i = 0; i < n; i++) dpl_avl_insert(t, &ks.keys[i]);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        dpl_avl_delete(t, &ks.keys[out]);
        dpl_avl_insert(t, &ks.keys[in]);
    });
    dpl_avl_tree_free(&t, nullptr);
}

void hash_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    dpl_hash *h = dpl_hash_create(u32_key, u32_eq);
    for (size_t i = 0; i < n; i++) dpl_hash_get(h, &ks.keys[i], dpl_hash_alloc_intern);
    benchratio::lookup_loop(
        state, n, [&](size_t i) { benchmark::DoNotOptimize(dpl_hash_lookup(h, &ks.probes[i])); });
    dpl_hash_clean(h, nullptr);
    dpl_hash_free(h);
}

void umap_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    std::unordered_map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    benchratio::lookup_loop(state, n,
                            [&](size_t i) { benchmark::DoNotOptimize(m.find(ks.probes[i])); });
}

void hash_delete_insert(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    dpl_hash *h = dpl_hash_create(u32_key, u32_eq);
    for (size_t i = 0; i < n; i++) dpl_hash_get(h, &ks.keys[i], dpl_hash_alloc_intern);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        dpl_hash_release(h, &ks.keys[out]);
        dpl_hash_get(h, &ks.keys[in], dpl_hash_alloc_intern);
    });
    dpl_hash_clean(h, nullptr);
    dpl_hash_free(h);
}

void umap_delete_insert(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    KeySet ks(n);
    std::unordered_map<uint32_t, uint32_t *> m;
    for (size_t i = 0; i < n; i++) m.emplace(ks.keys[i], &ks.keys[i]);
    benchratio::delete_insert_loop(state, n, [&](size_t out, size_t in) {
        m.erase(ks.keys[out]);
        m.emplace(ks.keys[in], &ks.keys[in]);
    });
}

// n interface records "vlan0.1" ... "vlan0.n", type IP, in a 1,024-bucket table keyed by the
// character sum plus the type; the probes are the same names in another order.
struct NameSet {
    std::vector<dpl_if> recs;
    std::vector<dpl_if> probes;
    explicit NameSet(size_t n) : recs(n), probes(n)
    {
        for (size_t i = 0; i < n; i++) {
            std::snprintf(recs[i].name, sizeof(recs[i].name), "vlan0.%zu", i + 1);
            recs[i].type = DPL_IF_TYPE_IP;
            probes[(i * 7919) % n] = recs[i];  // 7,919 is prime to every size used
        }
    }
};

std::map<size_t, size_t> longest_chain;  // records -> longest chain of the name table

void name_hash_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    NameSet ns(n);
    dpl_hash *h = dpl_hash_create(dpl_if_hash_make, dpl_if_hash_cmp);
    for (auto &r : ns.recs) dpl_hash_get(h, &r, dpl_hash_alloc_intern);
    size_t longest = 0;
    for (uint32_t b = 0; b < h->size; b++) {
        size_t len = 0;
        for (dpl_hash_backet *e = h->index[b]; e; e = e->next) len++;
        longest = std::max(longest, len);
    }
    longest_chain[n] = longest;
    state.counters["longest_chain"] = double(longest);
    benchratio::lookup_loop(
        state, n, [&](size_t i) { benchmark::DoNotOptimize(dpl_hash_lookup(h, &ns.probes[i])); });
    dpl_hash_clean(h, nullptr);
    dpl_hash_free(h);
}

void name_umap_lookup(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    NameSet ns(n);
    std::unordered_map<std::string, dpl_if *> m;
    for (auto &r : ns.recs) m.emplace(r.name, &r);
    benchratio::lookup_loop(state, n, [&](size_t i) {
        benchmark::DoNotOptimize(m.find(std::string(ns.probes[i].name)));
    });
}

// An ARP request from sender (10.0.k.77) on an interface with 8 subnets 10.0.0.1/24 ..
// 10.0.7.1/24, newest first; arg 0: in the oldest (8 compared), 1: in none.
void subnet_check_8(benchmark::State &state)
{
    static ks_netdev *dev = ks_user_dev_add("bench0", nullptr);
    dpl_if rec{};
    rec.dev = dev;
    for (int k = 0; k < 8; k++) {
        dpl_prefix p{};
        p.family = 2;
        p.prefixlen = 24;
        p.addr[0] = 10;
        p.addr[2] = uint8_t(k);
        p.addr[3] = 1;
        dpl_os_ifp_ip_address_list_add(&rec, &p);
    }
    uint8_t frame[60] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x06, 0, 1,
                         8,    0,    6,    4,    0,    1,    2, 0, 0, 0, 0, 1, 10,   0,    0, 77};
    if (state.range(0)) frame[30] = 9;  // 10.9.0.77
    int rc = 0;
    for (auto _ : state) {
        rc = dpl_os_validate_arp_packet(&rec, frame, sizeof(frame));
        benchmark::DoNotOptimize(rc);
    }
    if (rc != (state.range(0) ? -1 : 0)) state.SkipWithError("unexpected check result");
    while (rec.ipv4_list.head) dpl_os_ifp_ip_address_list_delete(&rec, &rec.ipv4_list.head->p);
}
BENCHMARK(subnet_check_8)->Arg(0)->Arg(1);

#define SIZES ->Arg(4094)->Arg(40940)->Arg(409400)
BENCHMARK(avl_lookup) SIZES;
BENCHMARK(map_lookup) SIZES;
BENCHMARK(avl_delete_insert) SIZES;
BENCHMARK(map_delete_insert) SIZES;
BENCHMARK(hash_lookup) SIZES;
BENCHMARK(umap_lookup) SIZES;
BENCHMARK(hash_delete_insert) SIZES;
BENCHMARK(umap_delete_insert) SIZES;
// 409,400 names at ~400 per chain make a lookup take milliseconds: 10x is the last size.
BENCHMARK(name_hash_lookup)->Arg(4094)->Arg(40940);
BENCHMARK(name_umap_lookup)->Arg(4094)->Arg(40940);

}  // namespace

int main(int argc, char **argv)
{
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;

    std::printf("\n%-16s %8s %12s %12s %8s\n", "operation", "records", "dpl ns/op", "std ns/op",
                "dpl/std");
    const struct {
        const char *label, *ours, *std_;
    } pairs[] = {
        {"avl lookup", "avl_lookup", "map_lookup"},
        {"avl del+ins", "avl_delete_insert", "map_delete_insert"},
        {"hash lookup", "hash_lookup", "umap_lookup"},
        {"hash del+ins", "hash_delete_insert", "umap_delete_insert"},
        {"name lookup", "name_hash_lookup", "name_umap_lookup"},
    };
    for (const auto &p : pairs) {
        for (const char *n : {"4094", "40940", "409400"}) {
            const double *a = reporter.find(std::string(p.ours) + "/" + n);
            const double *b = reporter.find(std::string(p.std_) + "/" + n);
            if (!a || !b) continue;
            std::printf("%-16s %8s %12.1f %12.1f %8.2f\n", p.label, n, *a, *b, *a / *b);
        }
    }
    for (const auto &[n, len] : longest_chain)
        std::printf("names vlan0.1..vlan0.%zu: longest chain %zu of 1024 buckets\n", n, len);
    return 0;
}
