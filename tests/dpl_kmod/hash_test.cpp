// Hash table: chains, get-or-create, release, custom lookups and cleaning.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dpl_kmod/dpl_hash.h"
#include "dpl_kmod/ks/ks_user.h"

namespace {

// Each test gets a fresh table from the fixture, which compares the live allocation counts before
// creation and after the free, so a leaked chain entry fails the test. The tests own the items and
// the table holds pointers to them, so the address a lookup returns shows which item was found.
// The key picks the bucket, item_cmp settles identity over key and tag, and same_tag gives custom
// lookups a looser match.
struct Item {
    uint32_t key;
    int tag;
};

uint32_t item_key(void *p)
{
    return static_cast<Item *>(p)->key;
}
// Nonzero means equal, the reverse of a memcmp-style result. Items {5, 1} and {5, 9} share a key
// but are different entries.
int item_cmp(void *a, void *b)
{
    return static_cast<Item *>(a)->key == static_cast<Item *>(b)->key &&
           static_cast<Item *>(a)->tag == static_cast<Item *>(b)->tag;
}
int same_tag(void *item, void *probe)
{
    return static_cast<Item *>(item)->tag == static_cast<Item *>(probe)->tag;
}

int alloc_calls;
void *counting_alloc(void *p)
{
    alloc_calls++;
    return p;
}

class DplHash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the table exists, so that the comparison in TearDown covers the table as
        // well as its entries.
        live_ = ks_user_live_allocations();
        h_ = dpl_hash_create(item_key, item_cmp);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(h_->size, 1024u);
    }
    void TearDown() override
    {
        // The chain entries go before the table itself. A test may already have cleaned the table,
        // so this also runs on an empty one.
        dpl_hash_clean(h_, nullptr);
        dpl_hash_free(h_);
        EXPECT_EQ(ks_user_live_allocations(), live_);
    }
    dpl_hash *h_ = nullptr;
    long live_ = 0;
};

TEST_F(DplHash, KeysOneThousandTwentyFourApartShareAChainLaterFirst)
{
    // With 1024 buckets, keys 5, 1029 and 2053 all leave remainder 5.
    Item a{5, 1}, b{5 + 1024, 2}, c{5 + 2048, 3};
    for (Item *i : {&a, &b, &c}) ASSERT_EQ(dpl_hash_get(h_, i, dpl_hash_alloc_intern), i);
    EXPECT_EQ(h_->count, 3u);
    dpl_hash_backet *chain = h_->index[5];
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->data, &c);
    EXPECT_EQ(chain->next->data, &b);
    EXPECT_EQ(chain->next->next->data, &a);
    EXPECT_EQ(chain->next->next->next, nullptr);
    for (Item *i : {&a, &b, &c}) {
        // The copy has another address, so a hit proves that the match is by value and not by
        // pointer.
        Item probe = *i;
        EXPECT_EQ(dpl_hash_lookup(h_, &probe), i);
    }
    Item other{5, 9};  // same key, not equal
    EXPECT_EQ(dpl_hash_lookup(h_, &other), nullptr);
}

TEST_F(DplHash, GetOfAPresentItemReturnsTheStoredOneWithoutAlloc)
{
    Item stored{77, 1}, probe{77, 1};
    ASSERT_EQ(dpl_hash_get(h_, &stored, dpl_hash_alloc_intern), &stored);
    alloc_calls = 0;
    EXPECT_EQ(dpl_hash_get(h_, &probe, counting_alloc), &stored);
    EXPECT_EQ(alloc_calls, 0);
    EXPECT_EQ(h_->count, 1u);
    // alloc returning nothing stores nothing.
    Item absent{78, 1};
    EXPECT_EQ(dpl_hash_get(h_, &absent, [](void *) -> void * { return nullptr; }), nullptr);
    EXPECT_EQ(h_->count, 1u);
}

