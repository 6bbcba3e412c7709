// The host-order byte tables of wire_check.c on this (little-endian) host; the same tables
// run cross-built on big-endian MIPS in the test dpl_kmod.big_endian_tables.
#include <gtest/gtest.h>

#include "tests/dpl_kmod/wire_check.h"

TEST(DplWire, HostOrderByteTables)
{
    EXPECT_EQ(dpl_wire_check(), 0);
}

TEST(DplWire, PacketPrintersAndFilters)
{
    EXPECT_EQ(dpl_debug_check(), 0);
}
