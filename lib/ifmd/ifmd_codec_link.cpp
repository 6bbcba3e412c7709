// Link message codec: the ifindex and the attribute TLVs, both directions, and its debug dump.
#include "lib/ifmd/ifmd_codec_link.h"

#include <cstring>

#include "lib/ifmd/ifmd_codec_util.h"
#include "lib/log/log.h"

namespace {

// Translates link messages between the wire and ifmd_msg_link, and logs them. Decoding reads the
// ifindex, then passes each TLV to read_tlv, which fills the matching fields and sets the presence
// bit of that type; the handler sees the struct only if the whole body parsed. Encoding goes the
// other way, from presence bits to TLVs, taking each length from tlv_value_len. A new TLV type
// therefore needs a case in read_tlv, in tlv_value_len and in the encoder's switch.
uint32_t float_bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Copies the bit pattern instead of converting the number: 0x3f800000 becomes 1.0f, not
// 1065353216.0f. Going through memcpy avoids the undefined behaviour of a pointer cast between the
// two types.
float bits_float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Stores one TLV value in the message; v is the reader for that value. A repeated type overwrites
// the earlier value, so the last one wins. A negative return reports a malformed value.
int read_tlv(ifmd_msg_link &m, uint16_t type, wire_reader &v)
{
    switch (type) {
        case 1:
            m.flags = v.u32();
            break;
        case 2:
            m.metric = v.u32();
            break;
        case 3:
            m.mtu = v.u32();
            break;
        case 4:
            m.bandwidth = bits_float(v.u32());
            m.bandwidth_byte = v.u8();
            break;
        case 8: {
            m.hw_type = v.u16();
            uint32_t n = v.u32();
            // The claimed length is checked against the bytes present before it is cut to the
            // array size. With 24 bytes claimed and present, the first 20 are kept; with 24
            // claimed and 10 present, the message is rejected.
            if (n > v.remaining()) return IFMD_ERR_PKT_TOO_SMALL;
            m.hw_len = n < IFMD_LINK_HW_ADDR_MAX ? n : IFMD_LINK_HW_ADDR_MAX;
            v.bytes(m.hw_addr, m.hw_len);
            break;
        }
        case 16:
            m.lacp_key_flag = v.u16();
            m.lacp_agg_update_flag = v.u16();
            m.lacp_agg_key = v.u32();
            break;
        case 17:
            m.tlv17 = v.u32();
            break;
        case 18:
            m.tlv18 = v.u32();
            break;
        case 19:
            m.tlv19 = v.u32();
            break;
        case 20:
            m.status = v.u32();
            break;
        case 23:
            v.bytes(m.desc, sizeof m.desc);
            break;
        case 24:
            v.bytes(m.tlv24, sizeof m.tlv24);
            break;
        case 28:
            m.layer = v.u8();
            break;
        case 0:
            // Both names share one TLV, so 64 bytes must be there before either is read. Each
            // destination has 33 bytes, leaving room for the NUL after a full 32-byte name.
            if (v.remaining() < 2 * IFMD_LINK_NAME_FIELD) return IFMD_ERR_PKT_TOO_SMALL;
            v.string(m.name, sizeof m.name, IFMD_LINK_NAME_FIELD);
            v.string(m.name2, sizeof m.name2, IFMD_LINK_NAME_FIELD);
            break;
        default:
            return 0;  // unknown: skipped, no presence bit
    }
    // Reached only by types handled above. Type 20 sets 0x100000, which is IFMD_LINK_STATUS; the
    // bound keeps the shift defined, since shifting a 32-bit value by 32 or more is not.
    if (type < 32) m.presence |= 1u << type;
    return 0;
}

// Value length of a known TLV as the encoder lays it out; -1 for types it does not know.
int tlv_value_len(const ifmd_msg_link *m, unsigned type)
{
    switch (type) {
        case 0:
            return 2 * IFMD_LINK_NAME_FIELD;
        case 1:
        case 2:
        case 3:
        case 17:
        case 18:
        case 19:
        case 20:
        case 24:
            return 4;
        case 4:
            // Four bytes of float bits and the extra byte.
            return 5;
        case 8:
            // The 6 covers the 16-bit hardware type and the 32-bit address length, so a 6-byte MAC
            // gives 12.
            return 6 + static_cast<int>(m->hw_len);
        case 16:
            return 8;
        case 23:
            return IFMD_LINK_DESC_SIZE;
        case 28:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

int ifmd_decode_link(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                     ifmd_conn *conn, ifmd_callback_fn handler)
{
    // Zeroed first, so the fields of absent TLVs read as 0; only the presence bits tell an absent
    // value from a real zero. The struct lives on this stack frame, so a handler must not keep the
    // pointer.
    ifmd_msg_link m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        // The cast gives both return statements the type int, which the deduced return type of the
        // lambda requires.
        if (r.remaining() < 4) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        m.ifindex = r.u32();
        return ifmd_codec::tlv_walk(
            r, [&](uint16_t type, wire_reader &v) { return read_tlv(m, type, v); });
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

void ifmd_encode_link(wire_writer &w, const ifmd_msg_link *m)
{
    w.u32(m->ifindex);
    uint32_t hw_len = m->hw_len < IFMD_LINK_HW_ADDR_MAX ? m->hw_len : IFMD_LINK_HW_ADDR_MAX;
    // Ascending bit order fixes the TLV order on the wire, whatever order the TLVs had in a
    // decoded message.
    for (unsigned type = 0; type < 32; type++) {
        if (!(m->presence & (1u << type))) continue;
        int len = tlv_value_len(m, type);
        // A presence bit with no known layout, such as bit 5, is dropped before a header goes out.
        // Otherwise the header would stand there without a value.
        if (len < 0) continue;
        ifmd_encode_tlv_header(w, static_cast<uint8_t>(type), static_cast<uint16_t>(len));
        switch (type) {
            case 0:
                w.string(m->name, IFMD_LINK_NAME_FIELD);
                w.string(m->name2, IFMD_LINK_NAME_FIELD);
                break;
            case 1:
                w.u32(m->flags);
                break;
            case 2:
                w.u32(m->metric);
                break;
            case 3:
                w.u32(m->mtu);
                break;
            case 4:
                w.u32(float_bits(m->bandwidth));
                w.u8(m->bandwidth_byte);
                break;
            case 8:
                w.u16(m->hw_type);
                w.u32(hw_len);
                w.bytes(m->hw_addr, hw_len);
                break;
            case 16:
                w.u16(m->lacp_key_flag);
                w.u16(m->lacp_agg_update_flag);
                w.u32(m->lacp_agg_key);
                break;
            case 17:
                w.u32(m->tlv17);
                break;
            case 18:
                w.u32(m->tlv18);
                break;
            case 19:
                w.u32(m->tlv19);
                break;
            case 20:
                w.u32(m->status);
                break;
            case 23:
                w.bytes(m->desc, sizeof m->desc);
                break;
            case 24:
                w.bytes(m->tlv24, sizeof m->tlv24);
                break;
            case 28:
                w.u8(m->layer);
                break;
        }
    }
}

// Logs attributes only where their presence bit is set, so zeroes of absent TLVs are not shown as
// values. The second name, the description, the bandwidth byte and TLVs 17, 18, 19 and 24 are not
// logged.
void ifmd_link_dump(lib_globals *g, const ifmd_msg_link *m)
{
    zlog_info(g, "IFMD Interface");
    zlog_info(g, " Interface index: %d", static_cast<int>(m->ifindex));
    if (m->presence & IFMD_LINK_NAME) zlog_info(g, " Name: %s", m->name);
    if (m->presence & IFMD_LINK_FLAGS) zlog_info(g, " Flags: %d", static_cast<int>(m->flags));
    if (m->presence & IFMD_LINK_STATUS) zlog_info(g, " Status: 0x%08x", m->status);
    if (m->presence & IFMD_LINK_METRIC) zlog_info(g, " Metric: %d", static_cast<int>(m->metric));
    if (m->presence & IFMD_LINK_MTU) zlog_info(g, " MTU: %d", static_cast<int>(m->mtu));
    if (m->presence & IFMD_LINK_LAYER) zlog_info(g, " Type: %s", m->layer == 1 ? "L2" : "L3");
    if (m->presence & IFMD_LINK_HW_ADDR) {
        zlog_info(g, " HW type: %d", m->hw_type);
        zlog_info(g, " HW len: %d", static_cast<int>(m->hw_len));
        // Only a 6-byte address is printed, in the form 0011.2233.4455; for other sizes the type
        // and length lines have to do.
        if (m->hw_len == 6) {
            const uint8_t *a = m->hw_addr;
            zlog_info(g, " HW address: %02x%02x.%02x%02x.%02x%02x", a[0], a[1], a[2], a[3], a[4],
                      a[5]);
        }
    }
    if (m->presence & IFMD_LINK_BANDWIDTH)
        zlog_info(g, " Bandwidth: %f", static_cast<double>(m->bandwidth));
    if (m->presence & IFMD_LINK_LACP) {
        zlog_info(g, " Interface lacp key flag %d", m->lacp_key_flag);
        zlog_info(g, " Interface lacp aggregator update flag %d", m->lacp_agg_update_flag);
        zlog_info(g, " Interface lacp aggregator key %d", static_cast<int>(m->lacp_agg_key));
    }
}
