// The SSH server module (module 2): the record, start-up sync with a running sshd, enabling and
// disabling, port and login attempts, debugging, and the server shows.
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
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/aaa/sysm_config_text.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

// The record lives until shutdown, which no path of the daemon calls: kept reachable here.
sysm_ssh_server *ssh_kept;

using rc_fn = std::function<void(sysm_job *job, int rc)>;

// start-stop-daemon --stop, "pkill sshd" when sessions are not kept, then the wait for sshd to
// be gone. next gets 0 or RESULT_ERROR (the stop's status).
void pal_ssh_server_stop(sysm_job *job, bool keep_sessions, rc_fn next)
{
    sysm_job_program(
        job, {"start-stop-daemon", "-x", SSH_SSHD_PATH, "--stop"},
        [keep_sessions, next](sysm_job *job, int status, const std::string &) {
            int rc = 0;
            if (status != 0) {
                SSH_LOG(zlog_error, "pal_ssh_server_stop:Failed to stop ssh server \n");
                rc = RESULT_ERROR;
            } else {
                SSH_LOG(zlog_info, "pal_ssh_server_stop:ssh server stopped successfully\n");
            }
            auto wait = [rc, next](sysm_job *job, int, const std::string &) {
                sysm_job_poll_gone(job, "sshd", SSH_STOP_POLL_MS, SSH_STOP_WAIT_MS,
                                   [rc, next](sysm_job *job, int gone, const std::string &) {
                                       if (gone != 0)
                                           SSH_LOG(zlog_error, "sshd still runs after the stop");
                                       next(job, rc);
                                   });
            };
            if (keep_sessions)
                wait(job, 0, "");
            else
                sysm_job_program(job, {"pkill", "sshd"}, wait);
        });
}

// One host-key pair made when either of its files is missing; next gets whether the pair is
// present afterwards.
void keygen_missing(sysm_job *job, uint8_t bit, std::function<void(sysm_job *)> next)
{
    std::string key = sysm_ssh_host_key_path(bit);
    if ((sysm_ssh_host_keys_present() & bit) != 0) {
        next(job);
        return;
    }
    unlink(key.c_str());
    unlink((key + ".pub").c_str());
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t"};
    if (bit == SSH_KEY_RSA) {
        args.insert(args.end(), {"rsa", "-N", "", "-f", key});
    } else {
        args.insert(args.end(), {"ecdsa", "-b", "384", "-N", "", "-f", key});
    }
    sysm_job_program(job, args, [bit, next](sysm_job *job, int status, const std::string &) {
        const char *type = bit == SSH_KEY_RSA ? "RSA" : "ECDSA";
        if (status != 0)
            SSH_LOG(zlog_error, "sysm_ssh_server_key_init: %s to generate %s HOST key \n",
                    bit == SSH_KEY_RSA ? "Failed" : "failed", type);
        else if ((sysm_ssh_host_keys_present() & bit) == 0)
            SSH_LOG(zlog_error,
                    "sysm_ssh_server_key_init: %s key generation reported success but key files "
                    "not found \n",
                    type);
        next(job);
    });
}

// "start-stop-daemon --start"; a failure puts the state back to disabled. next gets 0 or
// SYSM_SSH_SERVICE_ERROR.
void pal_ssh_server_start(sysm_job *job, rc_fn next)
{
    sysm_job_program(
        job, {"start-stop-daemon", "-x", SSH_SSHD_PATH, "--start"},
        [next](sysm_job *job, int status, const std::string &) {
            if (status != 0) {
                SSH_LOG(zlog_error, "pal_ssh_server_start:Failed to start ssh server \n");
                sysm_ssh_server_get()->state = 0;
                next(job, SYSM_SSH_SERVICE_ERROR);
                return;
            }
            SSH_LOG(zlog_info, "pal_ssh_server_start:ssh server started successfully\n");
            next(job, 0);
        });
}

// Enabling as steps: host keys when none, then sshd started.
void sysm_ssh_server_key_init(sysm_job *job, rc_fn next)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1) {
        next(job, SYSM_SSH_SERVICE_ALREADY_RUNNING_ERROR);
        return;
    }
    auto start = [next](sysm_job *job) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        s->host_key_flags = sysm_ssh_host_keys_present();
        if (s->host_key_flags == 0) {
            next(job, SYSM_SSH_SERVER_KEY_NOT_PRESENT_ERROR);
            return;
        }
        s->state = 1;
        pal_ssh_server_start(job, next);
    };
    if (sysm_ssh_host_keys_present() != 0) {
        start(job);
        return;
    }
    // A clean image has no key folder.
    std::string dir = pal_sysroot(SSH_KEYS_DIR);
    pal_mkdir_p(dir.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    keygen_missing(job, SSH_KEY_RSA,
                   [start](sysm_job *job) { keygen_missing(job, SSH_KEY_ECDSA, start); });
}

