// Configuration sessions: the requests of the configuration daemon read from the line, run in
// the command tree on behalf of a shell session, and answered with one reply each.
#pragma once

#include <cstdint>

struct msg_client;
struct msg_server_entry;
struct vector;
struct list;
struct cli_context;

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
};

// Read callback of the line: one request. Negative: the line is reset and reconnects.
int cfgm_confses_save(msg_client *c, msg_server_entry *unused, int fd);
// Output function of configuration-session contexts (argument: the context): every call
// replaces the reply text (at most 621 bytes with the NUL).
int cfgm_line_output(void *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
void cfgm_confses_state_drop(vector *states, uint32_t session_id);
void cfgm_confses_states_free(vector *states);

// Texts of the range execution.
inline constexpr const char *CFGM_RANGE_IP_REMOVED = "% IP address removed";
inline constexpr const char *CFGM_RANGE_NOT_ALLOWED = "% command not allowed for interface range\n";
