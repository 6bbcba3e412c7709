// Route messages that the library decodes without a handler in these daemons: route preserve
// and stale remove (21, 22, 154) and the IPv4 and IPv6 route entries (30, 31).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

// Types 21, 22, 154: TLVs only.
struct ifmd_msg_route_preserve {
    uint32_t presence;  // 1 TLV 0, 2 TLV 1, 4 TLV 2, 8 TLV 3, 64 TLV 6
    uint32_t value0;
    uint16_t afi;
    uint8_t safi;
    const uint8_t *data;  // TLV 2, into the message
    uint32_t data_len;
    uint32_t value3;
};

inline constexpr size_t IFMD_ROUTE_IPV4_NEXTHOPS_INLINE = 64;
inline constexpr size_t IFMD_ROUTE_IPV6_NEXTHOPS_INLINE = 4;

struct ifmd_route_nexthop_ipv4 {
    uint32_t ifindex;
    uint8_t addr[4];
};

struct ifmd_route_nexthop_ipv6 {
    uint32_t ifindex;
    uint8_t addr[16];
};

// One entry of type 30; the handler is called once per entry. Beyond the inline room every
// next hop lives in nexthop_array, which the handler owns (NULL otherwise).
struct ifmd_msg_route_ipv4 {
    uint32_t presence;  // 1 next hops, 4 TLV 2, 8 TLV 3
    uint16_t flags;
    uint16_t length;  // the entry's bytes
    uint8_t bytes[4];
    uint32_t value;
    uint8_t prefix[4];
    uint32_t nexthop_count;
    ifmd_route_nexthop_ipv4 nexthops[IFMD_ROUTE_IPV4_NEXTHOPS_INLINE];
    ifmd_route_nexthop_ipv4 *nexthop_array;
    uint32_t value2;
    uint32_t value3;
};

struct ifmd_msg_route_ipv6 {
    uint32_t presence;  // 1 next hops, 8 TLV 3, 16 TLV 4
    uint16_t flags;
    uint16_t length;
    uint8_t bytes[4];
    uint32_t value;
    uint8_t prefix[16];
    uint32_t nexthop_count;
    ifmd_route_nexthop_ipv6 nexthops[IFMD_ROUTE_IPV6_NEXTHOPS_INLINE];
    ifmd_route_nexthop_ipv6 *nexthop_array;
    uint32_t value3;
    uint32_t value4;
};

int ifmd_decode_route_preserve(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
// A negative handler result stops the message and is returned.
int ifmd_decode_route_ipv4(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_route_ipv6(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler);
