// The library's own handlers driven through the receive path: interfaces, addresses, VRs,
// VRFs, the bridge VLAN range delete, range macros and server status, and what they answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/ifmd/ifmd_codec_host.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/ifmd/ifmd_range_macro.h"
#include "lib/ifmd/ifmd_send.h"
#include "tests/ifmd/ifmd_fixture.h"

using namespace ifmd_test;

namespace {

// Passed to link_body as extra TLVs. 0x41 is 0x40 (running) plus 0x01 (up).
const bytes kFlagsUp = hex("0001 0008 00000041");  // TLV 1: up, running

// The name goes out without a NUL, as its TLV length bounds it. A null name leaves the TLV out,
// which addresses the unnamed VRF.
bytes vrf_body(uint32_t vrf_id, uint32_t global_index, const char *name)
{
    bytes b;
    put32(b, vrf_id);
    put32(b, global_index);
    if (name != nullptr) b = cat({b, tlv(0, bytes(name, name + std::strlen(name)))});
    return b;
}

// Bind and unbind share this body: the VR id first, then the ifindex.
bytes bind_body(uint32_t id, uint32_t ifindex)
{
    bytes b;
    put32(b, id);
    put32(b, ifindex);
    return b;
}

// Here the name is no TLV. It follows the id directly and takes its NUL along, hence the + 1. A
// null name gives just the 4-byte id, enough for a delete.
bytes vr_body(uint32_t id, const char *name)
{
    bytes b;
    put32(b, id);
    if (name != nullptr) b = cat({b, bytes(name, name + std::strlen(name) + 1)});
    return b;
}

// An IPv4 body of 16 bytes with the same address in both address fields. inet_pton already yields
// network order, so the bytes are copied as they are. The prefix length is not checked, so that a
// test can send 33.
bytes addr_body(uint32_t ifindex, const char *addr, uint8_t len)
{
    bytes b;
    put32(b, ifindex);
    b.push_back(0);
    b.push_back(len);
    put16(b, 1);
    uint8_t a[4];
    inet_pton(AF_INET, addr, a);
    b.insert(b.end(), a, a + 4);
    b.insert(b.end(), a, a + 4);
    return b;
}

// For IPv4 records only: inet_ntop reads 4 bytes here, and the buffer has just the room an IPv4
// text needs.
std::string addr_text(const connected *c)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, c->address->addr, text, sizeof text);
    return text;
}

}  // namespace

// Gives each test a ready connection. deliver() runs the read callback before it returns, so the
// effects of a frame can be checked on the next line.
class IfmdHandlers : public IfmdTest {
protected:
    void SetUp() override
    {
        // The client must exist first, because pair() puts the socket into that client's
        // connection.
        IfmdTest::SetUp();
        pair();
    }
    // Link Add of an up interface bound to VR 0 (and its VRF 0).
    interface *add_bound(uint32_t ifindex, const char *name)
    {
        // The order counts: the bind names the interface by its ifindex alone, so the link has to
        // be known by then. A positive return is the number of bytes consumed.
        EXPECT_LT(0, deliver(frame(IFMD_MSG_LINK_ADD, link_body(ifindex, name, kFlagsUp))));
        EXPECT_LT(0, deliver(frame(IFMD_MSG_VR_BIND, bind_body(0, ifindex))));
        return if_lookup_by_name(&g->ifm, name);
    }
    // VRF id 0, index 0 and no name. The tests that use it call it before their first bind.
    void index_vrf0() { deliver(frame(IFMD_MSG_VRF_ADD, vrf_body(0, 0, nullptr))); }
};

