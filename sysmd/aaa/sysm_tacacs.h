// Module: the TACACS+ client module (module id 5): its settings record in slot 2, and the TACACS+
// commands and shows. The fixed-layout settings file read outside sysmd is pal_tacacs.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sysmd/sysm_aaa_clients.h"

struct cli_context;
struct cli_tree;

// Result codes of the TACACS+ commands beyond those of the AAA model and the server operations.
enum sysm_tacacs_error_code : int {
    SYSM_TACACS_SERVICE_ERROR = -37951,
    SYSM_TACACS_GLOBAL_KEY_NOT_SET = -37888,
    SYSM_TACACS_FEATURE_DISABLE_ACTIVE_GROUP = -37862,
    SYSM_TACACS_KEY_CHARACTER_INVALID = -37857,
    SYSM_TACACS_KEY_LENGTH_EXCEEDED = -37856,
    SYSM_TACACS_KEY_ENCRYPTED_LENGTH_EXCEEDED = -37855,
    SYSM_TACACS_KEY_ENCRYPTED_INVALID = -37854,
    SYSM_TACACS_KEY_DECRYPTION_FAILED = -37853,
    SYSM_TACACS_FEATURE_DISABLED = -37740,
    SYSM_TACACS_FEATURE_ALREADY_ENABLED = -37737,
    SYSM_TACACS_FEATURE_ALREADY_DISABLED = -37736,
};

// A clear key holds at most 63 characters, its "7" form at most 88.
inline constexpr size_t SYSM_TACACS_KEY_MAX = 63;
inline constexpr size_t SYSM_TACACS_KEY_ENCRYPTED_MAX = 88;
// The host field of the settings file keeps its terminator.
inline constexpr size_t SYSM_TACACS_HOST_MAX = 255;

// Module entry points (module table and the "no debug all" table).
int sysm_tacacs_init();
// Installs the commands (sysm_tacacs_cli.cpp).
void sysm_tacacs_cli_install(cli_tree *tree);
// Logs through the daemon's record only while "debug tacacs+" is on.
void sysm_tacacs_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int sysm_tacacs_shutdown();
void sysm_tacacs_no_debug_all();
// Message type 3 of the message server: the number written into the pam_tacplus lines.
void sysm_tacacs_alt_model_set(uint8_t value);

// 0 for code 0; otherwise prints the code's text and returns 1.
int sysm_tacacs_error_print(cli_context *ctx, int code);
// 0, SYSM_TACACS_KEY_LENGTH_EXCEEDED, SYSM_TACACS_KEY_ENCRYPTED_LENGTH_EXCEEDED,
// SYSM_TACACS_KEY_ENCRYPTED_INVALID (also for a key holding a blank or control byte) or
// SYSM_TACACS_KEY_CHARACTER_INVALID (a clear key, or the clear text of a "7" key, holding '#':
// libpam ends a line of the PAM files at '#', whatever stands around it).
int sysm_tacacs_key_check(const char *key, int encrypted);

// "show running-config tacacs+" through ctx's output.
int sysm_tacacs_running_config_show(cli_context *ctx, int argc, char **argv);
// The TACACS+ block of the running configuration ("no feature tacacs+" alone while disabled). 0.
int sysm_tacacs_config_write(cli_context *ctx);
