// Pooled AVL operations: node reuse, equal keys, walks, release, and a randomised comparison
// with std::multiset that re-checks every invariant after each insertion and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/base/memory.h"
#include "lib/ds/avl_pool.h"
#include "tests/ds/avl_check.h"

namespace {

// Tests the pooled AVL tree through its calls and by looking straight at its nodes. The randomised
// and sequence tests go through Model, which applies each insertion and deletion to the tree and
// to standard containers, so that verify can compare the two after every step. The smaller tests
// use a fixture or a tree of their own to pin down node identity, ranks, return values and
// release. The tree stores only pointers to items, which belong to the tests and must stay at
// their addresses while it uses them.
struct Item {
    int key;
    int id;
};

// Compares keys only, so items with different ids can be equal. The two comparisons give -1, 0 or
// 1 without the overflow that x - y could cause.
int item_cmp(void *a, void *b)
{
    int x = static_cast<Item *>(a)->key, y = static_cast<Item *>(b)->key;
    return (x > y) - (x < y);
}

Item *item_of(const avl_node *n)
{
    return static_cast<Item *>(n->data);
}

// A tree beside its reference: the keys, the node of every live item, the insertion order of
// the live items and every node the tree ever handed out.
class Model {
public:
    Model() { avl_create(&tree_, item_cmp); }
    ~Model() { avl_destroy(&tree_, nullptr); }

    avl_tree *tree() { return tree_; }
    size_t size() const { return keys_.size(); }

    // By key, or (hinted) after the last node whose key is not greater, found by a walk.
    avl_node *insert(int key, bool hinted = false)
    {
        // Stays null when every key is greater, and that null is then passed as the hint. With
        // keys 1, 3, 3, 5 and a new 3 the walk ends at the 5, leaving the second 3.
        avl_node *pred = nullptr;
        if (hinted)
            for (avl_node *x = avl_next_inorder(tree_->root, nullptr);
                 x != nullptr && item_of(x)->key <= key; x = avl_next_inorder(tree_->root, x))
                pred = x;
        // Items are never removed from the deque, so its size before the insertion is an id no
        // other item has, and ids grow in insertion order.
        Item *it = &items_.emplace_back(Item{key, static_cast<int>(items_.size())});
        // Read before inserting, because the insertion takes this node off the list.
        avl_node *reused = tree_->free_list;
        avl_node *n = hinted ? avl_insert_node_after(tree_, it, pred) : avl_insert_node(tree_, it);
        EXPECT_NE(n, nullptr);
        if (n == nullptr) return nullptr;
        EXPECT_EQ(n->data, it);
        if (reused != nullptr)
            EXPECT_EQ(n, reused) << "insertion must take the free list's head";
        else
            EXPECT_TRUE(handed_out_.insert(n).second) << "a new node must be a fresh one";
        keys_.insert(key);
        live_[it->id] = n;
        order_.push_back(it->id);
        return n;
    }

    // Deletes by key through avl_delete; the removed node must be the one avl_lookup finds.
    void erase_key(int key)
    {
        Item probe{key, -1};
        avl_node *n = avl_lookup(tree_, &probe);
        if (keys_.count(key) == 0) {
            EXPECT_EQ(n, nullptr);
            uint32_t before = tree_->count;
            EXPECT_EQ(avl_delete(tree_, &probe), -1);
            EXPECT_EQ(tree_->count, before);
            return;
        }
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(item_of(n)->key, key);
        EXPECT_EQ(avl_delete(tree_, &probe), 0);
        // forget expects n at the head of the free list, which shows that avl_delete released the
        // same node that avl_lookup found, even among equal keys.
        forget(n);
    }

    // Deletes the node of a live item directly.
    void erase_node(avl_node *n)
    {
        EXPECT_EQ(avl_delete_node(tree_, n), 0);
        forget(n);
    }

    avl_node *node_of_nth_live(size_t i)
    {
        // live_ must not be empty, or the remainder divides by zero; callers test size() first.
        // With 5 live items, i = 12 gives the one at index 2 in id order.
        auto it = live_.begin();
        std::advance(it, static_cast<long>(i % live_.size()));
        return it->second;
    }

    void lookup(int key)
    {
        Item probe{key, -1};
        avl_node *n = avl_lookup(tree_, &probe);
        if (keys_.count(key) == 0) {
            EXPECT_EQ(n, nullptr);
        } else {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(item_of(n)->key, key);
            // Among equal keys one of several nodes may be found, so the id shows whether this
            // node still carries the item it was given.
            EXPECT_EQ(live_.at(item_of(n)->id), n);
        }
    }

