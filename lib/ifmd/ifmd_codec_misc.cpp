// Decoders of the small fixed-layout messages.
#include "lib/ifmd/ifmd_codec_misc.h"

#include "lib/ifmd/ifmd_codec_util.h"

using ifmd_codec::decode_fixed;

// Each decoder: the minimum body length, then the fields in wire order.
#define IFMD_DECODER_ARGS                                                            \
    uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn, \
        ifmd_callback_fn handler
// Turns small message bodies into structs, one decoder per layout, all with the same signature so
// that they are interchangeable to a caller. Most hand decode_fixed a minimum length and a lambda
// without captures that reads the fields in wire order; the length has to be kept in step with
// those reads by hand. Two differ: one walks optional TLVs and one has no body at all. This macro
// forwards the parameters by the names IFMD_DECODER_ARGS gives them, so it works only inside such
// a decoder.
#define IFMD_DECODER_PASS cursor, remaining, header, conn, handler

int ifmd_decode_hw_event(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_hw_event>(
        IFMD_DECODER_PASS, 1, [](wire_reader &r, ifmd_msg_hw_event &m) { m.event = r.u8(); });
}

// Two ifindexes and a byte: 4 + 4 + 1 = 9.
int ifmd_decode_if_pair(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_if_pair>(IFMD_DECODER_PASS, 9,
                                          [](wire_reader &r, ifmd_msg_if_pair &m) {
                                              m.ifindex_a = r.u32();
                                              m.ifindex_b = r.u32();
                                              m.value = r.u8();
                                          });
}

int ifmd_decode_u8_value(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u8_value>(
        IFMD_DECODER_PASS, 1, [](wire_reader &r, ifmd_msg_u8_value &m) { m.value = r.u8(); });
}

int ifmd_decode_dhcp_client_ctrl(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_dhcp_client_ctrl>(
        IFMD_DECODER_PASS, 2, [](wire_reader &r, ifmd_msg_dhcp_client_ctrl &m) {
            m.start = r.u8();
            m.stop = r.u8();
        });
}

// The minimum is the sum of the reads, 4 + 2 + 1 + 1 = 8.
int ifmd_decode_u32_u16_2u8(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u32_u16_2u8>(IFMD_DECODER_PASS, 8,
                                              [](wire_reader &r, ifmd_msg_u32_u16_2u8 &m) {
                                                  m.v32 = r.u32();
                                                  m.v16 = r.u16();
                                                  m.a = r.u8();
                                                  m.b = r.u8();
                                              });
}

int ifmd_decode_u16(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u16>(IFMD_DECODER_PASS, 2,
                                      [](wire_reader &r, ifmd_msg_u16 &m) { m.value = r.u16(); });
}

// Shares the 2-byte minimum of ifmd_decode_u16, so a body of one byte is treated as too short here
// as well, not just an empty one.
int ifmd_decode_u16_nonempty(IFMD_DECODER_ARGS)
{
    return ifmd_decode_u16(IFMD_DECODER_PASS);
}

int ifmd_decode_u16_unchecked(IFMD_DECODER_ARGS)
{
    // Its name recalls a decoder that never checked the length; the bounded reader does.
    return ifmd_decode_u16(IFMD_DECODER_PASS);
}

// Five 16-bit and five 32-bit values follow the first word: 4 + 10 + 20 = 34. The loops run over
// the array sizes, so resizing an array in the struct shifts every later read and changes the
// minimum.
int ifmd_decode_u32_5u16_5u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u32_5u16_5u32>(IFMD_DECODER_PASS, 34,
                                                [](wire_reader &r, ifmd_msg_u32_5u16_5u32 &m) {
                                                    m.v32 = r.u32();
                                                    for (uint16_t &v : m.a) v = r.u16();
                                                    for (uint32_t &v : m.b) v = r.u32();
                                                });
}

// The fields are read one by one because they are packed on the wire, 2 + 4 + 6 + 1 + 2 = 15,
// while a struct with these types would normally contain padding.
int ifmd_decode_u16_u32_mac_u8_u16(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u16_u32_mac_u8_u16>(
        IFMD_DECODER_PASS, 15, [](wire_reader &r, ifmd_msg_u16_u32_mac_u8_u16 &m) {
            m.a = r.u16();
            m.b = r.u32();
            r.bytes(m.mac, sizeof m.mac);
            m.c = r.u8();
            m.d = r.u16();
        });
}

// The handler gets a null message pointer and must not dereference it. The cursor and the
// remaining count stay untouched, so any body bytes are left unconsumed.
int ifmd_decode_empty(IFMD_DECODER_ARGS)
{
    (void)cursor;
    (void)remaining;
    return ifmd_codec::call_handler(handler, header, conn, nullptr);
}

// The minimum is 6 although the two fields take 4 + 1 = 5 bytes, so a body of exactly 5 bytes does
// not qualify.
int ifmd_decode_u32_u8(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u32_u8>(IFMD_DECODER_PASS, 6,
                                         [](wire_reader &r, ifmd_msg_u32_u8 &m) {
                                             m.v32 = r.u32();
                                             m.v8 = r.u8();
                                         });
}

// Three words of 4 bytes make the minimum of 12.
int ifmd_decode_3u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_3u32>(IFMD_DECODER_PASS, 12, [](wire_reader &r, ifmd_msg_3u32 &m) {
        for (uint32_t &v : m.v) v = r.u32();
    });
}

