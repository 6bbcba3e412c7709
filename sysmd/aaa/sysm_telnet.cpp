// The telnet server module (module 1): the record, telnetd started and stopped through
// start-stop-daemon (programs by name, no shell), the listeners read from /proc, the enable and
// port commands, the shows and debugging. The commands run as jobs of steps: programs through the
// background runner and waits on timers, the answer deferred; a context that cannot answer later
// runs the same steps in place. The start-up's sync is a job that runs once the loop does.
#include "sysmd/aaa/sysm_telnet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/filter/access_list.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "platform/sysroot.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_tcp_listen.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_config_text.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

constexpr int kStopPollMs = 20;
constexpr int kPortMin = 1024;
constexpr int kPortMax = 65535;
constexpr int kLogErr = 3;
constexpr int kLogCrit = 2;
// The record stays reachable after the daemon drops its slots at exit (no path frees modules).
sysm_telnet_server *telnet_kept;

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

// ---- Jobs: one at a time, the others queued behind it ----

using step_fn = std::function<void(int rc)>;

// A program that never ends must not hold the queue (and the configuration line) forever.
sysm_job_queue sysm_jobs = {"Telnet server", 10000, 0, nullptr, nullptr, 0, {}, {}, false};

void say(sysm_job *job, const char *text)
{
    job->text += text;
}

void job_finish(sysm_job *job, int rc)
{
    sysm_job_finish(job, rc);
}

// Runs the job's steps: deferred when ctx can answer later (queued behind the running job),
// else in place. Returns what the handler returns (0 when deferred).
int job_submit(cli_context *ctx, std::function<void(sysm_job *job)> run)
{
    return sysm_job_submit(&sysm_jobs, ctx, std::move(run));
}

// A program by name (its output kept out of the daemon's), then k with its status.
void job_run(sysm_job *job, const std::vector<std::string> &args, step_fn k)
{
    // telnetd, started by start-stop-daemon, would hold a pipe: no capture on the loop.
    sysm_job_program(
        job, args, [k](sysm_job *, int status, const std::string &) { k(status); }, {},
        SYSM_JOB_OUTPUT_INHERITED | SYSM_JOB_MERGE_STDERR);
}

// A dying telnetd may still hold its port for a moment: polls until pidof reports none, at
// most SYSM_TELNET_STOP_WAIT_MS, then k(0).
void wait_gone(sysm_job *job, step_fn k)
{
    sysm_job_poll_gone(job, SYSM_TELNETD_NAME, kStopPollMs, SYSM_TELNET_STOP_WAIT_MS,
                       [k](sysm_job *, int, const std::string &) { k(0); });
}

// telnetd goes to the background before it binds its port: waits for the listener while it
// runs, at most SYSM_TELNET_START_WAIT_MS, so the next test of the port sees it.
void wait_listening(sysm_job *job, uint32_t port, step_fn k)
{
    sysm_job_poll(
        job, kStopPollMs, SYSM_TELNET_START_WAIT_MS,
        [port](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
            if (listening(port)) return done(job, true);
            job_run(job, {"pidof", SYSM_TELNETD_NAME},
                    [job, done](int status) { done(job, status != 0); });
        },
        [k](sysm_job *, int, const std::string &) { k(0); });
}

void telnetd_stop(sysm_job *job, step_fn k)
{
    job_run(job, {"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--stop"}, [job, k](int rc) {
        if (rc != 0) return k(rc);
        wait_gone(job, k);
    });
}

void telnetd_start(sysm_job *job, uint32_t port, step_fn k)
{
    job_run(job,
            {"start-stop-daemon", "-q", "-x", SYSM_TELNETD_PATH, "--start", "--", "-p",
             std::to_string(port)},
            [job, port, k](int rc) {
                if (rc != 0) return k(rc);
                wait_listening(job, port, k);
            });
}

// Brings telnetd in line with the wanted state; k gets the status of the last program run.
void control_steps(sysm_job *job, bool enable, step_fn k)
{
    job_run(job, {"pidof", SYSM_TELNETD_NAME}, [job, enable, k](int status) {
        if (status != 0) {
            if (!enable) return k(0);
            return telnetd_start(job, current_port(), k);
        }
        if (!enable) return telnetd_stop(job, k);
        // Already serving the wanted port: a second start would only fail.
        if (sysm_telnetd_listening(current_port())) return k(0);
        telnetd_stop(job, [job, k](int) { telnetd_start(job, current_port(), k); });
    });
}

// Runs steps in place and returns the result they end with.
int run_in_place(const std::function<void(sysm_job *job, step_fn done)> &steps,
                 cli_context *ctx = nullptr)
{
    return sysm_job_run_sync(&sysm_jobs, [&steps, ctx](sysm_job *job) {
        job->ctx = ctx;
        steps(job, [job](int rc) { sysm_job_finish(job, rc); });
    });
}

