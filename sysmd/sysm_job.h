// Core: slow work as jobs: a named queue runs its jobs one at a time, each a chain of steps (a
// program through the background runner, a timed wait or poll, a function on the loop's next pass),
// every step bounded by the queue's time limit. A command's answer goes through its deferred reply;
// a caller that cannot wait for a later answer (start-up, an AgentX set) runs the same steps in
// place, bounded the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lib/cli/cli_defer.h"

struct cli_context;
struct sysm_job;
struct thread;
struct thread_launch;
struct thread_program;

using sysm_job_fn = std::function<void(sysm_job *job)>;
// What follows a step: its status (a program's exit status, 0 or SYSM_JOB_TIMEOUT for a poll)
// and a program's captured output.
using sysm_job_step_fn = std::function<void(sysm_job *job, int status, const std::string &output)>;

// What a step gets when its program outlived the queue's step limit, or a poll ran out of time.
inline constexpr int SYSM_JOB_TIMEOUT = -1;  // RESULT_ERROR
// What sysm_job_submit returns when the queue already holds its limit of jobs.
inline constexpr int SYSM_JOB_QUEUE_FULL = -1;

// How long one program step of a queue may run: a daemon's restart or stop, a check or a
// download's verification; and a short tool (pam_tally2, iptables, a listener's start).
inline constexpr int SYSM_JOB_PROGRAM_LIMIT_MS = 60000;
inline constexpr int SYSM_JOB_TOOL_LIMIT_MS = 10000;

struct sysm_job_stats {
    uint64_t submitted;  // jobs accepted (queued or run in place)
    uint64_t in_place;   // of them, run in place
    uint64_t failed;     // ended with a result other than 0
    uint64_t overdue;    // programs ended at the step limit
    uint64_t refused;    // submits past the queue's limit
    size_t peak;         // most jobs running and queued at once
};

// A named queue: name and step_limit_ms (and the rest where wanted) given statically by their
// names; the queue registers itself at its first job.
struct sysm_job_queue {
    const char *name = nullptr;  // the owner in log lines and the show, unless a job names its own
    int step_limit_ms = 0;  // how long one program may run (waits are bounded by their own length)
    size_t limit = 0;       // jobs running and queued at most; 0: no limit
    // A job ended with a result other than 0; the job is still whole (NULL: nothing).
    void (*error)(sysm_job *job, int rc) = nullptr;
    // A job ended, whatever its result (NULL: nothing); runs before the next job starts.
    void (*completion)(sysm_job *job, int rc) = nullptr;
    // Filled by the mechanism.
    int limit_override_ms = 0;      // sysm_job_queue_step_limit_set; 0: step_limit_ms
    std::deque<sysm_job *> jobs{};  // front: the running one
    sysm_job_stats stats{};
    bool registered = false;
};

struct sysm_job {
    sysm_job_queue *queue;
    const char *owner;  // names the module in the job's log lines; NULL: the queue's name
    int tag;            // the owner's own mark (a stage it is in, say); 0 at start
    bool sync;          // programs and waits run in place
    int result;         // sync jobs: the result sysm_job_finish gave
    std::string text;   // what the command prints, given to the context at the end
    // A show's job, whose only work is its answer: while its program runs, its asker is looked
    // for every asker_check_ms, and once gone the program is ended and the job dropped
    // unanswered. 0: the job runs on whoever waits.
    int asker_check_ms;
    // Mechanism state.
    cli_deferred answer;
    bool deferred;     // answered through answer
    cli_context *ctx;  // answered in place (sync jobs)
    sysm_job_fn run;   // the first step
    bool started;      // run was called
    const char *step;  // what the job waits on now, for the show ("ssh-keygen", "wait")
    std::string step_program;
    thread_program *program;
    thread_launch *launch;
    thread *t_limit;
    thread *timer;
    thread *t_asker;
    sysm_job_step_fn next;
    struct sysm_job_restart *restart;  // the restart this job is, while requests may join it
};

