// Remote syslog servers' commands: "logging server" and its "no" form, the time format, the
// logging show commands, the debug switch and the CLI_MODE_SYSLOG writer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/log_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/pal_syslog.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_syslog.h"

namespace {

// Indexed by the severity number, 0 for "emergencies" up to 7 for "debugging". A reader has to
// check that the number is below 8 first, as sysm_syslog_show_remote does.
const char *const kSeverityNames[8] = {"emergencies",   "alerts",   "critical",
                                       "errors",        "warnings", "notifications",
                                       "informational", "debugging"};

// Plain decimal below limit (no sign, no blanks, at least one digit).
bool plain_number(const char *text, unsigned long limit, uint32_t *out)
{
    // On every false return *out stays untouched, so a caller's default survives a refused word.
    if (text == nullptr || *text == '\0') return false;
    unsigned long v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        // The limit is tested after each digit, so v is below limit before every multiplication
        // and a long digit string cannot wrap around with the small limits used here. With limit
        // 8, "12" gives 1, then 12, and is refused. Leading zeros pass: "007" gives 7.
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v >= limit) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Each command's text.
constexpr cli_error_row kErrorTexts[] = {
    {SYSM_SYSLOG_API_MEMORY_ERROR, "Failed to allocate memory"},
    {SYSM_SYSLOG_SERVER_ALREADY_EXISTS_ERROR, "Syslog server already exists"},
    {SYSM_SYSLOG_SERVER_NOT_EXISTS_ERROR, "Syslog server does not exist"},
    {SYSM_SYSLOG_EXCEEDS_MAX_SERVERS_ERROR, "Maximum Syslog server address reached"},
    {SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH, "Hostname exceeds the maximum length"},
    {SYSM_SYSLOG_INVALID_HOST, "Invalid host"},
    {SYSM_SYSLOG_INVALID_IPV4_HOST, "Invalid host"},
    {SYSM_SYSLOG_INVALID_IPV6_HOST, "Invalid host"},
    {SYSM_SYSLOG_LOCAL_IP_ADDRESS, "%% IP Address of the local host is given"},
};

// Names the module in its jobs' log lines.
constexpr const char *kJobOwner = "Syslog";

// Prints code's text into the job's answer and ends the job with the handler's result.
void finish_with_code(sysm_job *job, int code)
{
    // sysm_syslog_error_print serves both here and in direct handler calls, so a code gives the
    // same text whether it arises before the job or inside it.
    sysm_job_finish_code(job, code, sysm_syslog_error_print);
}

// The end of "logging server": the daemon's facility follows the server, or a refused server
// leaves the syslog destination as it was.
void server_added(sysm_job *job, int rc, const std::string &facility, uint32_t old_level)
{
    zlog *zl = sysm_syslog_daemon_log();
    if (rc != 0) {
        // logging_server_cmd changed the level before the update ran. The server is not in the
        // list, so the earlier level has to come back.
        if (zl != nullptr) zl->syslog_level = old_level;
        return finish_with_code(job, rc);
    }
    if (zl != nullptr) {
        // The copy is made before the old string is freed: if strdup fails, the daemon keeps its
        // earlier facility. The field owns heap memory, so whatever is stored there must be fit
        // for free().
        char *copy = strdup(facility.c_str());
        if (copy != nullptr) {
            free(zl->facility);
            zl->facility = copy;
        }
    }
    // This must follow the facility change, because the status file and the syslog destination are
    // written with what sysm_syslog_facility() returns at that moment. The server is already in
    // the list here, so the count is above 0 and remote logging is switched on.
    sysm_syslog_remote_status_update();
    finish_with_code(job, 0);
}

// ---- commands ----

int logging_server_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    const char *host = argv[0];
    // The host is checked before a job exists, so a refused name changes neither the daemon's
    // level nor any file.
    int rc = sysm_syslog_host_check(host);
    if (rc != 0) return sysm_syslog_error_print(ctx, rc);
    const char *facility = SYSM_SYSLOG_DEFAULT_FACILITY;
    uint32_t severity = SYSM_SYSLOG_DEFAULT_SEVERITY, port = SYSM_SYSLOG_DEFAULT_PORT;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == 'f') {
            if (i + 1 < argc) facility = argv[++i];
        } else if (argv[i][0] == 't') {
            // The number stands three words after "transport", behind "udp" and "port". The bounds
            // test comes first, so argv[i + 3] is read only when it exists. The limit is
            // exclusive: 65535 passes, 65536 does not.
            if (i + 3 >= argc || !plain_number(argv[i + 3], 65536, &port)) {
                cli_say(ctx, "%% Invalid %s value\n", "port");
                return 1;
            }
            // Skips the group's other three words; the loop's own step then moves past the number.
            // Without it "udp" would be read as a severity and refused.
            i += 3;
        } else if (!plain_number(argv[i], 8, &severity)) {
            cli_say(ctx, "%% Invalid %s value\n", "severity");
            return 1;
        }
    }
    // The reload runs as a job: the answer waits for it, the loop does not.
    std::string h = host, f = facility;
    // The lambda holds its own strings, so the steps that run after this handler has returned do
    // not depend on argv.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [h, f, severity, port](sysm_job *job) {
        job->owner = kJobOwner;
        zlog *zl = sysm_syslog_daemon_log();
        // The old level is read when the job starts, not when the command is parsed, so a refusal
        // restores the value this job itself replaced.
        uint32_t old_level = zl != nullptr ? zl->syslog_level : 0;
        // The level must be set before the update: on success host_update_end stores the daemon's
        // syslog_level as the server's severity and uses the passed severity only when there is no
        // daemon log.
        if (zl != nullptr) zl->syslog_level = severity;
        sysm_syslog_host_update_job(
            job, h, 1, severity, f, port,
            [f, old_level](sysm_job *job, int rc) { server_added(job, rc, f, old_level); });
    });
}

