// Remote syslog servers: commands, list, syslog-ng snippets through the atomic writer, the
// status file the log core reads, the data-plane host message, the logging show commands, the
// CLI_MODE_SYSLOG writer and the two text helpers.
#include "sysmd/sysm_syslog.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/log_cmd.h"
#include "lib/ds/list.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "platform/atomic_file.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"
#include "sysmd/sysm_startup.h"

namespace {

const char *const kSeverityNames[8] = {"emergencies",   "alerts",   "critical",
                                       "errors",        "warnings", "notifications",
                                       "informational", "debugging"};
const char *const kLevelWords[8] = {"emerg",   "alert",  "crit", "err",
                                    "warning", "notice", "info", "debug"};

const char *level_word(uint32_t severity)
{
    return severity < 8 ? kLevelWords[severity] : kLevelWords[0];
}

// The record is also held here: the daemon's teardown frees the slot table without calling
// module shutdowns, and the record lives until the process ends.
sysm_syslog_master *syslog_kept = nullptr;

zlog *daemon_log()
{
    lib_globals *g = sysm_lib_globals();
    return g != nullptr ? g->log_daemon : nullptr;
}

const char *log_facility()
{
    zlog *zl = daemon_log();
    return zl != nullptr && zl->facility != nullptr ? zl->facility : SYSM_SYSLOG_DEFAULT_FACILITY;
}

void debug_log(const char *format, const char *arg)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr || (m->debug & SYSM_SYSLOG_DEBUG_HOST) == 0) return;
    lib_globals *g = sysm_lib_globals();
    zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_DEBUGGING, format, arg);
}

// The syslog-ng object name part of a host: every '.' turned into '_'.
std::string object_name(const char *host)
{
    std::string h = host;
    for (char &c : h)
        if (c == '.') c = '_';
    return h;
}

std::string snippet_path(const char *host)
{
    return pal_sysroot(std::string(SYSM_SYSLOG_CONF_DIR) + "/" + host + ".conf");
}

// Plain decimal below limit (no sign, no blanks, at least one digit).
bool plain_number(const char *text, unsigned long limit, uint32_t *out)
{
    if (text == nullptr || *text == '\0') return false;
    unsigned long v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v >= limit) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

void server_free(void *data)
{
    auto *s = static_cast<sysm_syslog_server *>(data);
    if (s == nullptr) return;
    free(s->host);
    free(s);
}

sysm_syslog_server *server_find(sysm_syslog_master *m, const char *host, bool by_object)
{
    if (m == nullptr || m->servers == nullptr) return nullptr;
    std::string key = by_object ? object_name(host) : host;
    for (list_node *n = m->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_syslog_server *>(n->data);
        if ((by_object ? object_name(s->host) : std::string(s->host)) == key) return s;
    }
    return nullptr;
}

// The address message 484 carries: the IPv4 address, 0.0.0.0 for a host name.
uint32_t host_address(const char *host)
{
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return 0;
    return a.s_addr;
}

