// sim_agentx: a simulated AgentX master (RFC 2741) for tests and hand runs. It listens on TCP
// (127.0.0.1:705 by default), answers Open, Register and Ping with scriptable errors and byte
// order, sends Get, GetNext, GetBulk and the set phases or raw bytes on command, and records
// every PDU it receives with the varbinds of Responses and Notifies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysroot.h"
#include "tools/sim/common/sim_control.h"
#include "tools/sim/common/sim_io.h"
#include "tools/sim/common/sim_main.h"
#include "tools/sim/common/sim_peer.h"

namespace {

// Printed by parse_options, not by the control socket, which uses kHelp. The record line formats
// shown here are built by hand in handle and respond, so a change to a field there needs the same
// change in this text.
const char kUsage[] =
    "usage: sim_agentx [--port P] [--addr A] [--root DIR] [--record FILE] [--control PATH] "
    "[--interactive]\n"
    "Listens on TCP A:P (default 127.0.0.1:705) as an AgentX master: answers Open (a new\n"
    "session id per connection, 1000 + its number), Register and Ping, and records one line per\n"
    "PDU received:\n"
    "  pdu conn=N type=T sess=S trans=X id=I order=le|be len=L [subtree=OID priority=P]\n"
    "      [oid=OID descr=TEXT]\n"
    "      [error=E index=X vbs=N vb=OID/TYPE/VALUE ... hex=BYTES]  (Response, Notify)\n"
    "and sent, open, eof, bad (a payload over 1 MiB closes the connection) lines.\n"
    "  --port P         TCP port (default 705)\n"
    "  --root DIR       system root (sets OVRA_SYSROOT; only the control socket lives there)\n"
    "  --addr A         IPv4 address to listen on (default 127.0.0.1)\n"
    "  --record FILE    write the record to FILE\n"
    "  --control PATH   control socket (default /tmp/.sim_agentx_ctl under the root), made last\n"
    "  --interactive    also read control commands from standard input ('help' lists them)\n"
    "SIGTERM or SIGINT ends it cleanly.\n";

const char kHelp[] =
    "answer open|register|ping on|off  whether PDUs of the type are answered (default on)\n"
    "silent                          answer nothing; 'answer all on' undoes it\n"
    "error open|register E           res.error of the answers (default 0)\n"
    "order echo|le|be                byte order of the answers (default: the request's)\n"
    "raw HEX [to=N]                  write raw bytes\n"
    "get RANGE... [OPTS]             Get-PDU\n"
    "getnext RANGE... [OPTS]         GetNext-PDU\n"
    "getbulk NR MR RANGE... [OPTS]   GetBulk-PDU (non_repeaters, max_repetitions)\n"
    "testset VB... [OPTS]            TestSet-PDU\n"
    "commitset|undoset|cleanupset [OPTS]  the later set phases (trans= defaults to the last\n"
    "                                TestSet's)\n"
    "  RANGE: OID, OID-END (scoped) and a trailing * for include; VB: OID/TYPE/VALUE with TYPE\n"
    "  i INTEGER, s OCTET STRING (text), x OCTET STRING (hex), a IpAddress, o OID, n NULL,\n"
    "  c Counter32, g Gauge32, t TimeTicks\n"
    "  OPTS: to=N sess=S (default 1000+N) trans=T id=I (default: the next id from 5001)\n"
    "close [to=N]                    close a connection\n"
    "conns                           list live connections\n"
    "N: a connection number; default the newest connection\n";

// Fixed PDU header: version at byte 0, type at 1, flags at 2 (0x10 means big-endian), then four
// 32-bit fields: session at 4, transaction at 8, packet id at 12 and payload length at 16. The
// length does not count these 20 bytes.
constexpr size_t kHeader = 20;
// Bounds what one connection can make the simulator buffer while conn_read waits for the rest of a
// PDU.
constexpr uint32_t kMaxPayload = 1u << 20;

// in holds bytes received but not yet cut into PDUs, so it may end in a partial one; out collects
// bytes to be written. closed marks the entry dead while it may still sit in the list, so walkers
// of the list must test it.
struct conn {
    int fd = -1;
    unsigned num = 0;
    std::string in, out;
    bool closed = false;
};

// Script settings and counters shared by all connections. Commands change them in execute, and
// respond and handle read them at the next PDU, so a change does not affect answers already
// queued.
struct state : simcommon::peer_state<conn> {
    bool answer_open = true, answer_register = true, answer_ping = true;
    uint32_t open_error = 0, register_error = 0;
    int order = -1;  // -1 echo, 0 little-endian, 1 big-endian
    // Used when a command gives no id=. An explicit id= leaves it alone, so the automatic sequence
    // has no gap after a hand-picked id.
    uint32_t next_id = 5001;
    uint32_t next_trans = 1;
    // Transaction of the newest TestSet, explicit or automatic. The later set phases default to it
    // so that they refer to the same set operation.
    uint32_t last_test_trans = 0;
    int listen_fd = -1;
};

// The caller must have checked that at + 4 bytes exist. The cast through uint8_t stops bytes of
// 0x80 and up from being sign-extended into the higher bits. Bytes 00 00 02 C1 read big-endian
// give 0x2C1 = 705.
uint32_t get32(std::string_view b, size_t at, bool be)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(b[at + i])) << (be ? 24 - 8 * i : 8 * i);
    return v;
}

