// Logging commands: console, monitor, log-file and RAM-log levels and switches, timestamps,
// record priority and the per-module levels, acting on the daemon's log record.
#include "lib/cli/log_cmd.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"

// Implements the logging commands and installs them in a daemon's command tree. A handler takes
// the globals from the CLI context, checks its arguments, then changes the log record, the list of
// module entries or the process-wide timestamp setting. Handlers that change a destination finish
// with zlog_update_max_level, after the new level and switch are in place. A result of 0 means
// done; other results mean the command was refused or failed. The configuration writer reads the
// same fields back and uses zlog_module_word to turn entry names into words the commands accept.
zlog_logfile_name_fn zlog_logfile_name_hook = nullptr;
// Called with a VR id by "no log file", where 0 means success. While it is NULL that command
// reports an error.
zlog_logfile_cancel_fn zlog_logfile_cancel_hook = nullptr;

namespace {

constexpr mfh_memory_type MTYPE_LOG_MODULE = 0;  // accepted and ignored by the allocator
// The "no" forms put this level back. The configuration writer leaves it out, so a reset
// destination leaves no level behind in the configuration.
constexpr uint32_t kDefaultLevel = ZLOG_WARNINGS;
// Goes into default_level of the entries that config_daemon_level makes or updates; other entries
// keep the default they came with.
constexpr uint32_t kModuleDefaultLevel = 2;
// The program name that selects the other way of handling module levels, where entries are created
// and deleted on demand.
constexpr const char *kConfigDaemon = "cfgm";

// The same 31 words, in the same order, stand in kModuleWords and have one text each in
// LOG_MODULE_HELPS. A change to one list has to be made in all three, or help texts shift to the
// wrong word and zlog_module_word misses the new one.
#define LOG_MODULE_WORDS                                                                       \
    "all|auth|bgp|dvmrp|sysm|dpl|isis|lacp|ldp|trunkd|mcdb|mstp|mrib|disd|ifmd|tvmd|oam|ospf|" \
    "ospf6|ptp|rip|rmon|pim|rib|ripng|vrrp|sflow|trill|rsvp|auxsvd|cfgmsh"

// The module words of "logging level", in the order of the command.
constexpr const char *kModuleWords[] = {
    "all",   "auth",   "bgp",   "dvmrp", "sysm", "dpl",    "isis",   "lacp",
    "ldp",   "trunkd", "mcdb",  "mstp",  "mrib", "disd",   "ifmd",   "tvmd",
    "oam",   "ospf",   "ospf6", "ptp",   "rip",  "rmon",   "pim",    "rib",
    "ripng", "vrrp",   "sflow", "trill", "rsvp", "auxsvd", "cfgmsh",
};

// No fallback: with only a default record present, the handlers that use this one answer that
// logging is not set up.
zlog *daemon_record(lib_globals *g)
{
    return g != nullptr ? g->log_daemon : nullptr;
}

// Prefers the daemon's own record and falls back to the default one; the result is still NULL when
// neither exists.
zlog *daemon_or_default(lib_globals *g)
{
    if (g == nullptr) return nullptr;
    return g->log_daemon != nullptr ? g->log_daemon : g->log_default;
}

// A level argument (dflt when absent) into *level; false after printing the range message.
bool level_arg(cli_context *ctx, int argc, char **argv, int dflt, uint32_t *level)
{
    int value = dflt;
    if (argc > 0) {
        int status = 0;
        value = cli_parse_int(argv[0], &status);
        // A parse failure becomes -1, which the range check below rejects, so text and numbers
        // such as 9 end in the same message. *level is written only on success.
        if (status < 0) value = -1;
    }
    if (value < ZLOG_EMERGENCIES || value > ZLOG_DEBUGGING) {
        CLI_OUT(ctx, "%% invalid value/range \n");
        return false;
    }
    *level = static_cast<uint32_t>(value);
    return true;
}

// Returns the handler's failure result, so a caller can print and leave in one statement.
int no_record(cli_context *ctx)
{
    CLI_OUT(ctx, "%% Logging is not set up\n");
    return 1;
}

// Puts no separator in between, so one of the two parts has to bring the slash.
std::string path_of(const char *dir, const char *name)
{
    return std::string(dir) + name;
}

// ---- destinations ----

int cmd_logging_console(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_record(g);
    uint32_t level;
    // The argument is checked before the record, so a bad level changes nothing. A bare "logging
    // console" means critical, level 2, which differs from the default of 4 and so is written to
    // the configuration as "logging console 2".
    if (!level_arg(ctx, argc, argv, ZLOG_CRITICAL, &level)) return 1;
    if (zl == nullptr) return no_record(ctx);
    zl->console_level = level;
    zl->flags |= ZLOG_DEST_CONSOLE;
    // Has to follow both assignments, since it works from the record as it stands at the call.
    zlog_update_max_level(g, zl);
    return 0;
}

int cmd_no_logging_console(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_or_default(g);
    if (zl == nullptr) return no_record(ctx);
    // The complement is computed as an int; the cast brings it back to eight bits, clearing the
    // console bit and keeping the others.
    zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_CONSOLE);
    zl->console_level = kDefaultLevel;
    zlog_update_max_level(g, zl);
    return 0;
}