TEST_F(IfmdHandlers, LinkDeleteIsAnsweredWithTheSameBody)
{
    bytes add = link_body(3, "ge1", kFlagsUp);
    // The return value covers the 16-byte frame header as well: the body has 4 + 68 + 8 = 80
    // bytes, so 96 are expected.
    ASSERT_EQ(static_cast<int>(add.size()) + 16, deliver(frame(IFMD_MSG_LINK_ADD, add, 40)));
    interface *ifp = if_lookup_by_name(&g->ifm, "ge1");
    ASSERT_NE(nullptr, ifp);
    EXPECT_EQ(3u, ifp->ifindex);
    EXPECT_EQ(0x41u, ifp->flags);
    // Only the flags TLV is recorded in the mask; the ifindex and the name do not show up there.
    EXPECT_EQ(IFMD_LINK_FLAGS, ifp->field_mask);
    EXPECT_EQ(ifp, if_lookup_by_index(&g->ifm, 3));

    // Carries an MTU that the add did not have, so the answer can only match if it is built from
    // the delete message and not from the stored interface.
    bytes del = link_body(3, "ge1", cat({kFlagsUp, hex("0003 0008 000005dc")}));
    deliver(frame(IFMD_MSG_LINK_DELETE, del, 41));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "ge1"));
    EXPECT_EQ(nullptr, if_lookup_by_index(&g->ifm, 3));
    // The answer has id 1, the first of this connection's own numbering, and not the 41 of the
    // request.
    EXPECT_EQ(to_hex(frame(IFMD_MSG_INTERFACE_DEL_DONE, del, 1)), to_hex(read_frame(peer)));

    // Not ready: deleted all the same, nothing answered.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(4, "ge2")));
    conn()->ready = 0;
    deliver(frame(IFMD_MSG_LINK_DELETE, link_body(4, "ge2")));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "ge2"));
    EXPECT_TRUE(peer_idle());
}

TEST_F(IfmdHandlers, LinkUpdateRekeysEveryIfindexTable)
{
    // A lambda without captures converts to the plain function pointer of the hook. That works
    // because note_if and events are static.
    g->if_update_hook = [](interface *ifp) { return note_if("update", ifp); };
    index_vrf0();
    interface *ifp = add_bound(3, "ge1");
    ASSERT_NE(nullptr, ifp);
    vr *v0 = vr_lookup_by_id(g, 0);
    ASSERT_EQ(ifp, table_get(v0->if_table.ifindex_table, 3));
    ASSERT_NE(nullptr, ifp->vrf);

    deliver(frame(IFMD_MSG_LINK_ATTR_UPDATE, link_body(7, "ge1")));
    EXPECT_EQ(7u, ifp->ifindex);
    // The interface is filed by ifindex in three tables: the global one, its VR's and its VRF's.
    // Each must have the new key and have lost the old one, or a later delete would leave an entry
    // behind.
    for (route_table *t :
         {g->ifm.ifindex_table, v0->if_table.ifindex_table, ifp->vrf->if_table.ifindex_table}) {
        EXPECT_EQ(ifp, table_get(t, 7));
        EXPECT_EQ(nullptr, table_get(t, 3));
    }
    // One change gives one call, though three tables were touched.
    EXPECT_EQ(std::vector<std::string>{"update:ge1"}, events);

    // Only the name, same ifindex: nothing to tell.
    deliver(frame(IFMD_MSG_LINK_ATTR_UPDATE, link_body(7, "ge1")));
    EXPECT_EQ(1u, events.size());
    // An ifindex another interface holds is refused; the other fields still apply.
    add_bound(8, "ge2");
    // 8 belongs to ge2, so ge1 has to stay at 7, while 0x200 is still applied as MTU 512.
    deliver(frame(IFMD_MSG_LINK_ATTR_UPDATE, link_body(8, "ge1", hex("0003 0008 00000200"))));
    EXPECT_EQ(7u, ifp->ifindex);
    EXPECT_EQ(512u, ifp->mtu);
    // Deleting both leaves no index entry behind (ASan checks the tables' records).
    deliver(frame(IFMD_MSG_LINK_DELETE, link_body(7, "ge1")));
    deliver(frame(IFMD_MSG_LINK_DELETE, link_body(8, "ge2")));
    EXPECT_EQ(nullptr, table_get(v0->if_table.ifindex_table, 7));
    EXPECT_EQ(0u, v0->if_table.if_list->count);
}

