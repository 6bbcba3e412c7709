// The IGMP snooping engine of one VR: the instance, its IGMP interface records (one per
// interface and service-unit id), the registered services with their slots, and the group and
// source records with the local-membership notification.
//
// The seam of mcdbd/igmp/: the engine on one side, the snooping glue on the other.
//   engine  igmp.h and igmp_if, igmp_grec, igmp_fsm, igmp_hst, igmp_timer, igmp_rx, igmp_tx,
//           igmp_decode, igmp_querier (.cpp): they include the library's rooms, engine files and
//           mcdbd/lib_msgbuf.h, never a database header (mcdbd/mcdb_*.h, mcdbd/mcdbd.h) nor a
//           glue header. The engine reaches the database only through the slots of its service
//           registrations (mcast4_igmp_svc_reg below: su-id, membership, router ports, snooping
//           per VLAN, static groups, host access, access lists).
//   glue    igmp_svc, igmp_api, igmp_static, igmp_cli, igmp_show (.cpp, and the .h they have):
//           each opens with "Snooping glue". They fill the slots (igmp_svc.cpp registers the L2
//           service), hold the engine's registration and stream calls, and carry the snooping
//           API, static groups, commands and show texts, including both sides.
// The database calls the engine through this header and the mcdb_igmp seam of mcdbd/mcdb_api.h;
// the glue's slot fillers are declared near the end of this header, below the engine's calls.
// tools/check_layers.py (run by CTest) holds the engine rule and the glue list.
#pragma once

#include "lib/base/ovra_error_codes.h"
#include "lib/ds/ptree.h"
#include "lib/log/log_limit.h"
#include "lib/thread/thread.h"
#include <cstddef>
#include <cstdint>

struct lib_globals;
struct thread;
struct list;
struct avl_tree;
struct avl_node;
struct ptree;
struct ptree_node;
struct interface;
struct connected;
struct vrf;
struct vr;
struct lib_msgbuf;
struct msg_client;
struct msg_server_entry;
struct l2mcast;
struct igif;
struct mcast4_igmp_instance;
struct mcast4_igmp_svc_reg;
struct mcast4_igmp_grec;
struct igmp_holder_index;
struct mcast4_igmp_v3_rest;
struct igmp_src_flag_index;
struct igmp_mrouter_index;
struct igmp_note_index;

// Result codes: lib/base/ovra_error_codes.h (IGMP and multicast database bands).

// ---- debug bits of the instance (and their log tags) ----
enum : uint32_t {
    IGMP_DEBUG_BRIEF = 0x1,
    IGMP_DEBUG_DECODE = 0x2,
    IGMP_DEBUG_ENCODE = 0x4,
    IGMP_DEBUG_EVENTS = 0x8,
    IGMP_DEBUG_FSM = 0x10,
    IGMP_DEBUG_TIB = 0x20,
};

// ---- instance ----
inline constexpr uint16_t IGMP_INST_REPORT_SUPPRESS_OFF = 0x20;  // flags
inline constexpr uint16_t IGMP_SVC_L2 = 0x1;                     // svc_flags
inline constexpr uint16_t IGMP_SVC_L3 = 0x2;
inline constexpr uint32_t IGMP_ACCESS_TIMEOUT_DEFAULT = 600;

struct mcast4_igmp_instance {
    struct lib_globals *lib_globals;
    struct vrf *vrf;
    list *svc_regs;      // mcast4_igmp_svc_reg
    list *access_hosts;  // host access entries (freed with free())
    uint32_t access_timeout;
    thread *access_timer;
    avl_tree *igifs;  // by interface record, then su-id
    lib_msgbuf *rx_buf;
    lib_msgbuf *tx_buf;
    int32_t sock[3];                           // -1: closed; no path of this system opens them
    uint32_t allhosts, allrouters, v3routers;  // network order
    uint32_t zero_addr;
    uint16_t flags;
    uint16_t svc_flags;
    uint32_t owner_word;
    uint32_t debug;
    uint32_t global_count;  // router-side group records of every igif
    list *ssm_map;          // SSM-map entries; nothing fills it in this system
    thread *t_event;        // pending event; nothing schedules one in this system
    // The holder index of the group records (mcast4_igmp_holders).
    igmp_holder_index *holders;
    // The source-flag counts of the host side (igmp_src_flags.cpp).
    igmp_src_flag_index *src_flags;
    // The multicast-router ports (operational 0x400 or 0x800) of each service unit.
    igmp_mrouter_index *mrouters;
    // The port records of service units whose VLAN record has not started, as notes.
    igmp_note_index *notes;
    // The last member_seq handed out: members joining later get higher numbers.
    uint64_t member_seq_last;
};

// ---- service registration ----
enum : uint32_t { IGMP_SVC_TYPE_L2 = 1, IGMP_SVC_TYPE_L3 = 2 };
inline constexpr uint16_t IGMP_SVC_SOCK_OPENED = 0x1;
inline constexpr int32_t IGMP_SNOOP_RETRY_SECONDS = 5;
inline constexpr const char *IGMP_SNOOP_PATH = "/tmp/.dpl_async";

using igmp_sid_get_fn = int (*)(void *owner, interface *ifp, uint16_t vid, uint32_t *su_id);
using igmp_vif_fn = int (*)(void *owner, interface *ifp, uint32_t su_id, connected *addr, int add);
using igmp_lmem_fn = int (*)(void *owner, interface *port, uint32_t su_id, uint32_t mode,
                             uint32_t group, uint32_t key_len, uint32_t nsrc, const uint32_t *srcs);
using igmp_mfc_fn = int (*)(void *owner, int reprog, int add, uint32_t group, uint32_t source,
                            igif *in, uint32_t su_id, list *out);
using igmp_start_fn = int (*)(void *owner, igif *ifg);
using igmp_join_fn = int (*)(mcast4_igmp_instance *igmp, interface *ifp, uint32_t group, int on);
using igmp_router_port_fn = int (*)(void *owner, interface *port, uint32_t su_id, int stopped);
using igmp_if_state_fn = int (*)(interface *ifp, int up);
using igmp_vlan_state_fn = int (*)(void *owner, interface *vlan_ifp, int on);
using igmp_static_apply_fn = int (*)(void *owner, const uint32_t *group, igif *port);
using igmp_static_mode_fn = int (*)(interface *vlan_ifp, const char *port_name, uint32_t group,
                                    uint32_t *mode);
using igmp_access_check_fn = int (*)(uint16_t vid, uint32_t ifindex, void *host, uint32_t source);
// The named destination-control access list of the VR applied to a group (network order): 1
// permit, 0 deny, IGMP_ALIST_NO_MATCH when no entry matches, IGMP_ALIST_NONE when no such list.
using igmp_alist_apply_fn = int (*)(void *owner, vr *v, const char *name, uint32_t group);
inline constexpr int IGMP_ALIST_NO_MATCH = 5;
inline constexpr int IGMP_ALIST_NONE = -1;

