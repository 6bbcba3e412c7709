// Interface-daemon codecs against bodies written from the field tables, round trips of what
// the daemons send, and one table of malformed bodies over every decoder of the standard set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_host.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/ifmd/ifmd_codec_route.h"
#include "lib/ifmd/ifmd_codec_service.h"
#include "lib/ifmd/ifmd_codec_vr.h"
#include "tests/support/ifmd_test_util.h"

using namespace ifmd_test;

namespace {

// Runs the library's encoder over a stack buffer and returns hex text, so a mismatch prints as
// readable bytes. 128 bytes are ample: the longest body here is 17 fixed bytes, a 12-byte restart
// list and an 8-byte TLV, 37 in all.
std::string encode_service(const ifmd_service &s)
{
    uint8_t buf[128];
    wire_writer w(buf, sizeof buf);
    ifmd_encode_service(w, &s);
    // An ASSERT would not compile in a function that returns a value, so a writer that ran out of
    // room is recorded and the comparison in the caller still runs.
    EXPECT_TRUE(w.ok());
    return to_hex(buf, w.len());
}

// A name field of n bytes, NUL-padded.
bytes name_field(const char *name, size_t n)
{
    // The zero fill is the padding. The copy is bounded by the name and not by n, so the name must
    // fit; one of exactly n bytes leaves no NUL, as "vlan1.10" in 8 bytes does below.
    bytes b(n, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    return b;
}

// The value of a list TLV: 32-bit words in network order, so {3, 4} becomes 00000003 00000004.
bytes u32s(std::initializer_list<uint32_t> values)
{
    bytes b;
    for (uint32_t v : values) put32(b, v);
    return b;
}

}  // namespace

TEST(IfmdServiceCodec, RequestBodiesOfBothDaemons)
{
    ifmd_service mcdbd{};
    mcdbd.version = 1;
    mcdbd.protocol_id = 46;
    // Each service id is a bit number: 9 gives 0x200, 22 gives 0x400000, 23 gives 0x800000 and 0
    // gives 1, together 0x00c00201. The 64-bit one keeps the shift defined for ids of 32 and
    // above.
    for (uint32_t id : {9u, 22u, 23u, 0u}) mcdbd.services |= uint64_t{1} << id;
    EXPECT_EQ(to_hex(hex("0001 0000 0000002e 00000000 00c00201 00")), encode_service(mcdbd));

    ifmd_service sysmd{};
    sysmd.version = 1;
    sysmd.protocol_id = 7;
    // Ids 0 to 3 make 0x0f and id 9 adds 0x200, hence 0x0000020f.
    for (uint32_t id : {0u, 1u, 2u, 3u, 9u}) sysmd.services |= uint64_t{1} << id;
    EXPECT_EQ(to_hex(hex("0001 0000 00000007 00000000 0000020f 00")), encode_service(sysmd));

    // Restart list entries for each non-zero flag, AFI 1 first, then the TLV 1 word.
    sysmd.presence = IFMD_SERVICE_PRESENT_RESTART | IFMD_SERVICE_PRESENT_TLV1;
    // Set out of order and with a value above 1 on purpose: the expected list still starts with
    // AFI 1, and the 7 goes out as 01. The list's length 000c is its 4-byte header plus two 4-byte
    // entries.
    sysmd.restart_flags[2][1] = 7;
    sysmd.restart_flags[1][3] = 1;
    sysmd.tlv1 = 0xa0b0c0d0;
    EXPECT_EQ(to_hex(hex("0001 0000 00000007 00000000 0000020f 00"
                         "0000 000c 0001 03 01 0002 01 01"
                         "0001 0008 a0b0c0d0")),
              encode_service(sysmd));
}

TEST(IfmdServiceCodec, ReplyWithRestartListUnknownTlvAndOpaqueBytes)
{
    using cap = capture<ifmd_service>;
    // The capture keeps its record and call count in static members per record type, so what an
    // earlier use left behind must be cleared first.
    cap::reset();
    // A TLV length counts its own 4-byte header: 0010 is the header plus three 4-byte entries,
    // 0007 is the header plus three bytes. No padding follows an odd length.
    bytes body =
        hex("0001 0000 0000002e 00000005 00c00201 00"
            "0000 0010 0002 01 01 0003 01 01 0001 06 01"  // {2,1}; {3,1} and {1,6} ignored
            "0009 0008 deadbeef"                          // unknown type: skipped
            "0001 0008 11223344"
            "0002 0007 aabbcc");
    ASSERT_EQ(0, decode(ifmd_decode_service_reply, 1, body, cap::fn));
    EXPECT_EQ(1, cap::calls);
    EXPECT_EQ(1, cap::rec.version);
    EXPECT_EQ(46u, cap::rec.protocol_id);
    EXPECT_EQ(5u, cap::rec.client_id);
    EXPECT_EQ(0x00c00201u, cap::rec.services);
    EXPECT_EQ(1, cap::rec.restart_flags[2][1]);
    EXPECT_EQ(0, cap::rec.restart_flags[1][1]);
    EXPECT_EQ(0x11223344u, cap::rec.tlv1);
    EXPECT_EQ(3u, cap::rec.tlv2_len);
    // 7 is 1 + 2 + 4, one bit for each of the TLV types 0, 1 and 2. The skipped type 9 leaves no
    // bit.
    EXPECT_EQ(7u, cap::rec.presence);
    EXPECT_STREQ("Bridge service", ifmd_service_name(22));
    EXPECT_STREQ("Segment Routing Service", ifmd_service_name(32));
}

TEST(IfmdLinkCodec, FieldsFromTheTlvTableAndTheEchoBody)
{
    using cap = capture<ifmd_msg_link>;
    cap::reset();
    // Four bytes of ifindex, then the TLVs in ascending type order. The order matters for the last
    // check, which compares the re-encoded body byte for byte.
    bytes body = cat({hex("00000003"), tlv(0, cat({name_field("ge1", 32), name_field("x", 32)})),
                      hex("0001 0008 00000041"),     // flags: up, running
                      hex("0004 0009 3f800000 07"),  // bandwidth 1.0, byte 7
                      hex("0008 0010 0001 00000006 001122334455"),
                      hex("0010 000c 0001 0002 00000009"),  // LACP
                      tlv(23, name_field("uplink", 80)), hex("001c 0005 01")});
    ASSERT_EQ(0, decode(ifmd_decode_link, IFMD_MSG_LINK_ADD, body, cap::fn));
    const ifmd_msg_link &m = cap::rec;
    EXPECT_EQ(3u, m.ifindex);
    EXPECT_STREQ("ge1", m.name);
    EXPECT_STREQ("x", m.name2);
    EXPECT_EQ(0x41u, m.flags);
    // 3f800000 is 1.0 as an IEEE 754 single: sign 0, exponent 127, fraction 0. The byte after it
    // belongs to the same TLV, which is why its length is 9.
    EXPECT_FLOAT_EQ(1.0f, m.bandwidth);
    EXPECT_EQ(7, m.bandwidth_byte);
    EXPECT_EQ(1, m.hw_type);
    // TLV 8 holds a 2-byte type, a 4-byte address length and then the address: 4 + 2 + 4 + 6 = 16,
    // the 0010 of its header.
    EXPECT_EQ(6u, m.hw_len);
    EXPECT_EQ(0x55, m.hw_addr[5]);
    EXPECT_EQ(9u, m.lacp_agg_key);
    EXPECT_EQ(1, m.layer);
    // The bit number in presence is the TLV type. In the body 0010 is type 16, tlv(23) is type 23
    // and 001c is type 28.
    EXPECT_EQ((1u << 0) | (1u << 1) | (1u << 4) | (1u << 8) | (1u << 16) | (1u << 23) | (1u << 28),
              m.presence);

    // Interface Del Done carries exactly the TLVs that came in.
    uint8_t out[512];
    // The encoder works from the captured record alone. The presence bits tell it which TLVs to
    // write, so fields that never arrived are not sent as zeros.
    wire_writer w(out, sizeof out);
    ifmd_encode_link(w, &m);
    EXPECT_EQ(to_hex(body), to_hex(out, w.len()));
}

TEST(IfmdLinkCodec, ValueLengthsAgainstTheirTlv)
{
    using cap = capture<ifmd_msg_link>;
    // A longer value than the fixed size: the fixed part is taken, the rest skipped.
    cap::reset();
    // The first TLV has length 10, so its value is 000005dc (1500) plus two extra bytes. The
    // decoder has to advance by the stated length; stepping only over the 4 bytes it used would
    // take ffff 0002 for the next header and lose the metric.
    ASSERT_EQ(0, decode(ifmd_decode_link, 5,
                        hex("00000001 0003 000a 000005dc ffff 0002 0008 00000007"), cap::fn));
    EXPECT_EQ(1500u, cap::rec.mtu);
    EXPECT_EQ(7u, cap::rec.metric);
    // A hardware address beyond its room keeps its first 20 bytes.
    bytes hw = cat({hex("0006 00000018"), bytes(24, 0xab)});
    ASSERT_EQ(0, decode(ifmd_decode_link, 5, cat({hex("00000001"), tlv(8, hw)}), cap::fn));
    EXPECT_EQ(20u, cap::rec.hw_len);
    // Shorter values than their layout.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL, decode(ifmd_decode_link, 5, hex("00000001 0001 0006 0041")));
    // Length 000e leaves 10 value bytes. After the 2-byte type and the 4-byte address length only
    // 4 remain, while the address length claims 8.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
              decode(ifmd_decode_link, 5, hex("00000001 0008 000e 0001 00000008 001122334455")));
    // TLV 0 needs 64 bytes for its two 32-byte names. With 40 the first name would fit and the
    // second would not, and the whole body is refused.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
              decode(ifmd_decode_link, 5, cat({hex("00000001"), tlv(0, name_field("ge1", 40))})));
}

