// mcdbd's group port-map table walked as snmpd walks it (GetNext after GetNext through the
// sub-agent's request handler, from the column on) and the group shows, with the memberships
// of one VLAN spread over 48 ports or all on one port: the cost per row of a whole walk (its
// first GetNext builds the snapshot, so its cost is in the figure) and of a show of one group
// and of the whole table (in place); and the access-list entry and interface access-group
// tables walked the same way.
//
// Figures: cmake --preset release && cmake --build --preset release -j3 --target
// bench_mcdb_mib_walk
//   build/release/bench/bench_mcdb_mib_walk
// BM_PortMapWalk/<memberships>/<ports>: ns_per_row; BM_ShowGroups/<memberships>/<one group>: us
// per show; BM_AclEntryWalk/<entries>: ns_per_row of the access-list entry table;
// BM_IfAccessGroupWalk/<interfaces>: ns_per_row of the interface access-group table. Each size is
// best measured in a process of its own (--benchmark_filter='BM_PortMapWalk/200000/48/'): a
// table built where larger ones were freed lies scattered over the heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/sim_peer.h"
#include "bench/snoop_world.h"
#include "lib/agentx/agentx_mib.h"
#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/igmp/igmp_show.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_mib.h"
#include "tests/support/mcdb_fixture.h"

namespace {

using benchworld::kPorts;
const uint32_t kPrefix[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 8};
constexpr uint32_t kPrefixLen = 10;

using mcdbtest::ip;

int discard_out(void *, const char *, ...)
{
    return 0;
}

// The engine on the peer's globals with `memberships` router-side group records of VLAN 10,
// membership k on port k % ports, group 239.x.y.z = k / ports; the port-map rows registered.
struct world : benchworld::snooping_vlan {
    int memberships = 0, ports = 0;
    list_node *module = nullptr;

    std::vector<interface *> ifs()
    {
        std::vector<interface *> out{&m->vlan_ifp};
        for (auto &p : m->ports) out.push_back(&p);
        return out;
    }

    bool same(int n, int nports) const { return memberships == n && ports == nports; }
    bool start(lib_globals *globals, int n, int nports)
    {
        memberships = n;
        ports = nports;
        if (!attach(globals, "vlan0.10")) return false;  // the daemon's VLAN interfaces' name
        for (interface *ifp : ifs()) {
            ifp->vr = v;
            if_index_table_add(g->ifm.ifindex_table, ifp->ifindex, ifp);
            hash_get(g->ifm.if_hash, ifp, [](void *k) { return k; });
        }
        if (!snoop(ports)) return false;
        for (int k = 0; k < memberships; k++) {
            auto i = uint32_t(k / ports);
            mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(
                port_if[k % ports], ip(239, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)));
            if (r == nullptr) return false;
            r->state = IGMP_FSM_EXCLUDE;
        }
        mcdb_mib_reset();
        module = agentx_register_mib_module(g, mcdb_mib_group_rows, 1, kPrefix, kPrefixLen);
        return module != nullptr;
    }

    ~world()
    {
        mcdb_mib_reset();
        if (!m) return;
        for (interface *ifp : ifs()) {
            if_index_table_remove(g->ifm.ifindex_table, ifp->ifindex);
            hash_release(g->ifm.if_hash, ifp->name);
        }
        detach();
    }
};

std::unique_ptr<world> the_world;

world *world_of(benchmark::State &state, int memberships, int ports)
{
    return benchpeer::world_for(state, "mib", the_world, memberships, ports);
}

// Walks column `column` of the table under prefix (prefix_len arcs) by GetNext as snmpd walks it,
// rows with an index of index_len arcs, each iteration from the column's start: ns_per_row, and
// the rows of a walk (the benchmark is skipped when a walk does not give `want` rows).
void column_walk(benchmark::State &state, int64_t want, lib_globals *g, const uint32_t *prefix,
                 uint32_t prefix_len, uint32_t column, uint32_t index_len)
{
    int64_t rows = 0;
    double ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint32_t name[AGENTX_MAX_OID_LEN] = {};
        std::memcpy(name, prefix, prefix_len * sizeof *prefix);
        name[prefix_len] = column;
        uint32_t len = prefix_len + 1;
        rows = 0;
        for (;;) {
            uint8_t type = 0, *value = nullptr;
            size_t vlen = 0;
            if (agentx_find_next(g, name, &len, &type, &value, &vlen) != 0) break;
            if (len != prefix_len + 1 + index_len || name[prefix_len] != column ||
                std::memcmp(name, prefix, prefix_len * sizeof *prefix) != 0)
                break;
            benchmark::DoNotOptimize(value);
            rows++;
        }
        ns +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    if (rows != want) {
        state.SkipWithError("the walk missed rows");
        return;
    }
    state.counters["rows"] = double(rows);
    state.counters["ns_per_row"] = ns / double(state.iterations()) / double(rows);
}

// The port-map entries (table 3, entry 1), walked along their map column (3): each row's index is
// the VLAN and the group's 4 arcs.
const uint32_t kPortMapPrefix[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 8, 3, 1};
constexpr uint32_t kPortMapPrefixLen = 12;

// state.range(0) memberships on state.range(1) ports: ns per row of a whole walk.
void BM_PortMapWalk(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)), int(state.range(1)));
    if (w == nullptr) return;
    int64_t want = (state.range(0) + state.range(1) - 1) / state.range(1);
    column_walk(state, want, w->g, kPortMapPrefix, kPortMapPrefixLen, 3, 5);
}