TEST_F(IfmdHandlers, LinkAddOfAKnownInterfaceWithANewIfindexRekeysIt)
{
    interface *ifp = add_bound(3, "ge1");
    // After a reconnect the interface daemon announces it again under another ifindex.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(30, "ge1", kFlagsUp)));
    // ifp is still the same record, so its binding to VR 0 survives and the VR's table is re-keyed
    // too, as the last of these checks shows.
    EXPECT_EQ(30u, ifp->ifindex);
    EXPECT_EQ(nullptr, if_lookup_by_index(&g->ifm, 3));
    EXPECT_EQ(ifp, if_lookup_by_index(&g->ifm, 30));
    EXPECT_EQ(ifp, table_get(vr_lookup_by_id(g, 0)->if_table.ifindex_table, 30));
    // Without name, an unknown ifindex is ignored.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(31)));
    EXPECT_EQ(nullptr, if_lookup_by_index(&g->ifm, 31));
}

// Names and descriptions are lines of the running configuration: one that holds a control
// character is not taken from the interface daemon (a new link is refused, a rename keeps the
// old name, a description is dropped), whichever byte it is.
TEST_F(IfmdHandlers, NamesAndDescriptionsWithAControlCharacterAreNotTaken)
{
    interface *ifp = add_bound(3, "ge1");
    ASSERT_NE(ifp, nullptr);
    // Builds TLV 23 with its fixed 80 bytes. The text must not be longer than that, since the copy
    // does not check.
    auto desc = [](const std::string &text) {
        bytes d(80, 0);
        std::memcpy(d.data(), text.data(), text.size());
        return tlv(23, d);
    };
    // Without a name TLV the interface is found by its ifindex, so this changes the description
    // and leaves the name alone.
    deliver(frame(IFMD_MSG_LINK_UP, link_body(3, nullptr, cat({kFlagsUp, desc("uplink port")}))));
    ASSERT_NE(ifp->desc, nullptr);
    EXPECT_STREQ(ifp->desc, "uplink port");
    // 0x7f is in the list because it lies above the printable range; a test for bytes below 0x20
    // alone would let it through.
    for (const char *bad : {"a\nusername evil", "a\rb", "a\x7f", "a\x01"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        // Ifindex 40 and the name are both unknown, so a link that was accepted would turn up in
        // one of the two lookups below.
        deliver(frame(IFMD_MSG_LINK_ADD, link_body(40, (std::string("ge") + bad).c_str())));
        EXPECT_EQ(nullptr, if_lookup_by_index(&g->ifm, 40));
        EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, (std::string("ge") + bad).c_str()));
        deliver(frame(IFMD_MSG_LINK_DOWN, link_body(3, (std::string("ge") + bad).c_str())));
        EXPECT_STREQ(ifp->name, "ge1");
        deliver(frame(IFMD_MSG_LINK_UP, link_body(3, nullptr, cat({kFlagsUp, desc(bad)}))));
        // The old text is cleared and not kept. Only the first round shows this, as the
        // description is already null in the later ones.
        EXPECT_EQ(ifp->desc, nullptr);
    }
}