TEST(IfmdVrCodec, VrVrfAndAddressBodies)
{
    using vr_cap = capture<ifmd_msg_vr>;
    vr_cap::reset();
    ASSERT_EQ(0, decode(ifmd_decode_vr, 2, hex("00000002 72656400"), vr_cap::fn));  // "red"
    EXPECT_EQ(2u, vr_cap::rec.vr_id);
    // The name is the rest of the body after the VR id, four bytes with its NUL here. The length
    // leaves the NUL out.
    EXPECT_EQ(3u, vr_cap::rec.name_len);
    ASSERT_EQ(0, decode(ifmd_decode_vr, 2, hex("00000002 00"), vr_cap::fn));
    EXPECT_EQ(nullptr, vr_cap::rec.name);  // 4 or 5 bytes carry no name

    using vrf_cap = capture<ifmd_msg_vrf>;
    vrf_cap::reset();
    // The unknown type 7 stands in front of the name, so finding the name shows that skipping
    // moves to the right place.
    ASSERT_EQ(0, decode(ifmd_decode_vrf, 15,
                        cat({hex("00000001 00000003"), tlv(7, hex("00")), tlv(0, hex("626c7565"))}),
                        vrf_cap::fn));
    EXPECT_EQ(1u, vrf_cap::rec.vrf_id);
    EXPECT_EQ(3u, vrf_cap::rec.global_index);
    // The TLV carries the four letters without a NUL, so the terminator has to come from the
    // decoding side.
    EXPECT_STREQ("blue", vrf_cap::rec.name_buf);
    EXPECT_EQ(1u, vrf_cap::rec.presence);
    // A name longer than the buffer is cut and NUL-terminated.
    ASSERT_EQ(0, decode(ifmd_decode_vrf, 15,
                        cat({hex("00000001 00000003"), tlv(0, bytes(200, 'a'))}), vrf_cap::fn));
    EXPECT_EQ(IFMD_VRF_NAME_MAX, std::strlen(vrf_cap::rec.name_buf));

    using addr_cap = capture<ifmd_msg_address>;
    addr_cap::reset();
    // Layout: ifindex, a flag byte, the prefix length (0x18 is 24), the AFI, then two addresses
    // whose size depends on the AFI. For AFI 1 that is 8 + 2 * 4 = 16 bytes.
    ASSERT_EQ(0, decode(ifmd_decode_address, 12, hex("00000003 01 18 0001 0a000001 0a0000ff"),
                        addr_cap::fn));
    EXPECT_EQ(24, addr_cap::rec.prefixlen);
    EXPECT_EQ(0xff, addr_cap::rec.dest[3]);
    // With AFI 2 both addresses take 16 bytes, so the body is 8 + 32 = 40 bytes. Dropping the last
    // byte below leaves 39, which is refused instead of giving a partial address.
    bytes v6 =
        hex("00000003 00 40 0002 20010db8000000000000000000000001 "
            "20010db8000000000000000000000002");
    ASSERT_EQ(0, decode(ifmd_decode_address, 12, v6, addr_cap::fn));
    EXPECT_EQ(0x02, addr_cap::rec.dest[15]);
    v6.pop_back();
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL, decode(ifmd_decode_address, 12, v6));
    // The length is right for an IPv4 body, so only the AFI value 3 can be the reason for the
    // refusal, and it has its own error code.
    EXPECT_EQ(IFMD_ERR_INVALID_AFI,
              decode(ifmd_decode_address, 12, hex("00000003 00 18 0003 0a000001 0a0000ff")));
}

