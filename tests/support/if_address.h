// Interfaces of a daemon's table with their addresses, as the interface daemon announces them,
// for unit tests that drive a daemon's code in-process.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"

namespace testif {

// "10.0.0.0/8" or "2001:db8::/32"; the family follows from the text. Host bits are kept.
inline prefix prefix_of(const std::string &text)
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

// The same in a block of the library's allocator, for tables and lists that free it.
inline prefix *prefix_new(const char *text)
{
    auto *p = static_cast<prefix *>(mfh_calloc(sizeof(prefix)));
    *p = prefix_of(text);
    return p;
}

// A connected address of ifp from prefix text, put into the interface's list only.
inline connected *connected_add(interface *ifp, const char *text)
{
    connected *c = connected_new();
    c->ifp = ifp;
    c->address = prefix_new(text);
    c->family = c->address->family;
    if_connected_insert(ifp, c);
    return c;
}

// The interface ifname of g's table, with ifindex and one address (prefix text, "10.0.0.5/24"
// or "2001:db8::5/64").
inline interface *own_address(lib_globals *g, const char *ifname, uint32_t ifindex,
                              const char *addr)
{
    interface *ifp = if_get_by_name(&g->ifm, ifname);
    ifp->ifindex = ifindex;
    if_index_table_add(g->ifm.ifindex_table, ifindex, ifp);
    connected *c = connected_new();
    c->ifp = ifp;
    c->address = static_cast<prefix *>(calloc(1, sizeof(prefix)));
    if (strchr(addr, ':') != nullptr)
        EXPECT_EQ(prefix_ipv6_parse(addr, c->address), 1) << addr;
    else
        EXPECT_EQ(prefix_ipv4_parse(addr, reinterpret_cast<prefix_ipv4 *>(c->address)), 1) << addr;
    c->family = c->address->family;
    if_connected_insert(ifp, c);
    return ifp;
}

}  // namespace testif