// Appends the four bytes in the order get32 reads them back; the narrowing to char keeps just the
// low eight bits of each shifted value.
void put32(std::string &o, uint32_t v, bool be)
{
    for (int i = 0; i < 4; i++) o.push_back(char(v >> (be ? 24 - 8 * i : 8 * i)));
}

void put16(std::string &o, uint16_t v, bool be)
{
    o.push_back(char(be ? v >> 8 : v));
    o.push_back(char(be ? v : v >> 8));
}

// The OID at at as dotted text; at moves past it. "" when it does not fit.
std::string oid_text(std::string_view b, size_t &at, bool be)
{
    // The OID starts with four bytes: the count of sub-identifiers, the prefix, the include flag
    // (not shown in the text) and a reserved byte. A nonzero prefix P stands for 1.3.6.1.P, so
    // count 2, prefix 2 and the values 1, 1 become 1.3.6.1.2.1.1.
    if (at + 4 > b.size()) return "";
    size_t n = uint8_t(b[at]);
    unsigned prefix = uint8_t(b[at + 1]);
    at += 4;
    if (at + 4 * n > b.size()) return "";
    std::string t = prefix ? "1.3.6.1." + std::to_string(prefix) : "";
    // The null OID needs text of its own, because callers take an empty string as a failed decode.
    if (n == 0 && prefix == 0) t = "0.0";
    for (size_t i = 0; i < n; i++, at += 4) {
        if (!t.empty()) t += ".";
        t += std::to_string(get32(b, at, be));
    }
    return t;
}

