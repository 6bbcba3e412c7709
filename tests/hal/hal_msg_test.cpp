// Data-plane message layouts: registration ids per daemon and the interface-body decoder.
#include <gtest/gtest.h>

#include <string>

#include "lib/base/ovra_error_codes.h"
#include "lib/hal/hal_if_msg.h"
#include "lib/hal/hal_msg.h"
#include "tests/support/hal_fixture.h"

namespace {

using hal_test::hex;
using hal_test::unhex;

// Checks the id that each module registers with on the three channels, then the encoded
// registration itself. The ids follow no single formula: module 40 has 22, 56 and 106, while 17
// and 99 use one id on all three channels.
TEST(HalMsg, RegistrationIdsOfTheOtherModules)
{
    struct row {
        uint32_t module;
        uint16_t ids[3];
    };
    for (row r :
         {row{1, {0, 50, 100}}, row{42, {1, 51, 101}}, row{10, {2, 52, 102}}, row{8, {4, 54, 104}},
          row{40, {22, 56, 106}}, row{17, {7, 7, 7}}, row{99, {111, 111, 111}}}) {
        for (uint32_t ch = 0; ch < 3; ch++)
            EXPECT_EQ(hal_sock_proto_id(r.module, static_cast<hallink_channel>(ch)), r.ids[ch])
                << "module " << r.module << " channel " << ch;
    }
    uint8_t reg[4];
    hallink_register_msg_encode(reg, {HAL_REGISTER_MSG_LEN, HAL_SOCK_PROTO_IGMP_SNOOP});
    // Two 16-bit fields in network order: the length 4, then the id 10.
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(reg), 4)), "0004000a");
}

// Fixed part: "ge1" and "eth0" in 33 bytes each, ifindex 137, byte 1.
std::string fixed_part()
{
    std::string s = unhex("676531") + std::string(30, '\0') + unhex("65746830") +
                    std::string(29, '\0') + unhex("00000089 01");
    return s;
}

// A TLV length includes its own 4-byte header, and the next TLV follows without padding, as after
// the 9-byte TLV 4. TLV 8 holds an element size and then the elements: 12 - 4 - 2 leaves 6 bytes,
// two elements of 3.
TEST(HalMsg, InterfaceBodyDecodesKnownTlvsAndSkipsOthers)
{
    std::string body = fixed_part() + unhex(
                                          "0000 0008 00000005"                             // TLV 0
                                          "0003 0014 0001 0002 001122334455 66778899aabb"  // TLV 3
                                          "0004 0009 00000007 09"                          // TLV 4
                                          "0008 000c 0003 aabbcc ddeeff"  // 2 elements
                                          "000c 0006 ffff"                // unknown
                                          "0013 0008 0000002a");          // TLV 19
    hal_msg_if rec{};
    ASSERT_EQ(hal_msg_decode_if(reinterpret_cast<const uint8_t *>(body.data()), body.size(), &rec),
              static_cast<int>(body.size()));
    EXPECT_STREQ(rec.name, "ge1");
    EXPECT_STREQ(rec.name2, "eth0");
    EXPECT_EQ(rec.ifindex, 137u);
    EXPECT_EQ(rec.byte, 1);
    // One bit per decoded TLV number. The unknown type 12 is stepped over by its length and sets
    // no bit.
    EXPECT_EQ(rec.present, 1u << 0 | 1u << 3 | 1u << 4 | 1u << 8 | 1u << 19);
    EXPECT_EQ(rec.tlv0, 5u);
    EXPECT_EQ(rec.tlv3.b, 2);
    EXPECT_EQ(rec.tlv3.addr2[5], 0xbb);
    EXPECT_EQ(rec.tlv4.value, 7u);
    EXPECT_EQ(rec.tlv4.byte, 9);
    ASSERT_EQ(rec.elem_count, 2);
    EXPECT_EQ(rec.elem_size, 3);
    EXPECT_EQ(rec.elems[1][0], 0xdd);
    EXPECT_EQ(rec.tlv19, 42u);
    // The record owns its element storage after a successful decode, so the caller has to free it.
    hal_msg_if_free(&rec);
}

// Every malformed body gives the same error, whichever rule it breaks, and must leave no elements
// in the record. The caller therefore has nothing to free after a refusal.
TEST(HalMsg, MalformedInterfaceBodiesAreRefused)
{
    struct row {
        const char *what;
        std::string body;
    };
    const std::string valid_elems = unhex("0008 000c 0003 aabbcc ddeeff");
    // Each row breaks one rule. The 70-byte body is one short of the fixed part, TLV 3 brings 12
    // value bytes where the valid one has 16, and length 0x106 is 4 + 2 + 256, one element too
    // many. The last row fails only after valid elements were read, so the decoder must drop what
    // it had already stored.
    const row rows[] = {
        {"36 bytes", std::string(36, 'a')},
        {"shorter than the fixed part", fixed_part().substr(0, 70)},
        {"TLV header cut", fixed_part() + unhex("000000")},
        {"TLV length below 4", fixed_part() + unhex("0000 0003")},
        {"TLV beyond the body", fixed_part() + unhex("0000 0010 00000005")},
        {"value shorter than its u32", fixed_part() + unhex("0000 0006 0000")},
        {"TLV 3 value short", fixed_part() + unhex("0003 0010") + std::string(12, '\0')},
        {"element size 0", fixed_part() + unhex("0008 0008 0000 ffff")},
        {"element size missing", fixed_part() + unhex("0008 0005 00")},
        {"256 elements", fixed_part() + unhex("0008 0106 0001") + std::string(256, 'x')},
        {"bad TLV after elements", fixed_part() + valid_elems + unhex("0001 0002")},
    };
    for (const row &r : rows) {
        hal_msg_if rec{};
        EXPECT_EQ(hal_msg_decode_if(reinterpret_cast<const uint8_t *>(r.body.data()), r.body.size(),
                                    &rec),
                  HAL_MSG_PKT_TOO_SMALL)
            << r.what;
        EXPECT_EQ(rec.elems, nullptr) << r.what;
    }
    // 255 elements still fit the count.
    std::string body = fixed_part() + unhex("0008 0105 0001") + std::string(255, 'x');
    // Length 0x105 is 4 + 2 + 255, the largest element count accepted at size 1.
    hal_msg_if rec{};
    EXPECT_EQ(hal_msg_decode_if(reinterpret_cast<const uint8_t *>(body.data()), body.size(), &rec),
              static_cast<int>(body.size()));
    EXPECT_EQ(rec.elem_count, 255);
    hal_msg_if_free(&rec);
}

}  // namespace
