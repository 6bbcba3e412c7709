// SSH server commands: enabling and disabling, port and login attempts (jobs answering through the
// deferred reply), debugging, the server shows and the SSH block of the running configuration.
#include "sysmd/aaa/sysm_ssh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/filter/access_list.h"
#include "lib/filter/access_list_iptables.h"
#include "lib/log/log.h"
#include "platform/sysroot.h"
#include "lib/net/vr.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_config_text.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

// Handlers for the SSH server commands, with the table that installs them. Enabling, disabling and
// port changes go to sysm_jobs_shared as chains of callbacks, and the last callback ends the job
// with sysm_job_finish; login attempts, debugging and the shows answer directly. All of them work
// on the one record from sysm_ssh_server_get, whose state decides what is allowed: port and login
// attempts change only while it is not 1. sysm_ssh_config_write emits the same lines as the
// running-config show, in an order that can be replayed.
int enable_print(sysm_job *job, int rc)
{
    switch (rc) {
        case 0:
            // Success prints a line as well, so a caller that wants silence on success must not
            // come here with 0, as the port command's restart does not.
            sysm_job_printf(job, "feature ssh\n");
            return 0;
        case SYSM_SSH_SERVICE_ALREADY_RUNNING_ERROR:
            sysm_job_printf(job, "%% SSH Service already Running\n");
            break;
        case SYSM_SSH_SERVER_KEY_NOT_PRESENT_ERROR:
            sysm_job_printf(job, "%% SSH server keys not found. Generate keys using: ssh key \n");
            break;
        default:
            sysm_job_printf(job, "%% Error in Service Enabling\n");
            break;
    }
    return 1;
}

// Port steps 3 to 6 (the server must be disabled): the access class's rules move one iptables
// program at a time (through the background runner unless the job runs in place), then the file
// and the record take the port; a refused port moves the rules back before the answer. The
// telnet port is checked for the port command only (step 4): "no ssh server port" goes back to
// 22 without it. k gets 0, or 1 after printing.
void port_change(sysm_job *job, uint16_t port, bool telnet_check, sysm_ssh_rc_fn k)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    // Tested when the job runs, not when the command is typed, because an earlier job may have
    // changed the state meanwhile. The port command's restart path clears state first and so
    // passes.
    if (s->state == 1) {
        sysm_job_printf(job, "ssh server is enabled. Disable ssh server to set port\n");
        return k(job, 1);
    }
    // Compares port numbers only, whether or not a socket is open there: with telnet configured on
    // 2323, "ssh server port 2323" is refused here.
    if (telnet_check && port == sysm_hook.telnet_port()) {
        sysm_job_printf(job, "%% Error: this port is used by telnet\n");
        return k(job, 1);
    }
    // Kept because setting the port overwrites the record, while both the rule move and the move
    // back need the old value. When port equals old the listening test is skipped, but the rest of
    // the sequence still runs.
    uint16_t old = s->port;
    // Tested before any rule moves, so a port in use changes nothing.
    if (port != old && sysm_tcp_port_listening(port, nullptr) == 1) {
        sysm_job_printf(job, "port specified is already in use \n");
        return k(job, 1);
    }
    // The new port comes first and the old one second. Going from 22 to 2222 passes (2222, 22),
    // and the move back further down passes (22, 2222).
    sysm_hook.mgmt_acl_port_move_submit(
        job->sync, SYSM_MGMT_SERVICE_SSH, port, old, [job, port, old, k](int moved) {
            // The file and the record are still untouched at this point, since only this callback
            // goes on to set the port.
            if (moved != 0) {
                // The access-list printer writes to a cli_context, so it gets a temporary one made
                // from the job instead of the command's own.
                cli_context tmp = sysm_job_text_context(job);
                access_list_print_error(&tmp, LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
                return k(job, 1);
            }
            // This tests the port again, which catches a socket opened on it while the rules were
            // moving.
            int rc = sysm_ssh_server_port_set(port);
            if (rc == 0) return k(job, 0);
            sysm_job_printf(job, rc == SYSM_PORT_IN_USE ? "port specified is already in use \n"
                                                        : "%% Error in Setting Parameters \n");
            // The rules go back to the old port before the answer.
            sysm_hook.mgmt_acl_port_move_submit(job->sync, SYSM_MGMT_SERVICE_SSH, old, port,
                                                [job, k](int) { k(job, 1); });
        });
}

// ---- commands ----

