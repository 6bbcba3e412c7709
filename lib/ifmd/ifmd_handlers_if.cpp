// The library's handlers of link and address messages: they keep the interface records and
// their addresses in step and tell the daemon through the hook slots of the globals.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/vector.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "lib/ifmd/ifmd_codec_vr.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"

namespace {

// Applies decoded link and address messages to the interface records of the globals that own the
// client. Each handler finds a record by name or ifindex, changes it and its index tables, then
// calls the daemon's hook if one is set and the interface is not withheld. if_reindex moves the
// table entries and if_apply_link_msg copies the fields, so a handler that accepts a new ifindex
// for an indexed record runs them in that order. Address records hang off the interface and, when
// it has a VRF, also sit in that VRF's tables. The VLAN range handler takes interfaces out of
// those tables before deleting them.
lib_globals *globals_of(ifmd_conn *conn)
{
    return conn->client->owner;
}

// True when the table stores ifp under ifindex.
bool table_holds(route_table *t, uint32_t ifindex, const interface *ifp)
{
    // The lookup hands back a node with a reference taken, so the comparison is made first and the
    // node is then released. A missing node counts as not held.
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_lookup(t->top, &p);
    if (node == nullptr) return false;
    bool held = node->info == ifp;
    route_unlock_node(node);
    return held;
}

// The interface a link message names: by name when it carries one, else by ifindex.
interface *link_lookup(lib_globals *g, const ifmd_msg_link *m)
{
    // A name decides alone: when no interface has it, the ifindex is not tried as a second key.
    if (m->presence & IFMD_LINK_NAME) return if_lookup_by_name(&g->ifm, m->name);
    return if_lookup_by_index(&g->ifm, m->ifindex);
}

// A whole prefix record for either family: the VRF address tables copy the whole record.
prefix *prefix_make(uint8_t family, uint8_t prefixlen, const uint8_t *addr)
{
    auto *p = static_cast<prefix *>(mfh_calloc(sizeof(prefix)));
    p->family = family;
    p->prefixlen = prefixlen;
    // IPv6 takes 16 address bytes and any other family takes 4, so addr must point at that many.
    // The new record belongs to the caller.
    std::memcpy(p->addr, addr, family == AF_PREFIX_INET6 ? 16 : 4);
    return p;
}

// What the address handlers need to know of a family: its prefix family, the longest prefix length
// it allows and the number of address bytes to compare or copy.
struct address_family {
    uint8_t family;
    uint8_t max_len;
    size_t addr_len;
};

// Maps the AFI of a message to its family values: IFMD_AFI_IP gives 32 bits and 4 bytes,
// IFMD_AFI_IP6 gives 128 bits and 16 bytes. On false *af is left unset, so callers test the result
// before they read it.
bool address_family_of(uint16_t afi, address_family *af)
{
    if (afi == IFMD_AFI_IP)
        *af = {AF_PREFIX_INET, 32, 4};
    else if (afi == IFMD_AFI_IP6)
        *af = {AF_PREFIX_INET6, 128, 16};
    else
        return false;
    return true;
}

// The interface's record of the address a message names, or NULL.
connected *address_lookup(interface *ifp, const ifmd_msg_address *m, const address_family &af)
{
    // The key starts zeroed, so for IPv4 the 12 address bytes after the first 4 are zero and not
    // stack contents.
    prefix key{};
    key.family = af.family;
    key.prefixlen = m->prefixlen;
    std::memcpy(key.addr, m->addr, af.addr_len);
    return if_connected_lookup(af.family == AF_PREFIX_INET ? ifp->ifc_ipv4 : ifp->ifc_ipv6, &key);
}

// Chooses the VRF table by the family stored in the record; vrf_address_remove makes the same
// choice, so an address leaves the table it entered.
void vrf_address_add(vrf *f, connected *ifc)
{
    if (ifc->family == AF_PREFIX_INET)
        vrf_connected_ipv4_add(f, ifc);
    else
        vrf_connected_ipv6_add(f, ifc);
}

void vrf_address_remove(vrf *f, connected *ifc)
{
    if (ifc->family == AF_PREFIX_INET)
        vrf_connected_ipv4_remove(f, ifc);
    else
        vrf_connected_ipv6_remove(f, ifc);
}

}  // namespace

