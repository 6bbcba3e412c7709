// Patricia tree: glue nodes, exact lookups, lock counts, pre-order walks and deletion, checked
// against std::map on random sequences with the trie's invariants re-checked after every step.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/ds/ptree.h"
#include "tests/support/trie_check.h"

namespace {

using Bytes = std::array<uint8_t, 8>;

// An IPv4 address a.b.c.d as a 32-bit key.
Bytes Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return Bytes{a, b, c, d};
}

std::string Str(const ptree_node *n)
{
    std::string s;
    for (uint32_t i = 0; i < (n->key_len + 7) / 8; i++)
        s += (i ? "." : "") + std::to_string(n->key[i]);
    return s + "/" + std::to_string(n->key_len);
}

TEST(Ptree, PartingKeysGetAGlueNodeThatLeavesWithThem)
{
    ptree *t = ptree_create(32);
    Bytes a = Ip(224, 1, 1, 1), b = Ip(224, 1, 1, 2);
    ptree_node *na = ptree_node_get(t, a.data(), 32);
    ptree_node *nb = ptree_node_get(t, b.data(), 32);
    ptree_node *glue = t->top;
    EXPECT_EQ("224.1.1.0/30", Str(glue));
    EXPECT_EQ(glue->link[0], na);
    EXPECT_EQ(glue->link[1], nb);
    EXPECT_EQ(glue, na->parent);
    EXPECT_EQ(0u, glue->lock);
    EXPECT_EQ(1u, na->lock);
    EXPECT_EQ(3, CountNodes(t));

    // The glue key is no entry, and neither is a node that is only locked.
    Bytes g = Ip(224, 1, 1, 0);
    EXPECT_EQ(nullptr, ptree_node_lookup(t, g.data(), 30));
    EXPECT_EQ(nullptr, ptree_node_lookup(t, a.data(), 32));
    na->info = Info(1);
    EXPECT_EQ(na, ptree_node_lookup(t, a.data(), 32));
    EXPECT_EQ(2u, na->lock);
    ptree_unlock_node(na);

    // Removing one entry takes the glue node along; the other key becomes the top.
    na->info = nullptr;
    ptree_unlock_node(na);
    EXPECT_EQ(t->top, nb);
    EXPECT_EQ(nullptr, nb->parent);
    EXPECT_EQ(1, CountNodes(t));
    ptree_destroy(t);
}

TEST(Ptree, KeyThatIsAPrefixGoesAboveWithoutGlue)
{
    ptree *t = ptree_create(32);
    Bytes a = Ip(224, 1, 1, 1), b = Ip(224, 1, 0, 0);
    ptree_node *na = ptree_node_get(t, a.data(), 32);
    ptree_node *nb = ptree_node_get(t, b.data(), 16);
    EXPECT_EQ(t->top, nb);
    EXPECT_EQ(nb->link[0], na);  // bit 16 of 224.1.1.1 is 0
    EXPECT_EQ(1u, nb->lock);
    EXPECT_EQ(2, CountNodes(t));
    EXPECT_EQ(nb, ptree_node_get(t, b.data(), 16));
    EXPECT_EQ(2u, nb->lock);
    // A zero-length key sits above everything.
    ptree_node *root = ptree_node_get(t, b.data(), 0);
    EXPECT_EQ(t->top, root);
    EXPECT_EQ(root->link[1], nb);
    EXPECT_EQ(3, CountNodes(t));
    ptree_destroy(t);
}

TEST(Ptree, WalkVisitsGlueNodesOnceInPreOrder)
{
    ptree *t = ptree_create(32);
    for (uint8_t d : {4, 1, 2}) {
        Bytes k = Ip(224, 1, 1, d);
        ptree_node_get(t, k.data(), 32)->info = Info(d);
    }
    std::vector<std::string> seen;
    for (ptree_node *n = ptree_top(t); n != nullptr; n = ptree_next(n)) {
        seen.push_back(Str(n));
        EXPECT_EQ(n->info != nullptr ? 2u : 1u, n->lock) << seen.back();
    }
    std::vector<std::string> want = {"224.1.1.0/29", "224.1.1.0/30", "224.1.1.1/32", "224.1.1.2/32",
                                     "224.1.1.4/32"};
    EXPECT_EQ(want, seen);
    std::vector<ptree_node *> all;
    Collect(t->top, all);
    for (ptree_node *n : all) EXPECT_EQ(n->info != nullptr ? 1u : 0u, n->lock);

    // A walk stopped early unlocks the node it holds.
    ptree_unlock_node(ptree_next(ptree_next(ptree_top(t))));
    for (ptree_node *n : all) EXPECT_EQ(n->info != nullptr ? 1u : 0u, n->lock);

    // Clearing every entry during a walk empties the tree; each node is still visited once.
    int visited = 0;
    for (ptree_node *n = ptree_top(t); n != nullptr; n = ptree_next(n)) {
        visited++;
        if (n->info != nullptr) {
            n->info = nullptr;
            ptree_unlock_node(n);  // the walk's lock keeps it until next()
        }
    }
    EXPECT_EQ(5, visited);
    EXPECT_EQ(nullptr, t->top);
    ptree_destroy(t);
}

