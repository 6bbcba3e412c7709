// The one opener of files by name: every file a daemon reads, appends to or rewrites opens here,
// without waiting, and only as what it must be (a regular file; a character device where the
// board has one). Also reading a regular file whole, with its permission bits.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// Opens the regular file path (relative to dirfd as openat takes it; AT_FDCWD for a plain path).
// flags are open's: the access mode (O_RDONLY when none is given) and what the caller adds
// (O_NOFOLLOW, O_CREAT with mode, O_EXCL, O_TRUNC, O_APPEND); O_CLOEXEC and O_NOCTTY always. The
// open never waits: a FIFO, socket or device planted at the name is refused like a folder, for
// reading and for writing alike (O_TRUNC and O_APPEND act only on a regular file). The
// descriptor, without O_NONBLOCK, or -1 (errno; EINVAL when the name is not a regular file).
int pal_file_open_regular(int dirfd, const char *path, int flags = 0, mode_t mode = 0);

// As pal_file_open_regular, where the name is a character device on the board (the console, a
// flash partition) and a regular file in its place under a system root: either opens; a FIFO,
// socket, folder or block device is refused.
int pal_file_open_device(int dirfd, const char *path, int flags = 0, mode_t mode = 0);

// A stream on the regular file path, opened as fopen opens it for how ("r", "w" or "a", "+"
// for both directions; a trailing "e" is accepted: the stream is always close-on-exec), through
// pal_file_open_regular. nullptr (errno) when it cannot be opened or is not a regular file.
FILE *pal_file_fopen_regular(const char *path, const char *how);

// The text and mode of the regular file at abs_path (resolved under the system root). 0, or -1
// when it cannot be opened or read or is not a regular file.
int pal_file_read_regular(const char *abs_path, std::string *text, mode_t *mode);
