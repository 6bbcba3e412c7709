// VR and VRF records: creation, membership and its hook rule, VR deletion moving interfaces to
// the default VR, VRF deletion and lookup, and the VRFs' connected-address tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"
#include "tests/support/if_address.h"

namespace {

// Log that the hooks append to and the tests compare against. It is a global because the hooks are
// plain functions that receive only the interface, and it outlives each test, so SetUp clears it.
std::vector<std::string> g_events;

// Reads the VR id through ifp->vr, so the interface must already be bound when this hook runs. The
// logged id therefore also shows which VR the record pointed to at that moment.
int OnVrIfAdd(interface *ifp)
{
    g_events.push_back("vr+ " + std::string(ifp->name) + " " + std::to_string(ifp->vr->id));
    return 0;
}
// Needs ifp->vr still set: "vr- ge1 1" can only be logged if the hook runs before the binding is
// cleared or changed.
int OnVrIfDelete(interface *ifp)
{
    g_events.push_back("vr- " + std::string(ifp->name) + " " + std::to_string(ifp->vr->id));
    return 0;
}
// Logs the name alone and does not read ifp->vr, so it makes no demand on the binding at the time
// of the call.
int OnVrIfWithdraw(interface *ifp)
{
    g_events.push_back("vr~ " + std::string(ifp->name));
    return 0;
}
// The number logged is the id of the VR, not of the VRF, so moving between two VRFs of VR 1 shows
// 1 on both sides.
int OnVrfIfAdd(interface *ifp)
{
    g_events.push_back("vrf+ " + std::string(ifp->name) + " " + std::to_string(ifp->vr->id));
    return 0;
}
int OnVrfIfDelete(interface *ifp)
{
    g_events.push_back("vrf- " + std::string(ifp->name) + " " + std::to_string(ifp->vr->id));
    return 0;
}
// Logs nothing. MembershipHookRule installs it just to make vr_add_hook and vr_delete_hook
// non-null.
int OnVr(vr *)
{
    return 0;
}
int OnVrf(vrf *)
{
    return 0;
}

// Fixture with VR 0 and VR 1, each having its default VRF indexed, and with all five interface
// hooks writing to g_events. Tests bind interfaces by ifindex, then check the event order, the
// record's vr and vrf pointers and the tables.
class Vr : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        g_ = static_cast<lib_globals *>(mfh_calloc(sizeof(lib_globals)));
        ASSERT_EQ(0, if_master_init(g_));
        ASSERT_EQ(0, vr_vectors_init(g_));
        g_->vr_if_add_hook = OnVrIfAdd;
        g_->vr_if_delete_hook = OnVrIfDelete;
        g_->vr_if_withdraw_hook = OnVrIfWithdraw;
        g_->vrf_if_add_hook = OnVrfIfAdd;
        g_->vrf_if_delete_hook = OnVrfIfDelete;
        vr0_ = vr_get_or_create(g_, 0);
        vr1_ = vr_get_or_create(g_, 1);
        // A new VR's default VRF has neither an id nor a global index yet, so both are given here:
        // id 0 within each VR, global slots 0 and 1.
        Index(vr0_->vrf_list, 0, 0);
        Index(vr1_->vrf_list, 0, 1);
    }
    // Works from g_ alone, so a test may delete vr0_ or vr1_ itself.
    void TearDown() override
    {
        if_master_finish(g_);
        vr_vectors_finish(g_);
        std::free(g_);
    }

    // What a VRF Add does: the VRF at its id in the VR and at its global index.
    void Index(vrf *f, uint32_t id, uint8_t global)
    {
        // The slot numbers returned are kept in the record, and the deletion tests later expect
        // those same slots to be empty. Index(named, 1, 2), for example, fills slot 1 of the VR's
        // vector and slot 2 of the global one.
        f->id = static_cast<uint32_t>(vector_set_index(f->vr->vrf_vec, id, f));
        f->global_index = static_cast<uint8_t>(vector_set_index(g_->vrf_vec, global, f));
    }

    // Creates the interface record by name and enters it in the ifindex table. That second step is
    // required before binding, because vr_if_add is given just an ifindex and does nothing for an
    // unknown one.
    interface *Make(const char *name, uint32_t ifindex)
    {
        interface *ifp = if_get_by_name(&g_->ifm, name);
        ifp->ifindex = ifindex;
        if_index_table_add(g_->ifm.ifindex_table, ifindex, ifp);
        return ifp;
    }

    // Keeps the list's own order, so a test can check sorting as well as membership.
    std::vector<std::string> Names(vr *v)
    {
        std::vector<std::string> out;
        for (list_node *n = v->if_table.if_list->head; n != nullptr; n = n->next)
            out.push_back(static_cast<interface *>(n->data)->name);
        return out;
    }

    // The swap leaves g_events empty, so each call returns the events since the previous one.
    // Calls that ignore the result discard events from the setup.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(g_events);
        return out;
    }

    lib_globals *g_ = nullptr;
    vr *vr0_ = nullptr;
    vr *vr1_ = nullptr;
};

