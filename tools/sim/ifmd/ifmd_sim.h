// State of the simulated interface daemon: the daemons' connections with what they asked for
// and were granted, the scripted answers, the topology, the record and the control connections.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/common/sim_control.h"
#include "tools/sim/ifmd/ifmd_topology.h"
#include "tools/sim/ifmd/ifmd_wire.h"

namespace simifmd {

struct ifmd_conn {
    int fd = -1;
    unsigned num = 0;     // connection number, from 1, in accept order
    std::string in;       // received, not yet consumed (at most one partial message)
    std::string out;      // to be written
    size_t out_sent = 0;  // of out, the front already written
    bool closed = false;
    bool requested = false;  // a Service Request arrived
    bool served = false;     // and was answered
    uint32_t proto = 0;      // the daemon's protocol (module) id from its Service Request
    uint32_t services = 0;   // requested
    uint32_t granted = 0;
    uint32_t client_id = 0;  // given in the reply
    uint32_t last_id = 0;    // id of the last message the simulator sent here
    bool backed_up = false;  // a write left output behind: its last byte's write is recorded
};

// How a Service Request is answered.
struct grant_rule {
    bool echo = true;       // grant exactly what was requested
    uint32_t services = 0;  // otherwise these
    int64_t client = -1;    // -1: the request's client id, or the next new one when it is 0
    uint16_t version = 1;
};

// A request whose answer is held back ("hold TYPE on").
struct held_request {
    unsigned conn;
    msg_header header;
    std::string body;
};

struct sim_state {
    std::vector<std::unique_ptr<ifmd_conn>> conns;
    unsigned next_num = 1;
    uint32_t next_client = 1;

    grant_rule grant;                       // for every protocol without its own rule
    std::map<uint32_t, grant_rule> grants;  // by protocol id
    std::string device_name = "switch";     // the answer to request 395
    uint8_t dot1x_status = 0;               // byte 1 of the answer to request 400
    std::set<uint16_t> hold;                // request types whose answers are held back
    std::deque<held_request> held;

    topology topo;
    bool topo_auto = true;  // announce the topology after each service reply

    int listen_fd = -1;
    std::string listen_path;  // resolved "/tmp/.ifmdserv"

    simcommon::record_log record;
    simcommon::control ctl;
    bool quit = false;
    bool burst = false;  // a repeated send: output is written in batches, not message by message
};

void sim_record(sim_state &s, std::string line);
// "conn=N proto=P" ("proto=-" before the Service Request).
std::string conn_prefix(const ifmd_conn &c);

// Reads what the connection has sent and handles every whole message.
void sim_conn_read(sim_state &s, ifmd_conn &c);
void sim_conn_flush(sim_state &s, ifmd_conn &c);
// Whether c's unread output is past the mark above which its input is not read: a slow reader
// sends no more requests to answer until it has caught up.
bool sim_conn_backed_up(const ifmd_conn &c);
// Marks the connection closed (the loop closes the descriptor); a reason is recorded as "bad".
void sim_conn_close(sim_state &s, ifmd_conn &c, const std::string &bad_reason = {});

// Sends one message, with the connection's next message id unless id is non-zero, and records
// it as "sent".
void sim_send(sim_state &s, ifmd_conn &c, uint32_t vr, uint32_t vrf, uint16_t type,
              std::string_view body, uint32_t id = 0);
// Writes raw bytes (recorded as "raw").
void sim_send_raw(sim_state &s, ifmd_conn &c, std::string_view bytes);
void sim_send_topology(sim_state &s, ifmd_conn &c);
// Answers a request (Service Request, 395, 400) now.
void sim_answer(sim_state &s, ifmd_conn &c, const msg_header &h, std::string_view body);
// Answers the held requests of a type, oldest first; those of closed connections are dropped.
void sim_release(sim_state &s, uint16_t type);

// The live connections a target names: "all" (every served connection), a connection number,
// "mcdbd" or "sysmd" (the newest served connection of protocol 46 or 7), or "proto:N".
std::vector<ifmd_conn *> sim_targets(sim_state &s, std::string_view target, std::string *err);

// Creates (on) or removes (off) the server socket; false with the reason printed.
bool sim_listen(sim_state &s, bool on);

// Installs this simulator's control commands (ifmd_control.cpp) into s.ctl.
void sim_control_init(sim_state &s);

}  // namespace simifmd
