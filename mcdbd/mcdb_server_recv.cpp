// Handlers of the message server's spanning-tree messages: VLAN-to-instance mapping (one VLAN or
// a range) and topology changes, which send general queries on the forwarding ports 30 seconds
// after the first change of a burst.
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdb_server.h"
#include "mcdbd/mcdbd.h"

namespace {

// Returned by the handlers when the message's VR has no master; an unknown bridge name gets a code
// of its own, so the caller can tell the two causes apart.
constexpr int kErrNullPointer = MCDB_ERR_NULL_POINTER;

// Falls back to mcdb_lib_globals when the server has no ops. The master lookup and the
// topology-change timer both start from this result.
lib_globals *conn_globals(const mcdb_msg_conn *conn)
{
    return conn->server->ops != nullptr ? conn->server->ops->owner : mcdb_lib_globals;
}

// Resolves the header's VR id to a master, then the name to a bridge of that master. *err is
// written only on failure, so callers preset it to 0 and return it when the result is null.
mcdb_bridge *bridge_of(mcdb_msg_header *h, mcdb_msg_conn *conn, const char *name, int *err)
{
    mcdb_master *master = mcdb_master_lookup(conn_globals(conn), h->vr_id);
    if (master == nullptr) {
        MCDB_LOG_ERR("mcdb_master not found");
        *err = kErrNullPointer;
        return nullptr;
    }
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, name);
    if (bridge == nullptr) {
        MCDB_LOG_ERR("Bridge %s not found", name);
        *err = MCDB_ERR_BRIDGE_NOT_FOUND;
    }
    return bridge;
}

}  // namespace

// A general query on a port's IGMP interface of (bridge, vid), sent although the port is not the
// querier; started records that are not router ports only.
int mcdb_tcn_general_query(mcdb_bridge *bridge, uint16_t vid, interface *ifp)
{
    if (bridge == nullptr || ifp == nullptr || bridge->master == nullptr ||
        bridge->master->mcast == nullptr || bridge->master->mcast->igmp == nullptr)
        return 0;
    uint32_t su_id = mcdb_su_id(static_cast<uint32_t>(strtoul(bridge->name, nullptr, 10)), vid);
    igif *ifg = mcast4_igmp_if_lookup(bridge->master->mcast->igmp, ifp, su_id);
    // One masked comparison makes two tests: ACTIVE must be set and both router-port bits must be
    // clear. A record with ACTIVE and MROUTER_LEARNT keeps two bits after the mask, differs from
    // ACTIVE alone and is skipped.
    if (ifg == nullptr || (ifg->oper & (IGIF_OPER_ACTIVE | IGIF_OPER_MROUTER_LEARNT |
                                        IGIF_OPER_MROUTER_STATIC)) != IGIF_OPER_ACTIVE)
        return 0;
    mcast4_igmp_send_general_query(ifg, 1);
    return 0;
}

int mcdb_server_recv_vlan_to_instance_map(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg)
{
    auto *m = static_cast<mcdb_msg_vlan_instance_map *>(msg);
    int err = 0;
    mcdb_bridge *bridge = bridge_of(h, conn, m->bridge_name, &err);
    if (bridge == nullptr) return err;
    // The mapping looks for the VLAN in the old instance the sender names and changes nothing when
    // it is not there; the handler returns 0 in that case too.
    mcdb_vlan_to_instance_mapping(bridge, m->vid, m->old_instance, m->new_instance);
    return 0;
}

int mcdb_server_recv_vlan_range_to_instance_map(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg)
{
    auto *m = static_cast<mcdb_msg_vlan_range_instance_map *>(msg);
    int err = 0;
    mcdb_bridge *bridge = bridge_of(h, conn, m->bridge_name, &err);
    if (bridge == nullptr) return err;
    // Copies, because the clamp rewrites both ends. A range of 0 to 5 becomes 1 to 5 with n = 5,
    // and an empty range gives n = 0, so the loop does not run.
    uint16_t first = m->first_vid, last = m->last_vid;
    // Clamped to real VLAN ids; the counter runs in 32 bits so 4094 cannot wrap it.
    uint32_t n = mcdb_vlan_range_clamp(&first, &last);
    // The message carries no old instance, so 0 is passed: VLANs still in instance 0 move, and one
    // already mapped elsewhere stays where it is.
    for (uint32_t i = 0; i < n; i++)
        mcdb_vlan_to_instance_mapping(bridge, static_cast<uint16_t>(first + i), 0, m->instance);
    return 0;
}

