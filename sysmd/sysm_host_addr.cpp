// Server-address validation shared by the NTP, syslog, TACACS+ and RADIUS host commands, and the
// management address the AAA code uses as the switch's own.
#include "sysmd/sysm_host_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

bool ends_part(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n';
}

// The order matters: inet_pton first proves the text is a plain dotted address, then range checks
// run on the host-order value, and last comes the lookup among the switch's own addresses.
int ipv4_rules(lib_globals *g, const char *text)
{
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return SYSM_INVALID_IPV4_HOST;
    uint32_t h = ntohl(a.s_addr);
    if (h == 0 || (h >> 29) == 7 || (h >> 24) == 127) return SYSM_INVALID_IPV4_HOST;
    // Dotted form: 4 parts of 1-3 digits, each below 256.
    const char *p = text;
    int parts = 0, dots = 0;
    for (;;) {
        int len = 0, value = 0;
        while (!ends_part(*p) && *p != '.') {
            if (*p < '0' || *p > '9') return SYSM_INVALID_IPV4_HOST;
            value = value * 10 + (*p - '0');
            // The three-digit cap also bounds value at 999, so the multiplication cannot overflow.
            if (++len > 3) return SYSM_INVALID_IPV4_HOST;
            p++;
        }
        if (len == 0 || value > 255) return SYSM_INVALID_IPV4_HOST;
        parts++;
        if (*p != '.') break;
        if (++dots > 3) return SYSM_INVALID_IPV4_HOST;
        p++;
    }
    if (parts < 4) return SYSM_INVALID_IPV4_HOST;
    // a still holds network order, as h was a separate copy. Without an interface table the
    // own-address test is skipped and the address is accepted.
    if (g != nullptr && g->ifm.ifindex_table != nullptr &&
        if_lookup_by_ipv4_address(g->ifm.ifindex_table, reinterpret_cast<uint8_t *>(&a.s_addr)))
        return SYSM_LOCAL_IP_ADDRESS;
    return 0;
}

int ipv6_rules(lib_globals *g, const char *text, const prefix_ipv6 &p6)
{
    if (ends_part(text[0])) return SYSM_INVALID_IPV6_HOST;
    size_t run = strspn(text, "0123456789abcdefABCDEF:.%");
    if (!ends_part(text[run])) return SYSM_INVALID_IPV6_HOST;
    if (run >= 52) return SYSM_INVALID_IPV6_HOST;
    static const uint8_t zero[16] = {};
    // Refuses the unspecified address :: and multicast, ff00::/8.
    if (memcmp(p6.addr, zero, 16) == 0 || p6.addr[0] == 0xFF) return SYSM_INVALID_IPV6_HOST;
    if (g != nullptr && g->ifm.ifindex_table != nullptr &&
        if_lookup_by_ipv6_address(g->ifm.ifindex_table, p6.addr))
        return SYSM_LOCAL_IP_ADDRESS;
    // The address may be followed by a blank instead of the terminator, so inet_pton gets a
    // terminated copy of just the run.
    std::string copy(text, run);
    in6_addr a6;
    return inet_pton(AF_INET6, copy.c_str(), &a6) == 1 ? 0 : SYSM_INVALID_IPV6_HOST;
}

int hostname_rules(const char *text)
{
    unsigned char first = static_cast<unsigned char>(text[0]);
    // Text with a leading digit that neither address parser took ends here and is never accepted
    // as a name.
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return SYSM_INVALID_HOST;
    if (strlen(text) > SYSM_HOSTNAME_MAX) return SYSM_HOSTNAME_EXCEEDED_LENGTH;
    if (!word_is_clean(text)) return SYSM_INVALID_HOST;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char c = *p;
        if (c >= 0x80) continue;
        bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                     (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
        if (punct && c != '-' && c != '.' && c != '_') return SYSM_INVALID_HOST;
    }
    return 0;
}

}  // namespace

// The first parser that accepts the text decides which rules apply, and their verdict is final: a
// refused address is not retried as a host name.
int sysm_host_address_validate(const char *text)
{
    lib_globals *g = sysm_gp != nullptr ? sysm_gp->lg : nullptr;
    if (text == nullptr) return SYSM_INVALID_HOST;
    prefix_ipv4 p4;
    if (prefix_ipv4_parse(text, &p4) == 1) return ipv4_rules(g, text);
    prefix_ipv6 p6;
    if (prefix_ipv6_parse(text, &p6) == 1) return ipv6_rules(g, text, p6);
    return hostname_rules(text);
}

int sysm_mgmt_vlan_address(uint8_t out[4])
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return RESULT_ERROR;
    // Zero doubles as "none found", since only N above 0 is accepted; addr is read only once best
    // is set.
    long best = 0;
    uint8_t addr[4];
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_name == nullptr)
            continue;
        if (strncmp(i->ifa_name, "vlan0.", 6) != 0) continue;
        char *end = nullptr;
        long n = strtol(i->ifa_name + 6, &end, 10);
        // The whole suffix must be a number. With vlan0.1, vlan0.20 and vlan0.3 listed in that
        // order, best goes 1, 20 and stays 20; for several addresses on one VLAN the first listed
        // is kept.
        if (end == i->ifa_name + 6 || *end != '\0' || n <= 0 || n <= best) continue;
        best = n;
        memcpy(addr, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
    }
    freeifaddrs(list);
    if (best == 0) return RESULT_ERROR;
    memcpy(out, addr, 4);
    return 0;
}
