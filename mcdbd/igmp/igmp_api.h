// Snooping API: settings from the operator commands and the interface-daemon handlers, the
// interface calls of the multicast database, static groups and host access. Every operation
// works on the current VR and returns 0 or a negative code of ovra_error_codes.
#pragma once

#include <cstdint>

struct interface;
struct l2mcast;
struct igif;
struct mcast4_igmp_instance;

// One host access entry (an element of the instance's access_hosts list, ordered by
// igmp_access_host_cmp): the interface daemon's verdict on (port, host, VLAN, group).
struct igmp_access_host {
    uint32_t ifindex;
    uint8_t mac[6];
    uint16_t vid;
    uint32_t group;      // network byte order
    uint32_t verdict;    // 0 refused, otherwise admitted
    uint32_t answered;   // uptime seconds of the answer
    uint32_t lifetime;   // seconds
    uint32_t requested;  // uptime seconds of the last request
};
// Orders by ifindex, MAC, VLAN id, group.
int igmp_access_host_cmp(void *a, void *b);

// ---- for the VLAN and port operations ----

// Get-or-create the igif of (interface, su-id). 0 or MCDB_ERR_*.
int mcdb_igmp_if_create(l2mcast *mcast, interface *ifp, uint32_t su_id);
// Enables the port's igif under the VLAN interface's. 0 or a negative code.
int mcdb_igmp_if_enable(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id);
// Deletes the igif of (interface, su-id). 0 or a negative code.
int mcdb_igmp_if_delete(l2mcast *mcast, interface *ifp, uint32_t su_id);

// Removes a static multicast-router port of a VLAN interface.
int igmp_snoop_api_if_mrouter_unset(const char *vif_name, const char *port_name);
// Removes every static group of the port in the VLAN.
int igmp_snoop_api_l2intf_static_grp_clear(const char *vif_name, const char *port_name);
// The group clear of one igif (group NULL: all), force 1 clears static records too.
// (declared in igmp.h: mcast4_igmp_if_clear)

// ---- host access ----

// Message 392 to the interface daemon. 0 or MCDB_ERR_MSG_SEND_FAILED.
int igmp_snoop_access_request_send(uint16_t vid, uint32_t ifindex, const uint8_t *mac,
                                   uint32_t addr);