    // Structure, pool accounting, chain order and all three walks against the reference.
    std::string verify()
    {
        // Runs first because the walks below follow the very links this check covers, and it fills
        // pre and free_len for them.
        uint32_t free_len = 0;
        std::vector<avl_node *> pre;
        std::string f = avl_check_tree(tree_, &free_len, &pre);
        if (!f.empty()) return f;
        if (tree_->count != keys_.size()) return "count differs from the reference";
        // Each node handed out is either in the tree or on the free list: ten insertions into a
        // new tree and then three deletions leave 10 = 7 + 3, and a reused node adds nothing to
        // the set.
        if (handed_out_.size() != tree_->count + free_len) return "pool accounting";

        std::vector<int> inorder;
        inorder.reserve(tree_->count);
        for (avl_node *n = avl_next_inorder(tree_->root, nullptr); n != nullptr;
             n = avl_next_inorder(tree_->root, n))
            inorder.push_back(item_of(n)->key);
        if (!std::equal(inorder.begin(), inorder.end(), keys_.begin(), keys_.end()))
            return "in-order walk differs from the reference";

        std::vector<int> walked;
        walked.reserve(tree_->count);
        int r = avl_walk_inorder(
            tree_->root,
            [](void *data, void *arg) {
                static_cast<std::vector<int> *>(arg)->push_back(static_cast<Item *>(data)->key);
                return 0;
            },
            &walked);
        if (r != 0 || walked != inorder) return "avl_walk_inorder";

        size_t i = 0;
        for (avl_node *n = tree_->root; n != nullptr; n = avl_next(n), i++)
            if (i >= pre.size() || pre[i] != n) return "pre-order walk";
        if (i != pre.size()) return "pre-order walk ends early";

        std::vector<int> chain;
        chain.reserve(tree_->count);
        for (avl_node *n = tree_->newest; n != nullptr; n = n->chain_prev)
            chain.push_back(item_of(n)->id);
        if (!std::equal(chain.rbegin(), chain.rend(), order_.begin(), order_.end()))
            return "chain is not in insertion order";
        return "";
    }

private:
    // Takes a deleted item out of the reference. It still reads the item through n->data, so it
    // relies on the released node keeping that pointer until the node is reused.
    void forget(avl_node *n)
    {
        Item *it = item_of(n);
        EXPECT_EQ(tree_->free_list, n) << "a deleted node heads the free list";
        // Erasing through an iterator removes one copy; erasing by value would drop every equal
        // key.
        keys_.erase(keys_.find(it->key));
        live_.erase(it->id);
        order_.erase(std::find(order_.begin(), order_.end(), it->id));
    }

    avl_tree *tree_ = nullptr;
    std::deque<Item> items_;  // stable addresses for the tree's data pointers
    std::multiset<int> keys_;
    std::map<int, avl_node *> live_;  // item id -> node
    std::vector<int> order_;          // live item ids in insertion order
    std::set<avl_node *> handed_out_;
};

struct RandomRun {
    uint32_t seed;
    int key_range;  // small ranges make many equal keys
    int ops;
};

TEST(AvlPool, RandomOperationsMatchAMultisetAndKeepEveryInvariant)
{
    // Range 40 gives equal keys all the time, 1 << 30 hardly any.
    const RandomRun runs[] = {{1, 40, 1500}, {7, 1000, 2000}, {42, 1 << 30, 2000}};
    for (const RandomRun &run : runs) {
        Model m;
        std::mt19937 rng(run.seed);
        std::uniform_int_distribution<int> key(0, run.key_range - 1);
        for (int op = 0; op < run.ops || m.size() > 0; op++) {
            SCOPED_TRACE("seed " + std::to_string(run.seed) + " op " + std::to_string(op));
            // Grow for the first half, shrink afterwards, drain at the end.
            int insert_pct = op >= run.ops ? 0 : op < run.ops / 2 ? 65 : 35;
            // One draw picks the operation. At 65 percent, 0 to 64 insert, 65 to 75 delete a node
            // directly (35 / 3 = 11) and 76 to 99 go to the last two branches. Odd draws insert
            // with a hint.
            int dice = static_cast<int>(rng() % 100);
            if (dice < insert_pct) {
                m.insert(key(rng), dice % 2 == 1);
            } else if (dice < insert_pct + (100 - insert_pct) / 3 && m.size() > 0) {
                m.erase_node(m.node_of_nth_live(rng()));
            } else if (m.size() > 0 && rng() % 2 == 0) {
                // A key that is present, reached through avl_delete.
                m.erase_key(item_of(m.node_of_nth_live(rng()))->key);
            } else {
                m.lookup(key(rng));
                m.erase_key(key(rng));
            }
            ASSERT_EQ(m.verify(), "");
        }
    }
}

TEST(AvlPool, SortedAndAlternatingSequencesStayBalanced)
{
    const int n = 300;
    enum Pattern { kAscending, kDescending, kZigzag };
    for (Pattern p : {kAscending, kDescending, kZigzag}) {
        SCOPED_TRACE(p);
        // Zigzag yields 0, 299, 2, 297 and so on, closing in from both ends and crossing in the
        // middle; no key repeats within a pattern.
        auto key_at = [p](int i) {
            if (p == kAscending) return i;
            if (p == kDescending) return n - i;
            return i % 2 ? n - i : i;
        };
        for (bool hinted : {false, true}) {
            Model m;
            for (int i = 0; i < n; i++) {
                m.insert(key_at(i), hinted);
                ASSERT_EQ(m.verify(), "") << i << (hinted ? " hinted" : "");
            }
            int h = 0;
            avl_check_subtree(item_cmp, m.tree()->root, nullptr, 0, &h);
            EXPECT_LE(h, 12);
        }
        Model m;
        for (int i = 0; i < n; i++) {
            m.insert(key_at(i));
            ASSERT_EQ(m.verify(), "") << i;
        }
        int h = 0;
        avl_check_subtree(item_cmp, m.tree()->root, nullptr, 0, &h);
        EXPECT_LE(h, 12);  // 1.44 log2(n + 2)
        for (int i = 0; i < n; i++) {
            // Ascending and descending runs lose their latest key first, which eats the tree from
            // one end; zigzag deletes in insertion order, from both ends.
            m.erase_key(key_at(p == kZigzag ? i : n - 1 - i));
            ASSERT_EQ(m.verify(), "") << i;
        }
    }
}

// Gives each test an empty tree, with items kept in a deque so that their addresses stay valid as
// more are added.
class AvlPoolSmall : public ::testing::Test {
protected:
    void SetUp() override { avl_create(&tree, item_cmp); }
    void TearDown() override { avl_destroy(&tree, nullptr); }

