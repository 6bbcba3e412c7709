// Helpers shared by the binary trie tests (patricia tree and route table): node listing, lock
// counts, the bound on glue nodes, and the walk and release steps of the random model tests.
#pragma once

#include <cstdint>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <utility>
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

// A node's lock count is its entry's one plus the test's holds; a bare node (no info) that
// nobody locks must part two subtrees, or it would have been removed.
template <typename Node>
void CheckNodeLocks(const Node *n, const std::map<Node *, int> &holds, const std::string &name)
{
    auto h = holds.find(const_cast<Node *>(n));
    uint32_t held = h == holds.end() ? 0 : static_cast<uint32_t>(h->second);
    ASSERT_EQ((n->info != nullptr ? 1u : 0u) + held, n->lock) << name;
    if (n->info == nullptr && n->lock == 0) {
        ASSERT_TRUE(n->link[0] != nullptr && n->link[1] != nullptr) << name;
    }
}

// The whole-tree check of the random model tests: the top has no parent; every node passes
// node_check(n), is the parent of its children, each child c on side b passing
// child_check(n, c, b); lock counts (CheckNodeLocks, the node named by name_of); pre-order lists
// exactly the model's entries in key order (key_of); the glue bound.
template <typename Node, typename Key, typename NodeCheck, typename ChildCheck, typename KeyOfNode,
          typename NameOf>
void CheckTrie(Node *top, const std::map<Node *, int> &holds,
               const std::map<Key, uintptr_t> &entries, NodeCheck node_check,
               ChildCheck child_check, KeyOfNode key_of, NameOf name_of)
{
    std::vector<Node *> all;
    Collect(top, all);
    if (top != nullptr) {
        ASSERT_EQ(nullptr, top->parent);
    }
    std::vector<std::pair<Key, uintptr_t>> keyed;
    int bare = 0;  // nodes without info
    for (Node *n : all) {
        ASSERT_NO_FATAL_FAILURE(node_check(n));
        for (int b = 0; b < 2; b++) {
            Node *c = n->link[b];
            if (c == nullptr) continue;
            ASSERT_EQ(n, c->parent);
            ASSERT_NO_FATAL_FAILURE(child_check(n, c, b));
        }
        ASSERT_NO_FATAL_FAILURE(CheckNodeLocks(n, holds, name_of(n)));
        if (n->info == nullptr)
            bare++;
        else
            keyed.emplace_back(key_of(n), reinterpret_cast<uintptr_t>(n->info));
    }
    std::vector<std::pair<Key, uintptr_t>> want(entries.begin(), entries.end());
    ASSERT_EQ(want, keyed);
    CheckGlueBound(bare, holds, entries.size());
}

// One pre-order walk from `n` against the model's entries (in key order), stopping after
// `stop` nodes and, with `del`, deleting about every other entry on the way (the walk's lock
// keeps a deleted node until next()).
template <typename Node, typename Entries, typename Rng, typename Next, typename Unlock,
          typename KeyOfNode>
void WalkAgainst(Node *n, Entries &entries, Rng &rng, bool del, size_t stop, Next next,
                 Unlock unlock, KeyOfNode key_of)
{
    auto want = entries.begin();
    for (size_t visited = 0; n != nullptr && visited < stop; n = next(n), visited++) {
        if (n->info == nullptr) continue;
        ASSERT_NE(entries.end(), want);
        ASSERT_EQ(want->first, key_of(n));
        if (del && rng() % 2 == 0) {
            n->info = nullptr;
            unlock(n);
            want = entries.erase(want);
        } else {
            ++want;
        }
    }
    if (n != nullptr) {
        unlock(n);
    } else {
        ASSERT_EQ(entries.end(), want);
    }
}

// Drops one lock of a random held node; returns its name, or "" when nothing is held.
template <typename Node, typename Rng, typename Unlock, typename Name>
std::string ReleaseOneHeld(std::map<Node *, int> &holds, Rng &rng, Unlock unlock, Name name)
{
    if (holds.empty()) return "";
    auto it = holds.begin();
    std::advance(it, rng() % holds.size());
    Node *n = it->first;
    std::string what = "release " + name(n);
    if (--it->second == 0) holds.erase(it);
    unlock(n);
    return what;
}

// Releases the test's holds and every entry, walking from `top()`: the tree must end empty.
template <typename Node, typename Top, typename Next, typename Unlock>
void ReleaseAll(std::map<Node *, int> &holds, Top top, Next next, Unlock unlock)
{
    for (auto &[n, c] : holds)
        while (c-- > 0) unlock(n);
    holds.clear();
    for (Node *n = top(); n != nullptr; n = next(n)) {
        if (n->info != nullptr) {
            n->info = nullptr;
            unlock(n);
        }
    }
}
