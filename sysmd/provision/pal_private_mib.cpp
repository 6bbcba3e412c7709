// The private MIB's files: the board's VLAN MAC and boot file, and the start-up configuration the
// erase action removes.
#include "sysmd/provision/pal_private_mib.h"

#include <unistd.h>

#include <cstdio>

#include "platform/sysroot.h"

namespace {

constexpr const char *kVlanMacFile = "/sys/rtk_hw_info/vlan_mac";
constexpr const char *kBootFile = "/sys/rtk_hw_info/bootfile";
constexpr const char *kFlashDir = "/mnt/flash/";

}  // namespace

bool pal_private_mib_vlan_mac_read(uint8_t mac[6])
{
    char word[64] = {};
    if (file_read_token(kVlanMacFile, word, sizeof word) != 0) return false;
    unsigned char *m = mac;
    // A form counts only when all six bytes convert, and a failed attempt may already have changed
    // mac, so mac holds an address only after true.
    if (sscanf(word, "%hhx-%hhx-%hhx-%hhx-%hhx-%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) ==
        6)
        return true;
    if (sscanf(word, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) ==
        6)
        return true;
    // The width of 2 splits digits that have no separator between them: 001a.2b3c.4d5e fails both
    // forms above after one conversion and gives 00 1a 2b 3c 4d 5e here.
    return sscanf(word, "%2hhx%2hhx.%2hhx%2hhx.%2hhx%2hhx", &m[0], &m[1], &m[2], &m[3], &m[4],
                  &m[5]) == 6;
}

int pal_private_mib_boot_file_read(char *buf, size_t size)
{
    return file_read_token(kBootFile, buf, size);
}

int pal_private_mib_boot_file_write(const char *name, size_t size)
{
    return file_write_buffer(kBootFile, name, size);
}

void pal_private_mib_startup_erase()
{
    char path[256];
    // kFlashDir already ends in a slash; the doubled one in the path counts as a single one.
    snprintf(path, sizeof path, "%s/%s", kFlashDir, SYSM_MIB_STARTUP_CONF);
    unlink(pal_sysroot(path).c_str());
}
