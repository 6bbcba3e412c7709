// Module: the DHCP relay module: relay servers and relay interfaces, DHCP trapping of the relaying
// VLANs, the interface-daemon messages 384 and 390, and the interface hooks that re-apply every
// DHCP service after a change (sysm_dhcp_relay.cpp); its commands and running-configuration block
// (sysm_dhcp_relay_cli.cpp); the dhcrelay command lines (IPv4 and "-6") and their restarts
// (pal_dhcp_relay.cpp, declared here: the hooks and tests call them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct cli_context;
struct interface;
struct connected;
struct list;

inline constexpr const char *SYSM_DHCRELAY_PROGRAM = "/usr/sbin/dhcrelay";
inline constexpr const char *SYSM_DHCRELAY_PID_FILE = "/var/run/dhcrelay.pid";
inline constexpr const char *SYSM_DHCRELAY6_PID_FILE = "/var/run/dhcrelay6.pid";
inline constexpr uint32_t SYSM_DHCP_RELAY_SERVERS_MAX = 8;
inline constexpr uint32_t SYSM_DHCP_RELAY_IFS_MAX = 16;
// The wait for a started relay's pid file: checks this far apart, at most this many.
inline constexpr int SYSM_DHCRELAY_PID_POLL_MS = 200;
inline constexpr int SYSM_DHCRELAY_PID_CHECKS = 11;
inline constexpr uint16_t SYSM_IF_TYPE_VLAN = 7;
inline constexpr uint16_t SYSM_IF_TYPE_14 = 14;  // left out of the IPv6 upper interfaces

// The relay record (module-data slot 6).
struct sysm_dhcp_relay {
    uint32_t feature_enabled;
    uint32_t service_running;
    uint32_t ipv6_enabled;
    uint32_t info_option;
    list *servers;      // prefix_ipv4, at most 8
    list *interfaces;   // interface, at most 16
    list *servers6;     // prefix (IPv6)
    list *servers6_if;  // texts (interface name, "" for none), paired with servers6 by position
};

int sysm_dhcp_relay_init();
int sysm_dhcp_relay_shutdown();
sysm_dhcp_relay *sysm_dhcp_relay_get();
// Whether the global "ip dhcp relay enable" is in force.
bool sysm_dhcp_relay_feature_on();

// Installs the relay's commands (sysm_dhcp_relay_init).
struct lib_globals;
void sysm_dhcp_relay_cli_init(lib_globals *g);

// The operations behind the commands: 0 or a result code (sysm_dhcp_relay_error_print).
// "ip dhcp relay enable": the feature and its service on, trapping re-applied, dhcrelay
// restarted.
int sysm_dhcp_relay_enable();
// "no ip dhcp relay enable": every relay interface and server dropped, dhcrelay stopped, the
// interface daemon told; *notified false when that message could not be sent (result 0 then).
int sysm_dhcp_relay_disable(bool *notified);
// "ip dhcp relay enable" / "no ..." on a VLAN interface.
int sysm_dhcp_relay_if_enable(interface *ifp);
int sysm_dhcp_relay_if_disable(interface *ifp);
// "ip dhcp relay address A.B.C.D" and its "no" form.
int sysm_dhcp_relay_server_add(const char *text);
int sysm_dhcp_relay_server_delete(const char *text);

// Prints the operator text of code as "%% %s\n": 1; 0 prints nothing and gives 0.
int sysm_dhcp_relay_error_print(cli_context *ctx, int code);

// Trapping of every relay interface off, then on: 0 or the first negative result.
int sysm_dhcp_relay_trap_reapply();
// Trapping of every relay interface off: 0 or the first negative result.
int sysm_dhcp_relay_trap_off();
// The dhcrelay restart (with the relay-agent information option when info and servers exist),
// asked for: a burst of requests restarts the relay once, after the burst, with the settings of
// that moment and the information option of the last request. The restart signals the running
// relay through its pid file and starts the new one unless no server is left; a restart that
// comes while the relay started last has not written its pid file (at most the wait above) waits
// for it. Its failure is logged. 0 (without a loop it runs at once: 0, or -1921 when the old relay
// cannot be stopped or the new one cannot be started). The IPv6 restart does the same.
int sysm_dhcrelay_restart(uint32_t info);
// Stops the IPv4 relay now through its pid file: 0, or -1921. A relay that a restart under way
// started and that has not written its pid file yet is stopped by one more restart.
int sysm_dhcrelay_stop();
// The command lines the restarts start: the IPv4 relay's, and the IPv6 relay's with *complete
// false when some server has no upper interface (nothing is started then).
std::vector<std::string> sysm_dhcrelay_args(uint32_t info);
std::vector<std::string> sysm_dhcrelay6_args(bool *complete);
// The IPv6 relay's restart from the IPv6 server list.
int sysm_dhcrelay6_restart();
// Whether a restart of the relay (IPv6's with ipv6) is asked for or under way, its wait for the
// started relay's pid file included.
bool sysm_dhcrelay_pid_waiting(bool ipv6);
// An address of the interface that is neither link-local, unspecified nor loopback.
bool sysm_if_has_global_ipv6(const interface *ifp);
// Drops ifp from the relay interfaces (trapping off first) and restarts dhcrelay: 0, the
// trapping's negative result, or -37821 when dhcrelay cannot be restarted (in place).
int sysm_dhcp_relay_if_remove(interface *ifp);
// Interface-daemon message 384 (state 1 relaying, 0 not): 0 or -1.
int sysm_ifmd_send_dhcp_relay_if_state(uint32_t ifindex, uint8_t state);

// Library hooks.
int sysm_dhcp_relay_if_up(interface *ifp);
int sysm_dhcp_relay_if_delete(interface *ifp);
int sysm_if_addr_add_hook(connected *ifc);
int sysm_if_addr_delete_hook(connected *ifc);

// The running-configuration block of the relay ("!\n" closes it; nothing without the record),
// then one interface block for each relay interface.
int sysm_dhcp_relay_config_write(cli_context *ctx);