using Events = std::vector<std::string>;

TEST_F(Vr, CreationGivesADefaultVrfAndTheRouteMapCommands)
{
    EXPECT_EQ(vr1_, vr_get_or_create(g_, 1));
    EXPECT_EQ(vr1_, vr_lookup_by_id(g_, 1));
    EXPECT_EQ(1u, vr1_->id);
    EXPECT_EQ(nullptr, vr_lookup_by_id(g_, 2));
    EXPECT_EQ(nullptr, vr_lookup_by_id(nullptr, 0));
    EXPECT_EQ(nullptr, vr_get_or_create(g_, 0x7fffffff));  // ids from the wire are bounded

    vr *v7 = vr_get_or_create(g_, 7);
    ASSERT_NE(nullptr, v7);
    vrf *def = v7->vrf_list;
    ASSERT_NE(nullptr, def);
    EXPECT_EQ(nullptr, def->next);
    EXPECT_EQ(nullptr, def->name);
    EXPECT_EQ(VRF_ID_NONE, def->id);
    EXPECT_EQ(VRF_GLOBAL_INDEX_NONE, def->global_index);
    EXPECT_EQ(def, vrf_lookup_by_name(v7, nullptr));
    // Asserted rather than expected, because the lambda below dereferences slots up to 17 and 24,
    // the last ones for these counts.
    ASSERT_EQ(18u, vector_count(v7->route_map_match));
    ASSERT_EQ(25u, vector_count(v7->route_map_set));
    auto cmd = [](vector *v, uint32_t i) {
        return std::string(static_cast<route_map_cmd *>(vector_slot_get(v, i))->name);
    };
    EXPECT_EQ("interface", cmd(v7->route_map_match, 0));
    EXPECT_EQ("extcommunity", cmd(v7->route_map_match, 17));
    EXPECT_EQ("metric", cmd(v7->route_map_set, 0));
    EXPECT_EQ("interface", cmd(v7->route_map_set, 24));
}

