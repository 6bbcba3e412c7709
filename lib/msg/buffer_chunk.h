// Output chunks of a show-socket session: a chain of fixed 4,096-byte chunks per session, drawn
// from and released to a pool shared by the show server's sessions, so steady output allocates
// nothing.
#pragma once

#include <cstdint>

constexpr uint32_t BUFFER_CHUNK_SIZE = 4096;

struct buffer_chunk {
    buffer_chunk *next;
    char data[BUFFER_CHUNK_SIZE];
    uint32_t start;  // first byte not yet sent
    uint32_t end;    // bytes filled
};

// Released chunks kept for reuse (held in the show server's listener record).
struct buffer_pool {
    buffer_chunk *free_list;
    uint32_t count;  // chunks on free_list
    uint32_t max;    // most it may hold (100 for the show server)
};

// The chain embedded in its owner (a show session) and the pool it draws from (may be NULL:
// chunks are then allocated and freed directly).
struct buffer_chain {
    buffer_chunk *head;
    buffer_chunk *tail;
    buffer_pool *pool;
};

void buffer_pool_init(buffer_pool *pool, uint32_t max);
// Frees every chunk on the pool's free list (teardown of the show listener).
void buffer_pool_clear(buffer_pool *pool);

// A pooled or new chunk, start 0, end 0, next NULL; not linked into the chain.
buffer_chunk *buffer_chunk_get(buffer_chain *owner);
// The tail chunk with room, or a fresh one appended to the chain; NULL when allocation fails.
buffer_chunk *buffer_chunk_tail(buffer_chain *owner);
// Unlinks the head chunk and releases it; an empty chain: nothing.
void buffer_chunk_pop_head(buffer_chain *owner);
// Returns a chunk that is not in any chain to the pool, or frees it when the pool is full.
void buffer_chunk_release(buffer_pool *pool, buffer_chunk *chunk);
