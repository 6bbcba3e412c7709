// Module: the TACACS+ settings file read outside sysmd: /tmp/.ovra_tacacs_config in a fixed
// layout built from the TACACS+ record, its servers and the time zone.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *SYSM_TACACS_CONFIG_FILE = "/tmp/.ovra_tacacs_config";

// Layout of the settings file (integers big-endian, texts NUL-terminated and zero-padded).
inline constexpr size_t SYSM_TACACS_FILE_SIZE = 2960;
inline constexpr size_t SYSM_TACACS_FILE_KEY = 4;
inline constexpr size_t SYSM_TACACS_FILE_KEY_SIZE = 89;
inline constexpr size_t SYSM_TACACS_FILE_HOST = 93;
inline constexpr size_t SYSM_TACACS_FILE_HOST_SIZE = 256;
inline constexpr size_t SYSM_TACACS_FILE_SERVER_KEY = 349;
inline constexpr size_t SYSM_TACACS_FILE_SERVER_STRIDE = 345;
inline constexpr size_t SYSM_TACACS_FILE_ZONE = 2853;
inline constexpr size_t SYSM_TACACS_FILE_ZONE_SIZE = 100;
inline constexpr size_t SYSM_TACACS_FILE_TIMEOUT = 2956;

// Builds the settings file's 2,960 bytes from the record, the servers and the time zone.
void sysm_tacacs_config_file_build(uint8_t *out);
// Writes the settings file (atomically, mode 0600). 0 or RESULT_ERROR.
int sysm_tacacs_config_file_write();
