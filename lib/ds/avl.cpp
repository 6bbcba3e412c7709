// AVL tree records: construction and the single and double rotations that keep ranks exact.
#include "lib/ds/avl.h"

#include "lib/base/memory.h"

avl_tree *avl_create(avl_tree **out, avl_compare_fn cmp)
{
    auto *tree = static_cast<avl_tree *>(mfh_calloc(sizeof(avl_tree)));
    if (tree == nullptr) return nullptr;
    tree->compare = cmp;
    if (out != nullptr) *out = tree;
    return tree;
}

// Puts x where a hangs: x takes a's parent and side, and the parent (or the root) points at x.
static void avl_link_in_place(avl_tree *tree, avl_node *a, avl_node *x)
{
    avl_node *p = a->parent;
    x->parent = p;
    x->flag = a->flag;
    if (p == nullptr)
        tree->root = x;
    else if (a->flag)
        p->right = x;
    else
        p->left = x;
}

// Hangs child (possibly NULL) under parent on the side given by right.
static void avl_set_child(avl_node *parent, avl_node *child, uint8_t right)
{
    if (right)
        parent->right = child;
    else
        parent->left = child;
    if (child != nullptr) {
        child->parent = parent;
        child->flag = right;
    }
}

avl_node *avl_rotate(avl_tree *tree, avl_node *a)
{
    if (a->balance >= 0) {
        avl_node *b = a->right;
        if (b->balance >= 0) {  // single left rotation
            avl_link_in_place(tree, a, b);
            b->rank += a->rank;
            b->balance -= 1;
            avl_set_child(a, b->left, 1);
            avl_set_child(b, a, 0);
            a->balance = static_cast<int8_t>(-b->balance);
            return b;
        }
        avl_node *c = b->left;  // right-left rotation
        avl_link_in_place(tree, a, c);
        b->rank -= c->rank;
        c->rank += a->rank;
        a->balance = c->balance > 0 ? -1 : 0;
        b->balance = c->balance < 0 ? 1 : 0;
        c->balance = 0;
        avl_node *cl = c->left;
        avl_node *cr = c->right;
        avl_set_child(a, cl, 1);
        avl_set_child(b, cr, 0);
        avl_set_child(c, a, 0);
        avl_set_child(c, b, 1);
        return c;
    }

    avl_node *b = a->left;
    if (b->balance <= 0) {  // single right rotation
        avl_link_in_place(tree, a, b);
        a->rank -= b->rank;
        b->balance += 1;
        avl_set_child(a, b->right, 0);
        avl_set_child(b, a, 1);
        a->balance = static_cast<int8_t>(-b->balance);
        return b;
    }
    avl_node *c = b->right;  // left-right rotation
    avl_link_in_place(tree, a, c);
    a->rank -= b->rank + c->rank;
    c->rank += b->rank;
    a->balance = c->balance < 0 ? 1 : 0;
    b->balance = c->balance > 0 ? -1 : 0;
    c->balance = 0;
    avl_node *cl = c->left;
    avl_node *cr = c->right;
    avl_set_child(b, cl, 1);
    avl_set_child(a, cr, 0);
    avl_set_child(c, b, 0);
    avl_set_child(c, a, 1);
    return c;
}
