// The multicast database fed by the simulated interface daemon, in process, with the simulated
// data-plane process: VLAN and port operations with the IGMP interfaces they create, enable,
// disable and delete, and the handlers of the interface daemon's messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hallink.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_ifmd.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdb_vlan.h"
#include "mcdbd/mcdbd.h"
#include "tests/mcdbd/mcdb_sim_fixture.h"

namespace {

// What the operations asked of the IGMP interfaces: "create ge1/10", "enable vlan0.10/10", ...
std::vector<std::string> *g_calls = nullptr;

// Adds one entry to the running test's list, or does nothing when no test has set one. The VLAN id
// is taken back out of the su_id, so entries read the same whichever operation wrote them.
void note(const char *what, interface *ifp, uint32_t su_id)
{
    if (g_calls)
        g_calls->push_back(std::string(what) + " " + (ifp ? ifp->name : "-") + "/" +
                           std::to_string(mcdb_su_id_vid(su_id)));
}

int rec_create(l2mcast *mcast, interface *ifp, uint32_t su_id)
{
    note("create", ifp, su_id);
    // A real record, so that the configuration and aggregation paths find one.
    return mcast4_igmp_if_get(mcast->igmp, ifp, su_id) ? 0 : -1;
}
// The call is noted before the lookup, so a delete that finds no record still shows up in the
// list, although it returns -1.
int rec_delete(l2mcast *mcast, interface *ifp, uint32_t su_id)
{
    note("delete", ifp, su_id);
    igif *ifg = mcast4_igmp_if_lookup(mcast->igmp, ifp, su_id);
    return ifg ? mcast4_igmp_if_delete(ifg) : -1;
}
// Only notes the call and reports success; nothing starts running. The VLAN interface comes
// through here too, as the first interface, which is how "enable vlan0.10/10" arises.
int rec_enable(l2mcast *, interface *port, interface *, uint32_t su_id)
{
    note("enable", port, su_id);
    return 0;
}
// This operation is given no su_id, so it is derived from the interface's name to keep the entry
// format the same.
int rec_update(l2mcast *, interface *vifp)
{
    note("update", vifp, mcdb_vlan_if_su_id(vifp->name));
    return 0;
}
int rec_disable(l2mcast *, interface *port, interface *, uint32_t su_id)
{
    note("disable", port, su_id);
    return 0;
}

// Bridge 0 with VLANs 10 and 20; ge1-ge3 forward in VLAN 10, ge4 is a blocking bridge port in
// no VLAN.
constexpr const char *kTopology =
    "bridge 0\n"
    "vlan 0 10,20\n"
    "port ge1 ifindex=137 bridge=0 vlans=10\n"
    "port ge2 ifindex=138 bridge=0 vlans=10\n"
    "port ge3 ifindex=139 bridge=0 vlans=10\n"
    "port ge4 ifindex=140 bridge=0 state=blocking\n";

// Runs the simulated topology with the IGMP interface operations replaced by the recorders above,
// so that tests can compare which calls a topology change causes. Create and delete still work on
// real records; enable, update and disable are only noted.
class McdbVlan : public mcdbsim::sims_fixture {
protected:
    void SetUp() override
    {
        // The base SetUp writes this string to the topology file the simulator is started with, so
        // it must be set first.
        topology = kTopology;
        sims_fixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function. Without this check
        // the wait below would run on globals that may not have been set up.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(run_until([&] { return has("enable ge3/10"); })) << joined();
    }
    void TearDown() override
    {
        // The base goes first because its teardown may still call the recorders, which write into
        // this object's list. The global pointer is cleared afterwards so that it does not outlive
        // the list.
        sims_fixture::TearDown();
        g_calls = nullptr;
    }
    void before_connect() override
    {
        // Both must be in place before the interface daemon's client starts, or the calls for the
        // first announced ports would miss the recorders.
        g_calls = &calls;
        mcdb_igif = {rec_create, rec_delete, rec_enable, rec_update, rec_disable};
    }

