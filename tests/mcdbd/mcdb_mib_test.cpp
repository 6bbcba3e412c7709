// mcdbd's MIB tables on the IGMP engine fixture, called as the request handler calls them: the
// group port maps of a walk and of a Get, the access-list entry rows created, read and deleted
// column by column with every write status, and the interface access groups.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/agentx/agentx_session.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_mib.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/agentx_netns.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/wait.h"

namespace {

using mcdbtest::ip;
using oid = std::vector<uint32_t>;

const uint32_t G1 = ip(239, 1, 1, 1);
const uint32_t G2 = ip(239, 1, 1, 2);
const uint32_t G255 = ip(239, 1, 1, 255);

// One FindVar call on a name buffer of 128 sub-identifiers.
struct answer {
    bool found = false;
    oid name;
    std::vector<uint8_t> value;
    agentx_write_fn write = nullptr;
};

answer find(agentx_mib_variable *row, const oid &name, int exact)
{
    uint32_t buf[AGENTX_MAX_OID_LEN] = {};
    std::copy(name.begin(), name.end(), buf);
    size_t len = name.size(), vlen = 0;
    answer a;
    uint8_t *v = row->find_var(row, buf, &len, exact, &vlen, &a.write, 0);
    a.found = v != nullptr;
    a.name.assign(buf, buf + len);
    if (v) a.value.assign(v, v + vlen);
    return a;
}

uint32_t as_u32(const answer &a)
{
    uint32_t v = 0;
    if (a.value.size() == 4) std::memcpy(&v, a.value.data(), 4);
    return v;
}

// A write as the handler makes it after the exact FindVar.
int write(agentx_mib_variable *row, const oid &name, uint8_t type, std::vector<uint8_t> value)
{
    answer a = find(row, name, 1);
    if (a.write == nullptr) return -1;
    uint32_t buf[AGENTX_MAX_OID_LEN] = {};
    std::copy(name.begin(), name.end(), buf);
    return a.write(AGENTX_SET_ACTION, value.empty() ? nullptr : value.data(), type, value.size(),
                   nullptr, buf, name.size(), row, 0);
}

std::vector<uint8_t> integer(int32_t v)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> address(const char *text)
{
    std::vector<uint8_t> b(4);
    inet_pton(AF_INET, text, b.data());
    return b;
}

class McdbMib : public igmptest::engine_fixture {
protected:
    void SetUp() override
    {
        engine_fixture::SetUp();
        if (HasFatalFailure()) return;
        // The daemon's VLAN interfaces are vlan0.<vid>.
        std::strcpy(m->vlan_ifp.name, "vlan0.10");
        m->vlan_ifp.vr = v;
        register_ifs(true);
        vg = vlan_start();
        for (int i = 0; i < 3; i++) p[i] = port_start(i);
        run();
        mcdb_mib_reset();
    }
    void TearDown() override
    {
        mcdb_mib_reset();
        if (m) unregister_ifs(true);
        engine_fixture::TearDown();
    }

    // The port's own record (the interface alone), which holds its access group.
    igif *own(int i) { return mcast4_igmp_if_get_by_if(p[i]); }

