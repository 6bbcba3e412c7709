// Route table: glue nodes, lookups (exact and next after a key), lock counts, pre-order walks
// and deletion, checked against std::map on random sequences with the trie's invariants
// re-checked after every step.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/net/route_table.h"
#include "tests/support/if_address.h"
#include "tests/support/trie_check.h"

namespace {

prefix P(const std::string &text)
{
    return testif::prefix_of(text);
}

std::string Str(const prefix &p)
{
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(p.family == AF_PREFIX_INET6 ? AF_INET6 : AF_INET, p.addr, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.prefixlen);
}

// A new table with nodes got for a and then b, freed at the end of the scope.
struct two_nodes {
    two_nodes(const char *text_a, const char *text_b) : a(P(text_a)), b(P(text_b))
    {
        na = route_node_get(t, &a);
        nb = route_node_get(t, &b);
    }
    ~two_nodes() { route_table_free(t); }
    two_nodes(const two_nodes &) = delete;
    two_nodes &operator=(const two_nodes &) = delete;

    route_table *t = route_table_new();
    prefix a, b;
    route_node *na = nullptr, *nb = nullptr;
};

TEST(RouteTable, MoreSpecificBecomesChildWithoutGlue)
{
    two_nodes x("10.0.0.0/8", "10.1.0.0/16");
    auto &[t, a, b, na, nb] = x;
    EXPECT_EQ(t->top, na);
    EXPECT_EQ(na->link[0], nb);  // bit 8 of 10.1.0.0 is 0
    EXPECT_EQ(nb->parent, na);
    EXPECT_EQ(2, CountNodes(t));
    EXPECT_EQ(1u, na->lock);
    EXPECT_EQ(t, nb->table);
}

TEST(RouteTable, PartingPrefixesGetAGlueNode)
{
    two_nodes x("10.1.0.0/16", "10.2.0.0/16");
    auto &[t, a, b, na, nb] = x;
    route_node *glue = t->top;
    EXPECT_EQ("10.0.0.0/14", Str(glue->prefix));
    EXPECT_EQ(AF_PREFIX_INET, glue->prefix.family);
    EXPECT_EQ(nullptr, glue->info);
    EXPECT_EQ(0u, glue->lock);
    EXPECT_EQ(glue->link[0], na);
    EXPECT_EQ(glue->link[1], nb);
    EXPECT_EQ(3, CountNodes(t));

    // The glue prefix is no entry of the table, not even once asked for.
    prefix g = P("10.0.0.0/14");
    EXPECT_EQ(nullptr, route_node_lookup(t->top, &g));
    // A node that is only locked is no entry either.
    prefix c = P("10.3.0.0/16");
    route_node *nc = route_node_get(t, &c);
    EXPECT_EQ(nullptr, route_node_lookup(t->top, &c));
    route_unlock_node(nc);  // gone again, and the glue /15 made for it with it
    EXPECT_EQ(3, CountNodes(t));

    // Dropping one side removes it and the glue node; the other side becomes the top.
    route_unlock_node(na);
    EXPECT_EQ(t->top, nb);
    EXPECT_EQ(nullptr, nb->parent);
    EXPECT_EQ(1, CountNodes(t));
    route_unlock_node(nb);
    EXPECT_EQ(nullptr, t->top);
}

TEST(RouteTable, ShorterPrefixGoesAboveWithoutGlue)
{
    // The node got for b is the would-be glue node.
    two_nodes x("10.1.0.0/16", "10.0.0.0/8");
    auto &[t, a, b, na, nb] = x;
    EXPECT_EQ(t->top, nb);
    EXPECT_EQ(nb->link[0], na);
    EXPECT_EQ(1u, nb->lock);
    EXPECT_EQ(2, CountNodes(t));
    EXPECT_EQ(nb, route_node_get(t, &b));
    EXPECT_EQ(2u, nb->lock);
}

TEST(RouteTable, LookupNeedsExactPrefixAndInfo)
{
    route_table *t = route_table_new();
    prefix a = P("192.0.2.0/24");
    route_node *n = route_node_get(t, &a);
    n->info = Info(7);
    const char *misses[] = {"192.0.2.0/25", "192.0.2.0/23", "192.0.3.0/24", "0.0.0.0/0"};
    for (const char *m : misses) {
        prefix q = P(m);
        EXPECT_EQ(nullptr, route_node_lookup(t->top, &q)) << m;
    }
    prefix same = P("192.0.2.77/24");  // host bits do not count
    EXPECT_EQ(n, route_node_lookup(t->top, &same));
    EXPECT_EQ(2u, n->lock);
    EXPECT_EQ(nullptr, route_node_lookup(nullptr, &a));
    route_table_free(t);
}

// A node keeps the address bytes of its family: 4, 16, 8 for 0, 9 for 1, none for others.
TEST(RouteTable, NodeKeepsAddressBytesByFamily)
{
    struct Case {
        uint8_t family;
        unsigned kept;
    } cases[] = {{AF_PREFIX_INET, 4}, {AF_PREFIX_INET6, 16}, {0, 8}, {1, 9}, {7, 0}};
    for (const Case &c : cases) {
        route_table *t = route_table_new();
        prefix p{};
        p.family = c.family;
        p.prefixlen = 8;
        for (unsigned i = 0; i < 16; i++) p.addr[i] = static_cast<uint8_t>(0xA0 + i);
        route_node *n = route_node_get(t, &p);
        EXPECT_EQ(c.family, n->prefix.family);
        EXPECT_EQ(8, n->prefix.prefixlen);
        for (unsigned i = 0; i < 16; i++)
            EXPECT_EQ(i < c.kept ? p.addr[i] : 0, n->prefix.addr[i])
                << "family " << int(c.family) << " byte " << i;
        route_table_free(t);
    }
}

TEST(RouteTable, PreOrderWalkVisitsGlueOnceAndBalancesLocks)
{
    route_table *t = route_table_new();
    const char *keys[] = {"10.2.0.0/16", "10.0.0.0/8", "10.1.0.0/16", "10.3.4.0/24", "9.0.0.0/8"};
    for (const char *k : keys) {
        prefix p = P(k);
        route_node_get(t, &p)->info = Info(1);  // the get's lock stands for the info
    }
    std::vector<std::string> seen;
    for (route_node *n = route_table_top(t); n != nullptr; n = route_node_next(n)) {
        seen.push_back(Str(n->prefix));
        EXPECT_EQ(n->info != nullptr ? 2u : 1u, n->lock) << seen.back();
    }
    std::vector<std::string> want = {"8.0.0.0/6",   "9.0.0.0/8",   "10.0.0.0/8",  "10.0.0.0/14",
                                     "10.1.0.0/16", "10.2.0.0/15", "10.2.0.0/16", "10.3.4.0/24"};
    EXPECT_EQ(want, seen);
    std::vector<route_node *> all;
    Collect(t->top, all);
    for (route_node *n : all) EXPECT_EQ(n->info != nullptr ? 1u : 0u, n->lock);

    // A walk stopped early unlocks the node it holds; nothing else stays locked.
    route_node *n = route_node_next(route_node_next(route_table_top(t)));
    route_unlock_node(n);
    for (route_node *m : all) EXPECT_EQ(m->info != nullptr ? 1u : 0u, m->lock);

    EXPECT_EQ(nullptr, route_table_top(nullptr));
    route_table *empty = route_table_new();
    EXPECT_EQ(nullptr, route_table_top(empty));
    route_table_free(empty);
    route_table_free(t);
    route_table_free(nullptr);
}

// The usual clean-up: clear the info of the node in hand and drop the lock that stood for it;
// the walk's own lock keeps the node until next() moves on.
TEST(RouteTable, DeleteWhileWalking)
{
    route_table *t = route_table_new();
    const char *keys[] = {"10.1.0.0/16", "10.2.0.0/16", "10.0.0.0/8", "10.3.0.0/16"};
    for (const char *k : keys) {
        prefix p = P(k);
        route_node_get(t, &p)->info = Info(1);
    }
    int visited = 0;
    for (route_node *n = route_table_top(t); n != nullptr; n = route_node_next(n)) {
        visited++;
        if (n->info != nullptr) {
            n->info = nullptr;
            route_unlock_node(n);
        }
    }
    EXPECT_EQ(nullptr, t->top);
    EXPECT_EQ(6, visited);  // four entries and two glue nodes, each once
    route_table_free(t);
}

TEST(RouteTable, GetOnNullTable)
{
    prefix p = P("10.0.0.0/8");
    EXPECT_EQ(nullptr, route_node_get(nullptr, &p));
}

TEST(RouteTableDeathTest, Assertions)
{
    EXPECT_DEATH(
        {
            route_table *t = route_table_new();
            prefix p = P("10.0.0.0/8");
            route_node *n = route_node_get(t, &p);
            n->info = Info(1);
            route_unlock_node(n);
        },
        "table:[0-9]+: route_node_delete: Assertion `node->info == NULL' failed");
    EXPECT_DEATH(
        {
            route_node n{};
            n.lock = 1;
            route_node_delete(&n);
        },
        "table:[0-9]+: route_node_delete: Assertion `node->lock == 0' failed");
    uint8_t addr[17] = {};
    EXPECT_EQ(0, check_bit(addr, 128));  // allowed, though past the last address bit
    EXPECT_DEATH(check_bit(addr, 129),
                 "table:[0-9]+: check_bit: Assertion `prefixlen <= 128' failed");
}

// ---- Random sequences against std::map ----

// Key order of a pre-order walk: the address masked to its length, then the length.
using Key = std::pair<std::array<uint8_t, 16>, uint8_t>;

Key KeyOf(const prefix &p)
{
    Key k{};
    unsigned len = p.prefixlen;
    for (unsigned i = 0; i < 16; i++) {
        unsigned bits = len >= 8 * (i + 1) ? 8 : (len > 8 * i ? len - 8 * i : 0);
        k.first[i] = p.addr[i] & prefix_maskbit[bits];
    }
    k.second = p.prefixlen;
    return k;
}

struct Model {
    route_table *t;
    unsigned bytes;                     // address bytes of the family
    std::map<Key, uintptr_t> entries;   // key -> info
    std::map<route_node *, int> holds;  // locks held by the test beyond the info's

