// DHCP services: a start-up configuration of 20 pools, 8 relay servers and 16 relay interfaces
// (the programs it starts and its wall time beside one restart of each program: the ratio to the
// minimum), and "show ip dhcp binding" over 10k and 50k leases in dhcpd's format (µs per lease
// beside Debian's dhcp-lease-list on the same file).
//
//   build/release/bench/bench_dhcp_services [--benchmark_filter=...]
#include <filesystem>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/pidfile.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/sysm_dhcp_relay.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/pal_dhcpd_leases.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "sysmd/provision/sysm_dhcprelay_no_l3.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"

namespace {

int quiet_out(void *, const char *, ...)
{
    return 0;
}

// The loop's select() without waiting: a pass with nothing ready ends the fetch.
int polling_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *)
{
    struct timeval zero = {0, 0};
    int rc = select(n, r, w, e, &zero);
    if (rc != 0) return rc;
    errno = EBADF;
    return -1;
}

// The data-plane process as far as the trapping requests need it: accepts the three channels
// and acknowledges every request of the command channel with error 0.
class dpl_acker {
public:
    explicit dpl_acker(const std::string &root)
    {
        const char *paths[3] = {"/tmp/.dpl_async", "/tmp/.dpl_cmd", "/tmp/.dpl_async_cmd"};
        for (int i = 0; i < 3; i++) {
            listen_[i] = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            (root + paths[i]).copy(sa.sun_path, sizeof sa.sun_path - 1);
            bind(listen_[i], reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            listen(listen_[i], 4);
        }
    }
    void accept_all()
    {
        for (int i = 0; i < 3; i++) {
            peer_[i] = accept4(listen_[i], nullptr, nullptr, SOCK_CLOEXEC);
            char reg[4];
            (void)!read(peer_[i], reg, 4);
        }
        t_ = std::thread([this] { run(); });
    }
    ~dpl_acker()
    {
        stop_ = true;
        for (int fd : peer_)
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (t_.joinable()) t_.join();
        for (int fd : peer_)
            if (fd >= 0) close(fd);
        for (int fd : listen_)
            if (fd >= 0) close(fd);
    }

private:
    bool read_n(char *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(peer_[1], buf + got, n - got);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    void run()
    {
        char h[16], body[4096];
        while (!stop_ && read_n(h, 16)) {
            uint32_t len = uint32_t(uint8_t(h[0])) << 24 | uint32_t(uint8_t(h[1])) << 16 |
                           uint32_t(uint8_t(h[2])) << 8 | uint8_t(h[3]);
            if (len < 16 || len > sizeof body || !read_n(body, ((len + 3) & ~3u) - 16)) return;
            // Acknowledgement: {36, type 2, flags 0, seq, pid 0}, error 0, the request header.
            char ack[36] = {0, 0, 0, 36, 0, 2, 0, 0};
            std::memcpy(ack + 8, h + 8, 4);
            std::memcpy(ack + 20, h, 16);
            if (write(peer_[1], ack, sizeof ack) != ssize_t(sizeof ack)) return;
        }
    }
    int listen_[3] = {-1, -1, -1};
    int peer_[3] = {-1, -1, -1};
    std::thread t_;
    std::atomic<bool> stop_{false};
};

// sysmd's three DHCP modules in a scratch root whose dhcpd, init script, dhcrelay and dhcprelay
// are recording stand-ins.
struct dhcp_rig {
    std::string root;
    lib_globals *g = nullptr;
    sysm_globals sg{};
    sysm_module_data slots{};
    std::unique_ptr<dpl_acker> dpl;
    cli_context ctx{};

    dhcp_rig()
    {
        char tmpl[] = "/tmp/ovra-bench-dhcp-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("OVRA_SYSROOT", root.c_str(), 1);
        for (const char *d : {"tmp", "proc", "standin", "var/run", "var/tmp", "etc/dhcp", "bin"})
            pal_mkdir_p((root + "/" + d).c_str(), 0755);
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());
        pal_run({standin, "--install", root + "/usr/sbin", "dhcpd"});
        // A copy: the relay is signalled only when its executable is the root's dhcrelay.
        pal_run({standin, "--install-copy", root + "/usr/sbin", "dhcrelay"});
        pal_run({standin, "--install", root + "/etc/init.d", "S80dhcp-server"});
        pal_run({standin, "--install", root + "/bin", "dhcprelay"});
        // The relay writes its pid file once it runs and stays until a restart signals it, as
        // dhcrelay does: a restart waits for that file.
        std::ofstream(root + "/standin/pidfile.dhcrelay") << SYSM_DHCRELAY_PID_FILE << "\n";
        std::ofstream(root + "/standin/pidfile.dhcrelay.-6") << SYSM_DHCRELAY6_PID_FILE << "\n";
        std::ofstream(root + "/standin/delay.dhcrelay") << "600\n";
        dpl = std::make_unique<dpl_acker>(root);
        thread_set_select(polling_select);
        g = lib_globals_create("sysmd");
        g->module_id = SYSMD_MODULE_ID;
        g->vr_in_cxt = vr_get_or_create(g, 0);
        hallink_start(g);
        dpl->accept_all();
        sg.lg = g;
        sg.module_data = &slots;
        g->daemon = &sg;
        sysm_gp = &sg;
        sysm_dhcp_relay_init();
        sysm_dhcpd_init();
        sysm_dhcprelay_no_l3_init();
        cli_tree_sort(g->ctree);
        ctx.tree = g->ctree;
        ctx.globals = g;
        ctx.out = quiet_out;
        for (int n = 1; n <= 16; n++) {
            interface *ifp = if_get_by_name(&g->ifm, ("vlan0." + std::to_string(n)).c_str());
            ifp->hw_type = IF_HW_TYPE_VLAN;
            ifp->ifindex = 1000 + n;
            connected *c = connected_new();
            c->family = AF_PREFIX_INET;
            c->address = reinterpret_cast<prefix *>(prefix_ipv4_new());
            c->address->prefixlen = 24;
            uint8_t a[4] = {10, uint8_t(100 + n), 0, 1};
            std::memcpy(c->address->addr, a, 4);
            if_connected_insert(ifp, c);
        }
    }
    ~dhcp_rig()
    {
        // The relay left running (the earlier ones were signalled by the restarts).
        pal_pidfile_hup_and_remove(SYSM_DHCRELAY_PID_FILE, SYSM_DHCRELAY_PROGRAM);
        pal_pidfile_hup_and_remove(SYSM_DHCRELAY6_PID_FILE, SYSM_DHCRELAY_PROGRAM);
        sysm_dhcprelay_no_l3_shutdown();
        sysm_dhcpd_shutdown();
        sysm_dhcp_relay_shutdown();
        hallink_finish();
        dpl.reset();
        sysm_gp = nullptr;
        g->daemon = nullptr;
        lib_globals_finish(g);
        thread_set_select(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        unsetenv("OVRA_SYSROOT");
        pal_run_allow_clear();
    }
    int run(cli_mode_id mode, const std::string &line)
    {
        ctx.mode = mode;
        int rc = cli_parse(g->ctree, mode, CLI_PRIV_INTERNAL, line.c_str());
        if (rc == CLI_PARSE_OK) rc = cli_execute(g->ctree, &ctx);
        cli_args_free(g->ctree);
        return rc;
    }
    size_t programs_started()
    {
        std::ifstream in(root + "/standin.record");
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n++;
        return n;
    }
    // Runs the loop until at least expect programs have recorded themselves and nothing is
    // pending: no program, no dhcpd restart, no relay start waiting for its pid file (a restart
    // asked for meanwhile is held and runs at the wait's end). False at the deadline.
    bool settle(size_t expect)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pal_reap_background(thread_program_reaped, nullptr);
            thread fetch;
            while (thread_wait_runnable(g, &fetch) != nullptr) thread_call(&fetch);
            if (programs_started() >= expect && thread_program_count() == 0 &&
                !sysm_dhcpd_restart_busy() && !sysm_dhcrelay_pid_waiting(false) &&
                !sysm_dhcrelay_pid_waiting(true))
                return true;
            usleep(1000);
        }
        return false;
    }
};