TEST(Ptree, RefusesNullTreeAndOverlongKeys)
{
    Bytes k = Ip(224, 1, 1, 1);
    EXPECT_EQ(nullptr, ptree_node_get(nullptr, k.data(), 32));
    EXPECT_EQ(nullptr, ptree_node_lookup(nullptr, k.data(), 32));
    EXPECT_EQ(nullptr, ptree_top(nullptr));
    EXPECT_EQ(-1, ptree_check_bit(nullptr, k.data(), 0));
    EXPECT_EQ(nullptr, ptree_lock_node(nullptr));

    ptree *t = ptree_create(24);
    EXPECT_EQ(nullptr, ptree_top(t));
    EXPECT_EQ(nullptr, ptree_node_get(t, k.data(), 25));
    EXPECT_EQ(nullptr, ptree_node_lookup(t, k.data(), 25));
    EXPECT_EQ(nullptr, t->top);
    ptree_node *n = ptree_node_get(t, k.data(), 24);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(1, ptree_check_bit(t, k.data(), 0));  // 224 = 1110 0000
    EXPECT_EQ(0, ptree_check_bit(t, k.data(), 3));
    EXPECT_EQ(1, ptree_check_bit(t, k.data(), 23));  // 1 = 0000 0001
    ptree_clear(t);
    EXPECT_EQ(nullptr, t->top);
    EXPECT_EQ(24u, t->max_key_len);
    EXPECT_NE(nullptr, ptree_node_get(t, k.data(), 8));  // still usable after clear
    ptree_destroy(t);
    ptree_destroy(nullptr);
    ptree_clear(nullptr);
}

TEST(Ptree, KeyMatch)
{
    struct Case {
        Bytes a, b;
        uint32_t len;
        int want;
    } cases[] = {
        {Ip(1, 2, 3, 4), Ip(9, 9, 9, 9), 0, 1},
        {Ip(1, 2, 3, 4), Ip(1, 2, 3, 5), 31, 1},
        {Ip(1, 2, 3, 4), Ip(1, 2, 3, 5), 32, 0},
        {Ip(1, 2, 3, 4), Ip(1, 2, 9, 4), 16, 1},
        {Ip(1, 2, 3, 4), Ip(1, 3, 3, 4), 16, 0},  // differs in a whole byte
        {Ip(0xF0, 0, 0, 0), Ip(0xF7, 0, 0, 0), 5, 1},
        {Ip(0xF0, 0, 0, 0), Ip(0xF4, 0, 0, 0), 6, 0},  // differs in the partial byte
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, ptree_key_match(c.a.data(), c.len, c.b.data())) << c.len;
}

TEST(PtreeDeathTest, Assertions)
{
    EXPECT_DEATH(
        {
            ptree *t = ptree_create(32);
            Bytes k = Ip(224, 1, 1, 1);
            ptree_node *n = ptree_node_get(t, k.data(), 32);
            n->info = Info(1);
            ptree_unlock_node(n);
        },
        "ptree:[0-9]+: ptree_node_delete: Assertion `node->info == NULL' failed");
    EXPECT_DEATH(
        {
            ptree *t = ptree_create(16);
            Bytes k{};
            ptree_check_bit(t, k.data(), 17);
        },
        "ptree:[0-9]+: ptree_check_bit: Assertion `tree->max_key_len >= key_len' failed");
    EXPECT_DEATH(
        {
            ptree_node *n = static_cast<ptree_node *>(std::calloc(1, sizeof(ptree_node) + 1));
            // A node of no tree: the bit comes back as -1.
            ptree_set_link(n, n);
        },
        "ptree:[0-9]+: ptree_set_link: Assertion `bit == 0 \\|\\| bit == 1' failed");
}

// ---- Random sequences against std::map ----

// Key order of a pre-order walk: the key padded with zero bits, then the length.
using Key = std::pair<Bytes, uint32_t>;

Key KeyOf(const uint8_t *key, uint32_t len)
{
    static constexpr uint8_t mask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    Key k{};
    for (uint32_t i = 0; i < 8; i++) {
        uint32_t bits = len >= 8 * (i + 1) ? 8 : (len > 8 * i ? len - 8 * i : 0);
        k.first[i] = key[i] & mask[bits];
    }
    k.second = len;
    return k;
}

Key KeyOf(const ptree_node *n)
{
    Bytes b{};
    std::memcpy(b.data(), n->key, (n->key_len + 7) / 8);
    return KeyOf(b.data(), n->key_len);
}

struct Model {
    ptree *t;
    std::map<Key, uintptr_t> entries;   // key -> info
    std::map<ptree_node *, int> holds;  // locks held by the test beyond the info's