// Whole-file read (the snippet kept for a failed removal). false when unreadable.
bool file_read(const std::string &path, std::string *out)
{
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// IPv4 rules: a usable unicast address in plain dotted form, not one of the switch's own.
int ipv4_check(const char *host)
{
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return SYSM_SYSLOG_INVALID_IPV4_HOST;
    uint32_t v = ntohl(a.s_addr);
    if (v == 0 || (v >> 29) == 7 || (v >> 24) == 127) return SYSM_SYSLOG_INVALID_IPV4_HOST;
    lib_globals *g = sysm_lib_globals();
    if (g != nullptr && g->ifm.ifindex_table != nullptr &&
        if_lookup_by_ipv4_address(g->ifm.ifindex_table,
                                  reinterpret_cast<const uint8_t *>(&a.s_addr)) != nullptr)
        return SYSM_SYSLOG_LOCAL_IP_ADDRESS;
    return 0;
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
    sysm_job_finish_code(job, code, sysm_syslog_error_print);
}

// The end of "logging server": the daemon's facility follows the server, or a refused server
// leaves the syslog destination as it was.
void server_added(sysm_job *job, int rc, const std::string &facility, uint32_t old_level)
{
    zlog *zl = daemon_log();
    if (rc != 0) {
        if (zl != nullptr) zl->syslog_level = old_level;
        return finish_with_code(job, rc);
    }
    if (zl != nullptr) {
        char *copy = strdup(facility.c_str());
        if (copy != nullptr) {
            free(zl->facility);
            zl->facility = copy;
        }
    }
    sysm_syslog_remote_status_update();
    finish_with_code(job, 0);
}

// ---- commands ----

int logging_server_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    const char *host = argv[0];
    int rc = sysm_syslog_host_check(host);
    if (rc != 0) return sysm_syslog_error_print(ctx, rc);
    const char *facility = SYSM_SYSLOG_DEFAULT_FACILITY;
    uint32_t severity = SYSM_SYSLOG_DEFAULT_SEVERITY, port = SYSM_SYSLOG_DEFAULT_PORT;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == 'f') {
            if (i + 1 < argc) facility = argv[++i];
        } else if (argv[i][0] == 't') {
            if (i + 3 >= argc || !plain_number(argv[i + 3], 65536, &port)) {
                CLI_OUT(ctx, "%% Invalid %s value\n", "port");
                return 1;
            }
            i += 3;
        } else if (!plain_number(argv[i], 8, &severity)) {
            CLI_OUT(ctx, "%% Invalid %s value\n", "severity");
            return 1;
        }
    }
    // The reload runs as a job: the answer waits for it, the loop does not.
    std::string h = host, f = facility;
    return sysm_job_submit(&sysm_jobs_shared, ctx, [h, f, severity, port](sysm_job *job) {
        job->owner = kJobOwner;
        zlog *zl = daemon_log();
        uint32_t old_level = zl != nullptr ? zl->syslog_level : 0;
        if (zl != nullptr) zl->syslog_level = severity;
        sysm_syslog_host_update_job(
            job, h, 1, severity, f, port,
            [f, old_level](sysm_job *job, int rc) { server_added(job, rc, f, old_level); });
    });
}

int no_logging_server_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    std::string h = argv[0];
    return sysm_job_submit(&sysm_jobs_shared, ctx, [h](sysm_job *job) {
        job->owner = kJobOwner;
        sysm_syslog_host_update_job(job, h, 0, 7, SYSM_SYSLOG_DEFAULT_FACILITY,
                                    SYSM_SYSLOG_DEFAULT_PORT, [](sysm_job *job, int rc) {
                                        if (rc == 0) sysm_syslog_remote_status_update();
                                        finish_with_code(job, rc);
                                    });
    });
}

