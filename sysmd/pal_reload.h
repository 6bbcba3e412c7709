// Core: the reboot's programs (telnetd and sshd stopped, then the reboot) as jobs of one queue,
// which the reboot sequence of sysm_reload.h also runs them on.
#pragma once

#include <cstddef>
#include <functional>

#include "sysmd/sysm_job.h"

// The reboot queue ("Reload", 60 s per program).
extern sysm_job_queue pal_reboot_jobs;
// Runs the reboot's programs from the i-th on as steps of job; next gets the status of the last.
void pal_reboot_programs(sysm_job *job, size_t i, sysm_job_step_fn next);
// Stops telnetd and sshd, then reboots, in place (callers that cannot wait: an AgentX set outside
// a CommitSet that can wait, a forked child), each program bounded as the reboot job's: the
// status of the last command.
int pal_system_reboot();
// The same as a job of the daemon's own (in place without a loop); done gets that status.
void pal_system_reboot_submit(std::function<void(int rc)> done);
