// Chained hash table of caller pointers with get-or-create lookup; the newest entry of a chain
// is found first. Stores the caller's pointers, never copies. Single-threaded.
#pragma once

#include <cstdint>

using hash_key_fn = uint32_t (*)(void *data_or_key);
// Returns 1 when the stored data matches the key; any other value means different.
using hash_cmp_fn = int (*)(void *stored_data, void *key);
// Makes the data to store for a key; NULL stores nothing.
using hash_create_fn = void *(*)(void *key);

struct hash_bucket {
    hash_bucket *next;
    uint32_t hash_value;  // the key function's full result
    void *data;
};

struct hash {
    hash_bucket **buckets;  // size chain heads
    uint32_t size;
    hash_key_fn key;
    hash_cmp_fn cmp;
    uint32_t count;  // stored entries
};

// An empty table of size chains (the interface table uses 1,024); NULL for size 0.
hash *hash_create(uint32_t size, hash_key_fn key, hash_cmp_fn cmp);
void *hash_get(hash *h, void *key, hash_create_fn create);
// Removes the entry matching key and returns its data (not freed); NULL when absent.
void *hash_release(hash *h, void *key);
// Calls fn for every entry, chain by chain; fn may release the entry it is given, no other.
void hash_iterate(hash *h, void (*fn)(hash_bucket *entry, void *arg), void *arg);
// Removes every entry, passing its data to free_data when given.
void hash_clean(hash *h, void (*free_data)(void *data));
// Frees the entries (not their data), the chain array and the record. NULL: nothing.
void hash_free(hash *h);