// The varbinds from at to the end of b as " vbs=N vb=OID/TYPE/VALUE..."; "" when malformed.
std::string varbinds_text(std::string_view b, size_t at, bool be)
{
    // A varbind that does not fit ends the walk: the result is then the varbinds decoded so far
    // followed by " bad", without the vbs= count. The count leads the text only when the loop ran
    // to its end.
    std::string t;
    int n = 0;
    // Each varbind starts with a 16-bit type and two reserved bytes. Fewer than four bytes left
    // over end the loop quietly.
    while (at + 4 <= b.size()) {
        unsigned type = be ? uint8_t(b[at]) << 8 | uint8_t(b[at + 1])
                           : uint8_t(b[at + 1]) << 8 | uint8_t(b[at]);
        at += 4;
        std::string name = oid_text(b, at, be);
        if (name.empty()) return t + " bad";
        std::string v;
        switch (type) {
            case 2:
            case 65:
            case 66:
            case 67:
                if (at + 4 > b.size()) return t + " bad";
                // Type 2 is signed and the other three are not: the bytes FF FF FF FF print as -1
                // for type 2 and as 4294967295 for type 65.
                v = std::to_string(type == 2 ? int64_t(int32_t(get32(b, at, be)))
                                             : int64_t(get32(b, at, be)));
                at += 4;
                break;
            case 4:
            case 64:
            case 68: {
                if (at + 4 > b.size()) return t + " bad";
                uint32_t len = get32(b, at, be);
                at += 4;
                if (at + len > b.size()) return t + " bad";
                std::string_view bytes = b.substr(at, len);
                // Four bytes of type 64 print as a dotted address, whatever the PDU's byte order,
                // since they are a string and not a number. Other lengths and types go out as hex,
                // which keeps spaces and control bytes out of the record line.
                if (type == 64 && len == 4)
                    v = std::to_string(uint8_t(bytes[0])) + "." +
                        std::to_string(uint8_t(bytes[1])) + "." +
                        std::to_string(uint8_t(bytes[2])) + "." + std::to_string(uint8_t(bytes[3]));
                else
                    v = simcommon::hex_text(bytes);
                // Strings are padded to a multiple of four but the length field gives the unpadded
                // size: a length of 5 moves at by 8. If the last string lacks its padding, at
                // passes the end and the loop condition stops there.
                at += (len + 3) / 4 * 4;
                break;
            }
            case 6:
                v = oid_text(b, at, be);
                if (v.empty()) return t + " bad";
                break;
            case 70:
                if (at + 8 > b.size()) return t + " bad";
                at += 8;
                break;
            // The remaining types, such as NULL and the exception values, carry no data, so the
            // next varbind follows the name directly and the value text is empty.
            default:
                break;
        }
        t += " vb=" + name + "/" + std::to_string(type) + "/" + v;
        n++;
    }
    return " vbs=" + std::to_string(n) + t;
}

// Inverse of oid_text. An OID that starts with 1.3.6.1.P is shortened to the prefix byte P:
// 1.3.6.1.2.1.1 is written as count 2, prefix 2 and two values, 12 bytes in all. An empty vector
// gives four zero bytes, the null OID.
void put_oid(std::string &o, const std::vector<uint32_t> &oid, bool include, bool be)
{
    size_t skip = 0;
    uint8_t prefix = 0;
    if (oid.size() >= 5 && oid[0] == 1 && oid[1] == 3 && oid[2] == 6 && oid[3] == 1 &&
        oid[4] >= 1 && oid[4] <= 255) {
        prefix = uint8_t(oid[4]);
        skip = 5;
    }
    // The count is a single byte; parse_oid keeps it in range by refusing more than 128 numbers.
    o.push_back(char(oid.size() - skip));
    o.push_back(char(prefix));
    o.push_back(char(include ? 1 : 0));
    o.push_back(0);
    for (size_t i = skip; i < oid.size(); i++) put32(o, oid[i], be);
}

// Empty text is accepted and gives an empty OID, which put_oid writes as the null OID. Each number
// must fit 32 bits, as that is its size on the wire.
bool parse_oid(std::string_view t, std::vector<uint32_t> *out)
{
    out->clear();
    while (!t.empty()) {
        size_t dot = t.find('.');
        int64_t v = 0;
        if (!simcommon::parse_int(t.substr(0, dot), 0, 0xFFFFFFFFLL, &v)) return false;
        out->push_back(uint32_t(v));
        if (dot == std::string_view::npos) break;
        t.remove_prefix(dot + 1);
    }
    return out->size() <= 128;
}

// A search range: OID, OID-END, each with an optional trailing * (include).
bool put_range(std::string &o, std::string_view t, bool be)
{
    // The star is taken off the end of the whole text before the dash is looked for, so in a
    // scoped range it stands after END, yet it sets the include flag of the start OID.
    bool include = !t.empty() && t.back() == '*';
    if (include) t.remove_suffix(1);
    size_t dash = t.find('-');
    std::vector<uint32_t> start, end;
    if (!parse_oid(t.substr(0, dash), &start)) return false;
    if (dash != std::string_view::npos && !parse_oid(t.substr(dash + 1), &end)) return false;
    put_oid(o, start, include, be);
    // Both OIDs are always written, start first. Without a dash, end is empty and goes out as the
    // null OID, meaning a search with no upper bound.
    put_oid(o, end, false, be);
    return true;
}