int cmd_logging_monitor(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_record(g);
    uint32_t level;
    // A bare "logging monitor" means debugging, level 7, unlike the console's critical.
    if (!level_arg(ctx, argc, argv, ZLOG_DEBUGGING, &level)) return 1;
    if (zl == nullptr) return no_record(ctx);
    zl->monitor_level = level;
    zl->monitor_on = 1;
    zlog_update_max_level(g, zl);
    return 0;
}

int cmd_no_logging_monitor(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_record(g);
    if (zl == nullptr) return no_record(ctx);
    zl->monitor_level = kDefaultLevel;
    // An explicit 0, not just a reset level, is what makes the configuration writer put out "no
    // logging monitor".
    zl->monitor_on = 0;
    zlog_update_max_level(g, zl);
    return 0;
}

// The granularity is one global variable, not a field of the log record, so it holds for the whole
// process. A word other than the first two selects seconds.
int cmd_logging_timestamp(cli_context *, int argc, char **argv)
{
    if (argc < 1) return 1;
    if (std::strcmp(argv[0], "microseconds") == 0)
        zlog_timestamp_granularity = ZLOG_TIMESTAMP_MICROSECONDS;
    else if (std::strcmp(argv[0], "milliseconds") == 0)
        zlog_timestamp_granularity = ZLOG_TIMESTAMP_MILLISECONDS;
    else
        zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;
    return 0;
}

int cmd_no_logging_timestamp(cli_context *ctx, int, char **)
{
    // Seconds is the default, so there is nothing to remove and the command fails with 1. Only the
    // daemon named "ifmd" prints the reason; the others refuse silently.
    if (zlog_timestamp_granularity == ZLOG_TIMESTAMP_SECONDS) {
        lib_globals *g = cli_context_globals(ctx);
        if (g != nullptr && std::strcmp(g->progname, "ifmd") == 0)
            CLI_OUT(ctx, "Error: Default values cannot be deleted\n");
        return 1;
    }
    zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;
    return 0;
}

int cmd_logging_logfile(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_or_default(g);
    uint32_t level;
    // The count is tested first because the level is mandatory here: the default of 0 passed to
    // level_arg is never used.
    if (argc < 1 || !level_arg(ctx, argc, argv, 0, &level)) return 1;
    std::string path = path_of(ZLOG_LOGFILE_DIR, ZLOG_LOGFILE_NAME);
    if (zl != nullptr) {
        zl->logfile_level = level;
        // The switch goes on only once the file is set. On failure it is turned off, and the
        // configuration writer then writes "no logging logfile" without looking at the level
        // stored above. A missing record ends in the same message.
        if (pal_syslog_set_file(zl, path.c_str(), zl->logfile_limit) == 0) {
            zl->logfile_on = 1;
            zlog_update_max_level(g, zl);
            return 0;
        }
        zl->logfile_on = 0;
    }
    CLI_OUT(ctx, "Specified log file %s is not set.\n", path.c_str());
    return 1;
}

