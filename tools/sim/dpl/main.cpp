// sim_dpl: a simulated data-plane process for tests and hand runs. It serves the daemons'
// data-plane sockets under the system root from one poll() loop, driven by a control socket.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"
#include "tools/sim/dpl/dpl_sim.h"

namespace simdpl {
namespace {

const char kUsage[] =
    "usage: sim_dpl [--root DIR] [--record FILE] [--control PATH] [--interactive]\n"
    "Serves /tmp/.dpl_cmd, /tmp/.dpl_async and /tmp/.dpl_async_cmd under the system root\n"
    "(--root, else $OVRA_SYSROOT) as the data-plane process: registrations, acknowledgements,\n"
    "scripted replies, snooped frames.\n"
    "  --root DIR      system root (sets OVRA_SYSROOT)\n"
    "  --record FILE   write one line per received message to FILE\n"
    "  --control PATH  control socket (default /tmp/.sim_dpl_ctl under the root); it is made\n"
    "                  last, so once it accepts connections the simulator is ready\n"
    "  --interactive   also read control commands from standard input ('help' lists them)\n"
    "  -m, --model NAME    answer every model-name request (682) with NAME\n"
    "  -p, --platform NAME answer every platform-name request (683) with NAME\n"
    "SIGTERM or SIGINT ends it cleanly.\n";

// Accepts one data-plane connection; peers of another uid than root or ours are refused.
void accept_one(sim_state &s, int listen_fd, dpl_path kind)
{
    int fd = simcommon::accept_checked(listen_fd, s.record, std::string(dpl_path_name(kind)));
    if (fd < 0) return;
    auto c = std::make_unique<dpl_conn>();
    c->fd = fd;
    c->num = s.next_num++;
    c->path = kind;
    s.conns.push_back(std::move(c));
}

// Closes and forgets the connections marked closed.
void sweep(sim_state &s)
{
    std::erase_if(s.conns, [](const std::unique_ptr<dpl_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
}

}  // namespace

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const simcommon::sim_options &o, const std::string &model, const std::string &platform)
{
    constexpr dpl_path kKinds[] = {dpl_path::cmd, dpl_path::async, dpl_path::async_cmd};
    simcommon::listener dpl[3];
    for (size_t i = 0; i < 3; i++) dpl[i].path = pal_sysroot(dpl_path_name(kKinds[i]));
    simcommon::listener control{
        -1, o.control_path.empty() ? pal_sysroot("/tmp/.sim_dpl_ctl") : o.control_path};

    sim_state s;
    sim_control_init(s);
    // The names as the daemon's records hold them: 64 and 50 bytes, NUL-padded.
    if (!model.empty()) s.standing[682] = (model + std::string(64, '\0')).substr(0, 64);
    if (!platform.empty()) s.standing[683] = (platform + std::string(50, '\0')).substr(0, 50);
    if (!simcommon::open_record(s.record, o.record_path, "sim_dpl")) return 1;

    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_dpl: pipe2");
        return 1;
    }

    int status = 0;
    if (!simcommon::listen_all({&dpl[0], &dpl[1], &dpl[2], &control}, "sim_dpl"))  // control last
        status = 1;

    if (status == 0) {
        if (o.interactive) simcommon::start_interactive(s.ctl, "sim_dpl", control.path);
        auto add = [&](simcommon::poll_set &ps) {
            for (size_t i = 0; i < 3; i++)
                ps.add(dpl[i].fd, POLLIN, [&, i](short) { accept_one(s, dpl[i].fd, kKinds[i]); });
            ps.add(control.fd, POLLIN,
                   [&](short) { simcommon::accept_control(s.ctl, control.fd, control.path); });
            if (s.timer_fd >= 0 && !s.held.empty())
                ps.add(s.timer_fd, POLLIN, [&](short) {
                    uint64_t fired;
                    ssize_t n = read(s.timer_fd, &fired, sizeof fired);  // the count is not used
                    (void)n;
                    sim_release_held(s);
                });
            for (auto &c : s.conns)
                ps.add_conn(c->fd, c->out, [&s, c = c.get()](short re) {
                    if (re & POLLOUT) sim_conn_flush(s, *c);
                    if (re & (POLLIN | POLLHUP | POLLERR)) sim_conn_read(s, *c);
                });
        };
        simcommon::poll_loop(s.ctl, signal_fd, "sim_dpl", add, [&] { sweep(s); });
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    for (auto &c : s.conns) close(c->fd);
    if (s.timer_fd >= 0) close(s.timer_fd);
    simcommon::close_listeners({&dpl[0], &dpl[1], &dpl[2], &control});
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace simdpl

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    std::string model, platform;
    int rc = simcommon::parse_options(argc, argv, simdpl::kUsage, nullptr,
                                      {{"model", 'm', &model}, {"platform", 'p', &platform}}, &o);
    if (rc >= 0) return rc;
    return simdpl::run(o, model, platform);
}
