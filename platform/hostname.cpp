// The system host name through the platform layer: sethostname() on the board, a recorded file
// under a system root.
#include "platform/hostname.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

// Sets, reads and checks the host name; an empty pal_sysroot_dir() selects the kernel calls,
// anything else the record file under that root. Setting the name and writing /etc/hostname are
// independent, so a caller that wants both in step calls both. Neither looks at the characters of
// the name: pal_hostname_valid is a separate step for the caller to take first.
int pal_hostname_set(const char *name)
{
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    size_t len = std::strlen(name);
    if (pal_sysroot_dir()[0] == '\0') return sethostname(name, len) == 0 ? 0 : -1;

    std::string text = std::string(name) + "\n";
    if (pal_sysroot_make_parents(PAL_HOSTNAME_RECORD, 0755) != 0) return -1;
    if (pal_sysroot_file_write_atomic(PAL_HOSTNAME_RECORD, text.data(), text.size(), 0644) != 0) {
        // A failure must carry a reason, so an errno left at 0 becomes EIO.
        if (errno == 0) errno = EIO;
        return -1;
    }
    return 0;
}

int pal_hostname_get(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    char name[PAL_HOSTNAME_MAX + 2] = {0};
    if (pal_sysroot_dir()[0] == '\0') {
        if (gethostname(name, PAL_HOSTNAME_MAX + 1) != 0) return -1;
    } else {
        int fd = pal_file_open_regular(AT_FDCWD, pal_sysroot(PAL_HOSTNAME_RECORD).c_str(),
                                       O_RDONLY | O_NOFOLLOW);
        if (fd < 0) return -1;
        ssize_t n = read(fd, name, PAL_HOSTNAME_MAX + 1);
        close(fd);
        if (n < 0) return -1;
    }
    // Either source fills at most 65 bytes, so a longer name is cut to 64 characters here.
    name[PAL_HOSTNAME_MAX] = '\0';
    name[std::strcspn(name, "\r\n")] = '\0';
    // The terminator needs a byte too: a 64-character name takes a size of 65, and on failure buf
    // stays empty.
    if (std::strlen(name) >= size) return -1;
    std::strcpy(buf, name);
    return 0;
}

int pal_hostname_file_write(const char *name)
{
    if (name == nullptr) return PAL_FILE_WRITE_ERROR;
    std::string text = std::string(name) + "\n";
    if (pal_sysroot_make_parents("/etc/hostname", 0755) != 0) return PAL_FILE_OPEN_ERROR;
    return pal_sysroot_file_write_atomic("/etc/hostname", text.data(), text.size(), 0644);
}

bool pal_hostname_valid(const char *name)
{
    if (name == nullptr) return false;
    size_t len = std::strlen(name);
    if (len == 0 || len > PAL_HOSTNAME_MAX) return false;
    size_t label = 0;  // length of the label being read
    char prev = '.';
    // The NUL shares the dot's branch, so the last label is checked as well: "a-.b" fails at the
    // dot with prev '-', "a." at the NUL with label 0.
    for (const char *p = name;; p++) {
        char c = *p;
        if (c == '.' || c == '\0') {
            if (label == 0 || label > PAL_HOSTNAME_LABEL_MAX || prev == '-') return false;
            if (c == '\0') return true;
            label = 0;
        } else if (c == '-') {
            if (label == 0) return false;
            label++;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            label++;
        } else {
            return false;
        }
        prev = c;
    }
}
