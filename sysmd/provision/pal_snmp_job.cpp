// The SNMP jobs: the steps a change needs (file writes, snmpd and snmptrapd starts and stops,
// iptables rules) run in order as one job on the SNMP queue, programs in the background, so the
// event loop never waits for a program and the files never change under a running step. The
// refresh that follows a change (snmpd.conf, snmptrapd, snmpd's restart) is one restart that a
// burst of changes shares.
#include "sysmd/provision/pal_snmp_job.h"

#include <memory>
#include <string>

#include "sysmd/provision/pal_snmp.h"
#include "sysmd/provision/sysm_snmp.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

std::function<void(int rc, const std::string &text)> sysm_snmp_undeferred_hook;

struct sysm_snmp_job {
    std::deque<sysm_snmp_step> steps;
    int result = 0;
    bool failed = false;   // a step failed: only recovery steps run from here on
    bool programs = true;  // in place without a loop: programs count as failed
    bool refresh = false;  // snmpd's files and snmpd follow the record once the steps are done
};

namespace {

// snmpd's and snmptrapd's starts and stops, iptables: one program may take this long.
sysm_job_queue snmp_jobs = {.name = "SNMP", .step_limit_ms = SYSM_JOB_PROGRAM_LIMIT_MS};

std::unique_ptr<sysm_snmp_job> staged;  // built by the running handler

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
    job.refresh = job.refresh || added.refresh;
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
    job.refresh = false;  // the files and snmpd follow at the next refresh
    if (step.on_error)
        nested(job, [&] {
            step.on_error();
            return 0;
        });
    for (sysm_snmp_step &s : job.steps) s.ignore_failure = true;
}

void refresh_request();

using snmp_job_ptr = std::shared_ptr<sysm_snmp_job>;
using snmp_job_end = std::function<void(sysm_job *job, int rc)>;

// Runs the steps from the front: function steps one per pass of the loop (a write ends with
// fsyncs), programs through the job; at the end, end gets the job's result.
void run_steps(sysm_job *job, snmp_job_ptr sj, snmp_job_end end)
{
    while (!sj->steps.empty()) {
        sysm_snmp_step s = std::move(sj->steps.front());
        sj->steps.pop_front();
        if (!s.argv.empty()) {
            pal_snmp_program_step(s.argv);
            auto exited = [sj, s, end](sysm_job *job, int status, const std::string &) mutable {
                int rc = s.on_exit ? nested(*sj, [&] { return s.on_exit(status); }) : 0;
                if (rc < 0) fail(*sj, s, rc);
                run_steps(job, sj, end);
            };
            if (!sj->programs) return exited(job, -1, "");  // no loop to run it on
            // snmpd and snmptrapd stay behind: their output is the daemon's.
            return sysm_job_program(job, s.argv, exited, {}, SYSM_JOB_OUTPUT_INHERITED);
        }
        int rc = s.fn ? nested(*sj, [&] { return s.fn(); }) : 0;
        if (rc < 0) fail(*sj, s, rc);
        if (!job->sync)
            return sysm_job_call(job, [sj, end](sysm_job *job, int, const std::string &) {
                run_steps(job, sj, end);
            });
    }
    if (sj->refresh) refresh_request();
    end(job, sj->result);
}

// The staged job (an empty one when nothing was staged), taken from the handler.
snmp_job_ptr take_staged()
{
    snmp_job_ptr sj(staged ? staged.release() : new sysm_snmp_job);
    return sj;
}

// A job's first step goes from the loop, never from inside a handler or a step's completion.
sysm_job_fn runner(snmp_job_ptr sj, snmp_job_end end)
{
    return [sj, end](sysm_job *job) {
        if (job->sync) {
            sj->programs = false;  // no loop
            return run_steps(job, sj, end);
        }
        sysm_job_call(
            job, [sj, end](sysm_job *job, int, const std::string &) { run_steps(job, sj, end); });
    };
}

// What a job of the daemon's own ends with: nobody to answer, the outcome is logged.
void end_unanswered(sysm_job *job, int rc)
{
    std::string text = rc < 0 ? sysm_snmp_error_text(rc) : "";  // as an answer would print it
    if (rc != 0) sysm_snmp_log(3, "SNMP change failed: %s", text.c_str());
    if (sysm_snmp_undeferred_hook) sysm_snmp_undeferred_hook(rc, text);
    sysm_job_finish(job, rc);
}

// The refresh that the changes of a burst share: snmpd.conf written when it changed, the
// snmptrapd instances, snmpd restarted; for the record as it is when it runs.
void refresh_work(sysm_job *job)
{
    sysm_job_restart_reading(job);
    snmp_job_ptr sj = std::make_shared<sysm_snmp_job>();
    sysm_snmp_agent *a = sysm_snmp_agent_get();
    if (a != nullptr && a->enabled)
        nested(*sj, [a] {
            pal_snmp_refresh_now_steps(a);
            return 0;
        });
    if (sysm_lib_globals() == nullptr) sj->programs = false;  // no loop
    run_steps(job, sj, end_unanswered);
}

sysm_job_restart snmp_refresh = {
    &snmp_jobs, nullptr, SYSM_JOB_RESTART_QUIET_MS, refresh_work, nullptr, 0, 0, nullptr, 0,
    0,          false};

void refresh_request()
{
    sysm_job_restart_request(&snmp_refresh);
}

}  // namespace

void sysm_snmp_job_want_refresh()
{
    sysm_snmp_job_current()->refresh = true;
}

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

namespace {

// A staged job of no steps that wants the refresh only: the refresh is requested and nothing
// else queued, so the line is answered at once. True when that was so.
bool refresh_only()
{
    if (!staged || !staged->steps.empty() || !staged->refresh) return false;
    staged.reset();
    refresh_request();
    return true;
}

}  // namespace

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
    if (refresh_only()) {
        if (done) done(0);
        return;
    }
    sysm_job_submit(&snmp_jobs, nullptr, runner(take_staged(), [done](sysm_job *job, int rc) {
        if (done) done(rc);
        sysm_job_finish(job, rc);
    }));
}

int sysm_snmp_job_run_in_place()
{
    snmp_job_ptr sj = take_staged();
    return sysm_job_run_sync(&snmp_jobs, [sj](sysm_job *job) {
        run_steps(job, sj, [](sysm_job *job, int rc) { sysm_job_finish(job, rc); });
    });
}

size_t sysm_snmp_jobs_busy()
{
    return sysm_job_queue_count(&snmp_jobs);
}

void sysm_snmp_jobs_clear()
{
    staged.reset();
    sysm_job_queue_cancel(&snmp_jobs);
}

int sysm_snmp_handler_end(cli_context *ctx, int result, std::function<int(int)> post)
{
    if (refresh_only()) {
        if (post) result = post(result);
        return sysm_snmp_error_print(ctx, result);
    }
    if (!sysm_snmp_job_pending()) {
        staged.reset();
        if (post) result = post(result);
        return sysm_snmp_error_print(ctx, result);
    }
    // A check that failed before anything was queued has already returned above; here the
    // job carries the change and its outcome is the answer.
    auto end = [result, post](sysm_job *job, int rc) {
        if (result != 0) rc = result;
        if (post) rc = post(rc);
        if (job->deferred || job->ctx != nullptr)
            return sysm_job_finish_code(job, rc, sysm_snmp_error_print);
        end_unanswered(job, rc);
    };
    return sysm_job_submit_queued(&snmp_jobs, ctx, runner(take_staged(), end));
}
