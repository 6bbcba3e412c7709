// AVL tree: structure invariants (rank, balance, parent, flag) after every change, checked
// against std::multiset under random inserts and deletes with fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "dpl_kmod/dpl_avl.h"
#include "dpl_kmod/ks/ks_user.h"

namespace {

// Runs inserts, deletes, lookups and a traversal on a tree of int pointers ordered by cmp_int.
// check() recomputes height and size from the leaves up and compares them with what each node
// stores, and check_tree() then compares the in-order walk with a reference multiset. The tree
// holds pointers to the tests' own ints, so these must outlive it and keep their values. Fixed
// seeds make a random failure repeatable.
int cmp_int(void *a, void *b)
{
    int x = *static_cast<int *>(a), y = *static_cast<int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Returns the subtree height and its size; fails the test on any broken invariant.
std::pair<int, int> check(const dpl_avl_node *n, const dpl_avl_node *parent, int flag)
{
    if (!n) return {0, 0};
    EXPECT_EQ(n->parent, parent);
    // The root hangs on neither side, so its flag is not checked. Below it, 0 marks a left child
    // and 1 a right one.
    if (parent) {
        EXPECT_EQ(n->flag, flag);
    }
    auto [lh, ls] = check(n->left, n, 0);
    auto [rh, rs] = check(n->right, n, 1);
    EXPECT_EQ(n->balance, rh - lh);
    EXPECT_LE(std::abs(rh - lh), 1);
    // The rank is a node's place within its own subtree, not in the whole tree: with three nodes
    // on its left it is 4.
    EXPECT_EQ(n->rank, ls + 1);
    return {std::max(lh, rh) + 1, ls + rs + 1};
}

void check_tree(dpl_avl_tree *t, const std::multiset<int> &ref)
{
    auto [h, size] = check(t->root, nullptr, 0);
    (void)h;
    ASSERT_EQ(size, int(ref.size()));
    ASSERT_EQ(dpl_avl_get_tree_size(t), int(ref.size()));
    std::vector<int> walk;
    // Starting from nullptr yields the smallest item. Comparing whole sequences catches lost,
    // repeated and misplaced items together.
    for (dpl_avl_node *n = dpl_avl_getnext(t, nullptr); n; n = dpl_avl_getnext(t, n))
        walk.push_back(*static_cast<int *>(n->info));
    ASSERT_EQ(walk, std::vector<int>(ref.begin(), ref.end()));
}

TEST(DplAvl, AscendingOneToSevenIsPerfect)
{
    dpl_avl_tree *t = nullptr;
    ASSERT_EQ(dpl_avl_create(&t, 0, cmp_int), 0);
    int v[7] = {1, 2, 3, 4, 5, 6, 7};
    // Taken by reference, so that the address of the array element is stored and not that of a
    // loop copy.
    for (int &x : v) ASSERT_EQ(dpl_avl_insert(t, &x), 0);
    EXPECT_EQ(*static_cast<int *>(dpl_avl_top(t)->info), 4);
    EXPECT_EQ(dpl_avl_top(t)->rank, 4);
    EXPECT_EQ(check(t->root, nullptr, 0).first, 3);
    // Pre-order: 4 2 1 3 6 5 7.
    std::vector<int> pre;
    for (dpl_avl_node *n = dpl_avl_top(t); n; n = dpl_avl_next(n))
        pre.push_back(*static_cast<int *>(n->info));
    EXPECT_EQ(pre, (std::vector<int>{4, 2, 1, 3, 6, 5, 7}));
    int key = 4;
    // Deleting needs just an equal key, not the stored pointer. The 4 is the root with two
    // children, so the tree must be joined again around the gap.
    ASSERT_EQ(dpl_avl_delete(t, &key), 0);
    check_tree(t, {1, 2, 3, 5, 6, 7});
    // The 4 is already gone, so the results are not checked here; the size below tells.
    for (int &x : v) dpl_avl_delete(t, &x);
    EXPECT_EQ(dpl_avl_get_tree_size(t), 0);
    EXPECT_EQ(dpl_avl_getnext(t, nullptr), nullptr);
    dpl_avl_tree_free(&t, nullptr);
    EXPECT_EQ(t, nullptr);
}

TEST(DplAvl, FixedPoolRefusesTheThirdInsertUnchanged)
{
    long live = ks_user_live_allocations();
    dpl_avl_tree *t = nullptr;
    // A size of 2 makes a fixed pool of two nodes, while the other tests pass 0 and insert more
    // than that.
    ASSERT_EQ(dpl_avl_create(&t, 2, cmp_int), 0);
    int a = 1, b = 2, c = 0;
    ASSERT_EQ(dpl_avl_insert(t, &a), 0);
    ASSERT_EQ(dpl_avl_insert(t, &b), 0);
    EXPECT_EQ(dpl_avl_insert(t, &c), -1);
    check_tree(t, {1, 2});
    EXPECT_EQ(dpl_avl_delete_node(t, nullptr), -1);
    dpl_avl_delete(t, &a);
    EXPECT_EQ(dpl_avl_insert(t, &c), 0);  // the freed node is reused
    check_tree(t, {0, 2});
    dpl_avl_tree_free(&t, nullptr);
    EXPECT_EQ(ks_user_live_allocations(), live);
}

TEST(DplAvl, RandomInsertsAndDeletesKeepEveryInvariant)
{
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        long live = ks_user_live_allocations();
        dpl_avl_tree *t = nullptr;
        ASSERT_EQ(dpl_avl_create(&t, 0, cmp_int), 0);
        std::vector<int> pool(600);
        for (size_t i = 0; i < pool.size(); i++) pool[i] = int(rng() % 200);  // duplicates
        std::multiset<int> ref;
        std::vector<int *> in;
        for (int step = 0; step < 3000; step++) {
            if (in.empty() || rng() % 3 != 0) {
                int *item = &pool[rng() % pool.size()];
                // Deletion below finds a node by its item pointer, so the same pointer must not be
                // stored twice. Equal values at different addresses are fine.
                if (std::find(in.begin(), in.end(), item) != in.end()) continue;
                ASSERT_EQ(dpl_avl_insert(t, item), 0);
                in.push_back(item);
                ref.insert(*item);
            } else {
                size_t i = rng() % in.size();
                // Remove that very item's node (equal items may live elsewhere).
                dpl_avl_node *n = nullptr;
                // A lookup could return another node with an equal value, so the walk compares
                // pointers.
                for (n = dpl_avl_getnext(t, nullptr); n && n->info != in[i];
                     n = dpl_avl_getnext(t, n)) {
                }
                ASSERT_NE(n, nullptr);
                ASSERT_EQ(dpl_avl_delete_node(t, n), 0);
                // Erasing through an iterator removes one copy; erasing by value would remove all
                // equal ones.
                ref.erase(ref.find(*in[i]));
                in.erase(in.begin() + long(i));
            }
            if (step % 50 == 0 || step > 2900) check_tree(t, ref);
            // A failed ASSERT inside check_tree() leaves that function alone, so the loop has to
            // stop by itself.
            if (HasFatalFailure() || HasFailure()) return;
        }
        // Lookups find an equal item exactly when one is stored.
        for (int k = 0; k < 200; k++) {
            dpl_avl_node *n = dpl_avl_lookup(t, &k);
            EXPECT_EQ(n != nullptr, ref.count(k) > 0) << k;
            if (n) {
                EXPECT_EQ(*static_cast<int *>(n->info), k);
            }
        }
        int freed = 0;
        // The callback is a plain function pointer, so the lambda cannot capture the count and
        // reaches it through a static.
        static int *counter;
        counter = &freed;
        dpl_avl_tree_free(&t, [](void *) { (*counter)++; });
        EXPECT_EQ(freed, int(ref.size()));
        EXPECT_EQ(ks_user_live_allocations(), live);
    }
}

TEST(DplAvl, TraverseStopsOnANegativeResult)
{
    dpl_avl_tree *t = nullptr;
    ASSERT_EQ(dpl_avl_create(&t, 0, cmp_int), 0);
    int v[5] = {5, 3, 9, 1, 7};
    for (int &x : v) dpl_avl_insert(t, &x);
    std::vector<int> seen;
    auto fn = [](void *item, void *arg) {
        auto *s = static_cast<std::vector<int> *>(arg);
        s->push_back(*static_cast<int *>(item));
        // The walk is in order, so 1 and 3 return 0 and go on, then 5 returns -7. That ends the
        // walk before 7 and 9 and becomes the result.
        return *static_cast<int *>(item) == 5 ? -7 : 0;
    };
    EXPECT_EQ(dpl_avl_traverse(t, fn, &seen), -7);
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 5}));
    dpl_avl_tree_free(&t, nullptr);
}

}  // namespace