// Closes one file destination (fp may be NULL when nothing was ever opened) and forgets its
// names.
void file_close(FILE **fp, char **resolved, char **name)
{
    // fp and resolved may themselves be NULL, which is how callers say that the record has no
    // zlog_files. name must be a valid address. Each pointer is cleared after its release, so a
    // second call finds nothing to close or free twice.
    if (fp != nullptr && *fp != nullptr) std::fclose(*fp);
    if (fp != nullptr) *fp = nullptr;
    if (resolved != nullptr) {
        std::free(*resolved);
        *resolved = nullptr;
    }
    std::free(*name);
    *name = nullptr;
}

int cmd_no_logging_logfile(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_or_default(g);
    if (zl == nullptr || zl->logfile_on == 0) {
        CLI_OUT(ctx, "No log file configured.\n");
        return 1;
    }
    // Switched on but without a file name: returns -1 with no message and leaves the record as it
    // is.
    if (zl->logfile == nullptr) return -1;
    zlog_files *f = zl->fp;
    // The address of a field is passed only when f exists; taking it through a NULL f would not be
    // valid.
    file_close(f ? &f->logfile : nullptr, f ? &f->logfile_path : nullptr, &zl->logfile);
    // The limit is dropped as well, so a later "logging logfile" hands 0 to pal_syslog_set_file
    // unless something sets it in between.
    zl->logfile_limit = 0;
    zl->logfile_on = 0;
    zl->logfile_level = kDefaultLevel;
    zlog_update_max_level(g, zl);
    return 0;
}

int cmd_logging_buffer(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_or_default(g);
    uint32_t level;
    if (argc < 1 || !level_arg(ctx, argc, argv, 0, &level)) return 1;
    std::string path = path_of(ZLOG_RAMLOG_DIR, ZLOG_RAMLOG_NAME);
    if (zl != nullptr) {
        zl->ramlog_level = level;
        // This handler does not set ZLOG_DEST_RAMLOG itself. That bit, and not a separate field as
        // for the log file, is what the "no" form and the configuration writer test. The maximum
        // is updated only on success.
        if (zlog_set_buffer_file(g, zl, path.c_str(), zl->ramlog_limit) == 0) {
            zlog_update_max_level(g, zl);
            return 0;
        }
    }
    CLI_OUT(ctx, "Specified log file %s is not set.\n", path.c_str());
    return 1;
}

int cmd_no_logging_buffer(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = daemon_or_default(g);
    if (zl == nullptr || !(zl->flags & ZLOG_DEST_RAMLOG)) {
        CLI_OUT(ctx, "No log file configured.\n");
        return 1;
    }
    // As for the log file, a switch without a name returns -1 silently and changes nothing.
    if (zl->ramlog == nullptr) return -1;
    zlog_files *f = zl->fp;
    file_close(f ? &f->ramlog : nullptr, f ? &f->ramlog_path : nullptr, &zl->ramlog);
    zl->ramlog_limit = 0;
    // Cleared after the stream is closed and before the maximum level is updated, so the update
    // sees the RAM log as off.
    zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_RAMLOG);
    zl->ramlog_level = kDefaultLevel;
    zlog_update_max_level(g, zl);
    return 0;
}

// Only a mark in the record: no destination or level changes, so the maximum level needs no
// update. The configuration writer turns it into "log record-priority".
int cmd_log_record_priority(cli_context *ctx, int, char **)
{
    zlog *zl = daemon_or_default(cli_context_globals(ctx));
    if (zl == nullptr) return no_record(ctx);
    zl->record_priority = 1;
    return 0;
}

int cmd_no_log_record_priority(cli_context *ctx, int, char **)
{
    zlog *zl = daemon_or_default(cli_context_globals(ctx));
    if (zl == nullptr) return no_record(ctx);
    zl->record_priority = 0;
    return 0;
}

