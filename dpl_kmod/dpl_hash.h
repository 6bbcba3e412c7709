/* Chained hash table of opaque items with a fixed bucket count; takes no locks. */
#ifndef DPL_HASH_H
#define DPL_HASH_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table knows its items only through two caller functions: hash_key chooses the chain and
   hash_cmp confirms a match. Lookups take a probe, an item filled in far enough for the functions
   used, and return the stored pointer. The custom forms replace hash_cmp with the caller's own
   test for choosing the result. */
#define DPL_HASH_DEFAULT_SIZE 1024

struct dpl_hash_backet {
    struct dpl_hash_backet *next;
    /* Full hash taken at insertion. Changing an item's hashed fields while it is stored would make
       it unfindable by key. */
    uint32_t key;
    void *data;
};

struct dpl_hash {
    struct dpl_hash_backet **index;
    /* Nonzero and fixed at creation, since each entry's slot depends on it. */
    uint32_t size;
    uint32_t (*hash_key)(void *item);
    /* Must return 1 for a match; the stored item comes first. */
    int (*hash_cmp)(void *stored, void *probe);
    /* Counts entries, not occupied slots. */
    uint32_t count;
};

typedef int (*dpl_hash_equal_fn)(void *item, void *probe);

struct dpl_hash *dpl_hash_create_size(uint32_t size, uint32_t (*hash_key)(void *),
                                      int (*hash_cmp)(void *, void *));
struct dpl_hash *dpl_hash_create(uint32_t (*hash_key)(void *), int (*hash_cmp)(void *, void *));
void *dpl_hash_get(struct dpl_hash *h, void *probe, void *(*alloc)(void *));
void *dpl_hash_alloc_intern(void *probe);
void *dpl_hash_lookup(struct dpl_hash *h, void *probe);
void *dpl_hash_release(struct dpl_hash *h, void *probe);
void *dpl_hash_lookup_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal);
void *dpl_hash_lookup_key_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal);
void *dpl_hash_lookup_next_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal);
void *dpl_hash_lookup_key_next_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal);
void dpl_hash_iterate(struct dpl_hash *h, void (*fn)(struct dpl_hash_backet *, void *), void *arg);
void dpl_hash_iterate_delete(struct dpl_hash *h, void (*fn)(struct dpl_hash_backet *, void *),
                             void *arg);
void dpl_hash_iterate_delete2(struct dpl_hash *h,
                              void (*fn)(struct dpl_hash_backet *, void *, void *), void *first,
                              void *second);
void dpl_hash_clean(struct dpl_hash *h, void (*free_fn)(void *));
void dpl_hash_free(struct dpl_hash *h);

#ifdef __cplusplus
}
#endif
#endif
