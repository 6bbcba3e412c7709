// Decoders of the bridge, VLAN, port, port-state and aggregation messages.
#include "lib/ifmd/ifmd_codec_bridge.h"

#include <cstdlib>

#include "lib/ifmd/ifmd_codec_util.h"
#include "lib/ifmd/ifmd_handlers.h"

using ifmd_codec::call_handler;
using ifmd_codec::decode_owned;
using ifmd_codec::read_body;
using ifmd_codec::read_list;
using ifmd_codec::tlv_walk;

namespace {

// Turns message bodies into records in a common pattern: check the minimum size, read the fixed
// fields in wire order, walk any TLVs, then call the handler with the record. The presence bits
// tell the handler which TLVs came. Records without allocated lists live entirely in the decoder's
// frame or helper, whereas those with lists go through decode_owned with a function that frees
// them. Two decoders differ: the port-state one frees its lists itself after the handler, and the
// VLAN range one runs a further library step for one message type.
constexpr int kTooSmall = IFMD_ERR_PKT_TOO_SMALL;

// Name fields and fixed parts of the bodies, from their field tables; the TLVs follow.
constexpr size_t kMacLen = 6;
constexpr size_t kVlanBridgeNameField = 33;
constexpr size_t kPortStateBridgeNameField = 18;
// Comes to the name field plus 6 + 1 + 3 + 4 = 14 bytes, and must stay equal to the sum of the
// reads in ifmd_decode_bridge.
constexpr size_t kBridgeLen = IFMD_BRIDGE_NAME_FIELD + kMacLen + 1 + 3 + 4;  // name .. value
constexpr size_t kBridgePortFixed = IFMD_BRIDGE_NAME_FIELD + 1 + 4;          // name, u8, ifindex
constexpr size_t kBridgeTlvFixed = IFMD_BRIDGE_NAME_FIELD + 2 + 1;           // name, u16, u8
// Gives 2 + 2 + 33 = 37 bytes, the least a VLAN body can have before its TLVs.
constexpr size_t kVlanFixed = 2 + 2 + kVlanBridgeNameField;                  // flags, id, name
constexpr size_t kIfindexFixed = 4;
constexpr size_t kVlanPortTypeLen = kIfindexFixed + 3;
// Name and ifindex, with room for the headers of its two lists.
constexpr size_t kPortStateMin = kPortStateBridgeNameField + 4 + 2 * IFMD_TLV_HEADER_SIZE;
// A u16 or nothing ahead of the TLVs: at least the size of one TLV header.
constexpr size_t kTlvBodyMin = IFMD_TLV_HEADER_SIZE;

// The TLVs of a record with one list: TLV 0 (presence bit 1); others are skipped.
template <class Rec>
int one_list_tlvs(wire_reader &r, Rec &m)
{
    return tlv_walk(r, [&](uint16_t type, wire_reader &v) {
        if (type != 0) return 0;
        // Set before the list is read, so a TLV with an empty list is still told apart from a
        // missing TLV.
        m.presence |= 1;
        return read_list(v, &m.list, &m.count);
    });
}

// The TLVs of a record with two lists: TLV 0 and TLV 1 (presence bits 1 and 2).
template <class Rec>
int two_list_tlvs(wire_reader &r, Rec &m)
{
    // The two lists are independent: either may be absent, and they may come in either order. An
    // absent one leaves its pointer, count and presence bit as they were, so the record has to
    // start zeroed.
    return tlv_walk(r, [&](uint16_t type, wire_reader &v) {
        if (type == 0) {
            m.presence |= 1;
            return read_list(v, &m.list0, &m.count0);
        }
        if (type == 1) {
            m.presence |= 2;
            return read_list(v, &m.list1, &m.count1);
        }
        return 0;
    });
}

// The release function for records whose only allocation is list. A record that gains another
// allocated member needs its own function, as ifmd_decode_bridge_port_tlv has.
template <class Rec>
void free_list(Rec &m)
{
    std::free(m.list);
}

}  // namespace

