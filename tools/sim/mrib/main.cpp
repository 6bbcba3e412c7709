// sim_mrib: a simulated multicast RIB server for tests and hand runs. It serves
// "/tmp/.mrib_serv" under the system root, answers each Service Request with a scriptable grant,
// sends IGMP interface status messages (type 34) on command and records what it receives.
#include <poll.h>
#include <sys/socket.h>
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
    "usage: sim_mrib [--root DIR] [--record FILE] [--control PATH] [--interactive]\n"
    "Serves /tmp/.mrib_serv under the system root (--root, else $OVRA_SYSROOT) as the multicast\n"
    "RIB server: answers each Service Request (by default granting what was asked) and records\n"
    "every message, one line each:\n"
    "  msg|sent conn=N type=T id=I vr=V vrf=F len=L [decoded fields] body=HEX\n"
    "and open, eof, bad (a length below 16 or above 4096 closes the connection), refused lines.\n"
    "  --root DIR       system root (sets OVRA_SYSROOT)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_mrib_ctl under the root), made last\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n"
    "SIGTERM or SIGINT ends it cleanly.\n";

const char kHelp[] =
    "grant echo|BITS [client=C] [version=V]  how Service Requests are answered (default echo;\n"
    "                                 client -1: the request's id, or a new one when it is 0)\n"
    "status IFINDEX 0|1 [vr=V] [to=N] send message 34 (IGMP interface status)\n"
    "send TYPE HEX [vr=V] [to=N]      send a message of any type with this body\n"
    "raw HEX [to=N]                   write raw bytes\n"
    "close [to=N]                     close a connection\n"
    "conns                            list live connections\n"
    "N: a connection number; default the newest served connection\n";

constexpr size_t kHeader = 16;
// Bounds both directions: conn_read refuses a longer incoming message, and the send command
// refuses a body above 4096 - 16 = 4080 bytes.
constexpr size_t kMax = 4096;

struct conn {
    int fd = -1;
    unsigned num = 0;
    // in holds received bytes not yet framed; out collects messages that send_msg has queued.
    std::string in, out;
    bool closed = false;
    // Set once a Service Request has been answered; until then target passes over the connection.
    bool served = false;
    uint32_t proto = 0;
    uint32_t last_id = 0;
};

// Holds the script for answering Service Requests, shared by all connections. The grant command
// changes it and handle reads it, so a change affects only requests handled afterwards.
struct state : simcommon::peer_state<conn> {
    uint32_t next_client = 1;
    bool echo = true;
    // Used only while echo is false; with echo, the services asked for are sent back.
    uint32_t grant = 0;
    // 64 bits wide so that -1, meaning no scripted client id, stays apart from every 32-bit id, 0
    // included.
    int64_t client = -1;
    uint16_t version = 1;
};

using simcommon::get16;
using simcommon::get32;
using simcommon::put16;
using simcommon::put32;

// Needs a whole header in msg: the fields are read unchecked, and the substr for the body would
// throw if msg were shorter than 16 bytes.
std::string line_of(const char *what, const conn &c, const std::string &msg)
{
    std::string l =
        std::string(what) + " conn=" + std::to_string(c.num) +
        " type=" + std::to_string(get16(msg, 8)) + " id=" + std::to_string(get32(msg, 12)) +
        " vr=" + std::to_string(get32(msg, 0)) + " vrf=" + std::to_string(get32(msg, 4)) +
        " len=" + std::to_string(get16(msg, 10));
    uint16_t type = get16(msg, 8);
    // The service body is 17 bytes here: version, two unused bytes, proto, client, services and a
    // final restart byte at offset 32. Anything shorter is shown as hex only.
    if ((type == 0 || type == 1) && msg.size() >= kHeader + 17)
        l += " version=" + std::to_string(get16(msg, 16)) +
             " proto=" + std::to_string(get32(msg, 20)) +
             " client=" + std::to_string(get32(msg, 24)) +
             " services=" + std::to_string(get32(msg, 28)) +
             " restart=" + std::to_string(uint8_t(msg[32]));
    if (type == 34 && msg.size() >= kHeader + 5)
        l += " ifindex=" + std::to_string(get32(msg, 16)) +
             " status=" + std::to_string(uint8_t(msg[20]));
    return l + " body=" + simcommon::hex_text(std::string_view(msg).substr(kHeader));
}

