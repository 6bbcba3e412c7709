// Service Request encoding and Service Reply decoding, with the service names.
#include "lib/ifmd/ifmd_codec_service.h"

#include "lib/ifmd/ifmd_codec_util.h"

namespace {

// Writes the Service Request body, reads the Service Reply and maps service ids to names. Both
// directions use one ifmd_service record and one layout: 17 fixed bytes (2 + 2 + 4 + 4 + 4 + 1),
// then optional TLVs. When encoding, the presence bits choose which TLVs go out; when decoding,
// the walk sets them from what came in. The name table is indexed by service id, so its order must
// match ifmd_service_id: slot 9 is the user service and slot 22 the bridge service.
constexpr const char *kServiceNames[IFMD_SERVICE_MAX] = {
    "Interface Service",
    "Route Service",
    "Router ID Service",
    "VRF Service",
    "Nexthop Lookup Service",
    "Label Service",
    "TE service",
    "QoS Service",
    "QoS Preempt Service",
    "User Service",
    "Hostname service",
    "Virtual Circuit",
    "MPLS service",
    "GMPLS service",
    "Diffserv service",
    "VPLS service",
    "DSTE service",
    "IPV4 MRIB service",
    "IPV4 MRIB PIM service",
    "IPV4 MRIB mcast tunnel service",
    "IPV6 MRIB service",
    "IPV6 MRIB PIM service",
    "Bridge service",
    "VLAN service",
    "IGP Shortcut service",
    "Control Adjacency service",
    "Control Channel service",
    "TE Link service",
    "Data Link service",
    "Data Link Sub service",
    "MPLS-TP Globals",
    "BGP VPLS Service",
    "Segment Routing Service",
};

// Restart flags have room for AFI 1-2 and SAFI 1-5; other entries are ignored.
bool restart_slot_valid(uint16_t afi, uint8_t safi)
{
    // The flags array is [3][6], so AFI and SAFI index it directly and row 0 and column 0 stay
    // unused.
    return afi >= 1 && afi <= 2 && safi >= 1 && safi <= 5;
}

}  // namespace

const char *ifmd_service_name(uint32_t id)
{
    return id < IFMD_SERVICE_MAX ? kServiceNames[id] : "Unknown";
}

void ifmd_encode_service(wire_writer &w, const ifmd_service *s)
{
    w.u16(s->version);
    w.u16(0);
    w.u32(s->protocol_id);
    w.u32(s->client_id);
    w.u32(static_cast<uint32_t>(s->services));
    w.u8(s->restart_state);
    if (s->presence & IFMD_SERVICE_PRESENT_RESTART) {
        uint16_t count = 0;
        // The TLV header goes out before the entries and needs their size, so the set flags are
        // counted first. Both loops must keep the same ranges and test, or the length won't match
        // the bytes written. Three set flags give 4 * 3 = 12.
        for (uint16_t afi = 1; afi <= 2; afi++)
            for (uint8_t safi = 1; safi <= 5; safi++) count += s->restart_flags[afi][safi] != 0;
        ifmd_encode_tlv_header(w, 0, static_cast<uint16_t>(4 * count));
        for (uint16_t afi = 1; afi <= 2; afi++)
            for (uint8_t safi = 1; safi <= 5; safi++) {
                if (s->restart_flags[afi][safi] == 0) continue;
                w.u16(afi);
                w.u8(safi);
                // Any nonzero flag goes out as 1, whatever its stored value.
                w.u8(1);
            }
    }
    if (s->presence & IFMD_SERVICE_PRESENT_TLV1) {
        ifmd_encode_tlv_header(w, 1, 4);
        w.u32(s->tlv1);
    }
    if (s->presence & IFMD_SERVICE_PRESENT_TLV2) {
        ifmd_encode_tlv_header(w, 2, static_cast<uint16_t>(s->tlv2_len));
        w.bytes(s->tlv2, s->tlv2_len);
    }
}

int ifmd_decode_service_reply(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler)
{
    // Starts zeroed, so a TLV that doesn't come leaves its fields 0 and its presence bit clear.
    ifmd_service s{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        if (r.remaining() < IFMD_SERVICE_FIXED_SIZE)
            return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        s.version = r.u16();
        s.reserved = r.u16();
        s.protocol_id = r.u32();
        s.client_id = r.u32();
        s.services = r.u32();
        s.restart_state = r.u8();
        return ifmd_codec::tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            switch (type) {
                case 0:
                    // Set even when the list turns out empty or holds no usable entry.
                    s.presence |= IFMD_SERVICE_PRESENT_RESTART;
                    // Takes whole 4-byte entries only: a 10-byte value gives two, and the last 2
                    // bytes are skipped below.
                    while (v.remaining() >= 4) {
                        uint16_t afi = v.u16();
                        uint8_t safi = v.u8();
                        uint8_t value = v.u8();
                        // All four bytes are read before this test, so an ignored entry doesn't
                        // shift the next one. The numbers come from the wire and would otherwise
                        // index outside the array. If a pair is repeated, the last value stays.
                        if (restart_slot_valid(afi, safi)) s.restart_flags[afi][safi] = value;
                    }
                    v.skip(v.remaining());
                    break;
                case 1:
                    s.presence |= IFMD_SERVICE_PRESENT_TLV1;
                    s.tlv1 = v.u32();
                    break;
                case 2:
                    s.presence |= IFMD_SERVICE_PRESENT_TLV2;
                    s.tlv2_len = static_cast<uint32_t>(v.remaining());
                    s.tlv2 = v.view(v.remaining()).data();
                    break;
                // An unknown type is passed over and leaves no presence bit.
                default:
                    break;
            }
            return 0;
        });
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &s);
}
