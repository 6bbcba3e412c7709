// Module: copy and upgrade's files and programs: the transfer child of a copy job with the save
// handshake, the transfer engine over curl and cp, the ZTP download step and the file copy.
#pragma once

#include <cstdint>

#include "sysmd/provision/sysm_copy.h"

// Forks the transfer child of job (registered for reaping). Always 0; the outcome is in the
// job's status.
int sysm_copy_start(sysm_copy_request *job);
// The transfer engine (runs in the child). 0 or a non-zero code.
int sysm_copy_run(sysm_copy_request *job, const char *prefix, uint32_t direction);
// The save request to the configuration daemon: true when it answered CFGM_SYS_SAVE_DONE within
// the timeout.
bool sysm_copy_save_request();

// The ZTP download and installation of file_name (runs in the ZTP child). 0 or a code.
int sysm_ztp_download(const uint8_t source[4], const char *credentials, const char *scheme,
                      const char *server, const char *directory, const char *file_name);

// cp source destination (absolute system paths, resolved under the system root), then sync.
// The program's status; RESULT_ERROR without memory.
int pal_file_copy(const char *source, const char *destination);
