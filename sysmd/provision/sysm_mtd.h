// Module: a small layer over the bootrom's MTD character device: open, size (MEMGETINFO) and erase
// (MEMERASE). A regular file stands in for the device (tests, the simulated switch): its size is
// the device size and an erase writes 0xff bytes.
#pragma once

#include <cstdint>

inline constexpr const char *SYSM_MTD_DEVICE = "/dev/mtdchar0";

struct sysm_mtd_info {
    uint32_t size;       // bytes
    uint32_t erasesize;  // bytes of one erase block
};

// Opens the device of an absolute path (resolved under the system root) read-write,
// close-on-exec. The descriptor, or -1.
int sysm_mtd_open(const char *abs_path);
// The device's size; 0, or -1.
int sysm_mtd_info_get(int fd, sysm_mtd_info *info);
// Erases length bytes from start; 0, or -1.
int sysm_mtd_erase(int fd, uint32_t start, uint32_t length);
