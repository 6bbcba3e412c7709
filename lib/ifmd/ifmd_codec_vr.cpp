// Decoders of the VR, VRF, binding, address, router id and server status messages, and their
// debug dumps.
#include "lib/ifmd/ifmd_codec_vr.h"

#include <arpa/inet.h>

#include <cstring>

#include "lib/ifmd/ifmd_codec_util.h"
#include "lib/log/log.h"

using ifmd_codec::decode_fixed;

// Decodes one message body per call into a record on the stack, hands it to the handler, and
// offers dumps that log such records. Bodies with a fixed set of fields go through decode_fixed;
// those with a name, TLVs or a family-dependent address size use read_body with their own reader.
// The handler is not called when decoding fails. A name pointer aims at name_buf inside the same
// record, so a handler that keeps the record must copy the text, and a plain struct copy would
// still point into the old one.
int ifmd_decode_vr(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn,
                   ifmd_callback_fn handler)
{
    ifmd_msg_vr m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        if (r.remaining() < 4) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        m.vr_id = r.u32();
        // The name is NUL-terminated text filling the rest; 0 or 1 bytes carry none.
        size_t rest = r.remaining();
        if (rest > 1) {
            r.string(m.name_buf, sizeof m.name_buf, rest);
            // Set only when there is text, so a null name means none was sent; ifmd_vr_dump tests
            // for that.
            m.name = m.name_buf;
            // Measured from the text, not from rest, which also counts the terminator: "red" with
            // its NUL has rest 4 and name_len 3. It needs name_buf to be terminated.
            m.name_len = static_cast<uint32_t>(std::strlen(m.name_buf));
        } else {
            // Uses up a lone leftover byte, so that read_body moves the cursor past the whole
            // body.
            r.skip(rest);
        }
        return 0;
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

int ifmd_decode_vr_bind(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                        ifmd_conn *conn, ifmd_callback_fn handler)
{
    // The 8 is a minimum, two u32 fields. A longer body is accepted, and the cursor moves only
    // past the bytes read.
    return decode_fixed<ifmd_msg_vr_bind>(cursor, remaining, header, conn, handler, 8,
                                          [](wire_reader &r, ifmd_msg_vr_bind &m) {
                                              m.vr_id = r.u32();
                                              m.ifindex = r.u32();
                                          });
}

int ifmd_decode_vrf(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn,
                    ifmd_callback_fn handler)
{
    ifmd_msg_vrf m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        if (r.remaining() < 8) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        m.vrf_id = r.u32();
        m.global_index = r.u32();
        // A body of exactly 8 bytes is valid: the walk ends at once and the VRF has no name.
        return ifmd_codec::tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            if (type == 0) {
                v.string(m.name_buf, sizeof m.name_buf, v.remaining());
                // Unlike the VR name, an empty TLV 0 still sets the pointer and the presence bit.
                m.name = m.name_buf;
                m.name_len = static_cast<uint32_t>(std::strlen(m.name_buf));
                m.presence |= 1;
            }
            return 0;
        });
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

int ifmd_decode_vrf_bind(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                         ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_fixed<ifmd_msg_vrf_bind>(cursor, remaining, header, conn, handler, 8,
                                           [](wire_reader &r, ifmd_msg_vrf_bind &m) {
                                               m.vrf_id = r.u32();
                                               m.ifindex = r.u32();
                                           });
}

int ifmd_decode_router_id(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                          ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_fixed<ifmd_msg_router_id>(cursor, remaining, header, conn, handler, 5,
                                            [](wire_reader &r, ifmd_msg_router_id &m) {
                                                // Copied as raw bytes, because inet_ntop in
                                                // ifmd_router_id_dump expects network order; u32()
                                                // would turn the id into host order.
                                                r.bytes(&m.router_id, 4);
                                                m.value = r.u8();
                                            });
}

int ifmd_decode_server_status(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_fixed<ifmd_msg_server_status>(
        cursor, remaining, header, conn, handler, 1,
        [](wire_reader &r, ifmd_msg_server_status &m) { m.status = r.u8(); });
}

int ifmd_decode_address(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                        ifmd_conn *conn, ifmd_callback_fn handler)
{
    ifmd_msg_address m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        // The smallest valid body: 8 bytes of fixed fields and two 4-byte IPv4 addresses. The
        // family isn't known yet, so the exact size is checked again below.
        if (r.remaining() < 16) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        m.ifindex = r.u32();
        m.flags = r.u8();
        m.prefixlen = r.u8();
        m.afi = r.u16();
        size_t alen;
        if (m.afi == IFMD_AFI_IP)
            alen = 4;
        else if (m.afi == IFMD_AFI_IP6)
            alen = 16;
        else
            return static_cast<int>(IFMD_ERR_INVALID_AFI);
        // For IPv6 this asks for 32 more bytes, 40 in all, so a 16-byte body that passed the first
        // check fails here.
        if (r.remaining() < 2 * alen) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        // An IPv4 address fills only the first 4 bytes; the rest stay zero from the record's
        // initialisation.
        r.bytes(m.addr, alen);
        r.bytes(m.dest, alen);
        return 0;
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

void ifmd_vr_dump(lib_globals *g, const ifmd_msg_vr *m)
{
    // The id is printed as signed, so 4294967295 appears as -1.
    zlog_info(g, " VR ID: %d", static_cast<int>(m->vr_id));
    if (m->name != nullptr) zlog_info(g, " VR Name: %s", m->name);
}

void ifmd_vrf_dump(lib_globals *g, const ifmd_msg_vrf *m)
{
    zlog_info(g, " VRF ID: %d", static_cast<int>(m->vrf_id));
    if (m->name != nullptr) zlog_info(g, " VRF Name: %s", m->name);
}

// Takes plain numbers and a label, so it fits both VR and VRF bindings: what = "VR" and id 7 log "
// VR ID: 7".
void ifmd_bind_dump(lib_globals *g, const char *what, uint32_t id, uint32_t ifindex)
{
    zlog_info(g, " %s ID: %d", what, static_cast<int>(id));
    zlog_info(g, " Interface Index: %d", static_cast<int>(ifindex));
}

void ifmd_address_dump(lib_globals *g, const ifmd_msg_address *m)
{
    // Any AFI but IPv6 is shown as IPv4. Records from ifmd_decode_address fit this, since it
    // rejects other families.
    int family = m->afi == IFMD_AFI_IP6 ? AF_INET6 : AF_INET;
    // The IPv6 text size is the larger one, so the buffers hold either family.
    char src[INET6_ADDRSTRLEN], dst[INET6_ADDRSTRLEN];
    inet_ntop(family, m->addr, src, sizeof src);
    inet_ntop(family, m->dest, dst, sizeof dst);
    zlog_info(g, "IFMD Address");
    zlog_info(g, " Interface index: %d", static_cast<int>(m->ifindex));
    zlog_info(g, " Flags: %d", m->flags);
    zlog_info(g, " Prefixlen: %d", m->prefixlen);
    zlog_info(g, " AFI: %d", m->afi);
    zlog_info(g, " Interface Address(SRC): %s", src);
    zlog_info(g, " Interface Address(DST): %s", dst);
}

void ifmd_router_id_dump(lib_globals *g, const ifmd_msg_router_id *m)
{
    // Room for the longest IPv4 text, 15 characters, and its NUL.
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &m->router_id, text, sizeof text);
    zlog_info(g, "Router ID:");
    zlog_info(g, " ID: %s", text);
}
