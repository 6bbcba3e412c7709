// Helpers shared by the binary trie tests (patricia tree and route table): node listing and
// the bound on glue nodes.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

// A made-up info pointer for a node.
inline void *Info(uintptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// Every node in pre-order, by recursion over the links (test code only).
template <typename Node>
void Collect(Node *n, std::vector<Node *> &out)
{
    if (n == nullptr) return;
    out.push_back(n);
    Collect(n->link[0], out);
    Collect(n->link[1], out);
}

template <typename Tree>
int CountNodes(Tree *t)
{
    std::vector<decltype(t->top)> all;
    Collect(t->top, all);
    return static_cast<int>(all.size());
}

// Nodes without info (`bare`) are held ones and glue nodes; each glue node parts two subtrees,
// so there is at most one fewer than the entries and held bare nodes.
template <typename Node>
void CheckGlueBound(int bare, const std::map<Node *, int> &holds, size_t entries)
{
    int held_bare = 0;
    for (auto &[n, c] : holds)
        if (n->info == nullptr) held_bare++;
    int glue = bare - held_bare;
    int leaves_max = static_cast<int>(entries) + held_bare;
    ASSERT_LE(glue, leaves_max > 0 ? leaves_max - 1 : 0);
}
