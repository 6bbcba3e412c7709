// sim_dpl: a simulated data-plane process for tests and hand runs. It serves the daemons'
// data-plane sockets under the system root from one poll() loop, driven by a control socket.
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
    "SIGTERM or SIGINT ends it cleanly.\n";

struct listener {
    int fd = -1;
    std::string path;  // resolved
    bool control = false;
    dpl_path kind = dpl_path::cmd;
};

// Accepts one connection; peers of another uid than root or ours are refused and recorded.
void accept_one(sim_state &s, const listener &l)
{
    int fd = simcommon::accept_checked(l.fd, s.record,
                                       l.control ? l.path : std::string(dpl_path_name(l.kind)));
    if (fd < 0) return;
    if (l.control) {
        simcommon::control_add(s.ctl, fd);
    } else {
        auto c = std::make_unique<dpl_conn>();
        c->fd = fd;
        c->num = s.next_num++;
        c->path = l.kind;
        s.conns.push_back(std::move(c));
    }
}

// Closes and forgets the connections marked closed.
void sweep(sim_state &s)
{
    std::erase_if(s.conns, [](const std::unique_ptr<dpl_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
    simcommon::control_sweep(s.ctl);
}

// One poll() pass: signals, new connections, reads and pending writes, then due waits.
void loop(sim_state &s, std::vector<listener> &listeners, int signal_fd)
{
    enum kind : uint8_t { SIGNALS, LISTEN, DPL, CTL, CTL_IN };
    struct slot {
        kind k;
        void *obj;
    };
    while (!s.quit) {
        std::vector<pollfd> pfds;
        std::vector<slot> slots;
        pfds.push_back({signal_fd, POLLIN, 0});
        slots.push_back({SIGNALS, nullptr});
        for (listener &l : listeners) {
            pfds.push_back({l.fd, POLLIN, 0});
            slots.push_back({LISTEN, &l});
        }
        for (auto &c : s.conns) {
            pfds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            slots.push_back({DPL, c.get()});
        }
        for (auto &c : s.ctl.conns) {
            // A control connection with a wait pending reads nothing more until it resolves.
            short ev = c->waiting ? 0 : POLLIN;
            if (c->stdio) {
                pfds.push_back({c->in_fd, ev, 0});
                slots.push_back({CTL_IN, c.get()});
                continue;
            }
            pfds.push_back({c->in_fd, short(ev | (c->out.empty() ? 0 : POLLOUT)), 0});
            slots.push_back({CTL, c.get()});
        }
        int timeout = simcommon::control_waits(s.ctl, simcommon::now_ms());
        if (s.quit) break;
        int n = poll(pfds.data(), pfds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("sim_dpl: poll");
            break;
        }
        for (size_t i = 0; n > 0 && i < pfds.size(); i++) {
            short re = pfds[i].revents;
            if (re == 0) continue;
            switch (slots[i].k) {
                case SIGNALS:
                    s.quit = true;
                    break;
                case LISTEN:
                    accept_one(s, *static_cast<listener *>(slots[i].obj));
                    break;
                case DPL: {
                    auto *c = static_cast<dpl_conn *>(slots[i].obj);
                    if (re & POLLOUT) sim_conn_flush(s, *c);
                    if (re & (POLLIN | POLLHUP | POLLERR)) sim_conn_read(s, *c);
                    break;
                }
                case CTL:
                case CTL_IN: {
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
int run(const std::string &record_path, std::string control_path, bool interactive)
{
    if (control_path.empty()) control_path = pal_sysroot("/tmp/.sim_dpl_ctl");

    sim_state s;
    sim_control_init(s);
    if (!record_path.empty()) {
        int fd = open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || (s.record.file = fdopen(fd, "w")) == nullptr) {
            std::fprintf(stderr, "sim_dpl: cannot write %s: %s\n", record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_dpl: pipe2");
        return 1;
    }

    std::vector<listener> listeners;
    for (dpl_path kind : {dpl_path::cmd, dpl_path::async, dpl_path::async_cmd})
        listeners.push_back({-1, pal_sysroot(dpl_path_name(kind)), false, kind});
    listeners.push_back({-1, control_path, true, dpl_path::cmd});  // last: it means "ready"
    int status = 0;
    for (listener &l : listeners) {
        if ((l.fd = simcommon::listen_unix(l.path, "sim_dpl")) < 0) {
            status = 1;
            break;
        }
    }

    if (status == 0) {
        if (interactive) {
            simcommon::control_add_stdio(s.ctl);
            std::fprintf(stderr, "sim_dpl: ready under '%s', control %s ('help' for commands)\n",
                         pal_sysroot_dir(), control_path.c_str());
        }
        loop(s, listeners, signal_fd);
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    for (auto &c : s.conns) close(c->fd);
    for (listener &l : listeners) {
        if (l.fd < 0) continue;
        close(l.fd);
        unlink(l.path.c_str());
    }
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace simdpl

int main(int argc, char **argv)
{
    static const struct option longopts[] = {
        {"root", required_argument, nullptr, 'r'},    {"record", required_argument, nullptr, 'o'},
        {"control", required_argument, nullptr, 'c'}, {"interactive", no_argument, nullptr, 'i'},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0}};
    std::string record_path, control_path;
    bool interactive = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "r:o:c:ih", longopts, nullptr)) != -1) {
        switch (opt) {
            case 'r':
                setenv("OVRA_SYSROOT", optarg, 1);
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
                std::fputs(simdpl::kUsage, stdout);
                return 0;
            default:
                std::fputs(simdpl::kUsage, stderr);
                return 2;
        }
    }
    if (optind != argc) {
        std::fputs(simdpl::kUsage, stderr);
        return 2;
    }
    return simdpl::run(record_path, control_path, interactive);
}
