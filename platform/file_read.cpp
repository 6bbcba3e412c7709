// The regular-file opener: a non-blocking open, then fstat decides what the name holds.
#include "platform/file_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/sysroot.h"

namespace {

// Opens with O_NONBLOCK, so neither end of a FIFO waits for the other, keeps the descriptor
// when accept(st_mode) holds, and clears O_NONBLOCK for the caller's reads and writes.
int open_as(int dirfd, const char *path, int flags, mode_t mode, bool (*accept)(mode_t))
{
    int fd = openat(dirfd, path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        // A FIFO without a reader (opened for writing) or a socket: not a file either way.
        if (errno == ENXIO) errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !accept(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool regular(mode_t m)
{
    return S_ISREG(m);
}

bool regular_or_device(mode_t m)
{
    return S_ISREG(m) || S_ISCHR(m);
}

}  // namespace

int pal_file_open_regular(int dirfd, const char *path, int flags, mode_t mode)
{
    return open_as(dirfd, path, flags, mode, regular);
}

int pal_file_open_device(int dirfd, const char *path, int flags, mode_t mode)
{
    return open_as(dirfd, path, flags, mode, regular_or_device);
}

FILE *pal_file_fopen_regular(const char *path, const char *how)
{
    if (path == nullptr || how == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool both = std::strchr(how, '+') != nullptr;
    int flags;
    const char *stream_how;
    switch (how[0]) {
        case 'r':
            flags = both ? O_RDWR : O_RDONLY;
            stream_how = both ? "r+" : "r";
            break;
        case 'w':
            flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            stream_how = both ? "w+" : "w";
            break;
        case 'a':
            flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            stream_how = both ? "a+" : "a";
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    int fd = pal_file_open_regular(AT_FDCWD, path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, stream_how);
    if (f == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int pal_file_read_regular(const char *abs_path, std::string *text, mode_t *mode)
{
    std::string path = pal_sysroot(abs_path);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str());
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    *mode = st.st_mode & 07777;
    text->clear();
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? -1 : 0;
}
