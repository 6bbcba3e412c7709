// The host-name message (340, also 138 and 339) and the interface-range macro messages (378,
// 379).
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

inline constexpr uint16_t IFMD_LLDP_HOST_NAME_SIZE = 276;
inline constexpr uint16_t IFMD_RANGE_MACRO_SIZE = 76;

struct ifmd_msg_lldp_host_name {
    uint16_t record_type;  // 340 in the host-name message
    uint32_t value;
    uint16_t values[4];
    uint8_t hw_addr[6];
    char host_name[256];  // 255 bytes on the wire, NUL-padded
    uint8_t last;
};

struct ifmd_msg_range_macro {
    char name[34];  // the 32 bytes and two zero bytes
    uint16_t first;
    uint16_t last;
    char prefix[32];  // member name prefix, at most 31 characters
};

int ifmd_decode_lldp_host_name(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
void ifmd_encode_lldp_host_name(wire_writer &w, const ifmd_msg_lldp_host_name *msg);

int ifmd_decode_range_macro(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler);
