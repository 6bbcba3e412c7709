// Core: a copy job's request record as the copy module fills it and the private MIB reads it
// (the copy objects of the SNMP job), and the flash-name helpers they share, which hold no state
// (sysm_copy_job.cpp). The jobs themselves are reached through sysm_hooks.h.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SYSM_COPY_TEXT = 101;  // 100 characters and the NUL

enum : uint32_t {
    SYSM_COPY_FAILED = 0,
    SYSM_COPY_DONE = 1,
    SYSM_COPY_UPLOADING = 2,
    SYSM_COPY_DOWNLOADING = 3,
    SYSM_COPY_IDLE = 4,
};
enum : uint32_t {
    SYSM_COPY_PROTO_FTP = 1,
    SYSM_COPY_PROTO_TFTP = 2,
    SYSM_COPY_PROTO_SFTP = 3,
    SYSM_COPY_PROTO_SCP = 4,
    SYSM_COPY_PROTO_LOCAL = 5,
};
enum : uint32_t { SYSM_COPY_UPLOAD = 1, SYSM_COPY_DOWNLOAD = 2 };

// A copy job's status word, written by its transfer child: SYSM_COPY_FAILED, _DONE, _UPLOADING,
// _DOWNLOADING or _IDLE.
using sysm_copy_status = uint32_t;

struct sysm_copy_request {
    char user[SYSM_COPY_TEXT];
    char password[SYSM_COPY_TEXT];
    char source[SYSM_COPY_TEXT];
    char destination[SYSM_COPY_TEXT];
    char server[SYSM_COPY_TEXT];
    uint32_t protocol;
    uint32_t direction;
    volatile sysm_copy_status *status;  // shared with the child; NULL when the page is missing
    uint32_t status_missing;
};

// 1 when "/mnt/flash/" + name exists, else 0.
int sysm_flash_file_exists(const char *name);
// At most 49 characters of src into the 50-byte dest, always terminated.
void sysm_text_copy50(char *dest, const char *src);
// A local file name of the flash: one path component, not "." or "..".
bool sysm_local_name_ok(const char *name);