// A varbind OID/TYPE/VALUE.
bool put_varbind(std::string &o, std::string_view t, bool be)
{
    // Parsing comes before the first byte is appended, so a false return leaves o unchanged. The
    // value is everything after the second slash and may hold slashes itself: OID/s/a/b carries
    // the text a/b.
    size_t a = t.find('/');
    if (a == std::string_view::npos) return false;
    size_t b = t.find('/', a + 1);
    std::string_view type =
        t.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    std::string_view val = b == std::string_view::npos ? "" : t.substr(b + 1);
    std::vector<uint32_t> name, vo;
    if (!parse_oid(t.substr(0, a), &name)) return false;
    int64_t v = 0;
    std::string bytes;
    uint16_t code = 0;
    if (type == "i" || type == "c" || type == "g" || type == "t") {
        code = type == "i" ? 2 : type == "c" ? 65 : type == "g" ? 66 : 67;
        // One range serves the signed and the unsigned types; the cast to uint32_t below keeps the
        // low 32 bits, so -1 is sent as FF FF FF FF.
        if (!simcommon::parse_int(val, -2147483648LL, 0xFFFFFFFFLL, &v)) return false;
    } else if (type == "s" || type == "x" || type == "a") {
        code = type == "a" ? 64 : 4;
        if (type == "s") {
            bytes = std::string(val);
        } else if (type == "x") {
            if (!simcommon::hex_parse(val, &bytes)) return false;
        } else {
            in_addr ia{};
            if (inet_pton(AF_INET, std::string(val).c_str(), &ia) != 1) return false;
            // inet_pton leaves the address in network order, so its bytes are copied as they are
            // and do not depend on be.
            bytes.assign(reinterpret_cast<const char *>(&ia), 4);
        }
    } else if (type == "o") {
        code = 6;
        if (!parse_oid(val, &vo)) return false;
    } else if (type == "n") {
        code = 5;
    } else {
        return false;
    }
    put16(o, code, be);
    put16(o, 0, be);
    put_oid(o, name, false, be);
    // 64 is an address and belongs with the strings, which is why this test starts at 65. Code 5
    // matches no branch and adds nothing after the name.
    if (code == 2 || code >= 65) {
        put32(o, uint32_t(v), be);
    } else if (code == 4 || code == 64) {
        put32(o, uint32_t(bytes.size()), be);
        o += bytes;
        // The outer modulo turns a pad of 4 into 0: 5 bytes get 3 zeros, 8 bytes get none.
        o.append((4 - bytes.size() % 4) % 4, '\0');
    } else if (code == 6) {
        put_oid(o, vo, false, be);
    }
    return true;
}

// Queues a 28-byte Response in c.out: the header and an 8-byte payload without varbinds. req must
// hold at least a full header.
void respond(state &s, conn &c, const std::string &req, uint32_t sess, uint32_t error)
{
    bool req_be = uint8_t(req[2]) & 0x10;
    // The request is always decoded in its own order and the answer encoded in the chosen one, so
    // a forced order changes the bytes but not the transaction and packet ids that let the
    // subagent match the answer.
    bool be = s.order < 0 ? req_be : s.order == 1;
    std::string m;
    m.push_back(1);
    m.push_back(18);
    m.push_back(char(be ? 0x10 : 0));
    m.push_back(0);
    put32(m, sess, be);
    put32(m, get32(req, 8, req_be), be);
    uint32_t id = get32(req, 12, req_be);
    put32(m, id, be);
    put32(m, 8, be);
    put32(m, 4242, be);  // sysUpTime: 42.42 seconds
    put16(m, uint16_t(error), be);
    put16(m, 0, be);
    c.out += m;
    s.record.add("sent conn=" + std::to_string(c.num) + " type=18 sess=" + std::to_string(sess) +
                 " id=" + std::to_string(id) + " error=" + std::to_string(error) +
                 " order=" + (be ? "be" : "le"));
}

