// Core: reversible storage of secrets that external programs need in clear: the short letter-shift
// form, the long AES-256-ECB + Base64 form, the dispatcher by length and the "7" argument check;
// and the settings behind them (scrambler key, AES key, NTP request password).
#pragma once

#include <cstddef>
#include <cstdint>

struct lib_globals;

// The settings file: root-owned, mode 0600, lines "scramble-key <26 lower-case letters>",
// "aes-key <64 hex digits>", "request-password <5 lower-case letters>", "admin-password <5
// letters>" (the initial password of the account admin) ('#' starts a comment).
inline constexpr const char *SYSM_SECRET_SETTINGS_FILE = "/etc/sysmd/secrets.conf";

struct sysm_secret_settings {
    char scramble_key[27];
    uint8_t aes_key[32];
    char request_password[6];
    char admin_password[6];
};

// The values in force (the built-in defaults until sysm_secret_settings_load applied a file).
const sysm_secret_settings &sysm_secret_settings_get();
// Back to the defaults, then the settings file (under the system root) over them. 0 when the
// file was applied; -1 when it is missing, not root-owned 0600 or malformed (defaults stay and a
// line is logged).
int sysm_secret_settings_load(lib_globals *g);

// Capacities of the long form in use and the length thresholds of the dispatcher.
inline constexpr size_t SYSM_SECRET_CAPACITY_AAA = 64;
inline constexpr size_t SYSM_SECRET_CAPACITY_SNMP = 36;
inline constexpr size_t SYSM_SECRET_THRESHOLD_AAA = 64;
inline constexpr size_t SYSM_SECRET_THRESHOLD_SNMP = 33;

// Short form: same length, letters shifted by the cyclic key, other characters kept. 0, or -1
// when the text and its NUL do not fit in size bytes.
int sysm_secret_scramble(const char *clear, char *out, size_t size);
int sysm_secret_unscramble(const char *text, char *out, size_t size);
// Long form of clear with the given capacity (64 gives 88 characters up to 63 clear ones).
// 0; -1 for an empty text, a failed cipher step or an output that does not fit in size bytes.
int sysm_secret_encrypt_aes(const char *clear, char *out, size_t size, size_t capacity);
// Clear text of a long form. 0; -1 when the text is not a plausible long form or the clear text
// does not fit. A wrong key still gives 0 with whatever came out (see sysm_secret_check).
int sysm_secret_decrypt_aes(const char *text, char *out, size_t size);
// Texts shorter than threshold are short forms, the others long forms.
int sysm_secret_decrypt(const char *text, char *out, size_t size, size_t threshold);
// 0 when text decodes and every decoded character is printable, else -1.
int sysm_secret_check(const char *text, size_t threshold);