struct mcast4_igmp_svc_reg {
    mcast4_igmp_instance *instance;
    void *owner;  // the l2mcast of the L2 service
    mcast4_igmp_svc_reg *handle;
    uint32_t type;  // IGMP_SVC_TYPE_*
    int32_t sock;   // -1 while closed
    thread *t_read;
    igmp_sid_get_fn sid_get;
    igmp_vif_fn vif;
    igmp_lmem_fn lmem;
    igmp_mfc_fn mfc;
    igmp_start_fn start;
    igmp_join_fn join;
    igmp_router_port_fn router_port;
    igmp_if_state_fn if_state;
    igmp_vlan_state_fn vlan_state;
    igmp_static_apply_fn static_apply;
    igmp_static_mode_fn static_mode;
    igmp_access_check_fn access_check;
    igmp_alist_apply_fn alist_apply;
    uint16_t flags;  // IGMP_SVC_SOCK_OPENED
    // The snooping stream of an L2 registration and its 5-second reconnect timer.
    msg_client *client;
    thread *t_retry;
    // Resets the stream when a frame stays half-received for MSG_FRAME_WAIT seconds.
    thread *t_stall;
    // Stream bytes read ahead of decoding, [rx_taken, rx_held) of rx_block, and the event that
    // continues a pass cut short by its bound.
    uint8_t *rx_block;
    uint32_t rx_block_size;
    uint32_t rx_held;
    uint32_t rx_taken;
    thread *t_more;
    // A v3 report whose records run over several passes (its frame and where its walk stands):
    // the stream reads nothing else until its last record is decoded.
    mcast4_igmp_v3_rest *v3_rest;
};

// ---- IGMP interface record ----

// config bits
enum : uint32_t {
    IGIF_CONF_L3_QUERIER = 0x1,
    IGIF_CONF_ACCESS_GROUP = 0x2,
    IGIF_CONF_GROUP_LIMIT = 0x20,
    IGIF_CONF_MROUTE_PROXY = 0x40,
    IGIF_CONF_PROXY_SERVICE = 0x80,
    IGIF_CONF_OQPI = 0x100,
    IGIF_CONF_SNOOPING = 0x1000,
    IGIF_CONF_L3 = 0x2000,
    IGIF_CONF_FAST_LEAVE = 0x4000,
    IGIF_CONF_STATIC_MROUTERS = 0x8000,
    IGIF_CONF_SNOOP_QUERIER = 0x10000,
    IGIF_CONF_REPORT_SUPPRESS_OFF = 0x20000,
    IGIF_CONF_VERSION_FORCED = 0x40000,
    IGIF_CONF_RA_STRICT = 0x80000,
    IGIF_CONF_STARTUP_COUNT = 0x100000,
    IGIF_CONF_STARTUP_INTERVAL = 0x200000,
    IGIF_CONF_OFF_LINK = 0x400000,
    IGIF_CONF_DROP_REPORTS = 0x4000000,
    IGIF_CONF_DROP_QUERIES = 0x8000000,
    IGIF_CONF_HOST_AUTH = 0x10000000,
};
// oper bits
enum : uint32_t {
    IGIF_OPER_ACTIVE = 0x1,
    IGIF_OPER_COMPAT_V1 = 0x2,
    IGIF_OPER_COMPAT_V2 = 0x4,
    IGIF_OPER_COMPAT_V3 = 0x8,
    IGIF_OPER_INHERITED = 0x10,
    IGIF_OPER_SNOOP_SVC = 0x20,
    IGIF_OPER_OUTSIDE = 0x40,
    IGIF_OPER_MFC_IN = 0x80,
    IGIF_OPER_QUERIER = 0x100,
    IGIF_OPER_SNOOPING = 0x200,
    IGIF_OPER_MROUTER_LEARNT = 0x400,
    IGIF_OPER_MROUTER_STATIC = 0x800,
    IGIF_OPER_L2 = 0x1000,
    IGIF_OPER_L3 = 0x2000,
    IGIF_OPER_VIF = 0x4000,
    IGIF_OPER_NO_RA = 0x8000,
    IGIF_OPER_HOST_FOLLOWS = 0x10000,
};
inline constexpr uint32_t IGIF_OPER_MODE = IGIF_OPER_L2 | IGIF_OPER_L3;
// aux bits
inline constexpr uint32_t IGIF_AUX_CLEARED = 0x1;
inline constexpr uint32_t IGIF_AUX_CLEAR_RUNNING = 0x2;
inline constexpr uint32_t IGIF_AUX_MROUTER_LISTED = 0x4;  // in the instance's router-port index

// The configuration block. A port record started under its VLAN record refers to the VLAN
// record's block (igif::cfg) instead of copying it, so owned names and lists have one owner.
// An entry of igif_config::assoc_ifs: an interface and its su-id (a static router port, or
// the upstream record of an mroute-proxy record).
struct igif_assoc_entry {
    interface *ifp;
    uint32_t su_id;
};

struct igif_config {
    char *access_group;
    char *imm_leave_alist;
    list *assoc_ifs;  // entries whose first word is an interface record (owned)
    uint16_t lmqc;
    uint16_t lmqi;  // milliseconds
    uint32_t group_limit;
    uint16_t startup_qi;
    uint8_t querier_robustness;
    char *limit_alist;
    uint16_t oqpi_conf;
    uint16_t qi;
    uint16_t qri;
    uint16_t version;
    uint8_t robustness;
    uint32_t config;
};

struct igif {
    igif *parent;  // a port started before its VLAN record: the VLAN record it waits on
    igif_config own;
    igif_config *cfg;  // &own, or the owner's block while inherited (oper 0x10)
    mcast4_igmp_instance *instance;
    interface *ifp;
    uint32_t su_id;
    connected *address;
    ptree *groups;       // router-side mcast4_igmp_grec, 32-bit keys
    ptree *host_groups;  // host-side mcast4_igmp_grec
    igif *owner;
    list *members;
    list *pending;
    uint32_t querier_addr;
    uint32_t snoop_querier_addr;
    thread *t_query;
    thread *t_other_querier;
    thread *t_warn;
    thread *t_v1_querier;
    thread *t_v2_querier;
    thread *t_host_report;
    thread *t_host_general_report;
    uint32_t start_time;
    uint16_t startup_left;
    uint32_t gmi;
    uint16_t qi_oper;
    uint32_t oqpi;
    uint32_t group_count;
    uint32_t v1_reports, v2_reports, v2_leaves, v3_reports;
    uint16_t v1_query_seen, v2_query_seen, v3_query_seen;
    uint8_t qrv_oper;
    uint32_t oper;
    uint32_t aux;
    uint32_t v3_query_mode;
    uint32_t *report_source;  // owned IPv4 address, network order
    // Host-side records taken out of host_groups while member counts still named them; freed
    // when their count reaches zero or with the record.
    list *zombies;
    // The record's node in the instance's igifs tree: removal and ordered insertion without key
    // compares.
    avl_node *tree_node;
    // groups and host_groups point here: the two trees live in the record.
    ptree trees_in_record[2];
    // Set when the record joins its owner's members list (always at its end): members in list
    // order have rising numbers, so records found elsewhere are put in that order by it.
    uint64_t member_seq;
};