int no_logging_server_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    // The host is not validated here. Removal looks for an exact match in the list, so a name that
    // is not there ends with the "does not exist" code.
    std::string h = argv[0];
    return sysm_job_submit(&sysm_jobs_shared, ctx, [h](sysm_job *job) {
        job->owner = kJobOwner;
        // The severity, facility and port only fill the parameters of the shared update function.
        // The data-plane message for a removal takes the port from the stored server, so a server
        // added with port 1514 is also withdrawn with 1514.
        sysm_syslog_host_update_job(job, h, 0, 7, SYSM_SYSLOG_DEFAULT_FACILITY,
                                    SYSM_SYSLOG_DEFAULT_PORT, [](sysm_job *job, int rc) {
                                        // Only a successful removal changes the list. When the
                                        // last server goes, the count is 0 and this call clears
                                        // the syslog destination flag and removes the status file;
                                        // with servers left, it writes the status again.
                                        if (rc == 0) sysm_syslog_remote_status_update();
                                        finish_with_code(job, rc);
                                    });
    });
}

// The time format: a reload asked for, then the flag.
int time_format_set(cli_context *ctx, uint32_t local)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [local](sysm_job *job) {
        job->owner = kJobOwner;
        // The entry "local" hands to the environment is empty: it changes nothing there; the
        // "no" form removes TZ.
        if (!local) unsetenv("TZ");
        // The answer does not wait for the reload: a burst of changes gets one.
        pal_syslog_reload_request();
        // The value is 1 or 0, and sysm_syslog_config_write emits the command only for exactly 1.
        // Without a module record nothing is stored, yet the job still ends with 0.
        if (sysm_syslog_master *m = sysm_syslog_master_get()) m->time_format_local = local;
        sysm_job_finish(job, 0);
    });
}

int time_format_cmd(cli_context *ctx, int, char **)
{
    return time_format_set(ctx, 1);
}