int cli_feature_ssh(cli_context *ctx, int, char **)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        // No state test is made here: a server that already runs comes back as a result code, and
        // enable_print turns the code into the message and the handler's 0 or 1.
        sysm_ssh_server_key_init(
            job, [](sysm_job *job, int rc) { sysm_job_finish(job, enable_print(job, rc)); });
    });
}

int cli_no_feature_ssh(cli_context *ctx, int, char **)
{
    // The running configuration contains "no feature ssh" whenever the server is off, so replaying
    // that line on a disabled server has to succeed quietly. The same command typed by a user gets
    // the error further down.
    if (cfgm_confses_saved_line(ctx) && sysm_ssh_server_get()->state == 0) return 0;
    // Copied out of ctx because the job may run after this handler has returned.
    uint32_t shell = ctx->shell_pid;
    return sysm_job_submit(&sysm_jobs_shared, ctx, [shell](sysm_job *job) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        // Comes before the state test and before anything changes, so a refused user leaves both
        // the record and sshd as they were.
        if (sysm_ssh_shell_is_ssh(shell)) {
            sysm_job_printf(job,
                            "%% Couldn't disable ssh: Current user is logged in through ssh \n");
            sysm_job_finish(job, 1);
            return;
        }
        if (s->state == 0) {
            sysm_job_printf(job, "%% SSH server is already disabled\n");
            sysm_job_finish(job, 1);
            return;
        }
        // Cleared before the stop is requested, so the record reads disabled while the stop is
        // under way. The callback must put 1 back on failure, or the record would call a running
        // server disabled.
        s->state = 0;
        pal_ssh_server_stop(job, false, [](sysm_job *job, int rc) {
            if (rc != 0) {
                sysm_ssh_server_get()->state = 1;
                sysm_job_printf(job, "%% Error in SSH Server Disabling\n");
                sysm_job_finish(job, 1);
                return;
            }
            sysm_job_finish(job, 0);
        });
    });
}

// Sets the port from the command line or from a replayed configuration line. Only a replayed line
// may stop and restart a running server; a typed command leaves restart false, and port_change
// then refuses it with the message to disable the server first.
int sysm_ssh_cli_port(cli_context *ctx, int argc, char **argv)
{
    int status = 0;
    // The number is argv[1], not argv[0], because the bracketed group in the command's syntax
    // passes its "port" keyword as an argument too.
    int value = argc >= 2 ? cli_parse_int(argv[1], &status) : -1;
    // The upper bound also protects the cast below: 65536 would wrap to 0 in a uint16_t. Port 22
    // is below the range, so the way back to it is "no ssh server port".
    if (argc < 2 || status != 0 || value < 1024 || value > 65535) {
        cli_say(ctx, "%% Invalid %s value\n", "port value");
        return 1;
    }
    uint16_t port = static_cast<uint16_t>(value);
    // Both tests are made here, while ctx is at hand; the job receives only the resulting flag.
    bool restart = cfgm_confses_saved_line(ctx) && sysm_ssh_server_get()->state == 1;
    return sysm_job_submit(&sysm_jobs_shared, ctx, [port, restart](sysm_job *job) {
        // Shared by both paths. stopped says whether this job took the server down and therefore
        // has to bring it back.
        auto body = [port](sysm_job *job, bool stopped) {
            port_change(job, port, true, [stopped](sysm_job *job, int rc) {
                if (!stopped) {
                    sysm_job_finish(job, rc);
                    return;
                }
                // The server stopped for the change comes back whatever the change gave.
                sysm_ssh_server_key_init(job, [rc](sysm_job *job, int erc) {
                    // Only a failed restart is reported, since enable_print(0) would add a
                    // "feature ssh" line to the answer of a port command.
                    if (erc != 0) enable_print(job, erc);
                    // A failed port change decides the result even when the restart works: rc 1
                    // with erc 0 gives 1. With rc 0, any nonzero erc also gives 1, and only two
                    // zeros give 0.
                    sysm_job_finish(job, rc != 0 ? rc : (erc != 0 ? 1 : 0));
                });
            });
        };
        if (!restart) {
            body(job, false);
            return;
        }
        pal_ssh_server_stop(job, true, [body](sysm_job *job, int rc) {
            // Has to happen before body, because port_change refuses while state is 1. If the stop
            // failed, state stays 1, so the change is refused and, with stopped false, no restart
            // is tried.
            if (rc == 0) sysm_ssh_server_get()->state = 0;
            body(job, rc == 0);
        });
    });
}

