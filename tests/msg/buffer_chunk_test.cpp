// Output chunks: chain growth through the tail, popping, and the bounded recycling pool.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "lib/msg/buffer_chunk.h"

namespace {

// Appends n bytes the way session output does: into the tail's free space, chunk by chunk.
void Append(buffer_chain *ch, uint32_t n)
{
    while (n > 0) {
        buffer_chunk *t = buffer_chunk_tail(ch);
        ASSERT_NE(t, nullptr);
        uint32_t room = BUFFER_CHUNK_SIZE - t->end;
        uint32_t k = n < room ? n : room;
        std::memset(t->data + t->end, 'x', k);
        t->end += k;
        n -= k;
    }
}

int ChainLength(const buffer_chain *ch)
{
    int n = 0;
    for (const buffer_chunk *c = ch->head; c != nullptr; c = c->next) n++;
    return n;
}

class BufferChunk : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer_pool_init(&pool, 100);
        ch = {nullptr, nullptr, &pool};
    }
    void TearDown() override
    {
        while (ch.head != nullptr) buffer_chunk_pop_head(&ch);
        buffer_pool_clear(&pool);
        EXPECT_EQ(pool.count, 0u);
        EXPECT_EQ(pool.free_list, nullptr);
    }
    buffer_pool pool;
    buffer_chain ch;
};

TEST_F(BufferChunk, TailAppendsANewChunkOnlyWhenTheTailIsFull)
{
    struct Case {
        uint32_t bytes;
        int chunks;
        uint32_t tail_end;
    } cases[] = {{1, 1, 1}, {4095, 1, 4095}, {4096, 1, 4096}, {4097, 2, 1}, {8193, 3, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        Append(&ch, c.bytes);
        EXPECT_EQ(ChainLength(&ch), c.chunks);
        EXPECT_EQ(ch.tail->end, c.tail_end);
        EXPECT_EQ(ch.tail->next, nullptr);
        while (ch.head != nullptr) buffer_chunk_pop_head(&ch);
    }
}

TEST_F(BufferChunk, PopHeadEmptiesTheChainInOrder)
{
    Append(&ch, 2 * BUFFER_CHUNK_SIZE);
    buffer_chunk *second = ch.head->next;
    buffer_chunk_pop_head(&ch);
    EXPECT_EQ(ch.head, second);
    EXPECT_EQ(ch.tail, second);
    buffer_chunk_pop_head(&ch);
    EXPECT_EQ(ch.head, nullptr);
    EXPECT_EQ(ch.tail, nullptr);
    buffer_chunk_pop_head(&ch);  // empty chain: nothing
    EXPECT_EQ(pool.count, 2u);
    // The next output starts a new chain from a pooled chunk.
    EXPECT_EQ(buffer_chunk_tail(&ch), second);
    EXPECT_EQ(ch.head, second);
}

TEST_F(BufferChunk, PooledChunkStartsEmpty)
{
    buffer_chunk *c = buffer_chunk_tail(&ch);
    c->start = 100;
    c->end = BUFFER_CHUNK_SIZE;
    buffer_chunk_pop_head(&ch);
    buffer_chunk *again = buffer_chunk_get(&ch);
    EXPECT_EQ(again, c);
    EXPECT_EQ(again->start, 0u);
    EXPECT_EQ(again->end, 0u);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(pool.count, 0u);
    buffer_chunk_release(&pool, again);
}

TEST_F(BufferChunk, PoolKeepsAtMostItsMaximum)
{
    Append(&ch, 101 * BUFFER_CHUNK_SIZE);
    ASSERT_EQ(ChainLength(&ch), 101);
    std::set<buffer_chunk *> first100;
    for (buffer_chunk *c = ch.head; first100.size() < 100; c = c->next) first100.insert(c);
    while (ch.head != nullptr) buffer_chunk_pop_head(&ch);  // the 101st is freed
    EXPECT_EQ(pool.count, 100u);

    // All 100 come back from the pool before anything is allocated again.
    buffer_chain other{nullptr, nullptr, &pool};
    Append(&other, 100 * BUFFER_CHUNK_SIZE);
    EXPECT_EQ(pool.count, 0u);
    for (buffer_chunk *c = other.head; c != nullptr; c = c->next) EXPECT_EQ(first100.count(c), 1u);
    while (other.head != nullptr) buffer_chunk_pop_head(&other);
}

TEST(BufferChunkNoPool, ChunksAreAllocatedAndFreedDirectly)
{
    buffer_chain ch{nullptr, nullptr, nullptr};
    Append(&ch, BUFFER_CHUNK_SIZE + 1);
    EXPECT_EQ(ChainLength(&ch), 2);
    buffer_chunk_pop_head(&ch);
    buffer_chunk_pop_head(&ch);
    EXPECT_EQ(ch.head, nullptr);  // ASan reports a leak if a chunk was dropped
}

}  // namespace