    // Matches a whole entry, not a part of it, and sees only what was noted since the last take().
    bool has(const std::string &call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    std::string joined() const
    {
        std::string s;
        for (const std::string &c : calls) s += c + "; ";
        return s;
    }
    // The calls since the last take, in order.
    std::vector<std::string> take()
    {
        std::vector<std::string> out = calls;
        calls.clear();
        return out;
    }

    std::vector<std::string> calls;
};

using calls_t = std::vector<std::string>;

TEST_F(McdbVlan, AnnouncedTopologyOpensTheSnoopingStreamBulksTheBridgeAndStartsVlan10)
{
    EXPECT_NE(dpl.wait_line("reg snoop 10 "), "");
    // The registration on the second connection of the asynchronous socket: 00 04 00 0a.
    std::vector<std::string> reg = lines(dpl, "reg snoop 10 ");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_NE(reg[0].find("path=/tmp/.dpl_async"), std::string::npos) << reg[0];
    ASSERT_TRUE(run_until([&] { return !lines(dpl, " type=212 ").empty(); }));
    std::vector<std::string> add = lines(dpl, " type=212 ");
    ASSERT_EQ(add.size(), 1u);
    EXPECT_NE(add[0].find(" bridge=0"), std::string::npos) << add[0];
    EXPECT_NE(add[0].find("msg async_cmd 103 "), std::string::npos) << add[0];
    // ge1-ge3 and the VLAN interface get their records and run; ge4 is in no VLAN.
    for (const char *want :
         {"create ge1/10", "create ge2/10", "create ge3/10", "create vlan0.10/10", "enable ge1/10",
          "enable ge2/10", "enable ge3/10", "enable vlan0.10/10"})
        EXPECT_TRUE(has(want)) << want << ": " << joined();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.find("ge4") != c.npos; }),
              0)
        << joined();
    // The simulator numbers VLAN interfaces of bridge 0 as 100000 plus the VLAN id, so VLAN 10 is
    // 100010.
    l2if *v = mcdb_l2if(ifp(100000 + 10));
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->vlan, nullptr);
    EXPECT_EQ(v->vlan->vid, 10);
}

struct vlan_case {
    const char *name;
    std::vector<std::string> before;  // not judged
    std::vector<std::string> step;
    calls_t want;
};

class McdbVlanRows : public McdbVlan, public ::testing::WithParamInterface<vlan_case> {};

TEST_P(McdbVlanRows, MembershipAndStateChangesDriveTheIgmpInterfaces)
{
    const vlan_case &c = GetParam();
    for (const std::string &l : c.before) send(l);
    // Drops what SetUp and the preparing commands caused, so that only the step's calls are
    // compared. The comparison is on the whole list, order included, and an unexpected extra call
    // fails it as well.
    take();
    for (const std::string &l : c.step) send(l);
    EXPECT_EQ(take(), c.want) << c.name;
}

// In the third row, for example, adding ge4 to VLAN 20 while it is blocking notes two creates and
// an update, all of which are thrown away; the state change then has to yield just the two
// enables, VLAN interface first. Tests are named by index because gtest accepts no spaces or
// punctuation in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Rows, McdbVlanRows,
    ::testing::Values(vlan_case{"a VLAN a port already has", {}, {"vlan-add-port 137 10"}, {}},
                      vlan_case{"a blocking port gets records, not running ones",
                                {},
                                {"vlan-add-port 140 20"},
                                {"create ge4/20", "create vlan0.20/20", "update vlan0.20/20"}},
                      vlan_case{"forwarding later enables both",
                                {"vlan-add-port 140 20"},
                                {"port-state 0 140 forwarding"},
                                {"enable vlan0.20/20", "enable ge4/20"}},
                      vlan_case{
                          "leaving deletes the port's record; the last member updates the VLAN's",
                          {"vlan-add-port 140 20"},
                          {"vlan-delete-port 140 20"},
                          {"delete ge4/20", "update vlan0.20/20"}},
                      vlan_case{"between two non-forwarding states nothing is touched",
                                {"port-state 0 140 1"},
                                {"port-state 0 140 2"},
                                {}}),
    [](const ::testing::TestParamInfo<vlan_case> &i) { return "Row" + std::to_string(i.index); });

TEST_F(McdbVlan, MovingAVlanBetweenInstancesEnablesForwardersAndDisablesTheOthers)
{
    // Port states are kept per instance: in instance 2, ge1 forwards and ge2 blocks. ge3 is given
    // no state there, and the result below treats it as not forwarding.
    send("port-state 0 137 2:forwarding");
    send("port-state 0 138 2:blocking");
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, "0");
    ASSERT_NE(bridge, nullptr);
    // Moves VLAN 10 to instance 1 first and discards those calls, so that the move judged below
    // starts from an instance other than the default 0.
    mcdb_vlan_to_instance_mapping(bridge, 10, 0, 1);
    take();
    mcdb_vlan_to_instance_mapping(bridge, 10, 1, 2);
    calls_t got = take();
    // Sorted because this test fixes which calls are made, not their order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got,
              (calls_t{"disable ge2/10", "disable ge3/10", "enable ge1/10", "enable vlan0.10/10"}));
    EXPECT_EQ(mcdb_vlan_lookup(bridge, 10)->instance, 2);
}

