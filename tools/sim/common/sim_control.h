// The record and the control connections shared by the simulated peers: one command a line,
// answered by zero or more data lines and a final "ok [info]" or "err <reason>" line. The common
// commands (record, mark, wait, flush, quit, help) live here; each simulator adds its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace simcommon {

// What a simulator saw and did, one line per event: the newest lines in memory and, when a
// file is set, every line in it (flushed at once so tests and operators can read it live).
struct record_log {
    std::deque<std::string> lines;  // lines[0] has index base
    uint64_t base = 0;
    FILE *file = nullptr;

    void add(std::string line);
    uint64_t end() const { return base + lines.size(); }
};

struct ctl_conn {
    int in_fd = -1;
    int out_fd = -1;
    bool stdio = false;  // the operator's terminal: end of input ends the simulator
    std::string in, out;
    uint64_t cursor = 0;  // record index where the next wait starts looking
    bool waiting = false;
    std::string wait_text;
    uint64_t wait_scan = 0;  // record index the pending wait has not looked at yet
    int64_t wait_deadline_ms = 0;
    bool closed = false;
};

// A simulator's own command. Returns "" after appending its data lines to c.out (the caller
// adds "ok"), else the error text; sets *known to false when cmd is not one of its commands.
using command_fn = std::function<std::string(ctl_conn &c, std::string_view cmd,
                                             std::string_view rest, bool *known)>;

struct control {
    record_log *record = nullptr;
    bool *quit = nullptr;
    const char *help = "";  // the simulator's own commands, listed before the common ones
    command_fn execute;
    std::vector<std::unique_ptr<ctl_conn>> conns;
};

// Wires a simulator's control: its record, quit flag and help text, and its own commands run as
// execute(s, c, cmd, rest, known).
template <typename State, typename Execute>
void control_wire(control &ctl, State &s, const char *help, Execute execute)
{
    ctl.record = &s.record;
    ctl.quit = &s.quit;
    ctl.help = help;
    ctl.execute = [&s, execute](ctl_conn &c, std::string_view cmd, std::string_view rest,
                                bool *known) { return execute(s, c, cmd, rest, known); };
}

// Words of a command line: positional words and key=value options.
struct command_args {
    std::vector<std::string_view> pos;
    std::map<std::string_view, std::string_view> opt;
};

command_args split_args(std::string_view rest);
// A decimal, 0x hex or 0 octal integer within [lo, hi].
bool parse_int(std::string_view text, int64_t lo, int64_t hi, int64_t *out);
// Fails with a message unless every option key is one of allowed.
bool options_ok(const command_args &a, std::initializer_list<std::string_view> allowed,
                std::string *err);

// Adds an accepted control socket; its waits look only at lines recorded from now on.
void control_add(control &ctl, int fd);
// Adds standard input and output as a control connection (--interactive).
void control_add_stdio(control &ctl);
// Reads what the connection sent and runs its complete lines.
void control_read(control &ctl, ctl_conn &c);
void control_flush(ctl_conn &c);
// Resolves waits whose text has appeared or whose time is up; returns the poll timeout (ms,
// -1 for none) until the earliest pending wait.
int control_waits(control &ctl, int64_t now_ms);
// Closes and forgets the connections marked closed.
void control_sweep(control &ctl);
// At exit: writes what is still queued (the answer to "quit") and closes every connection.
void control_close_all(control &ctl);

int64_t now_ms();

}  // namespace simcommon
