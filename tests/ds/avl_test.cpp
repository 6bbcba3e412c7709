// AVL tree records and rotations: each rotation case on a hand-built subtree, in every place it
// can hang, and the shapes that the first insertions produce.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "lib/ds/avl_pool.h"
#include "tests/ds/avl_check.h"

namespace {

int int_cmp(void *a, void *b)
{
    int x = *static_cast<int *>(a), y = *static_cast<int *>(b);
    return (x > y) - (x < y);
}

int key_of(const avl_node *n)
{
    return *static_cast<int *>(n->data);
}

// Builds a subtree from "-" (empty) or "(L o R)" written without spaces; keys are numbered in
// order from 1, and balances and ranks follow the real shape.
struct Builder {
    std::deque<avl_node> nodes;
    std::deque<int> keys;
    const char *p = nullptr;

    avl_node *parse(int *height, uint32_t *size)
    {
        if (*p == '-') {
            p++;
            *height = 0;
            *size = 0;
            return nullptr;
        }
        EXPECT_EQ(*p, '(');
        p++;
        int lh, rh;
        uint32_t ls, rs;
        avl_node *l = parse(&lh, &ls);
        EXPECT_EQ(*p, 'o');
        p++;
        avl_node &n = nodes.emplace_back();
        n.data = &keys.emplace_back(static_cast<int>(keys.size()) + 1);
        avl_node *r = parse(&rh, &rs);
        EXPECT_EQ(*p, ')');
        p++;
        n.left = l;
        n.right = r;
        if (l != nullptr) l->parent = &n, l->flag = 0;
        if (r != nullptr) r->parent = &n, r->flag = 1;
        n.rank = ls + 1;
        n.balance = static_cast<int8_t>(rh - lh);
        *height = (lh > rh ? lh : rh) + 1;
        *size = ls + rs + 1;
        return &n;
    }

    avl_node *build(const char *text, int *height)
    {
        p = text;
        uint32_t size;
        avl_node *root = parse(height, &size);
        EXPECT_EQ(*p, '\0') << text;
        return root;
    }
};

struct RotationCase {
    const char *shape;  // subtree whose root is two levels out of balance
    int new_root;       // key of the subtree's root after the rotation
    int height_after;
};

// Insertion only meets the cases that shorten the subtree; deletion also meets a sibling of
// balance 0 (height kept).
const RotationCase kRotations[] = {
    {"(-o(-o(-o-)))", 2, 2},              // right-right
    {"(-o((-o-)o(-o-)))", 3, 3},          // right, child balanced
    {"(-o((-o-)o-))", 2, 2},              // right-left, pivot a leaf
    {"((-o-)o((-o(-o-))o(-o-)))", 3, 3},  // right-left, pivot leaning right
    {"((-o-)o(((-o-)o-)o(-o-)))", 4, 3},  // right-left, pivot leaning left
    {"(((-o-)o-)o-)", 2, 2},              // left-left
    {"(((-o-)o(-o-))o-)", 2, 3},          // left, child balanced
    {"((-o(-o-))o-)", 2, 2},              // left-right, pivot a leaf
    {"(((-o-)o((-o-)o-))o(-o-))", 4, 3},  // left-right, pivot leaning left
    {"(((-o-)o(-o(-o-)))o(-o-))", 3, 3},  // left-right, pivot leaning right
};

TEST(AvlRotate, EveryCaseKeepsBalancesRanksAndLinksInEveryPlace)
{
    for (const RotationCase &c : kRotations) {
        // 0: the tree's root; 1: left child of a parent; 2: right child of a parent.
        for (int place = 0; place < 3; place++) {
            SCOPED_TRACE(std::string(c.shape) + " place " + std::to_string(place));
            Builder b;
            int height;
            avl_node *a = b.build(c.shape, &height);
            ASSERT_NE(a, nullptr);
            // The rotation is called while the recorded balance still says one level.
            a->balance = a->balance > 0 ? 1 : -1;
            avl_tree tree{};
            tree.compare = int_cmp;
            avl_node parent{};
            if (place == 0) {
                tree.root = a;
            } else {
                tree.root = &parent;
                a->parent = &parent;
                a->flag = place == 2;
                (place == 2 ? parent.right : parent.left) = a;
            }

            avl_node *top = avl_rotate(&tree, a);
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(key_of(top), c.new_root);
            int after;
            EXPECT_EQ(
                avl_check_subtree(int_cmp, top, place ? &parent : nullptr, place == 2, &after), "");
            EXPECT_EQ(after, c.height_after);
            if (place == 0) {
                EXPECT_EQ(tree.root, top);
            } else {
                EXPECT_EQ(tree.root, &parent);
                EXPECT_EQ(place == 2 ? parent.right : parent.left, top);
                EXPECT_EQ(place == 2 ? parent.left : parent.right, nullptr);
            }
        }
    }
}

TEST(AvlTree, CreateGivesAnEmptyTreeInOut)
{
    avl_tree *out = nullptr;
    avl_tree *t = avl_create(&out, int_cmp);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(out, t);
    EXPECT_EQ(t->fixed, 0u);
    EXPECT_EQ(t->compare, int_cmp);
    EXPECT_EQ(t->root, nullptr);
    EXPECT_EQ(t->free_list, nullptr);
    EXPECT_EQ(t->newest, nullptr);
    EXPECT_EQ(t->count, 0u);
    avl_free(t);
}

TEST(AvlTree, ThreeInsertionsRotateToTheMiddleKey)
{
    const int orders[][3] = {{1, 2, 3}, {3, 1, 2}, {3, 2, 1}, {1, 3, 2}};
    for (const auto &order : orders) {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) +
                     std::to_string(order[2]));
        int keys[3] = {order[0], order[1], order[2]};
        avl_tree *t = avl_create(nullptr, int_cmp);
        for (int &k : keys) ASSERT_NE(avl_insert_node(t, &k), nullptr);
        avl_node *r = t->root;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(key_of(r), 2);
        EXPECT_EQ(r->balance, 0);
        EXPECT_EQ(r->rank, 2u);
        EXPECT_EQ(r->flag, 0);
        EXPECT_EQ(r->parent, nullptr);
        ASSERT_NE(r->left, nullptr);
        ASSERT_NE(r->right, nullptr);
        EXPECT_EQ(key_of(r->left), 1);
        EXPECT_EQ(r->left->rank, 1u);
        EXPECT_EQ(r->left->flag, 0);
        EXPECT_EQ(key_of(r->right), 3);
        EXPECT_EQ(r->right->rank, 1u);
        EXPECT_EQ(r->right->flag, 1);
        EXPECT_EQ(avl_check_tree(t), "");
        avl_destroy(&t, nullptr);
    }
}

}  // namespace