// The start-up configuration as the writers print it: the pools (the server's enable last),
// then the relay; or the relay with its servers before the interface blocks.
void startup_config(dhcp_rig &r, bool server)
{
    for (int p = 0; p < 20; p++) {
        r.run(5, "ip dhcp pool pool" + std::to_string(p));
        r.run(51, "network-address 10." + std::to_string(p) + ".0.0 255.255.255.0 10." +
                      std::to_string(p) + ".0.10 10." + std::to_string(p) + ".0.200");
        r.run(51, "default-route 10." + std::to_string(p) + ".0.1");
        r.run(51, "dns-server 10." + std::to_string(p) + ".0.2");
    }
    if (server) {
        r.run(5, "ip dhcp-server enable");
        return;
    }
    r.run(5, "ip dhcp relay enable");
    for (int s = 1; s <= 8; s++) r.run(5, "ip dhcp relay address 10.200.0." + std::to_string(s));
    for (int n = 1; n <= 16; n++) {
        r.ctx.submode_obj = if_lookup_by_name(&r.g->ifm, ("vlan0." + std::to_string(n)).c_str());
        r.run(16, "ip dhcp relay enable");
    }
    r.ctx.submode_obj = nullptr;
}

void BM_StartupConfig(benchmark::State &state)
{
    bool server = state.range(0) == 1;
    size_t programs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto r = std::make_unique<dhcp_rig>();
        state.ResumeTiming();
        startup_config(*r, server);
        if (!r->settle(server ? 2 : 1)) {
            state.SkipWithError("programs still pending after 20 s");
            return;
        }
        state.PauseTiming();
        programs = r->programs_started();
        r.reset();
        state.ResumeTiming();
    }
    // The minimum: one start of the program (dhcpd after its test, or dhcrelay).
    size_t minimum = server ? 2 : 1;
    state.counters["programs"] = double(programs);
    state.counters["ratio_to_min"] = double(programs) / double(minimum);
    state.SetLabel(server ? "20 pools, dhcpd" : "20 pools, 8 servers, 16 interfaces, dhcrelay");
}
BENCHMARK(BM_StartupConfig)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_OneRestart(benchmark::State &state)
{
    bool server = state.range(0) == 1;
    auto r = std::make_unique<dhcp_rig>();
    startup_config(*r, server);
    if (!r->settle(server ? 2 : 1)) {
        state.SkipWithError("programs still pending after 20 s");
        return;
    }
    for (auto _ : state) {
        size_t before = r->programs_started();
        if (server)
            sysm_dhcpd_restart(1);
        else
            sysm_dhcrelay_restart(0);
        if (!r->settle(before + (server ? 2 : 1))) {
            state.SkipWithError("the restart still pending after 20 s");
            return;
        }
    }
    state.SetLabel(server ? "dhcpd: test and start" : "dhcrelay: start");
}
BENCHMARK(BM_OneRestart)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

