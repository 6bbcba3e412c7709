// The logger's front: formatting a line, choosing its destinations, the daemon's log record and
// the log-module list, syslog, the console and the resource-limit signal handlers.
#include "lib/log/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/ds/list.h"
#include "lib/log/log_file.h"
#include "lib/log/log_limit.h"
#include "lib/net/vr.h"
#include "lib/net/lib_printf.h"
#include "lib/thread/thread_program.h"
#include "platform/file_read.h"
#include "platform/peer_cred.h"
#include "platform/runner.h"
#include "platform/sysroot.h"

// Turns a printf-style call into one finished line and hands it to the destinations whose switches
// and levels admit it. The level functions pick a record and reach zlog_vprintf, which formats,
// filters by the trap level, calls pal_log_output for the local destinations and then offers the
// line to the log-server client. zlog_open_daemon_log builds the record these calls read, and
// closezlog undoes it together with the syslog connection. The globals carry the two record
// pointers, the module list and the maximum level, so that level has to be recomputed after a
// destination's level changes. The signal handlers at the end only set flags, which
// pal_resource_limit_run works off later.
const char *const zlog_level_names[8] = {
    "emergencies", "alerts",        "critical",      "errors",
    "warnings",    "notifications", "informational", "debugging",
};

int zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;

static time_t zlog_clock_now()
{
    return time(nullptr);
}
zlog_clock_fn zlog_clock = zlog_clock_now;

// Each slot is tested for null before its call, so logging works with no client plugged in.
zlog_log_server_ops zlog_log_server = {nullptr, nullptr, nullptr};