// Writes the ifindex field but no ifindex table. A caller whose message may renumber an indexed
// interface runs if_reindex first and, if that is refused, passes a copy holding the old ifindex.
// Link up and link down find the record by ifindex, so for them the value does not change.
uint32_t if_apply_link_msg(if_master *ifm, const ifmd_msg_link *m, interface *ifp)
{
    uint32_t p = m->presence;
    ifp->ifindex = m->ifindex;
    if (p & IFMD_LINK_NAME) {
        // Kept when the name is taken, or would put a control character into the
        // configuration lines that name the interface.
        if (m->name[0] != '\0' && text_is_clean(m->name)) if_rename(ifm, ifp, m->name);
        // The second name is copied whenever the name bit is set, even when the rename above was
        // skipped.
        std::memcpy(ifp->name2, m->name2, sizeof ifp->name2);
    }
    if (p & IFMD_LINK_FLAGS) ifp->flags = m->flags;
    if (p & IFMD_LINK_METRIC) ifp->metric = m->metric;
    if (p & IFMD_LINK_MTU) ifp->mtu = m->mtu;
    if (p & IFMD_LINK_BANDWIDTH) {
        ifp->bandwidth = static_cast<double>(m->bandwidth);
        ifp->bandwidth_byte = m->bandwidth_byte;
    }
    if (p & IFMD_LINK_HW_ADDR) {
        ifp->hw_type = m->hw_type;
        ifp->hw_addr_len = m->hw_len;
        std::memcpy(ifp->hw_addr, m->hw_addr, m->hw_len);
    }
    if (p & IFMD_LINK_LACP) {
        ifp->lacp_key_flag = m->lacp_key_flag;
        ifp->lacp_agg_update_flag = m->lacp_agg_update_flag;
        ifp->lacp_agg_key = m->lacp_agg_key;
    }
    if (p & IFMD_LINK_TLV17) ifp->link_tlv17 = m->tlv17;
    if (p & IFMD_LINK_STATUS) ifp->status = m->status;
    if (p & IFMD_LINK_DESC) {
        // The old text goes first, so a message with an empty or refused description clears the
        // one on record.
        std::free(ifp->desc);
        ifp->desc = nullptr;
        // A description is a line of the running configuration: one with a control character
        // is not kept (the operator's command refuses the same).
        const auto *d = reinterpret_cast<const char *>(m->desc);
        // The field may be filled to its end without a terminator, so the length scan stops at the
        // field's size.
        if (m->desc[0] != 0 && text_is_clean(std::string_view(d, strnlen(d, sizeof m->desc)))) {
            // One byte more than the field leaves room for a terminator after a description of
            // full length.
            ifp->desc = static_cast<char *>(mfh_calloc(IFMD_LINK_DESC_SIZE + 1));
            std::memcpy(ifp->desc, m->desc, IFMD_LINK_DESC_SIZE);
        }
    }
    if (p & IFMD_LINK_LAYER) ifp->layer = m->layer;
    // The mask is replaced by each message, not added to, so it tells what the last one carried.
    ifp->field_mask = p & ~IFMD_LINK_NAME;
    return ifp->field_mask;
}

// Works in three steps: drop the entries under the old ifindex, change the record, enter it under
// the new one. Moving from 5 to 9 takes the record out at 5 in up to three tables and puts it in
// at 9. The checks come before the first change, so a refusal leaves everything as it was.
int if_reindex(if_master *ifm, interface *ifp, uint32_t ifindex)
{
    if (ifp->ifindex == ifindex) return 0;
    // An ifindex is never taken away, and never shared: either would leave an index entry
    // pointing at a record that is not the one it names.
    if (ifindex == 0) return RESULT_ERROR;
    interface *holder = if_lookup_by_index(ifm, ifindex);
    if (holder != nullptr && holder != ifp) return RESULT_ERROR;
    // An interface without a VR or VRF has a null table there, which both loops skip.
    route_table *tables[3] = {ifm->ifindex_table,
                              ifp->vr != nullptr ? ifp->vr->if_table.ifindex_table : nullptr,
                              ifp->vrf != nullptr ? ifp->vrf->if_table.ifindex_table : nullptr};
    // An entry is removed only if it points at this record; an entry of another interface under
    // the old ifindex stays.
    for (route_table *t : tables)
        if (t != nullptr && table_holds(t, ifp->ifindex, ifp))
            if_index_table_remove(t, ifp->ifindex);
    ifp->ifindex = ifindex;
    for (route_table *t : tables)
        if (t != nullptr) if_index_table_add(t, ifindex, ifp);
    return 0;
}