int enable_print(sysm_job *job, int rc)
{
    switch (rc) {
        case 0:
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
void port_change(sysm_job *job, uint16_t port, bool telnet_check, rc_fn k)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1) {
        sysm_job_printf(job, "ssh server is enabled. Disable ssh server to set port\n");
        return k(job, 1);
    }
    if (telnet_check && port == sysm_hook.telnet_port()) {
        sysm_job_printf(job, "%% Error: this port is used by telnet\n");
        return k(job, 1);
    }
    uint16_t old = s->port;
    // Tested before any rule moves, so a port in use changes nothing.
    if (port != old && sysm_tcp_port_listening(port, nullptr) == 1) {
        sysm_job_printf(job, "port specified is already in use \n");
        return k(job, 1);
    }
    sysm_mgmt_acl_port_move_submit(
        job->sync, SYSM_MGMT_SERVICE_SSH, port, old, [job, port, old, k](int moved) {
            if (moved != 0) {
                cli_context tmp = sysm_job_text_context(job);
                access_list_print_error(&tmp, LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
                return k(job, 1);
            }
            int rc = sysm_ssh_server_port_set(port);
            if (rc == 0) return k(job, 0);
            sysm_job_printf(job, rc == SYSM_PORT_IN_USE ? "port specified is already in use \n"
                                                        : "%% Error in Setting Parameters \n");
            // The rules go back to the old port before the answer.
            sysm_mgmt_acl_port_move_submit(job->sync, SYSM_MGMT_SERVICE_SSH, old, port,
                                           [job, k](int) { k(job, 1); });
        });
}

// ---- commands ----

int cli_feature_ssh(cli_context *ctx, int, char **)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        sysm_ssh_server_key_init(
            job, [](sysm_job *job, int rc) { sysm_job_finish(job, enable_print(job, rc)); });
    });
}

