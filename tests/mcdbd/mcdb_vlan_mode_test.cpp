// A VLAN interface's IGMP record made while the interface was not yet known as a VLAN
// interface: it joins snooping mode once the interface is, and snooping then works.
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/base/ovra_error_codes.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_ifmd.h"
#include "mcdbd/mcdb_model.h"
#include "tests/mcdbd/mcdb_sim_fixture.h"

namespace {

constexpr uint32_t kGe3 = 139;
constexpr uint32_t kVlanIfindex = 100000 + 10;
constexpr uint32_t kSuId = mcdb_su_id(0, 10);

// The simulator announces the VLAN interface with hardware type 1; without the VRF hook
// nothing marks it a VLAN interface, so its record is made in L3 mode only.
class McdbVlanLateType : public mcdbsim::sims_fixture {
protected:
    McdbVlanLateType()
    {
        topology =
            "bridge 0\n"
            "vlan 0 10 hwtype=1\n"
            "port ge1 ifindex=137 bridge=0 vlans=10\n"
            "port ge2 ifindex=138 bridge=0 vlans=10\n"
            "port ge3 ifindex=139 bridge=0 vlans=10\n"
            "port ge4 ifindex=140 bridge=0\n";
    }
    void before_connect() override { g->vrf_if_add_hook = nullptr; }

    igif *record(uint32_t ifindex)
    {
        mcast4_igmp_instance *igmp = master->mcast ? master->mcast->igmp : nullptr;
        return igmp ? mcast4_igmp_if_lookup(igmp, ifp(ifindex), kSuId) : nullptr;
    }
};

TEST_F(McdbVlanLateType, RecordMadeBeforeTheVlanTypeJoinsSnoopingAndSnoopingStarts)
{
    ASSERT_TRUE(run_until([&] {
        igif *p = record(kGe3);
        return p != nullptr && (p->oper & IGIF_OPER_SNOOP_SVC);
    }));
    settle();
    igif *v = record(kVlanIfindex);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->oper & IGIF_OPER_MODE, IGIF_OPER_L3) << "the record is not made before the type";
    EXPECT_EQ(igmp_snoop_api_if_snooping_set("vlan0.10"), IGMP_ERR_L3_NON_VLAN_IF);

    // The interface is now known as a VLAN interface (the hook the VRF bind runs).
    ASSERT_EQ(mcdb_ifmd_recv_vrf_update(ifp(kVlanIfindex)), 0);
    ASSERT_EQ(record(kVlanIfindex), v);
    EXPECT_EQ(v->oper & IGIF_OPER_MODE, IGIF_OPER_L2 | IGIF_OPER_L3);
    // Snooping is on (the VLAN's default), or is switched on now.
    int rc = igmp_snoop_api_if_snooping_set("vlan0.10");
    EXPECT_TRUE(rc == 0 || rc == IGMP_ERR_SNOOP_IF_ENABLED) << rc;
    EXPECT_TRUE(v->cfg->config & IGIF_CONF_SNOOPING);
    EXPECT_TRUE(run_until([&] { return (v->oper & IGIF_OPER_ACTIVE) != 0; }));
    EXPECT_NE(dpl.wait_line(" type=216 "), "");
}

}  // namespace
