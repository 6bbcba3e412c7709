// SSH jobs: a queue of step chains whose programs run through the background runner and whose
// waits are timers, so the loop never waits on ssh-keygen or a stopping sshd.
#include "sysmd/aaa/sysm_ssh_job.h"

#include <unistd.h>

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
#include "sysmd/sysmd.h"

namespace {

std::deque<ssh_job *> queue;  // front: the running job

lib_globals *globals()
{
    return sysm_gp != nullptr ? sysm_gp->lg : nullptr;
}

// A program that never ends must not hold the command (and the configuration line) forever.
int program_limit_ms = SSH_PROGRAM_LIMIT_MS;

struct program_wait {
    ssh_job *job;
    ssh_step_fn next;
    thread *t_limit;
};

void program_done(void *arg, const thread_program_result *r)
{
    auto *w = static_cast<program_wait *>(arg);
    if (w->t_limit != nullptr) thread_cancel(w->t_limit);
    w->job->program = nullptr;
    w->job->program_wait = nullptr;
    std::string output = r->output != nullptr ? std::string(r->output, r->output_len) : "";
    ssh_job *job = w->job;
    ssh_step_fn next = std::move(w->next);
    delete w;
    next(job, r->status, output);
}

int program_overdue(thread *t)
{
    auto *w = static_cast<program_wait *>(t->arg);
    ssh_job *job = w->job;
    w->t_limit = nullptr;
    thread_program_cancel(job->program);  // killed; its status is reaped and dropped
    job->program = nullptr;
    job->program_wait = nullptr;
    zlog_error(globals(), "SSH server: a program ran longer than %d ms and was ended",
               program_limit_ms);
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

void sshd_check(sshd_wait *w)
{
    w->job->timer_wait = w;  // owned by the job until the wait ends (teardown frees it)
    ssh_job_program(w->job, {"pidof", "sshd"}, [w](ssh_job *job, int status, const std::string &) {
        if (status != 0 || w->waited_ms >= SSH_STOP_WAIT_MS) {
            ssh_step_fn next = std::move(w->next);
            job->timer_wait = nullptr;
            delete w;
            next(job, status != 0 ? 0 : RESULT_ERROR, "");
            return;
        }
        w->waited_ms += SSH_STOP_POLL_MS;
        if (job->sync) {
            usleep(SSH_STOP_POLL_MS * 1000);
            sshd_check(w);
        } else {
            job->timer =
                thread_add_timer_timeval(globals(), sshd_poll, w, 0, SSH_STOP_POLL_MS * 1000);
        }
    });
}

int sshd_poll(thread *t)
{
    auto *w = static_cast<sshd_wait *>(t->arg);
    w->job->timer = nullptr;
    sshd_check(w);
    return 0;
}

void start_front()
{
    if (!queue.empty()) queue.front()->run(queue.front());
}

}  // namespace

void ssh_job_printf(ssh_job *job, const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    job->text += buf;
}

int ssh_job_submit(cli_context *ctx, std::function<void(ssh_job *job)> run)
{
    auto *job = new ssh_job{};
    job->run = std::move(run);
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
    if (queue.size() == 1) start_front();
    return 0;
}

void ssh_job_program(ssh_job *job, const std::vector<std::string> &args, ssh_step_fn next,
                     const std::string &input)
{
    if (job->sync) {
        std::string output;
        int status = pal_run_capture(args, input, &output);
        next(job, status, output);
        return;
    }
    thread_program_io io{};
    io.input = input.empty() ? nullptr : input.data();
    io.input_len = input.size();
    io.merge_stderr = false;
    auto *w = new program_wait{job, std::move(next), nullptr};
    job->program_wait = w;
    job->program = thread_program_start(globals(), args, &io, program_done, w);
    w->t_limit = thread_add_timer_timeval(globals(), program_overdue, w, program_limit_ms / 1000,
                                          (program_limit_ms % 1000) * 1000);
}

void ssh_job_wait_sshd_gone(ssh_job *job, ssh_step_fn next)
{
    sshd_check(new sshd_wait{job, std::move(next), 0});
}

void ssh_job_finish(ssh_job *job, int rc)
{
    if (job->sync) {
        if (!job->text.empty()) job->ctx->out(job->ctx->out_arg, "%s", job->text.c_str());
        job->result = rc;
        return;
    }
    if (job->deferred) {
        if (cli_context *ctx = cli_deferred_context(&job->answer)) {
            ctx->out(ctx->out_arg, "%s", job->text.c_str());
            cli_deferred_finish(&job->answer, rc);
        }
    }
    if (!queue.empty() && queue.front() == job) queue.pop_front();
    delete job;
    start_front();
}

void ssh_job_program_limit_set(int ms)
{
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
            auto *w = static_cast<program_wait *>(job->program_wait);
            if (w->t_limit != nullptr) thread_cancel(w->t_limit);
            thread_program_cancel(job->program);
            delete w;
        }
        if (job->timer != nullptr) thread_cancel(job->timer);
        delete static_cast<sshd_wait *>(job->timer_wait);
        delete job;
    }
    queue.clear();
}
