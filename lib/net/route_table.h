// Route table: a binary trie keyed by prefixes of up to 128 bits, with glue nodes where
// prefixes part, lock counts on nodes and the caller's info pointer per node.
#pragma once

#include <cstdint>

#include "lib/net/prefix.h"

struct route_node;

struct route_table {
    route_node *top;
};

struct route_node {
    route_node *link[2];  // children for the next bit 0 and 1
    struct prefix prefix;
    route_table *table;
    route_node *parent;
    uint32_t lock;  // holders that got the node from get, lookup, top or next
    void *info;     // the caller's data; NULL on glue nodes
    void *aux;      // a second data word of the caller
};

route_table *route_table_new();
// Frees every node (not their info) and the table; NULL: nothing.
void route_table_free(route_table *table);

// The node with exactly this prefix, created if needed, locked. NULL for a NULL table.
route_node *route_node_get(route_table *table, const prefix *p);
// The node with exactly this prefix and non-NULL info, locked, searched from top; else NULL.
route_node *route_node_lookup(route_node *top, const prefix *p);
// The first node with non-NULL info that a walk from top visits after p's place, locked; else
// NULL. In a table whose keys all have p's length (the ifindex tables) that is the node of the
// least key above p. One descent: O(key length).
route_node *route_node_lookup_after(route_node *top, const prefix *p);
// The top node, locked; NULL for an empty table.
route_node *route_table_top(route_table *table);
// The next node of a pre-order walk, locked; node is unlocked. NULL at the end.
route_node *route_node_next(route_node *node);
// Drops one lock; at 0 the node is deleted (it must carry no info).
void route_unlock_node(route_node *node);
// Removes an unlocked node without info unless it has two children, then its useless parents.
void route_node_delete(route_node *node);

// Bit number `prefixlen` of an address, most significant bit of byte 0 first.
int check_bit(const uint8_t *prefix, unsigned prefixlen);
// Hangs child under node on the side of the child's bit at node's prefix length.
void set_link(route_node *node, route_node *child);
