// sim_mcdbclient: a simulated client daemon of mcdbd's message server "/tmp/.mcdb_serv" (a
// spanning-tree protocol, say): opens connections, registers, and sends the nine message types on
// command; records every message it receives.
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
    "usage: sim_mcdbclient [--root DIR] [--record FILE] [--control PATH] [--interactive]\n"
    "Connects to /tmp/.mcdb_serv under the system root on command and records what mcdbd sends:\n"
    "  recv conn=N type=T id=I vr=V vrf=F len=L [decoded fields] body=HEX\n"
    "and open, eof, sent lines.\n"
    "  --root DIR       system root (sets OVRA_SYSROOT)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_mcdbclient_ctl under the root)\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n";

const char kHelp[] =
    "connect                               open a connection (answers conn=N)\n"
    "register proto=P [client=C] [services=S] [version=V] [id=I] [to=N]\n"
    "                                      Service Request (type 0; default services 1)\n"
    "vlanmap VID OLD NEW BRIDGE [to=N]     type 2\n"
    "vlanrange FIRST LAST INSTANCE BRIDGE [to=N]  type 3\n"
    "tcn BRIDGE INSTANCE [to=N]            type 4\n"
    "send TYPE HEX [vr=V] [id=I] [to=N]    any type (1, 5-8 ...) with this body\n"
    "raw HEX [to=N]                        write raw bytes\n"
    "close [to=N]                          close a connection\n"
    "N: a connection number; default the newest open one\n";

// Every message starts with these 16 bytes: vr at offset 0, vrf at 4, type at 8, length at 10 and
// id at 12. The length counts the header too, so a message without a body says 16.
constexpr size_t kHeader = 16;

struct conn {
    int fd = -1;
    unsigned num = 0;
    std::string in;
    bool closed = false;
    // Holds the last id handed out, not the next one: send_msg increments before use, so the first
    // message gets id 1.
    uint32_t next_id = 0;
};

using state = simcommon::peer_state<conn>;

using simcommon::get16;
using simcommon::get32;
using simcommon::put16;
using simcommon::put32;
// Appends the name as a fixed field of 17 bytes, cutting a longer one and padding a shorter one
// with zeros: "br0" becomes three characters and 14 zeros. The fixed width keeps whatever follows
// the name at a known offset.
void put_name(std::string &o, std::string_view name)
{
    std::string n(name.substr(0, 17));
    n.resize(17, '\0');
    o += n;
}

// The fields are read at fixed offsets without a size check, so m must hold a whole header. Both
// callers see to that: send_msg builds one and conn_read refuses lengths under 16.
std::string line_of(const char *what, const conn &c, const std::string &m)
{
    std::string l = std::string(what) + " conn=" + std::to_string(c.num) +
                    " type=" + std::to_string(get16(m, 8)) + " id=" + std::to_string(get32(m, 12)) +
                    " vr=" + std::to_string(get32(m, 0)) + " vrf=" + std::to_string(get32(m, 4)) +
                    " len=" + std::to_string(get16(m, 10));
    // Only types 0 and 1 carry the service fields. A shorter body, such as one given to the send
    // command, shows up as hex alone, because reading the fields would run past its end.
    if ((get16(m, 8) == 0 || get16(m, 8) == 1) && m.size() >= kHeader + 16)
        l += " version=" + std::to_string(get16(m, 16)) + " proto=" + std::to_string(get32(m, 20)) +
             " client=" + std::to_string(get32(m, 24)) +
             " services=" + std::to_string(get32(m, 28));
    return l +
           " body=" + simcommon::hex_text(std::string_view(m).substr(std::min(m.size(), kHeader)));
}

using simcommon::write_all;

// Returns an empty string on success and an error text otherwise, which execute passes on as its
// own answer. The "sent" line is added only after the write succeeded, so a failed send leaves no
// such line.
std::string send_msg(state &s, conn &c, uint32_t vr, uint16_t type, const std::string &body,
                     uint32_t id)
{
    std::string m;
    put32(m, vr);
    put32(m, 0);
    put16(m, type);
    // The cast loses nothing as long as the body is at most 65519 bytes, a limit the send command
    // checks. A register body of 16 bytes gives length 32.
    put16(m, uint16_t(kHeader + body.size()));
    // An id of 0 means that none was given and takes the next number of this connection. An
    // explicit id leaves the counter where it was.
    put32(m, id != 0 ? id : ++c.next_id);
    m += body;
    if (!write_all(c.fd, m)) return "write failed";
    s.record.add(line_of("sent", c, m));
    return "";
}

// Bytes gather in c.in across calls, since a stream may deliver part of a message or several at
// once. Each complete message is recorded and removed from the front.
void conn_read(state &s, conn &c)
{
    if (!simcommon::conn_recv_in(c, s.record)) return;
    while (c.in.size() >= kHeader) {
        size_t len = get16(c.in, 10);
        // A length below the header size cannot be framed: with 0, the erase below would remove
        // nothing and the loop would never end.
        if (len < kHeader) {
            s.record.add("bad conn=" + std::to_string(c.num) + " length " + std::to_string(len));
            c.closed = true;
            return;
        }
        // The incomplete tail stays for the next call: with 20 bytes of a 32-byte message here, it
        // waits for the other 12.
        if (c.in.size() < len) break;
        s.record.add(line_of("recv", c, c.in.substr(0, len)));
        c.in.erase(0, len);
    }
}

