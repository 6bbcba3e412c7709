// The IGMP snooping engine against the simulated data-plane process: interface records of a
// VLAN and its ports (start order, inheritance, defaults), group records and their counters, the
// local-membership notification turned into group entries, router-port changes, snooping per
// VLAN, and the snooping stream with its 5-second reconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdbd.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/mcdbd/igmp_fixture.h"

namespace {

using namespace mcdbtest;
using lines = std::vector<std::string>;

// ---- checks of the whole engine, run after each operation ----

uint32_t tree_count(ptree *t)
{
    uint32_t n = 0;
    // Tree nodes can stand without info, so a plain walk would count too many. Skipping them gives
    // the number of stored records, which is what count_a and count_b are held against in
    // invariants().
    for (ptree_node *p = ptree_top(t); p; p = ptree_next(p))
        if (p->info) n++;
    return n;
}

bool in_list(list *l, const void *d)
{
    // A null list reads as empty: the walk starts at nullptr and the answer is false.
    for (list_node *n = l ? l->head : nullptr; n; n = n->next)
        if (n->data == d) return true;
    return false;
}

::testing::AssertionResult invariants(mcast4_igmp_instance *igmp)
{
    // Sums each interface record's own counted groups, for the comparison with global_count after
    // the loop.
    uint32_t global = 0;
    // The tree is copied into a vector first, so the nested walks over members and groups below
    // need no tree iterator.
    std::vector<igif *> all;
    for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
         n = avl_next_inorder(igmp->igifs->root, n))
        all.push_back(static_cast<igif *>(n->data));
    for (igif *x : all) {
        const char *name = x->ifp->name;
        if (x->instance != igmp) return ::testing::AssertionFailure() << name << ": instance";
        bool inherited = x->oper & IGIF_OPER_INHERITED;
        // A record that inherits shares its owner's configuration block by pointer. Any other
        // record must point at its own block, so a pointer left behind after a stop shows up here.
        if (inherited ? (x->owner == nullptr || x->cfg != x->owner->cfg) : x->cfg != &x->own)
            return ::testing::AssertionFailure() << name << ": configuration block reference";
        // Both links upward need their counterpart: owner goes with the owner's members list, and
        // parent, the record a port still waits on, goes with the pending list.
        if (x->owner && !in_list(x->owner->members, x))
            return ::testing::AssertionFailure() << name << ": not among its owner's members";
        if (x->parent && !in_list(x->parent->pending, x))
            return ::testing::AssertionFailure() << name << ": not pending on its parent";
        // The reverse direction: a listed member must name this record as owner, otherwise one of
        // the two sides was changed without the other.
        for (list_node *m = x->members->head; m; m = m->next)
            if (static_cast<igif *>(m->data)->owner != x)
                return ::testing::AssertionFailure() << name << ": member without owner link";
        // own counts the records held here, in the group tree and the host tree alike.
        // with_members adds what the member ports hold and applies to a VLAN record.
        uint32_t own = 0, with_members = 0;
        for (ptree *t : {x->groups, x->host_groups})
            for (ptree_node *p = ptree_top(t); p; p = ptree_next(p)) {
                auto *g = static_cast<mcast4_igmp_grec *>(p->info);
                if (g == nullptr) continue;
                // A group record points back at its interface and at its tree node. One already
                // marked deleted must no longer be reachable from the tree.
                if (g->igif != x || g->node != p || g->deleted)
                    return ::testing::AssertionFailure() << name << ": group record links";
                // The source counts are kept beside the trees, not derived from them, so code that
                // edits a source tree has to keep the matching count in step.
                if (g->count_a != tree_count(g->tib_a) || g->count_b != tree_count(g->tib_b))
                    return ::testing::AssertionFailure() << name << ": source counts";
                if (g->counted) own++;
            }
        with_members = own;
        for (list_node *m = x->members->head; m; m = m->next) {
            auto *mi = static_cast<igif *>(m->data);
            // Only members in plain L2 mode add to the sum. A record with all the mode bits set,
            // as a VLAN interface has, is passed over.
            if ((mi->oper & IGIF_OPER_MODE) != IGIF_OPER_L2) continue;
            for (ptree_node *p = ptree_top(mi->groups); p; p = ptree_next(p))
                if (p->info && static_cast<mcast4_igmp_grec *>(p->info)->counted) with_members++;
        }
        // Without members the expected figure is the record's own count. With members, their
        // counted groups come on top, from their group trees but not from their host trees.
        if (x->members->count == 0 ? x->group_count != own : x->group_count != with_members)
            return ::testing::AssertionFailure()
                   << name << ": group_count " << x->group_count << " own " << own
                   << " with members " << with_members;
        // Adding own, not with_members, keeps a port's group from entering the total twice, once
        // for the port and once for its VLAN.
        global += own;
        // The router-port index holds exactly the records with a router-port bit.
        uint32_t nr = 0;
        // The index is fetched by su-id and searched for this record. With nr at 0 the range is
        // empty and the record reads as not listed. Both directions are errors: a router port left
        // out, and a listed record without the bit.
        igif *const *rs = mcast4_igmp_mrouters(igmp, x->su_id, &nr);
        bool listed = std::find(rs, rs + nr, x) != rs + nr;
        if (listed != bool(mcast4_igmp_if_is_mrouter(x)))
            return ::testing::AssertionFailure() << name << ": router-port index";
    }
    if (igmp->global_count != global)
        return ::testing::AssertionFailure()
               << "global_count " << igmp->global_count << " != " << global;
    return ::testing::AssertionSuccess();
}

