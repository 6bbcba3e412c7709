// Typed allocation: never NULL, failures end the process naming "memory" and the function.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"

// Let the allocator answer NULL for impossible sizes so the wrappers' own checks run.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {
constexpr size_t kHuge = SIZE_MAX / 4;

TEST(Memory, AllocationsSucceedAndStrdupCopies)
{
    void *p = mfh_malloc(MTYPE_VECTOR, 16);
    ASSERT_NE(p, nullptr);
    p = mfh_realloc(MTYPE_VECTOR, p, 64);
    ASSERT_NE(p, nullptr);
    std::free(p);

    auto *z = static_cast<unsigned char *>(mfh_calloc(32));
    for (int i = 0; i < 32; i++) EXPECT_EQ(z[i], 0);
    std::free(z);

    void *r = mfh_realloc(MTYPE_VECTOR, nullptr, 8);  // NULL pointer: a plain allocation
    ASSERT_NE(r, nullptr);
    std::free(r);

    char *e = mfh_strdup(MTYPE_VECTOR, "");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    char *s = mfh_strdup(MTYPE_VECTOR, "ovra");
    EXPECT_STREQ(s, "ovra");
    std::free(e);
    std::free(s);
}

TEST(MemoryDeathTest, ExhaustionEndsTheProcessNamingTheFunction)
{
    EXPECT_DEATH(mfh_malloc(MTYPE_THREAD, kHuge), "memory:91: mfh_malloc: Assertion `0' failed");
    EXPECT_DEATH(mfh_calloc(kHuge), "memory:103: mfh_calloc: Assertion `0' failed");
    EXPECT_DEATH(mfh_realloc(MTYPE_THREAD, nullptr, kHuge),
                 "memory:113: mfh_realloc: Assertion `0' failed");
}

TEST(Memory, ProcessClassOfModule)
{
    const struct {
        int module, cls;
    } cases[] = {{1, 3}, {17, 7}, {18, 8}, {23, 5}, {24, 6}, {49, 4}, {7, 0}, {46, 0}, {0, 0}};
    for (auto c : cases) EXPECT_EQ(mfh_process_class(c.module), c.cls) << c.module;
}
}  // namespace