// An igif as the consolidated upstream member of its members (the VLAN's record in snooping):
// the host-side interface, "Host-gif" in logs. Its host_groups are what it reports upstream.
using hst_igif = igif;

// members, pending and zombies of a new record all point at one shared empty list that nothing
// writes: a record gets a list of its own with its first entry. Entries are added through
// mcast4_igmp_if_list, which returns the record's own list (made on first use, NULL when it
// cannot be had).
extern list mcast4_igmp_no_list;
list *mcast4_igmp_if_list(list *&l);

// Interface modes of mcast4_igmp_if_update_mode.
enum : int {
    IGIF_UPDATE_SNOOP_ON = 4,
    IGIF_UPDATE_SNOOP_OFF = 5,
    IGIF_UPDATE_UP = 6,
    IGIF_UPDATE_CLEANUP = 7,
    IGIF_UPDATE_VERSION = 8,
    IGIF_UPDATE_SET_ADDED = 9,
    IGIF_UPDATE_SET_REMOVED = 10,
    IGIF_UPDATE_RESTART = 11,
    IGIF_UPDATE_MPROXY_REMOVED = 12,
    IGIF_UPDATE_PSVC_REMOVED = 13,
    IGIF_UPDATE_REEVALUATE = 14,
};

// ---- group and source records ----
enum mcast4_igmp_fsm_state : uint32_t {
    IGMP_FSM_INVALID = 0,
    IGMP_FSM_INCLUDE = 1,
    IGMP_FSM_EXCLUDE = 2
};

enum : uint32_t {
    IGMP_GREC_V1 = 0x1,
    IGMP_GREC_V2 = 0x2,
    IGMP_GREC_V3 = 0x4,
    IGMP_GREC_COMPAT = 0x7,
    IGMP_GREC_MFC_PROG = 0x10,
    IGMP_GREC_DIRTY = 0x20,
    IGMP_GREC_STATIC = 0x40,
    IGMP_GREC_DYNAMIC = 0x80,
    IGMP_GREC_V3_GENERAL = 0x100,
    IGMP_GREC_COMPAT_OWED = 0x200,
    IGMP_GREC_LEAVE_OWED = 0x400,
    IGMP_GREC_FROM_LEAVE = 0x800,
    IGMP_GREC_STATIC_K1 = 0x1000,
    IGMP_GREC_STATIC_K2 = 0x2000,
    IGMP_GREC_STATIC_K4 = 0x4000,
    IGMP_GREC_STATIC_K3 = 0x8000,
    IGMP_GREC_STATIC_K5 = 0x10000,
    IGMP_GREC_STATIC_KINDS = 0x1F000,
    IGMP_GREC_HOST_SKIP = 0x20000,
};
// flags2
enum : uint32_t {
    IGMP_GREC2_STATIC_NOSRC = 0x1,
    IGMP_GREC2_STATIC_SRC = 0x2,
    IGMP_GREC2_L3_JOIN = 0x8,
    IGMP_GREC2_NO_LMEM = 0x10,
    IGMP_GREC2_L3_JOIN2 = 0x20,
};

// Retransmission state and older-version host timers of a group record. Most records (a
// membership refreshed by its hosts' reports) never need them: the block is made on first use
// (igmp_rx) and freed with the record.
struct mcast4_igmp_grec_rx {
    thread *t_v1_host;
    thread *t_v2_host;
    thread *t_grp_query;
    thread *t_grp_src_query;
    thread *t_join_report;
    ptree *rexmit_tib[3];
    uint16_t rexmit_count[3];
    uint16_t grp_rexmit;
    uint16_t grp_src_rexmit;
    uint32_t report_type;
};

struct mcast4_igmp_grec {
    ptree_node *node;  // key: the group address
    struct igif *igif;
    uint32_t last_reporter;
    uint32_t created;
    uint32_t timer_value;
    // Kept beside the node (a record marked deleted has lost its node); in the padding the
    // fields above leave before the next pointer.
    uint32_t group;
    thread_timer group_timer;  // the group timer, in the record
    ptree *tib_a;
    ptree *tib_b;
    mcast4_igmp_grec_rx *rx;  // NULL until needed
    uint32_t flags;
    uint32_t flags2;
    uint16_t count_a, count_b;
    uint8_t state;  // IGMP_FSM_*
    uint8_t igr_isr_count;
    uint8_t counted;  // counted in group_count and global_count at creation
    uint8_t deleted;
};

// The record's retransmission block, made on first use (memory exhaustion ends the process).
mcast4_igmp_grec_rx *igmp_rx(mcast4_igmp_grec *g);
// The record's retransmission block for reading: an all-zero block while it has none.
const mcast4_igmp_grec_rx &igmp_rx_of(const mcast4_igmp_grec *g);

enum : uint16_t {
    IGMP_SREC_REPORT = 0x1,
    IGMP_SREC_STATIC = 0x2,
    IGMP_SREC_DYNAMIC = 0x4,
    IGMP_SREC_STATIC_K4 = 0x8,
    IGMP_SREC_STATIC_K3 = 0x20,
    IGMP_SREC_STATIC_K5 = 0x40,
};

struct mcast4_igmp_srec {
    ptree_node *node;  // key: the source address
    mcast4_igmp_grec *grec;
    uint32_t created;
    thread *t_source;
    uint16_t timer_value;
    uint16_t flags;
    // Router-side source of a port with a parent: the flag bits (0x2, 0x4) it adds to the
    // parent's source counts, with 0x1 when counted for TIB-A (igmp_src_flags.cpp).
    uint8_t counted_flags;
};

// Handed to the state machines; (count + 4) x 4 bytes or more.
struct mcast4_igmp_src_list {
    uint16_t count;
    uint16_t is_static;
    uint32_t static_kind;
    uint32_t mapped;
    uint32_t sources[];
};

// ---- instance and registrations ----

// A new instance (sockets closed, well-known groups, empty interface tree); NULL without both
// buffers.
mcast4_igmp_instance *mcast4_igmp_instance_new(lib_globals *g, vrf *f, lib_msgbuf *rx,
                                               lib_msgbuf *tx);
// Frees the interface records (every group record with them), the lists and the instance.
void mcast4_igmp_instance_free(mcast4_igmp_instance *igmp);
int mcast4_igmp_l2_svc_registered(const mcast4_igmp_instance *igmp);
uint32_t mcast4_igmp_svc_reg_get_sid(mcast4_igmp_instance *igmp, interface *ifp);
// Deregisters (type, owner); clears *reg_out when given.
int mcast4_igmp_svc_dereg(mcast4_igmp_instance *igmp, void *owner, uint32_t type,
                          mcast4_igmp_svc_reg **reg_out);

