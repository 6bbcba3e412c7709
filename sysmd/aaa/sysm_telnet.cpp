// The telnet server module (module 1): the record, telnetd started and stopped through
// start-stop-daemon (programs by name through the runner, no shell), the listeners read from
// /proc, the enable and port commands, the shows and debugging.
#include "sysmd/aaa/sysm_telnet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/filter/access_list.h"
#include "lib/log/log.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"

namespace {

constexpr int kStopPollMs = 20;
constexpr int kPortMin = 1024;
constexpr int kPortMax = 65535;
constexpr int kLogErr = 3;
constexpr int kLogCrit = 2;
// The record stays reachable after the daemon drops its slots at exit (no path frees modules).
sysm_telnet_server *telnet_kept;

void out(cli_context *ctx, const char *text)
{
    if (ctx != nullptr && ctx->out != nullptr) ctx->out(ctx->out_arg, "%s", text);
}

// This module's log lines, written only while its debug bit is on.
void tlog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void tlog(int level, const char *format, ...)
{
    const sysm_telnet_server *t = sysm_telnet_server_get();
    if (t == nullptr || (t->debug & SYSM_TELNET_DEBUG) == 0) return;
    va_list ap;
    va_start(ap, format);
    zlog_vprintf(sysm_gp != nullptr ? sysm_gp->lg : nullptr, nullptr, level, format, ap);
    va_end(ap);
}

// The process id of the operator's shell that sent the command line; 0 when none (the
// configuration replayed at start-up, the console's session 0).
pid_t shell_pid(const cli_context *ctx)
{
    return ctx != nullptr ? pid_t(ctx->shell_pid) : 0;
}

// A program by name, its output kept out of the daemon's.
int run(const std::vector<std::string> &args)
{
    char output[256];
    pal_run_io io = {};
    io.output = output;
    io.output_size = sizeof output;
    io.merge_stderr = true;
    return pal_run(args, &io);
}

bool telnetd_running()
{
    return run({"pidof", SYSM_TELNETD_NAME}) == 0;
}

int telnetd_stop()
{
    int rc = run({"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--stop"});
    if (rc != 0) return rc;
    // A dying telnetd may still hold its port for a moment: wait until it is gone.
    for (int waited = 0; waited < SYSM_TELNET_STOP_WAIT_MS && telnetd_running();
         waited += kStopPollMs)
        usleep(kStopPollMs * 1000);
    return 0;
}

bool listening(uint32_t port);

int telnetd_start(uint32_t port)
{
    int rc = run({"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--start", "--", "-p",
                  std::to_string(port)});
    if (rc != 0) return rc;
    // telnetd goes to the background before it binds its port: wait for the listener while it
    // runs, so the next test of the port sees it.
    for (int waited = 0;
         waited < SYSM_TELNET_START_WAIT_MS && !listening(port) && telnetd_running();
         waited += kStopPollMs)
        usleep(kStopPollMs * 1000);
    return 0;
}

// The bytes of a small /proc file (at most limit).
std::string read_bounded(const std::string &path, size_t limit)
{
    std::string data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buf[4096];
    for (ssize_t n; data.size() < limit && (n = read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, size_t(n));
    close(fd);
    if (data.size() > limit) data.resize(limit);
    return data;
}

sysm_telnet_server *record()
{
    return sysm_telnet_server_get();
}

// The port to use where the module has no record yet.
uint32_t current_port()
{
    const sysm_telnet_server *t = record();
    return t != nullptr ? t->port : SYSM_TELNET_PORT_DEFAULT;
}

bool listening(uint32_t port)
{
    return sysm_telnetd_listening(port);
}

}  // namespace

sysm_telnet_server *sysm_telnet_server_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_telnet_server *>(sysm_gp->module_data->telnet);
}

bool sysm_tcp_port_in_use(uint32_t port)
{
    return port <= 0xffff && sysm_tcp_port_listening(uint16_t(port), nullptr) == 1;
}

bool sysm_telnetd_listening(uint32_t port)
{
    unsigned long inode = 0;
    if (port > 0xffff || sysm_tcp_port_listening(uint16_t(port), &inode) != 1) return false;
    pid_t pid = sysm_socket_owner_pid(inode);
    if (pid <= 0) return false;
    std::string comm = read_bounded(pal_sysroot("/proc/" + std::to_string(pid) + "/comm"), 64);
    return comm == std::string(SYSM_TELNETD_NAME) + "\n";
}

uint16_t sysm_telnet_server_port()
{
    return uint16_t(current_port());
}

