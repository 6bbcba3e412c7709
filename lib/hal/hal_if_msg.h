// The data-plane interface body: fixed names and ifindex, then TLVs, decoded into a record that
// keeps each known TLV's values with a presence bit 1 << type.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HAL_MSG_IF_NAME_LEN = 33;
// Two names, ifindex and one byte precede the TLVs; a body must hold at least these.
constexpr uint32_t HAL_MSG_IF_FIXED_LEN = 2 * HAL_MSG_IF_NAME_LEN + 4 + 1;
constexpr uint32_t HAL_MSG_IF_TLV_HDRLEN = 4;

struct hal_msg_if {
    char name[HAL_MSG_IF_NAME_LEN + 1];
    char name2[HAL_MSG_IF_NAME_LEN + 1];
    uint32_t ifindex;
    uint8_t byte;
    uint32_t present;  // bit 1 << type for every TLV decoded
    uint32_t tlv0;
    uint32_t tlv1;
    uint32_t tlv2;
    struct {
        uint16_t a;
        uint16_t b;
        uint8_t addr1[6];
        uint8_t addr2[6];
    } tlv3;
    struct {
        uint32_t value;
        uint8_t byte;
    } tlv4;
    uint16_t tlv5;
    uint32_t tlv6[2];
    uint16_t tlv7;
    // TLV 8: elements of a given size, each a separate allocation.
    uint16_t elem_size;
    uint8_t elem_count;
    uint8_t **elems;
    uint32_t tlv9;
    uint32_t tlv11;
    uint32_t tlv14;
    uint32_t tlv19;
};

// Decodes len body bytes into the zero-filled record. Returns the bytes consumed, or
// HAL_MSG_PKT_TOO_SMALL when the body is shorter than its fixed part or a TLV is malformed (a
// header that does not fit, a length below 4 or beyond the body, a value too short for its fixed
// fields, an element size of 0 or more than 255 elements); on failure the record holds nothing
// that needs freeing.
int hal_msg_decode_if(const uint8_t *body, size_t len, hal_msg_if *rec);
// Frees the TLV 8 elements of a decoded record.
void hal_msg_if_free(hal_msg_if *rec);