TEST_F(Vr, BindingAddsToVrAndItsVrfZeroAndMovingLeavesTheOldOneFirst)
{
    interface *ge1 = Make("ge1", 11);
    vr_if_add(&vr1_->if_table, 11);
    // On the way in the VR comes before its VRF; on the way out the order is reversed.
    EXPECT_EQ((Events{"vr+ ge1 1", "vrf+ ge1 1"}), Take());
    EXPECT_EQ(vr1_, ge1->vr);
    EXPECT_EQ(vr1_->vrf_list, ge1->vrf);
    EXPECT_EQ((std::vector<std::string>{"ge1"}), Names(vr1_));

    vr_if_add(&vr1_->if_table, 11);  // already there: nothing, no hook
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(1u, vr1_->if_table.if_list->count);

    vr_if_add(&vr1_->if_table, 99);  // unknown ifindex: nothing, no node left behind
    vr_if_remove(&vr1_->if_table, 99);
    vrf_if_add(&vr0_->vrf_list->if_table, 11);  // not in that VR: nothing
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(nullptr, vr0_->if_table.ifindex_table->top);

    vr_if_add(&vr0_->if_table, 11);
    // One call does the whole move. The ids show that the record still pointed to VR 1 during both
    // leave hooks and to VR 0 during both join hooks.
    EXPECT_EQ((Events{"vrf- ge1 1", "vr- ge1 1", "vr+ ge1 0", "vrf+ ge1 0"}), Take());
    EXPECT_EQ(vr0_, ge1->vr);
    EXPECT_TRUE(Names(vr1_).empty());
    // A null top means the node itself is gone, not merely emptied of its interface.
    EXPECT_EQ(nullptr, vr1_->if_table.ifindex_table->top);
    EXPECT_EQ(nullptr, vr1_->vrf_list->if_table.ifindex_table->top);

    vr_if_withdraw(&vr0_->if_table, 11);
    // Withdrawing still runs the VRF delete hook, but calls the withdraw hook where a removal
    // would call the VR delete hook.
    EXPECT_EQ((Events{"vrf- ge1 0", "vr~ ge1"}), Take());
    EXPECT_EQ(nullptr, ge1->vr);
    EXPECT_EQ(nullptr, ge1->vrf);
    EXPECT_EQ(ge1, if_lookup_by_index(&g_->ifm, 11));  // the record stays
}

// Binds and unbinds one interface under each combination of settings and expects either all four
// events or none. A set guard hook silences the interface hooks unless a protocol instance exists;
// finishing or a withheld VR silences them even without a guard.
TEST_F(Vr, MembershipHookRule)
{
    struct Case {
        const char *what;
        bool guard_set;  // vr_add_hook / vr_delete_hook / vrf_add_hook set
        bool proto;      // VR and VRF have a protocol instance
        bool finishing;
        bool withheld;
        bool want;
    } cases[] = {
        {"no guard", false, false, false, false, true},
        {"guard, no instance", true, false, false, false, false},
        {"guard and instance", true, true, false, false, true},
        {"no guard, instance", false, true, false, false, true},
        {"finishing", false, false, true, false, false},
        {"withheld VR", false, false, false, true, false},
    };
    Make("ge1", 11);
    int dummy;
    for (const Case &c : cases) {
        // Every setting is rewritten for each case, so nothing carries over from the one before.
        g_->vr_add_hook = g_->vr_delete_hook = c.guard_set ? OnVr : nullptr;
        g_->vrf_add_hook = c.guard_set ? OnVrf : nullptr;
        // Just the address of dummy matters, as a non-null instance; its value is not read.
        vr1_->proto = vr1_->vrf_list->proto = c.proto ? &dummy : nullptr;
        g_->state = c.finishing ? LIB_GLOBALS_FINISHING : 0;
        vr1_->flags = c.withheld ? VR_FLAG_WITHHELD : 0;
        vr_if_add(&vr1_->if_table, 11);
        vr_if_remove(&vr1_->if_table, 11);
        Events want;
        if (c.want) want = {"vr+ ge1 1", "vrf+ ge1 1", "vrf- ge1 1", "vr- ge1 1"};
        EXPECT_EQ(want, Take()) << c.what;
    }
    g_->vr_add_hook = g_->vr_delete_hook = nullptr;
    g_->vrf_add_hook = nullptr;
}

