// The telnet server's commands: "feature telnet", the port and its "no" form (jobs of the
// module's queue, the answer deferred), the shows, debugging and the running-configuration block.
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/filter/access_list.h"
#include "sysmd/aaa/pal_telnet.h"
#include "sysmd/sysm_config_text.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"

namespace {

// The syntax string of d_port carries the same range, so both change together. The default 23 lies
// below it: "telnet server port 23" is refused, and the "no" form is the way back to 23.
constexpr int kPortMin = 1024;
constexpr int kPortMax = 65535;

// Messages gather in the job's text, since the steps get no cli_context from the handler and can
// run after it has returned.
void say(sysm_job *job, const char *text)
{
    job->text += text;
}

// The enable's answer: k gets the handler result after its message.
void feature_steps(sysm_job *job, sysm_telnet_step_fn k)
{
    // The callback holds k by value because it may run after feature_steps has returned. Each case
    // calls k once, so the caller can end the job there.
    sysm_telnet_enable_steps(job, [job, k](int rc) {
        switch (rc) {
            case 0:
                return k(0);
            case SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR:
                say(job, "telnet server is already running\n");
                return k(1);
            default:
                say(job, "Error in Service Enabling\n");
                return k(1);
        }
    });
}

int feature_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    // The record starts out enabled, so a saved "feature telnet" line normally finds nothing to
    // do. It succeeds quietly here instead of risking the "already running" answer and its result
    // 1.
    if (cfgm_confses_saved_line(ctx) && t != nullptr && t->state == SYSM_TELNET_ENABLED) return 0;
    return sysm_job_submit(&sysm_telnet_jobs, ctx, [](sysm_job *job) {
        feature_steps(job, [job](int rc) { sysm_job_finish(job, rc); });
    });
}

int no_feature_telnet(cli_context *ctx, int, char **)
{
    // Read while ctx is at hand; the job takes only the number along. The disable steps use it to
    // refuse an operator who would cut off their own telnet login.
    pid_t shell = sysm_telnet_shell_pid(ctx);
    return sysm_job_submit(&sysm_telnet_jobs, ctx, [shell](sysm_job *job) {
        sysm_telnet_disable_steps(job, shell, [job](int rc) { sysm_job_finish(job, rc); });
    });
}

// Steps shared by the port command and its "no" form: the rules move first, then the record and
// telnetd; a refusal leaves rules, record and server on the old port. The SSH port is checked
// for the port command only: "no telnet server port" goes back to 23 without it. k gets 0 or 1
// after the message.
void port_change(sysm_job *job, uint32_t port, bool ssh_check, sysm_telnet_step_fn k)
{
    sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr) return k(1);
    // The port moves only while the record says disabled. telnet_server_port relies on this test:
    // it marks the record disabled before coming here with a saved line.
    if (t->state == SYSM_TELNET_ENABLED) {
        say(job, "telnet server is enabled. Disable telnet server to set port\n");
        return k(1);
    }
    if (ssh_check && port == sysm_hook.ssh_port()) {
        say(job, "% Error: this port is used by ssh\n");
        return k(1);
    }
    // Kept as a number because the record's port is overwritten further on and the way back needs
    // it. From 23 to 2023, the rules move 23 to 2023, then the record follows; if that fails, the
    // record gets 23 again and the rules move 2023 to 23.
    uint32_t old = t->port;
    // Tested before the rules move, so a refused port leaves them where they are.
    if (port != old && sysm_tcp_port_in_use(port)) {
        say(job, "port specified is already in use \n");
        return k(1);
    }
    // The new port comes before the old one in the arguments; the way back below swaps them.
    sysm_hook.mgmt_acl_port_move_submit(
        job->sync, SYSM_MGMT_SERVICE_TELNET, int(port), int(old), [job, port, old, k](int moved) {
            if (moved != 0) {
                // The error printer wants a cli_context, so one is made that writes into the job's
                // text. Record and telnetd have not been touched yet, so there is nothing to undo.
                cli_context c = sysm_job_text_context(job);
                access_list_print_error(&c, LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
                return k(1);
            }
            // These steps test the port again, so SYSM_PORT_IN_USE can still come back if another
            // program took it while the rules were moving.
            sysm_telnet_port_set_steps(job, port, [job, port, old, k](int rc) {
                if (rc == 0) return k(0);
                // The record is looked up afresh, since programs may have run since the first
                // lookup. Writing the old port changes nothing if the record never took the new
                // one.
                if (sysm_telnet_server *t = sysm_telnet_server_get()) t->port = old;
                say(job, rc == SYSM_PORT_IN_USE ? "port specified is already in use \n"
                                                : "Error in Setting Parameters\n");
                // The rules go back to the old port before the answer.
                sysm_hook.mgmt_acl_port_move_submit(job->sync, SYSM_MGMT_SERVICE_TELNET, int(old),
                                                    int(port), [k](int) { k(1); });
            });
        });
}

