// Doubly linked list of caller pointers; can keep itself sorted and own its elements through a
// delete callback. Stores the caller's pointers, never copies. Single-threaded.
#pragma once

#include <cstdint>

struct list_node {
    list_node *next;
    list_node *prev;
    void *data;
};

using list_cmp_fn = int (*)(void *a, void *b);
using list_del_fn = void (*)(void *data);

struct list {
    list_node *head;
    list_node *tail;
    uint32_t count;
    list_cmp_fn cmp;  // may be NULL
    list_del_fn del;  // may be NULL
};

list *list_new();
list *list_new_with_callbacks(list_cmp_fn cmp, list_del_fn del);
list_node *list_append(list *l, void *data);
list_node *list_insert_sorted(list *l, void *data);
void list_remove_data(list *l, void *data);
void list_delete_data(list *l, void *data);
void list_remove_node(list *l, list_node *node);
void list_delete_all(list *l);
void list_free(list *l);
void list_free_checked(list *l);
list_node *list_node_find_data(list_node *first, void *data);
void *list_lookup_by_cmp(list *l, void *key);
void list_delete_matching(list *l, void *key);
