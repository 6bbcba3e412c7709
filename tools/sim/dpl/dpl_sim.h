// State of the simulated data-plane process: the daemons' connections with their channel roles,
// the scripted answers, the record of everything received, and the control connections.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/common/sim_control.h"

namespace simdpl {

// The socket a connection arrived on.
enum class dpl_path : uint8_t { cmd, async, async_cmd };

// What a connection is, decided by its registration id.
enum class dpl_role : uint8_t { none, event, cmd, async_cmd, snoop };

const char *dpl_path_name(dpl_path path);  // "/tmp/.dpl_cmd" ...
const char *dpl_role_name(dpl_role role);  // "event", "cmd", "async_cmd", "snoop", "none"

// The role a registration id gives on a socket, or none when the id is not served there.
dpl_role dpl_role_for(uint16_t id, dpl_path path);

struct dpl_conn {
    int fd = -1;
    unsigned num = 0;  // connection number, from 1, in accept order
    dpl_path path = dpl_path::cmd;
    dpl_role role = dpl_role::none;
    uint16_t reg_id = 0;
    std::string in;          // received, not yet consumed (at most one partial message)
    std::string out;         // to be written
    bool bulk_open = false;  // a bulk (MULTI) has started and its done message not yet arrived
    uint8_t bulk_header[16] = {};
    bool closed = false;
};

// One scripted acknowledgement of the command channel.
struct scripted_ack {
    int32_t error;
    int32_t type;  // request type it answers, -1 for any
    size_t length;
};

// One scripted reply message sent before the done message.
struct scripted_reply {
    uint16_t type;
    uint16_t flags;
    std::string body;
};

// One scripted delay: the answer to the next request (of a type) leaves that much later.
struct scripted_delay {
    int32_t type;  // request type it delays, -1 for any
    int64_t ms;
};

// An answer held back by a delay, for the connection numbered conn.
struct held_answer {
    unsigned conn;
    uint32_t seq;
    int64_t due_ms;
    std::string bytes;
};

struct sim_state {
    std::vector<std::unique_ptr<dpl_conn>> conns;
    unsigned next_num = 1;

    std::deque<scripted_ack> acks;
    std::map<uint16_t, std::vector<scripted_reply>> replies;  // by request type
    // Standing answers (--model, --platform): every request of the type without a queued reply
    // gets this body.
    std::map<uint16_t, std::string> standing;
    bool async_ack = true;
    std::deque<scripted_delay> delays;
    std::vector<held_answer> held;
    int timer_fd = -1;  // fires when the earliest held answer is due

    simcommon::record_log record;
    simcommon::control ctl;  // control connections, with this simulator's commands
    bool quit = false;
};

// Appends one line to the record (and its file, flushed at once).
void sim_record(sim_state &s, std::string line);
uint64_t sim_record_end(const sim_state &s);

// Reads what the connection has sent and handles every whole message.
void sim_conn_read(sim_state &s, dpl_conn &c);
// Queues bytes for the connection and writes what the socket takes now.
void sim_conn_send(sim_state &s, dpl_conn &c, std::string_view bytes);
// Writes what the socket takes now of what is queued; a peer that leaves more unread than the
// limit is cut off.
void sim_conn_flush(sim_state &s, dpl_conn &c);
// Marks the connection closed (the descriptor is closed when the loop sweeps); a reason is
// recorded as "bad ...".
void sim_conn_close(sim_state &s, dpl_conn &c, const std::string &bad_reason = {});

// Sends the held answers that are due (to connections still open) and re-arms the timer.
void sim_release_held(sim_state &s);

// The live connection a control command names: a connection number, or a role name for the
// newest live connection of that role. NULL with *err set when there is none.
dpl_conn *sim_conn_target(sim_state &s, std::string_view target, std::string *err);

// Installs this simulator's control commands (dpl_control.cpp) into s.ctl.
void sim_control_init(sim_state &s);

}  // namespace simdpl
