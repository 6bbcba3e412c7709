// Jobs: named queues of step chains whose programs run through the background runner and whose
// waits are timers, so the loop never waits on a program; the same steps run in place, bounded
// by the same limit, for the callers that cannot wait.
#include "sysmd/sysm_job.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <unordered_map>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/base/str_format.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/sysm_root.h"

sysm_job_queue sysm_jobs_shared = {.name = "SSH server",
                                   .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

namespace {

bool held = false;

std::vector<sysm_job_queue *> &queues()
{
    static std::vector<sysm_job_queue *> all;
    return all;
}

void enroll(sysm_job_queue *q)
{
    if (q->registered) return;
    q->registered = true;
    queues().push_back(q);
}

int limit_ms(const sysm_job_queue *q)
{
    return q->limit_override_ms > 0 ? q->limit_override_ms : q->step_limit_ms;
}

const char *owner_of(const sysm_job *job)
{
    return job->owner != nullptr ? job->owner : job->queue->name;
}

// An in-place program: runs like pal_run_capture, but one that outlives the limit is killed
// (SYSM_JOB_TIMEOUT), so no caller waits on a hung program for longer than that. The output is
// always captured, never mixed into the daemon's.
int run_bounded(const std::vector<std::string> &args, const std::string &input, bool merge_stderr,
                size_t output_max, int limit, std::string *output)
{
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pal_run_pipes_io io{};
    io.with_input = !input.empty();
    io.with_output = true;
    io.merge_stderr = merge_stderr;
    pid_t pid = pal_run_pipes(argv.data(), &io);
    if (pid <= 0) return pid;
    int64_t end = pal_monotonic_ms() + limit;
    // The child's end wakes the poll below where the kernel has process descriptors (close-on-exec
    // by nature); elsewhere the end is looked for in pauses that start short and grow.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    int pause_us = 50;
    size_t fed = 0;
    char buf[4096];
    bool overdue = false;
    auto read_some = [&]() {
        ssize_t r = read(io.out_r, buf, sizeof buf);
        if (r > 0 && output->size() < output_max) output->append(buf, static_cast<size_t>(r));
        return r;
    };
    for (;;) {
        if (io.in_w >= 0 && fed >= input.size()) {
            close(io.in_w);
            io.in_w = -1;
        }
        // Ended (a daemon it left behind may hold the output open): take what is there.
        siginfo_t si{};
        if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid) {
            while (io.out_r >= 0 && read_some() > 0) {
            }
            break;
        }
        int64_t left = end - pal_monotonic_ms();
        if (left <= 0) {
            overdue = true;
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        if (io.out_r >= 0) fds[n++] = {io.out_r, POLLIN, 0};
        if (io.in_w >= 0) fds[n++] = {io.in_w, POLLOUT, 0};
        if (pidfd >= 0) {
            fds[n++] = {pidfd, POLLIN, 0};
        } else if (n == 0) {
            usleep(static_cast<useconds_t>(std::min<int64_t>(left * 1000, pause_us)));
            pause_us = std::min(pause_us * 2, 10000);
            continue;
        }
        int wait_ms = static_cast<int>(pidfd >= 0 ? left : std::min<int64_t>(left, 10));
        if (poll(fds, n, wait_ms) < 0) continue;
        for (nfds_t i = 0; i < n; i++) {
            if (fds[i].revents == 0 || fds[i].fd == pidfd) continue;
            if (fds[i].fd == io.out_r) {
                ssize_t r = read_some();
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(io.out_r);
                    io.out_r = -1;
                }
            } else {
                ssize_t w = pal_run_pipe_write(io.in_w, input.data() + fed, input.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();
            }
        }
    }
    if (io.in_w >= 0) close(io.in_w);
    if (io.out_r >= 0) close(io.out_r);
    if (pidfd >= 0) close(pidfd);
    if (overdue) kill(pid, SIGKILL);
    int status = pal_background_wait(pid);
    if (!overdue) return status;
    zlog_error(sysm_lib_globals(), "%s: a program ran longer than %d ms and was ended",
               args[0].c_str(), limit);
    return SYSM_JOB_TIMEOUT;
}

// Names an owner and what it waited on to a slow-callback report of the callback that follows
// ("NTP: ntpd", "SSH server: wait"), as a command is named by its words.
void activity(const char *owner, const char *what)
{
    std::string label = owner;
    if (what != nullptr && what[0] != '\0') label += std::string(": ") + what;
    thread_activity_set(label.c_str());
}

// The callback that ends a job's step: the job's owner and the step.
void step_activity(const sysm_job *job)
{
    activity(owner_of(job), job->step);
}

// Hands the job to what follows its current step.
void step_over(sysm_job *job, int status, const std::string &output)
{
    sysm_job_step_fn next = std::move(job->next);
    job->next = nullptr;
    job->step = nullptr;
    next(job, status, output);
}

void asker_watch_stop(sysm_job *job)
{
    if (job->t_asker != nullptr) thread_cancel(job->t_asker);
    job->t_asker = nullptr;
}

void program_done(void *arg, const thread_program_result *r)
{
    auto *job = static_cast<sysm_job *>(arg);
    step_activity(job);
    if (job->t_limit != nullptr) thread_cancel(job->t_limit);
    job->t_limit = nullptr;
    asker_watch_stop(job);
    job->program = nullptr;
    step_over(job, r->status, r->output != nullptr ? std::string(r->output, r->output_len) : "");
}

int program_overdue(thread *t)
{
    auto *job = static_cast<sysm_job *>(t->arg);
    step_activity(job);
    job->t_limit = nullptr;
    asker_watch_stop(job);
    thread_program_cancel(job->program);  // killed; its status is reaped and dropped
    job->program = nullptr;
    job->queue->stats.overdue++;
    zlog_error(sysm_lib_globals(), "%s: a program ran longer than %d ms and was ended",
               owner_of(job), limit_ms(job->queue));
    step_over(job, SYSM_JOB_TIMEOUT, "");
    return 0;
}

void launch_done(void *arg, pid_t pid, int)
{
    auto *job = static_cast<sysm_job *>(arg);
    step_activity(job);
    if (job->t_limit != nullptr) thread_cancel(job->t_limit);
    job->t_limit = nullptr;
    job->launch = nullptr;
    step_over(job, pid, "");
}

int launch_overdue(thread *t)
{
    auto *job = static_cast<sysm_job *>(t->arg);
    step_activity(job);
    job->t_limit = nullptr;
    thread_launch_cancel(job->launch);  // a child made meanwhile is killed
    job->launch = nullptr;
    job->queue->stats.overdue++;
    zlog_error(sysm_lib_globals(), "%s: a program was not started within %d ms and was given up",
               owner_of(job), limit_ms(job->queue));
    step_over(job, SYSM_JOB_TIMEOUT, "");
    return 0;
}

int timer_over(thread *t)
{
    auto *job = static_cast<sysm_job *>(t->arg);
    step_activity(job);
    job->timer = nullptr;
    step_over(job, 0, "");
    return 0;
}

int text_vprintf(sysm_job *job, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));
int text_vprintf(sysm_job *job, const char *format, va_list ap)
{
    size_t before = job->text.size();
    str_vappendf(job->text, format, ap);  // whatever its length: a show's table
    return static_cast<int>(job->text.size() - before);
}

// A context's output into the job's text (argument: the job).
int text_out(void *arg, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = text_vprintf(static_cast<sysm_job *>(arg), format, ap);
    va_end(ap);
    return n;
}

void start_front(sysm_job_queue *q)
{
    if (held || q->jobs.empty() || q->jobs.front()->started) return;
    sysm_job *job = q->jobs.front();
    job->started = true;
    job->run(job);
}

void drop(sysm_job *job)
{
    sysm_job_restart_reading(job);
    asker_watch_stop(job);
    if (job->t_limit != nullptr) thread_cancel(job->t_limit);
    thread_program_cancel(job->program);
    thread_launch_cancel(job->launch);
    if (job->timer != nullptr) thread_cancel(job->timer);
    delete job;
}

void asker_watch_arm(sysm_job *job);

// A show's asker is looked for while its program runs: once gone, the job is dropped unanswered
// and the next one starts.
int asker_check(thread *t)
{
    auto *job = static_cast<sysm_job *>(t->arg);
    activity(owner_of(job), "asker check");
    job->t_asker = nullptr;
    if (cli_deferred_context(&job->answer) != nullptr) {
        asker_watch_arm(job);
        return 0;
    }
    sysm_job_queue *q = job->queue;
    if (!q->jobs.empty() && q->jobs.front() == job) q->jobs.pop_front();
    drop(job);
    start_front(q);
    return 0;
}

void asker_watch_arm(sysm_job *job)
{
    int ms = job->asker_check_ms;
    job->t_asker = thread_add_timer_msec(sysm_lib_globals(), asker_check, job, ms);
}

// The step a job waits on, as the show names it.
void waiting_on(sysm_job *job, const char *what)
{
    job->step = what;
}

// A poll in progress. waited counts the pauses taken, so a poll in place whose sleep is replaced
// ends as one on the loop does; the clock counts what the checks took besides.
struct poll_state {
    int pause_ms;  // the next pause
    int pause_max_ms;
    int wait_ms;
    int waited;
    int checks;
    bool last;  // the pause taken ran to the end of the wait: the check after it is the last
    int64_t start_ms;
    sysm_job_check_fn check;
    sysm_job_step_fn next;
};

void poll_round(sysm_job *job, std::shared_ptr<poll_state> st)
{
    st->checks++;
    st->check(job, [st](sysm_job *job, bool held) {
        if (held) return st->next(job, 0, "");
        int64_t elapsed = std::max<int64_t>(st->waited, pal_monotonic_ms() - st->start_ms);
        if (st->last || elapsed >= st->wait_ms) return st->next(job, SYSM_JOB_TIMEOUT, "");
        int left = static_cast<int>(st->wait_ms - elapsed);
        // The last check allowed comes at the end of the wait, even when the timer's clock and
        // this one part by a millisecond there.
        int pause =
            st->checks + 1 >= SYSM_JOB_POLL_CHECKS_MAX ? left : std::min(st->pause_ms, left);
        st->last = pause == left;
        st->waited += pause;
        st->pause_ms = std::min(st->pause_ms * 2, st->pause_max_ms);
        sysm_job_wait(job, pause,
                      [st](sysm_job *job, int, const std::string &) { poll_round(job, st); });
    });
}

// in_place: a context that cannot answer later makes the job run in place.
int submit(sysm_job_queue *q, cli_context *ctx, sysm_job_fn run, const char *owner, bool in_place)
{
    enroll(q);
    if (q->limit != 0 && q->jobs.size() >= q->limit) {
        q->stats.refused++;
        zlog_error(sysm_lib_globals(), "%s: %lu jobs wait already, one more was refused",
                   owner != nullptr ? owner : q->name, static_cast<unsigned long>(q->jobs.size()));
        return SYSM_JOB_QUEUE_FULL;
    }
    auto *job = new sysm_job{};
    job->queue = q;
    job->owner = owner;
    job->run = std::move(run);
    bool later =
        sysm_lib_globals() != nullptr && ctx != nullptr && cli_defer(ctx, &job->answer) == 0;
    if (sysm_lib_globals() == nullptr || (ctx != nullptr && !later && in_place)) {
        // No later answer (or no loop to give it): the job runs in place, outside the queue.
        job->sync = true;
        job->ctx = ctx;
        q->stats.submitted++;
        q->stats.in_place++;
        job->run(job);  // ends in sysm_job_finish, which keeps the job for us
        int rc = job->result;
        delete job;
        return rc;
    }
    job->deferred = later;
    q->stats.submitted++;
    q->jobs.push_back(job);
    q->stats.peak = std::max(q->stats.peak, q->jobs.size());
    if (q->jobs.size() == 1) start_front(q);
    return 0;
}

// A restart's longest wait for quiet: a stream of requests that never pauses still gets it.
constexpr int kQuietMostMs = 2000;

std::vector<sysm_job_restart *> &restarts()
{
    static std::vector<sysm_job_restart *> all;
    return all;
}

// Restarts waiting for quiet on q.
size_t quiet_waits(const sysm_job_queue *q)
{
    size_t n = 0;
    for (const sysm_job_restart *r : restarts())
        if (r->queue == q && r->t_quiet != nullptr) n++;
    return n;
}

void quiet_cancel(sysm_job_queue *q)
{
    for (sysm_job_restart *r : restarts()) {
        if (r->queue != q || r->t_quiet == nullptr) continue;
        thread_cancel(r->t_quiet);
        r->t_quiet = nullptr;
    }
}

int quiet_over(thread *t);
void quiet_end(sysm_job_restart *r);

// When each restart's last request came (monotonic ms).
std::unordered_map<const sysm_job_restart *, int64_t> &last_requests()
{
    static std::unordered_map<const sysm_job_restart *, int64_t> last;
    return last;
}

// Arms the quiet wait for ms.
void quiet_arm(sysm_job_restart *r, int ms)
{
    r->seen = r->requests;
    r->waited_ms += ms;
    r->t_quiet = thread_add_timer_msec(sysm_lib_globals(), quiet_over, r, ms);
}

// The quiet wait ended: while requests came during it, it goes on until quiet_ms after the last
// one (so a burst's restart follows its last line by quiet_ms, not up to twice that); else the
// restart is queued.
int quiet_over(thread *t)
{
    auto *r = static_cast<sysm_job_restart *>(t->arg);
    activity(r->owner != nullptr ? r->owner : r->queue->name, "quiet wait");
    r->t_quiet = nullptr;
    if (r->requests != r->seen && r->waited_ms < kQuietMostMs) {
        int64_t since = pal_monotonic_ms() - last_requests()[r];
        if (since < r->quiet_ms) {
            quiet_arm(r, std::max(1, int(r->quiet_ms - since)));
            return 0;
        }
    }
    quiet_end(r);
    return 0;
}

// The burst is over: the restart is queued.
void quiet_end(sysm_job_restart *r)
{
    r->waited_ms = 0;
    sysm_job_queue *q = r->queue;
    // Requests join the job from now until its work reads the state: queued behind others it
    // has not begun; a job that began at once says so itself.
    auto began = std::make_shared<bool>(false);
    int rc = sysm_job_submit(
        q, nullptr,
        [r, began](sysm_job *job) {
            *began = true;
            r->pending = job;
            job->restart = r;
            r->work(job);
        },
        r->owner);
    if (rc == 0 && !*began && !q->jobs.empty()) {
        r->pending = q->jobs.back();
        r->pending->restart = r;
    }
}

}  // namespace