// VR 0's ifindex table, which the MIB steps through in ifindex order, holds just the interfaces
// of the VR's list, each under its own ifindex, through binds, re-keys, a rename, a move to
// another VR, an unbind and a delete.
TEST_F(IfmdHandlers, VrIndexTableHoldsTheInterfacesOfItsList)
{
    vr *v0 = vr_lookup_by_id(g, 0);
    ASSERT_NE(nullptr, v0);
    using entries = std::vector<std::pair<uint32_t, std::string>>;
    // Compares the VR's list and its table with the same expected entries. The list is sorted
    // first because its own order is not by ifindex; the walk is left as it comes, so a table
    // stepping in the wrong order fails.
    auto check = [&](const char *step, const entries &want) {
        SCOPED_TRACE(step);
        entries listed, walked;
        for (list_node *n = v0->if_table.if_list->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            listed.emplace_back(ifp->ifindex, ifp->name);
        }
        std::sort(listed.begin(), listed.end());
        route_table *t = v0->if_table.ifindex_table;
        // Starts after 0 and goes on from the ifindex just seen, so an entry left under an
        // outdated key could break or repeat the walk.
        for (interface *ifp = if_index_table_after(t, 0); ifp != nullptr;
             ifp = if_index_table_after(t, ifp->ifindex)) {
            // Looks the interface up by the ifindex in its record, which fails if it is filed
            // under another key.
            EXPECT_EQ(ifp, if_index_table_lookup(t, ifp->ifindex));
            walked.emplace_back(ifp->ifindex, ifp->name);
        }
        EXPECT_EQ(want, listed);
        EXPECT_EQ(want, walked);
    };
    // Added as 9, 5, 7 so that the order of arrival differs from the order the walk must give.
    add_bound(9, "ge3");
    add_bound(5, "ge1");
    add_bound(7, "ge2");
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(11, "ge4", kFlagsUp)));
    check("bound", {{5, "ge1"}, {7, "ge2"}, {9, "ge3"}});
    // Two ways to re-key: an attribute update moves ge1 from 5 to 12, and a repeated add moves ge2
    // from 7 to 2. Both change places relative to ge3, which stays at 9.
    deliver(frame(IFMD_MSG_LINK_ATTR_UPDATE, link_body(12, "ge1")));
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(2, "ge2", kFlagsUp)));
    check("re-keyed", {{2, "ge2"}, {9, "ge3"}, {12, "ge1"}});
    ASSERT_EQ(0, if_rename(&g->ifm, if_lookup_by_name(&g->ifm, "ge3"), "ge30"));
    deliver(frame(IFMD_MSG_VR_BIND, bind_body(0, 11)));
    check("renamed, one more bound", {{2, "ge2"}, {9, "ge30"}, {11, "ge4"}, {12, "ge1"}});
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(1, "red")));
    // ge1 goes straight to VR 1 without an unbind, so the bind itself has to take it out of VR 0's
    // list and table.
    deliver(frame(IFMD_MSG_VR_BIND, bind_body(1, 12)));
    deliver(frame(IFMD_MSG_VR_UNBIND, bind_body(0, 9)));
    deliver(frame(IFMD_MSG_LINK_DELETE, link_body(2, "ge2")));
    check("moved, unbound, deleted", {{11, "ge4"}});
}

TEST_F(IfmdHandlers, LinkUpAndDownHooksAndRename)
{
    g->if_up_hook = [](interface *ifp) { return note_if("up", ifp); };
    g->if_down_hook = [](interface *ifp) { return note_if("down", ifp); };
    g->if_update_hook = [](interface *ifp) { return note_if("update", ifp); };
    // Not in a VR yet: withheld, no hooks.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(5, "ge5")));
    // The flags are stored although no hook runs, which is what makes the bind below report the
    // interface as up.
    deliver(frame(IFMD_MSG_LINK_UP, link_body(5, nullptr, kFlagsUp)));
    EXPECT_TRUE(events.empty());

    deliver(frame(IFMD_MSG_VR_BIND, bind_body(0, 5)));
    deliver(frame(IFMD_MSG_LINK_UP, link_body(5, nullptr, kFlagsUp)));  // was up already
    deliver(frame(IFMD_MSG_LINK_DOWN, link_body(5, nullptr, hex("0001 0008 00000000"))));
    deliver(frame(IFMD_MSG_LINK_UP, link_body(5, nullptr, kFlagsUp)));
    // The bind gives the first "up" because the flags were already set. The next Link Up changes
    // no state and counts as an update; after that, down and up are real transitions.
    EXPECT_EQ((std::vector<std::string>{"up:ge5", "update:ge5", "down:ge5", "up:ge5"}), events);

    // A link message under another name re-keys the record.
    interface *ifp = if_lookup_by_index(&g->ifm, 5);
    deliver(frame(IFMD_MSG_LINK_DOWN, link_body(5, "ge9")));
    EXPECT_STREQ("ge9", ifp->name);
    // The same record is found under the new name and nothing under the old one, so it was filed
    // anew and not duplicated.
    EXPECT_EQ(ifp, if_lookup_by_name(&g->ifm, "ge9"));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "ge5"));
}

