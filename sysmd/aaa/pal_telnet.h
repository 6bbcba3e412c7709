// Module: the telnet server's programs: telnetd started and stopped through start-stop-daemon as
// steps of the module's jobs, and the steps run in place for callers that cannot wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sysmd/aaa/sysm_telnet.h"

struct cli_context;
struct sysm_job;
struct sysm_job_queue;

// The module's queue: one job at a time, the others queued behind it; a program that never ends
// must not hold the queue (and the configuration line) forever.
extern sysm_job_queue sysm_telnet_jobs;

// A program by name (its output kept out of the daemon's), then k with its status.
void pal_telnet_run(sysm_job *job, const std::vector<std::string> &args, sysm_telnet_step_fn k);
// Brings telnetd in line with the wanted state on the record's port; k gets the status of the
// last program run.
void pal_telnet_control_steps(sysm_job *job, bool enable, sysm_telnet_step_fn k);
// Runs steps in place (ctx: the context the job answers, may be NULL) and returns the result
// they end with.
int pal_telnet_run_in_place(
    const std::function<void(sysm_job *job, sysm_telnet_step_fn done)> &steps,
    cli_context *ctx = nullptr);
