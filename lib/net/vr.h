// VR and VRF records: the VRs of the globals' VR vector with their interface tables, the VRFs
// of a VR with their interface and connected-address tables, and interface membership.
#pragma once

#include <cstdint>

#include "lib/net/if.h"

struct lib_globals;
struct route_table;
struct list;
struct vector;
struct thread;
struct vr_host;
struct access_master;
struct prefix_master;

inline constexpr uint8_t VR_FLAG_HOST_DIR = 0x1;   // vr_delete removes the VR's host directory
inline constexpr uint8_t VR_FLAG_WITHHELD = 0x4;   // bind, unbind and interface hooks ignored
inline constexpr uint8_t VR_FLAG_NO_CONFIG = 0x8;  // no configuration request for it

inline constexpr uint32_t VRF_ID_NONE = 65535;         // not yet in the VR's VRF vector
inline constexpr uint8_t VRF_GLOBAL_INDEX_NONE = 255;  // not yet in the globals' VRF vector

// A VR's interfaces: starts with the VR itself, like the globals' if_master.
struct vr_if_table {
    vr *owner;
    route_table *ifindex_table;  // key {2, 32, ifindex}
    list *if_list;               // sorted with if_name_cmp
};

// A VRF's interfaces.
struct vrf_if_table {
    vrf *owner;
    route_table *ifindex_table;
};

// A route-map command record: a name and four function slots that nothing fills.
struct route_map_cmd {
    const char *name;
    void *fn[4];
};

// An entry of a VR's route-map list.
struct route_map_entry {
    char *name;
    list *entries;
};

struct vr {
    lib_globals *owner;
    char *name;          // owned; NULL for an unnamed VR
    uint32_t id;         // index in the globals' VR vector
    uint32_t router_id;  // IPv4 address, network byte order
    uint8_t flags;       // VR_FLAG_*
    vr_if_table if_table;
    vector *vrf_vec;  // VRFs by VRF id
    vrf *vrf_list;    // newest first
    // Records of the host settings and the filters; their own code creates and frees them.
    vr_host *host;
    access_master *access_ipv4;
    access_master *access_mac_ip;
    access_master *access_ipv6;
    prefix_master *prefix_ipv4;
    prefix_master *prefix_ipv6;
    prefix_master *prefix_orf;
    uint16_t word1;           // 1 at creation; not read
    uint16_t word2;           // 2 at creation; not read
    vector *route_map_match;  // route_map_cmd records, fixed order
    vector *route_map_set;
    list *route_map_list;  // route_map_entry records, freed with the VR
    void *proto;           // the daemon's per-VR record; NULL when none
    thread *config_timer;  // pending configuration request
};

struct vrf {
    vrf *prev;
    vrf *next;
    struct vr *vr;
    uint32_t id;           // VRF_ID_NONE until indexed
    uint8_t global_index;  // VRF_GLOBAL_INDEX_NONE until indexed
    char *name;            // owned; NULL for the VR's default VRF
    uint32_t router_id;    // IPv4 address, network byte order
    vrf_if_table if_table;
    route_table *ipv4_table;  // connected addresses: host key and subnet key
    route_table *ipv6_table;
    void *proto;  // the daemon's per-VRF record; NULL when none
    // The daemon's get-instance hook: its IGMP instance of the VRF (NULL when none or unset).
    void *(*get_instance)(vrf *f);
};

// Creates the VR, VRF and third vectors of g (1 slot each; an existing one is kept). 0 or
// RESULT_ERROR.
int vr_vectors_init(lib_globals *g);
// Deletes every VR (with its VRFs), then frees the three vectors.
void vr_vectors_finish(lib_globals *g);

// Hook slots for the VR's host-settings record, which lives in a room above this one
// (lib/cli/vr_host.h); globals creation fills them. vr_get_or_create calls the first on a new
// VR; vr_delete calls the second before freeing the VR. NULL is skipped.
using vr_host_create_fn = vr_host *(*)(vr *v);
using vr_host_delete_fn = void (*)(vr *v);
extern vr_host_create_fn vr_host_create_hook;
extern vr_host_delete_fn vr_host_delete_hook;

// Hook slots for the VR's three access-list masters, kept by the filter room above this one:
// vr_get_or_create calls the first on a new VR, vr_delete the second (which finishes the
// masters and clears the pointers). NULL is skipped.
using vr_access_fn = void (*)(vr *v);
extern vr_access_fn vr_access_create_hook;
extern vr_access_fn vr_access_finish_hook;
// The same for the VR's three prefix-list masters (IPv4, IPv6, ORF); vr_delete finishes them
// ahead of the access-list masters.
extern vr_access_fn vr_prefix_create_hook;
extern vr_access_fn vr_prefix_finish_hook;

// The VR at index id, created with its default VRF when the slot is empty.
vr *vr_get_or_create(lib_globals *g, uint32_t id);
// Moves the VR's interfaces to the default VR (or out of it, for the default VR itself),
// deletes its VRFs, clears its slot and frees it. Calls no VR hook.
void vr_delete(vr *v);
// Appends a command record to the VR's route-map match or set commands; its index.
int route_map_install_match(vr *v, route_map_cmd *cmd);
int route_map_install_set(vr *v, route_map_cmd *cmd);
vr *vr_lookup_by_id(lib_globals *g, uint32_t id);

// A new VRF at the head of the VR's list, not yet indexed. NULL when memory runs out.
vrf *vrf_create(vr *v, const char *name);
// Takes its interfaces out, clears its vector slots, unlinks and frees it.
void vrf_delete(vrf *f);
// Compares at most 13 characters; a NULL name finds the VRF without name.
vrf *vrf_lookup_by_name(vr *v, const char *name);

// Membership. Each does nothing for an ifindex it does not find.
void vr_if_add(vr_if_table *t, uint32_t ifindex);
void vr_if_remove(vr_if_table *t, uint32_t ifindex);
// As vr_if_remove, with vr_if_withdraw_hook in place of vr_if_delete_hook.
void vr_if_withdraw(vr_if_table *t, uint32_t ifindex);
void vrf_if_add(vrf_if_table *t, uint32_t ifindex);
void vrf_if_remove(vrf_if_table *t, uint32_t ifindex);

// The VRF's connected-address tables: host key, then the subnet key when the prefix is shorter.
void vrf_connected_ipv4_add(vrf *f, connected *ifc);
void vrf_connected_ipv6_add(vrf *f, connected *ifc);
void vrf_connected_ipv4_remove(vrf *f, connected *ifc);
void vrf_connected_ipv6_remove(vrf *f, connected *ifc);