int cli_no_feature_ssh(cli_context *ctx, int, char **)
{
    if (cfgm_confses_saved_line(ctx) && sysm_ssh_server_get()->state == 0) return 0;
    uint32_t shell = ctx->shell_pid;
    return sysm_job_submit(&sysm_jobs_shared, ctx, [shell](sysm_job *job) {
        sysm_ssh_server *s = sysm_ssh_server_get();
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

int sysm_ssh_cli_port(cli_context *ctx, int argc, char **argv)
{
    int status = 0;
    int value = argc >= 2 ? cli_parse_int(argv[1], &status) : -1;
    if (argc < 2 || status != 0 || value < 1024 || value > 65535) {
        ctx->out(ctx->out_arg, "%% Invalid %s value\n", "port value");
        return 1;
    }
    uint16_t port = static_cast<uint16_t>(value);
    bool restart = cfgm_confses_saved_line(ctx) && sysm_ssh_server_get()->state == 1;
    return sysm_job_submit(&sysm_jobs_shared, ctx, [port, restart](sysm_job *job) {
        auto body = [port](sysm_job *job, bool stopped) {
            port_change(job, port, true, [stopped](sysm_job *job, int rc) {
                if (!stopped) {
                    sysm_job_finish(job, rc);
                    return;
                }
                // The server stopped for the change comes back whatever the change gave.
                sysm_ssh_server_key_init(job, [rc](sysm_job *job, int erc) {
                    if (erc != 0) enable_print(job, erc);
                    sysm_job_finish(job, rc != 0 ? rc : (erc != 0 ? 1 : 0));
                });
            });
        };
        if (!restart) {
            body(job, false);
            return;
        }
        pal_ssh_server_stop(job, true, [body](sysm_job *job, int rc) {
            if (rc == 0) sysm_ssh_server_get()->state = 0;
            body(job, rc == 0);
        });
    });
}

int cli_no_ssh_port(cli_context *ctx, int, char **)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        port_change(job, SSH_DEFAULT_PORT, false,
                    [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

int login_attempts_set(cli_context *ctx, int value)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (value < 1 || value > 3) {
        ctx->out(ctx->out_arg, "enter ssh login attempts value between 1-3 \n");
        return 1;
    }
    if (s->state == 1) {
        ctx->out(ctx->out_arg, "ssh server is enabled. Disable ssh server to set login-attempts\n");
        return 1;
    }
    uint8_t old = s->login_attempts;
    s->login_attempts = static_cast<uint8_t>(value);
    if (pal_ssh_server_refresh(s) != 0) {
        s->login_attempts = old;
        ctx->out(ctx->out_arg, "%% Error in Setting Parameters\n");
        return 1;
    }
    return 0;
}

int cli_login_attempts(cli_context *ctx, int argc, char **argv)
{
    int status = 0;
    int value = argc >= 1 ? cli_parse_int(argv[0], &status) : -1;
    if (argc < 1 || status != 0) {
        ctx->out(ctx->out_arg, "%% Invalid %s value\n", "login attempts");
        return 1;
    }
    return login_attempts_set(ctx, value);
}

int cli_no_login_attempts(cli_context *ctx, int, char **)
{
    return login_attempts_set(ctx, SSH_DEFAULT_LOGIN_ATTEMPTS);
}

int cli_debug_ssh(cli_context *, int, char **)
{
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
    ctx->out(ctx->out_arg, (sysm_ssh_server_get()->debug & 1) != 0
                               ? "ssh server debugging enabled \n"
                               : "ssh server debugging disabled \n");
    return 0;
}

int cli_show_ssh_server(cli_context *ctx, int, char **)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s->state == 1)
        ctx->out(ctx->out_arg, "ssh server enabled port: %d\n", s->port);
    else
        ctx->out(ctx->out_arg, "ssh server disabled port:%d\n", s->port);
    ctx->out(ctx->out_arg, "authentication-retries %d\n", s->login_attempts);
    return 0;
}

int cli_show_running_ssh(cli_context *ctx, int, char **)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    std::string text;
    char line[64];
    if (s->login_attempts != SSH_DEFAULT_LOGIN_ATTEMPTS) {
        snprintf(line, sizeof line, "ssh login-attempts %d\n", s->login_attempts);
        text += line;
    }
    if (s->port != SSH_DEFAULT_PORT) {
        snprintf(line, sizeof line, "ssh server port %d\n", s->port);
        text += line;
    }
    text += s->state == 1 ? "feature ssh\n" : "no feature ssh\n";
    ctx->out(ctx->out_arg, "%s", text.c_str());
    return 0;
}

#define H_NO "Negate a command or set its defaults"
#define H_SHOW "Show running system information"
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
CLI_CMD(port_def, "ssh server (port <1024-65535>)", sysm_ssh_cli_port, kPortHelp);
CLI_CMD(no_port_def, "no ssh server port", cli_no_ssh_port, kNoPortHelp);
CLI_CMD(attempts_def, "ssh login-attempts RETRIES", cli_login_attempts, kAttemptsHelp);
CLI_CMD(no_attempts_def, "no ssh login-attempts", cli_no_login_attempts, kNoAttemptsHelp);
CLI_CMD(debug_def, "debug ssh server", cli_debug_ssh, kDebugHelp);
CLI_CMD(no_debug_def, "no debug ssh server", cli_no_debug_ssh, kNoDebugHelp);
CLI_CMD(show_debug_def, "show debug ssh-server", cli_show_debug_ssh, kShowDebugHelp);
CLI_CMD(show_server_def, "show ssh server", cli_show_ssh_server, kShowServerHelp);
CLI_CMD(show_run_def, "show running-config ssh server", cli_show_running_ssh, kShowRunHelp);
CLI_CMD(show_run_config_def, "show running-config ssh server", cli_show_running_ssh, kShowRunHelp);

void commands_install(cli_tree *t)
{
    for (cli_command_def *d :
         {&feature_def, &no_feature_def, &port_def, &no_port_def, &attempts_def, &no_attempts_def})
        cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &show_server_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_ENABLE, 0, &show_run_def);
    cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &show_run_config_def);
    cli_install_command_default(t, CLI_MODE_EXEC, &show_debug_def);
    cli_install_command_default(t, CLI_MODE_EXEC_INTERNAL, &debug_def);
    cli_install_command_default(t, CLI_MODE_EXEC_INTERNAL, &no_debug_def);
    sysm_ssh_key_commands_install(t);
}

void sync_failed()
{
    SSH_LOG(zlog_critical, "sysm_ssh_server_init:Error is syncing sysmd and ssh config file\n");
}

// Start-up with sshd running: it is stopped (sessions kept) and the file gets the record's port
// and login attempts.
void startup_sync(sysm_job *job)
{
    pal_ssh_server_stop(job, true, [](sysm_job *job, int rc) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        if (rc != 0 || s == nullptr || sysm_ssh_server_port_set(s->port) != 0 ||
            pal_ssh_server_refresh(s) != 0) {
            if (s != nullptr) sync_failed();
            sysm_job_finish(job, 1);
            return;
        }
        sysm_job_finish(job, 0);
    });
}

}  // namespace