int telnet_server_port(cli_context *ctx, int argc, char **argv)
{
    if (sysm_telnet_server_get() == nullptr || argc < 1) return 1;
    int status = -1;
    // The port is the last word of the command. The range test comes before the cast to unsigned,
    // so a negative number is refused and cannot wrap into a large port.
    int value = cli_parse_int(argv[argc - 1], &status);
    if (status != 0 || value < kPortMin || value > kPortMax) {
        if (ctx != nullptr && ctx->out != nullptr)
            cli_say(ctx, "%% Invalid %s value\n", "port value");
        return 1;
    }
    // Asked before the job is submitted, because the steps do not hold ctx.
    bool saved = cfgm_confses_saved_line(ctx);
    auto port = uint32_t(value);
    return sysm_job_submit(&sysm_telnet_jobs, ctx, [saved, port](sysm_job *job) {
        sysm_telnet_server *t = sysm_telnet_server_get();
        if (t == nullptr) return sysm_job_finish(job, 1);
        // A line without an operator's shell (the saved configuration) may move a running
        // server: it is stopped around the change and started again whatever the change gives.
        auto change = [job, port](bool restart) {
            port_change(job, port, true, [job, restart](int rc) {
                if (!restart) return sysm_job_finish(job, rc);
                // The restart's result can only worsen the answer: a refused change (1) followed
                // by a good start still ends with 1, and a good change followed by a failed start
                // ends with 1 as well.
                feature_steps(job, [job, rc](int frc) { sysm_job_finish(job, frc != 0 ? 1 : rc); });
            });
        };
        // An operator's line on an enabled server also goes this way, and port_change answers it
        // with the request to disable the server first.
        if (!saved || t->state != SYSM_TELNET_ENABLED) return change(false);
        pal_telnet_control_steps(job, false, [change](int rc) {
            sysm_telnet_server *t = sysm_telnet_server_get();
            bool restart = rc == 0 && t != nullptr;
            // Set only after telnetd was stopped. When the stop failed the record stays enabled,
            // so port_change refuses the change and no restart follows.
            if (restart) t->state = SYSM_TELNET_DISABLED;
            change(restart);
        });
    });
}

int no_telnet_server_port(cli_context *ctx, int, char **)
{
    if (sysm_telnet_server_get() == nullptr) return 1;
    return sysm_job_submit(&sysm_telnet_jobs, ctx, [](sysm_job *job) {
        // An enabled server is refused here even for a saved line, as this form has no stop and
        // restart around the change.
        port_change(job, SYSM_TELNET_PORT_DEFAULT, false,
                    [job](int rc) { sysm_job_finish(job, rc); });
    });
}

int show_telnet_server(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    cli_say(ctx,
            t->state == SYSM_TELNET_ENABLED ? "telnet server enabled port: %d\n"
                                            : "telnet server disabled port: %d\n",
            int(t->port));
    return 0;
}

int show_running_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    cli_say(ctx, t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    if (t->port != SYSM_TELNET_PORT_DEFAULT) cli_say(ctx, "telnet server port %d\n", int(t->port));
    return 0;
}

int show_debug_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    // Without a record, debugging is reported as disabled.
    bool on = t != nullptr && t->debug != 0;
    cli_say(ctx, on ? "telnet server debugging enabled \n" : "telnet server debugging disabled \n");
    return 0;
}

