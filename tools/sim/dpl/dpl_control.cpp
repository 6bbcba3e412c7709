// Control commands of the simulated data-plane process: one command a line, answered by zero or
// more data lines and a final "ok [info]" or "err <reason>" line.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tools/sim/dpl/dpl_sim.h"
#include "tools/sim/dpl/dpl_wire.h"

namespace simdpl {

namespace {

constexpr size_t kLineLimit = 1024 * 1024;  // hex of the largest snooped frame fits

const char kHelp[] =
    "ack ERROR [type=T] [len=L]      next acknowledgement (of a type T request) carries ERROR;\n"
    "                                len 16-36 truncates it\n"
    "reply TYPE RTYPE HEX [flags=F]  queue a reply message (type RTYPE, default flags 0x0002)\n"
    "                                for the next TYPE request; it ends with a done message\n"
    "async-ack on|off                acknowledge asynchronous commands and bulks (default on)\n"
    "notify TYPE HEX [flags=F] [seq=S] [to=TARGET]\n"
    "                                send a notification (default flags 0x0008, to=event)\n"
    "snoop IFINDEX VLAN HEX [dmac=MAC] [smac=MAC] [to=TARGET]\n"
    "                                send an IP packet behind its metadata header (to=snoop)\n"
    "send TARGET HEX                 write raw bytes to a connection\n"
    "close TARGET                    close a connection\n"
    "conns                           list live connections\n"
    "record [FROM]                   print the record from line FROM; ok <next line>\n"
    "mark                            later waits look only at lines recorded from now on\n"
    "wait MS TEXT                    wait up to MS ms for a record line containing TEXT\n"
    "flush                           flush the record file\n"
    "quit                            end the simulator\n"
    "TARGET: a connection number, or event|cmd|async_cmd|snoop for the newest of that role;\n"
    "HEX: hex digits (':' and '_' ignored), '-' for nothing\n";

struct command_args {
    std::vector<std::string_view> pos;
    std::map<std::string_view, std::string_view> opt;  // key=value words
};

command_args split_args(std::string_view rest)
{
    command_args a;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
        size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') i++;
        if (i == start) break;
        std::string_view word = rest.substr(start, i - start);
        size_t eq = word.find('=');
        if (eq != word.npos && eq > 0)
            a.opt[word.substr(0, eq)] = word.substr(eq + 1);
        else
            a.pos.push_back(word);
    }
    return a;
}

bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t *out)
{
    std::string s(text);
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Fails with a message unless every option key is one of allowed.
bool options_ok(const command_args &a, std::initializer_list<std::string_view> allowed,
                std::string *err)
{
    for (const auto &[key, value] : a.opt) {
        bool known = false;
        for (std::string_view k : allowed) known |= k == key;
        if (!known) {
            *err = "unknown option " + std::string(key);
            return false;
        }
    }
    return true;
}

bool wait_check(sim_state &s, ctl_conn &c, int64_t now_ms)
{
    uint64_t end = sim_record_end(s);
    for (uint64_t i = std::max(c.wait_scan, s.record_base); i < end; i++) {
        const std::string &line = s.record[i - s.record_base];
        if (line.find(c.wait_text) == line.npos) continue;
        c.out += line + "\nok\n";
        c.cursor = i + 1;
        c.waiting = false;
        return true;
    }
    c.wait_scan = end;
    if (now_ms < c.wait_deadline_ms) return false;
    c.out += "err timeout\n";
    c.waiting = false;
    return true;
}

// Runs one command; returns "" after writing its data lines to out, else the error text. A
// wait leaves c.waiting set and answers later.
std::string execute(sim_state &s, ctl_conn &c, std::string_view line)
{
    size_t sp = line.find_first_of(" \t");
    std::string_view cmd = line.substr(0, sp);
    std::string_view rest = sp == line.npos ? std::string_view{} : line.substr(sp + 1);
    command_args a = split_args(rest);
    std::string err;
    int64_t v = 0;

    if (cmd == "help") {
        c.out += kHelp;
    } else if (cmd == "ack") {
        scripted_ack ack{0, -1, kAckLen};
        if (a.pos.size() != 1 || !parse_int(a.pos[0], INT32_MIN, INT32_MAX, &v))
            return "usage: ack ERROR [type=T] [len=L]";
        ack.error = int32_t(v);
        if (!options_ok(a, {"type", "len"}, &err)) return err;
        if (a.opt.count("type")) {
            if (!parse_int(a.opt["type"], 0, 65535, &v)) return "bad type";
            ack.type = int32_t(v);
        }
        if (a.opt.count("len")) {
            if (!parse_int(a.opt["len"], kHeaderLen, kAckLen, &v)) return "len must be 16-36";
            ack.length = size_t(v);
        }
        s.acks.push_back(ack);
    } else if (cmd == "reply") {
        int64_t type = 0, rtype = 0, flags = kFlagMulti;
        std::string body;
        if (a.pos.size() != 3 || !parse_int(a.pos[0], 0, 65535, &type) ||
            !parse_int(a.pos[1], 0, 65535, &rtype) || !hex_parse(a.pos[2], &body))
            return "usage: reply TYPE RTYPE HEX [flags=F]";
        if (!options_ok(a, {"flags"}, &err)) return err;
        if (a.opt.count("flags") && !parse_int(a.opt["flags"], 0, 65535, &flags))
            return "bad flags";
        if (body.size() > kMaxMsgLen - kHeaderLen) return "body too long";
        s.replies[uint16_t(type)].push_back({uint16_t(rtype), uint16_t(flags), body});
    } else if (cmd == "async-ack") {
        if (a.pos.size() != 1 || (a.pos[0] != "on" && a.pos[0] != "off"))
            return "usage: async-ack on|off";
        s.async_ack = a.pos[0] == "on";
    } else if (cmd == "notify") {
        int64_t type = 0, flags = kFlagAsync, seq = 0;
        std::string body;
        if (a.pos.size() != 2 || !parse_int(a.pos[0], 0, 65535, &type) ||
            !hex_parse(a.pos[1], &body))
            return "usage: notify TYPE HEX [flags=F] [seq=S] [to=TARGET]";
        if (!options_ok(a, {"flags", "seq", "to"}, &err)) return err;
        if (a.opt.count("flags") && !parse_int(a.opt["flags"], 0, 65535, &flags))
            return "bad flags";
        if (a.opt.count("seq") && !parse_int(a.opt["seq"], 0, UINT32_MAX, &seq)) return "bad seq";
        if (body.size() > kMaxMsgLen - kHeaderLen) return "body too long";
        dpl_conn *t = sim_conn_target(s, a.opt.count("to") ? a.opt["to"] : "event", &err);
        if (!t) return err;
        if (t->role == dpl_role::snoop || t->role == dpl_role::none) return "not a framed channel";
        std::string out;
        msg_append(out, uint16_t(type), uint16_t(flags), uint32_t(seq), body);
        sim_conn_send(s, *t, out);
    } else if (cmd == "snoop") {
        int64_t ifindex = 0, vlan = 0;
        std::string packet, mac;
        if (a.pos.size() != 3 || !parse_int(a.pos[0], 0, UINT32_MAX, &ifindex) ||
            !parse_int(a.pos[1], 0, 65535, &vlan) || !hex_parse(a.pos[2], &packet))
            return "usage: snoop IFINDEX VLAN HEX [dmac=MAC] [smac=MAC] [to=TARGET]";
        if (!options_ok(a, {"dmac", "smac", "to"}, &err)) return err;
        if (packet.size() > kSnoopMaxLen - kSnoopMetaLen) return "packet too long";
        snoop_meta meta{};
        // The frame's destination: the IP multicast MAC of the packet's destination address.
        const uint8_t dmac[6] = {0x01, 0x00, 0x5e, 0, 0, 0};
        std::memcpy(meta.dmac, dmac, 6);
        if (packet.size() >= 20) {
            meta.dmac[3] = uint8_t(packet[17]) & 0x7f;
            meta.dmac[4] = uint8_t(packet[18]);
            meta.dmac[5] = uint8_t(packet[19]);
        }
        const uint8_t smac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::memcpy(meta.smac, smac, 6);
        for (const char *key : {"dmac", "smac"}) {
            if (!a.opt.count(key)) continue;
            if (!hex_parse(a.opt[key], &mac) || mac.size() != 6) return std::string("bad ") + key;
            std::memcpy(key[0] == 'd' ? meta.dmac : meta.smac, mac.data(), 6);
        }
        meta.ifindex = uint32_t(ifindex);
        meta.vlan = uint16_t(vlan);
        meta.length = uint32_t(kSnoopMetaLen + packet.size());
        dpl_conn *t = sim_conn_target(s, a.opt.count("to") ? a.opt["to"] : "snoop", &err);
        if (!t) return err;
        if (t->role != dpl_role::snoop) return "not a snooping stream";
        uint8_t head[kSnoopMetaLen];
        snoop_meta_encode(meta, head);
        std::string out(reinterpret_cast<const char *>(head), sizeof head);
        out += packet;
        sim_conn_send(s, *t, out);
    } else if (cmd == "send") {
        std::string bytes;
        if (a.pos.size() != 2 || !a.opt.empty() || !hex_parse(a.pos[1], &bytes))
            return "usage: send TARGET HEX";
        dpl_conn *t = sim_conn_target(s, a.pos[0], &err);
        if (!t) return err;
        sim_conn_send(s, *t, bytes);
    } else if (cmd == "close") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: close TARGET";
        dpl_conn *t = sim_conn_target(s, a.pos[0], &err);
        if (!t) return err;
        sim_record(s, std::string("drop ") + dpl_role_name(t->role) + " " +
                          (t->role == dpl_role::none ? "-" : std::to_string(t->reg_id)) +
                          " conn=" + std::to_string(t->num));
        sim_conn_close(s, *t);
    } else if (cmd == "conns") {
        for (const auto &d : s.conns) {
            if (d->closed) continue;
            c.out += "conn " + std::to_string(d->num) + " " + dpl_role_name(d->role) + " " +
                     (d->role == dpl_role::none ? "-" : std::to_string(d->reg_id)) +
                     " path=" + dpl_path_name(d->path) + "\n";
        }
    } else if (cmd == "record") {
        int64_t from = 0;
        if (a.pos.size() > 1 || (a.pos.size() == 1 && !parse_int(a.pos[0], 0, INT64_MAX, &from)))
            return "usage: record [FROM]";
        uint64_t end = sim_record_end(s);
        for (uint64_t i = std::max(uint64_t(from), s.record_base); i < end; i++)
            c.out += s.record[i - s.record_base] + "\n";
        c.out += "ok " + std::to_string(end) + "\n";
        return {};
    } else if (cmd == "mark") {
        c.cursor = sim_record_end(s);
        c.out += "ok " + std::to_string(c.cursor) + "\n";
        return {};
    } else if (cmd == "wait") {
        size_t ms_end = rest.find_first_of(" \t");
        std::string_view text = ms_end == rest.npos ? std::string_view{} : rest.substr(ms_end + 1);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (text.empty() || !parse_int(rest.substr(0, ms_end), 0, 3600000, &v))
            return "usage: wait MS TEXT";
        c.waiting = true;
        c.wait_text = std::string(text);
        c.wait_scan = c.cursor;
        c.wait_deadline_ms = sim_now_ms() + v;
        wait_check(s, c, sim_now_ms() - 1);  // may answer at once; never times out here
        return {};
    } else if (cmd == "flush") {
        if (s.record_file) std::fflush(s.record_file);
    } else if (cmd == "quit") {
        s.quit = true;
    } else {
        return "unknown command " + std::string(cmd) + " (try help)";
    }
    c.out += "ok\n";
    return {};
}

