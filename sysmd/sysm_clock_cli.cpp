// The clock's commands: "clock timezone" (the platform script sets the zone), "no clock timezone"
// (a link to the UTC zone file removes it), "show clock" and the clock line of the running
// configuration. After either change syslog is reloaded and the TACACS+ settings file rewritten;
// the script and the reload run as a job, whose answer waits for them.
#include "sysmd/sysm_clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/config_show.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/pal_clock.h"
#include "sysmd/pal_syslog.h"

namespace {

constexpr const char *kJobOwner = "Clock";  // names the module in its jobs' log lines
constexpr const char *kCreateError = "Error create new time zone\n";
constexpr size_t kZoneNameMax = sizeof sysm_clock_tz.name - 1;

bool in_range(cli_context *ctx, const char *text, const char *what, int high, int *out)
{
    int status = 0;
    int v = cli_parse_int(text, &status);
    if (status != 0 || v < 0 || v > high) {
        cli_say(ctx, "%% Invalid %s value. Supported range is %d-%d\n", what, 0, high);
        return false;
    }
    *out = v;
    return true;
}

// The zone name reaches the script as one argument: only control characters and a leading '-'
// (which the script would take for an option) are refused.
bool zone_name_ok(const char *name)
{
    return name[0] != '\0' && name[0] != '-' && text_is_clean(name);
}

// The common end of a zone change: a syslog reload asked for (the answer does not wait for it:
// a burst of changes gets one), the TACACS+ settings file rewritten.
void reload_and_finish(sysm_job *job)
{
    pal_syslog_reload_request();
    sysm_hook.timezone_changed();
    sysm_job_finish(job, 0);
}

}  // namespace

int sysm_clock_timezone_set(cli_context *ctx, int argc, char **argv)
{
    if (argc < 3) return 1;
    int hours = 0, minutes = 0;
    if (!in_range(ctx, argv[2], "Offset in hours", 23, &hours)) return 1;
    if (argc > 3 && !in_range(ctx, argv[3], "Offset in minutes", 59, &minutes)) return 1;
    if (!zone_name_ok(argv[0])) {
        cli_say(ctx, "%s", kCreateError);
        return 1;
    }
    // The record keeps the name whole or not at all: the script, "show clock" and the saved
    // line must name the same zone.
    if (std::strlen(argv[0]) > kZoneNameMax) {
        cli_say(ctx, "%% Error: time zone name is too long. Max size allowed is %zu\n",
                kZoneNameMax);
        return 1;
    }
    // The script and the reload run as a job: the answer waits for them, the loop does not.
    std::string name = argv[0], direction = argv[1];
    return sysm_job_submit(
        &sysm_jobs_shared, ctx, [name, direction, hours, minutes](sysm_job *job) {
            job->owner = kJobOwner;
            pal_clock_tz_script(job, name, direction, hours, minutes,
                                [name, direction, hours, minutes](sysm_job *job, int status) {
                                    if (status != 0) {
                                        sysm_job_printf(job, "%s", kCreateError);
                                        return sysm_job_finish(job, 1);
                                    }
                                    sysm_clock_tz = {};
                                    snprintf(sysm_clock_tz.name, sizeof sysm_clock_tz.name, "%s",
                                             name.c_str());
                                    sysm_clock_tz.add = direction[0] == 'a' ? 1 : 0;
                                    sysm_clock_tz.hours = uint32_t(hours);
                                    sysm_clock_tz.minutes = uint32_t(minutes);
                                    sysm_clock_tz.set = 1;
                                    reload_and_finish(job);
                                });
        });
}

int sysm_clock_timezone_unset(cli_context *ctx, int, char **)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        job->owner = kJobOwner;
        if (!pal_clock_link_utc()) {
            sysm_job_printf(job, "Default timezone is not set\n");
            return sysm_job_finish(job, 1);
        }
        sysm_clock_tz = {};
        reload_and_finish(job);
    });
}

int sysm_clock_show(cli_context *ctx, int, char **)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        cli_say(ctx, "Can't get system local time\n");
        return 1;
    }
    char text[256];
    strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    cli_say(ctx, "Current time is %s ", text);
    if (sysm_clock_tz.set)
        cli_say(ctx, "[%s%c%02d:%02d]\n", sysm_clock_tz.name, sysm_clock_tz.add ? '+' : '-',
                int(sysm_clock_tz.hours), int(sysm_clock_tz.minutes));
    else
        cli_say(ctx, "[%s]\n", "UTC");
    return 0;
}

int sysm_clock_config_write(cli_context *ctx)
{
    if (sysm_clock_tz.set && ctx != nullptr && ctx->out != nullptr)
        cli_say(ctx, "clock timezone %s %s %d %d\n", sysm_clock_tz.name,
                sysm_clock_tz.add ? "add" : "substract", int(sysm_clock_tz.hours),
                int(sysm_clock_tz.minutes));
    return 0;
}

int sysm_configure_mode_write(cli_context *ctx)
{
    sysm_clock_config_write(ctx);
    // The library's writer of this mode, which this one takes the place of, printed the
    // daemon's own logging level: left out, a reload would bring it back at its start-up default.
    zlog_config_levels_encode(ctx);
    return 0;
}

int sysm_clock_config_block(cli_context *ctx)
{
    // A walk over every mode has printed the line already as the whole of CONFIG_MODE (whose
    // writer is the clock's): it is left out there, so "show running-config" carries it once, and
    // "show running-config pm" (CONFIG_MODE skipped) and "instance" (this mode alone) carry it
    // here.
    cli_tree *tree = ctx->tree != nullptr      ? ctx->tree
                     : ctx->globals != nullptr ? ctx->globals->ctree
                                               : nullptr;
    auto mode_writer = cli_config_write_get(tree, CONFIG_MODE);
    if (!(ctx->flags & CLI_CONTEXT_CONFIG_WALK_ALL) ||
        (mode_writer != sysm_clock_config_write && mode_writer != sysm_configure_mode_write))
        sysm_clock_config_write(ctx);
    return 0;
}

namespace {

const char *const kClockTzHelp[] = {
    "Set clock", "Configure time zone",   "Name of time zone",       "Add",
    "Subtract",  "Hours offset from UTC", "Minutes offset from UTC", nullptr};
const char *const kNoClockTzHelp[] = {"Negate a command or set its defaults", "Unset timezone",
                                      "Default timezone - UTC ", nullptr};
const char *const kShowClockHelp[] = {"Show running system information", "Current System Time",
                                      nullptr};
CLI_CMD(clock_tz_cmd, "clock timezone WORD (add|substract) <0-23> (<0-59>|)",
        sysm_clock_timezone_set, kClockTzHelp);
CLI_CMD(no_clock_tz_cmd, "no clock timezone", sysm_clock_timezone_unset, kNoClockTzHelp);
CLI_CMD(show_clock_cmd, "show clock", sysm_clock_show, kShowClockHelp);

}  // namespace

void sysm_clock_cli_init(cli_tree *t)
{
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_INTERNAL, 0, &clock_tz_cmd);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_INTERNAL, 0, &no_clock_tz_cmd);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_clock_cmd);
}