int sysm_job_restart_request(sysm_job_restart *r)
{
    sysm_job_queue *q = r->queue;
    r->requests++;
    last_requests()[r] = pal_monotonic_ms();
    if (r->t_quiet != nullptr ||
        (r->pending != nullptr && !q->jobs.empty() && q->jobs.back() == r->pending)) {
        r->joined++;
        return 0;
    }
    if (sysm_lib_globals() == nullptr) return sysm_job_run_sync(q, r->work, r->owner);
    enroll(q);
    if (!r->registered) {
        r->registered = true;
        restarts().push_back(r);
    }
    r->waited_ms = 0;
    quiet_arm(r, r->quiet_ms);
    return 0;
}

int sysm_job_restart_request_now(sysm_job_restart *r)
{
    int rc = sysm_job_restart_request(r);
    if (r->t_quiet == nullptr) return rc;  // joined a queued job, or ran in place
    // The wait ends on the next pass whatever requests come meanwhile (they join it).
    thread_cancel(r->t_quiet);
    r->waited_ms = kQuietMostMs;
    quiet_arm(r, 0);
    return rc;
}

void sysm_job_restarts_now()
{
    for (sysm_job_restart *r : restarts()) {
        if (r->t_quiet == nullptr) continue;
        thread_cancel(r->t_quiet);
        r->t_quiet = nullptr;
        quiet_end(r);
    }
}

