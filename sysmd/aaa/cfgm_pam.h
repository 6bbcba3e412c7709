// Module: command authorisation and accounting notifications to the configuration daemon: one
// message per change on the local stream socket /tmp/.cfgm_pam, carrying the full state of both
// lines.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *CFGM_PAM_PATH = "/tmp/.cfgm_pam";

enum cfgm_pam_msg_type : uint16_t {
    CFGM_PAM_MSG_CMD_AUTHORIZATION = 6,
    CFGM_PAM_MSG_CMD_ACCOUNTING = 8,
};

// Header: type u16, total length u16 (header included); then u32 values, all big-endian.
struct cfgm_pam_msg_header {
    uint16_t type;
    uint16_t length;
};

inline constexpr size_t CFGM_PAM_AUTHORIZATION_SIZE = 28;  // header and six values
inline constexpr size_t CFGM_PAM_ACCOUNTING_SIZE = 20;     // header and four values

// The message bytes of type with n values into out (4 + 4n bytes). The length written.
size_t cfgm_pam_msg_encode(uint16_t type, const uint32_t *values, size_t n, uint8_t *out);

// vty on, vty privilege, vty local, console on, console privilege, console local.
void cfgm_pam_send_authorization(const uint32_t values[6]);
// vty on, vty privilege, console on, console privilege.
void cfgm_pam_send_accounting(const uint32_t values[4]);