int no_time_format_cmd(cli_context *ctx, int, char **)
{
    return time_format_set(ctx, 0);
}

void sysm_syslog_show_remote(cli_context *ctx)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    // A missing record, a missing list and an empty list all read as disabled, so the command also
    // works before the module's init or after its deinit.
    if (m == nullptr || m->servers == nullptr || m->servers->count == 0) {
        cli_say(ctx, "Remote logging      : disabled \n");
        return;
    }
    cli_say(ctx, "  Remote Servers: \n");
    for (list_node *n = m->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_syslog_server *>(n->data);
        cli_say(ctx, "\t\t%s\n", s->host);
        // The stored severity is copied from the daemon's log level, so it is checked against the
        // table size. A value of 8 or more prints empty parentheses.
        cli_say(ctx, " \t\tseverity: (%s)\n", s->severity < 8 ? kSeverityNames[s->severity] : "");
        // The facility belongs to the daemon, not to a server: all entries show the same one, that
        // of the last successful "logging server".
        cli_say(ctx, " \t\tfacility: %s\n", sysm_syslog_facility());
        cli_say(ctx, "\t\tport: %d\n", static_cast<int>(s->port));
    }
}

int show_logging_cmd(cli_context *ctx, int argc, char **argv)
{
    const char *word = argc > 0 ? argv[0] : "";
    if (strcmp(word, "timestamp") == 0) {
        // Anything other than microseconds or milliseconds is shown as seconds.
        const char *unit =
            zlog_timestamp_granularity == ZLOG_TIMESTAMP_MICROSECONDS   ? "microseconds"
            : zlog_timestamp_granularity == ZLOG_TIMESTAMP_MILLISECONDS ? "milliseconds"
                                                                        : "seconds";
        cli_say(ctx, "Logging timestamp:   %s\n", unit);
        return 0;
    }
    if (strcmp(word, "server") == 0) {
        sysm_syslog_show_remote(ctx);
        return 0;
    }
    // The remaining words, "console" and "monitor", are handled by the log library, as is an empty
    // word when no argument came.
    return zlog_show_logging(ctx, word);
}

int show_internalinfo_cmd(cli_context *ctx, int, char **)
{
    // The remote servers come first, since the library's "info" view is printed by a separate call
    // whose result becomes the command's result.
    sysm_syslog_show_remote(ctx);
    return zlog_show_logging(ctx, "info");
}

int show_last_cmd(cli_context *ctx, int argc, char **argv)
{
    zlog *zl = sysm_syslog_daemon_log();
    // The on/off switch is tested before the name, so a configured file whose logging is off is
    // reported as not configured.
    if (zl == nullptr || zl->logfile_on == 0) {
        cli_say(ctx, "No log file configured.\n");
        return 1;
    }
    if (zl->logfile == nullptr || zl->logfile[0] == '\0') {
        cli_say(ctx, "Invalid syslogfile name ...\n");
        return 1;
    }
    // Without an argument the count is 0. The command syntax limits a given number to 1-9999, so
    // atoi gets only digits.
    int count = argc > 0 ? atoi(argv[0]) : 0;
    return zlog_show_file_tail(ctx, zl->logfile, count);
}

// "show log" (RAM log) and "show logging logfile" (log file) over a time window.
int show_window(cli_context *ctx, int argc, char **argv, bool ram)
{
    zlog *zl = sysm_syslog_daemon_log();
    // True only with a daemon log, so zl can be used freely below the early return. The RAM log
    // needs both its destination flag and a file name, the log file its switch and a name.
    bool on = zl != nullptr && (ram ? (zl->flags & ZLOG_DEST_RAMLOG) && zl->ramlog != nullptr
                                    : zl->logfile_on != 0 && zl->logfile != nullptr);
    const char *label = ram ? "RAM File logging        : " : "File logging        : ";
    if (!on) {
        cli_say(ctx, "%sdisabled\n", label);
        return 1;
    }
    // No line break here: the severity below completes the same output line.
    cli_say(ctx, "%senabled", label);
    cli_say(ctx, "  Severity   : (%d)\n",
            static_cast<int>(ram ? zl->ramlog_level : zl->logfile_level));
    // Both bounds are filled by the parser even when no time group was typed, so the search gets a
    // complete window.
    struct tm latest, earliest;
    sysm_log_time_range_parse(&latest, &earliest, argc, argv);
    return zlog_search_files_by_time(ctx, ram ? zl->ramlog : zl->logfile, &latest, &earliest);
}