void sysm_job_restart_reading(sysm_job *job)
{
    if (job->restart != nullptr && job->restart->pending == job) job->restart->pending = nullptr;
    job->restart = nullptr;
}

int sysm_job_submit(sysm_job_queue *q, cli_context *ctx, sysm_job_fn run, const char *owner)
{
    return submit(q, ctx, std::move(run), owner, true);
}

int sysm_job_submit_queued(sysm_job_queue *q, cli_context *ctx, sysm_job_fn run, const char *owner)
{
    return submit(q, ctx, std::move(run), owner, false);
}

int sysm_job_run_sync(sysm_job_queue *q, sysm_job_fn run, const char *owner)
{
    enroll(q);
    sysm_job job{};
    job.queue = q;
    job.owner = owner;
    job.sync = true;
    job.run = std::move(run);
    q->stats.submitted++;
    q->stats.in_place++;
    job.run(&job);  // ends in sysm_job_finish, which keeps the job for us
    return job.result;
}

void sysm_job_printf(sysm_job *job, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    text_vprintf(job, format, ap);
    va_end(ap);
}

void sysm_job_program(sysm_job *job, const std::vector<std::string> &args, sysm_job_step_fn next,
                      const std::string &input, uint32_t flags)
{
    int limit = limit_ms(job->queue);
    if (job->sync) {
        std::string output;
        int status =
            run_bounded(args, input, (flags & SYSM_JOB_MERGE_STDERR) != 0,
                        (flags & SYSM_JOB_LARGE_OUTPUT) != 0 ? SYSM_JOB_LARGE_OUTPUT_MAX
                                                             : THREAD_PROGRAM_OUTPUT_DEFAULT,
                        limit, &output);
        if (status == SYSM_JOB_TIMEOUT) job->queue->stats.overdue++;
        next(job, status, output);
        return;
    }
    thread_program_io io{};
    io.input = input.empty() ? nullptr : input.data();
    io.input_len = input.size();
    io.merge_stderr = (flags & SYSM_JOB_MERGE_STDERR) != 0;
    io.output_inherited = (flags & SYSM_JOB_OUTPUT_INHERITED) != 0;
    if ((flags & SYSM_JOB_LARGE_OUTPUT) != 0) io.output_limit = SYSM_JOB_LARGE_OUTPUT_MAX;
    job->next = std::move(next);
    job->step_program = args.empty() ? "" : args[0];
    waiting_on(job, job->step_program.c_str());
    job->program = thread_program_start(sysm_lib_globals(), args, &io, program_done, job);
    job->t_limit = thread_add_timer_msec(sysm_lib_globals(), program_overdue, job, limit);
    if (job->deferred && job->asker_check_ms > 0) asker_watch_arm(job);
}