// The snooping stream: connect callback, reset (end of stream, failure) and retry timer.
int mcast4_igmp_l2_sock_connected(msg_client *c, msg_server_entry *e, int fd);
void mcast4_igmp_l2_sock_reset(mcast4_igmp_svc_reg *reg);
int mcast4_igmp_l2_sock_retry(thread *t);

// ---- interface records ----
igif *mcast4_igmp_if_get(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id);
igif *mcast4_igmp_if_get_by_if(igif *ifg);
int mcast4_igmp_if_start(igif *ifg, igif *other);
int mcast4_igmp_if_start_process(igif *ifg);
int mcast4_igmp_if_start_join(igif *ifg, mcast4_igmp_svc_reg *reg);
// The registration's VIF for the record (its VIF slot, once, with an address); 0 or the slot's
// failure.
int mcast4_igmp_if_vif_get(igif *ifg, mcast4_igmp_svc_reg *reg);
// Joins or leaves group (network byte order) on the registration's socket; the record needs an
// address. 0 (a join already made counts), the setsockopt failure, or IGMP_ERR_MALFORMED_ARG.
int mcast4_igmp_if_join_group(igif *ifg, mcast4_igmp_svc_reg *reg, uint32_t group);
int mcast4_igmp_if_leave_group(igif *ifg, mcast4_igmp_svc_reg *reg, uint32_t group);
int mcast4_igmp_if_stop(igif *ifg);
int mcast4_igmp_if_delete(igif *ifg);
void mcast4_igmp_if_free(igif *ifg);
int mcast4_igmp_if_update_mode(igif *ifg, igif *other, int mode);
int mcast4_igmp_if_snoop_update(igif *ifg, int mode);
int mcast4_igmp_if_snoop_startable(const igif *ifg);
int mcast4_igmp_if_host_compat_update(igif *ifg);
int mcast4_igmp_grp_addr_validate(uint32_t group, mcast4_igmp_instance *igmp);
int mcast4_igmp_if_static_mrouter_update(igif *ifg, int on);
int mcast4_igmp_if_host_src_flag_update(igif *ifg, uint32_t group, int set_a);
// The host-side source flags (0x2, 0x4) of the record of group in ifg, TIB-A then TIB-B, as
// mcast4_igmp_if_host_src_flag_update sets them, from the counts of the sources of the ports
// whose parent ifg is (kept as their records change: the cost does not grow with the ports);
// nothing is done while no union and no set of the record changed since the last refresh.
int mcast4_igmp_if_host_src_flags_refresh(igif *ifg, uint32_t group);
// Keeping the counts: a router-side event begins and ends (the record's sources are read again
// at the end, and by a refresh meanwhile); a record's source flags were changed outside an
// event; a group or source record goes; a host-side record's sets changed; a port's parent
// changes (its counted sources move with it). The counts against the records: 0 or -1.
void mcast4_igmp_src_flags_event_begin(mcast4_igmp_grec *grec);
void mcast4_igmp_src_flags_event_end(mcast4_igmp_instance *igmp);
void mcast4_igmp_grec_src_flags_touch(mcast4_igmp_grec *grec);
void mcast4_igmp_src_flags_grec_gone(mcast4_igmp_grec *grec);
void mcast4_igmp_src_flags_srec_gone(mcast4_igmp_srec *srec);
void mcast4_igmp_src_flags_host_changed(const mcast4_igmp_grec *grec);
void mcast4_igmp_src_flags_parent_set(igif *port, igif *parent);
void mcast4_igmp_src_flags_free(mcast4_igmp_instance *igmp);
int mcast4_igmp_src_flags_verify(mcast4_igmp_instance *igmp);
void mcast4_igmp_srec_flags_merge(const mcast4_igmp_srec *from, mcast4_igmp_srec *to);
void mcast4_igmp_srec_static_set(mcast4_igmp_srec *src, uint32_t kind);
void mcast4_igmp_srec_static_clear(mcast4_igmp_srec *src, uint32_t kind);
void mcast4_igmp_grec_compat_set(mcast4_igmp_grec *grec, uint32_t mode);
// The defaults of the configuration block and of the operational values.
void mcast4_igmp_if_config_defaults(igif_config *c);
void mcast4_igmp_if_oper_defaults(igif *ifg);

// Timers and association helpers.
void mcast4_igmp_if_update_timer(igif *ifg);
void mcast4_igmp_snp_inherit_if_config(igif *ifg);
int mcast4_igmp_if_svc_match(const igif *ifg, uint32_t type);
void mcast4_igmp_if_snoop_svc_association(igif *a, igif *b, int associate);
// The proxy association of an mroute-proxy record (member) with the proxy-service record its
// first assoc_ifs entry names (host): on links it as a member whose groups count upstream; off
// takes its groups out of the host-side records and unlinks it. IGMP_ERR_MALFORMED_ARG for a
// NULL record, else 0.
int mcast4_igmp_if_proxy_svc_assoc(igif *host, igif *member, int on);
// One record (candidate) of the walk a starting proxy-service record (ifg) makes over all
// records: a proxy-service candidate gets the proxy association with ifg, a candidate that is not
// L3 without snooping the snooping association.
void mcast4_igmp_if_host_iterate_assoc(igif *ifg, igif *candidate);

// Snooping API pieces.
int mcast4_igmp_if_clear(igif *ifg, const uint32_t *group, int force);
// 1 when the igif is a multicast-router port (operational flags 0x400 or 0x800).
int mcast4_igmp_if_is_mrouter(const igif *ifg);
// Keeps the record's entry in the instance's router-port index in step with its operational
// router-port bits: called wherever they change (and, with gone, when the record goes).
void mcast4_igmp_if_mrouter_sync(igif *ifg, bool gone = false);
// The router-port records of a service unit, in no fixed order; *count is set, NULL when none.
// A VLAN's router ports are read from here instead of a walk over its ports.
igif *const *mcast4_igmp_mrouters(mcast4_igmp_instance *igmp, uint32_t su_id, uint32_t *count);
// Up to max interfaces of the service unit's router ports into out; the number there is.
uint32_t mcast4_igmp_mrouter_ports(mcast4_igmp_instance *igmp, uint32_t su_id, interface **out,
                                   uint32_t max);
// The igif of (interface, su-id), without creating it.
igif *mcast4_igmp_if_lookup(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id);

// ---- port records as notes ----
// Until a service unit's VLAN record first starts, the records of its ports are kept as notes
// (port, operational and configuration words, the VLAN record the port waits on) in place of
// records: a switch with thousands of VLANs and snooping off holds no record per port and VLAN.
// The notes become records, in the order their ports came to wait on the VLAN record, when the
// VLAN record starts or when a lookup or get names one of them; from then on the service unit's
// ports get records at once. A note answers as the record it stands for would: lookups and gets
// make the records, so every other path sees them as before.
// The port's record of su_id made or noted (mcast4_igmp_if_get for a port of a VLAN): 0, or
// IGMP_ERR_NO_SUCH_IFF when the record cannot be had.
int mcast4_igmp_if_port_note(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id);
// Update mode 4 (snooping on the record, vlan: the VLAN record) or 5 (off) on the port's note,
// with the debug lines the record would log: 0 when a note took it, 1 when the port has none
// (the caller updates the record).
int mcast4_igmp_if_note_update(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id,
                               igif *vlan, int mode);
