// Route table: prefix trie with glue nodes and node locks. Walks and deletes use no recursion.
#include "lib/net/route_table.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"
#include "lib/ds/trie_free.h"

route_table *route_table_new()
{
    return static_cast<route_table *>(mfh_calloc(sizeof(route_table)));
}

static route_node *route_node_new()
{
    return static_cast<route_node *>(mfh_calloc(sizeof(route_node)));
}

// Address bytes a node keeps of a prefix, by family; unknown families keep none.
static unsigned route_addr_bytes(uint8_t family)
{
    switch (family) {
        case AF_PREFIX_INET:
            return 4;
        case AF_PREFIX_INET6:
            return 16;
        case 0:
            return 8;
        case 1:
            return 9;
        default:
            return 0;
    }
}

static route_node *route_node_set(route_table *table, const prefix *p)
{
    route_node *node = route_node_new();
    if (node == nullptr) return nullptr;
    node->prefix.family = p->family;
    node->prefix.prefixlen = p->prefixlen;
    std::memcpy(node->prefix.addr, p->addr, route_addr_bytes(p->family));
    node->table = table;
    return node;
}

static route_node *route_lock_node(route_node *node)
{
    node->lock++;
    return node;
}

void route_table_free(route_table *table)
{
    if (table == nullptr) return;
    trie_free_nodes(table->top);
    std::free(table);
}

int check_bit(const uint8_t *prefix, unsigned prefixlen)
{
    LIB_ASSERT_TEXT(prefixlen <= 128, "prefixlen <= 128", "table", __LINE__);
    if (prefixlen == 128) return 0;  // one past the last address bit: nothing to read
    return (prefix[prefixlen / 8] >> (7 - prefixlen % 8)) & 1;
}

void set_link(route_node *node, route_node *child)
{
    int bit = check_bit(child->prefix.addr, node->prefix.prefixlen);
    node->link[bit] = child;
    child->parent = node;
}

// Puts node where the walk fell off: under parent, or as the top of an empty spot.
static void route_hang(route_table *table, route_node *parent, route_node *node)
{
    if (parent != nullptr)
        set_link(parent, node);
    else
        table->top = node;
}

// How many leading bits a and b share, at most limit.
static unsigned route_shared_bits(const uint8_t *a, const uint8_t *b, unsigned limit)
{
    unsigned i = 0;
    while (i < limit / 8 && a[i] == b[i]) i++;
    unsigned len = i * 8;
    while (len < limit && check_bit(a, len) == check_bit(b, len)) len++;
    return len;
}

// Glue node for the bits that n and p share (never more than p's length).
static route_node *route_common(route_table *table, const prefix *n, const prefix *p)
{
    route_node *glue = route_node_new();
    if (glue == nullptr) return nullptr;
    unsigned limit = p->prefixlen > 128 ? 128 : p->prefixlen;
    unsigned len = route_shared_bits(n->addr, p->addr, limit);
    std::memcpy(glue->prefix.addr, p->addr, len / 8);
    if (len % 8 != 0) glue->prefix.addr[len / 8] = n->addr[len / 8] & prefix_maskbit[len % 8];
    glue->prefix.family = p->family;
    glue->prefix.prefixlen = static_cast<uint8_t>(len);
    glue->table = table;
    return glue;
}

route_node *route_node_get(route_table *table, const prefix *p)
{
    if (table == nullptr) return nullptr;

    route_node *match = nullptr;
    route_node *node = table->top;
    while (node != nullptr && node->prefix.prefixlen <= p->prefixlen &&
           prefix_contains(&node->prefix, p)) {
        if (node->prefix.prefixlen == p->prefixlen) return route_lock_node(node);
        match = node;
        node = node->link[check_bit(p->addr, node->prefix.prefixlen)];
    }

    route_node *result;
    if (node == nullptr) {
        result = route_node_set(table, p);
        if (result == nullptr) return nullptr;
        route_hang(table, match, result);
    } else {
        route_node *glue = route_common(table, &node->prefix, p);
        if (glue == nullptr) return nullptr;
        set_link(glue, node);
        route_hang(table, match, glue);
        if (glue->prefix.prefixlen == p->prefixlen) {
            result = glue;
        } else {
            result = route_node_set(table, p);
            if (result == nullptr) {
                route_node_delete(glue);  // one child: N goes back where it was
                return nullptr;
            }
            set_link(glue, result);
        }
    }
    return route_lock_node(result);
}

route_node *route_node_lookup(route_node *top, const prefix *p)
{
    route_node *node = top;
    while (node != nullptr && node->prefix.prefixlen <= p->prefixlen &&
           prefix_contains(&node->prefix, p)) {
        if (node->prefix.prefixlen == p->prefixlen)
            return node->info != nullptr ? route_lock_node(node) : nullptr;
        node = node->link[check_bit(p->addr, node->prefix.prefixlen)];
    }
    return nullptr;
}

// How a and b compare on their first len bits: -1 a first, 1 b first, 0 the same.
static int route_bits_order(const uint8_t *a, const uint8_t *b, unsigned len)
{
    unsigned shared = route_shared_bits(a, b, len);
    if (shared == len) return 0;
    return check_bit(a, shared) < check_bit(b, shared) ? -1 : 1;
}

route_node *route_node_lookup_after(route_node *top, const prefix *p)
{
    unsigned plen = p->prefixlen > 128 ? 128 : p->prefixlen;
    route_node *node = top;
    route_node *right = nullptr;  // where the walk goes once it has left p's side
    route_node *start = nullptr;
    while (node != nullptr) {
        unsigned len = node->prefix.prefixlen > 128 ? 128 : node->prefix.prefixlen;
        int order = route_bits_order(node->prefix.addr, p->addr, len < plen ? len : plen);
        if (order != 0 || len > plen) {
            // The node's subtree lies wholly after p's place (or under it), or wholly before.
            start = order >= 0 ? node : right;
            break;
        }
        if (len == plen) {
            start = trie_preorder_next(node);
            break;
        }
        int bit = check_bit(p->addr, len);
        if (bit == 0 && node->link[1] != nullptr) right = node->link[1];
        node = node->link[bit];
    }
    if (node == nullptr) start = right;
    while (start != nullptr && start->info == nullptr) start = trie_preorder_next(start);
    return start != nullptr ? route_lock_node(start) : nullptr;
}

route_node *route_table_top(route_table *table)
{
    if (table == nullptr || table->top == nullptr) return nullptr;
    return route_lock_node(table->top);
}

route_node *route_node_next(route_node *node)
{
    route_node *next = trie_preorder_next(node);
    // Lock the successor first: unlocking node may delete it and glue nodes above it.
    if (next != nullptr) route_lock_node(next);
    route_unlock_node(node);
    return next;
}

void route_unlock_node(route_node *node)
{
    node->lock--;
    if (node->lock == 0) route_node_delete(node);
}

void route_node_delete(route_node *node)
{
    while (node != nullptr) {
        LIB_ASSERT_TEXT(node->lock == 0, "node->lock == 0", "table", __LINE__);
        LIB_ASSERT_TEXT(node->info == nullptr, "node->info == NULL", "table", __LINE__);
        if (node->link[0] != nullptr && node->link[1] != nullptr) return;

        route_node *child = node->link[0] != nullptr ? node->link[0] : node->link[1];
        route_node *parent = node->parent;
        if (child != nullptr) child->parent = parent;
        if (parent != nullptr)
            parent->link[parent->link[0] == node ? 0 : 1] = child;
        else
            node->table->top = child;
        std::free(node);

        node = (parent != nullptr && parent->lock == 0) ? parent : nullptr;
    }
}