int ifmd_client_recv_link_add(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_link_dump(g, m);
    interface *ifp = link_lookup(g, m);
    if (ifp == nullptr) {
        // Without a name no record can be created, so a link known by ifindex alone is ignored
        // when it is not found.
        if (!(m->presence & IFMD_LINK_NAME) || m->name[0] == '\0') return 0;
        if (!text_is_clean(m->name)) {
            zlog_warning(g, "Interface daemon: link %u refused, its name holds a control character",
                         m->ifindex);
            return 0;
        }
        ifp = if_get_by_name(&g->ifm, m->name);
        if (ifp == nullptr) return 0;
    }
    // A known interface announced again (after a reconnect, say) may come with a new ifindex:
    // it is re-keyed; an ifindex of 0 or one another interface holds leaves the known one.
    ifmd_msg_link local = *m;
    // A record still at 0 that gets 7 skips if_reindex and is entered in the global table below.
    // One at 5 that gets 7 is moved by if_reindex. One at 5 that gets 0 is refused and keeps 5
    // through the local copy.
    if (m->ifindex != ifp->ifindex && (ifp->ifindex != 0 || m->ifindex == 0) &&
        if_reindex(&g->ifm, ifp, m->ifindex) < 0)
        local.ifindex = ifp->ifindex;
    if_apply_link_msg(&g->ifm, &local, ifp);
    if (local.ifindex >= 1) if_index_table_add(g->ifm.ifindex_table, local.ifindex, ifp);
    return 0;
}

int ifmd_client_recv_link_delete(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_link_dump(g, m);
    interface *ifp = link_lookup(g, m);
    if (ifp != nullptr) if_delete(&g->ifm, ifp);
    // The answer goes out even for an unknown interface, and it is encoded from the message
    // because the record is already deleted.
    if (conn->ready) {
        // The interface daemon waits for the deletion to be echoed back.
        ifmd_client_send_body(conn, 0, 0, IFMD_MSG_INTERFACE_DEL_DONE,
                              [m](wire_writer &w) { ifmd_encode_link(w, m); });
    }
    return 0;
}

int ifmd_client_recv_link_update(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_link_dump(g, m);
    if (!(m->presence & IFMD_LINK_NAME)) return 0;
    interface *ifp = if_lookup_by_name(&g->ifm, m->name);
    if (ifp == nullptr) return 0;
    ifmd_msg_link local = *m;
    bool moved = false;
    if (m->ifindex != ifp->ifindex) {
        if (if_reindex(&g->ifm, ifp, m->ifindex) == 0)
            moved = true;
        else
            local.ifindex = ifp->ifindex;
    }
    if_apply_link_msg(&g->ifm, &local, ifp);
    // A message with only a name and no accepted new ifindex changes nothing the daemon must hear
    // of.
    if (!moved && (m->presence & ~IFMD_LINK_NAME) == 0) return 0;
    if (!if_is_withheld(ifp) && g->if_update_hook != nullptr) g->if_update_hook(ifp);
    return 0;
}

int ifmd_client_recv_link_up(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_link_dump(g, m);
    interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
    if (ifp == nullptr) return 0;
    // Saved now because applying the message may overwrite the flags. An interface that was
    // already up gets the up hook and then the update hook.
    uint32_t was = ifp->flags;
    if_apply_link_msg(&g->ifm, m, ifp);
    if (if_is_withheld(ifp)) return 0;
    if (g->if_up_hook != nullptr) g->if_up_hook(ifp);
    if ((was & IFF_FLAG_UP) && g->if_update_hook != nullptr) g->if_update_hook(ifp);
    return 0;
}

int ifmd_client_recv_link_down(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_link_dump(g, m);
    interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
    if (ifp == nullptr) return 0;
    // The record is updated before the hook, which therefore sees the new flags; a withheld
    // interface is updated too, but silently.
    if_apply_link_msg(&g->ifm, m, ifp);
    if (!if_is_withheld(ifp) && g->if_down_hook != nullptr) g->if_down_hook(ifp);
    return 0;
}

