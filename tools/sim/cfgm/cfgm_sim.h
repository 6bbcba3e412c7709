// State of the simulated configuration daemon: the daemons' line connections with the requests
// they still owe a reply, the shell sessions and their modes, the operator shells' connections,
// the lines in flight, configuration replays, the record and the control connections.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/cfgm/cfgm_wire.h"
#include "tools/sim/common/sim_control.h"

namespace simcfgm {

inline constexpr uint32_t kModeExec = 4;
inline constexpr uint32_t kModeConfig = 5;
inline constexpr uint32_t kModeClosed = 0xffffffff;  // "exit" in exec mode ends the session
// The daemons' reply to a line their matchers do not know in the session's mode.
inline constexpr std::string_view kNoSuchCommand = "% No such command\n";

// The mode "exit" leads to from mode (kModeClosed from exec mode).
uint32_t mode_exit_to(uint32_t mode);
// The mode a session is in after line succeeded in mode.
uint32_t mode_after(uint32_t mode, std::string_view line);

// A daemon's end of "/tmp/.cfgm_line".
struct daemon_conn {
    int fd = -1;
    unsigned num = 0;  // connection number, from 1, in accept order
    std::string in;    // received, not yet consumed (at most one partial message)
    std::string out;   // to be written
    bool closed = false;
    bool greeted = false;
    uint32_t module = 0;            // from the greeting
    std::deque<uint64_t> awaiting;  // requests sent here whose reply has not come, oldest first
};

// An operator shell's connection to "/tmp/.sim_cfgm_shell": one shell session.
struct shell_conn {
    int fd = -1;
    unsigned num = 0;
    uint32_t session = 0;  // the shell's pid when free, else a number of our own
    std::string in, out;
    bool busy = false;  // a line is in flight: later lines wait
    bool closed = false;
};

// A shell session as the configuration daemon keeps it.
struct session {
    uint32_t mode = kModeExec;
    uint32_t vr = 0;
    uint8_t privilege = 16;
};

// Fields of a request besides the session's mode, VR and privilege.
struct request_opts {
    std::string to = "all";
    uint8_t cmd = kCmdExecute;
    uint16_t code = 0;
    uint32_t second_id = 0;
    uint32_t result = 0;
    bool modules_set = false;  // else each daemon's own bit
    uint32_t modules[3] = {0, 0, 0};
    int64_t total_len = -1;  // else 36 + the text with its NUL
    bool text_hex = false;   // the text is given as hex digits (hex=1): any bytes
    // When set (>= 0), the session takes these before the line is sent, and keeps them.
    int64_t mode = -1, vr = -1, privilege = -1;
};

// One line sent to one or more daemons, until every reply is in.
struct request {
    uint64_t id = 0;
    uint32_t session = 0;
    std::string text;
    unsigned waiting = 0;              // replies still owed
    bool success = false;              // some daemon answered code 0
    bool unknown = true;               // every reply was kNoSuchCommand
    std::vector<std::string> replies;  // "reply ..." lines
    unsigned shell = 0;                // shell connection to answer, 0 for none
    uint64_t replay = 0;               // replay run this line belongs to, 0 for none
    int64_t sent_us = 0;
};

// A configuration file sent line by line in one session, each line after the previous reply.
struct replay_run {
    uint64_t id = 0;
    std::vector<std::string> lines;
    std::vector<unsigned> line_nums;  // line numbers in the file
    size_t next = 0;
    // 1: "exit" went for the line in flight, which no daemon knew in the session's sub-mode;
    // 2: that line went again.
    int retry = 0;
    uint32_t session = 1;
    request_opts opts;
    unsigned failed = 0;
    unsigned first_failed = 0;
    // One entry per answered request (a retried line answers more than once), with its line.
    std::vector<int64_t> latency_us;
    std::vector<unsigned> latency_line;
    int64_t start_us = 0;
};

struct sim_state {
    std::vector<std::unique_ptr<daemon_conn>> conns;
    std::vector<std::unique_ptr<shell_conn>> shells;
    unsigned next_num = 1;
    unsigned next_shell = 1;
    uint32_t next_session = 1000000;  // for shells whose pid is taken

    std::map<uint32_t, session> sessions;
    std::map<uint64_t, request> requests;
    std::map<uint64_t, replay_run> replays;
    uint64_t next_request = 1;
    uint64_t next_replay = 1;
    bool auto_done = false;  // answer each VR configuration request with command 8

    simcommon::record_log record;
    simcommon::control ctl;
    bool quit = false;
};

void sim_record(sim_state &s, std::string line);
int64_t now_us();

// "conn=N module=M name=NAME" (module=- before the greeting).
std::string conn_prefix(const daemon_conn &c);

void daemon_read(sim_state &s, daemon_conn &c);
void daemon_flush(sim_state &s, daemon_conn &c);
// Marks the connection closed (the loop closes the descriptor); the replies it owed are lost;
// a reason is recorded as "bad".
void daemon_close(sim_state &s, daemon_conn &c, const std::string &bad_reason = {});
void daemon_send_raw(sim_state &s, daemon_conn &c, std::string_view bytes);

// The greeted connections a target names: "all", a connection number, a daemon name ("mcdbd",
// "sysmd", "moduleN"; the newest connection of it). Empty with *err set when none.
std::vector<daemon_conn *> sim_targets(sim_state &s, std::string_view target, std::string *err);

// Sends text as a request of the session to the target daemons; the request id, or 0 with *err.
uint64_t line_send(sim_state &s, uint32_t session_id, std::string_view text,
                   const request_opts &opts, unsigned shell, uint64_t replay, std::string *err);
// Command 9 (end-session) or 8 (config-done) to the target daemons; no reply comes.
bool notify_send(sim_state &s, uint8_t cmd, uint32_t session_id, uint32_t vr, std::string_view to,
                 std::string *err);
// Forgets a session (command 9 to every daemon).
void session_end(sim_state &s, uint32_t session_id);

// Starts a replay of the file's lines (blank lines and lines starting with '!' or '#' skipped).
uint64_t replay_start(sim_state &s, const std::string &path, uint32_t session_id,
                      const request_opts &opts, std::string *err);

// Operator shells: "exec [to=T] [vr=V] [priv=P] TEXT" answered by the "reply ..." lines and the
// "done ..." line of the request (or "err REASON"); "daemons" answered by one "daemon conn=N
// module=M name=NAME" line per greeted daemon and "done". One request at a time.
void shell_read(sim_state &s, shell_conn &c);
// Runs the complete lines received while no request is in flight.
void shell_pump(sim_state &s, shell_conn &c);
void shell_flush(shell_conn &c);
void shell_close(sim_state &s, shell_conn &c);

// Installs this simulator's control commands (cfgm_control.cpp) into s.ctl.
void sim_control_init(sim_state &s);
// Parses the leading key=value options of a line request; the rest of the line is its text (a
// word that is not an option starts the text). A shell may give only to, vr and priv. False
// with *err on a bad value.
bool request_opts_parse(std::string_view line, bool shell, request_opts *opts, uint32_t *session_id,
                        std::string_view *text, std::string *err);

}  // namespace simcfgm
