// The data-plane side of the daemons' connections: registration, framing, the answers to
// synchronous requests and asynchronous commands, and the record of what arrived.
#include "tools/sim/dpl/dpl_sim.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/sim/common/sim_io.h"
#include "tools/sim/dpl/dpl_wire.h"

namespace simdpl {

namespace {

constexpr size_t kOutLimit = 4 * 1024 * 1024;  // a peer that reads nothing is cut off

std::string conn_prefix(const dpl_conn &c)
{
    std::string id = c.role == dpl_role::none ? "-" : std::to_string(c.reg_id);
    return std::string(dpl_role_name(c.role)) + " " + id + " conn=" + std::to_string(c.num);
}

std::string flags_text(uint16_t flags)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", flags);
    return buf;
}

// Arms the timer for the earliest held answer (disarms it when none is held).
void arm_held_timer(sim_state &s)
{
    if (s.timer_fd < 0) s.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (s.timer_fd < 0) return;
    itimerspec its{};
    if (!s.held.empty()) {
        int64_t due = s.held.front().due_ms;
        for (const held_answer &h : s.held) due = std::min(due, h.due_ms);
        int64_t left = std::max<int64_t>(due - simcommon::now_ms(), 1);
        its.it_value.tv_sec = left / 1000;
        its.it_value.tv_nsec = (left % 1000) * 1000000;
    }
    timerfd_settime(s.timer_fd, 0, &its, nullptr);
}

// An answer of a message just read: queued, and written with the others of the same read.
void answer_queue(dpl_conn &c, std::string_view bytes)
{
    if (!c.closed) c.out.append(bytes);
}

// Command channel: the queued replies for the request's type, then the first scripted
// acknowledgement that fits it, else a done message after replies, else a plain acknowledgement.
void answer_request(sim_state &s, dpl_conn &c, const msg_header &h, const uint8_t *raw)
{
    std::string out;
    bool replied = false;
    auto rit = s.replies.find(h.type);
    if (rit != s.replies.end()) {
        for (const scripted_reply &r : rit->second) msg_append(out, r.type, r.flags, h.seq, r.body);
        replied = !rit->second.empty();
        s.replies.erase(rit);
    } else if (auto sit = s.standing.find(h.type); sit != s.standing.end()) {
        msg_append(out, h.type, kFlagMulti, h.seq, sit->second);
        replied = true;
    }
    auto ait = std::find_if(s.acks.begin(), s.acks.end(), [&](const scripted_ack &a) {
        return a.type < 0 || a.type == int32_t{h.type};
    });
    if (ait != s.acks.end()) {
        ack_append(out, 0, h.seq, ait->error, raw, ait->length);
        s.acks.erase(ait);
    } else if (replied) {
        msg_append(out, kTypeDone, kFlagMulti, h.seq, {});
    } else {
        ack_append(out, 0, h.seq, 0, raw);
    }
    auto dit = std::find_if(s.delays.begin(), s.delays.end(), [&](const scripted_delay &d) {
        return d.type < 0 || d.type == int32_t{h.type};
    });
    if (dit != s.delays.end()) {
        sim_record(s, "held cmd conn=" + std::to_string(c.num) + " seq=" + std::to_string(h.seq) +
                          " ms=" + std::to_string(dit->ms));
        s.held.push_back({c.num, h.seq, simcommon::now_ms() + dit->ms, out});
        s.delays.erase(dit);
        arm_held_timer(s);
        return;
    }
    answer_queue(c, out);
}

// Asynchronous-command channel: a command flagged REQUEST|ASYNC is acknowledged with its own
// sequence and those flags; a bulk (REQUEST|MULTI ... done) once, when its done message
// arrives, with the sequence of its first message and REQUEST|MULTI.
void answer_async(sim_state &s, dpl_conn &c, const msg_header &h, const uint8_t *raw)
{
    std::string out;
    if (c.bulk_open) {
        if ((h.flags & kFlagMulti) && h.type != kTypeDone) return;  // the bulk goes on
        c.bulk_open = false;  // done, or a lone command that ends an unterminated bulk
        if (s.async_ack)
            ack_append(out, kFlagRequest | kFlagMulti, get32(c.bulk_header + 8), 0, c.bulk_header);
    }
    if (h.type != kTypeAck && h.type != kTypeDone && (h.flags & kFlagRequest)) {
        if (h.flags & kFlagMulti) {
            c.bulk_open = true;
            std::memcpy(c.bulk_header, raw, kHeaderLen);
        } else if ((h.flags & kFlagAsync) && s.async_ack) {
            ack_append(out, kFlagRequest | kFlagAsync, h.seq, 0, raw);
        }
    }
    if (!out.empty()) answer_queue(c, out);
}

}  // namespace