// Only queues the message in c.out; nothing is written to the socket here. The "sent" line
// therefore marks the moment of queuing.
void send_msg(state &s, conn &c, uint32_t vr, uint16_t type, const std::string &body,
              uint32_t id = 0)
{
    std::string m;
    put32(m, vr);
    put32(m, 0);
    put16(m, type);
    put16(m, uint16_t(kHeader + body.size()));
    // An id of 0 takes the next number of this connection. This also covers a reply to a request
    // whose own id was 0.
    if (id == 0) id = ++c.last_id;
    put32(m, id);
    m += body;
    c.out += m;
    s.record.add(line_of("sent", c, m));
}

// Every message is recorded, but only type 0 gets an answer. A repeated Service Request is
// answered again under the script then in force.
void handle(state &s, conn &c, const std::string &m)
{
    s.record.add(line_of("msg", c, m));
    if (get16(m, 8) != 0) return;
    if (m.size() < kHeader + 17) {
        s.record.add("bad conn=" + std::to_string(c.num) + " short Service Request");
        c.closed = true;
        return;
    }
    c.proto = get32(m, 20);
    uint32_t client = get32(m, 24);
    // A scripted id wins, then a nonzero id from the request, then a fresh one. With no script,
    // requests asking for 0, 7 and 0 on a new server get 1, 7 and 2.
    if (s.client >= 0)
        client = uint32_t(s.client);
    else if (client == 0)
        client = s.next_client++;
    std::string body;
    put16(body, s.version);
    put16(body, 0);
    put32(body, c.proto);
    put32(body, client);
    put32(body, s.echo ? get32(m, 28) : s.grant);
    // The restart byte, sent as 0, brings the body to the 17 bytes that line_of needs to decode
    // it.
    body.push_back(0);
    // The reply is type 1 and repeats the request's id, so the client can pair the two.
    send_msg(s, c, 0, 1, body, get32(m, 12));
    c.served = true;
}

// Splits c.in into messages by their length field and hands each to handle. The loop also tests
// c.closed because handle sets it on a short Service Request, and messages buffered behind that
// one must not be answered.
void conn_read(state &s, conn &c)
{
    if (!simcommon::conn_recv_in(c, s.record)) return;
    while (c.in.size() >= kHeader && !c.closed) {
        size_t len = get16(c.in, 10);
        // Both 16 and 4096 are accepted. A smaller length would not cover the header, and 0 would
        // keep the loop from advancing.
        if (len < kHeader || len > kMax) {
            s.record.add("bad conn=" + std::to_string(c.num) + " length " + std::to_string(len));
            c.closed = true;
            return;
        }
        if (c.in.size() < len) break;
        // The message is copied out before the erase, so handle works on its own string while c.in
        // already starts at the next message.
        std::string m = c.in.substr(0, len);
        c.in.erase(0, len);
        handle(s, c, m);
    }
}

// Only served connections qualify, so a command cannot put a message ahead of the first Service
// Request reply.
conn *target(state &s, const simcommon::command_args &a, std::string *err)
{
    return simcommon::conn_target(s.conns, a, "no served connection", err,
                                  [](const conn &c) { return c.served; });
}

