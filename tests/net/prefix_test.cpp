// Prefix records: parsing with classful defaults, comparison, containment, netmasks, last
// address and the text forms, checked against the record layout byte by byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/net/prefix.h"
#include "tests/support/if_address.h"

namespace {

prefix P(const std::string &text)
{
    return testif::prefix_of(text);
}

TEST(PrefixContains, Cases)
{
    struct Case {
        const char *network, *p;
        int want;
    } cases[] = {
        {"10.0.0.0/8", "10.1.2.0/24", 1},
        {"10.0.0.0/8", "11.0.0.0/24", 0},
        {"10.1.2.0/24", "10.0.0.0/8", 0},  // shorter p never lies inside
        {"10.1.2.0/24", "10.1.2.0/24", 1},
        {"0.0.0.0/0", "192.0.2.1/32", 1},
        {"10.128.0.0/9", "10.192.0.0/10", 1},  // partial byte, equal under the mask
        {"10.128.0.0/9", "10.0.0.0/10", 0},    // partial byte, differs in the masked bit
        {"10.1.2.3/8", "10.9.9.9/16", 1},      // host bits of the network are ignored
        {"192.0.2.0/31", "192.0.2.1/32", 1},
        {"192.0.2.0/32", "192.0.2.1/32", 0},
        {"10.0.0.0/8", "a00::/16", 1},  // families are not compared
        {"2001:db8::/32", "2001:db8:1::/48", 1},
        {"2001:db8::/33", "2001:db8:8000::/48", 0},
        {"2001:db8::/33", "2001:db8:7fff::/48", 1},
        {"2001:db8::1/128", "2001:db8::1/128", 1},
        {"2001:db8::1/127", "2001:db8::/128", 1},
        {"2001:db8::2/127", "2001:db8::1/128", 0},
    };
    for (const Case &c : cases) {
        prefix n = P(c.network), p = P(c.p);
        EXPECT_EQ(c.want, prefix_contains(&n, &p)) << c.network << " vs " << c.p;
    }
}

// The 8-byte IPv4 record may be handed where a prefix is read; nothing beyond it is touched
// (ASan would report a read past the heap block).
TEST(PrefixContains, Ipv4RecordInPlaceOfPrefix)
{
    auto *net = static_cast<prefix_ipv4 *>(std::malloc(sizeof(prefix_ipv4)));
    auto *host = static_cast<prefix_ipv4 *>(std::malloc(sizeof(prefix_ipv4)));
    *net = {AF_PREFIX_INET, 32, htonl(0xC0000201)};
    *host = {AF_PREFIX_INET, 32, htonl(0xC0000201)};
    EXPECT_EQ(1,
              prefix_contains(reinterpret_cast<prefix *>(net), reinterpret_cast<prefix *>(host)));
    host->addr = htonl(0xC0000202);
    EXPECT_EQ(0,
              prefix_contains(reinterpret_cast<prefix *>(net), reinterpret_cast<prefix *>(host)));
    std::free(net);
    std::free(host);
}

// Bytes of an address text of either family ("10.0.0.1" or "2001:db8::1").
std::vector<uint8_t> A(const char *text)
{
    uint8_t b[16];
    bool v6 = std::strchr(text, ':') != nullptr;
    EXPECT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, text, b)) << text;
    return std::vector<uint8_t>(b, b + (v6 ? 16 : 4));
}

