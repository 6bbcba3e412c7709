// The system host name: set it (sethostname, or recorded under a system root so that tests and
// the simulated switch never rename this machine) and keep /etc/hostname in step.
#pragma once

#include <cstddef>

// Where the name is recorded under a system root (the kernel's own file for it).
inline constexpr const char *PAL_HOSTNAME_RECORD = "/proc/sys/kernel/hostname";

// Sets the host name. Without a system root: sethostname(). Under a root: writes the name and a
// line end to PAL_HOSTNAME_RECORD resolved under the root. 0, or -1 with errno set.
int pal_hostname_set(const char *name);

// The host name into buf (size bytes, NUL-terminated, at most PAL_HOSTNAME_MAX characters).
// Without a system root: gethostname(). Under a root: the first line of PAL_HOSTNAME_RECORD
// resolved under the root (so files that carry the name are the same on every machine); a
// missing record gives "". 0, or -1 (buf holds "").
int pal_hostname_get(char *buf, size_t size);

// Replaces /etc/hostname (through the system root) with the name and a line end, atomically,
// mode 0644. 0, or a negative PAL_FILE_* code.
int pal_hostname_file_write(const char *name);

// Longest name the system takes (the kernel's limit) and longest label of a host name.
inline constexpr size_t PAL_HOSTNAME_MAX = 64;
inline constexpr size_t PAL_HOSTNAME_LABEL_MAX = 63;

// True when name is a host name to give the system from outside text (a lease): 1 to
// PAL_HOSTNAME_MAX characters of letters, digits, '-' and '.', in dot-separated labels of 1 to
// PAL_HOSTNAME_LABEL_MAX characters that neither begin nor end with '-'.
bool pal_hostname_valid(const char *name);