// PAL_PORT_IN_USE when something listens on port; else the record takes the port and telnetd
// follows the record's state (k gets that status).
void set_port_steps(sysm_job *job, uint32_t port, step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(RESULT_ERROR);
    if (sysm_tcp_port_in_use(port)) return k(PAL_PORT_IN_USE);
    t->port = port;
    control_steps(job, t->state == SYSM_TELNET_ENABLED, k);
}

void port_set_steps(sysm_job *job, uint32_t port, step_fn k)
{
    set_port_steps(job, port, [k](int rc) {
        if (rc == PAL_PORT_IN_USE) return k(SYSM_PORT_IN_USE);
        k(rc != 0 ? SYSM_TELNET_SERVICE_ERROR : 0);
    });
}

// k gets 0, SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR or SYSM_TELNET_SERVICE_ERROR.
void enable_steps(sysm_job *job, step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(SYSM_TELNET_SERVICE_ERROR);
    if (t->state == SYSM_TELNET_ENABLED) {
        tlog(kLogErr, "sysm_telnet_server_enable: telnet server is already running\n");
        return k(SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR);
    }
    t->state = SYSM_TELNET_ENABLED;
    control_steps(job, true, [k](int rc) {
        if (rc == 0) return k(0);
        if (sysm_telnet_server *t = record()) t->state = SYSM_TELNET_DISABLED;
        k(SYSM_TELNET_SERVICE_ERROR);
    });
}

// k gets 0 or 1 after the message.
void disable_steps(sysm_job *job, pid_t shell, step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(1);
    if (sysm_telnet_shell_is_telnet(shell)) {
        say(job, "Couldn't disable telnet: Current user is logged in through telnet \n");
        return k(1);
    }
    if (t->state != SYSM_TELNET_ENABLED) {
        tlog(kLogErr, "sysm_telnet_server_disable:telnet server is already disabled\n");
        say(job, "telnet server has been already stopped\n");
        return k(1);
    }
    t->state = SYSM_TELNET_DISABLED;
    control_steps(job, false, [job, k](int rc) {
        job_run(job, {"pkill", SYSM_TELNETD_NAME}, [job, rc, k](int) {
            if (rc == 0) return k(0);
            if (sysm_telnet_server *t = record()) t->state = SYSM_TELNET_ENABLED;
            say(job, "Error in Service Disabling\n");
            k(1);
        });
    });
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
    return run_in_place(
        [enable](sysm_job *job, step_fn done) { control_steps(job, enable, done); });
}

int pal_telnet_kill()
{
    return run_in_place([](sysm_job *job, step_fn done) {
        job_run(job, {"pkill", SYSM_TELNETD_NAME}, done);
    });
}

int dist_telnet_server_set_port(uint32_t port)
{
    return run_in_place([port](sysm_job *job, step_fn done) { set_port_steps(job, port, done); });
}

int sysm_telnet_server_port_set(uint32_t port)
{
    return run_in_place([port](sysm_job *job, step_fn done) { port_set_steps(job, port, done); });
}

int sysm_telnet_server_enable()
{
    return run_in_place([](sysm_job *job, step_fn done) { enable_steps(job, done); });
}

int sysm_telnet_server_disable(cli_context *ctx)
{
    pid_t shell = shell_pid(ctx);
    return run_in_place([shell](sysm_job *job, step_fn done) { disable_steps(job, shell, done); },
                        ctx);
}

int sysm_telnet_sync_state()
{
    // Stop, the default port, start: a job of the start-up (in place outside it); each failure
    // is logged and ends the sync.
    sysm_startup_steps(SYSM_MODULE_TELNET_SERVER, &sysm_jobs, [](sysm_job *job) {
        auto done = [job](int) { sysm_startup_finish(job, SYSM_MODULE_TELNET_SERVER, 0); };
        control_steps(job, false, [job, done](int rc) {
            if (rc != 0) {
                tlog(kLogErr,
                     "sysm_telnet_sync_state:Error in stopping telnet server during sync\n");
                return done(0);
            }
            port_set_steps(job, SYSM_TELNET_PORT_DEFAULT, [job, done](int rc) {
                if (rc != 0) {
                    tlog(kLogErr,
                         "sysm_telnet_sync_state:Error in setting default port during sync\n");
                    return done(0);
                }
                control_steps(job, true, [done](int rc) {
                    if (rc != 0)
                        tlog(kLogCrit,
                             "sysm_telnet_server_init:Error in Syncing sysmd and telnet config "
                             "file\n");
                    done(0);
                });
            });
        });
    });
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
    sysm_job_queue_cancel(
        &sysm_jobs);  // the loop is ending: what a job left undone is finished here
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
    if (t != nullptr && t->state == SYSM_TELNET_ENABLED) {
        // A job of the daemon's own: queued behind any command's, nobody to answer.
        sysm_job_submit(&sysm_jobs, nullptr, [](sysm_job *job) {
            control_steps(job, true, [job](int rc) { job_finish(job, rc); });
        });
    }
    sysm_ssh_server_restore();
}

// ---- Commands ----

