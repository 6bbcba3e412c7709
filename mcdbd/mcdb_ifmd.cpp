// mcdbd's handlers of interface-daemon messages (Service Reply, links, bridges, VLANs, ports,
// port states, aggregation, host access) and its interface hooks on the library globals.
#include "mcdbd/mcdb_ifmd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_msg.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/net/vr_lookup.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdb_vlan.h"
#include "mcdbd/mcdbd.h"

// Turns the interface daemon's messages into changes of the multicast database.
// mcdb_ifmd_handlers_install files the handlers by message type, and mcdb_ifmd_hooks_install sets
// the library hooks that give an interface its l2if record, which the port, VLAN and aggregation
// handlers then work on. A handler typically takes the globals from the connection and the master
// from the message's VR id, then edits the records itself or goes through the mcdb_api calls.
// Order matters: a bridge has to exist before ports join it or a VLAN interface is tied to it, and
// the first bridge creates the l2mcast and IGMP instance that later steps need.
int mcdb_ifmd_recv_service(ifmd_msg_header *, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr || conn == nullptr) return MCDB_ERR_NULL_POINTER;
    auto *s = static_cast<ifmd_service *>(msg);
    ifmd_client *client = conn->client;
    lib_globals *g = client->owner;
    // The id is taken over before any check, so it stays on the connection even when the reply is
    // then refused.
    if (conn->service.client_id != s->client_id) conn->service.client_id = s->client_id;
    if (client->debug) {
        zlog_debug(g, "IFMD Service");
        zlog_debug(g, " Version: %d", s->version);
        zlog_debug(g, " Reserved: %d", s->reserved);
        zlog_debug(g, " Protocol ID: %s (%d)", module_display_name(s->protocol_id),
                   static_cast<int>(s->protocol_id));
        zlog_debug(g, " Client ID: %d", static_cast<int>(s->client_id));
        zlog_debug(g, " Bits: %d", static_cast<int>(s->services & 0xffffffffu));
        zlog_debug(g, " Restart State: %d", s->restart_state);
        for (uint32_t b = 0; b < 32; b++)
            if (s->services & (1ull << b)) zlog_debug(g, "  %s", ifmd_service_name(b));
        // The flag table is indexed by the AFI and SAFI numbers themselves, so both loops start at
        // 1 and index 0 is not read.
        if (s->presence & IFMD_SERVICE_PRESENT_RESTART)
            for (int afi = 1; afi <= 2; afi++)
                for (int safi = 1; safi <= 5; safi++)
                    if (s->restart_flags[afi][safi])
                        zlog_debug(g, " Restart: AFI %d SAFI %d", afi, safi);
    }
    // A version of 0 is refused here, before the connection can be marked ready.
    if (s->version == 0) {
        zlog_error(g, "IFMD server protocol version error");
        return -1;
    }
    // Only the low 32 bits take part. With 0x5 requested and 0x7 granted, the AND gives 0x5 and
    // the connection is ready; with 0x4 granted it gives 0x4, so bit 0 is logged as not available
    // and the daemon ends.
    uint32_t requested = static_cast<uint32_t>(conn->service.services);
    uint32_t granted = static_cast<uint32_t>(s->services);
    if ((requested & granted) == requested) {
        conn->ready = 1;  // serviced
        return 0;
    }
    mcdb_log_error_always(g, "IFMD service is not sufficient");
    for (uint32_t b = 0; b < 32; b++)
        if ((requested & (1u << b)) && !(granted & (1u << b)))
            mcdb_log_error_always(g, "%s service not available", ifmd_service_name(b));
    // No return statement follows, so the function depends on this call not coming back.
    mcdb_fatal_exit(g, nullptr);
}

// ---- bridges, VLANs, ports and their states ----

