// Codecs of mcdbd's message server and MRIB client: the 16-byte header against its field table,
// short bodies, the MRIB Service Reply's TLVs, VLAN range clamping, and the MRIB dispatch of a
// message for a VR that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "mcdbd/mcdb_mrib.h"
#include "mcdbd/mcdb_server.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/hex.h"

namespace {

// Checks the byte layouts and the refusal paths of the message codecs with packets spelled out as
// hex strings, which this helper turns into bytes. Header, body and TLV tests call the encode and
// decode functions directly and need no globals. The dispatch test builds a client on its own
// globals and hands it whole packets, header and body together, so it also covers how the header's
// length drives what is consumed. Sizes are exact throughout: a header is 16 bytes, and its length
// field counts the header as well as the body.
std::vector<uint8_t> unhex(const std::string &h)
{
    return testsupport::unhex_bytes(h);
}

TEST(McdbMsgHeader, FieldsInOrderBigEndian)
{
    mcdb_msg_header h = {1, 2, MCDB_MSG_TCN, 35, 0xA1B2C3D4};
    uint8_t out[16];
    mcdb_msg_header_encode(out, &h);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), unhex("00000001"
                                                         "00000002"
                                                         "0004"
                                                         "0023"
                                                         "a1b2c3d4"));
    mcdb_msg_header back{};
    ASSERT_EQ(mcdb_msg_header_decode(out, 16, &back), 0);
    EXPECT_EQ(back.vr_id, 1u);
    EXPECT_EQ(back.type, MCDB_MSG_TCN);
    EXPECT_EQ(back.length, 35);
    EXPECT_EQ(back.msg_id, 0xA1B2C3D4u);
    // One byte below the 16 of a full header has to fail, even though the array behind the pointer
    // is complete.
    EXPECT_EQ(mcdb_msg_header_decode(out, 15, &back), -1);
    EXPECT_STREQ(mcdb_msg_type_name(9), "Unknown");
    EXPECT_STREQ(mrib_msg_type_name(34), "IPV4 IGMP IF Status");
    EXPECT_STREQ(mrib_msg_type_name(35), "Unknown");
}

TEST(McdbMsgBodies, DecodeAndShortBodies)
{
    // VLAN 100 from instance 0 to 3 on bridge "0"; the 17-byte name needs no NUL of its own.
    std::vector<uint8_t> map = unhex(
        "0064"
        "0000"
        "0003"
        "3031323334353637383930313233343536");
    // The body is 2 + 2 + 2 + 17 = 23 bytes. All 17 name bytes are in use, so the string
    // comparison below holds only if the decoder ends the copy with a NUL itself.
    mcdb_msg_vlan_instance_map m{};
    ASSERT_EQ(mcdb_decode_vlan_instance_map(map.data(), map.size(), &m), 0);
    EXPECT_EQ(m.vid, 100);
    EXPECT_EQ(m.new_instance, 3);
    EXPECT_STREQ(m.bridge_name, "01234567890123456");
    mcdb_msg_tcn t{};
    // 17 name bytes and a two-byte instance make 19. Here the name stops at its first zero byte,
    // and the instance is still read from the fixed offset 17.
    std::vector<uint8_t> tcn = unhex(
        "3000000000000000000000000000000000"
        "0007");
    ASSERT_EQ(mcdb_decode_tcn(tcn.data(), tcn.size(), &t), 0);
    EXPECT_STREQ(t.bridge_name, "0");
    EXPECT_EQ(t.instance, 7);

    mcdb_msg_service s{};
    mcdb_msg_vlan_range_instance_map r{};
    mrib_msg_service ms{};
    mrib_msg_igmp_if_status st{};
    // Only the length argument is short in these calls. The map buffer serves as filler for
    // several decoders, since its 23 bytes cover every length passed with it, so the refusal must
    // come from the length check and not from the content.
    EXPECT_EQ(mcdb_decode_service(map.data(), 15, &s), MCAST_API_SET_ERR_PKT_TOO_SMALL);
    EXPECT_EQ(mcdb_decode_vlan_instance_map(map.data(), 22, &m), MCAST_API_SET_ERR_PKT_TOO_SMALL);
    EXPECT_EQ(mcdb_decode_vlan_range_instance_map(map.data(), 22, &r),
              MCAST_API_SET_ERR_PKT_TOO_SMALL);
    EXPECT_EQ(mcdb_decode_tcn(tcn.data(), 18, &t), MCAST_API_SET_ERR_PKT_TOO_SMALL);
    EXPECT_EQ(mrib_decode_service(map.data(), 16, &ms), MCAST_API_SET_ERR_PKT_TOO_SMALL);
    EXPECT_EQ(mrib_decode_igmp_if_status(map.data(), 4, &st), MCAST_API_SET_ERR_PKT_TOO_SMALL);
}