int show_log_cmd(cli_context *ctx, int argc, char **argv)
{
    return show_window(ctx, argc, argv, true);
}

int show_logfile_cmd(cli_context *ctx, int argc, char **argv)
{
    return show_window(ctx, argc, argv, false);
}

// Sets only the host bit, which the debug messages in sysm_syslog.cpp test. Without a module
// record the command does nothing and still returns 0.
int debug_host_cmd(cli_context *, int, char **)
{
    if (sysm_syslog_master *m = sysm_syslog_master_get()) m->debug |= SYSM_SYSLOG_DEBUG_HOST;
    return 0;
}

int no_debug_host_cmd(cli_context *, int, char **)
{
    // Clears the whole debug word, not just the host bit, so a further debug flag in it would be
    // switched off here too.
    sysm_syslog_debug_all_off();
    return 0;
}

// In this and the following tables the texts stand in the order of the words in the command's
// syntax string, ended by nullptr. A word added to a syntax needs its text at the same position.
const char *const kTimeFormatHelp[] = {"Logging control", "Logging to host",
                                       "time-format in syslog-messages", "set local time-format",
                                       nullptr};
const char *const kNoTimeFormatHelp[] = {
    "Negate a command or set its defaults", "Logging control",       "Logging to host",
    "time-format in syslog-messages",       "set local time-format", nullptr};
// Each alternative has its own entry: 19 texts for the two keywords, the two host forms, the
// severity, "facility" with its nine names, and the four transport words.
const char *const kServerHelp[] = {"Logging control",
                                   "Logging to host",
                                   "IPV4-Address configuration",
                                   "Logging to a named server ",
                                   "0-emerg;1-alert;2-crit;3-err;4-warn;5-notif;6-inform;7-debug",
                                   "Facility to use when forwarding to server ",
                                   "Use local0 facility",
                                   "Use local1 facility",
                                   "Use local2 facility",
                                   "Use local3 facility",
                                   "Use local4 facility",
                                   "Use local5 facility",
                                   "Use local6 facility",
                                   "Use local7 facility",
                                   "Use user facility",
                                   "Transport protocol",
                                   "UDP",
                                   "Destination Port",
                                   "Port number",
                                   nullptr};
const char *const kShowLastHelp[] = {"show", "Logging control", "Last",
                                     "Number of lines to be displayed from the file<1-9999>",
                                     nullptr};
// Five texts for one time group: the keyword, passed in because start and end differ, then year,
// month, day and time. These are the four values sysm_log_time_range_parse requires after the
// keyword.
#define TIME_GROUP_HELP(first)                                              \
    first, "Enter year in YYYY format",                                     \
        "Enter Month as Jan, Feb, Mar, ..., Oct, Nov, or Dec (Max Size 3)", \
        "Enter day of month in dd format", "Enter hour, minutes, seconds as HH:MM:SS (Max Size 8)"
const char *const kShowLogfileHelp[] = {
    "show",
    "Logging control",
    "logfile",
    TIME_GROUP_HELP("Show messages from logfile from a given start-time"),
    TIME_GROUP_HELP("Show messages from logfile up to a given end-time"),
    nullptr};
const char *const kShowLogHelp[] = {
    "show", "Logging control",
    TIME_GROUP_HELP("Show messages from logfile from a given start-time"),
    TIME_GROUP_HELP("Show messages from logfile up to a given end-time"), nullptr};
