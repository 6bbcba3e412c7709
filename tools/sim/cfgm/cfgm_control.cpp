// Control commands of the simulated configuration daemon (the common ones, the line protocol and
// the waits are tools/sim/common/sim_control).
#include <algorithm>
#include <cstdint>
#include <string>

#include "tools/sim/cfgm/cfgm_sim.h"
#include "tools/sim/common/sim_io.h"

namespace simcfgm {

namespace {

// Handed over in sim_control_init. The options named here are parsed in request_opts_parse and in
// the options_ok lists of execute, so a new key has to be added in both the text and the code.
const char kHelp[] =
    "exec [OPTIONS] [TEXT]           send TEXT (none: a bare 36-byte header) as a request of a\n"
    "                                shell session; answers req=N at once, then the record gets\n"
    "                                one reply line per daemon and \"done req=N session=S "
    "mode=M\"\n"
    "  OPTIONS (before the text): to=TARGET session=S (default 1) mode=M vr=V priv=P (kept by\n"
    "  the session) cmd=C (default 2) code=C second=N result=N modules=HEX (12 bytes; default\n"
    "  the daemon's own bit) len=L (total length field as sent) hex=1 (TEXT as HEX: any bytes)\n"
    "replay FILE [to=T] [session=S] [mode=M] [vr=V] [priv=P]\n"
    "                                send the file's lines one after the other's replies (blank\n"
    "                                and '!' or '#' lines skipped; an indented block is left\n"
    "                                with \"exit\" before the next line at the margin; a line no\n"
    "                                daemon knows in a sub-mode goes again after \"exit\");\n"
    "                                answers replay=N, the record then gets\n"
    "                                \"replay-done replay=N lines= failed= ... p99_us=\"\n"
    "end-session [session=S] [to=T]  command 9; the session is forgotten\n"
    "config-done [vr=V] [to=T]       command 8 (startup configuration sent)\n"
    "auto-done on|off                answer each VR configuration request (7) with command 8\n"
    "sessions                        list sessions: session S mode=M vr=V priv=P\n"
    "conns                           list daemon connections\n"
    "send CONN HEX                   write raw bytes to a connection\n"
    "close CONN                      close a connection\n"
    "TARGET: all (default: every daemon whose greeting arrived), a connection number, mcdbd,\n"
    "sysmd or moduleN (the newest connection of it); CONN: a connection number or a name;\n"
    "HEX: hex digits (':' and '_' ignored), '-' for nothing\n";

using simcommon::command_args;
using simcommon::options_ok;
using simcommon::parse_int;
using simcommon::split_args;

// A live connection by number (greeted or not), else by daemon name.
daemon_conn *conn_target(sim_state &s, std::string_view target, std::string *err)
{
    int64_t num = 0;
    // Text that parses as a number is only ever looked up as a connection number; it is not tried
    // as a name when no live connection has it. The pointer returned belongs to s.conns.
    if (parse_int(target, 1, UINT32_MAX, &num)) {
        for (auto &c : s.conns)
            if (!c->closed && c->num == num) return c.get();
        *err = "no connection " + std::string(target);
        return nullptr;
    }
    std::vector<daemon_conn *> t = sim_targets(s, target, err);
    // send and close act on a single connection, so just a sole match is accepted.
    return t.size() == 1 ? t[0] : nullptr;
}

// A missing session= is success and leaves session_id untouched, so the caller's default of 1
// stands.
bool parse_session(const command_args &a, uint32_t *session_id, std::string *err)
{
    int64_t v = 0;
    auto it = a.opt.find("session");
    if (it == a.opt.end()) return true;
    if (!parse_int(it->second, 0, UINT32_MAX, &v)) {
        *err = "bad session";
        return false;
    }
    *session_id = uint32_t(v);
    return true;
}

// Returns an empty string on success, else the error text; reply lines are appended to c.out.
// Arguments are split once into a, but exec and replay parse rest again themselves because they
// need the text as typed.
std::string execute(sim_state &s, simcommon::ctl_conn &c, std::string_view cmd,
                    std::string_view rest, bool *known)
{
    std::string err;
    command_args a = split_args(rest);
    int64_t v = 0;

    if (cmd == "exec") {
        request_opts opts;
        uint32_t session_id = 1;
        std::string_view text;
        if (!request_opts_parse(rest, false, &opts, &session_id, &text, &err)) return err;
        // Declared outside the if because text may become a view of it and must stay valid until
        // line_send has run.
        std::string bytes;
        if (opts.text_hex) {
            if (!simcommon::hex_parse(text, &bytes)) return "bad hex text";
            text = bytes;
        }
        // An id of 0 means failure with the reason in err. Success only says that the request was
        // sent; its replies show up in the record under this id.
        uint64_t id = line_send(s, session_id, text, opts, 0, 0, &err);
        if (id == 0) return err;
        c.out += "req=" + std::to_string(id) + "\n";
    } else if (cmd == "replay") {
        const char *usage = "usage: replay FILE [to=T] [session=S] [mode=M] [vr=V] [priv=P]";
        // find_first_not_of gives npos for a blank line; min turns that into the line's size, so
        // substr returns an empty view and does not throw.
        std::string_view r = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
        // The file name has to be the first word. With "replay to=all FILE" the first positional
        // word is FILE but the line starts with "to=all", so the usage text is returned.
        if (a.pos.empty() || r.substr(0, a.pos[0].size()) != a.pos[0]) return usage;
        request_opts opts;
        uint32_t session_id = 1;
        std::string_view extra;
        if (!request_opts_parse(r.substr(a.pos[0].size()), false, &opts, &session_id, &extra, &err))
            return err;
        // request_opts_parse stops at the first word that is no option and leaves it in extra,
        // which catches a second file name. It also takes keys such as cmd= and hex=, so
        // options_ok narrows the set to the five that replay allows.
        if (!extra.empty() || !options_ok(a, {"to", "session", "mode", "vr", "priv"}, &err))
            return err.empty() ? usage : err;
        uint64_t id = replay_start(s, std::string(a.pos[0]), session_id, opts, &err);
        if (id == 0) return err;
        c.out += "replay=" + std::to_string(id) + "\n";
    } else if (cmd == "end-session") {
        uint32_t session_id = 1;
        if (!a.pos.empty() || !options_ok(a, {"session", "to"}, &err))
            return err.empty() ? "usage: end-session [session=S] [to=T]" : err;
        if (!parse_session(a, &session_id, &err)) return err;
        // An unknown session is no error: the command is still sent, with vr 0.
        auto it = s.sessions.find(session_id);
        uint32_t vr = it != s.sessions.end() ? it->second.vr : 0;
        std::string to = a.opt.count("to") ? std::string(a.opt["to"]) : "all";
        if (!notify_send(s, kCmdEndSession, session_id, vr, to, &err)) return err;
        // Erased only after the notification went out, so a failed send keeps the session with its
        // mode and vr.
        if (it != s.sessions.end()) s.sessions.erase(it);
    } else if (cmd == "config-done") {
        if (!a.pos.empty() || !options_ok(a, {"vr", "to"}, &err))
            return err.empty() ? "usage: config-done [vr=V] [to=T]" : err;
        // Without vr= the value stays at the 0 that v was given at the top.
        if (a.opt.count("vr") && !parse_int(a.opt["vr"], 0, UINT32_MAX, &v)) return "bad vr";
        std::string to = a.opt.count("to") ? std::string(a.opt["to"]) : "all";
        if (!notify_send(s, kCmdConfigDone, 0, uint32_t(v), to, &err)) return err;
    } else if (cmd == "auto-done") {
        if (a.pos.size() != 1 || !a.opt.empty() || (a.pos[0] != "on" && a.pos[0] != "off"))
            return "usage: auto-done on|off";
        s.auto_done = a.pos[0] == "on";
    } else if (cmd == "sessions") {
        for (const auto &[id, ss] : s.sessions)
            c.out += "session " + std::to_string(id) + " mode=" + std::to_string(ss.mode) +
                     " vr=" + std::to_string(ss.vr) + " priv=" + std::to_string(ss.privilege) +
                     "\n";
    } else if (cmd == "conns") {
        for (const auto &d : s.conns) {
            // Closed connections can still be in the list, so they are passed over here as in
            // conn_target.
            if (d->closed) continue;
            c.out += "conn " + conn_prefix(*d) + " awaiting=" + std::to_string(d->awaiting.size()) +
                     "\n";
        }
    } else if (cmd == "send") {
        std::string bytes;
        // The hex is checked before the connection is looked up, so bad digits give the usage text
        // even if the connection does not exist.
        if (a.pos.size() != 2 || !a.opt.empty() || !simcommon::hex_parse(a.pos[1], &bytes))
            return "usage: send CONN HEX";
        daemon_conn *t = conn_target(s, a.pos[0], &err);
        if (t == nullptr) return err;
        daemon_send_raw(s, *t, bytes);
    } else if (cmd == "close") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: close CONN";
        daemon_conn *t = conn_target(s, a.pos[0], &err);
        if (t == nullptr) return err;
        // Written ahead of the close, so this line comes before anything the close itself records.
        sim_record(s, "drop " + conn_prefix(*t));
        daemon_close(s, *t);
    } else {
        *known = false;
    }
    return {};
}

}  // namespace

