// The simulated data-plane process in a scratch root, and the daemon side (mcdbd's data-plane
// link) connected to it, shared by the benchmarks that run against it.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"

namespace benchpeer {

// Ends a simulator started in a scratch root (pid, when started) and removes the root.
inline void stop_sim(pid_t pid, const std::string &root)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

struct dpl_peer {
    std::string root;
    pid_t pid = -1;
    lib_globals *g = nullptr;

    // tag names the scratch root: /tmp/ovra-bench-TAG-XXXXXX.
    bool start(const char *tag)
    {
        std::string templ = std::string("/tmp/ovra-bench-") + tag + "-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return false;
        root = templ;
        setenv("OVRA_SYSROOT", root.c_str(), 1);
        pid = fork();
        if (pid == 0) {
            std::string sim = std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl";
            execl(sim.c_str(), sim.c_str(), "--root", root.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The control socket is made last: once it accepts, every socket is up.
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
        stop_sim(pid, root);
    }
};

// The one peer of the program, started on first use; nullptr when it did not start.
inline dpl_peer *peer(const char *tag)
{
    static dpl_peer p;
    static bool ok = p.start(tag);
    return ok ? &p : nullptr;
}

// The program's world (W, started on the peer's globals with args), kept while a benchmark asks
// for the same size and made anew when it asks for another; nullptr (the state told why) when
// the peer or the set-up failed. W has start(g, args...) and same(args...).
template <typename W, typename... A>
W *world_for(benchmark::State &state, const char *tag, std::unique_ptr<W> &held, A... args)
{
    dpl_peer *p = peer(tag);
    if (p == nullptr) {
        state.SkipWithError("simulated data-plane process did not start");
        return nullptr;
    }
    if (!held || !held->same(args...)) {
        held.reset();
        held = std::make_unique<W>();
        if (!held->start(p->g, args...)) {
            held.reset();
            state.SkipWithError("set-up failed");
            return nullptr;
        }
    }
    return held.get();
}

}  // namespace benchpeer
