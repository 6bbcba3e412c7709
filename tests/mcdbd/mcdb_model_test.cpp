// The multicast database's model: su-ids and VLAN interface names, bridge and instance lookups,
// VLAN configurations, VR 0's master, and the port bitmaps.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "tests/support/mcdb_fixture.h"

namespace {

using mcdbtest::model;

TEST(McdbModel, SuIdAndVlanInterfaceNames)
{
    struct {
        const char *name;
        int rc;
        uint32_t bridge;
        uint16_t vid;
        uint32_t su_id;
    } cases[] = {
        {"vlan1.10", 0, 1, 10, (1u << 24) | (10u << 12) | 10u},
        {"vlan12.4094", 0, 12, 4094, (12u << 24) | (4094u << 12) | 4094u},
        {"vlan0.1", 0, 0, 1, (1u << 12) | 1u},
        {"ge1", -1, 0, 0, 0},
        {"svlan1.5", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t bridge = 0;
        uint16_t vid = 0;
        EXPECT_EQ(mcdb_vlan_if_name_parse(c.name, &bridge, &vid), c.rc) << c.name;
        EXPECT_EQ(mcdb_vlan_if_su_id(c.name), c.su_id) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(bridge, c.bridge) << c.name;
            EXPECT_EQ(vid, c.vid) << c.name;
            EXPECT_EQ(mcdb_su_id_vid(c.su_id), c.vid);
            EXPECT_EQ(mcdb_su_id_bridge(c.su_id), c.bridge);
        }
    }

    mcdb_bridge b{};
    char name[40];
    struct {
        const char *bridge;
        uint8_t type;
        const char *want;
    } forms[] = {{"3", 1, "vlan3.20"},         {"3", 12, "vlan3.20"},
                 {"3", 6, "svlan3.20"},        {"3", 98, "svlan3.20"},
                 {"backbone", 1, "svlanb.20"}, {"backbone9", 29, "svlanb.20"}};
    for (const auto &f : forms) {
        strcpy(b.name, f.bridge);
        b.type = f.type;
        mcdb_vlan_if_name(name, sizeof name, &b, 20);
        EXPECT_STREQ(name, f.want) << f.bridge << " type " << int(f.type);
    }
}

TEST(McdbModel, VlanMembersStayInIfindexOrder)
{
    // Added out of order, across the array's growth; a second port with a known ifindex is
    // refused; removal and lookup go by ifindex.
    const uint32_t order[] = {5007, 5001, 5012, 5003, 5005, 5009, 5002};
    interface ports[7]{};
    mcdb_port_set set{};
    for (int i = 0; i < 7; i++) {
        ports[i].ifindex = order[i];
        EXPECT_EQ(mcdb_port_set_add(&set, &ports[i]), 0);
    }
    interface twin {
    };
    twin.ifindex = 5003;
    EXPECT_EQ(mcdb_port_set_add(&set, &twin), -1);
    ASSERT_EQ(set.count, 7u);
    for (uint32_t i = 1; i < set.count; i++) EXPECT_LT(set.at[i - 1]->ifindex, set.at[i]->ifindex);
    EXPECT_EQ(mcdb_port_set_find(&set, 5003), &ports[3]);
    EXPECT_EQ(mcdb_port_set_remove(&set, &twin), 0);  // by ifindex, as the tree's key was
    EXPECT_EQ(mcdb_port_set_find(&set, 5003), nullptr);
    EXPECT_EQ(mcdb_port_set_remove(&set, &twin), -1);
    EXPECT_EQ(mcdb_port_set_find(&set, 4000), nullptr);
    EXPECT_EQ(mcdb_port_set_find(&set, 6000), nullptr);
    const uint32_t left[] = {5001, 5002, 5005, 5007, 5009, 5012};
    ASSERT_EQ(set.count, 6u);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(set.at[i]->ifindex, left[i]);
    mcdb_port_set_clear(&set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(mcdb_port_set_find(&set, 5001), nullptr);
}

TEST(McdbModel, BridgeNamesCompareOverSixteenCharacters)
{
    model m;
    strcpy(m.bridge->name, "0123456789abcdef");
    EXPECT_EQ(mcdb_bridge_lookup(&m.master, "0123456789abcdefXYZ"), m.bridge);
    EXPECT_EQ(mcdb_bridge_lookup(&m.master, "0123456789abcdeX"), nullptr);
    EXPECT_EQ(mcdb_bridge_lookup(nullptr, "1"), nullptr);
}

TEST(McdbModel, InstancesAreMadeOnceAndPortsStartNotForwarding)
{
    model m;
    mcdb_bridge_instance *i5 = mcdb_get_br_instance(m.bridge, 5);
    ASSERT_NE(i5, nullptr);
    EXPECT_EQ(i5->bridge, m.bridge);
    EXPECT_EQ(mcdb_get_br_instance(m.bridge, 5), i5);
    EXPECT_EQ(mcdb_br_instance_lookup(m.bridge, 0)->id, 0);
    EXPECT_EQ(m.bridge->instances->count, 2u);

    l2port *p = &m.l2ports[0];
    EXPECT_EQ(mcdb_port_instance_lookup(p, 5), nullptr);
    port_inst *pi = mcdb_get_port_instance(p, 5);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->state, 0);
    EXPECT_EQ(mcdb_get_port_instance(p, 5), pi);
    EXPECT_EQ(mcdb_port_instance_lookup(p, 5), pi);

    EXPECT_EQ(mcdb_bridge_port_lookup(m.bridge, 5003), &m.port_l2if[2]);
    EXPECT_EQ(mcdb_bridge_port_lookup(m.bridge, 9), nullptr);
    EXPECT_EQ(mcdb_vlan_member_lookup(m.vlan, 5004), m.port(3));
    EXPECT_TRUE(l2port_vlan_test(p, 10));
    l2port_vlan_clear(p, 10);
    EXPECT_FALSE(l2port_vlan_test(p, 10));
    EXPECT_EQ(p->vlan_map[0], 0u);
    l2port_vlan_set(p, 4095);
    EXPECT_EQ(p->vlan_map[127], 0x80000000u);
}

TEST(McdbModel, VlanConfigurationsStartDisabledAndDeleteQuietly)
{
    mcdb_master master{};
    mcdb_vlan_config *vc = mcdb_get_vlan_config(&master, 1, 10);
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->flags, 0x000A);
    EXPECT_EQ(vc->vid, 10);
    EXPECT_EQ(mcdb_get_vlan_config(&master, 1, 10), vc);
    EXPECT_NE(mcdb_get_vlan_config(&master, 2, 10), vc);
    EXPECT_EQ(master.bridge_configs->count, 2u);
    ASSERT_NE(mcdb_bridge_config_lookup(master.bridge_configs, 1), nullptr);
    EXPECT_EQ(mcdb_bridge_config_lookup(master.bridge_configs, 1)->vlans->count, 1u);

