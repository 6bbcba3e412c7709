// IGMP snooping from one end to the other, in process: the simulated interface daemon announces
// the topology and answers host access requests, the simulated data-plane process carries the
// snooped frames in and the forwarding entries out, and the test drives the real snooping API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ds/avl.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/igmp/igmp_show.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_model.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/mcdbd/mcdb_sim_fixture.h"

namespace {

using texts = std::vector<std::string>;
using mcdbtest::ip;

constexpr uint32_t kGe1 = 137, kGe2 = 138, kGe3 = 139, kGe4 = 140;
constexpr uint32_t kVlanIfindex = 100000 + 10;
constexpr uint32_t kSuId = mcdb_su_id(0, 10);
const uint32_t kHost = ip(10, 0, 0, 9);
const uint32_t kAllRouters = ip(224, 0, 0, 2);

class IgmpEndToEnd : public mcdbsim::sims_fixture {
protected:
    void SetUp() override
    {
        sims_fixture::SetUp();
        if (HasFatalFailure()) return;
        // The announcement ends with ge3 enabled under the VLAN interface's record.
        ASSERT_TRUE(run_until([&] {
            igif *p = port(kGe3);
            return p != nullptr && (p->oper & IGIF_OPER_SNOOP_SVC);
        }));
        settle();
    }

    mcast4_igmp_instance *igmp() { return master->mcast ? master->mcast->igmp : nullptr; }
    igif *port(uint32_t ifindex)
    {
        return igmp() ? mcast4_igmp_if_lookup(igmp(), ifp(ifindex), kSuId) : nullptr;
    }
    igif *vlan_igif() { return port(kVlanIfindex); }
    bool active(igif *ifg) { return ifg != nullptr && (ifg->oper & IGIF_OPER_ACTIVE); }

    // Record positions: what the data-plane process got since the last mark.
    void mark() { from = dpl.ctl("mark").back().substr(3); }

    // Group entries (214, 215) since the mark, as "TYPE GROUP PORTS", once at least `want` came
    // (then a little longer, for any extra one); then a new mark.
    texts entries(size_t want = 0)
    {
        auto parse = [&] {
            texts out;
            for (const std::string &l : lines(dpl, " type=21", from)) {
                size_t t = l.find(" type="), g = l.find(" grp="), p = l.find(" ports=");
                std::string type = l.substr(t + 6, 3);
                if ((type != "214" && type != "215") || g == std::string::npos) continue;
                out.push_back(type + " " + l.substr(g + 5, l.find(' ', g + 1) - g - 5) + " " +
                              l.substr(p + 7, l.find(' ', p + 1) - p - 7));
            }
            return out;
        };
        run_until([&] { return parse().size() >= want; });
        settle(20);
        texts out = parse();
        mark();
        return out;
    }
    // The same for entries removed at once: the removal came before any query (a leave that
    // waits for the last member sends its first group query at once, and removes a second
    // later).
    texts entries_at_once(size_t want)
    {
        std::string at = from;
        texts out = entries(want);
        for (const std::string &l : dpl.ctl("record " + at)) {
            if (l.find(" type=215 ") != std::string::npos) break;
            EXPECT_FALSE(is_query(l)) << "a query before the removal: " << l;
        }
        return out;
    }
    // Whether a record line is an IGMP query written on the snooping stream.
    static bool is_query(const std::string &l)
    {
        if (l.find("frame snoop 10 ") == std::string::npos) return false;
        std::string body = l.substr(l.find("body=") + 5);
        size_t ihl = size_t(std::stoul(body.substr(1, 1), nullptr, 16)) * 4;
        return body.size() >= 2 * ihl + 2 && body.substr(2 * ihl, 2) == "11";
    }
    // IGMP queries written on the snooping stream since record position `at`.
    size_t queries(const std::string &at)
    {
        size_t n = 0;
        for (const std::string &l : lines(dpl, "frame snoop 10 ", at)) n += is_query(l);
        return n;
    }

