// Binding a management access list of 10 and of 100 filters to a server port: as a
// configuration line binds it (a job on the daemon's loop whose two batches go to
// iptables-restore --noflush and ip6tables-restore --noflush through the background runner), the
// same job run in place (what start-up and an AgentX set use), and one iptables run per rule as
// the binding once did, beside loading the same rules with one iptables-restore --noflush (and one
// ip6tables-restore for the IPv6 catch-all), the floor. Runs in a network namespace of its own
// (needs root); reports time per binding, programs started and the ratios to the floor.
//
//   build/release/bench/bench_mgmt_acl [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "lib/filter/access_list.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "platform/runner.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/sysm_root.h"
#include "tests/support/program_loop.h"

namespace {

constexpr int kPort = 22;

struct fixture {
    lib_globals *g = nullptr;
    vr *v = nullptr;
    bool in_netns = false;
};

fixture &world()
{
    static fixture f = [] {
        fixture w;
        w.in_netns = unshare(CLONE_NEWNET) == 0;
        w.g = lib_globals_create("sysmd");
        w.v = vr_get_or_create(w.g, 0);
        return w;
    }();
    return f;
}

// List "2NN" with n filters: permits of single hosts, the last one a deny of any.
access_list *list_of(int n)
{
    fixture &w = world();
    std::string name = std::to_string(200 + n % 200);
    if (access_list *l = access_list_lookup(w.v, name.c_str())) return l;
    for (int i = 0; i < n; i++) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "10.%d.%d.1", i / 250, i % 250);
        if (i == n - 1)
            access_list_ip_entry_add(w.v, name.c_str(), ACCESS_ACTION_DENY, "0.0.0.0",
                                     "255.255.255.255", 0);
        else
            access_list_ip_entry_add(w.v, name.c_str(), ACCESS_ACTION_PERMIT, addr, "0.0.0.0", 0);
    }
    return access_list_lookup(w.v, name.c_str());
}

// The same rules as iptables-restore input, in the order the binding leaves them.
std::string restore_text(int n)
{
    std::string text = "*filter\n";
    for (int i = 0; i < n; i++) {
        char rule[160];
        if (i == n - 1)
            std::snprintf(rule, sizeof rule, "-A INPUT -p 6 --dport %d -j REJECT\n", kPort);
        else
            std::snprintf(rule, sizeof rule,
                          "-A INPUT -s 10.%d.%d.1/255.255.255.255 -p 6 --dport %d -j ACCEPT\n",
                          i / 250, i % 250, kPort);
        text += rule;
    }
    char catch_all[96];
    std::snprintf(catch_all, sizeof catch_all, "-A INPUT -p 6 --dport %d -j REJECT\n", kPort);
    return text + catch_all + "COMMIT\n";
}

bool ready(benchmark::State &state)
{
    if (world().in_netns) return true;
    state.SkipWithError("no network namespace of its own (needs root)");
    return false;
}

void BM_BindOneRunPerRule(benchmark::State &state)
{
    if (!ready(state)) return;
    int n = int(state.range(0));
    access_list *l = list_of(n);
    for (auto _ : state) {
        if (access_list_apply_service_port_each(l, nullptr, kPort, kPort) != 0) {
            state.SkipWithError("binding failed (iptables missing?)");
            return;
        }
        state.PauseTiming();
        access_list_apply_service_port_each(nullptr, l, kPort, kPort);
        state.ResumeTiming();
    }
    // One program per filter rule, plus the catch-all in iptables and in ip6tables.
    state.counters["programs"] = double(n + 2);
    benchratio::per_op(state, 1);
}

// A configuration line's binding: the move as a job queued on the daemon's loop, its programs
// through the background runner, their ends waking the loop through SIGCHLD as in sysmd.
void BM_BindAsALineDoes(benchmark::State &state)
{
    if (!ready(state)) return;
    int n = int(state.range(0));
    access_list *l = list_of(n);
    sysm_globals sg{};
    sg.lg = world().g;
    sysm_gp = &sg;
    auto loop = std::make_unique<program_loop>(world().g);
    for (auto _ : state) {
        int rc = 1;
        bool done = false;
        sysm_mgmt_acl_move_submit(false, l, nullptr, kPort, kPort, [&](int r) {
            rc = r;
            done = true;
        });
        if (!loop->run_until([&] { return done; }) || rc != 0) {
            state.SkipWithError("binding failed (iptables-restore missing?)");
            break;
        }
        state.PauseTiming();
        access_list_apply_service_port(nullptr, l, kPort, kPort);
        state.ResumeTiming();
    }
    loop.reset();
    sysm_gp = nullptr;
    state.counters["programs"] = 2;
    benchratio::per_op(state, 1);
}

// The same job run in place (start-up, an AgentX set): its programs waited for by the in-place
// runner, bounded the same way.
void BM_BindInPlace(benchmark::State &state)
{
    if (!ready(state)) return;
    int n = int(state.range(0));
    access_list *l = list_of(n);
    for (auto _ : state) {
        int rc = -1;
        sysm_mgmt_acl_move_submit(true, l, nullptr, kPort, kPort, [&rc](int r) { rc = r; });
        if (rc != 0) {
            state.SkipWithError("binding failed (iptables-restore missing?)");
            return;
        }
        state.PauseTiming();
        access_list_apply_service_port(nullptr, l, kPort, kPort);
        state.ResumeTiming();
    }
    state.counters["programs"] = 2;
    benchratio::per_op(state, 1);
}

void BM_OneIptablesRestore(benchmark::State &state)
{
    if (!ready(state)) return;
    int n = int(state.range(0));
    const std::string v4 = restore_text(n);
    char v6[128];
    std::snprintf(v6, sizeof v6, "*filter\n-A INPUT -p 6 --dport %d -j REJECT\nCOMMIT\n", kPort);
    for (auto _ : state) {
        if (pal_run_capture({"iptables-restore", "--noflush"}, v4, nullptr) != 0 ||
            pal_run_capture({"ip6tables-restore", "--noflush"}, v6, nullptr) != 0) {
            state.SkipWithError("iptables-restore failed");
            return;
        }
        state.PauseTiming();
        pal_run({"iptables", "-F", "INPUT"});
        pal_run({"ip6tables", "-F", "INPUT"});
        state.ResumeTiming();
    }
    state.counters["programs"] = 2;
    benchratio::per_op(state, 1);
}

BENCHMARK(BM_BindOneRunPerRule)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_BindAsALineDoes)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_BindInPlace)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_OneIptablesRestore)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchratio::RatioReporter reporter;
    if (!benchratio::run_benchmarks(&argc, argv, &reporter)) return 1;
    // The wall time per binding of a row ("BM_x/100/min_time:1.000/real_time"), or NULL.
    auto find = [&](const std::string &row) -> const double * {
        for (const auto &[name, ns] : reporter.per_op_ns)
            if (name.rfind(row + "/", 0) == 0) return &ns;
        return nullptr;
    };
    for (int n : {10, 100}) {
        const std::string arg = "/" + std::to_string(n);
        const double *floor = find("BM_OneIptablesRestore" + arg);
        if (floor == nullptr) continue;
        std::printf("\n%d filters: one restore %.1f ms", n, *floor / 1e6);
        for (const char *name : {"BM_BindAsALineDoes", "BM_BindInPlace", "BM_BindOneRunPerRule"})
            if (const double *t = find(name + arg))
                std::printf(", %s %.1f ms (%.2fx)", name + 3, *t / 1e6, *t / *floor);
    }
    std::printf("\n");
    return 0;
}
