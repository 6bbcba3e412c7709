// Module: the SSH server module (module 2): its record and host-key bits (sysm_ssh.cpp), and the
// commands and shows (sysm_ssh_cli.cpp, sysm_ssh_keys_cli.cpp). The sshd_config rewrites, sshd
// control, host-key and user-key files are pal_ssh.h's.
#pragma once

#include <cstdint>

#include "sysmd/sysm_hooks.h"

struct cli_context;
struct access_list;

inline constexpr uint16_t SSH_DEFAULT_PORT = 22;
inline constexpr uint8_t SSH_DEFAULT_LOGIN_ATTEMPTS = 3;

// The host-key bits SSH_KEY_*: sysm_hooks.h.

// Slot 1 of sysm_module_data.
struct sysm_ssh_server {
    uint8_t state;  // 0 disabled, 1 enabled
    uint8_t login_attempts;
    uint16_t port;
    uint8_t host_key_flags;
    uint32_t debug;
};

sysm_ssh_server *sysm_ssh_server_get();

uint8_t sysm_ssh_key_type_bit(const char *name);

// 0, SYSM_PORT_IN_USE (a socket listens on the port; not tested when the port stays the same)
// or SYSM_SSH_SERVICE_ERROR; the record's port on success.
int sysm_ssh_server_port_set(uint16_t port);

// The management access class bound to SSH (NULL when none).
access_list *sysm_ssh_access_class();

uint16_t sysm_ssh_server_port();
void sysm_ssh_debug_off();
int sysm_ssh_server_init();
int sysm_ssh_server_shutdown();
// After a failed reboot: sshd started again when the module has it enabled. 0.
int sysm_ssh_server_restore();

// The SSH block of the running configuration: login attempts and port when not the defaults,
// then "feature ssh" or "no feature ssh"; nothing before the module's start.
void sysm_ssh_config_write(cli_context *ctx);

// True while "debug ssh server" is on.
bool sysm_ssh_debugging();
// Logs through fn (zlog_error, zlog_debug, ...) while "debug ssh server" is on.
#define SSH_LOG(fn, ...)                                               \
    do {                                                               \
        if (sysm_ssh_debugging()) fn(sysm_lib_globals(), __VA_ARGS__); \
    } while (0)

struct cli_tree;
// Installs the server commands and shows (sysm_ssh_cli.cpp), then the key commands.
void sysm_ssh_commands_install(cli_tree *t);
// Installs the key commands (sysm_ssh_keys_cli.cpp).
void sysm_ssh_key_commands_install(cli_tree *tree);
