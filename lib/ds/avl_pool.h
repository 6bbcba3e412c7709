// Pooled AVL tree operations: lookup, insertion and deletion with rebalancing, walks and
// release. Deleted nodes wait on the tree's free list and are reused by the next insertion.
#pragma once

#include "lib/ds/avl.h"

using avl_walk_fn = int (*)(void *data, void *arg);
using avl_data_free_fn = void (*)(void *data);

// The node whose data compares equal to key (cmp(key, data) == 0); NULL when absent.
avl_node *avl_lookup(avl_tree *tree, void *key);
// Inserts data, a new equal key going left of the existing ones; NULL when no node can be had.
avl_node *avl_insert_node(avl_tree *tree, void *data);
int avl_insert(avl_tree *tree, void *data);
// Inserts data right after pred, its in-order predecessor, without comparing keys (the caller
// knows the order); a NULL pred inserts by key. NULL when no node can be had.
avl_node *avl_insert_node_after(avl_tree *tree, void *data, avl_node *pred);
// Removes the node and puts it on the free list; -1 for a NULL node or an inconsistent tree.
int avl_delete_node(avl_tree *tree, avl_node *node);
int avl_delete(avl_tree *tree, void *key);

// Next node of a pre-order walk; NULL at the end.
avl_node *avl_next(avl_node *node);
// In-order successor of node; with a NULL node the smallest node under root.
avl_node *avl_next_inorder(avl_node *root, avl_node *node);
// Calls fn(data, arg) in order; a negative result stops the walk and is returned, else 0.
int avl_walk_inorder(avl_node *root, avl_walk_fn fn, void *arg);

// Releases every node (calling fn(data) first when given), frees the tree, clears *tree.
void avl_destroy(avl_tree **tree, avl_data_free_fn fn);
// Frees the node array (fixed tree) or the free list's nodes, then the tree; nodes still in
// use are not visited.
void avl_free(avl_tree *tree);
