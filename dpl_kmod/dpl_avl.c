/* AVL tree: insert and delete retrace with rotations that keep balances, ranks, parent
 * links and side flags exact. */
#include "dpl_kmod/dpl_avl.h"

/* Keeps opaque items in the order of a caller-supplied compare function, with nodes from a
   preallocated pool or allocated singly. Insert and delete change the links first, then climb
   through the parents, adjusting balances and rotating until a subtree has the height it had
   before. Deleted nodes go to a free list that insert draws from first. The walks need no stack,
   because a node knows its parent and the side it hangs on. */
#define AVL_MAX(a, b) ((a) > (b) ? (a) : (b))
#define AVL_MIN(a, b) ((a) < (b) ? (a) : (b))

typedef struct dpl_avl_node node_t;

/* With max_nodes of 0 or less the tree allocates nodes on demand; otherwise the whole pool is
   allocated and chained here. *tree is written only on success. */
int dpl_avl_create(struct dpl_avl_tree **tree, int max_nodes, dpl_avl_cmp_fn cmp)
{
    struct dpl_avl_tree *t;
    int i;
    t = (struct dpl_avl_tree *)ks_zalloc(sizeof(*t), KS_ALLOC_AUTO);
    if (!t) return -1;
    t->compare_function = cmp;
    if (max_nodes > 0) {
        t->data = (node_t *)ks_zalloc(sizeof(node_t) * (size_t)max_nodes, KS_ALLOC_AUTO);
        if (!t->data) {
            ks_free(t);
            return -1;
        }
        t->max_nodes = max_nodes;
        for (i = 0; i < max_nodes; i++) {
            t->data[i].right = t->free_list;
            t->free_list = &t->data[i];
        }
    }
    *tree = t;
    return 0;
}

/* Hangs child where old hung (on parent p at side flag, or as the root). */
static void avl_replace(struct dpl_avl_tree *t, node_t *p, int flag, node_t *child)
{
    if (!p)
        t->root = child;
    else if (flag)
        p->right = child;
    else
        p->left = child;
    if (child) {
        child->parent = p;
        child->flag = flag;
    }
}

static node_t *avl_rot_left(struct dpl_avl_tree *t, node_t *a)
{
    node_t *b = a->right;
    a->right = b->left;
    if (b->left) {
        b->left->parent = a;
        b->left->flag = 1;
    }
    /* Must run while a still holds its old parent and flag, which say where b has to hang. */
    avl_replace(t, a->parent, a->flag, b);
    b->left = a;
    a->parent = b;
    a->flag = 0;
    /* b's left side now also holds a and a's left subtree, which together are a->rank nodes. */
    b->rank += a->rank;
    /* a comes first because b's new balance is computed from a's. With a at 2 and b at 1 both end
       at 0; with b at 0, a ends at 1 and b at -1. */
    a->balance = a->balance - 1 - AVL_MAX(b->balance, 0);
    b->balance = b->balance - 1 + AVL_MIN(a->balance, 0);
    return b;
}

static node_t *avl_rot_right(struct dpl_avl_tree *t, node_t *a)
{
    node_t *b = a->left;
    a->left = b->right;
    if (b->right) {
        b->right->parent = a;
        b->right->flag = 0;
    }
    avl_replace(t, a->parent, a->flag, b);
    b->right = a;
    a->parent = b;
    a->flag = 1;
    /* a's left side loses b and b's left subtree, b->rank nodes in all; b's own left subtree is
       unchanged, so its rank stays. */
    a->rank -= b->rank;
    a->balance = a->balance + 1 - AVL_MIN(b->balance, 0);
    b->balance = b->balance + 1 + AVL_MAX(a->balance, 0);
    return b;
}

