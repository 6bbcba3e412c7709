// sim_sysmclient: a simulated client of sysmd's message server "/tmp/.sysm_serv" (the DHCP
// client, ZTP, the login programs, say): opens connections, sends frames or raw bytes on
// command, and records every byte it receives back (the answer to a user query).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_control.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"

namespace {

const char kUsage[] =
    "usage: sim_sysmclient [--root DIR] [--record FILE] [--control PATH] [--interactive]\n"
    "Connects to /tmp/.sysm_serv under the system root on command and records:\n"
    "  open conn=N, sent conn=N type=T len=L body=HEX, raw conn=N HEX,\n"
    "  recv conn=N bytes=HEX (whatever sysmd writes back), eof conn=N, close conn=N\n"
    "  --root DIR       system root (sets OVRA_SYSROOT)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_sysmclient_ctl under the root)\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n";

const char kHelp[] =
    "connect                      open a connection (answers conn=N)\n"
    "send TYPE HEX [len=L] [to=N] one frame: u16 type, u16 length (4 + body unless given), body\n"
    "notify 0|1 [to=N]            type 1 (data-plane notice)\n"
    "ztp-stop [to=N]              type 2\n"
    "aaa-method V [to=N]          type 3 (alternate-model value)\n"
    "user NAME [to=N]             type 4 (user query, name NUL-padded to 100 bytes)\n"
    "raw HEX [to=N]               write raw bytes\n"
    "close [to=N]                 close a connection\n"
    "N: a connection number; default the newest open one\n";

constexpr size_t kUserField = 100;

struct conn {
    int fd = -1;
    unsigned num = 0;
    bool closed = false;
};

struct state {
    std::vector<std::unique_ptr<conn>> conns;
    unsigned next_num = 1;
    simcommon::record_log record;
    simcommon::control ctl;
    bool quit = false;
};

using simcommon::put16;

bool write_all(int fd, const std::string &b)
{
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

void conn_read(state &s, conn &c)
{
    char buf[8192];
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        s.record.add("eof conn=" + std::to_string(c.num));
        c.closed = true;
        return;
    }
    s.record.add("recv conn=" + std::to_string(c.num) +
                 " bytes=" + simcommon::hex_text(std::string_view(buf, size_t(n))));
}

conn *target(state &s, simcommon::command_args &a, std::string *err)
{
    auto it = a.opt.find("to");
    if (it == a.opt.end()) {
        for (auto i = s.conns.rbegin(); i != s.conns.rend(); ++i)
            if (!(*i)->closed) return i->get();
        *err = "no open connection";
        return nullptr;
    }
    int64_t n = 0;
    if (simcommon::parse_int(it->second, 1, 1 << 30, &n))
        for (auto &c : s.conns)
            if (!c->closed && c->num == n) return c.get();
    *err = "no connection " + std::string(it->second);
    return nullptr;
}

std::string execute(state &s, simcommon::ctl_conn &cc, std::string_view cmd, std::string_view rest,
                    bool *known)
{
    simcommon::command_args a = simcommon::split_args(rest);
    std::string err;
    if (cmd == "connect") {
        std::string path = pal_sysroot("/tmp/.sysm_serv");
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
        auto c = std::make_unique<conn>();
        c->fd = fd;
        c->num = s.next_num++;
        s.record.add("open conn=" + std::to_string(c->num));
        cc.out += "conn=" + std::to_string(c->num) + "\n";
        s.conns.push_back(std::move(c));
        return "";
    }
    if (cmd == "close") {
        conn *c = target(s, a, &err);
        if (c == nullptr) return err;
        c->closed = true;
        s.record.add("close conn=" + std::to_string(c->num));
        return "";
    }
    std::string bytes;
    int64_t type = 0, v = 0, len = -1;
    std::string body;
    if (cmd == "raw") {
        if (a.pos.size() != 1 || !simcommon::hex_parse(a.pos[0], &bytes)) return "usage: raw HEX";
    } else {
        if (cmd == "send") {
            if (!simcommon::options_ok(a, {"len", "to"}, &err)) return err;
            if (a.pos.size() != 2 || !simcommon::parse_int(a.pos[0], 0, 65535, &type) ||
                !simcommon::hex_parse(a.pos[1], &body) || body.size() > 65531)
                return "usage: send TYPE HEX [len=L] [to=N]";
            if (a.opt.count("len") && !simcommon::parse_int(a.opt["len"], 0, 65535, &len))
                return "bad len";
        } else if (cmd == "notify" || cmd == "aaa-method") {
            if (a.pos.size() != 1 || !simcommon::parse_int(a.pos[0], 0, 255, &v))
                return "usage: " + std::string(cmd) + " VALUE [to=N]";
            type = cmd == "notify" ? 1 : 3;
            body.push_back(char(v));
        } else if (cmd == "ztp-stop") {
            type = 2;
            body.push_back('\1');
        } else if (cmd == "user") {
            if (a.pos.size() != 1 || a.pos[0].size() >= kUserField) return "usage: user NAME";
            type = 4;
            body = std::string(a.pos[0]);
            body.resize(kUserField, '\0');
        } else {
            *known = false;
            return "";
        }
        put16(bytes, uint16_t(type));
        put16(bytes, uint16_t(len >= 0 ? len : int64_t(4 + body.size())));
        bytes += body;
    }
    conn *c = target(s, a, &err);
    if (c == nullptr) return err;
    if (!write_all(c->fd, bytes)) return "write failed";
    if (cmd == "raw")
        s.record.add("raw conn=" + std::to_string(c->num) + " " + simcommon::hex_text(bytes));
    else
        s.record.add("sent conn=" + std::to_string(c->num) + " type=" + std::to_string(type) +
                     " len=" + std::to_string(simcommon::get16(bytes, 2)) +
                     " body=" + simcommon::hex_text(body));
    return "";
}

int run(const simcommon::sim_options &o)
{
    state s;
    s.ctl.record = &s.record;
    s.ctl.quit = &s.quit;
    s.ctl.help = kHelp;
    s.ctl.execute = [&s](simcommon::ctl_conn &c, std::string_view cmd, std::string_view rest,
                         bool *known) { return execute(s, c, cmd, rest, known); };
    simcommon::listener control{
        -1, o.control_path.empty() ? pal_sysroot("/tmp/.sim_sysmclient_ctl") : o.control_path};
    if (!simcommon::open_record(s.record, o.record_path, "sim_sysmclient")) return 1;
    int signal_fd = simcommon::signal_pipe_install();
    bool listening = simcommon::listen_all({&control}, "sim_sysmclient");
    if (signal_fd < 0 || !listening) return 1;
    if (o.interactive) simcommon::control_add_stdio(s.ctl);
    auto add = [&](simcommon::poll_set &ps) {
        ps.add(control.fd, POLLIN,
               [&](short) { simcommon::accept_control(s.ctl, control.fd, control.path); });
        for (auto &c : s.conns)
            ps.add(c->fd, POLLIN, [&s, c = c.get()](short re) {
                if (re & (POLLIN | POLLHUP | POLLERR)) conn_read(s, *c);
            });
    };
    auto after = [&] {
        std::erase_if(s.conns, [](const std::unique_ptr<conn> &c) {
            if (c->closed) close(c->fd);
            return c->closed;
        });
    };
    simcommon::poll_loop(s.ctl, signal_fd, "sim_sysmclient", add, after);
    simcommon::control_close_all(s.ctl);
    for (auto &c : s.conns) close(c->fd);
    simcommon::close_listeners({&control});
    if (s.record.file) std::fclose(s.record.file);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    int rc = simcommon::parse_options(argc, argv, kUsage, kHelp, {}, &o);
    if (rc >= 0) return rc;
    return run(o);
}
