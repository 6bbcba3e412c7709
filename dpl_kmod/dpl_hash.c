/* Hash table: the stored key is compared first, the equality function only on a key match. */
#include "dpl_kmod/dpl_hash.h"

/* Chains entries off a fixed array: the slot is the item's hash_key value modulo size, and the
   full key stays in the entry. Get, release and the key lookups hash the probe the same way, so a
   probe must hash like the item it seeks. Entries are allocated and freed here, while items are
   the caller's and are freed only through its callbacks. A table that still has entries needs
   dpl_hash_clean before dpl_hash_free, which releases just the array and the header. */
struct dpl_hash *dpl_hash_create_size(uint32_t size, uint32_t (*hash_key)(void *),
                                      int (*hash_cmp)(void *, void *))
{
    struct dpl_hash *h;
    /* Slots are computed modulo size, so zero would divide by zero. */
    if (!size) return NULL;
    h = (struct dpl_hash *)ks_zalloc(sizeof(*h), KS_ALLOC_AUTO);
    if (!h) return NULL;
    h->index = (struct dpl_hash_backet **)ks_zalloc(sizeof(*h->index) * size, KS_ALLOC_AUTO);
    if (!h->index) {
        ks_free(h);
        return NULL;
    }
    h->size = size;
    h->hash_key = hash_key;
    h->hash_cmp = hash_cmp;
    return h;
}

struct dpl_hash *dpl_hash_create(uint32_t (*hash_key)(void *), int (*hash_cmp)(void *, void *))
{
    return dpl_hash_create_size(DPL_HASH_DEFAULT_SIZE, hash_key, hash_cmp);
}

/* Stores the probe itself. A caller of dpl_hash_get can then compare pointers: a result other than
   its probe is an equal item already stored, or NULL on failure. */
void *dpl_hash_alloc_intern(void *probe)
{
    return probe;
}

void *dpl_hash_get(struct dpl_hash *h, void *probe, void *(*alloc)(void *))
{
    struct dpl_hash_backet *b;
    uint32_t key, i;
    void *item;

    if (!h) return NULL;
    key = h->hash_key(probe);
    /* With 1024 slots, keys 5 and 1029 share slot 5; the full key tells them apart. */
    i = key % h->size;
    /* Only a result of exactly 1 counts as equal. */
    for (b = h->index[i]; b; b = b->next)
        if (b->key == key && h->hash_cmp(b->data, probe) == 1) return b->data;
    if (!alloc) return NULL;
    item = alloc(probe);
    if (!item) return NULL;
    b = (struct dpl_hash_backet *)ks_zalloc(sizeof(*b), KS_ALLOC_AUTO);
    if (!b) return NULL;
    b->key = key;
    b->data = item;
    /* New entries go to the head, so a chain runs from newest to oldest. */
    b->next = h->index[i];
    h->index[i] = b;
    h->count++;
    return item;
}

void *dpl_hash_lookup(struct dpl_hash *h, void *probe)
{
    return dpl_hash_get(h, probe, NULL);
}

void *dpl_hash_release(struct dpl_hash *h, void *probe)
{
    struct dpl_hash_backet **pp, *b;
    uint32_t key;
    void *item;

    if (!h) return NULL;
    key = h->hash_key(probe);
    /* pp addresses the link that leads to b, so removing the head needs no special case. */
    for (pp = &h->index[key % h->size]; (b = *pp) != NULL; pp = &b->next) {
        if (b->key == key && h->hash_cmp(b->data, probe) == 1) {
            *pp = b->next;
            item = b->data;
            ks_free(b);
            h->count--;
            /* The item is out of the table but still allocated: freeing it is up to the caller. */
            return item;
        }
    }
    return NULL;
}

/* Visits every slot without hashing, for probes that lack the hashed fields; the cost grows with
   the table size. */
void *dpl_hash_lookup_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal)
{
    struct dpl_hash_backet *b;
    uint32_t i;
    if (!h) return NULL;
    for (i = 0; i < h->size; i++)
        for (b = h->index[i]; b; b = b->next)
            if (equal(b->data, probe) == 1) return b->data;
    return NULL;
}

