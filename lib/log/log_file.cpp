// The logger's files: the two line formats, opening the log file and the RAM log, and size
// rotation into ".0", ".1", ".2" under an exclusive flock shared by every daemon writing the file.
#include "lib/log/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/log/log.h"
#include "lib/net/lib_printf.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

constexpr mfh_memory_type MTYPE_ZLOG_FILE = 0;  // accepted and ignored by the allocator
constexpr size_t STAMP_SIZE = 27;

// The stamp of now in local time; "(incomplete)" when it does not fit.
void zlog_stamp(char *out, const char *format)
{
    time_t now = zlog_clock();
    struct tm tm {};
    if (localtime_r(&now, &tm) == nullptr || strftime(out, STAMP_SIZE, format, &tm) == 0)
        std::strcpy(out, "(incomplete)");
}

int zlog_seconds_now()
{
    time_t now = zlog_clock();
    struct tm tm {};
    return localtime_r(&now, &tm) ? tm.tm_sec : 0;
}

// Formats through the library engine and writes the whole line, then flushes.
void zlog_emit(FILE *fp, const char *format, ...)
{
    if (fp == nullptr) return;
    char line[1536];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = lib_vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof line) {
        fwrite(line, 1, n, fp);
    } else if (n > 0) {  // long module name or suffix: format once more on the heap
        char *big = static_cast<char *>(mfh_malloc(MTYPE_ZLOG_FILE, static_cast<size_t>(n) + 1));
        lib_vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
        fwrite(big, 1, n, fp);
        free(big);
    }
    va_end(again);
    fflush(fp);
}

// Copies src over dst; a missing source is skipped (0). -1 when a copy fails.
int zlog_file_copy(const char *src, const char *dst)
{
    int in = pal_file_open_regular(AT_FDCWD, src, O_RDONLY);
    if (in < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0640;
    int out = pal_file_open_regular(AT_FDCWD, dst, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (out < 0) {
        close(in);
        return -1;
    }
    int rc = 0;
    char buf[16384];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) rc = -1;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            done += w;
        }
        if (rc < 0) break;
    }
    close(in);
    if (close(out) != 0) rc = -1;
    return rc;
}

// Replaces *fp by a fresh append handle on path; keeps the old one when that fails.
void zlog_file_reopen(FILE **fp, const char *path)
{
    FILE *fresh = pal_file_fopen_regular(path, "a+e");
    if (fresh == nullptr) return;
    if (*fp) fclose(*fp);
    *fp = fresh;
}

// Rotates path under an exclusive, non-blocking flock; another process holding the lock means
// no rotation this time. Truncation keeps the inode, so every writer's append handle (ours and
// other daemons') continues at the new end of the file.
void zlog_file_rotate(FILE **fp, const char *path, bool ramlog, const char *module)
{
    int rfd = pal_file_open_regular(AT_FDCWD, path, O_RDONLY);
    if (rfd < 0) {
        // Gone (a removed RAM log, say): skip the rotation, write this line to a new file.
        zlog_file_reopen(fp, path);
        return;
    }
    if (flock(rfd, LOCK_EX | LOCK_NB) == 0) {
        pal_log_rotate(path, 2);
        int wfd = pal_file_open_regular(AT_FDCWD, path, O_WRONLY | O_TRUNC);
        if (wfd >= 0) close(wfd);
        if (flock(rfd, LOCK_UN) != 0) {
            const char *err = strerror(errno);
            if (ramlog)
                pal_log_ramlog_line_write(*fp, module, err,
                                          " Something wrong !!! unable to unlock logfile file.\n");
            else
                pal_log_line_write(*fp, module, err,
                                   " Something wrong !!! unable to unlock syslog file\n");
        }
    }
    close(rfd);
}

// Closes the destination's file and frees its names.
void zlog_file_close(FILE **fp, char **resolved, char **name)
{
    if (*fp) fclose(*fp);
    *fp = nullptr;
    free(*resolved);
    *resolved = nullptr;
    free(*name);
    *name = nullptr;
}

// Opens path for one destination. An absolute path is resolved under the system root; a
// relative one is joined to the real working directory and used as it is. 0 or -1.
int zlog_file_open(FILE **fp, char **resolved, char **name, const char *path)
{
    zlog_file_close(fp, resolved, name);
    if (path == nullptr || path[0] == '\0') return -1;

    std::string full, real;
    if (path[0] == '/') {
        full = path;
        real = pal_sysroot(path);
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
        full = cwd;
        if (full != "/") full += '/';
        full += path;
        real = full;
    }

    size_t slash = real.rfind('/');
    if (slash != std::string::npos && slash > 0)
        pal_mkdir_p(real.substr(0, slash).c_str(), 0750);  // failure shows in the open below

    FILE *f = pal_file_fopen_regular(real.c_str(), "a+e");
    if (f == nullptr) return -1;
    *fp = f;
    *resolved = mfh_strdup(MTYPE_ZLOG_FILE, real.c_str());
    *name = mfh_strdup(MTYPE_ZLOG_FILE, full.c_str());
    return 0;
}