// The time format: a reload, then the flag.
int time_format_set(cli_context *ctx, uint32_t local)
{
    return sysm_job_submit(&sysm_jobs_shared, ctx, [local](sysm_job *job) {
        job->owner = kJobOwner;
        // The entry "local" hands to the environment is empty: it changes nothing there; the
        // "no" form removes TZ.
        if (!local) unsetenv("TZ");
        sysm_syslog_reload_job(job, [local](sysm_job *job, int) {
            if (sysm_syslog_master *m = sysm_syslog_master_get()) m->time_format_local = local;
            sysm_job_finish(job, 0);
        });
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
    if (m == nullptr || m->servers == nullptr || m->servers->count == 0) {
        CLI_OUT(ctx, "Remote logging      : disabled \n");
        return;
    }
    CLI_OUT(ctx, "  Remote Servers: \n");
    for (list_node *n = m->servers->head; n != nullptr; n = n->next) {
        auto *s = static_cast<sysm_syslog_server *>(n->data);
        CLI_OUT(ctx, "\t\t%s\n", s->host);
        CLI_OUT(ctx, " \t\tseverity: (%s)\n", s->severity < 8 ? kSeverityNames[s->severity] : "");
        CLI_OUT(ctx, " \t\tfacility: %s\n", log_facility());
        CLI_OUT(ctx, "\t\tport: %d\n", static_cast<int>(s->port));
    }
}

int show_logging_cmd(cli_context *ctx, int argc, char **argv)
{
    const char *word = argc > 0 ? argv[0] : "";
    if (strcmp(word, "timestamp") == 0) {
        const char *unit =
            zlog_timestamp_granularity == ZLOG_TIMESTAMP_MICROSECONDS   ? "microseconds"
            : zlog_timestamp_granularity == ZLOG_TIMESTAMP_MILLISECONDS ? "milliseconds"
                                                                        : "seconds";
        CLI_OUT(ctx, "Logging timestamp:   %s\n", unit);
        return 0;
    }
    if (strcmp(word, "server") == 0) {
        sysm_syslog_show_remote(ctx);
        return 0;
    }
    return zlog_show_logging(ctx, word);
}

int show_internalinfo_cmd(cli_context *ctx, int, char **)
{
    sysm_syslog_show_remote(ctx);
    return zlog_show_logging(ctx, "info");
}

int show_last_cmd(cli_context *ctx, int argc, char **argv)
{
    zlog *zl = daemon_log();
    if (zl == nullptr || zl->logfile_on == 0) {
        CLI_OUT(ctx, "No log file configured.\n");
        return 1;
    }
    if (zl->logfile == nullptr || zl->logfile[0] == '\0') {
        CLI_OUT(ctx, "Invalid syslogfile name ...\n");
        return 1;
    }
    int count = argc > 0 ? atoi(argv[0]) : 0;
    return zlog_show_file_tail(ctx, zl->logfile, count);
}

// "show log" (RAM log) and "show logging logfile" (log file) over a time window.
int show_window(cli_context *ctx, int argc, char **argv, bool ram)
{
    zlog *zl = daemon_log();
    bool on = zl != nullptr && (ram ? (zl->flags & ZLOG_DEST_RAMLOG) && zl->ramlog != nullptr
                                    : zl->logfile_on != 0 && zl->logfile != nullptr);
    const char *label = ram ? "RAM File logging        : " : "File logging        : ";
    if (!on) {
        CLI_OUT(ctx, "%sdisabled\n", label);
        return 1;
    }
    CLI_OUT(ctx, "%senabled", label);
    CLI_OUT(ctx, "  Severity   : (%d)\n",
            static_cast<int>(ram ? zl->ramlog_level : zl->logfile_level));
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

int debug_host_cmd(cli_context *, int, char **)
{
    if (sysm_syslog_master *m = sysm_syslog_master_get()) m->debug |= SYSM_SYSLOG_DEBUG_HOST;
    return 0;
}

int no_debug_host_cmd(cli_context *, int, char **)
{
    sysm_syslog_debug_all_off();
    return 0;
}

const char *const kTimeFormatHelp[] = {"Logging control", "Logging to host",
                                       "time-format in syslog-messages", "set local time-format",
                                       nullptr};
const char *const kNoTimeFormatHelp[] = {
    "Negate a command or set its defaults", "Logging control",       "Logging to host",
    "time-format in syslog-messages",       "set local time-format", nullptr};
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

cli_command_def time_format_def = {
    "logging server time-format local", time_format_cmd, kTimeFormatHelp, 0, 0, {}, 0, 0};
cli_command_def no_time_format_def = {
    "no logging server time-format local", no_time_format_cmd, kNoTimeFormatHelp, 0, 0, {}, 0, 0};
cli_command_def server_def = {
    "logging server (A.B.C.D|HOSTNAME) ({<0-7> | facility (local0| local1 | local2 | local3| "
    "local4 |local5 | local6 | local7 |user) | transport udp port <1-65535>}|)",
    logging_server_cmd,
    kServerHelp,
    0,
    0,
    {},
    0,
    0};
cli_command_def show_last_def = {
    "show logging last (<1-9999>)", show_last_cmd, kShowLastHelp, 0, 0, {}, 0, 0};
cli_command_def show_logfile_def = {
    "show logging logfile (|(start-time <1970-2037> WORD <1-31> WORD)) (|(end-time <1970-2037> "
    "WORD <1-31> WORD)) ",
    show_logfile_cmd,
    kShowLogfileHelp,
    0,
    0,
    {},
    0,
    0};
cli_command_def show_log_def = {
    "show log (|(start-time <1970-2037> WORD <1-31> WORD)) (|(end-time <1970-2037> WORD <1-31> "
    "WORD)) ",
    show_log_cmd,
    kShowLogHelp,
    0,
    0,
    {},
    0,
    0};
cli_command_def no_server_def = {"no logging server (A.B.C.D | HOSTNAME )",
                                 no_logging_server_cmd,
                                 kNoServerHelp,
                                 0,
                                 0,
                                 {},
                                 0,
                                 0};
cli_command_def show_logging_def = {"show logging (server|console|timestamp|monitor)",
                                    show_logging_cmd,
                                    kShowLoggingHelp,
                                    0,
                                    0,
                                    {},
                                    0,
                                    0};
cli_command_def internalinfo_def = {
    "show logging internalinfo", show_internalinfo_cmd, kInternalInfoHelp, 0, 0, {}, 0, 0};
cli_command_def debug_def = {"debug logging host", debug_host_cmd, kDebugHelp, 0, 0, {}, 0, 0};
cli_command_def no_debug_def = {
    "no debug logging host", no_debug_host_cmd, kNoDebugHelp, 0, 0, {}, 0, 0};

void commands_install(cli_tree *t)
{
    cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &time_format_def);
    cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &no_time_format_def);
    cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &server_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &show_last_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &show_logfile_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &show_log_def);
    cli_install_command(t, CLI_MODE_CONFIG, CLI_PRIV_NORMAL, 0, &no_server_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_NORMAL, 0, &show_logging_def);
    cli_install_command(t, CLI_MODE_EXEC, CLI_PRIV_INTERNAL, 1, &internalinfo_def);
    cli_install_command(t, CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, 0, &debug_def);
    cli_install_command(t, CLI_MODE_EXEC_INTERNAL, CLI_PRIV_INTERNAL, 0, &no_debug_def);
}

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

