// Reading the logging state and the log files back for show commands: the status printer, the
// tail reader over the rotated generations and the time-window filter.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/log_cmd.h"
#include "lib/log/log.h"
#include "lib/net/lib_printf.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

// Counts characters before the line end, so a 300-character line comes out as 255 characters plus
// a newline.
constexpr size_t kTailLineMax = 255;     // a tail line without its line end
constexpr size_t kFilterLineMax = 2100;  // a line the time filter looks at
constexpr size_t kReadPiece = 1024;
// Log files are rotated at 400,000 bytes; anything far beyond is not a log file of ours.
constexpr off_t kFileMax = 64 << 20;
constexpr const char *kTimeFormat = "%Y %b %d %H:%M:%S";
// Rotated files beside the live one: suffixes .0, .1 and .2, so with the live file a full pass
// looks at four names.
constexpr int kGenerations = 3;

struct tm end_of_time()
{
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, hence 8099 for the year and 11 for
    // December.
    t.tm_year = 9999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    return t;
}

const char *level_name(uint32_t level)
{
    // The table is indexed only for levels 0 to 7; a larger value in the record prints as an empty
    // name instead of reading past it.
    return level < 8 ? zlog_level_names[level] : "";
}

// The whole file (absolute names through the system root). -1: cannot be opened; -2: empty,
// too big or not read whole.
int file_slurp(const std::string &name, std::string *out)
{
    std::string path = pal_sysroot(name);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
    // The callers here test only for nonzero, so either code makes them pass over the file.
    if (fd < 0) return errno == EINVAL ? -2 : -1;  // EINVAL: there, but no regular file
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > kFileMax) {
        close(fd);
        return -2;
    }
    // The size is fixed by the fstat above: lines a daemon appends during the read are left out,
    // while a file that shrinks meanwhile ends the loop early and counts as not read whole.
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out->size()) {
        size_t want = std::min(kReadPiece, out->size() - got);
        ssize_t n = read(fd, out->data() + got, want);
        if (n < 0 && errno == EINTR) continue;
        // End of file before the expected size, or a real read error; the length check after the
        // loop turns both into -2.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < out->size()) {
        // The caller never sees a partly filled text.
        out->clear();
        return -2;
    }
    return 0;
}

std::string generation(const char *file, int n)
{
    char buf[16];
    lib_snprintf(buf, sizeof buf, ".%d", n);
    return std::string(file) + buf;
}

// The line starting at pos, with its line end, cut to kTailLineMax characters (then given one).
std::string tail_line(const std::string &text, size_t pos)
{
    size_t eol = text.find('\n', pos);
    // Includes the newline when there is one; a last line without it runs to the end of the text.
    size_t len = (eol == std::string::npos ? text.size() : eol + 1) - pos;
    std::string line = text.substr(pos, std::min(len, kTailLineMax));
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    return line;
}

// Newest lines first, walking back from the second-to-last byte; the first line when the walk
// reaches the start. Empty lines are skipped.
void tail_collect(const std::string &text, int *count, std::vector<std::string> *lines)
{
    if (text.empty()) return;
    // Starting before the last byte keeps text[i + 1] in range and stops a final newline from
    // opening an empty line. For "a\nb\n" the walk starts at index 2, finds the newline at 1 and
    // takes "b"; "a" is left to the step after the loop.
    for (size_t i = text.size() - 1; i-- > 0 && *count > 0;) {
        if (text[i] != '\n') continue;
        if (text[i + 1] == '\n') continue;
        lines->push_back(tail_line(text, i + 1));
        --*count;
    }
    // The first line has no newline before it, so the walk cannot find it; it is taken only if the
    // count is not used up.
    if (*count > 0 && text[0] != '\n') {
        lines->push_back(tail_line(text, 0));
        --*count;
    }
}

// All four bounds are inclusive, and the tighter of each pair decides. upper and lower are
// dereferenced, so neither may be null.
bool inside(const struct tm *t, const struct tm *upper, const struct tm *lower)
{
    return log_time_diff(t, &zlog_search_lower) >= 0 && log_time_diff(t, &zlog_search_upper) <= 0 &&
           log_time_diff(t, lower) >= 0 && log_time_diff(t, upper) <= 0;
}

}  // namespace

struct tm zlog_search_lower = {};
struct tm zlog_search_upper = end_of_time();

