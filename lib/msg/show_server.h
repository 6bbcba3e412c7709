// The show socket's listener record, its accepted sessions (vty) and their accept and close.
// What a session reads and prints is the show-request code's; only the frame of it is here.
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
};

// Peer group accepted on show sockets besides root and our own uid.
constexpr const char *SHOW_SERVER_GROUP = "cfgmsh";

int show_server_accept(thread *t);
void vty_close(vty *v);
// Hook slot for the read callback of an accepted session: the show-request reader, a room above
// (show_server_session_read, lib/cli/show_session.h); globals creation fills it. While it is
// empty an accepted session is closed unread.
using show_server_read_fn = int (*)(thread *t);
extern show_server_read_fn show_server_session_reader;