// ---- fixture: the model of mcdb_fixture.h on VR 0 of real globals, with the engine ----

class IgmpEngine : public igmptest::engine_fixture {
protected:
    // Set in the constructor, so the value is in place before any SetUp runs.
    IgmpEngine() { msgbuf_size = 64; }
};

// ---- tables without the data plane ----

TEST(IgmpRecords, ServiceUnitIdOfInterfaces)
{
    l2mcast mcast{};
    mcdb_bridge b2{};
    strcpy(b2.name, "2");
    l2port lp{};
    // The expected ids show the layout: bridge in the top byte, then the VLAN in two 12-bit
    // fields. Port ge5 takes bridge 2 from its l2if and VLAN 100 (0x064) from the argument, giving
    // 0x02064064. For vlan1.10 both come from the name, giving 0x0100A00A, although the same
    // bridge and argument are passed in.
    struct row {
        const char *name;
        uint8_t layer;
        uint16_t hw_type;
        bool port;
        int result;
        uint32_t sid;
    } rows[] = {
        {"ge5", 1, 0, true, 0, 0x02064064},
        {"vlan1.10", 0, IF_HW_TYPE_VLAN, false, 0, 0x0100A00A},
        {"ge7", 0, 0, false, MCDB_ERR_INVALID_IF, 0},
        {"br7", 0, IF_HW_TYPE_VLAN, false, IGMP_ERR_L2_PHYSICAL_IF, 0},
    };
    for (const row &r : rows) {
        l2if l{};
        l.bridge = &b2;
        if (r.port) l.port = &lp;
        interface ifp {
        };
        strcpy(ifp.name, r.name);
        ifp.layer = r.layer;
        ifp.hw_type = r.hw_type;
        ifp.info = &l;
        // Starts at 0 so that the refused rows, which expect 0, also show that a failing call
        // leaves no id behind.
        uint32_t sid = 0;
        EXPECT_EQ(mcdb_mcast_if_su_id_get(&mcast, &ifp, 100, &sid), r.result) << r.name;
        EXPECT_EQ(sid, r.sid) << r.name;
    }
    uint32_t sid = 0;
    interface bare {
    };
    EXPECT_EQ(mcdb_mcast_if_su_id_get(nullptr, &bare, 1, &sid), MCDB_ERR_NULL_POINTER);
    EXPECT_EQ(mcdb_mcast_if_su_id_get(&mcast, &bare, 1, &sid), MCDB_ERR_NULL_POINTER);  // no l2if
}

