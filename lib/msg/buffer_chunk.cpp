// Output chunks: chain operations and the recycling pool.
#include "lib/msg/buffer_chunk.h"

#include <cstdlib>

#include "lib/base/memory.h"

// Keeps output in a singly linked chain, appended at the tail and taken from the head, while spent
// chunks wait on a last-in, first-out free list. The same next pointer links both lists, so a
// chunk may be in only one of them at a time. A pool must be initialised before a chain draws from
// it.
void buffer_pool_init(buffer_pool *pool, uint32_t max)
{
    pool->free_list = nullptr;
    pool->count = 0;
    pool->max = max;
}

void buffer_pool_clear(buffer_pool *pool)
{
    if (pool == nullptr) return;
    buffer_chunk *c = pool->free_list;
    while (c != nullptr) {
        buffer_chunk *next = c->next;
        std::free(c);
        c = next;
    }
    pool->free_list = nullptr;
    pool->count = 0;
}

buffer_chunk *buffer_chunk_get(buffer_chain *owner)
{
    buffer_pool *pool = owner->pool;
    buffer_chunk *c;
    if (pool != nullptr && pool->free_list != nullptr) {
        c = pool->free_list;
        pool->free_list = c->next;
        pool->count--;
    } else {
        c = static_cast<buffer_chunk *>(mfh_malloc(MTYPE_BUFFER_CHUNK, sizeof(buffer_chunk)));
        if (c == nullptr) return nullptr;
    }
    c->next = nullptr;
    c->start = 0;
    c->end = 0;
    return c;
}

buffer_chunk *buffer_chunk_tail(buffer_chain *owner)
{
    // Fullness is judged by end alone: bytes already sent from the front, counted by start, do not
    // make room again.
    if (owner->tail != nullptr && owner->tail->end != BUFFER_CHUNK_SIZE) return owner->tail;
    buffer_chunk *c = buffer_chunk_get(owner);
    if (c == nullptr) return nullptr;
    if (owner->tail != nullptr)
        owner->tail->next = c;
    else
        owner->head = c;
    owner->tail = c;
    return c;
}

void buffer_chunk_release(buffer_pool *pool, buffer_chunk *chunk)
{
    if (chunk == nullptr) return;
    if (pool == nullptr || pool->count >= pool->max) {
        std::free(chunk);
        return;
    }
    chunk->start = 0;
    chunk->end = 0;
    chunk->next = pool->free_list;
    pool->free_list = chunk;
    pool->count++;
}

void buffer_chunk_pop_head(buffer_chain *owner)
{
    buffer_chunk *c = owner->head;
    if (c == nullptr) return;
    owner->head = c->next;
    // Without this, tail would still point at the released chunk and the next append would write
    // into it.
    if (owner->head == nullptr) owner->tail = nullptr;
    buffer_chunk_release(owner->pool, c);
}