void *dpl_hash_lookup_key_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal)
{
    struct dpl_hash_backet *b;
    uint32_t key;
    if (!h) return NULL;
    key = h->hash_key(probe);
    for (b = h->index[key % h->size]; b; b = b->next)
        if (b->key == key && equal(b->data, probe) == 1) return b->data;
    return NULL;
}

/* The entry equal to the probe in its own chain, or NULL. */
static struct dpl_hash_backet *dpl_hash_find_entry(struct dpl_hash *h, void *probe, uint32_t key)
{
    struct dpl_hash_backet *b;
    for (b = h->index[key % h->size]; b; b = b->next)
        if (b->key == key && h->hash_cmp(b->data, probe) == 1) return b;
    return NULL;
}

/* The probe has two roles: hash_cmp finds the entry to resume after, then equal picks the next
   match. If that entry has been removed, the walk ends with NULL. */
void *dpl_hash_lookup_next_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal)
{
    struct dpl_hash_backet *b;
    uint32_t key, i;
    if (!h) return NULL;
    key = h->hash_key(probe);
    b = dpl_hash_find_entry(h, probe, key);
    if (!b) return NULL;
    for (b = b->next; b; b = b->next)
        if (equal(b->data, probe) == 1) return b->data;
    /* For key 1029 of 1024 slots, the rest of slot 5 is done and the scan goes on from slot 6. */
    for (i = key % h->size + 1; i < h->size; i++)
        for (b = h->index[i]; b; b = b->next)
            if (equal(b->data, probe) == 1) return b->data;
    return NULL;
}

/* Equal keys share a chain, so the search ends with it. */
void *dpl_hash_lookup_key_next_custom(struct dpl_hash *h, void *probe, dpl_hash_equal_fn equal)
{
    struct dpl_hash_backet *b;
    uint32_t key;
    if (!h) return NULL;
    key = h->hash_key(probe);
    b = dpl_hash_find_entry(h, probe, key);
    if (!b) return NULL;
    for (b = b->next; b; b = b->next)
        if (b->key == key && equal(b->data, probe) == 1) return b->data;
    return NULL;
}

/* fn must not free the entry, whose next link is read afterwards. */
void dpl_hash_iterate(struct dpl_hash *h, void (*fn)(struct dpl_hash_backet *, void *), void *arg)
{
    struct dpl_hash_backet *b;
    uint32_t i;
    if (!h) return;
    for (i = 0; i < h->size; i++)
        for (b = h->index[i]; b; b = b->next) fn(b, arg);
}

void dpl_hash_iterate_delete(struct dpl_hash *h, void (*fn)(struct dpl_hash_backet *, void *),
                             void *arg)
{
    struct dpl_hash_backet *b, *next;
    uint32_t i;
    if (!h) return;
    for (i = 0; i < h->size; i++) {
        for (b = h->index[i]; b; b = next) {
            /* Read before fn, which may release this entry but not the following one. The walk
               itself unlinks nothing and leaves count alone. */
            next = b->next;
            fn(b, arg);
        }
    }
}

void dpl_hash_iterate_delete2(struct dpl_hash *h,
                              void (*fn)(struct dpl_hash_backet *, void *, void *), void *first,
                              void *second)
{
    struct dpl_hash_backet *b, *next;
    uint32_t i;
    if (!h) return;
    for (i = 0; i < h->size; i++) {
        for (b = h->index[i]; b; b = next) {
            next = b->next;
            fn(b, first, second);
        }
    }
}

/* A NULL free_fn drops the entries and leaves the items allocated. */
void dpl_hash_clean(struct dpl_hash *h, void (*free_fn)(void *))
{
    struct dpl_hash_backet *b, *next;
    uint32_t i;
    if (!h) return;
    for (i = 0; i < h->size; i++) {
        for (b = h->index[i]; b; b = next) {
            next = b->next;
            if (free_fn) free_fn(b->data);
            ks_free(b);
        }
        /* Clearing the heads keeps the table usable for new entries. */
        h->index[i] = NULL;
    }
    h->count = 0;
}

void dpl_hash_free(struct dpl_hash *h)
{
    if (!h) return;
    ks_free(h->index);
    ks_free(h);
}