sysm_job_sleep_fn sysm_job_sleep = [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000); };

void sysm_job_launch(sysm_job *job, const std::vector<std::string> &args, sysm_job_step_fn next)
{
    lib_globals *g = sysm_lib_globals();
    if (job->sync || g == nullptr || g->master == nullptr) {  // in place, done before the return
        pid_t pid = 0;
        thread_program_launch(
            nullptr, args, [](void *arg, pid_t p, int) { *static_cast<pid_t *>(arg) = p; }, &pid);
        next(job, pid, "");
        return;
    }
    int limit = limit_ms(job->queue);
    job->next = std::move(next);
    job->step_program = args.empty() ? "" : args[0];
    waiting_on(job, job->step_program.c_str());
    job->launch = thread_program_launch(g, args, launch_done, job);
    job->t_limit = thread_add_timer_msec(g, launch_overdue, job, limit);
}

void sysm_job_wait(sysm_job *job, int ms, sysm_job_step_fn next)
{
    if (job->sync) {
        sysm_job_sleep(ms);
        next(job, 0, "");
        return;
    }
    job->next = std::move(next);
    waiting_on(job, "wait");
    job->timer = thread_add_timer_msec(sysm_lib_globals(), timer_over, job, ms);
}

void sysm_job_call(sysm_job *job, sysm_job_step_fn next)
{
    if (job->sync) {
        next(job, 0, "");
        return;
    }
    job->next = std::move(next);
    waiting_on(job, "next pass");
    job->timer = thread_add_timer_timeval(sysm_lib_globals(), timer_over, job, 0, 0);
}

