// Calls of the multicast database into the IGMP snooping glue (start, registration, querier,
// access-list hooks, static groups), and the seam through which the forwarding entries reach
// the engine's IGMP interfaces.
#pragma once

#include <cstdint>

#include "mcdbd/mcdb_vlan.h"

struct lib_globals;
struct vr;
struct interface;
struct l2mcast;
struct mcdb_master;
struct mcdb_bridge;
struct igif;
struct mcast4_igmp_instance;
struct mcast4_igmp_svc_reg;

// VLAN and port operations: mcdbd/mcdb_vlan.h.

// ---- the snooping glue (mcdbd/igmp/igmp_svc.cpp, igmp_api.cpp, igmp_static.cpp) ----

// IGMP start of a VR's l2mcast: the instance (or the VRF hook's), debug words, the VRF's
// get-instance hook and the L2 service registration. 0 or RESULT_ERROR.
int mcdb_igmp_snoop_init(l2mcast *mcast);
// Deregistration and instance teardown (the last bridge of the VR is gone).
void mcdb_mcast_igmp_uninit(l2mcast *mcast);
// The L2 service registration with its snooping stream; NULL without an instance.
mcast4_igmp_svc_reg *mcdb_igmp_svc_reg(mcast4_igmp_instance *igmp, l2mcast *mcast);
// Snooping querier on / off on a VLAN interface.
int mcast4_igmp_if_snoop_querier_set(interface *vifp);
int mcast4_igmp_if_snoop_querier_unset(interface *vifp);
// Hangs the access-list change hook on the VR's three access-list tables (mcdbd/mcdb_api.cpp).
void mcdb_igmp_snoop_access_list_hooks_set(vr *v);
// Frees one mcdb_static_port_conf with its groups and sources.
void mcdb_igmp_static_port_conf_delete(void *conf);
// 1 when no other member of the VLAN's IGMP interface holds the group (also when arguments or
// records are missing; mcdbd/igmp/igmp_svc.cpp). Read from the holders of (su-id, group), not
// from a walk over the VLAN's ports.
int mcdb_is_single_igmp_entry(mcast4_igmp_instance *igmp, interface *port, uint32_t group,
                              uint32_t su_id);
// AgentX: the session words of the library globals (socket -1, module list, counters;
// mcdbd/mcdb_agentx.cpp).
void mcdb_agentx_words_init(lib_globals *g);

// ---- the seam of the forwarding entries into the IGMP engine ----

// Tests install their own; by default they are the engine's mcast4_igmp_if_lookup,
// mcast4_igmp_if_is_mrouter, mcdb_is_single_igmp_entry and mcast4_igmp_mrouter_ports
// (mcdbd/igmp/igmp.h).
struct mcdb_igmp_ops {
    igif *(*if_lookup)(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id);
    int (*if_is_mrouter)(const igif *ifg);
    int (*is_single_entry)(mcast4_igmp_instance *igmp, interface *port, uint32_t group,
                           uint32_t su_id);
    // The interfaces of the service unit's multicast-router ports: up to max into out, in no
    // fixed order; the number there is.
    uint32_t (*mrouter_ports)(mcast4_igmp_instance *igmp, uint32_t su_id, interface **out,
                              uint32_t max);
};
extern mcdb_igmp_ops mcdb_igmp;
// Puts the engine calls back.
void mcdb_igmp_ops_reset();
