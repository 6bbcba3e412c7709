// Named calls of the next stage (VLAN and port operations, IGMP engine, static groups, AgentX)
// and the default seam of the forwarding entries into the IGMP engine.
#include "mcdbd/mcdb_api.h"

#include "lib/base/ovra_error_codes.h"

void mcdb_bridge_delete(mcdb_master *, const char *) {}

void mcdb_vlan_to_instance_mapping(mcdb_bridge *, uint16_t, uint16_t, uint16_t) {}

int mcast4_igmp_if_snoop_querier_set(interface *)
{
    return 0;
}

int mcast4_igmp_if_snoop_querier_unset(interface *)
{
    return 0;
}

void mcdb_igmp_snoop_access_list_hooks_set(vr *) {}

void mcdb_igmp_static_port_conf_delete(void *) {}

mcdb_igmp_ops mcdb_igmp = {mcast4_igmp_if_lookup, mcast4_igmp_if_is_mrouter,
                           mcdb_is_single_igmp_entry};

void mcdb_igmp_ops_reset()
{
    mcdb_igmp = {mcast4_igmp_if_lookup, mcast4_igmp_if_is_mrouter, mcdb_is_single_igmp_entry};
}
