// The multicast database's model of the layer-2 topology: masters, bridges, spanning-tree
// instances, VLANs, ports, per-interface records and the per-VLAN snooping configuration.
#pragma once

#include <cstddef>
#include <cstdint>

struct lib_globals;
struct vr;
struct interface;
struct list;
struct avl_tree;
struct ptree;
struct thread;
struct lib_msgbuf;
struct mcast4_igmp_instance;
struct mcast4_igmp_svc_reg;
struct mcdb_static_port_conf;  // IGMP static groups of one port (starts with its char[32] name)

inline constexpr size_t MCDB_BRIDGE_NAME_LEN = 16;   // significant characters
inline constexpr size_t MCDB_VLAN_IF_NAME_LEN = 32;  // significant characters
inline constexpr size_t MCDB_MROUTER_NAME_LEN = 32;  // compared characters
inline constexpr uint8_t MCDB_PORT_STATE_FORWARDING = 4;

// mcdb_master::pending_flags
inline constexpr uint8_t MCDB_PENDING_REPORT_SUPPRESS_OFF = 0x08;
// mcdb_master::log_flags
inline constexpr uint8_t MCDB_LOG_ERRORS = 0x80;

// l2if::flags
inline constexpr uint8_t L2IF_ENABLED = 0x01;
inline constexpr uint8_t L2IF_PORT_IGIFS_CREATED = 0x02;

// mcdb_vlan_config::flags
inline constexpr uint16_t MCDB_VCONF_IN_USE = 0x0002;
inline constexpr uint16_t MCDB_VCONF_SNOOP_ENABLED = 0x0004;
inline constexpr uint16_t MCDB_VCONF_SNOOP_DISABLED = 0x0008;
inline constexpr uint16_t MCDB_VCONF_QUERIER = 0x0010;
inline constexpr uint16_t MCDB_VCONF_FAST_LEAVE = 0x0020;
inline constexpr uint16_t MCDB_VCONF_REPORT_SUPPRESS_OFF = 0x0040;
inline constexpr uint16_t MCDB_VCONF_MROUTERS = 0x0080;
inline constexpr uint16_t MCDB_VCONF_STATIC_GROUPS = 0x0100;
inline constexpr uint16_t MCDB_VCONF_INITIAL = MCDB_VCONF_IN_USE | MCDB_VCONF_SNOOP_DISABLED;

struct l2mcast;

// One per VR (only VR 0 has one); hung on vr::proto.
struct mcdb_master {
    struct vr *vr;
    lib_globals *globals;
    l2mcast *mcast;         // NULL while the master has no bridge
    list *bridges;          // mcdb_bridge, in order of creation
    list *bridge_configs;   // mcdb_bridge_config, created on demand
    uint8_t pending_flags;  // MCDB_PENDING_*: applied when the IGMP instance is created
    uint32_t owner_word;    // configured IGMP snooping debug bits
    uint32_t debug_word;    // IGMP snooping debug bits in force
    uint8_t log_flags;      // MCDB_LOG_ERRORS
    uint8_t cos;            // class of service of snooping frames; 0 = not set
};

// The multicast side of a master: created by the first bridge, freed with the last.
struct l2mcast {
    mcdb_master *master;
    lib_msgbuf *rx_buf;  // the two buffers of mcdb_globals
    lib_msgbuf *tx_buf;
    mcast4_igmp_instance *igmp;
    mcast4_igmp_svc_reg *svc;
    uint32_t unknown_mcast;  // 1 = discard
};

struct mcdb_bridge {
    mcdb_master *master;
    char name[MCDB_BRIDGE_NAME_LEN + 1];  // the bridge number in decimal
    uint8_t type;
    avl_tree *ports;      // l2if of the member ports, by the port's ifindex
    avl_tree *instances;  // mcdb_bridge_instance, by id
    avl_tree *vlans;      // mcdb_vlan, by vid
    // The name's number, parsed on first use (the name never changes): see mcdb_bridge_number.
    uint32_t number;
    uint8_t number_known;
};

struct mcdb_bridge_instance {
    mcdb_bridge *bridge;
    thread *tcn_event;  // pending topology-change event
    avl_tree *vlans;    // the mcdb_vlan records mapped here, by vid
    uint16_t id;
};

