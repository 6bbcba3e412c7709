// The start-up's slow work on the loop: the hold on jobs and file syncs while the daemon starts
// (the syncs owed then run as one job), an init's slow part as a job of its module's queue, and
// the start-up log lines kept in their order while results wait on jobs.
#include "sysmd/sysm_startup.h"

#include <deque>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/log/log.h"
#include "platform/atomic_file.h"
#include "sysmd/sysm_root.h"

namespace {

sysm_job_queue startup_jobs = {.name = "Start-up", .step_limit_ms = SYSM_JOB_TOOL_LIMIT_MS};

struct start_line {
    lib_globals *g;
    uint32_t id;       // the module whose result the line waits for; 0: an informational line
    std::string text;  // the line, or the module's name while its result waits
    bool waiting;
};

std::deque<start_line> lines;

// The owed file syncs from the loop's next pass on, one a pass; the job ends with the first
// failure, if any.
void sync_owed(sysm_job *job, int failed)
{
    sysm_job_call(job, [failed](sysm_job *job, int, const std::string &) {
        int rc = pal_file_syncs_run(1);
        if (rc != 0) zlog_error(sysm_lib_globals(), "start-up: a file sync failed (%d)", rc);
        int now = failed != 0 ? failed : rc;
        if (pal_file_syncs_owed() == 0) return sysm_job_finish(job, now);
        sync_owed(job, now);
    });
}

void flush()
{
    while (!lines.empty() && !lines.front().waiting) {
        zlog_info(lines.front().g, "%s", lines.front().text.c_str());
        lines.pop_front();
    }
}

std::string init_text(const std::string &name, int rc)
{
    return "SysMgmt: " + name + " module init returned " + std::to_string(rc);
}

}  // namespace

void sysm_startup_hold()
{
    sysm_jobs_hold(true);
    pal_file_syncs_defer(true);
}

void sysm_startup_release()
{
    pal_file_syncs_defer(false);
    sysm_jobs_hold(false);
    if (pal_file_syncs_owed() == 0) return;
    // The syncs the start-up's file writes owe, one a pass, so the loop serves its sockets
    // between them.
    sysm_job_submit(&startup_jobs, nullptr, [](sysm_job *job) { sync_owed(job, 0); });
}

int sysm_startup_steps(uint32_t, sysm_job_queue *q, sysm_job_fn run)
{
    if (!sysm_jobs_held()) return sysm_job_run_sync(q, std::move(run));
    sysm_job_submit_queued(q, nullptr, std::move(run));
    return SYSM_INIT_PENDING;
}

void sysm_startup_finish(sysm_job *job, uint32_t id, int rc)
{
    sysm_startup_init_done(id, rc);
    sysm_job_finish(job, rc);
}

void sysm_startup_init_line(lib_globals *g, uint32_t id, const char *name, int rc)
{
    bool waiting = rc == SYSM_INIT_PENDING;
    lines.push_back({g, id, waiting ? std::string(name) : init_text(name, rc), waiting});
    flush();
}

void sysm_startup_info_line(lib_globals *g, const char *text)
{
    lines.push_back({g, 0, text, false});
    flush();
}

void sysm_startup_init_done(uint32_t id, int rc)
{
    for (start_line &l : lines) {
        if (l.id != id || !l.waiting) continue;
        l.text = init_text(l.text, rc);
        l.waiting = false;
        break;
    }
    flush();
}