// m is exactly one PDU, header included, as cut by conn_read. The record line is written before an
// answer is queued, so "pdu" precedes its "sent" line and also appears for types that get no
// answer.
void handle(state &s, conn &c, const std::string &m)
{
    bool be = uint8_t(m[2]) & 0x10;
    unsigned type = uint8_t(m[1]);
    uint32_t sess = get32(m, 4, be);
    std::string l = "pdu conn=" + std::to_string(c.num) + " type=" + std::to_string(type) +
                    " sess=" + std::to_string(sess) + " trans=" + std::to_string(get32(m, 8, be)) +
                    " id=" + std::to_string(get32(m, 12, be)) + " order=" + (be ? "be" : "le") +
                    " len=" + std::to_string(m.size() - kHeader);
    size_t at = kHeader;
    if (type == 1 && m.size() >= kHeader + 4) {
        // Skips the timeout byte and three reserved bytes in front of the subagent's OID; the
        // description follows as a length and its text.
        at += 4;
        std::string id = oid_text(m, at, be);
        l += " oid=" + id;
        if (at + 4 <= m.size()) {
            uint32_t n = get32(m, at, be);
            if (at + 4 + n <= m.size()) l += " descr=" + m.substr(at + 4, n);
        }
    } else if (type == 3 && m.size() >= kHeader + 4) {
        // The four bytes before the subtree are timeout, priority, range_subid and reserved, so
        // the priority is the second.
        unsigned priority = uint8_t(m[kHeader + 1]);
        at += 4;
        l += " subtree=" + oid_text(m, at, be) + " priority=" + std::to_string(priority);
    } else if (type == 18 && m.size() >= kHeader + 8) {
        auto u16 = [&](size_t at) {
            return uint16_t(be ? uint8_t(m[at]) << 8 | uint8_t(m[at + 1])
                               : uint8_t(m[at + 1]) << 8 | uint8_t(m[at]));
        };
        l += " error=" + std::to_string(u16(kHeader + 4)) +
             " index=" + std::to_string(u16(kHeader + 6)) + varbinds_text(m, kHeader + 8, be) +
             " hex=" + simcommon::hex_text(m);
    } else if (type == 12) {
        l += varbinds_text(m, kHeader, be) + " hex=" + simcommon::hex_text(m);
    }
    s.record.add(l);
    // Open is answered with the new session id and not with the sess field of the request; the
    // other two return the session they were sent.
    if (type == 1 && s.answer_open) respond(s, c, m, 1000 + c.num, s.open_error);
    if (type == 3 && s.answer_register) respond(s, c, m, sess, s.register_error);
    if (type == 13 && s.answer_ping) respond(s, c, m, sess, 0);
}

void conn_read(state &s, conn &c)
{
    if (!simcommon::conn_recv_in(c, s.record)) return;
    // TCP keeps no PDU boundaries: one read may bring several PDUs or part of one. The loop takes
    // the complete ones in order and leaves the remainder in c.in for the next call.
    while (c.in.size() >= kHeader && !c.closed) {
        bool be = uint8_t(c.in[2]) & 0x10;
        uint32_t payload = get32(c.in, 16, be);
        // Tested before waiting for the payload, or a huge length would keep the buffer growing.
        // Exactly 1048576 still passes.
        if (payload > kMaxPayload) {
            s.record.add("bad conn=" + std::to_string(c.num) + " payload " +
                         std::to_string(payload));
            c.closed = true;
            return;
        }
        if (c.in.size() < kHeader + payload) break;
        std::string m = c.in.substr(0, kHeader + payload);
        c.in.erase(0, kHeader + payload);
        handle(s, c, m);
    }
}