bool sysm_telnet_shell_is_telnet(pid_t shell)
{
    if (shell <= 0) return false;
    std::string env =
        read_bounded(pal_sysroot("/proc/" + std::to_string(shell) + "/environ"), 1 << 16);
    std::string_view e(env);
    for (std::string_view local : {"/dev/console", "/dev/ttyS0", "SSH"})
        if (e.find(local) != std::string_view::npos) return false;
    return e.find("REMOTEHOST") != std::string_view::npos;
}

int dist_telnet_server_control(bool enable)
{
    if (!telnetd_running()) return enable ? telnetd_start(current_port()) : 0;
    if (!enable) return telnetd_stop();
    // Already serving the wanted port: a second start would only fail.
    if (sysm_telnetd_listening(current_port())) return 0;
    telnetd_stop();
    return telnetd_start(current_port());
}

int pal_telnet_kill()
{
    return run({"pkill", SYSM_TELNETD_NAME});
}

int dist_telnet_server_set_port(uint32_t port)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return RESULT_ERROR;
    if (sysm_tcp_port_in_use(port)) return PAL_PORT_IN_USE;
    t->port = port;
    return dist_telnet_server_control(t->state == SYSM_TELNET_ENABLED);
}

int sysm_telnet_server_port_set(uint32_t port)
{
    int rc = dist_telnet_server_set_port(port);
    if (rc == PAL_PORT_IN_USE) return SYSM_PORT_IN_USE;
    return rc != 0 ? SYSM_TELNET_SERVICE_ERROR : 0;
}

int sysm_telnet_server_enable()
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return SYSM_TELNET_SERVICE_ERROR;
    if (t->state == SYSM_TELNET_ENABLED) {
        tlog(kLogErr, "sysm_telnet_server_enable: telnet server is already running\n");
        return SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR;
    }
    t->state = SYSM_TELNET_ENABLED;
    if (dist_telnet_server_control(true) != 0) {
        t->state = SYSM_TELNET_DISABLED;
        return SYSM_TELNET_SERVICE_ERROR;
    }
    return 0;
}

int sysm_telnet_server_disable(cli_context *ctx)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return 1;
    if (sysm_telnet_shell_is_telnet(shell_pid(ctx))) {
        out(ctx, "Couldn't disable telnet: Current user is logged in through telnet \n");
        return 1;
    }
    if (t->state != SYSM_TELNET_ENABLED) {
        tlog(kLogErr, "sysm_telnet_server_disable:telnet server is already disabled\n");
        out(ctx, "telnet server has been already stopped\n");
        return 1;
    }
    t->state = SYSM_TELNET_DISABLED;
    int rc = dist_telnet_server_control(false);
    pal_telnet_kill();
    if (rc != 0) {
        t->state = SYSM_TELNET_ENABLED;
        out(ctx, "Error in Service Disabling\n");
        return 1;
    }
    return 0;
}

int sysm_telnet_sync_state()
{
    if (dist_telnet_server_control(false) != 0)
        tlog(kLogErr, "sysm_telnet_sync_state:Error in stopping telnet server during sync\n");
    else if (sysm_telnet_server_port_set(SYSM_TELNET_PORT_DEFAULT) != 0)
        tlog(kLogErr, "sysm_telnet_sync_state:Error in setting default port during sync\n");
    else if (dist_telnet_server_control(true) != 0)
        tlog(kLogCrit, "sysm_telnet_server_init:Error in Syncing sysmd and telnet config file\n");
    return 0;
}

int sysm_telnet_server_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    auto *t = static_cast<sysm_telnet_server *>(std::calloc(1, sizeof(sysm_telnet_server)));
    if (t == nullptr) return SYSM_API_MEMORY_ERROR;
    t->state = SYSM_TELNET_ENABLED;
    t->port = SYSM_TELNET_PORT_DEFAULT;
    t->debug = 0;
    sysm_gp->module_data->telnet = t;
    telnet_kept = t;
    if (sysm_gp->lg != nullptr && sysm_gp->lg->ctree != nullptr)
        sysm_telnet_cli_install(sysm_gp->lg->ctree);
    sysm_telnet_sync_state();
    return 0;
}

int sysm_telnet_server_deinit()
{
    int rc = dist_telnet_server_control(false);
    pal_telnet_kill();
    if (sysm_gp != nullptr && sysm_gp->module_data != nullptr) {
        std::free(sysm_gp->module_data->telnet);
        sysm_gp->module_data->telnet = nullptr;
    }
    telnet_kept = nullptr;
    return rc != 0 ? RESULT_ERROR : 0;
}

void sysm_telnet_debug_off()
{
    if (sysm_telnet_server *t = record()) t->debug &= ~SYSM_TELNET_DEBUG;
}

void sysm_remote_servers_restore()
{
    const sysm_telnet_server *t = record();
    if (t != nullptr && t->state == SYSM_TELNET_ENABLED) dist_telnet_server_control(true);
    sysm_ssh_server_restore();
}