    // A frame from a host on the port, then the daemon's share of the work.
    void inject(uint32_t ifindex, const std::string &packet,
                const std::string &smac = "02:00:00:00:00:01")
    {
        EXPECT_EQ(
            dpl.ctl("snoop " + std::to_string(ifindex) + " 10 " + packet + " smac=" + smac).back(),
            "ok");
        settle(60);
    }
    void join(uint32_t ifindex, uint32_t group, const std::string &smac = "02:00:00:00:00:01")
    {
        inject(ifindex, mcdbsim::v2_report(kHost, group), smac);
    }
    void leave(uint32_t ifindex, uint32_t group)
    {
        inject(ifindex, mcdbsim::v2_packet(0x17, kHost, kAllRouters, group));
    }

    // Bodies of the messages of a type mcdbd sent to the interface daemon since `at`, once at
    // least `want` came.
    texts to_ifmd(int type, const std::string &at, size_t want = 1)
    {
        auto parse = [&] {
            texts out;
            for (const std::string &l : lines(ifmd, " type=" + std::to_string(type) + " ", at))
                if (l.rfind("msg ", 0) == 0) out.push_back(l.substr(l.find(" body=") + 6));
            return out;
        };
        run_until([&] { return parse().size() >= want; });
        return parse();
    }
    std::string ifmd_mark() { return ifmd.ctl("mark").back().substr(3); }