std::vector<uint8_t> Bytes(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

TEST(PrefixNew, ZeroedWithFamily)
{
    prefix_ipv4 *p4 = prefix_ipv4_new();
    prefix_ipv6 *p6 = prefix_ipv6_new();
    std::vector<uint8_t> want4(sizeof(prefix_ipv4), 0), want6(sizeof(prefix_ipv6), 0);
    want4[0] = 2;
    want6[0] = 10;
    EXPECT_EQ(want4, Bytes(p4, sizeof *p4));
    EXPECT_EQ(want6, Bytes(p6, sizeof *p6));
    std::free(p4);
    std::free(p6);
}

// Family at byte 0, length at byte 1, the address in network order from byte 4.
// A parse case: the text, the parser's result, and on success the length and address.
struct ParseCase {
    const char *text;
    int ok;
    uint8_t len;
    const char *addr;
};

// Parses into a record filled with 0xAA: on success the family, length and address bytes are
// written and nothing else; on failure the record is untouched.
template <typename Record, typename Parse>
void CheckParse(const ParseCase &c, uint8_t family, Parse parse)
{
    Record p;
    std::memset(&p, 0xAA, sizeof p);
    ASSERT_EQ(c.ok, parse(c.text, &p)) << c.text;
    std::vector<uint8_t> want(sizeof p, 0xAA);
    if (c.ok) {
        want[0] = family;
        want[1] = c.len;
        std::vector<uint8_t> a = A(c.addr);
        std::copy(a.begin(), a.end(), want.begin() + 4);
    }
    EXPECT_EQ(want, Bytes(&p, sizeof p)) << c.text;
}

TEST(PrefixParse, Ipv4)
{
    const ParseCase cases[] = {
        {"10.0.0.0", 1, 8, "10.0.0.0"},  // class A defaults
        {"10.1.0.0", 1, 32, "10.1.0.0"},
        {"0.0.0.0", 1, 8, "0.0.0.0"},
        {"172.16.0.0", 1, 16, "172.16.0.0"},  // class B
        {"172.16.0.1", 1, 32, "172.16.0.1"},
        {"192.168.1.0", 1, 24, "192.168.1.0"},  // class C
        {"192.168.1.1", 1, 32, "192.168.1.1"},
        {"224.0.0.0", 1, 32, "224.0.0.0"},  // class D is always a host
        {"224.0.0.1", 1, 32, "224.0.0.1"},
        {"240.0.0.1", 0, 0, nullptr},  // class E
        {"255.255.255.255", 0, 0, nullptr},
        {"10.1.2.3/24", 1, 24, "10.1.2.3"},  // host bits are kept
        {"10.0.0.0/32", 1, 32, "10.0.0.0"},
        {"240.0.0.1/4", 1, 4, "240.0.0.1"},  // an explicit length takes any class
        {"10.0.0.0/0", 1, 0, "10.0.0.0"},
        {"10.0.0.0/", 1, 0, "10.0.0.0"},  // no digits read as 0
        {"10.0.0.0/33", 0, 0, nullptr},
        {"10.0.0.0/264", 0, 0, nullptr},  // not taken modulo 256
        {"10.0.0.0/-1", 0, 0, nullptr},
        {"10.0.0", 0, 0, nullptr},  // dotted quads only
        {"256.0.0.1", 0, 0, nullptr},
        {"2001:db8::", 0, 0, nullptr},
        {"255.255.255.2555/8", 0, 0, nullptr},  // address text too long
        {"", 0, 0, nullptr},
    };
    for (const ParseCase &c : cases)
        ASSERT_NO_FATAL_FAILURE(CheckParse<prefix_ipv4>(c, 2, prefix_ipv4_parse));
}

TEST(PrefixParse, Ipv6)
{
    const ParseCase cases[] = {
        {"2001:db8::/32", 1, 32, "2001:db8::"},
        {"2001:db8::", 1, 128, "2001:db8::"},
        {"2001:db8::1/64", 1, 64, "2001:db8::1"},
        {"::/0", 1, 0, "::"},
        {"::/", 1, 0, "::"},
        {"::ffff:10.0.0.1", 1, 128, "::ffff:10.0.0.1"},
        {"2001:db8::/128", 1, 128, "2001:db8::"},
        {"2001:db8::/129", 0, 0, nullptr},
        {"2001:db8::/384", 0, 0, nullptr},
        {"10.0.0.0/8", 0, 0, nullptr},
        {"2001:db8:::1", 0, 0, nullptr},
        {"1111:2222:3333:4444:5555:6666:7777:8888:9999/64", 0, 0, nullptr},  // too long
    };
    for (const ParseCase &c : cases)
        ASSERT_NO_FATAL_FAILURE(CheckParse<prefix>(c, 10, prefix_ipv6_parse));
}

TEST(PrefixSame, Cases)
{
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"10.0.0.0/8", "10.0.0.0/8", 1},
        {"10.0.0.0/8", "10.0.0.0/9", 0},
        {"10.0.0.0/8", "10.0.0.1/8", 0},  // host bits count
        {"2001:db8::/32", "2001:db8::/32", 1},
        {"2001:db8::1/128", "2001:db8::2/128", 0},  // last byte
        {"10.0.0.0/8", "a00::/8", 0},               // same leading bytes, other family
    };
    for (const Case &c : cases) {
        prefix a = P(c.a), b = P(c.b);
        EXPECT_EQ(c.want, prefix_same(&a, &b)) << c.a << " vs " << c.b;
    }
    // Bytes past the family's address are not compared; an unknown family is never the same.
    prefix a = P("10.0.0.0/8"), b = a;
    b.addr[4] = 1;
    EXPECT_EQ(1, prefix_same(&a, &b));
    a.family = b.family = 0;
    EXPECT_EQ(0, prefix_same(&a, &b));
}