TEST(IfmdBridgeCodec, BridgeAndPortListsKeepACountEach)
{
    using br = capture<ifmd_msg_bridge>;
    br::reset();
    // The fixed part is 17 + 6 + 1 + 3 + 4 = 31 bytes, and the last word 0000000a is the 10
    // checked below.
    ASSERT_EQ(0,
              decode(ifmd_decode_bridge, 87,
                     cat({name_field("1", 17), hex("001122334455 02 000000 0000000a")}), br::fn));
    EXPECT_STREQ("1", br::rec.name);
    EXPECT_EQ(2, br::rec.type);
    EXPECT_EQ(10u, br::rec.value);

    using port = capture<ifmd_msg_bridge_port>;
    port::reset();
    // The fixed part is 17 + 1 + 4 = 22 bytes. Each list gets its count from its own TLV: 12 value
    // bytes make 3 entries, 4 make 1.
    ASSERT_EQ(0, decode(ifmd_decode_bridge_port, 89,
                        cat({name_field("1", 17), hex("00 00000000"), tlv(0, u32s({3, 4, 5})),
                             tlv(1, u32s({7}))}),
                        port::fn));
    EXPECT_EQ(3u, port::rec.presence);
    // These stop the test on a wrong count, because the lines after them index the lists.
    ASSERT_EQ(3, port::rec.count0);
    ASSERT_EQ(1, port::rec.count1);
    EXPECT_EQ(5u, port::rec.list0[2]);
    EXPECT_EQ(7u, port::rec.list1[0]);
    // The capture copies the pointers out of the record it is given, so as the handler the test
    // now owns both lists and must free them.
    std::free(port::rec.list0);  // the handler's
    std::free(port::rec.list1);

    // Without a handler, or with a bad body after a list, nothing is kept (ASan checks).
    EXPECT_EQ(0, decode(ifmd_decode_bridge_port, 89,
                        cat({name_field("1", 17), hex("00 00000000"), tlv(0, u32s({3}))})));
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
              decode(ifmd_decode_bridge_port, 89,
                     cat({name_field("1", 17), hex("00 00000000"), tlv(0, u32s({3})), hex("00")}),
                     port::fn));
}