// Starts a job on q for a command context. ctx NULL: a job of the daemon's own, nobody to answer.
// The job runs in place when the context cannot answer later or there is no loop; else it is
// queued behind q's running job and its answer deferred. Returns what the handler returns: 0
// when deferred, the job's result when it ran in place, SYSM_JOB_QUEUE_FULL when q is full
// (nothing ran). owner: as sysm_job::owner.
int sysm_job_submit(sysm_job_queue *q, cli_context *ctx, sysm_job_fn run,
                    const char *owner = nullptr);

// As sysm_job_submit, but a context that cannot answer later does not make the job run in place:
// it is queued all the same and nobody is answered (what it has to say goes through the owner's
// log). Only without a loop does it run in place.
int sysm_job_submit_queued(sysm_job_queue *q, cli_context *ctx, sysm_job_fn run,
                           const char *owner = nullptr);

// Runs a job in place with no context to answer (callers that cannot wait for a later answer:
// start-up, a write outside an AgentX CommitSet); its programs keep q's step limit. The result
// sysm_job_finish gave.
int sysm_job_run_sync(sysm_job_queue *q, sysm_job_fn run, const char *owner = nullptr);

// Prints into the job's text (printf, "%%" for "%").
void sysm_job_printf(sysm_job *job, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A context whose output goes into the job's text (a module's printers, into the answer).
cli_context sysm_job_text_context(sysm_job *job);

// The context the job answers into, for a printer that must print even an empty text (on the
// configuration line that replaces the request's own line); NULL when nobody is answered (a job
// of the daemon's own, or its asker gone).
cli_context *sysm_job_answer_context(sysm_job *job);

// How a program step treats its output.
enum : uint32_t {
    SYSM_JOB_OUTPUT_INHERITED = 1,  // async: no capture (a program that leaves a daemon behind)
    SYSM_JOB_MERGE_STDERR = 2,      // standard error into the capture as well
    SYSM_JOB_LARGE_OUTPUT = 4,      // up to SYSM_JOB_LARGE_OUTPUT_MAX captured (a show's table)
};

inline constexpr size_t SYSM_JOB_LARGE_OUTPUT_MAX = 1 << 20;

// Runs args (output captured, input optional), then next with its status, within the queue's
// step limit (past it the program is killed and next gets SYSM_JOB_TIMEOUT): in place for sync
// jobs, else through the background runner.
void sysm_job_program(sysm_job *job, const std::vector<std::string> &args, sysm_job_step_fn next,
                      const std::string &input = {}, uint32_t flags = 0);

// Starts args as a program that stays behind (a daemon: standard input /dev/null, output
// inherited), then next with its pid (> 0, a background child of the daemon's reaping) or the
// runner's failure code (PAL_PROGRAM_START_ERROR and the like) as soon as its child is made: the
// loop never waits for the child's exec (sync jobs: started in place). A launch that the spawner
// has not made within the queue's step limit is given up: next gets SYSM_JOB_TIMEOUT.
void sysm_job_launch(sysm_job *job, const std::vector<std::string> &args, sysm_job_step_fn next);

// Waits ms (a timer; in place: a sleep), then next with 0.
void sysm_job_wait(sysm_job *job, int ms, sysm_job_step_fn next);
// The sleep of a wait in place (and of a poll's pauses): usleep; tests replace it.
using sysm_job_sleep_fn = void (*)(int ms);
extern sysm_job_sleep_fn sysm_job_sleep;

// Runs next from the loop's next pass (in place: at once), so a step that holds the loop for a
// while (a file written with its fsyncs) is not followed by more in the same callback.
void sysm_job_call(sysm_job *job, sysm_job_step_fn next);

// The most checks one poll runs (sysm_job_poll).
inline constexpr int SYSM_JOB_POLL_CHECKS_MAX = 16;
// A check that a poll repeats: it calls done(job, true) when what it waits for holds.
using sysm_job_check_fn =
    std::function<void(sysm_job *job, std::function<void(sysm_job *job, bool held)> done)>;

// Repeats check until it holds (next gets 0) or wait_ms passed and it still did not (next gets
// SYSM_JOB_TIMEOUT). The first pause is poll_ms and each one after it twice the last, up to an
// eighth of the wait: a check that never holds runs at most SYSM_JOB_POLL_CHECKS_MAX times, so
// what it starts (a pidof each time) stays a handful, however long the wait. The wait counts
// both the pauses and the time the checks took (in place, a replaced sleep counts its pauses).
void sysm_job_poll(sysm_job *job, int poll_ms, int wait_ms, sysm_job_check_fn check,
                   sysm_job_step_fn next);