// Gives null and fills err when no connection fits. The predicate lets every connection through,
// as this simulator has no greeting to wait for.
conn *target(state &s, const simcommon::command_args &a, std::string *err)
{
    return simcommon::conn_target(s.conns, a, "no connection", err,
                                  [](const conn &) { return true; });
}

// Returns an empty string on success and the error text otherwise; reply lines go to cc.out. known
// is written only when no command matches.
std::string execute(state &s, simcommon::ctl_conn &cc, std::string_view cmd, std::string_view rest,
                    bool *known)
{
    simcommon::command_args a = simcommon::split_args(rest);
    std::string err;
    int64_t v = 0;
    if (cmd == "answer") {
        if (a.pos.size() != 2 || (a.pos[1] != "on" && a.pos[1] != "off"))
            return "usage: answer open|register|ping|all on|off";
        bool on = a.pos[1] == "on";
        if (a.pos[0] == "open" || a.pos[0] == "all") s.answer_open = on;
        if (a.pos[0] == "register" || a.pos[0] == "all") s.answer_register = on;
        if (a.pos[0] == "ping" || a.pos[0] == "all") s.answer_ping = on;
        return "";
    }
    if (cmd == "silent") {
        s.answer_open = s.answer_register = s.answer_ping = false;
        return "";
    }
    if (cmd == "error") {
        // The limit is the size of the error field, which respond writes with put16.
        if (a.pos.size() != 2 || !simcommon::parse_int(a.pos[1], 0, 65535, &v))
            return "usage: error open|register E";
        if (a.pos[0] == "open")
            s.open_error = uint32_t(v);
        else if (a.pos[0] == "register")
            s.register_error = uint32_t(v);
        else
            return "usage: error open|register E";
        return "";
    }
    if (cmd == "order") {
        if (a.pos.size() != 1) return "usage: order echo|le|be";
        s.order = a.pos[0] == "be" ? 1 : a.pos[0] == "le" ? 0 : -1;
        return "";
    }
    if (cmd == "raw") {
        conn *c = target(s, a, &err);
        return simcommon::conn_raw_cmd(a, c, err, s.record);
    }
    if (cmd == "get" || cmd == "getnext" || cmd == "getbulk" || cmd == "testset" ||
        cmd == "commitset" || cmd == "undoset" || cmd == "cleanupset") {
        conn *c = target(s, a, &err);
        if (c == nullptr) return err;
        static const std::pair<std::string_view, uint8_t> types[] = {
            {"get", 5},       {"getnext", 6},  {"getbulk", 7},    {"testset", 8},
            {"commitset", 9}, {"undoset", 10}, {"cleanupset", 11}};
        uint8_t type = 0;
        for (const auto &t : types)
            if (t.first == cmd) type = t.second;
        // There is no request whose order could be echoed here, so echo sends little-endian.
        bool be = s.order == 1;
        int64_t sess = 1000 + c->num, trans = 0, id = s.next_id;
        // A missing key counts as success and leaves the default in out; only a value that does
        // not parse fails.
        auto opt = [&](const char *key, int64_t *out) {
            auto it = a.opt.find(key);
            return it == a.opt.end() || simcommon::parse_int(it->second, 0, 0xFFFFFFFFLL, out);
        };
        // TestSet takes a new transaction, the later phases reuse the last one and the gets send
        // 0. Two plain testsets get 1 and 2, and a commitset after them sends 2.
        trans = type == 8 ? s.next_trans : type > 8 ? s.last_test_trans : 0;
        if (!opt("sess", &sess) || !opt("trans", &trans) || !opt("id", &id))
            return "bad sess, trans or id";
        if (!a.opt.contains("id")) s.next_id++;
        if (type == 8) {
            s.last_test_trans = uint32_t(trans);
            if (!a.opt.contains("trans")) s.next_trans++;
        }
        std::string body;
        size_t first = 0;
        if (type == 7) {
            int64_t nr = 0, mr = 0;
            if (a.pos.size() < 2 || !simcommon::parse_int(a.pos[0], 0, 65535, &nr) ||
                !simcommon::parse_int(a.pos[1], 0, 65535, &mr))
                return "usage: getbulk NR MR RANGE...";
            // GetBulk puts its two 16-bit counts in front of the ranges, so the loop below starts
            // at the third argument.
            put16(body, uint16_t(nr), be);
            put16(body, uint16_t(mr), be);
            first = 2;
        }
        for (size_t i = first; i < a.pos.size(); i++) {
            // Types 9 to 11 have an empty body, so for them any positional argument is an error.
            bool ok = type == 8 ? put_varbind(body, a.pos[i], be)
                                : type <= 7 && put_range(body, a.pos[i], be);
            if (!ok) return "bad argument " + std::string(a.pos[i]);
        }
        std::string m;
        m.push_back(1);
        m.push_back(char(type));
        m.push_back(char(be ? 0x10 : 0));
        m.push_back(0);
        put32(m, uint32_t(sess), be);
        put32(m, uint32_t(trans), be);
        put32(m, uint32_t(id), be);
        // The body is built first because the header must state its size.
        put32(m, uint32_t(body.size()), be);
        m += body;
        c->out += m;
        s.record.add("sent conn=" + std::to_string(c->num) + " type=" + std::to_string(type) +
                     " sess=" + std::to_string(sess) + " trans=" + std::to_string(trans) +
                     " id=" + std::to_string(id) + " hex=" + simcommon::hex_text(m));
        // Tells the script which id and trans to look for in the record when the Response arrives.
        cc.out += "id=" + std::to_string(id) + " trans=" + std::to_string(trans) + "\n";
        return "";
    }
    if (cmd == "close") {
        conn *c = target(s, a, &err);
        return simcommon::conn_close_cmd(c, err, s.record);
    }
    if (cmd == "conns") {
        for (auto &c : s.conns)
            if (!c->closed) cc.out += "conn=" + std::to_string(c->num) + "\n";
        return "";
    }
    *known = false;
    return "";
}

