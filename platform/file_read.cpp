#include "platform/file_read.h"

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sysroot.h"

int pal_file_open_regular(int dirfd, const char *path, int flags)
{
    int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // A regular file reads the same without O_NONBLOCK; it is cleared for the callers' reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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