namespace {

constexpr int kErrNull = MCDB_ERR_NULL_POINTER;

// Falls back to the process-wide globals when the connection, its client or the owner is missing,
// so a handler called without a connection still finds its interfaces.
lib_globals *conn_globals(ifmd_conn *conn)
{
    return conn && conn->client && conn->client->owner ? conn->client->owner : lib_globals_process;
}

// A missing header counts as VR 0. The result is NULL when there are no globals or the lookup
// finds no master, and callers test for that before using it.
mcdb_master *master_of(ifmd_msg_header *h, ifmd_conn *conn)
{
    lib_globals *g = conn_globals(conn);
    return g ? mcdb_master_lookup(g, h ? h->vr_id : 0) : nullptr;
}

// The common answer to a NULL payload. Handlers return it before they touch the message, when
// there are no decoded lists to free yet.
int invalid_message()
{
    MCDB_LOG_ERR("Invalid message");
    return kErrNull;
}

// Gates the bridge add before the lookup by name, so a message of another type (6, for example)
// neither creates a bridge nor changes the type of an existing one.
bool handled_bridge_type(uint8_t type)
{
    return (type >= 1 && type <= 5) || type == 8 || type == 12;
}

// The l2mcast of the first bridge: the master and the daemon's two buffers.
l2mcast *mcdb_mcast_init(mcdb_master *master)
{
    // The two buffers are borrowed from the daemon's globals, not allocated here. Masters under
    // the same globals share them, so their content cannot be relied on after another master has
    // used them.
    mcdb_globals *mg = mcdb_globals_get(master->globals ? master->globals : lib_globals_process);
    if (mg == nullptr || mg->buf1 == nullptr || mg->buf2 == nullptr) {
        MCDB_LOG_ERR("[l2mcast] Memory allocation failed");
        return nullptr;
    }
    auto *mcast = static_cast<l2mcast *>(mfh_calloc(sizeof(l2mcast)));
    mcast->master = master;
    mcast->rx_buf = mg->buf1;
    mcast->tx_buf = mg->buf2;
    // Setting the pointer here is what lets the bridge add go on to read master->mcast right after
    // this call.
    master->mcast = mcast;
    return mcast;
}

// Walks every VLAN configuration of the master.
template <typename Fn>
void each_vlan_config(mcdb_master *master, Fn fn)
{
    if (master->bridge_configs == nullptr) return;
    for (list_node *n = master->bridge_configs->head; n; n = n->next) {
        auto *bc = static_cast<mcdb_bridge_config *>(n->data);
        if (bc->vlans == nullptr) continue;
        // The next node is found from the current one after fn has run, so fn must not remove the
        // VLAN configuration it is given. The walk ignores what fn returns; a caller that wants to
        // stop early needs a flag of its own.
        for (avl_node *vn = avl_next_inorder(bc->vlans->root, nullptr); vn;
             vn = avl_next_inorder(bc->vlans->root, vn))
            fn(bc, static_cast<mcdb_vlan_config *>(vn->data));
    }
}

// Router ports are kept by interface name, and a configuration without the tree has none. The cast
// only satisfies the lookup's parameter type.
bool config_has_mrouter(const mcdb_vlan_config *vc, const char *name)
{
    if (vc->mrouters == nullptr) return false;
    return avl_lookup(vc->mrouters, const_cast<char *>(name)) != nullptr;
}

// Adds or deletes VLAN vid on a port.
void port_vlan(uint32_t vr_id, uint32_t ifindex, uint16_t vid, bool add)
{
    if (add)
        mcdb_api_add_vlan_to_port(vr_id, ifindex, vid);
    else
        mcdb_api_delete_vlan_from_port(vr_id, ifindex, vid);
}

// A link message may be the first to call a VLAN's interface a VLAN interface: its record,
// made before in L3 mode only, is got again (which puts it in snooping mode) with the VLAN's
// configuration.
void vlan_igif_refresh(mcdb_master *master, interface *ifp)
{
    l2if *l = mcdb_l2if(ifp);
    // The VLAN and bridge links are set by mcdb_ifmd_recv_vrf_update; until that has run for the
    // interface there is no service unit to look up, and the refresh does nothing.
    if (master == nullptr || master->mcast == nullptr || master->mcast->igmp == nullptr ||
        l == nullptr || l->vlan == nullptr || l->bridge == nullptr ||
        ifp->hw_type != IF_HW_TYPE_VLAN)
        return;
    // Bridge names are decimal numbers here: bridge "3" with VLAN 100 gives mcdb_su_id(3, 100).
    uint32_t su_id =
        mcdb_su_id(static_cast<uint32_t>(strtoul(l->bridge->name, nullptr, 10)), l->vlan->vid);
    igif *ifg = mcast4_igmp_if_lookup(master->mcast->igmp, ifp, su_id);
    // Only a record that exists and lacks the L2 flag is got again. A missing record is not
    // created here, and one already in snooping mode is left alone.
    if (ifg != nullptr && !(ifg->oper & IGIF_OPER_L2))
        mcdb_set_igif(master, nullptr, ifp, su_id, MCDB_IGIF_CREATE);
}

}  // namespace

// Builds the bridge in stages: record, list entry, trees, default instance, then the master's
// multicast state. A failing stage is logged and undone, yet the handler still returns 0; only a
// NULL message gives an error code.
int mcdb_ifmd_recv_bridge_add(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge *>(msg);
    mcdb_master *master = master_of(h, conn);
    if (master == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return 0;
    }
    if (!handled_bridge_type(m->type)) return 0;
    // A repeated add only updates the type, so the ports, instances and VLANs already attached to
    // the bridge stay.
    if (mcdb_bridge *old = mcdb_bridge_lookup(master, m->name)) {
        old->type = m->type;
        return 0;
    }
    auto *bridge = static_cast<mcdb_bridge *>(mfh_calloc(sizeof(mcdb_bridge)));
    // The precision bounds how much of the message's name is read, so the name need not be
    // terminated within that length.
    snprintf(bridge->name, sizeof bridge->name, "%.*s", static_cast<int>(MCDB_BRIDGE_NAME_LEN),
             m->name);
    bridge->type = m->type;
    bridge->master = master;
    // Until the bridge is on the list a plain free undoes everything. After that, failures go
    // through mcdb_bridge_delete, because the list refers to the record.
    if (list_append(master->bridges, bridge) == nullptr) {
        MCDB_LOG_ERR("adding to bridge list failed");
        free(bridge);
        return 0;
    }
    if (avl_create(&bridge->ports, mcdb_bridge_port_cmp) == nullptr ||
        avl_create(&bridge->instances, mcdb_br_instance_cmp) == nullptr ||
        avl_create(&bridge->vlans, mcdb_vlan_cmp) == nullptr) {
        MCDB_LOG_ERR("[bridge %s] avl_create failed", bridge->name);
        mcdb_bridge_delete(master, bridge->name);
        return 0;
    }
    // Instance 0 is made up front, matching the instance 0 each new port gets in
    // mcdb_ifmd_recv_add_port_to_bridge.
    if (mcdb_get_br_instance(bridge, 0) == nullptr) {
        MCDB_LOG_ERR("[bridge %s] default bridge instance creation failed", bridge->name);
        mcdb_bridge_delete(master, bridge->name);
        return 0;
    }
    // Only a master without an l2mcast gets one, so later bridges of the same VR share it. Past
    // this test master->mcast is set, which the next step reads.
    if (master->mcast == nullptr && mcdb_mcast_init(master) == nullptr) {
        MCDB_LOG_ERR("[bridge %s] mcdb_mcast creation failed", bridge->name);
        mcdb_bridge_delete(master, bridge->name);
        return 0;
    }
    // A failed IGMP start does not undo the bridge. As long as the instance is still missing, the
    // next new bridge on this master tries the start again.
    if (master->mcast->igmp == nullptr && mcdb_igmp_snoop_init(master->mcast) < 0)
        MCDB_LOG_ERR("IGMP snoop init failed");
    // The hardware layer hears of the bridge last, once its records are complete, so no earlier
    // failure has to be taken back there.
    hal_bulk_bridge_msg_add(bridge->name, DPL_MSG_BRIDGE_ADD);
    MCDB_LOG_DEBUG("[bridge %s] added", bridge->name);
    return 0;
}

