// Decoder of the data-plane interface body. Every TLV is bounded by its own length before any of
// its values is read; unknown types are skipped by their length.
#include "lib/hal/hal_if_msg.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"

namespace {

constexpr mfh_memory_type MTYPE_HAL_IF_ELEM = 0;  // TLV 8 element copies
constexpr uint32_t kMaxElems = 255;               // the count is kept in 8 bits

// Bytes of fixed values a known TLV type needs; 0 for a type that is skipped.
uint32_t tlv_fixed_len(uint16_t type)
{
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 9:
        case 11:
        case 14:
        case 19:
            return 4;
        case 3:
            return 2 + 2 + 6 + 6;
        case 4:
            return 4 + 1;
        case 5:
        case 7:
        case 8:  // the element size; the elements follow
            return 2;
        case 6:
            return 8;
        default:
            return 0;
    }
}

int decode_elems(wire_reader &v, hal_msg_if *rec)
{
    uint16_t size = v.u16();
    if (size == 0) return HAL_MSG_PKT_TOO_SMALL;
    size_t count = v.remaining() / size;
    if (count > kMaxElems) return HAL_MSG_PKT_TOO_SMALL;
    hal_msg_if_free(rec);  // a repeated TLV replaces the earlier elements
    rec->elem_size = size;
    rec->elem_count = static_cast<uint8_t>(count);
    if (count == 0) return 0;
    rec->elems = static_cast<uint8_t **>(mfh_calloc(count * sizeof(uint8_t *)));
    for (size_t i = 0; i < count; i++) {
        rec->elems[i] = static_cast<uint8_t *>(mfh_malloc(MTYPE_HAL_IF_ELEM, size));
        v.bytes(rec->elems[i], size);
    }
    return 0;
}

int decode_tlv(uint16_t type, wire_reader &v, hal_msg_if *rec)
{
    switch (type) {
        case 0:
            rec->tlv0 = v.u32();
            break;
        case 1:
            rec->tlv1 = v.u32();
            break;
        case 2:
            rec->tlv2 = v.u32();
            break;
        case 3:
            rec->tlv3.a = v.u16();
            rec->tlv3.b = v.u16();
            v.bytes(rec->tlv3.addr1, sizeof rec->tlv3.addr1);
            v.bytes(rec->tlv3.addr2, sizeof rec->tlv3.addr2);
            break;
        case 4:
            rec->tlv4.value = v.u32();
            rec->tlv4.byte = v.u8();
            break;
        case 5:
            rec->tlv5 = v.u16();
            break;
        case 6:
            rec->tlv6[0] = v.u32();
            rec->tlv6[1] = v.u32();
            break;
        case 7:
            rec->tlv7 = v.u16();
            break;
        case 8: {
            int r = decode_elems(v, rec);
            if (r < 0) return r;
            break;
        }
        case 9:
            rec->tlv9 = v.u32();
            break;
        case 11:
            rec->tlv11 = v.u32();
            break;
        case 14:
            rec->tlv14 = v.u32();
            break;
        case 19:
            rec->tlv19 = v.u32();
            break;
        default:
            return 0;  // skipped, no presence bit
    }
    rec->present |= 1u << type;
    return 0;
}

// The TLVs that follow the fixed part, up to the end of the body.
int decode_tlvs(wire_reader &r, hal_msg_if *rec)
{
    while (r.remaining() > 0) {
        if (r.remaining() < HAL_MSG_IF_TLV_HDRLEN) return HAL_MSG_PKT_TOO_SMALL;
        uint16_t type = r.u16();
        uint16_t tlv_len = r.u16();
        if (tlv_len < HAL_MSG_IF_TLV_HDRLEN) return HAL_MSG_PKT_TOO_SMALL;
        size_t vlen = tlv_len - HAL_MSG_IF_TLV_HDRLEN;
        if (vlen > r.remaining() || vlen < tlv_fixed_len(type)) return HAL_MSG_PKT_TOO_SMALL;
        wire_reader v = r.sub(vlen);
        if (decode_tlv(type, v, rec) < 0 || !v.ok()) return HAL_MSG_PKT_TOO_SMALL;
    }
    return r.ok() ? 0 : HAL_MSG_PKT_TOO_SMALL;
}

}  // namespace

int hal_msg_decode_if(const uint8_t *body, size_t len, hal_msg_if *rec)
{
    if (body == nullptr || rec == nullptr || len < HAL_MSG_IF_FIXED_LEN)
        return HAL_MSG_PKT_TOO_SMALL;
    wire_reader r(body, len);
    r.string(rec->name, sizeof rec->name, HAL_MSG_IF_NAME_LEN);
    r.string(rec->name2, sizeof rec->name2, HAL_MSG_IF_NAME_LEN);
    rec->ifindex = r.u32();
    rec->byte = r.u8();
    if (decode_tlvs(r, rec) < 0) {
        hal_msg_if_free(rec);
        return HAL_MSG_PKT_TOO_SMALL;
    }
    return static_cast<int>(len);
}

void hal_msg_if_free(hal_msg_if *rec)
{
    if (rec == nullptr || rec->elems == nullptr) return;
    for (uint32_t i = 0; i < rec->elem_count; i++) free(rec->elems[i]);
    free(rec->elems);
    rec->elems = nullptr;
    rec->elem_count = 0;
}