void sim_release_held(sim_state &s)
{
    int64_t now = simcommon::now_ms();
    std::vector<held_answer> due;
    std::erase_if(s.held, [&](held_answer &h) {
        if (h.due_ms > now) return false;
        due.push_back(std::move(h));
        return true;
    });
    for (held_answer &h : due) {
        auto it = std::find_if(s.conns.begin(), s.conns.end(),
                               [&](const auto &c) { return c->num == h.conn && !c->closed; });
        if (it == s.conns.end()) {
            sim_record(s, "dropped cmd conn=" + std::to_string(h.conn) +
                              " seq=" + std::to_string(h.seq) + " (connection gone)");
            continue;
        }
        sim_record(s,
                   "released cmd conn=" + std::to_string(h.conn) + " seq=" + std::to_string(h.seq));
        sim_conn_send(s, **it, h.bytes);
    }
    arm_held_timer(s);
}

namespace {

// Handles the whole messages at the front of c.in; returns the bytes consumed.
size_t handle_input(sim_state &s, dpl_conn &c)
{
    const auto *data = reinterpret_cast<const uint8_t *>(c.in.data());
    size_t off = 0;
    while (!c.closed) {
        const uint8_t *p = data + off;
        size_t avail = c.in.size() - off;
        if (c.role == dpl_role::none) {  // the 4-byte registration: u16 length 4, u16 id
            if (avail < 4) break;
            uint16_t len = get16(p), id = get16(p + 2);
            if (len != 4) {
                sim_conn_close(s, c, "registration length " + std::to_string(len));
                break;
            }
            dpl_role role = dpl_role_for(id, c.path);
            if (role == dpl_role::none) {
                sim_conn_close(s, c,
                               "registration id " + std::to_string(id) + " not served on " +
                                   dpl_path_name(c.path));
                break;
            }
            c.role = role;
            c.reg_id = id;
            sim_record(s, "reg " + conn_prefix(c) + " path=" + dpl_path_name(c.path));
            off += 4;
        } else if (c.role == dpl_role::snoop) {  // metadata header, then the IP packet
            if (avail < kSnoopMetaLen) break;
            snoop_meta meta = snoop_meta_decode(p);
            if (meta.length < kSnoopMetaLen || meta.length > kSnoopMaxLen) {
                sim_conn_close(s, c, "frame length " + std::to_string(meta.length));
                break;
            }
            if (avail < meta.length) break;
            sim_record(s, "frame " + conn_prefix(c) + " dmac=" + mac_text(meta.dmac) + " smac=" +
                              mac_text(meta.smac) + " ifindex=" + std::to_string(meta.ifindex) +
                              " vlan=" + std::to_string(meta.vlan) +
                              " len=" + std::to_string(meta.length) +
                              " body=" + hex_text(p + kSnoopMetaLen, meta.length - kSnoopMetaLen));
            off += meta.length;
        } else {  // a framed message occupying its length rounded up to 4
            if (avail < kHeaderLen) break;
            msg_header h = header_decode(p);
            if (h.length < kHeaderLen || h.length > kMaxMsgLen) {
                sim_conn_close(s, c, "message length " + std::to_string(h.length));
                break;
            }
            size_t span = pad4(h.length);
            if (avail < span) break;
            const uint8_t *body = p + kHeaderLen;
            size_t body_len = h.length - kHeaderLen;
            sim_record(s, "msg " + conn_prefix(c) + " type=" + std::to_string(h.type) +
                              " flags=" + flags_text(h.flags) + " seq=" + std::to_string(h.seq) +
                              " pid=" + std::to_string(h.pid) + " len=" + std::to_string(h.length) +
                              body_fields(h.type, body, body_len) +
                              " body=" + hex_text(body, body_len));
            if (c.role == dpl_role::cmd && h.type != kTypeAck && h.type != kTypeDone)
                answer_request(s, c, h, p);
            else if (c.role == dpl_role::async_cmd)
                answer_async(s, c, h, p);
            off += span;
        }
    }
    return off;
}

}  // namespace