// The bridge is identified by name alone; unlike the add, the delete does not look at the bridge
// type.
int mcdb_ifmd_recv_bridge_delete(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    mcdb_master *master = master_of(h, conn);
    if (master == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return 0;
    }
    mcdb_bridge_delete(master, static_cast<ifmd_msg_bridge *>(msg)->name);
    return 0;
}

namespace {

// A listed port of a bridge-port message: its interface and the named bridge of master, each
// missing record logged as from handler (the adding one names a missing interface differently).
bool bridge_port_resolve(const char *handler, bool adding, mcdb_master *master, lib_globals *g,
                         uint32_t ifindex, const char *bridge_name, interface **ifp,
                         mcdb_bridge **bridge)
{
    // The checks run in the order master, interface, bridge and stop at the first one missing, so
    // both output pointers are usable only when the result is true.
    if (master == nullptr) {
        MCDB_LOG_ERR_AS(handler, "mcdb_master not found");
        return false;
    }
    *ifp = if_lookup_by_index(&g->ifm, ifindex);
    if (*ifp == nullptr) {
        MCDB_LOG_ERR_AS(handler, adding ? "Interface not found - %d" : "Interface %d not found",
                        ifindex);
        return false;
    }
    *bridge = mcdb_bridge_lookup(master, bridge_name);
    if (*bridge == nullptr) {
        MCDB_LOG_ERR_AS(handler, "Bridge %s not found", bridge_name);
        return false;
    }
    return true;
}

}  // namespace

// Handles each listed port on its own: one that cannot be resolved or is already bridged is
// skipped and the rest still go through. The result is 0 either way, and both decoded lists are
// freed after the loop.
int mcdb_ifmd_recv_add_port_to_bridge(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_port *>(msg);
    lib_globals *g = conn_globals(conn);
    mcdb_master *master = master_of(h, conn);
    // Bit 0 of the presence word says whether the first list was sent; without it the count is
    // taken as 0 and nothing is read from the list.
    uint16_t count = (m->presence & 1) ? m->count0 : 0;
    for (uint16_t i = 0; i < count; i++) {
        interface *ifp;
        mcdb_bridge *bridge;
        if (!bridge_port_resolve(__func__, true, master, g, m->list0[i], m->bridge_name, &ifp,
                                 &bridge))
            continue;
        l2if *l = mcdb_l2if(ifp);
        if (l == nullptr) {
            MCDB_LOG_ERR("NULL Pointer");
            continue;
        }
        // A port that already belongs to a bridge is not moved, even when the message names a
        // different bridge; it has to be deleted from the old one first.
        if (l->port != nullptr) {
            MCDB_LOG_DEBUG("[port %s] is already added to [bridge %s]", ifp->name,
                           l->bridge ? l->bridge->name : "");
            continue;
        }
        auto *port = static_cast<l2port *>(mfh_calloc(sizeof(l2port)));
        port->ifp = ifp;
        // The bridge's port tree holds the l2if, not the l2port, so the l2if gets its port and
        // bridge before it is inserted.
        l->port = port;
        l->bridge = bridge;
        avl_insert(bridge->ports, l);
        avl_create(&port->instances, mcdb_port_inst_cmp);
        mcdb_get_port_instance(port, 0);
        // The link may have come up before the port joined the bridge, and then no further link
        // message would enable it, so that is done here. The L2IF_ENABLED test keeps a port from
        // being enabled twice.
        if ((ifp->flags & IFF_FLAG_UP) && if_is_running(ifp) && !(l->flags & L2IF_ENABLED))
            mcdb_enable_port(master, ifp);
        MCDB_LOG_DEBUG("[port %s] added to [bridge %s]", ifp->name, bridge->name);
    }
    free(m->list0);
    free(m->list1);
    return 0;
}

// The counterpart of the add, with the same presence bit and the same skipping of ports that
// cannot be resolved. Detaching the port is left to mcdb_delete_port_from_bridge, which
// mcdb_api_interface_delete_hook uses too.
int mcdb_ifmd_recv_delete_port_from_bridge(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_port *>(msg);
    lib_globals *g = conn_globals(conn);
    mcdb_master *master = master_of(h, conn);
    uint16_t count = (m->presence & 1) ? m->count0 : 0;
    for (uint16_t i = 0; i < count; i++) {
        interface *ifp;
        mcdb_bridge *bridge;
        if (bridge_port_resolve(__func__, false, master, g, m->list0[i], m->bridge_name, &ifp,
                                &bridge))
            mcdb_delete_port_from_bridge(master, bridge, ifp);
    }
    free(m->list0);
    free(m->list1);
    return 0;
}