// Deletes the port's note as mcast4_igmp_if_delete deletes a record: true when there was one.
bool mcast4_igmp_if_note_delete(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id);
// Whether (ifp, su_id) is a note.
bool mcast4_igmp_if_noted(const mcast4_igmp_instance *igmp, const interface *ifp, uint32_t su_id);
// Makes the records of the service unit's notes.
void mcast4_igmp_if_notes_make(mcast4_igmp_instance *igmp, uint32_t su_id);
// Sets and clears configuration bits in every note, as a walk over every record does.
void mcast4_igmp_if_notes_config(mcast4_igmp_instance *igmp, uint32_t set, uint32_t clear);
// The number of notes, and each (interface, su-id, the record it stands for: the defaults with
// the note's words, in no tree) in no fixed order.
size_t mcast4_igmp_if_notes_count(const mcast4_igmp_instance *igmp);
void mcast4_igmp_if_notes_walk(mcast4_igmp_instance *igmp, void (*fn)(void *arg, const igif *rec),
                               void *arg);
// The record a note stands for, as mcast4_igmp_if_notes_walk hands it: false when not a note.
bool mcast4_igmp_if_note_record(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id,
                                igif *out);

// ---- group and source records ----
mcast4_igmp_grec *mcast4_igmp_grec_lookup(igif *ifg, ptree *tree, uint32_t group);
mcast4_igmp_grec *mcast4_igmp_igr_grec_lookup(igif *ifg, uint32_t group);
mcast4_igmp_grec *mcast4_igmp_hst_grec_lookup(hst_igif *ifg, uint32_t group);
mcast4_igmp_grec *mcast4_igmp_grec_get(igif *ifg, ptree *tree, uint32_t group);
mcast4_igmp_grec *mcast4_igmp_igr_grec_get(igif *ifg, uint32_t group);
int mcast4_igmp_grec_delete(mcast4_igmp_grec *grec);
// Gives the storage of a record already out of its tree back (records marked deleted).
void mcast4_igmp_grec_free(mcast4_igmp_grec *grec);
void rexmit_tib_delete(mcast4_igmp_grec *grec);
uint16_t mcast4_igmp_grec_source_count(const mcast4_igmp_grec *grec, uint16_t mask);
void mcast4_igmp_grec_static_unset(mcast4_igmp_grec *grec, uint32_t kind);
int mcast4_igmp_grec_update_compat_mode(mcast4_igmp_grec *grec);
int mcast4_igmp_grec_lmem_update(mcast4_igmp_grec *grec);
void mcast4_igmp_grec_update_igr_isr_count(mcast4_igmp_grec *grec);
void mcast4_igmp_grec_dump(mcast4_igmp_grec *grec);
uint32_t mcast4_igmp_grec_group(const mcast4_igmp_grec *grec);
// Whether a group or source tree holds no record. Read without node locks: a lock taken only to
// look, and not given back, would keep the node after its record goes.
bool mcast4_igmp_tree_empty(const ptree *tree);

// The holder index: for each (service-unit id, group) the group records of it in the
// interface records' router-side trees (host_side 0) or host-side trees (1), kept by the records'
// creation and deletion. The ports of a VLAN record holding a group are found from it (members
// share their VLAN record's service unit) instead of a walk over every port. The records come in
// no fixed order; *count is set, NULL when there are none.
mcast4_igmp_grec *const *mcast4_igmp_holders(mcast4_igmp_instance *igmp, int host_side,
                                             uint32_t su_id, uint32_t group, uint32_t *count);
void mcast4_igmp_holders_free(mcast4_igmp_instance *igmp);

int mcast4_igmp_srec_create(mcast4_igmp_grec *grec, mcast4_igmp_srec **out);
mcast4_igmp_srec *mcast4_igmp_srec_lookup(mcast4_igmp_grec *grec, int which, uint32_t source);
mcast4_igmp_srec *mcast4_igmp_srec_get(mcast4_igmp_grec *grec, int which, uint32_t source);
int mcast4_igmp_srec_delete(mcast4_igmp_srec *srec);
int mcast4_igmp_srec_forwarding_check(igif *ifg, uint32_t group, uint32_t source);
uint32_t mcast4_igmp_srec_addr(const mcast4_igmp_srec *srec);

// ---- the glue's slot fillers and calls the engine makes into the glue ----
// The L2 service's slots (igmp_svc.cpp).
int mcdb_mcast_if_su_id_get(void *owner, interface *ifp, uint16_t vid, uint32_t *su_id);
// A port becoming (stopped 0) or ceasing to be (1) a router port of its VLAN: every group of the
// VLAN is reprogrammed for it; above MCDB_RPORT_SLICE_GROUPS groups (or behind another change
// still running) in slices of that many groups or MCDB_RPORT_SLICE_NS, from events, in order.
inline constexpr size_t MCDB_RPORT_SLICE_GROUPS = 1000;
inline constexpr int64_t MCDB_RPORT_SLICE_NS = 2000000;
int mcdb_mcast_igmp_mrt_if_update(void *owner, interface *port, uint32_t su_id, int stopped);
int mcdb_hal_igmp_snooping_set(void *owner, interface *vlan_ifp, int on);
mcast4_igmp_instance *mcdb_igmp_get_instance(vrf *f);
// Static groups and host access (igmp_static.cpp).
int mcdb_igmp_static_grp_apply(void *owner, const uint32_t *group, igif *port);
int mcdb_igmp_get_static_grp_mode(interface *vlan_ifp, const char *port_name, uint32_t group,
                                  uint32_t *mode);
int igmp_snooping_gr_access_check(uint16_t vid, uint32_t ifindex, void *host, uint32_t source);
// Snooping API (igmp_api.cpp).
int mcast4_igmp_if_access_list_update(igif *ifg);
int igmp_snoop_report_suppression_disable(mcast4_igmp_instance *igmp);

// ---- querier and the snooping stream's read event (igmp_querier.cpp, igmp_rx.cpp) ----
int mcast4_igmp_querier_set(igif *ifg, int on);
int mcast4_igmp_querier_timer(thread *t);
// The stream's read event: reads what arrived in large blocks and decodes every whole frame,
// at most IGMP_SNOOP_PASS_FRAMES or IGMP_SNOOP_PASS_NS per pass (the rest from an event); at end
// of stream resets the stream.
inline constexpr uint32_t IGMP_SNOOP_BLOCK = 65536;
inline constexpr int IGMP_SNOOP_PASS_FRAMES = 256;
inline constexpr int64_t IGMP_SNOOP_PASS_NS = 2000000;
int mcast4_igmp_sock_read(thread *t);
// Drops the bytes read ahead of decoding (a new or reset stream) and the pending continuation.
void mcast4_igmp_sock_forget(mcast4_igmp_svc_reg *reg);

