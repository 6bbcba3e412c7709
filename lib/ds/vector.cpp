// Vector: pointer slots that double when an index falls beyond the allocation.
#include "lib/ds/vector.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"

// Keeps pointers in a slot array that grows on demand, with NULL marking a free slot. vector_set
// fills the first hole and vector_set_index writes a chosen slot; both have vector_grow make room
// first and then raise active if needed. vector_unset lowers active again but leaves the
// allocation as it is. vector_slot_get and vector_count stop at active.
vector *vector_init(uint32_t count)
{
    if (count == 0) count = 1;  // doubling must be able to progress
    auto *v = static_cast<vector *>(mfh_malloc(MTYPE_VECTOR, sizeof(vector)));
    v->active = 0;
    v->allocated = count;
    v->index = static_cast<void **>(mfh_malloc(MTYPE_VECTOR_INDEX, sizeof(void *) * count));
    std::memset(v->index, 0, sizeof(void *) * count);
    return v;
}

void vector_free(vector *v)
{
    if (v == nullptr) return;
    std::free(v->index);
    std::free(v);
}

// Doubles the slot array until it covers index; 0 on success.
static int vector_grow(vector *v, uint32_t index)
{
    if (v->index == nullptr || v->allocated == 0) return -1;
    // With 4 slots and index 9 this runs twice, to 8 and then to 16.
    while (index >= v->allocated) {
        if (v->allocated > UINT32_MAX / 2) return -1;
        uint32_t n = v->allocated * 2;
        v->index = static_cast<void **>(
            mfh_realloc(MTYPE_VECTOR_INDEX, v->index, sizeof(void *) * static_cast<size_t>(n)));
        // The added half must be NULL, because vector_set and vector_count take anything else for
        // a stored pointer.
        std::memset(v->index + v->allocated, 0, sizeof(void *) * (n - v->allocated));
        v->allocated = n;
    }
    return 0;
}

int vector_set(vector *v, void *value)
{
    if (v == nullptr || v->index == nullptr) return -1;
    uint32_t i = 0;
    while (i < v->active && v->index[i] != nullptr) i++;
    if (vector_grow(v, i) < 0) return -1;
    v->index[i] = value;
    if (v->active <= i) v->active = i + 1;
    return static_cast<int>(i);
}

int vector_set_index(vector *v, uint32_t index, void *value)
{
    // The slot number is returned as an int with -1 for failure, so indexes beyond INT32_MAX are
    // refused.
    if (v == nullptr || index > INT32_MAX || vector_grow(v, index) < 0) return -1;
    v->index[index] = value;
    if (v->active <= index) v->active = index + 1;
    return static_cast<int>(index);
}

void *vector_slot_ensure(vector *v, uint32_t index)
{
    // Growing does not raise active, so vector_slot_get still returns NULL for a slot past it.
    if (v == nullptr || vector_grow(v, index) < 0) return nullptr;
    return v->index[index];
}

void *vector_slot_get(const vector *v, uint32_t index)
{
    if (v == nullptr || index >= v->active) return nullptr;
    return v->index[index];
}

void vector_unset(vector *v, uint32_t index)
{
    if (v == nullptr || index >= v->allocated) return;
    v->index[index] = nullptr;
    if (index + 1 == v->active) {
        // Trailing holes go too: with slots 0 and 3 set, unsetting 3 takes active from 4 to 1.
        v->active = index;
        while (v->active > 0 && v->index[v->active - 1] == nullptr) v->active--;
    }
}

uint32_t vector_count(const vector *v)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < v->active; i++)
        if (v->index[i] != nullptr) n++;
    return n;
}

void vector_append_all(vector *dst, const vector *src)
{
    // Indexes are not kept: each pointer lands in the first free slot of dst.
    for (uint32_t i = 0; i < src->active; i++)
        if (src->index[i] != nullptr) vector_set(dst, src->index[i]);
}
