// Show sockets: the per-daemon show server (single-instance check, listener, common commands)
// and the reader of one show request: a VR id and a command line, answered by the printed text
// until the daemon closes the connection. Only show commands (and "write terminal") run here.
#pragma once

#include <cstdint>

struct lib_globals;
struct thread;
struct vector;
struct cli_tree;
struct cli_context;

inline constexpr uint32_t SHOW_SERVER_BACKLOG = 5;
inline constexpr uint32_t SHOW_SERVER_MODE = 0660;
inline constexpr uint32_t SHOW_SERVER_POOL_MAX = 100;

// The show server of a daemon: its open sessions (show_session records) and the command tree.
struct show_registry {
    vector *sessions;
    cli_tree *ctree;
};

// Claims the daemon's show socket "/tmp/.<name>_show" (exits with status 0 when another instance
// answers on it), listens on it and installs the library's common commands. 0; RESULT_ERROR
// when the socket cannot be bound (the daemon then runs without a show server); 0 and nothing
// done for a module without a show name.
int show_server_init(lib_globals *g);
// Closes the open sessions and the listener and frees the show server of g.
void show_server_finish(lib_globals *g);
// The read callback of an accepted show session (the show server's show_server_session_reader):
// reads one request and answers it.
int show_server_session_read(thread *t);
// Deferred answers: a show handler whose text needs a slow step (a pause, a program) calls
// show_session_defer from inside the handler, keeps the token, arranges its work and returns.
// The session stays open: what is printed through the context, then or later, is written as it
// comes, and show_session_deferred_finish ends the answer (the connection closes once the text
// is out). The session limits hold meanwhile: its unsent output must move within
// SHOW_SERVER_WRITE_STALL seconds, the whole answer must end within SHOW_SESSION_ANSWER_WAIT,
// and the session counts against the session cap; a client that hangs up ends it too. Once the
// session is gone the token finds nothing and the work is dropped. The handler's arguments are
// freed when it returns: the work keeps copies.
inline constexpr uint32_t SHOW_SESSION_ANSWER_WAIT = 30;  // seconds
// Marks the answer of the show command ctx runs as deferred; its token (never 0), or 0 when ctx
// is not a show session's running command (the handler then answers at once).
uint32_t show_session_defer(cli_context *ctx);
// The context of the deferred answer token, to print into; NULL once its session is gone.
cli_context *show_session_deferred_context(lib_globals *g, uint32_t token);
// Ends the deferred answer token: 0, or -1 when its session is gone.
int show_session_deferred_finish(lib_globals *g, uint32_t token);

// The show-socket path of a module ("/tmp/.mcdb_show"), or NULL.
const char *show_server_path(uint32_t module_id, char *buf, uint32_t size);
// The host and logging command sets and their configuration writers (CLI_MODE_AUX and
// CONFIG_MODE).
void show_server_install_host_commands(lib_globals *g);