    mcdb_delete_vlan_config(&master, 1, 11);  // absent vid: nothing
    mcdb_delete_vlan_config(&master, 7, 10);  // absent bridge: nothing
    mcdb_delete_vlan_config(nullptr, 1, 10);
    EXPECT_EQ(mcdb_bridge_config_lookup(master.bridge_configs, 1)->vlans->count, 1u);

    avl_create(&vc->mrouters, mcdb_mrouter_name_cmp);
    avl_insert(vc->mrouters, mfh_strdup(0, "ge1"));
    mcdb_delete_vlan_config(&master, 1, 10);
    EXPECT_EQ(mcdb_bridge_config_lookup(master.bridge_configs, 1)->vlans->count, 0u);
    mcdb_delete_vlan_config(&master, 2, 10);

    while (master.bridge_configs->head) {
        auto *bc = static_cast<mcdb_bridge_config *>(master.bridge_configs->head->data);
        avl_destroy(&bc->vlans, nullptr);
        list_remove_data(master.bridge_configs, bc);
        free(bc);
    }
    list_free(master.bridge_configs);
}

TEST(McdbModel, MasterOfVrZeroIsMadeOnceAndFreed)
{
    lib_globals *g = lib_globals_create("mcdbd");
    ASSERT_NE(g, nullptr);
    vr *v = vr_get_or_create(g, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(mcdb_master_init(g), 0);
    auto *m = static_cast<mcdb_master *>(v->proto);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vr, v);
    EXPECT_EQ(m->globals, g);
    EXPECT_NE(m->bridges, nullptr);
    EXPECT_EQ(mcdb_master_init(g), 0);
    EXPECT_EQ(v->proto, m);
    if (lib_globals_process == g) {
        EXPECT_EQ(mcdb_current_master(), m);
    }
    ASSERT_NE(mcdb_get_vlan_config(m, 1, 10), nullptr);
    mcdb_master_finish(g);
    EXPECT_EQ(v->proto, nullptr);
    lib_globals_finish(g);
}

