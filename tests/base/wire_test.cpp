// The wire reader and writer: big-endian fields, bounded strings, nothing read or written
// past the end.
#include <gtest/gtest.h>

#include "lib/base/wire.h"

namespace {
// Checks a writer and a reader that each keep a position in a caller's buffer and an ok flag. A
// field that does not fit clears the flag, and a failed read gives 0 or an empty string, so a
// caller can handle several fields and test the flag once.
TEST(Wire, WriterLaysOutBigEndianFields)
{
    uint8_t buf[20];
    wire_writer w(buf, sizeof buf);
    w.u8(0x01);
    w.u16(0x0203);
    w.u32(0x04050607);
    w.string("ab", 4);
    w.zeros(1);
    // The offset is 1 + 2 + 4 + 4 + 1 = 12; the placeholder written there is overwritten once the
    // value is known.
    size_t len_at = w.len();
    w.u16(0);
    w.patch_u16(len_at, 0xBEEF);
    ASSERT_TRUE(w.ok());
    const uint8_t expect[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              'a',  'b',  0x00, 0x00, 0x00, 0xBE, 0xEF};
    ASSERT_EQ(w.len(), sizeof expect);
    EXPECT_EQ(0, memcmp(buf, expect, sizeof expect));

    w.u64(1);  // 8 more bytes do not fit in the 6 left
    EXPECT_FALSE(w.ok());
    // The refused field leaves the length at 14.
    EXPECT_EQ(w.len(), sizeof expect);
}

TEST(Wire, ReaderStopsAtTheEnd)
{
    const uint8_t msg[] = {0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFE, 'x', 'y', 'z'};
    wire_reader r(msg, sizeof msg);
    EXPECT_EQ(r.u16(), 0x10);
    EXPECT_EQ(r.s32(), -2);
    char name[8];
    r.string(name, sizeof name, 3);
    EXPECT_STREQ(name, "xyz");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.u8(), 0);
    EXPECT_FALSE(r.ok());
}

TEST(Wire, StringsAreBoundedAndTerminated)
{
    const uint8_t msg[] = {'v', 'l', 'a', 'n', '1', '0', 0, 0, 'q'};
    wire_reader r(msg, sizeof msg);
    char small[4];
    r.string(small, sizeof small, 8);  // an 8-byte field into a 4-byte buffer
    EXPECT_STREQ(small, "vla");
    // The whole field is consumed although only three characters fitted, so the next read starts
    // at 'q'.
    EXPECT_EQ(r.pos(), 8u);

    wire_reader short_body(msg, 2);
    char out[16] = "untouched";
    short_body.string(out, sizeof out, 8);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(short_body.ok());
}

TEST(Wire, SubReaderCannotReachPastItsLength)
{
    const uint8_t msg[] = {0, 4, 0xAA, 0xBB, 0xCC};
    wire_reader r(msg, sizeof msg);
    uint16_t n = r.u16();
    // The length of 4 counts its own two bytes. Taking the sub-reader moves r past the value, and
    // an overrun in body leaves r usable.
    wire_reader body = r.sub(n - 2);  // a TLV value of 2 bytes
    EXPECT_EQ(body.u16(), 0xAABB);
    body.u8();
    EXPECT_FALSE(body.ok());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 0xCC);

    wire_reader over(msg, sizeof msg);
    // Asking for more than remains fails both parent and child.
    wire_reader bad = over.sub(99);
    EXPECT_FALSE(over.ok());
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.u32(), 0u);
}
}  // namespace
