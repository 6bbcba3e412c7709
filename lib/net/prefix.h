// IPv4 and IPv6 network prefixes: family, length and address in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t { AF_PREFIX_INET = 2, AF_PREFIX_INET6 = 10 };

struct prefix {
    uint8_t family;    // 2 IPv4, 10 IPv6
    uint8_t prefixlen;
    alignas(4) uint8_t addr[16];  // an IPv4 address uses the first 4 bytes
};

// Same leading fields as prefix: may be handed where a family-2 prefix is read.
struct prefix_ipv4 {
    uint8_t family;
    uint8_t prefixlen;
    alignas(4) uint32_t addr;  // network byte order
};

using prefix_ipv6 = prefix;

static_assert(sizeof(prefix) == 20);
static_assert(offsetof(prefix_ipv4, addr) == offsetof(prefix, addr));

// Mask of the leading n bits of a byte, n = 0..8.
inline constexpr uint8_t prefix_maskbit[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// p lies inside network (families are not compared). 1 or 0.
int prefix_contains(const prefix *network, const prefix *p);
