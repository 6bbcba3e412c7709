// The operator shells' socket: each connection is one shell session whose lines go to the
// daemons as configuration-session requests; the answer is every reply and the session's mode.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/sim/cfgm/cfgm_sim.h"

namespace simcfgm {

namespace {

constexpr size_t kLineLimit = 4096;

std::string shell_prefix(const shell_conn &c)
{
    return "shell=" + std::to_string(c.num) + " session=" + std::to_string(c.session);
}

// Runs one request line; an exec sent to the daemons is answered when its replies are in.
void run_line(sim_state &s, shell_conn &c, std::string_view line)
{
    size_t sp = line.find(' ');
    std::string_view verb = line.substr(0, sp);
    std::string_view rest = sp == line.npos ? std::string_view{} : line.substr(sp + 1);
    std::string err;
    if (verb == "exec") {
        request_opts opts;
        uint32_t session_id = c.session;
        std::string_view text;
        if (request_opts_parse(rest, true, &opts, &session_id, &text, &err) &&
            line_send(s, c.session, text, opts, c.num, 0, &err) != 0) {
            c.busy = true;  // answered when every reply is in
            return;
        }
    } else if (verb == "daemons" && rest.empty()) {
        for (auto &d : s.conns)
            if (!d->closed && d->greeted) c.out += "daemon " + conn_prefix(*d) + "\n";
        c.out += "done\n";
        return;
    } else {
        err = "unknown request (exec, daemons)";
    }
    c.out += "err " + err + "\n";
}

}  // namespace

void shell_pump(sim_state &s, shell_conn &c)
{
    while (!c.busy && !c.closed) {
        size_t nl = c.in.find('\n');
        if (nl == c.in.npos) {
            if (c.in.size() > kLineLimit) {
                sim_record(s, "bad " + shell_prefix(c) + " line too long");
                shell_close(s, c);
            }
            break;
        }
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run_line(s, c, line);
    }
    shell_flush(c);
}

void shell_read(sim_state &s, shell_conn &c)
{
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0) {
            c.in.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        shell_pump(s, c);  // what came before the end still runs
        sim_record(s, "shell-eof " + shell_prefix(c));
        shell_close(s, c);
        return;
    }
    shell_pump(s, c);
}

void shell_flush(shell_conn &c)
{
    while (!c.closed && !c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            c.out.clear();  // the shell is gone: its end of file closes the session
            return;
        }
    }
}

void shell_close(sim_state &s, shell_conn &c)
{
    if (c.closed) return;
    c.closed = true;
    session_end(s, c.session);
}

}  // namespace simcfgm