TEST(IgmpRecords, GroupAddressValidation)
{
    struct row {
        uint32_t addr;
        int usable;
    } rows[] = {
        {ip(224, 0, 0, 5), 0},       {ip(224, 0, 0, 255), 0}, {ip(232, 0, 0, 0), 0},
        {ip(10, 1, 1, 1), 0},        {ip(240, 0, 0, 1), 0},   {ip(232, 0, 0, 1), 1},
        {ip(239, 255, 255, 255), 1}, {ip(224, 0, 1, 0), 1},
    };
    for (const row &r : rows) EXPECT_EQ(mcast4_igmp_grp_addr_validate(r.addr, nullptr), r.usable);
}

// ---- interface records ----

TEST_F(IgmpEngine, CreationModesAndDefaults)
{
    igif *vg = vlan_if();
    igif *p = port_if(0);
    ASSERT_NE(vg, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vg->oper & IGIF_OPER_MODE, IGIF_OPER_MODE);  // VLAN interface, L2 service present
    EXPECT_EQ(vg->own.config, IGIF_CONF_L3);
    EXPECT_EQ(p->oper, IGIF_OPER_L2);
    EXPECT_EQ(p->own.config, 0u);
    EXPECT_EQ(p->own.version, 3);
    // Group membership interval in seconds: robustness 2 times query interval 125, plus the
    // standard response interval of 10, makes 260.
    EXPECT_EQ(p->gmi, 260u);
    EXPECT_EQ(port_if(0), p);  // a second get finds the record
    EXPECT_EQ(mcast4_igmp_if_lookup(igmp, m->port(1), kSuId), nullptr);  // lookup never creates
    // The lookup above showed that port 1 has no record yet, so the next get has to create one,
    // and the unknown layer makes it return null.
    m->ports[1].layer = 7;
    EXPECT_EQ(port_if(1), nullptr);  // neither L2 nor L3
    // The mask keeps the bridge byte and clears the VLAN fields, so 0x0100A00A would become
    // 0x01000000. That record is separate from the port's record inside the VLAN.
    EXPECT_EQ(mcast4_igmp_if_get_by_if(p),
              mcast4_igmp_if_get(igmp, m->port(0), kSuId & 0xff000000u))
        << "the su-id of the interface alone";
    EXPECT_TRUE(invariants(igmp));
}

TEST_F(IgmpEngine, PortStartedBeforeItsVlanWaitsAndStartsWithIt)
{
    igif *vg = vlan_if();
    // The VLAN record exists but is not started, so starting the port only queues it: parent is
    // set, owner stays null, and nothing goes to the data plane.
    igif *p = port_start(0);
    EXPECT_FALSE(p->oper & IGIF_OPER_ACTIVE);
    EXPECT_EQ(p->parent, vg);
    EXPECT_TRUE(in_list(vg->pending, p));
    EXPECT_EQ(p->owner, nullptr);
    EXPECT_TRUE(invariants(igmp));
    EXPECT_EQ(sent(), lines{});

    // Starting the VLAN record also starts the ports pending on it. The port then gets its owner
    // and reads the VLAN's configuration block in place of its own.
    vlan_start();
    EXPECT_TRUE(vg->oper & IGIF_OPER_ACTIVE);
    EXPECT_TRUE(vg->oper & IGIF_OPER_SNOOPING);
    EXPECT_TRUE(p->oper & IGIF_OPER_ACTIVE);
    EXPECT_TRUE(p->oper & IGIF_OPER_SNOOPING);
    EXPECT_EQ(p->owner, vg);
    EXPECT_EQ(p->cfg, vg->cfg);
    EXPECT_TRUE(invariants(igmp));
    // One message for the VLAN interface and none for the port that started along with it.
    EXPECT_EQ(sent(), lines{"216 bridge=1 ifindex=4010"});

    // Snooping switched off on the VLAN record stops it and its ports.
    EXPECT_EQ(mcast4_igmp_if_update_mode(vg, nullptr, IGIF_UPDATE_SNOOP_OFF), 0);
    // The stop reaches the members too. Each loses its owner, and invariants() then requires it to
    // be back on its own configuration block.
    EXPECT_FALSE(vg->oper & IGIF_OPER_ACTIVE);
    EXPECT_FALSE(p->oper & IGIF_OPER_ACTIVE);
    EXPECT_EQ(p->owner, nullptr);
    EXPECT_TRUE(invariants(igmp));
    EXPECT_EQ(sent(), lines{"217 bridge=1 ifindex=4010"});
}