const char *dpl_path_name(dpl_path path)
{
    switch (path) {
        case dpl_path::cmd:
            return "/tmp/.dpl_cmd";
        case dpl_path::async:
            return "/tmp/.dpl_async";
        case dpl_path::async_cmd:
            return "/tmp/.dpl_async_cmd";
    }
    return "?";
}

const char *dpl_role_name(dpl_role role)
{
    switch (role) {
        case dpl_role::none:
            return "none";
        case dpl_role::event:
            return "event";
        case dpl_role::cmd:
            return "cmd";
        case dpl_role::async_cmd:
            return "async_cmd";
        case dpl_role::snoop:
            return "snoop";
    }
    return "?";
}

// Ids: 0-38 event channels (10 is the IGMP snooping stream), 50-61 command channels, 100-110
// asynchronous-command channels; 7 (one protocol's id on all three) and 111 (the catch-all id)
// take the role of the socket they arrive on.
dpl_role dpl_role_for(uint16_t id, dpl_path path)
{
    dpl_role role;
    if (id == 10)
        role = dpl_role::snoop;
    else if (id == 7 || id == 111)
        role = path == dpl_path::cmd     ? dpl_role::cmd
               : path == dpl_path::async ? dpl_role::event
                                         : dpl_role::async_cmd;
    else if (id <= 38)
        role = dpl_role::event;
    else if (id >= 50 && id <= 61)
        role = dpl_role::cmd;
    else if (id >= 100 && id <= 110)
        role = dpl_role::async_cmd;
    else
        return dpl_role::none;
    dpl_path want = role == dpl_role::cmd         ? dpl_path::cmd
                    : role == dpl_role::async_cmd ? dpl_path::async_cmd
                                                  : dpl_path::async;
    return want == path ? role : dpl_role::none;
}

void sim_record(sim_state &s, std::string line)
{
    s.record.add(std::move(line));
}

uint64_t sim_record_end(const sim_state &s)
{
    return s.record.end();
}

void sim_conn_read(sim_state &s, dpl_conn &c)
{
    std::string detail;
    // The answers to everything one read brought go out in one write.
    auto consume = [&] {
        size_t used = handle_input(s, c);
        sim_conn_flush(s, c);
        return used;
    };
    if (simcommon::read_pending(c.fd, c.in, c.closed, consume, &detail)) {
        sim_record(s, "eof " + conn_prefix(c) + detail);
        sim_conn_close(s, c);
    }
}

void sim_conn_send(sim_state &s, dpl_conn &c, std::string_view bytes)
{
    if (c.closed) return;
    c.out.append(bytes);
    sim_conn_flush(s, c);
}

void sim_conn_flush(sim_state &s, dpl_conn &c)
{
    std::string err;
    if (!c.closed && !simcommon::send_pending(c.fd, c.out, &err)) {
        sim_record(s, "eof " + conn_prefix(c) + " error=" + err);
        sim_conn_close(s, c);
    }
    // More left unsent than a reading peer lets pile up.
    if (!c.closed && c.out.size() > kOutLimit) sim_conn_close(s, c, "peer reads nothing");
}

void sim_conn_close(sim_state &s, dpl_conn &c, const std::string &bad_reason)
{
    if (c.closed) return;
    if (!bad_reason.empty()) sim_record(s, "bad " + conn_prefix(c) + " " + bad_reason);
    c.closed = true;
}

dpl_conn *sim_conn_target(sim_state &s, std::string_view target, std::string *err)
{
    bool by_num = !target.empty() && target.find_first_not_of("0123456789") == target.npos;
    dpl_conn *found = nullptr;
    for (auto &c : s.conns) {
        if (c->closed) continue;
        if (by_num ? std::to_string(c->num) == target : dpl_role_name(c->role) == target)
            found = c.get();  // the newest wins
    }
    if (!found) *err = "no live connection " + std::string(target);
    return found;
}

}  // namespace simdpl
