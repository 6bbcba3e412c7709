// Reading a regular file whole, with its permission bits (what a rewrite keeps).
#pragma once

#include <sys/types.h>

#include <string>

// Opens the regular file path (relative to dirfd as openat takes it; AT_FDCWD for a plain path)
// for reading, with flags added (O_NOFOLLOW, say). The open never waits: a FIFO or device planted
// at the name is refused like a folder. The descriptor, or -1 (errno; EINVAL when the name is not
// a regular file).
int pal_file_open_regular(int dirfd, const char *path, int flags = 0);

// The text and mode of the regular file at abs_path (resolved under the system root). 0, or -1
// when it cannot be opened or read or is not a regular file.
int pal_file_read_regular(const char *abs_path, std::string *text, mode_t *mode);