TEST(IfmdBridgeCodec, VlanPortListsAndPortStates)
{
    using vlan = capture<ifmd_msg_vlan>;
    vlan::reset();
    ASSERT_EQ(0,
              decode(ifmd_decode_vlan, 93,
                     cat({hex("0001 000a"), name_field("1", 33), tlv(0, name_field("vlan1.10", 8)),
                          tlv(5, hex("ff")), tlv(2, hex("0007"))}),
                     vlan::fn));
    EXPECT_EQ(10, vlan::rec.vid);
    // The name fills its 8-byte value completely, so here too the terminator is not part of the
    // body.
    EXPECT_STREQ("vlan1.10", vlan::rec.vlan_name);
    EXPECT_STREQ("1", vlan::rec.bridge_name);
    EXPECT_EQ(7, vlan::rec.value);
    // 5 is 1 + 4, for types 0 and 2. The unknown type 5 between them would have shown up as 32.
    EXPECT_EQ(5u, vlan::rec.presence);

    using list = capture<ifmd_msg_port_vlan_list>;
    list::reset();
    ASSERT_EQ(0, decode(ifmd_decode_port_vlan_list, 95,
                        cat({hex("00000000"), tlv(0, hex("000a 4014"))}), list::fn));
    EXPECT_EQ(1, list::calls);  // ifindex 0 reaches the handler
    // Entries of this list are 16 bits wide, so 4 value bytes make 2. 0x4014 reaches the handler
    // unchanged, with the bit above the 12-bit VLAN id still set.
    ASSERT_EQ(2, list::rec.count);
    EXPECT_EQ(0x4014, list::rec.list[1]);
    std::free(list::rec.list);

    // Port states: the lists are the decoder's and are gone after the handler (ASan checks).
    using state = capture<ifmd_msg_bridge_port_state>;
    state::reset();
    // The name field has 18 bytes here, against 17 in the bridge and port bodies, which puts the
    // ifindex at offset 18 and the first TLV at 22.
    ASSERT_EQ(0, decode(ifmd_decode_bridge_port_state, 102,
                        cat({name_field("1", 18), hex("00000005"), tlv(0, u32s({0, 1, 2})),
                             tlv(1, u32s({4, 2, 4}))}),
                        state::fn));
    // The captured list pointers no longer point to live memory at this stage. Only the counts and
    // the ifindex may be read, and there is nothing to free.
    EXPECT_EQ(3, state::rec.count0);
    EXPECT_EQ(3, state::rec.count1);
    EXPECT_EQ(5u, state::rec.ifindex);

    using bulk = capture<ifmd_msg_vlan_bulk_port>;
    bulk::reset();
    // Two fixed bytes and one list TLV of two 32-bit words. Unlike the port states, this list
    // passes to the handler, hence the free below.
    ASSERT_EQ(0, decode(ifmd_decode_vlan_bulk_port, 325, cat({hex("000a"), tlv(0, u32s({1, 2}))}),
                        bulk::fn));
    EXPECT_EQ(2, bulk::rec.count);
    std::free(bulk::rec.list);
}

