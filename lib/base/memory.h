// Typed allocation: every allocation names what it is for; none returns without memory.
#pragma once

#include <cstddef>
#include <cstdint>

using mfh_memory_type = uint32_t;

// Ids of the library's own records; other subsystems pass their own (the value is not used).
enum : mfh_memory_type {
    MTYPE_HASH = 1,
    MTYPE_HASH_BUCKET = 3,
    MTYPE_THREAD = 6,
    MTYPE_BUFFER_CHUNK = 15,
    MTYPE_PREFIX = 19,
    MTYPE_VECTOR = 26,
    MTYPE_VECTOR_INDEX = 27,
    MTYPE_IFMD_MSG_QUEUE = 98,
    MTYPE_CWD = 99,
    MTYPE_VRF_NAME = 69,
};

void *mfh_malloc(mfh_memory_type type, size_t size);
void *mfh_calloc(size_t size);
void *mfh_realloc(mfh_memory_type type, void *ptr, size_t size);
char *mfh_strdup(mfh_memory_type type, const char *str);

// Process class of a module id, as used for the memory fault of mfh_calloc.
int mfh_process_class(int module_id);
