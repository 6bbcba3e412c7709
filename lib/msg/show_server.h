// The show socket's listener record, its accepted sessions (vty) with their limits (count, time
// to send the request, write stall) and their accept and close. What a session reads and
// prints is the show-request code's; only the frame of it is here.
#pragma once

#include <cstdint>

#include "lib/msg/buffer_chunk.h"

struct lib_globals;
struct thread;
struct cli_tree;

// The listening show socket of a daemon (hung on the library globals by the show-server set-up).
struct list;

struct show_listener {
    lib_globals *globals;
    int32_t fd;
    thread *t_accept;
    buffer_pool pool;  // free output chunks of its sessions, at most 100 kept
    cli_tree *ctree;
    uint32_t word;
    list *waiting;  // accepted sessions whose request has not been read yet (vty)
    uint32_t open;  // sessions accepted and not yet closed
    // A descriptor held back (on /dev/null, -1 when none) and given up to accept one session
    // when the daemon's descriptors run out, so an operator can still look at it.
    int32_t reserve_fd;
    thread *t_pause;        // re-arms the accept event after a failure that would repeat
    uint32_t accept_fails;  // accept() failures since the last success (only the first is logged)
};

using vty_close_hook_fn = void (*)(void *ctx);

// One accepted show-socket session (zero-filled). The show-request code keeps what it needs per
// request in its own record, reached through the close hook's context.
struct vty {
    thread *t_read;
    thread *t_write;
    buffer_chain out;  // output chunks, drawn from the listener's pool
    show_listener *listener;
    int32_t fd;
    uint32_t close_state;  // 1 once the close hook has been called
    vty_close_hook_fn close_hook;
    void *close_ctx;
    thread *t_limit;    // request deadline, then the write-stall check
    uint8_t vr_buf[4];  // the request's VR id as far as it has arrived
    uint32_t vr_have;   // bytes of it
    uint32_t out_left;  // output bytes unsent at the last write-stall check
};

// Sessions open at once; the next one is accepted and closed at once.
constexpr uint32_t SHOW_SERVER_SESSION_MAX = 32;
// A session without a complete request this long after its accept is closed.
constexpr int32_t SHOW_SERVER_REQUEST_WAIT = 1;  // seconds
// A session whose output has not moved for this long (a peer that does not read) is closed.
constexpr int32_t SHOW_SERVER_WRITE_STALL = 5;  // seconds
// Bound of one blocking write of a session's output.
constexpr int32_t SHOW_SERVER_SEND_TIMEOUT_MS = 200;

// Peer group accepted on show sockets besides root and our own uid.
constexpr const char *SHOW_SERVER_GROUP = "cfgmsh";

int show_server_accept(thread *t);
void vty_close(vty *v);
// Hook slot for the read callback of an accepted session: the show-request reader, a room above
// (show_server_session_read, lib/cli/show_session.h); globals creation fills it. While it is
// empty an accepted session is closed unread.
using show_server_read_fn = int (*)(thread *t);
extern show_server_read_fn show_server_session_reader;
// Opens the listener's reserve descriptor when it has none (used by show_server_init).
void show_listener_reserve(show_listener *l);
// Hands the session's output to the write-stall check (after its request ran).
void vty_watch_output(vty *v);