TEST(IfmdBridgeCodec, VlanRangeMapsAndPortRanges)
{
    // The map is 128 big-endian words of 32 bits, and VLAN v is bit v % 32 of word v / 32. VLAN 10
    // is 0x400 in word 0, so byte 2 holds 0x04. VLAN 4095 is bit 31 of word 127, the top bit of
    // byte 127 * 4 = 508.
    bytes map(512, 0);
    map[2] = 0x04;    // word 0, bit 10: VLAN 10
    map[508] = 0x80;  // word 127, bit 31: VLAN 4095
    using range = capture<ifmd_msg_bridge_vlan_range>;
    range::reset();
    ASSERT_EQ(0, decode(ifmd_decode_bridge_vlan_range, 328,
                        cat({hex("0001"), tlv(0, hex("31")), tlv(1, map), tlv(2, hex("766c616e"))}),
                        range::fn));
    EXPECT_STREQ("1", range::rec.bridge_name);
    EXPECT_STREQ("vlan", range::rec.prefix);
    EXPECT_TRUE(ifmd_vlan_map_test(range::rec.vlan_map, 10));
    EXPECT_TRUE(ifmd_vlan_map_test(range::rec.vlan_map, 4095));
    // VLAN 11 is the neighbouring bit, 0x08 in the same byte. This would catch a test that looks
    // at whole bytes or is off by one.
    EXPECT_FALSE(ifmd_vlan_map_test(range::rec.vlan_map, 11));
    // A map shorter than 512 bytes.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL, decode(ifmd_decode_bridge_vlan_range, 328,
                                             cat({hex("0001"), tlv(1, bytes(100, 0))})));

    using ports = capture<ifmd_msg_vlan_port_range>;
    ports::reset();
    // This body has no fixed part: it starts with a TLV header, and the map is type 0 here where
    // the range body above has it as type 1.
    ASSERT_EQ(0, decode(ifmd_decode_vlan_port_range, 330, cat({tlv(0, map), tlv(1, u32s({9, 8}))}),
                        ports::fn));
    EXPECT_TRUE(ifmd_vlan_map_test(ports::rec.vlan_map, 4095));
    EXPECT_EQ(2, ports::rec.count);
    std::free(ports::rec.list);
}

TEST(IfmdOtherCodecs, HostNameIs276BytesAndRoundTrips)
{
    ifmd_msg_lldp_host_name m{};
    m.record_type = IFMD_MSG_LLDP_HOST_NAME;
    std::strcpy(m.host_name, "switch-7");
    uint8_t out[300];
    wire_writer w(out, sizeof out);
    ifmd_encode_lldp_host_name(w, &m);
    ASSERT_EQ(IFMD_LLDP_HOST_NAME_SIZE, w.len());
    // 2 + 4 + 4 * 2 + 6 = 20 bytes come before the name, then 255 for the name and one closing
    // byte: 276. 0154 is 340, the message type repeated inside the body.
    bytes expect = cat({hex("0154 00000000 0000 0000 0000 0000 000000000000"),
                        name_field("switch-7", 255), hex("00")});
    EXPECT_EQ(to_hex(expect), to_hex(out, w.len()));

    using cap = capture<ifmd_msg_lldp_host_name>;
    cap::reset();
    ASSERT_EQ(0, decode(ifmd_decode_lldp_host_name, 340, expect, cap::fn));
    EXPECT_STREQ("switch-7", cap::rec.host_name);
    // Only a padding byte is gone and the name is still whole, yet the size must match in full.
    expect.pop_back();
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL, decode(ifmd_decode_lldp_host_name, 340, expect, cap::fn));
}

TEST(IfmdOtherCodecs, RangeMacroBody)
{
    using cap = capture<ifmd_msg_range_macro>;
    cap::reset();
    // 4 + 32 + 32 + 4 + 4 = 76 bytes. The second text field is filled with 32 letters and no NUL,
    // to force the decoder to give up the last one for a terminator.
    bytes body =
        cat({hex("ffffffff"), name_field("uplinks", 32), bytes(32, 'g'), hex("00010003 00020030")});
    ASSERT_EQ(0, decode(ifmd_decode_range_macro, 378, body, cap::fn));
    EXPECT_STREQ("uplinks", cap::rec.name);
    EXPECT_EQ(3, cap::rec.first);  // low 16 bits
    EXPECT_EQ(0x30, cap::rec.last);
    EXPECT_EQ(31u, std::strlen(cap::rec.prefix));  // NUL-terminated within its 32 bytes
}