    std::string from = "0";
};

const uint32_t G1 = ip(239, 1, 1, 1);
const uint32_t G2 = ip(239, 2, 2, 2);
const uint32_t G3 = ip(239, 1, 1, 3);
const uint32_t G4 = ip(239, 1, 1, 4);

TEST_F(IgmpEndToEnd, InOrderFromTheAnnouncementToTheBridgeDelete)
{
    {
        SCOPED_TRACE("topology announced");
        // The snooping stream is the second connection on the asynchronous socket; its
        // registration (length 4, id 10) was taken by the simulator as such.
        ASSERT_NE(dpl.wait_line("reg snoop 10 "), "");
        texts regs;
        for (const std::string &l : lines(dpl, "reg ", "0"))
            if (l.size() > 20 && l.substr(l.size() - 21) == " path=/tmp/.dpl_async")
                regs.push_back(l);
        ASSERT_EQ(regs.size(), 2u);
        EXPECT_EQ(regs[1].rfind("reg snoop 10 ", 0), 0u) << regs[1];
        EXPECT_EQ(regs[0].rfind("reg event ", 0), 0u) << regs[0];
        EXPECT_EQ(lines(dpl, "bad ", "0"), texts{});
        ASSERT_TRUE(run_until([&] { return !lines(dpl, " type=212 ", "0").empty(); }));
        texts add = lines(dpl, " type=212 ", "0");
        ASSERT_EQ(add.size(), 1u);
        size_t f = add[0].find(" flags=");
        ASSERT_NE(f, std::string::npos);
        EXPECT_TRUE(std::stoul(add[0].substr(f + 7, 6), nullptr, 16) & 0x2)
            << "in a bulk: " << add[0];
        EXPECT_NE(add[0].find(" bridge=0 "), std::string::npos) << add[0];
        EXPECT_NE(vlan_igif(), nullptr);
        EXPECT_EQ(port(kGe4), nullptr) << "ge4 is in no VLAN";
        mark();
    }
    {
        SCOPED_TRACE("snooping on vlan0.10, v2 join of 239.1.1.1 on ge1");
        ASSERT_EQ(igmp_snoop_api_if_snooping_set("vlan0.10"), 0);
        settle();
        for (uint32_t i : {kVlanIfindex, kGe1, kGe2, kGe3}) EXPECT_TRUE(active(port(i))) << i;
        mark();
        join(kGe1, G1);
        run_until([&] { return !lines(dpl, " type=214 ", from).empty(); });
        settle(100);
        texts add = lines(dpl, " type=214 ", from);
        ASSERT_EQ(add.size(), 1u);
        // Bridge "0" in 17 bytes, source, group, mode, VLAN, one port: 00000089.
        EXPECT_NE(add[0].find(" body=3000000000000000000000000000000000"
                              "00000000"
                              "ef010101"),
                  std::string::npos)
            << add[0];
        EXPECT_EQ(add[0].substr(add[0].size() - 20), "000a0000000100000089") << add[0];
        mark();
    }
    {
        SCOPED_TRACE("fast leave, then a leave");
        ASSERT_EQ(igmp_snoop_api_if_fast_leave_set("vlan0.10"), 0);
        settle();
        mark();
        std::string at = from;
        leave(kGe1, G1);
        EXPECT_EQ(entries_at_once(1), texts{"215 239.1.1.1 137"});
        settle(100);
        EXPECT_EQ(entries(), texts{});
        EXPECT_EQ(queries(at), 0u);
    }
    {
        SCOPED_TRACE("static group 239.2.2.2 on ge2; on ge4");
        ASSERT_EQ(igmp_snoop_api_set_static_group_and_source("vlan0.10", G2, nullptr, "ge2"), 0);
        settle();
        EXPECT_EQ(entries(1), texts{"214 239.2.2.2 138"});
        mcdb_vlan_config *vc = mcdb_find_vlan_config(0, 10);
        ASSERT_NE(vc, nullptr);
        ASSERT_NE(vc->static_ports, nullptr);
        EXPECT_EQ(vc->static_ports->count, 1u);
        EXPECT_EQ(igmp_snoop_api_set_static_group_and_source("vlan0.10", G2, nullptr, "ge4"),
                  IGMP_ERR_INVALID_VLAN_PORT);
        EXPECT_EQ(vc->static_ports->count, 1u) << "nothing stored";
        settle();
        EXPECT_EQ(entries(), texts{});
    }
    {
        SCOPED_TRACE("ge1 joins again; access group 6001 (deny 239.1.1.1); list 6001 deleted");
        join(kGe1, G1);
        EXPECT_EQ(entries(1), texts{"214 239.1.1.1 137"});
        vr *v = g->vr_in_cxt;
        ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 0, "0.0.0.0", "255.255.255.255",
                                             "239.1.1.1", "0.0.0.0", MCDB_ACL_PROTOCOL_IP, 10, 1),
                  0);
        ASSERT_EQ(mcdb_access_list_entry_add(v, "6001", 1, "0.0.0.0", "255.255.255.255", "0.0.0.0",
                                             "255.255.255.255", MCDB_ACL_PROTOCOL_IP, 20, 1),
                  0);
        ASSERT_EQ(igmp_snoop_api_if_access_list_set("6001", "ge1"), 0);
        EXPECT_EQ(entries_at_once(1), texts{"215 239.1.1.1 137"});
        igif *own = mcast4_igmp_if_get_by_if(port(kGe1));
        ASSERT_NE(own, nullptr);
        EXPECT_STREQ(own->cfg->access_group, "6001");
        ASSERT_EQ(mcdb_access_list_delete(v, MCDB_ACL_KIND_DST, "6001"), 0);
        EXPECT_EQ(own->cfg->access_group, nullptr);
        EXPECT_FALSE(own->cfg->config & IGIF_CONF_ACCESS_GROUP);
    }
    {
        SCOPED_TRACE("limit group 1 on ge1, two new groups joined");
        ASSERT_EQ(igmp_snoop_api_if_limit_group_set("ge1", 1), 0);
        join(kGe1, G3);
        join(kGe1, G4);
        EXPECT_EQ(entries(1), texts{"214 239.1.1.3 137"});
    }
    {
        SCOPED_TRACE("agg-check 138 139; 137 138");
        struct {
            const char *cmd;
            const char *body;
        } rows[] = {{"agg-check 138 139", "0000008a0000008b01"},
                    {"agg-check 137 138", "000000890000008a00"}};
        for (const auto &r : rows) {
            std::string at = ifmd_mark();
            send(r.cmd);
            EXPECT_EQ(to_ifmd(394, at), texts{r.body}) << r.cmd;
        }
    }
    {
        SCOPED_TRACE("authentication on ge3, join from 00:11:22:33:44:55");
        ASSERT_EQ(igmp_snoop_api_if_auth_enable_set("ge3"), 0);
        std::string at = ifmd_mark();
        join(kGe3, G1, "00:11:22:33:44:55");
        EXPECT_EQ(to_ifmd(392, at), texts{"00000000"
                                          "0000008b"
                                          "001122334455"
                                          "ef010101"
                                          "000a"});
        EXPECT_EQ(entries(), texts{}) << "no admission while the answer is pending";
        send("igmp-access 139 00:11:22:33:44:55 239.1.1.1 10 verdict=1");
        EXPECT_EQ(entries(), texts{}) << "the permit alone admits nothing";
        join(kGe3, G1, "00:11:22:33:44:55");
        EXPECT_EQ(entries(1), texts{"214 239.1.1.1 139"});
        send("igmp-access 139 00:11:22:33:44:55 239.1.1.1 10 verdict=0");
        EXPECT_EQ(entries_at_once(1), texts{"215 239.1.1.1 139"});
    }
    {
        SCOPED_TRACE("VLAN 10 deleted; bridge deleted");
        mcast4_igmp_instance *in = igmp();
        ASSERT_NE(in, nullptr);
        send("vlan-delete 0 10");
        for (avl_node *n = avl_next_inorder(in->igifs->root, nullptr); n;
             n = avl_next_inorder(in->igifs->root, n)) {
            auto *r = static_cast<igif *>(n->data);
            EXPECT_NE(r->su_id, kSuId) << r->ifp->name << " keeps a record in VLAN 10";
        }
        EXPECT_EQ(mcdb_find_vlan_config(0, 10), nullptr) << "configuration and static groups";
        EXPECT_EQ(in->global_count, 0u);
        for (uint32_t i : {kGe1, kGe2, kGe3, kGe4}) {
            l2if *l = mcdb_l2if(ifp(i));
            ASSERT_NE(l, nullptr);
            ASSERT_NE(l->port, nullptr);
            EXPECT_EQ(l->port->groups.count, 0u) << i;
        }
        texts gone = entries(2);
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(gone, (texts{"215 239.1.1.3 137", "215 239.2.2.2 138"}))
            << "the entries still held go with the VLAN";
        send("bridge-delete 0");
        // The daemon runs only while the test passes its loop: wait for the delete itself.
        EXPECT_TRUE(run_until([&] { return master->mcast == nullptr; }));
        EXPECT_NE(dpl.wait_line("eof snoop 10 "), "") << "the stream is closed";
        ASSERT_TRUE(run_until([&] { return !lines(dpl, " type=213 ", from).empty(); }));
        settle(250);  // a second bulk would come within the next second
        texts del = lines(dpl, " type=213 ", from);
        ASSERT_EQ(del.size(), 1u);
        EXPECT_NE(del[0].find(" bridge=0 "), std::string::npos) << del[0];
    }
}

