// The reboot's programs: telnetd and sshd stopped, then the reboot, as jobs of the reboot queue.
#include "sysmd/pal_reload.h"

#include <iterator>
#include <string>
#include <vector>

#include "sysmd/sysm_job.h"

namespace {

// The reboot's programs in order: telnetd and sshd stopped, then the reboot itself.
const std::vector<std::string> kRebootPrograms[] = {
    {"start-stop-daemon", "-q", "-x", "/usr/sbin/telnetd", "--stop"},
    {"start-stop-daemon", "-x", "/usr/sbin/sshd", "--stop"},
    {"reboot"}};

}  // namespace

// The reboot from a command or the delayed timer runs as a job: the loop goes on answering while
// the servers stop (start-stop-daemon waits for them), and a failed reboot is logged from there.
sysm_job_queue pal_reboot_jobs = {.name = "Reload", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

// Runs kRebootPrograms from i on; next gets the status of the last.
void pal_reboot_programs(sysm_job *job, size_t i, sysm_job_step_fn next)
{
    sysm_job_program(
        job, kRebootPrograms[i],
        [i, next](sysm_job *job, int status, const std::string &output) {
            if (i + 1 < std::size(kRebootPrograms))
                pal_reboot_programs(job, i + 1, next);
            else
                next(job, status, output);
        },
        {}, SYSM_JOB_OUTPUT_INHERITED);
}

int pal_system_reboot()
{
    return sysm_job_run_sync(
        &pal_reboot_jobs,
        [](sysm_job *job) {
            pal_reboot_programs(job, 0, [](sysm_job *job, int rc, const std::string &) {
                sysm_job_finish(job, rc);
            });
        },
        "Reload");
}

void pal_system_reboot_submit(std::function<void(int rc)> done)
{
    sysm_job_submit_queued(
        &pal_reboot_jobs, nullptr,
        [done](sysm_job *job) {
            pal_reboot_programs(job, 0, [done](sysm_job *job, int rc, const std::string &) {
                done(rc);
                sysm_job_finish(job, rc);
            });
        },
        "Reload");
}
