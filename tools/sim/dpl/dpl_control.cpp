// Control commands of the simulated data-plane process (the common ones, the line protocol and
// the waits are tools/sim/common/sim_control).
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/sim/dpl/dpl_sim.h"
#include "tools/sim/dpl/dpl_wire.h"

namespace simdpl {

namespace {

// Nothing ties these numbers to execute(): the 16-36 range is kHeaderLen to kAckLen there, and the
// default flags are kFlagMulti for reply and kFlagAsync for notify. Change both places together.
const char kHelp[] =
    "ack ERROR [type=T] [len=L]      next acknowledgement (of a type T request) carries ERROR;\n"
    "                                len 16-36 truncates it\n"
    "reply TYPE RTYPE HEX [flags=F]  queue a reply message (type RTYPE, default flags 0x0002)\n"
    "                                for the next TYPE request; it ends with a done message\n"
    "delay MS [type=T]               hold back the whole answer to the next (type T) command-\n"
    "                                channel request for MS ms (recorded: held, released)\n"
    "async-ack on|off                acknowledge asynchronous commands and bulks (default on)\n"
    "notify TYPE HEX [flags=F] [seq=S] [to=TARGET]\n"
    "                                send a notification (default flags 0x0008, to=event)\n"
    "snoop IFINDEX VLAN HEX [dmac=MAC] [smac=MAC] [to=TARGET]\n"
    "                                send an IP packet behind its metadata header (to=snoop)\n"
    "send TARGET HEX                 write raw bytes to a connection\n"
    "close TARGET                    close a connection\n"
    "conns                           list live connections\n"
    "TARGET: a connection number, or event|cmd|async_cmd|snoop for the newest of that role;\n"
    "HEX: hex digits (':' and '_' ignored), '-' for nothing\n";

using simcommon::command_args;
using simcommon::options_ok;
using simcommon::parse_int;
using simcommon::split_args;

// Runs one of this simulator's commands (simcommon::command_fn).
std::string execute(sim_state &s, simcommon::ctl_conn &c, std::string_view cmd,
                    std::string_view rest, bool *known)
{
    // Each branch checks its arguments in full before it touches s or a connection, so a refused
    // command leaves the simulator as it was. The returned text is the error, empty on success.
    command_args a = split_args(rest);
    std::string err;
    int64_t v = 0;

    if (cmd == "ack") {
        // Error 0, type -1 and full length: answer_request() takes a negative type as fitting any
        // request.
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
        // Order matters: answer_request() uses and removes the first entry that fits. After "ack
        // 5" and "ack 7 type=3", a first type 3 request gets error 5 and the next one error 7.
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
        // The header counts towards kMaxMsgLen, the same limit handle_input() puts on messages it
        // reads.
        if (body.size() > kMaxMsgLen - kHeaderLen) return "body too long";
        // Replies pile up per type and the next request of that type takes them all, each with the
        // request's sequence number. Two "reply 5 ..." commands therefore answer one type 5
        // request, not two. While any are queued they go ahead of a standing reply for the type.
        s.replies[uint16_t(type)].push_back({uint16_t(rtype), uint16_t(flags), body});
    } else if (cmd == "delay") {
        scripted_delay d{-1, 0};
        if (a.pos.size() != 1 || !parse_int(a.pos[0], 0, 600000, &v))
            return "usage: delay MS [type=T]";
        d.ms = v;
        if (!options_ok(a, {"type"}, &err)) return err;
        if (a.opt.count("type")) {
            if (!parse_int(a.opt["type"], 0, 65535, &v)) return "bad type";
            d.type = int32_t(v);
        }
        // Each delay serves one request. After a lone "delay 500", the first request's answer is
        // built at once but held for 500 ms, while a second request is answered immediately and so
        // overtakes it.
        s.delays.push_back(d);
    } else if (cmd == "async-ack") {
        if (a.pos.size() != 1 || (a.pos[0] != "on" && a.pos[0] != "off"))
            return "usage: async-ack on|off";
        // Read only by answer_async(); the command channel still acknowledges when this is off.
        // Bulks are tracked either way, so the setting that counts for a bulk is the one in force
        // when it ends.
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
        // A target given by number can have any role. A snooping stream carries metadata headers
        // instead of message headers, and an unregistered connection has no framing yet.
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
        // Runs after the defaults are filled in, so a given address replaces them. It must come to
        // exactly 6 bytes; the colons of the usual notation are ignored by hex_parse().
        for (const char *key : {"dmac", "smac"}) {
            if (!a.opt.count(key)) continue;
            if (!hex_parse(a.opt[key], &mac) || mac.size() != 6) return std::string("bad ") + key;
            std::memcpy(key[0] == 'd' ? meta.dmac : meta.smac, mac.data(), 6);
        }
        meta.ifindex = uint32_t(ifindex);
        meta.vlan = uint16_t(vlan);
        // The length includes the metadata header itself, as handle_input() also expects of frames
        // it reads.
        meta.length = uint32_t(kSnoopMetaLen + packet.size());
        dpl_conn *t = sim_conn_target(s, a.opt.count("to") ? a.opt["to"] : "snoop", &err);
        if (!t) return err;
        if (t->role != dpl_role::snoop) return "not a snooping stream";
        uint8_t head[kSnoopMetaLen];
        snoop_meta_encode(meta, head);
        // Header and packet are joined first so that they enter the connection's queue as one
        // piece.
        std::string out(reinterpret_cast<const char *>(head), sizeof head);
        out += packet;
        sim_conn_send(s, *t, out);
    } else if (cmd == "send") {
        std::string bytes;
        // There is no role or framing check here, so partial or malformed messages can be sent,
        // also to a connection that has not registered.
        if (a.pos.size() != 2 || !a.opt.empty() || !hex_parse(a.pos[1], &bytes))
            return "usage: send TARGET HEX";
        dpl_conn *t = sim_conn_target(s, a.pos[0], &err);
        if (!t) return err;
        sim_conn_send(s, *t, bytes);
    } else if (cmd == "close") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: close TARGET";
        dpl_conn *t = sim_conn_target(s, a.pos[0], &err);
        if (!t) return err;
        // Recorded as "drop", for example "drop cmd 50 conn=3", which sets it apart from the "eof"
        // line of a peer that went away. The id is "-" before registration, when reg_id means
        // nothing yet.
        sim_record(s, std::string("drop ") + dpl_role_name(t->role) + " " +
                          (t->role == dpl_role::none ? "-" : std::to_string(t->reg_id)) +
                          " conn=" + std::to_string(t->num));
        // This only marks the connection closed; the object stays in s.conns, so t remains valid
        // here.
        sim_conn_close(s, *t);
    } else if (cmd == "conns") {
        for (const auto &d : s.conns) {
            // Closed connections can still be in the list until they are swept.
            if (d->closed) continue;
            // The listing goes to the asking connection's own output, because the return value is
            // kept for errors.
            c.out += "conn " + std::to_string(d->num) + " " + dpl_role_name(d->role) + " " +
                     (d->role == dpl_role::none ? "-" : std::to_string(d->reg_id)) +
                     " path=" + dpl_path_name(d->path) + "\n";
        }
    } else {
        *known = false;
    }
    return {};
}

}  // namespace

void sim_control_init(sim_state &s)
{
    // Hands the shared control code the state, the help text and execute(), which it calls for
    // this simulator's own commands.
    simcommon::control_wire(s.ctl, s, kHelp, execute);
}

}  // namespace simdpl
