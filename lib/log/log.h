// The library logger: the daemon's log record (zlog), levels and their names, and the writers
// for syslog, the console, standard error, the size-limited RAM log and the log file on flash.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct lib_globals;

// Levels 0 (most severe) to 7; a destination of level L takes lines of level <= L.
enum : int {
    ZLOG_EMERGENCIES = 0,
    ZLOG_ALERTS = 1,
    ZLOG_CRITICAL = 2,
    ZLOG_ERRORS = 3,
    ZLOG_WARNINGS = 4,
    ZLOG_NOTIFICATIONS = 5,
    ZLOG_INFORMATIONAL = 6,
    ZLOG_DEBUGGING = 7,
};
extern const char *const zlog_level_names[8];

// Destination bits of zlog::flags. The log file has its own switch (zlog::logfile_on).
enum : uint8_t {
    ZLOG_DEST_CONSOLE = 0x01,
    ZLOG_DEST_STDERR = 0x02,
    ZLOG_DEST_SYSLOG = 0x04,
    ZLOG_DEST_RAMLOG = 0x08,
};

// Process-wide timestamp granularity of the console, standard-error and log-file lines.
enum : int {
    ZLOG_TIMESTAMP_MICROSECONDS = 1,
    ZLOG_TIMESTAMP_MILLISECONDS = 2,
    ZLOG_TIMESTAMP_SECONDS = 3,
};
extern int zlog_timestamp_granularity;

// The clock of the line stamps (local time of its result); tests install a fixed one.
using zlog_clock_fn = time_t (*)();
extern zlog_clock_fn zlog_clock;

constexpr uint32_t ZLOG_DEFAULT_SIZE_LIMIT = 400000;
constexpr int ZLOG_TEXT_SIZE = 1024;     // formatted text, with its NUL
constexpr uint8_t ZLOG_NO_LEVEL = 0xFF;  // what the log server gets without record priority

// The open files of a record. The paths are the names resolved under the system root, which
// rotation works on; the record keeps the names as configured.
struct zlog_files {
    FILE *ramlog;
    FILE *logfile;
    char *ramlog_path;
    char *logfile_path;
};

struct zlog {
    uint32_t set;  // 1 once created
    uint32_t instance;
    uint32_t protocol;         // the daemon's module id
    uint32_t maskpri;          // trap level: lines above it are dropped first
    uint32_t record_priority;  // 1: the log server gets the line's level
    uint8_t flags;             // ZLOG_DEST_*
    char *logfile;             // absolute name, owned
    uint32_t logfile_on;
    char *ramlog;  // absolute name, owned
    uint32_t ramlog_limit;
    int32_t logfile_limit;
    zlog_files *fp;
    uint32_t syslog_level;  // remote syslog level, set by the syslog service
    uint32_t console_level;
    uint32_t ramlog_level;
    uint32_t monitor_level;
    uint32_t monitor_on;
    uint32_t logfile_level;
    uint32_t cmd_level;  // executed commands
    uint32_t cmd_on;
    char *facility;  // syslog facility name, owned, e.g. "local0"
};

// One entry of the globals' log-module list.
struct log_module_entry {
    char *name;  // owned
    uint32_t default_level;
    uint32_t level;
};

// The log-server client (lib/msg/log_client.h, a room above) plugs in here when the globals are
// created: set up when the daemon record is made (never in the log server itself, module 30),
// torn down by closezlog, and handed every forwarded line without its VR prefix. Empty slots do
// nothing.
struct zlog_log_server_ops {
    void (*setup)(lib_globals *g);
    void (*teardown)(lib_globals *g);
    void (*send)(lib_globals *g, uint8_t level, const char *text, int length);
};
extern zlog_log_server_ops zlog_log_server;

// Logging. A missing record means the default record; with no record at all the text goes to
// standard error only.
void zlog_printf(lib_globals *g, zlog *zl, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void zlog_vprintf(lib_globals *g, zlog *zl, int level, const char *format, va_list args);
// Levels 2, 3, 4, 6 and 7 through the daemon record, else the default record.
void zlog_critical(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zlog_error(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zlog_warning(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zlog_info(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zlog_debug(lib_globals *g, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Writes one finished text to every destination of the record.
void pal_log_output(lib_globals *g, zlog *zl, int level, const char *module, const char *text);

// Line format A (console, standard error, log file) and B (RAM log); both flush the stream.
void pal_log_line_write(FILE *fp, const char *module, const char *suffix, const char *text);
void pal_log_ramlog_line_write(FILE *fp, const char *module, const char *suffix, const char *text);

// Shifts the generations of path (resolved): path.(n-1) to path.n ... path.0 to path.1, then path
// to path.0; each copy only when its source exists. 0, or -1 when a copy fails.
int pal_log_rotate(const char *path, int n);

// Open the log file / the RAM log (path absolute or relative to the working directory; a limit
// of 0 means ZLOG_DEFAULT_SIZE_LIMIT). 0, or -1 with no file for that destination.
// zlog_set_buffer_file takes the default record when zl is NULL and switches the RAM log on.
int pal_syslog_set_file(zlog *zl, const char *path, int32_t limit);
int zlog_set_buffer_file(lib_globals *g, zlog *zl, const char *path, uint32_t limit);

// ORs destination bits into the record (the default record when zl is NULL); -1 with no record.
int zlog_enable_destination(lib_globals *g, zlog *zl, uint8_t bits);

// The daemon's maximum level from the record's syslog, console, RAM-log, monitor and log-file
// levels; also the current level of every log-module entry except "cfgm".
void zlog_update_max_level(lib_globals *g, zlog *zl);

// 0..6 for "emergencies".."informational"; 7 for anything else, "" and NULL.
int zlog_level_from_name(const char *name);

// The log-module list with the daemon's entry {program name, level, level} (level 4 for
// "cfgmsh*", else 2); the same level becomes the maximum level. 0, or -1 without memory.
int zlog_module_list_init(lib_globals *g);

// Creates the daemon record: syslog and console, the log file log_dir + log_name and the RAM log
// ram_dir + ram_name, each with limit. Stored as g->log_daemon and returned; NULL on failure.
zlog *zlog_open_daemon_log(lib_globals *g, const char *log_dir, const char *log_name,
                           const char *ram_dir, const char *ram_name, uint32_t limit);
// Frees a record (both must be given); clears the globals' pointer to it.
void closezlog(lib_globals *g, zlog *zl);
// Teardown of the globals' log part: closes both records that exist, frees the module list.
void zlog_globals_finish(lib_globals *g);

// Syslog under the module's display name with LOG_PID | LOG_NDELAY; "local0".."local7" pick
// LOG_LOCAL0..7, anything else LOG_USER. Returns 0.
int pal_syslog_open(uint32_t module, const char *facility);
int pal_syslog_facility_from_name(const char *name);
// The facility of the last pal_syslog_open.
int pal_syslog_facility();
// Runs the syslog service script with "reload", then "restart" when that fails; its status.
int pal_syslog_reload();
// The same through g's background runner: returns at once, nobody waits for the status (a
// failure is logged). Without a loop it runs in place.
void pal_syslog_reload_start(lib_globals *g);

// One line straight to the system console; nothing when it cannot be opened.
void pal_console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// SIGXCPU / SIGXFSZ handlers: they only record the signal. pal_resource_limit_run, called from
// the event loop, then writes "CPU limit exceeded" / "File size limit exceeded" to the console
// and sets that signal to be ignored. Returns the number of signals handled.
void sigxcpu_handler(int sig);
void sigxfsz_handler(int sig);
int pal_resource_limit_run();
