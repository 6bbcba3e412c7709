// Atomic file writing: a whole file goes to a temporary beside the target and is renamed over
// it, so a crash leaves either the old file or the new one, never half of one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Writes len bytes of data as the file path (already resolved: no system root applied), which
// has the given mode from its creation (umask does not apply). Steps: temporary "<dir>/.<name>.
// XXXXXX" (O_CLOEXEC), fchmod, write, fsync, rename over path, fsync of the folder.
// Returns 0; PAL_FILE_OPEN_ERROR when the temporary cannot be made (folder missing, no
// permission), PAL_FILE_WRITE_ERROR when writing or syncing fails, RESULT_ERROR when the rename
// fails (e.g. path is a directory). On failure the temporary is removed and the old file stays;
// only a failed sync of the folder after the rename (PAL_FILE_WRITE_ERROR) leaves the new file.
int pal_file_write_atomic(const char *path, const void *data, size_t len, mode_t mode);

// Several files at once, each as pal_file_write_atomic writes it, but every folder is synced
// once after all renames (one sync per folder, not per file). Each item's result is that of
// pal_file_write_atomic for it; a failed item leaves its old file and changes no other item.
// Returns the first failure in item order, or 0.
struct pal_file_write_item {
    const char *path;  // resolved
    const void *data;
    size_t len;
    mode_t mode;
    int result;  // out
};
int pal_file_write_atomic_set(pal_file_write_item *items, size_t n);

// As pal_file_write_atomic without the syncs: readers see the old file or the whole new one,
// but a crash of the machine may leave neither. For files that mean nothing after a restart
// (pid files), where a sync would hold up the caller for a disk write.
int pal_file_write_whole(const char *path, const void *data, size_t len, mode_t mode);

// While syncs are deferred (a daemon's start-up, before its loop runs), the writes above and
// pal_file_sync skip their fsyncs and remember the files and folders they owe them; readers see
// the same bytes, only durability waits. pal_file_syncs_run (from the loop) syncs at most max of
// the owed files and folders, each once, files first (a file that went since is skipped): 0 or
// PAL_FILE_WRITE_ERROR.
void pal_file_syncs_defer(bool on);
int pal_file_syncs_run(size_t max);
// Files and folders owed a sync.
size_t pal_file_syncs_owed();
// Flushes the file at path (resolved) to its device now, or owes it while syncs are deferred.
// 0, PAL_FILE_OPEN_ERROR or PAL_FILE_WRITE_ERROR.
int pal_file_sync(const char *path);

// The same for an absolute system path, resolved under the system root first.
int pal_sysroot_file_write_atomic(const char *abs_path, const void *data, size_t len, mode_t mode);

// As pal_file_write_atomic, but a regular file that holds exactly these bytes with this mode is
// left alone: nothing is written or synced. *written (when given) says whether it was written.
int pal_file_write_if_changed(const char *path, const void *data, size_t len, mode_t mode,
                              bool *written = nullptr);
// The same for an absolute system path, resolved under the system root first.
int pal_sysroot_file_write_if_changed(const char *abs_path, const void *data, size_t len,
                                      mode_t mode);

// Gathers a file's text, then writes it atomically with commit(). Nothing touches the disk
// before commit(), so dropping the builder leaves the old file as it was.
class pal_file_builder {
public:
    // path is already resolved (see pal_file_write_atomic).
    pal_file_builder(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

    pal_file_builder &add(std::string_view text)
    {
        text_.append(text);
        return *this;
    }
    // printf-style append.
    pal_file_builder &addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::string &text() const { return text_; }
    int commit() const
    {
        return pal_file_write_atomic(path_.c_str(), text_.data(), text_.size(), mode_);
    }

private:
    std::string path_;
    mode_t mode_;
    std::string text_;
};
