// The run of a simulator that holds numbered connections to or from a daemon (the message-server
// clients, the AgentX master, the MRIB server): its start-up, poll loop and teardown, and the
// connection list ("open conn=N" records, "to=N" targets, flushing and sweeping).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_control.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"

namespace simcommon {

// Conn has fd, num and closed; one with an out queue also has std::string out.
template <class Conn>
using conn_list = std::vector<std::unique_ptr<Conn>>;

// What every such simulator holds: its connections, the record and the control connections.
template <class Conn>
struct peer_state {
    conn_list<Conn> conns;
    unsigned next_num = 1;
    record_log record;
    control ctl;
    bool quit = false;
};

// Adds fd as connection number next_num++, recorded as "open conn=N".
template <class Conn>
Conn *conn_add(conn_list<Conn> &conns, unsigned &next_num, record_log &record, int fd)
{
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->num = next_num++;
    record.add("open conn=" + std::to_string(c->num));
    conns.push_back(std::move(c));
    return conns.back().get();
}

// Connects to the daemon's Unix socket at the system path abs_path and adds the connection;
// its "conn=N" line goes to out. "" or the error text.
template <class Conn>
std::string conn_connect(conn_list<Conn> &conns, unsigned &next_num, record_log &record,
                         const char *abs_path, std::string &out)
{
    std::string path = pal_sysroot(abs_path);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return "path too long";
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        std::string e = std::string("connect: ") + strerror(errno);
        if (fd >= 0) close(fd);
        return e;
    }
    Conn *c = conn_add(conns, next_num, record, fd);
    out += "conn=" + std::to_string(c->num) + "\n";
    return "";
}

// Writes all of b, blocking; false when the peer is gone.
inline bool write_all(int fd, const std::string &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// The open connection "to=N" names, else the newest open one that usable() accepts; nullptr
// with *err set (to none when no connection fits).
template <class Conn, class Usable>
Conn *conn_target(conn_list<Conn> &conns, const command_args &a, const char *none, std::string *err,
                  Usable usable)
{
    auto it = a.opt.find("to");
    if (it == a.opt.end()) {
        for (auto i = conns.rbegin(); i != conns.rend(); ++i)
            if (!(*i)->closed && usable(**i)) return i->get();
        *err = none;
        return nullptr;
    }
    int64_t n = 0;
    if (parse_int(it->second, 1, 1 << 30, &n))
        for (auto &c : conns)
            if (!c->closed && c->num == n) return c.get();
    *err = "no connection " + std::string(it->second);
    return nullptr;
}

// "close [to=N]" on the connection the command named (c, else err says why): marked closed and
// recorded as "close conn=N". "" or the error.
template <class Conn>
std::string conn_close_cmd(Conn *c, const std::string &err, record_log &record)
{
    if (c == nullptr) return err;
    c->closed = true;
    record.add("close conn=" + std::to_string(c->num));
    return "";
}

// "raw HEX [to=N]" on the connection the command named (c, else err says why): the bytes as they
// are, queued when the connection has an out queue, else written at once; recorded as
// "raw conn=N HEX". "" or the error.
template <class Conn>
std::string conn_raw_cmd(const command_args &a, Conn *c, const std::string &err, record_log &record)
{
    std::string bytes;
    if (a.pos.size() != 1 || !hex_parse(a.pos[0], &bytes)) return "usage: raw HEX";
    if (c == nullptr) return err;
    if constexpr (requires { c->out; })
        c->out += bytes;
    else if (!write_all(c->fd, bytes))
        return "write failed";
    record.add("raw conn=" + std::to_string(c->num) + " " + hex_text(bytes));
    return "";
}

// Reads what is pending on c into buf: the byte count, or 0 when there is nothing to act on (no
// data yet, or end of input or an error: recorded as "eof conn=N" and the connection closed).
template <class Conn>
size_t conn_recv(Conn &c, record_log &record, char *buf, size_t size)
{
    ssize_t n = read(c.fd, buf, size);
    if (n > 0) return size_t(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    record.add("eof conn=" + std::to_string(c.num));
    c.closed = true;
    return 0;
}

// Appends what is pending on c to c.in; false when nothing new arrived (see conn_recv).
template <class Conn>
bool conn_recv_in(Conn &c, record_log &record)
{
    char buf[8192];
    size_t n = conn_recv(c, record, buf, sizeof buf);
    c.in.append(buf, n);
    return n != 0;
}

// Sends what c.out holds without blocking; a peer that is gone marks the connection closed.
template <class Conn>
void conn_flush(Conn &c)
{
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) c.closed = true;
            return;
        }
        c.out.erase(0, size_t(n));
    }
}