std::string execute(state &s, simcommon::ctl_conn &cc, std::string_view cmd, std::string_view rest,
                    bool *known)
{
    simcommon::command_args a = simcommon::split_args(rest);
    std::string err;
    int64_t v = 0;
    if (cmd == "grant") {
        if (a.pos.size() != 1) return "usage: grant echo|BITS [client=C] [version=V]";
        if (!simcommon::options_ok(a, {"client", "version"}, &err)) return err;
        if (a.pos[0] == "echo") {
            s.echo = true;
        } else {
            if (!simcommon::parse_int(a.pos[0], 0, UINT32_MAX, &v)) return "bad bits";
            s.echo = false;
            s.grant = uint32_t(v);
        }
        // Leaving out client= returns to the request's own id, while leaving out version= keeps
        // the earlier version. After "grant 3 client=7 version=2", "grant echo" answers with
        // version 2 and an unscripted client.
        s.client = -1;
        if (a.opt.count("client")) {
            if (!simcommon::parse_int(a.opt["client"], -1, UINT32_MAX, &v)) return "bad client";
            s.client = v;
        }
        if (a.opt.count("version")) {
            if (!simcommon::parse_int(a.opt["version"], 0, 65535, &v)) return "bad version";
            s.version = uint16_t(v);
        }
        return "";
    }
    if (cmd == "status" || cmd == "send") {
        if (!simcommon::options_ok(a, {"vr", "to"}, &err)) return err;
        // The type stays 34 for status; the send command overwrites it with its first argument.
        int64_t vr = 0, type = 34;
        if (a.opt.count("vr") && !simcommon::parse_int(a.opt["vr"], 0, UINT32_MAX, &vr))
            return "bad vr";
        std::string body;
        if (cmd == "status") {
            int64_t ifindex = 0, st = 0;
            if (a.pos.size() != 2 || !simcommon::parse_int(a.pos[0], 0, UINT32_MAX, &ifindex) ||
                !simcommon::parse_int(a.pos[1], 0, 255, &st))
                return "usage: status IFINDEX 0|1 [vr=V] [to=N]";
            // Four bytes of interface index and one of status make a 5-byte body, the least
            // line_of decodes for type 34.
            put32(body, uint32_t(ifindex));
            body.push_back(char(st));
        } else if (a.pos.size() != 2 || !simcommon::parse_int(a.pos[0], 0, 65535, &type) ||
                   !simcommon::hex_parse(a.pos[1], &body) || body.size() > kMax - kHeader) {
            return "usage: send TYPE HEX [vr=V] [to=N]";
        }
        conn *c = target(s, a, &err);
        if (c == nullptr) return err;
        send_msg(s, *c, uint32_t(vr), uint16_t(type), body);
        return "";
    }
    if (cmd == "raw") {
        conn *c = target(s, a, &err);
        return simcommon::conn_raw_cmd(a, c, err, s.record);
    }
    if (cmd == "close") {
        conn *c = target(s, a, &err);
        return simcommon::conn_close_cmd(c, err, s.record);
    }
    if (cmd == "conns") {
        // Lists unserved connections too, which the sending commands cannot reach; their proto
        // reads 0 until a Service Request is accepted.
        for (auto &c : s.conns)
            if (!c->closed)
                cc.out += "conn=" + std::to_string(c->num) + " proto=" + std::to_string(c->proto) +
                          (c->served ? " served\n" : "\n");
        return "";
    }
    *known = false;
    return "";
}

// s, serv and p live on this stack frame, and p holds pointers to serv and a lambda capturing by
// reference. That holds together because peer_sim_run is called before the frame ends.
int run(const simcommon::sim_options &o)
{
    state s;
    simcommon::listener serv{-1, pal_sysroot("/tmp/.mrib_serv")};
    simcommon::peer_sim p("sim_mrib", kHelp, "/tmp/.sim_mrib_ctl");
    p.listeners = {&serv};
    p.accept_fd = &serv.fd;
    p.accept = [&] {
        int fd = simcommon::accept_checked(serv.fd, s.record, "/tmp/.mrib_serv");
        // A negative descriptor means there is no connection to add, so s.conns stays as it was.
        if (fd >= 0) simcommon::conn_add(s.conns, s.next_num, s.record, fd);
    };
    return simcommon::peer_sim_run(o, s, p, execute, conn_read);
}

}  // namespace

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    int rc = simcommon::parse_options(argc, argv, kUsage, kHelp, {}, &o);
    // A result of 0 or more is the exit status to end with; a negative one means the simulator
    // should run.
    if (rc >= 0) return rc;
    return run(o);
}