int cmd_no_log_file(cli_context *ctx, int, char **)
{
    lib_globals *g = cli_context_globals(ctx);
    // The VR in context wins over the one in the CLI context; with neither, id 0 is used. The
    // optional file name of the command plays no part in the choice.
    vr *v = g != nullptr && g->vr_in_cxt != nullptr ? g->vr_in_cxt : ctx->vr;
    uint32_t vr_id = v != nullptr ? v->id : 0;
    // A missing hook counts as a failure, so the user is told that nothing was cancelled.
    if (zlog_logfile_cancel_hook == nullptr || zlog_logfile_cancel_hook(vr_id) != 0) {
        CLI_OUT(ctx, "%% Error while canceling Logging to a file\n");
        return 1;
    }
    return 0;
}

// ---- module levels ----

bool names_daemon(const lib_globals *g, const char *word)
{
    // Accepts the program name with or without its last character, ignoring case: for "ospfd" both
    // "ospfd" and "ospf" match. The test for an empty short form keeps a one-letter program name
    // from matching an empty word.
    std::string p = g->progname;
    std::string s = p.empty() ? p : p.substr(0, p.size() - 1);
    return strcasecmp(word, p.c_str()) == 0 || (!s.empty() && strcasecmp(word, s.c_str()) == 0);
}