TEST_F(IgmpEngine, StartingAnActiveRecordChangesNothingAndStoppingAPortRestoresDefaults)
{
    // The settings below go on the VLAN record before the port starts; the port sees them through
    // the shared block.
    igif *vg = vlan_start();
    vg->own.config |= IGIF_CONF_FAST_LEAVE;
    vg->own.access_group = strdup("acl1");
    vg->own.lmqc = 7;
    igif *p = port_start(1);
    ASSERT_TRUE(p->oper & IGIF_OPER_ACTIVE);
    EXPECT_EQ(p->cfg->lmqc, 7);
    EXPECT_STREQ(p->cfg->access_group, "acl1");

    // A byte image of the whole record, so that a second start is caught if it touches any field,
    // including timers and counters. What the record's pointers lead to is not compared.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(p),
                                reinterpret_cast<uint8_t *>(p) + sizeof(igif));
    EXPECT_EQ(mcast4_igmp_if_start(p, vg), 0);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(p),
                                   reinterpret_cast<uint8_t *>(p) + sizeof(igif)),
              before);

    // Both values are moved off their defaults first; otherwise the checks after the stop could
    // pass without any reset.
    p->gmi = 99;
    p->v2_reports = 4;
    EXPECT_EQ(mcast4_igmp_if_stop(p), 0);
    igif_config defaults;
    mcast4_igmp_if_config_defaults(&defaults);
    EXPECT_EQ(p->cfg, &p->own);
    // Nothing inherited may stick: the lmqc of 7 and the access group belonged to the VLAN's
    // block, and the port's own block must equal fresh defaults.
    EXPECT_EQ(memcmp(&p->own, &defaults, sizeof defaults), 0);
    EXPECT_EQ(p->gmi, 260u);
    EXPECT_EQ(p->qi_oper, 125);
    // Other querier present interval: 2 times 125, plus half of the 10-second response interval,
    // makes 255.
    EXPECT_EQ(p->oqpi, 255u);
    EXPECT_EQ(p->startup_left, 2);
    EXPECT_EQ(p->qrv_oper, 2);
    EXPECT_EQ(p->v2_reports, 0u);
    // An exact comparison: the L2 mode and the snooping service bit survive the stop, while the
    // active, snooping and inherited bits must be gone.
    EXPECT_EQ(p->oper, IGIF_OPER_L2 | IGIF_OPER_SNOOP_SVC);
    EXPECT_EQ(p->owner, nullptr);
    EXPECT_STREQ(vg->cfg->access_group, "acl1");  // the VLAN record's block is untouched
    EXPECT_TRUE(invariants(igmp));
}

TEST_F(IgmpEngine, SnoopingOnAVlanWithoutItsRecordIsRefused)
{
    // vlan_if() was not called in this test, so there is no record to switch. Turning snooping on
    // must report that and not create one.
    EXPECT_EQ(mcdb_hal_igmp_snooping_set(&m->mcast, &m->vlan_ifp, 1), IGMP_ERR_NO_SUCH_IFF);
    EXPECT_EQ(mcdb_hal_igmp_snooping_set(nullptr, &m->vlan_ifp, 1), RESULT_ERROR);
    EXPECT_EQ(sent(), lines{});
}

