// The telnet server module (module 1): the record, the operations on it (enable, disable, the
// port) as steps of the module's jobs (pal_telnet.cpp runs the programs), the start-up's sync,
// which is a job that runs once the loop does, and debugging.
#include "sysmd/aaa/sysm_telnet.h"

#include <cstdarg>
#include <cstdlib>
#include <functional>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "sysmd/aaa/pal_telnet.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"
#include "sysmd/sysm_hooks.h"

namespace {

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

void say(sysm_job *job, const char *text)
{
    job->text += text;
}

// PAL_PORT_IN_USE when something listens on port; else the record takes the port and telnetd
// follows the record's state (k gets that status).
void set_port_steps(sysm_job *job, uint32_t port, sysm_telnet_step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(RESULT_ERROR);
    if (sysm_tcp_port_in_use(port)) return k(PAL_PORT_IN_USE);
    t->port = port;
    pal_telnet_control_steps(job, t->state == SYSM_TELNET_ENABLED, k);
}

}  // namespace

// The process id of the operator's shell that sent the command line; 0 when none (the
// configuration replayed at start-up, the console's session 0).
pid_t sysm_telnet_shell_pid(const cli_context *ctx)
{
    return ctx != nullptr ? pid_t(ctx->shell_pid) : 0;
}

void sysm_telnet_port_set_steps(sysm_job *job, uint32_t port, sysm_telnet_step_fn k)
{
    set_port_steps(job, port, [k](int rc) {
        if (rc == PAL_PORT_IN_USE) return k(SYSM_PORT_IN_USE);
        k(rc != 0 ? SYSM_TELNET_SERVICE_ERROR : 0);
    });
}

// k gets 0, SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR or SYSM_TELNET_SERVICE_ERROR.
void sysm_telnet_enable_steps(sysm_job *job, sysm_telnet_step_fn k)
{
    sysm_telnet_server *t = record();
    if (t == nullptr) return k(SYSM_TELNET_SERVICE_ERROR);
    if (t->state == SYSM_TELNET_ENABLED) {
        tlog(kLogErr, "sysm_telnet_server_enable: telnet server is already running\n");
        return k(SYSM_TELNET_SERVICE_ALREADY_RUNNING_ERROR);
    }
    t->state = SYSM_TELNET_ENABLED;
    pal_telnet_control_steps(job, true, [k](int rc) {
        if (rc == 0) return k(0);
        if (sysm_telnet_server *t = record()) t->state = SYSM_TELNET_DISABLED;
        k(SYSM_TELNET_SERVICE_ERROR);
    });
}

// k gets 0 or 1 after the message.
void sysm_telnet_disable_steps(sysm_job *job, pid_t shell, sysm_telnet_step_fn k)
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
    pal_telnet_control_steps(job, false, [job, k](int rc) {
        pal_telnet_run(job, {"pkill", SYSM_TELNETD_NAME}, [job, rc, k](int) {
            if (rc == 0) return k(0);
            if (sysm_telnet_server *t = record()) t->state = SYSM_TELNET_ENABLED;
            say(job, "Error in Service Disabling\n");
            k(1);
        });
    });
}

sysm_telnet_server *sysm_telnet_server_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_telnet_server *>(sysm_gp->module_data->telnet);
}

uint16_t sysm_telnet_server_port()
{
    return uint16_t(current_port());
}

int dist_telnet_server_control(bool enable)
{
    return pal_telnet_run_in_place([enable](sysm_job *job, sysm_telnet_step_fn done) {
        pal_telnet_control_steps(job, enable, done);
    });
}

int pal_telnet_kill()
{
    return pal_telnet_run_in_place([](sysm_job *job, sysm_telnet_step_fn done) {
        pal_telnet_run(job, {"pkill", SYSM_TELNETD_NAME}, done);
    });
}

int dist_telnet_server_set_port(uint32_t port)
{
    return pal_telnet_run_in_place(
        [port](sysm_job *job, sysm_telnet_step_fn done) { set_port_steps(job, port, done); });
}

int sysm_telnet_server_port_set(uint32_t port)
{
    return pal_telnet_run_in_place([port](sysm_job *job, sysm_telnet_step_fn done) {
        sysm_telnet_port_set_steps(job, port, done);
    });
}

int sysm_telnet_server_enable()
{
    return pal_telnet_run_in_place(
        [](sysm_job *job, sysm_telnet_step_fn done) { sysm_telnet_enable_steps(job, done); });
}

int sysm_telnet_server_disable(cli_context *ctx)
{
    pid_t shell = sysm_telnet_shell_pid(ctx);
    return pal_telnet_run_in_place(
        [shell](sysm_job *job, sysm_telnet_step_fn done) {
            sysm_telnet_disable_steps(job, shell, done);
        },
        ctx);
}

int sysm_telnet_sync_state()
{
    // Stop, the default port, start: a job of the start-up (in place outside it); each failure
    // is logged and ends the sync.
    sysm_startup_steps(SYSM_MODULE_TELNET_SERVER, &sysm_telnet_jobs, [](sysm_job *job) {
        auto done = [job](int) { sysm_startup_finish(job, SYSM_MODULE_TELNET_SERVER, 0); };
        pal_telnet_control_steps(job, false, [job, done](int rc) {
            if (rc != 0) {
                tlog(kLogErr,
                     "sysm_telnet_sync_state:Error in stopping telnet server during sync\n");
                return done(0);
            }
            sysm_telnet_port_set_steps(job, SYSM_TELNET_PORT_DEFAULT, [job, done](int rc) {
                if (rc != 0) {
                    tlog(kLogErr,
                         "sysm_telnet_sync_state:Error in setting default port during sync\n");
                    return done(0);
                }
                pal_telnet_control_steps(job, true, [done](int rc) {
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
        &sysm_telnet_jobs);  // the loop is ending: what a job left undone is finished here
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
        sysm_job_submit(&sysm_telnet_jobs, nullptr, [](sysm_job *job) {
            pal_telnet_control_steps(job, true, [job](int rc) { sysm_job_finish(job, rc); });
        });
    }
    sysm_hook.ssh_server_restore();
}