const char *const kNoServerHelp[] = {"Negate a command or set its defaults",
                                     "Logging control",
                                     "Logging to host",
                                     "IPV4-Address configuration",
                                     "Logging to a named server ",
                                     nullptr};
const char *const kShowLoggingHelp[] = {"Show running system information",
                                        "Logging control",
                                        "Show server logging configuration",
                                        "Show console logging configuration",
                                        "Show logging timestamp configuration",
                                        "Show monitor logging information",
                                        nullptr};
const char *const kInternalInfoHelp[] = {"Show running system information",
                                         "Show server logging configuration",
                                         "Show internal logging information", nullptr};
const char *const kDebugHelp[] = {"Debugging functions (see also 'undebug')", "Logging control",
                                  "Logging to host", nullptr};
const char *const kNoDebugHelp[] = {"Negate a command or set its defaults",
                                    "Debugging functions (see also 'undebug')", "Logging control",
                                    "Logging to host", nullptr};

CLI_CMD(time_format_def, "logging server time-format local", time_format_cmd, kTimeFormatHelp);
CLI_CMD(no_time_format_def, "no logging server time-format local", no_time_format_cmd,
        kNoTimeFormatHelp);
// The ranges here match the exclusive limits 8 and 65536 in logging_server_cmd. The handler
// recognises "facility" and "transport" by their first letters, so a new option keyword must not
// begin with 'f' or 't' unless that test changes.
CLI_CMD(server_def,
        "logging server (A.B.C.D|HOSTNAME) ({<0-7> | facility (local0| local1 | local2 | local3| "
        "local4 |local5 | local6 | local7 |user) | transport udp port <1-65535>}|)",
        logging_server_cmd, kServerHelp);
CLI_CMD(show_last_def, "show logging last (<1-9999>)", show_last_cmd, kShowLastHelp);
// Both time groups have an empty alternative, so each may be left out on its own. The handler
// finds them by keyword, not by position.
CLI_CMD(show_logfile_def,
        "show logging logfile (|(start-time <1970-2037> WORD <1-31> WORD)) (|(end-time <1970-2037> "
        "WORD <1-31> WORD)) ",
        show_logfile_cmd, kShowLogfileHelp);
CLI_CMD(show_log_def,
        "show log (|(start-time <1970-2037> WORD <1-31> WORD)) (|(end-time <1970-2037> WORD <1-31> "
        "WORD)) ",
        show_log_cmd, kShowLogHelp);
CLI_CMD(no_server_def, "no logging server (A.B.C.D | HOSTNAME )", no_logging_server_cmd,
        kNoServerHelp);
CLI_CMD(show_logging_def, "show logging (server|console|timestamp|monitor)", show_logging_cmd,
        kShowLoggingHelp);
CLI_CMD(internalinfo_def, "show logging internalinfo", show_internalinfo_cmd, kInternalInfoHelp);
CLI_CMD(debug_def, "debug logging host", debug_host_cmd, kDebugHelp);
CLI_CMD(no_debug_def, "no debug logging host", no_debug_host_cmd, kNoDebugHelp);

// Commands that change the configuration go into CONFIG_MODE, the shows into EXEC_MODE and the
// debug switches into the internal exec mode. The tree receives addresses of the definitions
// above, which exist for the whole run of the program.
void commands_install(cli_tree *t)
{
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &time_format_def);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &no_time_format_def);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &server_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_last_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_logfile_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_log_def);
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &no_server_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_logging_def);
    // The one show command that asks for the internal privilege, although it sits in the ordinary
    // EXEC_MODE.
    cli_install_command(t, EXEC_MODE, CLI_PRIV_INTERNAL, 1, &internalinfo_def);
    cli_install_command(t, CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, 0, &debug_def);
    cli_install_command(t, CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, 0, &no_debug_def);
}

