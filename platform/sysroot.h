// System root: every absolute path the system touches is resolved under the directory named by
// OVRA_SYSROOT, so tests and the simulated switch run in their own scratch tree; small file
// helpers on such paths.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

// The root as set (trailing slashes removed), "" when OVRA_SYSROOT is unset, empty or "/".
// The environment is read on every call, so tests may change it with setenv(). The pointer
// stays valid until the next call.
const char *pal_sysroot_dir();

// Writes abs_path resolved under the root into buf and returns buf; NULL when the result (with
// its NUL) does not fit in size bytes or abs_path is NULL. Paths that do not start with '/' are
// copied unchanged. buf may be abs_path itself. Apply once: a resolved path is not recognised.
const char *pal_sysroot_path(const char *abs_path, char *buf, size_t size);

// The same without a size limit.
std::string pal_sysroot(std::string_view abs_path);

// mkdir -p on an already resolved directory path; existing directories are fine.
// Returns 0, or PAL_SYSTEM_CALL_FAIL_ERROR (errno kept) when a component cannot be made.
int pal_mkdir_p(const char *dir, mode_t mode);

// Creates the parent directories of abs_path resolved under the root (for the simulated switch
// and tests that lay out /etc, /tmp, /sys files). Returns 0 or PAL_SYSTEM_CALL_FAIL_ERROR.
int pal_sysroot_make_parents(const char *abs_path, mode_t mode);

// Small whole-file helpers on absolute paths resolved under the root. 0, or -2 when the file
// cannot be opened.
int file_write_buffer(const char *path, const void *buf, size_t n);
// First whitespace-delimited word of the file (at most size - 1 characters).
int file_read_token(const char *path, char *buf, size_t size);
