// The SNMP job queue: the steps a change needs (file writes, snmpd and snmptrapd starts and
// stops, iptables rules) run in order, one job after another, programs in the background, so the
// event loop never waits for a program and the files never change under a running step.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_defer.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/provision/sysm_snmp_agent.h"
#include "sysmd/sysm_root.h"

std::function<void(int rc, const std::string &text)> sysm_snmp_undeferred_hook;

struct sysm_snmp_job {
    std::deque<sysm_snmp_step> steps;
    std::function<void(int rc)> done;
    int result = 0;
    bool failed = false;  // a step failed: only recovery steps run from here on
};

namespace {

std::unique_ptr<sysm_snmp_job> staged;             // built by the running handler
std::deque<std::unique_ptr<sysm_snmp_job>> queue;  // committed; the front one runs
bool running = false;
thread_program *program = nullptr;
thread *t_kick = nullptr;

void advance();
void schedule_kick();

sysm_snmp_job *target = nullptr;  // while a step runs: where the steps it adds go

// Runs f with the steps it adds collected and then placed right after the running step, so
// a step's own follow-ups run before the rest of the job.
template <typename F>
auto nested(sysm_snmp_job &job, F f)
{
    sysm_snmp_job added;
    sysm_snmp_job *saved = target;
    target = &added;
    auto r = f();
    target = saved;
    while (!added.steps.empty()) {
        job.steps.push_front(std::move(added.steps.back()));
        added.steps.pop_back();
    }
    return r;
}

void fail(sysm_snmp_job &job, sysm_snmp_step &step, int rc)
{
    if (job.failed || step.ignore_failure) return;  // recovery steps change nothing
    job.failed = true;
    job.result = rc;
    job.steps.clear();
    if (step.on_error)
        nested(job, [&] {
            step.on_error();
            return 0;
        });
    for (sysm_snmp_step &s : job.steps) s.ignore_failure = true;
}

void program_done(void *, const thread_program_result *r)
{
    program = nullptr;
    if (queue.empty()) return;
    sysm_snmp_job &job = *queue.front();
    sysm_snmp_step step = std::move(job.steps.front());
    job.steps.pop_front();
    int status = r->status;
    int rc = step.on_exit ? nested(job, [&] { return step.on_exit(status); }) : 0;
    if (rc < 0) fail(job, step, rc);
    advance();
}

void finish_front()
{
    std::unique_ptr<sysm_snmp_job> job = std::move(queue.front());
    queue.pop_front();
    if (job->done) job->done(job->result);
}

// Runs function steps until a program starts or the queue is empty.
void advance()
{
    running = true;
    while (!queue.empty()) {
        sysm_snmp_job &job = *queue.front();
        if (job.steps.empty()) {
            finish_front();
            continue;
        }
        sysm_snmp_step &step = job.steps.front();
        if (!step.argv.empty()) {
            if (sysm_lib_globals() ==
                nullptr) {  // no loop to run it on: the program counts as failed
                sysm_snmp_step s = std::move(step);
                job.steps.pop_front();
                int rc = s.on_exit ? nested(job, [&] { return s.on_exit(-1); }) : 0;
                if (rc < 0) fail(job, s, rc);
                continue;
            }
            thread_program_io io{};
            io.output_inherited = true;  // snmpd and snmptrapd stay behind
            program =
                thread_program_start(sysm_lib_globals(), step.argv, &io, program_done, nullptr);
            running = false;
            return;
        }
        sysm_snmp_step s = std::move(step);
        job.steps.pop_front();
        int rc = s.fn ? nested(job, [&] { return s.fn(); }) : 0;
        if (rc < 0) fail(job, s, rc);
        // One file step per callback (a write ends with fsyncs): the rest goes from an event.
        if (sysm_lib_globals() != nullptr && !queue.empty()) {
            running = false;
            schedule_kick();
            return;
        }
    }
    running = false;
}

int kick(thread *)
{
    t_kick = nullptr;
    if (!running && program == nullptr) advance();
    return 0;
}

void schedule_kick()
{
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && t_kick == nullptr)
        t_kick = thread_add_timer_timeval(g, kick, nullptr, 0, 0);
}

}  // namespace

sysm_snmp_job *sysm_snmp_job_current()
{
    if (target != nullptr) return target;
    if (!staged) staged = std::make_unique<sysm_snmp_job>();
    return staged.get();
}

void sysm_snmp_job_add(sysm_snmp_step step)
{
    sysm_snmp_job_current()->steps.push_back(std::move(step));
}

void sysm_snmp_job_push_front(sysm_snmp_step step)
{
    sysm_snmp_job_add(std::move(step));  // inside a step: right after it
}

