// Fixed-size record pools. A slab is MFH_POOL_SLAB bytes mapped at an address aligned to its
// size, so a record finds its slab by masking its address; the slab's header holds its free list
// and count. Records are carved from a slab as they are first needed (untouched pages cost no
// memory). Cost: allocation and free O(1); a slab is mapped or unmapped every few hundred records.
#include "lib/base/memory_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"

#if defined(__SANITIZE_ADDRESS__)
#define MFH_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MFH_POOL_SANITIZED 1
#endif
#endif

struct mfh_pool_slab {
    mfh_pool_slab *next, *prev;  // on the pool's avail list while listed
    void *free;                  // freed records, linked through their first word
    uint32_t used;               // records handed out
    uint32_t carved;             // records carved so far
    bool listed;
};

namespace {

constexpr size_t kHeader = (sizeof(mfh_pool_slab) + 15) & ~size_t{15};
size_t carved_bytes;

bool direct(const mfh_pool *p)
{
#ifdef MFH_POOL_SANITIZED
    return !p->slabs_always;
#else
    (void)p;
    return false;
#endif
}

mfh_pool_slab *slab_of(void *record)
{
    return reinterpret_cast<mfh_pool_slab *>(reinterpret_cast<uintptr_t>(record) &
                                             ~uintptr_t{MFH_POOL_SLAB - 1});
}

void avail_push(mfh_pool *p, mfh_pool_slab *s)
{
    s->prev = nullptr;
    s->next = p->avail;
    if (p->avail) p->avail->prev = s;
    p->avail = s;
    s->listed = true;
}

void avail_remove(mfh_pool *p, mfh_pool_slab *s)
{
    if (s->prev)
        s->prev->next = s->next;
    else
        p->avail = s->next;
    if (s->next) s->next->prev = s->prev;
    s->next = s->prev = nullptr;
    s->listed = false;
}

// Maps twice the slab size and keeps the aligned slab inside it.
mfh_pool_slab *slab_map()
{
    void *m = mmap(nullptr, 2 * MFH_POOL_SLAB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    LIB_ASSERT_TEXT(m != MAP_FAILED, "0", "memory", __LINE__);
    auto base = reinterpret_cast<uintptr_t>(m);
    uintptr_t start = (base + MFH_POOL_SLAB - 1) & ~uintptr_t{MFH_POOL_SLAB - 1};
    if (start > base) munmap(m, start - base);
    uintptr_t end = base + 2 * MFH_POOL_SLAB;
    if (end > start + MFH_POOL_SLAB)
        munmap(reinterpret_cast<void *>(start + MFH_POOL_SLAB), end - start - MFH_POOL_SLAB);
    auto *s = reinterpret_cast<mfh_pool_slab *>(start);  // fresh pages are zero
    carved_bytes += kHeader;
    return s;
}

// Where a slab's first record starts: records of a multiple of the cache line start on a line
// (a 64-byte record then fills one line instead of straddling two), others right after the
// header.
constexpr size_t kLine = 64;
static_assert(kHeader <= kLine, "the header fits before the first line");
size_t first_record(const mfh_pool *p)
{
    return p->size % kLine == 0 ? kLine : kHeader;
}

void pool_setup(mfh_pool *p)
{
    size_t size = p->size < sizeof(void *) ? sizeof(void *) : p->size;
    p->size = static_cast<uint32_t>((size + 7) & ~size_t{7});
    p->per_slab = static_cast<uint32_t>((MFH_POOL_SLAB - first_record(p)) / p->size);
    LIB_ASSERT_TEXT(p->per_slab > 0, "0", "memory", __LINE__);
}

}  // namespace

void *mfh_pool_calloc(mfh_pool *p)
{
    if (direct(p)) {
        void *r = std::calloc(1, p->size);
        LIB_ASSERT_TEXT(r != nullptr, "0", "memory", __LINE__);
        p->in_use++;
        return r;
    }
    if (p->per_slab == 0) pool_setup(p);
    mfh_pool_slab *s = p->avail;
    if (s == nullptr) {
        s = slab_map();
        avail_push(p, s);
    }
    void *r;
    if (s->free != nullptr) {
        r = s->free;
        std::memcpy(&s->free, r, sizeof(void *));
    } else {
        r = reinterpret_cast<char *>(s) + first_record(p) + size_t{s->carved} * p->size;
        s->carved++;
        carved_bytes += p->size;
    }
    s->used++;
    if (s->free == nullptr && s->carved == p->per_slab) avail_remove(p, s);
    p->in_use++;
    std::memset(r, 0, p->size);
    return r;
}

void mfh_pool_free(mfh_pool *p, void *record)
{
    if (record == nullptr) return;
    p->in_use--;
    if (direct(p)) {
        std::free(record);
        return;
    }
    mfh_pool_slab *s = slab_of(record);
    std::memcpy(record, &s->free, sizeof(void *));
    s->free = record;
    s->used--;
    if (!s->listed) avail_push(p, s);
    // An empty slab goes back unless it is the pool's only room left: a record coming and going
    // at a slab's edge does not map and unmap each time.
    if (s->used == 0 && (p->avail != s || s->next != nullptr)) {
        avail_remove(p, s);
        carved_bytes -= kHeader + size_t{s->carved} * p->size;
        munmap(s, MFH_POOL_SLAB);
    }
}

size_t mfh_pool_bytes()
{
    return carved_bytes;
}
