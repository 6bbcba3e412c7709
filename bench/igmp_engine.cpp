// The IGMP snooping engine from the snooping stream to the forwarding request: refresh reports,
// joins (engine alone, and with the 214 round trip to the simulated data-plane process) and
// IGMPv3 IS_EX reports of 4 and 64 sources, with 48 ports x 1,000 and x 10,000 groups
// installed; the stream's own cost (write plus read of one frame) is measured beside.
// The Burst cases queue 1,000 reports on the stream before the loop runs and give the cost per
// report (ns_per_report), as a switch meets a burst; BM_StreamBurst is their stream alone.
// The round-trip cases (BM_JoinRoundTrip, BM_BurstJoinDb) also give the CPU time per report of
// each side, this process (cpu_ns_per_report: the daemon's) and the simulated data-plane
// process (dpl_cpu_ns_per_report), labelled with the CPUs the two may run on. The round trip's
// cost depends on that several times over: give figures pinned to one CPU (taskset -c 3), to
// two (taskset -c 3,4) and unpinned.
//
// Figures: cmake --preset release && cmake --build --preset release -j3 --target bench_igmp_engine
//   build/release/bench/bench_igmp_engine
// Instruction counts (repeatable: fixed iterations, one benchmark per run, collected only in
// timed_feed, which every measured frame and nothing else goes through), on one line:
//   IGMP_BENCH_ITERATIONS=2000 valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='*timed_feed*' --callgrind-out-file=/tmp/cg.igmp
//     build/release/bench/bench_igmp_engine --benchmark_filter='BM_RefreshV2/1000/'
//   callgrind_annotate --inclusive=yes /tmp/cg.igmp | head -40
// Instructions per operation = the "Collected" total / IGMP_BENCH_ITERATIONS. They count this
// process only: the simulated data-plane process's share of a round trip is not in them.
// bench/bridge_snoop.py measures the Linux bridge's snooping beside it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/sim_peer.h"
#include "bench/snoop_world.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/memory_pool.h"
#include "lib/base/pal_time.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/igmp_wire.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/wait.h"

namespace {

using benchworld::kPorts;
using benchworld::kVid;
constexpr int kBatch = 512;    // joins measured between two clean-ups
constexpr int kV3Groups = 64;  // groups per port that carry the IS_EX reports

using mcdbtest::ip;

// Group i of the installed set (239.x.y.z), the joined-and-left set (238...) and the IS_EX set.
uint32_t group_at(uint8_t first, uint32_t i)
{
    return ip(first, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i));
}

void put(std::vector<uint8_t> &v, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes) v.push_back(b);
}
using igmpwire::put_addr;

// One frame as the data-plane process writes it on the snooping stream: the 24-byte metadata
// header, then the IPv4 packet (Router Alert, TTL 1) around the IGMP message.
std::vector<uint8_t> snoop_frame(uint32_t ifindex, uint32_t src, uint32_t dst,
                                 std::vector<uint8_t> igmp)
{
    return igmpwire::snoop_frame(ifindex, kVid, 0x09, src, dst, std::move(igmp));
}

std::vector<uint8_t> v2_msg(uint8_t type, uint32_t group)
{
    std::vector<uint8_t> m;
    put(m, {type, 0, 0, 0});
    put_addr(m, group);
    return m;
}

// IGMPv3 report of one IS_EX record with n sources 10.1.a.b.
std::vector<uint8_t> v3_is_ex(uint32_t group, int n)
{
    std::vector<uint8_t> m;
    put(m, {0x22, 0, 0, 0, 0, 0, 0, 1, 2, 0, uint8_t(n >> 8), uint8_t(n)});
    put_addr(m, group);
    for (int i = 0; i < n; i++) put(m, {10, 1, uint8_t(i >> 8), uint8_t(i + 1)});
    return m;
}

uint64_t lmem_calls = 0;
int count_lmem(void *, interface *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
               const uint32_t *)
{
    lmem_calls++;
    return 0;
}

// The engine on VR 0 of the peer's globals, its snooping stream replaced by a socket pair whose
// other end the benchmark writes, and `groups` groups joined on each of the 48 ports.
struct world : benchworld::snooping_vlan {
    int groups = 0;
    int nports = kPorts;  // ports of the VLAN with snooping records (the others have none)
    mcast4_igmp_svc_reg *reg = nullptr;
    igmp_lmem_fn real_lmem = nullptr;
    igmpwire::snoop_stream stream;  // stream.feed: the data-plane side

