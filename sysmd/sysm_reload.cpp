// The reload commands, the pending reload timer of the root record and the reboot sequence.
#include "sysmd/sysm_reload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_notify.h"
#include "sysmd/sysm_root.h"

namespace {

constexpr const char *kReasonNow = "reload by CLI";
constexpr const char *kReasonDelayed = "reload by CLI, delayed reboot";

// "%d days %02d:%02d:%02d" of a number of seconds, through the broken-down time.
void print_left(cli_context *ctx, const char *format, int32_t seconds)
{
    struct tm t = {};
    sysm_gmtime_copy(static_cast<time_t>(seconds < 0 ? 0 : seconds), &t);
    CLI_OUT(ctx, format, t.tm_mday - 1, t.tm_hour, t.tm_min, t.tm_sec);
}

// Days of "days N": plain decimal 1-30, nothing behind it.
bool parse_days(const char *text, uint32_t *out)
{
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 30) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void sysm_gmtime_copy(time_t value, struct tm *dest)
{
    struct tm t;
    if (gmtime_r(&value, &t) != nullptr) *dest = t;
}

namespace {

// The reboot's programs in order: telnetd and sshd stopped, then the reboot itself.
const std::vector<std::string> kRebootPrograms[] = {
    {"start-stop-daemon", "-q", "-x", "/usr/sbin/telnetd", "--stop"},
    {"start-stop-daemon", "-x", "/usr/sbin/sshd", "--stop"},
    {"reboot"}};

// The reboot from a command or the delayed timer runs as a job: the loop goes on answering while
// the servers stop (start-stop-daemon waits for them), and a failed reboot is logged from there.
sysm_job_queue reboot_jobs = {"Reload", 60000, 0, nullptr, nullptr, 0, {}, {}, false};

// Runs kRebootPrograms from i on; next gets the status of the last.
void reboot_programs(sysm_job *job, size_t i, sysm_job_step_fn next)
{
    sysm_job_program(
        job, kRebootPrograms[i],
        [i, next](sysm_job *job, int status, const std::string &output) {
            if (i + 1 < std::size(kRebootPrograms))
                reboot_programs(job, i + 1, next);
            else
                next(job, status, output);
        },
        {}, SYSM_JOB_OUTPUT_INHERITED);
}

}  // namespace

int pal_system_reboot()
{
    return sysm_job_run_sync(
        &reboot_jobs,
        [](sysm_job *job) {
            reboot_programs(job, 0, [](sysm_job *job, int rc, const std::string &) {
                sysm_job_finish(job, rc);
            });
        },
        "Reload");
}

void pal_system_reboot_submit(std::function<void(int rc)> done)
{
    sysm_job_submit_queued(
        &reboot_jobs, nullptr,
        [done](sysm_job *job) {
            reboot_programs(job, 0, [done](sysm_job *job, int rc, const std::string &) {
                done(rc);
                sysm_job_finish(job, rc);
            });
        },
        "Reload");
}

int sysm_reboot_sequence(const char *reason, cli_context *ctx)
{
    lib_globals *g = sysm_lib_globals();
    bool ztp = sysm_hook.ztp_running();
    if (ztp)
        zlog_critical(g,
                      "The functionality ZTP stopped by user, will be stopped when the current "
                      "task is completed");
    zlog_critical(g, "System will be rebooted, reason: %s", reason);
    sysm_reload_notify(g, reason);
    // A command answers 0 whatever the reboot's status (the system is going down); the status
    // is the result of a sequence run in place.
    bool command = ctx != nullptr;
    return sysm_job_submit(
        &reboot_jobs, ctx,
        [command, ztp](sysm_job *job) {
            auto reboot = [command](sysm_job *job, int) {
                reboot_programs(job, 0, [command](sysm_job *job, int rc, const std::string &) {
                    if (rc != 0) {
                        // The switch stays up: the remote servers come back as their modules
                        // have them.
                        zlog_error(sysm_lib_globals(), "System reboot failed: %d", rc);
                        sysm_hook.remote_servers_restore();
                    }
                    sysm_job_finish(job, command ? 0 : rc);
                });
            };
            // ZTP's stop first: its route's removal runs before the servers stop.
            if (!ztp) return reboot(job, 0);
            sysm_hook.ztp_stop_job(job, reboot);
        },
        "Reload");
}

int sysm_reload_timer(thread *)
{
    if (sysm_gp != nullptr) {
        sysm_gp->t_reload = nullptr;
        sysm_gp->reload_delay = 0;
    }
    sysm_reboot_sequence(kReasonDelayed);
    return 0;
}

int sysm_reload_schedule(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t days)
{
    if (sysm_gp == nullptr) return -1;
    uint64_t delay = uint64_t(hours) * 3600 + uint64_t(days) * 86400 + uint64_t(minutes) * 60 +
                     uint64_t(seconds);
    if (delay > SYSM_RELOAD_DELAY_MAX) return -1;
    thread *t = thread_add_timer(sysm_lib_globals(), sysm_reload_timer, sysm_gp,
                                 static_cast<int32_t>(delay));
    if (t == nullptr) return -1;
    if (sysm_gp->t_reload != nullptr) thread_cancel(sysm_gp->t_reload);
    sysm_gp->t_reload = t;
    sysm_gp->reload_delay = static_cast<uint32_t>(delay);
    return 0;
}

int sysm_reload_cmd(cli_context *ctx, int, char **)
{
    sysm_reboot_sequence(kReasonNow, ctx);
    return 0;
}

int sysm_reload_after_cmd(cli_context *ctx, int argc, char **argv)
{
    int h = 0, m = 0, s = 0;
    uint32_t days = 0;
    for (int i = 0; i < argc; i++) {
        if (argv[i][0] != 'd') {
            char tail;
            if (sscanf(argv[i], "%d:%d:%d%c", &h, &m, &s, &tail) != 3) {
                CLI_OUT(ctx, "%% Invalid %s value\n", "delay time");
                return 1;
            }
        } else if (!parse_days(i + 1 < argc ? argv[++i] : nullptr, &days)) {
            CLI_OUT(ctx, "%% Invalid %s value\n", "delay days");
            return 1;
        }
    }
    // Negative fields would wrap in the unsigned sum into a delay far too long: refused.
    if (h < 0 || m < 0 || s < 0 ||
        sysm_reload_schedule(static_cast<uint32_t>(h), static_cast<uint32_t>(m),
                             static_cast<uint32_t>(s), days) != 0) {
        CLI_OUT(ctx, "%% Error. Failed to create reboot thread\n");
        return 1;
    }
    zlog_critical(sysm_lib_globals(),
                  "System will be rebooted after %02d:%02d:%02d days %d, delayed reboot", h, m, s,
                  static_cast<int>(days));
    return 0;
}

int sysm_reload_cancel_cmd(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) {
        CLI_OUT(ctx, "%% Error. No reload is scheduled.\n");
        return 1;
    }
    thread_cancel(sysm_gp->t_reload);
    sysm_gp->t_reload = nullptr;
    sysm_gp->reload_delay = 0;
    CLI_OUT(ctx, "Reload cancel successfully\n");
    return 0;
}

int sysm_reload_show(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) {
        CLI_OUT(ctx, "No reload is scheduled.\n");
        return 0;
    }
    print_left(ctx, "The original reload after configuration is %d days %02d:%02d:%02d.\n",
               static_cast<int32_t>(sysm_gp->reload_delay));
    print_left(ctx, "System will be rebooted after %d days %02d:%02d:%02d from now on.\n",
               thread_timer_remaining(sysm_gp->t_reload));
    return 0;
}

int sysm_reload_welcome_show(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) return 0;
    print_left(ctx, "\nSystem will be rebooted after %d days %02d:%02d:%02d from now on.\n\n",
               thread_timer_remaining(sysm_gp->t_reload));
    return 0;
}