// Passes the VR id and bridge name straight to the API without resolving a master here. The API's
// result is not looked at, so the handler returns 0 for any message that is not NULL.
int mcdb_ifmd_recv_add_vlan_to_bridge(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_vlan *>(msg);
    mcdb_api_add_vlan_to_bridge(h->vr_id, m->bridge_name, m->vid, m->vlan_name, m->flags);
    return 0;
}

int mcdb_ifmd_recv_delete_vlan_from_bridge(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_vlan *>(msg);
    mcdb_api_delete_vlan_from_bridge(h->vr_id, m->bridge_name, m->vid);
    return 0;
}

int mcdb_ifmd_recv_bridge_add_vlan_range(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_vlan_range *>(msg);
    // The map has one bit for each VLAN id from 0 to 4095, and each bit set becomes an add call of
    // its own.
    for (uint32_t v = 0; v < 4096; v++) {
        if (!ifmd_vlan_map_test(m->vlan_map, v)) continue;
        char name[32];
        // The message carries no VLAN names, so one is made from the bridge name and the id:
        // bridge "1" with VLAN 10 gives "vlan1.10". The prefix is the one
        // mcdb_ifmd_recv_vrf_update looks for.
        snprintf(name, sizeof name, "%s%s.%d", "vlan", m->bridge_name, static_cast<int>(v));
        mcdb_api_add_vlan_to_bridge(h->vr_id, m->bridge_name, static_cast<uint16_t>(v), name,
                                    m->flags);
    }
    return 0;
}

// No name is needed to delete: the VLAN is found by bridge name and id.
int mcdb_ifmd_recv_bridge_delete_vlan_range(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_vlan_range *>(msg);
    for (uint32_t v = 0; v < 4096; v++)
        if (ifmd_vlan_map_test(m->vlan_map, v))
            mcdb_api_delete_vlan_from_bridge(h->vr_id, m->bridge_name, static_cast<uint16_t>(v));
    return 0;
}

int mcdb_ifmd_recv_add_vlan_to_port(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_port_vlan_list *>(msg);
    // The mask keeps the low 14 bits of each entry, so 0xC064 is handled as VLAN 100. The list
    // test lets a message with a count but no list pass as empty.
    for (uint16_t i = 0; m->list && i < m->count; i++)
        port_vlan(h->vr_id, m->ifindex, m->list[i] & 0x3fff, true);
    free(m->list);
    return 0;
}

int mcdb_ifmd_recv_delete_vlan_from_port(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_port_vlan_list *>(msg);
    // The same mask as in the add, so an entry that added a VLAN also deletes that VLAN.
    for (uint16_t i = 0; m->list && i < m->count; i++)
        port_vlan(h->vr_id, m->ifindex, m->list[i] & 0x3fff, false);
    free(m->list);
    return 0;
}

namespace {

// The reverse of the port VLAN list: one VLAN applied to many ports, with the list holding
// interface indexes. Add and delete share this body so that they mask the id and free the list
// alike.
int vlan_bulk(ifmd_msg_header *h, void *msg, bool add)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_vlan_bulk_port *>(msg);
    for (uint16_t i = 0; m->list && i < m->count; i++)
        port_vlan(h->vr_id, m->list[i], m->vlan & 0x3fff, add);
    free(m->list);
    return 0;
}

}  // namespace

int mcdb_ifmd_recv_vlan_bulk_port_add(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    return vlan_bulk(h, msg, true);
}

int mcdb_ifmd_recv_vlan_bulk_port_del(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    return vlan_bulk(h, msg, false);
}

int mcdb_ifmd_recv_vlan_port_add_range(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_vlan_port_range *>(msg);
    // Applies the VLANs in the map to each listed port, so 3 VLANs and 2 ports make 6 calls. The
    // list is read again for each VLAN and can be freed only after the outer loop.
    for (uint32_t v = 0; v < 4096; v++) {
        if (!ifmd_vlan_map_test(m->vlan_map, v)) continue;
        for (uint16_t i = 0; m->list && i < m->count; i++)
            port_vlan(h->vr_id, m->list[i], static_cast<uint16_t>(v), true);
    }
    free(m->list);
    return 0;
}

// The message is accepted but changes nothing; only a NULL payload is reported.
int mcdb_ifmd_recv_vlan_port_type(ifmd_msg_header *, ifmd_conn *, void *msg)
{
    return msg == nullptr ? invalid_message() : 0;
}

