// Bridge, VLAN, port, port-state and aggregation messages. Lists are allocated for the handler,
// which frees them, except those of the port-state message, which the decoder frees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

inline constexpr size_t IFMD_BRIDGE_NAME_FIELD = 17;
inline constexpr size_t IFMD_VLAN_MAP_WORDS = 128;  // 4096 bits: bit j of word i is VLAN 32i+j

// Types 87, 88, 105, 263.
struct ifmd_msg_bridge {
    char name[IFMD_BRIDGE_NAME_FIELD];
    uint8_t mac[6];
    uint8_t type;
    uint8_t extra[3];
    uint32_t value;
};

// Types 85, 89, 90, 141, 180, 181, 257, 346, 347: TLV 0 and TLV 1 are lists of ifindexes (for
// 180 and 181, ifindex is the aggregator and list 0 its members). Each list keeps its own
// count; a handler pairing the two uses the shorter.
struct ifmd_msg_bridge_port {
    uint32_t presence;  // 1 list 0, 2 list 1
    char bridge_name[IFMD_BRIDGE_NAME_FIELD];
    uint16_t count0;
    uint16_t count1;
    uint8_t value;
    uint32_t ifindex;
    uint32_t *list0;  // the handler frees
    uint32_t *list1;
};

// Types 184, 185.
struct ifmd_msg_bridge_tlv {
    uint32_t presence;  // 1 list
    char bridge_name[IFMD_BRIDGE_NAME_FIELD];
    uint16_t count;
    uint16_t value16;
    uint8_t value8;
    uint32_t *list;  // the handler frees
};

// Types 93, 94.
struct ifmd_msg_vlan {
    uint32_t presence;  // 1 VLAN interface name, 2 second name, 4 value
    uint16_t flags;     // bit 0: add
    uint16_t vid;
    char vlan_name[33];
    char name2[17];
    char bridge_name[33];
    uint16_t value;
};

// Types 95, 96, 134, 135, 139, 189, 190: VLAN values, the low 14 bits the VLAN id.
struct ifmd_msg_port_vlan_list {
    uint32_t presence;  // 1 list
    uint32_t ifindex;
    uint16_t count;
    uint16_t *list;  // the handler frees
};

// Type 97.
struct ifmd_msg_vlan_port_type {
    uint32_t ifindex;
    uint8_t value[3];
};

// Type 102: (instance id, state) pairs by position. The decoder frees both lists after the
// handler returns.
struct ifmd_msg_bridge_port_state {
    uint32_t presence;  // 1 instance ids, 2 states
    char bridge_name[18];
    uint32_t ifindex;
    uint16_t count0;
    uint16_t count1;
    uint32_t *list0;
    uint32_t *list1;
};

// Types 325, 326.
struct ifmd_msg_vlan_bulk_port {
    uint32_t presence;  // 1 list
    uint16_t vlan;      // the low 14 bits the VLAN id
    uint16_t count;
    uint32_t *list;  // port ifindexes; the handler frees
};

// Types 328, 329.
struct ifmd_msg_bridge_vlan_range {
    uint32_t presence;  // 1 bridge name, 2 VLAN map, 4 prefix
    uint16_t flags;
    char bridge_name[18];
    uint32_t vlan_map[IFMD_VLAN_MAP_WORDS];
    char prefix[8];  // VLAN interface name prefix
};

// Types 330, 331.
struct ifmd_msg_vlan_port_range {
    uint32_t presence;  // 1 VLAN map, 2 list
    uint32_t vlan_map[IFMD_VLAN_MAP_WORDS];
    uint16_t count;
    uint32_t *list;  // port ifindexes; the handler frees
};

inline bool ifmd_vlan_map_test(const uint32_t *map, uint32_t vid)
{
    return vid < 4096 && (map[vid / 32] >> (vid % 32) & 1u) != 0;
}

int ifmd_decode_bridge(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                       ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_port(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_port_tlv(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_tlv(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_vlan(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                     ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_port_vlan_list(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_vlan_port_type(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_port_state(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                  ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_vlan_bulk_port(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
// For 329 it then removes the range's VLAN interfaces from the library's records (also
// without a handler; not after a handler that failed).
int ifmd_decode_bridge_vlan_range(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                  ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_vlan_port_range(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler);
