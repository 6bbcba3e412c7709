// The messages the daemons send to the interface daemon, each encoded into the connection's
// send buffer and sent while the connection is ready (VR 0 and VRF 0 unless given). Each
// returns 0, or -1 when not ready or not sent.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_codec_auth.h"

struct ifmd_conn;

// 340: the 276-byte host-name record with record type 340 and the name (at most 255 bytes).
int ifmd_send_lldp_host_name(ifmd_conn *conn, const char *host_name);
// 384: u32 ifindex, u8 state, u8 1.
int ifmd_send_dhcp_relay_if_state(ifmd_conn *conn, uint32_t ifindex, uint8_t state);
// 385: u8 on/off.
int ifmd_send_dhcp_server_enable(ifmd_conn *conn, uint8_t on);
// 386: u32 ifindex, u8 role (0 none, 1 uplink, 2 customer).
int ifmd_send_dhcp_relay_share_vlan_port(ifmd_conn *conn, uint32_t ifindex, uint8_t role);
// 387: u32 ifindex, u8 add (1) / remove (0), IPv4 address (network byte order).
int ifmd_send_dhcp_relay_if_address(ifmd_conn *conn, uint32_t ifindex, uint8_t add, uint32_t addr);
// 388-391: u8 on/off.
int ifmd_send_dhcp_relay_bcast_suppress(ifmd_conn *conn, uint8_t on);
int ifmd_send_dhcp_relay_share_vlan_enable(ifmd_conn *conn, uint8_t on);
int ifmd_send_dhcp_relay_enable(ifmd_conn *conn, uint8_t on);
int ifmd_send_dhcp_relay_unicast(ifmd_conn *conn, uint8_t on);
// 392: a request (mcdbd) or an answer (sysmd).
int ifmd_send_igmp_access(ifmd_conn *conn, const ifmd_msg_igmp_access *msg);
// 394: the answer on the VR and VRF of the request: u32 a, u32 b, u8 compatible.
int ifmd_send_agg_compat_check(ifmd_conn *conn, uint32_t vr_id, uint32_t vrf_id, uint32_t ifindex_a,
                               uint32_t ifindex_b, uint8_t compatible);
// 398 and 401: the answers of sysmd.
int ifmd_send_mac_auth(ifmd_conn *conn, const ifmd_msg_mac_auth *msg);
int ifmd_send_dot1x_auth(ifmd_conn *conn, const ifmd_msg_dot1x_auth *msg);
// 402: u8, u8, 16 bytes.
int ifmd_send_dhcp_client_state(ifmd_conn *conn, uint8_t a, uint8_t b, const uint8_t *bytes16);
// 403, a DHCP client's lease: u8 ZTP active, u32 ifindex, the 4-byte IPv4 address.
int ifmd_send_dhcp_client_address(ifmd_conn *conn, uint8_t ztp_active, uint32_t ifindex,
                                  const uint8_t *address);
// 405: u8 0xff.
int ifmd_send_dhcp_client_reset(ifmd_conn *conn);