int zlog_show_logging(cli_context *ctx, const char *word)
{
    lib_globals *g = cli_context_globals(ctx);
    zlog *zl = g != nullptr ? g->log_daemon : nullptr;
    if (zl == nullptr) return 1;
    // A null word must be caught here, before any strcmp; the other two flags guard against it in
    // the same way.
    bool info = word == nullptr || std::strcmp(word, "info") == 0;
    bool console = word != nullptr && std::strcmp(word, "console") == 0;
    bool monitor = word != nullptr && std::strcmp(word, "monitor") == 0;
    if (!info && !console && !monitor) {
        CLI_OUT(ctx, "bad argument passed\n");
        return 0;
    }
    if (info || console) {
        const char *label = info ? "Logging console     : " : "Console logging     : ";
        if (zl->flags & ZLOG_DEST_CONSOLE)
            CLI_OUT(ctx, "%senabled Severity: (%s)\n", label, level_name(zl->console_level));
        else
            CLI_OUT(ctx, "%sdisabled\n", label);
    }
    if (info || monitor) {
        if (zl->monitor_on == 1)
            CLI_OUT(ctx, "Logging monitor     : enabled Severity: (%s)\n",
                    level_name(zl->monitor_level));
        else
            CLI_OUT(ctx, "Logging monitor     : disabled\n");
    }
    // The timestamp and file lines belong to the full listing only.
    if (!info) return 0;
    switch (zlog_timestamp_granularity) {
        case ZLOG_TIMESTAMP_MICROSECONDS:
            CLI_OUT(ctx, "Logging timestamp   : microseconds\n");
            break;
        case ZLOG_TIMESTAMP_MILLISECONDS:
            CLI_OUT(ctx, "Logging timestamp   : milliseconds\n");
            break;
        default:
            CLI_OUT(ctx, "Logging timestamp   : seconds\n");
            break;
    }
    if (zl->logfile_on)
        CLI_OUT(ctx,
                "File logging        : enabled  File Name   : %s  Severity   : (%s)  Size   : %d\n",
                zl->logfile != nullptr ? zl->logfile : "", level_name(zl->logfile_level),
                static_cast<int>(zl->logfile_limit));
    else
        CLI_OUT(ctx, "File logging        : disabled\n");
    return 0;
}

int zlog_show_file_tail(cli_context *ctx, const char *file, int count)
{
    if (file == nullptr) return 0;
    std::vector<std::string> lines;  // newest first
    // n = -1 stands for the live file, then the generations follow from .0 on. tail_collect lowers
    // count, so with 10 asked and 4 lines in the live file, 6 are still wanted from .0. A file
    // that cannot be read is skipped and the older ones are still tried.
    for (int n = -1; n < kGenerations && count > 0; n++) {
        std::string text;
        if (file_slurp(n < 0 ? std::string(file) : generation(file, n), &text) != 0) continue;
        tail_collect(text, &count, &lines);
    }
    // Collected newest first across all files, so the reverse walk prints oldest first.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) CLI_OUT(ctx, "%s", it->c_str());
    return 0;
}

int zlog_file_filter_by_time(cli_context *ctx, const char *file, const struct tm *upper,
                             const struct tm *lower)
{
    std::string text;
    if (file == nullptr || file_slurp(file, &text) != 0) return 1;
    size_t end = text.size();
    // i runs over possible line starts, from one past the last byte down to 0. With "a\nb\n" it
    // stops at 4 (nothing there, end becomes 3), at 2 (prints "b", end becomes 1) and at 0 (prints
    // "a").
    for (size_t i = text.size() + 1; i-- > 0;) {
        if (i > 0 && text[i - 1] != '\n') continue;
        // The line runs from i to end (the next line end, or the end of the text).
        if (end > i) {
            std::string line = text.substr(i, std::min(end - i, kFilterLineMax));
            struct tm t {};
            // Text after the time is ignored by strptime. A failed parse may leave some fields
            // set, so t is cleared again; such a line then compares equal to a cleared lower bound
            // and passes it, but fails any later one.
            if (strptime(line.c_str(), kTimeFormat, &t) == nullptr) t = {};
            if (inside(&t, upper, lower)) CLI_OUT(ctx, "%s\n", line.c_str());
        }
        // Steps over the newline before this line, so the next older line ends without it.
        if (i > 0) end = i - 1;
    }
    return 0;
}

int zlog_search_files_by_time(cli_context *ctx, const char *file, const struct tm *upper,
                              const struct tm *lower)
{
    if (file == nullptr) return 1;
    int failed = zlog_file_filter_by_time(ctx, file, upper, lower);
    for (int n = 0; n < kGenerations; n++) {
        std::string name = generation(file, n);
        failed += zlog_file_filter_by_time(ctx, name.c_str(), upper, lower);
    }
    // Fails only when all four reads failed; one readable file is enough for 0, even if no line
    // matched.
    return failed == kGenerations + 1 ? 1 : 0;
}

long log_time_diff(const struct tm *a, const struct tm *b)
{
    // mktime normalises the struct it is given, so it works on copies and the caller's bounds stay
    // as they were.
    struct tm ca = *a, cb = *b;
    return static_cast<long>(difftime(mktime(&ca), mktime(&cb)));
}

int log_time_tokens_parse(struct tm *t, int index, char **argv)
{
    *t = {};
    std::string text;
    // Reads up to four words (year, month, day, time); argv must hold that many entries from index
    // on or a null that ends them sooner.
    for (int i = index; i < index + 4; i++) {
        if (argv[i] == nullptr) break;
        if (!text.empty()) text.push_back(' ');
        text += argv[i];
    }
    strptime(text.c_str(), kTimeFormat, t);
    return 0;
}
