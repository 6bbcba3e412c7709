// Packet read cursor: byte order of each read, the bound at the size, and copying.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/net/pkt_reader.h"

namespace {

TEST(PktReader, ReadsAdvanceAndStopAtTheSize)
{
    uint8_t data[] = {0x01, 0x02, 0xe0, 0x00, 0x00, 0x01, 0x7f};
    pkt_reader r{0, data, 0, 0, 0, sizeof data};
    EXPECT_EQ(pkt_reader_get_u16(&r), 0x0102);
    EXPECT_EQ(r.offset, 2u);
    uint32_t stored;
    memcpy(&stored, data + 2, 4);
    EXPECT_EQ(pkt_reader_get_u32(&r), stored);  // as stored, no conversion
    EXPECT_EQ(pkt_reader_get_u8(&r), 0x7f);
    EXPECT_EQ(pkt_reader_get_u8(&r), 0);  // past the size: nothing read, offset kept
    EXPECT_EQ(r.offset, 7u);
}

TEST(PktReader, CopyNeedsRoomForTheSource)
{
    uint8_t a[4] = {1, 2, 3, 4}, b[3] = {}, c[8] = {};
    pkt_reader src{0, a, 11, 2, 22, 4};
    pkt_reader small{0, b, 0, 0, 0, 3};
    pkt_reader_copy(&small, &src);
    EXPECT_EQ(small.size, 3u);
    EXPECT_EQ(b[0], 0);
    pkt_reader big{0, c, 0, 0, 0, 8};
    pkt_reader_copy(&big, &src);
    EXPECT_EQ(memcmp(c, a, 4), 0);
    EXPECT_EQ(big.size, 4u);
    EXPECT_EQ(big.offset, 2u);
    EXPECT_EQ(big.word1, 11u);
    EXPECT_EQ(big.word2, 22u);
    EXPECT_EQ(big.data, c);
}

}  // namespace
