// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// Snooping API: settings from the operator commands and the interface-daemon handlers, the
// interface calls of the multicast database, static groups and host access. Every operation
// works on the current VR and returns 0 or a negative code of ovra_error_codes.
#pragma once

#include <cstdint>

struct interface;
struct l2mcast;
struct igif;
struct mcast4_igmp_instance;
struct mcdb_vlan_config;
struct cli_context;
struct connected;
struct prefix;
struct ptree;
struct ptree_node;
struct thread;
struct vr;
struct access_list;
struct access_filter;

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
// An entry with neither answer time nor lifetime is a request still awaiting its answer; the
// access check keeps one per host and group so that a request goes out at most every
// IGMP_ACCESS_RESEND_SECONDS.
inline constexpr uint32_t IGMP_ACCESS_RESEND_SECONDS = 20;
inline bool igmp_access_host_pending(const igmp_access_host *e)
{
    return e->answered == 0 && e->lifetime == 0;
}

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

// ==== additions: the rest of the snooping API ====

// The operator text of a code: "" for 0, "Undefined Error Code!" for a code without text.
const char *igmp_snoop_api_error_text(int code);
// Prints "%% <text>\n" for a non-zero code; 1 for a negative code, else 0.
int igmp_snoop_api_error_print(cli_context *ctx, int code);

// ---- VLAN-interface operations (the VLAN interface's name) ----
int igmp_snoop_api_if_snooping_set(const char *vif_name);
int igmp_snoop_api_if_snooping_unset(const char *vif_name);
int igmp_snoop_api_if_fast_leave_set(const char *vif_name);
int igmp_snoop_api_if_fast_leave_unset(const char *vif_name);
int igmp_snoop_api_if_mrouter_set(const char *vif_name, const char *port_name);
int igmp_snoop_api_if_querier_set(const char *vif_name);
int igmp_snoop_api_if_querier_unset(const char *vif_name);
int igmp_snoop_api_if_report_suppress_set(const char *vif_name);
int igmp_snoop_api_if_report_suppress_unset(const char *vif_name);
// Forces IGMP version 2 on the VLAN.
int igmp_snoop_api_if_igmp_version_set(const char *vif_name);
int igmp_snoop_api_if_igmp_version_unset(const char *vif_name);
// addr: IPv4, network byte order.
int igmp_snoop_api_if_set_report_source_address(const char *vif_name, uint32_t addr);
int igmp_snoop_api_if_unset_report_source_address(const char *vif_name);

// ---- port operations (the port's name) ----
int igmp_snoop_api_if_drop_report_set(const char *port_name);
int igmp_snoop_api_if_drop_report_unset(const char *port_name);
int igmp_snoop_api_if_drop_query_set(const char *port_name);
int igmp_snoop_api_if_drop_query_unset(const char *port_name);
int igmp_snoop_api_if_auth_enable_set(const char *port_name);
int igmp_snoop_api_if_auth_enable_unset(const char *port_name);
int igmp_snoop_api_if_limit_group_set(const char *port_name, uint32_t limit);
int igmp_snoop_api_if_limit_group_unset(const char *port_name);
int igmp_snoop_api_if_access_list_set(const char *list_name, const char *port_name);
int igmp_snoop_api_if_access_list_unset(const char *list_name, const char *port_name);

// ---- global operations ----
int igmp_snoop_api_set_report_suppression();
int igmp_snoop_api_unset_report_suppression();
int igmp_snoop_auth_timeout_set(uint32_t seconds);
int igmp_snoop_api_set_cos(uint8_t cos);
int igmp_snoop_api_unset_cos();
// bits: IGMP_DEBUG_*; configure: 1 when the command runs in configure mode (the configured
// bits change too).
int igmp_snoop_api_debug_set(uint32_t bits, int configure);
int igmp_snoop_api_debug_unset(uint32_t bits, int configure);

// ---- clearing ----
// group: NULL for every group (network byte order otherwise); vlan_ifp: NULL for every igif.
int mcast4_igmp_clear(mcast4_igmp_instance *igmp, interface *vlan_ifp, const uint32_t *group);
int igmp_snoop_api_clear_group(const char *group);
int igmp_snoop_api_clear_group_if(const char *group, const char *if_name);
int igmp_snoop_api_clear_if(const char *if_name);
int igmp_snoop_api_clear_all();

// ---- igif operations on an interface (the instance of its VRF) ----
int igmp_if_snooping_set(interface *ifp);
int mcast4_igmp_if_snoop_fast_leave_unset(interface *ifp);
int mcast4_igmp_if_snoop_report_suppress_unset(interface *ifp);
int mcast4_igmp_if_snoop_version_unset(interface *ifp);
int mcast4_igmp_if_report_source_unset(interface *ifp);
// The igif of the interface alone (created when absent) in the instance of its VRF.
igif *igmp_snoop_api_if_get(interface *ifp);
// Hook of the access-list masters: a list losing its last entry leaves every port's access
// group that names it.
void igmp_snoop_access_list_delete_hook(vr *v, access_list *l, access_filter *f);
// The first IPv4 address of the interface whose prefix or destination contains host.
connected *mcast4_igmp_if_connected_match(interface *ifp, const prefix *host);

// ---- static groups ----

// One port's static groups in a VLAN (the VLAN configuration's static_ports tree).
struct mcdb_static_port_conf {
    char name[32];  // the key, compared as 32 bytes
    ptree *groups;  // mcdb_static_grec, 32-bit keys
    uint32_t group_count;
};
struct mcdb_static_grec {
    ptree_node *node;
    ptree *sources;  // mcdb_static_srec, created on first use
    uint32_t source_count;
    uint8_t no_source;  // also configured without a source
};
struct mcdb_static_srec {
    ptree_node *node;
};

// group, source: network byte order; source NULL for none.
int igmp_snoop_api_set_static_group_and_source(const char *vif_name, uint32_t group,
                                               const uint32_t *source, const char *port_name);
int igmp_snoop_api_unset_static_group_and_source(const char *vif_name, uint32_t group,
                                                 const uint32_t *source, const char *port_name);
// Applies one static membership to the port's record of the VLAN.
int igmp_snoop_if_static_group_set(mcast4_igmp_instance *igmp, interface *vifp, uint32_t group,
                                   const uint32_t *source, const char *port_name);
// The igif of the interface under the su-id the registrations give it.
igif *mcdb_lookup_igif(interface *ifp);

// ---- host access ----

// The 1-second liveness pass over the instance's access_hosts (the timer's argument).
int igmp_snooping_gr_access_timer_liveness(thread *t);
// Arms the liveness timer when it is not running.
void igmp_snooping_gr_access_timer_start(mcast4_igmp_instance *igmp);
// Stores the interface daemon's answer (verdict, lifetime the instance's access timeout) over
// the pending request of the same key, or as a new entry; a deny clears the group on the port
// unless another permit of the same port, VLAN and group holds it. Handlers may also append
// entries themselves: the liveness pass drops the pending request then and applies a deny.
// 0, MCDB_ERR_NULL_POINTER or MCDB_ERR_MALLOC_FAILED.
int igmp_snoop_access_answer(mcast4_igmp_instance *igmp, uint32_t ifindex, const uint8_t *mac,
                             uint16_t vid, uint32_t group, uint32_t verdict);
