// Multicast access lists of mcdbd: destination-control lists 6000-7999 (kind 1, in the VR's IPv4
// access master) and IPv6 extended lists 600-699 (kind 2, in its IPv6 master): their commands,
// entry add and delete, remarks, matching a group, the MIB lookup and the configuration writer.
#pragma once

#include <cstdint>

struct vr;
struct lib_globals;
struct cli_context;
struct cfgbuf;
struct prefix;
struct access_list;
struct access_filter;
struct access_master;
struct access_ip_alt_rule;

enum : int { MCDB_ACL_KIND_DST = 1, MCDB_ACL_KIND_IPV6 = 2 };

// The result of mcdb_access_list_apply when no entry matches (or there is no list).
inline constexpr uint32_t MCDB_ACL_NO_MATCH = 5;
inline constexpr uint32_t MCDB_ACL_PROTOCOL_IP = 256;
inline constexpr uint32_t MCDB_ACL_SEQ_MAX = 2147483645;

// The VR's master of a kind (IPv4 for kind 1, IPv6 for kind 2); NULL for another kind.
access_master *mcdb_access_master(vr *v, int kind);

access_list *mcdb_access_list_lookup(vr *v, int kind, const char *name);
access_list *mcdb_access_list_get(vr *v, int kind, const char *name);
// The action of the first entry matching the prefix (1 permit, 0 deny), or 5.
uint32_t mcdb_access_list_apply(const access_list *l, const prefix *p);
// Destination-control entry add (add 1) or delete (0); addresses as dotted text.
int mcdb_access_list_entry_add(vr *v, const char *name, uint32_t action, const char *src,
                               const char *src_wildcard, const char *dst, const char *dst_wildcard,
                               uint32_t protocol, uint32_t seq, int add);
// Kind-1 entry delete by sequence number.
int mcdb_access_list_entry_delete(vr *v, const char *name, uint32_t seq);
// IPv6 entry add (add 1) or delete (0).
int mcdb_access_list_ipv6_entry_set(vr *v, const char *name, uint32_t action, uint32_t seq, int add,
                                    const access_ip_alt_rule *rule);
int mcdb_access_list_delete(vr *v, int kind, const char *name);
int mcdb_access_list_remark_set(vr *v, int kind, const char *name, const char *text);
int mcdb_access_list_remark_unset(vr *v, int kind, const char *name);
// For the MIB tables: the entry (list number, sequence number) of VR 0's kind-1 lists when
// exact, else the next one; both numbers are updated to the found entry's. NULL when none.
access_filter *mcdb_access_list_entry_lookup(uint32_t *list_number, uint32_t *seq, int exact);
// The lines of one kind's lists; the number of remark and entry lines.
int mcdb_access_list_config_write(vr *v, int kind, cfgbuf *buf);
// Writer of CLI_MODE_ACCESS_LIST. 0 (the walk adds no "!" of its own).
int mcdb_access_list_node_write(cli_context *ctx);

// Protocol and DSCP words as the commands take them; -1 for an invalid word.
int mcdb_access_list_protocol_parse(const char *word);
int mcdb_access_list_dscp_parse(const char *word);
// The IPv6 entry arguments after the list number (argv[first..]): action, sequence number and
// rule. 0, or 1 after printing the message.
int mcdb_ipv6_acl_entry_parse(cli_context *ctx, int argc, char **argv, int first, uint32_t *action,
                              uint32_t *seq, access_ip_alt_rule *rule);

// The commands of configure mode, "show access-lists" and the CLI_MODE_ACCESS_LIST writer.
void mcdb_access_list_cli_init(lib_globals *g);
