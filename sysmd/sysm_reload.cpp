// The pending reload timer of the root record and the reboot sequence.
#include "sysmd/sysm_reload.h"

#include <string>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "sysmd/pal_reload.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_notify.h"
#include "sysmd/sysm_root.h"

namespace {

constexpr const char *kReasonDelayed = "reload by CLI, delayed reboot";

}  // namespace

void sysm_gmtime_copy(time_t value, struct tm *dest)
{
    struct tm t;
    if (gmtime_r(&value, &t) != nullptr) *dest = t;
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
        &pal_reboot_jobs, ctx,
        [command, ztp](sysm_job *job) {
            auto reboot = [command](sysm_job *job, int) {
                pal_reboot_programs(job, 0, [command](sysm_job *job, int rc, const std::string &) {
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