namespace {

constexpr mfh_memory_type MTYPE_ZLOG = 0;  // accepted and ignored by the allocator
constexpr const char *FACILITY_STATUS_FILE = "/tmp/SyslogRemoteLoggingStatus.txt";
constexpr const char *CONSOLE_DEVICE = "/dev/console";
constexpr const char *SYSLOG_SCRIPT = "/etc/init.d/S01syslog-ng";

// Written by pal_syslog_open and read back by pal_syslog_facility; it starts at the same value
// that an unknown facility name gives.
int syslog_facility_current = LOG_USER;

// The name is optional at every step of the chain; without one the result is "", so the line
// prefix built in zlog_vprintf is just ": ".
const char *zlog_vr_name(const lib_globals *g)
{
    if (g == nullptr || g->vr_in_cxt == nullptr || g->vr_in_cxt->name == nullptr) return "";
    return g->vr_in_cxt->name;
}

// Lines typed at the CLI are kept off the console and the log server.
bool zlog_is_cli_input(const char *text)
{
    // Offset 2 is the length of the ": " prefix that an empty VR name leaves, as in ": InputCLI
    // ...". The length test comes first so that text + 2 stays within the string.
    return std::strlen(text) >= 2 && std::strncmp(text + 2, "InputCLI", 8) == 0;
}

// "vlan0.12" -> "vlan12", without regard to case, everywhere in the text.
int zlog_shorten_ifnames(char *buf, int len)
{
    char *p;
    // The search restarts at the beginning after each cut, so a match formed by the cut is found
    // too: "vlan0.0.5" becomes "vlan0.5", then "vlan5". Each pass removes two characters, so the
    // loop ends.
    while ((p = strcasestr(buf, "vlan0.")) != nullptr) {
        // Source and target overlap, hence memmove; the + 1 carries the NUL along.
        std::memmove(p + 4, p + 6, std::strlen(p + 6) + 1);
        len -= 2;
    }
    return len;
}

// The one call into the log-server client.
void zlog_log_server_forward(lib_globals *g, zlog *zl, int level, const char *text, int length)
{
    if (zlog_log_server.send == nullptr || g->module_id == MODULE_ID_VLOG ||
        g->vr_in_cxt == nullptr)
        return;
    uint8_t lvl = zl->record_priority ? static_cast<uint8_t>(level) : ZLOG_NO_LEVEL;
    zlog_log_server.send(g, lvl, text, length);
}

// Follows the facility that the syslog service wrote into its status file. The file counts only
// when it is a regular file owned by root or by us; its first line (at most 9 characters)
// names the facility.
void zlog_syslog_facility_follow(lib_globals *g, zlog *zl)
{
    char path[PATH_MAX];
    char text[10];
    if (pal_sysroot_path(FACILITY_STATUS_FILE, path, sizeof path) == nullptr) return;
    if (pal_control_file_read(path, text, sizeof text) < 0) return;
    text[std::strcspn(text, "\r\n")] = '\0';
    size_t n = std::strlen(text);
    // Reopening syslog is kept for a real change. The comparison covers only the length of the
    // text read, so an empty first line compares zero characters and leaves a facility that is
    // already set.
    if (zl->facility != nullptr && std::strncmp(zl->facility, text, n) == 0) return;
    free(zl->facility);
    zl->facility = mfh_strdup(MTYPE_ZLOG, text);
    pal_syslog_open(g->module_id, text);
}

// The console device, opened per line; NULL when it cannot be opened.
FILE *zlog_console_open()
{
    char path[PATH_MAX];
    if (pal_sysroot_path(CONSOLE_DEVICE, path, sizeof path) == nullptr) return nullptr;
    // O_NOCTTY: the console must never become the daemon's controlling terminal.
    int fd = pal_file_open_device(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w+");
    // fdopen takes over the descriptor only on success; on failure it is still ours to close.
    if (f == nullptr) close(fd);
    return f;
}

// The order matters: fflush moves the text from the stream to the descriptor, fsync then pushes it
// to the device, and fclose releases both stream and descriptor.
void zlog_console_close(FILE *f)
{
    fflush(f);
    fsync(fileno(f));
    fclose(f);
}

void log_module_entry_free(void *data)
{
    auto *e = static_cast<log_module_entry *>(data);
    free(e->name);
    free(e);
}

// The daemon record wins over the default one. With neither, or without globals, a null record
// goes on to zlog_vprintf, which falls back to standard error.
void zlog_levelled(lib_globals *g, int level, const char *format, va_list args)
{
    zlog *zl = g ? (g->log_daemon ? g->log_daemon : g->log_default) : nullptr;
    zlog_vprintf(g, zl, level, format, args);
}

// volatile sig_atomic_t is the type that a handler may store to while the main program reads it.
volatile sig_atomic_t sigxcpu_pending = 0;
volatile sig_atomic_t sigxfsz_pending = 0;

// Once SIGXFSZ is ignored, a write beyond the file size limit fails with EFBIG instead of raising
// the signal again.
void zlog_signal_ignore(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

}  // namespace

// Levels outside 0 to 7 and a null format are dropped without a trace. The rest is formatted in a
// fixed buffer, so a long line is cut to 1023 characters, VR prefix included.
void zlog_vprintf(lib_globals *g, zlog *zl, int level, const char *format, va_list args)
{
    if (level < 0 || level > ZLOG_DEBUGGING || format == nullptr) return;

    // The VR name is copied, not spliced into the format, so a '%' in it stays text.
    char buf[ZLOG_TEXT_SIZE];
    int prefix = lib_snprintf(buf, sizeof buf, "%s: ", zlog_vr_name(g));
    // The returned length may exceed the buffer. Capping it at 1023 keeps buf + prefix inside the
    // array and leaves at least one byte of room for the next call.
    if (prefix > ZLOG_TEXT_SIZE - 1) prefix = ZLOG_TEXT_SIZE - 1;
    int n = lib_vsnprintf(buf + prefix, sizeof buf - prefix, format, args);
    int len = prefix + (n > 0 ? n : 0);
    if (len > ZLOG_TEXT_SIZE - 1) len = ZLOG_TEXT_SIZE - 1;
    len = zlog_shorten_ifnames(buf, len);

    if (zl == nullptr && g != nullptr) zl = g->log_default;
    // With no record there are no levels to test, so the line is written whatever its level, and
    // the suffix is "-7" for all of them.
    if (zl == nullptr) {
        pal_log_line_write(stderr, "", "-7", buf);
        return;
    }
    // The trap level comes before every destination and the log server: with maskpri 4, level 4
    // passes and level 5 is dropped.
    if (static_cast<uint32_t>(level) > zl->maskpri) return;
    pal_log_output(g, zl, level, module_display_name(g ? g->module_id : 0), buf);

    if (g != nullptr && !zlog_is_cli_input(buf)) {
        // Steps over the VR prefix, which the log server does not get. Shortening may have left
        // the line shorter than the prefix was; taking len then gives a length of 0, not a
        // negative one.
        int skip = prefix < len ? prefix : len;
        zlog_log_server_forward(g, zl, level, buf + skip, len - skip);
    }
}

void zlog_printf(lib_globals *g, zlog *zl, int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    zlog_vprintf(g, zl, level, format, args);
    va_end(args);
}

// va_start works only inside the function that has the "...", so each level needs its own variadic
// body around zlog_levelled.
#define ZLOG_LEVEL_FN(name, level)                     \
    void name(lib_globals *g, const char *format, ...) \
    {                                                  \
        va_list args;                                  \
        va_start(args, format);                        \
        zlog_levelled(g, level, format, args);         \
        va_end(args);                                  \
    }
ZLOG_LEVEL_FN(zlog_critical, ZLOG_CRITICAL)
ZLOG_LEVEL_FN(zlog_error, ZLOG_ERRORS)
ZLOG_LEVEL_FN(zlog_warning, ZLOG_WARNINGS)
ZLOG_LEVEL_FN(zlog_info, ZLOG_INFORMATIONAL)
ZLOG_LEVEL_FN(zlog_debug, ZLOG_DEBUGGING)
#undef ZLOG_LEVEL_FN

void pal_log_output(lib_globals *g, zlog *zl, int level, const char *module, const char *text)
{
    if (zl == nullptr || module == nullptr || text == nullptr) return;
    auto lvl = static_cast<uint32_t>(level);
    // Without globals the cap is the highest level, so it holds nothing back.
    int32_t max_level = g ? g->log_max_level : int32_t{ZLOG_DEBUGGING};
    char suffix[16];
    lib_snprintf(suffix, sizeof suffix, "-%d", level);

    // No level of the record is tested here: syslog takes whatever passed the trap level. Levels 0
    // to 7 equal the syslog priorities, and as they carry no facility bits, the facility given to
    // openlog applies. The text goes through "%s" so that a '%' in it stays text.
    if (zl->flags & ZLOG_DEST_SYSLOG) {
        if (g != nullptr) zlog_syslog_facility_follow(g, zl);
        char line[ZLOG_TEXT_SIZE + 64];
        lib_snprintf(line, sizeof line, " %s%s%s", module, suffix, text);
        syslog(level, "%s", line);
    }
    // A line must pass both the console's own level and the maximum level: with console_level 7
    // but a maximum of 4, level 5 is still held back.
    if ((zl->flags & ZLOG_DEST_CONSOLE) && zl->console_level >= lvl && !zlog_is_cli_input(text) &&
        max_level >= level) {
        if (FILE *console = zlog_console_open()) {
            pal_log_line_write(console, module, suffix, text);
            zlog_console_close(console);
        }
    }
    if (zl->flags & ZLOG_DEST_STDERR) pal_log_line_write(stderr, module, suffix, text);

    zlog_files *files = zl->fp;
    // Unlike the console and the log file, the RAM log is not held to the maximum level. The
    // default limit of 400000 gives a threshold of (400000 - 100) / 4 = 99975, while a limit of 50
    // wraps round to 1073741811.
    if ((zl->flags & ZLOG_DEST_RAMLOG) && zl->ramlog_level >= lvl && files && files->ramlog) {
        uint32_t threshold =
            (zl->ramlog_limit - 100u) / 4u;  // unsigned: a tiny limit never rotates
        zlog_file_emit(&files->ramlog, files->ramlog_path, threshold, true, module, suffix, text);
    }
    if (zl->logfile_on && zl->logfile_level >= lvl && max_level >= level && files &&
        files->logfile) {
        // Signed: a limit below 100 rotates before every line.
        auto threshold = (static_cast<int64_t>(zl->logfile_limit) - 100) / 4;
        zlog_file_emit(&files->logfile, files->logfile_path, threshold, false, module, suffix,
                       text);
    }
}

int zlog_enable_destination(lib_globals *g, zlog *zl, uint8_t bits)
{
    if (zl == nullptr && g != nullptr) zl = g->log_default;
    if (zl == nullptr) return -1;
    zl->flags |= bits;
    return 0;
}

// A destination's level counts even when that destination is switched off. The result gates the
// console and the log file in pal_log_output, so call this after changing a level, or a raised one
// has no effect there.
void zlog_update_max_level(lib_globals *g, zlog *zl)
{
    if (g == nullptr || zl == nullptr) return;
    uint32_t max = zl->syslog_level;
    for (uint32_t l : {zl->console_level, zl->ramlog_level, zl->monitor_level, zl->logfile_level})
        if (l > max) max = l;
    g->log_max_level = static_cast<int32_t>(max);
    if (g->log_modules == nullptr) return;
    for (list_node *n = g->log_modules->head; n != nullptr; n = n->next) {
        auto *e = static_cast<log_module_entry *>(n->data);
        // default_level is left alone, so an entry's starting level remains known.
        if (strcasecmp(e->name, "cfgm") != 0) e->level = max;
    }
}

int zlog_level_from_name(const char *name)
{
    if (name == nullptr) return ZLOG_DEBUGGING;
    // The loop stops before "debugging" because 7 is also the result for no match. The comparison
    // heeds case, so "Errors" gives 7 and "errors" gives 3.
    for (int i = 0; i < ZLOG_DEBUGGING; i++)
        if (std::strcmp(name, zlog_level_names[i]) == 0) return i;
    return ZLOG_DEBUGGING;
}

int zlog_module_list_init(lib_globals *g)
{
    if (g == nullptr) return -1;
    // With the free callback the list owns its entries, which is why the name below is a copy and
    // not the globals' own string.
    g->log_modules = list_new_with_callbacks(nullptr, log_module_entry_free);
    if (g->log_modules == nullptr) return -1;
    auto *e = static_cast<log_module_entry *>(mfh_calloc(sizeof(log_module_entry)));
    e->name = mfh_strdup(MTYPE_ZLOG, g->progname);
    // These are starting values; zlog_update_max_level later replaces the current level and the
    // maximum.
    uint32_t level = std::strncmp(g->progname, "cfgmsh", 6) == 0 ? 4 : 2;
    e->default_level = e->level = level;
    list_append(g->log_modules, e);
    g->log_max_level = static_cast<int32_t>(level);
    return 0;
}

zlog *zlog_open_daemon_log(lib_globals *g, const char *log_dir, const char *log_name,
                           const char *ram_dir, const char *ram_name, uint32_t limit)
{
    if (g == nullptr) return nullptr;
    // The old record must go first: closezlog also tears down the log-server client and closes
    // syslog, and doing that later would undo the setup made below for the new record.
    if (g->log_daemon != nullptr) closezlog(g, g->log_daemon);

    auto *zl = static_cast<zlog *>(mfh_calloc(sizeof(zlog)));
    zl->set = 1;
    zl->instance = 0;
    zl->protocol = g->module_id;
    zl->maskpri = ZLOG_DEBUGGING;
    zl->record_priority = 0;
    pal_syslog_open(g->module_id, nullptr);  // LOG_USER until the status file says otherwise
    zl->fp = static_cast<zlog_files *>(mfh_calloc(sizeof(zlog_files)));
    if (g->module_id != MODULE_ID_VLOG && zlog_log_server.setup != nullptr)
        zlog_log_server.setup(g);

    zl->flags |= ZLOG_DEST_SYSLOG;
    zl->cmd_on = 0;
    zl->cmd_level = ZLOG_CRITICAL;
    zl->logfile_level = ZLOG_WARNINGS;
    zl->console_level = ZLOG_WARNINGS;

    char path[PATH_MAX];
    // Directory and name are joined with nothing between them, so the directory must end in its
    // own slash: "/var/log/" and "a.log" give "/var/log/a.log".
    lib_snprintf(path, sizeof path, "%s%s", log_dir ? log_dir : "", log_name ? log_name : "");
    // A log file that cannot be opened only leaves its switch off; the record is still created and
    // returned.
    zl->logfile_on = pal_syslog_set_file(zl, path, static_cast<int32_t>(limit)) == 0 ? 1 : 0;
    lib_snprintf(path, sizeof path, "%s%s", ram_dir ? ram_dir : "", ram_name ? ram_name : "");
    if (zlog_set_buffer_file(g, zl, path, limit) == 0) zl->ramlog_level = ZLOG_WARNINGS;

    zl->flags |= ZLOG_DEST_CONSOLE;
    zl->monitor_level = ZLOG_WARNINGS;
    // Runs after the console, log-file and monitor levels are set to 4, so the maximum is at least
    // 4 from here on.
    zlog_update_max_level(g, zl);
    zl->monitor_on = 1;
    // Stored last, so until this point the level functions use the default record and not a
    // half-built one.
    g->log_daemon = zl;
    return zl;
}

void closezlog(lib_globals *g, zlog *zl)
{
    LIB_ASSERT_TEXT((g != nullptr) && (zl != nullptr), "(zg != NULL) && (zl != NULL)", "log",
                    __LINE__);
    if (g->module_id != MODULE_ID_VLOG && zlog_log_server.teardown != nullptr)
        zlog_log_server.teardown(g);
    closelog();
    if (zl->fp != nullptr) {
        if (zl->fp->ramlog) fclose(zl->fp->ramlog);
        if (zl->fp->logfile) fclose(zl->fp->logfile);
        free(zl->fp->ramlog_path);
        free(zl->fp->logfile_path);
        free(zl->fp);
    }
    free(zl->logfile);
    free(zl->ramlog);
    free(zl->facility);
    // One record may serve as both daemon and default, so both pointers are checked before the
    // memory is freed.
    if (g->log_daemon == zl) g->log_daemon = nullptr;
    if (g->log_default == zl) g->log_default = nullptr;
    free(zl);
}

void zlog_globals_finish(lib_globals *g)
{
    if (g == nullptr) return;
    zlog_limit_flush(g);  // the suppressed counts still reach the records
    if (g->log_daemon != nullptr) closezlog(g, g->log_daemon);
    // If both pointers named the same record, the call above has already cleared this one, so it
    // is not freed twice.
    if (g->log_default != nullptr) closezlog(g, g->log_default);
    list_free_checked(g->log_modules);
    // A null list makes a later zlog_update_max_level stop before its walk over the entries.
    g->log_modules = nullptr;
}

int pal_syslog_facility_from_name(const char *name)
{
    static constexpr int locals[8] = {LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                                      LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
    // The tests run left to right: five matching characters guarantee that name[5] can be read,
    // and a digit there guarantees name[6]. "local7" gives LOG_LOCAL7, while "local", "local8" and
    // "local10" give LOG_USER.
    if (name != nullptr && std::strncmp(name, "local", 5) == 0 && name[5] >= '0' &&
        name[5] <= '7' && name[6] == '\0')
        return locals[name[5] - '0'];
    return LOG_USER;
}

int pal_syslog_open(uint32_t module, const char *facility)
{
    syslog_facility_current = pal_syslog_facility_from_name(facility);
    // The old connection is closed so that openlog connects anew under the new identity and
    // facility.
    closelog();
    // The identity must outlive the connection: the display names are static texts.
    openlog(module_display_name(module), LOG_PID | LOG_NDELAY, syslog_facility_current);
    return 0;
}

int pal_syslog_facility()
{
    return syslog_facility_current;
}

int pal_syslog_reload()
{
    std::string script = pal_sysroot(SYSLOG_SCRIPT);
    int rc = pal_run({script, "reload"});
    // The second status replaces the first, so a restart that works yields 0 even though the
    // reload failed.
    if (rc != 0) rc = pal_run({script, "restart"});
    return rc;
}

namespace {

void syslog_restart_done(void *, const thread_program_result *r)
{
    if (r->status != 0)
        zlog_warning(r->globals, "Syslog: %s restart failed (status %d)", SYSLOG_SCRIPT, r->status);
}

// Second link of the chain begun by pal_syslog_reload_start: a reload with status 0 ends it, any
// other status starts a restart, whose failure syslog_restart_done logs.
void syslog_reload_done(void *, const thread_program_result *r)
{
    if (r->status == 0) return;
    thread_program_start(r->globals, {pal_sysroot(SYSLOG_SCRIPT), "restart"}, nullptr,
                         syslog_restart_done, nullptr);
}

}  // namespace

void pal_syslog_reload_start(lib_globals *g)
{
    // The background runner needs the event loop in g->master. Without it the caller waits for the
    // script, and the status is dropped.
    if (g == nullptr || g->master == nullptr) {
        pal_syslog_reload();
        return;
    }
    thread_program_start(g, {pal_sysroot(SYSLOG_SCRIPT), "reload"}, nullptr, syslog_reload_done,
                         nullptr);
}

// Goes past the records, so no level, switch or line format applies; text beyond 1023 characters
// is cut.
void pal_console_printf(const char *format, ...)
{
    char text[ZLOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    lib_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    FILE *console = zlog_console_open();
    if (console == nullptr) return;
    fputs(text, console);
    fputc('\n', console);
    zlog_console_close(console);
}

// Opening and writing the console is not allowed in a signal handler, so that work waits for
// pal_resource_limit_run.
void sigxcpu_handler(int)
{
    sigxcpu_pending = 1;
}
void sigxfsz_handler(int)
{
    sigxfsz_pending = 1;
}

int pal_resource_limit_run()
{
    int handled = 0;
    if (sigxcpu_pending) {
        // Cleared before the message is written, so a signal arriving meanwhile sets the flag
        // again and the next call reports it. Several signals before one call count as one, so the
        // result is at most 2.
        sigxcpu_pending = 0;
        pal_console_printf("CPU limit exceeded");
        zlog_signal_ignore(SIGXCPU);
        handled++;
    }
    if (sigxfsz_pending) {
        sigxfsz_pending = 0;
        pal_console_printf("File size limit exceeded");
        zlog_signal_ignore(SIGXFSZ);
        handled++;
    }
    return handled;
}