// A port going down or up: the VLAN interface's record runs while at least one enabled member
// forwards; members already down do not count, and a VLAN record that starts leaves them stopped.
TEST_F(IgmpEndToEnd, LinkDownAndUpFollowTheLastForwardingMember)
{
    struct row {
        const char *cmd;
        bool vlan;
        std::vector<uint32_t> running;
    } rows[] = {
        {"link-down 139", false, {}},  // snooping is not on yet
        {"snooping on", true, {kGe1, kGe2}},
        {"link-down 138", true, {kGe1}},
        {"link-down 137", false, {}},  // ge2 and ge3 are down: they do not count
        {"link-up 138", true, {kGe2}},
        {"link-up 137", true, {kGe1, kGe2}},
        {"link-up 139", true, {kGe1, kGe2, kGe3}},
    };
    for (const row &r : rows) {
        if (r.cmd == std::string("snooping on")) {
            ASSERT_EQ(igmp_snoop_api_if_snooping_set("vlan0.10"), 0);
            settle();
        } else {
            send(r.cmd);
        }
        EXPECT_EQ(active(vlan_igif()), r.vlan) << r.cmd;
        std::vector<uint32_t> running;
        for (uint32_t i : {kGe1, kGe2, kGe3})
            if (active(port(i))) running.push_back(i);
        EXPECT_EQ(running, r.running) << r.cmd;
    }
    // A group held on the port that goes down goes with it.
    mark();
    join(kGe1, G1);
    EXPECT_EQ(entries(1), texts{"214 239.1.1.1 137"});
    send("link-down 137");
    EXPECT_EQ(entries(1), texts{"215 239.1.1.1 137"});
}

