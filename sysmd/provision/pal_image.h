// Module: the image checks' files and program: bootrom installation over the MTD layer, the
// firmware tool's run on an image, flash copies checked by MD5, and the bootloader lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sysmd/provision/sysm_image.h"

// Installs "/tmp/" + name into the bootrom device. 0 or a REMOTE_MGMT_ERROR_* code.
int sysm_bootrom_install(const char *name);
// Writes "lock" (1) or "unlock" (0) to the bootloader board file. 0, or RESULT_ERROR.
int sysm_bootloader_lock(int lock);

// The firmware tool's verdict on the image at path: 0 when acceptable and newer than the running
// version, else a REMOTE_MGMT_ERROR_* code.
int sysm_firmware_check(const char *path);
// The tool's vector for path.
std::vector<std::string> sysm_firmware_tool_args(const char *path);
// sysm_firmware_check on "/tmp/" + name, where older, equal and unreadable versions pass (0).
int sysm_firmware_accept(const char *name);
// MD5 of a file read in 1,024-byte blocks. 0, or RESULT_ERROR when it cannot be opened or read.
int sysm_file_md5(uint8_t digest[16], const char *path);
// Copies "/tmp/" + source to "/mnt/flash/" + destination and compares their digests. 0;
// RESULT_ERROR; -1 when the destination cannot be created.
int sysm_flash_install(const char *source, const char *destination);
