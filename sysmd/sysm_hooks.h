// Core: the questions a module answers for the others, and the requests a core service makes
// of a module, as the slots of one table, so that neither side includes the other (a module
// includes the core, never another module). The composition fills every slot once, with the
// answering module's own function (sysm_module.cpp).
#pragma once

#include <cstdint>

struct sysm_hooks {
    // Whether each DHCP role is on: a role refuses to start beside another.
    bool (*dhcpc_configured)();
    bool (*dhcpd_enabled)();
    bool (*dhcp_relay_on)();
    bool (*dhcp_relay_no_l3_on)();
    // The reload's requests: whether ZTP runs and stopping it; bringing the telnet and SSH
    // servers back as their modules have them after a reboot that failed.
    bool (*ztp_running)();
    int (*ztp_stop)();
    void (*remote_servers_restore)();
    // The ports the SSH and telnet servers listen on.
    uint16_t (*ssh_port)();
    uint16_t (*telnet_port)();
    // The time zone changed: TACACS+ rewrites its settings file, which carries it.
    int (*timezone_changed)();
};

extern const sysm_hooks sysm_hook;
