// The restart of ntpd as a job: is it running, stop it, poll every 100 ms (at most 5 s) until it
// is gone, start it for the current mode. Every program runs through the background runner, so
// the command that asked for the restart answers at once.
#include <functional>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "platform/sysroot.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysm_root.h"

pal_ntp_restart_timing pal_ntp_restart_times = {PAL_NTP_STOP_POLL_MS, PAL_NTP_STOP_WAIT_MS};

namespace {

// One restart at a time; a program that never ends must not hold the next one forever.
sysm_job_queue restart_jobs = {"NTP", 60000, 0, nullptr, nullptr, 0, {}, {}, false};

// ntpd, started by start-stop-daemon, would hold a pipe.
void run(sysm_job *job, const std::vector<std::string> &args, std::function<void(bool ok)> next)
{
    sysm_job_program(
        job, args, [next](sysm_job *, int status, const std::string &) { next(status == 0); }, {},
        SYSM_JOB_OUTPUT_INHERITED);
}

// The start reads the files and the mode as they are now, so changes made while the old
// daemon was going away are in it.
void start(sysm_job *job)
{
    sysm_ntp_master *m = sysm_ntp_master_get();
    uint32_t mode = m != nullptr ? m->mode : SYSM_NTP_MODE_NONE;
    if (mode != SYSM_NTP_MODE_NTP && mode != SYSM_NTP_MODE_SNTP) return sysm_job_finish(job, 0);
    std::vector<std::string> args = {"start-stop-daemon", "-S", "-q", "-x",
                                     PAL_NTP_DAEMON,      "--", "-g"};
    if (mode == SYSM_NTP_MODE_SNTP) args.push_back("-S");
    args.insert(args.end(), {"-c", PAL_NTP_CONF_FILE});
    // A change from here on may miss the files the start reads: it needs one more restart.
    sysm_job_restart_reading(job);
    run(job, args, [job](bool ok) {
        if (ok) return sysm_job_finish(job, 0);
        run(job, {pal_sysroot(PAL_NTP_INIT_SCRIPT), "start"},
            [job](bool) { sysm_job_finish(job, 0); });
    });
}

// Polls until the old daemon is gone (or waited long enough), then starts.
void wait_gone(sysm_job *job)
{
    sysm_job_poll_gone(job, "ntpd", pal_ntp_restart_times.poll_ms, pal_ntp_restart_times.wait_ms,
                       [](sysm_job *job, int, const std::string &) { start(job); });
}

void restart(sysm_job *job)
{
    run(job, {"pidof", "ntpd"}, [job](bool running) {  // pidof: 0 while a daemon runs
        if (!running) return start(job);
        run(job, {"start-stop-daemon", "-K", "-q", "-n", "ntpd"}, [job](bool ok) {
            if (ok) return wait_gone(job);
            run(job, {pal_sysroot(PAL_NTPD_INIT_SCRIPT), "stop"}, [job](bool ok) {
                if (!ok) {
                    sysm_ntp_master *m = sysm_ntp_master_get();
                    bool sntp = m != nullptr && m->mode == SYSM_NTP_MODE_SNTP;
                    sysm_ntp_log(3, "%s",
                                 sntp ? " SNTP daemon stop failed\n" : " NTP daemon stop failed\n");
                }
                wait_gone(job);
            });
        });
    });
}

// Changes before the start (a burst of lines, or while the old daemon goes away) join one
// restart. It begins on the loop's next pass, without a quiet wait: a disable soon after an
// enable still finds ntpd started and stops it, as an operator who typed both expects.
sysm_job_restart ntpd_restart = {&restart_jobs, nullptr, 0, restart, nullptr, 0, 0,
                                 nullptr,       0,       0, false};

}  // namespace

int pal_ntp_restart_request()
{
    if (sysm_lib_globals() == nullptr) return RESULT_ERROR;
    sysm_job_restart_request(&ntpd_restart);
    return 0;
}

bool pal_ntp_restart_busy()
{
    return sysm_job_queue_count(&restart_jobs) != 0;
}

void pal_ntp_restart_cancel()
{
    sysm_job_queue_cancel(&restart_jobs);
}