    avl_node *add(int key)
    {
        avl_node *n = avl_insert_node(tree, &items.emplace_back(Item{key, 0}));
        EXPECT_NE(n, nullptr);
        return n;
    }

    avl_tree *tree = nullptr;
    std::deque<Item> items;
};

TEST_F(AvlPoolSmall, DeleteAndReinsertReusesTheNode)
{
    for (int k = 1; k <= 10; k++) add(k);
    Item five{5, 0};
    avl_node *n = avl_lookup(tree, &five);
    ASSERT_EQ(avl_delete(tree, &five), 0);
    EXPECT_EQ(tree->count, 9u);
    EXPECT_EQ(tree->free_list, n);
    EXPECT_EQ(avl_lookup(tree, &five), nullptr);

    EXPECT_EQ(add(5), n);  // no allocation: the released node comes back
    EXPECT_EQ(tree->free_list, nullptr);
    EXPECT_EQ(tree->count, 10u);
    EXPECT_EQ(tree->newest, n);
    EXPECT_EQ(avl_check_tree(tree), "");
}

TEST_F(AvlPoolSmall, EqualKeysGoLeftAndTheOneNearerTheRootIsFoundFirst)
{
    avl_node *first = add(5);
    add(3);
    add(8);
    avl_node *second = add(5);  // left of the first 5, under 3
    EXPECT_EQ(tree->count, 4u);
    // The new 5 goes left at the first 5 and right at the 3, so node 3 is its parent.
    EXPECT_EQ(second->parent, first->left);
    Item five{5, 0};
    EXPECT_EQ(avl_lookup(tree, &five), first);
    EXPECT_EQ(avl_delete(tree, &five), 0);
    EXPECT_EQ(tree->free_list, first);
    EXPECT_EQ(avl_lookup(tree, &five), second);
    EXPECT_EQ(avl_check_tree(tree), "");
}

TEST_F(AvlPoolSmall, DeletingTheRootOfThreeLiftsItsSuccessor)
{
    add(1);
    avl_node *two = add(2);
    avl_node *three = add(3);
    ASSERT_EQ(tree->root, two);
    // Three insertions in order have rotated 2 to the root. Node three itself must move up, rather
    // than its data being copied into two, as the pointer checks below require.
    ASSERT_EQ(avl_delete_node(tree, two), 0);
    ASSERT_EQ(tree->root, three);
    EXPECT_EQ(three->parent, nullptr);
    EXPECT_EQ(three->flag, 0);
    // Balance is right height minus left, 0 - 1; the rank of 2 is the one node on the left plus 1.
    EXPECT_EQ(three->balance, -1);
    EXPECT_EQ(three->rank, 2u);
    EXPECT_EQ(three->right, nullptr);
    ASSERT_NE(three->left, nullptr);
    EXPECT_EQ(item_of(three->left)->key, 1);
    EXPECT_EQ(three->left->rank, 1u);
    EXPECT_EQ(tree->newest, three);
    EXPECT_EQ(avl_check_tree(tree), "");
}

TEST_F(AvlPoolSmall, WalksOnEmptyAndSmallTrees)
{
    EXPECT_EQ(avl_next_inorder(tree->root, nullptr), nullptr);
    EXPECT_EQ(avl_next(nullptr), nullptr);
    int calls = 0;
    // The comma expression adds one to the counter and returns 0, which lets the walk go on.
    auto count = [](void *, void *arg) { return ++*static_cast<int *>(arg), 0; };
    EXPECT_EQ(avl_walk_inorder(tree->root, count, &calls), 0);
    EXPECT_EQ(calls, 0);

    add(3);
    add(1);
    add(2);
    std::vector<int> seen;
    for (avl_node *n = avl_next_inorder(tree->root, nullptr); n != nullptr;
         n = avl_next_inorder(tree->root, n))
        seen.push_back(item_of(n)->key);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    // A negative result stops the walk at once and is passed back.
    std::vector<int> visited;
    int r = avl_walk_inorder(
        tree->root,
        [](void *data, void *arg) {
            auto *v = static_cast<std::vector<int> *>(arg);
            v->push_back(static_cast<Item *>(data)->key);
            return v->size() == 2 ? -5 : 0;
        },
        &visited);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(visited, (std::vector<int>{1, 2}));
}

TEST_F(AvlPoolSmall, MissingKeysAndNullArgumentsFail)
{
    Item k{1, 0};
    EXPECT_EQ(avl_lookup(nullptr, &k), nullptr);
    EXPECT_EQ(avl_lookup(tree, &k), nullptr);
    EXPECT_EQ(avl_delete(tree, &k), -1);
    EXPECT_EQ(avl_delete_node(tree, nullptr), -1);
    add(2);
    EXPECT_EQ(avl_delete(tree, &k), -1);
    EXPECT_EQ(tree->count, 1u);
    EXPECT_EQ(tree->free_list, nullptr);
}

// A global, since the release callback receives only one pointer and has no room for a counter.
int g_freed;
void count_free(void *)
{
    g_freed++;
}

TEST(AvlPoolRelease, DestroyVisitsEveryNodeInUseOnceAndClearsThePointer)
{
    std::deque<Item> items;
    avl_tree *t = avl_create(nullptr, item_cmp);
    for (int k = 0; k < 20; k++) avl_insert(t, &items.emplace_back(Item{k, 0}));
    // Deletes 0, 3, 6, 9, 12, 15 and 18, so 13 of 20 nodes remain in use; the 7 released ones must
    // not reach the callback.
    for (int k = 0; k < 20; k += 3) {
        Item key{k, 0};
        ASSERT_EQ(avl_delete(t, &key), 0);
    }
    g_freed = 0;
    avl_destroy(&t, count_free);  // ASan reports any node left behind
    EXPECT_EQ(g_freed, 13);
    EXPECT_EQ(t, nullptr);
    avl_destroy(&t, count_free);  // NULL tree: nothing
    avl_free(nullptr);
    EXPECT_EQ(g_freed, 13);
}

TEST(AvlPoolRelease, FixedTreeOnlyUsesItsNodeArray)
{
    avl_tree *t = avl_create(nullptr, item_cmp);
    t->fixed = 1;
    t->node_array = static_cast<avl_node *>(mfh_calloc(2 * sizeof(avl_node)));
    // Links the two nodes through right, the field the free list uses, so the pool holds exactly
    // two.
    t->node_array[0].right = &t->node_array[1];
    t->free_list = &t->node_array[0];

    Item a{1, 0}, b{2, 0}, c{3, 0};
    EXPECT_EQ(avl_insert_node(t, &a), &t->node_array[0]);
    EXPECT_EQ(avl_insert(t, &b), 0);
    // Both nodes are in use, and a fixed tree must fail here rather than allocate a third.
    EXPECT_EQ(avl_insert_node(t, &c), nullptr);
    EXPECT_EQ(avl_insert(t, &c), -1);
    EXPECT_EQ(t->count, 2u);
    EXPECT_EQ(avl_check_tree(t), "");

    ASSERT_EQ(avl_delete(t, &a), 0);
    // The deletion put a's node back in the pool, so the insertion refused before now succeeds.
    EXPECT_EQ(avl_insert_node(t, &c), &t->node_array[0]);
    EXPECT_EQ(avl_check_tree(t), "");
    avl_destroy(&t, nullptr);  // frees the array, never its nodes one by one
}

}  // namespace