TEST_F(McdbVlan, DeletingAVlanDropsItsSnoopingConfigurationForGood)
{
    mcdb_vlan_config *vc = mcdb_get_vlan_config(master, 0, 10);
    ASSERT_NE(vc, nullptr);
    // Gives the VLAN a configuration worth losing; the lookups further down must then return null
    // rather than an entry with cleared flags.
    vc->flags = MCDB_VCONF_IN_USE | MCDB_VCONF_SNOOP_ENABLED;
    send("vlan-delete 0 10");
    calls_t got = take();
    for (const char *want :
         {"delete ge1/10", "delete ge2/10", "delete ge3/10", "delete vlan0.10/10"})
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
    EXPECT_EQ(mcdb_find_vlan_config(0, 10), nullptr);
    l2port *p = mcdb_l2if(ifp(137))->port;
    EXPECT_FALSE(l2port_vlan_test(p, 10));
    // Bringing the same VLAN id back must not revive the old settings.
    send("vlan-add 0 10");
    EXPECT_EQ(mcdb_find_vlan_config(0, 10), nullptr);
}

TEST_F(McdbVlan, QuerierAddressOfTheConfigurationIsOurQueriersSource)
{
    mcdb_vlan_config *vc = mcdb_get_vlan_config(master, 0, 20);
    // VLAN 20 has no member port yet. Its interface's record is created when the first port joins,
    // so the configuration has to be filled in before that command to be picked up at creation.
    vc->flags = MCDB_VCONF_IN_USE | MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_QUERIER;
    vc->querier_addr = 0x0a01a8c0;
    send("vlan-add-port 137 20");
    interface *vifp = ifp(100000 + 20);
    ASSERT_NE(vifp, nullptr);
    igif *ifg = mcast4_igmp_if_lookup(master->mcast->igmp, vifp, mcdb_su_id(0, 20));
    ASSERT_NE(ifg, nullptr);
    // The configured address is kept apart from querier_addr, which stays 0 here.
    EXPECT_EQ(ifg->snoop_querier_addr, 0x0a01a8c0u);
    EXPECT_EQ(ifg->querier_addr, 0u);
    EXPECT_TRUE(ifg->cfg->config & IGIF_CONF_SNOOP_QUERIER);
    EXPECT_TRUE(ifg->cfg->config & IGIF_CONF_SNOOPING);
}

TEST_F(McdbVlan, DeletingTheLastBridgeSendsOne213AndTearsTheIgmpSideDown)
{
    mcdb_get_vlan_config(master, 0, 10)->flags |= MCDB_VCONF_SNOOP_ENABLED;
    // The snooping stream must be seen open first, so that the end of stream awaited below belongs
    // to this registration.
    ASSERT_NE(dpl.wait_line("reg snoop 10 "), "");
    send("bridge-delete 0");
    // With the last bridge gone the whole IGMP side goes too, so master->mcast is null afterwards
    // and code running after a bridge delete cannot assume it is there.
    EXPECT_EQ(master->mcast, nullptr);
    EXPECT_EQ(master->bridges->count, 0u);
    EXPECT_EQ(mcdb_find_vlan_config(0, 10), nullptr);
    EXPECT_EQ(mcdb_l2if(ifp(137))->port, nullptr);
    EXPECT_NE(dpl.wait_line("eof snoop 10 "), "");  // the L2 service is gone with its stream
    ASSERT_TRUE(run_until([&] { return !lines(dpl, " type=213 ").empty(); }));
    // A pass waits at most 5 ms, so 250 of them last up to 1.25 s.
    settle(250);  // a second bulk would come within the next second
    std::vector<std::string> del = lines(dpl, " type=213 ");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_NE(del[0].find(" bridge=0"), std::string::npos) << del[0];
}

// ---- handlers ----

TEST_F(McdbVlan, CompatibilityCheckAnswersWithBothIfindexesAndTheVerdict)
{
    struct row {
        const char *cmd;
        uint8_t drop_bits_of_137;
        const char *body;
    } rows[] = {
        {"agg-check 138 139", 0, "body=0000008a0000008b01"},
        {"agg-check 137 138", IF_IGMP_PORT_DROP_REPORT, "body=000000890000008a00"},
    };
    for (const row &r : rows) {
        // Only port 137 is given drop bits. The first row compares 138 with 139, both untouched,
        // and expects verdict 1; the second sets the report-drop bit on 137 alone, so the pair
        // differs and the verdict is 0. The body is both ifindexes in four bytes each, then the
        // verdict: 138 is 0x8a, 139 is 0x8b.
        ifp(137)->igmp_port = r.drop_bits_of_137;
        // The record keeps growing over the rows, so the search for an answer starts after the
        // lines already there.
        size_t before = lines(ifmd, "msg conn=").size();
        send(r.cmd);
        std::vector<std::string> got = lines(ifmd, "msg conn=");
        ASSERT_GT(got.size(), before) << r.cmd;
        // The answer, among what the daemon sent since (send()'s barrier echo comes after it).
        auto answer = std::find_if(got.begin() + long(before), got.end(), [](const std::string &l) {
            return l.find("type=394 ") != std::string::npos;
        });
        ASSERT_NE(answer, got.end()) << r.cmd;
        EXPECT_NE(answer->find(r.body), std::string::npos) << r.cmd << ": " << *answer;
    }
}