sysm_ssh_server *sysm_ssh_server_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_ssh_server *>(sysm_gp->module_data->ssh);
}

uint8_t sysm_ssh_key_type_bit(const char *name)
{
    if (name == nullptr) return SSH_KEY_DEFAULT;
    if (strcmp(name, "rsa") == 0) return SSH_KEY_RSA;
    if (strcmp(name, "dsa") == 0) return SSH_KEY_DSA;
    if (strcmp(name, "ecdsa384") == 0) return SSH_KEY_ECDSA;
    return SSH_KEY_INVALID;
}

// The access class the AAA model binds to SSH, looked up among the access lists of VR 0.
access_list *sysm_ssh_access_class()
{
    sysm_aaa_master *aaa = sysm_aaa_master_get();
    lib_globals *g = sysm_lib_globals();
    if (aaa == nullptr || g == nullptr || aaa->ssh_access_class[0] == '\0') return nullptr;
    char name[sizeof aaa->ssh_access_class + 1] = {};
    memcpy(name, aaa->ssh_access_class, sizeof aaa->ssh_access_class);
    vr *v = vr_lookup_by_id(g, 0);
    return v != nullptr ? access_list_lookup(v, name) : nullptr;
}

uint16_t sysm_ssh_server_port()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr ? s->port : SSH_DEFAULT_PORT;
}

void sysm_ssh_debug_off()
{
    if (sysm_ssh_server *s = sysm_ssh_server_get()) s->debug &= ~1u;
}

int sysm_ssh_server_init()
{
    auto *s = static_cast<sysm_ssh_server *>(calloc(1, sizeof(sysm_ssh_server)));
    if (s == nullptr || sysm_gp == nullptr || sysm_gp->module_data == nullptr) {
        free(s);
        return SYSM_MEMORY_ERROR;
    }
    s->state = 0;
    s->login_attempts = SSH_DEFAULT_LOGIN_ATTEMPTS;
    s->port = SSH_DEFAULT_PORT;
    sysm_gp->module_data->ssh = s;
    ssh_kept = s;
    s->host_key_flags = sysm_ssh_host_keys_present();
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ctree != nullptr) commands_install(g->ctree);
    // Whether sshd runs (no sshd: nothing to sync with, 1); when it does, the sync stops it and
    // waits up to SSH_STOP_WAIT_MS for it to go, ahead of every command's job, logging its own
    // failure: 0 says it was started. A job of the start-up (in place outside it).
    return sysm_startup_steps(SYSM_MODULE_SSH_SERVER, &sysm_jobs_shared, [](sysm_job *job) {
        sysm_job_program(job, {"pidof", "sshd"},
                         [](sysm_job *job, int status, const std::string &) {
                             if (status != 0) {
                                 sync_failed();
                                 return sysm_startup_finish(job, SYSM_MODULE_SSH_SERVER, 1);
                             }
                             sysm_startup_init_done(SYSM_MODULE_SSH_SERVER, 0);
                             if (!job->sync) return startup_sync(job);
                             // Asked in place (outside the daemon's start-up): the sync is a job of
                             // its own.
                             sysm_job_finish(job, 0);
                             sysm_job_submit(&sysm_jobs_shared, nullptr, startup_sync);
                         });
    });
}

int sysm_ssh_server_shutdown()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return 0;
    sysm_gp->module_data->ssh = nullptr;
    ssh_kept = nullptr;
    free(s);
    return 0;
}

int sysm_ssh_server_restore()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr || s->state != 1) return 0;
    s->state = 0;  // enabled again by the start
    sysm_job_submit(&sysm_jobs_shared, nullptr, [](sysm_job *job) {
        sysm_ssh_server_key_init(job, [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
    return 0;
}

void sysm_ssh_config_write(cli_context *ctx)
{
    const sysm_ssh_server *s = sysm_ssh_server_get();
    if (s == nullptr) return;
    sysm_config_block(ctx, [s](cfgbuf *buf) {
        if (s->login_attempts != SSH_DEFAULT_LOGIN_ATTEMPTS)
            cfgbuf_printf(buf, "ssh login-attempts %d\n", int(s->login_attempts));
        if (s->port != SSH_DEFAULT_PORT) cfgbuf_printf(buf, "ssh server port %d\n", int(s->port));
        cfgbuf_printf(buf, s->state == 1 ? "feature ssh\n" : "no feature ssh\n");
    });
}

bool sysm_ssh_debugging()
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    return s != nullptr && (s->debug & 1) != 0;
}
