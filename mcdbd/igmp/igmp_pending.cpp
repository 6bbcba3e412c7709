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
