// sim_cfgm: a simulated configuration daemon for tests, the simulated switch and hand runs. It
// serves "/tmp/.cfgm_line" under the system root to the daemons and a socket to the operator
// shells from one poll() loop, driven by a control socket.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"
#include "tools/sim/cfgm/cfgm_sim.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"

namespace simcfgm {
namespace {

// Runs the simulator around one poll loop that serves daemons, operator shells and control
// connections. main parses the options and passes them to run, which opens the record, the signal
// pipe and the listeners before it enters the loop. Accepted connections become objects owned by
// sim_state, and the poll handlers reach them through raw pointers. A connection that is finished
// is marked closed first, and sweep closes its descriptor and frees it later.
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

// Takes one connection a call. The number is given only after the accept succeeds, so a refused
// peer uses up none and adds no connection.
void accept_daemon(sim_state &s, int listen_fd)
{
    int fd = simcommon::accept_checked(listen_fd, s.record, "/tmp/.cfgm_line");
    if (fd < 0) return;
    auto c = std::make_unique<daemon_conn>();
    c->fd = fd;
    c->num = s.next_num++;
    // Recorded before the push, because the move leaves c empty.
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
    // A failed credential lookup gives 0, which counts as taken below, so such a shell still gets
    // an id from next_session.
    uint32_t id = pal_peer_cred_get(fd, &cred) == 0 ? uint32_t(cred.pid) : 0;
    // An id is taken when the session table holds it or a shell that is still open uses it; a
    // shell marked closed but not yet swept does not count in the second test.
    bool taken = id == 0 || s.sessions.count(id) != 0 ||
                 std::any_of(s.shells.begin(), s.shells.end(),
                             [id](const auto &o) { return !o->closed && o->session == id; });
    c->session = taken ? s.next_session++ : id;
    sim_record(
        s, "shell-open shell=" + std::to_string(c->num) + " session=" + std::to_string(c->session));
    s.shells.push_back(std::move(c));
}

// Frees the objects that the poll handlers in run point to, so it must not run while handlers of
// the same round are still to be called.
void sweep(sim_state &s)
{
    std::erase_if(s.conns, [](const std::unique_ptr<daemon_conn> &c) {
        // erase_if tests each element once, so closing the descriptor inside the predicate closes
        // it once.
        if (c->closed) close(c->fd);
        return c->closed;
    });
    std::erase_if(s.shells, [](const std::unique_ptr<shell_conn> &c) {
        if (c->closed) close(c->fd);
        return c->closed;
    });
}

// Runs the simulator until a signal or "quit"; returns the exit status.
int run(const simcommon::sim_options &o, std::string shell_path)
{
    simcommon::listener line{-1, pal_sysroot("/tmp/.cfgm_line")};
    // A path given as an option is used as it stands; only the default goes through pal_sysroot.
    simcommon::listener shell{
        -1, shell_path.empty() ? pal_sysroot("/tmp/.sim_cfgm_shell") : shell_path};
    simcommon::listener control{
        -1, o.control_path.empty() ? pal_sysroot("/tmp/.sim_cfgm_ctl") : o.control_path};

    sim_state s;
    sim_control_init(s);
    if (!simcommon::open_record(s.record, o.record_path, "sim_cfgm")) return 1;
    // Installed before the listeners exist, so a signal that arrives once clients can connect is
    // already noted in the pipe instead of killing the process.
    int signal_fd = simcommon::signal_pipe_install();
    if (signal_fd < 0) {
        std::perror("sim_cfgm: pipe2");
        return 1;
    }

    int status = 0;
    // A failure sets only the status and does not return, so that the cleanup at the end still
    // runs.
    if (!simcommon::listen_all({&line, &shell, &control}, "sim_cfgm"))  // control last: "ready"
        status = 1;

    if (status == 0) {
        if (o.interactive) simcommon::start_interactive(s.ctl, "sim_cfgm", control.path);
        auto add = [&](simcommon::poll_set &ps) {
            ps.add(line.fd, POLLIN, [&](short) { accept_daemon(s, line.fd); });
            ps.add(shell.fd, POLLIN, [&](short) { accept_shell(s, shell.fd); });
            ps.add(control.fd, POLLIN,
                   [&](short) { simcommon::accept_control(s.ctl, control.fd, "control"); });
            // The handler copies the raw pointer out of the unique_ptr. A reference to the list
            // element would dangle when an accept in the same round makes the list grow, while the
            // connection object itself stays at its address.
            for (auto &c : s.conns)
                ps.add_conn(c->fd, c->out, [&s, c = c.get()](short re) {
                    if (re & POLLOUT) daemon_flush(s, *c);
                    // The flush may have closed the connection, hence the second look at closed.
                    // Hang-up and error go to the reader too, since a read is what tells end of
                    // file from an error.
                    if (!c->closed && (re & (POLLIN | POLLHUP | POLLERR))) daemon_read(s, *c);
                });
            for (auto &c : s.shells)
                ps.add_conn(c->fd, c->out, [&s, c = c.get()](short re) {
                    if (re & POLLOUT) shell_flush(*c);
                    if (!c->closed && (re & (POLLIN | POLLHUP | POLLERR))) shell_read(s, *c);
                });
        };
        simcommon::poll_loop(s.ctl, signal_fd, "sim_cfgm", add, [&] { sweep(s); });
    }

    simcommon::control_close_all(s.ctl);  // also sends the answer to "quit"
    // These are the connections still in the lists when the loop ends; sweep would take only those
    // marked closed.
    for (auto &c : s.conns) close(c->fd);
    for (auto &c : s.shells) close(c->fd);
    simcommon::close_listeners({&line, &shell, &control});
    if (s.record.file) std::fclose(s.record.file);
    return status;
}

}  // namespace
}  // namespace simcfgm

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    std::string shell_path;
    int rc = simcommon::parse_options(argc, argv, simcfgm::kUsage, nullptr,
                                      {{"shell", 's', &shell_path}}, &o);
    // A result of zero or more is an exit status already settled by the option parser; only a
    // negative one lets the simulator start.
    if (rc >= 0) return rc;
    return simcfgm::run(o, shell_path);
}