int cli_no_ssh_port(cli_context *ctx, int, char **)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        // Passes false to leave out the telnet comparison. There is no restart path here, so a
        // running server makes the command fail.
        port_change(job, SSH_DEFAULT_PORT, false,
                    [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

// Common to the setting command and its "no" form. It runs directly in the handler without a job,
// so the result is known on return.
int login_attempts_set(cli_context *ctx, int value)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    // Checked before the narrowing cast, so a value such as 257 is refused instead of being stored
    // as 1.
    if (value < 1 || value > 3) {
        cli_say(ctx, "enter ssh login attempts value between 1-3 \n");
        return 1;
    }
    if (s->state == 1) {
        cli_say(ctx, "ssh server is enabled. Disable ssh server to set login-attempts\n");
        return 1;
    }
    // The refresh works from the record, so the new value must be stored before the call. The old
    // one is put back on failure, so a refused setting does not show up later in the
    // configuration.
    uint8_t old = s->login_attempts;
    s->login_attempts = static_cast<uint8_t>(value);
    if (pal_ssh_server_refresh(s) != 0) {
        s->login_attempts = old;
        cli_say(ctx, "%% Error in Setting Parameters\n");
        return 1;
    }
    return 0;
}

int cli_login_attempts(cli_context *ctx, int argc, char **argv)
{
    int status = 0;
    int value = argc >= 1 ? cli_parse_int(argv[0], &status) : -1;
    // The argc test is needed as well: with no argument the parser is not called and status stays
    // 0, leaving -1 as the value.
    if (argc < 1 || status != 0) {
        cli_say(ctx, "%% Invalid %s value\n", "login attempts");
        return 1;
    }
    return login_attempts_set(ctx, value);
}

int cli_no_login_attempts(cli_context *ctx, int, char **)
{
    // Goes through the same checks as a typed value, so it is also refused while the server is
    // enabled.
    return login_attempts_set(ctx, SSH_DEFAULT_LOGIN_ATTEMPTS);
}

int cli_debug_ssh(cli_context *, int, char **)
{
    // Debugging is bit 0 of the field; the OR leaves the other bits alone.
    sysm_ssh_server_get()->debug |= 1;
    return 0;
}

int cli_no_debug_ssh(cli_context *, int, char **)
{
    sysm_ssh_debug_off();
    return 0;
}

int cli_show_debug_ssh(cli_context *ctx, int, char **)
{
    cli_say(ctx, (sysm_ssh_server_get()->debug & 1) != 0 ? "ssh server debugging enabled \n"
                                                         : "ssh server debugging disabled \n");
    return 0;
}

int cli_show_ssh_server(cli_context *ctx, int, char **)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1)
        cli_say(ctx, "ssh server enabled port: %d\n", s->port);
    else
        cli_say(ctx, "ssh server disabled port:%d\n", s->port);
    cli_say(ctx, "authentication-retries %d\n", s->login_attempts);
    return 0;
}

// Builds the same lines as sysm_ssh_config_write, but prints them to the session. A setting added
// to one must be added to the other, or the show and the written configuration will differ.
int cli_show_running_ssh(cli_context *ctx, int, char **)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    std::string text;
    // Large enough for the longest line: "ssh server port 65535" with its newline is 22
    // characters.
    char line[64];
    if (s->login_attempts != SSH_DEFAULT_LOGIN_ATTEMPTS) {
        snprintf(line, sizeof line, "ssh login-attempts %d\n", s->login_attempts);
        text += line;
    }
    if (s->port != SSH_DEFAULT_PORT) {
        snprintf(line, sizeof line, "ssh server port %d\n", s->port);
        text += line;
    }
    // The state line comes last because login attempts are refused once the server is enabled;
    // placed first, "feature ssh" would block the attempts line on replay.
    text += s->state == 1 ? "feature ssh\n" : "no feature ssh\n";
    cli_say(ctx, "%s", text.c_str());
    return 0;
}

#define H_NO "Negate a command or set its defaults"
#define H_SHOW "Show running system information"
// Each help array has one string per word of its command's syntax, in order, and ends with
// nullptr. Changing the number of words in a command means changing its array too.
const char *const kFeatureHelp[] = {"Enable a feature", "Enable SSH server", nullptr};
const char *const kNoFeatureHelp[] = {H_NO, "Disable a feature", "Disable SSH server", nullptr};
const char *const kPortHelp[] = {"Configure SSH", "SSH server", "TCP port of the SSH server",
                                 "Port number", nullptr};