// A switch with snooping off: the ports' records of a VLAN are notes until snooping starts on
// it or something looks one up. Run with notes (true) and with every record made at once
// (false, as before notes): the same events leave the same records, in the same order, and the
// record dump reads the same either way.
constexpr const char *kNotesTopology =
    "bridge 0\n"
    "vlan 0 10,20\n"
    "port ge1 ifindex=137 bridge=0 vlans=10,20 state=blocking\n"
    "port ge2 ifindex=138 bridge=0 vlans=10,20\n"
    "port ge3 ifindex=139 bridge=0 vlans=10,20\n";
constexpr uint32_t kSuId20 = mcdb_su_id(0, 20);

int eager_create(l2mcast *mcast, interface *ifp, uint32_t su_id)
{
    return mcast4_igmp_if_get(mcast->igmp, ifp, su_id) ? 0 : MCDB_ERR_IGIF_NOT_FOUND;
}

class IgmpPortNotes : public mcdbsim::sims_fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        topology = kNotesTopology;
        sims_fixture::SetUp();
        if (HasFatalFailure()) return;
        // Port states come last in the announcement: ge3's in VLAN 20 ends it.
        ASSERT_TRUE(run_until([&] { return snooping_service(kGe3, kSuId20); }));
        settle();
    }
    void before_connect() override
    {
        if (!GetParam()) mcdb_igif.create = eager_create;
    }

    mcast4_igmp_instance *igmp() { return master->mcast ? master->mcast->igmp : nullptr; }
    // The port's record, or the record its note stands for: looked at without making either.
    bool snooping_service(uint32_t ifindex, uint32_t su_id)
    {
        if (igmp() == nullptr || ifp(ifindex) == nullptr) return false;
        igif rec;
        if (mcast4_igmp_if_note_record(igmp(), ifp(ifindex), su_id, &rec))
            return rec.oper & IGIF_OPER_SNOOP_SVC;
        igif *r = mcast4_igmp_if_lookup(igmp(), ifp(ifindex), su_id);
        return r != nullptr && (r->oper & IGIF_OPER_SNOOP_SVC);
    }
    // Records of ports (not VLAN interfaces) in the instance's tree.
    size_t port_records()
    {
        size_t n = 0;
        for (avl_node *a = avl_next_inorder(igmp()->igifs->root, nullptr); a;
             a = avl_next_inorder(igmp()->igifs->root, a))
            n += static_cast<igif *>(a->data)->ifp->layer == 1;
        return n;
    }
    static std::vector<std::string> names(list *l)
    {
        std::vector<std::string> out;
        for (list_node *n = l->head; n; n = n->next)
            out.push_back(static_cast<igif *>(n->data)->ifp->name);
        return out;
    }
    std::string dump()
    {
        std::string out;
        cli_context ctx = cli_test::context(g, &out, EXEC_MODE);
        show_igmp_snp_lib_body(&ctx);
        return out;
    }
};

