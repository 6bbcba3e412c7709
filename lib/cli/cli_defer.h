// A command answer finished after its handler returned (from a timer or a program's completion),
// on whichever path ran the command: the configuration line's pending reply or a show socket's
// deferred answer. Handlers that may run on either path use this; the paths' own calls are
// cfgm_confses_pending* (cfgm_confses.h) and show_session_defer* (show_session.h).
#pragma once

#include <cstdint>

struct cli_context;
struct lib_globals;

enum : uint32_t {
    CLI_DEFERRED_NONE = 0,
    CLI_DEFERRED_LINE = 1,  // a pending reply on the configuration line
    CLI_DEFERRED_SHOW = 2,  // a deferred show-socket answer
};

// What the work keeps to reach its answer later (plain data: copy it freely).
struct cli_deferred {
    lib_globals *globals;
    uint32_t path;  // CLI_DEFERRED_*
    uint32_t token;
};

// From inside a handler: the answer of the command ctx runs is finished later. 0 and *d
// filled, or -1 when this context cannot answer later (a test's context, a command run per
// interface of a range): the handler then answers at once.
int cli_defer(cli_context *ctx, cli_deferred *d);
// The context to print the answer into (and, on the line, to set a sub-mode on); NULL once the
// line request or show session is gone: the work is then dropped.
cli_context *cli_deferred_context(const cli_deferred *d);
// Ends the answer with the handler result rc (on the line: the reply's code and result; on a
// show socket the result is not sent). 0, or -1 when the answer was dropped.
int cli_deferred_finish(const cli_deferred *d, int rc);