// The predicate accepts every connection, because a client may send before it has registered, and
// register itself needs a target.
conn *target(state &s, simcommon::command_args &a, std::string *err)
{
    return simcommon::conn_target(s.conns, a, "no open connection", err,
                                  [](const conn &) { return true; });
}

// Parses into 64 bits so that a limit of UINT32_MAX fits; callers narrow the value only after this
// range check.
bool num(std::string_view t, int64_t hi, int64_t *v)
{
    return simcommon::parse_int(t, 0, hi, v);
}

// An empty answer means success, other text is the reply or the error. Commands that send a framed
// message only fill type, body, vr and id, then meet at the common send at the end; connect, raw
// and close return on their own.
std::string execute(state &s, simcommon::ctl_conn &cc, std::string_view cmd, std::string_view rest,
                    bool *known)
{
    simcommon::command_args a = simcommon::split_args(rest);
    std::string err;
    if (cmd == "connect")
        return simcommon::conn_connect(s.conns, s.next_num, s.record, "/tmp/.mcdb_serv", cc.out);
    int64_t v[4] = {0, 0, 0, 0};
    int64_t vr = 0, id = 0;
    std::string body;
    uint16_t type = 0;
    if (cmd == "register") {
        if (!simcommon::options_ok(a, {"proto", "client", "services", "version", "id", "to"}, &err))
            return err;
        int64_t proto = 0, client = 0, services = 1, version = 1;
        if (!a.pos.empty() || !a.opt.count("proto") || !num(a.opt["proto"], UINT32_MAX, &proto))
            return "usage: register proto=P [client=C] [services=S] [version=V] [id=I] [to=N]";
        if (a.opt.count("client") && !num(a.opt["client"], UINT32_MAX, &client))
            return "bad client";
        if (a.opt.count("services") && !num(a.opt["services"], UINT32_MAX, &services))
            return "bad services";
        if (a.opt.count("version") && !num(a.opt["version"], 65535, &version)) return "bad version";
        if (a.opt.count("id") && !num(a.opt["id"], UINT32_MAX, &id)) return "bad id";
        // The body is version, two zero bytes, proto, client and services, 16 bytes in all,
        // matching the offsets 16, 20, 24 and 28 that line_of decodes.
        put16(body, uint16_t(version));
        put16(body, 0);
        put32(body, uint32_t(proto));
        put32(body, uint32_t(client));
        put32(body, uint32_t(services));
        type = 0;
    } else if (cmd == "vlanmap" || cmd == "vlanrange") {
        if (a.pos.size() != 4 || !num(a.pos[0], 65535, &v[0]) || !num(a.pos[1], 65535, &v[1]) ||
            !num(a.pos[2], 65535, &v[2]))
            return "usage: " + std::string(cmd) + " A B C BRIDGE [to=N]";
        // Types 2 and 3 share one layout, three 16-bit numbers and then the name: 6 + 17 = 23 body
        // bytes, so the length field says 39.
        for (int i = 0; i < 3; i++) put16(body, uint16_t(v[i]));
        put_name(body, a.pos[3]);
        type = cmd == "vlanmap" ? 2 : 3;
    } else if (cmd == "tcn") {
        if (a.pos.size() != 2 || !num(a.pos[1], 65535, &v[0]))
            return "usage: tcn BRIDGE INSTANCE [to=N]";
        // Here the name comes first and the number after it, the reverse of the vlan messages; the
        // body is 17 + 2 = 19 bytes.
        put_name(body, a.pos[0]);
        put16(body, uint16_t(v[0]));
        type = 4;
    } else if (cmd == "send") {
        if (!simcommon::options_ok(a, {"vr", "id", "to"}, &err)) return err;
        // The body limit of 65535 - 16 = 65519 keeps the total within the 16-bit length field.
        if (a.pos.size() != 2 || !num(a.pos[0], 65535, &v[0]) ||
            !simcommon::hex_parse(a.pos[1], &body) || body.size() > 65535 - kHeader)
            return "usage: send TYPE HEX [vr=V] [id=I] [to=N]";
        if (a.opt.count("vr") && !num(a.opt["vr"], UINT32_MAX, &vr)) return "bad vr";
        if (a.opt.count("id") && !num(a.opt["id"], UINT32_MAX, &id)) return "bad id";
        type = uint16_t(v[0]);
    } else if (cmd == "raw") {
        // Raw bytes bypass send_msg, so no header is put before them and the id counter does not
        // move. This allows deliberately broken framing.
        conn *c = target(s, a, &err);
        return simcommon::conn_raw_cmd(a, c, err, s.record);
    } else if (cmd == "close") {
        conn *c = target(s, a, &err);
        return simcommon::conn_close_cmd(c, err, s.record);
    } else {
        *known = false;
        return "";
    }
    // The connection is looked up only after the arguments have passed, so a malformed command
    // reports its usage even when nothing is connected.
    conn *c = target(s, a, &err);
    if (c == nullptr) return err;
    return send_msg(s, *c, uint32_t(vr), type, body, uint32_t(id));
}

}  // namespace

int main(int argc, char **argv)
{
    simcommon::peer_sim p("sim_mcdbclient", kHelp, "/tmp/.sim_mcdbclient_ctl");
    return simcommon::peer_sim_main(argc, argv, kUsage, p, execute, conn_read);
}
