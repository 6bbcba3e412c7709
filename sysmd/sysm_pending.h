// The named calls of sysmd that do nothing yet: each returns 0 (false, or nothing), logs nothing
// and changes nothing, so start-up, the tables and the handlers run their full path today. Each
// group names the file that will define it; a call's declaration moves to that file's header
// when it is filled.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct lib_globals;
struct cli_context;
struct interface;
struct connected;
struct ifmd_conn;
struct sysm_serv_conn;
struct sysm_msg_header;

// sysmd/sysm_config.cpp: the running-configuration writer of mode 199.
int sysm_config_write(cli_context *ctx);

// sysmd/sysm_if_mode.cpp: the configure-mode commands that enter interface mode (one
// interface, a range).
int sysm_interface_mode_enter(cli_context *ctx, int argc, char **argv);
int sysm_interface_range_enter(cli_context *ctx, int argc, char **argv);

// sysmd/aaa/sysm_radius_children.cpp: the shared pages of the RADIUS request children, made
// while MAB, IGMP or 802.1X names a RADIUS group.
int sysm_radius_children_create();
int sysm_radius_children_destroy();

// sysmd/aaa/sysm_radius_auth.cpp: interface-daemon messages 392, 398 and 401 (RADIUS requests
// for IGMP hosts, MAC authentication and 802.1X).
int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);

// sysmd/aaa/sysm_tacacs.cpp: the TACACS+ client module; the alternate-model byte of its record;
// the settings-file writer the clock commands call.
int sysm_tacacs_init();
int sysm_tacacs_shutdown();
void sysm_tacacs_no_debug_all();
void sysm_tacacs_alt_model_set(uint8_t value);
int sysm_tacacs_config_file_write();

// sysmd/aaa/sysm_user.cpp: the user-management module; message-server type 4 (user query).
int sysm_user_mgmt_init();
int sysm_user_mgmt_shutdown();
int sysm_serv_recv_user_query(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);

// sysmd/aaa/sysm_ssh.cpp: the SSH server module.
int sysm_ssh_server_init();
int sysm_ssh_server_shutdown();
void sysm_ssh_debug_off();

// sysmd/aaa/sysm_telnet.cpp: the telnet server module; after a failed reboot, brings telnetd
// and sshd back as their modules have them.
int sysm_telnet_server_init();
int sysm_telnet_server_deinit();
void sysm_telnet_debug_off();
void sysm_remote_servers_restore();

// sysmd/provision/sysm_dhcpc.cpp: the DHCP client and ZTP module; message-server types 0 (DHCP
// client result) and 2 (ZTP stop); interface-daemon message 397; whether a ZTP task runs (the
// DHCP client record's running flag) and its stop for the reboot sequence.
int sysm_dhcpc_init();
int sysm_dhcpc_shutdown();
int sysm_serv_recv_dhcp_client_info(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_ztp_stop_by_user(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
int sysm_ifmd_recv_dhcp_client_ctrl(ifmd_msg_header *h, ifmd_conn *c, void *msg);
bool sysm_ztp_running();
void sysm_ztp_stop();

// sysmd/provision/sysm_copy.cpp: the remote-management module, "netload busy" and the
// copy-request records prepared at start-up.
int sysm_remote_mgmt_init();
int sysm_remote_mgmt_shutdown();
int sysm_netload_busy(cli_context *ctx, int argc, char **argv);
int sysm_copy_requests_init(lib_globals *g);

// sysmd/provision/sysm_dhcpd.cpp: the DHCP server module.
int sysm_dhcpd_init();
int sysm_dhcpd_shutdown();

// sysmd/provision/sysm_dhcp_relay.cpp: the DHCP relay module and its library hooks (link up,
// interface removal, address add and delete).
int sysm_dhcp_relay_init();
int sysm_dhcp_relay_shutdown();
int sysm_dhcp_relay_if_up(interface *ifp);
int sysm_dhcp_relay_if_delete(interface *ifp);
int sysm_if_addr_add_hook(connected *ifc);
int sysm_if_addr_delete_hook(connected *ifc);

// sysmd/provision/sysm_dhcprelay_no_l3.cpp: the shared-VLAN DHCP relay module.
int sysm_dhcprelay_no_l3_init();
int sysm_dhcprelay_no_l3_shutdown();

// sysmd/provision/sysm_snmp_agent.cpp: the SNMP agent module.
int sysm_snmp_agent_init();
int sysm_snmp_agent_shutdown();
void sysm_snmp_debug_all_off();

// sysmd/provision/pal_snmp.cpp: the SNMP daemon's file refresh.
int pal_snmp_refresh_config(lib_globals *g);

// sysmd/provision/sysm_private_mib.cpp: the private-MIB write state prepared at start-up.
int sysm_private_mib_write_state_init(lib_globals *g);
