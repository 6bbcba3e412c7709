// Growable array of caller pointers indexed by small integers; unset leaves holes.
#pragma once

#include <cstdint>

struct vector {
    uint32_t active;     // one past the highest non-empty slot
    uint32_t allocated;  // slots in the array
    void **index;        // the slots; an empty slot is NULL
};

vector *vector_init(uint32_t count);
void vector_free(vector *v);
int vector_set(vector *v, void *value);
int vector_set_index(vector *v, uint32_t index, void *value);
void *vector_slot_ensure(vector *v, uint32_t index);
void *vector_slot_get(const vector *v, uint32_t index);
void vector_unset(vector *v, uint32_t index);
uint32_t vector_count(const vector *v);
void vector_append_all(vector *dst, const vector *src);

inline uint32_t vector_active(const vector *v)
{
    return v->active;
}