sysm_syslog_master *sysm_syslog_master_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_syslog_master *>(sysm_gp->module_data->syslog);
}

int sysm_syslog_host_check(const char *host)
{
    if (host == nullptr || host[0] == '\0') return SYSM_SYSLOG_INVALID_HOST;
    prefix_ipv4 p4{};
    if (prefix_ipv4_parse(host, &p4) == 1) return ipv4_check(host);
    // IPv6 literals: ':' cannot stand in a syslog-ng object name, and 484 carries IPv4 only.
    in6_addr a6{};
    if (strchr(host, ':') != nullptr || inet_pton(AF_INET6, host, &a6) == 1)
        return SYSM_SYSLOG_INVALID_HOST;
    if (!isalpha(static_cast<unsigned char>(host[0]))) return SYSM_SYSLOG_INVALID_HOST;
    if (strlen(host) > SYSM_SYSLOG_HOST_MAX) return SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(host); *c != 0; c++) {
        // Letters, digits, '-', '.', '_' and bytes from 0x80 (syslog-ng takes them in names);
        // blanks, other punctuation and control bytes would break the snippet.
        if (isalnum(*c) || *c == '-' || *c == '.' || *c == '_' || *c >= 0x80) continue;
        return SYSM_SYSLOG_INVALID_HOST;
    }
    return 0;
}

int sysm_syslog_snippet(char *out, size_t size, const char *host, const char *facility,
                        uint32_t port, uint32_t severity)
{
    std::string h = object_name(host);
    const char *l = level_word(severity);
    int p = static_cast<int>(port);
    return snprintf(
        out, size,
        "destination d_%s_%s_%d {\n    udp(\"%s\" port(%d) "
        "template(t_rsyslog_forward_format) persist-name(\"%s\"));\n};\n\n"
        "filter pri_%s_%s{\n    level(emerg..%s);\n};\n\nlog {\n    source(s_sys);\n"
        "    filter(f_%s);\n    filter(pri_%s_%s);\n    destination(d_%s_%s_%d);\n};\n\n",
        facility, h.c_str(), p, host, p, h.c_str(), h.c_str(), l, l, facility, h.c_str(), l,
        facility, h.c_str(), p);
}

void sysm_syslog_reload_job(sysm_job *job, sysm_syslog_next_fn next)
{
    std::string script = pal_sysroot(SYSM_SYSLOG_SCRIPT);
    sysm_job_program(
        job, {script, "reload"}, [script, next](sysm_job *job, int status, const std::string &) {
            if (status == 0) return next(job, 0);
            sysm_job_program(
                job, {script, "restart"},
                [next](sysm_job *job, int status, const std::string &) { next(job, status); });
        });
}

void pal_syslog_ng_conf_update_job(sysm_job *job, int remove, const std::string &host,
                                   const std::string &facility, uint32_t port, uint32_t severity,
                                   sysm_syslog_next_fn next)
{
    std::string path = snippet_path(host.c_str());
    if (path.size() > 4095) return next(job, RESULT_ERROR);
    if (remove) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return next(job, RESULT_ERROR);
    } else {
        char text[4096];
        int n =
            sysm_syslog_snippet(text, sizeof text, host.c_str(), facility.c_str(), port, severity);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) return next(job, RESULT_ERROR);
        if (pal_file_write_atomic(path.c_str(), text, static_cast<size_t>(n), 0644) != 0)
            return next(job, RESULT_ERROR);
    }
    sysm_syslog_reload_job(job, std::move(next));
}