TEST_P(IgmpPortNotes, SnoopingOffMakesNoPortRecordsAndTheRecordsMadeLaterAreTheEventsOnes)
{
    const bool notes = GetParam();
    igif *vlan10 = mcast4_igmp_if_lookup(igmp(), ifp(kVlanIfindex), kSuId);
    igif *vlan20 = mcast4_igmp_if_lookup(igmp(), ifp(100000 + 20), kSuId20);
    ASSERT_NE(vlan10, nullptr);
    ASSERT_NE(vlan20, nullptr);
    EXPECT_EQ(port_records(), notes ? 0u : 6u);
    EXPECT_EQ(mcast4_igmp_if_notes_count(igmp()), notes ? 6u : 0u);
    EXPECT_FALSE(snooping_service(kGe1, kSuId)) << "blocking";

    // ge1 comes to forward after the others; ge3 goes down and up (it keeps its place); ge3
    // leaves VLAN 20.
    for (const char *cmd :
         {"port-state 0 137 forwarding", "link-down 139", "link-up 139", "vlan-delete-port 139 20"})
        send(cmd);
    EXPECT_TRUE(snooping_service(kGe1, kSuId));
    EXPECT_EQ(port_records(), notes ? 0u : 5u);
    std::string before = dump();
    EXPECT_NE(before.find("  IF: ge1 HST: [IF:NULL] [CMode:V3] \n"), std::string::npos) << before;
    EXPECT_NE(before.find("   IF Count = 7\n"), std::string::npos) << before;

    // A lookup makes the records of its VLAN: ge2, then ge1, wait on VLAN 20's record.
    igif *ge2 = mcast4_igmp_if_lookup(igmp(), ifp(kGe2), kSuId20);
    ASSERT_NE(ge2, nullptr);
    EXPECT_TRUE(ge2->oper & IGIF_OPER_SNOOP_SVC);
    EXPECT_EQ(ge2->parent, vlan20);
    EXPECT_EQ(names(vlan20->pending), (std::vector<std::string>{"ge2", "ge1"}));
    EXPECT_EQ(port_records(), notes ? 2u : 5u);
    EXPECT_EQ(dump(), before) << "a note's row is its record's, in the records' order";

    // Snooping on in VLAN 10: its ports become members in the order they came to wait on it.
    ASSERT_EQ(igmp_snoop_api_if_snooping_set("vlan0.10"), 0);
    settle();
    EXPECT_TRUE(vlan10->oper & IGIF_OPER_ACTIVE);
    EXPECT_EQ(names(vlan10->members), (std::vector<std::string>{"ge2", "ge3", "ge1"}));
    for (uint32_t i : {kGe1, kGe2, kGe3}) {
        igif *p = mcast4_igmp_if_lookup(igmp(), ifp(i), kSuId);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(p->oper & IGIF_OPER_ACTIVE) << i;
    }
    EXPECT_EQ(mcast4_igmp_if_notes_count(igmp()), 0u);
    EXPECT_EQ(port_records(), 5u);
}

TEST_P(IgmpPortNotes, SwitchWideClearsAndSettingsAnswerAndApplyAsOnTheRecords)
{
    // No record holds the group: the answer is a port record's; a clear of everything is done.
    EXPECT_EQ(igmp_snoop_api_clear_group("239.1.1.1"), IGMP_ERR_NO_SUCH_GROUP_REC);
    EXPECT_EQ(igmp_snoop_api_clear_all(), 0);
    // Report suppression off for the switch reaches every port's record, and back on leaves
    // every one, whenever the records are made.
    auto suppress_off = [&](uint32_t ifindex, uint32_t su_id) {
        igif *r = mcast4_igmp_if_lookup(igmp(), ifp(ifindex), su_id);
        return r != nullptr && (r->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF);
    };
    ASSERT_EQ(igmp_snoop_api_unset_report_suppression(), 0);
    EXPECT_TRUE(suppress_off(kGe2, kSuId));
    ASSERT_EQ(igmp_snoop_api_set_report_suppression(), 0);
    EXPECT_FALSE(suppress_off(kGe2, kSuId));
    EXPECT_FALSE(suppress_off(kGe3, kSuId20));
    ASSERT_EQ(igmp_snoop_api_unset_report_suppression(), 0);
    EXPECT_TRUE(suppress_off(kGe3, kSuId20));
}

INSTANTIATE_TEST_SUITE_P(NotesAndRecords, IgmpPortNotes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Notes" : "RecordsAtOnce";
                         });

}  // namespace