TEST(McdbModel, PortBitmapNumbersPortsFromIfindex137)
{
    struct {
        uint32_t ifindex;
        int rc;
        int byte;
        uint8_t bits;
    } cases[] = {
        {137, 0, 0, 0x80},  // port 1: most significant bit of byte 0
        {144, 0, 0, 0x01},  // port 8
        {145, 0, 1, 0x80},  // port 9
        {200, 0, 7, 0x01},  // port 64: the last bit of the map
        {136, -1, 0, 0},    // port 0: left out
        {201, -1, 0, 0},    // port 65: left out, nothing written past the map
        {392, -1, 0, 0},    // (392 + 120) & 0xff = 0
        {393, 0, 0, 0x80},  // wraps to port 1
    };
    for (const auto &c : cases) {
        mcdb_port_map_entry e{};
        EXPECT_EQ(mcdb_port_map_set(&e, c.ifindex), c.rc) << c.ifindex;
        uint8_t want[8] = {};
        if (c.rc == 0) want[c.byte] = c.bits;
        EXPECT_EQ(memcmp(e.map, want, 8), 0) << c.ifindex;
    }
}

TEST(McdbModel, PortBitmapEntriesAreOrderedAndAggregatesSetTheirMembers)
{
    using mcdbtest::ip;
    mcdb_port_map_table *t = mcdb_port_map_table_new();
    mcdb_port_map_entry *a = mcdb_port_map_entry_get(t, 20, ip(239, 1, 1, 1));
    mcdb_port_map_entry *b = mcdb_port_map_entry_get(t, 10, ip(239, 1, 1, 2));
    mcdb_port_map_entry *c = mcdb_port_map_entry_get(t, 10, ip(225, 0, 0, 9));
    EXPECT_EQ(mcdb_port_map_entry_get(t, 20, ip(239, 1, 1, 1)), a);
    list *entries = t->entries;
    ASSERT_EQ(entries->count, 3u);
    EXPECT_EQ(entries->head->data, c);
    EXPECT_EQ(entries->head->next->data, b);
    EXPECT_EQ(entries->tail->data, a);
    // Followed by key: the next in order, none after the last or for a key not in the table.
    EXPECT_EQ(mcdb_port_map_entry_after(t, 10, ip(225, 0, 0, 9)), b);
    EXPECT_EQ(mcdb_port_map_entry_after(t, 10, ip(239, 1, 1, 2)), a);
    EXPECT_EQ(mcdb_port_map_entry_after(t, 20, ip(239, 1, 1, 1)), nullptr);
    EXPECT_EQ(mcdb_port_map_entry_after(t, 10, ip(239, 1, 1, 1)), nullptr);

    interface po {
    };
    strcpy(po.name, "po1");
    l2if pl{};
    pl.agg_members = list_new();
    list_append(pl.agg_members, reinterpret_cast<void *>(uintptr_t{138}));
    list_append(pl.agg_members, reinterpret_cast<void *>(uintptr_t{146}));
    po.info = &pl;
    po.ifindex = 170;
    EXPECT_EQ(mcdb_port_map_add_port(a, &po), 0);
    EXPECT_EQ(a->map[0], 0x40);
    EXPECT_EQ(a->map[1], 0x40);

    list_free(pl.agg_members);
    mcdb_port_map_table_free(t);
}

TEST(McdbModel, PortMapTableKeepsKeyOrderForAnyInsertionOrder)
{
    // Keys inserted in a shuffled order, each several times: the list holds each once, in
    // (VLAN id, group as an unsigned number) order, and each entry is followed by the next.
    std::vector<std::pair<uint16_t, uint32_t>> keys;
    for (uint16_t vid : {4094, 1, 10, 300})
        for (uint32_t host : {0xEFFFFFFFu, 0xE0000001u, 0xE1020304u, 0xEF010101u, 0x01000000u})
            keys.emplace_back(vid, htonl(host));
    std::vector<std::pair<uint16_t, uint32_t>> order = keys;
    for (int i = 0; i < 3; i++) order.insert(order.end(), keys.begin(), keys.end());
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    mcdb_port_map_table *t = mcdb_port_map_table_new();
    for (auto [vid, group] : order) mcdb_port_map_entry_get(t, vid, group);
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : ntohl(a.second) < ntohl(b.second);
    });
    ASSERT_EQ(t->entries->count, keys.size());
    size_t i = 0;
    for (list_node *n = t->entries->head; n; n = n->next, i++) {
        auto *e = static_cast<mcdb_port_map_entry *>(n->data);
        EXPECT_EQ(e->vid, keys[i].first) << i;
        EXPECT_EQ(e->group, keys[i].second) << i;
        EXPECT_EQ(mcdb_port_map_entry_after(t, e->vid, e->group), n->next ? n->next->data : nullptr)
            << i;
    }
    mcdb_port_map_table_free(t);
}

}  // namespace