int debug_telnet(cli_context *, int, char **)
{
    if (sysm_telnet_server *t = sysm_telnet_server_get()) t->debug |= SYSM_TELNET_DEBUG;
    return 0;
}

int no_debug_telnet(cli_context *, int, char **)
{
    sysm_telnet_debug_off();
    return 0;
}

const char kNo[] = "Negate a command or set its defaults";
const char kFeature[] = "Enable or disable a feature";
const char kTelnet[] = "Telnet";
const char kServer[] = "Telnet server";
const char kPort[] = "Telnet server port";
const char kPortNum[] = "Port number";
const char kShow[] = "Show running system information";
const char kRunning[] = "Current operating configuration";
const char kDebug[] = "Debugging functions (see also 'undebug')";

// One help text for each word of the command, in order, ended by nullptr. A word added to a
// command's syntax needs its text at the same place here.
const char *const h_feature[] = {kFeature, "Enable telnet server", nullptr};
const char *const h_no_feature[] = {kNo, kFeature, "Disable telnet server", nullptr};
const char *const h_port[] = {kTelnet, kServer, kPort, kPortNum, nullptr};
const char *const h_no_port[] = {kNo, kTelnet, kServer, kPort, nullptr};
const char *const h_show[] = {kShow, kTelnet, kServer, nullptr};
const char *const h_show_run[] = {kShow, kRunning, kTelnet, kServer, nullptr};
const char *const h_show_debug[] = {kShow, kDebug, "Telnet server debugging", nullptr};
const char *const h_debug[] = {kDebug, kTelnet, kServer, nullptr};
const char *const h_no_debug[] = {kNo, kDebug, kTelnet, kServer, nullptr};

cli_command_def d_feature{"feature telnet", feature_telnet, h_feature, 0, 0, {}, 0, 0};
cli_command_def d_no_feature{"no feature telnet", no_feature_telnet, h_no_feature, 0, 0, {}, 0, 0};
cli_command_def d_port{
    "telnet server (port <1024-65535>)", telnet_server_port, h_port, 0, 0, {}, 0, 0};
cli_command_def d_no_port{
    "no telnet server port", no_telnet_server_port, h_no_port, 0, 0, {}, 0, 0};
cli_command_def d_show{"show telnet server", show_telnet_server, h_show, 0, 0, {}, 0, 0};
cli_command_def d_show_run{
    "show running-config telnet server", show_running_telnet, h_show_run, 0, 0, {}, 0, 0};
cli_command_def d_show_debug{
    "show debug telnet-server", show_debug_telnet, h_show_debug, 0, 0, {}, 0, 0};
cli_command_def d_debug{"debug telnet server", debug_telnet, h_debug, 0, 0, {}, 0, 0};
cli_command_def d_no_debug{"no debug telnet server", no_debug_telnet, h_no_debug, 0, 0, {}, 0, 0};

}  // namespace

void sysm_telnet_cli_install(cli_tree *tree)
{
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_feature);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_no_feature);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 1, &d_port);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 1, &d_no_port);
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show);
    // The same definition is installed twice: EXEC_MODE asks for CLI_PRIV_ENABLE, CONFIG_MODE for
    // CLI_PRIV_NORMAL.
    cli_install_command(tree, EXEC_MODE, CLI_PRIV_ENABLE, 0, &d_show_run);
    cli_install_command(tree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_show_run);
    cli_install_command_default(tree, EXEC_MODE, &d_show_debug);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_debug);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_no_debug);
}

void sysm_telnet_config_write(cli_context *ctx)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr) return;
    sysm_config_block(ctx, [t](cfgbuf *buf) {
        if (t->port != SYSM_TELNET_PORT_DEFAULT)
            cfgbuf_printf(buf, "telnet server port %d\n", int(t->port));
        // Written in both states: the record starts out enabled, so leaving out "no feature
        // telnet" would bring a disabled server back at the next start. With port 2023 and the
        // server disabled, the block is "telnet server port 2023", then "no feature telnet".
        cfgbuf_printf(buf,
                      t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    });
}
