// Forwarding group and source records driven by membership events, with no data-plane process:
// which records the Include/Exclude actions keep, and their refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/ds/ptree.h"
#include "tests/support/mcdb_fixture.h"

namespace {

using mcdbtest::ip;
using namespace mcdbtest::addrs;
using mcdbtest::model;

// Tells only whether the record exists, not whether its present mark is set.
bool has_source(mcdb_grec *g, uint32_t s)
{
    return mcdb_srec_lookup(g, s) != nullptr;
}

TEST(McdbFib, IncludeListsAreMergedSourceBySource)
{
    model m;
    EXPECT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1, S2}), 0);
    mcdb_grec *g = m.grec(0, G);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mode, MCDB_FILTER_INCLUDE);
    EXPECT_EQ(g->source_count, 2u);
    EXPECT_EQ(mcdb_grec_group(g), G);
    EXPECT_EQ(mcdb_grec_su_id(g), mcdbtest::kSuId);

    // The new list replaces the old one: S1 goes, S2 stays and S3 is added, so the count is 2
    // again.
    EXPECT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S2, S3}), 0);
    // The group record is updated in place, so g stays valid across reports that do not end it.
    EXPECT_EQ(m.grec(0, G), g);
    EXPECT_EQ(g->source_count, 2u);
    EXPECT_FALSE(has_source(g, S1));
    EXPECT_TRUE(has_source(g, S2));
    EXPECT_TRUE(has_source(g, S3));

    // An empty include list ends the record.
    EXPECT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(m.grec(0, G), nullptr);
    EXPECT_EQ(m.l2ports[0].groups.count, 0u);
    // When the last record goes, the table's slot array is released too; g dangles from here on.
    EXPECT_EQ(m.l2ports[0].groups.slot, nullptr);
}

