// Interface map: registration, sub-types, lookups by ifindex, by name and by name and type.
#include <algorithm>
#include <vector>

#include "dpl_kmod/dpl_hash.h"
#include "tests/dpl_kmod/kmod_fixture.h"

namespace kmod {
namespace {

using IfMap = Kmod;

TEST_F(IfMap, SubTypesFollowTheName)
{
    const struct {
        const char *name;
        uint32_t sub;
    } cases[] = {{"Vlan10", 8},  {"vlan0.5", 8}, {"po1", 12},    {"sa3", 12},
                 {"Tunnel0", 5}, {"eth0", 0},    {"tunnel1", 0}, {"p", 0}};
    for (const auto &c : cases) EXPECT_EQ(dpl_helper_get_if_sub_type(c.name), c.sub) << c.name;
}

TEST_F(IfMap, SecondRecordWithTheSameIfindexIsRefused)
{
    dpl_if *a = add_if("vlan0.1", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(add_if("vlan0.2", 1), nullptr);
    EXPECT_EQ(dpl_helper_if_get_by_ifindex(1), a);
    EXPECT_EQ(dpl_helper_if_get_by_name("vlan0.2"), nullptr);
}

TEST_F(IfMap, LookupsByNameTryTheTypesInOrder)
{
    dpl_if *ip = add_if("vlan0.1", 1, nullptr, DPL_IF_TYPE_IP);
    dpl_if *lb = add_if("lo1", 2, nullptr, DPL_IF_TYPE_LOOPBACK);
    dpl_if *rv = add_if("rv1", 3, nullptr, DPL_IF_TYPE_ROUTED_VLAN);
    ASSERT_TRUE(ip && lb && rv);
    EXPECT_EQ(dpl_helper_if_get_by_name("vlan0.1"), ip);
    EXPECT_EQ(dpl_helper_if_get_by_name("lo1"), lb);
    EXPECT_EQ(dpl_helper_if_get_by_name("rv1"), nullptr);  // type 7 is not among 1-6
    EXPECT_EQ(dpl_helper_if_get_by_name_type("rv1", DPL_IF_TYPE_ROUTED_VLAN), rv);
    EXPECT_EQ(dpl_helper_if_get_by_name_type("vlan0.1", DPL_IF_TYPE_LOOPBACK), nullptr);
    // Names compare over 32 characters at most.
    std::string longer(40, 'x');
    dpl_if *lg = add_if(longer, 4);
    ASSERT_NE(lg, nullptr);
    EXPECT_EQ(dpl_helper_if_get_by_name(longer.c_str()), lg);
    // The key spreads the 4,094 VLAN names of a bridge over the table's chains (a character sum
    // put them in a few hundred-long ones), and one name's types keep different keys.
    dpl_if probe{};
    std::vector<int> chain(DPL_HASH_DEFAULT_SIZE);
    for (int vid = 1; vid <= 4094; vid++) {
        std::snprintf(probe.name, sizeof(probe.name), "vlan0.%d", vid);
        probe.type = DPL_IF_TYPE_ROUTED_VLAN;
        chain[dpl_if_hash_make(&probe) % DPL_HASH_DEFAULT_SIZE]++;
    }
    EXPECT_LE(*std::max_element(chain.begin(), chain.end()), 16);
    probe.type = 2;
    uint32_t k2 = dpl_if_hash_make(&probe);
    probe.type = 3;
    EXPECT_NE(dpl_if_hash_make(&probe), k2);
}

TEST_F(IfMap, UnregisteredRecordIsGoneByNameAndIfindex)
{
    dpl_if *a = add_if("vlan0.1", 1);
    add_if("vlan0.2", 2);
    dpl_if probe{};
    probe.ifindex = 1;
    ks_write_lock_bh(&dpl_helper_rwlock);
    EXPECT_EQ(dpl_helper_if_map_unregister(&probe), 0);
    EXPECT_EQ(dpl_helper_if_map_unregister(&probe), -1);
    ks_write_unlock_bh(&dpl_helper_rwlock);
    (void)a;  // freed by the map
    EXPECT_EQ(dpl_helper_if_get_by_ifindex(1), nullptr);
    EXPECT_EQ(dpl_helper_if_get_by_name("vlan0.1"), nullptr);
    EXPECT_NE(dpl_helper_if_get_by_name("vlan0.2"), nullptr);
    // Ordered by ifindex as signed integers.
    add_if("neg", 0x80000000u);
    dpl_avl_node *first = dpl_avl_getnext(p_dpl_helper_if_map->helper_if_index_tree, nullptr);
    EXPECT_STREQ(static_cast<dpl_if *>(first->info)->name, "neg");
}

}  // namespace
}  // namespace kmod