int mcdb_received_tcn_on_bridge(thread *t)
{
    // Deleting the instance cancels this event, so the instance is still there.
    auto *inst = static_cast<mcdb_bridge_instance *>(t->arg);
    if (inst == nullptr) {
        MCDB_LOG_ERR("Bridge instance of a topology change is NULL");
        return RESULT_ERROR;
    }
    // Cleared before any early return. The timer has fired, and a pointer left here would make
    // mcdb_server_recv_tcn take every later change for part of a pending burst.
    inst->tcn_event = nullptr;
    mcdb_bridge *bridge = inst->bridge;
    MCDB_LOG_DEBUG("TCN received %d", inst->id);
    if (inst->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge %s vlan_table is NULL", bridge->name);
        return RESULT_ERROR;
    }
    if (bridge->master == nullptr || bridge->master->mcast == nullptr) {
        MCDB_LOG_ERR("l2mcast is NULL");
        return RESULT_ERROR;
    }
    for (avl_node *vn = avl_next_inorder(inst->vlans->root, nullptr); vn != nullptr;
         vn = avl_next_inorder(inst->vlans->root, vn)) {
        auto *vlan = static_cast<mcdb_vlan *>(vn->data);
        if (vlan->vlan_ifp == nullptr || vlan->members.count == 0) {
            MCDB_LOG_DEBUG("vlan->ifp is NULL [%d] or no vlan to port binding", vlan->vid);
            continue;
        }
        for (uint32_t pi_at = 0; pi_at < vlan->members.count; pi_at++) {
            interface *ifp = vlan->members.at[pi_at];
            l2if *l2 = mcdb_l2if(ifp);
            if (l2 == nullptr || l2->port == nullptr) {
                MCDB_LOG_DEBUG("l2if is NULL");
                continue;
            }
            // The state is read when the timer fires, not when the change arrived: a port that
            // began forwarding during the delay gets its query, and one that stopped gets none.
            port_inst *pi = mcdb_port_instance_lookup(l2->port, inst->id);
            if (pi == nullptr || pi->state != MCDB_PORT_STATE_FORWARDING) {
                MCDB_LOG_DEBUG("port_inst state not FORWARDING %s", ifp->name);
                continue;
            }
            MCDB_LOG_DEBUG("General Query: vid %d interface:%s", vlan->vid, ifp->name);
            mcdb_tcn_general_query(bridge, vlan->vid, ifp);
        }
    }
    return 0;
}

// Sends nothing itself; it arms the timer whose callback sends the queries. The timer holds the
// bare instance pointer, so code that frees an instance has to cancel tcn_event first.
int mcdb_server_recv_tcn(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg)
{
    auto *m = static_cast<mcdb_msg_tcn *>(msg);
    int err = 0;
    mcdb_bridge *bridge = bridge_of(h, conn, m->bridge_name, &err);
    if (bridge == nullptr) return err;
    mcdb_bridge_instance *inst = mcdb_br_instance_lookup(bridge, m->instance);
    if (inst == nullptr) {
        MCDB_LOG_ERR("Bridge %s instance id %d is NULL", m->bridge_name, m->instance);
        return MCDB_ERR_BRIDGE_INSTANCE_NOT_FOUND;
    }
    // Later changes within the 30 seconds are absorbed by the pending event.
    if (inst->tcn_event == nullptr)
        inst->tcn_event =
            thread_add_timer(conn_globals(conn), mcdb_received_tcn_on_bridge, inst, MCDB_TCN_DELAY);
    return 0;
}