// ---- Commands ----

namespace {

int feature_telnet(cli_context *ctx, int, char **)
{
    switch (sysm_telnet_server_enable()) {
        case 0:
            return 0;
        case SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR:
            out(ctx, "telnet server is already running\n");
            return 1;
        default:
            out(ctx, "Error in Service Enabling\n");
            return 1;
    }
}

int no_feature_telnet(cli_context *ctx, int, char **)
{
    return sysm_telnet_server_disable(ctx);
}

// Steps shared by the port command and its "no" form: the rules move first, then the record and
// telnetd; a refusal leaves rules, record and server on the old port. 0 or 1 after the message.
int port_change(cli_context *ctx, sysm_telnet_server *t, uint32_t port)
{
    if (t->state == SYSM_TELNET_ENABLED) {
        out(ctx, "telnet server is enabled. Disable telnet server to set port\n");
        return 1;
    }
    if (port == sysm_ssh_server_port()) {
        out(ctx, "% Error: this port is used by ssh\n");
        return 1;
    }
    uint32_t old = t->port;
    // Tested before the rules move, so a refused port leaves them where they are.
    if (port != old && sysm_tcp_port_in_use(port)) {
        out(ctx, "port specified is already in use \n");
        return 1;
    }
    if (sysm_mgmt_acl_port_move(SYSM_MGMT_SERVICE_TELNET, int(port), int(old)) != 0) {
        access_list_print_error(ctx, LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
        return 1;
    }
    int rc = sysm_telnet_server_port_set(port);
    if (rc == 0) return 0;
    t->port = old;
    sysm_mgmt_acl_port_move(SYSM_MGMT_SERVICE_TELNET, int(old), int(port));
    out(ctx, rc == SYSM_PORT_IN_USE ? "port specified is already in use \n"
                                    : "Error in Setting Parameters\n");
    return 1;
}

int telnet_server_port(cli_context *ctx, int argc, char **argv)
{
    sysm_telnet_server *t = record();
    if (t == nullptr || argc < 1) return 1;
    int status = -1;
    int value = cli_parse_int(argv[argc - 1], &status);
    if (status != 0 || value < kPortMin || value > kPortMax) {
        if (ctx != nullptr && ctx->out != nullptr)
            ctx->out(ctx->out_arg, "%% Invalid %s value\n", "port value");
        return 1;
    }
    // A line without an operator's shell (the saved configuration) may move a running server:
    // it is stopped around the change and started again whatever the change gives.
    bool restart = false;
    if (shell_pid(ctx) == 0 && t->state == SYSM_TELNET_ENABLED &&
        dist_telnet_server_control(false) == 0) {
        t->state = SYSM_TELNET_DISABLED;
        restart = true;
    }
    int rc = port_change(ctx, t, uint32_t(value));
    if (restart && feature_telnet(ctx, 0, nullptr) != 0) rc = 1;
    return rc;
}

int no_telnet_server_port(cli_context *ctx, int, char **)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return 1;
    return port_change(ctx, t, SYSM_TELNET_PORT_DEFAULT);
}

int show_telnet_server(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = record();
    if (t == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    ctx->out(ctx->out_arg,
             t->state == SYSM_TELNET_ENABLED ? "telnet server enabled port: %d\n"
                                             : "telnet server disabled port: %d\n",
             int(t->port));
    return 0;
}

int show_running_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = record();
    if (t == nullptr || ctx == nullptr || ctx->out == nullptr) return 0;
    out(ctx, t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    if (t->port != SYSM_TELNET_PORT_DEFAULT)
        ctx->out(ctx->out_arg, "telnet server port %d\n", int(t->port));
    return 0;
}

int show_debug_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = record();
    bool on = t != nullptr && t->debug != 0;
    out(ctx, on ? "telnet server debugging enabled \n" : "telnet server debugging disabled \n");
    return 0;
}

int debug_telnet(cli_context *, int, char **)
{
    if (sysm_telnet_server *t = record()) t->debug |= SYSM_TELNET_DEBUG;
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
    cli_install_command(tree, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &d_feature);
    cli_install_command(tree, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &d_no_feature);
    cli_install_command(tree, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 1, &d_port);
    cli_install_command(tree, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 1, &d_no_port);
    cli_install_command(tree, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &d_show);
    cli_install_command(tree, CLI_MODE_EXEC, CLI_PRIV_ENABLE, 0, &d_show_run);
    cli_install_command(tree, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &d_show_run);
    cli_install_command(tree, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &d_show_debug);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_debug);
    cli_install_command_default(tree, CLI_MODE_EXEC_INTERNAL, &d_no_debug);
}
