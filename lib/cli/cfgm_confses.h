// Configuration sessions: the requests of the configuration daemon read from the line, run in
// the command tree on behalf of a shell session, and answered with one reply each.
#pragma once

#include <cstdint>

struct msg_client;
struct msg_server_entry;
struct vector;
struct list;
struct cli_context;
struct if_master;
struct interface;
struct lib_globals;

// State of one shell session while it is inside a sub-mode.
struct cfgm_confses_state {
    uint32_t index;  // slot in the line's state vector
    void *submode_obj;
    void *submode_val;
    uint32_t session_id;
    uint32_t mode;  // mode after the last successful command
    uint32_t vr_id;
    list *if_range;  // interface-range list, owned
    uint32_t if_range_flag;
    list *vlan_range;  // VLAN-range list of "vlan VLAN_RANGE" (cli_range_entry), owned
};

// A line of the saved configuration as the configuration daemon replays it: its request names
// no operator's shell (the shell process id is 0). Such a line that asks for a state already in
// force is taken as it stands, so what "show running-config" prints replays without a refusal;
// an operator still hears that nothing changed.
bool cfgm_confses_saved_line(const cli_context *ctx);

// Read callback of the line: every whole request the socket holds, one reply each (a half request
// waits MSG_FRAME_WAIT seconds at most). Negative: the line is reset and reconnects.
int cfgm_confses_save(msg_client *c, msg_server_entry *unused, int fd);
// One whole request (header and text) of the line state arg; a msg_frame_fn. Negative for a
// request that is not ours or a reply that could not be written whole.
int cfgm_confses_request(void *arg, const uint8_t *frame, uint32_t length);
// Output function of configuration-session contexts (argument: the context): every call
// replaces the reply text (at most 621 bytes with the NUL).
int cfgm_line_output(void *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void cfgm_confses_state_drop(vector *states, uint32_t session_id);
// The state of the shell session whose command ctx runs (the request made it before the run);
// NULL outside a configuration session.
cfgm_confses_state *cfgm_confses_state_of(cli_context *ctx);
// The interface table's delete watch (installed by the line): every session state, and the
// context of a command running now, whose sub-mode object is ifp forgets it, so that later
// interface-mode commands of that session find no object instead of freed memory.
void cfgm_confses_if_deleted(if_master *ifm, interface *ifp);
// The same for any mode object the daemon frees (a server group): every session state, and the
// context of the running command, whose sub-mode object is obj forgets it. g NULL or without a
// line does nothing.
void cfgm_confses_obj_deleted(lib_globals *g, const void *obj);
void cfgm_confses_states_free(vector *states);

// Pending replies: a handler whose answer needs a slow step (a program, a pause) answers later.
// It calls cfgm_confses_pending from inside the handler, keeps the token, arranges its work
// (timer, background program) and returns (its return value is then not used). The line reads
// nothing more (requests already received wait, in order) until the daemon ends the request
// with cfgm_confses_pending_reply; show sockets, message servers and other links are served
// meanwhile. The handler's arguments are freed when it returns: the work keeps copies.
//
// Marks the request in hand as pending; its token (never 0), or 0 when this context cannot
// answer later (not the line's running command, a command run per interface of a range, a
// second call): the handler then answers at once as usual.
uint32_t cfgm_confses_pending(cli_context *ctx);
// The context of the pending request token, to print the reply text into (every print replaces
// it, as in a handler) and to set a sub-mode on (mode, sub-mode object and value, kept for the
// session when the reply's result is 0); NULL once the request is gone (the line went down or
// was freed): the work is then dropped.
cli_context *cfgm_confses_pending_context(lib_globals *g, uint32_t token);
// Ends the pending request token with the handler result rc: the reply carries the request's
// header, the reply code and result of rc and the text last printed, exactly as a reply at the
// handler's return would; then the requests that waited are handled. 0, or -1 when the request
// is gone (nothing is written) or the reply could not be written (the line is reset).
int cfgm_confses_pending_reply(lib_globals *g, uint32_t token, int rc);

// Texts of the range execution.
inline constexpr const char *CFGM_RANGE_IP_REMOVED = "% IP address removed";
inline constexpr const char *CFGM_RANGE_NOT_ALLOWED = "% command not allowed for interface range\n";
