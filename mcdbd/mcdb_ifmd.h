// mcdbd's handlers of interface-daemon messages: the Service Reply check, bridges, VLANs, ports
// and their states, links, aggregation and host access, and the library's interface hooks.
#pragma once

#include "lib/ifmd/ifmd_msg.h"

struct ifmd_conn;
struct ifmd_client;
struct interface;
struct lib_globals;

// Checks that every requested service was granted; a missing one ends the daemon (status 0).
// 0, -1 for a version-0 reply, -9995 without a decoded record.
int mcdb_ifmd_recv_service(ifmd_msg_header *header, ifmd_conn *conn, void *msg);

// Each returns 0, -9995 without a decoded record, or what its message says.
int mcdb_ifmd_recv_if_state(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_bridge_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_bridge_delete(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_add_port_to_bridge(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_delete_port_from_bridge(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_add_vlan_to_bridge(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_delete_vlan_from_bridge(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_add_vlan_to_port(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_delete_vlan_from_port(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_vlan_port_type(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_bridge_port_state(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
// LACP member add / delete: -1 unless exactly one member ifindex comes with it.
int mcdb_ifmd_recv_agg_member(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_vlan_bulk_port_add(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_vlan_bulk_port_del(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_bridge_add_vlan_range(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_bridge_delete_vlan_range(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_vlan_port_add_range(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
// 392 answers: the host's verdict kept (at most 1,000 entries); a refusal clears the group.
int mcdb_ifmd_recv_igmp_access(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
int mcdb_ifmd_recv_agg_config_inherit(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
// Answers 394 with (a, b, 1 compatible / 0 not); the send result.
int mcdb_ifmd_recv_agg_compat_check(ifmd_msg_header *header, ifmd_conn *conn, void *msg);

// Library hooks: an l2if for every new interface, the model cleaned when one goes, VLAN
// interfaces put into a VRF linked to their VLAN.
int mcdb_ifmd_interface_new_hook(interface *ifp);
int mcdb_ifmd_interface_delete_hook(interface *ifp);
// What the two hooks above run.
int mcdb_api_interface_new_hook(interface *ifp);
int mcdb_api_interface_delete_hook(interface *ifp);
int mcdb_ifmd_recv_vrf_update(interface *ifp);

// Fills the client's handler slots of the messages above.
void mcdb_ifmd_handlers_install(ifmd_client *client);
// Fills the three interface hooks of the globals.
void mcdb_ifmd_hooks_install(lib_globals *g);
