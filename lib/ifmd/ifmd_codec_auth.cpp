// IGMP access, MAC authentication and 802.1X authentication message codecs.
#include "lib/ifmd/ifmd_codec_auth.h"

#include <cstdlib>
#include <cstring>

#include "lib/ifmd/ifmd_codec_util.h"

namespace {

// Translates three access-check message bodies between wire form and records. The decoders check
// the length, fill a record and pass its address to the handler, while the encoders write the same
// fields in the same order, so a change of order or width on one side must be made on the other.
// The IGMP and MAC records hold all their data inline. The 802.1X record instead points to heap
// copies of its TLV values, so its decoder also supplies a function that frees them.
constexpr mfh_memory_type kMtypeDot1xValue = 0;  // the allocator ignores the id

// A copy of the value bytes, with a NUL behind them when text is set.
void *value_copy(wire_reader &v, bool text)
{
    // Takes all that is left in the reader, so the caller must pass the reader of a single TLV
    // value. The extra byte is allocated even for non-text values: a zero-length value then still
    // asks for one byte, and a null result can be read as a failed allocation.
    size_t n = v.remaining();
    auto *p = static_cast<uint8_t *>(mfh_malloc(kMtypeDot1xValue, n + 1));
    if (p == nullptr) return nullptr;
    v.bytes(p, n);
    if (text) p[n] = 0;
    return p;
}

}  // namespace

int ifmd_decode_igmp_access_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                    ifmd_conn *conn, ifmd_callback_fn handler)
{
    // The record lives on this function's stack, so a handler that needs it after returning must
    // copy it.
    ifmd_msg_igmp_access m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        // The shorter layout sets the floor: 4 + 4 + 6 + 4 bytes up to the group, then the 2-byte
        // vid, gives 20.
        if (r.remaining() < 20) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        m.operation = r.u32();
        m.ifindex = r.u32();
        r.bytes(m.mac, sizeof m.mac);
        // Copied as raw bytes, not read as a number, so the address keeps its wire byte order.
        r.bytes(&m.group, 4);
        // Only an answer has the result byte ahead of the vid. A 20-byte answer passes the first
        // check but has 20 - 18 = 2 bytes left here and is refused, since it needs 3. Any other
        // operation value is read with the request layout.
        if (m.operation == IFMD_IGMP_ACCESS_ANSWER) {
            if (r.remaining() < 3) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
            m.result = r.u8();
        }
        m.vid = r.u16();
        return 0;
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

void ifmd_encode_igmp_access(wire_writer &w, const ifmd_msg_igmp_access *m)
{
    w.u32(m->operation);
    w.u32(m->ifindex);
    w.bytes(m->mac, sizeof m->mac);
    w.bytes(&m->group, 4);
    // Must use the same condition as the decoder, or the vid would be read one byte off.
    if (m->operation == IFMD_IGMP_ACCESS_ANSWER) w.u8(m->result);
    w.u16(m->vid);
}

int ifmd_decode_mac_auth_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                 ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_fixed<ifmd_msg_mac_auth>(cursor, remaining, header, conn, handler,
                                                       IFMD_MAC_AUTH_SIZE,
                                                       [](wire_reader &r, ifmd_msg_mac_auth &m) {
                                                           m.ifindex = r.u32();
                                                           r.bytes(m.mac, sizeof m.mac);
                                                           m.value1 = r.u16();
                                                           m.value2 = r.u16();
                                                           // The array sizes are part of the wire format: 4 + 6
                                                           // + 2 + 2 + 5 makes the 19 of IFMD_MAC_AUTH_SIZE.
                                                           r.bytes(m.bytes, sizeof m.bytes);
                                                       });
}

void ifmd_encode_mac_auth(wire_writer &w, const ifmd_msg_mac_auth *m)
{
    w.u32(m->ifindex);
    w.bytes(m->mac, sizeof m->mac);
    w.u16(m->value1);
    w.u16(m->value2);
    w.bytes(m->bytes, sizeof m->bytes);
}

int ifmd_decode_dot1x_auth_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                   ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_owned<ifmd_msg_dot1x_auth>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_dot1x_auth &m) {
            if (r.remaining() < IFMD_DOT1X_FIXED_SIZE)
                return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
            m.value1 = r.u16();
            m.value2 = r.u16();
            m.value3 = r.u32();
            m.value4 = r.u32();
            r.bytes(m.mac, sizeof m.mac);
            return ifmd_codec::tlv_walk(r, [&](uint16_t type, wire_reader &v) {
                void **slot;
                // Type 2 is binary and travels with a length, so only types 1 and 3 get a
                // terminating NUL.
                bool text = type != 2;
                if (type == 1)
                    slot = reinterpret_cast<void **>(&m.text1);
                else if (type == 2)
                    slot = reinterpret_cast<void **>(&m.attr);
                else if (type == 3)
                    slot = reinterpret_cast<void **>(&m.text3);
                else
                    return 0;
                // Needs the pointers to start out null. The slot is overwritten straight after,
                // with null if the copy fails, so the cleanup function cannot free the old copy
                // again.
                std::free(*slot);  // a repeated TLV replaces the earlier copy
                if (type == 2) m.attr_len = static_cast<uint16_t>(v.remaining());
                *slot = value_copy(v, text);
                if (*slot == nullptr) return static_cast<int>(LIB_API_SET_ERR_OOM);
                // The bit number is the TLV type, so types 1, 2 and 3 set 2, 4 and 8.
                m.presence |= 1u << type;
                return 0;
            });
        },
        [](ifmd_msg_dot1x_auth &m) {
            // Works on a partly filled record too, as freeing a null pointer does nothing.
            std::free(m.text1);
            std::free(m.attr);
            std::free(m.text3);
        });
}

void ifmd_encode_dot1x_auth(wire_writer &w, const ifmd_msg_dot1x_auth *m)
{
    w.u16(m->value1);
    w.u16(m->value2);
    w.u32(m->value3);
    w.u32(m->value4);
    w.bytes(m->mac, sizeof m->mac);
    // The pointers decide what is written and presence is not consulted. An empty but non-null
    // text still produces a TLV header, with length 0.
    if (m->text1 != nullptr) {
        uint16_t n = static_cast<uint16_t>(std::strlen(m->text1));
        ifmd_encode_tlv_header(w, 1, n);
        w.bytes(m->text1, n);
    }
    if (m->attr != nullptr) {
        ifmd_encode_tlv_header(w, 2, m->attr_len);
        w.bytes(m->attr, m->attr_len);
    }
    if (m->text3 != nullptr) {
        uint16_t n = static_cast<uint16_t>(std::strlen(m->text3));
        ifmd_encode_tlv_header(w, 3, n);
        w.bytes(m->text3, n);
    }
}
