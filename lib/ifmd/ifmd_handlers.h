// The library's own interface-daemon handlers, installed in every daemon: interfaces,
// addresses, VRs, VRFs, router id, server status and interface-range macros, with the record
// updates they share with the daemons' handlers.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct ifmd_client;
struct ifmd_msg_link;
struct ifmd_msg_bridge_vlan_range;
struct if_master;
struct interface;
struct lib_globals;
struct thread;

// Fills the handler slots of the library's messages.
void ifmd_client_install_handlers(ifmd_client *client);

// ---- interfaces and addresses ----

// Copies the present fields of a link message into the interface (ifindex always) and returns
// the field mask: the presence bits without bit 0. A name that differs renames the record
// (re-keyed in every name index), unless another interface has that name.
uint32_t if_apply_link_msg(if_master *ifm, const ifmd_msg_link *msg, interface *ifp);
// Moves the interface to a new ifindex in the global, VR and VRF ifindex tables. 0, or
// RESULT_ERROR when another interface holds that ifindex (nothing changes).
int if_reindex(if_master *ifm, interface *ifp, uint32_t ifindex);

int ifmd_client_recv_link_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_link_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_link_update(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_link_up(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_link_down(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_address_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_address_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);

// ---- VRs, VRFs, router id, server status ----

int ifmd_client_recv_vr_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vr_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vr_bind(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vr_unbind(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vr_if_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vrf_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vrf_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vrf_bind(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_vrf_unbind(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_router_id(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int ifmd_client_recv_server_status(ifmd_msg_header *header, ifmd_conn *conn, void *msg);

// Seconds from VR Add to the configuration request of a new VR.
inline constexpr int32_t CFGM_VR_CONFIG_REQUEST_DELAY = 2;
// Timer of a new VR: clears the VR's timer, makes it the current VR and calls the globals'
// configuration-request hook with it.
int cfgm_vr_config_request_timer(thread *t);

// ---- bridge VLAN range delete ----

// The library's part of message 329: the VLAN interfaces of the range leave their VRF and VR
// and are deleted. 0.
int ifmd_vlan_range_interfaces_delete(ifmd_msg_header *header, ifmd_conn *conn,
                                      ifmd_msg_bridge_vlan_range *msg);