// ---- group records ----

TEST_F(IgmpEngine, GroupRecordsAndTheirCounters)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1);
    mcast4_igmp_grec *a = membership(p0, G1, IGMP_FSM_INCLUDE, {S1, S2});
    EXPECT_TRUE(invariants(igmp));
    ptree_node *node = a->node;
    // The lock count is saved because a get that finds an existing record must not hold the node
    // once more; an extra hold would keep it from being released.
    uint32_t lock = node->lock;
    EXPECT_EQ(mcast4_igmp_igr_grec_get(p0, G1), a);
    EXPECT_EQ(node->lock, lock);  // a second get takes no lock
    EXPECT_EQ(a->flags & IGMP_GREC_COMPAT, IGMP_GREC_V3);
    membership(p1, G1, IGMP_FSM_EXCLUDE, {S3});
    membership(p1, G2, IGMP_FSM_INCLUDE, {});
    EXPECT_EQ(p0->group_count, 1u);
    EXPECT_EQ(p1->group_count, 2u);
    // One group on the first port and two on the second give 3 on the VLAN record. The total is 3
    // as well, since the VLAN's figure repeats those of its ports.
    EXPECT_EQ(vg->group_count, 3u);
    EXPECT_EQ(igmp->global_count, 3u);
    EXPECT_TRUE(invariants(igmp));

    // INCLUDE forwards only the listed sources, so S1 passes and S3 does not. EXCLUDE turns that
    // round: on p1 the listed S3 is blocked, while S1, which was never listed, passes.
    EXPECT_EQ(mcast4_igmp_srec_forwarding_check(p0, G1, S1), 1);
    EXPECT_EQ(mcast4_igmp_srec_forwarding_check(p0, G1, S3), 0);
    EXPECT_EQ(mcast4_igmp_srec_forwarding_check(p1, G1, S3), 0);
    EXPECT_EQ(mcast4_igmp_srec_forwarding_check(p1, G1, S1), 1);

    // The record is gone after this call, so the checks look the group up again and do not use the
    // pointer a.
    EXPECT_EQ(mcast4_igmp_grec_delete(a), 0);
    EXPECT_EQ(mcast4_igmp_igr_grec_lookup(p0, G1), nullptr);
    EXPECT_EQ(vg->group_count, 2u);
    EXPECT_TRUE(invariants(igmp));
    // A port deleted with records left takes them and their counts along.
    EXPECT_EQ(mcast4_igmp_if_delete(p1), 0);
    EXPECT_EQ(vg->group_count, 0u);
    EXPECT_EQ(igmp->global_count, 0u);
    EXPECT_TRUE(invariants(igmp));

    // Version 2 without host present timers: IGMPv2 mode.
    vg->own.version = 2;
    EXPECT_EQ(membership(p0, G2, IGMP_FSM_INCLUDE, {})->flags & IGMP_GREC_COMPAT, IGMP_GREC_V2);
    // The started port reads its version from the VLAN's block, so changing vg is enough. G1 was
    // deleted from p0 above, which means this get would have to create a record.
    vg->own.version = 9;
    EXPECT_EQ(mcast4_igmp_igr_grec_get(p0, G1), nullptr);  // no valid version, no record
    vg->own.version = 3;
    EXPECT_TRUE(invariants(igmp));
}