int pal_syslog_ng_conf_update(int remove, const char *host, const char *facility, uint32_t port,
                              uint32_t severity)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        pal_syslog_ng_conf_update_job(job, remove, host, facility, port, severity, sysm_job_finish);
    });
}

namespace {

// The end of a server's update once syslog-ng took the new files: data-plane message 484 and
// the list. The server is looked up again: the list may have changed while syslog-ng reloaded.
int host_update_end(const std::string &host, int add, uint32_t severity, uint32_t port)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return SYSM_SYSLOG_SERVICE_ERROR;
    if (!add) {
        if (sysm_syslog_server *found = server_find(m, host.c_str(), false)) {
            hal_syslog_host_update(host_address(found->host), static_cast<uint16_t>(found->port),
                                   0);
            list_remove_data(m->servers, found);
            server_free(found);
        }
        return 0;
    }
    debug_log("Syslog:Add Remote host %s", host.c_str());
    auto *s = static_cast<sysm_syslog_server *>(calloc(1, sizeof(sysm_syslog_server)));
    if (s != nullptr) s->host = strdup(host.c_str());
    if (s == nullptr || s->host == nullptr || list_append(m->servers, s) == nullptr) {
        server_free(s);
        return SYSM_SYSLOG_API_MEMORY_ERROR;
    }
    zlog *zl = daemon_log();
    s->severity = zl != nullptr ? zl->syslog_level : severity;
    s->port = port;
    hal_syslog_host_update(host_address(host.c_str()), static_cast<uint16_t>(port), 1);
    return 0;
}

}  // namespace

void sysm_syslog_host_update_job(sysm_job *job, const std::string &host, int add, uint32_t severity,
                                 const std::string &facility, uint32_t port,
                                 sysm_syslog_next_fn next)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return next(job, SYSM_SYSLOG_SERVICE_ERROR);
    if (add && m->servers != nullptr && m->servers->count >= SYSM_SYSLOG_MAX_SERVERS)
        return next(job, SYSM_SYSLOG_EXCEEDS_MAX_SERVERS_ERROR);
    // Adding compares object names: "a.b" beside "a_b" would give syslog-ng two objects of one
    // name, and it then refuses its whole configuration.
    sysm_syslog_server *found = server_find(m, host.c_str(), add != 0);
    if (add && found != nullptr) return next(job, SYSM_SYSLOG_SERVER_ALREADY_EXISTS_ERROR);
    if (!add && found == nullptr) return next(job, SYSM_SYSLOG_SERVER_NOT_EXISTS_ERROR);
    if (!add) debug_log("Syslog:Remove Remote host %s", host.c_str());

    std::string kept;
    bool have_kept = !add && file_read(snippet_path(host.c_str()), &kept);
    pal_syslog_ng_conf_update_job(
        job, !add, host, facility, port, severity,
        [host, add, severity, port, kept, have_kept, next](sysm_job *job, int rc) {
            if (rc == 0) return next(job, host_update_end(host, add, severity, port));
            // Files follow the list: the new snippet goes, a removed one comes back.
            std::string path = snippet_path(host.c_str());
            if (add)
                unlink(path.c_str());
            else if (have_kept)
                pal_file_write_atomic(path.c_str(), kept.data(), kept.size(), 0644);
            sysm_syslog_reload_job(
                job, [next](sysm_job *job, int) { next(job, SYSM_SYSLOG_SERVICE_ERROR); });
        });
}

int sysm_syslog_host_update(const char *host, int add, uint32_t severity, const char *facility,
                            uint32_t port)
{
    return sysm_job_run_sync(&sysm_jobs_shared, [&](sysm_job *job) {
        sysm_syslog_host_update_job(job, host, add, severity, facility, port, sysm_job_finish);
    });
}

void sysm_syslog_remote_status_update()
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    lib_globals *g = sysm_lib_globals();
    if (m != nullptr && m->servers != nullptr && m->servers->count > 0) {
        zlog *zl = daemon_log();
        zlog_enable_destination(g, zl, ZLOG_DEST_SYSLOG);
        const char *facility = log_facility();
        pal_sysroot_file_write_atomic(SYSM_SYSLOG_STATUS_FILE, facility, strlen(facility), 0644);
        pal_syslog_open(g != nullptr ? g->module_id : SYSMD_MODULE_ID, facility);
        return;
    }
    zlog *zl = g != nullptr ? (g->log_daemon != nullptr ? g->log_daemon : g->log_default) : nullptr;
    if (zl != nullptr) zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_SYSLOG);
    unlink(pal_sysroot(SYSM_SYSLOG_STATUS_FILE).c_str());
}