zlog_files *zlog_files_get(zlog *zl)
{
    if (zl->fp == nullptr) zl->fp = static_cast<zlog_files *>(mfh_calloc(sizeof(zlog_files)));
    return zl->fp;
}

}  // namespace

void pal_log_line_write(FILE *fp, const char *module, const char *suffix, const char *text)
{
    char stamp[STAMP_SIZE];
    switch (zlog_timestamp_granularity) {
        case ZLOG_TIMESTAMP_MILLISECONDS:
        case ZLOG_TIMESTAMP_MICROSECONDS: {
            // No sub-second part: the seconds of the minute scaled to the unit.
            zlog_stamp(stamp, "%Y %b %d %H:%M");
            int scale = zlog_timestamp_granularity == ZLOG_TIMESTAMP_MILLISECONDS ? 1000 : 1000000;
            zlog_emit(fp, "%s:%d %s%s%s\n", stamp, zlog_seconds_now() * scale, module, suffix,
                      text);
            break;
        }
        default:
            zlog_stamp(stamp, "%Y %b %d %H:%M:%S");
            zlog_emit(fp, "%s %s%s%s\n", stamp, module, suffix, text);
            break;
    }
}

void pal_log_ramlog_line_write(FILE *fp, const char *module, const char *suffix, const char *text)
{
    char stamp[STAMP_SIZE];
    zlog_stamp(stamp, "%Y %b %d %H:%M:%S");

    char buf[ZLOG_TEXT_SIZE] = {};
    std::strncpy(buf, text, sizeof buf - 1);
    if (std::strchr(buf, ':') == nullptr) {
        zlog_emit(fp, "%s %s %%%s %s\n", stamp, module, suffix, buf);
        return;
    }
    // First field: after any leading colons, up to the next colon; the remainder follows that
    // colon. For ": NTP: removed" these are " NTP" and " removed".
    char *field = buf + std::strspn(buf, ":");
    char *end = std::strchr(field, ':');
    const char *rest = "";
    if (end != nullptr) {
        *end = '\0';
        rest = end + 1;
    }
    zlog_emit(fp, "%s %s%s: %s %s\n", stamp, module, suffix, field, rest);
}

int pal_log_rotate(const char *path, int n)
{
    if (path == nullptr) return -1;
    std::string from, to;
    char num[16];
    int rc = 0;
    for (int i = n; i > 0; i--) {
        lib_snprintf(num, sizeof num, ".%d", i - 1);
        from = std::string(path) + num;
        lib_snprintf(num, sizeof num, ".%d", i);
        to = std::string(path) + num;
        if (zlog_file_copy(from.c_str(), to.c_str()) < 0) rc = -1;
    }
    if (zlog_file_copy(path, (std::string(path) + ".0").c_str()) < 0) rc = -1;
    return rc;
}

void zlog_file_emit(FILE **fp, const char *path, int64_t threshold, bool ramlog, const char *module,
                    const char *suffix, const char *text)
{
    struct stat st;
    if (fstat(fileno(*fp), &st) == 0) {
        if (st.st_nlink == 0)
            zlog_file_reopen(fp, path);  // removed under us: start a new file at that name
        else if (threshold < st.st_size)
            zlog_file_rotate(fp, path, ramlog, module);
    }
    if (ramlog)
        pal_log_ramlog_line_write(*fp, module, suffix, text);
    else
        pal_log_line_write(*fp, module, suffix, text);
}

int pal_syslog_set_file(zlog *zl, const char *path, int32_t limit)
{
    LIB_ASSERT_TEXT(zl != nullptr, "zl != NULL", "log_file", __LINE__);
    zlog_files *files = zlog_files_get(zl);
    if (zlog_file_open(&files->logfile, &files->logfile_path, &zl->logfile, path) < 0) return -1;
    // 0 is what "no logging logfile" leaves behind: switching on again takes the default.
    zl->logfile_limit = limit == 0 ? static_cast<int32_t>(ZLOG_DEFAULT_SIZE_LIMIT) : limit;
    return 0;
}

int zlog_set_buffer_file(lib_globals *g, zlog *zl, const char *path, uint32_t limit)
{
    if (zl == nullptr && g != nullptr) zl = g->log_default;
    if (zl == nullptr) return -1;
    zl->flags |= ZLOG_DEST_RAMLOG;
    zlog_files *files = zlog_files_get(zl);
    if (zlog_file_open(&files->ramlog, &files->ramlog_path, &zl->ramlog, path) < 0) {
        zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_RAMLOG);
        return -1;
    }
    zl->ramlog_limit = limit == 0 ? ZLOG_DEFAULT_SIZE_LIMIT : limit;
    return 0;
}
