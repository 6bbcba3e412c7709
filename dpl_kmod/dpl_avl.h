/* Height-balanced tree of opaque items with ranks, parent links and a fixed or on-demand
 * node pool. Takes no locks: callers serialise. */
#ifndef DPL_AVL_H
#define DPL_AVL_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*dpl_avl_cmp_fn)(void *a, void *b);

struct dpl_avl_node {
    struct dpl_avl_node *left;
    struct dpl_avl_node *right;
    struct dpl_avl_node *parent;
    int balance; /* height(right) - height(left) */
    int rank;    /* nodes in the left subtree + 1 */
    int flag;    /* 1: the parent's right child */
    void *info;
};

struct dpl_avl_tree {
    int max_nodes; /* 0: nodes allocated on demand */
    dpl_avl_cmp_fn compare_function;
    struct dpl_avl_node *data; /* the pool of a fixed tree */
    struct dpl_avl_node *root;
    struct dpl_avl_node *free_list; /* chained through right */
    int count;
};

int dpl_avl_create(struct dpl_avl_tree **tree, int max_nodes, dpl_avl_cmp_fn cmp);
int dpl_avl_insert(struct dpl_avl_tree *tree, void *item);
struct dpl_avl_node *dpl_avl_lookup(struct dpl_avl_tree *tree, void *key);
int dpl_avl_delete(struct dpl_avl_tree *tree, void *key);
int dpl_avl_delete_node(struct dpl_avl_tree *tree, struct dpl_avl_node *node);
struct dpl_avl_node *dpl_avl_getnext(struct dpl_avl_tree *tree, struct dpl_avl_node *node);
struct dpl_avl_node *dpl_avl_next(struct dpl_avl_node *node);
struct dpl_avl_node *dpl_avl_top(struct dpl_avl_tree *tree);
int dpl_avl_get_tree_size(struct dpl_avl_tree *tree);
int dpl_avl_traverse(struct dpl_avl_tree *tree, int (*fn)(void *item, void *arg), void *arg);
int dpl_avl_tree_free(struct dpl_avl_tree **tree, void (*free_fn)(void *item));

#ifdef __cplusplus
}
#endif
#endif