// ---- logging ----
// Debug lines: "<tag> <label>: ..." at informational level when the area's bit is set.
#define IGMP_DBG(igmp, bit, tag, label, fmt, ...)                                             \
    do {                                                                                      \
        const mcast4_igmp_instance *igmp_dbg_i_ = (igmp);                                     \
        if (igmp_dbg_i_ != nullptr && (igmp_dbg_i_->debug & (bit)))                           \
            zlog_info(igmp_dbg_i_->lib_globals, tag " %s%s" fmt, label, ": ", ##__VA_ARGS__); \
    } while (0)
#define IGMP_EVENTS(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_EVENTS, "[IGMP-EVENTS]", label, fmt, ##__VA_ARGS__)
#define IGMP_TIB(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_TIB, "[IGMP-TIB]", label, fmt, ##__VA_ARGS__)
#define IGMP_FSM(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_FSM, "[IGMP-FSM]", label, fmt, ##__VA_ARGS__)
#define IGMP_DECODE(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_DECODE, "[IGMP-DECODE]", label, fmt, ##__VA_ARGS__)
// Always logged, at warning or error level.
#define IGMP_ALWAYS(fn, igmp, tag, label, fmt, ...)                                        \
    do {                                                                                   \
        const mcast4_igmp_instance *igmp_dbg_i_ = (igmp);                                  \
        fn(igmp_dbg_i_ ? igmp_dbg_i_->lib_globals : nullptr, tag " %s%s" fmt, label, ": ", \
           ##__VA_ARGS__);                                                                 \
    } while (0)

// Always logged like IGMP_ALWAYS, rate-limited per call site (lib/log/log_limit.h): for lines a
// packet or peer can repeat, so one frame of bad records cannot flood the log.
#define IGMP_LIMITED(level, igmp, tag, label, fmt, ...)                                        \
    do {                                                                                       \
        const mcast4_igmp_instance *igmp_dbg_i_ = (igmp);                                      \
        ZLOG_LIMITED(igmp_dbg_i_ ? igmp_dbg_i_->lib_globals : nullptr, level, tag " %s%s" fmt, \
                     label, ": ", ##__VA_ARGS__);                                              \
    } while (0)

// An address as dotted text in a caller's 16-byte buffer.
const char *igmp_addr_text(uint32_t addr, char buf[16]);
// The record's interface name for log lines ("" without one).
const char *ifname(const igif *ifg);

// ==== packet receive and validation, encoding and sending, querier and query timers ====

inline constexpr uint32_t IGMP_SNOOP_META_LEN = 24;
inline constexpr uint32_t IGMP_PEEK_LEN = 56;
inline constexpr uint32_t IGMP_SNOOP_FRAME_AREA = 2048;
inline constexpr uint32_t IGMP_V3_REPORT_CAPACITY = 1386;
inline constexpr uint32_t IGMP_QUERY_HEADROOM = 28;
inline constexpr uint32_t IGMP_REPORT_HEADROOM = 24;
inline constexpr uint32_t IGMP_GREC_ENCODING = 0x8;  // grec flags: in a general v3 report
enum : uint8_t {
    IGMP_MSG_QUERY = 0x11,
    IGMP_MSG_V1_REPORT = 0x12,
    IGMP_MSG_V2_REPORT = 0x16,
    IGMP_MSG_V2_LEAVE = 0x17,
    IGMP_MSG_V3_REPORT = 0x22,
};

// IGMP message layouts (bytes, network order); each decoder checks the size its fields need
// before it reads them, from the group field on (the receive path read type, code, checksum).
//   every message:  type 1 | max resp code 1 | checksum 2 | group 4            (v1, v2: 8 in all)
//   v3 query:       ... group 4 | S, QRV 1 | QQIC 1 | number of sources 2 | sources 4 each
//   v3 report:      type 1 | reserved 1 | checksum 2 | reserved 2 | number of records 2 | records
//   v3 record:      type 1 | aux data len 1 | number of sources 2 | group 4 | sources 4 each |
//                   aux data (4 bytes a word)
inline constexpr uint32_t kIgmpCommonHeader = 4;  // type, code, checksum
inline constexpr uint32_t kIgmpGroupField = 4;
inline constexpr uint32_t kIgmpV2Message = kIgmpCommonHeader + kIgmpGroupField;
inline constexpr uint32_t kIgmpV3QueryExtra = 4;
inline constexpr uint32_t kIgmpV3ReportRest = 4;  // reserved, number of records
inline constexpr uint32_t kIgmpV3RecordHeader = 8;
// An IGMPv3 group record's type (RFC 3376 section 4.2.12): current state, filter-mode change,
// source-list change.
enum : uint8_t {
    IGMP_V3_MODE_IS_INCLUDE = 1,
    IGMP_V3_MODE_IS_EXCLUDE = 2,
    IGMP_V3_CHANGE_TO_INCLUDE_MODE = 3,
    IGMP_V3_CHANGE_TO_EXCLUDE_MODE = 4,
    IGMP_V3_ALLOW_NEW_SOURCES = 5,
    IGMP_V3_BLOCK_OLD_SOURCES = 6,
};
inline constexpr uint32_t kIgmpSourceSize = 4;
inline constexpr uint32_t kIgmpAuxWordSize = 4;

// The header ahead of every frame of the snooping stream, host byte order on the wire.
struct mcast4_igmp_snoop_meta {
    uint8_t dmac[6];
    uint8_t smac[6];
    uint32_t ifindex;
    uint16_t vid;
    uint16_t reserved;
    uint32_t length;  // header plus IP packet
};
void mcast4_igmp_snoop_meta_encode(const mcast4_igmp_snoop_meta &m, uint8_t out[24]);
mcast4_igmp_snoop_meta mcast4_igmp_snoop_meta_decode(const uint8_t *p);

// The message type's name in log lines ("Unkown" for another type).
const char *mcast4_igmp_msg_type_name(uint8_t type);

// ---- receive (igmp_rx.cpp) ----
uint16_t mcast4_igmp_in_cksum(const uint8_t *data, uint32_t len);
// Forwards the report or leave in rx_buf to the VLAN's router ports (report suppression off).
int mcast4_igmp_forward_report(igif *ifg);

// Named calls of the decoders: each reads the message in rx_buf from its read offset (the group
// field) to its end offset; 0, 1 (discard the rest) or a negative code.
int mcast4_igmp_decode_query(igif *ifg, uint8_t max_resp_code, uint32_t src, uint32_t dst);
int mcast4_igmp_decode_v1_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst);
int mcast4_igmp_decode_v2_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst);
int mcast4_igmp_decode_v2_leave(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst);
int mcast4_igmp_decode_v3_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst);
// Where the record walk of a v3 report decoded over several passes stands.
struct mcast4_igmp_v3_part {
    uint8_t smac[6];
    uint32_t src, dst;  // network order
    bool started;       // the report's own checks ran and left holds its record count
    bool denied;        // a record was denied by the access group: the report is not forwarded
    uint16_t left;      // records still to decode
};
// A v3 report's records per pass of the stream (or IGMP_SNOOP_PASS_NS from the pass's start).
inline constexpr uint32_t IGMP_V3_SLICE_RECORDS = 1000;
// mcast4_igmp_decode_v3_report in passes: decodes the records from rx_buf's read offset until
// IGMP_V3_SLICE_RECORDS or IGMP_SNOOP_PASS_NS from pass_start_ns (CLOCK_MONOTONIC) have gone; 1
// while records remain (the next pass calls again with the same rx_buf and *part), else 0 with
// the report forwarded as the whole call would.
int mcast4_igmp_decode_v3_report_part(igif *ifg, mcast4_igmp_v3_part *part, int64_t pass_start_ns);

