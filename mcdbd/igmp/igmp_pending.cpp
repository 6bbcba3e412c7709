// Engine calls that later stages fill: static groups, host access and access-list
// re-evaluation. Each answers as noted so that the records around them work.
#include "lib/base/ovra_error_codes.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

// Static groups: nothing is configured.
int mcdb_igmp_static_grp_apply(void *, const uint32_t *, igif *)
{
    return RESULT_ERROR;
}

// Static group mode: none, the mode is left as it is.
int mcdb_igmp_get_static_grp_mode(interface *, const char *, uint32_t, uint32_t *)
{
    return 0;
}

// Host access: every host is admitted.
int igmp_snooping_gr_access_check(uint16_t, uint32_t, void *, uint32_t)
{
    return 0;
}

int igmp_snoop_report_suppression_disable(mcast4_igmp_instance *)
{
    return 0;
}

int mcast4_igmp_if_access_list_update(igif *)
{
    return 0;
}

// ---- snooping API for the VLAN and port operations ----
#include "mcdbd/igmp/igmp_api.h"

int igmp_access_host_cmp(void *, void *)
{
    return 0;
}

int mcdb_igmp_if_create(l2mcast *, interface *, uint32_t)
{
    return 0;
}

int mcdb_igmp_if_enable(l2mcast *, interface *, interface *, uint32_t)
{
    return 0;
}

int mcdb_igmp_if_delete(l2mcast *, interface *, uint32_t)
{
    return 0;
}

int igmp_snoop_api_if_mrouter_unset(const char *, const char *)
{
    return 0;
}

int igmp_snoop_api_l2intf_static_grp_clear(const char *, const char *)
{
    return 0;
}

int igmp_snoop_access_request_send(uint16_t, uint32_t, const uint8_t *, uint32_t)
{
    return 0;
}
