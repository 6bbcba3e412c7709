// The server side of the daemons' interface-daemon connections: framing, the Service Reply, the
// answers to the synchronous requests, the topology announcement and the record.
#include "tools/sim/ifmd/ifmd_sim.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/sim/common/sim_control.h"
#include "tools/sim/common/sim_io.h"

namespace simifmd {

namespace {

// When the simulator saw an arrival or an end (monotonic ms): a test that checks a peer's rest
// between two connections reads it here, not when its own question was answered.
std::string at_now()
{
    return " at_ms=" + std::to_string(simcommon::now_ms());
}

// A slow reader gets room to catch up: its input waits past 1 MiB unread, and only a peer that
// leaves 64 MiB unread (it reads nothing) is cut off, which bounds what one peer holds.
constexpr size_t kReadPause = 1024 * 1024;
constexpr size_t kOutLimit = 64 * 1024 * 1024;
constexpr size_t kBurstBatch = 64 * 1024;
constexpr uint32_t kProtoSysmd = 7;
constexpr uint32_t kProtoMcdbd = 46;

// Builds the record line for both directions: handle_input passes "msg", sim_send passes "sent".
// len is the header's length field, which counts the header as well, while the hex dump covers the
// body alone.
std::string msg_line(const char *what, const ifmd_conn &c, const msg_header &h, const uint8_t *body,
                     size_t body_len)
{
    return std::string(what) + " " + conn_prefix(c) + " type=" + std::to_string(h.type) +
           " id=" + std::to_string(h.id) + " vr=" + std::to_string(h.vr) +
           " vrf=" + std::to_string(h.vrf) + " len=" + std::to_string(h.length) +
           body_fields(h.type, body, body_len) + " body=" + simcommon::hex_text(body, body_len);
}

// These are the types sim_answer has a branch for. A type added here without a branch there would
// be accepted, or even held, and never answered.
bool is_request(uint16_t type)
{
    return type == kServiceRequest || type == kDeviceName || type == kDot1xMode;
}

// Handles the whole messages at the front of c.in; returns the bytes consumed.
size_t handle_input(sim_state &s, ifmd_conn &c)
{
    // Nothing called in the loop changes c.in, so this pointer stays good; the consumed front is
    // reported through the return value, not cut off here.
    const auto *data = reinterpret_cast<const uint8_t *>(c.in.data());
    size_t off = 0;
    // c.closed is tested again on each round because an answer sent below can close the
    // connection, and the messages behind it must then stay unhandled.
    while (!c.closed && c.in.size() - off >= kHeaderLen) {
        const uint8_t *p = data + off;
        msg_header h = header_decode(p);
        // Tested before waiting for the body. A length below the header size would make body_len
        // wrap around, and a length of 0 would leave off where it is, so the loop would not end.
        if (h.length < kHeaderLen || h.length > kMaxMsgLen) {
            sim_conn_close(s, c, "message length " + std::to_string(h.length));
            break;
        }
        // A partial message stays in the buffer and is decoded again from its header when more
        // bytes have come.
        if (c.in.size() - off < h.length) break;
        const uint8_t *body = p + kHeaderLen;
        size_t body_len = h.length - kHeaderLen;
        // The fields are big-endian: bytes 0, 0, 0, 46 at offset 4 give protocol 46. They are
        // stored before the message is recorded, so the request's own line already shows its
        // protocol instead of "proto=-".
        if (h.type == kServiceRequest && body_len >= kServiceFixedLen) {
            c.requested = true;
            c.proto = uint32_t(body[4]) << 24 | uint32_t(body[5]) << 16 | uint32_t(body[6]) << 8 |
                      body[7];
            c.services = uint32_t(body[12]) << 24 | uint32_t(body[13]) << 16 |
                         uint32_t(body[14]) << 8 | body[15];
        }
        sim_record(s, msg_line("msg", c, h, body, body_len));
        // The short request is recorded first and then ends the connection. sim_answer reads body
        // bytes 8 to 11 without a length check, so such a body must not get that far.
        if (h.type == kServiceRequest && body_len < kServiceFixedLen) {
            sim_conn_close(s, c, "service request of " + std::to_string(body_len) + " bytes");
            break;
        }
        std::string_view b(reinterpret_cast<const char *>(body), body_len);
        if (is_request(h.type)) {
            if (s.hold.count(h.type)) {
                // The held copy owns its body, because b points into c.in, and it names the
                // connection by number, because the connection may be gone when sim_release looks
                // for it.
                s.held.push_back({c.num, h, std::string(b)});
                sim_record(s, "held " + conn_prefix(c) + " type=" + std::to_string(h.type) +
                                  " id=" + std::to_string(h.id) + at_now());
            } else {
                sim_answer(s, c, h, b);
            }
        }
        off += h.length;
    }
    return off;
}

}  // namespace

void sim_record(sim_state &s, std::string line)
{
    s.record.add(std::move(line));
}

std::string conn_prefix(const ifmd_conn &c)
{
    return "conn=" + std::to_string(c.num) +
           " proto=" + (c.requested ? std::to_string(c.proto) : std::string("-"));
}

// Runs straight from handle_input or later from sim_release. A reply repeats the request's id, vr
// and vrf; a request with id 0 gets the connection's next id instead, since sim_send takes 0 as
// "none given".
void sim_answer(sim_state &s, ifmd_conn &c, const msg_header &h, std::string_view body)
{
    if (c.closed) return;
    const auto *b = reinterpret_cast<const uint8_t *>(body.data());
    if (h.type == kServiceRequest) {
        auto it = s.grants.find(c.proto);
        // A protocol's own rule replaces the general one as a whole; fields are not merged between
        // the two.
        const grant_rule &rule = it != s.grants.end() ? it->second : s.grant;
        uint32_t asked_client =
            uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
        c.granted = rule.echo ? c.services : rule.services;
        // The rule's client id comes first (0 counts, as only a negative value means unset), then
        // a non-zero id from the request, then the counter. With next_client at 1, two daemons
        // that ask for 0 get 1 and 2.
        c.client_id = rule.client >= 0 ? uint32_t(rule.client)
                      : asked_client   ? asked_client
                                       : s.next_client++;
        c.served = true;
        sim_send(s, c, h.vr, h.vrf, kServiceReply,
                 body_service(rule.version, c.proto, c.client_id, c.granted, 0), h.id);
        // Has to come after c.granted is set, because the grant selects which topology messages
        // are sent.
        if (s.topo_auto) sim_send_topology(s, c);
    } else if (h.type == kDeviceName) {
        std::string name;
        put_name(name, s.device_name, 64);
        sim_send(s, c, h.vr, h.vrf, kDeviceName, name, h.id);
    } else if (h.type == kDot1xMode) {
        std::string reply;
        // The reply's first byte repeats the request's first byte; an empty body has none to read,
        // so 0 is sent.
        put_u8(reply, body.empty() ? 0 : b[0]);
        put_u8(reply, s.dot1x_status);
        sim_send(s, c, h.vr, h.vrf, kDot1xMode, reply, h.id);
    }
}

void sim_release(sim_state &s, uint16_t type)
{
    // The queue is emptied and rebuilt from the other types, so both the answers and the requests
    // that stay keep their arrival order. s.hold is not consulted, so a type still on hold is not
    // queued again.
    std::deque<held_request> keep;
    while (!s.held.empty()) {
        held_request r = std::move(s.held.front());
        s.held.pop_front();
        if (r.header.type != type) {
            keep.push_back(std::move(r));
            continue;
        }
        for (auto &c : s.conns)
            if (c->num == r.conn && !c->closed) sim_answer(s, *c, r.header, r.body);
    }
    s.held = std::move(keep);
}

void sim_send(sim_state &s, ifmd_conn &c, uint32_t vr, uint32_t vrf, uint16_t type,
              std::string_view body, uint32_t id)
{
    if (c.closed) return;
    // Only messages that bring no id of their own advance last_id; a reply leaves the counter
    // alone.
    if (id == 0) {
        if (++c.last_id == 0) c.last_id = 1;  // 0 is never a message id
        id = c.last_id;
    }
    std::string m = msg_encode(vr, vrf, type, id, body);
    // Recorded before the write, so the "sent" line stands ahead of an "eof" or "drained" line
    // that the flush may add.
    sim_record(s, msg_line("sent", c, header_decode(reinterpret_cast<const uint8_t *>(m.data())),
                           reinterpret_cast<const uint8_t *>(body.data()), body.size()));
    c.out += m;
    // In a burst the peer is woken once per batch rather than once per message.
    if (!s.burst || c.out.size() - c.out_sent >= kBurstBatch) sim_conn_flush(s, c);
    // Checked after the flush, so bytes the peer has just taken do not count. The flush may itself
    // have closed the connection.
    if (!c.closed && c.out.size() - c.out_sent > kOutLimit)
        sim_conn_close(s, c, "peer reads nothing");
}

void sim_send_raw(sim_state &s, ifmd_conn &c, std::string_view bytes)
{
    if (c.closed) return;
    sim_record(s, "raw " + conn_prefix(c) + " len=" + std::to_string(bytes.size()) +
                      " body=" + simcommon::hex_text(bytes));
    // The bytes join the same queue as framed messages, so they go out behind what is already
    // waiting. No header is added, last_id does not move, and a burst does not delay the flush.
    c.out += bytes;
    sim_conn_flush(s, c);
}

void sim_send_topology(sim_state &s, ifmd_conn &c)
{
    // If one of these sends closes the connection, the remaining ones return at once from
    // sim_send.
    for (const topo_msg &m : topo_messages(s.topo, c.granted)) sim_send(s, c, 0, 0, m.type, m.body);
}

void sim_conn_read(sim_state &s, ifmd_conn &c)
{
    std::string detail;
    if (simcommon::read_pending(
            c.fd, c.in, c.closed, [&] { return handle_input(s, c); }, &detail)) {
        // The "eof" line already tells how the connection ended, so sim_conn_close gets no reason
        // and adds no "bad" line.
        sim_record(s, "eof " + conn_prefix(c) + detail + at_now());
        sim_conn_close(s, c);
    }
}

void sim_conn_flush(sim_state &s, ifmd_conn &c)
{
    std::string err;
    if (!c.closed && !simcommon::send_pending(c.fd, c.out, &c.out_sent, &err)) {
        sim_record(s, "eof " + conn_prefix(c) + " error=" + err);
        sim_conn_close(s, c);
        return;
    }
    // Output the peer had to make room for: when its last byte went (a benchmark times the
    // peer's work from the last message it was sent).
    if (!c.out.empty()) {
        c.backed_up = true;
    } else if (c.backed_up) {
        // Cleared here so that one stretch of waiting output gives one "drained" line, however
        // many flushes it took.
        c.backed_up = false;
        sim_record(s, "drained " + conn_prefix(c) + at_now());
    }
}

bool sim_conn_backed_up(const ifmd_conn &c)
{
    return c.out.size() - c.out_sent > kReadPause;
}

void sim_conn_close(sim_state &s, ifmd_conn &c, const std::string &bad_reason)
{
    // Only the first close counts, so a second reason is not recorded. The object and its
    // descriptor stay in place, which lets callers further up go on using c after a send has
    // closed it.
    if (c.closed) return;
    if (!bad_reason.empty()) sim_record(s, "bad " + conn_prefix(c) + " " + bad_reason);
    c.closed = true;
}

std::vector<ifmd_conn *> sim_targets(sim_state &s, std::string_view target, std::string *err)
{
    std::vector<ifmd_conn *> out;
    if (target == "all") {
        for (auto &c : s.conns)
            if (!c->closed && c->served) out.push_back(c.get());
        if (out.empty()) *err = "no served connection";
        return out;
    }
    // The empty test is needed because find_first_not_of finds nothing in an empty string either.
    // Numbers are compared as text below, so "07" does not name connection 7.
    bool by_num = !target.empty() && target.find_first_not_of("0123456789") == target.npos;
    int64_t proto = -1;
    if (target == "mcdbd") proto = kProtoMcdbd;
    if (target == "sysmd") proto = kProtoSysmd;
    if (target.substr(0, 6) == "proto:" &&
        !simcommon::parse_int(target.substr(6), 0, UINT32_MAX, &proto))
        proto = -2;
    if (!by_num && proto < 0) {
        *err = "bad target " + std::string(target);
        return out;
    }
    ifmd_conn *found = nullptr;
    for (auto &c : s.conns) {
        if (c->closed) continue;
        // A number reaches a connection that has not been served yet. A protocol needs served,
        // because proto is 0 until the Service Request and "proto:0" would match newcomers.
        if (by_num ? std::to_string(c->num) == target : (c->served && c->proto == proto))
            found = c.get();  // the newest wins
    }
    if (found)
        out.push_back(found);
    else
        *err = "no live connection " + std::string(target);
    return out;
}

bool sim_listen(sim_state &s, bool on)
{
    // Asking for the state the socket is already in changes nothing, records nothing and returns
    // true.
    if (on && s.listen_fd < 0) {
        s.listen_fd = simcommon::listen_unix(s.listen_path, "sim_ifmd");
        if (s.listen_fd < 0) return false;
        sim_record(s, "listen on");
    } else if (!on && s.listen_fd >= 0) {
        close(s.listen_fd);
        // Closing a Unix socket leaves its path in the file system, so the path is removed
        // separately. Connections already accepted have their own descriptors and go on.
        unlink(s.listen_path.c_str());
        s.listen_fd = -1;
        sim_record(s, "listen off");
    }
    return true;
}

}  // namespace simifmd