namespace {

// The enable's answer: k gets the handler result after its message.
void feature_steps(sysm_job *job, step_fn k)
{
    enable_steps(job, [job, k](int rc) {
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
    const sysm_telnet_server *t = record();
    if (cfgm_confses_saved_line(ctx) && t != nullptr && t->state == SYSM_TELNET_ENABLED) return 0;
    return job_submit(
        ctx, [](sysm_job *job) { feature_steps(job, [job](int rc) { job_finish(job, rc); }); });
}

int no_feature_telnet(cli_context *ctx, int, char **)
{
    pid_t shell = shell_pid(ctx);
    return job_submit(ctx, [shell](sysm_job *job) {
        disable_steps(job, shell, [job](int rc) { job_finish(job, rc); });
    });
}

// Steps shared by the port command and its "no" form: the rules move first, then the record and
// telnetd; a refusal leaves rules, record and server on the old port. The SSH port is checked
// for the port command only: "no telnet server port" goes back to 23 without it. k gets 0 or 1
// after the message.
void port_change(sysm_job *job, uint32_t port, bool ssh_check, step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(1);
    if (t->state == SYSM_TELNET_ENABLED) {
        say(job, "telnet server is enabled. Disable telnet server to set port\n");
        return k(1);
    }
    if (ssh_check && port == sysm_hook.ssh_port()) {
        say(job, "% Error: this port is used by ssh\n");
        return k(1);
    }
    uint32_t old = t->port;
    // Tested before the rules move, so a refused port leaves them where they are.
    if (port != old && sysm_tcp_port_in_use(port)) {
        say(job, "port specified is already in use \n");
        return k(1);
    }
    sysm_mgmt_acl_port_move_submit(
        job->sync, SYSM_MGMT_SERVICE_TELNET, int(port), int(old), [job, port, old, k](int moved) {
            if (moved != 0) {
                cli_context c = sysm_job_text_context(job);
                access_list_print_error(&c, LIB_API_SET_ERR_IPTABLES_CHANGE_PORT);
                return k(1);
            }
            port_set_steps(job, port, [job, port, old, k](int rc) {
                if (rc == 0) return k(0);
                if (sysm_telnet_server *t = record()) t->port = old;
                say(job, rc == SYSM_PORT_IN_USE ? "port specified is already in use \n"
                                                : "Error in Setting Parameters\n");
                // The rules go back to the old port before the answer.
                sysm_mgmt_acl_port_move_submit(job->sync, SYSM_MGMT_SERVICE_TELNET, int(old),
                                               int(port), [k](int) { k(1); });
            });
        });
}

int telnet_server_port(cli_context *ctx, int argc, char **argv)
{
    if (record() == nullptr || argc < 1) return 1;
    int status = -1;
    int value = cli_parse_int(argv[argc - 1], &status);
    if (status != 0 || value < kPortMin || value > kPortMax) {
        if (ctx != nullptr && ctx->out != nullptr)
            ctx->out(ctx->out_arg, "%% Invalid %s value\n", "port value");
        return 1;
    }
    bool saved = cfgm_confses_saved_line(ctx);
    auto port = uint32_t(value);
    return job_submit(ctx, [saved, port](sysm_job *job) {
        sysm_telnet_server *t = record();
        if (t == nullptr) return job_finish(job, 1);
        // A line without an operator's shell (the saved configuration) may move a running
        // server: it is stopped around the change and started again whatever the change gives.
        auto change = [job, port](bool restart) {
            port_change(job, port, true, [job, restart](int rc) {
                if (!restart) return job_finish(job, rc);
                feature_steps(job, [job, rc](int frc) { job_finish(job, frc != 0 ? 1 : rc); });
            });
        };
        if (!saved || t->state != SYSM_TELNET_ENABLED) return change(false);
        control_steps(job, false, [change](int rc) {
            sysm_telnet_server *t = record();
            bool restart = rc == 0 && t != nullptr;
            if (restart) t->state = SYSM_TELNET_DISABLED;
            change(restart);
        });
    });
}

int no_telnet_server_port(cli_context *ctx, int, char **)
{
    if (record() == nullptr) return 1;
    return job_submit(ctx, [](sysm_job *job) {
        port_change(job, SYSM_TELNET_PORT_DEFAULT, false, [job](int rc) { job_finish(job, rc); });
    });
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
    cli_say(ctx, t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    if (t->port != SYSM_TELNET_PORT_DEFAULT)
        ctx->out(ctx->out_arg, "telnet server port %d\n", int(t->port));
    return 0;
}

int show_debug_telnet(cli_context *ctx, int, char **)
{
    const sysm_telnet_server *t = record();
    bool on = t != nullptr && t->debug != 0;
    cli_say(ctx, on ? "telnet server debugging enabled \n" : "telnet server debugging disabled \n");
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
    cli_install_command_default(tree, CLI_MODE_EXEC, &d_show_debug);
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
        cfgbuf_printf(buf,
                      t->state == SYSM_TELNET_ENABLED ? "feature telnet\n" : "no feature telnet\n");
    });
}