TEST_F(IfmdHandlers, AddressesInOrderOnceEach)
{
    g->if_addr_add_hook = [](connected *c) { return note_if("add", c->ifp); };
    g->if_addr_pre_delete_hook = [](connected *c) { return note_if("pre", c->ifp); };
    g->if_addr_delete_hook = [](connected *c) { return note_if("del", c->ifp); };
    index_vrf0();
    // Before the interface is in a VR its addresses are dropped.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(3, "vlan0.1")));
    deliver(frame(IFMD_MSG_ADDR_ADD, addr_body(3, "10.0.0.9", 24)));
    interface *ifp = if_lookup_by_index(&g->ifm, 3);
    EXPECT_EQ(nullptr, ifp->ifc_ipv4);

    deliver(frame(IFMD_MSG_VR_BIND, bind_body(0, 3)));
    deliver(frame(IFMD_MSG_ADDR_ADD, addr_body(3, "10.0.0.2", 24)));
    deliver(frame(IFMD_MSG_ADDR_ADD, addr_body(3, "10.0.0.1", 24)));
    deliver(frame(IFMD_MSG_ADDR_ADD, addr_body(3, "10.0.0.2", 24)));  // again: hook, no record
    ASSERT_NE(nullptr, ifp->ifc_ipv4);
    EXPECT_EQ("10.0.0.1", addr_text(ifp->ifc_ipv4));
    ASSERT_NE(nullptr, ifp->ifc_ipv4->next);
    EXPECT_EQ("10.0.0.2", addr_text(ifp->ifc_ipv4->next));
    EXPECT_EQ(nullptr, ifp->ifc_ipv4->next->next);
    // Three adds, three hook calls, but two records: the repeated address calls the hook again
    // without a second entry.
    EXPECT_EQ(3u, events.size());

    deliver(frame(IFMD_MSG_ADDR_DELETE, addr_body(3, "10.0.0.1", 24)));
    EXPECT_EQ("10.0.0.2", addr_text(ifp->ifc_ipv4));
    // The pre-delete hook comes before the delete hook, and each runs once for the removed
    // address.
    EXPECT_EQ((std::vector<std::string>{"add:vlan0.1", "add:vlan0.1", "add:vlan0.1", "pre:vlan0.1",
                                        "del:vlan0.1"}),
              events);
    // A prefix length no table can hold changes nothing.
    deliver(frame(IFMD_MSG_ADDR_ADD, addr_body(3, "10.0.0.3", 33)));
    // 33 is more than the 32 bits of an IPv4 address. The list still ends at 10.0.0.2.
    EXPECT_EQ(nullptr, ifp->ifc_ipv4->next);
}

TEST_F(IfmdHandlers, VrAddArmsTheConfigurationRequest)
{
    g->vr_add_hook = [](vr *v) { return note_vr("add", v); };
    g->vr_config_request_hook = [](vr *v) {
        // The VR must be the current one of its owner while the hook runs, so code called from
        // there acts on the right VR.
        EXPECT_EQ(v, v->owner->vr_in_cxt);
        return note_vr("config", v);
    };
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(2, "red")));
    vr *red = vr_lookup_by_id(g, 2);
    ASSERT_NE(nullptr, red);
    EXPECT_STREQ("red", red->name);
    // The add only arms a timer; the request itself goes out from the event loop later.
    ASSERT_NE(nullptr, red->config_timer);
    // Waits for both events on the virtual clock, which stands at 2 afterwards, the delay of the
    // timer.
    EXPECT_TRUE(run_until([&] { return events.size() == 2; }));
    EXPECT_EQ(2, link_test::elapsed());
    // The field is cleared once the timer has run, so later code does not take it for a pending
    // one.
    EXPECT_EQ(nullptr, red->config_timer);
    EXPECT_EQ((std::vector<std::string>{"add:red@2", "config:red@2"}), events);

    // Names that would escape the VR's folder are refused.
    for (const char *bad : {"a/b", ".", ".."}) {
        deliver(frame(IFMD_MSG_VR_ADD, vr_body(5, bad)));
        EXPECT_EQ(nullptr, vr_lookup_by_id(g, 5)) << bad;
    }
    // The configuration daemon asks nobody.
    g->module_id = 18;
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(6, "blue")));
    EXPECT_EQ(nullptr, vr_lookup_by_id(g, 6)->config_timer);
}

