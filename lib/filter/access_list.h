// Access lists kept per VR: the masters, lists and filters, list creation and order, the IPv4
// standard setter, filter equality and removal, the error texts, the entry writers, the
// running-configuration writer and the show text.
#pragma once

#include <cstdint>

#include "lib/net/prefix.h"

struct vr;
struct cli_context;
struct cfgbuf;
struct access_list;
struct access_filter;

// Filter actions.
enum : uint32_t {
    ACCESS_ACTION_DENY = 0,
    ACCESS_ACTION_PERMIT = 1,
    ACCESS_ACTION_DYNAMIC = 2,
    ACCESS_ACTION_FRAG_DENY_ALL = 3,
    ACCESS_ACTION_FRAG_PERMIT_ALL = 4,
    ACCESS_ACTION_NO_MATCH = 5,
};

// Filter kinds.
enum : uint32_t {
    ACCESS_KIND_MAC = 1,
    ACCESS_KIND_ETHERTYPE = 2,
    ACCESS_KIND_IP = 3,
    ACCESS_KIND_IPV6 = 4,  // IP with IPv6 prefixes
    ACCESS_KIND_ARP = 5,
    ACCESS_KIND_MAC_IP = 6,
    ACCESS_KIND_UDEF = 7,
};

// Writer types: which entry writer renders a filter.
enum : uint32_t {
    ACCESS_WRITER_IP = 0,
    ACCESS_WRITER_PREFIX = 1,
    ACCESS_WRITER_IPV6 = 2,
    ACCESS_WRITER_ARP = 3,
    ACCESS_WRITER_MAC = 4,
    ACCESS_WRITER_IP_ALT = 5,
    ACCESS_WRITER_UDEF = 6,
};

// List types.
enum : uint32_t {
    ACCESS_LIST_TYPE_IP = 3,
    ACCESS_LIST_TYPE_IPV6_EXT = 4,  // IPv6 extended lists of the multicast database
    ACCESS_LIST_TYPE_MAC_IP = 6,
    ACCESS_LIST_TYPE_UDEF = 7,
};

// Service bits of a list.
enum : uint8_t { ACCESS_SERVICE_SSH = 0x1, ACCESS_SERVICE_TELNET = 0x2 };

// Match-field bits of an IPv4 filter (bit 1: the source address).
enum : uint32_t {
    ACCESS_MATCH_SRC = 0x1,
    ACCESS_MATCH_DST = 0x2,
    ACCESS_MATCH_PROTO = 0x4,
    ACCESS_MATCH_SPORT = 0x8,
    ACCESS_MATCH_DPORT = 0x10,
    ACCESS_MATCH_DSCP = 0x20,
    ACCESS_MATCH_PRECEDENCE = 0x40,
    ACCESS_MATCH_FRAGMENTS = 0x80,
    ACCESS_MATCH_TCP_FLAGS = 0x100,
    ACCESS_MATCH_ESTABLISHED = 0x200,
    ACCESS_MATCH_ICMP = 0x400,
    ACCESS_MATCH_FURTHER = 0x800,
    ACCESS_MATCH_COS = 0x1000,
    ACCESS_MATCH_VLAN = 0x2000,
};
// Match bits of a MAC filter (kind 1).
enum : uint32_t { ACCESS_MAC_MATCH_COS = 0x8, ACCESS_MAC_MATCH_VLAN = 0x10 };

// Port operators.
enum : uint8_t {
    ACCESS_PORT_EQ = 1,
    ACCESS_PORT_NEQ = 2,
    ACCESS_PORT_LT = 3,
    ACCESS_PORT_GT = 4,
    ACCESS_PORT_RANGE = 5,
};