// The usual poll: until "pidof name" reports none (the daemon is gone).
void sysm_job_poll_gone(sysm_job *job, const char *name, int poll_ms, int wait_ms,
                        sysm_job_step_fn next);

// Ends the job with the handler result rc: the text goes to the context, the queue's callbacks
// run and the next queued job starts. The job is freed (sync jobs: kept for their caller).
void sysm_job_finish(sysm_job *job, int rc);

// Ends the job with the result print gives for code (a module's printer of its result codes: 0
// for 0, else its text and 1), the text going into the job's answer.
void sysm_job_finish_code(sysm_job *job, int code, int (*print)(cli_context *ctx, int code));

// The queue's step limit for programs; 0 or less restores step_limit_ms (tests).
void sysm_job_queue_step_limit_set(sysm_job_queue *q, int ms);
// The step limit in force.
int sysm_job_queue_step_limit(const sysm_job_queue *q);

// Jobs running and queued on q.
size_t sysm_job_queue_count(const sysm_job_queue *q);
// Drops q's jobs: the running program is killed, waits are cancelled, no answer is given.
void sysm_job_queue_cancel(sysm_job_queue *q);

// While held (the daemon's start-up, before its loop runs), jobs are queued but none starts;
// ending the hold starts every queue's first job. Jobs that run in place are not held.
void sysm_jobs_hold(bool on);
bool sysm_jobs_held();

// Jobs running and queued on every queue that ever had one.
size_t sysm_job_count();
// Drops every queue's jobs (daemon teardown).
void sysm_jobs_cancel_all();
// What every queue holds: a line per queue (its counts) and a line per job (its owner and the
// step it waits on).
std::string sysm_job_show();

// A restart that a burst of changes asks for once. Fill queue, owner, quiet_ms and work
// statically. A request starts a quiet wait (a timer, outside the queue, so the lines' own jobs
// go on) that ends once no request came for quiet_ms; then the restart is queued as a job of the
// daemon's own on queue (nobody to answer: the work logs what failed). Requests during the wait,
// or while that job is the last one queued and its work has not read the state yet, join it.
// So a burst of lines, typed or replayed, restarts the program once, after the burst.
struct sysm_job_restart {
    sysm_job_queue *queue;
    const char *owner;  // as sysm_job::owner
    int quiet_ms;       // the burst is over after this long without a request
    sysm_job_fn work;   // the restart's steps, ending in sysm_job_finish
    // Filled by the mechanism.
    thread *t_quiet;    // the quiet wait
    int waited_ms;      // of the quiet wait so far
    uint64_t seen;      // requests when the quiet wait was (re)armed
    sysm_job *pending;  // the queued job that requests still join
    uint64_t requests;  // requests seen
    uint64_t joined;    // of them, served by a wait or job already under way
    bool registered;
};

// The usual quiet time: longer than a configuration line's round trip through the configuration
// daemon, short beside a program's restart.
inline constexpr int SYSM_JOB_RESTART_QUIET_MS = 100;

// Requests r (see sysm_job_restart). Without a loop the work runs in place at once; its result.
// Else 0. Jobs counted and cancelled on r's queue include r's quiet wait.
int sysm_job_restart_request(sysm_job_restart *r);

// As sysm_job_restart_request, without the quiet wait: the restart is queued on the loop's next
// pass (a daemon's first start, which the next line may undo: it runs before that line), unless
// a queued one that has not read the state yet takes the request.
int sysm_job_restart_request_now(sysm_job_restart *r);

// Ends every restart's quiet wait at once: each one waiting is queued now (the configuration
// daemon said the start-up configuration was all sent, so no more of its burst is coming).
void sysm_job_restarts_now();

// Called by a restart's work when it reads the state it applies (writes the files, starts the
// program): a request from now on needs another restart. Until then requests join this one.
void sysm_job_restart_reading(sysm_job *job);

// The queue sshd control, local users, SSH keys, the private MIB's user writes, the clock and
// syslog share, so their programs never interleave (unnamed jobs are the SSH server's).
extern sysm_job_queue sysm_jobs_shared;
