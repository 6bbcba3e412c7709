// Pooled AVL tree: insertion and deletion keep balances and ranks exact in O(log n) and recycle
// nodes through the tree's free list, so a tree at its working size allocates nothing.
#include "lib/ds/avl_pool.h"

#include <cstdlib>

#include "lib/base/memory.h"

avl_node *avl_lookup(avl_tree *tree, void *key)
{
    if (tree == nullptr) return nullptr;
    avl_node *n = tree->root;
    while (n != nullptr) {
        int r = tree->compare(key, n->data);
        if (r == 0) return n;
        n = r < 0 ? n->left : n->right;
    }
    return nullptr;
}

static void avl_insert_rebalance(avl_tree *tree, avl_node *parent, uint8_t right);

// A node from the free list or, unless the tree is fixed, a new zero-filled one.
static avl_node *avl_node_get(avl_tree *tree)
{
    avl_node *n = tree->free_list;
    if (n != nullptr) {
        tree->free_list = n->right;
        n->chain_next = nullptr;
        n->chain_prev = nullptr;
        return n;
    }
    if (tree->fixed) return nullptr;
    return static_cast<avl_node *>(mfh_calloc(sizeof(avl_node)));
}

avl_node *avl_insert_node(avl_tree *tree, void *data)
{
    if (tree == nullptr) return nullptr;
    avl_node *n = avl_node_get(tree);
    if (n == nullptr) return nullptr;
    tree->count++;

    n->chain_prev = tree->newest;
    if (tree->newest != nullptr) tree->newest->chain_next = n;
    tree->newest = n;

    // Equal keys go left, so every node passed on the left side gains one in rank.
    avl_node *parent = nullptr;
    uint8_t right = 0;
    for (avl_node *p = tree->root; p != nullptr;) {
        parent = p;
        if (tree->compare(data, p->data) > 0) {
            right = 1;
            p = p->right;
        } else {
            right = 0;
            p->rank++;
            p = p->left;
        }
    }

    n->data = data;
    n->parent = parent;
    n->rank = 1;
    n->balance = 0;
    n->left = nullptr;
    n->right = nullptr;
    n->flag = right;
    if (parent == nullptr) {
        tree->root = n;
        return n;
    }
    if (right)
        parent->right = n;
    else
        parent->left = n;
    avl_insert_rebalance(tree, parent, right);
    return n;
}

avl_node *avl_insert_node_after(avl_tree *tree, void *data, avl_node *pred)
{
    if (pred == nullptr || tree == nullptr || tree->root == nullptr)
        return avl_insert_node(tree, data);
    avl_node *n = avl_node_get(tree);
    if (n == nullptr) return nullptr;
    tree->count++;

    n->chain_prev = tree->newest;
    if (tree->newest != nullptr) tree->newest->chain_next = n;
    tree->newest = n;

    // Right of the predecessor, or left of its successor (the leftmost node on its right).
    avl_node *parent = pred;
    uint8_t right = 1;
    if (pred->right != nullptr) {
        parent = pred->right;
        while (parent->left != nullptr) parent = parent->left;
        right = 0;
    }
    n->data = data;
    n->parent = parent;
    n->rank = 1;
    n->balance = 0;
    n->left = nullptr;
    n->right = nullptr;
    n->flag = right;
    if (right)
        parent->right = n;
    else
        parent->left = n;
    // Every ancestor holding n in its left subtree gains one in rank.
    for (avl_node *c = n; c->parent != nullptr; c = c->parent)
        if (!c->flag) c->parent->rank++;
    avl_insert_rebalance(tree, parent, right);
    return n;
}

// After a leaf was hung on side `right` of parent: the subtree on that side grew by one level.
static void avl_insert_rebalance(avl_tree *tree, avl_node *parent, uint8_t right)
{
    for (avl_node *p = parent; p != nullptr;) {
        int8_t grow = right ? 1 : -1;
        if (p->balance == -grow) {
            p->balance = 0;
            break;
        }
        if (p->balance == grow) {
            avl_rotate(tree, p);
            break;
        }
        p->balance = grow;
        right = p->flag;
        p = p->parent;
    }
}

int avl_insert(avl_tree *tree, void *data)
{
    return avl_insert_node(tree, data) ? 0 : -1;
}

// Swaps n (two children) with its in-order successor s: s takes n's place, n takes s's place,
// so the node to remove has at most one child while every data pointer keeps its node.
static void avl_swap_with_successor(avl_tree *tree, avl_node *n, avl_node *s)
{
    avl_node *s_parent = s->parent;
    avl_node *s_right = s->right;
    bool s_had_right = s_right != nullptr;

    // s takes n's place.
    s->parent = n->parent;
    s->flag = n->flag;
    if (n->parent == nullptr)
        tree->root = s;
    else if (n->flag)
        n->parent->right = s;
    else
        n->parent->left = s;
    s->rank = n->rank;
    s->balance = n->balance;
    s->left = n->left;
    s->left->parent = s;
    if (n->right != s) {
        s->right = n->right;
        s->right->parent = s;
    }

    // n takes s's old place.
    n->rank = 1;
    n->left = nullptr;
    n->right = s_right;
    if (s_right != nullptr) s_right->parent = n;
    n->balance = s_had_right ? 1 : 0;
    if (s_parent == n) {
        s->right = n;
        n->parent = s;
        n->flag = 1;
    } else {
        s_parent->left = n;
        n->parent = s_parent;
        n->flag = 0;
    }
}

