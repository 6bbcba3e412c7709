// Interface records: the library-wide interface table (by ifindex, by name, in natural name
// order), interface and address records and name forms (the table and hook slot types are in
// lib/base/lib_globals.h, where the record embeds them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/lib_globals.h"
#include "lib/net/prefix.h"

struct route_table;
struct list;
struct hash;
struct interface;
struct connected;
struct vr;
struct vrf;

// Linux interface flags the library reads.
inline constexpr uint32_t IFF_FLAG_UP = 0x1;
inline constexpr uint32_t IFF_FLAG_LOOPBACK = 0x8;
inline constexpr uint32_t IFF_FLAG_RUNNING = 0x40;

inline constexpr uint16_t IF_HW_TYPE_VLAN = 7;

// Per-port IGMP snooping bits of interface::igmp_port.
inline constexpr uint8_t IF_IGMP_PORT_DROP_REPORT = 0x1;
inline constexpr uint8_t IF_IGMP_PORT_DROP_QUERY = 0x2;
inline constexpr uint8_t IF_IGMP_PORT_AUTH = 0x4;
inline constexpr size_t IF_NAME_MAX = 32;  // characters of a name, without the NUL
inline constexpr uint32_t IF_NAME_HASH_SIZE = 1024;

struct interface {
    char name[IF_NAME_MAX + 1];   // internal form, NUL-terminated; must stay the first field
    char name2[IF_NAME_MAX + 1];  // the link message's second name
    uint32_t ifindex;             // 0 until the interface daemon gives one
    uint32_t field_mask;          // presence bits of the last applied link message, bit 0 clear
    uint32_t flags;               // IFF_FLAG_*
    uint32_t status;
    uint32_t metric;
    uint32_t mtu;
    uint32_t link_tlv17;
    uint16_t hw_type;  // IF_HW_TYPE_VLAN marks a VLAN interface
    uint8_t hw_addr[20];
    uint32_t hw_addr_len;
    double bandwidth;
    uint8_t bandwidth_byte;
    uint32_t link_up_trap;    // SNMP link traps: 1 enabled, 2 disabled, 0 never set
    uint32_t link_down_trap;  // (1 at creation)
    char *desc;               // owned; NULL when empty
    connected *ifc_ipv4;      // head of the IPv4 addresses, ascending
    connected *ifc_ipv6;      // head of the IPv6 addresses, ascending
    void *info;               // the daemon's per-interface record; NULL when none
    struct vr *vr;            // NULL when in no VR
    struct vrf *vrf;          // NULL when in no VRF
    uint16_t lacp_key_flag;
    uint16_t lacp_agg_update_flag;
    uint32_t lacp_agg_key;
    uint8_t layer;      // 1 layer-2 port, 0 layer-3 interface
    uint8_t igmp_port;  // IF_IGMP_PORT_*: per-port snooping settings, kept without an IGMP record
    // The IGMP engine's records of this interface by service-unit id (mcdbd/igmp/igmp_if.cpp),
    // so that a lookup among a switch's hundreds of thousands of records reads one small array.
    void *igmp_igifs;
};
// The name hash and the list compare read a record as its name.
static_assert(offsetof(interface, name) == 0);

// One address of an interface.
struct connected {
    connected *next;
    connected *prev;
    interface *ifp;
    uint8_t family;  // AF_PREFIX_INET or AF_PREFIX_INET6
    uint8_t flags;   // from the address message
    prefix *address;
    prefix *destination;
    prefix *extra;  // owned; nothing fills it
};

// ---- names ----

// Hash of a name; NULL gives 0.
uint32_t if_name_hash(const char *name);
// 1 when both are NULL or equal strings, else 0.
int if_name_equal(const char *a, const char *b);
// Natural order: rank of the first letter in "fgxcpsv", prefix before the first digit
// (case-insensitive), first number, then the number after a '.'.
int if_name_cmp(const char *a, const char *b);
// List compare of two interface records by if_name_cmp.
int if_list_name_cmp(void *a, void *b);
// "vlan0.N" (any case) -> "vlanN", lower-cased; the caller frees. NULL for NULL.
char *if_name_to_display(const char *name);
// Lower-cased internal form: "vlanN" -> "vlan0.N"; the caller frees. NULL for NULL.
char *if_name_from_display(const char *name);

// ---- table ----

// Sets up the table embedded in g (clears it first). 0, or RESULT_ERROR.
int if_master_init(lib_globals *g);
// Deletes every interface, then frees the table's indexes. Safe on a table never set up.
void if_master_finish(lib_globals *g);

interface *if_lookup_by_name(if_master *ifm, const char *name);
interface *if_lookup_by_index(if_master *ifm, uint32_t ifindex);
// The first interface of the table (in ifindex order) that holds the address, else NULL.
interface *if_lookup_by_ipv4_address(route_table *ifindex_table, const uint8_t *addr4);
interface *if_lookup_by_ipv6_address(route_table *ifindex_table, const uint8_t *addr16);
int if_is_running(const interface *ifp);
// 1 when the interface gets no hook calls: no VR, or its VR is withheld.
int if_is_withheld(const interface *ifp);

// The record of the name, created (and if_add_hook called) when absent.
interface *if_get_by_name(if_master *ifm, const char *name);
// Takes the interface out of its VR and every index, calls if_delete_hook, frees it.
void if_delete(if_master *ifm, interface *ifp);
// Gives the record a new name and re-keys it in the name hash and the sorted lists. The only
// way to change a name. 0; RESULT_ERROR when another record has that name (nothing changes).
int if_rename(if_master *ifm, interface *ifp, const char *name);

// The key of an ifindex in every ifindex table.
void if_index_prefix(uint32_t ifindex, prefix *p);
// Stores ifp under ifindex unless the node already holds an interface (that one is kept).
void if_index_table_add(route_table *table, uint32_t ifindex, interface *ifp);
void if_index_table_remove(route_table *table, uint32_t ifindex);
// The interface an ifindex table holds under ifindex, or under the least ifindex above it;
// NULL when none. O(32) each: what a walk in ifindex order steps with.
interface *if_index_table_lookup(route_table *table, uint32_t ifindex);
interface *if_index_table_after(route_table *table, uint32_t ifindex);

// ---- addresses ----

connected *connected_new();
void connected_free(connected *ifc);
// The first record whose address is the same prefix, else NULL.
connected *if_connected_lookup(connected *head, const prefix *p);
// Links ifc into its family's list before the first greater address (equal ones keep order).
void if_connected_insert(interface *ifp, connected *ifc);
// Unlinks ifc from its interface's list (the record stays).
void if_connected_unlink(interface *ifp, connected *ifc);
// Removes every address from the VRF's tables (when in a VRF) and frees it.
void if_connected_remove_all(interface *ifp);

// 1 unless all six bytes equal fill, then 0.
int mac_differs_from_fill(const uint8_t *mac, uint8_t fill);
// memcmp of two 4-byte values.
int addr4_memcmp(const void *a, const void *b);
