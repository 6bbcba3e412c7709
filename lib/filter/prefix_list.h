// Prefix lists kept per VR (one master per address family): the masters made and finished with
// the VR, list and entry records, deletion, and the running-configuration writers.
#pragma once

#include <cstdint>

#include "lib/net/prefix.h"

struct vr;
struct cli_context;
struct cfgbuf;
struct cli_tree;
struct prefix_list;

// Entry actions; any other value has an empty name.
enum : uint32_t { PREFIX_ACTION_DENY = 1, PREFIX_ACTION_PERMIT = 2 };

// Address family argument of the renderer.
enum : int { PREFIX_AFI_IPV4 = 1, PREFIX_AFI_IPV6 = 2 };

using prefix_master_delete_hook_fn = void (*)();

struct prefix_master {
    prefix_list *head;
    prefix_list *tail;
    uint32_t seqnum;  // 1: entries are written with their sequence numbers
    prefix_list *recent;
    prefix_master_delete_hook_fn delete_hook;  // after a list was deleted; NULL is skipped
};

struct prefix_list_entry {
    uint32_t seq;
    uint32_t le;  // 0: not set
    uint32_t ge;  // 0: not set
    uint32_t eq;  // 0: not set
    uint32_t action;
    uint32_t any;  // 1: matches any prefix
    prefix p;
    prefix_list_entry *prev;
    prefix_list_entry *next;
};

struct prefix_list {
    char *name;
    char *desc;  // NULL when none
    prefix_master *master;
    uint32_t count;
    prefix_list_entry *head;
    prefix_list_entry *tail;
    prefix_list *next;
    prefix_list *prev;
};

// ---- Masters: made and finished with the VR (through the VR's hook slots) ----

// A master with sequence numbers on (never NULL).
prefix_master *prefix_master_new();
// Fills the VR's IPv4, IPv6 and ORF masters.
void prefix_list_vr_create(vr *v);
// Each deletes every list of its master, requires the master to be empty and frees it.
void prefix_list_finish_ipv4(vr *v);
void prefix_list_finish_ipv6(vr *v);
void prefix_list_finish_orf(vr *v);
// All three, in that order.
void prefix_list_vr_finish(vr *v);

// ---- Lists and entries ----

// A new list at the tail of the master (the configuration daemon decides the order). NULL
// without a master or a name.
prefix_list *prefix_list_add(prefix_master *m, const char *name, const char *desc);
// A new entry inserted before the first entry with a greater sequence number; p is ignored for
// an any entry. Returns the entry.
prefix_list_entry *prefix_list_entry_add(prefix_list *l, uint32_t seq, uint32_t action,
                                         const prefix *p, uint32_t ge, uint32_t le, uint32_t eq,
                                         bool any);
// Frees every entry, unlinks the list from its master, frees the description, forgets it as the
// master's most recent list, frees the name and the list, then calls the master's delete hook.
void prefix_list_delete(prefix_list *l);

// ---- Texts ----

const char *prefix_list_action_name(uint32_t action);
// Appends the lines of the VR's IPv4 (afi 1) or IPv6 (afi 2) master; returns the number of
// description and entry lines (the sequence-number line is not counted).
int prefix_list_config_render(vr *v, int afi, cfgbuf *buf);
// Writers of CLI_MODE_PREFIX_LIST_IPV4 and CLI_MODE_PREFIX_LIST_IPV6: print only in the
// configuration daemon. 0.
int prefix_list_config_write_ipv4(cli_context *ctx);
int prefix_list_config_write_ipv6(cli_context *ctx);
// Registers both writers in a command tree (every daemon registers them).
void prefix_list_config_writers_install(cli_tree *tree);