// Takes the two lists as pairs, instance id in the first and port state in the second. Each pair
// updates the port's instance and, when forwarding is involved, enables or disables IGMP for the
// port on that instance's VLANs.
int mcdb_ifmd_recv_bridge_port_state(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_port_state *>(msg);
    lib_globals *g = conn_globals(conn);
    // Only complete pairs count: lists of 3 and 2 entries give 2 pairs, and a missing list gives
    // none.
    uint16_t pairs = m->list0 && m->list1 ? std::min(m->count0, m->count1) : 0;
    for (uint16_t i = 0; i < pairs; i++) {
        mcdb_master *master = master_of(h, conn);
        if (master == nullptr) {
            MCDB_LOG_ERR("mcdb_master not found");
            continue;
        }
        interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
        if (ifp == nullptr) {
            MCDB_LOG_ERR("Interface %d not found", m->ifindex);
            continue;
        }
        mcdb_bridge *bridge = mcdb_bridge_lookup(master, m->bridge_name);
        if (bridge == nullptr) {
            MCDB_LOG_ERR("Bridge %s not found", m->bridge_name);
            continue;
        }
        l2if *l = mcdb_l2if(ifp);
        if (l == nullptr) {
            MCDB_LOG_ERR("[mcdb_if %s] is NULL", ifp->name);
            continue;
        }
        // An interface that has not joined a bridge has no port record to carry instance states,
        // so its pair is skipped.
        if (l->port == nullptr) continue;
        // Writes the router-port entry to the hardware again for each VLAN configuration that
        // names this port. It runs before the states are compared, so it happens even when the
        // state has not changed.
        each_vlan_config(master, [&](mcdb_bridge_config *, mcdb_vlan_config *vc) {
            if (config_has_mrouter(vc, ifp->name))
                mcdb_hal_mrouter_port_set(ifp, l, vc->vid, ifp->ifindex, 1);
        });
        auto inst_id = static_cast<uint16_t>(m->list0[i]);
        auto state = static_cast<uint8_t>(m->list1[i]);
        port_inst *pi = mcdb_get_port_instance(l->port, inst_id);
        if (pi == nullptr) continue;
        // The old state is kept aside because the record is overwritten before the two are
        // compared.
        uint8_t old = pi->state;
        if (old != state) pi->state = state;
        // Snooping only cares about forwarding. A move between two other states ends here;
        // entering or leaving forwarding goes on, and so does a repeated forwarding state, which
        // enables the VLANs again.
        if (old != MCDB_PORT_STATE_FORWARDING && state != MCDB_PORT_STATE_FORWARDING) {
            MCDB_LOG_DEBUG("[Port %s][inst: %d] state is %d", ifp->name, inst_id, state);
            continue;
        }
        mcdb_bridge_instance *inst = mcdb_get_br_instance(bridge, inst_id);
        if (inst == nullptr) continue;
        uint32_t number = static_cast<uint32_t>(strtoul(bridge->name, nullptr, 10));
        int op = state == MCDB_PORT_STATE_FORWARDING ? MCDB_IGIF_ENABLE : MCDB_IGIF_DISABLE;
        // Only the VLANs mapped to this instance are touched, so a change in one instance leaves
        // the port's VLANs in other instances as they are.
        for (avl_node *vn = avl_next_inorder(inst->vlans->root, nullptr); vn;
             vn = avl_next_inorder(inst->vlans->root, vn)) {
            auto *vlan = static_cast<mcdb_vlan *>(vn->data);
            if (!l2port_vlan_test(l->port, vlan->vid)) continue;
            // The port is passed along with the VLAN's interface, so the operation concerns this
            // one port; the create calls elsewhere pass no port.
            mcdb_set_igif(master, ifp, vlan->vlan_ifp, mcdb_su_id(number, vlan->vid), op);
        }
    }
    return 0;
}

// Serves both link up and link down; the header's type tells them apart only at the end, after the
// interface record has been brought up to date in both cases.
int mcdb_ifmd_recv_if_state(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_link *>(msg);
    lib_globals *g = conn_globals(conn);
    if (conn && conn->client && conn->client->debug) ifmd_link_dump(g, m);
    interface *ifp = if_lookup_by_index(&g->ifm, m->ifindex);
    if (ifp == nullptr) {
        MCDB_LOG_ERR("IFP is NULL");
        return kErrNull;
    }
    // The order counts: the message's data goes into the record first, then the VR context is set,
    // because the next step takes the master from the interface's own VR and not from the header.
    if_apply_link_msg(&g->ifm, m, ifp);
    if (if_vr_context_set(g, ifp) != 0) return -1;
    mcdb_master *master = ifp->vr ? static_cast<mcdb_master *>(ifp->vr->proto) : nullptr;
    // Comes before the port is enabled, so that a VLAN interface already has its record in
    // snooping mode by then.
    vlan_igif_refresh(master, ifp);
    if (h->type == IFMD_MSG_LINK_UP) {
        if (master == nullptr)
            MCDB_LOG_ERR("NULL pointer");
        else
            mcdb_enable_port(master, ifp);
    } else {
        mcdb_disable_port(master, ifp);
    }
    return 0;
}

// ---- aggregation, host access ----