    igif *vg = nullptr;
    igif *p[3] = {};
};

// ---- group port maps ----

TEST_F(McdbMib, PortMapWalkAndGet)
{
    agentx_mib_variable *row = &mcdb_mib_group_rows[0];
    membership(p[0], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[1], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[2], G2, IGMP_FSM_EXCLUDE, {});
    membership(p[2], G255, IGMP_FSM_EXCLUDE, {});
    ASSERT_EQ(vg->members != nullptr ? vg->members->count : 0u, 3u) << "ports under the VLAN";

    // The walk: its first GetNext (the column) builds the snapshot, the next ones go on in it.
    struct step {
        oid name;
        std::vector<uint8_t> map;
    };
    // ifindex 5001..5003 are ports 1..3: the top bits of the first byte.
    const std::vector<step> walk = {
        {{3, 1, 3, 10, 239, 1, 1, 1}, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {{3, 1, 3, 10, 239, 1, 1, 2}, {0x20, 0, 0, 0, 0, 0, 0, 0}},
        {{3, 1, 3, 10, 239, 1, 1, 255}, {0x20, 0, 0, 0, 0, 0, 0, 0}},
    };
    oid at = {3, 1, 3};
    for (const step &s : walk) {
        answer a = find(row, at, 0);
        ASSERT_TRUE(a.found);
        EXPECT_EQ(a.name, s.name);
        EXPECT_EQ(a.value, s.map);
        EXPECT_EQ(a.write, nullptr);
        at = a.name;
    }
    EXPECT_FALSE(find(row, at, 0).found) << "past the last entry";

    // A VLAN id alone: that VLAN's first entry.
    EXPECT_EQ(find(row, {3, 1, 3, 10}, 0).name, walk[0].name);
    EXPECT_FALSE(find(row, {3, 1, 3, 11}, 0).found);

    // Get: the map of one entry; sub-identifiers above 255 read as 255.
    EXPECT_EQ(find(row, {3, 1, 3, 10, 239, 1, 1, 1}, 1).value, walk[0].map);
    EXPECT_EQ(find(row, {3, 1, 3, 10, 239, 1, 1, 300}, 1).value, walk[2].map);
    EXPECT_FALSE(find(row, {3, 1, 3, 10, 239, 1, 1, 9}, 1).found);
    EXPECT_FALSE(find(row, {3, 1, 3, 20, 239, 1, 1, 1}, 1).found) << "no VLAN interface";
    EXPECT_FALSE(find(row, {3, 1, 3, 10, 239, 1}, 1).found);
    // A Get leaves a one-entry snapshot: a walk going on from it ends there.
    EXPECT_TRUE(find(row, {3, 1, 3, 10, 239, 1, 1, 1}, 1).found);
    EXPECT_FALSE(find(row, {3, 1, 3, 10, 239, 1, 1, 1}, 0).found);
    ASSERT_NE(mcdb_mib_group_list(), nullptr);
    EXPECT_EQ(mcdb_mib_group_list()->count, 1u);
}

TEST_F(McdbMib, PortMapBuildSkipsOtherGroupsAndStopsAtAnUnknownPort)
{
    membership(p[0], G1, IGMP_FSM_EXCLUDE, {});
    membership(p[1], G2, IGMP_FSM_EXCLUDE, {});
    mcdb_port_map_table *out = mcdb_port_map_table_new();
    ASSERT_EQ(mcdb_group_port_map_build(vg->members, out, &G2), 0);
    ASSERT_EQ(out->entries->count, 1u);
    auto *e = static_cast<mcdb_port_map_entry *>(out->entries->head->data);
    EXPECT_EQ(e->vid, 10);
    EXPECT_EQ(e->group, G2);
    EXPECT_EQ(e->map[0], 0x40);
    mcdb_port_map_table_free(out);
    // The second port unknown: the build stops there, with what the ports before it gave.
    out = mcdb_port_map_table_new();
    if_index_table_remove(g->ifm.ifindex_table, m->port(1)->ifindex);
    EXPECT_EQ(mcdb_group_port_map_build(vg->members, out, nullptr), -1);
    ASSERT_EQ(out->entries->count, 1u);
    e = static_cast<mcdb_port_map_entry *>(out->entries->head->data);
    EXPECT_EQ(e->group, G1);
    EXPECT_EQ(e->map[0], 0x80);
    EXPECT_EQ(mcdb_group_port_map_build(vg->members, out, &G2), -1) << "the group's own port";
    EXPECT_EQ(mcdb_group_port_map_build(vg->members, out, &G1), 0) << "another port's group";
    if_index_table_add(g->ifm.ifindex_table, m->port(1)->ifindex, m->port(1));
    mcdb_port_map_table_free(out);
}

// ---- access-list entries ----

enum col : int { LIST = 0, SEQ = 1, ADDR = 2, WILD = 3, ACTION = 4 };

struct set_step {
    col column;
    uint32_t list, seq;
    uint8_t type;
    std::vector<uint8_t> value;
    int status;
};

TEST_F(McdbMib, AccessListEntryWritesAsTheTableSays)
{
    agentx_mib_variable *rows = mcdb_mib_acl_rows;
    const uint8_t I = AGENTX_TYPE_INTEGER, A = AGENTX_TYPE_IPADDRESS, S = AGENTX_TYPE_OCTET_STRING;
    auto name = [&](col c, uint32_t l, uint32_t s) { return oid{rows[c].oid[0], l, s}; };
    struct row {
        const char *what;
        std::vector<set_step> steps;
        uint8_t bits_after;
    };
    const std::vector<row> table = {
        {"create 6000.10 column by column",
         {{LIST, 6000, 10, I, integer(6000), 0},
          {SEQ, 6000, 10, I, integer(10), 0},
          {ADDR, 6000, 10, A, address("239.1.1.0"), 0},
          {WILD, 6000, 10, A, address("0.0.0.255"), 0},
          {ACTION, 6000, 10, I, integer(1), 0}},
         0},
        {"a column of an existing entry: genErr, collection kept",
         {{LIST, 6000, 11, I, integer(6000), 0}, {ADDR, 6000, 10, A, address("239.2.0.0"), 5}},
         MCDB_MIB_ACL_LIST},
        {"action before address and wildcard: genErr, collection cleared",
         {{LIST, 6000, 11, I, integer(6000), 0},
          {SEQ, 6000, 11, I, integer(11), 0},
          {ACTION, 6000, 11, I, integer(0), 5}},
         0},
        {"another list or sequence than the one collected: genErr, cleared",
         {{LIST, 6000, 11, I, integer(6000), 0}, {ADDR, 6001, 11, A, address("239.2.0.0"), 5}},
         0},
        {"list 5999 and 8000, sequence 0: genErr",
         {{LIST, 5999, 1, I, integer(5999), 5},
          {LIST, 8000, 1, I, integer(8000), 5},
          {LIST, 6000, 0, I, integer(6000), 5}},
         0},
        {"a list column differing from the index: genErr, cleared",
         {{SEQ, 6000, 12, I, integer(12), 0}, {LIST, 6000, 12, I, integer(6001), 5}},
         0},
        {"action 3 and -1: wrongValue, cleared",
         {{LIST, 6000, 12, I, integer(6000), 0},
          {ACTION, 6000, 12, I, integer(3), 10},
          {ACTION, 6000, 12, I, integer(-1), 10}},
         0},
        {"types and lengths checked before the value is read",
         {{LIST, 6000, 12, S, integer(6000), 7},
          {ADDR, 6000, 12, I, integer(1), 7},
          {ADDR, 6000, 12, A, {239, 1, 1}, 8},
          {SEQ, 6000, 12, I, {12, 0}, 8}},
         0},
        {"create an existing entry again: genErr", {{ACTION, 6000, 10, I, integer(1), 5}}, 0},
        {"delete in a missing list: genErr; delete of a missing entry: genErr",
         {{ACTION, 6001, 10, I, integer(2), 5}, {ACTION, 6000, 99, I, integer(2), 5}},
         0},
    };
    for (const row &t : table) {
        SCOPED_TRACE(t.what);
        for (const set_step &s : t.steps)
            EXPECT_EQ(write(&rows[s.column], name(s.column, s.list, s.seq), s.type, s.value),
                      s.status)
                << "column " << rows[s.column].oid[0] << " " << s.list << "." << s.seq;
        EXPECT_EQ(mcdb_mib_acl_pending.bits, t.bits_after);
        mcdb_mib_acl_pending = {};
    }

    // Read back: every column of 6000.10, and a walk over the list.
    EXPECT_EQ(as_u32(find(&rows[LIST], name(LIST, 6000, 10), 1)), 6000u);
    EXPECT_EQ(as_u32(find(&rows[SEQ], name(SEQ, 6000, 10), 1)), 10u);
    EXPECT_EQ(find(&rows[ADDR], name(ADDR, 6000, 10), 1).value, address("239.1.1.0"));
    EXPECT_EQ(find(&rows[WILD], name(WILD, 6000, 10), 1).value, address("0.0.0.255"));
    EXPECT_EQ(as_u32(find(&rows[ACTION], name(ACTION, 6000, 10), 1)), 1u);
    EXPECT_FALSE(find(&rows[ACTION], name(ACTION, 6000, 11), 1).found);
    answer miss = find(&rows[ACTION], name(ACTION, 6000, 11), 1);
    EXPECT_EQ(miss.write, mcdb_mib_acl_entry_write) << "absent rows can be created";

    ASSERT_EQ(mcdb_access_list_entry_add(v, "6000", 0, "0.0.0.0", "255.255.255.255", "239.3.3.3",
                                         "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 5, 1),
              0);
    ASSERT_EQ(mcdb_access_list_entry_add(v, "7000", 1, "0.0.0.0", "255.255.255.255", "239.4.0.0",
                                         "0.0.255.255", MCDB_ACL_PROTOCOL_IP, 1, 1),
              0);
    std::vector<oid> seen;
    for (answer a = find(&rows[SEQ], {1}, 0); a.found; a = find(&rows[SEQ], a.name, 0))
        seen.push_back(a.name);
    EXPECT_EQ(seen, (std::vector<oid>{{2, 6000, 5}, {2, 6000, 10}, {2, 7000, 1}}));
    EXPECT_EQ(find(&rows[LIST], {}, 0).name, (oid{1, 6000, 5})) << "before the column";
    EXPECT_EQ(find(&rows[LIST], {1, 6000}, 0).name, (oid{1, 6000, 5}));
    EXPECT_FALSE(find(&rows[LIST], {2}, 0).found) << "after the column";

    // Delete through the action column.
    EXPECT_EQ(write(&rows[ACTION], name(ACTION, 6000, 10), I, integer(2)), 0);
    EXPECT_FALSE(find(&rows[ACTION], name(ACTION, 6000, 10), 1).found);
    EXPECT_EQ(as_u32(find(&rows[ACTION], name(ACTION, 6000, 5), 1)), 0u) << "deny reads 0";
}

// ---- interface access groups ----

TEST_F(McdbMib, InterfaceAccessGroupSetReadAndRemove)
{
    agentx_mib_variable *rows = mcdb_mib_if_rows;
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 1, "0.0.0.0", "255.255.255.255", "239.1.1.0",
                                         "0.0.0.255", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    uint32_t ge1 = m->port(0)->ifindex, ge3 = m->port(2)->ifindex;
    const uint8_t I = AGENTX_TYPE_INTEGER;
    // No interface has an access group: empty walk, and reads create no record.
    size_t igifs = igmp->igifs->count;
    EXPECT_FALSE(find(&rows[1], {2}, 0).found);
    EXPECT_EQ(igmp->igifs->count, igifs);
    EXPECT_EQ(find(&rows[1], {2, ge1}, 1).write, mcdb_mib_if_access_group_write);
    EXPECT_EQ(find(&rows[0], {1, ge1}, 1).write, nullptr);

    EXPECT_EQ(write(&rows[1], {2, ge1}, I, integer(6001)), 0);
    EXPECT_EQ(write(&rows[1], {2, ge3}, I, integer(6001)), 0);
    ASSERT_NE(own(0)->cfg->access_group, nullptr);
    EXPECT_STREQ(own(0)->cfg->access_group, "6001");
    // The walk: ports with an access group in ifindex order, never the VLAN interface.
    std::vector<oid> seen;
    for (answer a = find(&rows[1], {2}, 0); a.found; a = find(&rows[1], a.name, 0)) {
        seen.push_back(a.name);
        EXPECT_EQ(as_u32(a), 6001u);
    }
    EXPECT_EQ(seen, (std::vector<oid>{{2, ge1}, {2, ge3}}));
    EXPECT_EQ(as_u32(find(&rows[0], {1, ge3}, 1)), ge3);

    struct bad {
        const char *what;
        oid name;
        uint8_t type;
        std::vector<uint8_t> value;
        int status;
    };
    for (const bad &b : std::vector<bad>{
             {"OCTET STRING", {2, ge1}, AGENTX_TYPE_OCTET_STRING, {'6', '0', '0', '1'}, 7},
             {"three bytes", {2, ge1}, I, {1, 2, 3}, 8},
             {"no value", {2, ge1}, I, {}, 5},
             {"a list that does not exist", {2, ge1}, I, integer(6999), 10},
             {"no such ifindex", {2, 77}, I, integer(6001), 10},
             {"two index sub-identifiers", {2, ge1, 1}, I, integer(6001), 10},
         }) {
        SCOPED_TRACE(b.what);
        uint32_t buf[AGENTX_MAX_OID_LEN] = {};
        std::copy(b.name.begin(), b.name.end(), buf);
        std::vector<uint8_t> value = b.value;
        EXPECT_EQ(mcdb_mib_if_access_group_write(
                      AGENTX_SET_ACTION, value.empty() ? nullptr : value.data(), b.type,
                      b.value.size(), nullptr, buf, b.name.size(), &rows[1], 0),
                  b.status);
    }
    EXPECT_STREQ(own(0)->cfg->access_group, "6001") << "the failures changed nothing";
    EXPECT_EQ(write(&rows[1], {2, ge1}, I, integer(0)), 0);
    EXPECT_FALSE(own(0)->cfg->config & IGIF_CONF_ACCESS_GROUP);
    EXPECT_EQ(find(&rows[1], {2}, 0).name, (oid{2, ge3}));
}

// ---- the write statuses as the master sees them ----

TEST_F(McdbMib, WriteStatusesReachTheMasterAtCommitSet)
{
    ENTER_PRIVATE_NETNS();
    std::string record = root.path() + "/agentx.record", ctl = root.path() + "/agentx.ctl";
    simtest::sim_process master;
    ASSERT_TRUE(master.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_agentx",
                             {"--record", record, "--control", ctl}, ctl));
    auto lines = [&] {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    auto pump = [&](const std::function<bool()> &pred) {
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 1000);
    };
    agentx_backoff_reset();
    mcdb_agentx_init(g);
    ASSERT_TRUE(pump([&] { return g->agentx_state == AGENTX_STATE_OPERATIONAL; }));
    // One Open carrying the last group's prefix; the six subtrees in prefix order.
    std::vector<std::string> opened, subtrees;
    for (const std::string &l : lines()) {
        if (l.find(" type=1 ") != std::string::npos)
            opened.push_back(l.substr(l.find(" oid=") + 5));
        if (l.find(" type=3 ") != std::string::npos) {
            size_t at = l.find(" subtree=") + 9;
            subtrees.push_back(l.substr(at, l.find(' ', at) - at));
        }
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].substr(0, opened[0].find(' ')), "1.3.6.1.4.1.61183.7.100.20.5.1");
    EXPECT_EQ(subtrees, (std::vector<std::string>{
                            "1.3.6.1.4.1.38273.7.100.8", "1.3.6.1.4.1.38273.7.100.20.2.1",
                            "1.3.6.1.4.1.38273.7.100.20.5.1", "1.3.6.1.4.1.61183.7.100.8",
                            "1.3.6.1.4.1.61183.7.100.20.2.1", "1.3.6.1.4.1.61183.7.100.20.5.1"}));

    auto answer = [&](const std::string &cmd) {
        std::vector<std::string> out = master.ctl(cmd);
        EXPECT_EQ(out.back(), "ok") << cmd;
        std::string id = out[0].substr(3, out[0].find(' ') - 3), found;
        pump([&] {
            for (const std::string &l : lines())
                if (l.rfind("pdu conn=1 type=18 ", 0) == 0 &&
                    l.find(" id=" + id + " ") != std::string::npos)
                    found = l.substr(l.find(" error="), l.find(" vbs=") - l.find(" error="));
            return !found.empty();
        });
        return found;
    };
    const std::string acl = "1.3.6.1.4.1.61183.7.100.20.2.1.",
                      ag = "1.3.6.1.4.1.38273.7.100.20.5.1.";
    const std::string ge1 = std::to_string(m->port(0)->ifindex);
    struct row {
        std::string vbs, commit;
    };
    for (const row &t : std::vector<row>{
             {acl + "1.5999.1/i/5999", " error=5 index=1"},
             {acl + "5.6000.10/i/1", " error=7 index=1"},
             {acl + "1.6000.10/i/6000 " + acl + "7.6000.10/i/3", " error=10 index=2"},
             {ag + "2." + ge1 + "/s/6001", " error=7 index=1"},
             {ag + "2.77/i/6001", " error=10 index=1"},
             {ag + "1." + ge1 + "/i/5", " error=4 index=1"},
             {"1.3.6.1.4.1.61183.7.100.8.3.1.3.10.239.1.1.1/x/00", " error=4 index=1"},
         }) {
        SCOPED_TRACE(t.vbs);
        EXPECT_EQ(answer("testset " + t.vbs), " error=0 index=0");
        EXPECT_EQ(answer("commitset"), t.commit);
        master.ok("cleanupset");
    }
    master.stop();
}

}  // namespace