TEST_F(Vr, DeletingAVrMovesItsInterfacesToTheDefaultVrInIfindexOrder)
{
    // Bound in descending ifindex order, so the ascending events expected below cannot come from
    // insertion order.
    for (auto [name, ifindex] : {std::pair{"vlan0.5", 4101u}, {"ge2", 12u}, {"ge1", 11u}}) {
        Make(name, ifindex);
        vr_if_add(&vr1_->if_table, ifindex);
    }
    // Ifindex 30 lies between 12 and 4101, so the final list shows that moved interfaces are
    // merged by ifindex, not appended after those already in VR 0.
    Make("xe1", 30);
    vr_if_add(&vr0_->if_table, 30);
    vrf *named = vrf_create(vr1_, "blue");
    Index(named, 1, 2);
    g_->vr_in_cxt = vr1_;
    Take();

    vr_delete(vr1_);
    EXPECT_EQ((Events{"vrf- ge1 1", "vr- ge1 1", "vr+ ge1 0", "vrf+ ge1 0",  //
                      "vrf- ge2 1", "vr- ge2 1", "vr+ ge2 0", "vrf+ ge2 0",  //
                      "vrf- vlan0.5 1", "vr- vlan0.5 1", "vr+ vlan0.5 0", "vrf+ vlan0.5 0"}),
              Take());
    EXPECT_EQ((std::vector<std::string>{"ge1", "ge2", "xe1", "vlan0.5"}), Names(vr0_));
    EXPECT_EQ(nullptr, vr_lookup_by_id(g_, 1));
    EXPECT_EQ(vr0_, g_->vr_in_cxt);
    // Slot 1 held the default VRF of VR 1 and slot 2 held "blue"; both must be emptied, while slot
    // 0 of the default VR stays.
    EXPECT_EQ(nullptr, vector_slot_get(g_->vrf_vec, 1));
    EXPECT_EQ(nullptr, vector_slot_get(g_->vrf_vec, 2));
    EXPECT_EQ(vr0_->vrf_list, vector_slot_get(g_->vrf_vec, 0));
    for (uint32_t i : {11u, 12u, 4101u}) EXPECT_EQ(vr0_, if_lookup_by_index(&g_->ifm, i)->vr);
    vr1_ = nullptr;
}

// Adds the address as the address handler does: into the list, then into the VRF's table.
connected *AddAddr(interface *ifp, const char *text)
{
    connected *c = testif::connected_add(ifp, text);
    // An interface outside a VRF has no table to fill, so its address is just on the interface's
    // list.
    if (ifp->vrf != nullptr) {
        if (c->family == AF_PREFIX_INET)
            vrf_connected_ipv4_add(ifp->vrf, c);
        else
            vrf_connected_ipv6_add(ifp->vrf, c);
    }
    return c;
}

// The address stored under the key in the table, or NULL.
connected *Stored(route_table *t, const char *key)
{
    prefix *p = testif::prefix_new(key);
    route_node *n = route_node_lookup(t->top, p);
    std::free(p);
    if (n == nullptr) return nullptr;
    auto *c = static_cast<connected *>(n->info);
    // Gives back the reference the lookup took, after info has been read. A reference kept here
    // would hold the node in the table, and the later checks for a null top would fail.
    route_unlock_node(n);
    return c;
}

TEST_F(Vr, DeletingTheDefaultVrTakesItsInterfacesOutWithTheirAddresses)
{
    interface *ge1 = Make("ge1", 11);
    vr_if_add(&vr0_->if_table, 11);
    AddAddr(ge1, "10.0.0.1/24");
    AddAddr(ge1, "2001:db8::1/64");
    g_->vr_in_cxt = vr0_;
    Take();
    vr_delete(vr0_);
    // With the default VR itself going there is nowhere to move to, so leave events appear without
    // any join events.
    EXPECT_EQ((Events{"vrf- ge1 0", "vr- ge1 0"}), Take());
    EXPECT_EQ(nullptr, ge1->vr);
    EXPECT_EQ(nullptr, ge1->vrf);
    EXPECT_EQ(nullptr, ge1->ifc_ipv4);
    EXPECT_EQ(nullptr, ge1->ifc_ipv6);
    EXPECT_EQ(nullptr, g_->vr_in_cxt);
    vr0_ = nullptr;

    // Without a default VR, deleting another VR takes its interfaces out too.
    vr_if_add(&vr1_->if_table, 11);
    vr_delete(vr1_);
    EXPECT_EQ(nullptr, ge1->vr);
    vr1_ = nullptr;
}