int mcdb_ifmd_recv_agg_member(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_bridge_port *>(msg);
    // The decoded lists are ours on every path.
    struct lists_free {
        ifmd_msg_bridge_port *m;
        ~lists_free()
        {
            free(m->list0);
            free(m->list1);
        }
    } release{m};
    mcdb_master *master = master_of(h, conn);
    if (master == nullptr) return 0;
    // Without a member list there is no member to add or delete.
    if (!(m->presence & 1) || m->count0 != 1 || m->list0 == nullptr) return -1;
    // The check above admits exactly one member for each message; a list of two is refused with -1
    // before anything changes.
    uint32_t member = m->list0[0];
    lib_globals *g = conn_globals(conn);
    interface *agg = if_lookup_by_index(&g->ifm, m->ifindex);
    l2if *al = mcdb_l2if(agg);
    if (agg == nullptr || al == nullptr) return -1;
    bool add = h->type == IFMD_MSG_LACP_AGG_MEMBER_ADD;
    // The list stores the interface index itself as the pointer value (index 12 as 0xc), so its
    // entries own no memory and still hold after the member interface is gone.
    void *word = reinterpret_cast<void *>(static_cast<uintptr_t>(member));
    if (add) {
        if (al->agg_members == nullptr) al->agg_members = list_new();
        list_append(al->agg_members, word);
    } else if (al->agg_members != nullptr) {
        // An add appends without looking for an earlier entry, so the delete loops until no copy
        // of the index is left.
        while (list_node_find_data(al->agg_members->head, word) != nullptr)
            list_remove_data(al->agg_members, word);
        // An emptied list is freed and the pointer cleared, so the next add starts a new one.
        if (al->agg_members->count == 0) {
            list_free(al->agg_members);
            al->agg_members = nullptr;
        }
    }
    interface *mifp = if_lookup_by_index(&g->ifm, member);
    int rc = 0;
    each_vlan_config(master, [&](mcdb_bridge_config *, mcdb_vlan_config *vc) {
        // The walk cannot be stopped, so once rc is negative the remaining configurations are
        // passed over. VLANs that do not have the aggregate as a router port need no change.
        if (rc < 0 || !config_has_mrouter(vc, agg->name)) return;
        if (mifp == nullptr) {
            rc = -1;
            return;
        }
        // The member follows the aggregate: it becomes a router port in the hardware for this VLAN
        // on an add and stops being one on a delete.
        mcdb_hal_mrouter_port_set(mifp, mcdb_l2if(mifp), vc->vid, member, add ? 1 : 0);
        // The rest concerns only an added member with a router-port setting of its own in this
        // VLAN; that setting is withdrawn.
        if (!add || !config_has_mrouter(vc, mifp->name)) return;
        mcdb_hal_mrouter_port_set(mifp, mcdb_l2if(mifp), vc->vid, member, 0);
        // The VLAN is looked up through the aggregate's bridge, and its interface name is what the
        // unset call needs. Without either, the walk ends with -1.
        mcdb_vlan *vlan = al->bridge ? mcdb_vlan_lookup(al->bridge, vc->vid) : nullptr;
        if (vlan == nullptr || vlan->vlan_ifp == nullptr) {
            rc = -1;
            return;
        }
        igmp_snoop_api_if_mrouter_unset(vlan->vlan_ifp->name, mifp->name);
    });
    return rc;
}

int mcdb_ifmd_recv_igmp_access(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_igmp_access *>(msg);
    // The handler is filed under the request message type, so the operation field has to tell an
    // answer apart; any other operation is refused.
    if (m->operation != IFMD_IGMP_ACCESS_ANSWER) return -1;
    mcdb_master *master = master_of(h, conn);
    if (master == nullptr || master->mcast == nullptr || master->mcast->igmp == nullptr)
        return MCDB_ERR_IGIF_NOT_FOUND;
    mcast4_igmp_instance *igmp = master->mcast->igmp;
    // At most 1,000 entries: the answer for a new host beyond them is dropped.
    if (igmp->access_hosts != nullptr && igmp->access_hosts->count > 999) {
        // A host is known when port, MAC, VLAN and group all match, so a changed verdict for a
        // listed host still gets through when the list is full. A dropped answer returns 0 because
        // it is not treated as an error.
        bool known = false;
        for (list_node *n = igmp->access_hosts->head; n && !known; n = n->next) {
            auto *e = static_cast<igmp_access_host *>(n->data);
            known = e->ifindex == m->ifindex && memcmp(e->mac, m->mac, 6) == 0 &&
                    e->vid == m->vid && e->group == m->group;
        }
        if (!known) return 0;
    }
    // The entry takes the verdict; a refusal clears the host's group on that port and VLAN
    // unless another host's permit holds it.
    return igmp_snoop_access_answer(igmp, m->ifindex, m->mac, m->vid, m->group, m->result) < 0 ? -1
                                                                                               : 0;
}

namespace {

// Both interfaces with their IGMP interfaces under the su-ids the registrations give.
bool agg_pair(ifmd_msg_header *h, ifmd_conn *conn, const ifmd_msg_if_pair *m, interface **a,
              interface **b, igif **ga, igif **gb)
{
    lib_globals *g = conn_globals(conn);
    *a = if_lookup_by_index(&g->ifm, m->ifindex_a);
    *b = if_lookup_by_index(&g->ifm, m->ifindex_b);
    mcdb_master *master = master_of(h, conn);
    // On this early exit the IGMP interface pointers have not been written, so callers may read
    // the outputs only after a true result.
    if (*a == nullptr || *b == nullptr || master == nullptr || master->mcast == nullptr ||
        master->mcast->igmp == nullptr)
        return false;
    mcast4_igmp_instance *igmp = master->mcast->igmp;
    *ga = mcast4_igmp_if_get(igmp, *a, mcast4_igmp_svc_reg_get_sid(igmp, *a));
    *gb = mcast4_igmp_if_get(igmp, *b, mcast4_igmp_svc_reg_get_sid(igmp, *b));
    return *ga != nullptr && *gb != nullptr;
}

// The port settings the compatibility check compares as one mask. They are the same three that
// mcdb_ifmd_recv_agg_config_inherit copies, so a setting added to one belongs in the other.
constexpr uint8_t kPortBits =
    IF_IGMP_PORT_DROP_REPORT | IF_IGMP_PORT_DROP_QUERY | IF_IGMP_PORT_AUTH;

}  // namespace