TEST_F(IfmdHandlers, VrAddUnderAKnownNameMovesTheVr)
{
    g->vr_pre_delete_hook = [](vr *v) { return note_vr("pre", v); };
    g->vr_delete_hook = [](vr *v) { return note_vr("del", v); };
    g->vr_update_hook = [](vr *v) { return note_vr("update", v); };
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(2, "red")));
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(3, "blue")));
    vr *red = vr_lookup_by_id(g, 2);
    // Id 3 belongs to blue and the name to red. Blue is deleted with its hooks to free the id, and
    // then red moves there from 2. A pointer to blue would be stale after this line.
    deliver(frame(IFMD_MSG_VR_ADD, vr_body(3, "red")));
    EXPECT_EQ(nullptr, vr_lookup_by_id(g, 2));
    EXPECT_EQ(red, vr_lookup_by_id(g, 3));
    EXPECT_EQ(3u, red->id);
    // The update hook runs after the move and already sees id 3.
    EXPECT_EQ((std::vector<std::string>{"pre:blue@3", "del:blue@3", "update:red@3"}), events);
    deliver(frame(IFMD_MSG_VR_DELETE, vr_body(3, nullptr)));
    EXPECT_EQ(nullptr, vr_lookup_by_id(g, 3));
}

TEST_F(IfmdHandlers, VrfAddIndexesAndDeleteKeepsTheUnnamedVrf)
{
    g->vrf_add_hook = [](vrf *f) {
        events.push_back(std::string("vrf:") + (f->name ? f->name : "") + "#" +
                         std::to_string(f->id));
        return 0;
    };
    vr *v0 = vr_lookup_by_id(g, 0);
    deliver(frame(IFMD_MSG_VRF_ADD, vrf_body(1, 1, "blue")));
    vrf *blue = vrf_lookup_by_name(v0, "blue");
    ASSERT_NE(nullptr, blue);
    // Two tables with different keys: the VR's by VRF id, the global one by global index. Both are
    // 1 here; the move below uses 2 and 4 to tell them apart.
    EXPECT_EQ(blue, vector_slot_get(v0->vrf_vec, 1));
    EXPECT_EQ(blue, vector_slot_get(g->vrf_vec, 1));
    // Moved to another id: the old slots are cleared.
    deliver(frame(IFMD_MSG_VRF_ADD, vrf_body(2, 4, "blue")));
    EXPECT_EQ(nullptr, vector_slot_get(v0->vrf_vec, 1));
    EXPECT_EQ(nullptr, vector_slot_get(g->vrf_vec, 1));
    EXPECT_EQ(blue, vector_slot_get(v0->vrf_vec, 2));
    EXPECT_EQ(4, blue->global_index);
    // The add hook also runs for the move, with the new id already in place.
    EXPECT_EQ((std::vector<std::string>{"vrf:blue#1", "vrf:blue#2"}), events);

    deliver(frame(IFMD_MSG_VRF_DELETE, vrf_body(2, 4, "blue")));
    EXPECT_EQ(nullptr, vrf_lookup_by_name(v0, "blue"));
    EXPECT_EQ(nullptr, vector_slot_get(v0->vrf_vec, 2));
    deliver(frame(IFMD_MSG_VRF_DELETE, vrf_body(0, 0, nullptr)));
    // A null name looks up the unnamed VRF, which outlives a delete addressed to it, while blue
    // above is gone.
    EXPECT_NE(nullptr, vrf_lookup_by_name(v0, nullptr));
}