int avl_delete_node(avl_tree *tree, avl_node *n)
{
    if (tree == nullptr || n == nullptr) return -1;

    if (n->left != nullptr && n->right != nullptr) {
        avl_node *s = avl_next_inorder(tree->root, n);
        if (s == nullptr) return -1;
        avl_swap_with_successor(tree, n, s);
    }

    if (n->chain_next != nullptr)
        n->chain_next->chain_prev = n->chain_prev;
    else
        tree->newest = n->chain_prev;
    if (n->chain_prev != nullptr) n->chain_prev->chain_next = n->chain_next;

    // Every ancestor holding n in its left subtree loses one in rank.
    for (avl_node *c = n; c->parent != nullptr; c = c->parent)
        if (!c->flag) c->parent->rank--;

    avl_node *child = n->left != nullptr ? n->left : n->right;
    avl_node *parent = n->parent;
    uint8_t right = n->flag;
    if (child != nullptr) {
        child->parent = parent;
        child->flag = right;
    }
    if (parent == nullptr)
        tree->root = child;
    else if (right)
        parent->right = child;
    else
        parent->left = child;

    // The subtree on side `right` of p lost one level.
    for (avl_node *p = parent; p != nullptr;) {
        int8_t shrink = right ? 1 : -1;
        if (p->balance == 0) {
            p->balance = static_cast<int8_t>(-shrink);
            break;
        }
        if (p->balance == shrink) {
            p->balance = 0;
        } else {
            // The other side is now two levels higher; a rotation that leaves its new root
            // leaning keeps the subtree's height, so nothing above changes.
            p = avl_rotate(tree, p);
            if (p->balance == shrink) break;
        }
        right = p->flag;
        p = p->parent;
    }

    n->left = nullptr;
    n->spare = 0;
    n->chain_next = nullptr;
    n->chain_prev = nullptr;
    n->right = tree->free_list;
    tree->free_list = n;
    tree->count--;
    return 0;
}

int avl_delete(avl_tree *tree, void *key)
{
    avl_node *n = avl_lookup(tree, key);
    if (n == nullptr) return -1;
    return avl_delete_node(tree, n);
}

avl_node *avl_next(avl_node *node)
{
    if (node == nullptr) return nullptr;
    if (node->left != nullptr) return node->left;
    if (node->right != nullptr) return node->right;
    for (avl_node *c = node; c->parent != nullptr; c = c->parent)
        if (!c->flag && c->parent->right != nullptr) return c->parent->right;
    return nullptr;
}

avl_node *avl_next_inorder(avl_node *root, avl_node *node)
{
    if (root == nullptr) return nullptr;
    if (node == nullptr) {
        node = root;
        while (node->left != nullptr) node = node->left;
        return node;
    }
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr) node = node->left;
        return node;
    }
    while (node->flag) node = node->parent;
    return node->parent;
}

int avl_walk_inorder(avl_node *root, avl_walk_fn fn, void *arg)
{
    if (root == nullptr) return 0;
    int r = avl_walk_inorder(root->left, fn, arg);
    if (r < 0) return r;
    r = fn(root->data, arg);
    if (r < 0) return r;
    return avl_walk_inorder(root->right, fn, arg);
}

// Post-order release onto the free list, so avl_free frees allocated nodes exactly once.
static void avl_release_subtree(avl_tree *tree, avl_node *n, avl_data_free_fn fn)
{
    if (n == nullptr) return;
    avl_release_subtree(tree, n->left, fn);
    avl_release_subtree(tree, n->right, fn);
    if (fn != nullptr) fn(n->data);
    n->left = nullptr;
    n->parent = nullptr;
    n->spare = 0;
    n->chain_next = nullptr;
    n->chain_prev = nullptr;
    n->right = tree->free_list;
    tree->free_list = n;
}

void avl_destroy(avl_tree **tree, avl_data_free_fn fn)
{
    if (tree == nullptr || *tree == nullptr) return;
    avl_tree *t = *tree;
    avl_release_subtree(t, t->root, fn);
    t->root = nullptr;
    t->newest = nullptr;
    t->count = 0;
    avl_free(t);
    *tree = nullptr;
}

void avl_free(avl_tree *tree)
{
    if (tree == nullptr) return;
    if (tree->fixed) {
        std::free(tree->node_array);
    } else {
        for (avl_node *n = tree->free_list; n != nullptr;) {
            avl_node *next = n->right;
            std::free(n);
            n = next;
        }
    }
    std::free(tree);
}