int ifmd_client_recv_address_add(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_address *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_address_dump(g, m);
    interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
    address_family af;
    if (ifp == nullptr || ifp->vr == nullptr || !address_family_of(m->afi, &af)) return 0;
    if (m->prefixlen > af.max_len) return RESULT_ERROR;  // no table can hold it
    connected *ifc = address_lookup(ifp, m, af);
    // An address already on record keeps its flags and destination, yet the add hook below still
    // runs with the existing record.
    if (ifc == nullptr) {
        ifc = connected_new();
        ifc->ifp = ifp;
        ifc->family = af.family;
        ifc->flags = m->flags;
        ifc->address = prefix_make(af.family, m->prefixlen, m->addr);
        ifc->destination = prefix_make(af.family, m->prefixlen, m->dest);
        if_connected_insert(ifp, ifc);
        if (ifp->vrf != nullptr) vrf_address_add(ifp->vrf, ifc);
    }
    if (!if_is_withheld(ifp) && g->if_addr_add_hook != nullptr) g->if_addr_add_hook(ifc);
    return 0;
}

int ifmd_client_recv_address_delete(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    auto *m = static_cast<ifmd_msg_address *>(msg);
    lib_globals *g = globals_of(conn);
    if (conn->client->debug) ifmd_address_dump(g, m);
    interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
    address_family af;
    if (ifp == nullptr || !address_family_of(m->afi, &af) || m->prefixlen > af.max_len) return 0;
    connected *ifc = address_lookup(ifp, m, af);
    if (ifc == nullptr) return 0;
    // The address leaves the interface and VRF tables before the hooks run, so they no longer find
    // it there but can still read the record. It is freed after them, so a hook must not keep the
    // pointer.
    if_connected_unlink(ifp, ifc);
    if (ifp->vrf != nullptr) vrf_address_remove(ifp->vrf, ifc);
    if (!if_is_withheld(ifp)) {
        if (g->if_addr_pre_delete_hook != nullptr) g->if_addr_pre_delete_hook(ifc);
        if (g->if_addr_delete_hook != nullptr) g->if_addr_delete_hook(ifc);
    }
    connected_free(ifc);
    return 0;
}

int ifmd_vlan_range_interfaces_delete(ifmd_msg_header *header, ifmd_conn *conn,
                                      ifmd_msg_bridge_vlan_range *m)
{
    lib_globals *g = globals_of(conn);
    vr *v = vr_lookup_by_id(g, header->vr_id);
    if (v == nullptr || (v->flags & VR_FLAG_WITHHELD)) return 0;
    auto *f = static_cast<vrf *>(vector_slot_get(v->vrf_vec, header->vrf_id));
    // Bridges named b... have VLAN interfaces named with the letter alone.
    char bridge[sizeof m->bridge_name];
    std::memcpy(bridge, m->bridge_name, sizeof bridge);
    // With prefix "vlan", bridge "b1" and VLAN 10, the name becomes "vlanb.10"; a bridge "x1"
    // would give "vlanx1.10".
    if (bridge[0] == 'b') bridge[1] = '\0';
    for (uint32_t vid = 0; vid < 4096; vid++) {
        if (!ifmd_vlan_map_test(m->vlan_map, vid)) continue;
        char name[40];
        std::snprintf(name, sizeof name, "%s%s.%u", m->prefix, bridge, vid);
        name[15] = '\0';  // names of at most 15 characters
        interface *ifp = if_lookup_by_name(&g->ifm, name);
        if (ifp != nullptr) {
            // Copied because the VRF and VR tables are keyed by ifindex and the record is gone
            // after if_delete, which has to come last.
            uint32_t ifindex = ifp->ifindex;
            if (f != nullptr) vrf_if_remove(&f->if_table, ifindex);
            if (v->name != nullptr && g->vr_unbind_hook != nullptr) g->vr_unbind_hook(v);
            vr_if_remove(&v->if_table, ifindex);
            if_delete(&g->ifm, ifp);
        }
        // The bit is cleared whether or not an interface was found. VLAN 70 is bit 6 of word 2.
        m->vlan_map[vid / 32] &= ~(1u << (vid % 32));
    }
    ifmd_client_pending_schedule(conn);
    return 0;
}