const char *const kNoPortHelp[] = {H_NO, "Configure SSH", "SSH server",
                                   "TCP port of the SSH server", nullptr};
const char *const kAttemptsHelp[] = {"Configure SSH", "Login attempts allowed",
                                     "number of retries <1-3>", nullptr};
const char *const kNoAttemptsHelp[] = {H_NO, "Configure SSH", "Login attempts allowed", nullptr};
const char *const kDebugHelp[] = {"Debugging functions", "SSH", "SSH server", nullptr};
const char *const kNoDebugHelp[] = {H_NO, "Debugging functions", "SSH", "SSH server", nullptr};
const char *const kShowDebugHelp[] = {H_SHOW, "Debugging status", "SSH server", nullptr};
const char *const kShowServerHelp[] = {H_SHOW, "SSH information", "SSH server", nullptr};
const char *const kShowRunHelp[] = {H_SHOW, "Current Operating configuration", "SSH information",
                                    "SSH server", nullptr};

CLI_CMD(feature_def, "feature ssh", cli_feature_ssh, kFeatureHelp);
CLI_CMD(no_feature_def, "no feature ssh", cli_no_feature_ssh, kNoFeatureHelp);
// The range in the syntax repeats the limits that the handler tests, so both have to change
// together.
CLI_CMD(port_def, "ssh server (port <1024-65535>)", sysm_ssh_cli_port, kPortHelp);
CLI_CMD(no_port_def, "no ssh server port", cli_no_ssh_port, kNoPortHelp);
CLI_CMD(attempts_def, "ssh login-attempts RETRIES", cli_login_attempts, kAttemptsHelp);
CLI_CMD(no_attempts_def, "no ssh login-attempts", cli_no_login_attempts, kNoAttemptsHelp);
CLI_CMD(debug_def, "debug ssh server", cli_debug_ssh, kDebugHelp);
CLI_CMD(no_debug_def, "no debug ssh server", cli_no_debug_ssh, kNoDebugHelp);
CLI_CMD(show_debug_def, "show debug ssh-server", cli_show_debug_ssh, kShowDebugHelp);
CLI_CMD(show_server_def, "show ssh server", cli_show_ssh_server, kShowServerHelp);
CLI_CMD(show_run_def, "show running-config ssh server", cli_show_running_ssh, kShowRunHelp);
// A second definition of the same show with the same handler: one is installed in exec mode, the
// other in configuration mode.
CLI_CMD(show_run_config_def, "show running-config ssh server", cli_show_running_ssh, kShowRunHelp);

}  // namespace

// Settings go into configuration mode and shows into exec mode, where the running-config show
// needs the enable privilege. The debug switches go into the internal exec mode. The key commands
// are installed last, so a caller needs only this function.
void sysm_ssh_commands_install(cli_tree *t)
{
    for (cli_command_def *d :
         {&feature_def, &no_feature_def, &port_def, &no_port_def, &attempts_def, &no_attempts_def})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_server_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_ENABLE, 0, &show_run_def);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &show_run_config_def);
    cli_install_command_default(t, EXEC_MODE, &show_debug_def);
    cli_install_command_default(t, CLI_MODE_EXEC_INTERNAL, &debug_def);
    cli_install_command_default(t, CLI_MODE_EXEC_INTERNAL, &no_debug_def);
    sysm_ssh_key_commands_install(t);
}

void sysm_ssh_config_write(cli_context *ctx)
{
    const sysm_ssh_server *s = sysm_ssh_server_get();
    // The configuration may be written before the module has a record; the block is then left out
    // altogether.
    if (s == nullptr) return;
    // The values are read inside the callback. Defaults are skipped: port 22 with 3 attempts gives
    // the state line alone, while port 2222 adds "ssh server port 2222" before it.
    sysm_config_block(ctx, [s](cfgbuf *buf) {
        if (s->login_attempts != SSH_DEFAULT_LOGIN_ATTEMPTS)
            cfgbuf_printf(buf, "ssh login-attempts %d\n", int(s->login_attempts));
        if (s->port != SSH_DEFAULT_PORT) cfgbuf_printf(buf, "ssh server port %d\n", int(s->port));
        cfgbuf_printf(buf, s->state == 1 ? "feature ssh\n" : "no feature ssh\n");
    });
}