// The 8-byte IPv4 record stands for a prefix: only its 4 address bytes are read.
TEST(PrefixSame, Ipv4RecordInPlaceOfPrefix)
{
    prefix_ipv4 *a = prefix_ipv4_new();
    prefix_ipv4 *b = prefix_ipv4_new();
    ASSERT_EQ(1, prefix_ipv4_parse("192.0.2.0/24", a));
    ASSERT_EQ(1, prefix_ipv4_parse("192.0.2.0/24", b));
    EXPECT_EQ(1, prefix_same(reinterpret_cast<prefix *>(a), reinterpret_cast<prefix *>(b)));
    ASSERT_EQ(1, prefix_ipv4_parse("192.0.2.1/24", b));
    EXPECT_EQ(0, prefix_same(reinterpret_cast<prefix *>(a), reinterpret_cast<prefix *>(b)));
    std::free(a);
    std::free(b);
}

TEST(PrefixMask, LengthAndMask)
{
    struct Case {
        uint8_t len;
        const char *mask;
    } cases[] = {
        {0, "0.0.0.0"},          {1, "128.0.0.0"},      {8, "255.0.0.0"},
        {20, "255.255.240.0"},   {24, "255.255.255.0"}, {31, "255.255.255.254"},
        {32, "255.255.255.255"},
    };
    for (const Case &c : cases) {
        uint32_t mask = 0xDEADBEEF;
        prefix_masklen_to_ipv4_mask(c.len, &mask);
        EXPECT_EQ(A(c.mask), Bytes(&mask, 4)) << int{c.len};
        uint32_t netmask;
        inet_pton(AF_INET, c.mask, &netmask);
        EXPECT_EQ(c.len, prefix_ipv4_mask_to_masklen(netmask)) << c.mask;
    }
    for (uint8_t len = 0; len <= 32; len++) {
        uint32_t mask;
        prefix_masklen_to_ipv4_mask(len, &mask);
        EXPECT_EQ(len, prefix_ipv4_mask_to_masklen(mask));
    }
    // Not a netmask: the first byte that is not 0xFF counts up to its lowest set bit, and the
    // bytes after it are ignored.
    struct Odd {
        const char *mask;
        uint8_t len;
    } odd[] = {{"255.144.0.0", 12}, {"255.0.255.255", 8}, {"1.0.0.0", 8}, {"0.255.0.0", 0}};
    for (const Odd &o : odd) {
        uint32_t netmask;
        inet_pton(AF_INET, o.mask, &netmask);
        EXPECT_EQ(o.len, prefix_ipv4_mask_to_masklen(netmask)) << o.mask;
    }
}

// The host bits set, then twelve 0xFF bytes. A /32 reads nothing past the address (ASan).
TEST(PrefixMask, LastAddress)
{
    struct Case {
        const char *addr;
        uint8_t len;
        const char *last;
    } cases[] = {
        {"10.1.2.3", 8, "10.255.255.255"}, {"192.168.1.0", 24, "192.168.1.255"},
        {"10.1.2.3", 20, "10.1.15.255"},   {"192.0.2.7", 32, "192.0.2.7"},
        {"192.0.2.6", 31, "192.0.2.7"},    {"10.1.2.3", 0, "255.255.255.255"},
    };
    for (const Case &c : cases) {
        uint32_t addr;
        inet_pton(AF_INET, c.addr, &addr);
        uint8_t out[16] = {};
        prefix_ipv4_last_address(addr, c.len, out);
        std::vector<uint8_t> want = A(c.last);
        want.resize(16, 0xFF);
        EXPECT_EQ(want, Bytes(out, 16)) << c.addr << "/" << int{c.len};
    }
}

TEST(PrefixText, PrefixToStr)
{
    struct Case {
        const char *p, *text;
    } cases[] = {
        {"10.1.2.0/24", "10.1.2.0/24"},
        {"255.255.255.255/32", "255.255.255.255/32"},
        {"2001:db8::1/64", "2001:db8::1/64"},
        // 29 characters at most: the longest IPv6 texts are cut.
        {"2001:db8:1234:5678:9abc:def0:1234:5678/128", "2001:db8:1234:5678:9abc:def0:"},
    };
    for (const Case &c : cases) {
        prefix p = P(c.p);
        char out[PREFIX_STR_SIZE];
        EXPECT_STREQ(c.text, prefix_to_str(&p, out));
    }
    // pal_inet_ntop: the buffer, or NULL when it is too short or the family unknown.
    char buf[9];
    std::vector<uint8_t> a = A("10.0.0.1");
    EXPECT_EQ(buf, pal_inet_ntop(AF_INET, a.data(), buf, sizeof buf));
    EXPECT_STREQ("10.0.0.1", buf);
    EXPECT_EQ(nullptr, pal_inet_ntop(AF_INET, a.data(), buf, 8));
    EXPECT_EQ(nullptr, pal_inet_ntop(0, a.data(), buf, sizeof buf));
}