TEST_F(IgmpEngine, IncludeChangeNotifiesOnlyTheDifference)
{
    igif *vg = vlan_start();
    igif *p = port_start(0);
    // Drops the messages from the starts, so the next sent() holds only what the membership change
    // causes.
    sent();
    mcast4_igmp_grec *r = membership(p, G, IGMP_FSM_INCLUDE, {S1, S2});
    EXPECT_EQ(mcast4_igmp_grec_lmem_update(r), 0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "214 bridge=1 src=10.0.0.2 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // Consolidated into the VLAN record's host side.
    mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(vg, G);
    // The port's report is merged into the VLAN record's host tree, with one port counted as
    // contributing.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->igr_isr_count, 1);

    mcast4_igmp_srec_delete(mcast4_igmp_srec_lookup(r, 1, S1));
    // The delete leaves count_a alone, so it is lowered by hand, while the get on the next line
    // raises it itself: 2 - 1 + 1 = 2, matching the two sources left in the tree.
    r->count_a--;
    mcast4_igmp_srec_get(r, 1, S3);
    EXPECT_EQ(mcast4_igmp_grec_lmem_update(r), 0);
    // The sources went from S1, S2 to S2, S3. The addition is sent before the removal, and S2,
    // present in both, is not sent again.
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=10.0.0.3 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // A record the interface clear marked is not handed to the services.
    r->flags2 |= IGMP_GREC2_NO_LMEM;
    // The state change would normally produce new entries; with the flag set the update returns 0
    // and sends none.
    r->state = IGMP_FSM_EXCLUDE;
    EXPECT_EQ(mcast4_igmp_grec_lmem_update(r), 0);
    EXPECT_EQ(sent(), lines{});
    // An invalid state is reported even though the flag is still set, so the state is checked
    // ahead of it.
    r->state = IGMP_FSM_INVALID;
    EXPECT_EQ(mcast4_igmp_grec_lmem_update(r), IGMP_ERR_DOOM);
    r->state = IGMP_FSM_INCLUDE;  // the state machine stops the daemon on an Invalid record
    EXPECT_TRUE(invariants(igmp));
}

TEST_F(IgmpEngine, ExcludeWithoutSourcesForwardsTheWholeGroup)
{
    vlan_start();
    igif *p = port_start(2);
    sent();
    mcast4_igmp_grec *r = membership(p, G, IGMP_FSM_EXCLUDE, {});
    EXPECT_EQ(mcast4_igmp_grec_lmem_update(r), 0);
    EXPECT_EQ(sent(), lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5003"});
}

TEST_F(IgmpEngine, PortBecomingAndLeavingRouterPort)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1);
    mcast4_igmp_grec_lmem_update(membership(p0, G1, IGMP_FSM_EXCLUDE, {}));
    // The two ports hold different groups, one for any source and one for S1 alone, so the
    // router-port change below has to handle a group from elsewhere and a narrower one of its own.
    mcast4_igmp_grec_lmem_update(membership(p1, G2, IGMP_FSM_INCLUDE, {S1}));
    sent();

    // Port 2 of the VLAN configured as static router port.
    vg->own.config |= IGIF_CONF_STATIC_MROUTERS;
    vg->own.assoc_ifs = list_new();
    // The list holds pointers to allocated cells that each contain an interface pointer, so the
    // cell has to be freed separately from the list node.
    auto *entry = static_cast<interface **>(malloc(sizeof(interface *)));
    *entry = m->port(1);
    list_append(vg->own.assoc_ifs, entry);
    // The second argument is 1 after an interface was added to the list and 2 after one was taken
    // off.
    EXPECT_EQ(mcast4_igmp_if_snoop_update(vg, 1), 0);
    EXPECT_TRUE(mcast4_igmp_if_is_mrouter(p1));
    EXPECT_FALSE(mcast4_igmp_if_is_mrouter(p0));
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002",
                          "215 bridge=1 src=10.0.0.1 grp=239.1.1.2 mode=0 vlan=10 ports=5002",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.2 mode=0 vlan=10 ports=5002",
                      }));

    list_remove_data(vg->own.assoc_ifs, entry);
    free(entry);
    EXPECT_EQ(mcast4_igmp_if_snoop_update(vg, 2), 0);
    EXPECT_FALSE(mcast4_igmp_if_is_mrouter(p1));
    EXPECT_EQ(sent(), (lines{
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002",
                          "214 bridge=1 src=10.0.0.1 grp=239.1.1.2 mode=0 vlan=10 ports=5002",
                          "215 bridge=1 src=0.0.0.0 grp=239.1.1.2 mode=0 vlan=10 ports=5002",
                      }));
    EXPECT_TRUE(invariants(igmp));
    // Broken chains answer with their codes.
    EXPECT_EQ(mcdb_mcast_igmp_mrt_if_update(nullptr, m->port(1), kSuId, 0), MCDB_ERR_NULL_POINTER);
    // Port index 3 was never started here, so it has no record in this VLAN. The call after this
    // one fails differently, on a su-id for bridge 7.
    EXPECT_EQ(mcdb_mcast_igmp_mrt_if_update(&m->mcast, m->port(3), kSuId, 0),
              MCDB_ERR_IGIF_NOT_FOUND);
    EXPECT_EQ(mcdb_mcast_igmp_mrt_if_update(&m->mcast, m->port(1), mcdb_su_id(7, 10), 0),
              RESULT_ERROR);
}