TEST(McdbFib, ModeChangesFollowTheEvents)
{
    model m;
    ASSERT_EQ(m.report(1, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    // A change of mode replaces the sources as well: S1 belonged to the include list and must not
    // survive as an excluded source.
    ASSERT_EQ(m.report(1, MCDB_FILTER_EXCLUDE, G, {S2}), 0);
    mcdb_grec *g = m.grec(1, G);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mode, MCDB_FILTER_EXCLUDE);
    EXPECT_FALSE(has_source(g, S1));
    EXPECT_TRUE(has_source(g, S2));

    ASSERT_EQ(m.report(1, MCDB_FILTER_EXCLUDE, G, {S3}), 0);
    EXPECT_FALSE(has_source(g, S2));
    EXPECT_TRUE(has_source(g, S3));
    EXPECT_EQ(g->source_count, 1u);

    ASSERT_EQ(m.report(1, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    EXPECT_EQ(g->mode, MCDB_FILTER_INCLUDE);
    EXPECT_TRUE(has_source(g, S1));
    EXPECT_FALSE(has_source(g, S3));

    // An empty exclude list keeps the record, since it blocks no source. Only the empty include
    // list after it ends the record.
    ASSERT_EQ(m.report(1, MCDB_FILTER_EXCLUDE, G, {}), 0);
    ASSERT_EQ(m.report(1, MCDB_FILTER_INCLUDE, G, {}), 0);
    EXPECT_EQ(m.grec(1, G), nullptr);
}

TEST(McdbFib, GroupsAreKeptPerPortAndPerServiceUnit)
{
    model m;
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, G, {}), 0);
    ASSERT_EQ(m.report(1, MCDB_FILTER_EXCLUDE, G, {}), 0);
    const uint32_t other = ip(239, 1, 1, 2);
    ASSERT_EQ(m.report(0, MCDB_FILTER_EXCLUDE, other, {}), 0);
    EXPECT_NE(m.grec(0, G), m.grec(1, G));
    EXPECT_NE(m.grec(0, other), nullptr);
    EXPECT_EQ(m.grec(1, other), nullptr);
    // The same port and group under another service unit is a different key, so nothing is found.
    EXPECT_EQ(mcdb_grec_lookup(&m.l2ports[0], mcdb_su_id(1, 11), G), nullptr);
}

// The port's table through growth and shrinking: every record found by its own key only, the
// sorted list in (su-id, group) order with the group compared as an address.
TEST(McdbFib, PortTableFindsEveryRecordAndListsThemInKeyOrder)
{
    model m;
    const uint32_t other_su = mcdb_su_id(1, 11);
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // (su-id, group in host order)
    for (uint32_t i = 0; i < 300; i++) {
        // 37 and 300 have no common factor, so k takes each value from 0 to 299 once: 0, 37, 74
        // and so on.
        uint32_t k = (i * 37) % 300;  // scrambled insertion order
        uint32_t su = k % 3 == 0 ? other_su : mcdbtest::kSuId;
        uint32_t host = 0xEF000000u | (k % 2 ? k << 12 : k);  // both ends of the address
        ASSERT_EQ(mcdb_mcast_igmp_lmem(&m.mcast, m.port(0), su, MCDB_FILTER_EXCLUDE, htonl(host),
                                       32, 0, nullptr),
                  0);
        keys.emplace_back(su, host);
    }
    // Pairs compare by service unit and then by host-order group. Comparing the stored
    // network-order words on a little-endian machine would give another order.
    std::sort(keys.begin(), keys.end());
    auto listed = [&m]() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t n = 0;
        // The array is allocated for the caller, who frees it; the records it points to still
        // belong to the port.
        mcdb_grec **all = mcdb_grec_sorted(&m.l2ports[0], &n);
        for (uint32_t i = 0; i < n; i++) out.emplace_back(all[i]->su_id, ntohl(all[i]->group));
        free(all);
        return out;
    };
    EXPECT_EQ(listed(), keys);
    for (auto [su, host] : keys) {
        mcdb_grec *g = mcdb_grec_lookup(&m.l2ports[0], su, htonl(host));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(mcdb_grec_su_id(g), su);
        EXPECT_EQ(mcdb_grec_group(g), htonl(host));
        // The other port's table must not find a record by the same key.
        EXPECT_EQ(mcdb_grec_lookup(&m.l2ports[1], su, htonl(host)), nullptr);
    }

    // Most records go (the table shrinks); the rest stay found, the gone ones are not.
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    for (size_t i = 0; i < keys.size(); i++) {
        auto [su, host] = keys[i];
        // Indexes 0, 10, up to 290 stay, 30 records of 300. They are collected in key order, so
        // kept can be compared with the listing directly.
        if (i % 10 == 0) {
            kept.push_back(keys[i]);
            continue;
        }
        ASSERT_EQ(mcdb_mcast_igmp_lmem(&m.mcast, m.port(0), su, MCDB_FILTER_INCLUDE, htonl(host),
                                       32, 0, nullptr),
                  0);
        EXPECT_EQ(mcdb_grec_lookup(&m.l2ports[0], su, htonl(host)), nullptr);
    }
    EXPECT_EQ(listed(), kept);
    EXPECT_EQ(m.l2ports[0].groups.count, kept.size());
    for (auto [su, host] : kept)
        EXPECT_NE(mcdb_grec_lookup(&m.l2ports[0], su, htonl(host)), nullptr);

    mcdb_grec_delete_all(&m.port_l2if[0]);
    EXPECT_EQ(m.l2ports[0].groups.count, 0u);
    EXPECT_EQ(m.l2ports[0].groups.slot, nullptr);
    EXPECT_TRUE(listed().empty());
}

