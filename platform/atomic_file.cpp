// Atomic file writing: temporary file in the target's folder, fsync, rename, fsync the folder.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

// While deferred, the files and folders whose syncs the writes owe, each once.
bool syncs_deferred = false;
std::vector<std::string> owed_files, owed_dirs;

void owe(std::vector<std::string> &list, const std::string &path)
{
    for (const std::string &p : list)
        if (p == path) return;
    list.push_back(path);
}

int write_all(int fd, const char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= n;
    }
    return 0;
}

// Makes the rename durable. A file system that cannot sync folders (EINVAL) is not an error.
int sync_dir(const std::string &dir)
{
    if (syncs_deferred) {
        owe(owed_dirs, dir);
        return 0;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    if (rc < 0 && errno == EINVAL) rc = 0;
    close(fd);
    return rc;
}

// The folder of target, and its temporary's path "<dir>/.<name>.XXXXXX".
void split_target(const std::string &target, std::string &dir, std::string &tmp)
{
    size_t slash = target.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    tmp = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + name + ".XXXXXX";
}

// Writes the item's bytes, synced unless told otherwise, to a new temporary beside its target
// (left in tmp). 0, or the item's error (nothing left behind).
int prepare(const pal_file_write_item &item, std::string &dir, std::string &tmp, bool sync = true)
{
    if (item.path == nullptr || item.path[0] == '\0' || (item.data == nullptr && item.len > 0))
        return PAL_FILE_OPEN_ERROR;
    std::string target(item.path);
    if (target.back() == '/') return PAL_FILE_OPEN_ERROR;  // names a folder, not a file
    split_target(target, dir, tmp);
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return PAL_FILE_OPEN_ERROR;
    // The final mode before any byte is written: a secret is never readable by others.
    int rc = 0;
    if (fchmod(fd, item.mode & 07777) < 0 ||
        write_all(fd, static_cast<const char *>(item.data), item.len) < 0 ||
        (sync && !syncs_deferred && fsync(fd) < 0))
        rc = PAL_FILE_WRITE_ERROR;
    if (rc == 0 && sync && syncs_deferred) owe(owed_files, target);
    if (close(fd) < 0 && rc == 0) rc = PAL_FILE_WRITE_ERROR;
    if (rc < 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
    }
    return rc;
}

}  // namespace

int pal_file_write_atomic_set(pal_file_write_item *items, size_t n)
{
    std::vector<std::string> dirs(n), tmps(n);
    for (size_t i = 0; i < n; i++) items[i].result = prepare(items[i], dirs[i], tmps[i]);
    for (size_t i = 0; i < n; i++) {
        if (items[i].result != 0) continue;
        if (rename(tmps[i].c_str(), items[i].path) < 0) {
            int e = errno;
            unlink(tmps[i].c_str());
            errno = e;
            items[i].result = RESULT_ERROR;
        }
    }
    // Each folder once, after all its renames.
    for (size_t i = 0; i < n; i++) {
        if (items[i].result != 0) continue;
        bool first = true;
        for (size_t j = 0; j < i && first; j++)
            first = !(items[j].result == 0 && dirs[j] == dirs[i]);
        if (!first) continue;
        if (sync_dir(dirs[i]) < 0)
            for (size_t j = i; j < n; j++)
                if (items[j].result == 0 && dirs[j] == dirs[i])
                    items[j].result = PAL_FILE_WRITE_ERROR;
    }
    for (size_t i = 0; i < n; i++)
        if (items[i].result != 0) return items[i].result;
    return 0;
}

int pal_file_write_atomic(const char *path, const void *data, size_t len, mode_t mode)
{
    pal_file_write_item item{path, data, len, mode, 0};
    return pal_file_write_atomic_set(&item, 1);
}

int pal_file_write_whole(const char *path, const void *data, size_t len, mode_t mode)
{
    pal_file_write_item item{path, data, len, mode, 0};
    std::string dir, tmp;
    if (int rc = prepare(item, dir, tmp, false); rc != 0) return rc;
    if (rename(tmp.c_str(), path) < 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return RESULT_ERROR;
    }
    return 0;
}

void pal_file_syncs_defer(bool on)
{
    syncs_deferred = on;
}

int pal_file_sync(const char *path)
{
    if (syncs_deferred) {
        owe(owed_files, path);
        return 0;
    }
    int fd = pal_file_open_regular(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return PAL_FILE_OPEN_ERROR;
    int rc = fsync(fd) == 0 ? 0 : PAL_FILE_WRITE_ERROR;
    close(fd);
    return rc;
}

int pal_file_syncs_run(size_t max)
{
    bool deferred = syncs_deferred;
    syncs_deferred = false;
    int rc = 0;
    // Files before their folders, as the writes would have synced them; the oldest first.
    for (size_t done = 0; done < max && !(owed_files.empty() && owed_dirs.empty()); done++) {
        if (!owed_files.empty()) {
            std::string f = std::move(owed_files.front());
            owed_files.erase(owed_files.begin());
            if (pal_file_sync(f.c_str()) == PAL_FILE_WRITE_ERROR && rc == 0)
                rc = PAL_FILE_WRITE_ERROR;
        } else {
            std::string d = std::move(owed_dirs.front());
            owed_dirs.erase(owed_dirs.begin());
            if (sync_dir(d) < 0 && rc == 0) rc = PAL_FILE_WRITE_ERROR;
        }
    }
    syncs_deferred = deferred;
    return rc;
}

size_t pal_file_syncs_owed()
{
    return owed_files.size() + owed_dirs.size();
}

int pal_sysroot_file_write_atomic(const char *abs_path, const void *data, size_t len, mode_t mode)
{
    if (abs_path == nullptr) return PAL_FILE_OPEN_ERROR;
    return pal_file_write_atomic(pal_sysroot(abs_path).c_str(), data, len, mode);
}

namespace {

// Whether path is a regular file that holds exactly len bytes of data and has mode.
bool holds(const char *path, const void *data, size_t len, mode_t mode)
{
    int fd = pal_file_open_regular(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode &&
                static_cast<size_t>(st.st_size) == len;
    std::string text;
    if (same) {
        text.resize(len + 1);  // one more: a file that grew since the stat shows
        size_t got = 0;
        for (ssize_t n; got < text.size() && (n = read(fd, &text[got], text.size() - got)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            got += static_cast<size_t>(n);
        }
        same = got == len && text.compare(0, len, static_cast<const char *>(data), len) == 0;
        explicit_bzero(text.data(), text.size());  // it may hold a secret
    }
    close(fd);
    return same;
}

}  // namespace

int pal_file_write_if_changed(const char *path, const void *data, size_t len, mode_t mode,
                              bool *written)
{
    if (written != nullptr) *written = false;
    if (path != nullptr && holds(path, data, len, mode)) return 0;
    int rc = pal_file_write_atomic(path, data, len, mode);
    if (written != nullptr) *written = rc == 0;
    return rc;
}

int pal_sysroot_file_write_if_changed(const char *abs_path, const void *data, size_t len,
                                      mode_t mode)
{
    if (abs_path == nullptr) return PAL_FILE_OPEN_ERROR;
    return pal_file_write_if_changed(pal_sysroot(abs_path).c_str(), data, len, mode);
}

pal_file_builder &pal_file_builder::addf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = text_.size();
        text_.resize(at + n + 1);
        std::vsnprintf(text_.data() + at, n + 1, fmt, again);
        text_.resize(at + n);
    }
    va_end(again);
    return *this;
}
