// Patricia tree: a binary trie keyed by bit strings up to a maximum length, with glue nodes
// where keys part and lock counts on nodes. The tree does not own the info hung on its nodes.
#pragma once

#include <cstdint>

struct ptree_node;

struct ptree {
    ptree_node *top;
    uint32_t max_key_len;  // in bits
};

struct ptree_node {
    ptree_node *link[2];  // children for the next bit 0 and 1
    ptree *tree;
    ptree_node *parent;
    uint32_t lock;
    void *info;        // the caller's data; NULL on glue nodes
    uint32_t key_len;  // in bits
    uint8_t key[];     // (key_len + 7) / 8 bytes, at least 4, most significant bit first
};

ptree *ptree_create(uint32_t max_key_len);
// The node with exactly this key, created if needed, locked. NULL for a NULL tree or a key
// longer than the tree's maximum.
ptree_node *ptree_node_get(ptree *tree, const uint8_t *key, uint32_t key_len);
// The node with exactly this key and non-NULL info, locked; else NULL.
ptree_node *ptree_node_lookup(ptree *tree, const uint8_t *key, uint32_t key_len);
ptree_node *ptree_lock_node(ptree_node *node);
// Drops one lock; at 0 the node is deleted (it must carry no info).
void ptree_unlock_node(ptree_node *node);
// Removes an unlocked node without info unless it has two children, then its useless parents.
void ptree_node_delete(ptree_node *node);
// The top node, locked; NULL for an empty or NULL tree.
ptree_node *ptree_top(ptree *tree);
// The next node of a pre-order walk, locked; node is unlocked. NULL at the end.
ptree_node *ptree_next(ptree_node *node);
// Bit number `bit` of key (0 or 1); -1 for a NULL tree.
int ptree_check_bit(const ptree *tree, const uint8_t *key, uint32_t bit);
// Hangs child under node on the side of the child's bit at node's key length.
void ptree_set_link(ptree_node *node, ptree_node *child);
// 1 when the first key_len bits of a and b are equal, else 0.
int ptree_key_match(const uint8_t *a, uint32_t key_len, const uint8_t *b);
// Frees every node (not their info) and leaves the tree empty.
void ptree_clear(ptree *tree);
// Frees every node and the tree record (not the info).
void ptree_destroy(ptree *tree);
