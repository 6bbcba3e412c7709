// Module names and the 96-bit module bitmap.
#include <gtest/gtest.h>

#include "lib/base/module.h"

namespace {
// Checks the lookups from a module id to its names, and the bitmap that holds ids in three 32-bit
// words. Id n is bit n % 32 of word n / 32, so 46 is bit 14 of word 1 and 95 is the top bit of
// word 2.
TEST(Module, NameTablesFallToTheLastRow)
{
    const struct {
        module_id id;
        const char *display, *process;
    } cases[] = {
        {0, "Unspec", "unspec"},    {7, "SYSM", "sysmd"},       {46, "MCDB", "mcdbd"},
        {14, "Unknown", "unknown"}, {22, "Unknown", "npifmgr"}, {38, "VPORT_MGR", "unknown"},
        {20, "VTYSH", "oVRA"},      {69, "Unknown", "auxsv"},   {1000, "Unknown", "unknown"},
    };
    for (auto c : cases) {
        EXPECT_STREQ(module_display_name(c.id), c.display) << c.id;
        EXPECT_STREQ(module_process_name(c.id), c.process) << c.id;
    }
}

TEST(Module, ShowNames)
{
    EXPECT_STREQ(module_show_name(46), "mcdb");
    EXPECT_STREQ(module_show_name(7), "sysm");
    EXPECT_STREQ(module_show_name(68), "ofl");
    // An id without a show name gives NULL, where the other two lookups give a fallback text.
    EXPECT_EQ(module_show_name(0), nullptr);
    EXPECT_EQ(module_show_name(19), nullptr);
}

TEST(Module, BitmapOfMcdbIsBit14OfWord1)
{
    // Starts with all bits set to show that old contents are cleared.
    cli_module_bitmap bm{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    module_bitmap_from_id(&bm, 46);
    EXPECT_EQ(bm.bits[0], 0u);
    EXPECT_EQ(bm.bits[1], 1u << 14);
    EXPECT_EQ(bm.bits[2], 0u);
    EXPECT_TRUE(module_bitmap_test(&bm, 46));
    EXPECT_FALSE(module_bitmap_test(&bm, 14));
}

TEST(Module, BitmapOrOfSeveral)
{
    cli_module_bitmap a, b, c, out;
    module_bitmap_from_id(&a, 7);
    module_bitmap_from_id(&b, 46);
    module_bitmap_from_id(&c, 95);
    module_bitmap_or(&out, 3, &a, &b, &c);
    EXPECT_EQ(out.bits[0], 1u << 7);
    EXPECT_EQ(out.bits[1], 1u << 14);
    EXPECT_EQ(out.bits[2], 1u << 31);
    // 257 % 256 is 1, so only a is merged, and module 46's bit from the earlier result is gone;
    // 256 becomes 0, which the assertion refuses.
    module_bitmap_or(&out, 257, &a);  // the count is taken modulo 256
    EXPECT_EQ(out.bits[1], 0u);
    EXPECT_DEATH(module_bitmap_or(&out, 256, &a), "module_bitmap_or: Assertion");
}
}  // namespace