TEST(MribServiceReply, TlvsRestartListU32AndUnknownSkipped)
{
    std::string fixed =
        "0001"
        "0000"
        "0000002e"
        "00000005"
        "00000010"
        "00";
    // TLV 0: restart AFI 1 SAFI 2 on; TLV 7 (unknown, skipped); TLV 1: 0x01020304.
    std::vector<uint8_t> b = unhex(fixed +
                                   "0000000800010201"
                                   "0007000600aa"
                                   "0001000801020304");
    // The fixed part is 17 bytes and the TLVs follow directly. A TLV's length counts its own
    // 4-byte type and length: type 7 says 6 and so carries 2 value bytes. The last TLV is only
    // found if the unknown one is stepped over by exactly that length.
    mrib_msg_service s{};
    ASSERT_EQ(mrib_decode_service(b.data(), b.size(), &s), 0);
    EXPECT_EQ(s.client_id, 5u);
    EXPECT_EQ(s.services, 0x10u);
    EXPECT_EQ(s.restart_flags[1][2], 1);
    EXPECT_EQ(s.tlv1, 0x01020304u);
    // A TLV claiming more than the body holds is an error, not an over-read.
    std::vector<uint8_t> bad = unhex(fixed + "00010040");
    // The TLV claims 0x40 = 64 bytes, while just its 4-byte head follows the fixed part.
    EXPECT_EQ(mrib_decode_service(bad.data(), bad.size(), &s), MCAST_API_SET_ERR_PKT_TOO_SMALL);
}

TEST(McdbVlanRange, ClampedToRealVlanIds)
{
    struct {
        uint16_t first, last, want_first, want_last;
        uint32_t count;
    } cases[] = {
        {10, 12, 10, 12, 3},       {0, 5, 1, 5, 5},     {4090, 4095, 4090, 4094, 5},
        {0, 65535, 1, 4094, 4094}, {12, 10, 12, 10, 0}, {4095, 65535, 4095, 4094, 0},
    };
    for (auto &c : cases) {
        // The clamp writes through both pointers, so it works on copies and the failure text can
        // still print the range as given.
        uint16_t f = c.first, l = c.last;
        EXPECT_EQ(mcdb_vlan_range_clamp(&f, &l), c.count) << c.first << "-" << c.last;
        // An empty range is judged by its count alone. For 4095-65535 the last id would be cut to
        // 4094, below the first, which gives 0.
        if (c.count) {
            EXPECT_EQ(f, c.want_first);
            EXPECT_EQ(l, c.want_last);
        }
    }
}

TEST(MribDispatch, UnknownVrIsDroppedAndBadLengthRefused)
{
    lib_globals *g = lib_globals_create("mcdbd");
    g->module_id = MCDBD_MODULE_ID;
    vr *v0 = vr_get_or_create(g, 0);
    g->vr_in_cxt = v0;
    mrib_msg_client *mc = mrib_msg_client_new(g);
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->services, MRIB_SERVICE_MCDB);
    // Type 34 for VR 5, which does not exist.
    std::vector<uint8_t> m = unhex(
        "00000005"
        "00000000"
        "0022"
        "0015"
        "00000001"
        "0000138901");
    // The return value is the number of bytes consumed, 16 + 5 = 21. A dropped message still has
    // to be consumed whole, or the next header would be read from the wrong place.
    EXPECT_EQ(mrib_msg_client_dispatch(mc, m.data(), uint32_t(m.size())), 21);
    EXPECT_EQ(g->vr_in_cxt, v0);
    // A header claiming more than arrived.
    m[11] = 0x40;
    // Byte 11 is the low half of the length, which now reads 0x0040 = 64 against the 21 bytes
    // passed in.
    EXPECT_EQ(mrib_msg_client_dispatch(mc, m.data(), uint32_t(m.size())), -1);
    // A granted reply stores the client id and makes the client ready.
    std::vector<uint8_t> r = unhex(
        "00000000"
        "00000000"
        "0001"
        "0021"
        "00000001"
        "0001"
        "0000"
        "0000002e"
        "00000009"
        "00000010"
        "00");
    // This one is for VR 0, which exists: 16 header bytes plus the 17-byte fixed part and no TLVs
    // give 0x21 = 33.
    EXPECT_EQ(mrib_msg_client_dispatch(mc, r.data(), uint32_t(r.size())), 33);
    EXPECT_EQ(mc->conn.client_id, 9u);
    EXPECT_EQ(mc->ready, 1);
    // The inner client is reached through mc, so it has to be released before mc is.
    msg_client_free(mc->conn.mc);
    free(mc);
    lib_globals_finish(g);
}

}  // namespace
