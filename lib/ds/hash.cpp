// Hash table: chains of hash_bucket entries; an entry matches a key when its stored hash value
// equals the key's and the compare callback says 1, so different hash values never compare.
#include "lib/ds/hash.h"

#include <cstdlib>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"

// The bucket count stays fixed for the table's life, so more entries mean longer chains. Zero is
// refused because the size is the divisor that picks a bucket.
hash *hash_create(uint32_t size, hash_key_fn key, hash_cmp_fn cmp)
{
    if (size == 0) return nullptr;
    auto *h = static_cast<hash *>(mfh_malloc(MTYPE_HASH, sizeof(hash)));
    if (h == nullptr) return nullptr;
    h->buckets = static_cast<hash_bucket **>(mfh_calloc(sizeof(hash_bucket *) * size));
    if (h->buckets == nullptr) {
        std::free(h);
        return nullptr;
    }
    h->size = size;
    h->key = key;
    h->cmp = cmp;
    h->count = 0;
    return h;
}

// With a create callback this is find-or-insert; with NULL it is a plain lookup. What create
// returns is stored, not the key itself.
void *hash_get(hash *h, void *key, hash_create_fn create)
{
    LIB_ASSERT(h->size != 0);
    uint32_t hv = h->key(key);
    uint32_t i = hv % h->size;
    // With 8 buckets, hash values 3 and 11 share bucket 3, and the stored value tells them apart
    // before cmp is called.
    for (hash_bucket *b = h->buckets[i]; b != nullptr; b = b->next)
        if (b->hash_value == hv && h->cmp(b->data, key) == 1) return b->data;
    if (create == nullptr) return nullptr;
    void *data = create(key);
    if (data == nullptr) return nullptr;
    auto *b = static_cast<hash_bucket *>(mfh_malloc(MTYPE_HASH_BUCKET, sizeof(hash_bucket)));
    if (b == nullptr) return nullptr;
    b->next = h->buckets[i];
    b->hash_value = hv;
    b->data = data;
    h->buckets[i] = b;
    h->count++;
    return data;
}

void *hash_release(hash *h, void *key)
{
    LIB_ASSERT(h->size != 0);
    uint32_t hv = h->key(key);
    // pp addresses the link that leads to the entry, so unlinking the first entry of a chain needs
    // no special case.
    for (hash_bucket **pp = &h->buckets[hv % h->size]; *pp != nullptr; pp = &(*pp)->next) {
        hash_bucket *b = *pp;
        if (b->hash_value != hv || h->cmp(b->data, key) != 1) continue;
        void *data = b->data;
        *pp = b->next;
        std::free(b);
        h->count--;
        // Only the bucket entry was freed; the data passes to the caller.
        return data;
    }
    return nullptr;
}

// fn may release the entry it is given but not the following one, whose pointer is already saved.
void hash_iterate(hash *h, void (*fn)(hash_bucket *entry, void *arg), void *arg)
{
    for (uint32_t i = 0; i < h->size; i++) {
        for (hash_bucket *b = h->buckets[i]; b != nullptr;) {
            hash_bucket *next = b->next;  // fn may release b
            fn(b, arg);
            b = next;
        }
    }
}

void hash_clean(hash *h, void (*free_data)(void *data))
{
    for (uint32_t i = 0; i < h->size; i++) {
        hash_bucket *b = h->buckets[i];
        // The chain is detached before its entries are freed, so the bucket never points at freed
        // memory and the table can be used again afterwards.
        h->buckets[i] = nullptr;
        while (b != nullptr) {
            hash_bucket *next = b->next;
            if (free_data != nullptr) free_data(b->data);
            std::free(b);
            h->count--;
            b = next;
        }
    }
}

void hash_free(hash *h)
{
    if (h == nullptr) return;
    // No callback is passed, so the stored data survives; a caller that wants it freed runs
    // hash_clean with one first.
    hash_clean(h, nullptr);
    std::free(h->buckets);
    std::free(h);
}
