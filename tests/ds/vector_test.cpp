// Vector: hole filling, doubling growth, active shrinking past trailing holes.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/ds/vector.h"

namespace {

int vals[32];
// The tests compare these addresses only and never read the ints, so each i gives a distinct
// non-null value. i must stay below 32.
void *P(int i)
{
    return &vals[i];
}

// Invariants: active <= allocated, nothing at or beyond active, the last active slot is filled.
void CheckVector(const vector *v)
{
    // A failed ASSERT leaves only this helper; the calling test goes on and still frees its
    // vector.
    ASSERT_LE(v->active, v->allocated);
    for (uint32_t i = v->active; i < v->allocated; i++) EXPECT_EQ(v->index[i], nullptr) << i;
    if (v->active > 0) {
        EXPECT_NE(v->index[v->active - 1], nullptr);
    }
}

// Builds a vector of `slots` slots with the given indexes filled.
vector *Make(uint32_t slots, std::initializer_list<uint32_t> filled)
{
    vector *v = vector_init(slots);
    // Slot i receives P(i), so a test can tell from the pointer which slot a value was first put
    // in. Indexes left out stay null: {0, 2} gives a hole at 1 with active 3.
    for (uint32_t i : filled) vector_set_index(v, i, P(i));
    return v;
}

TEST(Vector, SetFillsTheFirstHoleOrAppendsAndGrows)
{
    struct Case {
        const char *what;
        uint32_t slots;
        std::initializer_list<uint32_t> filled;
        int want_index;
        uint32_t want_active, want_allocated;
    } cases[] = {
        {"hole at 1 below active 3", 4, {0, 2}, 1, 3, 4},
        {"no hole: at active", 4, {0, 1}, 2, 3, 4},
        {"full vector of 4 doubles to 8", 4, {0, 1, 2, 3}, 4, 5, 8},
        {"empty vector", 2, {}, 0, 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vector *v = Make(c.slots, c.filled);
        // P(20) is none of the values Make stored here, so finding it at want_index shows that
        // this call put it there.
        EXPECT_EQ(vector_set(v, P(20)), c.want_index);
        EXPECT_EQ(v->index[c.want_index], P(20));
        EXPECT_EQ(v->active, c.want_active);
        EXPECT_EQ(v->allocated, c.want_allocated);
        CheckVector(v);
        vector_free(v);
    }
}

TEST(Vector, SetIndexGrowsByDoublingAndReplaces)
{
    vector *v = vector_init(4);
    // Index 10 does not fit in 4 slots, so the size doubles twice, 4 to 8 to 16, and active
    // becomes 10 + 1 = 11.
    EXPECT_EQ(vector_set_index(v, 10, P(1)), 10);
    EXPECT_EQ(v->allocated, 16u);
    EXPECT_EQ(v->active, 11u);
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(vector_slot_get(v, i), nullptr) << i;
    CheckVector(v);

    EXPECT_EQ(vector_set_index(v, 10, P(2)), 10);  // replaces, active unchanged
    EXPECT_EQ(vector_slot_get(v, 10), P(2));
    EXPECT_EQ(vector_set_index(v, 3, P(3)), 3);  // below active: active stays
    EXPECT_EQ(v->active, 11u);
    // The count covers filled slots only, here 3 and 10, while active still spans the holes
    // between them.
    EXPECT_EQ(vector_count(v), 2u);
    vector_free(v);
}

TEST(Vector, ZeroSlotVectorCanStillGrow)
{
    vector *v = vector_init(0);
    // Doubling zero would stay zero, so a request for no slots must still allocate at least one.
    // From one slot, five values then take it through 2 and 4 to 8.
    ASSERT_GE(v->allocated, 1u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(vector_set(v, P(i)), i);
    EXPECT_EQ(v->allocated, 8u);
    CheckVector(v);
    vector_free(v);
}

TEST(Vector, UnsetShrinksActivePastTrailingHoles)
{
    struct Case {
        const char *what;
        std::initializer_list<uint32_t> filled;
        uint32_t unset;
        // In the first case, clearing 5 exposes the empty slots 4 and 3; slot 2 is filled, so
        // active stops at 2 + 1 = 3.
        uint32_t want_active;
    } cases[] = {
        {"last slot, 3 and 4 empty", {0, 1, 2, 5}, 5, 3},
        {"last slot, all below empty", {5}, 5, 0},
        {"middle slot leaves a hole", {0, 1, 2}, 1, 3},
        {"empty slot beyond active", {0, 1}, 6, 2},
        {"index beyond allocated", {0, 1}, 100, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vector *v = Make(8, c.filled);
        vector_unset(v, c.unset);
        EXPECT_EQ(v->active, c.want_active);
        // Unsetting lowers active but gives no slots back.
        EXPECT_EQ(v->allocated, 8u);
        CheckVector(v);
        vector_free(v);
    }
}

TEST(Vector, SlotGetNeverGrowsSlotEnsureDoes)
{
    vector *v = Make(4, {0, 1});
    EXPECT_EQ(vector_slot_get(v, 1), P(1));
    EXPECT_EQ(vector_slot_get(v, 2), nullptr);  // below allocated, beyond active
    EXPECT_EQ(vector_slot_get(v, 50), nullptr);
    EXPECT_EQ(v->allocated, 4u);

    EXPECT_EQ(vector_slot_ensure(v, 1), P(1));
    EXPECT_EQ(vector_slot_ensure(v, 9), nullptr);
    EXPECT_EQ(v->allocated, 16u);
    // Slot 9 now exists but is empty; counting it as active would break the rule that the last
    // active slot is filled.
    EXPECT_EQ(v->active, 2u);  // growth never moves active
    CheckVector(v);
    vector_free(v);
}

TEST(Vector, AppendAllFillsHolesOfTheDestinationFirst)
{
    vector *dst = Make(8, {0, 2});
    vector *src = Make(8, {1, 4, 6});
    vector_append_all(dst, src);
    // src values in index order: 1 into hole 1, 4 at index 3, 6 at index 4.
    EXPECT_EQ(vector_slot_get(dst, 1), P(1));
    EXPECT_EQ(vector_slot_get(dst, 3), P(4));
    EXPECT_EQ(vector_slot_get(dst, 4), P(6));
    EXPECT_EQ(dst->active, 5u);
    EXPECT_EQ(vector_count(dst), 5u);
    // The source keeps its three entries, so both vectors now hold the same pointers and each is
    // freed separately.
    EXPECT_EQ(vector_count(src), 3u);
    CheckVector(dst);
    vector_free(dst);
    vector_free(src);
}

}  // namespace
