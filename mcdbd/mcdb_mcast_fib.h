// Multicast forwarding entries of the bridge ports: group and source records per port, the
// Include/Exclude actions that turn membership changes into group entry messages (214/215),
// the multicast-router port message and the per-(VLAN, group) port bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>

struct interface;
struct list;
struct ptree;
struct ptree_node;
struct l2if;
struct l2port;
struct mcdb_bridge;
struct mcdb_grec_table;

inline constexpr uint8_t MCDB_AF_INET = 2;
inline constexpr uint32_t MCDB_SOURCE_KEY_BITS = 32;

// Filter modes of a group record and of a membership event.
enum : uint32_t {
    MCDB_FILTER_INVALID = 0,
    MCDB_FILTER_INCLUDE = 1,
    MCDB_FILTER_EXCLUDE = 2,
};

// Mode field of the group entry message.
enum : uint16_t {
    MCDB_ENTRY_FORWARD = 0,  // the source, or every source for 0.0.0.0
    MCDB_ENTRY_BLOCK = 1,    // block the source
};

inline constexpr uint32_t MCDB_GROUP_MSG_BODY_LEN = 33;  // without the port ifindexes
inline constexpr uint16_t MCDB_GROUP_MSG_FLAGS = 0x0405;

struct mcdb_grec {
    struct l2if *l2if;  // the port's record
    // mcdb_srec, by 32-bit source address; made with the first source (most records, of
    // Exclude {} memberships, never have one).
    ptree *sources;
    // Group entry messages of this record the data-plane process refused or never answered
    // (mcdb_fib_pending, in sending order, one per entry): the record is not programmed while
    // any wait, and they are sent again on the record's next change.
    list *pending;
    mcdb_grec *next;  // in the port's group table (l2port::groups)
    uint32_t su_id;
    uint32_t group;  // network byte order
    uint32_t source_count;
    uint8_t mode;  // MCDB_FILTER_*
    uint8_t family;
    uint16_t in_flight;  // its group entry messages whose answers have not been read yet
};

struct mcdb_fib_pending {
    uint16_t type;  // 214 or 215
    uint16_t mode;
    uint16_t vid;
    uint32_t source;
    uint32_t ifindex;
};

// Whether every group entry message of the record was answered and accepted.
bool mcdb_grec_programmed(const mcdb_grec *grec);
// Sends the record's waiting messages again, in order (the answers of its messages in flight
// are read first); those accepted are forgotten.
void mcdb_grec_retry(mcdb_grec *grec);

inline constexpr uint16_t MCDB_SREC_PRESENT = 0x0001;

struct mcdb_srec {
    mcdb_grec *grec;
    ptree_node *node;  // its key is the source address (network byte order)
    uint16_t flags;
};

// Addresses are IPv4 in network byte order throughout.
uint32_t mcdb_srec_addr(const mcdb_srec *srec);
uint32_t mcdb_grec_group(const mcdb_grec *grec);
uint32_t mcdb_grec_su_id(const mcdb_grec *grec);

// ---- data-plane messages ----

// Body of a 214/215 into buf (33 + 4 x nports bytes); returns the length or 0 when buf is short.
size_t mcdb_group_msg_body_encode(uint8_t *buf, size_t size, const char *bridge, uint32_t source,
                                  uint32_t group, uint16_t mode, uint16_t vid,
                                  const uint32_t *ports, uint32_t nports);
// 214 / 215 for one port on the command channel, in flight with the other requests of the
// callback (hallink_talk_pipelined, its result not heard): 0 when sent, -1 when not; outside a
// callback the talk result.
int mcdb_hal_mcast_group_add(const char *bridge, uint32_t source, uint32_t group, uint16_t mode,
                             uint16_t vid, uint32_t ifindex);
int mcdb_hal_mcast_group_delete(const char *bridge, uint32_t source, uint32_t group, uint16_t mode,
                                uint16_t vid, uint32_t ifindex);
// 220 for the port, or for each member of an aggregated port ("po..", "sa..").
int mcdb_hal_mrouter_port_set(interface *ifp, l2if *port, uint16_t vid, uint32_t ifindex,
                              uint8_t state);

// ---- source records ----

mcdb_srec *mcdb_srec_lookup(mcdb_grec *grec, uint32_t source);
mcdb_srec *mcdb_srec_create(mcdb_grec *grec, uint32_t source);
void mcdb_srec_delete(mcdb_srec *srec);
void mcdb_srec_unmark_all(mcdb_grec *grec);