// Presence bits of an IPv6 extended rule (writer type 5).
enum : uint32_t {
    ACCESS_IP6_SRC = 0x1,
    ACCESS_IP6_DST = 0x2,
    ACCESS_IP6_PROTO = 0x4,
    ACCESS_IP6_SPORT = 0x8,
    ACCESS_IP6_DPORT = 0x10,
    ACCESS_IP6_DSCP = 0x20,
    ACCESS_IP6_ICMP_TYPE = 0x8000,
    ACCESS_IP6_ICMP_CODE = 0x10000,
};

inline constexpr uint32_t ACCESS_WILDCARD_ANY = 0xffffffffu;
inline constexpr uint16_t ACCESS_ICMP_CODE_ANY = 65535;
inline constexpr uint16_t ACCESS_VLAN_MASK_NONE = 4095;
inline constexpr uint32_t ACCESS_MAX_FILTERS_DEFAULT = 128;
inline constexpr uint32_t ACCESS_SEQ_LIMIT = 2147483646;  // a chosen number must stay below
inline constexpr uint32_t ACCESS_SEQ_STEP = 10;
inline constexpr uint32_t ACCESS_REMARK_MAX = 100;

// Hooks of a master: (VR, list, filter). The emptied hook gets the list's id word instead.
using access_filter_hook_fn = void (*)(vr *v, access_list *l, access_filter *f);
using access_list_empty_hook_fn = void (*)(vr *v, access_list *l, uint16_t id);
using access_list_detach_hook_fn = void (*)(vr *v, access_list *l);
using access_list_in_use_hook_fn = int (*)(vr *v, access_list *l);

struct access_list_chain {
    access_list *head;
    access_list *tail;
};

struct access_master {
    access_list_chain num;              // numbered lists, ascending by value
    access_list_chain str;              // named lists, ascending by strcmp
    access_filter_hook_fn add_hook;     // a filter was added
    access_filter_hook_fn delete_hook;  // a filter is about to leave an attached list
    access_filter_hook_fn change_hook;  // after a removal; NULL filter: the list was emptied
    access_list_empty_hook_fn empty_hook;
    uint32_t max_count;  // filters per list
    // Used by the multicast database's list commands: detach before a list is deleted, and a
    // veto on changing an IPv6 list in use. NULL is skipped.
    access_list_detach_hook_fn detach_hook;
    access_list_in_use_hook_fn in_use_hook;
};

struct access_list {
    char *name;
    char *remark;       // NULL when none
    uint8_t is_new;     // cleared once the IPv4 standard setter has set a filter
    uint8_t service;    // ACCESS_SERVICE_* (set by the remote-access services)
    uint8_t by_remark;  // created by a remark alone; no entry added since
    uint32_t refcnt;    // 1 at creation
    uint32_t count;     // filters
    uint32_t type;      // ACCESS_LIST_TYPE_*; 0 until a filter sets it
    uint32_t stats;     // per-entry statistics
    access_master *master;
    uint32_t numbered;  // the name is all decimal digits
    access_list *next;
    access_list *prev;
    access_filter *head;
    access_filter *tail;
    uint32_t attached_if;
    uint32_t attached_second;
    uint32_t attached_vmap;
    uint32_t attached_cmap;
    uint32_t hidden;
    uint16_t id;  // 1 at creation; handed to the emptied hook
};

// Kind 3: IPv4, standard (source only) or extended. Addresses and wildcards are kept in network
// byte order, as read from the text (a wildcard of 0 is one host, all ones any).
struct access_ip_rule {
    uint32_t addr;
    uint32_t wildcard;
    uint32_t dst_addr;
    uint32_t dst_wildcard;
    int16_t protocol;
    uint16_t sport_lo, sport_hi;
    uint16_t dport_lo, dport_hi;
    uint8_t sport_op, dport_op;
    int16_t dscp;
    uint16_t precedence;
    uint16_t tcp_flags;  // 1 fin, 2 syn, 4 rst, 8 psh, 16 ack, 32 urg
    uint16_t icmp_type;
    uint16_t icmp_code;  // ACCESS_ICMP_CODE_ANY: any code
    int16_t further;
    uint8_t cos;
    uint16_t vlan;
    uint16_t vlan_mask;  // ACCESS_VLAN_MASK_NONE: none
};

