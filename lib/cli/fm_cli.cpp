// Fault management's command and its start-up registration.
#include "lib/cli/fm_cli.h"

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/log/lib_fm.h"

namespace {
// "show proc-names": the program name of the daemon.
int show_proc_names(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    // Without an output function or globals nothing is printed, and the command still counts as
    // successful.
    if (ctx->out != nullptr && g != nullptr) ctx->out(ctx->out_arg, "%s\n", g->progname);
    return 0;
}

const char *const kProcNamesHelp[] = {"Show running system information",
                                      "Program name of this daemon", nullptr};
cli_command_def show_proc_names_def{
    "show proc-names", show_proc_names, kProcNamesHelp, 0, 0, {}, 0, 0};
}  // namespace

void fmCliInit(lib_globals *g)
{
    // g itself must not be null, since it is read here at once. The tree has to come first because
    // the next call installs into it.
    LIB_ASSERT_TEXT(g->ctree != nullptr, "ctree!=0", "fm/lib_fm_cli", __LINE__);
    cli_install_command_default(g->ctree, EXEC_MODE, &show_proc_names_def);
    fm_frec_setup(g->fm);
}