TEST_F(DplHash, ReleaseOfAnAbsentItemChangesNothing)
{
    Item a{1, 1}, b{1, 2};
    dpl_hash_get(h_, &a, dpl_hash_alloc_intern);
    EXPECT_EQ(dpl_hash_release(h_, &b), nullptr);
    EXPECT_EQ(h_->count, 1u);
    EXPECT_EQ(dpl_hash_release(h_, &a), &a);
    EXPECT_EQ(h_->count, 0u);
    EXPECT_EQ(dpl_hash_lookup(h_, &a), nullptr);
}

TEST_F(DplHash, CustomLookupsWalkChainsAndBuckets)
{
    // Tag 7 in buckets 3 (twice, one chain) and 10; tag 8 in bucket 3.
    Item a{3, 7}, b{3 + 1024, 7}, c{3, 8}, d{10, 7};
    for (Item *i : {&a, &b, &c, &d}) dpl_hash_get(h_, i, dpl_hash_alloc_intern);
    // Chain of bucket 3, head first: c, b, a.
    Item probe7{3, 7};
    // c heads the chain but has tag 8, so b is the first match. The key variant below also passes
    // over b, whose key is 1027, and reaches a.
    EXPECT_EQ(dpl_hash_lookup_custom(h_, &probe7, same_tag), &b);
    EXPECT_EQ(dpl_hash_lookup_key_custom(h_, &probe7, same_tag), &a);
    // Next after b (the entry equal to the probe {1027, 7}): a in the same chain, then d.
    Item pb{3 + 1024, 7};
    EXPECT_EQ(dpl_hash_lookup_next_custom(h_, &pb, same_tag), &a);
    // The probe equals a, the last entry of its chain, so the search moves on to later buckets and
    // finds d in bucket 10.
    EXPECT_EQ(dpl_hash_lookup_next_custom(h_, &probe7, same_tag), &d);
    EXPECT_EQ(dpl_hash_lookup_next_custom(h_, &d, same_tag), nullptr);
    // Within the chain and the key only: nothing after a carries key 3 and tag 7.
    EXPECT_EQ(dpl_hash_lookup_key_next_custom(h_, &probe7, same_tag), nullptr);
    Item c8{3, 8};
    Item seven_key3{3, 7};
    (void)seven_key3;
    // The search starts after c, passes b because its key is 1027, and stops at a. The callback
    // ignores its second argument.
    EXPECT_EQ(dpl_hash_lookup_key_next_custom(
                  h_, &c8, [](void *i, void *) { return int(static_cast<Item *>(i)->key == 3); }),
              &a);
}

TEST_F(DplHash, IterateDeleteMayFreeTheCurrentEntryAndCleanLeavesItems)
{
    std::vector<Item> items(50);
    for (size_t i = 0; i < items.size(); i++) {
        // Keys 0 to 4 give five chains of ten entries, while the tags 0 to 49 stay unique.
        items[i] = {uint32_t(i % 5), int(i)};
        dpl_hash_get(h_, &items[i], dpl_hash_alloc_intern);
    }
    // The callback releases the entry the walk stands on, so the walk must not read that entry
    // after the call. The 25 odd tags go and the 25 even ones stay.
    dpl_hash_iterate_delete(
        h_,
        [](dpl_hash_backet *b, void *arg) {
            if (static_cast<Item *>(b->data)->tag % 2)
                dpl_hash_release(static_cast<dpl_hash *>(arg), b->data);
        },
        h_);
    EXPECT_EQ(h_->count, 25u);
    int n = 0;
    dpl_hash_iterate(
        h_, [](dpl_hash_backet *, void *arg) { ++*static_cast<int *>(arg); }, &n);
    EXPECT_EQ(n, 25);
    dpl_hash_clean(h_, nullptr);
    EXPECT_EQ(h_->count, 0u);
    for (size_t i = 0; i < 1024; i++) EXPECT_EQ(h_->index[i], nullptr);
    EXPECT_EQ(items[3].tag, 3);  // items untouched
}

}  // namespace
