// Host-name and interface-range macro message codecs.
#include "lib/ifmd/ifmd_codec_host.h"

#include "lib/ifmd/ifmd_codec_util.h"

// Maps two fixed-layout message bodies between wire and struct. Each decoder hands decode_fixed a
// minimum body size and a lambda that reads the fields in wire order. The host-name encoder writes
// the same fields in the same order, so the two have to change together.
int ifmd_decode_lldp_host_name(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_fixed<ifmd_msg_lldp_host_name>(
        cursor, remaining, header, conn, handler, IFMD_LLDP_HOST_NAME_SIZE,
        [](wire_reader &r, ifmd_msg_lldp_host_name &m) {
            m.record_type = r.u16();
            m.value = r.u32();
            for (uint16_t &v : m.values) v = r.u16();
            r.bytes(m.hw_addr, sizeof m.hw_addr);
            // The field takes 255 bytes on the wire, which brings the body to 2 + 4 + 8 + 6 + 255
            // + 1 = 276.
            r.string(m.host_name, sizeof m.host_name, 255);
            m.last = r.u8();
        });
}

void ifmd_encode_lldp_host_name(wire_writer &w, const ifmd_msg_lldp_host_name *m)
{
    w.u16(m->record_type);
    w.u32(m->value);
    for (uint16_t v : m->values) w.u16(v);
    w.bytes(m->hw_addr, sizeof m->hw_addr);
    w.string(m->host_name, 255);
    w.u8(m->last);
}

int ifmd_decode_range_macro(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_fixed<ifmd_msg_range_macro>(
        cursor, remaining, header, conn, handler, IFMD_RANGE_MACRO_SIZE,
        [](wire_reader &r, ifmd_msg_range_macro &m) {
            r.skip(4);
            r.string(m.name, sizeof m.name, 32);
            r.string(m.prefix, sizeof m.prefix, 32);
            // Each bound takes four wire bytes but keeps only its low 16 bits: 4 + 32 + 32 + 4 + 4
            // = 76.
            m.first = static_cast<uint16_t>(r.u32());
            m.last = static_cast<uint16_t>(r.u32());
        });
}
