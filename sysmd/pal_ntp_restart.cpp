// The restart of ntpd as a sequence on the event loop: is it running, stop it, poll every
// 100 ms (at most 5 s) until it is gone, start it for the current mode. Every program runs
// through the background runner, so the command that asked for the restart answers at once.
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/sysroot.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_ntp.h"
#include "sysmd/sysm_root.h"

pal_ntp_restart_timing pal_ntp_restart_times = {PAL_NTP_STOP_POLL_MS, PAL_NTP_STOP_WAIT_MS};

namespace {

enum class step : uint8_t { idle, check, stop, stop_script, wait_gone, start, start_script };

struct restart_state {
    step at = step::idle;
    bool again = false;  // a change arrived after the start was issued: restart once more
    thread_program *prog = nullptr;
    thread *t_poll = nullptr;
    int64_t deadline_ms = 0;
};
restart_state rs;

void program_done(void *, const thread_program_result *r);

void run(step s, const std::vector<std::string> &args)
{
    rs.at = s;
    thread_program_io io{};
    io.output_inherited = true;  // ntpd, started by start-stop-daemon, would hold a pipe
    rs.prog = thread_program_start(sysm_lib_globals(), args, &io, program_done, nullptr);
}

void begin()
{
    run(step::check, {"pidof", "ntpd"});
}

void finish()
{
    rs.at = step::idle;
    if (rs.again) {
        rs.again = false;
        begin();
    }
}

// The start reads the files and the mode as they are now, so changes made while the old
// daemon was going away are in it.
void start()
{
    sysm_ntp_master *m = sysm_ntp_master_get();
    uint32_t mode = m != nullptr ? m->mode : SYSM_NTP_MODE_NONE;
    if (mode != SYSM_NTP_MODE_NTP && mode != SYSM_NTP_MODE_SNTP) {
        finish();
        return;
    }
    std::vector<std::string> args = {"start-stop-daemon", "-S", "-q", "-x",
                                     PAL_NTP_DAEMON,      "--", "-g"};
    if (mode == SYSM_NTP_MODE_SNTP) args.push_back("-S");
    args.insert(args.end(), {"-c", PAL_NTP_CONF_FILE});
    run(step::start, args);
}

int poll_timer(thread *)
{
    rs.t_poll = nullptr;
    run(step::wait_gone, {"pidof", "ntpd"});
    return 0;
}

void wait_gone_begin()
{
    rs.deadline_ms = pal_monotonic_ms() + pal_ntp_restart_times.wait_ms;
    run(step::wait_gone, {"pidof", "ntpd"});
}

void program_done(void *, const thread_program_result *r)
{
    rs.prog = nullptr;
    bool ok = r->status == 0;
    switch (rs.at) {
        case step::check:  // pidof: 0 while a daemon runs
            if (ok)
                run(step::stop, {"start-stop-daemon", "-K", "-q", "-n", "ntpd"});
            else
                start();
            break;
        case step::stop:
            if (ok)
                wait_gone_begin();
            else
                run(step::stop_script, {pal_sysroot(PAL_NTPD_INIT_SCRIPT), "stop"});
            break;
        case step::stop_script: {
            if (!ok) {
                sysm_ntp_master *m = sysm_ntp_master_get();
                bool sntp = m != nullptr && m->mode == SYSM_NTP_MODE_SNTP;
                sysm_ntp_log(3, "%s",
                             sntp ? " SNTP daemon stop failed\n" : " NTP daemon stop failed\n");
            }
            wait_gone_begin();
            break;
        }
        case step::wait_gone:
            if (ok && pal_monotonic_ms() < rs.deadline_ms) {
                int32_t ms = pal_ntp_restart_times.poll_ms;
                rs.t_poll = thread_add_timer_timeval(sysm_lib_globals(), poll_timer, nullptr,
                                                     ms / 1000, (ms % 1000) * 1000);
            } else {
                start();  // gone, or waited long enough
            }
            break;
        case step::start:
            if (ok)
                finish();
            else
                run(step::start_script, {pal_sysroot(PAL_NTP_INIT_SCRIPT), "start"});
            break;
        case step::start_script:
            finish();
            break;
        case step::idle:
            break;
    }
}

}  // namespace

int pal_ntp_restart_request()
{
    if (sysm_lib_globals() == nullptr) return RESULT_ERROR;
    switch (rs.at) {
        case step::idle:
            begin();
            break;
        case step::start:
        case step::start_script:
            rs.again = true;  // the daemon may already read the old files
            break;
        default:
            break;  // not started yet: the start takes the new files
    }
    return 0;
}

bool pal_ntp_restart_busy()
{
    return rs.at != step::idle;
}

void pal_ntp_restart_cancel()
{
    thread_program_cancel(rs.prog);
    if (rs.t_poll != nullptr) thread_cancel(rs.t_poll);
    rs = restart_state{};
}
