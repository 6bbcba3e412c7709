// Shared: the SSH module's slow work (ssh-keygen, sshd control and the wait for sshd to go) as jobs
// of steps: programs through the background runner and waits on timers, the command's answer given
// through the deferred reply; one job at a time, others queued. A command whose context cannot
// answer later runs its job in place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/cli/cli_defer.h"

struct cli_context;
struct ssh_job;

using ssh_step_fn = std::function<void(ssh_job *job, int status, const std::string &output)>;

struct ssh_job {
    cli_deferred answer;
    bool deferred;      // answered through answer
    cli_context *ctx;   // answered in place (sync jobs)
    bool sync;          // programs and waits run in place
    int result;         // sync jobs: the result ssh_job_finish gave
    std::string text;   // what the command prints, given to the context at the end
    const char *owner;  // names the module in the job's log lines; NULL: the SSH server
    std::function<void(ssh_job *job)> run;  // the first step
    // What the job waits on now (async): a program and its completion record, or a timer.
    struct thread_program *program;
    void *program_wait;
    struct thread *timer;
    void *timer_wait;
};

// Prints into the job's text (printf, "%%" for "%").
void ssh_job_printf(ssh_job *job, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Starts the job for a command context (ctx NULL: a job of the daemon's own, always async).
// Returns what the handler returns: 0 when deferred (the answer comes later) or the job's
// result when it ran in place.
int ssh_job_submit(cli_context *ctx, std::function<void(ssh_job *job)> run);

// Runs a job in place with no context to answer (callers that cannot wait for a later answer:
// start-up, a write outside an AgentX CommitSet); its programs keep the program limit. The
// result ssh_job_finish gave.
int ssh_job_run_sync(std::function<void(ssh_job *job)> run);

// How long a job's program may run before it is ended and its step gets RESULT_ERROR (ssh-keygen
// of a 3072-bit RSA key takes seconds on the board).
inline constexpr int SSH_PROGRAM_LIMIT_MS = 60000;
// Another limit (tests); 0 or less restores the default.
void ssh_job_program_limit_set(int ms);

// Runs args (output captured, input optional), then next with its status, within the program
// limit (past it the program is killed and next gets RESULT_ERROR): in place for sync jobs,
// else through the background runner.
void ssh_job_program(ssh_job *job, const std::vector<std::string> &args, ssh_step_fn next,
                     const std::string &input = {});

// Waits until "pidof sshd" reports none, at most SSH_STOP_WAIT_MS; next gets 0, or RESULT_ERROR
// on timeout.
void ssh_job_wait_sshd_gone(ssh_job *job, ssh_step_fn next);

// Ends the job with the handler result rc: the text goes to the context and the next queued job
// starts. The job is freed.
void ssh_job_finish(ssh_job *job, int rc);

// Ends the job with the result print gives for code (a module's printer of its result codes:
// 0 for 0, else its text and 1), the text going into the job's answer.
void ssh_job_finish_code(ssh_job *job, int code, int (*print)(cli_context *ctx, int code));

// Jobs running or queued.
size_t ssh_job_count();
// Drops every job (daemon teardown): the running program is killed, no answer is given.
void sysm_ssh_jobs_cancel();