// The bridge name always fills 17 wire bytes however short the text is, so the byte after it sits
// at offset 17 and the words at 18 and 22, ending at 26.
int ifmd_decode_bridge_u8_2u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_bridge_u8_2u32>(
        IFMD_DECODER_PASS, 26, [](wire_reader &r, ifmd_msg_bridge_u8_2u32 &m) {
            r.string(m.bridge_name, sizeof m.bridge_name, 17);
            m.a = r.u8();
            for (uint32_t &v : m.v) v = r.u32();
        });
}

// Both single bytes are copied as a block, which needs no care for byte order; the words are read
// one at a time through the reader. The total is 17 + 2 + 12 = 31.
int ifmd_decode_bridge_2u8_3u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_bridge_2u8_3u32>(
        IFMD_DECODER_PASS, 31, [](wire_reader &r, ifmd_msg_bridge_2u8_3u32 &m) {
            r.string(m.bridge_name, sizeof m.bridge_name, 17);
            r.bytes(m.a, sizeof m.a);
            for (uint32_t &v : m.v) v = r.u32();
        });
}

// Four bytes between the name and the word: 17 + 4 + 4 = 25.
int ifmd_decode_bridge_4u8_u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_bridge_4u8_u32>(
        IFMD_DECODER_PASS, 25, [](wire_reader &r, ifmd_msg_bridge_4u8_u32 &m) {
            r.string(m.bridge_name, sizeof m.bridge_name, 17);
            r.bytes(m.a, sizeof m.a);
            m.v = r.u32();
        });
}

// Same start as ifmd_decode_bridge_u8_2u32 but with a single word, hence 17 + 1 + 4 = 22 in place
// of 26.
int ifmd_decode_bridge_u8_u32(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_bridge_u8_u32>(
        IFMD_DECODER_PASS, 22, [](wire_reader &r, ifmd_msg_bridge_u8_u32 &m) {
            r.string(m.bridge_name, sizeof m.bridge_name, 17);
            m.a = r.u8();
            m.v = r.u32();
        });
}

// The name field is 18 bytes here, not the 17 of the bridge decoders above. Mixing up the two
// would shift the value behind it by one byte.
int ifmd_decode_name18_u16(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_name18_u16>(IFMD_DECODER_PASS, 20,
                                             [](wire_reader &r, ifmd_msg_name18_u16 &m) {
                                                 r.string(m.name, sizeof m.name, 18);
                                                 m.v = r.u16();
                                             });
}

// The 18-byte name and two 16-bit values make 22.
int ifmd_decode_name18_2u16(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_name18_2u16>(IFMD_DECODER_PASS, 22,
                                              [](wire_reader &r, ifmd_msg_name18_2u16 &m) {
                                                  r.string(m.name, sizeof m.name, 18);
                                                  for (uint16_t &v : m.v) v = r.u16();
                                              });
}

// The 16 address bytes are copied as they stand on the wire. They start at offset 6, and the last
// byte follows them at offset 22, which gives 23.
int ifmd_decode_u32_2u8_addr16(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u32_2u8_addr16>(IFMD_DECODER_PASS, 23,
                                                 [](wire_reader &r, ifmd_msg_u32_2u8_addr16 &m) {
                                                     m.v32 = r.u32();
                                                     r.bytes(m.a, sizeof m.a);
                                                     r.bytes(m.addr, sizeof m.addr);
                                                     m.b = r.u8();
                                                 });
}

// Sixteen raw bytes, copied unchanged, and one more byte.
int ifmd_decode_16bytes_u8(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_16bytes_u8>(IFMD_DECODER_PASS, 17,
                                             [](wire_reader &r, ifmd_msg_16bytes_u8 &m) {
                                                 r.bytes(m.bytes, sizeof m.bytes);
                                                 m.v = r.u8();
                                             });
}

// The three values are optional and may come in any order, so the presence bits tell the handler
// which ones arrived. TLVs 0 and 2 without 1 give presence 5, and v1 stays at its initial 0.
int ifmd_decode_tlv_u8_u32_u8(IFMD_DECODER_ARGS)
{
    ifmd_msg_tlv_u8_u32_u8 m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        // A body too short for even one TLV header is an error, so an empty message never reaches
        // the handler as one with no values.
        if (r.remaining() < IFMD_TLV_HEADER_SIZE) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        return ifmd_codec::tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            if (type == 0)
                m.v0 = v.u8();
            else if (type == 1)
                m.v1 = v.u32();
            else if (type == 2)
                m.v2 = v.u8();
            else
                return 0;
            // Other types have returned by now, so the shift is at most 2. Returning 0 for them
            // lets the message carry types this decoder does not know.
            m.presence |= 1u << type;
            return 0;
        });
    });
    // A body that failed to parse is not shown to the handler, even if some values were already
    // stored.
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

// The blob has a fixed size of 512 bytes with no length check of its own against v16, and a final
// word follows it: 4 + 2 + 512 + 4 = 522.
int ifmd_decode_u32_u16_blob512(IFMD_DECODER_ARGS)
{
    return decode_fixed<ifmd_msg_u32_u16_blob512>(IFMD_DECODER_PASS, 522,
                                                  [](wire_reader &r, ifmd_msg_u32_u16_blob512 &m) {
                                                      m.v32 = r.u32();
                                                      m.v16 = r.u16();
                                                      r.bytes(m.blob, sizeof m.blob);
                                                      m.tail = r.u32();
                                                  });
}
