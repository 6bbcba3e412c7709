// Module: the RADIUS client module (id 6): its settings record, debug switch, key check and result
// printer (the last in sysm_radius_cli.cpp). The RADIUS client files written from the AAA model
// for pam_radius_auth and radiusclient are pal_radius.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/sysm_error_codes.h"

struct cli_context;

// Longest key in clear, and in the "7" form (the AES form of 63 characters).
inline constexpr size_t SYSM_RADIUS_KEY_MAX = 63;
inline constexpr size_t SYSM_RADIUS_KEY_ENCRYPTED_MAX = 88;

// Module table row 6: the record (0, or SYSM_API_MEMORY_ERROR) and the commands.
int sysm_radius_client_init();
int sysm_radius_client_shutdown();
// No-debug table row 6: RADIUS debugging off.
void sysm_radius_debug_reset();
// Logs format with value through the daemon's record at level, only while RADIUS debugging is on.
void sysm_radius_log(int level, const char *format, int value);
// Message-server type 3: the alternate-model byte into the record.
void sysm_radius_alt_model_set(uint8_t value);

// Whether key (form 0: clear, any other: the "7" form) may be configured: 0, or
// SYSM_RADIUS_KEY_LENGTH_EXCEEDED, SYSM_RADIUS_KEY_ENCRYPTED_LENGTH_EXCEEDED,
// SYSM_RADIUS_KEY_ENCRYPTED_INVALID. A key whose clear text holds a blank, a control byte or
// 0x7F is invalid too: the client files separate their fields with blanks and lines.
int sysm_radius_key_check(const char *key, int form);

// Prints the text of code (nothing for 0 and SYSM_NO_KEY_SET, which is logged): 0 when the
// command succeeded, 1 after printing an error.
int sysm_radius_cli_return(cli_context *ctx, int code);