TEST(IfmdOtherCodecs, AccessRequestsAndAnswers)
{
    using igmp = capture<ifmd_msg_igmp_access>;
    igmp::reset();
    // With a first word of 1 a result byte stands between the group address and the VLAN id, so
    // the body has 21 bytes.
    bytes answer = hex("00000001 00000007 001122334455 e0000101 00 000a");
    ASSERT_EQ(0, decode(ifmd_decode_igmp_access_request, 392, answer, igmp::fn));
    EXPECT_EQ(10, igmp::rec.vid);
    EXPECT_EQ(0, igmp::rec.result);
    uint8_t out[64];
    wire_writer w(out, sizeof out);
    ifmd_encode_igmp_access(w, &igmp::rec);
    EXPECT_EQ(to_hex(answer), to_hex(out, w.len()));
    // The same body without the result byte is one short. A first word of 0 allows exactly this
    // 20-byte form, which is the one kCases uses for type 392.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL, decode(ifmd_decode_igmp_access_request, 392,
                                             hex("00000001 00000007 001122334455 e0000101 000a")));

    using dot1x = capture<ifmd_msg_dot1x_auth>;
    dot1x::reset();
    bytes fixed = hex("0001 0002 00000003 00000004 001122334455");
    // The three TLVs are optional. The fixed 18 bytes alone are a valid request, and the pointers
    // of absent TLVs are null.
    ASSERT_EQ(0, decode(ifmd_decode_dot1x_auth_request, 401, fixed, dot1x::fn));
    EXPECT_EQ(nullptr, dot1x::rec.text1);
    EXPECT_EQ(nullptr, dot1x::rec.attr);
    EXPECT_EQ(nullptr, dot1x::rec.text3);
    ASSERT_EQ(
        0, decode(ifmd_decode_dot1x_auth_request, 401,
                  cat({fixed, tlv(1, hex("75736572")), tlv(2, hex("010203")), tlv(3, hex("7077"))}),
                  dot1x::fn));
    EXPECT_STREQ("user", dot1x::rec.text1);
    EXPECT_STREQ("pw", dot1x::rec.text3);
    EXPECT_EQ(3, dot1x::rec.attr_len);
    // 14 is 2 + 4 + 8, for types 1, 2 and 3.
    EXPECT_EQ(14u, dot1x::rec.presence);
    // Starts again at the front of the buffer. The old writer already holds the 21 bytes of the
    // answer above, and the new body would be appended to them.
    w = wire_writer(out, sizeof out);
    ifmd_encode_dot1x_auth(w, &dot1x::rec);
    // The values go out at their original lengths, so the NULs that make the texts usable as
    // strings are not sent.
    EXPECT_EQ(
        to_hex(cat({fixed, tlv(1, hex("75736572")), tlv(2, hex("010203")), tlv(3, hex("7077"))})),
        to_hex(out, w.len()));
    // Freed only now, since the encoder still reads these buffers through the record.
    std::free(dot1x::rec.text1);
    std::free(dot1x::rec.attr);
    std::free(dot1x::rec.text3);
}

TEST(IfmdOtherCodecs, RouteEntriesOnePerHandlerCall)
{
    using cap = capture<ifmd_msg_route_ipv4>;
    cap::reset();
    // 16 bytes of entry and one 12-byte next-hop TLV make 28, the 001c in the entry's own length.
    // That length is what lets several entries follow each other in one body.
    bytes entry = hex("0001 001c 18000000 00000000 0a000000 0000 000c 00000003 0a000001");
    ASSERT_EQ(0, decode(ifmd_decode_route_ipv4, 30, cat({entry, entry}), cap::fn));
    EXPECT_EQ(2, cap::calls);
    // The record is overwritten by each call, so this is the second entry. A count of 1 shows that
    // the next hops do not pile up from one entry to the next.
    EXPECT_EQ(1u, cap::rec.nexthop_count);
    EXPECT_EQ(3u, cap::rec.nexthops[0].ifindex);

    // From the 65th next hop on, all of them live in the handler's array.
    bytes hops;
    for (uint32_t i = 0; i < 65; i++) hops = cat({hops, tlv(0, u32s({i, 0x0a000000 + i}))});
    // The length is left zero and patched in afterwards: 16 bytes and 65 next hops of 12 bytes
    // make 796, or 0x031c, so byte 2 becomes 03 and byte 3 becomes 1c.
    bytes big = cat({hex("0001"), bytes(2, 0), hex("18000000 00000000 0a000000"), hops});
    big[2] = static_cast<uint8_t>(big.size() >> 8);
    big[3] = static_cast<uint8_t>(big.size());
    ASSERT_EQ(0, decode(ifmd_decode_route_ipv4, 30, big, cap::fn));
    ASSERT_EQ(65u, cap::rec.nexthop_count);
    ASSERT_NE(nullptr, cap::rec.nexthop_array);
    EXPECT_EQ(0u, cap::rec.nexthop_array[0].ifindex);
    EXPECT_EQ(64u, cap::rec.nexthop_array[64].ifindex);
    std::free(cap::rec.nexthop_array);

    // After a complete entry two bytes are left, too few for the type and length that start an
    // entry.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
              decode(ifmd_decode_route_ipv4, 30, cat({entry, hex("0001")})));
    // An entry whose TLV runs past the entry's own length.
    EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
              decode(ifmd_decode_route_ipv4, 30,
                     hex("0001 0018 18000000 00000000 0a000000 0000 000c 00000003 0a000001")));
}