int ifmd_decode_bridge(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                       ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_fixed<ifmd_msg_bridge>(
        cursor, remaining, header, conn, handler, kBridgeLen,
        [](wire_reader &r, ifmd_msg_bridge &m) {
            // The second argument is the room in the record and the third the width of the field
            // on the wire, so the two may differ without shifting the fields that follow.
            r.string(m.name, sizeof m.name, IFMD_BRIDGE_NAME_FIELD);
            r.bytes(m.mac, sizeof m.mac);
            m.type = r.u8();
            // Here the array size is also the wire width, so resizing extra in the record would
            // change what is read and break the match with kBridgeLen.
            r.bytes(m.extra, sizeof m.extra);
            m.value = r.u32();
        });
}

int ifmd_decode_bridge_port_tlv(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_owned<ifmd_msg_bridge_port>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_bridge_port &m) {
            // Covers only the name, the byte and the ifindex. A body that ends there is accepted
            // by this check and simply has no TLVs to walk.
            if (r.remaining() < kBridgePortFixed) return kTooSmall;
            r.string(m.bridge_name, sizeof m.bridge_name, IFMD_BRIDGE_NAME_FIELD);
            m.value = r.u8();
            m.ifindex = r.u32();
            return two_list_tlvs(r, m);
        },
        [](ifmd_msg_bridge_port &m) {
            // Both lists are released together because a failure in the second TLV can leave the
            // first list already allocated. A list that never came is a null pointer, which free
            // ignores.
            std::free(m.list0);
            std::free(m.list1);
        });
}

int ifmd_decode_bridge_port(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler)
{
    // Both entry points share one body layout, so a change to the TLV variant changes this one as
    // well.
    return ifmd_decode_bridge_port_tlv(cursor, remaining, header, conn, handler);
}

int ifmd_decode_bridge_tlv(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_owned<ifmd_msg_bridge_tlv>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_bridge_tlv &m) {
            if (r.remaining() < kBridgeTlvFixed) return kTooSmall;
            r.string(m.bridge_name, sizeof m.bridge_name, IFMD_BRIDGE_NAME_FIELD);
            m.value16 = r.u16();
            m.value8 = r.u8();
            // The walk starts right behind the two values, so every fixed field has to be read
            // before this call.
            return one_list_tlvs(r, m);
        },
        free_list<ifmd_msg_bridge_tlv>);
}

int ifmd_decode_vlan(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                     ifmd_conn *conn, ifmd_callback_fn handler)
{
    // Zeroed so that names and values whose TLV is missing read as empty or 0. Nothing in this
    // record is allocated, so the error return below has nothing to release.
    ifmd_msg_vlan m{};
    int rc = read_body(cursor, remaining, [&](wire_reader &r) {
        // kTooSmall is declared as an int so that this return and the others in the lambda deduce
        // the same type.
        if (r.remaining() < kVlanFixed) return kTooSmall;
        m.flags = r.u16();
        m.vid = r.u16();
        r.string(m.bridge_name, sizeof m.bridge_name, kVlanBridgeNameField);
        return tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            switch (type) {
                case 0:
                    // The whole TLV value is the field width here, unlike the fixed 33-byte bridge
                    // name above, and the size of vlan_name limits what is stored.
                    v.string(m.vlan_name, sizeof m.vlan_name, v.remaining());
                    m.presence |= 1;
                    break;
                case 1:
                    v.string(m.name2, sizeof m.name2, v.remaining());
                    m.presence |= 2;
                    break;
                case 2:
                    m.value = v.u16();
                    m.presence |= 4;
                    break;
            }
            // Reached for unknown types as well, which leave the record and its presence bits
            // unchanged. A repeated TLV overwrites the earlier value.
            return 0;
        });
    });
    if (rc < 0) return rc;
    return call_handler(handler, header, conn, &m);
}

int ifmd_decode_port_vlan_list(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_owned<ifmd_msg_port_vlan_list>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_port_vlan_list &m) {
            // Only the 4-byte ifindex is required. Without TLV 0 the handler gets a record with
            // presence 0 and no list.
            if (r.remaining() < kIfindexFixed) return kTooSmall;
            m.ifindex = r.u32();
            return one_list_tlvs(r, m);
        },
        free_list<ifmd_msg_port_vlan_list>);
}

int ifmd_decode_vlan_port_type(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler)
{
    return ifmd_codec::decode_fixed<ifmd_msg_vlan_port_type>(
        cursor, remaining, header, conn, handler, kVlanPortTypeLen,
        [](wire_reader &r, ifmd_msg_vlan_port_type &m) {
            m.ifindex = r.u32();
            // Reads as many bytes as the array holds, which has to be the 3 that kVlanPortTypeLen
            // adds to the ifindex.
            r.bytes(m.value, sizeof m.value);
        });
}

