// mcdbd's MIB tables judged by net-snmp: snmpd is the AgentX master in the test's own network
// namespace, the tables run in this process over the IGMP engine fixture, and snmpwalk,
// snmpget and snmpset ask them; a Notify reaches snmpd's trap sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_session.h"
#include "lib/cli/cfgbuf.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_mib.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/cli_fixture.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/need_program.h"
#include "tests/support/snmpd_rig.h"
#include "tests/support/wait.h"

namespace {

using mcdbtest::ip;

using snmptest::kBin;
using snmptest::kSnmpd;
using snmptest::kTrapPort;
#define B "1.3.6.1.4.1.61183.7.100"
#define A "1.3.6.1.4.1.38273.7.100"

using snmptest::tcp_listening;

// What a walk under the enterprise branch base prints: each of rows (".8..." lines) after it.
std::string under(const std::string &base, const std::string &rows)
{
    std::string out;
    std::istringstream in(rows);
    for (std::string l; std::getline(in, l);) out += "." + base + l + "\n";
    return out;
}

class McdbMibSnmpd : public igmptest::engine_fixture {
protected:
    void SetUp() override
    {
        SNMP_TOOLS_IN_PRIVATE_NETNS();
        engine_fixture::SetUp();
        if (HasFatalFailure()) return;
        std::strcpy(m->vlan_ifp.name, "vlan0.10");
        register_ifs(true);
        vg = vlan_start();
        for (int i = 0; i < 3; i++) p[i] = port_start(i);
        run();

        d = root.path() + "/snmp";
        snmpd = snmptest::start_snmpd(d,
                                      "rwcommunity private 127.0.0.1\n"
                                      "rocommunity public 127.0.0.1\n"
                                      "trap2sink 127.0.0.1:" +
                                          std::to_string(kTrapPort) + " public\n");
        ASSERT_TRUE(tcp_listening(AGENTX_PORT)) << "snmpd did not listen on 705";
        agentx_backoff_reset();
        mcdb_agentx_init(g);
        ASSERT_TRUE(pump([&] { return g->agentx_state == AGENTX_STATE_OPERATIONAL; }));
        ASSERT_TRUE(pump([&] { return g->agentx_pending.packet_id == 0; }));
    }
    void TearDown() override
    {
        snmptest::stop(snmpd);
        mcdb_mib_reset();
        if (m && g) unregister_ifs(true);
        if (g) engine_fixture::TearDown();
    }

    bool pump(const std::function<bool()> &pred)
    {
        return hal_test::pump_until(g, pred, testwait::deadline_ms(), 1000);
    }

    // Runs an snmp tool (numeric OIDs) while the sub-agent's loop keeps running: its output;
    // *status gets its exit status.
    std::string tool(const std::string &name, std::vector<std::string> args, int *status = nullptr)
    {
        return snmptest::tool(d, name, args, status, [&](pid_t pid, int *st) {
            pump([&] { return waitpid(pid, st, WNOHANG) == pid; });
        });
    }

    std::string acl_config()
    {
        cfgbuf *buf = cfgbuf_new(nullptr);
        mcdb_access_list_config_write(v, MCDB_ACL_KIND_DST, buf);
        std::string text;
        cfgbuf_flush(buf, cli_test::capture_out, &text);
        cfgbuf_destroy(buf);
        return text;
    }

    igif *own(int i) { return mcast4_igmp_if_get_by_if(p[i]); }