TEST(IfmdOtherCodecs, TlvOnlyBodiesSkipUnknownTypes)
{
    using cap = capture<ifmd_msg_tlv_u8_u32_u8>;
    cap::reset();
    ASSERT_EQ(0, decode(ifmd_decode_tlv_u8_u32_u8, 377,
                        cat({tlv(5, hex("0102")), tlv(1, hex("00000009"))}), cap::fn));
    EXPECT_EQ(9u, cap::rec.v1);
    // Only bit 1 is set. Type 5 comes first and is stepped over without a mark.
    EXPECT_EQ(2u, cap::rec.presence);

    using rp = capture<ifmd_msg_route_preserve>;
    rp::reset();
    ASSERT_EQ(0, decode(ifmd_decode_route_preserve, 21,
                        cat({tlv(1, hex("0002 01 00")), tlv(6, {}), tlv(4, hex("ff"))}), rp::fn));
    EXPECT_EQ(2, rp::rec.afi);
    EXPECT_EQ(1, rp::rec.safi);
    // Type 6 is a bare header of length 4, and its presence alone is the information, so bit 6
    // (64) is set without a value. Type 4 is skipped and leaves no bit.
    EXPECT_EQ(2u | 64u, rp::rec.presence);
}

// ---- malformed bodies over every decoder ----

namespace {

// A row says which prefixes of its body are valid, and the test below expects an error for the
// others. For type 5 the body has 12 bytes, tlv_off is 4 and bare_ok is set, so of the lengths 0
// to 11 only 4 may decode.
struct decoder_case {
    uint16_t type;
    const char *valid;  // a valid body: the fixed part, then (tlv_off >= 0) one TLV
    // Type 30 has TLVs inside its entries but still uses -1, since a bad TLV appended at the top
    // level would be read as an entry.
    int tlv_off;        // where the TLVs start; -1 for none
    // False where at least one TLV is required, as for type 325, and where tlv_off is 0, because
    // the bare body would then be empty.
    bool bare_ok;       // the body cut at tlv_off is valid too
    // For type 153 the valid body is itself empty, so the loop over shorter bodies does not run
    // for it.
    bool empty_ok;      // an empty body is valid
};

// One case per decoder of the standard set.
const decoder_case kCases[] = {
    {1, "0001 0000 0000002e 00000005 00c00201 00 0001 0008 00000001", 17, true, false},
    {2, "00000002", -1, false, false},
    {5, "00000003 0001 0008 00000041", 4, true, false},
    {9, "00000001 00000003", -1, false, false},
    {12, "00000003 01 18 0001 0a000001 0a0000ff", -1, false, false},
    {15, "00000001 00000003 0000 0008 626c7565", 8, true, false},
    {18, "00000001 00000003", -1, false, false},
    {35, "0a000001 00", -1, false, false},
    {258, "01", -1, false, false},
    {87, "3100000000000000000000000000000000 001122334455 02 000000 0000000a", -1, false, false},
    {89, "3100000000000000000000000000000000 00 00000005 0000 0008 00000003", 22, true, false},
    {346, "3100000000000000000000000000000000 00 00000005 0001 0008 00000003", 22, true, false},
    {184, "3100000000000000000000000000000000 0001 02 0000 0008 00000003", 20, true, false},
    {93,
     "0001 000a 310000000000000000000000000000000000000000000000000000000000000000 0002 0006 "
     "0007",
     37, true, false},
    {95, "00000005 0000 0006 000a", 4, true, false},
    {97, "00000005 010203", -1, false, false},
    {102, "310000000000000000000000000000000000 00000005 0000 0008 00000001", 22, false, false},
    {325, "000a 0000 0008 00000005", 2, false, false},
    {328, "0001 0000 0005 31", 2, false, false},
    {330, "0001 0008 00000005", 0, false, false},
    {378,
     "ffffffff 6d31000000000000000000000000000000000000000000000000000000000000 "
     "6765000000000000000000000000000000000000000000000000000000000000 00000001 00000004",
     -1, false, false},
    {340, nullptr, -1, false, false},  // body built below: 276 bytes
    {392, "00000000 00000007 001122334455 e0000101 000a", -1, false, false},
    {398, "00000007 001122334455 0001 0002 0000000000", -1, false, false},
    {401, "0001 0002 00000003 00000004 001122334455 0001 0005 75", 18, true, false},
    {383, "01", -1, false, false},
    {393, "00000001 00000002 01", -1, false, false},
    {396, "01", -1, false, false},
    {397, "0100", -1, false, false},
    {21, "0000 0008 00000001", 0, false, false},
    {30, "0001 001c 18000000 00000000 0a000000 0000 000c 00000003 0a000001", -1, false, true},
    {31, "0001 0024 40000000 00000000 20010db8000000000000000000000000 0003 0008 00000001", -1,
     false, true},
    {91, "00000001 0002 03 04", -1, false, false},
    {117, "0001", -1, false, false},
    {136, "00000001 0001000200030004 0005 00000001000000020000000300000004 00000005", -1, false,
     false},
    {144, "0001 00000002 001122334455 03 0004", -1, false, false},
    {153, "", -1, false, true},
    {158, "0001", -1, false, false},
    {191, "00000001 02 00", -1, false, false},
    {261, "00000001 00000002 00000003", -1, false, false},
    {315, "3100000000000000000000000000000000 01 00000002 00000003", -1, false, false},
    {316, "3100000000000000000000000000000000 0102 00000002 00000003 00000004", -1, false, false},
    {317, "3100000000000000000000000000000000 01020304 00000005", -1, false, false},
    {318, "3100000000000000000000000000000000 01 00000005", -1, false, false},
    {333, "310000000000000000000000000000000000 0005", -1, false, false},
    {358, "0001", -1, false, false},
    {359, "00000001 0203 20010db8000000000000000000000001 04", -1, false, false},
    {364, "310000000000000000000000000000000000 0005 0006", -1, false, false},
    {367, "000102030405060708090a0b0c0d0e0f 10", -1, false, false},
    {377, "0001 0008 00000009", 0, false, false},
    {407, nullptr, -1, false, false},  // body built below: 522 bytes
};

// The two types with long bodies have a null text in the table and must be handled before hex()
// sees it. 340 needs its record type in front: 2 + 274 = 276 bytes.
bytes valid_body(const decoder_case &c)
{
    if (c.type == 340) return cat({hex("0154"), bytes(274, 0)});
    if (c.type == 407) return bytes(522, 1);
    return hex(c.valid);
}

}  // namespace