void sysm_job_poll(sysm_job *job, int poll_ms, int wait_ms, sysm_job_check_fn check,
                   sysm_job_step_fn next)
{
    int first = std::max(poll_ms, 1);
    poll_round(job, std::make_shared<poll_state>(
                        poll_state{first, std::max(first, wait_ms / 8), wait_ms, 0, 0, false,
                                   pal_monotonic_ms(), std::move(check), std::move(next)}));
}

void sysm_job_poll_gone(sysm_job *job, const char *name, int poll_ms, int wait_ms,
                        sysm_job_step_fn next)
{
    std::string program = name;
    sysm_job_poll(
        job, poll_ms, wait_ms,
        [program](sysm_job *job, std::function<void(sysm_job *, bool)> done) {
            sysm_job_program(
                job, {"pidof", program},
                [done](sysm_job *job, int status, const std::string &) { done(job, status != 0); });
        },
        std::move(next));
}

void sysm_job_finish(sysm_job *job, int rc)
{
    sysm_job_queue *q = job->queue;
    if (rc != 0) {
        q->stats.failed++;
        if (q->error != nullptr) q->error(job, rc);
    }
    if (q->completion != nullptr) q->completion(job, rc);
    if (job->sync) {
        if (!job->text.empty() && job->ctx != nullptr && job->ctx->out != nullptr)
            cli_say(job->ctx, "%s", job->text.c_str());
        job->result = rc;
        return;
    }
    if (job->deferred) {
        if (cli_context *ctx = cli_deferred_context(&job->answer)) {
            // Nothing printed: the reply keeps the request's own line, as a direct one does.
            if (!job->text.empty()) cli_say(ctx, "%s", job->text.c_str());
            cli_deferred_finish(&job->answer, rc);
        }
    }
    if (!q->jobs.empty() && q->jobs.front() == job) q->jobs.pop_front();
    sysm_job_restart_reading(job);
    delete job;
    start_front(q);
}