    // Re-checks links, key prefixes, sides, locks, glue nodes, key order and node count.
    void Check(const char *step)
    {
        SCOPED_TRACE(step);
        CheckTrie(
            t->top, holds, entries,
            [&](ptree_node *n) {
                ASSERT_EQ(t, n->tree);
                ASSERT_LE(n->key_len, t->max_key_len);
            },
            [&](ptree_node *n, ptree_node *c, int b) {
                ASSERT_GT(c->key_len, n->key_len);
                ASSERT_EQ(1, ptree_key_match(n->key, n->key_len, c->key));
                ASSERT_EQ(b, ptree_check_bit(t, c->key, n->key_len));
            },
            [](ptree_node *n) { return KeyOf(n); }, [](ptree_node *n) { return Str(n); });
    }
};

class PtreeRandom : public testing::TestWithParam<uint32_t> {};

// 64-bit keys of any length up to the maximum, as the group tables use (su-id, group).
TEST_P(PtreeRandom, MatchesMap)
{
    std::mt19937 rng(GetParam());
    const uint32_t max_len = 64;
    Model m{ptree_create(max_len), {}, {}};

    // A pool of nested and parting keys: a few bases with bits flipped, masked to their length
    // (bytes past the length are left out: the tree must not read them).
    std::vector<Key> pool;
    Bytes bases[4]{};
    for (Bytes &b : bases)
        for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
    for (int i = 0; i < 160; i++) {
        Bytes b = bases[rng() % 4];
        for (int f = rng() % 3; f > 0; f--) {
            uint32_t bit = rng() % max_len;
            b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
        uint32_t len = rng() % 4 == 0 ? rng() % (max_len + 1) : (rng() % 2 == 0 ? 64 : 32);
        pool.push_back(KeyOf(b.data(), len));
    }
    // The key handed to the tree sits in a heap block of exactly its bytes.
    auto with_key = [](const Key &k, auto &&fn) {
        size_t bytes = (k.second + 7) / 8;
        auto buf = std::make_unique<uint8_t[]>(bytes ? bytes : 1);
        std::memcpy(buf.get(), k.first.data(), bytes);
        return fn(buf.get(), k.second);
    };
    auto pick = [&]() -> const Key & { return pool[rng() % pool.size()]; };

    uintptr_t next_info = 1;
    for (int step = 0; step < 2500; step++) {
        unsigned op = rng() % 100;
        std::string what;
        if (op < 40) {  // add or replace
            Key k = pick();
            ptree_node *n = with_key(
                k, [&](uint8_t *key, uint32_t len) { return ptree_node_get(m.t, key, len); });
            ASSERT_NE(nullptr, n);
            what = "add " + Str(n);
            if (n->info != nullptr) ptree_unlock_node(n);  // the entry's lock is already there
            n->info = Info(next_info);
            m.entries[k] = next_info++;
        } else if (op < 80) {  // delete (from the entries, or a pool key) or look up
            bool del = op < 65;
            Key k = pick();
            if (del && !m.entries.empty() && rng() % 2 == 0) {
                auto it = m.entries.begin();
                std::advance(it, rng() % m.entries.size());
                k = it->first;
            }
            what = (del ? "delete " : "lookup ") + std::to_string(k.second);
            ptree_node *n = with_key(
                k, [&](uint8_t *key, uint32_t len) { return ptree_node_lookup(m.t, key, len); });
            auto it = m.entries.find(k);
            if (it == m.entries.end()) {
                ASSERT_EQ(nullptr, n) << what;
                continue;
            }
            ASSERT_NE(nullptr, n) << what;
            ASSERT_EQ(it->second, reinterpret_cast<uintptr_t>(n->info));
            if (del) {
                n->info = nullptr;
                ptree_unlock_node(n);  // the lookup's lock
                m.entries.erase(it);
            }
            ptree_unlock_node(n);
        } else if (op < 87) {  // hold a node, with or without an entry
            Key k = pick();
            what = "hold";
            m.holds[with_key(
                k, [&](uint8_t *key, uint32_t len) { return ptree_node_get(m.t, key, len); })]++;
        } else if (op < 95) {  // release a held node
            what = ReleaseOneHeld(m.holds, rng, ptree_unlock_node,
                                  [](ptree_node *n) { return Str(n); });
            if (what.empty()) continue;
        } else {  // walk, sometimes deleting on the way or stopping early
            bool del = rng() % 3 == 0;
            size_t stop = rng() % 4 == 0 ? rng() % 50 : SIZE_MAX;
            what = del ? "walk deleting" : "walk";
            ASSERT_NO_FATAL_FAILURE(WalkAgainst(ptree_top(m.t), m.entries, rng, del, stop,
                                                ptree_next, ptree_unlock_node,
                                                [](ptree_node *n) { return KeyOf(n); }));
        }
        ASSERT_NO_FATAL_FAILURE(m.Check(what.c_str())) << "step " << step;
    }

    // Releasing everything leaves an empty tree.
    ReleaseAll(
        m.holds, [&] { return ptree_top(m.t); }, ptree_next, ptree_unlock_node);
    EXPECT_EQ(nullptr, m.t->top);
    ptree_destroy(m.t);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PtreeRandom, testing::Values(11u, 12u, 13u, 14u));

}  // namespace