// Midnight on 1 January of the given year, local time. tm_year counts from 1900, so 2038 becomes
// 138 and 1970 becomes 70. A tm_isdst of -1 leaves it to mktime to decide on daylight saving time.
struct tm day_tm(int year)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return t;
}

}  // namespace

int sysm_syslog_error_print(cli_context *ctx, int code)
{
    // Not every result has a row in kErrorTexts: SYSM_SYSLOG_SERVICE_ERROR, which a failed
    // syslog-ng update ends with, is one without. The general text is passed for such codes.
    return cli_error_print(ctx, kErrorTexts, code, "Failed in executing the system call",
                           "%% %s\n");
}

int sysm_syslog_config_write(cli_context *ctx)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr || ctx == nullptr) return 0;
    cfgbuf *own = nullptr;
    // A buffer is created only when the context has none, and own remembers that. A buffer that
    // was already there stays the caller's and is not destroyed here.
    if (ctx->cfgbuf == nullptr) ctx->cfgbuf = own = cfgbuf_new(nullptr);
    cfgbuf *b = ctx->cfgbuf;
    if (m->time_format_local == 1) cfgbuf_printf(b, "logging server time-format local\n");
    // One facility for the daemon, so it is repeated on each server's line.
    const char *facility = sysm_syslog_facility();
    for (list_node *n = m->servers != nullptr ? m->servers->head : nullptr; n != nullptr;
         n = n->next) {
        auto *s = static_cast<sysm_syslog_server *>(n->data);
        cfgbuf_printf(b, "logging server %s ", s->host);
        if (s->severity != SYSM_SYSLOG_DEFAULT_SEVERITY)
            cfgbuf_printf(b, "%d ", static_cast<int>(s->severity));
        if (strcmp(facility, SYSM_SYSLOG_DEFAULT_FACILITY) != 0)
            cfgbuf_printf(b, "facility %s ", facility);
        if (s->port != SYSM_SYSLOG_DEFAULT_PORT)
            cfgbuf_printf(b, "transport udp port %d", static_cast<int>(s->port));
        cfgbuf_printf(b, "\n");
    }
    if (zlog_timestamp_granularity == ZLOG_TIMESTAMP_MILLISECONDS)
        cfgbuf_printf(b, "logging timestamp milliseconds\n");
    // The flush must come before the buffer is destroyed, or the text of an own buffer would be
    // lost.
    if (ctx->out != nullptr) cfgbuf_flush(b, ctx->out, ctx->out_arg);
    if (own != nullptr) {
        cfgbuf_destroy(own);
        // The context must not keep a pointer to the destroyed buffer; the next writer would
        // otherwise take it for a usable one.
        ctx->cfgbuf = nullptr;
    }
    return 0;
}

void sysm_log_time_range_parse(struct tm *latest, struct tm *earliest, int argc, char **argv)
{
    *latest = day_tm(2038);
    *earliest = day_tm(1970);
    // -1 means the keyword is absent, as 0 is a valid position. If a keyword occurs twice, the
    // last one counts.
    int start = -1, end = -1;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "start-time") == 0) start = i;
        if (strcmp(argv[i], "end-time") == 0) end = i;
    }
    // A group is parsed only with at least four words after its keyword. For "start-time 2024 Jan
    // 5 10:00:00" argc is 5 and start is 0, so 5 - 0 - 1 = 4 is enough; without the time it would
    // be 3 and the default would stay.
    if (start >= 0 && argc - start - 1 >= 4) log_time_tokens_parse(latest, start + 1, argv);
    if (end >= 0 && argc - end - 1 >= 4) log_time_tokens_parse(earliest, end + 1, argv);
}

void sysm_syslog_cli_init(lib_globals *g)
{
    // The log search window of this daemon's commands.
    zlog_search_lower = day_tm(1970);
    zlog_search_upper = day_tm(2038);
    // The search window above is set even without a command tree; only the installation depends on
    // one.
    if (g != nullptr && g->ctree != nullptr) commands_install(g->ctree);
}