// Runs the complete lines of c.in until a wait holds the rest back.
void pump(sim_state &s, ctl_conn &c)
{
    while (!c.waiting && !c.closed) {
        size_t nl = c.in.find('\n');
        if (nl == c.in.npos) {
            if (c.in.size() > kLineLimit) {
                c.out += "err line too long\n";
                c.closed = true;
            }
            break;
        }
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == line.npos || line[0] == '#') continue;
        std::string err = execute(s, c, line);
        if (!err.empty()) c.out += "err " + err + "\n";
    }
    sim_control_flush(c);
}

}  // namespace

void sim_control_read(sim_state &s, ctl_conn &c)
{
    char buf[65536];
    ssize_t n = ::read(c.in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        c.closed = true;
        if (c.stdio) s.quit = true;  // end of the operator's input ends the session
        return;
    }
    c.in.append(buf, size_t(n));
    pump(s, c);
}

void sim_control_flush(ctl_conn &c)
{
    while (!c.out.empty()) {
        ssize_t n = c.stdio
                        ? ::write(c.out_fd, c.out.data(), c.out.size())
                        : ::send(c.out_fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            c.out.clear();
            c.closed = true;
        }
    }
}

int sim_control_waits(sim_state &s, int64_t now_ms)
{
    int64_t next = -1;
    for (size_t i = 0; i < s.ctls.size(); i++) {  // pump may not add controls, but be plain
        ctl_conn &c = *s.ctls[i];
        if (c.closed || !c.waiting) continue;
        if (wait_check(s, c, now_ms)) pump(s, c);
        if (c.waiting && (next < 0 || c.wait_deadline_ms < next)) next = c.wait_deadline_ms;
    }
    if (next < 0) return -1;
    return next <= now_ms ? 0 : int(std::min<int64_t>(next - now_ms, 1000000));
}

}  // namespace simdpl
