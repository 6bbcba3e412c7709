// IPv4 and IPv6 network prefixes (family, length, address in network byte order), the
// address-and-mask record of the access lists, and their parsing, comparison and text forms.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t { AF_PREFIX_INET = 2, AF_PREFIX_INET6 = 10 };

struct prefix {
    uint8_t family;  // 2 IPv4, 10 IPv6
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

// Address-and-mask record of the access lists: a prefix (kind 0) or an address with a mask
// (kind 1). The mask follows the address bytes of the record's family.
enum : uint8_t { FILTER_ADDRESS_PREFIX = 0, FILTER_ADDRESS_MASK = 1 };

struct filter_address_ipv4 {
    uint8_t addr[4];
    uint8_t mask[4];
};

struct filter_address_ipv6 {
    uint8_t addr[16];
    uint8_t mask[16];
};

struct filter_address {
    uint8_t family;  // 2 IPv4, 10 IPv6
    uint8_t prefixlen;
    uint8_t kind;  // FILTER_ADDRESS_PREFIX or FILTER_ADDRESS_MASK
    alignas(4) union {
        filter_address_ipv4 ipv4;
        filter_address_ipv6 ipv6;
    } u;
};

static_assert(offsetof(filter_address, u) == offsetof(prefix, addr));

// Mask of the leading n bits of a byte, n = 0..8.
inline constexpr uint8_t prefix_maskbit[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// Room for prefix_to_str: 29 characters and the NUL (every IPv4 prefix; IPv6 text is cut).
inline constexpr size_t PREFIX_STR_SIZE = 30;
// Room for prefix_to_str_wildcard.
inline constexpr size_t PREFIX_WILDCARD_STR_SIZE = 96;

// New zeroed records of family 2 and 10; allocation failure ends the process.
prefix_ipv4 *prefix_ipv4_new();
prefix_ipv6 *prefix_ipv6_new();

// "a.b.c.d/len" (len at most 32) or a bare address whose length follows its class (class E is
// refused). 1 on success, 0 otherwise; p is written only on success.
int prefix_ipv4_parse(const char *text, prefix_ipv4 *p);
// An IPv6 address with "/len" (at most 128) or bare (length 128). 1 or 0 as above.
int prefix_ipv6_parse(const char *text, prefix_ipv6 *p);

// Equal family (2 or 10), length and address bytes. 1 or 0.
int prefix_same(const prefix *a, const prefix *b);
// p lies inside network (families are not compared). 1 or 0.
int prefix_contains(const prefix *network, const prefix *p);

// Netmask of a length of at most 32, in network byte order.
void prefix_masklen_to_ipv4_mask(uint8_t length, uint32_t *mask);
// Length of a netmask in network byte order: leading 0xFF bytes, then the next byte up to its
// lowest set bit; later bytes are not looked at.
uint8_t prefix_ipv4_mask_to_masklen(uint32_t netmask);
// The address (network order) with its host bits under length set, then twelve 0xFF bytes.
void prefix_ipv4_last_address(uint32_t addr, uint8_t length, uint8_t out[16]);

// The system's inet_ntop: buf, or NULL for an unknown family or a short buffer.
const char *pal_inet_ntop(int family, const void *addr, char *buf, size_t size);

// "address/length" into out (PREFIX_STR_SIZE bytes); returns out.
char *prefix_to_str(const prefix *p, char *out);
// Kind 0 "address/length", kind 1 "address wildcard" (the mask with every byte inverted), into
// out (PREFIX_WILDCARD_STR_SIZE bytes). 0, or -1 without writing for another kind or family.
int prefix_to_str_wildcard(const filter_address *a, char *out);
// Equal family, length and kind, and equal address (kind 0) or address and mask (kind 1). 1 or 0.
int filter_address_same(const filter_address *a, const filter_address *b);