    std::string d;
    pid_t snmpd = -1;
    igif *vg = nullptr;
    igif *p[3] = {};
};

TEST_F(McdbMibSnmpd, PortMapWalkUnderBothEnterprises)
{
    membership(p[0], ip(239, 1, 1, 2), IGMP_FSM_EXCLUDE, {});
    membership(p[1], ip(239, 1, 1, 2), IGMP_FSM_EXCLUDE, {});
    membership(p[1], ip(239, 1, 1, 1), IGMP_FSM_EXCLUDE, {});
    const std::string rows =
        ".8.3.1.3.10.239.1.1.1 = Hex-STRING: 40 00 00 00 00 00 00 00 \n"
        ".8.3.1.3.10.239.1.1.2 = Hex-STRING: C0 00 00 00 00 00 00 00 \n";
    auto expected = [&](const std::string &base) { return under(base, rows); };
    EXPECT_EQ(tool("snmpwalk", {B ".8"}), expected(B));
    EXPECT_EQ(tool("snmpwalk", {A ".8"}), expected(A));
    EXPECT_NE(tool("snmpget", {B ".8.3.1.3.11.239.1.1.1"}).find("No Such Instance"),
              std::string::npos);
    EXPECT_NE(
        tool("snmpget", {B ".8.3.1.3.10.239.1.1.2"}).find("= Hex-STRING: C0 00 00 00 00 00 00 00"),
        std::string::npos);
}

// Three VLANs (records made in the order 30, 10, 20) over the three ports, groups joined in no
// order: a walk and a bulk walk of 25 give one row per (VLAN, group) in VLAN then group order
// (the group as an unsigned number), each with the bits of the ports that hold it, whatever
// the order the memberships came in; a Get of one row, then the walk again.
TEST_F(McdbMibSnmpd, PortMapWalkOfSeveralVlansIsInIndexOrder)
{
    struct vlan_if {
        interface ifp {
        };
        igif *rec = nullptr;
        igif *ports[3] = {};
    };
    vlan_if more[2];  // VLANs 30 and 20 (10 is the fixture's)
    const uint16_t more_vids[2] = {30, 20};
    for (int k = 0; k < 2; k++) {
        interface &ifp = more[k].ifp;
        std::snprintf(ifp.name, sizeof ifp.name, "vlan0.%u", more_vids[k]);
        ifp.ifindex = 4000u + more_vids[k];
        ifp.hw_type = IF_HW_TYPE_VLAN;
        ifp.vr = v;
        ifp.vrf = f;
        ifp.flags = IFF_FLAG_UP | IFF_FLAG_RUNNING;
        if_index_table_add(g->ifm.ifindex_table, ifp.ifindex, &ifp);
        hash_get(g->ifm.if_hash, &ifp, [](void *key) { return key; });
        uint32_t su = mcdb_su_id(1, more_vids[k]);
        igif *r = mcast4_igmp_if_get(igmp, &ifp, su);
        ASSERT_NE(r, nullptr);
        r->own.config |= IGIF_CONF_SNOOPING;
        ASSERT_EQ(mcast4_igmp_if_update_mode(r, nullptr, IGIF_UPDATE_SNOOP_ON), 0);
        more[k].rec = r;
        for (int i = 0; i < 3; i++) {
            more[k].ports[i] = mcast4_igmp_if_get(igmp, m->port(i), su);
            ASSERT_EQ(mcast4_igmp_if_update_mode(more[k].ports[i], r, IGIF_UPDATE_SNOOP_ON), 0);
        }
    }
    run();
    // (VLAN, port, group) in the order they are joined.
    struct join {
        uint16_t vid;
        int port;
        uint32_t group;
    };
    const std::vector<join> joins = {
        {20, 2, ip(239, 200, 0, 1)},     {10, 1, ip(239, 1, 1, 9)}, {30, 0, ip(225, 0, 0, 1)},
        {20, 0, ip(224, 1, 2, 3)},       {10, 0, ip(239, 1, 1, 9)}, {20, 1, ip(239, 200, 0, 1)},
        {10, 2, ip(238, 255, 255, 255)}, {30, 2, ip(225, 0, 0, 1)}, {10, 1, ip(224, 0, 1, 1)},
        {20, 2, ip(224, 1, 2, 3)},       {30, 1, ip(239, 0, 0, 1)}, {10, 2, ip(239, 1, 1, 9)},
    };
    auto rec_of = [&](uint16_t vid, int port) {
        return vid == 10 ? p[port] : more[vid == 30 ? 0 : 1].ports[port];
    };
    // What the walk must give, made here from the joins: (VLAN, host-order group) -> map.
    std::map<std::pair<uint16_t, uint32_t>, uint8_t> want;
    for (const join &j : joins) {
        membership(rec_of(j.vid, j.port), j.group, IGMP_FSM_EXCLUDE, {});
        want[{j.vid, ntohl(j.group)}] |= uint8_t(0x80 >> j.port);  // ifindex 5001 is port 1
    }
    std::string rows;
    for (const auto &[key, map] : want) {
        char line[128];
        std::snprintf(line, sizeof line,
                      ".8.3.1.3.%u.%u.%u.%u.%u = Hex-STRING: %02X 00 00 00 00 00 00 00 \n",
                      key.first, key.second >> 24, (key.second >> 16) & 0xff,
                      (key.second >> 8) & 0xff, key.second & 0xff, map);
        rows += line;
    }
    auto expected = [&](const std::string &base) { return under(base, rows); };
    EXPECT_EQ(tool("snmpwalk", {B ".8"}), expected(B));
    EXPECT_EQ(tool("snmpbulkwalk", {"-Cr25", B ".8"}), expected(B));
    EXPECT_EQ(tool("snmpbulkwalk", {"-Cr2", A ".8"}), expected(A));
    EXPECT_NE(tool("snmpget", {B ".8.3.1.3.20.224.1.2.3"}).find("= Hex-STRING: A0 00 00 00"),
              std::string::npos);
    EXPECT_EQ(tool("snmpwalk", {B ".8"}), expected(B)) << "a new walk after the Get";

    for (vlan_if &x : more) {
        if_index_table_remove(g->ifm.ifindex_table, x.ifp.ifindex);
        hash_release(g->ifm.if_hash, x.ifp.name);
        for (igif *r : x.ports) mcast4_igmp_if_delete(r);
        mcast4_igmp_if_delete(x.rec);
    }
}

TEST_F(McdbMibSnmpd, AccessListEntryCreatedBySetAndReadBack)
{
    const std::string e = B ".20.2.1.";
    int st = -1;
    std::string out = tool("snmpset", snmptest::acl_entry_create(e), &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(acl_config(), "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n");
    EXPECT_EQ(tool("snmpget", {e + "5.6000.10", e + "7.6000.10"}),
              "." + e + "5.6000.10 = IpAddress: 239.1.1.0\n." + e + "7.6000.10 = INTEGER: 1\n");

    struct bad {
        std::vector<std::string> args;
        const char *reason;
    };
    for (const bad &b : std::vector<bad>{
             {{e + "1.6000.11", "i", "6000", e + "2.6000.11", "i", "11", e + "5.6000.11", "a",
               "239.2.0.0", e + "6.6000.11", "a", "0.0.0.0", e + "7.6000.11", "i", "3"},
              "wrongValue"},
             {{e + "1.5999.1", "i", "5999"}, "genErr"},
             {{e + "5.6000.10", "a", "239.9.9.0"}, "genErr"},
         }) {
        out = tool("snmpset", b.args, &st);
        EXPECT_NE(st, 0) << out;
        EXPECT_NE(out.find(b.reason), std::string::npos) << out;
        EXPECT_EQ(acl_config(), "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n");
    }
    EXPECT_EQ(tool("snmpwalk", {B ".20.2.1.7"}), "." + e + "7.6000.10 = INTEGER: 1\n");
}

TEST_F(McdbMibSnmpd, InterfaceAccessGroupSetAndRemoved)
{
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 1, "0.0.0.0", "255.255.255.255", "239.1.1.0",
                                         "0.0.0.255", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    const std::string ge1 = std::to_string(m->port(0)->ifindex);
    const std::string col = B ".20.5.1.2.";
    // snmpwalk reports an empty subtree by a Get of its root.
    const std::string empty = "." B ".20.5 = No Such Object available on this agent at this OID\n";
    EXPECT_EQ(tool("snmpwalk", {B ".20.5"}), empty) << "no interface has an access group";
    int st = -1;
    std::string out = tool("snmpset", {col + ge1, "i", "6001"}, &st);
    EXPECT_EQ(st, 0) << out;
    ASSERT_NE(own(0)->cfg->access_group, nullptr);
    EXPECT_STREQ(own(0)->cfg->access_group, "6001");
    // Only ge1: the VLAN interface and the ports without an access group are absent.
    EXPECT_EQ(tool("snmpwalk", {B ".20.5"}), "." B ".20.5.1.1." + ge1 + " = INTEGER: " + ge1 +
                                                 "\n." + col + ge1 + " = INTEGER: 6001\n");
    out = tool("snmpset", {col + ge1, "s", "6002"}, &st);
    EXPECT_NE(out.find("wrongType"), std::string::npos) << out;
    EXPECT_STREQ(own(0)->cfg->access_group, "6001");
    out = tool("snmpset", {col + ge1, "i", "0"}, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_FALSE(own(0)->cfg->config & IGIF_CONF_ACCESS_GROUP);
    EXPECT_EQ(tool("snmpwalk", {B ".20.5"}), empty);
}

// The access-group column's FindVar, with a step run once as a walk asks for its third row.
std::function<void()> third_row_step;
int if_rows_asked = 0;

uint8_t *if_rows_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                      size_t *value_len, agentx_write_fn *write, int x)
{
    if (!exact && row->magic == 1 && ++if_rows_asked == 3 && third_row_step) third_row_step();
    return mcdb_mib_if_access_group_find(row, name, name_len, exact, value_len, write, x);
}

// Interfaces put in VR 0 in neither name nor ifindex order, a port among them (the other ports
// and the VLAN interface have no access group, "tap3" has one but is never a row); a bulk walk
// of one row a request, during which an interface comes in behind the walk and one ahead of it,
// one ahead leaves and so does the one the walk stands on: each row once, in ifindex order, as
// the interfaces stand when the walk passes them.
TEST_F(McdbMibSnmpd, InterfaceAccessGroupWalkFollowsInterfacesComingAndGoing)
{
    ASSERT_EQ(mcdb_access_list_entry_add(v, "6002", 1, "0.0.0.0", "255.255.255.255", "239.1.1.0",
                                         "0.0.0.255", MCDB_ACL_PROTOCOL_IP, 10, 1),
              0);
    ASSERT_EQ(igmp_snoop_api_if_access_list_set("6002", m->port(1)->name), 0);
    struct extra_if {
        const char *name;
        uint32_t ifindex;
        interface ifp {
        };
    };
    extra_if extra[] = {{"ge12", 7009}, {"ge10", 7005}, {"tap3", 7006}, {"ge11", 7001},
                        {"ge13", 7003}, {"ge21", 6500}, {"ge22", 7004}};
    auto join = [&](extra_if &e) {
        ASSERT_NE(mcdbtest::vr_if_with_access_group(&e.ifp, v, f, e.name, e.ifindex,
                                                    std::to_string(e.ifindex - 1000).c_str()),
                  nullptr);
    };
    auto leave = [&](extra_if &e) {
        if (e.ifp.vr == nullptr) return;
        mcdbtest::vr_if_leave(&e.ifp, v);
        e.ifp.vr = nullptr;
        mcast4_igmp_if_delete(igmp_snoop_api_if_get(&e.ifp));
    };
    struct restore {
        ~restore()
        {
            mcdb_mib_if_rows[1].find_var = mcdb_mib_if_access_group_find;
            third_row_step = nullptr;
        }
    } restore_rows;
    for (int i = 0; i < 5; i++) ASSERT_NO_FATAL_FAILURE(join(extra[i]));
    mcdb_mib_if_rows[1].find_var = if_rows_find;
    if_rows_asked = 0;
    third_row_step = [&] {
        join(extra[5]);   // 7002, behind the walk
        join(extra[6]);   // 7004, ahead
        leave(extra[0]);  // 7009, ahead
        leave(extra[3]);  // 7001, where the walk stands
    };
    const std::string col = B ".20.5.1.2";
    auto row = [&](uint32_t ifindex, int group) {
        return "." + col + "." + std::to_string(ifindex) + " = INTEGER: " + std::to_string(group) +
               "\n";
    };
    const uint32_t ge2 = m->port(1)->ifindex;
    EXPECT_EQ(
        tool("snmpbulkwalk", {"-Cr1", col}),
        row(ge2, 6002) + row(7001, 6001) + row(7003, 6003) + row(7004, 6004) + row(7005, 6005));
    third_row_step = nullptr;
    // The table as it stands now, both columns.
    std::string both;
    for (uint32_t i : {ge2, 6500u, 7003u, 7004u, 7005u})
        both += "." B ".20.5.1.1." + std::to_string(i) + " = INTEGER: " + std::to_string(i) + "\n";
    for (auto [i, group] : std::vector<std::pair<uint32_t, int>>{
             {ge2, 6002}, {6500, 5500}, {7003, 6003}, {7004, 6004}, {7005, 6005}})
        both += row(i, group);
    EXPECT_EQ(tool("snmpwalk", {B ".20.5"}), both);
    for (extra_if &e : extra) leave(e);
}

TEST_F(McdbMibSnmpd, NotifyReachesTheTrapSink)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kTrapPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    const uint32_t prefix[10] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 0};
    agentx_send_notify(g, prefix, 7, nullptr, 0, 5);
    uint8_t buf[2048];
    ssize_t n = -1;
    pump([&] { return (n = recv(fd, buf, sizeof buf, 0)) > 0; });
    close(fd);
    ASSERT_GT(n, 0) << "no trap";
    // snmpTrapOID.0's value in BER: OID 1.3.6.1.4.1.61183.7.100.0.7 (61183 = 0x83 0xDD 0x7F).
    const uint8_t trap_oid[] = {0x06, 0x0c, 0x2b, 0x06, 0x01, 0x04, 0x01,
                                0x83, 0xdd, 0x7f, 0x07, 0x64, 0x00, 0x07};
    std::string pkt(reinterpret_cast<char *>(buf), size_t(n));
    EXPECT_NE(pkt.find(std::string(reinterpret_cast<const char *>(trap_oid), sizeof trap_oid)),
              std::string::npos);
    const uint8_t trap_oid_name[] = {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x06,
                                     0x03, 0x01, 0x01, 0x04, 0x01, 0x00};
    EXPECT_NE(
        pkt.find(std::string(reinterpret_cast<const char *>(trap_oid_name), sizeof trap_oid_name)),
        std::string::npos);
}

}  // namespace
