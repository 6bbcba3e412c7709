// Core: the questions a module answers for the others, and the requests a core service makes
// of a module, as the slots of one table, so that neither side includes the other (a module
// includes the core, never another module). The composition fills every slot once, with the
// answering module's own function (sysm_module.cpp).
#pragma once

#include <cstdint>
#include <functional>

struct sysm_job;

struct sysm_hooks {
    // Whether each DHCP role is on: a role refuses to start beside another.
    bool (*dhcpc_configured)();
    bool (*dhcpd_enabled)();
    bool (*dhcp_relay_on)();
    bool (*dhcp_relay_no_l3_on)();
    // The reload's requests: whether ZTP runs and stopping it (a step of the reload's job: done
    // gets the stop's code); bringing the telnet and SSH servers back as their modules have them
    // after a reboot that failed.
    bool (*ztp_running)();
    void (*ztp_stop_job)(sysm_job *job, std::function<void(sysm_job *job, int code)> done);
    void (*remote_servers_restore)();
    // The ports the SSH and telnet servers listen on.
    uint16_t (*ssh_port)();
    uint16_t (*telnet_port)();
    // The time zone changed: TACACS+ rewrites its settings file, which carries it.
    int (*timezone_changed)();
};

extern const sysm_hooks sysm_hook;