// Copies snooping settings from the second interface of the pair to the first. It only adds or
// overwrites: a setting the first has and the second lacks stays in place.
int mcdb_ifmd_recv_agg_config_inherit(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    interface *a, *b;
    igif *ga, *gb;
    if (!agg_pair(h, conn, static_cast<ifmd_msg_if_pair *>(msg), &a, &b, &ga, &gb)) return -1;
    // Pairs each port flag with the configuration flag that records the same setting, so that both
    // are set together on the inheriting side.
    static constexpr struct {
        uint8_t port;
        uint32_t conf;
    } kBits[] = {{IF_IGMP_PORT_DROP_REPORT, IGIF_CONF_DROP_REPORTS},
                 {IF_IGMP_PORT_DROP_QUERY, IGIF_CONF_DROP_QUERIES},
                 {IF_IGMP_PORT_AUTH, IGIF_CONF_HOST_AUTH}};
    for (const auto &bit : kBits) {
        if (!(b->igmp_port & bit.port)) continue;
        a->igmp_port |= bit.port;
        ga->cfg->config |= bit.conf;
    }
    if (gb->cfg->config & IGIF_CONF_ACCESS_GROUP) {
        ga->cfg->config |= IGIF_CONF_ACCESS_GROUP;
        // When both interfaces share one configuration, freeing the target's name would destroy
        // the string about to be copied. Otherwise the target gets its own copy, and each
        // configuration frees its own name.
        if (gb->cfg->access_group != nullptr && ga->cfg != gb->cfg) {
            free(ga->cfg->access_group);
            ga->cfg->access_group = mfh_strdup(0, gb->cfg->access_group);
        }
    }
    if (gb->cfg->config & IGIF_CONF_GROUP_LIMIT) {
        ga->cfg->config |= IGIF_CONF_GROUP_LIMIT;
        ga->cfg->group_limit = gb->cfg->group_limit;
    }
    return 0;
}

// Compares the settings that the inherit handler copies and sends the verdict back. The answer
// starts at 0, so a pair that cannot be resolved is reported as not compatible instead of being
// left without a reply.
int mcdb_ifmd_recv_agg_compat_check(ifmd_msg_header *h, ifmd_conn *conn, void *msg)
{
    if (msg == nullptr) return invalid_message();
    auto *m = static_cast<ifmd_msg_if_pair *>(msg);
    interface *a, *b;
    igif *ga, *gb;
    uint8_t ok = 0;
    if (agg_pair(h, conn, m, &a, &b, &ga, &gb)) {
        const igif_config *ca = ga->cfg, *cb = gb->cfg;
        bool acl_a = ca->config & IGIF_CONF_ACCESS_GROUP,
             acl_b = cb->config & IGIF_CONF_ACCESS_GROUP;
        bool lim_a = ca->config & IGIF_CONF_GROUP_LIMIT, lim_b = cb->config & IGIF_CONF_GROUP_LIMIT;
        // Names are compared only when both are present, which keeps NULL out of strcmp; whether
        // an access group is set at all is compared separately through the flags.
        bool names_equal = !(ca->access_group && cb->access_group) ||
                           strcmp(ca->access_group, cb->access_group) == 0;
        // All parts must agree. With a limit set on both sides, 10 against 20 gives 0. The limit
        // values are compared even when neither side has the limit flag set.
        ok = (a->igmp_port & kPortBits) == (b->igmp_port & kPortBits) && acl_a == acl_b &&
             names_equal && lim_a == lim_b && ca->group_limit == cb->group_limit;
    }
    return ifmd_send_agg_compat_check(conn, h->vr_id, h->vrf_id, m->ifindex_a, m->ifindex_b, ok);
}

// ---- library hooks ----

int mcdb_ifmd_interface_new_hook(interface *ifp)
{
    return mcdb_api_interface_new_hook(ifp);
}

int mcdb_ifmd_interface_delete_hook(interface *ifp)
{
    return mcdb_api_interface_delete_hook(ifp);
}

int mcdb_api_interface_new_hook(interface *ifp)
{
    if (ifp == nullptr) {
        MCDB_LOG_ERR("ifp is NULL");
        return kErrNull;
    }
    // A record that already exists is kept, so calling the hook again for the same interface does
    // not lose its port or VLAN links.
    if (ifp->info == nullptr) {
        ifp->info = mfh_calloc(sizeof(l2if));
        MCDB_LOG_DEBUG("l2if created for %s", ifp->name);
    }
    return 0;
}

int mcdb_api_interface_delete_hook(interface *ifp)
{
    l2if *l = mcdb_l2if(ifp);
    if (l == nullptr) return 0;
    // The interface is detached before its record is freed, because the bridge's port tree points
    // at the l2if itself and would otherwise keep a dangling entry.
    if (l->port != nullptr) {
        mcdb_bridge *bridge = l->bridge;
        if (bridge == nullptr || bridge->master == nullptr)
            MCDB_LOG_ERR("Memory deallocation failed for %s", ifp->name);
        else
            mcdb_delete_port_from_bridge(bridge->master, bridge, ifp);
    } else if (l->vlan != nullptr || ifp->hw_type == IF_HW_TYPE_VLAN) {
        mcdb_master *master = l->bridge ? l->bridge->master : mcdb_current_master();
        if (l->bridge != nullptr) mcdb_delete_vlan_intf_from_bridge(master, ifp);
    }
    // The record is fetched again because the detaching calls above were handed the interface it
    // hangs on.
    l = mcdb_l2if(ifp);
    // Freeing the list is enough, since its entries are interface indexes and not allocated
    // records.
    if (l->agg_members) list_free(l->agg_members);
    free(l);
    // Clearing the pointer lets the new-interface hook allocate a fresh record should the same
    // interface object be used again.
    ifp->info = nullptr;
    return 0;
}

