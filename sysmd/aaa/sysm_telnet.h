// The telnet server module (module 1): its record, the control of the platform's telnetd, the
// port and enable commands, the shows and debugging.
#pragma once

#include <cstdint>

struct cli_context;

inline constexpr uint32_t SYSM_TELNET_PORT_DEFAULT = 23;
inline constexpr uint32_t SYSM_TELNET_DEBUG = 0x1;
inline constexpr const char *SYSM_TELNETD_PATH = "/usr/sbin/telnetd";

enum : uint32_t {
    SYSM_TELNET_DISABLED = 0,
    SYSM_TELNET_ENABLED = 1,
};

// Slot 0 of the module data.
struct sysm_telnet_server {
    uint32_t state;  // SYSM_TELNET_ENABLED at start-up
    uint32_t port;   // TCP port, 23 by default
    uint32_t debug;  // bit 0: this module's log lines
};

// The record, or NULL before the module's init.
sysm_telnet_server *sysm_telnet_server_get();
