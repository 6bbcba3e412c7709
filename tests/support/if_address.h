// Interfaces of a daemon's table with their addresses, as the interface daemon announces them,
// for unit tests that drive a daemon's code in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"

namespace testif {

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
