// The reload commands: reload now or after a delay, its cancel and the shows of a pending reload.
#include "sysmd/sysm_reload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "sysmd/sysm_root.h"

namespace {

// Turns command words into calls on the reboot sequence or on the one pending timer held in the
// root record. An immediate reload goes straight to the sequence, while a delayed one is parsed
// and checked here before sysm_reload_schedule arms the timer. Cancel and both shows read a null
// root record or a null t_reload as nothing pending, so that pointer must be cleared whenever the
// timer is gone.
constexpr const char *kReasonNow = "reload by CLI";

// "%d days %02d:%02d:%02d" of a number of seconds, through the broken-down time.
void print_left(cli_context *ctx, const char *format, int32_t seconds)
{
    struct tm t = {};
    sysm_gmtime_copy(static_cast<time_t>(seconds < 0 ? 0 : seconds), &t);
    // tm_mday counts from 1, so 90061 seconds (2 January 1970, 01:01:01) prints as 1 days
    // 01:01:01. This works only while the value stays inside January, which SYSM_RELOAD_DELAY_MAX
    // ensures.
    cli_say(ctx, format, t.tm_mday - 1, t.tm_hour, t.tm_min, t.tm_sec);
}

// Days of "days N": plain decimal 1-30, nothing behind it.
bool parse_days(const char *text, uint32_t *out)
{
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // A number too large for strtol comes back as LONG_MAX and fails the upper bound.
    if (*end != '\0' || v < 1 || v > 30) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int sysm_reload_cmd(cli_context *ctx, int, char **)
{
    sysm_reboot_sequence(kReasonNow, ctx);
    return 0;
}

int sysm_reload_after_cmd(cli_context *ctx, int argc, char **argv)
{
    // Zero defaults let either part stand alone: "days 2" by itself gives 172800 seconds.
    int h = 0, m = 0, s = 0;
    uint32_t days = 0;
    for (int i = 0; i < argc; i++) {
        if (argv[i][0] != 'd') {
            char tail;
            // The extra %c detects trailing text: "01:30:00" converts 3 items, "01:30:00x"
            // converts 4 and "01:30" only 2.
            if (sscanf(argv[i], "%d:%d:%d%c", &h, &m, &s, &tail) != 3) {
                cli_say(ctx, "%% Invalid %s value\n", "delay time");
                return 1;
            }
        } else if (!parse_days(i + 1 < argc ? argv[++i] : nullptr, &days)) {
            cli_say(ctx, "%% Invalid %s value\n", "delay days");
            return 1;
        }
    }
    // Negative fields would wrap in the unsigned sum into a delay far too long: refused.
    if (h < 0 || m < 0 || s < 0 ||
        sysm_reload_schedule(static_cast<uint32_t>(h), static_cast<uint32_t>(m),
                             static_cast<uint32_t>(s), days) != 0) {
        // Also reached for a delay above the limit, such as 744:00:00 (2678400 seconds, one too
        // many); a reload already pending then stays.
        cli_say(ctx, "%% Error. Failed to create reboot thread\n");
        return 1;
    }
    zlog_critical(sysm_lib_globals(),
                  "System will be rebooted after %02d:%02d:%02d days %d, delayed reboot", h, m, s,
                  static_cast<int>(days));
    return 0;
}

int sysm_reload_cancel_cmd(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) {
        cli_say(ctx, "%% Error. No reload is scheduled.\n");
        return 1;
    }
    thread_cancel(sysm_gp->t_reload);
    // A stale pointer here would be cancelled again by the next sysm_reload_schedule.
    sysm_gp->t_reload = nullptr;
    sysm_gp->reload_delay = 0;
    cli_say(ctx, "Reload cancel successfully\n");
    return 0;
}

int sysm_reload_show(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) {
        cli_say(ctx, "No reload is scheduled.\n");
        return 0;
    }
    print_left(ctx, "The original reload after configuration is %d days %02d:%02d:%02d.\n",
               static_cast<int32_t>(sysm_gp->reload_delay));
    print_left(ctx, "System will be rebooted after %d days %02d:%02d:%02d from now on.\n",
               thread_timer_remaining(sysm_gp->t_reload));
    return 0;
}

int sysm_reload_welcome_show(cli_context *ctx, int, char **)
{
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) return 0;
    print_left(ctx, "\nSystem will be rebooted after %d days %02d:%02d:%02d from now on.\n\n",
               thread_timer_remaining(sysm_gp->t_reload));
    return 0;
}
