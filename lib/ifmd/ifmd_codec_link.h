// Link messages (Link Add, Delete, Attribute Update, Up, Down and the Interface Del Done
// answer): ifindex and TLVs of the interface's attributes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"
#include "lib/net/if.h"

struct lib_globals;

// Presence bits: 1 << TLV type.
enum : uint32_t {
    IFMD_LINK_NAME = 1u << 0,
    IFMD_LINK_FLAGS = 1u << 1,
    IFMD_LINK_METRIC = 1u << 2,
    IFMD_LINK_MTU = 1u << 3,
    IFMD_LINK_BANDWIDTH = 1u << 4,
    IFMD_LINK_HW_ADDR = 1u << 8,
    IFMD_LINK_LACP = 1u << 16,
    IFMD_LINK_TLV17 = 1u << 17,
    IFMD_LINK_TLV18 = 1u << 18,
    IFMD_LINK_TLV19 = 1u << 19,
    IFMD_LINK_STATUS = 1u << 20,
    IFMD_LINK_DESC = 1u << 23,
    IFMD_LINK_TLV24 = 1u << 24,
    IFMD_LINK_LAYER = 1u << 28,
};

inline constexpr size_t IFMD_LINK_NAME_FIELD = 32;  // each of the two names on the wire
inline constexpr size_t IFMD_LINK_HW_ADDR_MAX = 20;
inline constexpr size_t IFMD_LINK_DESC_SIZE = 80;

struct ifmd_msg_link {
    uint32_t presence;
    uint32_t ifindex;
    char name[IFMD_LINK_NAME_FIELD + 1];  // TLV 0, NUL-terminated copies of the 32-byte names
    char name2[IFMD_LINK_NAME_FIELD + 1];
    uint32_t flags;
    uint32_t metric;
    uint32_t mtu;
    float bandwidth;  // IEEE single on the wire
    uint8_t bandwidth_byte;
    uint16_t hw_type;
    uint32_t hw_len;  // at most IFMD_LINK_HW_ADDR_MAX
    uint8_t hw_addr[IFMD_LINK_HW_ADDR_MAX];
    uint16_t lacp_key_flag;
    uint16_t lacp_agg_update_flag;
    uint32_t lacp_agg_key;
    uint32_t tlv17;
    uint32_t tlv18;
    uint32_t tlv19;
    uint32_t status;
    uint8_t desc[IFMD_LINK_DESC_SIZE];
    uint8_t tlv24[4];
    uint8_t layer;  // 1 layer 2, 0 layer 3
};

// Types 5, 6, 8, 28, 29, 118, 327, 338. A value is taken at its fixed size; a longer TLV is
// skipped by its length; a hardware address longer than 20 bytes keeps its first 20.
int ifmd_decode_link(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                     ifmd_conn *conn, ifmd_callback_fn handler);
// The body of a link message: ifindex, then the TLV of every presence bit, lowest first.
void ifmd_encode_link(wire_writer &w, const ifmd_msg_link *msg);
// Debug lines of a decoded link message.
void ifmd_link_dump(lib_globals *g, const ifmd_msg_link *msg);
