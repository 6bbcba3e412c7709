// Prefix records: constructors, parsing with classful defaults, comparison and containment,
// netmask conversions and the text forms of prefixes and access-list addresses.
#include "lib/net/prefix.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"
#include "lib/net/lib_printf.h"

namespace {

size_t family_addr_len(uint8_t family)
{
    return family == AF_PREFIX_INET6 ? 16 : 4;
}

// Splits "address/length": the address text goes to addr (NUL-terminated; refused when it does
// not fit), the length is what strtoul reads after the '/' (no digits give 0). Returns -1 when
// refused, else 1 with a '/' and 0 without.
int split_prefix_text(const char *text, char *addr, size_t addr_size, unsigned long *length)
{
    const char *slash = std::strchr(text, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - text) : std::strlen(text);
    if (n >= addr_size) return -1;
    std::memcpy(addr, text, n);
    addr[n] = '\0';
    if (slash == nullptr) return 0;
    *length = std::strtoul(slash + 1, nullptr, 10);
    return 1;
}

// Default length of a bare IPv4 address (host byte order) by its class; 0 refuses class E.
uint8_t ipv4_classful_length(uint32_t a)
{
    if ((a & 0x80000000u) == 0) return (a & 0x00FFFFFFu) == 0 ? 8 : 32;         // A
    if ((a & 0xC0000000u) == 0x80000000u) return (a & 0xFFFFu) == 0 ? 16 : 32;  // B
    if ((a & 0xE0000000u) == 0xC0000000u) return (a & 0xFFu) == 0 ? 24 : 32;    // C
    if ((a & 0xF0000000u) == 0xE0000000u) return 32;                            // D
    return 0;                                                                   // E
}

}  // namespace

prefix_ipv4 *prefix_ipv4_new()
{
    void *mem = mfh_malloc(MTYPE_PREFIX, sizeof(prefix_ipv4));
    auto *p = new (mem) prefix_ipv4{};
    p->family = AF_PREFIX_INET;
    return p;
}

prefix_ipv6 *prefix_ipv6_new()
{
    void *mem = mfh_malloc(MTYPE_PREFIX, sizeof(prefix_ipv6));
    auto *p = new (mem) prefix_ipv6{};
    p->family = AF_PREFIX_INET6;
    return p;
}

int prefix_ipv4_parse(const char *text, prefix_ipv4 *p)
{
    char addr_text[INET_ADDRSTRLEN];
    unsigned long length = 0;
    uint32_t addr;
    int slash = split_prefix_text(text, addr_text, sizeof addr_text, &length);
    if (slash < 0 || inet_pton(AF_INET, addr_text, &addr) != 1) return 0;
    if (slash == 0) {
        length = ipv4_classful_length(ntohl(addr));
        if (length == 0) return 0;  // class E
    }
    if (length > 32) return 0;
    p->family = AF_PREFIX_INET;
    p->prefixlen = static_cast<uint8_t>(length);
    p->addr = addr;
    return 1;
}

int prefix_ipv6_parse(const char *text, prefix_ipv6 *p)
{
    char addr_text[INET6_ADDRSTRLEN];
    unsigned long length = 128;
    uint8_t addr[16];
    int slash = split_prefix_text(text, addr_text, sizeof addr_text, &length);
    if (slash < 0 || inet_pton(AF_INET6, addr_text, addr) != 1) return 0;
    if (length > 128) return 0;
    p->family = AF_PREFIX_INET6;
    p->prefixlen = static_cast<uint8_t>(length);
    std::memcpy(p->addr, addr, sizeof addr);
    return 1;
}

// Only the address bytes of the family are read, so a prefix_ipv4 may stand for a.
int prefix_same(const prefix *a, const prefix *b)
{
    if (a->family != b->family || a->prefixlen != b->prefixlen) return 0;
    if (a->family != AF_PREFIX_INET && a->family != AF_PREFIX_INET6) return 0;
    return std::memcmp(a->addr, b->addr, family_addr_len(a->family)) == 0;
}

int prefix_contains(const prefix *network, const prefix *p)
{
    if (p->prefixlen < network->prefixlen) return 0;
    // A length above 128 cannot name more than the 16 address bytes there are.
    unsigned len = network->prefixlen > 128 ? 128 : network->prefixlen;
    unsigned whole = len / 8;
    unsigned bits = len % 8;
    if (std::memcmp(network->addr, p->addr, whole) != 0) return 0;
    if (bits != 0 && ((network->addr[whole] ^ p->addr[whole]) & prefix_maskbit[bits]) != 0)
        return 0;
    return 1;
}