// `show igmp snooping groups A.B.C.D` of a group every port holds (range(1) 1), or of the whole
// table (0), in place, the output formatted and dropped.
void BM_ShowGroups(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)), kPorts);
    if (w == nullptr) return;
    cli_context ctx{};
    ctx.out = discard_out;
    ctx.mode = EXEC_MODE;
    ctx.privilege = CLI_PRIV_INTERNAL;
    ctx.globals = w->g;
    ctx.vr = w->v;
    const uint32_t group = ip(239, 0, 0, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            show_igmp_snoop_groups_body(&ctx, state.range(1) ? &group : nullptr, 0));
}

// The access-list entry table of `entries` entries, 128 to a list from list 6000 on, walked
// column by column as snmpd walks one column: ns per row.
const uint32_t kAclPrefix[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 20, 2, 1};
constexpr uint32_t kAclPrefixLen = 12;

void BM_AclEntryWalk(benchmark::State &state)
{
    world *w = world_of(state, 0, 1);
    if (w == nullptr) return;
    static int64_t made = 0;
    static list_node *acl_module = nullptr;
    if (acl_module == nullptr)
        acl_module =
            agentx_register_mib_module(w->g, mcdb_mib_acl_rows, 5, kAclPrefix, kAclPrefixLen);
    for (; made < state.range(0); made++) {
        char list[16], dst[16];
        std::snprintf(list, sizeof list, "%d", int(6000 + made / 128));
        std::snprintf(dst, sizeof dst, "239.%d.%d.0", int(made / 256 % 256), int(made % 256));
        if (mcdb_access_list_entry_add(w->v, list, 1, "0.0.0.0", "255.255.255.255", dst,
                                       "0.0.0.255", MCDB_ACL_PROTOCOL_IP,
                                       uint32_t(made % 128 + 1) * 10, 1) != 0) {
            state.SkipWithError("entry not added");
            return;
        }
    }
    column_walk(state, state.range(0), w->g, kAclPrefix, kAclPrefixLen, 7, 2);
}

// The interface access-group table over `interfaces` interfaces of VR 0, each with an access
// group, put in VR 0 in an order that is not their ifindex order, walked along its access-group
// column as snmpd walks it: ns per row.
const uint32_t kIfPrefix[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 20, 5, 1};
constexpr uint32_t kIfPrefixLen = 12;
constexpr uint32_t kIfMax = 5000;  // the largest size; ifindexes 20000 + k * 2999 mod kIfMax

std::vector<std::unique_ptr<interface>> group_ifs;
world *group_ifs_world = nullptr;

// Takes the walk's interfaces out of VR 0 (their snooping records go with the world).
void group_ifs_leave()
{
    if (group_ifs_world != nullptr)
        for (auto &ifp : group_ifs) mcdbtest::vr_if_leave(ifp.get(), group_ifs_world->v);
    group_ifs_world = nullptr;
}

void BM_IfAccessGroupWalk(benchmark::State &state)
{
    world *w = world_of(state, 0, 1);
    if (w == nullptr) return;
    if (group_ifs_world != nullptr && group_ifs_world != w) {
        state.SkipWithError("the interfaces belong to another world");
        return;
    }
    static list_node *if_module = nullptr;
    if (if_module == nullptr)
        if_module = agentx_register_mib_module(w->g, mcdb_mib_if_rows, 2, kIfPrefix, kIfPrefixLen);
    group_ifs_world = w;
    while (group_ifs.size() < size_t(state.range(0)) && group_ifs.size() < kIfMax) {
        auto k = uint32_t(group_ifs.size());
        auto ifp = std::make_unique<interface>();
        const std::string name = "ge" + std::to_string(100 + k);
        igif *r = mcdbtest::vr_if_with_access_group(ifp.get(), w->v, w->f, name.c_str(),
                                                    20000 + k * 2999 % kIfMax, "6001");
        group_ifs.push_back(std::move(ifp));
        if (r == nullptr) {
            state.SkipWithError("no snooping record");
            return;
        }
    }
    column_walk(state, state.range(0), w->g, kIfPrefix, kIfPrefixLen, 2, 1);
}

void walks(int64_t ports, std::initializer_list<int64_t> memberships)
{
    for (int64_t n : memberships)
        benchmark::RegisterBenchmark("BM_PortMapWalk", BM_PortMapWalk)
            ->Args({n, ports})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv)
{
    walks(kPorts, {1000, 20000, 200000});
    walks(1, {1000, 20000, 200000});
    for (int64_t n : {1000, 20000, 200000})
        for (int64_t one : {1, 0})
            benchmark::RegisterBenchmark("BM_ShowGroups", BM_ShowGroups)
                ->Args({n, one})
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    for (int64_t n : {1000, 20000, 200000})  // in rising order: each adds to the last
        benchmark::RegisterBenchmark("BM_AclEntryWalk", BM_AclEntryWalk)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (int64_t n :
         {int64_t(50), int64_t(500), int64_t(kIfMax)})  // in rising order: each adds to the last
        benchmark::RegisterBenchmark("BM_IfAccessGroupWalk", BM_IfAccessGroupWalk)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    group_ifs_leave();
    the_world.reset();
    benchmark::Shutdown();
    return 0;
}
