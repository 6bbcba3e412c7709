// Module: the SNMP job queue: every change to snmpd's files and processes is a job of steps run
// in order, one job at a time, without the event loop waiting for a program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct cli_context;

// A change to snmpd's files and processes is a job on the SNMP queue: steps run in order, one
// job at a time.
// A step is a function run on the loop or a program run in the background; a failing step
// (negative result) ends the job with that result after its recovery (if any) ran.
struct sysm_snmp_job;
struct sysm_snmp_step {
    std::vector<std::string> argv;           // a program; empty: fn is the step
    std::function<int()> fn;                 // returns 0 or a code
    std::function<int(int status)> on_exit;  // a program's status -> 0 or a code (NULL: ignored)
    std::function<void()> on_error;          // runs when this step fails (may queue more steps)
    bool ignore_failure = false;             // a failure here does not end the job
};
// The job being built by the current handler (created on first use).
sysm_snmp_job *sysm_snmp_job_current();
void sysm_snmp_job_add(sysm_snmp_step step);
// Steps of the job being built, and: every step from index first on ignores failures.
size_t sysm_snmp_job_size();
void sysm_snmp_job_ignore_from(size_t first);
// Every step from index first on runs f when it fails.
void sysm_snmp_job_on_error_from(size_t first, std::function<void()> f);
// Inside a running step (function, completion or recovery) every add places the step right
// after the running one, in order; push_front is the same call, named for that use.
void sysm_snmp_job_push_front(sysm_snmp_step step);
void sysm_snmp_job_add_fn(std::function<int()> fn);
// Adds a program whose status maps through on_exit.
void sysm_snmp_job_add_program(std::vector<std::string> argv,
                               std::function<int(int status)> on_exit = nullptr);
// True while a handler is building a job (steps were added).
bool sysm_snmp_job_pending();
// The job being built ends with a request for the refresh (pal_snmp_refresh_steps): snmpd.conf
// written when it changed, snmptrapd, snmpd restarted, for the record as it then is. The
// requests of a burst of changes share one refresh, which runs after the burst as a job of the
// daemon's own (its failure is logged); a job of no other step is not queued at all, so its
// line is answered at once.
void sysm_snmp_job_want_refresh();
// Ends the handler's job: runs it, and calls done(result) from the loop when it ended. The job
// runs after the jobs queued before it.
void sysm_snmp_job_commit(std::function<void(int rc)> done);
// Jobs queued or running.
size_t sysm_snmp_jobs_busy();
// Runs the built job in place, each program waited for within the queue's step limit (module
// shutdown, when the loop has ended); its result.
int sysm_snmp_job_run_in_place();
// Drops every queued job (module shutdown); a running program is cancelled.
void sysm_snmp_jobs_clear();

// Finishes a handler: with a job built, the answer waits for it (or, where the context cannot
// wait, the result is logged); else prints result at once. Returns what the handler returns.
// post(rc) runs when the job ended, before printing, and may replace the result.
int sysm_snmp_handler_end(cli_context *ctx, int result, std::function<int(int rc)> post = nullptr);
// Where an answer cannot wait: receives the final result and its printed text (tests).
extern std::function<void(int rc, const std::string &text)> sysm_snmp_undeferred_hook;
