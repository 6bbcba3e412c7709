// Height-balanced binary search tree with per-node ranks and a free list of released nodes:
// the records, the constructor and the rotation shared by insertion and deletion.
#pragma once

#include <cstdint>

using avl_compare_fn = int (*)(void *a, void *b);  // < 0, 0, > 0

struct avl_node {
    avl_node *left;
    avl_node *right;  // also the link of the free list
    avl_node *parent;
    avl_node *chain_next;  // nodes in use, in insertion order, ending at the tree's newest
    avl_node *chain_prev;
    int8_t balance;  // -1 left subtree higher, 0 equal, +1 right subtree higher
    uint32_t rank;   // 1 + nodes in the left subtree
    uint8_t flag;    // 1 when the node is its parent's right child, else 0
    uint32_t spare;  // cleared when the node is released
    void *data;
};

struct avl_tree {
    uint32_t fixed;  // non-zero: nodes come only from node_array, never allocated
    avl_compare_fn compare;
    avl_node *node_array;  // preallocated nodes of a fixed tree, freed with the tree
    avl_node *root;
    avl_node *free_list;  // released nodes, linked through their right pointer
    avl_node *newest;     // last node of the chain of nodes in use
    uint32_t count;       // nodes in use
};

// Allocates an empty, non-fixed tree, stores it in *out and returns it.
avl_tree *avl_create(avl_tree **out, avl_compare_fn cmp);

// Rebalances the subtree rooted at node, whose balance is about to exceed one level on the side
// its balance names (>= 0: right, < 0: left); returns the subtree's new root.
avl_node *avl_rotate(avl_tree *tree, avl_node *node);