void sysm_snmp_job_add_fn(std::function<int()> fn)
{
    sysm_snmp_step s;
    s.fn = std::move(fn);
    sysm_snmp_job_add(std::move(s));
}

void sysm_snmp_job_add_program(std::vector<std::string> argv, std::function<int(int)> on_exit)
{
    sysm_snmp_step s;
    s.argv = std::move(argv);
    s.on_exit = std::move(on_exit);
    sysm_snmp_job_add(std::move(s));
}

bool sysm_snmp_job_pending()
{
    return staged && !staged->steps.empty();
}

size_t sysm_snmp_job_size()
{
    return sysm_snmp_job_current()->steps.size();
}

void sysm_snmp_job_on_error_from(size_t first, std::function<void()> f)
{
    sysm_snmp_job *j = sysm_snmp_job_current();
    for (size_t i = first; i < j->steps.size(); ++i) j->steps[i].on_error = f;
}

void sysm_snmp_job_ignore_from(size_t first)
{
    sysm_snmp_job *j = sysm_snmp_job_current();
    for (size_t i = first; i < j->steps.size(); ++i) j->steps[i].ignore_failure = true;
}

void sysm_snmp_job_commit(std::function<void(int rc)> done)
{
    std::unique_ptr<sysm_snmp_job> job = std::move(staged);
    if (!job) job = std::make_unique<sysm_snmp_job>();
    job->done = std::move(done);
    queue.push_back(std::move(job));
    // Started from the loop, never from inside a step's completion or a handler.
    if (running || program != nullptr) return;
    if (sysm_lib_globals() == nullptr) {
        advance();
        return;
    }
    schedule_kick();
}

void sysm_snmp_jobs_drain_blocking()
{
    if (program != nullptr) thread_program_cancel(program);
    program = nullptr;
    if (t_kick != nullptr) thread_cancel(t_kick);
    t_kick = nullptr;
    running = true;
    while (!queue.empty()) {
        sysm_snmp_job &job = *queue.front();
        if (job.steps.empty()) {
            finish_front();
            continue;
        }
        sysm_snmp_step s = std::move(job.steps.front());
        job.steps.pop_front();
        int rc;
        if (!s.argv.empty()) {
            int status = pal_run(s.argv);
            rc = s.on_exit ? nested(job, [&] { return s.on_exit(status); }) : 0;
        } else {
            rc = s.fn ? nested(job, [&] { return s.fn(); }) : 0;
        }
        if (rc < 0) fail(job, s, rc);
    }
    running = false;
}

size_t sysm_snmp_jobs_busy()
{
    return queue.size();
}

void sysm_snmp_jobs_clear()
{
    staged.reset();
    if (program != nullptr) thread_program_cancel(program);
    program = nullptr;
    if (t_kick != nullptr) thread_cancel(t_kick);
    t_kick = nullptr;
    queue.clear();
    running = false;
}

namespace {

struct answer_wait {
    cli_deferred answer;
    std::function<int(int)> post;
};

int capture_out(void *arg, const char *format, ...)
{
    char text[8192];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    static_cast<std::string *>(arg)->append(text);
    return n;
}

}  // namespace

int sysm_snmp_handler_end(cli_context *ctx, int result, std::function<int(int)> post)
{
    if (!sysm_snmp_job_pending()) {
        staged.reset();
        if (post) result = post(result);
        return sysm_snmp_error_print(ctx, result);
    }
    // A check that failed before anything was queued has already returned above; here the
    // job carries the change and its outcome is the answer.
    auto wait = std::make_shared<answer_wait>();
    wait->post = std::move(post);
    if (cli_defer(ctx, &wait->answer) == 0) {
        sysm_snmp_job_commit([wait, result](int rc) {
            if (result != 0) rc = result;
            if (wait->post) rc = wait->post(rc);
            cli_context *c = cli_deferred_context(&wait->answer);
            if (c == nullptr) return;
            cli_deferred_finish(&wait->answer, sysm_snmp_error_print(c, rc));
        });
        return 0;
    }
    sysm_snmp_job_commit([wait, result](int rc) {
        if (result != 0) rc = result;
        if (wait->post) rc = wait->post(rc);
        std::string text;
        cli_context c{};
        c.out = capture_out;
        c.out_arg = &text;
        sysm_snmp_error_print(&c, rc);
        if (rc != 0) sysm_snmp_log(3, "SNMP change failed: %s", text.c_str());
        if (sysm_snmp_undeferred_hook) sysm_snmp_undeferred_hook(rc, text);
    });
    return 0;
}
