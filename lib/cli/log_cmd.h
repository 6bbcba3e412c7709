// Logging commands of the daemons (levels, destinations, timestamps, record priority, module
// levels) and the helpers that show the logging state and read the log files back.
#pragma once

#include <cstdint>
#include <ctime>

struct lib_globals;
struct cli_context;

// Where "logging logfile" and "logging buffer" open their files.
inline constexpr const char *ZLOG_LOGFILE_DIR = "/mnt/flash1/";
inline constexpr const char *ZLOG_LOGFILE_NAME = "log";
inline constexpr const char *ZLOG_RAMLOG_DIR = "/var/log/";
inline constexpr const char *ZLOG_RAMLOG_NAME = "ramlog";

// Per-VR log-file hooks a daemon may install (none of this system's daemons does): the name of
// the VR's log file (0 and *name set when there is one) and cancelling logging to it (0 done).
using zlog_logfile_name_fn = int (*)(uint32_t vr_id, const char **name);
using zlog_logfile_cancel_fn = int (*)(uint32_t vr_id);
extern zlog_logfile_name_fn zlog_logfile_name_hook;
extern zlog_logfile_cancel_fn zlog_logfile_cancel_hook;

// Library-wide bounds of the time-window filter, set by a daemon's own log-search command.
// Defaults: the cleared time (lower) and the end of year 9999 (upper).
extern struct tm zlog_search_lower;
extern struct tm zlog_search_upper;

// The word of "logging level" that names a log-module entry: the entry name itself when it is
// one of the module words, else the name without its last character when that is one (the
// program "sysmd" is the word "sysm"), else the name.
const char *zlog_module_word(const char *name);

// Installs the logging commands into g's tree ("logging level" with g's module bitmap).
void log_commands_install(lib_globals *g);

// Status lines of the daemon record for word NULL or "info", "console", "monitor". 0.
int zlog_show_logging(cli_context *ctx, const char *word);
// The last count non-empty lines of file and its generations ".0" ".1" ".2", oldest first
// (lines cut at 255 characters). Kept in memory: no temporary file. 0.
int zlog_show_file_tail(cli_context *ctx, const char *file, int count);
// Lines of file (newest first) whose leading "%Y %b %d %H:%M:%S" time lies inside both the given
// bounds and the library bounds. 0; 1 when the file cannot be opened, is empty or is not read
// whole.
int zlog_file_filter_by_time(cli_context *ctx, const char *file, const struct tm *upper,
                             const struct tm *lower);
// The same over file, file.0, file.1 and file.2; 1 when none of them could be read.
int zlog_search_files_by_time(cli_context *ctx, const char *file, const struct tm *upper,
                              const struct tm *lower);
// Seconds from b to a (positive when a is later), both taken as local times.
long log_time_diff(const struct tm *a, const struct tm *b);
// Joins argv[index..index+3] with blanks and parses "%Y %b %d %H:%M:%S" into the cleared t. 0.
int log_time_tokens_parse(struct tm *t, int index, char **argv);