// The member ports of a VLAN: their interface records in ifindex order, in one array (a VLAN has
// tens of ports; a tree node per (port, VLAN) cost more than the pointer it holds).
struct mcdb_port_set {
    interface **at;
    uint32_t count;
    uint32_t cap;
};
// Adds ifp in ifindex order: 0, or -1 when a member with its ifindex is there already.
int mcdb_port_set_add(mcdb_port_set *s, interface *ifp);
// Removes the member with ifp's ifindex: 0, or -1 when none.
int mcdb_port_set_remove(mcdb_port_set *s, const interface *ifp);
interface *mcdb_port_set_find(const mcdb_port_set *s, uint32_t ifindex);
void mcdb_port_set_clear(mcdb_port_set *s);

struct mcdb_vlan {
    interface *vlan_ifp;    // NULL until the VLAN interface is known
    mcdb_port_set members;  // interface records of the member ports, by ifindex
    uint16_t vid;
    uint16_t instance;
    uint8_t l3_igmp;  // 1 while the multicast RIB server reports IGMP on the VLAN interface
    char name[MCDB_VLAN_IF_NAME_LEN + 1];
};

struct l2port;

// One per library interface, on interface::info.
struct l2if {
    mcdb_bridge *bridge;
    l2port *port;       // set on a bridge port
    mcdb_vlan *vlan;    // set on a VLAN interface
    uint8_t flags;      // L2IF_*
    list *agg_members;  // on a port-channel: u32 member ifindexes (stored in the pointers)
};

struct mcdb_grec;

// A port's group records by (su-id, group): chains of records (linked through the records
// themselves) in a power-of-two number of slots, at most one record per slot on average. Empty
// and without slots when zero-filled; mcdb_grec_sorted gives the records in key order.
struct mcdb_grec_table {
    mcdb_grec **slot;
    uint32_t mask;  // slots - 1
    uint32_t count;
};

struct l2port {
    interface *ifp;
    avl_tree *instances;     // port_inst, by id
    uint32_t vlan_map[128];  // bit (vid % 32) of word vid / 32
    mcdb_grec_table groups;  // mcdb_grec
};

struct port_inst {
    uint16_t id;
    uint8_t state;  // MCDB_PORT_STATE_FORWARDING or not forwarding
};

struct mcdb_bridge_config {
    uint32_t bridge;  // bridge number
    avl_tree *vlans;  // mcdb_vlan_config, by vid
};

struct mcdb_vlan_config {
    uint16_t vid;
    uint16_t flags;          // MCDB_VCONF_*
    uint32_t querier_addr;   // network byte order
    avl_tree *mrouters;      // static multicast-router port names (owned char *)
    avl_tree *static_ports;  // mcdb_static_port_conf, by name
};

// ---- service-unit ids and VLAN interface names ----

constexpr uint32_t mcdb_su_id(uint32_t bridge, uint32_t vid)
{
    return (vid & 0xfffu) | (vid & 0xfffu) << 12 | bridge << 24;
}
constexpr uint16_t mcdb_su_id_vid(uint32_t su_id)
{
    return static_cast<uint16_t>((su_id >> 12) & 0xfffu);
}
constexpr uint32_t mcdb_su_id_bridge(uint32_t su_id)
{
    return su_id >> 24;
}

// The VLAN interface name of (bridge, vid) into buf; the form depends on the bridge's type and
// name. Returns snprintf's result.
int mcdb_vlan_if_name(char *buf, size_t size, const mcdb_bridge *bridge, uint16_t vid);
// "vlanB.V" -> bridge B and vid V. 0, or -1 when the name does not begin with "vlan".
int mcdb_vlan_if_name_parse(const char *name, uint32_t *bridge, uint16_t *vid);
// The su-id of a VLAN interface name; 0 for a name that is not one.
uint32_t mcdb_vlan_if_su_id(const char *name);

// ---- VLAN map ----

