// Calls into the service modules that come later (each returns 0, logs nothing and does nothing
// yet): module inits and shutdowns, debug switches, message handlers, library hooks,
// configuration writers, command handlers and the start-up services of sysm_init.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"
#include "sysmd/sysm_hw.h"
#include "sysmd/sysm_reload.h"
#include "sysmd/sysm_stats.h"
#include "sysmd/sysm_syslog.h"

struct lib_globals;
struct cli_context;
struct interface;
struct connected;
struct ifmd_conn;
struct sysm_serv_conn;
struct sysm_msg_header;

// Module inits and shutdowns (the module table).
int sysm_telnet_server_init();
int sysm_telnet_server_deinit();
int sysm_ssh_server_init();
int sysm_ssh_server_shutdown();
int sysm_aaa_init();
int sysm_aaa_shutdown();
int sysm_tacacs_init();
int sysm_tacacs_shutdown();
int sysm_radius_client_init();
int sysm_radius_client_shutdown();
int sysm_ntp_init();
int sysm_ntp_deinit();
int sysm_dhcp_relay_init();
int sysm_dhcp_relay_shutdown();
int sysm_snmp_agent_init();
int sysm_snmp_agent_shutdown();
int sysm_user_mgmt_init();
int sysm_user_mgmt_shutdown();
int sysm_dhcpd_init();
int sysm_dhcpd_shutdown();
int sysm_dhcprelay_no_l3_init();
int sysm_dhcprelay_no_l3_shutdown();
int sysm_dhcpc_init();
int sysm_dhcpc_shutdown();
int sysm_remote_mgmt_init();
int sysm_remote_mgmt_shutdown();

// Debug switches of the no-debug table.
void sysm_telnet_debug_off();
void sysm_ssh_debug_off();
void sysm_aaa_debug_reset();
void sysm_tacacs_no_debug_all();
void sysm_radius_debug_reset();
void sysm_ntp_debug_all_off();
void sysm_snmp_debug_all_off();

// Message-server handlers of types 0 (DHCP client result), 2 (ZTP stop) and 4 (user query).
int sysm_serv_recv_dhcp_client_info(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_ztp_stop_by_user(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_serv_recv_user_query(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
// Type 3: the alternate-model byte of the TACACS+ and RADIUS client records, the mask of the
// AAA method-list types (bit t) that name a server group, and the AAA/PAM file refresh.
void sysm_tacacs_alt_model_set(uint8_t value);
void sysm_radius_alt_model_set(uint8_t value);
uint32_t sysm_aaa_group_list_mask();
int sysm_aaa_config_refresh(uint32_t mask);

// Interface-daemon messages 392, 398, 401 (RADIUS requests) and 397 (DHCP client).
int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_dhcp_client_ctrl(ifmd_msg_header *h, ifmd_conn *c, void *msg);

// Library hooks of the DHCP relay: link up, interface removal, address add and delete.
int sysm_dhcp_relay_if_up(interface *ifp);
int sysm_dhcp_relay_if_delete(interface *ifp);
int sysm_if_addr_add_hook(connected *ifc);
int sysm_if_addr_delete_hook(connected *ifc);

// Configuration writers of modes 5, 199, 52 and 53.
int sysm_clock_config_write(cli_context *ctx);
int sysm_config_write(cli_context *ctx);
int sysm_ntp_config_write(cli_context *ctx);

// Command handlers: clock, reload, "netload busy", interface mode entry.
int sysm_clock_timezone_set(cli_context *ctx, int argc, char **argv);
int sysm_clock_timezone_unset(cli_context *ctx, int argc, char **argv);
int sysm_clock_show(cli_context *ctx, int argc, char **argv);
int sysm_netload_busy(cli_context *ctx, int argc, char **argv);
int sysm_interface_mode_enter(cli_context *ctx, int argc, char **argv);
int sysm_interface_range_enter(cli_context *ctx, int argc, char **argv);

// Start-up services of sysm_init: CPU sampler, DHCP-lease import timer, flash figure,
// copy-request records, private-MIB write state; the SNMP daemon's file refresh.
int sysm_dhcp_lease_timer_start(lib_globals *g);
int sysm_copy_requests_init(lib_globals *g);
int sysm_private_mib_write_state_init(lib_globals *g);
int pal_snmp_refresh_config(lib_globals *g);
