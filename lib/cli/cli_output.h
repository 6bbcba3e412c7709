// Output of a show-socket session: vty_out appends formatted text to the session's chunk chain
// and vty_flush writes it out when the socket is writable, closing the session once all is sent.
#pragma once

#include <cstdint>

#include "lib/cli/cli.h"

struct vty;
struct thread;

inline constexpr uint32_t SHOW_REQUEST_TEXT_MAX = 256;  // command text of a show request

// The request part of a show session, hung on its vty (close_ctx) by the request reader and
// freed by the vty's close hook.
struct show_session {
    vty *v;
    uint32_t index;                     // slot in the show registry
    char input[SHOW_REQUEST_TEXT_MAX];  // the command line, NUL-terminated within 256 bytes
    cli_context ctx;                    // output through vty_out with the vty as argument
    // A deferred answer (show_session_defer): its token (0: none), whether the daemon still
    // makes it, the timer of its limits, the seconds it has been open and the output left unsent
    // at the last check.
    uint32_t token;
    uint32_t deferred;
    thread *t_answer;
    uint32_t answer_age;
    uint32_t answer_left;
};

// The request part of a session (NULL before a request was read).
show_session *vty_show_session(const vty *v);

// Appends to the session (a vty) and schedules vty_flush. Returns the text's length, 0 when
// the session state is CLI_SESSION_NO_SEND, -1 when nothing could be appended.
int vty_out(void *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Write-ready callback: writes the head chunk; closes the session when all is sent. 0.
int vty_flush(thread *t);