    // Fetch-and-call until the port has counted one more report (or the loop is idle).
    void pass(int port, uint32_t before)
    {
        thread fetched;
        igif *p = port_if[port];
        for (int i = 0;
             i < 16 && p->v1_reports + p->v2_reports + p->v3_reports + p->v2_leaves == before; i++)
            if (thread_wait_runnable(g, &fetched) != nullptr) thread_call(&fetched);
    }
    uint32_t seen(int port) const
    {
        const igif *p = port_if[port];
        return p->v1_reports + p->v2_reports + p->v3_reports + p->v2_leaves;
    }
    // One frame through the stream and the engine.
    bool feed_frame(int port, const std::vector<uint8_t> &fr)
    {
        uint32_t before = seen(port);
        if (send(stream.feed, fr.data(), fr.size(), MSG_DONTWAIT) != ssize_t(fr.size()))
            return false;
        pass(port, before);
        return seen(port) != before;
    }
    uint32_t seen_all() const
    {
        uint32_t n = 0;
        for (int p = 0; p < nports; p++) n += seen(p);
        return n;
    }
    // A burst: every frame written to the stream first, then the loop runs until the engine has
    // counted them all (the stream's blocks and the pass bounds as the daemon meets them).
    bool feed_burst(const std::vector<uint8_t> &bytes, uint32_t frames)
    {
        uint32_t before = seen_all();
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = send(stream.feed, bytes.data() + off, bytes.size() - off, MSG_DONTWAIT);
            if (n <= 0) return false;
            off += size_t(n);
        }
        thread fetched;
        for (int i = 0; i < 100000 && seen_all() - before < frames; i++)
            if (thread_wait_runnable(g, &fetched) != nullptr) thread_call(&fetched);
        return seen_all() - before == frames;
    }
    void drain()
    {
        uint8_t buf[65536];
        while (recv(stream.feed, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

    bool same(int per_port, int ports) const { return groups == per_port && nports == ports; }
    bool start(lib_globals *globals, int per_port, int ports = kPorts)
    {
        groups = per_port;
        nports = ports;
        if (!attach(globals) || !snoop(nports, IGIF_CONF_FAST_LEAVE)) return false;
        reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
        real_lmem = reg->lmem;
        // The stream: connected to the simulator first, then replaced by our pair.
        // (The clock is frozen: the loop's own timers never wake it, so it is polled.)
        thread fetched;
        if (!testwait::until(
                [&] {
                    if (reg->sock >= 0) return true;
                    if (thread_wait_runnable(g, &fetched) != nullptr) thread_call(&fetched);
                    return false;
                },
                testwait::deadline_ms(), 1))
            return false;
        if (!stream.hook(g, reg, 4 << 20)) return false;
        // Installed: every port joins every group (each a 214 round trip).
        for (int gi = 0; gi < groups; gi++)
            for (int p = 0; p < nports; p++) {
                uint32_t grp = group_at(239, uint32_t(gi));
                if (!feed_frame(p, snoop_frame(m->ports[p].ifindex, ip(10, 0, 1, uint8_t(p + 1)),
                                               grp, v2_msg(0x16, grp))))
                    return false;
            }
        drain();
        return true;
    }

    // The IS_EX groups of n sources, on first use: their first report installs the state that
    // the measured ones refresh.
    bool v3_installed[2] = {};
    bool install_is_ex(int n)
    {
        bool &done = v3_installed[n == 4 ? 0 : 1];
        if (done) return true;
        for (int gi = 0; gi < kV3Groups; gi++)
            for (int p = 0; p < nports; p++) {
                uint32_t grp = group_at(n == 4 ? 237 : 236, uint32_t(gi));
                if (!feed_frame(p, snoop_frame(m->ports[p].ifindex, ip(10, 0, 1, uint8_t(p + 1)),
                                               igmp->v3routers, v3_is_ex(grp, n))))
                    return false;
            }
        drain();
        done = true;
        return true;
    }

    ~world()
    {
        if (m) {
            if (reg) reg->lmem = real_lmem;
            stream.unhook();
        }
        detach();
    }
};

std::unique_ptr<world> the_world;

// The world with `groups` per port, rebuilt when another size is asked for.
world *world_of(benchmark::State &state, int groups, int ports = kPorts)
{
    return benchpeer::world_for(state, "igmp", the_world, groups, ports);
}

// CPU time of the measured stretches of a round-trip case, on both sides of the round trip:
// this process (the daemon's side: engine, database, link) and the simulated data-plane process
// (from its scheduler statistics), and where the two may run. A round trip costs several times
// more when the two share one CPU than when each has its own, so a figure comes with its
// placement: taskset -c 3 (one CPU), taskset -c 3,4 (two), or none.
struct cpu_meter {
    pid_t peer = -1;
    int peer_fd = -1;
    int64_t self_ns = 0, peer_ns = 0;  // accumulated over the measured stretches
    int64_t self_at = 0, peer_at = 0;

    explicit cpu_meter(pid_t dpl) : peer(dpl)
    {
        std::string path = "/proc/" + std::to_string(dpl) + "/schedstat";
        peer_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~cpu_meter()
    {
        if (peer_fd >= 0) close(peer_fd);
    }
    static int64_t self_now()
    {
        struct timespec ts {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    int64_t peer_now() const
    {
        char buf[96] = {};
        if (peer_fd < 0 || pread(peer_fd, buf, sizeof buf - 1, 0) <= 0) return 0;
        return strtoll(buf, nullptr, 10);  // the first field: ns on a CPU
    }
    void start()
    {
        self_at = self_now();
        peer_at = peer_now();
    }
    void stop()
    {
        self_ns += self_now() - self_at;
        peer_ns += peer_now() - peer_at;
    }

    // The CPUs a process may run on: "one CPU (3)", "2 CPUs (3,4)", "15 CPUs".
    static std::string cpus(pid_t pid)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(pid, sizeof set, &set) != 0) return "?";
        int n = CPU_COUNT(&set);
        std::string list;
        for (int c = 0; c < CPU_SETSIZE && n <= 4; c++)
            if (CPU_ISSET(c, &set)) list += (list.empty() ? "" : ",") + std::to_string(c);
        std::string count = n == 1 ? "one CPU" : std::to_string(n) + " CPUs";
        return list.empty() ? count : count + " (" + list + ")";
    }

    // Counters per report (reports in all over the measured stretches) and the placement.
    void report(benchmark::State &state, double reports) const
    {
        if (reports <= 0) return;
        state.counters["cpu_ns_per_report"] = double(self_ns) / reports;
        state.counters["dpl_cpu_ns_per_report"] = double(peer_ns) / reports;
        std::string mine = cpus(0), theirs = cpus(peer);
        state.SetLabel(mine == theirs ? "both on " + mine : mine + ", data plane on " + theirs);
    }
};

// Every measured frame goes through here (and nothing else does): callgrind collects in it alone.
[[gnu::noinline]] bool timed_feed(world *w, int port, const std::vector<uint8_t> &fr)
{
    return w->feed_frame(port, fr);
}

// Pre-built frames of a rotation over (port, group) pairs.
std::vector<std::pair<int, std::vector<uint8_t>>> rotation(world *w, int pairs, bool v3, int n)
{
    std::vector<std::pair<int, std::vector<uint8_t>>> out;
    for (int k = 0; k < pairs; k++) {
        int p = k % w->nports;
        uint32_t src = ip(10, 0, 1, uint8_t(p + 1));
        uint32_t ifx = w->m->ports[p].ifindex;
        if (v3) {
            uint32_t grp = group_at(n == 4 ? 237 : 236, uint32_t(k / w->nports % kV3Groups));
            out.emplace_back(p, snoop_frame(ifx, src, w->igmp->v3routers, v3_is_ex(grp, n)));
        } else {
            uint32_t grp = group_at(239, uint32_t(k / w->nports % w->groups));
            out.emplace_back(p, snoop_frame(ifx, src, grp, v2_msg(0x16, grp)));
        }
    }
    return out;
}

void run_rotation(benchmark::State &state, world *w,
                  const std::vector<std::pair<int, std::vector<uint8_t>>> &frames)
{
    size_t k = 0;
    for (auto _ : state) {
        const auto &[p, fr] = frames[k];
        if (!timed_feed(w, p, fr)) {
            state.SkipWithError("report not processed");
            return;
        }
        if (++k == frames.size()) k = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A v2 report of an installed membership: timers restarted, no forwarding change.
void BM_RefreshV2(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    run_rotation(state, w, rotation(w, kPorts * 256, false, 0));
}

// IGMPv3 IS_EX{n sources} of an installed Exclude membership with the same sources.
void BM_IsEx(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    if (!w->install_is_ex(int(state.range(1)))) {
        state.SkipWithError("IS_EX set-up failed");
        return;
    }
    run_rotation(state, w, rotation(w, kPorts * kV3Groups, true, int(state.range(1))));
}

// n v2 reports of groups new on their ports (group k on port k % kPorts) and the leaves that
// take them back.
void first_reports(world *w, int n, std::vector<std::pair<int, std::vector<uint8_t>>> &joins,
                   std::vector<std::pair<int, std::vector<uint8_t>>> &leaves)
{
    for (int k = 0; k < n; k++) {
        int p = k % kPorts;
        uint32_t grp = group_at(238, uint32_t(k));
        uint32_t src = ip(10, 0, 1, uint8_t(p + 1));
        joins.emplace_back(p, snoop_frame(w->m->ports[p].ifindex, src, grp, v2_msg(0x16, grp)));
        leaves.emplace_back(
            p, snoop_frame(w->m->ports[p].ifindex, src, ip(224, 0, 0, 2), v2_msg(0x17, grp)));
    }
}

// A v2 report of a group new on the port: the group record, its state machine, the host side,
// and the forwarding request. counted=true: the request is counted where the engine hands it
// to the multicast database; false: it goes through the database and the synchronous 214 round
// trip to the simulated data-plane process. Each batch of joins is left again (fast leave,
// 215) outside the timing.
void run_joins(benchmark::State &state, bool counted)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    w->reg->lmem = counted ? count_lmem : w->real_lmem;
    std::vector<std::pair<int, std::vector<uint8_t>>> joins, leaves;
    first_reports(w, kBatch, joins, leaves);
    size_t k = 0;
    uint64_t calls = lmem_calls;
    // Read around each batch: a reading per frame would cost more than a frame's CPU time.
    cpu_meter cpu(benchpeer::peer("igmp")->pid);
    cpu.start();
    for (auto _ : state) {
        const auto &[p, fr] = joins[k];
        if (!timed_feed(w, p, fr)) {
            state.SkipWithError("join not processed");
            break;
        }
        if (++k == joins.size()) {
            cpu.stop();
            state.PauseTiming();
            for (const auto &[lp, lf] : leaves) w->feed_frame(lp, lf);
            w->drain();
            k = 0;
            state.ResumeTiming();
            cpu.start();
        }
    }
    cpu.stop();
    for (size_t i = 0; i < k; i++) w->feed_frame(leaves[i].first, leaves[i].second);
    w->drain();
    w->reg->lmem = w->real_lmem;
    if (counted && lmem_calls == calls) state.SkipWithError("no forwarding request was made");
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (!counted) cpu.report(state, double(state.iterations()));
}

void BM_JoinEngine(benchmark::State &state)
{
    run_joins(state, true);
}

void BM_JoinRoundTrip(benchmark::State &state)
{
    run_joins(state, false);
}

// The stream cases' two ends of the snooping stream and their one v2 report frame.
struct stream_rig {
    explicit stream_rig(benchmark::State &state)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            state.SkipWithError("socketpair failed");
            sv[0] = sv[1] = -1;
        }
        uint32_t grp = ip(239, 0, 0, 1);
        fr = snoop_frame(5001, ip(10, 0, 1, 1), grp, v2_msg(0x16, grp));
    }
    ~stream_rig()
    {
        if (sv[0] >= 0) close(sv[0]);
        if (sv[1] >= 0) close(sv[1]);
    }
    bool ok() const { return sv[0] >= 0; }

    int sv[2];
    std::vector<uint8_t> fr;
};

// The stream alone: one v2 report frame written and read back, no engine.
void BM_StreamOnly(benchmark::State &state)
{
    stream_rig rig(state);
    if (!rig.ok()) return;
    const int *sv = rig.sv;
    const std::vector<uint8_t> &fr = rig.fr;
    uint8_t buf[2048];
    for (auto _ : state) {
        if (send(sv[0], fr.data(), fr.size(), MSG_DONTWAIT) < 0 ||
            recv(sv[1], buf, IGMP_SNOOP_META_LEN, MSG_DONTWAIT) < 0 ||
            recv(sv[1], buf, fr.size() - IGMP_SNOOP_META_LEN, MSG_DONTWAIT) < 0) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Bursts of kBurst reports queued on the stream before the loop runs, per report: refreshes,
// first reports of new groups (left again outside the timing) and IS_EX of 4 sources.
constexpr int kBurst = 1000;

// A burst case's figures per report: items and ns_per_report.
void per_report(benchmark::State &state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
    state.counters["ns_per_report"] =
        benchmark::Counter(double(state.iterations()) * kBurst,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

[[gnu::noinline]] bool timed_burst(world *w, const std::vector<uint8_t> &bytes, uint32_t frames)
{
    return w->feed_burst(bytes, frames);
}

std::vector<uint8_t> joined(const std::vector<std::pair<int, std::vector<uint8_t>>> &frames,
                            size_t from, size_t count)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; i++) {
        const auto &f = frames[(from + i) % frames.size()].second;
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

void run_burst(benchmark::State &state, world *w,
               const std::vector<std::pair<int, std::vector<uint8_t>>> &frames)
{
    std::vector<std::vector<uint8_t>> bursts;
    for (size_t from = 0; from < frames.size(); from += kBurst)
        bursts.push_back(joined(frames, from, kBurst));
    size_t k = 0;
    for (auto _ : state) {
        if (!timed_burst(w, bursts[k], kBurst)) {
            state.SkipWithError("burst not processed");
            return;
        }
        if (++k == bursts.size()) k = 0;
    }
    per_report(state);
}

void BM_BurstRefreshV2(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    run_burst(state, w, rotation(w, kPorts * 250, false, 0));
}

void BM_BurstIsEx4(benchmark::State &state)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    if (!w->install_is_ex(4)) {
        state.SkipWithError("IS_EX set-up failed");
        return;
    }
    run_burst(state, w, rotation(w, kPorts * kV3Groups, true, 4));
}

// IS_EX of 4 sources over a burst on a VLAN of state.range(0) ports (each port holding the 64
// IS_EX groups and 100 v2 groups): the cost must not grow with the ports.
void BM_IsExPorts(benchmark::State &state)
{
    world *w = world_of(state, 100, int(state.range(0)));
    if (w == nullptr) return;
    if (!w->install_is_ex(4)) {
        state.SkipWithError("IS_EX set-up failed");
        return;
    }
    run_burst(state, w, rotation(w, w->nports * kV3Groups, true, 4));
}

// First reports: kBurst groups new on their ports, joined in one burst and left outside the
// timing (fast leave). counted=true: the forwarding request is counted where the engine hands it
// over; false: it goes through the database (the port's group record, the VLAN's router ports,
// the 214 message) and the synchronous round trip to the simulated data-plane process.
void run_burst_joins(benchmark::State &state, bool counted)
{
    world *w = world_of(state, int(state.range(0)));
    if (w == nullptr) return;
    w->reg->lmem = counted ? count_lmem : w->real_lmem;
    std::vector<std::pair<int, std::vector<uint8_t>>> joins, leaves;
    first_reports(w, kBurst, joins, leaves);
    std::vector<uint8_t> jb = joined(joins, 0, kBurst), lb = joined(leaves, 0, kBurst);
    cpu_meter cpu(benchpeer::peer("igmp")->pid);
    for (auto _ : state) {
        cpu.start();
        bool done = timed_burst(w, jb, kBurst);
        cpu.stop();
        if (!done) {
            state.SkipWithError("join burst not processed");
            break;
        }
        state.PauseTiming();
        bool left = w->feed_burst(lb, kBurst);
        w->drain();
        state.ResumeTiming();
        if (!left) {
            state.SkipWithError("leave burst not processed");
            break;
        }
    }
    w->reg->lmem = w->real_lmem;
    per_report(state);
    if (!counted) cpu.report(state, double(state.iterations()) * kBurst);
}

void BM_BurstJoin(benchmark::State &state)
{
    run_burst_joins(state, true);
}

// The first report's whole path in the daemon: engine, database record and 214 round trip
// (the burst's 214s in flight together, their answers read at the end of each pass), with the
// CPU time of both sides per report and where they ran.
void BM_BurstJoinDb(benchmark::State &state)
{
    run_burst_joins(state, false);
}

// The stream alone over a burst: kBurst v2 report frames written, then read back in blocks of
// the engine's size and split into frames, no engine.
void BM_StreamBurst(benchmark::State &state)
{
    stream_rig rig(state);
    if (!rig.ok()) return;
    const int *sv = rig.sv;
    const std::vector<uint8_t> &fr = rig.fr;
    int big = 4 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::vector<uint8_t> burst;
    for (int i = 0; i < kBurst; i++) burst.insert(burst.end(), fr.begin(), fr.end());
    std::vector<uint8_t> block(IGMP_SNOOP_BLOCK);
    uint8_t one[2048];
    for (auto _ : state) {
        size_t off = 0, got = 0;
        while (off < burst.size()) {
            ssize_t n = send(sv[0], burst.data() + off, burst.size() - off, MSG_DONTWAIT);
            if (n <= 0) break;
            off += size_t(n);
        }
        while (got < burst.size()) {
            ssize_t n = recv(sv[1], block.data(), block.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            for (size_t at = 0; at + fr.size() <= size_t(n); at += fr.size())
                memcpy(one, block.data() + at, fr.size());
            got += size_t(n);
        }
        benchmark::DoNotOptimize(one);
        if (got != burst.size()) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    per_report(state);
}

// Heap bytes per (port, group) membership: `memberships` v2 joins spread over the 48 ports of a
// fresh engine (the forwarding request counted, or through the database), measured around the joins
// as the allocator's bytes in use (mallinfo2: its heap and its own mappings) plus what the
// record pools carved from their slabs; the frames are built before the first reading.
size_t heap_bytes()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd + mfh_pool_bytes();
}

// state.range(1) = 1: through the database (its group record, the 214 round trip) as well.
void BM_MemoryPerMembership(benchmark::State &state)
{
    benchpeer::dpl_peer *peer = benchpeer::peer("igmp");
    if (peer == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    the_world.reset();
    auto w = std::make_unique<world>();
    if (!w->start(peer->g, 0)) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    w->reg->lmem = state.range(1) ? w->real_lmem : count_lmem;
    const int memberships = int(state.range(0));
    std::vector<uint8_t> all;
    for (int k = 0; k < memberships; k++) {
        int p = k % kPorts;
        uint32_t grp = group_at(235, uint32_t(k / kPorts));
        std::vector<uint8_t> f = snoop_frame(w->m->ports[p].ifindex, ip(10, 0, 1, uint8_t(p + 1)),
                                             grp, v2_msg(0x16, grp));
        all.insert(all.end(), f.begin(), f.end());
    }
    size_t per = all.size() / size_t(memberships);
    double bytes = 0;
    for (auto _ : state) {
        size_t before = heap_bytes();
        for (size_t off = 0; off < all.size(); off += per * 1000) {
            size_t n = std::min(all.size() - off, per * 1000);
            std::vector<uint8_t> chunk(all.begin() + long(off), all.begin() + long(off + n));
            if (!w->feed_burst(chunk, uint32_t(n / per))) {
                state.SkipWithError("joins not processed");
                return;
            }
        }
        size_t after = heap_bytes();
        bytes = (double(after) - double(before)) / memberships;
    }
    state.counters["bytes_per_membership"] = bytes;
    w->reg->lmem = w->real_lmem;
}

// Fixed iterations (IGMP_BENCH_ITERATIONS) for instruction counts; else Google Benchmark's own.
benchmark::internal::Benchmark *fixed(benchmark::internal::Benchmark *b)
{
    const char *it = getenv("IGMP_BENCH_ITERATIONS");
    if (it != nullptr && atol(it) > 0) b->Iterations(atol(it));
    return b->UseRealTime();
}

// All benchmarks of one size run before the next size is built.
void sized(int groups)
{
    fixed(benchmark::RegisterBenchmark("BM_RefreshV2", BM_RefreshV2)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_IsEx", BM_IsEx)->Args({groups, 4}));
    fixed(benchmark::RegisterBenchmark("BM_IsEx", BM_IsEx)->Args({groups, 64}));
    fixed(benchmark::RegisterBenchmark("BM_JoinEngine", BM_JoinEngine)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_JoinRoundTrip", BM_JoinRoundTrip)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_BurstRefreshV2", BM_BurstRefreshV2)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_BurstJoin", BM_BurstJoin)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_BurstJoinDb", BM_BurstJoinDb)->Arg(groups));
    fixed(benchmark::RegisterBenchmark("BM_BurstIsEx4", BM_BurstIsEx4)->Arg(groups));
}

}  // namespace

int main(int argc, char **argv)
{
    fixed(benchmark::RegisterBenchmark("BM_StreamOnly", BM_StreamOnly));
    fixed(benchmark::RegisterBenchmark("BM_StreamBurst", BM_StreamBurst));
    sized(1000);
    sized(10000);
    for (int ports : {8, 48})
        fixed(benchmark::RegisterBenchmark("BM_IsExPorts", BM_IsExPorts)->Arg(ports));
    for (int db : {0, 1})
        for (int n : {1000, 50000, 200000})
            benchmark::RegisterBenchmark("BM_MemoryPerMembership", BM_MemoryPerMembership)
                ->Args({n, db})
                ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_world.reset();
    thread_set_select(nullptr);
    pal_clock_set_source(nullptr);
    return 0;
}