TEST_F(IgmpEngine, RouterPortsOfTheVlanGetTheGroupsNewInIt)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1), *p2 = port_start(2), *p3 = port_start(3);
    // Ports 4 and 2 are static router ports, listed out of ifindex order.
    vg->own.config |= IGIF_CONF_STATIC_MROUTERS;
    vg->own.assoc_ifs = list_new();
    // Indexes 3 and 1 are ifindexes 5004 and 5002, so list order and ifindex order differ and the
    // expected messages can tell which one is used.
    for (int i : {3, 1}) {
        auto *entry = static_cast<interface **>(malloc(sizeof(interface *)));
        *entry = m->port(i);
        list_append(vg->own.assoc_ifs, entry);
    }
    ASSERT_EQ(mcast4_igmp_if_snoop_update(vg, 1), 0);
    ASSERT_TRUE(mcast4_igmp_if_is_mrouter(p1) && mcast4_igmp_if_is_mrouter(p3));
    EXPECT_TRUE(invariants(igmp));
    sent();

    // New in the VLAN: the router ports in ifindex order, then the port itself.
    mcast4_igmp_grec *r0 = membership(p0, G, IGMP_FSM_EXCLUDE, {});
    mcast4_igmp_grec_lmem_update(r0);
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5002",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5004",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5001",
                      }));
    // A second holder: only its own entry.
    mcast4_igmp_grec *r2 = membership(p2, G, IGMP_FSM_EXCLUDE, {});
    mcast4_igmp_grec_lmem_update(r2);
    EXPECT_EQ(sent(), lines{"214 bridge=1 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=5003"});

    // Port 4 stops being a router port: the next new group reaches port 2 alone.
    list_node *last = vg->own.assoc_ifs->head;
    free(last->data);
    list_remove_node(vg->own.assoc_ifs, last);
    ASSERT_EQ(mcast4_igmp_if_snoop_update(vg, 2), 0);
    EXPECT_FALSE(mcast4_igmp_if_is_mrouter(p3));
    EXPECT_TRUE(invariants(igmp));
    sent();
    // A different group is needed: p0 and p2 already hold G, so joining that again would not be
    // new in the VLAN.
    mcast4_igmp_grec_lmem_update(membership(p0, G2, IGMP_FSM_EXCLUDE, {}));
    EXPECT_EQ(sent(), (lines{
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.2 mode=0 vlan=10 ports=5002",
                          "214 bridge=1 src=0.0.0.0 grp=239.1.1.2 mode=0 vlan=10 ports=5001",
                      }));
    // A stopped router port leaves the index with its bits.
    EXPECT_EQ(mcast4_igmp_if_stop(p1), 0);
    uint32_t n = 0;
    // The other router port left the index earlier, so stopping this one must leave it empty.
    mcast4_igmp_mrouters(igmp, kSuId, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(invariants(igmp));
}

