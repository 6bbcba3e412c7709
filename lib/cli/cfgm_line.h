// The configuration-daemon line: one stream connection to "/tmp/.cfgm_line" that carries the
// configuration daemon's command lines and this daemon's greeting, replies and VR configuration
// requests, all with the 36-byte header below. Reconnects every 5 seconds while down.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lib/base/module.h"
#include "lib/cli/cli.h"

struct lib_globals;
struct msg_client;
struct msg_server_entry;
struct thread;
struct vector;
struct vr;

inline constexpr const char *CFGM_LINE_PATH = "/tmp/.cfgm_line";
inline constexpr const char *CFGM_CONFIG_READ_DONE_PATH = "/tmp/ovra_config_read_done";
inline constexpr uint32_t CFGM_LINE_HEADER_SIZE = 36;
inline constexpr uint32_t CFGM_LINE_TEXT_MAX = 621;  // text area, its NUL included
inline constexpr uint32_t CFGM_LINE_RETRY_SECONDS = 5;

// Command codes on the line.
enum : uint8_t {
    CFGM_LINE_CMD_EXECUTE = 2,
    CFGM_LINE_CMD_CONNECT = 5,
    CFGM_LINE_CMD_VR_CONFIG_REQUEST = 7,
    CFGM_LINE_CMD_CONFIG_DONE = 8,
    CFGM_LINE_CMD_END_SESSION = 9,
    CFGM_LINE_CMD_EXECUTE2 = 11,
};

// Reply codes.
enum : uint8_t {
    CFGM_REPLY_SUCCESS = 0,
    CFGM_REPLY_FAILURE = 1,
    CFGM_REPLY_RESULT_3 = 3,  // handler result 3
    CFGM_REPLY_RESULT_2 = 4,  // handler result 2
};

// The header fields in host order (request and reply share the layout; big-endian on the wire).
struct cfgm_line_header {
    uint16_t total_len;  // 36 + text length (its NUL included when there is a text)
    uint16_t code;
    cli_module_bitmap modules;
    uint8_t cmd;  // command of a request, reply code of a reply
    uint16_t mode;
    uint8_t privilege;
    uint32_t vr_id;
    uint32_t second_id;
    uint32_t session_id;
    uint32_t result;
};

// Encodes h into out[36]; decodes 36 bytes into h.
void cfgm_line_header_encode(const cfgm_line_header *h, uint8_t *out);
void cfgm_line_header_decode(const uint8_t *in, cfgm_line_header *h);

using cfgm_line_hook_fn = void (*)(lib_globals *g);

struct cfgm_line_state {
    msg_client *client;
    thread *t_retry;
    thread *t_poll;  // poll for the configuration-read-done marker
    uint32_t retry_interval;
    lib_globals *globals;
    // The message being read or built.
    uint16_t total_len;
    uint16_t code;
    cli_module_bitmap modules;
    uint8_t cmd;  // request command, then reply code
    uint16_t mode;
    uint8_t privilege;
    char *text;  // always the text area
    uint8_t header[CFGM_LINE_HEADER_SIZE];
    char text_area[CFGM_LINE_TEXT_MAX];
    cli_context ctx;  // the context configuration-session commands run in
    uint32_t session_id;
    int32_t fd;
    uint32_t vr_id;
    uint32_t second_id;
    vr *line_vr;  // the VR of the request in hand
    uint32_t result;
    vector *states;  // cfgm_confses_state, one per shell session inside a sub-mode
    uint32_t connected;
    cfgm_line_hook_fn load_finished_hook;  // command 8
    cfgm_line_hook_fn disconnected_hook;   // after a connection that had been up
    cfgm_line_hook_fn read_done_hook;      // the configuration-read-done marker was seen
    // A request whose reply the daemon writes later (cfgm_confses_pending): where it stands
    // (CFGM_PENDING_*), its token (0: none), the reply code given while its handler still ran,
    // the request's header (the reply echoes it), and the event that hands on the requests that
    // waited behind it once its reply is out.
    uint32_t pending;
    uint32_t pending_token;
    int32_t pending_rc;
    cfgm_line_header pending_header;
    thread *t_resume;
    uint32_t in_range;  // 1 while a command runs once per interface of a range (no pending reply)
};

enum : uint32_t {
    CFGM_PENDING_NONE = 0,
    CFGM_PENDING_MARKED = 1,    // the handler that marked it still runs
    CFGM_PENDING_ANSWERED = 2,  // ... and already gave its reply
    CFGM_PENDING_WAITING = 3,   // the line reads nothing until the reply is given
};

// Sets up the line of g (after its commands are installed; nothing for module id 18): the
// configuration-request hook, the state, the client, then the first connect (for module id 33
// from a timer of 0 seconds). 0, or RESULT_ERROR.
int cfgm_line_init(lib_globals *g);
// Frees the line of g (client, states, timers); nothing when there is none.
void cfgm_line_finish(lib_globals *g);
// The line state of g, or NULL.
cfgm_line_state *cfgm_line_state_get(const lib_globals *g);

// Connects once; on failure arms the retry timer unless one is pending.
void cfgm_line_start(cfgm_line_state *s);
int cfgm_line_retry(thread *t);
void cfgm_line_retry_timer_add(cfgm_line_state *s);
int cfgm_line_on_connect(msg_client *c, msg_server_entry *unused, int fd);
int cfgm_line_on_disconnect(msg_client *c, msg_server_entry *unused, int fd);
// Writes the header (from the state's fields) and the text area's text; 0 when all went out.
int cfgm_line_send_reply(cfgm_line_state *s);
// Sets reply code 1 and formats the reply text (at most 621 bytes with the NUL).
void cfgm_line_printf(cfgm_line_state *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats the reply text without touching the reply code; returns the complete length.
int cfgm_line_text_set(cfgm_line_state *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
int cfgm_line_text_vset(cfgm_line_state *s, const char *format, va_list ap);
// The configuration-request hook (lib_globals::vr_config_request_hook): command 7, CONFIG_MODE,
// the VR's id, no text. 0 when written whole, else -1.
int cfgm_line_request_vr_config(vr *v);
// Poll timer of the configuration-read-done marker: counts only a regular file owned by root or
// our uid. RESULT_ERROR without a state, -1 without a client, else 0.
int cfgm_config_read_done_poll(thread *t);
// Arms the poll (1 second) unless it is pending.
void cfgm_config_read_done_poll_arm(cfgm_line_state *s);
