// Linked list: nodes are zero-filled allocations; the data pointers belong to the caller unless
// the list has a delete callback and the operation says it calls it.
#include "lib/ds/list.h"

#include <cstdlib>

#include "lib/base/memory.h"

// Chains caller pointers in both directions, in append order or in the order of a compare
// callback. Insertions build a node and pass through list_link_after, single removals pass through
// list_unlink, and these two keep head, tail and count in step. The remove calls free only the
// node, while the delete calls first hand its data to the delete callback when one is set.
// Searches match either the pointer itself or a compare result of 0.
list *list_new()
{
    return static_cast<list *>(mfh_calloc(sizeof(list)));
}

list *list_new_with_callbacks(list_cmp_fn cmp, list_del_fn del)
{
    list *l = list_new();
    if (l == nullptr) return nullptr;
    l->cmp = cmp;
    l->del = del;
    return l;
}

static list_node *list_node_new(void *data)
{
    auto *n = static_cast<list_node *>(mfh_calloc(sizeof(list_node)));
    if (n != nullptr) n->data = data;
    return n;
}

// Links n after prev, or at the head when prev is NULL.
static void list_link_after(list *l, list_node *prev, list_node *n)
{
    n->prev = prev;
    // n must take its next pointer before prev or the head is redirected to n, or the rest of the
    // chain would be lost.
    n->next = prev != nullptr ? prev->next : l->head;
    if (n->next != nullptr)
        n->next->prev = n;
    else
        l->tail = n;
    if (prev != nullptr)
        prev->next = n;
    else
        l->head = n;
    l->count++;
}

static void list_unlink(list *l, list_node *n)
{
    if (n->prev != nullptr)
        n->prev->next = n->next;
    else
        l->head = n->next;
    if (n->next != nullptr)
        n->next->prev = n->prev;
    else
        l->tail = n->prev;
    l->count--;
}

list_node *list_append(list *l, void *data)
{
    if (l == nullptr || data == nullptr) return nullptr;
    list_node *n = list_node_new(data);
    if (n == nullptr) return nullptr;
    list_link_after(l, l->tail, n);
    return n;
}

// Scans from the tail: callers mostly insert keys at or after the current last one.
list_node *list_insert_sorted(list *l, void *data)
{
    if (l == nullptr) return nullptr;
    list_node *n = list_node_new(data);
    if (n == nullptr) return nullptr;
    // Without a compare callback this stays NULL and the new node becomes the head.
    list_node *after = nullptr;
    if (l->cmp != nullptr) {
        // Stepping back only while data sorts lower puts it behind its equals: with 10, 20, 20 in
        // the list, a new 20 stops at the last 20 and a 15 goes after the 10.
        after = l->tail;
        while (after != nullptr && l->cmp(data, after->data) < 0) after = after->prev;
    }
    list_link_after(l, after, n);
    return n;
}

void list_remove_data(list *l, void *data)
{
    if (l == nullptr || data == nullptr) return;
    // Compares pointer values, so of a pointer stored twice only the first node goes.
    list_node *n = list_node_find_data(l->head, data);
    if (n == nullptr) return;
    list_unlink(l, n);
    std::free(n);
}

void list_delete_data(list *l, void *data)
{
    if (l == nullptr || data == nullptr) return;
    list_node *n = list_node_find_data(l->head, data);
    if (n == nullptr) return;
    // Unlinked before the callback runs, so the callback sees a consistent list without this node.
    list_unlink(l, n);
    if (l->del != nullptr) l->del(n->data);
    std::free(n);
}

void list_remove_node(list *l, list_node *node)
{
    if (l == nullptr || node == nullptr) return;
    list_unlink(l, node);
    std::free(node);
}

void list_delete_all(list *l)
{
    if (l == nullptr) return;
    // Detach the chain first so a delete callback that touches the list finds it empty.
    list_node *n = l->head;
    l->head = l->tail = nullptr;
    l->count = 0;
    while (n != nullptr) {
        list_node *next = n->next;
        if (l->del != nullptr && n->data != nullptr) l->del(n->data);
        std::free(n);
        n = next;
    }
}

void list_free(list *l)
{
    list_delete_all(l);
    std::free(l);
}

void list_free_checked(list *l)
{
    if (l != nullptr) list_free(l);
}

list_node *list_node_find_data(list_node *first, void *data)
{
    for (list_node *n = first; n != nullptr; n = n->next)
        if (n->data == data) return n;
    return nullptr;
}

void *list_lookup_by_cmp(list *l, void *key)
{
    if (l == nullptr || key == nullptr || l->cmp == nullptr) return nullptr;
    // The key is passed first and the stored data second, the argument order list_insert_sorted
    // also uses.
    for (list_node *n = l->head; n != nullptr; n = n->next)
        if (n->data != nullptr && l->cmp(key, n->data) == 0) return n->data;
    return nullptr;
}

void list_delete_matching(list *l, void *key)
{
    if (l == nullptr || key == nullptr || l->cmp == nullptr) return;
    for (list_node *n = l->head; n != nullptr; n = n->next) {
        if (n->data == nullptr || l->cmp(key, n->data) != 0) continue;
        list_unlink(l, n);
        if (l->del != nullptr) l->del(n->data);
        std::free(n);
        // Only the first match goes; returning here also keeps the loop from reading n->next after
        // the free.
        return;
    }
}
