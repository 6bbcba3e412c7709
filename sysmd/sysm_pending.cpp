// The named calls of sysmd that do nothing yet (see sysm_pending.h); each group names the file
// that will define it.
#include "sysmd/sysm_pending.h"

#include "sysmd/aaa/sysm_aaa.h"

// clang-format off
// sysmd/provision/sysm_snmp_agent.cpp, sysm_dhcp_relay.cpp, sysm_dhcprelay_no_l3.cpp,
// sysm_dhcpc.cpp: running-configuration blocks
int sysm_config_write_snmp(cli_context *) { return 0; }
int sysm_config_write_dhcp_relay(cli_context *) { return 0; }
int sysm_config_write_share_vlan(cli_context *) { return 0; }
int sysm_config_write_dhcpc(cli_context *) { return 0; }

// sysmd/aaa/sysm_aaa_config.cpp
void sysm_aaa_config_write(cfgbuf *) {}

// sysmd/aaa/sysm_aaa_server.cpp
int sysm_aaa_server_add(sysm_aaa_server_request, uint32_t, uint32_t *) { return 0; }

// sysmd/aaa/sysm_radius_files.cpp
int sysm_radius_client_files_refresh() { return 0; }
int sysm_radius_pam_files_remove() { return 0; }

// sysmd/aaa/sysm_radius_children.cpp
int sysm_radius_children_create() { return 0; }
int sysm_radius_children_destroy() { return 0; }


// sysmd/aaa/sysm_radius_auth.cpp
int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }
int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }
int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }

// sysmd/aaa/sysm_radius.cpp
int sysm_radius_client_init() { return 0; }
int sysm_radius_client_shutdown() { return 0; }
void sysm_radius_debug_reset() {}
void sysm_radius_alt_model_set(uint8_t) {}

// sysmd/aaa/sysm_tacacs.cpp
int sysm_tacacs_init() { return 0; }
int sysm_tacacs_shutdown() { return 0; }
void sysm_tacacs_no_debug_all() {}
void sysm_tacacs_alt_model_set(uint8_t) {}
int sysm_tacacs_config_file_write() { return 0; }

// sysmd/provision/sysm_dhcpc.cpp
int sysm_dhcpc_init() { return 0; }
int sysm_dhcpc_shutdown() { return 0; }
int sysm_serv_recv_dhcp_client_info(const sysm_msg_header *, sysm_serv_conn *, void *) { return 0; }
int sysm_ztp_stop_by_user(const sysm_msg_header *, sysm_serv_conn *, void *) { return 0; }
int sysm_ifmd_recv_dhcp_client_ctrl(ifmd_msg_header *, ifmd_conn *, void *) { return 0; }
bool sysm_ztp_running() { return false; }
void sysm_ztp_stop() {}

// sysmd/provision/sysm_copy.cpp
int sysm_remote_mgmt_init() { return 0; }
int sysm_remote_mgmt_shutdown() { return 0; }
int sysm_netload_busy(cli_context *, int, char **) { return 0; }
int sysm_copy_requests_init(lib_globals *) { return 0; }

// sysmd/provision/sysm_dhcpd.cpp
int sysm_dhcpd_init() { return 0; }
int sysm_dhcpd_shutdown() { return 0; }

// sysmd/provision/sysm_dhcp_relay.cpp
int sysm_dhcp_relay_init() { return 0; }
int sysm_dhcp_relay_shutdown() { return 0; }
int sysm_dhcp_relay_if_up(interface *) { return 0; }
int sysm_dhcp_relay_if_delete(interface *) { return 0; }
int sysm_if_addr_add_hook(connected *) { return 0; }
int sysm_if_addr_delete_hook(connected *) { return 0; }

// sysmd/provision/sysm_dhcprelay_no_l3.cpp
int sysm_dhcprelay_no_l3_init() { return 0; }
int sysm_dhcprelay_no_l3_shutdown() { return 0; }

// sysmd/provision/sysm_snmp_agent.cpp
int sysm_snmp_agent_init() { return 0; }
int sysm_snmp_agent_shutdown() { return 0; }
void sysm_snmp_debug_all_off() {}

// sysmd/provision/pal_snmp.cpp
int pal_snmp_refresh_config(lib_globals *) { return 0; }

// sysmd/provision/sysm_private_mib.cpp
int sysm_private_mib_write_state_init(lib_globals *) { return 0; }
// clang-format on
