// sim_cfgm: a simulated configuration daemon for tests, the simulated switch and hand runs. It
// serves "/tmp/.cfgm_line" under the system root to the daemons and a socket to the operator
// shells from one poll() loop, driven by a control socket.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"
#include "tools/sim/cfgm/cfgm_sim.h"
#include "tools/sim/common/sim_io.h"

namespace simcfgm {
namespace {

const char kUsage[] =
    "usage: sim_cfgm [--root DIR] [--record FILE] [--control PATH] [--shell PATH]\n"
    "                [--interactive]\n"
    "Serves /tmp/.cfgm_line under the system root (--root, else $OVRA_SYSROOT) as the\n"
    "configuration daemon: reads each daemon's greeting (command 5 with its module bit), sends\n"
    "command lines of shell sessions as requests (36-byte header: length, code, module bitmap,\n"
    "command, mode, privilege, VR, second id, session id, result; the text with its NUL) and\n"
    "records each reply; follows each session's mode from the commands that enter a mode and\n"
    "from exit/quit/end; records VR configuration requests (command 7) and sends command 8 on\n"
    "request. Record lines:\n"
    "  open, greeting, sent, reply, done, vr-request, lost, eof, bad, raw, drop, refused,\n"
    "  session-end, replay, replay-done, shell-open, shell-eof\n"
    "  e.g. reply conn=N module=46 name=mcdbd req=R session=S code=C mode=M vr=V result=R\n"
    "       text=ESCAPED (\\\\ \\n \\t \\r \\xHH)\n"
    "  --root DIR      system root (sets OVRA_SYSROOT)\n"
    "  --record FILE   write the record to FILE\n"
    "  --control PATH  control socket (default /tmp/.sim_cfgm_ctl under the root); it is made\n"
    "                  last, so once it accepts connections the simulator is ready\n"
    "  --shell PATH    the operator shells' socket (default /tmp/.sim_cfgm_shell under the\n"
    "                  root): each connection is a shell session (its id is the shell's pid)\n"
    "                  sending \"exec [to=T] [vr=V] [priv=P] TEXT\" or \"daemons\"\n"
    "  --interactive   also read control commands from standard input ('help' lists them)\n"
    "SIGTERM or SIGINT ends it cleanly.\n";

struct poll_slot {
    enum kind : uint8_t {
        SIGNALS,
        LINE_LISTEN,
        SHELL_LISTEN,
        CONTROL_LISTEN,
        DAEMON,
        SHELL,
        CTL
    } k;
    void *obj;
};

void accept_daemon(sim_state &s, int listen_fd)
{
    int fd = simcommon::accept_checked(listen_fd, s.record, "/tmp/.cfgm_line");
    if (fd < 0) return;
    auto c = std::make_unique<daemon_conn>();
    c->fd = fd;
    c->num = s.next_num++;
    sim_record(s, "open " + conn_prefix(*c));
    s.conns.push_back(std::move(c));
}

void accept_shell(sim_state &s, int listen_fd)
{
    int fd = simcommon::accept_checked(listen_fd, s.record, "/tmp/.sim_cfgm_shell");
    if (fd < 0) return;
    auto c = std::make_unique<shell_conn>();
    c->fd = fd;
    c->num = s.next_shell++;
    // The session id is the shell's pid, as the daemons print it, unless that one is in use.
    pal_peer_cred cred = {};
    uint32_t id = pal_peer_cred_get(fd, &cred) == 0 ? uint32_t(cred.pid) : 0;
    bool taken = id == 0 || s.sessions.count(id) != 0 ||
                 std::any_of(s.shells.begin(), s.shells.end(),
                             [id](const auto &o) { return !o->closed && o->session == id; });
    c->session = taken ? s.next_session++ : id;
    sim_record(
        s, "shell-open shell=" + std::to_string(c->num) + " session=" + std::to_string(c->session));
    s.shells.push_back(std::move(c));
}

void sweep(sim_state &s)
{
    std::erase_if(s.conns, [](const std::unique_ptr<daemon_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
    std::erase_if(s.shells, [](const std::unique_ptr<shell_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
    simcommon::control_sweep(s.ctl);
}

// One poll() pass: signals, new connections, reads and pending writes, then due waits.
void loop(sim_state &s, int signal_fd, int line_fd, int shell_fd, int control_fd)
{
    while (!s.quit) {
        std::vector<pollfd> pfds;
        std::vector<poll_slot> slots;
        auto add = [&](int fd, short ev, poll_slot::kind k, void *obj) {
            pfds.push_back({fd, ev, 0});
            slots.push_back({k, obj});
        };
        add(signal_fd, POLLIN, poll_slot::SIGNALS, nullptr);
        add(line_fd, POLLIN, poll_slot::LINE_LISTEN, nullptr);
        add(shell_fd, POLLIN, poll_slot::SHELL_LISTEN, nullptr);
        add(control_fd, POLLIN, poll_slot::CONTROL_LISTEN, nullptr);
        for (auto &c : s.conns)
            add(c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), poll_slot::DAEMON, c.get());
        for (auto &c : s.shells)
            add(c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), poll_slot::SHELL, c.get());
        for (auto &c : s.ctl.conns) {
            // A control connection with a wait pending reads nothing more until it resolves.
            short ev = c->waiting ? 0 : POLLIN;
            if (!c->stdio && !c->out.empty()) ev |= POLLOUT;
            add(c->in_fd, ev, poll_slot::CTL, c.get());
        }
        int timeout = simcommon::control_waits(s.ctl, simcommon::now_ms());
        if (s.quit) break;
        int n = poll(pfds.data(), pfds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("sim_cfgm: poll");
            break;
        }
        for (size_t i = 0; n > 0 && i < pfds.size(); i++) {
            short re = pfds[i].revents;
            if (re == 0) continue;
            switch (slots[i].k) {
                case poll_slot::SIGNALS:
                    s.quit = true;
                    break;
                case poll_slot::LINE_LISTEN:
                    accept_daemon(s, line_fd);
                    break;
                case poll_slot::SHELL_LISTEN:
                    accept_shell(s, shell_fd);
                    break;
                case poll_slot::CONTROL_LISTEN: {
                    int fd = simcommon::accept_checked(control_fd, s.record, "control");
                    if (fd >= 0) simcommon::control_add(s.ctl, fd);
                    break;
                }
                case poll_slot::DAEMON: {
                    auto *c = static_cast<daemon_conn *>(slots[i].obj);
                    if (re & POLLOUT) daemon_flush(s, *c);
                    if (!c->closed && (re & (POLLIN | POLLHUP | POLLERR))) daemon_read(s, *c);
                    break;
                }
                case poll_slot::SHELL: {
                    auto *c = static_cast<shell_conn *>(slots[i].obj);
                    if (re & POLLOUT) shell_flush(*c);
                    if (!c->closed && (re & (POLLIN | POLLHUP | POLLERR))) shell_read(s, *c);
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

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const std::string &record_path, std::string control_path, std::string shell_path,
        bool interactive)
{
    if (control_path.empty()) control_path = pal_sysroot("/tmp/.sim_cfgm_ctl");
    if (shell_path.empty()) shell_path = pal_sysroot("/tmp/.sim_cfgm_shell");
    std::string line_path = pal_sysroot("/tmp/.cfgm_line");

    sim_state s;
    sim_control_init(s);
    if (!record_path.empty()) {
        int fd = open(record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || (s.record.file = fdopen(fd, "w")) == nullptr) {
            std::fprintf(stderr, "sim_cfgm: cannot write %s: %s\n", record_path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_cfgm: pipe2");
        return 1;
    }

    int status = 0;
    int line_fd = -1, shell_fd = -1, control_fd = -1;
    if ((line_fd = simcommon::listen_unix(line_path, "sim_cfgm")) < 0 ||
        (shell_fd = simcommon::listen_unix(shell_path, "sim_cfgm")) < 0 ||
        (control_fd = simcommon::listen_unix(control_path, "sim_cfgm")) < 0)  // last: "ready"
        status = 1;

    if (status == 0) {
        if (interactive) {
            simcommon::control_add_stdio(s.ctl);
            std::fprintf(stderr, "sim_cfgm: ready under '%s', control %s ('help' for commands)\n",
                         pal_sysroot_dir(), control_path.c_str());
        }
        loop(s, signal_fd, line_fd, shell_fd, control_fd);
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    for (auto &c : s.conns) close(c->fd);
    for (auto &c : s.shells) close(c->fd);
    const std::pair<int, const std::string *> listeners[] = {
        {line_fd, &line_path}, {shell_fd, &shell_path}, {control_fd, &control_path}};
    for (const auto &[fd, path] : listeners) {
        if (fd < 0) continue;
        close(fd);
        unlink(path->c_str());
    }
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace
}  // namespace simcfgm

int main(int argc, char **argv)
{
    static const struct option longopts[] = {{"root", required_argument, nullptr, 'r'},
                                             {"record", required_argument, nullptr, 'o'},
                                             {"control", required_argument, nullptr, 'c'},
                                             {"shell", required_argument, nullptr, 's'},
                                             {"interactive", no_argument, nullptr, 'i'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {nullptr, 0, nullptr, 0}};
    std::string record_path, control_path, shell_path;
    bool interactive = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "r:o:c:s:ih", longopts, nullptr)) != -1) {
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
            case 's':
                shell_path = optarg;
                break;
            case 'i':
                interactive = true;
                break;
            case 'h':
                std::fputs(simcfgm::kUsage, stdout);
                return 0;
            default:
                std::fputs(simcfgm::kUsage, stderr);
                return 2;
        }
    }
    if (optind != argc) {
        std::fputs(simcfgm::kUsage, stderr);
        return 2;
    }
    return simcfgm::run(record_path, control_path, shell_path, interactive);
}