TEST_F(IfmdHandlers, VlanRangeDeleteRemovesTheVlanInterfacesWithoutAHandler)
{
    // Makes sure the removal below is the library's own work and not that of a handler set by the
    // daemon.
    ASSERT_EQ(nullptr, client->handlers[IFMD_MSG_VLAN_DELETE_RANGE]);
    index_vrf0();
    // Names are the prefix, the bridge name, a dot and the VLAN id. 10 and 4095 will be in the
    // map, 11 will not, and vlanb.10 belongs to another bridge.
    for (auto [ifindex, name] :
         {std::pair{10u, "vlan1.10"}, {11u, "vlan1.11"}, {12u, "vlan1.4095"}, {13u, "vlanb.10"}})
        ASSERT_NE(nullptr, add_bound(ifindex, name));
    bytes map(512, 0);
    map[2] = 0x04;                   // VLAN 10
    map[508] = 0x80;                 // VLAN 4095
    bytes prefix = hex("766c616e");  // "vlan"
    deliver(frame(IFMD_MSG_VLAN_DELETE_RANGE,
                  cat({hex("0000"), tlv(0, hex("31")), tlv(1, map), tlv(2, prefix)})));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "vlan1.10"));
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "vlan1.4095"));
    EXPECT_NE(nullptr, if_lookup_by_name(&g->ifm, "vlan1.11"));
    EXPECT_NE(nullptr, if_lookup_by_name(&g->ifm, "vlanb.10"));
    // Four were bound and two removed, so the VR's list must have shrunk along with the name
    // lookup.
    EXPECT_EQ(2u, vr_lookup_by_id(g, 0)->if_table.if_list->count);

    // A bridge named b... names its VLAN interfaces with the letter alone.
    deliver(frame(IFMD_MSG_VLAN_DELETE_RANGE, cat({hex("0000"), tlv(0, hex("6261636b626f6e65")),
                                                   tlv(1, map), tlv(2, prefix)})));
    // The bridge name in the message spells "backbone". Only its first letter goes into the
    // interface name, so VLAN 10 gives vlanb.10.
    EXPECT_EQ(nullptr, if_lookup_by_name(&g->ifm, "vlanb.10"));
    // 328 without a handler is not even decoded.
    deliver(frame(IFMD_MSG_VLAN_ADD_RANGE, hex("00")));
}

TEST_F(IfmdHandlers, RangeMacrosAddAppendAndDeleteEmptiesTheList)
{
    // Builds the 76-byte body: a zero word, the name and the prefix in 32 bytes each, and two
    // numbers. The prefix is fixed to "ge".
    auto macro = [](const char *name, uint32_t first, uint32_t last) {
        bytes b(4, 0);
        bytes n(32, 0), p(32, 0);
        std::memcpy(n.data(), name, std::strlen(name));
        std::memcpy(p.data(), "ge", 2);
        b = cat({b, n, p});
        put32(b, first);
        put32(b, last);
        return b;
    };
    deliver(frame(IFMD_MSG_RANGE_MACRO_ADD, macro("up", 1, 4)));
    deliver(frame(IFMD_MSG_RANGE_MACRO_ADD, macro("up", 1, 4)));
    deliver(frame(IFMD_MSG_RANGE_MACRO_ADD, macro("down", 5, 8)));
    ifmd_range_macro *up = ifmd_range_macro_lookup(g, "up");
    ASSERT_NE(nullptr, up);
    ASSERT_EQ(2u, up->members->count);  // the same values twice: two equal members
    // The tail is the member the second add appended.
    auto *member = static_cast<ifmd_range_macro_member *>(up->members->tail->data);
    EXPECT_EQ(1, member->first);
    EXPECT_EQ(4, member->last);
    EXPECT_STREQ("ge", member->prefix);

    // The range is 0 to 0 here and matches no member, yet the macro goes with both of its members:
    // the name alone decides.
    deliver(frame(IFMD_MSG_RANGE_MACRO_DELETE, macro("up", 0, 0)));
    deliver(frame(IFMD_MSG_RANGE_MACRO_DELETE, macro("down", 0, 0)));
    // With the last macro the list itself is released and the pointer reset, so the add that
    // follows has to create it again.
    EXPECT_EQ(nullptr, g->range_macros);
    deliver(frame(IFMD_MSG_RANGE_MACRO_ADD, macro("up", 1, 2)));
    ASSERT_NE(nullptr, g->range_macros);
    EXPECT_EQ(1u, g->range_macros->count);
}

