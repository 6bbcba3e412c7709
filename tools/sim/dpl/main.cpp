// sim_dpl: a simulated data-plane process for tests and hand runs. It serves the daemons'
// data-plane sockets under the system root from one poll() loop, driven by a control socket.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"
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

int g_signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    int saved = errno;
    char c = 1;
    ssize_t n = ::write(g_signal_pipe[1], &c, 1);
    (void)n;
    errno = saved;
}

struct listener {
    int fd = -1;
    std::string path;  // resolved
    bool control = false;
    dpl_path kind = dpl_path::cmd;
};

// A listening Unix stream socket at the resolved path (parents made, a stale socket replaced),
// mode 0660. Returns the descriptor or -1 with the reason printed.
int listen_unix(const std::string &path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "sim_dpl: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        pal_mkdir_p(path.substr(0, slash).c_str(), 0755) != 0) {
        std::fprintf(stderr, "sim_dpl: cannot make the folder of %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "sim_dpl: %s exists and is not a socket\n", path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ||
        chmod(path.c_str(), 0660) < 0 || listen(fd, 16) < 0) {
        std::fprintf(stderr, "sim_dpl: cannot listen on %s: %s\n", path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Accepts one connection; peers of another uid than root or ours are refused and recorded.
void accept_one(sim_state &s, const listener &l)
{
    int fd = accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    pal_peer_cred cred = {};
    if (!pal_peer_cred_check(fd, nullptr, &cred)) {
        sim_record(s, "refused path=" + (l.control ? l.path : std::string(dpl_path_name(l.kind))) +
                          " uid=" + std::to_string(cred.uid));
        close(fd);
        return;
    }
    if (l.control) {
        auto c = std::make_unique<ctl_conn>();
        c->in_fd = c->out_fd = fd;
        c->cursor = sim_record_end(s);
        s.ctls.push_back(std::move(c));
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
    std::erase_if(s.ctls, [](const std::unique_ptr<ctl_conn> &c) {
        if (c->closed && !c->stdio) close(c->in_fd);
        return c->closed;
    });
}

// One poll() pass: signals, new connections, reads and pending writes, then due waits.
void loop(sim_state &s, std::vector<listener> &listeners)
{
    enum kind : uint8_t { SIGNALS, LISTEN, DPL, CTL, CTL_IN };
    struct slot {
        kind k;
        void *obj;
    };
    while (!s.quit) {
        std::vector<pollfd> pfds;
        std::vector<slot> slots;
        pfds.push_back({g_signal_pipe[0], POLLIN, 0});
        slots.push_back({SIGNALS, nullptr});
        for (listener &l : listeners) {
            pfds.push_back({l.fd, POLLIN, 0});
            slots.push_back({LISTEN, &l});
        }
        for (auto &c : s.conns) {
            pfds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            slots.push_back({DPL, c.get()});
        }
        for (auto &c : s.ctls) {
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
        int timeout = sim_control_waits(s, sim_now_ms());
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
                    auto *c = static_cast<ctl_conn *>(slots[i].obj);
                    if (re & POLLOUT) sim_control_flush(*c);
                    if (re & (POLLIN | POLLHUP | POLLERR)) sim_control_read(s, *c);
                    break;
                }
            }
        }
        sim_control_waits(s, sim_now_ms());
        sweep(s);
    }
    for (auto &c : s.ctls) sim_control_flush(*c);  // the answer to "quit"
}

}  // namespace

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const std::string &record_path, std::string control_path, bool interactive)
{
    if (control_path.empty()) control_path = pal_sysroot("/tmp/.sim_dpl_ctl");

    sim_state s;
    if (!record_path.empty()) {
        int fd = open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || (s.record_file = fdopen(fd, "w")) == nullptr) {
            std::fprintf(stderr, "sim_dpl: cannot write %s: %s\n", record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        std::perror("sim_dpl: pipe2");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::vector<listener> listeners;
    for (dpl_path kind : {dpl_path::cmd, dpl_path::async, dpl_path::async_cmd})
        listeners.push_back({-1, pal_sysroot(dpl_path_name(kind)), false, kind});
    listeners.push_back({-1, control_path, true, dpl_path::cmd});  // last: it means "ready"
    int status = 0;
    for (listener &l : listeners) {
        if ((l.fd = listen_unix(l.path)) < 0) {
            status = 1;
            break;
        }
    }

    if (status == 0) {
        if (interactive) {
            auto c = std::make_unique<ctl_conn>();
            c->in_fd = 0;
            c->out_fd = 1;
            c->stdio = true;
            s.ctls.push_back(std::move(c));
            std::fprintf(stderr, "sim_dpl: ready under '%s', control %s ('help' for commands)\n",
                         pal_sysroot_dir(), control_path.c_str());
        }
        loop(s, listeners);
    }

    for (auto &c : s.conns) close(c->fd);
    for (auto &c : s.ctls)
        if (!c->stdio) close(c->in_fd);
    for (listener &l : listeners) {
        if (l.fd < 0) continue;
        close(l.fd);
        unlink(l.path.c_str());
    }
    if (s.record_file) std::fclose(s.record_file);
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
