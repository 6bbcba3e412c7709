// Deferred command answers: the dispatch between the configuration line's pending reply and the
// show socket's deferred answer, by the path the context belongs to.
#include "lib/cli/cli_defer.h"

#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_output.h"
#include "lib/cli/show_session.h"

// Lets a handler answer later by recording which path runs the command and a token for it. The
// path is recognised by comparing the context's output function with those of the configuration
// line and the show socket; the later calls dispatch on the recorded path, looking the context up
// afresh instead of keeping a pointer.
int cli_defer(cli_context *ctx, cli_deferred *d)
{
    if (ctx == nullptr || d == nullptr) return -1;
    *d = {cli_context_globals(ctx), CLI_DEFERRED_NONE, 0};
    if (ctx->out == cfgm_line_output) {
        d->token = cfgm_confses_pending(ctx);
        d->path = CLI_DEFERRED_LINE;
    } else if (ctx->out == vty_out) {
        d->token = show_session_defer(ctx);
        d->path = CLI_DEFERRED_SHOW;
    }
    // Token 0 means no deferral. Clearing the record makes later calls on it return null or -1.
    if (d->token != 0 && d->globals != nullptr) return 0;
    *d = {};
    return -1;
}

cli_context *cli_deferred_context(const cli_deferred *d)
{
    if (d == nullptr) return nullptr;
    if (d->path == CLI_DEFERRED_LINE) return cfgm_confses_pending_context(d->globals, d->token);
    if (d->path == CLI_DEFERRED_SHOW) return show_session_deferred_context(d->globals, d->token);
    return nullptr;
}

int cli_deferred_finish(const cli_deferred *d, int rc)
{
    if (d == nullptr) return -1;
    if (d->path == CLI_DEFERRED_LINE) return cfgm_confses_pending_reply(d->globals, d->token, rc);
    if (d->path == CLI_DEFERRED_SHOW) return show_session_deferred_finish(d->globals, d->token);
    return -1;
}