TEST(McdbFib, ActionsRefuseBrokenChainsAndOtherFamilies)
{
    model m;
    // No igif for the port: the record is made, the action refuses.
    m.stub.with_igif.erase(m.port(2));
    // The error comes after the record was created, so a failed report can leave a record with its
    // initial mode and no sources.
    EXPECT_EQ(m.report(2, MCDB_FILTER_EXCLUDE, G, {}), RESULT_ERROR);
    mcdb_grec *g = m.grec(2, G);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->mode, MCDB_FILTER_INCLUDE);
    m.stub.with_igif.insert(m.port(2));

    // A family the action does not handle has its own error code, distinct from the general one.
    EXPECT_EQ(mcdb_action_include(m.bridge, 10, G, mcdbtest::kSuId, m.port(2), 0, nullptr,
                                  MCDB_FILTER_EXCLUDE, g),
              MCDB_ERR_INVALID_FAMILY);
    // The first slot of the action table holds a callable function that refuses, not a null
    // pointer.
    EXPECT_EQ(mcdb_fib_action_table[0](m.bridge, 2, G, mcdbtest::kSuId, m.port(2), 0, nullptr,
                                       MCDB_FILTER_EXCLUDE, g),
              RESULT_ERROR);
    // Event modes other than Include and Exclude change nothing.
    EXPECT_EQ(m.report(2, 3, G, {S1}), 0);
    EXPECT_EQ(g->source_count, 0u);

    // The links are cut one at a time, first the IGMP instance and then the master's multicast
    // pointer, and each gap must end in an error.
    m.mcast.igmp = nullptr;
    EXPECT_EQ(m.report(2, MCDB_FILTER_EXCLUDE, G, {}), RESULT_ERROR);
    m.master.mcast = nullptr;
    EXPECT_EQ(m.report(2, MCDB_FILTER_EXCLUDE, G, {}), RESULT_ERROR);
    m.master.mcast = &m.mcast;
    // None of the refused exclude events has moved the record out of its initial mode.
    EXPECT_EQ(g->mode, MCDB_FILTER_INCLUDE);

    // This defines an object named stray with empty initialisation, not a type; it is tied to no
    // bridge or port.
    interface stray {
    };
    EXPECT_EQ(mcdb_mcast_igmp_lmem(nullptr, &stray, mcdbtest::kSuId, 2, G, 32, 0, nullptr),
              RESULT_ERROR);
}

TEST(McdbFib, SourceRecordsAreCountedOnce)
{
    model m;
    ASSERT_EQ(m.report(0, MCDB_FILTER_INCLUDE, G, {S1}), 0);
    mcdb_grec *g = m.grec(0, G);
    mcdb_srec *s = mcdb_srec_create(g, S2);
    ASSERT_NE(s, nullptr);
    // Creating a source that exists returns the same record and leaves the count at 2, S1 and S2.
    EXPECT_EQ(mcdb_srec_create(g, S2), s);
    EXPECT_EQ(g->source_count, 2u);
    EXPECT_EQ(mcdb_srec_addr(s), S2);
    EXPECT_TRUE(s->flags & MCDB_SREC_PRESENT);
    // Unmarking clears the present flag but deletes nothing, so s can still be read here.
    mcdb_srec_unmark_all(g);
    EXPECT_FALSE(s->flags & MCDB_SREC_PRESENT);
    // Deleting takes the source out of its group and lowers the count; s must not be used
    // afterwards.
    mcdb_srec_delete(s);
    EXPECT_EQ(g->source_count, 1u);
    EXPECT_EQ(mcdb_srec_lookup(g, S2), nullptr);
    EXPECT_EQ(mcdb_srec_lookup(nullptr, S2), nullptr);
}

TEST(McdbFib, GroupEntryBodyFollowsTheFieldTable)
{
    uint8_t buf[64];
    uint32_t ports[2] = {5001, 0x01020304};
    // The length is 17 for the name, 4 + 4 for the addresses, 2 + 2 for mode and VLAN, 4 for the
    // port count and 4 for each port: 33 + 2 * 4 = 41.
    size_t n = mcdb_group_msg_body_encode(buf, sizeof buf, "bridge-name-longer-than-17",
                                          ip(10, 0, 0, 1), ip(239, 1, 2, 3), 1, 4094, ports, 2);
    ASSERT_EQ(n, 41u);
    // The name is cut to 16 characters to leave room for its terminating zero. Numbers go out with
    // the high byte first: 5001 is 0x1389 and 4094 is 0x0ffe.
    const uint8_t want[] = {
        'b',  'r',  'i',  'd',  'g', 'e', '-', 'n', 'a',
        'm',  'e',  '-',  'l',  'o', 'n', 'g', 0,  // name 17
        10,   0,    0,    1,                       // source
        239,  1,    2,    3,                       // group
        0x00, 0x01,                                // mode: block
        0x0f, 0xfe,                                // VLAN 4094
        0,    0,    0,    2,                       // two ports
        0,    0,    0x13, 0x89,                    // 5001
        1,    2,    3,    4,
    };
    EXPECT_EQ(memcmp(buf, want, sizeof want), 0);
    // One port needs 33 + 4 = 37 bytes, so a buffer of 36 is one short, and the encoder reports 0
    // instead of a shortened body.
    EXPECT_EQ(mcdb_group_msg_body_encode(buf, 36, "1", 0, 0, 0, 1, ports, 1), 0u);
}

}  // namespace
