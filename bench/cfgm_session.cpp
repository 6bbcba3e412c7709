// Configuration sessions against the simulated configuration daemon: a 10,000-line configuration
// replayed through one session, each line sent after the previous reply, run by the library's
// configuration line in this process. Reports lines per second and the per-line p50/p99/max.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/sim_peer.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "tests/support/cli_fixture.h"

namespace {

// Forks the simulator on a scratch root, sets up the daemon side with four commands in this
// process, and has the simulator replay a generated file through it. One thread loop drives
// everything here: command() writes a control line and dispatches events until ctl_read has seen
// the answer, and the configuration line's own events run in that same loop. start() has to
// succeed before a replay is asked for. The timings are the simulator's own, which field() picks
// out of its closing record.
constexpr int kLines = 10000;

using cli_test::enter_interface;
using cli_test::quiet;

// Prints a line through the context, so the reply to a bench-value line carries text.
int value(cli_context *ctx, int, char **argv)
{
    ctx->out(ctx->out_arg, "value %s set\n", argv[0]);
    return 0;
}

// One help text for each word of the syntax, in order, ended by nullptr; the four words of the
// switchport command have four texts.
const char *const h_interface[] = {"Select an interface", "Interface name", nullptr};
const char *const h_description[] = {"Description", "Text", nullptr};
const char *const h_vlan[] = {"Switch port", "Access port", "VLAN", "VLAN id", nullptr};
const char *const h_value[] = {"Bench value", "Value", nullptr};
cli_command_def d_interface{"interface IFNAME", enter_interface, h_interface, 0, 0, {}, 0, 0};
cli_command_def d_description{"description LINE", quiet, h_description, 0, 0, {}, 0, 0};
cli_command_def d_vlan{"switchport access vlan <1-4094>", quiet, h_vlan, 0, 0, {}, 0, 0};
cli_command_def d_value{"bench-value <1-100000>", value, h_value, 0, 0, {}, 0, 0};

// The simulated configuration daemon in a scratch root, its control connection, and the daemon
// side (module 46) connected to it.
struct cfgm_peer {
    std::string root;
    std::string config;
    pid_t pid = -1;
    // The -1 and nullptr defaults mark what start() has not made yet. The destructor tests ctl, g
    // and t_ctl against them, so it can follow a start that stopped half-way.
    int ctl = -1;
    lib_globals *g = nullptr;
    std::string in;  // control answers not yet consumed
    bool answered = false;
    // The pending read on ctl, or nullptr when none is registered, so that the destructor cancels
    // only a live one.
    thread *t_ctl = nullptr;

