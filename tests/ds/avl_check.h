// Invariant checks shared by the AVL tests: links, flags, balances against real heights, ranks,
// key order, the chain of nodes in use and the free list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ds/avl.h"

struct avl_check_walk {
    avl_compare_fn cmp;
    void *prev;  // data of the previous node in order
    std::vector<avl_node *> preorder;
    std::string fault;
};

// Height of the subtree under n (0 when empty); sets w.fault on the first broken invariant.
inline int avl_check_node(avl_check_walk &w, avl_node *n, avl_node *parent, uint8_t flag,
                          uint32_t *size)
{
    *size = 0;
    if (n == nullptr || !w.fault.empty()) return 0;
    auto where = [n](const char *what) {
        return std::string(what) + " at node " + std::to_string(reinterpret_cast<uintptr_t>(n));
    };
    w.preorder.push_back(n);
    if (n->parent != parent) w.fault = where("parent link");
    if (n->flag != flag) w.fault = where("right-child flag");
    uint32_t ls = 0, rs = 0;
    int lh = avl_check_node(w, n->left, n, 0, &ls);
    if (!w.fault.empty()) return 0;
    if (w.prev != nullptr && w.cmp(w.prev, n->data) > 0) w.fault = where("key order");
    w.prev = n->data;
    int rh = avl_check_node(w, n->right, n, 1, &rs);
    if (!w.fault.empty()) return 0;
    if (rh - lh < -1 || rh - lh > 1) w.fault = where("height difference");
    if (n->balance != rh - lh)
        w.fault = where("balance") + " (" + std::to_string(n->balance) + " vs " +
                  std::to_string(rh - lh) + ")";
    if (n->rank != ls + 1)
        w.fault =
            where("rank") + " (" + std::to_string(n->rank) + " vs " + std::to_string(ls + 1) + ")";
    *size = ls + rs + 1;
    return (lh > rh ? lh : rh) + 1;
}

// Checks the subtree under root as if hung from parent on side flag; "" when sound.
inline std::string avl_check_subtree(avl_compare_fn cmp, avl_node *root, avl_node *parent,
                                     uint8_t flag, int *height = nullptr,
                                     std::vector<avl_node *> *preorder = nullptr)
{
    avl_check_walk w{cmp, nullptr, {}, {}};
    w.preorder.reserve(256);
    uint32_t size = 0;
    int h = avl_check_node(w, root, parent, flag, &size);
    if (height != nullptr) *height = h;
    if (preorder != nullptr) *preorder = w.preorder;
    return w.fault;
}

// Whole-tree check: the structure, count, the chain of nodes in use (its nodes are exactly the
// tree's) and the released nodes on the free list. free_len receives the free list's length.
inline std::string avl_check_tree(avl_tree *t, uint32_t *free_len = nullptr,
                                  std::vector<avl_node *> *preorder = nullptr)
{
    std::vector<avl_node *> pre;
    std::string f = avl_check_subtree(t->compare, t->root, nullptr, 0, nullptr, &pre);
    if (!f.empty()) return f;
    if (pre.size() != t->count)
        return "count " + std::to_string(t->count) + " vs " + std::to_string(pre.size()) + " nodes";
    std::vector<avl_node *> sorted(pre);
    std::sort(sorted.begin(), sorted.end());
    auto in_tree = [&sorted](avl_node *n) {
        return std::binary_search(sorted.begin(), sorted.end(), n);
    };
    uint32_t chained = 0;
    avl_node *next = nullptr;
    for (avl_node *c = t->newest; c != nullptr; next = c, c = c->chain_prev) {
        if (c->chain_next != next) return "chain next link";
        if (!in_tree(c)) return "chain holds a node outside the tree";
        if (++chained > t->count) return "chain longer than count";
    }
    if (chained != t->count) return "chain shorter than count";
    uint32_t released = 0;
    for (avl_node *n = t->free_list; n != nullptr; n = n->right) {
        if (in_tree(n)) return "free node still in the tree";
        if (n->left != nullptr || n->spare != 0 || n->chain_next != nullptr ||
            n->chain_prev != nullptr)
            return "free node not cleared";
        if (++released > 1000000) return "free list loops";
    }
    if (free_len != nullptr) *free_len = released;
    if (preorder != nullptr) *preorder = pre;
    return "";
}
