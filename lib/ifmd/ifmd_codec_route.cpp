// Route preserve and route entry decoders.
#include "lib/ifmd/ifmd_codec_route.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "lib/ifmd/ifmd_codec_util.h"

namespace {

// Turns route messages into records for a handler. For the two address families, decode_routes
// cuts the body into entries by their length fields, read_entry fills one record, and read_nexthop
// with add_nexthop collects its next hops. The handler runs once per entry, so earlier entries
// have already been delivered when a later one turns out malformed. Route preserve instead decodes
// its whole body first and calls the handler once.
constexpr mfh_memory_type kMtypeNexthopIpv4 = 89;
constexpr mfh_memory_type kMtypeNexthopIpv6 = 90;

// Appends a next hop: inline while there is room, then all of them in the grown array.
template <class Rec, class Hop>
void add_nexthop(Rec &m, const Hop &hop, mfh_memory_type mtype)
{
    // Taken from the record's own array, so one template serves both families: 64 for IPv4, 4 for
    // IPv6.
    constexpr size_t kInline = std::extent_v<decltype(Rec::nexthops)>;
    uint32_t n = m.nexthop_count;
    if (n < kInline) {
        m.nexthops[n] = hop;
    } else {
        m.nexthop_array =
            static_cast<Hop *>(mfh_realloc(mtype, m.nexthop_array, (n + 1) * sizeof(Hop)));
        // Done once, at the first hop that doesn't fit, so that the array holds the whole list
        // from then on. In IPv6, hops 0 to 3 stay inline; at n = 4 the array gets room for 5, the
        // 4 inline hops are copied in and the new one goes to slot 4. Later hops are just
        // appended.
        if (n == kInline) std::memcpy(m.nexthop_array, m.nexthops, sizeof m.nexthops);
        m.nexthop_array[n] = hop;
    }
    m.nexthop_count = n + 1;
}

// TLV 0 of an entry: one next hop, an ifindex and an address. False when the value is short.
template <class Rec>
bool read_nexthop(wire_reader &v, Rec &m, mfh_memory_type mtype)
{
    std::remove_reference_t<decltype(m.nexthops[0])> hop;
    hop.ifindex = v.u32();
    v.bytes(hop.addr, sizeof hop.addr);
    // Checked before the append, so a half-read hop never enters the list. A value needs 8 bytes
    // in IPv4 and 20 in IPv6.
    if (!v.ok()) return false;
    add_nexthop(m, hop, mtype);
    return true;
}

// One entry of either family: address bytes, a value and the prefix, then TLVs: 0 a next hop,
// then two values whose type codes (first, first + 1) differ by family.
template <class Rec>
int read_entry(wire_reader &e, Rec &m, mfh_memory_type mtype, uint16_t first, uint32_t Rec::*lo,
               uint32_t Rec::*hi)
{
    // These reads fit because decode_routes has already held length to its Fixed minimum: flags
    // and length 4, bytes 4, value 4 and the prefix, giving 16 for IPv4 and 28 for IPv6.
    e.bytes(m.bytes, sizeof m.bytes);
    m.value = e.u32();
    e.bytes(m.prefix, sizeof m.prefix);
    return ifmd_codec::tlv_walk(e, [&](uint16_t type, wire_reader &v) {
        if (type == 0) {
            if (!read_nexthop(v, m, mtype)) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        } else if (type == first) {
            m.*lo = v.u32();
        } else if (type == first + 1) {
            m.*hi = v.u32();
        } else {
            // Other types leave before the shift below. The type is a 16-bit number from the wire,
            // and shifting by 32 or more is undefined.
            return 0;
        }
        m.presence |= 1u << type;
        return 0;
    });
}

// Walks the entries; entry(e, rec) reads one entry's fields after flags and length.
template <class Rec, size_t Fixed, class Entry>
int decode_routes(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *h, ifmd_conn *conn,
                  ifmd_callback_fn handler, Entry &&entry)
{
    return ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        while (r.remaining() > 0) {
            if (r.remaining() < Fixed) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
            Rec m{};
            m.flags = r.u16();
            m.length = r.u16();
            // The length counts from the entry's flags, so 4 of its bytes are already read. An
            // IPv4 entry of length 24 leaves 20: 12 of fixed fields and 8 for one TLV with a u32
            // value.
            if (m.length < Fixed || m.length - 4u > r.remaining())
                return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
            wire_reader e = r.sub(m.length - 4u);
            int rc = entry(e, m);
            // The handler has not seen this record yet, so any grown array still belongs to this
            // function.
            if (rc < 0 || !e.ok()) {
                std::free(m.nexthop_array);
                return rc < 0 ? rc : static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
            }
            // Entries are still walked without a handler, so a malformed message is reported all
            // the same.
            if (handler == nullptr) {
                std::free(m.nexthop_array);
                continue;
            }
            rc = handler(h, conn, &m);  // the handler owns the next-hop array
            // Zero or a positive result goes on to the next entry.
            if (rc < 0) return rc;
        }
        return 0;
    });
}

}  // namespace

int ifmd_decode_route_preserve(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler)
{
    ifmd_msg_route_preserve m{};
    int rc = ifmd_codec::read_body(cursor, remaining, [&](wire_reader &r) {
        // Needed for an empty body, which tlv_walk alone would accept with 0.
        if (r.remaining() < 4) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        return ifmd_codec::tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            switch (type) {
                case 0:
                    m.value0 = v.u32();
                    break;
                case 1:
                    m.afi = v.u16();
                    m.safi = v.u8();
                    v.skip(1);
                    break;
                case 2:
                    m.data_len = static_cast<uint32_t>(v.remaining());
                    m.data = v.view(v.remaining()).data();
                    break;
                case 3:
                    m.value3 = v.u32();
                    break;
                // Nothing is read from TLV 6; its arrival shows only as presence bit 64.
                case 6:
                    break;
                default:
                    return 0;
            }
            m.presence |= 1u << type;
            return 0;
        });
    });
    if (rc < 0) return rc;
    return ifmd_codec::call_handler(handler, header, conn, &m);
}

int ifmd_decode_route_ipv4(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_routes<ifmd_msg_route_ipv4, 16>(
        cursor, remaining, header, conn, handler, [](wire_reader &e, ifmd_msg_route_ipv4 &m) {
            // With first = 2, TLV 2 lands in value2 and TLV 3 in value3, while TLV 1 is passed
            // over.
            return read_entry(e, m, kMtypeNexthopIpv4, 2, &ifmd_msg_route_ipv4::value2,
                              &ifmd_msg_route_ipv4::value3);
        });
}

int ifmd_decode_route_ipv6(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_routes<ifmd_msg_route_ipv6, 28>(
        cursor, remaining, header, conn, handler, [](wire_reader &e, ifmd_msg_route_ipv6 &m) {
            // With first = 3, TLVs 3 and 4 carry the values, and 1 and 2 are passed over.
            return read_entry(e, m, kMtypeNexthopIpv6, 3, &ifmd_msg_route_ipv6::value3,
                              &ifmd_msg_route_ipv6::value4);
        });
}