// Reads leading key=value words into opts and hands back the rest as text. "mode=4  ip address
// x=1" sets mode to 4 and gives "ip address x=1", since "ip" ends the options. A repeated key
// overwrites the earlier value. On false, the options read before the bad one remain set. text is
// a view into line and lives no longer than it.
bool request_opts_parse(std::string_view line, bool shell, request_opts *opts, uint32_t *session_id,
                        std::string_view *text, std::string *err)
{
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        std::string_view word = line.substr(start, i - start);
        size_t eq = word.find('=');
        // A word without '=' gets an empty key, which matches no option and so starts the text.
        std::string_view key = eq == word.npos ? std::string_view{} : word.substr(0, eq);
        std::string_view val = eq == word.npos ? std::string_view{} : word.substr(eq + 1);
        bool shell_key = key == "to" || key == "vr" || key == "priv";
        bool known = shell_key || key == "session" || key == "mode" || key == "cmd" ||
                     key == "code" || key == "second" || key == "result" || key == "modules" ||
                     key == "len" || key == "hex";
        // An empty word means the end of the line, where text becomes empty. With shell set, only
        // to, vr and priv count as options, so a line that starts with "mode=4" is sent as text.
        if (word.empty() || !known || (shell && !shell_key)) {
            *text = line.substr(start);
            return true;
        }
        int64_t v = 0;
        bool ok = true;
        if (key == "to") {
            opts->to = std::string(val);
        } else if (key == "session") {
            ok = parse_int(val, 0, UINT32_MAX, &v);
            *session_id = uint32_t(v);
        } else if (key == "mode") {
            ok = parse_int(val, 0, 65535, &opts->mode);
        } else if (key == "vr") {
            ok = parse_int(val, 0, UINT32_MAX, &opts->vr);
        } else if (key == "priv") {
            ok = parse_int(val, 0, 255, &opts->privilege);
        } else if (key == "cmd") {
            ok = parse_int(val, 0, 255, &v);
            // exec waits for replies, and these two commands get none, so they are turned away
            // here and sent with notify_send by their own control commands.
            if (ok && (v == kCmdConfigDone || v == kCmdEndSession)) {
                *err = "commands 8 and 9 get no reply: use config-done or end-session";
                return false;
            }
            opts->cmd = uint8_t(v);
        } else if (key == "code") {
            ok = parse_int(val, 0, 65535, &v);
            opts->code = uint16_t(v);
        } else if (key == "second") {
            ok = parse_int(val, 0, UINT32_MAX, &v);
            opts->second_id = uint32_t(v);
        } else if (key == "result") {
            // Covers the signed and the unsigned reading of a 32-bit field: -1 and 4294967295
            // store the same bits.
            ok = parse_int(val, INT32_MIN, UINT32_MAX, &v);
            opts->result = uint32_t(v);
        } else if (key == "modules") {
            std::string bytes;
            // Exactly 12 bytes are needed for three words, each read high byte first: 00 00 01 02
            // gives 258. With a bad value the loop body never runs and modules_set stays false.
            ok = simcommon::hex_parse(val, &bytes) && bytes.size() == 12;
            for (int w = 0; ok && w < 3; w++) {
                const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + 4 * w);
                opts->modules[w] =
                    uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
            }
            opts->modules_set = ok;
        } else if (key == "len") {
            ok = parse_int(val, 0, 65535, &opts->total_len);
        } else if (key == "hex") {
            ok = val == "0" || val == "1";
            opts->text_hex = val == "1";
        }
        // Shared by all keys, so a branch only has to set ok; the message names the key, as in
        // "bad mode".
        if (!ok) {
            *err = "bad " + std::string(key);
            return false;
        }
    }
}

// The way in to this file's commands: execute and kHelp are local to it and are reached only
// through this registration.
void sim_control_init(sim_state &s)
{
    simcommon::control_wire(s.ctl, s, kHelp, execute);
}

}  // namespace simcfgm