/* Rebalances a node whose balance is +2 or -2; returns the subtree's new root. */
static node_t *_dpl_avl_rotate(struct dpl_avl_tree *t, node_t *n)
{
    if (n->balance > 0) {
        /* A child leaning the other way is rotated first, or one rotation would only move the
           imbalance across. With n at 2, its child at -1 and an even grandchild, all three end at
           0. */
        if (n->right->balance < 0) avl_rot_right(t, n->right);
        return avl_rot_left(t, n);
    }
    if (n->left->balance > 0) avl_rot_left(t, n->left);
    return avl_rot_right(t, n);
}

/* Equal items are accepted and placed before those already present. Returns -1 without a tree,
   when the pool is used up or when allocation fails. */
int dpl_avl_insert(struct dpl_avl_tree *t, void *item)
{
    node_t *p = NULL, *cur, *n;
    int right = 0;

    if (!t) return -1;
    /* Take the node first so that a refusal leaves every rank untouched. */
    n = t->free_list;
    if (n)
        t->free_list = n->right;
    else if (t->max_nodes == 0)
        n = (node_t *)ks_zalloc(sizeof(*n), KS_ALLOC_AUTO);
    if (!n) return -1;

    for (cur = t->root; cur;) {
        p = cur;
        if (t->compare_function(item, cur->info) > 0) {
            right = 1;
            cur = cur->right;
        } else {
            right = 0;
            cur->rank++;
            cur = cur->left;
        }
    }
    n->left = n->right = NULL;
    n->info = item;
    n->rank = 1;
    n->balance = 0;
    avl_replace(t, p, right, n);
    if (!p) n->flag = 0;
    t->count++;

    while (p) {
        p->balance += right ? 1 : -1;
        /* At 0 the new node filled the shorter side, so the height seen from above is unchanged. */
        if (p->balance == 0) break;
        if (p->balance == 2 || p->balance == -2) {
            /* After an insert this restores the subtree's former height, so the climb can end. */
            _dpl_avl_rotate(t, p);
            break;
        }
        right = p->flag;
        p = p->parent;
    }
    return 0;
}

struct dpl_avl_node *dpl_avl_lookup(struct dpl_avl_tree *t, void *key)
{
    node_t *cur;
    int c;
    if (!t) return NULL;
    for (cur = t->root; cur;) {
        c = t->compare_function(key, cur->info);
        if (c == 0) return cur;
        cur = c > 0 ? cur->right : cur->left;
    }
    return NULL;
}

/* Swaps x (two children) in position with its in-order successor s. */
static void avl_swap_successor(struct dpl_avl_tree *t, node_t *x, node_t *s)
{
    node_t *xp = x->parent, *xl = x->left, *xr = x->right, *sp = s->parent, *sr = s->right;
    int xb = x->balance, xk = x->rank, xf = x->flag;

    avl_replace(t, xp, xf, s);
    s->left = xl;
    xl->parent = s;
    /* When s is x's own right child, x must hang from s; the general case would make s its own
       child. */
    if (sp == x) {
        s->right = x;
        x->parent = s;
    } else {
        s->right = xr;
        xr->parent = s;
        sp->left = x;
        x->parent = sp;
    }
    x->left = NULL;
    x->right = sr;
    if (sr) sr->parent = x;
    x->balance = s->balance;
    x->rank = s->rank;
    x->flag = (sp == x) ? 1 : 0;
    s->balance = xb;
    s->rank = xk;
    s->flag = xf;
}

/* Moves nodes rather than copying items between them, so pointers to other nodes stay valid. The
   item itself is not freed. */