    // Re-checks links, prefixes, sides, locks, glue nodes, key order and node count.
    void Check(const char *step)
    {
        SCOPED_TRACE(step);
        CheckTrie(
            t->top, holds, entries,
            [&](route_node *n) {
                ASSERT_EQ(t, n->table);
                for (unsigned i = bytes; i < 16; i++) ASSERT_EQ(0, n->prefix.addr[i]);
            },
            [](route_node *n, route_node *c, int b) {
                ASSERT_GT(c->prefix.prefixlen, n->prefix.prefixlen);
                ASSERT_EQ(1, prefix_contains(&n->prefix, &c->prefix));
                ASSERT_EQ(b, check_bit(c->prefix.addr, n->prefix.prefixlen));
            },
            [](route_node *n) { return KeyOf(n->prefix); },
            [](route_node *n) { return Str(n->prefix); });
    }
};

struct RandomCase {
    uint8_t family;
    uint32_t seed;
};

class RouteTableRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(RouteTableRandom, MatchesMap)
{
    const RandomCase rc = GetParam();
    std::mt19937 rng(rc.seed);
    const unsigned max_len = rc.family == AF_PREFIX_INET ? 32 : 128;
    Model m{route_table_new(), max_len / 8u, {}, {}};

    // A pool of nested and parting prefixes: a few base addresses with bits flipped.
    std::vector<prefix> pool;
    prefix bases[4]{};
    for (prefix &b : bases)
        for (unsigned i = 0; i < m.bytes; i++) b.addr[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < 160; i++) {
        prefix p = bases[rng() % 4];
        p.family = rc.family;
        for (int f = rng() % 3; f > 0; f--) {
            unsigned bit = rng() % max_len;
            p.addr[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
        p.prefixlen = static_cast<uint8_t>(rng() % (max_len + 1));
        Key k = KeyOf(p);
        std::copy(k.first.begin(), k.first.end(), p.addr);
        pool.push_back(p);
    }
    auto pick = [&]() -> const prefix & { return pool[rng() % pool.size()]; };
    // *n is route_node_lookup's node for p (locked), checked against the model: none where the
    // model has no entry, else the node holding the entry's info.
    auto lookup = [&](const prefix &p, const std::string &what, route_node **n) {
        *n = route_node_lookup(m.t->top, &p);
        auto it = m.entries.find(KeyOf(p));
        if (it == m.entries.end()) {
            ASSERT_EQ(nullptr, *n) << what;
        } else {
            ASSERT_NE(nullptr, *n) << what;
            ASSERT_EQ(it->second, reinterpret_cast<uintptr_t>((*n)->info));
        }
    };

    uintptr_t next_info = 1;
    for (int step = 0; step < 2500; step++) {
        unsigned op = rng() % 100;
        std::string what;
        if (op < 40) {  // add or replace
            const prefix &p = pick();
            route_node *n = route_node_get(m.t, &p);
            ASSERT_NE(nullptr, n);
            what = "add " + Str(p);
            if (n->info != nullptr) route_unlock_node(n);  // the entry's lock is already there
            n->info = Info(next_info);
            m.entries[KeyOf(p)] = next_info++;
        } else if (op < 65) {  // delete an entry, or miss one that is absent
            prefix p = pick();
            if (!m.entries.empty() && rng() % 2 == 0) {
                auto it = m.entries.begin();
                std::advance(it, rng() % m.entries.size());
                std::copy(it->first.first.begin(), it->first.first.end(), p.addr);
                p.prefixlen = it->first.second;
            }
            what = "delete " + Str(p);
            route_node *n = nullptr;
            ASSERT_NO_FATAL_FAILURE(lookup(p, what, &n));
            if (n != nullptr) {
                n->info = nullptr;
                route_unlock_node(n);  // the lookup's lock
                route_unlock_node(n);  // the entry's lock
                m.entries.erase(KeyOf(p));
            }
        } else if (op < 80) {  // lookup, and the first entry after p's place in walk order
            const prefix &p = pick();
            what = "lookup " + Str(p);
            route_node *n = nullptr;
            ASSERT_NO_FATAL_FAILURE(lookup(p, what, &n));
            if (n != nullptr) route_unlock_node(n);
            n = route_node_lookup_after(m.t->top, &p);
            auto after = m.entries.upper_bound(KeyOf(p));
            if (after == m.entries.end()) {
                ASSERT_EQ(nullptr, n) << "after " << Str(p);
            } else {
                ASSERT_NE(nullptr, n) << "after " << Str(p);
                ASSERT_EQ(after->second, reinterpret_cast<uintptr_t>(n->info)) << Str(p);
                route_unlock_node(n);
            }
        } else if (op < 87) {  // hold a node, with or without an entry
            const prefix &p = pick();
            what = "hold " + Str(p);
            m.holds[route_node_get(m.t, &p)]++;
        } else if (op < 95) {  // release a held node
            what = ReleaseOneHeld(m.holds, rng, route_unlock_node,
                                  [](route_node *n) { return Str(n->prefix); });
            if (what.empty()) continue;
        } else {  // walk, sometimes deleting on the way or stopping early
            bool del = rng() % 3 == 0;
            size_t stop = rng() % 4 == 0 ? rng() % 50 : SIZE_MAX;
            what = del ? "walk deleting" : "walk";
            ASSERT_NO_FATAL_FAILURE(WalkAgainst(route_table_top(m.t), m.entries, rng, del, stop,
                                                route_node_next, route_unlock_node,
                                                [](route_node *n) { return KeyOf(n->prefix); }));
        }
        ASSERT_NO_FATAL_FAILURE(m.Check(what.c_str())) << "step " << step;
    }

    // Releasing everything leaves an empty table.
    ReleaseAll(
        m.holds, [&] { return route_table_top(m.t); }, route_node_next, route_unlock_node);
    EXPECT_EQ(nullptr, m.t->top);
    route_table_free(m.t);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RouteTableRandom,
                         testing::Values(RandomCase{AF_PREFIX_INET, 1},
                                         RandomCase{AF_PREFIX_INET, 2},
                                         RandomCase{AF_PREFIX_INET, 3},
                                         RandomCase{AF_PREFIX_INET6, 4},
                                         RandomCase{AF_PREFIX_INET6, 5}),
                         [](const testing::TestParamInfo<RandomCase> &i) {
                             return std::string(i.param.family == AF_PREFIX_INET ? "v4" : "v6") +
                                    "_seed" + std::to_string(i.param.seed);
                         });

}  // namespace