// ---- encoding and sending (igmp_tx.cpp) ----
void mcast4_igmp_buf_reset(lib_msgbuf *b, uint32_t headroom);
int mcast4_igmp_put_u8(lib_msgbuf *b, uint8_t v);
int mcast4_igmp_put_u16(lib_msgbuf *b, uint16_t v);
int mcast4_igmp_put_u32(lib_msgbuf *b, uint32_t v_as_stored);
int mcast4_igmp_put_2bytes(lib_msgbuf *b, const uint8_t *p);
void mcast4_igmp_write_u16_at(lib_msgbuf *b, uint32_t pos, uint16_t v);
// The byte of a maximum response time or query interval in the v3 floating-point form.
uint8_t mcast4_igmp_float_code(uint32_t value);

int mcast4_igmp_write(igif *ifg, const uint32_t *src, const uint32_t *dst, uint32_t igmp_len);
// Body of a query in tx_buf (reset with 28 bytes of headroom): group, and in version 3 the
// S flag, QRV, QQIC and the sources.
int mcast4_igmp_encode_query(igif *ifg, uint32_t group, const uint32_t *srcs, uint16_t nsrc,
                             int s_flag, uint32_t *out_len);
int mcast4_igmp_encode_query_header(igif *ifg, uint32_t max_resp, uint32_t *len);
int mcast4_igmp_encode_v12_report(mcast4_igmp_grec *grec, uint8_t type, uint32_t *out_len);
// Where a v3 report that did not fit resumes: the group record, then the source within it.
struct igmp_v3_cursor {
    uint32_t group;  // 0: from the first group
    uint32_t source;
    int in_source;  // the source field is valid
};
int mcast4_igmp_encode_v3_report(igif *ifg, mcast4_igmp_grec *grec, ptree *srcs, uint32_t *out_len,
                                 igmp_v3_cursor *cursor, igif *target);
int mcast4_igmp_encode_v3_grec(mcast4_igmp_grec *grec, uint32_t type, ptree *srcs, uint32_t *len,
                               igmp_v3_cursor *cursor, igif *target);
int mcast4_igmp_send_group_report(mcast4_igmp_grec *grec);
int mcast4_igmp_send_grp_src_report(mcast4_igmp_grec *grec, ptree *srcs);
int mcast4_igmp_send_compat_report(mcast4_igmp_grec *grec);
int mcast4_igmp_grp_report_rexmit(thread *t);
int mcast4_igmp_grp_src_report_rexmit(thread *t);

// ---- querier and query timers (igmp_querier.cpp) ----
// Last member query time in whole seconds.
uint32_t mcast4_igmp_lmqt(const igif *ifg);
int mcast4_igmp_send_general_query(igif *ifg, int on_behalf);
int mcast4_igmp_send_group_query(mcast4_igmp_grec *grec);
int mcast4_igmp_grp_query_rexmit(thread *t);
int mcast4_igmp_send_grp_src_query(mcast4_igmp_grec *grec, ptree *srcs, uint16_t count);
int mcast4_igmp_grp_src_query_rexmit(thread *t);

// ==== router-side state machine, membership timers and report scheduling ====
// (igmp_fsm.cpp, igmp_timer.cpp)

enum mcast4_igmp_igr_fsm_event : uint32_t {
    IGMP_IGR_EV_INVALID = 0,
    IGMP_IGR_EV_IS_IN = 1,
    IGMP_IGR_EV_IS_EX = 2,
    IGMP_IGR_EV_TO_IN = 3,
    IGMP_IGR_EV_TO_EX = 4,
    IGMP_IGR_EV_ALLOW = 5,
    IGMP_IGR_EV_BLOCK = 6,
    IGMP_IGR_EV_GROUP_TIMER = 7,
    IGMP_IGR_EV_SOURCE_TIMER = 8,
    IGMP_IGR_EV_IMM_LEAVE = 9,
    IGMP_IGR_EV_CLEAR = 10,
    IGMP_IGR_EV_NOTIFY = 11,
    IGMP_IGR_EV_ACCESS_DENY = 12,
};
inline constexpr uint32_t IGMP_WARN_RLIMIT_SECONDS = 15;
// The host-side general report in IGMPv1/v2: a pause of this length after every burst.
inline constexpr uint32_t IGMP_GEN_REPORT_BURST = 32;
inline constexpr int32_t IGMP_GEN_REPORT_PAUSE_USEC = 100000;

using mcast4_igmp_igr_fsm_fn = int (*)(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list);
extern const mcast4_igmp_igr_fsm_fn mcast4_igmp_igr_fsm_table[3];

int mcast4_igmp_igr_fsm_process_event(mcast4_igmp_grec *grec, uint32_t event,
                                      mcast4_igmp_src_list *list);
int mcast4_igmp_igr_state_change(mcast4_igmp_grec *grec, uint32_t state);
int mcast4_igmp_igr_fsm_action_invalid(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list);
int mcast4_igmp_igr_fsm_action_include(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list);
int mcast4_igmp_igr_fsm_action_exclude(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list);
const char *mcast4_igmp_fsm_state_name(uint32_t state);
const char *mcast4_igmp_igr_fsm_event_name(uint32_t event);
// A source list of n addresses (static mark clear), freed with free().
mcast4_igmp_src_list *mcast4_igmp_src_list_new(uint16_t n);

// Timer starts: a running timer is left alone when it already expires in `seconds`; a source
// timer of 0 seconds is not started (its expiry would change nothing).
void mcast4_igmp_grec_timer_start(mcast4_igmp_grec *grec, uint32_t seconds);
// The group timer kept in the record: stop, running (waiting or due), seconds left.
void mcast4_igmp_grec_timer_stop(mcast4_igmp_grec *grec);
bool mcast4_igmp_grec_timer_running(const mcast4_igmp_grec *grec);
int32_t mcast4_igmp_grec_timer_left(const mcast4_igmp_grec *grec);
void mcast4_igmp_srec_timer_start(mcast4_igmp_srec *srec, uint32_t seconds);

