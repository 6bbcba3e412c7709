// sim_ifmd: a simulated interface daemon for tests and hand runs. It serves "/tmp/.ifmdserv"
// under the system root from one poll() loop, driven by a control socket.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/ifmd/ifmd_sim.h"

namespace simifmd {
namespace {

const char kUsage[] =
    "usage: sim_ifmd [--root DIR] [--topology FILE] [--record FILE] [--control PATH]\n"
    "                [--interactive]\n"
    "Serves /tmp/.ifmdserv under the system root (--root, else $OVRA_SYSROOT) as the interface\n"
    "daemon: answers each Service Request (by default granting what was asked), announces the\n"
    "topology, answers the device-name (395) and 802.1X-mode (400) requests, and records every\n"
    "message, one line each:\n"
    "  msg|sent conn=N proto=P type=T id=I vr=V vrf=F len=L [decoded fields] body=HEX\n"
    "  (msg: received, sent: sent; proto is the daemon's protocol id, - before its request)\n"
    "and open, eof, bad (the connection is closed: a length below 16 or above 4096, a short\n"
    "Service Request), held, drop, raw, refused, listen, restart lines.\n"
    "  --root DIR       system root (sets OVRA_SYSROOT)\n"
    "  --topology FILE  topology to announce (format below)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_ifmd_ctl under the root); it is made\n"
    "                   last, so once it accepts connections the simulator is ready\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n"
    "SIGTERM or SIGINT ends it cleanly.\n\n";

struct poll_slot {
    enum kind : uint8_t { SIGNALS, SERVER, CONTROL_LISTEN, IFMD, CTL } k;
    void *obj;
};

void accept_daemon(sim_state &s)
{
    int fd = simcommon::accept_checked(s.listen_fd, s.record, "/tmp/.ifmdserv");
    if (fd < 0) return;
    auto c = std::make_unique<ifmd_conn>();
    c->fd = fd;
    c->num = s.next_num++;
    sim_record(s, "open " + conn_prefix(*c));
    s.conns.push_back(std::move(c));
}

void sweep(sim_state &s)
{
    std::erase_if(s.conns, [](const std::unique_ptr<ifmd_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
    simcommon::control_sweep(s.ctl);
}

// One poll() pass: signals, new connections, reads and pending writes, then due waits.
void loop(sim_state &s, int signal_fd, int control_fd, const std::string &control_path)
{
    while (!s.quit) {
        std::vector<pollfd> pfds;
        std::vector<poll_slot> slots;
        pfds.push_back({signal_fd, POLLIN, 0});
        slots.push_back({poll_slot::SIGNALS, nullptr});
        if (s.listen_fd >= 0) {
            pfds.push_back({s.listen_fd, POLLIN, 0});
            slots.push_back({poll_slot::SERVER, nullptr});
        }
        pfds.push_back({control_fd, POLLIN, 0});
        slots.push_back({poll_slot::CONTROL_LISTEN, nullptr});
        for (auto &c : s.conns) {
            pfds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            slots.push_back({poll_slot::IFMD, c.get()});
        }
        for (auto &c : s.ctl.conns) {
            // A control connection with a wait pending reads nothing more until it resolves.
            short ev = c->waiting ? 0 : POLLIN;
            if (!c->stdio && !c->out.empty()) ev |= POLLOUT;
            pfds.push_back({c->in_fd, ev, 0});
            slots.push_back({poll_slot::CTL, c.get()});
        }
        int timeout = simcommon::control_waits(s.ctl, simcommon::now_ms());
        if (s.quit) break;
        int n = poll(pfds.data(), pfds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("sim_ifmd: poll");
            break;
        }
        for (size_t i = 0; n > 0 && i < pfds.size(); i++) {
            short re = pfds[i].revents;
            if (re == 0) continue;
            switch (slots[i].k) {
                case poll_slot::SIGNALS:
                    s.quit = true;
                    break;
                case poll_slot::SERVER:
                    if (s.listen_fd >= 0) accept_daemon(s);  // "listen off" may have run
                    break;
                case poll_slot::CONTROL_LISTEN: {
                    int fd = simcommon::accept_checked(control_fd, s.record, control_path);
                    if (fd >= 0) simcommon::control_add(s.ctl, fd);
                    break;
                }
                case poll_slot::IFMD: {
                    auto *c = static_cast<ifmd_conn *>(slots[i].obj);
                    if (re & POLLOUT) sim_conn_flush(s, *c);
                    if (re & (POLLIN | POLLHUP | POLLERR)) sim_conn_read(s, *c);
                    break;
                }
                case poll_slot::CTL: {
                    auto *c = static_cast<simcommon::ctl_conn *>(slots[i].obj);
                    if (re & POLLOUT) simcommon::control_flush(*c);
                    if (re & (POLLIN | POLLHUP | POLLERR)) simcommon::control_read(s.ctl, *c);
                    break;
                }
            }
        }
        simcommon::control_waits(s.ctl, simcommon::now_ms());
        sweep(s);
    }
}

}  // namespace

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const std::string &topology_path, const std::string &record_path, std::string control_path,
        bool interactive)
{
    if (control_path.empty()) control_path = pal_sysroot("/tmp/.sim_ifmd_ctl");

    sim_state s;
    sim_control_init(s);
    if (!topology_path.empty()) {
        std::string err = topo_load(s.topo, topology_path);
        if (!err.empty()) {
            std::fprintf(stderr, "sim_ifmd: %s\n", err.c_str());
            return 2;
        }
    }
    if (!record_path.empty()) {
        int fd = open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || (s.record.file = fdopen(fd, "w")) == nullptr) {
            std::fprintf(stderr, "sim_ifmd: cannot write %s: %s\n", record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_ifmd: pipe2");
        return 1;
    }

    s.listen_path = pal_sysroot("/tmp/.ifmdserv");
    int status = 0;
    int control_fd = -1;
    if (!sim_listen(s, true) ||
        (control_fd = simcommon::listen_unix(control_path, "sim_ifmd")) < 0)  // last: "ready"
        status = 1;

    if (status == 0) {
        if (interactive) {
            simcommon::control_add_stdio(s.ctl);
            std::fprintf(stderr, "sim_ifmd: ready under '%s', control %s ('help' for commands)\n",
                         pal_sysroot_dir(), control_path.c_str());
        }
        loop(s, signal_fd, control_fd, control_path);
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    for (auto &c : s.conns) close(c->fd);
    sim_listen(s, false);
    if (control_fd >= 0) {
        close(control_fd);
        unlink(control_path.c_str());
    }
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace simifmd

int main(int argc, char **argv)
{
    static const struct option longopts[] = {{"root", required_argument, nullptr, 'r'},
                                             {"topology", required_argument, nullptr, 't'},
                                             {"record", required_argument, nullptr, 'o'},
                                             {"control", required_argument, nullptr, 'c'},
                                             {"interactive", no_argument, nullptr, 'i'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {nullptr, 0, nullptr, 0}};
    std::string topology_path, record_path, control_path;
    bool interactive = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "r:t:o:c:ih", longopts, nullptr)) != -1) {
        switch (opt) {
            case 'r':
                setenv("OVRA_SYSROOT", optarg, 1);
                break;
            case 't':
                topology_path = optarg;
                break;
            case 'o':
                record_path = optarg;
                break;
            case 'c':
                control_path = optarg;
                break;
            case 'i':
                interactive = true;
                break;
            case 'h':
                std::fputs(simifmd::kUsage, stdout);
                std::fputs(simifmd::kTopologyHelp, stdout);
                return 0;
            default:
                std::fputs(simifmd::kUsage, stderr);
                return 2;
        }
    }
    if (optind != argc) {
        std::fputs(simifmd::kUsage, stderr);
        return 2;
    }
    return simifmd::run(topology_path, record_path, control_path, interactive);
}
