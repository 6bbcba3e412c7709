// Hash table: matching by full hash value then compare, newest-first chains, get-or-create,
// release and walks, checked against std::unordered_map on a random sequence.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/ds/hash.h"

namespace {

// A stored record begins with its key, so a record pointer also serves as a key pointer.
struct Rec {
    uint32_t key;
    uint32_t hv;  // the hash value the test wants this key to have
};

// Keys carry their hash value in the record; lookups pass a Rec too.
uint32_t KeyOf(void *k)
{
    return static_cast<Rec *>(k)->hv;
}

std::vector<std::pair<uint32_t, uint32_t>> compared;  // (stored key, probe key)
int EqualKey(void *stored, void *key)
{
    auto *s = static_cast<Rec *>(stored);
    auto *k = static_cast<Rec *>(key);
    compared.emplace_back(s->key, k->key);
    return s->key == k->key ? 1 : 0;
}

int creates;
void *CreateRec(void *key)
{
    creates++;
    auto *r = static_cast<Rec *>(std::malloc(sizeof(Rec)));
    *r = *static_cast<Rec *>(key);
    return r;
}
void *CreateNothing(void *)
{
    return nullptr;
}
void FreeRec(void *data)
{
    std::free(data);
}

class Hash : public ::testing::Test {
protected:
    void SetUp() override
    {
        compared.clear();
        creates = 0;
        h = hash_create(8, KeyOf, EqualKey);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        hash_clean(h, FreeRec);
        EXPECT_EQ(h->count, 0u);
        hash_free(h);
    }
    hash *h = nullptr;
};

TEST_F(Hash, GetOrCreateStoresOnceAndFindsAfterwards)
{
    Rec k{7, 7};
    void *made = hash_get(h, &k, CreateRec);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, &k);  // the created data is stored, not the probe
    EXPECT_EQ(h->count, 1u);
    EXPECT_EQ(hash_get(h, &k, CreateRec), made);
    EXPECT_EQ(hash_get(h, &k, nullptr), made);
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(h->buckets[7]->data, made);
    EXPECT_EQ(h->buckets[7]->hash_value, 7u);
}

TEST_F(Hash, MissingKeyWithoutCreateOrWithFailingCreateStoresNothing)
{
    Rec k{1, 1};
    EXPECT_EQ(hash_get(h, &k, nullptr), nullptr);
    EXPECT_EQ(hash_get(h, &k, CreateNothing), nullptr);
    EXPECT_EQ(h->count, 0u);
    EXPECT_EQ(h->buckets[1], nullptr);
}

TEST_F(Hash, SameBucketEntriesAreToldApartByHashValueThenCompare)
{
    // Bucket 3 of 8: keys 10 and 11 share hash value 3; key 12 has 11 (11 mod 8 = 3).
    Rec a{10, 3}, b{11, 3}, c{12, 11};
    void *da = hash_get(h, &a, CreateRec);
    void *db = hash_get(h, &b, CreateRec);
    void *dc = hash_get(h, &c, CreateRec);
    EXPECT_EQ(h->count, 3u);
    ASSERT_NE(da, db);

    compared.clear();
    EXPECT_EQ(hash_get(h, &a, nullptr), da);
    // Newest first; c (hash value 11) is skipped without a compare.
    EXPECT_EQ(compared, (std::vector<std::pair<uint32_t, uint32_t>>{{11, 10}, {10, 10}}));

    compared.clear();
    EXPECT_EQ(hash_get(h, &c, nullptr), dc);
    EXPECT_EQ(compared, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 12}}));

    Rec other{13, 3};  // same hash value, different key
    compared.clear();
    EXPECT_EQ(hash_get(h, &other, nullptr), nullptr);
    EXPECT_EQ(compared.size(), 2u);
}

TEST_F(Hash, ReleaseUnlinksFromAnyChainPosition)
{
    Rec k[3] = {{1, 5}, {2, 5}, {3, 5}};  // chain: 3, 2, 1
    void *d[3];
    for (int i = 0; i < 3; i++) d[i] = hash_get(h, &k[i], CreateRec);
    for (int i : {1, 2, 0}) {  // middle, head, tail
        EXPECT_EQ(hash_release(h, &k[i]), d[i]);
        std::free(d[i]);
        EXPECT_EQ(hash_get(h, &k[i], nullptr), nullptr);
        EXPECT_EQ(hash_release(h, &k[i]), nullptr);
    }
    EXPECT_EQ(h->count, 0u);
    EXPECT_EQ(h->buckets[5], nullptr);
}

// The differential check: random get-or-create, lookup, release and walks that release half
// the entries, against std::unordered_map. Few buckets and a coarse hash make long chains.
struct Walk {
    hash *h;
    std::vector<uint32_t> seen;
    uint32_t drop_parity;
};

void WalkAndRelease(hash_bucket *b, void *arg)
{
    auto *w = static_cast<Walk *>(arg);
    auto *r = static_cast<Rec *>(b->data);
    w->seen.push_back(r->key);
    if (r->key % 2 == w->drop_parity) {
        ASSERT_EQ(hash_release(w->h, r), r);
        std::free(r);
    }
}

TEST(HashDifferential, MatchesUnorderedMap)
{
    hash *h = hash_create(7, KeyOf, EqualKey);
    std::unordered_map<uint32_t, Rec *> model;
    std::mt19937 rng(20240611);
    for (int step = 0; step < 4000; step++) {
        uint32_t key = rng() % 64;
        Rec probe{key, key / 3};  // groups of three keys share a hash value
        auto it = model.find(key);
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                void *got = hash_get(h, &probe, CreateRec);
                if (it != model.end())
                    ASSERT_EQ(got, it->second) << step;
                else
                    model[key] = static_cast<Rec *>(got);
                break;
            }
            case 3:
            case 4:
                ASSERT_EQ(hash_get(h, &probe, nullptr), it == model.end() ? nullptr : it->second)
                    << step;
                break;
            case 5:
            case 6: {
                void *got = hash_release(h, &probe);
                ASSERT_EQ(got, it == model.end() ? nullptr : it->second) << step;
                if (got != nullptr) model.erase(it);
                std::free(got);
                break;
            }
            default: {
                Walk w{h, {}, static_cast<uint32_t>(rng() % 2)};
                hash_iterate(h, WalkAndRelease, &w);
                ASSERT_EQ(w.seen.size(), model.size()) << step;  // every entry exactly once
                for (auto m = model.begin(); m != model.end();)
                    m = m->first % 2 == w.drop_parity ? model.erase(m) : std::next(m);
                break;
            }
        }
        ASSERT_EQ(h->count, model.size()) << step;
    }
    for (const auto &[key, rec] : model) {
        Rec probe{key, key / 3};
        EXPECT_EQ(hash_get(h, &probe, nullptr), rec);
    }
    hash_clean(h, FreeRec);
    EXPECT_EQ(h->count, 0u);
    hash_free(h);
}

TEST(HashCreate, ZeroSizeIsRefusedAndFreeOfNullIsHarmless)
{
    EXPECT_EQ(hash_create(0, KeyOf, EqualKey), nullptr);
    hash_free(nullptr);
}

}  // namespace
