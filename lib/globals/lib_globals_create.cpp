// Creation and teardown of the library root record, in the order later steps rely on:
// the hook slots before anything is made, the log list before anything logs, the scheduler
// before the VRs (whose timers it holds), and the interface table last.
#include "lib/globals/lib_globals_create.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

#include "lib/agentx/agentx_session.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli_tree.h"
#include "lib/cli/fm_cli.h"
#include "lib/cli/show_session.h"
#include "lib/cli/vr_host.h"
#include "lib/filter/access_list.h"
#include "lib/filter/prefix_list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/lib_fm.h"
#include "lib/log/log.h"
#include "lib/msg/log_client.h"
#include "lib/msg/show_server.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/pidfile.h"
#include "platform/runner.h"

namespace {
// The runner's refusals under a system root go to the logger, which sits above the runner.
void run_refused_log(const char *program, const char *why)
{
    if (lib_globals_process != nullptr)
        zlog_error(lib_globals_process, "refused to run %s: %s", program, why);
    else
        std::fprintf(stderr, "refused to run %s: %s\n", program, why);
}

// Signals refused to a process that does not run the program expected (a stale pid file).
void signal_refused_log(const char *text)
{
    if (lib_globals_process != nullptr)
        zlog_warning(lib_globals_process, "%s", text);
    else
        std::fprintf(stderr, "%s\n", text);
}

// Lower rooms reach the rooms above them through these slots; every daemon gets the same.
void hook_slots_fill()
{
    vr_host_create_hook = vr_host_get;
    vr_host_delete_hook = vr_host_delete;
    vr_access_create_hook = access_list_vr_create;
    vr_access_finish_hook = access_list_vr_finish;
    vr_prefix_create_hook = prefix_list_vr_create;
    vr_prefix_finish_hook = prefix_list_vr_finish;
    zlog_log_server = {log_client_setup, log_client_teardown, vlog_send_record};
    show_server_session_reader = show_server_session_read;
    pal_run_set_refused_hook(run_refused_log);
    pal_signal_set_refused_hook(signal_refused_log);
}

// The scheduler's slow-callback reports go to the logger, which sits above the scheduler.
void slow_callback_log(lib_globals *g, const char *name, const char *activity, unsigned long ms)
{
    if (activity != nullptr && activity[0] != '\0')
        zlog_warning(g, "callback %s ran %lu ms handling \"%s\"", name, ms, activity);
    else
        zlog_warning(g, "callback %s ran %lu ms", name, ms);
}
}  // namespace

lib_globals *lib_globals_create(const char *progname)
{
    struct utsname names {};
    uname(&names);
    auto *g = static_cast<lib_globals *>(mfh_calloc(sizeof(lib_globals)));
    if (progname == nullptr) progname = "";
    hook_slots_fill();
    agentx_globals_init(g);  // first: a failed creation's teardown must find no socket 0

    std::snprintf(g->progname, sizeof g->progname, "%s", progname);
    if (zlog_module_list_init(g) < 0) goto fail;
    lib_module_bitmaps_init();
    std::snprintf(g->hostname, sizeof g->hostname, "%s", names.nodename);
    g->state &= static_cast<uint8_t>(~LIB_GLOBALS_FINISHING);

    {
        char text[80];
        g->version_banner = static_cast<char *>(mfh_calloc(100));
        std::snprintf(g->version_banner, 100, "\r\nSoftware%s", lib_show_version_text(text));
    }
    g->cwd = lib_save_cwd();
    if (g->cwd == nullptr) goto fail;
    g->ctree = cli_tree_create();
    g->master = thread_master_create();
    if (g->master == nullptr) goto fail;
    thread_set_slow_hook(slow_callback_log);

    g->fm = fm_context_create();
    fmCliInit(g);
    if (lib_globals_process == nullptr) lib_globals_process = g;

    if (vr_vectors_init(g) < 0 || if_master_init(g) < 0) goto fail;
    return g;

fail:
    lib_globals_finish(g);
    return nullptr;
}

int lib_globals_finish(lib_globals *g)
{
    if (g == nullptr) return 0;
    g->state |= LIB_GLOBALS_FINISHING;
    agentx_globals_finish(g);
    if (g->module_id != MODULE_ID_CFGM) cfgm_line_finish(g);
    show_server_finish(g);
    ifmd_client_free(g->ifmd);
    g->ifmd = nullptr;
    if_master_finish(g);
    vr_vectors_finish(g);
    zlog_globals_finish(g);
    std::free(g->version_banner);
    std::free(g->cwd);
    cli_tree_free(g->ctree);
    fm_context_free(g->fm);
    thread_programs_cancel(g);
    thread_master_finish(g->master);
    if (lib_globals_process == g) lib_globals_process = nullptr;
    std::free(g);
    return 0;
}
