// VLAN and port operations of the multicast database: VLANs of bridges, VLAN membership of
// ports, port enabling, instance moves, port and bridge deletion, and the IGMP interfaces
// (one per VLAN interface, one per (port, VLAN)) that follow them.
#pragma once

#include <cstdint>

struct interface;
struct l2mcast;
struct mcdb_master;
struct mcdb_bridge;
struct mcdb_vlan_config;
struct mcast4_igmp_instance;

enum mcdb_igif_op : int {
    MCDB_IGIF_CREATE = 1,
    MCDB_IGIF_DELETE = 2,
    MCDB_IGIF_UPDATE = 3,
    MCDB_IGIF_ENABLE = 4,
    MCDB_IGIF_DISABLE = 5,
};

// Creates, deletes, updates, enables or disables the IGMP interfaces of a port and / or a VLAN
// interface under su_id. Failures are logged only.
void mcdb_set_igif(mcdb_master *master, interface *port, interface *vifp, uint32_t su_id, int op);
// Puts a VLAN's snooping configuration on the VLAN interface's IGMP interface.
void igmp_if_config_apply(mcast4_igmp_instance *igmp, mcdb_vlan_config *conf, interface *vifp);

// VLANs of bridges (flags bit 0 clear: the VLAN is deleted instead).
void mcdb_api_add_vlan_to_bridge(uint32_t vr_id, const char *bridge_name, uint16_t vid,
                                 const char *vlan_if_name, uint16_t flags);
void mcdb_api_delete_vlan_from_bridge(uint32_t vr_id, const char *bridge_name, uint16_t vid);
// su-id from (v, vid, bridge number); the VLAN is looked up as vid.
void mcdb_delete_vlan_from_bridge(mcdb_master *master, mcdb_bridge *bridge, uint16_t vid,
                                  uint16_t v);

// VLAN membership of ports.
void mcdb_api_add_vlan_to_port(uint32_t vr_id, uint32_t ifindex, uint16_t vid);
void mcdb_api_delete_vlan_from_port(uint32_t vr_id, uint32_t ifindex, uint16_t vid);

// A port or VLAN interface whose link came up (or a port added while up).
void mcdb_enable_port(mcdb_master *master, interface *ifp);
// A port or VLAN interface whose link went down.
void mcdb_disable_port(mcdb_master *master, interface *ifp);
void mcdb_vlan_to_instance_mapping(mcdb_bridge *bridge, uint16_t vid, uint16_t old_inst,
                                   uint16_t new_inst);
void mcdb_delete_port_from_bridge(mcdb_master *master, mcdb_bridge *bridge, interface *port);
void mcdb_bridge_delete(mcdb_master *master, const char *name);
// The VLAN interface itself is being deleted.
void mcdb_delete_vlan_intf_from_bridge(mcdb_master *master, interface *vifp);

// ---- the IGMP interface calls of the operations ----

// Tests install their own; by default they are the snooping API's and the engine's.
struct mcdb_igif_calls {
    int (*create)(l2mcast *mcast, interface *ifp, uint32_t su_id);
    int (*del)(l2mcast *mcast, interface *ifp, uint32_t su_id);
    int (*enable)(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id);
    // Re-evaluation of a VLAN interface's record (update mode 14 while snooping runs on it).
    int (*update)(l2mcast *mcast, interface *vifp);
    // The port's record stops under the VLAN interface's (update mode 5).
    int (*disable)(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id);
};
extern mcdb_igif_calls mcdb_igif;
// Puts the default calls back.
void mcdb_igif_calls_reset();
int mcdb_igmp_if_update(l2mcast *mcast, interface *vifp);
// Starting a VLAN interface's record starts every member record it knows: those of members
// (but `keep`) that are down or not forwarding stop again.
void mcdb_vlan_idle_members_stop(mcdb_master *master, interface *vifp, interface *keep,
                                 uint32_t su_id);
int mcdb_igmp_if_disable(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id);