void prefix_masklen_to_ipv4_mask(uint8_t length, uint32_t *mask)
{
    LIB_ASSERT(length <= 32);
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memset(bytes, 0xFF, length / 8);
    if (length % 8 != 0) bytes[length / 8] = prefix_maskbit[length % 8];
    std::memcpy(mask, bytes, sizeof bytes);
}

uint8_t prefix_ipv4_mask_to_masklen(uint32_t netmask)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &netmask, sizeof bytes);
    unsigned i = 0;
    while (i < 4 && bytes[i] == 0xFF) i++;
    uint8_t len = static_cast<uint8_t>(8 * i);
    if (i < 4) {
        // Shifts left until the byte is 0: its bits up to and including the lowest set one.
        for (uint8_t b = bytes[i]; b != 0; b = static_cast<uint8_t>(b << 1)) len++;
    }
    return len;
}

void prefix_ipv4_last_address(uint32_t addr, uint8_t length, uint8_t out[16])
{
    uint8_t bytes[4];
    std::memcpy(bytes, &addr, sizeof bytes);
    unsigned len = length > 32 ? 32 : length;
    std::memset(out, 0xFF, 16);
    std::memcpy(out, bytes, len / 8);
    // A /32 has no partial byte: the byte after the address is not read.
    if (len / 8 < 4) out[len / 8] = static_cast<uint8_t>(bytes[len / 8] | ~prefix_maskbit[len % 8]);
}

const char *pal_inet_ntop(int family, const void *addr, char *buf, size_t size)
{
    return inet_ntop(family, addr, buf, static_cast<socklen_t>(size));
}

char *prefix_to_str(const prefix *p, char *out)
{
    char addr_text[INET6_ADDRSTRLEN];
    if (pal_inet_ntop(p->family, p->addr, addr_text, sizeof addr_text) == nullptr)
        addr_text[0] = '\0';  // unknown family: the length alone
    lib_snprintf(out, PREFIX_STR_SIZE, "%s/%d", addr_text, p->prefixlen);
    return out;
}

int prefix_to_str_wildcard(const filter_address *a, char *out)
{
    if (a->family != AF_PREFIX_INET && a->family != AF_PREFIX_INET6) return -1;
    if (a->kind != FILTER_ADDRESS_PREFIX && a->kind != FILTER_ADDRESS_MASK) return -1;
    const bool v6 = a->family == AF_PREFIX_INET6;
    const uint8_t *addr = v6 ? a->u.ipv6.addr : a->u.ipv4.addr;
    char addr_text[INET6_ADDRSTRLEN];
    pal_inet_ntop(a->family, addr, addr_text, sizeof addr_text);
    if (a->kind == FILTER_ADDRESS_PREFIX) {
        lib_snprintf(out, PREFIX_WILDCARD_STR_SIZE, "%s/%d", addr_text, a->prefixlen);
        return 0;
    }
    const uint8_t *mask = v6 ? a->u.ipv6.mask : a->u.ipv4.mask;
    uint8_t wildcard[16];
    size_t n = family_addr_len(a->family);
    for (size_t i = 0; i < n; i++) wildcard[i] = static_cast<uint8_t>(~mask[i]);
    char wildcard_text[INET6_ADDRSTRLEN];
    pal_inet_ntop(a->family, wildcard, wildcard_text, sizeof wildcard_text);
    lib_snprintf(out, PREFIX_WILDCARD_STR_SIZE, "%s%c%s", addr_text, ' ', wildcard_text);
    return 0;
}

int filter_address_same(const filter_address *a, const filter_address *b)
{
    if (a->family != b->family || a->prefixlen != b->prefixlen || a->kind != b->kind) return 0;
    if (a->family != AF_PREFIX_INET && a->family != AF_PREFIX_INET6) return 0;
    const bool v6 = a->family == AF_PREFIX_INET6;
    const size_t n = family_addr_len(a->family);
    const uint8_t *addr_a = v6 ? a->u.ipv6.addr : a->u.ipv4.addr;
    const uint8_t *addr_b = v6 ? b->u.ipv6.addr : b->u.ipv4.addr;
    if (a->kind == FILTER_ADDRESS_PREFIX) return std::memcmp(addr_a, addr_b, n) == 0;
    if (a->kind != FILTER_ADDRESS_MASK) return 0;
    const uint8_t *mask_a = v6 ? a->u.ipv6.mask : a->u.ipv4.mask;
    const uint8_t *mask_b = v6 ? b->u.ipv6.mask : b->u.ipv4.mask;
    return std::memcmp(addr_a, addr_b, n) == 0 && std::memcmp(mask_a, mask_b, n) == 0;
}
