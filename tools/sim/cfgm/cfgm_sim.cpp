// The configuration-daemon side of the daemons' lines: greetings, requests of shell sessions with
// one reply each from every daemon addressed, VR configuration requests, command 8 and 9, the
// session modes, and configuration replays line by line.
#include "tools/sim/cfgm/cfgm_sim.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "tools/sim/common/sim_io.h"

namespace simcfgm {

namespace {

constexpr size_t kOutLimit = 4 * 1024 * 1024;  // a daemon that reads nothing is cut off

// kModeClosed is a marker rather than a mode number, so the record shows the word "close" where
// the bare value would read 4294967295.
std::string mode_text(uint32_t mode)
{
    return mode == kModeClosed ? "close" : std::to_string(mode);
}

// Closed connections can still be listed in s.conns, so they are skipped here. The pointer is
// borrowed: s.conns keeps ownership.
daemon_conn *conn_by_num(sim_state &s, unsigned num)
{
    for (auto &c : s.conns)
        if (c->num == num && !c->closed) return c.get();
    return nullptr;
}

shell_conn *shell_by_num(sim_state &s, unsigned num)
{
    for (auto &c : s.shells)
        if (c->num == num && !c->closed) return c.get();
    return nullptr;
}

// Writes one message (header and text) and records it as "sent".
void send_message(sim_state &s, daemon_conn &c, const line_header &h, std::string_view text,
                  uint64_t req)
{
    std::string bytes;
    header_encode(h, bytes);
    bytes += text;
    // Recorded before the flush below, so that an "eof" or "lost" line caused by this very write
    // comes after its "sent" line. The text is shown up to its NUL; without one, find gives npos
    // and the whole text is shown.
    sim_record(s, "sent " + conn_prefix(c) + (req ? " req=" + std::to_string(req) : "") +
                      " cmd=" + std::to_string(h.cmd) + " mode=" + std::to_string(h.mode) +
                      " priv=" + std::to_string(h.privilege) + " vr=" + std::to_string(h.vr_id) +
                      " session=" + std::to_string(h.session_id) +
                      " len=" + std::to_string(h.total_len) +
                      " text=" + escape(text.substr(0, text.find('\0'))));
    // Appended behind bytes still unsent, which keeps messages whole and in order. The flush can
    // close the connection, so closed is tested again before the limit is applied to what the
    // socket did not take.
    c.out += bytes;
    daemon_flush(s, c);
    if (!c.closed && c.out.size() > kOutLimit) daemon_close(s, c, "peer reads nothing");
}

// Command 8 or 9, which gets no reply, to one daemon.
void notify_one(sim_state &s, daemon_conn &c, uint8_t cmd, uint32_t session_id, uint32_t vr)
{
    line_header h;
    h.cmd = cmd;
    h.mode = kModeConfig;
    h.privilege = 16;
    h.vr_id = vr;
    h.session_id = session_id;
    auto it = s.sessions.find(session_id);
    // An end-session message carries the session's own mode and privilege, which is why
    // session_end notifies before it erases. After an "exit" in exec mode the stored mode is
    // kModeClosed, which does not fit the 16-bit field, so exec mode is sent instead.
    if (cmd == kCmdEndSession && it != s.sessions.end()) {
        h.mode = uint16_t(it->second.mode == kModeClosed ? kModeExec : it->second.mode);
        h.privilege = it->second.privilege;
    }
    bitmap_set(h.modules, c.module);
    send_message(s, c, h, {}, 0);
}

// Declared early because the calls form a loop: replay_step sends through line_send, and the end
// of that request comes back through request_finish. finished is null for the first step of a run
// and otherwise the request that has just ended.
void replay_step(sim_state &s, uint64_t run_id, const request *finished);

// Every reply of the request is in (or lost): the session's mode follows the line, the outcome
// is recorded as "done" and goes to the shell or replay that sent the line.
void request_finish(sim_state &s, uint64_t id)
{
    // The request is moved out and erased before anything else happens, because the steps below
    // can send new requests and come back here. A second finish for the same id then finds
    // nothing.
    auto it = s.requests.find(id);
    if (it == s.requests.end()) return;
    request r = std::move(it->second);
    s.requests.erase(it);

    uint32_t mode = kModeExec;
    auto sit = s.sessions.find(r.session);
    if (sit != s.sessions.end()) {
        // One success among the daemons is enough to move the session. For example "interface x"
        // takes mode 5 to 16, "exit" then takes it back to 5, and an "exit" in mode 4 gives
        // kModeClosed, which ends the session below.
        if (r.success) sit->second.mode = mode_after(sit->second.mode, r.text);
        mode = sit->second.mode;
    }
    std::string done = "done req=" + std::to_string(r.id) +
                       " session=" + std::to_string(r.session) + " mode=" + mode_text(mode) +
                       " replies=" + std::to_string(r.replies.size());
    sim_record(s, done);
    if (mode == kModeClosed) session_end(s, r.session);

    if (r.shell != 0) {
        // Looked up by number, since the shell may have closed while the request was out; its
        // replies are then dropped. busy must be cleared before shell_pump, which runs no line
        // while it is set.
        if (shell_conn *sh = shell_by_num(s, r.shell)) {
            for (const std::string &line : r.replies) sh->out += line + "\n";
            sh->out += done + "\n";
            sh->busy = false;
            shell_flush(*sh);
            shell_pump(s, *sh);  // lines that arrived meanwhile
        }
    }
    if (r.replay != 0) replay_step(s, r.replay, &r);
}

// One reply (or a lost one) fewer owed to request id.
void request_settle(sim_state &s, uint64_t id)
{
    // An id that is no longer in the map has already finished and is ignored. Real replies and
    // lost ones count alike, so a request to three daemons of which one disconnects finishes with
    // two replies.
    auto it = s.requests.find(id);
    if (it == s.requests.end()) return;
    if (--it->second.waiting == 0) request_finish(s, id);
}

// Replays the next line, or ends the run with its figures once every line is done.
void replay_step(sim_state &s, uint64_t run_id, const request *finished)
{
    auto it = s.replays.find(run_id);
    if (it == s.replays.end()) return;
    replay_run &run = it->second;
    std::string err;
    if (finished != nullptr) {
        // next was advanced when the line was first sent and stays put while "exit" and the second
        // attempt go out, so next - 1 names the same line through all three requests.
        size_t i = run.next - 1;  // the line in flight, or the one the "exit" was sent for
        run.latency_us.push_back(now_us() - finished->sent_us);
        run.latency_line.push_back(run.line_nums[i]);
        auto ss = s.sessions.find(run.session);
        uint32_t mode = ss != s.sessions.end() ? ss->second.mode : kModeExec;
        bool sub_mode = mode != kModeExec && mode != kModeConfig && mode != kModeClosed;
        // Example: in mode 16 every daemon answers kNoSuchCommand. retry becomes 1 and "exit" goes
        // out; if that succeeds, retry becomes 2 and the line goes again. Whatever that attempt
        // gives, the last branch resets retry to 0 and counts at most one failure. A failed "exit"
        // also lands there and fails the line without a second attempt.
        if (run.retry == 0 && !finished->success && finished->unknown && sub_mode) {
            // No daemon knows the line in the sub-mode a line above entered (one without an
            // indented block): it is a line of configure mode, sent again after "exit".
            run.retry = 1;
            // Return at once after a successful send: if every target was lost while sending, the
            // request has already finished inside line_send, and the nested step may have erased
            // this run, leaving the reference dangling.
            if (line_send(s, run.session, "exit", run.opts, 0, run_id, &err) != 0) return;
        } else if (run.retry == 1 && finished->success) {
            run.retry = 2;
            if (line_send(s, run.session, run.lines[i], run.opts, 0, run_id, &err) != 0) return;
        } else {
            run.retry = 0;
            if (!finished->success && run.failed++ == 0) run.first_failed = run.line_nums[i];
        }
    }
    if (err.empty() && run.next < run.lines.size()) {
        // Advanced before the send, because the request can finish inside line_send and the nested
        // step relies on next - 1 being this line.
        size_t i = run.next++;
        if (line_send(s, run.session, run.lines[i], run.opts, 0, run_id, &err) != 0) return;
        // No daemon to send to: the run ends here.
    }
    // Sorted as a copy, and the slowest entry is found before sorting, because latency_us and
    // latency_line are paired by index.
    std::vector<int64_t> lat = run.latency_us;
    size_t slowest = std::max_element(lat.begin(), lat.end()) - lat.begin();
    unsigned slowest_line = lat.empty() ? 0 : run.latency_line[slowest];
    std::sort(lat.begin(), lat.end());
    // Nearest-rank percentile: with 5 entries p50 gives ceil(2.5) = 3, the third smallest, at
    // index 2. The clamp keeps the rank between 1 and the number of entries.
    auto pct = [&](double p) -> int64_t {
        if (lat.empty()) return 0;
        size_t k = size_t(std::ceil(p * double(lat.size())));
        return lat[std::min(lat.size(), std::max<size_t>(k, 1)) - 1];
    };
    int64_t elapsed = now_us() - run.start_us;
    // Answered requests per second: 50 in 200000 us gives 250. As in "lines=", a line retried
    // through "exit" counts three times.
    uint64_t rate = elapsed > 0 ? uint64_t(double(lat.size()) * 1e6 / double(elapsed)) : 0;
    std::string line =
        "replay-done replay=" + std::to_string(run.id) + " lines=" + std::to_string(lat.size()) +
        " failed=" + std::to_string(run.failed) +
        " first_failed=" + std::to_string(run.first_failed) +
        " elapsed_us=" + std::to_string(elapsed) + " lines_per_s=" + std::to_string(rate) +
        " p50_us=" + std::to_string(pct(0.50)) + " p99_us=" + std::to_string(pct(0.99)) +
        " max_us=" + std::to_string(lat.empty() ? 0 : lat.back()) +
        " max_line=" + std::to_string(slowest_line);
    if (!err.empty()) line += " aborted=" + escape(err);
    // run refers into this entry, so the record line has to be complete before the erase.
    s.replays.erase(it);
    sim_record(s, line);
}

// Handles the whole messages at the front of c.in; returns the bytes consumed.
size_t handle_input(sim_state &s, daemon_conn &c)
{
    const auto *data = reinterpret_cast<const uint8_t *>(c.in.data());
    size_t off = 0;
    // The subtraction cannot wrap, as off only advances by lengths already checked to fit in the
    // buffer.
    while (!c.closed && c.in.size() - off >= kHeaderLen) {
        line_header h = header_decode(data + off);
        // A length below the header size would make the text length below wrap around, and a
        // length of 0 would never advance the loop. The stream cannot be resynchronised after a
        // bad length, so the connection is closed.
        if (h.total_len < kHeaderLen || h.total_len > kTotalMax) {
            daemon_close(s, c, "length " + std::to_string(h.total_len));
            break;
        }
        // The message is still incomplete: its bytes are left out of the returned count, to be
        // parsed again from the header when more has arrived.
        if (c.in.size() - off < h.total_len) break;
        std::string_view text(reinterpret_cast<const char *>(data + off + kHeaderLen),
                              h.total_len - kHeaderLen);
        text = text.substr(0, text.find('\0'));
        off += h.total_len;

        // The first message must be a bare header with the connect command and a module bitmap
        // that yields a single module. Until it arrives the connection has no module and
        // sim_targets does not offer it.
        if (!c.greeted) {
            int module = bitmap_single(h.modules);
            if (h.cmd != kCmdConnect || h.total_len != kHeaderLen || module < 0) {
                daemon_close(s, c,
                             "first message is not a greeting: cmd=" + std::to_string(h.cmd) +
                                 " len=" + std::to_string(h.total_len));
                break;
            }
            c.greeted = true;
            c.module = uint32_t(module);
            sim_record(s, "greeting " + conn_prefix(c) + " vr=" + std::to_string(h.vr_id) +
                              " session=" + std::to_string(h.session_id));
        } else if (h.cmd == kCmdConnect) {
            daemon_close(s, c, "second greeting");
            break;
        } else if (h.cmd == kCmdVrConfig) {
            sim_record(s, "vr-request " + conn_prefix(c) + " vr=" + std::to_string(h.vr_id) +
                              " mode=" + std::to_string(h.mode) +
                              " len=" + std::to_string(h.total_len));
            if (s.auto_done) notify_one(s, c, kCmdConfigDone, 0, h.vr_id);
        } else if (c.awaiting.empty()) {
            sim_record(
                s, "reply " + conn_prefix(c) + " req=- session=" + std::to_string(h.session_id) +
                       " code=" + std::to_string(h.cmd) + " unexpected text=" + escape(text));
        } else {
            // Replies are matched purely by order: the oldest request owed on this connection
            // takes the message, whatever session the header names. It is popped before settling,
            // which may send the next line to this same daemon and queue a new id.
            uint64_t id = c.awaiting.front();
            c.awaiting.pop_front();
            std::string line =
                "reply " + conn_prefix(c) + " req=" + std::to_string(id) +
                " session=" + std::to_string(h.session_id) + " code=" + std::to_string(h.cmd) +
                " mode=" + std::to_string(h.mode) + " vr=" + std::to_string(h.vr_id) +
                " result=" + std::to_string(int32_t(h.result)) + " text=" + escape(text);
            sim_record(s, line);
            auto it = s.requests.find(id);
            if (it != s.requests.end()) {
                it->second.replies.push_back(line);
                // In a reply the cmd field holds the result code, 0 for success. One success sets
                // success for the whole request, while a single different text is enough to clear
                // unknown.
                if (h.cmd == 0) it->second.success = true;
                if (text != kNoSuchCommand) it->second.unknown = false;
            }
            request_settle(s, id);
        }
    }
    return off;
}

}  // namespace

void sim_record(sim_state &s, std::string line)
{
    s.record.add(std::move(line));
}

// The clock is monotonic, so latencies survive changes of the system time. Values are only good
// for differences: 2 s and 1500000 ns give 2001500.
int64_t now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string conn_prefix(const daemon_conn &c)
{
    std::string p = "conn=" + std::to_string(c.num);
    if (!c.greeted) return p + " module=-";
    return p + " module=" + std::to_string(c.module) + " name=" + module_name(c.module);
}

void daemon_read(sim_state &s, daemon_conn &c)
{
    std::string detail;
    if (simcommon::read_pending(
            c.fd, c.in, c.closed, [&] { return handle_input(s, c); }, &detail)) {
        // Recorded before the close, so the "lost" lines of the owed requests follow the reason
        // for them.
        sim_record(s, "eof " + conn_prefix(c) + detail);
        daemon_close(s, c);
    }
}

// May close the connection and thereby settle requests, so a caller that goes on using c has to
// test closed again.
void daemon_flush(sim_state &s, daemon_conn &c)
{
    std::string err;
    if (!c.closed && !simcommon::send_pending(c.fd, c.out, &err)) {
        sim_record(s, "eof " + conn_prefix(c) + " error=" + err);
        daemon_close(s, c);
    }
}

void daemon_close(sim_state &s, daemon_conn &c, const std::string &bad_reason)
{
    if (c.closed) return;
    // Set before anything is settled: finishing a request can send the next line, and sim_targets
    // must no longer pick this connection. It also turns a nested close into a no-op.
    c.closed = true;
    if (!bad_reason.empty()) sim_record(s, "bad " + conn_prefix(c) + " " + bad_reason);
    std::deque<uint64_t> owed;
    // Taken into a local queue because settling runs code that can reach other requests and
    // connections while the loop is going.
    owed.swap(c.awaiting);
    for (uint64_t id : owed) {
        sim_record(s, "lost " + conn_prefix(c) + " req=" + std::to_string(id));
        auto it = s.requests.find(id);
        // A missing answer is not "no such command". Clearing unknown keeps a replay from leaving
        // the sub-mode with "exit" on incomplete evidence.
        if (it != s.requests.end()) it->second.unknown = false;
        request_settle(s, id);
    }
}

void daemon_send_raw(sim_state &s, daemon_conn &c, std::string_view bytes)
{
    // No request is created and nothing is added to awaiting, so an answer to these bytes is
    // credited to the oldest owed request, or recorded as unexpected when none is owed.
    sim_record(s, "raw " + conn_prefix(c) + " len=" + std::to_string(bytes.size()) +
                      " body=" + simcommon::hex_text(bytes));
    c.out += bytes;
    daemon_flush(s, c);
}

std::vector<daemon_conn *> sim_targets(sim_state &s, std::string_view target, std::string *err)
{
    std::vector<daemon_conn *> out;
    int64_t num = 0;
    int module = -1;
    if (target == "all") {
        for (auto &c : s.conns)
            if (!c->closed && c->greeted) out.push_back(c.get());
        if (out.empty()) *err = "no daemon connected";
    } else if (simcommon::parse_int(target, 1, UINT32_MAX, &num)) {
        daemon_conn *c = conn_by_num(s, unsigned(num));
        if (c != nullptr && c->greeted) out.push_back(c);
        if (out.empty()) *err = "no greeted connection " + std::string(target);
    } else if ((module = module_from_name(target)) >= 0) {
        // Searches from the back and stops at the first match, so one daemon name gives at most
        // one connection even if an older one is still open.
        for (auto it = s.conns.rbegin(); it != s.conns.rend() && out.empty(); ++it)
            if (!(*it)->closed && (*it)->greeted && (*it)->module == uint32_t(module))
                out.push_back(it->get());
        if (out.empty()) *err = std::string(target) + " is not connected";
    } else {
        *err = "bad target " + std::string(target);
    }
    return out;
}

uint64_t line_send(sim_state &s, uint32_t session_id, std::string_view text,
                   const request_opts &opts, unsigned shell, uint64_t replay, std::string *err)
{
    if (text.size() + 1 > kTextMax) {
        *err = "text too long (at most " + std::to_string(kTextMax - 1) + " bytes)";
        return 0;
    }
    // Resolved before any state is touched: with no target, no session is created, no option is
    // applied and no request id is used up.
    std::vector<daemon_conn *> targets = sim_targets(s, opts.to, err);
    if (targets.empty()) return 0;
    // A session not seen before starts here with its defaults: exec mode, VR 0 and privilege 16.
    session &ss = s.sessions[session_id];
    if (opts.mode >= 0) ss.mode = uint32_t(opts.mode);
    if (opts.vr >= 0) ss.vr = uint32_t(opts.vr);
    if (opts.privilege >= 0) ss.privilege = uint8_t(opts.privilege);

    uint64_t id = s.next_request++;
    request &r = s.requests[id];
    r.id = id;
    r.session = session_id;
    r.text = std::string(text);
    r.shell = shell;
    r.replay = replay;
    r.waiting = 1;  // held until every message is out, so a daemon lost meanwhile cannot end it
    r.sent_us = now_us();

    line_header h;
    std::string body(text);
    if (!body.empty()) body.push_back('\0');
    // The text "exit" makes a body of 5 bytes with its NUL, so the length is the header plus 5; an
    // empty text sends the header alone. A given total_len replaces only the field, and the body
    // keeps its real size.
    h.total_len =
        uint16_t(opts.total_len >= 0 ? opts.total_len : int64_t(kHeaderLen + body.size()));
    h.code = opts.code;
    h.cmd = opts.cmd;
    h.mode = uint16_t(ss.mode);
    h.privilege = ss.privilege;
    h.vr_id = ss.vr;
    h.second_id = opts.second_id;
    h.session_id = session_id;
    h.result = opts.result;
    for (daemon_conn *c : targets) {
        if (opts.modules_set) {
            std::copy(opts.modules, opts.modules + 3, h.modules);
        } else {
            // The header is reused for each target, so the bits are cleared first; otherwise a
            // later daemon would also see those of the earlier ones.
            std::fill(h.modules, h.modules + 3, 0);
            bitmap_set(h.modules, c->module);
        }
        // Counted and queued before the send, because a failed write closes the connection at once
        // and can only report this request lost if it is already owed. With two targets waiting
        // goes 1, 2, 3, and the settle after the loop leaves the 2 real replies.
        s.requests[id].waiting++;
        c->awaiting.push_back(id);
        send_message(s, *c, h, body, id);
    }
    // Drops the initial hold. If every target was lost during the loop the request finishes right
    // here, so the returned id may already be over.
    request_settle(s, id);
    return id;
}

bool notify_send(sim_state &s, uint8_t cmd, uint32_t session_id, uint32_t vr, std::string_view to,
                 std::string *err)
{
    std::vector<daemon_conn *> targets = sim_targets(s, to, err);
    for (daemon_conn *c : targets) notify_one(s, *c, cmd, session_id, vr);
    return !targets.empty();
}

void session_end(sim_state &s, uint32_t session_id)
{
    auto it = s.sessions.find(session_id);
    if (it == s.sessions.end()) return;
    uint32_t vr = it->second.vr;
    std::string err;
    notify_send(s, kCmdEndSession, session_id, vr, "all", &err);  // no daemon: nothing to end
    // Erased by key, not through the iterator: sending can close a daemon, finish other requests
    // and end this session in a nested call, which would leave the iterator stale.
    s.sessions.erase(session_id);
    sim_record(s, "session-end session=" + std::to_string(session_id));
}

uint64_t replay_start(sim_state &s, const std::string &path, uint32_t session_id,
                      const request_opts &opts, std::string *err)
{
    std::ifstream in(path);
    if (!in) {
        *err = "cannot read " + path;
        return 0;
    }
    replay_run run;
    std::string line;
    // As a saved configuration is read: indented lines belong to the sub-mode the line above
    // them entered, and the first line back at the margin leaves it with "exit" first.
    bool in_block = false;
    // num counts skipped lines too, so that reported numbers match the file. The whole file is
    // checked before any state changes, and an error in a late line means nothing was sent.
    for (unsigned num = 1; std::getline(in, line); num++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // Skipped lines leave in_block alone, so a blank or comment line at the margin does not
        // end an indented block.
        if (first == line.npos || line[first] == '!' || line[first] == '#') continue;
        if (line.size() + 1 > kTextMax) {
            *err = "line " + std::to_string(num) + " is too long";
            return 0;
        }
        // Example: "interface a", " mtu 9000", "vlan 5" is sent as "interface a", " mtu 9000",
        // "exit", "vlan 5". The added "exit" takes number 3, that of the line that caused it. A
        // file that ends inside a block gets no final "exit".
        if (first == 0 && in_block) {
            run.lines.push_back("exit");
            run.line_nums.push_back(num);
        }
        in_block = first > 0;
        run.lines.push_back(line);
        run.line_nums.push_back(num);
    }
    if (run.lines.empty()) {
        *err = "no lines in " + path;
        return 0;
    }
    // Only checks that someone is there to answer; line_send resolves the target again for each
    // line, so daemons that connect or leave during the run are taken into account.
    std::vector<daemon_conn *> targets = sim_targets(s, opts.to, err);
    if (targets.empty()) return 0;
    run.id = s.next_replay++;
    run.session = session_id;
    run.opts = opts;
    run.start_us = now_us();
    // Mode, VR and privilege apply once, at the start; then the session follows the lines.
    session &ss = s.sessions[session_id];
    if (opts.mode >= 0) ss.mode = uint32_t(opts.mode);
    if (opts.vr >= 0) ss.vr = uint32_t(opts.vr);
    if (opts.privilege >= 0) ss.privilege = uint8_t(opts.privilege);
    // line_send applies values of 0 or more on each call. Left set, the mode would be forced back
    // before every line and undo what mode_after had followed.
    run.opts.mode = run.opts.vr = run.opts.privilege = -1;
    uint64_t id = run.id;
    sim_record(s, "replay replay=" + std::to_string(id) +
                      " lines=" + std::to_string(run.lines.size()) +
                      " session=" + std::to_string(session_id) + " file=" + escape(path));
    // Stored before the first step, which finds the run by id. id was copied out beforehand
    // because run is moved from here.
    s.replays.emplace(id, std::move(run));
    replay_step(s, id, nullptr);
    return id;
}

}  // namespace simcfgm
