// Typed allocation wrappers: the type id is accepted and ignored; exhaustion ends the process.
#include "lib/base/memory.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"

lib_fm_memory_fault_fn lib_fm_memory_fault_raise = nullptr;

void *mfh_malloc(mfh_memory_type, size_t size)
{
    void *p = std::malloc(size);
    LIB_ASSERT_TEXT(p != nullptr, "0", "memory", 91);
    return p;
}

int mfh_process_class(int module_id)
{
    switch (module_id) {
        case 1:
            return 3;
        case 17:
            return 7;
        case 18:
            return 8;
        case 23:
            return 5;
        case 24:
            return 6;
        case 49:
            return 4;
        default:
            return 0;
    }
}

void *mfh_calloc(size_t size)
{
    void *p = std::calloc(1, size);
    if (p == nullptr) {
        // Try to raise the daemon's memory fault first; the process ends either way.
        lib_globals *g = lib_globals_process;
        if (g != nullptr && g->fm != nullptr && lib_fm_memory_fault_raise != nullptr)
            lib_fm_memory_fault_raise(g, mfh_process_class(static_cast<int>(g->module_id)));
        lib_assert_fail("0", "memory", 103, "mfh_calloc");
    }
    return p;
}

void *mfh_realloc(mfh_memory_type, void *ptr, size_t size)
{
    void *p = std::realloc(ptr, size ? size : 1);  // size 0 would free and give NULL
    LIB_ASSERT_TEXT(p != nullptr, "0", "memory", 113);
    return p;
}

char *mfh_strdup(mfh_memory_type, const char *str)
{
    char *p = strdup(str);
    LIB_ASSERT_TEXT(p != nullptr, "0", "memory", 123);
    return p;
}