TEST_F(Vr, VrfAddressTablesKeepTheFirstAddressOfEachKeyAndEmptyWhenItLeaves)
{
    interface *ge1 = Make("ge1", 11);
    interface *ge2 = Make("ge2", 12);
    vr_if_add(&vr1_->if_table, 11);
    vr_if_add(&vr1_->if_table, 12);
    vrf *f = vr1_->vrf_list;
    connected *a1 = AddAddr(ge1, "10.0.0.1/24");
    connected *a2 = AddAddr(ge2, "10.0.0.2/24");
    connected *host = AddAddr(ge1, "192.0.2.1/32");
    connected *v6 = AddAddr(ge2, "2001:db8::1/64");
    EXPECT_EQ(a1, Stored(f->ipv4_table, "10.0.0.1/32"));
    EXPECT_EQ(a2, Stored(f->ipv4_table, "10.0.0.2/32"));
    EXPECT_EQ(a1, Stored(f->ipv4_table, "10.0.0.0/24"));
    EXPECT_EQ(host, Stored(f->ipv4_table, "192.0.2.1/32"));
    EXPECT_EQ(v6, Stored(f->ipv6_table, "2001:db8::/64"));
    EXPECT_EQ(v6, Stored(f->ipv6_table, "2001:db8::1/128"));

    // The address handler's delete: unlink, out of the VRF's table, free.
    if_connected_unlink(ge1, a1);
    // Must come before connected_free, since the table holds pointers to the record and the
    // removal is handed the record itself.
    vrf_connected_ipv4_remove(f, a1);
    connected_free(a1);
    // The shared network entry is emptied, not passed on to a2, which stays reachable under its
    // own /32.
    EXPECT_EQ(nullptr, Stored(f->ipv4_table, "10.0.0.0/24"));  // no pointer to the freed one
    EXPECT_EQ(a2, Stored(f->ipv4_table, "10.0.0.2/32"));

    // Leaving the VRF drops the rest of the addresses and every node.
    vrf_if_remove(&f->if_table, 11);
    vrf_if_remove(&f->if_table, 12);
    EXPECT_EQ(nullptr, f->ipv4_table->top);
    EXPECT_EQ(nullptr, f->ipv6_table->top);
    EXPECT_EQ(nullptr, ge2->ifc_ipv4);
}

// "customer-0001" is exactly 13 characters, so names that differ only after it count as equal:
// looking up "customer-0001-blue" finds "customer-0001-red". "customer-0002" differs in the 13th
// character and finds nothing.
TEST_F(Vr, VrfLookupComparesThirteenCharactersAndDeleteUnbinds)
{
    vrf *a = vrf_create(vr1_, "customer-0001-red");
    vrf *b = vrf_create(vr1_, "other");
    EXPECT_EQ(b, vr1_->vrf_list);  // newest first
    EXPECT_EQ(a, vrf_lookup_by_name(vr1_, "customer-0001-blue"));
    EXPECT_EQ(nullptr, vrf_lookup_by_name(vr1_, "customer-0002"));
    EXPECT_EQ(b, vrf_lookup_by_name(vr1_, "other"));

    Index(a, 3, 9);
    interface *ge1 = Make("ge1", 11);
    vr_if_add(&vr1_->if_table, 11);
    vrf_if_add(&a->if_table, 11);  // moves from VRF 0 to a
    EXPECT_EQ(a, ge1->vrf);
    Take();
    vrf_delete(a);
    // No join event follows: the interface is left without a VRF instead of returning to VRF 0,
    // yet it remains a member of VR 1.
    EXPECT_EQ((Events{"vrf- ge1 1"}), Take());
    EXPECT_EQ(nullptr, ge1->vrf);
    EXPECT_EQ(vr1_, ge1->vr);
    EXPECT_EQ(nullptr, vector_slot_get(vr1_->vrf_vec, 3));
    EXPECT_EQ(nullptr, vector_slot_get(g_->vrf_vec, 9));
    EXPECT_EQ(nullptr, vrf_lookup_by_name(vr1_, "customer-0001"));
    EXPECT_EQ(b, vr1_->vrf_list);
}

}  // namespace