int sysm_syslog_error_print(cli_context *ctx, int code)
{
    if (code == 0) return 0;
    const char *text = cli_error_text(kErrorTexts, code, "Failed in executing the system call");
    CLI_OUT(ctx, "%% %s\n", text);
    return 1;
}

int sysm_syslog_config_write(cli_context *ctx)
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr || ctx == nullptr) return 0;
    cfgbuf *own = nullptr;
    if (ctx->cfgbuf == nullptr) ctx->cfgbuf = own = cfgbuf_new(nullptr);
    cfgbuf *b = ctx->cfgbuf;
    if (m->time_format_local == 1) cfgbuf_printf(b, "logging server time-format local\n");
    const char *facility = log_facility();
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
    if (ctx->out != nullptr) cfgbuf_flush(b, ctx->out, ctx->out_arg);
    if (own != nullptr) {
        cfgbuf_destroy(own);
        ctx->cfgbuf = nullptr;
    }
    return 0;
}

void sysm_log_time_range_parse(struct tm *latest, struct tm *earliest, int argc, char **argv)
{
    *latest = day_tm(2038);
    *earliest = day_tm(1970);
    int start = -1, end = -1;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "start-time") == 0) start = i;
        if (strcmp(argv[i], "end-time") == 0) end = i;
    }
    if (start >= 0 && argc - start - 1 >= 4) log_time_tokens_parse(latest, start + 1, argv);
    if (end >= 0 && argc - end - 1 >= 4) log_time_tokens_parse(earliest, end + 1, argv);
}

void sysm_syslog_debug_all_off()
{
    if (sysm_syslog_master *m = sysm_syslog_master_get()) m->debug = 0;
}

int sysm_syslog_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return SYSM_SYSLOG_API_MEMORY_ERROR;
    auto *m = static_cast<sysm_syslog_master *>(calloc(1, sizeof(sysm_syslog_master)));
    if (m == nullptr) return SYSM_SYSLOG_API_MEMORY_ERROR;
    sysm_gp->module_data->syslog = m;
    syslog_kept = m;
    m->debug = 0;
    m->servers = list_new();
    lib_globals *g = sysm_lib_globals();
    if (m->servers == nullptr) {
        zlog_printf(g, g != nullptr ? g->log_daemon : nullptr, ZLOG_CRITICAL,
                    "Cannot allocate memory for Syslog hostname list");
        free(m);
        sysm_gp->module_data->syslog = nullptr;
        syslog_kept = nullptr;
        return SYSM_SYSLOG_API_MEMORY_ERROR;
    }
    // The log search window of this daemon's commands.
    zlog_search_lower = day_tm(1970);
    zlog_search_upper = day_tm(2038);
    sysm_syslog_remote_status_update();
    // The init script leaves syslog-ng behind, which would hold a capture pipe open.
    sysm_startup_steps(SYSM_MODULE_SYSLOG, &sysm_jobs_shared, [](sysm_job *job) {
        sysm_job_program(
            job, {pal_sysroot(SYSM_SYSLOG_SCRIPT), "start"},
            [](sysm_job *job, int, const std::string &) {
                sysm_startup_finish(job, SYSM_MODULE_SYSLOG, 0);
            },
            {}, SYSM_JOB_OUTPUT_INHERITED);
    });
    if (g != nullptr && g->ctree != nullptr) commands_install(g->ctree);
    return 0;
}

int sysm_syslog_deinit()
{
    sysm_syslog_master *m = sysm_syslog_master_get();
    if (m == nullptr) return SYSM_SYSLOG_SERVICE_ERROR;
    if (m->servers != nullptr) {
        debug_log("%s", "Syslog: Freeing server list memory");
        for (list_node *n = m->servers->head; n != nullptr; n = n->next) server_free(n->data);
        list_free(m->servers);
    }
    free(m);
    sysm_gp->module_data->syslog = nullptr;
    syslog_kept = nullptr;
    return 0;
}

size_t pal_strip_trailing_spaces(char *text)
{
    if (text == nullptr) return 0;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    return n;
}

void pal_shell_escape(char *dest, const char *source)
{
    for (; *source != '\0'; source++) {
        if (*source == '"' || *source == '$' || *source == '`' || *source == '\\') *dest++ = '\\';
        *dest++ = *source;
    }
    *dest = '\0';
}