// Ties a VLAN interface to its bridge and VLAN by its name and creates its IGMP record. An
// interface that does not fit, or whose bridge or VLAN is not there yet, is left without the tie
// and the result is still 0.
int mcdb_ifmd_recv_vrf_update(interface *ifp)
{
    mcdb_master *master = mcdb_current_master();
    if (master == nullptr || ifp == nullptr) return 0;
    bool vlan_name = strncmp(ifp->name, "vlan", 4) == 0;
    if (ifp->hw_type != IF_HW_TYPE_VLAN && !vlan_name) return 0;
    // An interface recognised by name alone is marked as a VLAN here, which vlan_igif_refresh and
    // the delete hook later test for.
    ifp->hw_type = IF_HW_TYPE_VLAN;
    l2if *l = mcdb_l2if(ifp);
    if (l == nullptr) {
        MCDB_LOG_ERR("No mcdb_if structure for %s", ifp->name);
        return 0;
    }
    uint32_t number = 0;
    uint16_t vid = 0;
    // An interface of VLAN type with some other name stops here, as its bridge and VLAN id can
    // only be read from the name.
    if (!vlan_name || mcdb_vlan_if_name_parse(ifp->name, &number, &vid) < 0) return 0;
    char bname[16];
    // Bridges are looked up by name, so the number is turned back into its decimal text; a 32-bit
    // value takes at most 10 digits and fits the buffer.
    snprintf(bname, sizeof bname, "%u", number);
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, bname);
    if (bridge == nullptr) return 0;
    if (bridge->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return 0;
    }
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    if (vlan == nullptr) return 0;
    // An existing bridge link and an existing VLAN interface are kept, while the interface's VLAN
    // link is set anew each time.
    if (l->bridge == nullptr) l->bridge = bridge;
    l->vlan = vlan;
    if (vlan->vlan_ifp == nullptr) vlan->vlan_ifp = ifp;
    // Runs after the links are in place. No port is given, as this creates the record of the VLAN
    // as a whole; ports are enabled on it later, by the port state messages for example.
    mcdb_set_igif(master, nullptr, ifp, mcdb_su_id(number, vid), MCDB_IGIF_CREATE);
    return 0;
}

void mcdb_ifmd_handlers_install(ifmd_client *client)
{
    struct slot {
        uint16_t type;
        ifmd_callback_fn fn;
    };
    static constexpr slot kSlots[] = {
        {IFMD_MSG_SERVICE_REPLY, mcdb_ifmd_recv_service},
        {IFMD_MSG_LINK_UP, mcdb_ifmd_recv_if_state},
        {IFMD_MSG_LINK_DOWN, mcdb_ifmd_recv_if_state},
        {IFMD_MSG_BRIDGE_ADD, mcdb_ifmd_recv_bridge_add},
        {IFMD_MSG_BRIDGE_DELETE, mcdb_ifmd_recv_bridge_delete},
        {IFMD_MSG_BRIDGE_ADD_PORT, mcdb_ifmd_recv_add_port_to_bridge},
        {IFMD_MSG_BRIDGE_DELETE_PORT, mcdb_ifmd_recv_delete_port_from_bridge},
        {IFMD_MSG_VLAN_ADD, mcdb_ifmd_recv_add_vlan_to_bridge},
        {IFMD_MSG_VLAN_DELETE, mcdb_ifmd_recv_delete_vlan_from_bridge},
        {IFMD_MSG_VLAN_ADD_PORT, mcdb_ifmd_recv_add_vlan_to_port},
        {IFMD_MSG_VLAN_DELETE_PORT, mcdb_ifmd_recv_delete_vlan_from_port},
        {IFMD_MSG_VLAN_PORT_TYPE, mcdb_ifmd_recv_vlan_port_type},
        {IFMD_MSG_BRIDGE_PORT_STATE, mcdb_ifmd_recv_bridge_port_state},
        {IFMD_MSG_LACP_AGG_MEMBER_ADD, mcdb_ifmd_recv_agg_member},
        {IFMD_MSG_LACP_AGG_MEMBER_DELETE, mcdb_ifmd_recv_agg_member},
        {IFMD_MSG_VLAN_PORT_BULK_ADD, mcdb_ifmd_recv_vlan_bulk_port_add},
        {IFMD_MSG_VLAN_PORT_BULK_DELETE, mcdb_ifmd_recv_vlan_bulk_port_del},
        {IFMD_MSG_VLAN_ADD_RANGE, mcdb_ifmd_recv_bridge_add_vlan_range},
        {IFMD_MSG_VLAN_DELETE_RANGE, mcdb_ifmd_recv_bridge_delete_vlan_range},
        {IFMD_MSG_VLAN_PORT_ADD_RANGE, mcdb_ifmd_recv_vlan_port_add_range},
        {IFMD_MSG_IGMP_ACCESS_REQUEST, mcdb_ifmd_recv_igmp_access},
        {IFMD_MSG_AGG_CONFIG_INHERIT, mcdb_ifmd_recv_agg_config_inherit},
        {IFMD_MSG_AGG_COMPAT_CHECK, mcdb_ifmd_recv_agg_compat_check},
    };
    // The message type is the index into the client's handler table. An earlier entry for a listed
    // type is replaced, and other types keep what they had.
    for (const slot &s : kSlots) client->handlers[s.type] = s.fn;
}

// Should run before interfaces are added: the l2if record comes from the add hook, and the port
// handlers log and skip an interface that has none.
void mcdb_ifmd_hooks_install(lib_globals *g)
{
    g->if_add_hook = mcdb_ifmd_interface_new_hook;
    g->if_delete_hook = mcdb_ifmd_interface_delete_hook;
    g->vrf_if_add_hook = mcdb_ifmd_recv_vrf_update;
}
