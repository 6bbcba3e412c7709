// The MTD layer: the device ioctls, or a regular file in the device's place.
#include "sysmd/provision/sysm_mtd.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

// Gives flash handling one interface by asking fstat what the descriptor is on each call. Regular
// files get file writes and a fixed block size, while everything else goes to the MTD ioctls.
// Callers open first, read the size and erase block, then erase on the same descriptor, which they
// own.
bool is_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int sysm_mtd_open(const char *abs_path)
{
    std::string path = pal_sysroot(abs_path);
    return pal_file_open_device(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW);
}

int sysm_mtd_info_get(int fd, sysm_mtd_info *info)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) {
        // The record holds 32 bits, so a larger file is refused rather than cut.
        if (st.st_size > UINT32_MAX) return -1;
        info->size = static_cast<uint32_t>(st.st_size);
        info->erasesize = 4096;
        return 0;
    }
    mtd_info_user mi{};
    if (ioctl(fd, MEMGETINFO, &mi) != 0) return -1;
    info->size = mi.size;
    info->erasesize = mi.erasesize;
    return 0;
}

int sysm_mtd_erase(int fd, uint32_t start, uint32_t length)
{
    if (!is_file(fd)) {
        erase_info_user ei{start, length};
        return ioctl(fd, MEMERASE, &ei) == 0 ? 0 : -1;
    }
    char ff[4096];
    memset(ff, 0xff, sizeof ff);
    // The end is computed in 64 bits so that start plus length cannot wrap.
    uint64_t off = start, end = uint64_t(start) + length;
    while (off < end) {
        // For 10,000 bytes the blocks are 4,096, 4,096 and 1,808; a short write just moves the
        // offset on.
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof ff, end - off));
        ssize_t w = pwrite(fd, ff, n, static_cast<off_t>(off));
        if (w <= 0) return -1;
        off += static_cast<uint64_t>(w);
    }
    return 0;
}