    bool start()
    {
        char dir[] = "/tmp/ovra-bench-cfgm-XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        root = dir;
        // Set before the fork, so the child inherits it as well.
        setenv("OVRA_SYSROOT", dir, 1);
        pid = fork();
        if (pid == 0) {
            std::string sim = std::string(OVRA_BINARY_DIR) + "/tools/sim_cfgm";
            execl(sim.c_str(), sim.c_str(), "--root", dir, static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        // The control socket is made last: once it accepts, the line socket is up.
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s/tmp/.sim_cfgm_ctl", dir);
        // Up to 500 tries with 10 ms between them, about 5 seconds. Each try takes a new socket,
        // because POSIX leaves a socket's state unspecified after a failed connect.
        for (int i = 0; i < 500 && ctl < 0; i++) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
                ctl = fd;
            } else {
                close(fd);
                usleep(10000);
            }
        }
        if (ctl < 0) return false;

        g = lib_globals_create("mcdbd");
        if (g == nullptr) return false;
        g->module_id = 46;
        vr_get_or_create(g, 0);
        cli_tree *tree = g->ctree;
        for (cli_mode_id m :
             {cli_mode_id{EXEC_MODE}, cli_mode_id{CONFIG_MODE}, cli_mode_id{CLI_MODE_INTERFACE}})
            cli_install_default_commands(tree, m);
        cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_interface);
        cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_value);
        // bench-value is installed in both modes because the generated file uses it before an
        // interface line and again inside the interface block.
        for (cli_command_def *d : {&d_description, &d_vlan, &d_value})
            cli_install_command(tree, CLI_MODE_INTERFACE, CLI_PRIV_NORMAL, 0, d);
        cli_tree_sort(tree);
        if (cfgm_line_init(g) != 0) return false;
        write_config();
        // The search wants a newline before "ok", so an answer passes only if some other line
        // comes ahead of it.
        return command("wait 5000 greeting").find("\nok") != std::string::npos;
    }

    // 10,000 lines: blocks of an interface with its settings, and global values between them.
    void write_config()
    {
        config = root + "/startup.cfg";
        std::ofstream out(config);
        int n = 0;
        // Each pass writes six counted lines and a "!" that is not counted. 10,000 is 1,666 x 6 +
        // 4, so block 1,667 stops after its switchport line.
        for (int port = 1; n < kLines; port++) {
            out << "!\n";
            // The remainders keep the numbers inside the ranges the commands accept: port 3 gives
            // VLAN 4 and value 22.
            const std::string lines[] = {
                "bench-value " + std::to_string(port),
                "interface ge" + std::to_string(port),
                "description uplink to rack " + std::to_string(port),
                "switchport access vlan " + std::to_string(1 + port % 4094),
                "bench-value " + std::to_string(port * 7 % 100000 + 1),
                "exit",
            };
            for (const std::string &l : lines)
                if (n++ < kLines) out << l << "\n";
        }
    }

    // Handles one read event, gathers the text in p->in and registers itself again only while the
    // answer is incomplete.
    static int ctl_read(thread *t)
    {
        auto *p = static_cast<cfgm_peer *>(t->arg);
        p->t_ctl = nullptr;
        char buf[4096];
        ssize_t r = read(p->ctl, buf, sizeof buf);
        if (r <= 0) {
            p->answered = true;  // the simulator is gone
            return 0;
        }
        p->in.append(buf, size_t(r));
        // Looks at the last complete line. In "replay=1\nok\n" the newlines are at 8 and 11, so
        // the text tested starts at 9 with "ok"; an "ok" whose newline has not arrived keeps the
        // wait going.
        size_t end = p->in.rfind('\n');
        if (end != std::string::npos) {
            size_t start = p->in.rfind('\n', end - 1);
            std::string last = p->in.substr(start == std::string::npos ? 0 : start + 1);
            if (last.rfind("ok", 0) == 0 || last.rfind("err", 0) == 0) p->answered = true;
        }
        if (!p->answered) p->t_ctl = thread_add_read(p->g, ctl_read, p, p->ctl);
        return 0;
    }

    // Sends a control command and runs the daemon's loop until its answer is in; the answer.
    std::string command(const std::string &line)
    {
        std::string bytes = line + "\n";
        // An empty answer stands for failure: start() finds no "ok" in it and the benchmark no
        // "replay=".
        if (write(ctl, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return "";
        in.clear();
        answered = false;
        t_ctl = thread_add_read(g, ctl_read, this, ctl);
        while (!answered) {
            // This also dispatches the configuration line's events, without which the replay being
            // waited for could not advance.
            thread fetch;
            if (thread_wait_runnable(g, &fetch) == nullptr) return "";
            thread_call(&fetch);
        }
        return in;
    }

    ~cfgm_peer()
    {
        // The read event and the configuration line go first, since both depend on g, which is
        // released last.
        if (g != nullptr) {
            if (t_ctl != nullptr) thread_cancel(t_ctl);
            cfgm_line_finish(g);
            for (uint32_t i = 0; i < vector_active(g->vr_vec); i++)
                vr_host_free(static_cast<vr *>(vector_slot_get(g->vr_vec, i)));
            lib_globals_finish(g);
        }
        if (ctl >= 0) close(ctl);
        benchpeer::stop_sim(pid, root);
    }
};

// A numeric field "key=value" of a record line.
double field(const std::string &text, const std::string &key)
{
    // The space and the "=" make the match exact, so "lines" does not find "lines_per_s". The
    // number starts after both: at + 7 for "lines". A missing field gives -1.
    size_t at = text.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 2);
}

void BM_ConfigReplay(benchmark::State &state)
{
    // Static, so a further call of this function reuses the running simulator and its
    // configuration file.
    static std::unique_ptr<cfgm_peer> peer;
    if (peer == nullptr) {
        peer = std::make_unique<cfgm_peer>();
        if (!peer->start()) {
            state.SkipWithError("simulated configuration daemon not available");
            return;
        }
    }
    double lines = 0, rate = 0, p50 = 0, p99 = 0, max = 0;
    uint32_t session = 1;
    for (auto _ : state) {
        std::string started = peer->command("replay " + peer->config +
                                            " mode=5 session=" + std::to_string(session++));
        size_t at = started.find("replay=");
        if (at == std::string::npos) {
            state.SkipWithError(("replay refused: " + started).c_str());
            return;
        }
        std::string id = started.substr(at, started.find('\n', at) - at);
        std::string done = peer->command("wait 600000 replay-done " + id + " ");
        // A field that is missing reads as -1 and fails this check too.
        if (field(done, "failed") != 0 || field(done, "lines") != kLines) {
            state.SkipWithError(("replay failed: " + done).c_str());
            return;
        }
        lines += field(done, "lines");
        // Rates and percentiles are summed here and averaged over the runs below, so p99_us is the
        // mean of the runs' p99 values; only the maximum spans all runs.
        rate += field(done, "lines_per_s");
        p50 += field(done, "p50_us");
        p99 += field(done, "p99_us");
        max = std::max(max, field(done, "max_us"));
    }
    double runs = double(state.iterations());
    state.counters["lines_per_s"] = rate / runs;
    state.counters["p50_us"] = p50 / runs;
    state.counters["p99_us"] = p99 / runs;
    state.counters["max_us"] = max;
    state.SetItemsProcessed(int64_t(lines));
}
// Wall time is used because part of the work happens in the simulator, whose CPU time is not
// charged to this process.
BENCHMARK(BM_ConfigReplay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