int ifmd_decode_bridge_port_state(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                  ifmd_conn *conn, ifmd_callback_fn handler)
{
    // The zeroed list pointers matter on the failure path: a body refused for its size still
    // reaches the two frees at the end.
    ifmd_msg_bridge_port_state m{};
    int rc = read_body(cursor, remaining, [&](wire_reader &r) {
        // Stricter than the fields alone require: a body with just the name and ifindex, 18 + 4 =
        // 22 bytes, is refused, and so is one followed by a single empty TLV.
        if (r.remaining() < kPortStateMin) return kTooSmall;
        r.string(m.bridge_name, sizeof m.bridge_name, kPortStateBridgeNameField);
        m.ifindex = r.u32();
        return two_list_tlvs(r, m);
    });
    // The handler runs only on a fully read record and may use the lists only during the call. It
    // must neither free nor keep them, because they are freed below whatever it returns.
    if (rc >= 0) rc = call_handler(handler, header, conn, &m);
    // These lists stay the decoder's.
    std::free(m.list0);
    std::free(m.list1);
    return rc;
}

int ifmd_decode_vlan_bulk_port(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_owned<ifmd_msg_vlan_bulk_port>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_vlan_bulk_port &m) {
            // A floor for the body as a whole, checked before the u16 is read. The TLVs then start
            // behind that u16, not at the start of the body.
            if (r.remaining() < kTlvBodyMin) return kTooSmall;
            m.vlan = r.u16();
            return one_list_tlvs(r, m);
        },
        free_list<ifmd_msg_vlan_bulk_port>);
}

int ifmd_decode_bridge_vlan_range(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                  ifmd_conn *conn, ifmd_callback_fn handler)
{
    ifmd_msg_bridge_vlan_range m{};
    int rc = read_body(cursor, remaining, [&](wire_reader &r) {
        if (r.remaining() < kTlvBodyMin) return kTooSmall;
        m.flags = r.u16();
        return tlv_walk(r, [&](uint16_t type, wire_reader &v) {
            switch (type) {
                case 0:
                    v.string(m.bridge_name, sizeof m.bridge_name, v.remaining());
                    m.presence |= 1;
                    break;
                case 1:
                    // The map is stored inside the record, so unlike the lists of the other
                    // decoders it needs no release.
                    ifmd_codec::vlan_map(v, m.vlan_map);
                    m.presence |= 2;
                    break;
                case 2:
                    v.string(m.prefix, sizeof m.prefix, v.remaining());
                    m.presence |= 4;
                    break;
            }
            return 0;
        });
    });
    if (rc < 0) return rc;
    // The handler comes before the library's own deletion, and a negative result from it stops
    // that deletion.
    rc = call_handler(handler, header, conn, &m);
    // The receive path lets IFMD_MSG_VLAN_DELETE_RANGE through even when no handler is installed,
    // because the step below must still run. For that type the caller gets the result of the
    // deletion, and for other types that of the handler.
    if (rc < 0 || header->type != IFMD_MSG_VLAN_DELETE_RANGE) return rc;
    return ifmd_vlan_range_interfaces_delete(header, conn, &m);
}

int ifmd_decode_vlan_port_range(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler)
{
    return decode_owned<ifmd_msg_vlan_port_range>(
        cursor, remaining, header, conn, handler,
        [](wire_reader &r, ifmd_msg_vlan_port_range &m) {
            // This body has no fixed part, so it must hold at least one TLV header, and an empty
            // body is an error.
            if (r.remaining() < kTlvBodyMin) return kTooSmall;
            return tlv_walk(r, [&](uint16_t type, wire_reader &v) {
                if (type == 0) {
                    // The numbering differs from the one-list records: type 0 is the map, with bit
                    // 1, and type 1 is the list, with bit 2. This is why one_list_tlvs cannot be
                    // used here.
                    ifmd_codec::vlan_map(v, m.vlan_map);
                    m.presence |= 1;
                } else if (type == 1) {
                    m.presence |= 2;
                    // Only this branch allocates, so free_list is enough to release the record.
                    // Its result is returned so that a bad list fails the decode.
                    return read_list(v, &m.list, &m.count);
                }
                return 0;
            });
        },
        free_list<ifmd_msg_vlan_port_range>);
}
