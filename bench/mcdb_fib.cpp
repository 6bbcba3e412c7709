// Membership changes turned into group entry requests (214/215) against the simulated
// data-plane process: source changes in Include mode, join/leave pairs, and the same changes on
// a multicast-router port, where only the records move (the cost of the records alone).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/base/lib_globals.h"
#include "lib/hal/hallink.h"
#include "tests/mcdbd/mcdb_fixture.h"

namespace {

// The simulated data-plane process in a scratch root, and the daemon side connected to it.
struct dpl_peer {
    std::string root;
    pid_t pid = -1;
    lib_globals *g = nullptr;

    bool start()
    {
        char dir[] = "/tmp/ovra-bench-fib-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        root = dir;
        setenv("OVRA_SYSROOT", dir, 1);
        pid = fork();
        if (pid == 0) {
            std::string sim = std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl";
            execl(sim.c_str(), sim.c_str(), "--root", dir, static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string ctl = root + "/tmp/.sim_dpl_ctl";
        for (int i = 0; i < 500; i++) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", ctl.c_str());
            bool up = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
            close(fd);
            if (up) break;
            usleep(10000);
        }
        g = lib_globals_create("mcdbd");
        g->module_id = 46;
        return hallink_start(g) == 0;
    }
    ~dpl_peer()
    {
        if (g != nullptr) {
            hallink_finish();
            lib_globals_finish(g);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!root.empty()) std::system(("rm -rf " + root).c_str());
    }
};

dpl_peer *peer()
{
    static dpl_peer p;
    static bool ok = p.start();
    return ok ? &p : nullptr;
}

using mcdbtest::ip;

// Include {S1} <-> Include {S2} on one of 4 ports and 64 groups: each change is one 214 and one
// 215. With router=true the port is a multicast-router port and nothing is sent.
void run_source_changes(benchmark::State &state, bool router)
{
    if (peer() == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    mcdbtest::model m;
    m.stub.single_entry = 0;
    if (router)
        for (int i = 0; i < mcdbtest::kPorts; i++) m.stub.mrouters.insert(m.port(i));
    const uint32_t s1 = ip(10, 0, 0, 1), s2 = ip(10, 0, 0, 2);
    uint64_t n = 0;
    for (auto _ : state) {
        int port = static_cast<int>(n % mcdbtest::kPorts);
        uint32_t group = ip(239, 1, 0, static_cast<uint8_t>(n / mcdbtest::kPorts % 64));
        bool odd = (n / (mcdbtest::kPorts * 64)) & 1;
        if (m.report(port, MCDB_FILTER_INCLUDE, group, {odd ? s2 : s1}) != 0) {
            state.SkipWithError("membership change failed");
            return;
        }
        n++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_IncludeSourceChange(benchmark::State &state)
{
    run_source_changes(state, false);
}
BENCHMARK(BM_IncludeSourceChange)->UseRealTime();

void BM_IncludeSourceChangeOnRouterPort(benchmark::State &state)
{
    run_source_changes(state, true);
}
BENCHMARK(BM_IncludeSourceChangeOnRouterPort)->UseRealTime();

// A port joins a group (Exclude {}: one 214) and leaves it (Include {}: one 215) per iteration.
void BM_JoinLeavePair(benchmark::State &state)
{
    if (peer() == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return;
    }
    mcdbtest::model m;
    m.stub.single_entry = 0;
    const uint32_t group = ip(239, 2, 2, 2);
    for (auto _ : state) {
        if (m.report(0, MCDB_FILTER_EXCLUDE, group, {}) != 0 ||
            m.report(0, MCDB_FILTER_INCLUDE, group, {}) != 0) {
            state.SkipWithError("membership change failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_JoinLeavePair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
