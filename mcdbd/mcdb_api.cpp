// The access-list hooks of IGMP snooping and the default seam of the forwarding entries into the
// IGMP engine.
#include "mcdbd/mcdb_api.h"

#include <initializer_list>

#include "lib/base/ovra_error_codes.h"
#include "lib/filter/access_list.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"

// The snooping querier calls (mcast4_igmp_if_snoop_querier_set/_unset) and the static port
// configuration delete live with the snooping API in mcdbd/igmp/.

void mcdb_igmp_snoop_access_list_hooks_set(vr *v)
{
    if (v == nullptr) return;
    for (access_master *m : {v->access_ipv4, v->access_mac_ip, v->access_ipv6})
        if (m != nullptr) m->delete_hook = igmp_snoop_access_list_delete_hook;
}

mcdb_igmp_ops mcdb_igmp = {mcast4_igmp_if_lookup, mcast4_igmp_if_is_mrouter,
                           mcdb_is_single_igmp_entry, mcast4_igmp_mrouter_ports};

void mcdb_igmp_ops_reset()
{
    mcdb_igmp = {mcast4_igmp_if_lookup, mcast4_igmp_if_is_mrouter, mcdb_is_single_igmp_entry,
                 mcast4_igmp_mrouter_ports};
}
