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
#include "tools/sim/common/sim_peer.h"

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

// Fixed size of the type 4 body. A user frame is therefore 104 bytes in all: 4 of header plus this
// field.
constexpr size_t kUserField = 100;

// Per-connection entry kept by the shared peer state. An fd of -1 means no descriptor is held; num
// is the number that appears as conn=N in the record.
struct conn {
    int fd = -1;
    unsigned num = 0;
    bool closed = false;
};

using state = simcommon::peer_state<conn>;

using simcommon::put16;

using simcommon::write_all;

// Turns one read on a connection into one recv line. The buffer bounds a line to 8192 bytes, so a
// line need not match one whole answer.
void conn_read(state &s, conn &c)
{
    char buf[8192];
    size_t n = simcommon::conn_recv(c, s.record, buf, sizeof buf);
    // Nothing was read, so no recv line with empty bytes is written.
    if (n == 0) return;
    s.record.add("recv conn=" + std::to_string(c.num) +
                 " bytes=" + simcommon::hex_text(std::string_view(buf, n)));
}

// Picks the connection a command acts on. The predicate accepts every connection, so no extra
// filter is applied here. Callers must check for null, in which case they answer with err.
conn *target(state &s, simcommon::command_args &a, std::string *err)
{
    return simcommon::conn_target(s.conns, a, "no open connection", err,
                                  [](const conn &) { return true; });
}

// Runs one control command and returns the answer text, which is empty after a successful write.
// Commands that send build all their bytes first, then share one path that picks the connection,
// writes and records. An unrecognised command clears *known and touches no connection.
std::string execute(state &s, simcommon::ctl_conn &cc, std::string_view cmd, std::string_view rest,
                    bool *known)
{
    simcommon::command_args a = simcommon::split_args(rest);
    std::string err;
    if (cmd == "connect")
        return simcommon::conn_connect(s.conns, s.next_num, s.record, "/tmp/.sysm_serv", cc.out);
    if (cmd == "close") {
        conn *c = target(s, a, &err);
        return simcommon::conn_close_cmd(c, err, s.record);
    }
    std::string bytes;
    // A len of -1 means no override was given. Zero cannot serve for that, because len=0 is
    // accepted and goes out in the header as 0.
    int64_t type = 0, v = 0, len = -1;
    std::string body;
    if (cmd == "raw") {
        if (a.pos.size() != 1 || !simcommon::hex_parse(a.pos[0], &bytes)) return "usage: raw HEX";
    } else {
        if (cmd == "send") {
            if (!simcommon::options_ok(a, {"len", "to"}, &err)) return err;
            // The body limit is 65535 - 4, so the computed length still fits the u16 field.
            if (a.pos.size() != 2 || !simcommon::parse_int(a.pos[0], 0, 65535, &type) ||
                !simcommon::hex_parse(a.pos[1], &body) || body.size() > 65531)
                return "usage: send TYPE HEX [len=L] [to=N]";
            if (a.opt.count("len") && !simcommon::parse_int(a.opt["len"], 0, 65535, &len))
                return "bad len";
        } else if (cmd == "notify" || cmd == "aaa-method") {
            if (a.pos.size() != 1 || !simcommon::parse_int(a.pos[0], 0, 255, &v))
                return "usage: " + std::string(cmd) + " VALUE [to=N]";
            type = cmd == "notify" ? 1 : 3;
            // The range check above keeps v within 0 to 255, so the body is exactly one byte.
            body.push_back(char(v));
        } else if (cmd == "ztp-stop") {
            type = 2;
            body.push_back('\1');
        } else if (cmd == "user") {
            // A name of 100 bytes is refused, so the padding leaves at least one NUL: 99
            // characters are followed by one.
            if (a.pos.size() != 1 || a.pos[0].size() >= kUserField) return "usage: user NAME";
            type = 4;
            body = std::string(a.pos[0]);
            body.resize(kUserField, '\0');
        } else {
            *known = false;
            return "";
        }
        put16(bytes, uint16_t(type));
        // The length counts the header too: "send 7 0102" gives 4 + 2 = 6. With len=9 the header
        // says 9, yet the same two body bytes follow.
        put16(bytes, uint16_t(len >= 0 ? len : int64_t(4 + body.size())));
        bytes += body;
    }
    conn *c = target(s, a, &err);
    if (c == nullptr) return err;
    // Recording comes after the write, so a failed write leaves no sent or raw line.
    if (!write_all(c->fd, bytes)) return "write failed";
    if (cmd == "raw")
        s.record.add("raw conn=" + std::to_string(c->num) + " " + simcommon::hex_text(bytes));
    else
        s.record.add("sent conn=" + std::to_string(c->num) + " type=" + std::to_string(type) +
                     " len=" + std::to_string(simcommon::get16(bytes, 2)) +
                     " body=" + simcommon::hex_text(body));
    return "";
}

}  // namespace

int main(int argc, char **argv)
{
    simcommon::peer_sim p("sim_sysmclient", kHelp, "/tmp/.sim_sysmclient_ctl");
    return simcommon::peer_sim_main(argc, argv, kUsage, p, execute, conn_read);
}