// Timer callbacks.
int mcast4_igmp_grec_liveness_timer(thread *t);
int mcast4_igmp_srec_liveness_timer(thread *t);
int mcast4_igmp_v1_host_present_timer(thread *t);
int mcast4_igmp_v2_host_present_timer(thread *t);
int mcast4_igmp_grec_report_timer(thread *t);
int mcast4_igmp_grec_src_report_timer(thread *t);
int mcast4_igmp_join_grp_report_timer(thread *t);
int mcast4_igmp_other_querier_timer(thread *t);
int mcast4_igmp_v1_querier_present_timer(thread *t);
int mcast4_igmp_v2_querier_present_timer(thread *t);
int mcast4_igmp_warn_rlimit_timer(thread *t);
int mcast4_igmp_general_report_timer(thread *t);
int mcast4_igmp_join_group_general_report_timer(thread *t);

// Restarts t with fn after ms milliseconds.
void mcast4_igmp_timer_restart_ms(lib_globals *g, thread *&t, thread_named_func fn, void *arg,
                                  uint32_t ms);
// The record of an expired query or report retransmission timer, its slot in the record's
// retransmission block cleared and the expiry logged under label (events debug), with the group
// retransmission count when with_count is set.
mcast4_igmp_grec *mcast4_igmp_rexmit_expired(thread *t, thread *mcast4_igmp_grec_rx::*slot,
                                             const char *label, bool with_count);
// One retransmission counted down, not below zero; the count before.
uint16_t mcast4_igmp_rexmit_countdown(uint16_t *count);

uint32_t mcast4_igmp_random_delay(uint32_t value);
int mcast4_igmp_grec_update(mcast4_igmp_grec *grec, uint32_t seconds, mcast4_igmp_src_list *list);
int mcast4_igmp_grec_src_rec_update(mcast4_igmp_grec *grec, uint32_t seconds, igif *ifg,
                                    mcast4_igmp_src_list *list);
int mcast4_igmp_join_group_sched_report(igif *ifg, mcast4_igmp_grec *grec, uint32_t delay);
int mcast4_igmp_host_sched_report(igif *ifg, uint32_t group, const uint32_t *source,
                                  uint32_t delay);
// Reports the paced general report has written in the walk under way; -1 when none runs.
int mcast4_igmp_general_report_progress(const igif *ifg);

// Senders of the packet stage that only the general report uses (the others are declared above).
// One IGMPv1 (0x12) or IGMPv2 (0x16) report of the record written on target; source NULL:
// none given to the write. The byte count written, or a negative code.
int mcast4_igmp_send_v12_report(igif *target, mcast4_igmp_grec *grec, uint8_t type,
                                const uint32_t *source);
// The current-state records of target's host-side records in IGMPv3 reports to 224.0.0.22.
int mcast4_igmp_send_v3_general_report(igif *target, const uint32_t *source);

// ==== host-side state machine (igmp_hst.cpp) ====

// Events of a host-side record: a dependent's router-side record notified in Include (list: its
// TIB-A) or Exclude (list: its TIB-B); forwarding-cache messages and manual clear have no caller.
enum mcast4_igmp_hst_fsm_event : uint32_t {
    IGMP_HST_EV_INVALID = 0,
    IGMP_HST_EV_INCLUDE = 1,
    IGMP_HST_EV_EXCLUDE = 2,
    IGMP_HST_EV_MFC_MSG = 3,
    IGMP_HST_EV_CLEAR = 4,
};
using mcast4_igmp_hst_fsm_fn = int (*)(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list);
extern const mcast4_igmp_hst_fsm_fn mcast4_igmp_hst_igr_fsm_table[3];

int mcast4_igmp_hst_igr_fsm_process_event(mcast4_igmp_grec *grec, uint32_t event,
                                          mcast4_igmp_src_list *list);
int mcast4_igmp_hst_state_change(mcast4_igmp_grec *grec, uint32_t state);
int mcast4_igmp_hst_igr_fsm_action_invalid(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *list);
int mcast4_igmp_hst_igr_fsm_action_include(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *list);
int mcast4_igmp_hst_igr_fsm_action_exclude(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *list);
const char *mcast4_igmp_hst_fsm_event_name(uint32_t event);
// Include pre-processing: *none_left is 1 when no dependent has any membership, *no_exclude 1
// when none is in Exclude; collecting gets the Include dependents' sources into TIB-A.
int mcast4_igmp_hst_preproc_incl_event(mcast4_igmp_grec *grec, int *none_left, int *no_exclude,
                                       int collect);
// Re-programs the forwarding of a programmed record (flag 0x10) for the listed sources or the
// group; services without a forwarding-cache callback are skipped.
int mcast4_igmp_hst_mfc_reprog(mcast4_igmp_grec *grec, ptree *srcs);
// Programs (remove 0) or removes the forwarding of (group, source) of a host-side record: the
// incoming interface is the one marked by a forwarding-cache message (oper 0x80), the outgoing
// list the querier dependents forwarding the source (none when not_included). 0,
// IGMP_ERR_MALFORMED_ARG, IGMP_ERR_OOM, or IGMP_ERR_NO_VALID_CONFIG without a marked interface.
int mcast4_igmp_hst_mfc_prog(mcast4_igmp_grec *grec, uint32_t source, int remove, int not_included);
// The host-side record's compatibility follows its dependents' records (the lowest version
// among them; a leave from an older-version record when no other dependent has that version):
// 1 when it changed, 0 when not, IGMP_ERR_DOOM for a leave mark on an IGMPv3 record. A change to
// an older version marks a compatibility report owed (0x200), a leave also 0x400.
int mcast4_igmp_hst_igif_update_compat_mode(hst_igif *hif, mcast4_igmp_grec *hgrec,
                                            mcast4_igmp_grec *grec);
// The update for the owner's host-side record of a router-side record's group; a change that
// owes a compatibility report sends it.
int mcast4_igmp_hst_igif_check_compat_mode(igif *ifg, mcast4_igmp_grec *grec);

// ==== message decoding, querier election and limits (igmp_decode.cpp) ====
// A maximum response code or QQIC in the v3 floating-point form as its value.
uint32_t mcast4_igmp_decode_code(uint8_t code);
// 0, or IGMP_ERR_IF_GREC_LIMIT_REACHED when a new group would pass the interface or port limit.
int mcast4_igmp_validate_limit(mcast4_igmp_instance *igmp, igif *ifg, uint32_t group);
// Copies the router-side record's last reporter into the owner's host-side record of the group.
int mcast4_igmp_host_grec_update(igif *ifg, uint32_t group, mcast4_igmp_grec *grec);
// One IGMPv3 group record at rx_buf's read offset; the read offset ends behind it whenever its
// header and body fit. *denied is set when the access group denied its group.
int mcast4_igmp_decode_v3_grec(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst,
                               bool *denied);