// ---- group records ----

mcdb_grec *mcdb_grec_lookup(l2port *port, uint32_t su_id, uint32_t group);
// The port's group records in (su-id, group) order (the group compared as a number in network
// byte order), as an array the caller frees; NULL when there is none.
mcdb_grec **mcdb_grec_sorted(const l2port *port, uint32_t *count);
// Frees the table's slots; its records must have been deleted.
void mcdb_grec_table_free(mcdb_grec_table *table);
// Router-port 215s when it was the VLAN's only holder, then frees the record and its sources
// (waiting messages get one last try; those still refused are logged and forgotten).
void mcdb_grec_delete(mcdb_grec *grec);
// Deletes every group record of the port.
void mcdb_grec_delete_all(l2if *port);

using mcdb_fib_action_fn = int (*)(mcdb_bridge *bridge, uint8_t family, uint32_t group,
                                   uint32_t su_id, interface *port, uint32_t nsrc,
                                   const uint32_t *srcs, uint32_t event_mode, mcdb_grec *grec);
int mcdb_action_include(mcdb_bridge *bridge, uint8_t family, uint32_t group, uint32_t su_id,
                        interface *port, uint32_t nsrc, const uint32_t *srcs, uint32_t event_mode,
                        mcdb_grec *grec);
int mcdb_action_exclude(mcdb_bridge *bridge, uint8_t family, uint32_t group, uint32_t su_id,
                        interface *port, uint32_t nsrc, const uint32_t *srcs, uint32_t event_mode,
                        mcdb_grec *grec);
// Indexed by the record's mode; [0] answers RESULT_ERROR.
extern const mcdb_fib_action_fn mcdb_fib_action_table[3];

// The local-membership slot of the L2 service: gets or creates the port's group record (router
// ports of the VLAN are opened for a group new in the VLAN), sends its refused messages again,
// then runs the action of its mode.
// key_len is 32; srcs holds nsrc addresses (may be NULL when nsrc is 0).
int mcdb_mcast_igmp_lmem(void *owner, interface *port, uint32_t su_id, uint32_t mode,
                         uint32_t group, uint32_t key_len, uint32_t nsrc, const uint32_t *srcs);

// ---- port bitmaps ----

inline constexpr size_t MCDB_PORT_MAP_BYTES = 8;

struct mcdb_port_map_entry {
    uint16_t vid;
    uint32_t group;
    uint8_t map[MCDB_PORT_MAP_BYTES];
};

// The port number of an ifindex: (ifindex + 120) & 0xff (ifindex 137 is port 1).
constexpr uint32_t mcdb_port_number(uint32_t ifindex)
{
    return (ifindex + 120u) & 0xffu;
}
// Sets the port's bit (port 1 = most significant bit of byte 0); ports 0 and above 64 are
// left out. 0, or -1 when left out.
int mcdb_port_map_set(mcdb_port_map_entry *e, uint32_t ifindex);
// Port-map entries in (VLAN id, group) order: the list in that order and an index of its nodes
// by key beside it, so an entry is found, added or followed in O(log n) of the table's size.
struct mcdb_port_map_index;
struct mcdb_port_map_table {
    list *entries;  // mcdb_port_map_entry records, owned (freed with free())
    mcdb_port_map_index *index;
};
// An empty table; NULL without memory.
mcdb_port_map_table *mcdb_port_map_table_new();
void mcdb_port_map_table_free(mcdb_port_map_table *t);
// The entry of (vid, group) in the table, created and inserted in (VLAN id, group) order when
// absent.
mcdb_port_map_entry *mcdb_port_map_entry_get(mcdb_port_map_table *t, uint16_t vid, uint32_t group);
// The entry following (vid, group) in the table's order; NULL when (vid, group) is not in the
// table or is its last entry. Asked for the entry it returned last, it answers without a search.
const mcdb_port_map_entry *mcdb_port_map_entry_after(mcdb_port_map_table *t, uint16_t vid,
                                                     uint32_t group);
// Sets the bit of the port, or of each member of an aggregated port.
int mcdb_port_map_add_port(mcdb_port_map_entry *e, interface *ifp);
// The port maps of the router-side group records of each IGMP interface in igifs (igif
// records), added to entries; only the records of *group when group is not NULL. A record
// whose port is no longer known by its ifindex stops the build: -1, else 0.
int mcdb_group_port_map_build(list *igifs, mcdb_port_map_table *t, const uint32_t *group);
