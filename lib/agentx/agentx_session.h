// The AgentX sub-agent session: connect to the master on the loopback address, Open, Register
// the MIB modules one at a time, ping, frame the incoming PDUs and restart after any failure.
// Also the set-up and teardown of the AgentX fields of lib_globals and the SNMP debug commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/lib_globals.h"

struct agentx_pdu;
struct cli_tree;

enum : uint32_t {
    AGENTX_STATE_INITIAL = 0,
    AGENTX_STATE_OPENING = 1,
    AGENTX_STATE_REGISTERING = 2,
    AGENTX_STATE_OPERATIONAL = 3,
};

// Kinds of agentx_schedule_event.
enum : int {
    AGENTX_EVENT_CONNECT = 0,        // connect now
    AGENTX_EVENT_CONNECT_RETRY = 1,  // connect after the back-off
    AGENTX_EVENT_READ = 2,           // read on fd
    AGENTX_EVENT_RESTART = 3,        // tear down, then connect after the back-off
    AGENTX_EVENT_PING = 4,           // ping timer (15 seconds)
};

inline constexpr int AGENTX_PING_INTERVAL = 15;
inline constexpr int AGENTX_PING_LIMIT = 5;  // a 6th unanswered ping restarts at the 7th firing
inline constexpr int AGENTX_BACKOFF_INITIAL = 10;
inline constexpr int AGENTX_BACKOFF_MAX = 160;
inline constexpr int AGENTX_RX_CHUNK = 65536;
// The largest payload accepted from the master; a longer one restarts the session.
inline constexpr uint32_t AGENTX_MAX_PAYLOAD = 1u << 20;
// Bound of one connect attempt (every address together), in milliseconds. The connect is
// non-blocking and its completion an event of the loop: a master whose accept queue is full
// holds nothing up, and the attempt gives up after this long.
inline constexpr int AGENTX_CONNECT_WAIT_MS = 400;

const char *agentx_state_name(uint32_t state);

// Sets up the AgentX fields of a new record (socket -1, empty module list) and frees them
// (socket closed, the four events cancelled, buffers and modules freed).
void agentx_globals_init(lib_globals *g);
void agentx_globals_finish(lib_globals *g);

// Adds the event of the kind unless its slot already holds a pending one.
void agentx_schedule_event(lib_globals *g, int kind, int fd);

// The connect back-off in seconds (process-wide, 10 at start); tests reset it.
int agentx_backoff();
void agentx_backoff_reset();

// The master's port (the "agentx" service) on the loopback addresses ::1 and 127.0.0.1, tried in
// that order without a name-service lookup.
inline constexpr int AGENTX_PORT = 705;

// Sets the Open identifier (the last call's stays) and installs the SNMP commands.
void agentx_subagent_init(lib_globals *g, const uint32_t *id, uint32_t len);
// "debug snmp ...", "show debugging snmp", "snmp-server enable lib-snmp".
void agentx_cli_init(cli_tree *tree);

// Drops a deferred write's CommitSet and the set PDUs held behind it (session restart, teardown).
void agentx_set_deferred_drop(lib_globals *g);
// Handles the set PDUs held while a CommitSet's answer waited, in order, until one of them
// defers again (called once the answer went out); and forgets them (the drop above).
void agentx_held_replay(lib_globals *g);
void agentx_held_clear(lib_globals *g);
// Set PDUs held at most; one more is dropped (logged), and the master's timeout answers for it.
inline constexpr size_t AGENTX_HELD_MAX = 64;

// Requests of the master (Get, GetNext, GetBulk, sets) and responses nobody waits for: 1 when
// handled, 0 for an unknown command.
int agentx_handle_packet(lib_globals *g, agentx_session *s, uint32_t packet_id, agentx_pdu *pdu,
                         void *unused);