// Kinds 1, 2 and 6: MAC addresses with wildcard masks (all ones any, all zero one host).
struct access_mac_rule {
    uint8_t src[6], src_mask[6];
    uint8_t dst[6], dst_mask[6];
    uint16_t ethertype;  // 0: not set
    uint8_t cos;
    uint16_t vlan;
    uint16_t vlan_mask;
    // MAC-IP filters (writer type 4); 0 means not set.
    uint32_t src_ip, dst_ip;  // network byte order
    uint16_t sport, dport;
    uint16_t tcp_flags;
    int16_t dscp;        // -1: not set
    int16_t precedence;  // -1: not set
};

// Kind 5: ARP.
struct access_arp_rule {
    uint8_t response;  // 0 request, 1 response
    uint32_t sender_ip, sender_wildcard;
    uint32_t target_ip, target_wildcard;
    uint8_t sender_mac[6], sender_mask[6];
    uint8_t target_mac[6], target_mask[6];
};

// Writer type 1 (and the IPv6 prefix rules of writer type 2 when matched): a prefix.
struct access_prefix_rule {
    filter_address addr;
    uint8_t exact;
};

// Writer type 2: the library's IPv6 extended filter.
struct access_ipv6_rule {
    prefix src, dst;  // length 0: any
    uint8_t sport_op, dport_op;
    uint16_t sport_lo, sport_hi, dport_lo, dport_hi;
    uint16_t icmp_type, icmp_code;
    int16_t dscp;
    uint32_t flow_label;
    uint16_t tcp_flags;
    uint8_t tos_op;  // 0 none, ACCESS_PORT_EQ one value, ACCESS_PORT_RANGE a range
    uint8_t tos_lo, tos_hi;
    uint8_t pkt_size_op;  // 0 none, ACCESS_PORT_LT, _GT or _RANGE
    uint16_t pkt_size_lo, pkt_size_hi;
    uint8_t log;
    char ifname[20];  // empty: none
    char direction[8];
};

// Writer type 5: the IPv6 extended rule of the multicast database's lists.
struct access_ip_alt_rule {
    uint32_t flags;  // ACCESS_IP6_*
    prefix src, dst;
    uint16_t protocol;
    uint16_t sport, sport_end;
    uint8_t sport_op;
    uint16_t dport, dport_end;
    uint8_t dport_op;
    uint16_t dscp;
    uint8_t icmp_type, icmp_code;
    uint8_t complete;  // the arguments ended cleanly
};

// Kind 7: user-defined windows.
struct access_udef_rule {
    uint16_t vlan;       // 0: not set
    uint16_t ethertype;  // 0: not set
    uint8_t window_set[6];
    uint32_t value[6];
    uint32_t mask[6];
};

struct access_filter {
    access_filter *next;
    access_filter *prev;
    uint32_t action;
    uint32_t seq;
    uint32_t kind;
    uint32_t type;      // writer type
    uint32_t match;     // match-field bits
    uint32_t extended;  // 0 standard, 1 extended
    uint32_t seq_flag;  // writer type 2: written with its sequence number
    uint64_t hits;      // per-entry match counter (nothing counts it yet)
    union {
        access_ip_rule ip;
        access_mac_rule mac;
        access_arp_rule arp;
        access_prefix_rule pfx;
        access_ipv6_rule ipv6;
        access_ip_alt_rule alt;
        access_udef_rule udef;
    } u;
};

// ---- Masters: made and finished with the VR (through the VR's hook slots) ----

// A master with the given maximum number of filters per list (never NULL).
access_master *access_master_new(uint32_t max_count);
// Fills the VR's three masters: IPv4 and IPv6 with a maximum of 128, MAC-IP with 0.
void access_list_vr_create(vr *v);
// Each deletes every list of its master, requires the master to be empty and frees it.
void access_list_finish_ipv4(vr *v);
void access_list_finish_ipv6(vr *v);
void access_list_finish_mac_ip(vr *v);
// All three, in that order.
void access_list_vr_finish(vr *v);

