// Prefix tests shared by the route table and the filters: containment.
#include "lib/net/prefix.h"

#include <cstring>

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