TEST_F(IgmpEngine, SingleHolderOfAGroup)
{
    vlan_start();
    igif *p0 = port_start(0), *p1 = port_start(1);
    membership(p0, G, IGMP_FSM_EXCLUDE, {});
    // The answer is 1 while no other port of the VLAN holds the group, and turns to 0 once p1
    // holds it too.
    EXPECT_EQ(mcdb_is_single_igmp_entry(igmp, m->port(0), G, kSuId), 1);
    membership(p1, G, IGMP_FSM_EXCLUDE, {});
    EXPECT_EQ(mcdb_is_single_igmp_entry(igmp, m->port(0), G, kSuId), 0);
    // A port without a record answers 1 even though two other ports hold the group, and so does a
    // null instance.
    EXPECT_EQ(mcdb_is_single_igmp_entry(igmp, m->port(3), G, kSuId), 1);  // no record
    EXPECT_EQ(mcdb_is_single_igmp_entry(nullptr, m->port(0), G, kSuId), 1);
    // Clearing a named group the port does not hold is an error of its own, distinct from the one
    // for a null interface record.
    EXPECT_EQ(mcast4_igmp_if_clear(p0, &G2, 0), IGMP_ERR_NO_SUCH_GROUP_REC);
    EXPECT_EQ(mcast4_igmp_if_clear(nullptr, nullptr, 0), IGMP_ERR_INVALID_VALUE);
}

// ---- the snooping stream ----

class IgmpStream : public IgmpEngine {
protected:
    void SetUp() override
    {
        // Has to be set before the base SetUp, so that the engine comes up with no data plane to
        // connect to.
        start_sim_first = false;
        IgmpEngine::SetUp();
    }
};

TEST_F(IgmpStream, RegistersWhenTheDataPlaneComesAndRetriesAfterAReset)
{
    ASSERT_NE(m->mcast.svc, nullptr);
    // The service object exists from the start; a sock of -1 marks it as unconnected and waiting
    // for its retry timer.
    EXPECT_EQ(m->mcast.svc->sock, -1);
    EXPECT_TRUE(igmp->svc_flags & IGMP_SVC_L2);
    start_sim();
    // Nothing before the 5 seconds are up.
    advance(4);
    run();
    EXPECT_EQ(m->mcast.svc->sock, -1);
    // Brings the total to 5 seconds. The timer becomes due here, and run() lets the daemon act on
    // it.
    advance(1);
    run();
    EXPECT_GE(m->mcast.svc->sock, 0);
    ASSERT_NE(sim.wait_line("reg snoop 10 "), "");

    // The data plane closes the stream: the end of stream resets it and it comes back.
    sim.ok("close snoop");
    // The daemon notices the end of stream only while its loop is run, so the condition itself
    // runs it on every attempt.
    EXPECT_TRUE(testwait::until([&] {
        run();
        return m->mcast.svc->sock < 0;
    }));
    EXPECT_EQ(m->mcast.svc->sock, -1);
    mark();
    // The reset starts a fresh wait of the full 5 seconds; the time passed before the first
    // connection does not count.
    advance(5);
    run();
    EXPECT_GE(m->mcast.svc->sock, 0);
    ASSERT_NE(sim.wait_line("reg snoop 10 "), "");

    // This releases the engine, so the checks below go through m->mcast, and the fixture's igmp
    // pointer must not be used from here on.
    mcdb_mcast_igmp_uninit(&m->mcast);
    EXPECT_EQ(m->mcast.igmp, nullptr);
    EXPECT_EQ(m->mcast.svc, nullptr);
    // The instance hook has to be cleared as well, or later callers would still reach the engine
    // through it.
    EXPECT_EQ(f->get_instance, nullptr);
    ASSERT_NE(sim.wait_line("eof snoop 10 "), "");
}

}  // namespace
