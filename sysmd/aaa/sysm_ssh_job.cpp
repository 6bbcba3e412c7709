// SSH jobs: a queue of step chains whose programs run through the background runner and whose
// waits are timers, so the loop never waits on ssh-keygen or a stopping sshd.
#include "sysmd/aaa/sysm_ssh_job.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/sysm_root.h"

namespace {

// Runs SSH work as chains of steps, where each step starts a program or a wait and hands over the
// function to call next. Asynchronous jobs sit in this queue and only the front one runs;
// ssh_job_finish removes it, frees it and starts the following one. Sync jobs bypass the queue and
// go through the same steps in place, using run_bounded and sleeps instead of the thread library.
// A chain must end in ssh_job_finish, otherwise the jobs queued behind it never start.
std::deque<ssh_job *> queue;  // front: the running job

// A program that never ends must not hold the command (and the configuration line) forever.
int program_limit_ms = SSH_PROGRAM_LIMIT_MS;

const char *owner_of(const ssh_job *job)
{
    return job->owner != nullptr ? job->owner : "SSH server";
}

// Uses the monotonic clock, so setting the system time neither shortens nor stretches a program's
// limit.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// A sync job's program: runs in place like pal_run_capture, but one that outlives the limit is
// killed (RESULT_ERROR), so no caller waits on a hung program for longer than that.
int run_bounded(const std::vector<std::string> &args, const std::string &input, std::string *output)
{
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pal_run_pipes_io io{};
    io.with_input = !input.empty();
    io.with_output = true;
    pid_t pid = pal_run_pipes(argv.data(), &io);
    if (pid <= 0) return pid;
    // The limit covers the whole run, feeding the input and waiting for the exit included, not
    // each read or write.
    int64_t end = now_ms() + program_limit_ms;
    size_t fed = 0;
    char buf[4096];
    bool overdue = false;
    for (;;) {
        // Closing the write end gives the program its end of input; without that, one that reads
        // to the end would wait until the limit.
        if (io.in_w >= 0 && fed >= input.size()) {
            close(io.in_w);
            io.in_w = -1;
        }
        if (io.out_r < 0) {
            // Output closed: the program is ending (or closed it and stays); poll its exit.
            siginfo_t si{};
            // WNOWAIT leaves the exited child unreaped, so pal_background_wait below can still
            // collect its status. The si_pid test is needed because waitid with WNOHANG also
            // returns 0 when the child has not exited.
            if (waitid(P_PID, pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
                break;
        }
        int64_t left = end - now_ms();
        if (left <= 0) {
            overdue = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (io.out_r >= 0) fds[n++] = {io.out_r, POLLIN, 0};
        if (io.in_w >= 0) fds[n++] = {io.in_w, POLLOUT, 0};
        if (n == 0) {
            // Both pipes are closed but the program still runs, so there is nothing to poll; naps
            // of at most 10 ms keep the exit and limit tests going.
            usleep(static_cast<useconds_t>(std::min<int64_t>(left, 10) * 1000));
            continue;
        }
        // Wakes at least every 100 ms, so an exit is noticed even when only the input pipe is
        // left. After EINTR the revents are still the zeros set above and the loop below does
        // nothing.
        if (poll(fds, n, static_cast<int>(std::min<int64_t>(left, 100))) < 0 && errno != EINTR)
            continue;
        for (nfds_t i = 0; i < n; i++) {
            // Accepts any event, not just POLLIN: a hang-up without data must also reach the read,
            // whose 0 closes the pipe.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == io.out_r) {
                ssize_t r = read(io.out_r, buf, sizeof buf);
                // Size is tested before appending, so the result can reach 65535 + 4096 = 69631
                // bytes. Anything beyond is read and dropped, because a full pipe would block the
                // program.
                if (r > 0 && output != nullptr && output->size() < 65536)
                    output->append(buf, static_cast<size_t>(r));
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    close(io.out_r);
                    io.out_r = -1;
                }
            } else {
                ssize_t w = pal_run_pipe_write(io.in_w, input.data() + fed, input.size() - fed);
                if (w > 0) fed += static_cast<size_t>(w);
                // On a real write error the rest of the input is given up: marking it all as fed
                // makes the next pass close the pipe.
                if (w < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();
            }
        }
    }
    if (io.in_w >= 0) close(io.in_w);
    if (io.out_r >= 0) close(io.out_r);
    // Killed before the wait, which would otherwise last as long as the hung program. The wait is
    // still needed to reap it, though its status is replaced by RESULT_ERROR.
    if (overdue) kill(pid, SIGKILL);
    int status = pal_background_wait(pid);
    if (!overdue) return status;
    zlog_error(sysm_lib_globals(), "%s: a program ran longer than %d ms and was ended",
               args[0].c_str(), program_limit_ms);
    return RESULT_ERROR;
}

// Links a running program to the step that follows it. Exactly one of program_done,
// program_overdue and sysm_ssh_jobs_cancel frees it, and each one first disarms the others.
struct program_wait {
    ssh_job *job;
    ssh_step_fn next;
    thread *t_limit;
};

void program_done(void *arg, const thread_program_result *r)
{
    auto *w = static_cast<program_wait *>(arg);
    if (w->t_limit != nullptr) thread_cancel(w->t_limit);
    // Cleared before next is called, since next may start another program that fills these fields
    // again.
    w->job->program = nullptr;
    w->job->program_wait = nullptr;
    std::string output = r->output != nullptr ? std::string(r->output, r->output_len) : "";
    ssh_job *job = w->job;
    // Moved to a local so that the function being called outlives w. The step may also finish and
    // free the job, so nothing may touch job after the call.
    ssh_step_fn next = std::move(w->next);
    delete w;
    next(job, r->status, output);
}

int program_overdue(thread *t)
{
    auto *w = static_cast<program_wait *>(t->arg);
    ssh_job *job = w->job;
    // This timer has fired, so there is nothing left to cancel.
    w->t_limit = nullptr;
    // Cancelled before w is freed, because program_done would receive w as its argument.
    thread_program_cancel(job->program);  // killed; its status is reaped and dropped
    job->program = nullptr;
    job->program_wait = nullptr;
    zlog_error(sysm_lib_globals(), "%s: a program ran longer than %d ms and was ended",
               owner_of(job), program_limit_ms);
    ssh_step_fn next = std::move(w->next);
    delete w;
    next(job, RESULT_ERROR, "");
    return 0;
}

struct sshd_wait {
    ssh_job *job;
    ssh_step_fn next;
    int waited_ms;
};

int sshd_poll(thread *t);

// Makes one round of the wait: run pidof, then either end the wait or sleep and go round again.
// The first check comes before any sleep, so an sshd that is already gone costs no delay.
void sshd_check(sshd_wait *w)
{
    w->job->timer_wait = w;  // owned by the job until the wait ends (teardown frees it)
    ssh_job_program(w->job, {"pidof", "sshd"}, [w](ssh_job *job, int status, const std::string &) {
        // A nonzero status from pidof means it found no such process. It also takes precedence at
        // the time limit: if the last check finds sshd gone, the step gets 0 and not RESULT_ERROR.
        if (status != 0 || w->waited_ms >= SSH_STOP_WAIT_MS) {
            ssh_step_fn next = std::move(w->next);
            job->timer_wait = nullptr;
            delete w;
            next(job, status != 0 ? 0 : RESULT_ERROR, "");
            return;
        }
        // Counts only the pauses, not the time pidof takes, so the real wait can be somewhat
        // longer than SSH_STOP_WAIT_MS.
        w->waited_ms += SSH_STOP_POLL_MS;
        if (job->sync) {
            usleep(SSH_STOP_POLL_MS * 1000);
            sshd_check(w);
        } else {
            job->timer = thread_add_timer_timeval(sysm_lib_globals(), sshd_poll, w, 0,
                                                  SSH_STOP_POLL_MS * 1000);
        }
    });
}

int sshd_poll(thread *t)
{
    auto *w = static_cast<sshd_wait *>(t->arg);
    // Cleared because this timer has fired; a stale pointer would make sysm_ssh_jobs_cancel cancel
    // it again.
    w->job->timer = nullptr;
    sshd_check(w);
    return 0;
}

// Appends to the job's text (at most 1023 bytes a call).
int text_vprintf(ssh_job *job, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));
int text_vprintf(ssh_job *job, const char *format, va_list ap)
{
    char buf[1024];
    // n is the full length before truncation: a 2000-character message appends 1023 characters but
    // returns 2000.
    int n = vsnprintf(buf, sizeof buf, format, ap);
    job->text += buf;
    return n;
}

// A context's output into the job's text (argument: the job).
int text_out(void *arg, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = text_vprintf(static_cast<ssh_job *>(arg), format, ap);
    va_end(ap);
    return n;
}

void start_front()
{
    if (!queue.empty()) queue.front()->run(queue.front());
}

}  // namespace

void ssh_job_printf(ssh_job *job, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    text_vprintf(job, format, ap);
    va_end(ap);
}

int ssh_job_submit(cli_context *ctx, std::function<void(ssh_job *job)> run)
{
    auto *job = new ssh_job{};
    job->run = std::move(run);
    // cli_defer is tried only when there is a context. The daemon's own jobs have none and go
    // straight to the queue.
    if (ctx != nullptr && cli_defer(ctx, &job->answer) != 0) {
        // This context answers now: the job runs in place, outside the queue.
        job->sync = true;
        job->ctx = ctx;
        job->run(job);  // ends in ssh_job_finish, which keeps the job for us
        int rc = job->result;
        delete job;
        return rc;
    }
    job->deferred = ctx != nullptr;
    queue.push_back(job);
    // A size of 1 means nothing else is running. Otherwise the job waits for ssh_job_finish of the
    // one before it. The job may already be finished and freed when start_front returns, so it is
    // not used again.
    if (queue.size() == 1) start_front();
    return 0;
}

int ssh_job_run_sync(std::function<void(ssh_job *job)> run)
{
    // Lives on the stack, which works because ssh_job_finish does not delete sync jobs. With ctx
    // left NULL, the job's text is dropped and only the result comes back.
    ssh_job job{};
    job.sync = true;
    job.run = std::move(run);
    job.run(&job);  // ends in ssh_job_finish, which keeps the job for us
    return job.result;
}

void ssh_job_program(ssh_job *job, const std::vector<std::string> &args, ssh_step_fn next,
                     const std::string &input)
{
    if (job->sync) {
        std::string output;
        int status = run_bounded(args, input, &output);
        next(job, status, output);
        return;
    }
    thread_program_io io{};
    io.input = input.empty() ? nullptr : input.data();
    io.input_len = input.size();
    io.merge_stderr = false;
    auto *w = new program_wait{job, std::move(next), nullptr};
    job->program_wait = w;
    job->program = thread_program_start(sysm_lib_globals(), args, &io, program_done, w);
    // The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    w->t_limit =
        thread_add_timer_timeval(sysm_lib_globals(), program_overdue, w, program_limit_ms / 1000,
                                 (program_limit_ms % 1000) * 1000);
}

void ssh_job_wait_sshd_gone(ssh_job *job, ssh_step_fn next)
{
    sshd_check(new sshd_wait{job, std::move(next), 0});
}

void ssh_job_finish(ssh_job *job, int rc)
{
    if (job->sync) {
        // The text is passed through "%s" so that a percent sign in it is not taken as a format.
        if (!job->text.empty() && job->ctx != nullptr)
            job->ctx->out(job->ctx->out_arg, "%s", job->text.c_str());
        job->result = rc;
        return;
    }
    if (job->deferred) {
        // A NULL here means there is no context left to answer: the text is dropped, but the job
        // is still removed and the queue moves on.
        if (cli_context *ctx = cli_deferred_context(&job->answer)) {
            // Nothing printed: the reply keeps the request's own line, as a direct one does.
            if (!job->text.empty()) ctx->out(ctx->out_arg, "%s", job->text.c_str());
            cli_deferred_finish(&job->answer, rc);
        }
    }
    // Popped and freed before the next job starts, because start_front runs whatever is at the
    // front and would otherwise run this job again.
    if (!queue.empty() && queue.front() == job) queue.pop_front();
    delete job;
    start_front();
}

void ssh_job_finish_code(ssh_job *job, int code, int (*print)(cli_context *ctx, int code))
{
    // A context on the stack whose output function appends to the job's text. print runs while the
    // arguments are evaluated, so its text is in the job before ssh_job_finish sends it.
    cli_context capture{};
    capture.out = text_out;
    capture.out_arg = job;
    ssh_job_finish(job, print(&capture, code));
}

void ssh_job_program_limit_set(int ms)
{
    // Applies to programs started from now on; one already running keeps the deadline it started
    // with.
    program_limit_ms = ms > 0 ? ms : SSH_PROGRAM_LIMIT_MS;
}

size_t ssh_job_count()
{
    return queue.size();
}

void sysm_ssh_jobs_cancel()
{
    for (ssh_job *job : queue) {
        if (job->program != nullptr) {
            // The limit timer and the program both hold w as their argument, so both are cancelled
            // before it is deleted. The cast restores the real type, so that the stored step
            // function is destroyed too.
            auto *w = static_cast<program_wait *>(job->program_wait);
            if (w->t_limit != nullptr) thread_cancel(w->t_limit);
            thread_program_cancel(job->program);
            delete w;
        }
        if (job->timer != nullptr) thread_cancel(job->timer);
        // Needed in both phases of an sshd wait, while pidof runs and while the timer is pending.
        // For a job that is not waiting the pointer is NULL and the delete does nothing.
        delete static_cast<sshd_wait *>(job->timer_wait);
        delete job;
    }
    queue.clear();
}