// Counts every change to the chains of lists and of filters of every master in the process (a
// list or filter linked, unlinked or freed): a reader that keeps a list or filter pointer from
// one call to the next trusts it while the count stands.
uint64_t access_list_changes();

// ---- Lists ----

// Numbered lists first, then named ones; NULL for a missing name or master.
access_list *access_list_lookup(vr *v, const char *name);
access_list *access_list_lookup_master(access_master *m, const char *name);
// The existing list, or a new one inserted in order. NULL without a master or a name.
access_list *access_list_get(vr *v, const char *name);
access_list *access_list_get_master(access_master *m, const char *name);
// Takes the list out of its master and drops a reference; frees it when none is left.
void access_list_unlink(access_list *l);
// Frees every filter, the name, the remark and the record.
void access_list_free(access_list *l);
// True when every character is a decimal digit (the empty name too).
bool access_list_name_numbered(const char *name);
// The list is attached where a change must be refused (interface, second kind, VLAN map).
bool access_list_attached(const access_list *l);

// ---- Filters ----

// A new zeroed filter.
access_filter *access_filter_new();
// The IPv4 standard setter: add (add 1) or remove (0). 0 or an error code.
int access_list_ipv4_standard_set(vr *v, const char *name, uint32_t action, const char *addr,
                                  const char *wildcard, uint32_t seq, int add);
int access_list_ip_entry_add(vr *v, const char *name, uint32_t action, const char *addr,
                             const char *wildcard, uint32_t seq);
int access_list_ip_entry_delete(vr *v, const char *name, uint32_t action, const char *addr,
                                const char *wildcard, uint32_t seq);
// The filter of the chain from first that equals f, or NULL.
access_filter *access_filter_lookup(access_filter *first, const access_filter *f);
// Numbers, inserts and counts f in l (created or got by the caller) and calls the hooks: the
// shared steps of every entry add. On an error f is taken out again and freed, and a list left
// empty that was_created is unlinked. 0 or an error code.
int access_list_filter_insert(vr *v, access_list *l, access_filter *f, bool was_created);
// Removes and frees one filter with the master's hooks; frees the list with its last filter.
void access_list_filter_delete(vr *v, access_list *l, access_filter *f);

// ---- Texts ----

const char *access_list_action_name(uint32_t action);
// The error's text; NULL for 0 and for codes without one.
const char *access_list_error_text(int code);
// Prints "%% %s\n" with the code's text (or the unspecified-error line). 0 for 0, else 1.
int access_list_print_error(cli_context *ctx, int code);
// Protocol, DSCP and ethertype names; numbers as text into buf (16 bytes) otherwise.
const char *access_list_protocol_name(int protocol, char *buf);
const char *access_list_dscp_name(int dscp, char *buf);
const char *access_list_ethertype_name(uint32_t ethertype, char *buf);

// Entry writers: append the filter's clauses, each starting with a blank.
void access_list_write_ip_entry(const access_filter *f, cfgbuf *buf);
void access_list_write_prefix_entry(const access_filter *f, cfgbuf *buf);
void access_list_write_ipv6_entry(const access_filter *f, cfgbuf *buf);
void access_list_write_arp_entry(const access_filter *f, cfgbuf *buf);
void access_list_write_mac_entry(const access_filter *f, cfgbuf *buf);
void access_list_write_ip_alt_entry(const access_filter *f, cfgbuf *buf);

// Running-configuration writer of CLI_MODE_ACCESS_LIST: the IPv4 access lists of the context's VR.
// 0.
int access_list_config_write(cli_context *ctx);
// Prints one list: show kind 1 IP, MAC-IP and user-defined lists, 2 IPv6, 3 ARP.
void access_list_show(cli_context *ctx, const access_list *l, int show_kind);
