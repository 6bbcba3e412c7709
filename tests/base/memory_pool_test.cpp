// Record pools: records zero-filled, distinct and inside their slab across many slabs, reused
// after free, and slabs given back once every record of theirs is free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "lib/base/memory_pool.h"

namespace {

TEST(MemoryPool, RecordsAcrossSlabsAreZeroedDistinctAndGivenBack)
{
    mfh_pool pool{52};  // rounded up to 56
    pool.slabs_always = true;
    size_t base = mfh_pool_bytes();
    const size_t n = 3 * MFH_POOL_SLAB / 56;  // spans four slabs
    std::vector<unsigned char *> recs;
    std::set<uintptr_t> seen;
    for (size_t i = 0; i < n; i++) {
        auto *r = static_cast<unsigned char *>(mfh_pool_calloc(&pool));
        for (int k = 0; k < 56; k++) ASSERT_EQ(r[k], 0) << "record " << i;
        std::memset(r, 0xA5, 56);  // dirty it: a reused record must come back zeroed
        auto a = reinterpret_cast<uintptr_t>(r);
        ASSERT_EQ(a % 8, 0u);
        // The whole record lies in one slab, and no record overlaps another.
        ASSERT_EQ(a / MFH_POOL_SLAB, (a + 55) / MFH_POOL_SLAB);
        auto it = seen.lower_bound(a);
        if (it != seen.end()) {
            ASSERT_GE(*it, a + 56);
        }
        if (it != seen.begin()) {
            ASSERT_LE(*std::prev(it) + 56, a);
        }
        seen.insert(a);
        recs.push_back(r);
    }
    EXPECT_EQ(pool.in_use, n);
    size_t full = mfh_pool_bytes() - base;
    EXPECT_GE(full, n * 56);
    EXPECT_LT(full, n * 56 + 4 * 64);  // four slab headers at most

    // A freed record is the next one handed out, zeroed.
    unsigned char *again = recs[7];
    mfh_pool_free(&pool, again);
    auto *r = static_cast<unsigned char *>(mfh_pool_calloc(&pool));
    EXPECT_EQ(r, again);
    for (int k = 0; k < 56; k++) EXPECT_EQ(r[k], 0);

    // Freeing everything gives every slab back but the last room.
    for (unsigned char *x : recs) mfh_pool_free(&pool, x);
    EXPECT_EQ(pool.in_use, 0u);
    EXPECT_LE(mfh_pool_bytes() - base, MFH_POOL_SLAB);
    // And the pool still serves.
    void *last = mfh_pool_calloc(&pool);
    ASSERT_NE(last, nullptr);
    mfh_pool_free(&pool, last);
    mfh_pool_free(&pool, nullptr);  // ignored
}

TEST(MemoryPool, RecordComingAndGoingAtASlabEdgeKeepsItsSlab)
{
    mfh_pool pool{4096};
    pool.slabs_always = true;
    size_t base = mfh_pool_bytes();
    std::vector<void *> recs;
    // Fill one slab exactly, then step over its edge and back several times.
    while (recs.empty() || mfh_pool_bytes() - base < MFH_POOL_SLAB - 4096)
        recs.push_back(mfh_pool_calloc(&pool));
    size_t one = mfh_pool_bytes() - base;
    for (int i = 0; i < 5; i++) {
        void *x = mfh_pool_calloc(&pool);
        mfh_pool_free(&pool, x);
        EXPECT_GT(mfh_pool_bytes() - base, one);  // the second slab stays mapped
    }
    EXPECT_EQ(pool.in_use, recs.size());
    for (void *x : recs) mfh_pool_free(&pool, x);
    EXPECT_LE(mfh_pool_bytes() - base, MFH_POOL_SLAB);
}

}  // namespace
