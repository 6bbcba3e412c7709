// Prefix containment: whole bytes, the partial byte under its mask, host bits and families.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/net/prefix.h"

namespace {

// "10.0.0.0/8" or "2001:db8::/32"; the family follows from the text. Host bits are kept.
prefix P(const std::string &text)
{
    prefix p{};
    size_t slash = text.find('/');
    std::string addr = text.substr(0, slash);
    bool v6 = addr.find(':') != std::string::npos;
    p.family = v6 ? AF_PREFIX_INET6 : AF_PREFIX_INET;
    EXPECT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, addr.c_str(), p.addr)) << text;
    p.prefixlen = static_cast<uint8_t>(std::atoi(text.c_str() + slash + 1));
    return p;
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

}  // namespace