int dpl_avl_delete_node(struct dpl_avl_tree *t, struct dpl_avl_node *x)
{
    node_t *p, *c, *cur;
    int from_right;

    if (!t || !x) return -1;
    /* After the swap x has at most a right child, so a single subtree can take its place. */
    if (x->left && x->right) {
        for (c = x->right; c->left;) c = c->left;
        avl_swap_successor(t, x, c);
    }
    /* Ranks must be right before the climb below, since rotations derive new ranks from old ones. */
    for (cur = x; cur->parent; cur = cur->parent)
        if (!cur->flag) cur->parent->rank--;

    p = x->parent;
    from_right = x->flag;
    c = x->left ? x->left : x->right;
    avl_replace(t, p, from_right, c);
    if (!p && c) c->flag = 0;

    while (p) {
        p->balance += from_right ? -1 : 1;
        /* The node was even before, so its other side still gives the same height and nothing
           above changes. */
        if (p->balance == 1 || p->balance == -1) break;
        if (p->balance == 2 || p->balance == -2) {
            p = _dpl_avl_rotate(t, p);
            /* A nonzero balance means the height was kept: 2 over an even child gives -1. At 0 the
               subtree is one level shorter and the climb goes on. */
            if (p->balance != 0) break;
        }
        from_right = p->flag;
        p = p->parent;
    }

    /* On-demand nodes are kept for reuse too; their memory is released only with the tree. */
    x->left = x->parent = NULL;
    x->info = NULL;
    x->right = t->free_list;
    t->free_list = x;
    t->count--;
    return 0;
}

/* Removes one matching item; returns 0 even when none matches. */
int dpl_avl_delete(struct dpl_avl_tree *t, void *key)
{
    node_t *n = dpl_avl_lookup(t, key);
    if (n) dpl_avl_delete_node(t, n);
    return 0;
}

/* In-order step; a NULL n starts at the smallest item. n must still be in the tree, since a
   deleted node's right is a free-list link. */
struct dpl_avl_node *dpl_avl_getnext(struct dpl_avl_tree *t, struct dpl_avl_node *n)
{
    if (!t) return NULL;
    if (!n) {
        n = t->root;
        if (!n) return NULL;
        while (n->left) n = n->left;
        return n;
    }
    if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
        return n;
    }
    while (n->parent && n->flag) n = n->parent;
    return n->parent;
}

/* Pre-order step: a node comes before its left subtree, then its right one. */
struct dpl_avl_node *dpl_avl_next(struct dpl_avl_node *n)
{
    if (!n) return NULL;
    if (n->left) return n->left;
    if (n->right) return n->right;
    /* Up to the nearest ancestor entered from its left side that has a right child. */
    while (n->parent) {
        if (!n->flag && n->parent->right) return n->parent->right;
        n = n->parent;
    }
    return NULL;
}

struct dpl_avl_node *dpl_avl_top(struct dpl_avl_tree *t)
{
    return t ? t->root : NULL;
}
int dpl_avl_get_tree_size(struct dpl_avl_tree *t)
{
    return t ? t->count : 0;
}

/* A negative result from fn stops the walk and is returned. The next node is found from the
   current one after fn returns, so fn must leave that node in the tree. */
int dpl_avl_traverse(struct dpl_avl_tree *t, int (*fn)(void *item, void *arg), void *arg)
{
    node_t *n;
    int rc;
    for (n = dpl_avl_getnext(t, NULL); n; n = dpl_avl_getnext(t, n)) {
        rc = fn(n->info, arg);
        if (rc < 0) return rc;
    }
    return 0;
}

int dpl_avl_tree_free(struct dpl_avl_tree **tree, void (*free_fn)(void *item))
{
    struct dpl_avl_tree *t;
    node_t *n, *next;

    if (!tree || !*tree) return 0;
    t = *tree;
    /* Post-order: a node goes once both its subtrees are gone. */
    n = t->root;
    while (n) {
        if (n->left) {
            n = n->left;
        } else if (n->right) {
            n = n->right;
        } else {
            next = n->parent;
            /* Cutting the parent's link lets the loop see the parent as a leaf once both sides are
               gone. */
            if (next) {
                if (n->flag)
                    next->right = NULL;
                else
                    next->left = NULL;
            }
            if (free_fn) free_fn(n->info);
            if (!t->max_nodes) ks_free(n);
            n = next;
        }
    }
    if (t->max_nodes) {
        ks_free(t->data);
    } else {
        /* Deleted nodes hang in no subtree, so the walk above did not reach them. */
        for (n = t->free_list; n; n = next) {
            next = n->right;
            ks_free(n);
        }
    }
    ks_free(t);
    *tree = NULL;
    return 0;
}