TEST(IfmdMalformed, EveryDecoderRefusesShortBodiesAndBadTlvs)
{
    // A zeroed client with nothing but the decoder table filled in; no connection is needed. Types
    // without a decoder stay null.
    ifmd_client decoders{};
    ifmd_client_install_decoders(&decoders);
    // Holds functions and not message types, so one case is enough for a decoder installed under
    // several types.
    std::set<ifmd_parser_fn> covered;
    for (const decoder_case &c : kCases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        ifmd_parser_fn dec = decoders.decoders[c.type];
        ASSERT_NE(nullptr, dec);
        covered.insert(dec);
        bytes body = valid_body(c);
        // free_owned takes the handler's place and releases the lists handed over, so what ASan
        // still reports would have been left by the decoder.
        EXPECT_EQ(0, decode(dec, c.type, body, free_owned));
        // Every cut short of the whole body.
        for (size_t len = 0; len < body.size(); len++) {
            bool ok = (len == 0 && c.empty_ok) ||
                      (c.tlv_off >= 0 && len == size_t(c.tlv_off) && c.bare_ok);
            // A separate copy of just len bytes, so the decoder is not given the full body with a
            // smaller length.
            bytes cut(body.begin(), body.begin() + static_cast<long>(len));
            int rc = decode(dec, c.type, cut, free_owned);
            // Only this one error will do. A decoder that looked at a value before checking that
            // it is there could return another code and fail here.
            EXPECT_EQ(ok ? 0 : IFMD_ERR_PKT_TOO_SMALL, rc) << "len " << len;
        }
        if (c.tlv_off < 0) continue;
        // TLV lengths 0 and 2, one beyond the end, and a remainder too short for a header.
        bytes fixed(body.begin(), body.begin() + c.tlv_off);
        // 0 and 2 are smaller than the 4-byte header itself, and a length of 0 would never move a
        // loop forward. 0064 claims 100 bytes where 8 are left. One and three bytes cannot hold a
        // header.
        for (const char *bad : {"0000 0000", "0001 0002", "0000 0064 01020304", "00", "000000"}) {
            EXPECT_EQ(IFMD_ERR_PKT_TOO_SMALL,
                      decode(dec, c.type, cat({fixed, hex(bad)}), free_owned))
                << bad;
        }
    }
    // The table covers every decoder the standard set installs.
    for (ifmd_parser_fn dec : decoders.decoders) {
        if (dec == nullptr) continue;
        // A newly installed decoder fails here until it gets a row in kCases.
        EXPECT_TRUE(covered.count(dec)) << "a decoder without a case";
    }
}
