// Module: image checks: file types by extension, the firmware tool's verdict on a firmware image,
// the bootrom trailer and its CRCs; the installation (bootrom over the MTD layer, flash copies
// checked by MD5, the bootloader lock) and the tool's run are pal_image.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct cli_context;
struct lib_globals;

inline constexpr const char *SYSM_FWTOOL_PATH = "/bin/fwtool";
inline constexpr const char *SYSM_BOOTLOADER_FILE = "/sys/rtk_hw_info/bootloader";
inline constexpr const char *SYSM_TMP_DIR = "/tmp/";
inline constexpr size_t SYSM_IMAGE_PATH_MAX = 99;
inline constexpr size_t SYSM_FWTOOL_LINE_MAX = 1024;
inline constexpr size_t SYSM_COPY_BLOCK = 1024;

// File types of a name's extension (3 is assigned by the copy jobs, never by a name).
enum sysm_file_type_id : uint32_t {
    SYSM_FILE_FIRMWARE = 0,
    SYSM_FILE_BOOTROM = 1,
    SYSM_FILE_CONFIG = 2,
    SYSM_FILE_RUNNING_CONFIG = 3,
    SYSM_FILE_UNKNOWN = 4,
};
uint32_t sysm_file_type(const char *name);
// "firmware", "bootrom", "config", "running-config", else "file".
const char *sysm_file_type_name(uint32_t type);

// The bootrom trailer: magic, type, data CRC, data length, trailer CRC (big-endian numbers).
inline constexpr size_t SYSM_IMAGE_TRAILER_SIZE = 24;
inline constexpr char SYSM_IMAGE_TRAILER_MAGIC[] = "#-TAIL-#";
inline constexpr size_t SYSM_IMAGE_MAGIC_SIZE = 8;
inline constexpr uint32_t SYSM_IMAGE_TYPE_BOOTROM = 0x82810000u;

// An image in memory: the bytes of a file or of the device, and its trailer.
struct sysm_image {
    uint8_t *data;
    uint64_t size;
    uint8_t trailer[SYSM_IMAGE_TRAILER_SIZE];
};
// The trailer's numbers.
uint32_t sysm_image_type(const sysm_image *img);
uint32_t sysm_image_data_crc(const sysm_image *img);
uint32_t sysm_image_data_len(const sysm_image *img);
uint32_t sysm_image_trailer_crc(const sysm_image *img);

// Copies the last trailer of the image (the last magic with 24 bytes behind its start) into the
// record. 0, or REMOTE_MGMT_ERROR when there is none.
int sysm_image_trailer_find(sysm_image *img);
// Both CRCs of the held trailer against the data (a data length beyond the image is a
// mismatch). 0, or REMOTE_MGMT_ERROR.
int sysm_image_trailer_check(const sysm_image *img);

// The firmware tool's verdict from the run's status and output (pal_image.h runs it).
int sysm_firmware_judge(int status, const char *output);
// A transfer child must not talk on the daemon's data-plane channel: the daemon asks for the
// platform name before it forks and the child's checks use that answer. Clears the answer
// when ask is false.
void sysm_firmware_platform_prefetch(bool ask);

// "verify firmware FILE": sysm_firmware_check's verdict as the result (1 for any code), nothing
// printed; the tool runs as a job (60-second limit): in the background when the answer can
// wait, else in place.
int sysm_verify_firmware_cmd(cli_context *ctx, int argc, char **argv);
