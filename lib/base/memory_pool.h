// Fixed-size record pools: records of one size carved from 64 KiB slabs, with no per-record
// allocator header or rounding; a slab whose records are all free goes back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

struct mfh_pool_slab;

// One pool per record size, usually a static of the file that owns the records:
//   mfh_pool grec_pool{sizeof(mcast4_igmp_grec)};
// Single-threaded, like the daemons. Under AddressSanitizer every record is its own calloc, so
// the sanitizer still sees each record's bounds, use after free and leaks.
struct mfh_pool {
    uint32_t size;                   // record size as given; rounded up to 8 on first use
    uint32_t per_slab = 0;           // records per slab, set on first use
    mfh_pool_slab *avail = nullptr;  // slabs with a free or never-carved record
    uint64_t in_use = 0;             // records handed out
    bool slabs_always = false;       // test seam: slabs under AddressSanitizer too
};

inline constexpr size_t MFH_POOL_SLAB = 65536;

// A zero-filled record of the pool's size; exhaustion ends the process like mfh_calloc.
void *mfh_pool_calloc(mfh_pool *pool);
// Returns a record of this pool (NULL is ignored).
void mfh_pool_free(mfh_pool *pool, void *record);
// Bytes the pools of the process have carved from their slabs and still hold: slab headers and
// every record carved (free ones included) of the slabs mapped now. Records given out by the
// allocator under AddressSanitizer are not counted here.
size_t mfh_pool_bytes();