// Returns the listening descriptor, which the caller must close, or -1.
int listen_tcp(const std::string &addr, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restarted simulator bind the port again while connections of the previous run are in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0) {
        // The message is printed before close, which could overwrite errno.
        std::fprintf(stderr, "sim_agentx: cannot listen on %s:%d: %s\n", addr.c_str(), port,
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The callbacks hold references to s, addr and port, so peer_sim_run has to finish before this
// function returns.
int run(const simcommon::sim_options &o, const std::string &addr, int port)
{
    state s;
    simcommon::peer_sim p("sim_agentx", kHelp, "/tmp/.sim_agentx_ctl");
    p.start = [&] { return (s.listen_fd = listen_tcp(addr, port)) >= 0; };
    p.stop = [&] { close(s.listen_fd); };
    // A pointer and not a value, since listen_fd is still -1 here and gets its number only when
    // start runs.
    p.accept_fd = &s.listen_fd;
    p.accept = [&] {
        // Linux does not pass the listener's non-blocking flag on to accepted sockets, so both
        // flags are given again.
        int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) simcommon::conn_add(s.conns, s.next_num, s.record, fd);
    };
    return simcommon::peer_sim_run(o, s, p, execute, conn_read);
}

}  // namespace

int main(int argc, char **argv)
{
    simcommon::sim_options o;
    std::string port_text = "705", addr = "127.0.0.1";
    int rc = simcommon::parse_options(argc, argv, kUsage, kHelp,
                                      {{"port", 'p', &port_text}, {"addr", 'a', &addr}}, &o);
    // A result of 0 or more is the exit code of a run that ends here; a negative one means go on.
    if (rc >= 0) return rc;
    int64_t port = 0;
    // Port 0 is refused, as the kernel would then choose a port the subagent does not know.
    if (!simcommon::parse_int(port_text, 1, 65535, &port)) {
        std::fprintf(stderr, "sim_agentx: bad port %s\n", port_text.c_str());
        return 2;
    }
    return run(o, addr, int(port));
}