bool begins_with(const char *name, const char *prefix)
{
    // Case matters here, unlike in names_daemon. A NULL name is no match, while an empty prefix
    // matches every other name.
    return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Compares exactly, including case, and returns the first match or NULL. Entries must have a name,
// since strcmp gets it unchecked.
log_module_entry *entry_named(list *l, const char *name)
{
    for (list_node *n = l->head; n != nullptr; n = n->next) {
        auto *e = static_cast<log_module_entry *>(n->data);
        if (std::strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

log_module_entry *first_daemon_entry(lib_globals *g)
{
    // The list must exist; the callers test log_modules before they come here. With several
    // entries that begin with the program name, the one nearest the head is taken.
    for (list_node *n = g->log_modules->head; n != nullptr; n = n->next) {
        auto *e = static_cast<log_module_entry *>(n->data);
        if (begins_with(e->name, g->progname)) return e;
    }
    return nullptr;
}

// The configuration daemon keeps one entry per module of the switch; an "all" entry of the same
// level stands for the entries it would duplicate.
void config_daemon_level(lib_globals *g, const char *word, uint32_t level)
{
    list *l = g->log_modules;
    // Setting "all" replaces every single setting, so the list is emptied first. Both lookups come
    // after this and find nothing, and a new entry named by the word is appended below.
    if (strcasecmp(word, "all") == 0) list_delete_all(l);
    log_module_entry *all = entry_named(l, "all");
    log_module_entry *mine = entry_named(l, word);
    // With "all" at 5, "logging level bgp 5" removes a bgp entry that held another level and adds
    // none, because "all" already says the same. "logging level bgp 6" goes on and keeps an entry
    // of its own.
    if (all != nullptr && all->level == level) {
        if (mine != nullptr && mine != all) list_delete_data(l, mine);
        return;
    }
    if (mine != nullptr) {
        mine->level = level;
        mine->default_level = kModuleDefaultLevel;
    } else {
        auto *e = static_cast<log_module_entry *>(mfh_calloc(sizeof(log_module_entry)));
        // The entry gets its own copy of the name, because word belongs to the command's
        // arguments.
        e->name = mfh_strdup(MTYPE_LOG_MODULE, word);
        e->default_level = kModuleDefaultLevel;
        e->level = level;
        list_append(l, e);
    }
    g->log_max_level = static_cast<int32_t>(level);
}

int cmd_logging_level(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g == nullptr || g->log_modules == nullptr || argc < 2) return 1;
    const char *word = argv[0];
    uint32_t level;
    // Shifts the arguments by one, so that level_arg sees the level, the second argument, as its
    // first.
    if (!level_arg(ctx, 1, argv + 1, 0, &level)) return 1;
    // Three cases: the configuration daemon records whatever word it gets; another daemon reacts
    // to its own name or to "all". A word for a different module is no error: in "ospfd", "logging
    // level bgp 5" changes nothing and returns 0.
    if (std::strcmp(g->progname, kConfigDaemon) == 0) {
        config_daemon_level(g, word, level);
    } else if (names_daemon(g, word)) {
        // Without a matching entry the daemon's log_max_level still takes the new level.
        if (log_module_entry *e = first_daemon_entry(g)) e->level = level;
        g->log_max_level = static_cast<int32_t>(level);
    } else if (std::strcmp(word, "all") == 0) {
        // Touches every entry in the list, whatever its name; the "no" form below is narrower and
        // resets just those that begin with the program name.
        for (list_node *n = g->log_modules->head; n != nullptr; n = n->next)
            static_cast<log_module_entry *>(n->data)->level = level;
        g->log_max_level = static_cast<int32_t>(level);
    }
    return 0;
}

int cmd_no_logging_level(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g == nullptr || g->log_modules == nullptr || argc < 1) return 1;
    const char *word = argv[0];
    if (std::strcmp(g->progname, kConfigDaemon) == 0) {
        // Here a level is undone by deleting its entry, not by restoring a default. Removing a
        // word that has no entry is accepted silently.
        if (strcasecmp(word, "all") == 0) {
            list_delete_all(g->log_modules);
        } else if (log_module_entry *e = entry_named(g->log_modules, word)) {
            list_delete_data(g->log_modules, e);
        }
    } else if (names_daemon(g, word)) {
        // Back to the default held in the entry itself. Without an entry there is no default to
        // take, so log_max_level stays as it was.
        if (log_module_entry *e = first_daemon_entry(g)) {
            e->level = e->default_level;
            g->log_max_level = static_cast<int32_t>(e->default_level);
        }
    } else if (std::strcmp(word, "all") == 0) {
        for (list_node *n = g->log_modules->head; n != nullptr; n = n->next) {
            auto *e = static_cast<log_module_entry *>(n->data);
            // Entries named for something else keep their level, and log_max_level follows the
            // entries that are reset.
            if (!begins_with(e->name, g->progname)) continue;
            e->level = e->default_level;
            g->log_max_level = static_cast<int32_t>(e->default_level);
        }
    }
    return 0;
}

void module_line(cli_context *ctx, const log_module_entry *e)
{
    // Fixed columns of 11, 14 and 28 characters: name to the left, then default and current level
    // to the right. An entry "bgp" with default 2 and level 5 gives a row of 53 characters.
    CLI_OUT(ctx, "%-11s%14d%28d\n", e->name, static_cast<int>(e->default_level),
            static_cast<int>(e->level));
}

int cmd_show_logging_modules(cli_context *ctx, int argc, char **argv)
{
    lib_globals *g = cli_context_globals(ctx);
    if (g == nullptr || g->log_modules == nullptr) return 0;
    // Without an argument, entries named exactly like the program are shown, ignoring case. With
    // an argument that does not name this daemon, nothing is printed and the result is still 0.
    if (argc < 1) {
        for (list_node *n = g->log_modules->head; n != nullptr; n = n->next) {
            auto *e = static_cast<log_module_entry *>(n->data);
            if (strcasecmp(e->name, g->progname) == 0) module_line(ctx, e);
        }
    } else if (names_daemon(g, argv[0]) && g->log_modules->head != nullptr) {
        module_line(ctx, static_cast<log_module_entry *>(g->log_modules->head->data));
    }
    return 0;
}

// ---- command table ----

constexpr const char *kNo = "Negate a command or set its defaults";
constexpr const char *kLogging = "Modify message logging facilities";
constexpr const char *kLevel = "0-emerg;1-alert;2-crit;3-err;4-warn;5-notif;6-inform;7-debug";
constexpr const char *kFacility = "Facility parameter for  messages";

// Each help list has one text per word of its command, in order, and ends with a null pointer.
// Alternatives in brackets each take a text, so "logging timestamp" with three choices has five.
const char *const h_console[] = {kLogging, "Set console logging level", kLevel, nullptr};
const char *const h_no_console[] = {kNo, kLogging, "Set console logging level", nullptr};
const char *const h_monitor[] = {kLogging, "Set terminal line (monitor) logging level", kLevel,
                                 nullptr};
const char *const h_no_monitor[] = {kNo, kLogging, "Set terminal line (monitor) logging level",
                                    nullptr};
const char *const h_timestamp[] = {kLogging,       "Timestamp granularity of log lines",
                                   "Microseconds", "Milliseconds",
                                   "Seconds",      nullptr};
const char *const h_no_timestamp[] = {kNo, kLogging, "Timestamp granularity of log lines", nullptr};
const char *const h_logfile[] = {kLogging, "Logging to the log file on flash", kLevel, nullptr};
const char *const h_no_logfile[] = {kNo, kLogging, "Logging to the log file on flash", nullptr};
const char *const h_buffer[] = {kLogging, "Logging to the RAM log", kLevel, nullptr};
const char *const h_no_buffer[] = {kNo, kLogging, "Logging to the RAM log", nullptr};
const char *const h_record_priority[] = {"Logging control", "Send the level of each line", nullptr};
const char *const h_no_record_priority[] = {kNo, "Logging control", "Send the level of each line",
                                            nullptr};
const char *const h_no_log_file[] = {kNo, "Logging control", "Cancel logging to a file",
                                     "Log file name", nullptr};
// One help text per module word of "logging level" and "no logging level"; the two lists
// differ only in the word named for trunkd.
#define LOG_MODULE_HELPS(trunk)                                                           \
    "Set logging level for all messages", "Set logging level for auth messages",          \
        "Set logging level for bgp messages", "Set logging level for dvmrp messages",     \
        "Set logging level for sysm messages", "Set logging level for dpl messages",      \
        "Set logging level for isis messages", "Set logging level for lacp messages",     \
        "Set logging level for ldp messages", "Set logging level for " trunk " messages", \
        "Set logging level for mcdb messages", "Set logging level for mstp messages",     \
        "Set logging level for mrib messages", "Set logging level for disd messages",     \
        "Set logging level for ifmd  messages", "Set logging level for tvmd messages",    \
        "Set logging level for oam messages", "Set logging level for ospf messages",      \
        "Set logging level for ospf6 messages", "Set logging level for ptp messages",     \
        "Set logging level for rip messages", "Set logging level for rmon messages",      \
        "Set logging level for pim messages", "Set logging level for rib messages",       \
        "Set logging level for ripng messages", "Set logging level for vrrp messages",    \
        "Set logging level for sflow messages", "Set logging level for trill messages",   \
        "Set logging level for rsvp messages", "Set logging level for auxsvd messages",   \
        "Set logging level for cfgmsh messages"

// Two leading texts, 31 module texts and the level text make 34 before the null pointer. The "no"
// list also has 34: it starts with the text for "no" and has no level.
const char *const h_level[] = {kLogging, kFacility, LOG_MODULE_HELPS("kxd"), kLevel, nullptr};
const char *const h_no_level[] = {kNo, kLogging, kFacility, LOG_MODULE_HELPS("trunkd"), nullptr};
#undef LOG_MODULE_HELPS
const char *const h_show_modules[] = {
    "Show running system information", "Show logging settings", "Logging levels",
    "Logging levels of the modules",   "Module name",           nullptr};

// The empty choice after the bar makes the level optional, and the handler then gets argc 0 and
// uses its own default. The definitions live at namespace scope, so the addresses handed over at
// installation stay valid for the whole run.
cli_command_def d_console{
    "logging console (<0-7>|)", cmd_logging_console, h_console, 0, 0, {}, 0, 0};
cli_command_def d_no_console{
    "no logging console", cmd_no_logging_console, h_no_console, 0, 0, {}, 0, 0};
cli_command_def d_monitor{
    "logging monitor (<0-7>|)", cmd_logging_monitor, h_monitor, 0, 0, {}, 0, 0};
cli_command_def d_no_monitor{
    "no logging monitor", cmd_no_logging_monitor, h_no_monitor, 0, 0, {}, 0, 0};
cli_command_def d_timestamp{"logging timestamp (microseconds|milliseconds|seconds)",
                            cmd_logging_timestamp,
                            h_timestamp,
                            0,
                            0,
                            {},
                            0,
                            0};
cli_command_def d_no_timestamp{
    "no logging timestamp", cmd_no_logging_timestamp, h_no_timestamp, 0, 0, {}, 0, 0};
// No empty choice here, so the level is mandatory, in line with the argc test in the handler.
cli_command_def d_logfile{"logging logfile <0-7>", cmd_logging_logfile, h_logfile, 0, 0, {}, 0, 0};
cli_command_def d_no_logfile{
    "no logging logfile", cmd_no_logging_logfile, h_no_logfile, 0, 0, {}, 0, 0};
cli_command_def d_buffer{"logging buffer <0-7>", cmd_logging_buffer, h_buffer, 0, 0, {}, 0, 0};
cli_command_def d_no_buffer{
    "no logging buffer", cmd_no_logging_buffer, h_no_buffer, 0, 0, {}, 0, 0};
cli_command_def d_record_priority{
    "log record-priority", cmd_log_record_priority, h_record_priority, 0, 0, {}, 0, 0};
cli_command_def d_no_record_priority{
    "no log record-priority", cmd_no_log_record_priority, h_no_record_priority, 0, 0, {}, 0, 0};
cli_command_def d_no_log_file{
    "no log file (FILENAME|)", cmd_no_log_file, h_no_log_file, 0, 0, {}, 0, 0};
// Adjacent string literals join into one pattern. The chosen module word arrives as argv[0] and
// the level as argv[1].
cli_command_def d_level{
    "logging level (" LOG_MODULE_WORDS ") (<0-7>)", cmd_logging_level, h_level, 0, 0, {}, 0, 0};
cli_command_def d_no_level{
    "no logging level (" LOG_MODULE_WORDS ")", cmd_no_logging_level, h_no_level, 0, 0, {}, 0, 0};
cli_command_def d_show_modules{
    "show logging level modules (|WORD)", cmd_show_logging_modules, h_show_modules, 0, 0, {}, 0, 0};

}  // namespace

const char *zlog_module_word(const char *name)
{
    if (name == nullptr) return "";
    size_t len = std::strlen(name);
    // The whole table is searched for a full match before a shortened one is tried. In a single
    // pass "ospf6" would hit "ospf", which stands earlier in the table, by losing its last
    // character.
    for (const char *w : kModuleWords)
        if (strcasecmp(w, name) == 0) return w;
    // Drops the last character of the name: "ospfd" has length 5, so words of length 4 are
    // compared and "ospf" is returned. The length test stops a mere prefix from matching.
    for (const char *w : kModuleWords)
        if (len > 1 && std::strlen(w) == len - 1 && strncasecmp(w, name, len - 1) == 0) return w;
    // An unknown name comes back as the caller's own pointer, not a copy, so the result may live
    // no longer than the argument.
    return name;
}

void log_commands_install(lib_globals *g)
{
    // Without globals or a command tree nothing is installed, and the caller is not told.
    if (g == nullptr || g->ctree == nullptr) return;
    cli_tree *t = g->ctree;
    for (cli_command_def *d : {&d_console, &d_no_console, &d_monitor, &d_no_monitor, &d_timestamp,
                               &d_no_timestamp, &d_logfile, &d_no_logfile, &d_buffer, &d_no_buffer,
                               &d_record_priority, &d_no_record_priority})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_INTERNAL, 0, d);
    // Installed apart from the list above because it has a different privilege, CLI_PRIV_NORMAL.
    cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_no_log_file);
    // The level commands are installed with a module set built from this daemon's own id; it has
    // to be filled before the two calls that use it.
    cli_module_bitmap modules;
    module_bitmap_from_id(&modules, g->module_id);
    cli_install_command_modules(t, CONFIG_MODE, modules, CLI_PRIV_INTERNAL, 0, &d_level);
    cli_install_command_modules(t, CONFIG_MODE, modules, CLI_PRIV_INTERNAL, 0, &d_no_level);
    // The one command here for EXEC_MODE, installed with the hidden attribute.
    cli_install_command(t, EXEC_MODE, CLI_PRIV_INTERNAL, CLI_ATTR_HIDDEN, &d_show_modules);
}