cli_context sysm_job_text_context(sysm_job *job)
{
    cli_context capture{};
    capture.out = text_out;
    capture.out_arg = job;
    return capture;
}

cli_context *sysm_job_answer_context(sysm_job *job)
{
    if (job->sync) return job->ctx;
    return job->deferred ? cli_deferred_context(&job->answer) : nullptr;
}

void sysm_job_finish_code(sysm_job *job, int code, int (*print)(cli_context *ctx, int code))
{
    cli_context capture = sysm_job_text_context(job);
    sysm_job_finish(job, print(&capture, code));
}

void sysm_job_queue_step_limit_set(sysm_job_queue *q, int ms)
{
    q->limit_override_ms = ms > 0 ? ms : 0;
}

int sysm_job_queue_step_limit(const sysm_job_queue *q)
{
    return limit_ms(q);
}

size_t sysm_job_queue_count(const sysm_job_queue *q)
{
    return q->jobs.size() + quiet_waits(q);
}

void sysm_job_queue_cancel(sysm_job_queue *q)
{
    quiet_cancel(q);
    for (sysm_job *job : q->jobs) drop(job);
    q->jobs.clear();
}

void sysm_jobs_hold(bool on)
{
    held = on;
    if (on) return;
    // By index: a job that starts may enroll another queue.
    for (size_t i = 0; i < queues().size(); i++) start_front(queues()[i]);
}

bool sysm_jobs_held()
{
    return held;
}

size_t sysm_job_count()
{
    size_t n = 0;
    for (const sysm_job_queue *q : queues()) n += sysm_job_queue_count(q);
    return n;
}

void sysm_jobs_cancel_all()
{
    for (sysm_job_queue *q : queues()) sysm_job_queue_cancel(q);
}

std::string sysm_job_show()
{
    std::string out;
    char line[512];
    for (const sysm_job_queue *q : queues()) {
        const sysm_job_stats &s = q->stats;
        snprintf(line, sizeof line,
                 "%s: %zu queued (limit %zu), %llu submitted, %llu in place, %llu failed, "
                 "%llu overdue, %llu refused, peak %zu\n",
                 q->name, q->jobs.size(), q->limit, static_cast<unsigned long long>(s.submitted),
                 static_cast<unsigned long long>(s.in_place),
                 static_cast<unsigned long long>(s.failed),
                 static_cast<unsigned long long>(s.overdue),
                 static_cast<unsigned long long>(s.refused), s.peak);
        out += line;
        bool first = true;
        for (const sysm_job *job : q->jobs) {
            snprintf(line, sizeof line, "  %s %s: %s\n", first ? "running" : "queued ",
                     owner_of(job), job->step != nullptr ? job->step : "-");
            out += line;
            first = false;
        }
        for (const sysm_job_restart *r : restarts()) {
            if (r->queue != q || r->t_quiet == nullptr) continue;
            snprintf(line, sizeof line, "  waiting %s: quiet after %llu request(s)\n",
                     r->owner != nullptr ? r->owner : q->name,
                     static_cast<unsigned long long>(r->requests));
            out += line;
        }
    }
    return out;
}