// n leases in dhcpd's format (db-time-format local, or its default UTC form), each address
// twice.
std::string lease_file(size_t n, bool local = true)
{
    std::string s =
        "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
        "authoring-byte-order little-endian;\n\n";
    time_t start = time(nullptr) - 600;
    char buf[512], a[32], b[32];
    for (size_t i = 0; i < n; i++) {
        time_t st = start + time_t(i % 300), en = st + 86400;
        struct tm ta, tb;
        localtime_r(&st, &ta);
        localtime_r(&en, &tb);
        strftime(a, sizeof a, "%a %b %e %H:%M:%S %Y", &ta);
        strftime(b, sizeof b, "%a %b %e %H:%M:%S %Y", &tb);
        if (!local) {
            char da[40], db[40];
            gmtime_r(&st, &ta);
            gmtime_r(&en, &tb);
            strftime(da, sizeof da, "%w %Y/%m/%d %H:%M:%S", &ta);
            strftime(db, sizeof db, "%w %Y/%m/%d %H:%M:%S", &tb);
            size_t addr = i % (n / 2 + 1);
            snprintf(
                buf, sizeof buf,
                "lease 10.%zu.%zu.%zu {\n  starts %s;\n  ends %s;\n  cltt %s;\n"
                "  binding state active;\n  next binding state free;\n"
                "  rewind binding state free;\n  hardware ethernet 02:00:%02zx:%02zx:%02zx:01;\n"
                "  client-hostname \"host%zu\";\n}\n",
                (addr >> 16) & 255, (addr >> 8) & 255, addr & 255, da, db, da, (addr >> 16) & 255,
                (addr >> 8) & 255, addr & 255, i);
            s += buf;
            continue;
        }
        size_t addr = i % (n / 2 + 1);
        snprintf(buf, sizeof buf,
                 "lease 10.%zu.%zu.%zu {\n  starts epoch %ld; # %s\n  ends epoch %ld; # %s\n"
                 "  cltt epoch %ld; # %s\n  binding state active;\n  next binding state free;\n"
                 "  rewind binding state free;\n  hardware ethernet 02:00:%02zx:%02zx:%02zx:01;\n"
                 "  client-hostname \"host%zu\";\n}\n",
                 (addr >> 16) & 255, (addr >> 8) & 255, addr & 255, long(st), a, long(en), b,
                 long(st), a, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255, i);
        s += buf;
    }
    return s;
}

void BM_BindingShow(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    std::string text = lease_file(n);
    size_t lines = 0;
    for (auto _ : state) {
        std::string out = sysm_dhcpd_leases_text(sysm_dhcpd_leases_parse(text, time(nullptr)));
        lines = size_t(std::count(out.begin(), out.end(), '\n'));
        benchmark::DoNotOptimize(out);
    }
    state.counters["us_per_lease"] =
        benchmark::Counter(double(state.iterations()) * double(n) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["listed"] = double(lines > 2 ? lines - 2 : 0);
}
BENCHMARK(BM_BindingShow)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Debian's dhcp-lease-list (one run per iteration, its whole wall time): on the same file, which
// it reads without listing a lease (it knows only the UTC date form), and on the same leases in
// dhcpd's default form, which it lists.
void BM_DhcpLeaseList(benchmark::State &state)
{
    size_t n = size_t(state.range(0));
    bool local = state.range(1) == 1;
    const char *prog = "/usr/sbin/dhcp-lease-list";
    if (access(prog, X_OK) != 0) {
        state.SkipWithError("dhcp-lease-list is not installed (isc-dhcp-server)");
        return;
    }
    char tmpl[] = "/tmp/ovra-bench-leases-XXXXXX";
    int fd = mkstemp(tmpl);
    std::string text = lease_file(n, local);
    (void)!write(fd, text.data(), text.size());
    close(fd);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pal_run_capture({prog, "--lease", tmpl}, "", nullptr));
    }
    unlink(tmpl);
    state.SetLabel(local ? "same file (lists nothing)" : "UTC form (lists them)");
    state.counters["us_per_lease"] =
        benchmark::Counter(double(state.iterations()) * double(n) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DhcpLeaseList)
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