// One simulator: what it adds to the common start-up and loop.
struct peer_sim {
    peer_sim(const char *prog_name, const char *own_help, const char *control)
        : prog(prog_name), help(own_help), control_default(control)
    {
    }

    const char *prog = "";
    const char *help = "";              // its own control commands
    const char *control_default = "";   // system path of the control socket unless --control
    std::vector<listener *> listeners;  // its own, opened before the control socket
    std::function<bool()> start;        // more start-up after the signal pipe; false ends
    const int *accept_fd = nullptr;     // a daemon's listener, polled before the control socket
    std::function<void()> accept;       // *accept_fd is readable
    std::function<void()> stop;         // closes what start() opened
};

// Runs the simulator until quit. State has record, ctl, quit and conns; execute runs its own
// control commands, read(s, c) a readable connection (or one hung up). Steps: the record, the
// signal pipe, start(), the listeners, then the poll loop over accept_fd, the control socket
// and the connections (those with an out queue are also polled for writing and flushed after
// each pass; closed ones are swept), then the teardown. Returns the exit status.
template <class State, class Conn>
int peer_sim_run(const sim_options &o, State &s, peer_sim &p,
                 std::string (*execute)(State &, ctl_conn &, std::string_view, std::string_view,
                                        bool *),
                 void (*read)(State &, Conn &))
{
    constexpr bool queued = requires(Conn & c)
    {
        c.out;
    };
    s.ctl.record = &s.record;
    s.ctl.quit = &s.quit;
    s.ctl.help = p.help;
    s.ctl.execute = [&s, execute](ctl_conn &c, std::string_view cmd, std::string_view rest,
                                  bool *known) { return execute(s, c, cmd, rest, known); };
    listener control{-1, o.control_path.empty() ? pal_sysroot(p.control_default) : o.control_path};
    if (!open_record(s.record, o.record_path, p.prog)) return 1;
    int signal_fd = signal_pipe_install();
    if (p.start && !p.start()) return 1;
    std::vector<listener *> all = p.listeners;
    all.push_back(&control);
    bool listening = listen_all(all, p.prog);
    if (signal_fd < 0 || !listening) return 1;
    if (o.interactive) control_add_stdio(s.ctl);
    auto add = [&](poll_set &ps) {
        if (p.accept_fd != nullptr) ps.add(*p.accept_fd, POLLIN, [&](short) { p.accept(); });
        ps.add(control.fd, POLLIN, [&](short) { accept_control(s.ctl, control.fd, control.path); });
        for (auto &c : s.conns) {
            auto ready = [&s, read, c = c.get()](short re) {
                if (re & (POLLIN | POLLHUP | POLLERR)) read(s, *c);
            };
            if constexpr (queued)
                ps.add_conn(c->fd, c->out, ready);
            else
                ps.add(c->fd, POLLIN, ready);
        }
    };
    auto after = [&] {
        if constexpr (queued)
            for (auto &c : s.conns) conn_flush(*c);
        std::erase_if(s.conns, [](const std::unique_ptr<Conn> &c) {
            if (c->closed) close(c->fd);
            return c->closed;
        });
    };
    poll_loop(s.ctl, signal_fd, p.prog, add, after);
    control_close_all(s.ctl);
    for (auto &c : s.conns) close(c->fd);
    if (p.stop) p.stop();
    for (listener *l : p.listeners) close_listeners({l});
    close_listeners({&control});
    if (s.record.file) std::fclose(s.record.file);
    return 0;
}

// main() of a simulator with only the common options: parses them, then runs.
template <class State, class Conn>
int peer_sim_main(int argc, char **argv, const char *usage, peer_sim p,
                  std::string (*execute)(State &, ctl_conn &, std::string_view, std::string_view,
                                         bool *),
                  void (*read)(State &, Conn &))
{
    sim_options o;
    int rc = parse_options(argc, argv, usage, p.help, {}, &o);
    if (rc >= 0) return rc;
    State s;
    return peer_sim_run(o, s, p, execute, read);
}

}  // namespace simcommon