TEST_F(IfmdHandlers, ServerShutdownSuspendsSendingAndDropsTheMacros)
{
    // A macro named "m" with an empty prefix: 4 + 1 + 31 + 32 + 8 = 76 bytes.
    deliver(frame(IFMD_MSG_RANGE_MACRO_ADD, cat({bytes(4, 0), hex("6d"), bytes(31 + 32 + 8, 0)})));
    ASSERT_NE(nullptr, g->range_macros);
    deliver(frame(IFMD_MSG_SERVER_STATUS, hex("01")));
    EXPECT_EQ(nullptr, g->range_macros);
    EXPECT_EQ(IFMD_SERVER_STATUS_SHUTDOWN, client->server_status);
    // A marker value: it shows whether the send stored a message id.
    uint32_t id = 77;
    // After a shutdown sending reports success and writes nothing, and the id stays untouched. A
    // connection that is not ready returns -1 instead, as the last test shows.
    EXPECT_EQ(0, ifmd_client_send(conn(), 0, 0, IFMD_MSG_DHCP_SERVER_ENABLE, 1, &id));
    EXPECT_EQ(77u, id);
    EXPECT_TRUE(peer_idle());
    // A Link Delete is applied but not answered.
    deliver(frame(IFMD_MSG_LINK_ADD, link_body(4, "ge4")));
    deliver(frame(IFMD_MSG_LINK_DELETE, link_body(4, "ge4")));
    EXPECT_TRUE(peer_idle());
}

TEST_F(IfmdHandlers, SendersWriteTheirBodies)
{
    ASSERT_EQ(0, ifmd_send_lldp_host_name(conn(), "switch-7"));
    bytes f = read_frame(peer);
    ASSERT_EQ(16u + IFMD_LLDP_HOST_NAME_SIZE, f.size());
    // The header is 8 zero bytes, the type 0154 (340), the total length 0124 and the message id 1.
    // The length includes the header: 16 + 276 = 292.
    EXPECT_EQ("00000000000000000154012400000001", to_hex(f.data(), 16));
    // The name starts 20 bytes into the body, and the padding after it ends the string.
    EXPECT_EQ("switch-7", std::string(reinterpret_cast<char *>(f.data() + 16 + 20)));

    // The address is passed in network order and goes into the body as it is. The id is 2, since
    // each message sent takes the next number.
    ASSERT_EQ(0, ifmd_send_dhcp_relay_if_address(conn(), 5, 1, htonl(0x0a000001)));
    EXPECT_EQ(to_hex(frame(IFMD_MSG_DHCP_RELAY_IF_ADDRESS, hex("00000005 01 0a000001"), 2)),
              to_hex(read_frame(peer)));
    // The first two values, 3 and 4, go into the frame header; only 10, 11 and the final 1 form
    // the body.
    ASSERT_EQ(0, ifmd_send_agg_compat_check(conn(), 3, 4, 10, 11, 1));
    EXPECT_EQ(to_hex(frame(IFMD_MSG_AGG_COMPAT_CHECK, hex("0000000a 0000000b 01"), 3, 3, 4)),
              to_hex(read_frame(peer)));
    ASSERT_EQ(0, ifmd_send_dhcp_client_reset(conn()));
    EXPECT_EQ(to_hex(frame(IFMD_MSG_DHCP_CLIENT_RESET, hex("ff"), 4)), to_hex(read_frame(peer)));

    conn()->ready = 0;
    // Refused before anything is written, so the peer has nothing to read.
    EXPECT_EQ(-1, ifmd_send_dhcp_relay_enable(conn(), 1));
    EXPECT_TRUE(peer_idle());
}