TEST_F(McdbVlan, InheritCopiesThePortBitsAdditively)
{
    ifp(138)->igmp_port = IF_IGMP_PORT_AUTH;
    ifp(137)->igmp_port = IF_IGMP_PORT_DROP_QUERY;
    // The first port inherits from the second: 137 keeps its own query-drop bit and gains the
    // authentication bit of 138.
    send("agg-inherit 137 138");
    EXPECT_EQ(ifp(137)->igmp_port, IF_IGMP_PORT_DROP_QUERY | IF_IGMP_PORT_AUTH);
    // The port's own record is looked up under the service id registered for it, not under a
    // VLAN's. The inherited bit has to reach that record's configuration as well as the interface.
    igif *a = mcast4_igmp_if_lookup(master->mcast->igmp, ifp(137),
                                    mcast4_igmp_svc_reg_get_sid(master->mcast->igmp, ifp(137)));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->cfg->config & IGIF_CONF_HOST_AUTH);
}

TEST_F(McdbVlan, AccessAnswersAddThenUpdateOneEntry)
{
    mcast4_igmp_instance *igmp = master->mcast->igmp;
    send("igmp-access 137 02:00:00:00:00:01 239.1.1.1 10 verdict=1");
    ASSERT_EQ(igmp->access_hosts->count, 1u);
    // This pointer is used again after the second answer. That works because an answer for the
    // same port, host, group and VLAN changes the existing entry in place; replacing the entry
    // would leave the pointer dangling.
    auto *e = static_cast<igmp_access_host *>(igmp->access_hosts->head->data);
    EXPECT_EQ(e->ifindex, 137u);
    EXPECT_EQ(e->vid, 10);
    EXPECT_EQ(e->verdict, 1u);
    EXPECT_EQ(e->lifetime, igmp->access_timeout);
    send("igmp-access 137 02:00:00:00:00:01 239.1.1.1 10 verdict=0");
    ASSERT_EQ(igmp->access_hosts->count, 1u);
    EXPECT_EQ(e->verdict, 0u);
    // A different host address is a different entry, even with the same port, group and VLAN.
    send("igmp-access 137 02:00:00:00:00:02 239.1.1.1 10 verdict=1");
    EXPECT_EQ(igmp->access_hosts->count, 2u);
    send("igmp-access 137 02:00:00:00:00:03 239.1.1.1 10");  // a request, not an answer
    EXPECT_EQ(igmp->access_hosts->count, 2u);
}

TEST_F(McdbVlan, LacpMembersComeAndGoOneAtATime)
{
    // ge4 (140) plays the aggregate, with ge1 and ge2 as its members.
    l2if *agg = mcdb_l2if(ifp(140));
    send("agg-add 0 140 137,138");  // two members at once: refused
    EXPECT_EQ(agg->agg_members, nullptr);
    send("agg-add 0 140 137");
    send("agg-add 0 140 138");
    ASSERT_NE(agg->agg_members, nullptr);
    EXPECT_EQ(agg->agg_members->count, 2u);
    send("agg-delete 0 140 137");
    EXPECT_EQ(agg->agg_members->count, 1u);
    send("agg-delete 0 140 138");
    // The list goes away with its last member and the pointer returns to null, as it was before
    // the first, so readers must check for null rather than for a count of 0.
    EXPECT_EQ(agg->agg_members, nullptr);
}

TEST_F(McdbVlan, MalformedBodiesAreRefusedAndTheConnectionGoesOn)
{
    // Each command sends a message type followed by a body in hex that is too short for it. send()
    // also waits until the daemon has handled the message, so a connection dropped on one of them
    // would already show there.
    for (const char *body :
         {"send 89 0000", "send 95 00", "send 102 00", "send 392 0000", "send 393 00",
          "send 394 000000", "send 180 00", "send 325 0001", "send 328 00"})
        send(body);
    take();
    // Waits for the answer itself: a fixed number of passes is too short on a loaded machine.
    ifmd.ok("vlan-add-port 140 20");
    // A valid command after the bad ones has to take its normal effect, which shows that the
    // stream is still in step.
    EXPECT_TRUE(run_until([&] { return has("create ge4/20"); }, simtest::kTimeoutMs)) << joined();
}

}  // namespace