inline bool l2port_vlan_test(const l2port *p, uint16_t vid)
{
    return vid < 4096 && (p->vlan_map[vid / 32] >> (vid % 32) & 1u);
}
inline void l2port_vlan_set(l2port *p, uint16_t vid)
{
    if (vid < 4096) p->vlan_map[vid / 32] |= 1u << (vid % 32);
}
inline void l2port_vlan_clear(l2port *p, uint16_t vid)
{
    if (vid < 4096) p->vlan_map[vid / 32] &= ~(1u << (vid % 32));
}

// ---- logging ----

// The daemon-wide IGMP snooping debug switch (set by the debug commands).
extern bool mcdb_debug_on;
// The current VR's master (NULL when none).
mcdb_master *mcdb_current_master();
// Error line when error logging is on in the current VR's master.
#define MCDB_LOG_ERR(fmt, ...) mcdb_log_err(__FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
// The same as from fn: a lookup shared by several handlers logs under the handler's name.
#define MCDB_LOG_ERR_AS(fn, fmt, ...) mcdb_log_err(__FILE__, __LINE__, fn, fmt, ##__VA_ARGS__)
// Debug line "<file>[<line>]: <function>() ..." when the debug switch is on.
#define MCDB_LOG_DEBUG(fmt, ...) mcdb_log_debug(__FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__)
void mcdb_log_err(const char *file, int line, const char *fn, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void mcdb_log_debug(const char *file, int line, const char *fn, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// ---- records: compare functions of the trees ----

int mcdb_bridge_port_cmp(void *a, void *b);       // l2if by port ifindex
int mcdb_br_instance_cmp(void *a, void *b);       // mcdb_bridge_instance by id
int mcdb_vlan_cmp(void *a, void *b);              // mcdb_vlan by vid
int mcdb_port_inst_cmp(void *a, void *b);         // port_inst by id
int mcdb_vlan_config_cmp(void *a, void *b);       // mcdb_vlan_config by vid
int mcdb_mrouter_name_cmp(void *a, void *b);      // char * over 32 characters
int mcdb_static_port_conf_cmp(void *a, void *b);  // by the leading char[32] name

// ---- lookups and get-or-create ----

mcdb_bridge *mcdb_bridge_lookup(mcdb_master *master, const char *name);
// The bridge's number (its name in decimal, as strtoul reads it), parsed once.
uint32_t mcdb_bridge_number(mcdb_bridge *bridge);
mcdb_bridge_instance *mcdb_get_br_instance(mcdb_bridge *bridge, uint16_t id);
// Without creating.
mcdb_bridge_instance *mcdb_br_instance_lookup(mcdb_bridge *bridge, uint16_t id);
port_inst *mcdb_get_port_instance(l2port *port, uint16_t id);
port_inst *mcdb_port_instance_lookup(l2port *port, uint16_t id);
mcdb_vlan *mcdb_vlan_lookup(mcdb_bridge *bridge, uint16_t vid);
// The l2if of the bridge's port with this ifindex.
l2if *mcdb_bridge_port_lookup(mcdb_bridge *bridge, uint32_t ifindex);
// The member interface of the VLAN with this ifindex.
interface *mcdb_vlan_member_lookup(mcdb_vlan *vlan, uint32_t ifindex);

mcdb_bridge_config *mcdb_bridge_config_lookup(list *configs, uint32_t bridge);
mcdb_bridge_config *mcdb_create_bridge_config(mcdb_master *master, uint32_t bridge);
mcdb_vlan_config *mcdb_create_vlan_config(mcdb_bridge_config *bc, uint16_t vid);
mcdb_vlan_config *mcdb_get_vlan_config(mcdb_master *master, uint32_t bridge, uint16_t vid);
mcdb_vlan_config *mcdb_find_vlan_config(uint32_t bridge, uint16_t vid);
void mcdb_delete_vlan_config(mcdb_master *master, uint32_t bridge, uint16_t vid);

// The l2if of an interface (NULL when none).
l2if *mcdb_l2if(const interface *ifp);

// ---- master ----

// Creates VR 0's master when the VR has none (hooks the access-list changes). 0 or RESULT_ERROR.
int mcdb_master_init(lib_globals *g);
// Deletes every bridge of VR 0's master, frees it and clears the VR's pointer.
void mcdb_master_finish(lib_globals *g);
