// Module: the shared-VLAN DHCP relay module: customer VLANs without an address of their own relayed
// out of one uplink VLAN with its relay addresses, through dhcprelay; DHCP broadcast suppression
// (record: sysm_dhcprelay_no_l3.cpp; commands: sysm_dhcprelay_no_l3_cli.cpp; dhcprelay:
// pal_dhcprelay_no_l3.h).
#pragma once

#include <cstdint>

struct cli_context;
struct interface;
struct list;

inline constexpr const char *SYSM_DHCPRELAY_ADDR_FILE = "/var/tmp/.dhcp_relay_no_l3.conf";
inline constexpr const char *SYSM_DHCPRELAY_PROGRAM = "dhcprelay";
inline constexpr uint32_t SYSM_DHCPRELAY_ADDRS_MAX = 8;
inline constexpr uint32_t SYSM_DHCPRELAY_CUSTOMERS_MAX = 16;

enum : uint8_t {
    SYSM_SHARE_VLAN_ROLE_NONE = 0,
    SYSM_SHARE_VLAN_ROLE_UPLINK = 1,
    SYSM_SHARE_VLAN_ROLE_CUSTOMER = 2,
};

// The shared-VLAN relay record (module-data slot 11).
struct sysm_dhcprelay_no_l3 {
    interface *uplink;
    list *addresses;  // 4-byte IPv4 addresses, ascending, at most 8
    list *customers;  // interface, in name order, at most 16
    uint32_t enabled;
    uint32_t relay_unicast;
    uint32_t bcast_suppress;
};

int sysm_dhcprelay_no_l3_init();
// Installs the module's commands (sysm_dhcprelay_no_l3_init).
struct lib_globals;
void sysm_dhcprelay_no_l3_cli_init(lib_globals *g);
int sysm_dhcprelay_no_l3_shutdown();
sysm_dhcprelay_no_l3 *sysm_dhcprelay_no_l3_get();
// Whether "ip dhcp relay share-vlan enable" is in force.
bool sysm_dhcprelay_no_l3_enabled();

// Asks for dhcprelay's restart when enabled with an uplink, an address and a customer: a burst of
// changes restarts it once, after the burst, when the setup is still complete then.
void sysm_dhcprelay_no_l3_apply();
// Adds (add 1) or withdraws (add 0) a customer interface, with the role message when notify is
// set. 1 when done (also when nothing had to be done), 0 on failure.
int sysm_dhcprelay_no_l3_customer_set(interface *ifp, int add, int notify);
// Whether ifp is a customer interface.
bool sysm_dhcprelay_no_l3_is_customer(const interface *ifp);
// "no ... uplink-interface" and the feature's end: every uplink address withdrawn (message 387),
// the uplink's role withdrawn (message 386) and the uplink cleared.
void sysm_dhcprelay_no_l3_uplink_unset();
// Drops every uplink address (message 387 remove when notify) and clears the uplink.
void sysm_dhcprelay_no_l3_uplink_drop(int notify);
// Stores broadcast suppression and sends message 388: 0, or -1 when it could not be sent.
int sysm_ifmd_send_dhcp_relay_bcast_suppress(uint8_t value);
// Messages 386, 387, 389, 391. 386 and 391: 0, -1 (connection down) or -15844 (no room).
int sysm_ifmd_send_dhcp_relay_share_vlan_port(uint32_t ifindex, uint8_t role);
int sysm_ifmd_send_dhcp_relay_if_address(uint32_t ifindex, uint8_t add, const uint8_t addr[4]);
int sysm_ifmd_send_dhcp_relay_share_vlan_enable(uint8_t on);
int sysm_ifmd_send_dhcp_relay_unicast(uint8_t on);

// The running-configuration lines of the module: the global lines, then the interface blocks of
// the uplink (with its addresses) and of the customers.
int sysm_share_vlan_config_write(cli_context *ctx);