// Builds an access-list address record from its bytes as the layout gives them: family,
// length, kind, one byte of padding, the address, then the mask right after the address.
filter_address F(uint8_t kind, uint8_t len, const char *addr, const char *mask)
{
    std::vector<uint8_t> a = A(addr), m = A(mask);
    std::vector<uint8_t> raw(sizeof(filter_address), 0);
    raw[0] = a.size() == 16 ? 10 : 2;
    raw[1] = len;
    raw[2] = kind;
    std::copy(a.begin(), a.end(), raw.begin() + 4);
    std::copy(m.begin(), m.end(), raw.begin() + 4 + static_cast<long>(a.size()));
    filter_address f;
    std::memcpy(&f, raw.data(), sizeof f);
    return f;
}

TEST(PrefixText, Wildcard)
{
    struct Case {
        filter_address f;
        const char *text;  // nullptr: refused, nothing written
    } cases[] = {
        {F(1, 24, "10.0.0.0", "255.255.255.0"), "10.0.0.0 0.0.0.255"},
        {F(1, 0, "192.0.2.1", "255.255.255.255"), "192.0.2.1 0.0.0.0"},
        {F(0, 8, "10.0.0.0", "255.0.0.0"), "10.0.0.0/8"},
        {F(0, 32, "2001:db8::", "ffff:ffff::"), "2001:db8::/32"},
        {F(1, 0, "2001:db8::", "ffff:ffff::"), "2001:db8:: ::ffff:ffff:ffff:ffff:ffff:ffff"},
        {F(2, 8, "10.0.0.0", "255.0.0.0"), nullptr},
    };
    for (const Case &c : cases) {
        char out[PREFIX_WILDCARD_STR_SIZE] = "untouched";
        EXPECT_EQ(c.text ? 0 : -1, prefix_to_str_wildcard(&c.f, out));
        EXPECT_STREQ(c.text ? c.text : "untouched", out);
    }
}

TEST(PrefixText, FilterAddressSame)
{
    filter_address other_family = F(1, 24, "10.0.0.0", "255.255.255.0");
    other_family.family = 0;
    filter_address v4_tail = F(1, 24, "10.0.0.0", "255.255.255.0");
    v4_tail.u.ipv6.addr[10] = 7;  // past the IPv4 address and mask
    struct Case {
        filter_address a, b;
        int want;
    } cases[] = {
        {F(1, 24, "10.0.0.0", "255.255.255.0"), F(1, 24, "10.0.0.0", "255.255.255.0"), 1},
        {F(1, 24, "10.0.0.0", "255.255.255.0"), F(1, 24, "10.0.0.0", "255.255.0.0"), 0},
        {F(1, 24, "10.0.0.0", "255.255.255.0"), F(1, 24, "10.0.0.1", "255.255.255.0"), 0},
        {F(1, 24, "10.0.0.0", "255.255.255.0"), F(0, 24, "10.0.0.0", "255.255.255.0"), 0},
        {F(1, 24, "10.0.0.0", "255.255.255.0"), F(1, 16, "10.0.0.0", "255.255.255.0"), 0},
        {F(0, 8, "10.0.0.0", "255.0.0.0"), F(0, 8, "10.0.0.0", "0.0.0.0"), 1},  // mask ignored
        {F(1, 24, "10.0.0.0", "255.255.255.0"), v4_tail, 1},
        {F(1, 0, "2001:db8::", "ffff::1"), F(1, 0, "2001:db8::", "ffff::1"), 1},
        {F(1, 0, "2001:db8::", "ffff::1"), F(1, 0, "2001:db8::", "ffff::"), 0},  // last byte
        {F(2, 8, "10.0.0.0", "255.0.0.0"), F(2, 8, "10.0.0.0", "255.0.0.0"), 0},
        {other_family, other_family, 0},
    };
    int row = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, filter_address_same(&c.a, &c.b)) << "row " << row;
        row++;
    }
}

}  // namespace
