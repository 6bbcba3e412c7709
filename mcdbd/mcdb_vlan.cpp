// VLAN and port operations of the multicast database and the IGMP interfaces that follow them:
// VLANs of bridges, port membership, enabling ports, instance moves, port and bridge deletion.
#include "mcdbd/mcdb_vlan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_msg.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdbd.h"

// Table through which the code below reaches the IGMP interface layer. It is a writable variable,
// so entries can be replaced and mcdb_igif_calls_reset puts the defaults back. The initializer is
// positional: its order has to follow the fields of mcdb_igif_calls, and the list in the reset
// function has to change along with it.
mcdb_igif_calls mcdb_igif = {mcdb_igmp_if_create, mcdb_igmp_if_delete, mcdb_igmp_if_enable,
                             mcdb_igmp_if_update, mcdb_igmp_if_disable};

void mcdb_igif_calls_reset()
{
    mcdb_igif = {mcdb_igmp_if_create, mcdb_igmp_if_delete, mcdb_igmp_if_enable, mcdb_igmp_if_update,
                 mcdb_igmp_if_disable};
}

namespace {

const char *name_of(const interface *ifp)
{
    return ifp ? ifp->name : "NULL";
}

// Bridge names are read as decimal numbers: "12" gives 12, and a name without leading digits gives
// 0. The number goes into service ids and is the key of the bridge's stored configuration.
uint32_t bridge_number(const mcdb_bridge *bridge)
{
    return static_cast<uint32_t>(strtoul(bridge->name, nullptr, 10));
}

lib_globals *globals_of(const mcdb_master *master)
{
    return master && master->globals ? master->globals : lib_globals_process;
}

// A null or empty name ends here without a lookup, so a VLAN that was added without an interface
// name is treated like one whose interface does not exist yet.
interface *if_by_name(mcdb_master *master, const char *name)
{
    lib_globals *g = globals_of(master);
    return g && name && name[0] ? if_lookup_by_name(&g->ifm, name) : nullptr;
}

mcdb_master *master_of_vr(uint32_t vr_id)
{
    lib_globals *g = lib_globals_process;
    return g ? mcdb_master_lookup(g, vr_id) : nullptr;
}

bool is_up_and_running(const interface *ifp)
{
    return (ifp->flags & IFF_FLAG_UP) && if_is_running(ifp);
}

// A port with no record for the instance counts as not forwarding, so callers need no null test of
// their own.
bool forwarding(l2port *port, uint16_t inst)
{
    port_inst *pi = mcdb_port_instance_lookup(port, inst);
    return pi != nullptr && pi->state == MCDB_PORT_STATE_FORWARDING;
}

// The in-order data of a tree, taken before a walk that changes it.
template <typename T, typename Fn>
void for_each_node(avl_tree *tree, Fn fn)
{
    if (tree == nullptr) return;
    // The walk runs on the live tree, and each step starts from the node just visited. So fn must
    // not remove nodes from this tree; it may change other trees, as the callers below do.
    for (avl_node *n = avl_next_inorder(tree->root, nullptr); n;
         n = avl_next_inorder(tree->root, n))
        fn(static_cast<T *>(n->data));
}

// Calls fn for each member port of the VLAN in ifindex order, over a copy of the set (fn may
// change the membership).
template <typename Fn>
void for_each_member(const mcdb_vlan *vlan, Fn fn)
{
    if (vlan->members.count == 0) return;
    // The copy holds pointers, not interfaces: fn may take a port out of the set, but the
    // interface objects have to stay alive until the walk ends.
    std::vector<interface *> copy(vlan->members.at, vlan->members.at + vlan->members.count);
    for (interface *member : copy) fn(member);
}

void last_member_update(mcdb_master *master, mcdb_vlan *vlan, uint32_t su_id)
{
    // Has to run before the port leaves the set: a count of 1 then means that the last member is
    // going, and the VLAN's record is re-evaluated. After the removal the same test would match a
    // VLAN that still has one port.
    if (vlan->vlan_ifp != nullptr && vlan->members.count == 1)
        mcdb_set_igif(master, nullptr, vlan->vlan_ifp, su_id, MCDB_IGIF_UPDATE);
}

void vlan_member_remove(mcdb_vlan *vlan, interface *port)
{
    mcdb_port_set_remove(&vlan->members, port);
}

}  // namespace

// ---- IGMP interface calls ----

void mcdb_vlan_idle_members_stop(mcdb_master *master, interface *vifp, interface *keep,
                                 uint32_t su_id)
{
    l2if *vl = mcdb_l2if(vifp);
    mcdb_vlan *vlan = vl ? vl->vlan : nullptr;
    if (vlan == nullptr || master == nullptr || master->mcast == nullptr ||
        master->mcast->igmp == nullptr)
        return;
    // A member may stay active if its port is enabled and forwards in the VLAN's instance. The
    // others are stopped, except keep, the port that the caller has just enabled.
    for_each_member(vlan, [&](interface *member) {
        l2if *ml = mcdb_l2if(member);
        if (member == keep || ml == nullptr || ml->port == nullptr) return;
        if ((ml->flags & L2IF_ENABLED) && forwarding(ml->port, vlan->instance)) return;
        igif *m = mcast4_igmp_if_lookup(master->mcast->igmp, member, su_id);
        // Testing ACTIVE first leaves out members with no record or a stopped one, which would
        // otherwise get a needless disable call and perhaps a logged error.
        if (m != nullptr && (m->oper & IGIF_OPER_ACTIVE) &&
            mcdb_igif.disable(master->mcast, member, vifp, su_id) < 0)
            MCDB_LOG_ERR("[MCDB_IGIF_DISABLE] failed [ifp %s][vifp %s]", member->name, vifp->name);
    });
}

int mcdb_igmp_if_update(l2mcast *mcast, interface *vifp)
{
    if (mcast == nullptr || mcast->igmp == nullptr || vifp == nullptr) return MCDB_ERR_NULL_POINTER;
    mcast4_igmp_instance *igmp = mcast->igmp;
    // The service id comes from the interface's own registration, which is why this call takes no
    // su_id, unlike the create, delete, enable and disable calls.
    igif *ifg = mcast4_igmp_if_lookup(igmp, vifp, mcast4_igmp_svc_reg_get_sid(igmp, vifp));
    if (ifg == nullptr) {
        MCDB_LOG_ERR("Igif not found for interface %s", vifp->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    // Re-evaluation is for records that have the snooping service and are not configured as L3.
    // Any other record is left alone and the call still returns 0.
    if ((ifg->oper & IGIF_OPER_SNOOP_SVC) && !(ifg->cfg->config & IGIF_CONF_L3))
        return mcast4_igmp_if_update_mode(ifg, nullptr, IGIF_UPDATE_REEVALUATE);
    return 0;
}

int mcdb_igmp_if_disable(l2mcast *mcast, interface *port, interface *vifp, uint32_t su_id)
{
    if (mcast == nullptr || mcast->igmp == nullptr || port == nullptr || vifp == nullptr)
        return MCDB_ERR_NULL_POINTER;
    // A port noted for this service id is handled through its note first. Only if that update
    // returns something other than 0 does the code go on to look for a full record of the port.
    if (mcast4_igmp_if_noted(mcast->igmp, port, su_id)) {
        igif *v = mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id);
        if (mcast4_igmp_if_note_update(mcast->igmp, port, su_id, v, IGIF_UPDATE_SNOOP_OFF) == 0)
            return 0;
    }
    igif *p = mcast4_igmp_if_lookup(mcast->igmp, port, su_id);
    if (p == nullptr) {
        MCDB_LOG_ERR("Igif not found for interface %s", port->name);
        return MCDB_ERR_IGIF_NOT_FOUND;
    }
    igif *v = mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id);
    return mcast4_igmp_if_update_mode(p, v, IGIF_UPDATE_SNOOP_OFF);
}

// Dispatches one operation on the IGMP records of a port, a VLAN interface or both. Without vifp
// it works on the port alone. Failures of the create, delete, enable and disable calls are logged
// and not returned, so callers cannot tell from here whether the operation took effect.
void mcdb_set_igif(mcdb_master *master, interface *port, interface *vifp, uint32_t su_id, int op)
{
    l2mcast *mcast = master ? master->mcast : nullptr;
    // A vifp whose name does not begin with "vlan" turns the whole call into a no-op, for the port
    // as well: passing an interface called eth0 as vifp does nothing.
    if (vifp != nullptr && strncmp(vifp->name, "vlan", 4) != 0) return;
    // With no VLAN interface only delete and create have an effect. Update, enable and disable are
    // dropped silently, and an unknown op counts as create.
    if (vifp == nullptr) {
        if (port == nullptr) return;
        if (op == MCDB_IGIF_DELETE) {
            if (mcdb_igif.del(mcast, port, su_id) < 0)
                MCDB_LOG_ERR("[MCDB_IGIF_DELETE] failed for [port %s][%d]", port->name, su_id);
        } else if (op != MCDB_IGIF_UPDATE && op != MCDB_IGIF_ENABLE && op != MCDB_IGIF_DISABLE) {
            if (mcdb_igif.create(mcast, port, su_id) < 0)
                MCDB_LOG_ERR("[MCDB_IGIF_CREATE] failed [port %s][vifp %s]", port->name, "NULL");
        }
        return;
    }
    switch (op) {
        case MCDB_IGIF_DELETE:
            // When both interfaces are given, only the port's record is deleted. To delete the
            // VLAN interface's own record, the caller passes a null port.
            if (port != nullptr) {
                if (mcdb_igif.del(mcast, port, su_id) < 0)
                    MCDB_LOG_ERR("[MCDB_IGIF_DELETE] failed for [port %s][%d]", port->name, su_id);
            } else if (mcdb_igif.del(mcast, vifp, su_id) < 0) {
                MCDB_LOG_ERR("[MCDB_IGIF_DELETE] failed for [vifp %s][%d]", vifp->name, su_id);
            }
            return;
        // Works on the VLAN interface alone; port and su_id are ignored.
        case MCDB_IGIF_UPDATE:
            mcdb_igif.update(mcast, vifp);
            return;
        case MCDB_IGIF_ENABLE: {
            if (port == nullptr) return;
            igif *own =
                mcast && mcast->igmp ? mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id) : nullptr;
            // Sampled before the enable calls, which can change the flag. Only a step from
            // inactive to active makes the clean-up below necessary.
            bool was_active = own && (own->oper & IGIF_OPER_ACTIVE);
            // The VLAN interface's own record comes first and is passed as both port and vifp. If
            // this fails, the error is logged and the port is still tried.
            if (mcdb_igif.enable(mcast, vifp, vifp, su_id) < 0)
                MCDB_LOG_ERR("[MCDB_IGIF_ENABLE] failed [vifp %s][vifp %s]", vifp->name,
                             vifp->name);
            if (mcdb_igif.enable(mcast, port, vifp, su_id) < 0)
                MCDB_LOG_ERR("[MCDB_IGIF_ENABLE] failed [ifp %s][vifp %s]", port->name, vifp->name);
            // Starting the VLAN's record starts every member it knows: those down or not
            // forwarding stop again.
            if (own && !was_active && (own->oper & IGIF_OPER_ACTIVE))
                mcdb_vlan_idle_members_stop(master, vifp, port, su_id);
            return;
        }
        case MCDB_IGIF_DISABLE:
            if (port == nullptr) return;
            if (mcdb_igif.disable(mcast, port, vifp, su_id) < 0)
                MCDB_LOG_ERR("[MCDB_IGIF_DISABLE] failed [ifp %s][vifp %s]", port->name,
                             vifp->name);
            return;
        default:  // MCDB_IGIF_CREATE and any unknown op
            break;
    }
    // The port's record is created before the VLAN interface's, and a failure here does not stop
    // the second create.
    if (port != nullptr && mcdb_igif.create(mcast, port, su_id) < 0)
        MCDB_LOG_ERR("[MCDB_IGIF_CREATE] failed [port %s][vifp %s]", port->name, vifp->name);
    // A record that exists in L3 mode only may join snooping mode with this create (its
    // interface became a VLAN interface): it then starts as far as its configuration allows.
    igif *had = mcast && mcast->igmp ? mcast4_igmp_if_lookup(mcast->igmp, vifp, su_id) : nullptr;
    // The L2 bit has to be read before the create call, which may set it on this same record.
    bool joins_snooping = had != nullptr && !(had->oper & IGIF_OPER_L2);
    if (mcdb_igif.create(mcast, vifp, su_id) < 0) {
        MCDB_LOG_ERR("[MCDB_IGIF_CREATE] failed [vifp %s][port %s]", vifp->name, name_of(port));
        return;
    }
    // Stays true only if the bit went from clear to set across the create. A record that is new,
    // or that was already snooping, does not get the extra update at the end.
    joins_snooping = joins_snooping && (had->oper & IGIF_OPER_L2);
    mcdb_bridge_config *bc =
        master ? mcdb_bridge_config_lookup(master->bridge_configs, mcdb_su_id_bridge(su_id))
               : nullptr;
    mcdb_vlan_config key{};
    // The low 12 bits of a service id hold the VLAN id: 0x0100A00A & 0xfff is 0x00A, VLAN 10.
    key.vid = static_cast<uint16_t>(su_id & 0xfffu);
    avl_node *n = bc && bc->vlans ? avl_lookup(bc->vlans, &key) : nullptr;
    auto *conf = n ? static_cast<mcdb_vlan_config *>(n->data) : nullptr;
    // The stored settings can be applied only now that the record exists, and they go in before
    // the update below so that the re-evaluation works with the configured bits.
    if (conf != nullptr && (conf->flags & MCDB_VCONF_IN_USE) && mcast != nullptr)
        igmp_if_config_apply(mcast->igmp, conf, vifp);
    if (joins_snooping) mcdb_igif.update(mcast, vifp);
}

// Carries a VLAN's stored snooping settings over into the configuration bits of its interface's
// record. Snooping and L3 replace each other; the remaining bits are only set here, so an option
// missing from conf leaves the record's bit as it was.
void igmp_if_config_apply(mcast4_igmp_instance *igmp, mcdb_vlan_config *conf, interface *vifp)
{
    if (igmp == nullptr || conf == nullptr || vifp == nullptr || !(conf->flags & MCDB_VCONF_IN_USE))
        return;
    igif *ifg = mcast4_igmp_if_lookup(igmp, vifp, mcast4_igmp_svc_reg_get_sid(igmp, vifp));
    if (ifg == nullptr) {
        MCDB_LOG_ERR("IGMP if not found for interface %s", vifp->name);
        return;
    }
    igif_config *c = ifg->cfg;
    bool propagate = false;
    if (conf->flags & MCDB_VCONF_SNOOP_ENABLED) {
        c->config |= IGIF_CONF_SNOOPING;
        c->config &= ~IGIF_CONF_L3;
    }
    // Evaluated after the enable flag, so disabled wins if both are set: L3 ends up on and
    // snooping off. The querier, fast-leave and report-suppression settings are then skipped.
    bool disabled = conf->flags & MCDB_VCONF_SNOOP_DISABLED;
    if (disabled) {
        c->config |= IGIF_CONF_L3;
        c->config &= ~IGIF_CONF_SNOOPING;
    } else {
        if (conf->flags & MCDB_VCONF_QUERIER) {
            c->config |= IGIF_CONF_SNOOP_QUERIER;
            // Our own querier's source: the other querier's address stays the engine's.
            ifg->snoop_querier_addr = conf->querier_addr;
        }
        if (conf->flags & MCDB_VCONF_FAST_LEAVE) {
            c->config |= IGIF_CONF_FAST_LEAVE;
            propagate = true;
        }
        // Suppression is turned off for this record if either the VLAN's configuration or the
        // whole IGMP instance asks for it.
        if ((conf->flags & MCDB_VCONF_REPORT_SUPPRESS_OFF) ||
            (igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF)) {
            c->config |= IGIF_CONF_REPORT_SUPPRESS_OFF;
            propagate = true;
        }
    }
    if ((conf->flags & MCDB_VCONF_MROUTERS) && conf->mrouters != nullptr) {
        if (!disabled) c->config |= IGIF_CONF_STATIC_MROUTERS;
        lib_globals *g = igmp->lib_globals ? igmp->lib_globals : lib_globals_process;
        for_each_node<char>(conf->mrouters, [&](char *name) {
            interface *ifp = g ? if_lookup_by_name(&g->ifm, name) : nullptr;
            // This return leaves the lambda, not the function: a name that matches no interface is
            // skipped and the walk goes on with the next one. When snooping is disabled, no name
            // is added.
            if (ifp == nullptr || disabled) return;
            if (c->assoc_ifs == nullptr) c->assoc_ifs = list_new();
            // The list stores small allocated cells, each holding an interface pointer, so
            // duplicates are found by comparing what the cells contain. Without this test,
            // applying the same configuration twice would list a router port twice.
            for (list_node *ln = c->assoc_ifs->head; ln; ln = ln->next)
                if (ln->data && *static_cast<interface **>(ln->data) == ifp) return;
            auto *entry = static_cast<interface **>(mfh_calloc(sizeof(interface *)));
            if (entry == nullptr) {
                MCDB_LOG_ERR("Interface %s not added as mrouter due to insufficient memory", name);
                return;
            }
            *entry = ifp;
            list_append(c->assoc_ifs, entry);
        });
    }
    // Passed on once, after the bits are complete. Only fast leave and report suppression ask for
    // it; a change of querier or router ports alone does not.
    if (propagate) mcast4_igmp_snp_inherit_if_config(ifg);
}

// ---- VLANs of bridges ----

void mcdb_api_add_vlan_to_bridge(uint32_t vr_id, const char *bridge_name, uint16_t vid,
                                 const char *vlan_if_name, uint16_t flags)
{
    mcdb_master *master = master_of_vr(vr_id);
    if (master == nullptr) {
        MCDB_LOG_ERR("mcdb_master not found");
        return;
    }
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, bridge_name);
    if (bridge == nullptr) {
        MCDB_LOG_ERR("Bridge %s not found", bridge_name);
        return;
    }
    // Bit 0x1 of flags means add. With the bit clear, the same call deletes the VLAN.
    if (!(flags & 0x1)) {
        mcdb_delete_vlan_from_bridge(master, bridge, vid, vid);
        return;
    }
    if (bridge->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return;
    }
    // Adding a VLAN that already exists changes nothing, not even its name or its interface.
    if (mcdb_vlan_lookup(bridge, vid) != nullptr) return;
    auto *vlan = static_cast<mcdb_vlan *>(mfh_calloc(sizeof(mcdb_vlan)));
    vlan->vid = vid;
    if (vlan_if_name) snprintf(vlan->name, sizeof vlan->name, "%s", vlan_if_name);
    avl_insert(bridge->vlans, vlan);
    // A new VLAN starts in instance 0. The bridge's tree and the instance's tree point to the same
    // record, so a delete has to take it out of both before freeing it.
    mcdb_bridge_instance *inst0 = mcdb_br_instance_lookup(bridge, 0);
    if (inst0 == nullptr || avl_insert(inst0->vlans, vlan) < 0)
        MCDB_LOG_ERR("Adding [vid %d] to [br_inst %d] failed", vid, 0);
    MCDB_LOG_DEBUG("Added [vid %d] to [bridge %s]", vid, bridge->name);
    interface *vifp = if_by_name(master, vlan->name);
    // The VLAN stays in the bridge without its interface. mcdb_api_add_vlan_to_port looks the name
    // up again later, and mcdb_enable_port binds the interface when it is enabled.
    if (vifp == nullptr) {
        MCDB_LOG_ERR("[vid %s] ifp not found", vlan->name);
        return;
    }
    if (l2if *l = mcdb_l2if(vifp)) {
        // Only empty links are filled in, so an interface already bound to a VLAN or bridge keeps
        // that binding.
        if (l->vlan == nullptr) l->vlan = vlan;
        if (l->bridge == nullptr) l->bridge = bridge;
    }
    vlan->vlan_ifp = vifp;
}

void mcdb_api_delete_vlan_from_bridge(uint32_t vr_id, const char *bridge_name, uint16_t vid)
{
    mcdb_master *master = master_of_vr(vr_id);
    if (master == nullptr) {
        MCDB_LOG_ERR("mcdb_master not found");
        return;
    }
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, bridge_name);
    if (bridge == nullptr) {
        MCDB_LOG_ERR("[Bridge %s] not found", bridge_name);
        return;
    }
    mcdb_delete_vlan_from_bridge(master, bridge, vid, vid);
}

void mcdb_delete_vlan_from_bridge(mcdb_master *master, mcdb_bridge *bridge, uint16_t vid,
                                  uint16_t v)
{
    if (bridge == nullptr || bridge->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return;
    }
    uint32_t number = bridge_number(bridge);
    // Packs v into bits 0-11, vid into bits 12-23 and the bridge number into the bits from 24 up.
    // Bridge 1 with vid and v both 10 gives 0x0100A00A.
    uint32_t su_id = (v & 0xfffu) | (vid & 0xfffu) << 12 | number << 24;
    char vname[MCDB_VLAN_IF_NAME_LEN + 1];
    mcdb_vlan_if_name(vname, sizeof vname, bridge, vid);
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    if (vlan == nullptr) {
        MCDB_LOG_ERR("[vid %d] not found in [bridge %s]", vid, bridge->name);
        return;
    }
    // From here on a lookup by id no longer finds the VLAN; the local pointer keeps the record
    // usable until it is freed at the end.
    avl_delete(bridge->vlans, vlan);
    // The port's VLAN bit and its IGMP record for this service id go together, so later walks over
    // the port's bitmap do not come back to a VLAN that is gone.
    for_each_member(vlan, [&](interface *port) {
        if (l2if *l = mcdb_l2if(port); l && l->port) l2port_vlan_clear(l->port, vid);
        mcdb_set_igif(master, port, nullptr, su_id, MCDB_IGIF_DELETE);
    });
    mcdb_port_set_clear(&vlan->members);
    // The tree to clean is found through vlan->instance, so that field has to match the tree that
    // really holds the record. Otherwise the other tree would keep a pointer to freed memory.
    mcdb_bridge_instance *inst = mcdb_br_instance_lookup(bridge, vlan->instance);
    if (inst == nullptr)
        MCDB_LOG_ERR("[br_inst %d] not found in [bridge %s]", vlan->instance, bridge->name);
    else
        avl_delete(inst->vlans, vlan);
    // The VLAN interface's own record is deleted after those of the member ports. The stored VLAN
    // configuration is removed only if the VLAN had been bound to an interface.
    if (vlan->vlan_ifp != nullptr) {
        mcdb_set_igif(master, nullptr, vlan->vlan_ifp, su_id, MCDB_IGIF_DELETE);
        mcdb_delete_vlan_config(master, number, vid);
        l2if *l = mcdb_l2if(vlan->vlan_ifp);
        if (l != nullptr && l->vlan == vlan) l->vlan = nullptr;
        interface *named = if_by_name(master, vname);
        // The interface carrying the VLAN's standard name is reset as a whole. That also clears
        // L2IF_ENABLED and L2IF_PORT_IGIFS_CREATED, so the next mcdb_enable_port on it runs in
        // full and creates the member records again.
        if (l2if *nl = mcdb_l2if(named)) {
            list *agg = nl->agg_members;  // owned by the interface, kept
            *nl = l2if{};
            nl->agg_members = agg;
        }
    }
    MCDB_LOG_DEBUG("[vid %d] removed from [bridge %s]", vid, bridge->name);
    free(vlan);
}

// ---- VLAN membership of ports ----

namespace {

// The master of the VR, the interface of ifindex and its port's l2if, each missing one logged
// as from fn, the caller.
bool port_lookup(const char *fn, uint32_t vr_id, uint32_t ifindex, mcdb_master **master,
                 interface **ifp, l2if **l)
{
    *master = master_of_vr(vr_id);
    // Stops at the first thing missing and leaves the later outputs unset, so on false the caller
    // must not use ifp or l.
    if (*master == nullptr) {
        MCDB_LOG_ERR_AS(fn, "mcdb_master not found");
        return false;
    }
    lib_globals *g = globals_of(*master);
    *ifp = g ? if_lookup_by_index(&g->ifm, ifindex) : nullptr;
    if (*ifp == nullptr) {
        MCDB_LOG_ERR_AS(fn, "Interface %d not found", ifindex);
        return false;
    }
    *l = mcdb_l2if(*ifp);
    if (*l == nullptr || (*l)->port == nullptr) {
        MCDB_LOG_ERR_AS(fn, "NULL pointer");
        return false;
    }
    return true;
}

// VLAN vid of the port's bridge; nullptr, logged as from fn, when the bridge or the VLAN is
// missing.
mcdb_vlan *port_bridge_vlan(const char *fn, const l2if *l, uint16_t vid)
{
    mcdb_bridge *bridge = l->bridge;
    if (bridge == nullptr || bridge->vlans == nullptr) {
        MCDB_LOG_ERR_AS(fn, "Bridge is NULL Pointer");
        return nullptr;
    }
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    if (vlan == nullptr)
        MCDB_LOG_ERR_AS(fn, "[vid %d] not found in [bridge %s]", vid, bridge->name);
    return vlan;
}

}  // namespace

void mcdb_api_add_vlan_to_port(uint32_t vr_id, uint32_t ifindex, uint16_t vid)
{
    mcdb_master *master;
    interface *ifp;
    l2if *l;
    if (!port_lookup(__func__, vr_id, ifindex, &master, &ifp, &l)) return;
    // The bit in the port's bitmap guards against adding twice. It is set only once the VLAN has
    // been found, so a call that failed for lack of the VLAN can simply be repeated.
    if (l2port_vlan_test(l->port, vid)) return;
    mcdb_vlan *vlan = port_bridge_vlan(__func__, l, vid);
    if (vlan == nullptr) return;
    mcdb_bridge *bridge = l->bridge;
    l2port_vlan_set(l->port, vid);
    // The bitmap and the member set record the same fact from two sides and have to change
    // together: the enable and disable walks of a port read the bitmap, while the walks of a VLAN
    // read the set.
    mcdb_port_set_add(&vlan->members, ifp);
    MCDB_LOG_DEBUG("[vid %d] added to [port %s]", vid, ifp->name);
    if (vlan->vlan_ifp == nullptr) vlan->vlan_ifp = if_by_name(master, vlan->name);
    // Membership is kept even without a VLAN interface. The IGMP records follow when that
    // interface is enabled, because mcdb_enable_port creates one for each member port on its first
    // pass.
    if (vlan->vlan_ifp == nullptr) return;
    uint32_t su_id = mcdb_su_id(bridge_number(bridge), vid);
    mcdb_set_igif(master, ifp, vlan->vlan_ifp, su_id, MCDB_IGIF_CREATE);
    mcdb_set_igif(master, nullptr, vlan->vlan_ifp, su_id, MCDB_IGIF_UPDATE);
    port_inst *pi = mcdb_get_port_instance(l->port, vlan->instance);
    // A port that does not forward in the VLAN's instance has its record created but not started.
    if (pi == nullptr || pi->state != MCDB_PORT_STATE_FORWARDING) return;
    l2if *vl = mcdb_l2if(vlan->vlan_ifp);
    if (is_up_and_running(vlan->vlan_ifp) && vl != nullptr && !(vl->flags & L2IF_ENABLED)) {
        // Marking the VLAN interface here means that a later mcdb_enable_port for it returns at
        // its first flag test.
        vl->flags |= L2IF_ENABLED;
        MCDB_LOG_DEBUG("[port %s] is enabled", vlan->vlan_ifp->name);
    }
    mcdb_set_igif(master, ifp, vlan->vlan_ifp, su_id, MCDB_IGIF_ENABLE);
}

void mcdb_api_delete_vlan_from_port(uint32_t vr_id, uint32_t ifindex, uint16_t vid)
{
    mcdb_master *master;
    interface *ifp;
    l2if *l;
    if (!port_lookup(__func__, vr_id, ifindex, &master, &ifp, &l)) return;
    // Cleared before the VLAN is looked up, so the port loses the bit even when its bridge no
    // longer knows the VLAN.
    l2port_vlan_clear(l->port, vid);
    mcdb_vlan *vlan = port_bridge_vlan(__func__, l, vid);
    if (vlan == nullptr) return;
    mcdb_bridge *bridge = l->bridge;
    // The static router-port and group settings are addressed by interface name and are cleared
    // while the port's IGMP record still exists; the delete below removes that record.
    igmp_snoop_api_if_mrouter_unset(vlan->name, ifp->name);
    igmp_snoop_api_l2intf_static_grp_clear(vlan->name, ifp->name);
    uint32_t su_id = mcdb_su_id(bridge_number(bridge), vid);
    mcdb_set_igif(master, ifp, nullptr, su_id, MCDB_IGIF_DELETE);
    // Without this test, a port that is not in the set could trigger the last-member update on
    // account of some other port being the single member.
    if (mcdb_vlan_member_lookup(vlan, ifp->ifindex) != nullptr)
        last_member_update(master, vlan, su_id);
    vlan_member_remove(vlan, ifp);
    MCDB_LOG_DEBUG("[vid %d] removed from [port %s]", vid, ifp->name);
}

// ---- ports up and down ----

void mcdb_enable_port(mcdb_master *master, interface *ifp)
{
    l2if *l = mcdb_l2if(ifp);
    if (master == nullptr || master->mcast == nullptr || l == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return;
    }
    if (l->flags & L2IF_ENABLED) return;
    l->flags |= L2IF_ENABLED;
    MCDB_LOG_DEBUG("[port %s] is enabled", ifp->name);
    if (l->port != nullptr) {
        mcdb_bridge *bridge = l->bridge;
        if (bridge == nullptr) {
            MCDB_LOG_ERR("Bridge not found in [l2if %s]", ifp->name);
            return;
        }
        uint32_t number = bridge_number(bridge);
        for (uint32_t vid = 0; vid < 4096; vid++) {
            if (!l2port_vlan_test(l->port, static_cast<uint16_t>(vid))) continue;
            mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, static_cast<uint16_t>(vid));
            if (vlan == nullptr || vlan->vlan_ifp == nullptr ||
                !forwarding(l->port, vlan->instance))
                continue;
            mcdb_set_igif(master, ifp, vlan->vlan_ifp, mcdb_su_id(number, vid), MCDB_IGIF_ENABLE);
        }
        return;
    }
    uint32_t number = 0;
    uint16_t vid = 0;
    // Anything that is neither a bridge port nor a VLAN interface with a well-formed name stops
    // here with just its flag set. From here on, number and vid come from the interface name.
    if (ifp->hw_type != IF_HW_TYPE_VLAN || mcdb_vlan_if_name_parse(ifp->name, &number, &vid) < 0)
        return;
    if (l->vlan == nullptr || l->bridge == nullptr) {
        char bname[16];
        // Bridges are looked up by name, so the number parsed from the interface name is turned
        // back into text: 1 finds the bridge named "1".
        snprintf(bname, sizeof bname, "%u", number);
        mcdb_bridge *bridge = mcdb_bridge_lookup(master, bname);
        if (bridge == nullptr || bridge->vlans == nullptr) {
            MCDB_LOG_ERR("Bridge is NULL Pointer");
            return;
        }
        mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
        if (vlan == nullptr) {
            MCDB_LOG_ERR("vlan %d not found in bridge %s", vid, bridge->name);
            return;
        }
        l->bridge = bridge;
        l->vlan = vlan;
    }
    mcdb_vlan *vlan = l->vlan;
    if (vlan->vlan_ifp == nullptr) vlan->vlan_ifp = ifp;
    uint32_t su_id = mcdb_su_id(number, vid);
    // Read once before the walk and set after it, so all members are treated alike in one pass.
    // The first enable creates the records; later ones only start those of forwarding ports, until
    // a reset of the l2if clears the flag.
    bool created = l->flags & L2IF_PORT_IGIFS_CREATED;
    for_each_member(vlan, [&](interface *member) {
        l2if *ml = mcdb_l2if(member);
        if (ml == nullptr || ml->port == nullptr) {
            MCDB_LOG_ERR("l2if is NULL");
            return;
        }
        if (!created) mcdb_set_igif(master, member, ifp, su_id, MCDB_IGIF_CREATE);
        if (forwarding(ml->port, vlan->instance))
            mcdb_set_igif(master, member, ifp, su_id, MCDB_IGIF_ENABLE);
    });
    l->flags |= L2IF_PORT_IGIFS_CREATED;
    mcdb_bridge_config *bc = mcdb_bridge_config_lookup(master->bridge_configs, number);
    mcdb_vlan_config key{};
    key.vid = vid;
    avl_node *n = bc && bc->vlans ? avl_lookup(bc->vlans, &key) : nullptr;
    auto *conf = n ? static_cast<mcdb_vlan_config *>(n->data) : nullptr;
    if (conf == nullptr || conf->mrouters == nullptr) return;
    // Configured router ports are handed to the hardware layer on each enable that gets this far.
    // A name that matches no interface at this moment is skipped.
    for_each_node<char>(conf->mrouters, [&](char *name) {
        interface *p = if_by_name(master, name);
        if (p != nullptr) mcdb_hal_mrouter_port_set(p, mcdb_l2if(p), vid, p->ifindex, 1);
    });
}

namespace {

// The VLAN interface's own IGMP interface stops when no other enabled member still forwards.
void mcdb_check_and_disable_snpif(mcdb_master *master, mcdb_vlan *vlan, interface *going,
                                  uint32_t su_id)
{
    bool any = false;
    for_each_member(vlan, [&](interface *member) {
        l2if *ml = mcdb_l2if(member);
        // The walk cannot be broken off from inside the lambda, so once a forwarding member is
        // found the remaining calls return at once. The port going down is left out explicitly.
        if (any || member == going || ml == nullptr || ml->port == nullptr ||
            !(ml->flags & L2IF_ENABLED))
            return;
        port_inst *pi = mcdb_get_port_instance(ml->port, vlan->instance);
        any = pi != nullptr && pi->state == MCDB_PORT_STATE_FORWARDING;
    });
    if (any) return;
    if (vlan->vlan_ifp == nullptr) {
        MCDB_LOG_ERR("vlan interface is NULL");
        return;
    }
    // The VLAN interface is passed as both port and vifp, the same pairing with which
    // mcdb_set_igif enables its own record.
    if (mcdb_igif.disable(master->mcast, vlan->vlan_ifp, vlan->vlan_ifp, su_id) < 0)
        MCDB_LOG_ERR("[MCDB_IGIF_DISABLE] failed [ifp %s][vifp %s]", vlan->vlan_ifp->name,
                     vlan->vlan_ifp->name);
}

}  // namespace

// Counterpart of mcdb_enable_port: it acts only on an interface marked enabled, so a second call
// in a row does nothing. Records are stopped, not deleted, and the port's VLAN membership stays,
// so the next enable can start them again.
void mcdb_disable_port(mcdb_master *master, interface *ifp)
{
    l2if *l = mcdb_l2if(ifp);
    if (master == nullptr || master->mcast == nullptr || l == nullptr) {
        MCDB_LOG_ERR("NUll pointer");
        return;
    }
    if (!(l->flags & L2IF_ENABLED)) return;
    l->flags &= static_cast<uint8_t>(~L2IF_ENABLED);
    MCDB_LOG_DEBUG("[port %s] is disabled", ifp->name);
    if (l->port == nullptr && ifp->hw_type != IF_HW_TYPE_VLAN) return;
    mcdb_bridge *bridge = l->bridge;
    if (bridge == nullptr) {
        MCDB_LOG_ERR("Bridge not found in l2if %s", ifp->name);
        return;
    }
    if (bridge->vlans == nullptr) {
        MCDB_LOG_ERR("[bridge %s] vlan_table is NULL", bridge->name);
        return;
    }
    uint32_t number = bridge_number(bridge);
    // For a VLAN interface only its own record is passed to disable; the walk over VLAN ids below
    // is for bridge ports.
    if (l->port == nullptr) {
        if (l->vlan != nullptr)
            mcdb_igif.disable(master->mcast, ifp, ifp, mcdb_su_id(number, l->vlan->vid));
        return;
    }
    for (uint32_t vid = 0; vid < 4096; vid++) {
        if (!l2port_vlan_test(l->port, static_cast<uint16_t>(vid))) continue;
        mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, static_cast<uint16_t>(vid));
        if (vlan == nullptr) {
            MCDB_LOG_ERR("[vid %d] not found [bridge %s]", vid, bridge->name);
            continue;
        }
        if (vlan->vlan_ifp == nullptr) continue;
        uint32_t su_id = mcdb_su_id(number, vid);
        // The port's record stops first; after that the VLAN interface's own record stops too if
        // no other enabled member still forwards.
        mcdb_set_igif(master, ifp, vlan->vlan_ifp, su_id, MCDB_IGIF_DISABLE);
        mcdb_check_and_disable_snpif(master, vlan, ifp, su_id);
    }
}

// ---- instances ----

void mcdb_vlan_to_instance_mapping(mcdb_bridge *bridge, uint16_t vid, uint16_t old_inst,
                                   uint16_t new_inst)
{
    if (bridge == nullptr || bridge->instances == nullptr) {
        MCDB_LOG_ERR("NULL Pointer");
        return;
    }
    MCDB_LOG_DEBUG("[bridge %s][vid %d][old_inst %d][new_inst %d]", bridge->name, vid, old_inst,
                   new_inst);
    mcdb_bridge_instance *from = mcdb_get_br_instance(bridge, old_inst);
    if (from == nullptr) return;
    mcdb_vlan key{};
    key.vid = vid;
    avl_node *n = avl_lookup(from->vlans, &key);
    // A VLAN that is not in old_inst is left alone, so a message naming the wrong old instance
    // changes nothing.
    if (n == nullptr) return;
    auto *vlan = static_cast<mcdb_vlan *>(n->data);
    // Taking the node out does not lose the record, because the bridge's own VLAN tree still
    // points to it.
    avl_delete_node(from->vlans, n);
    mcdb_bridge_instance *to = mcdb_get_br_instance(bridge, new_inst);
    if (to == nullptr) return;
    // Has to be set before the ports are handled below: enabling a port can lead into
    // mcdb_vlan_idle_members_stop, which judges the members by vlan->instance.
    vlan->instance = new_inst;
    if (avl_insert(to->vlans, vlan) < 0) return;
    mcdb_master *master = bridge->master;
    uint32_t su_id = mcdb_su_id(bridge_number(bridge), vid);
    // Forwarding state is kept per instance, so each port carrying the VLAN is judged again. If
    // VLAN 10 moves from instance 0 to 2, a port that forwards in 0 but has no record for 2 is
    // disabled for that VLAN.
    for_each_node<l2if>(bridge->ports, [&](l2if *l) {
        if (l->port == nullptr || !l2port_vlan_test(l->port, vid)) return;
        mcdb_set_igif(master, l->port->ifp, vlan->vlan_ifp, su_id,
                      forwarding(l->port, new_inst) ? MCDB_IGIF_ENABLE : MCDB_IGIF_DISABLE);
    });
}

// ---- ports and bridges ----

void mcdb_delete_port_from_bridge(mcdb_master *master, mcdb_bridge *bridge, interface *port)
{
    l2if *l = mcdb_l2if(port);
    if (master == nullptr || bridge == nullptr || port == nullptr || l == nullptr) {
        MCDB_LOG_ERR("NULL pointer %s", name_of(port));
        return;
    }
    if (l->bridge == nullptr) {
        MCDB_LOG_ERR("[mcdb_if %s] is NULL", port->name);
        return;
    }
    if (l->port == nullptr) {
        MCDB_LOG_ERR("l2port is NULL in [l2if %s]", port->name);
        return;
    }
    l2port *p = l->port;
    if (master->mcast != nullptr) {
        uint32_t number = bridge_number(bridge);
        for (uint32_t vid = 0; vid < 4096; vid++) {
            if (!l2port_vlan_test(p, static_cast<uint16_t>(vid))) continue;
            mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, static_cast<uint16_t>(vid));
            if (vlan == nullptr) continue;
            uint32_t su_id = mcdb_su_id(number, vid);
            // The null vifp limits the delete to the port's own record. The VLAN's record is
            // looked at next, and only when this port is its last member.
            mcdb_set_igif(master, port, nullptr, su_id, MCDB_IGIF_DELETE);
            if (mcdb_vlan_member_lookup(vlan, port->ifindex) != nullptr)
                last_member_update(master, vlan, su_id);
            vlan_member_remove(vlan, port);
        }
        if (p->instances) avl_destroy(&p->instances, free);
        mcdb_grec_delete_all(l);
    } else {
        MCDB_LOG_ERR("l2mcast is NULL");
    }
    // The record leaves the bridge's tree while its fields are still filled in; the reset further
    // down blanks them.
    if (bridge->ports) avl_delete(bridge->ports, l);
    if (p->instances) avl_destroy(&p->instances, free);  // left when there was no l2mcast
    mcdb_grec_table_free(&p->groups);
    // Frees the port data that l->port still points to. The reset of *l that follows clears this
    // pointer, while the l2if itself stays with the interface.
    free(p);
    list *agg = l->agg_members;  // the member list belongs to the interface, not the bridge
    *l = l2if{};
    l->agg_members = agg;
    MCDB_LOG_DEBUG("[port %s] removed from [bridge %s]", port->name, bridge->name);
}

namespace {

// One instance of a bridge being deleted: its pending topology-change event, its VLAN tree and
// every port's record of it go; the record itself goes with the instance tree.
void mcdb_delete_bridge_instance(mcdb_bridge *bridge, mcdb_bridge_instance *inst)
{
    // The timer's argument is this instance, which is freed when the instance tree is destroyed.
    // Left pending, the event would run on freed memory.
    if (inst->tcn_event != nullptr) {
        thread_cancel(inst->tcn_event);
        inst->tcn_event = nullptr;
    }
    // No free function is passed, because the VLAN records belong to the bridge's tree and this
    // tree only refers to them.
    if (inst->vlans) avl_destroy(&inst->vlans, nullptr);
    for_each_node<l2if>(bridge->ports, [&](l2if *l) {
        if (l->port == nullptr || l->port->instances == nullptr) return;
        port_inst key{inst->id, 0};
        avl_node *pn = avl_lookup(l->port->instances, &key);
        if (pn == nullptr) return;
        // The data pointer is saved first, since the node holding it is gone after the delete.
        void *pi = pn->data;
        avl_delete_node(l->port->instances, pn);
        free(pi);
    });
    MCDB_LOG_DEBUG("[br_inst %d] deleted from [bridge %s]", inst->id, bridge->name);
}

}  // namespace

// The order of the steps matters. VLANs go first, because deleting one needs the member ports and
// the instance that holds it. Instances follow while the ports can still be walked to drop their
// records, and then the ports go. The IGMP state of the master ends with its last bridge.
void mcdb_bridge_delete(mcdb_master *master, const char *name)
{
    // A bridge half built before the first l2mcast existed is deleted too.
    if (master == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return;
    }
    mcdb_bridge *bridge = mcdb_bridge_lookup(master, name);
    if (bridge == nullptr) {
        MCDB_LOG_ERR("[bridge %s] not found", name);
        return;
    }
    // 1. VLANs, in ascending order (each delete takes its VLAN out of the tree).
    while (bridge->vlans != nullptr && bridge->vlans->root != nullptr) {
        avl_node *first = avl_next_inorder(bridge->vlans->root, nullptr);
        auto *vlan = static_cast<mcdb_vlan *>(first->data);
        uint16_t vid = vlan->vid;
        mcdb_delete_vlan_from_bridge(master, bridge, vid, vid);
        if (mcdb_vlan_lookup(bridge, vid) == vlan) {  // not removed: never loop on it
            avl_delete(bridge->vlans, vlan);
            mcdb_port_set_clear(&vlan->members);
            free(vlan);
        }
    }
    if (bridge->vlans) avl_destroy(&bridge->vlans, nullptr);
    // 2. Instances: their pending topology-change events go with them.
    for_each_node<mcdb_bridge_instance>(bridge->instances, [&](mcdb_bridge_instance *inst) {
        mcdb_delete_bridge_instance(bridge, inst);
    });
    if (bridge->instances) avl_destroy(&bridge->instances, free);
    // 3. Ports.
    while (bridge->ports != nullptr && bridge->ports->root != nullptr) {
        // The root is fetched afresh on each round because the delete reshapes the tree.
        auto *l = static_cast<l2if *>(bridge->ports->root->data);
        interface *ifp = l->port ? l->port->ifp : nullptr;
        // The full delete finds the l2if through the interface, so it is used only when the
        // interface still leads back to this very record.
        if (ifp != nullptr && mcdb_l2if(ifp) == l)
            mcdb_delete_port_from_bridge(master, bridge, ifp);
        if (bridge->ports->root != nullptr && bridge->ports->root->data == l)
            avl_delete(bridge->ports, l);  // a record the delete refused
    }
    if (bridge->ports) avl_destroy(&bridge->ports, nullptr);
    // 4. The snooping configuration of the bridge number.
    uint32_t number = bridge_number(bridge);
    if (mcdb_bridge_config *bc = mcdb_bridge_config_lookup(master->bridge_configs, number)) {
        // The loop ends because each call takes the root's configuration out of the tree; a delete
        // that left it in place would keep the loop running.
        while (bc->vlans && bc->vlans->root)
            mcdb_delete_vlan_config(master, number,
                                    static_cast<mcdb_vlan_config *>(bc->vlans->root->data)->vid);
        if (bc->vlans) avl_destroy(&bc->vlans, nullptr);
        list_remove_data(master->bridge_configs, bc);
        free(bc);
    }
    // 5-7.
    hal_bulk_bridge_msg_add(bridge->name, DPL_MSG_BRIDGE_DELETE);
    list_remove_data(master->bridges, bridge);
    // With the last bridge gone, the multicast state is shut down, freed and set to null. The null
    // matters because the port functions test master->mcast before using it.
    if (master->bridges->count == 0) {
        if (master->mcast != nullptr) {
            mcdb_mcast_igmp_uninit(master->mcast);
            free(master->mcast);
            master->mcast = nullptr;
        } else {
            MCDB_LOG_ERR("NULL pointer");
        }
    }
    MCDB_LOG_DEBUG("[bridge %s] deleted", bridge->name);
    // Comes after the log line, which still reads the bridge's name.
    free(bridge);
}

// Detaches the interface but keeps the VLAN in its bridge, together with its member ports. What
// goes is the IGMP record of the VLAN interface, the stored VLAN configuration and the links
// between the VLAN and the interface.
void mcdb_delete_vlan_intf_from_bridge(mcdb_master *master, interface *vifp)
{
    l2if *l = mcdb_l2if(vifp);
    mcdb_bridge *bridge = l ? l->bridge : nullptr;
    if (bridge == nullptr || bridge->vlans == nullptr) {
        MCDB_LOG_ERR("Bridge is NULL Pointer");
        return;
    }
    uint32_t number = 0;
    uint16_t vid = 0;
    // The bound VLAN gives the id; the interface name is parsed only when there is no binding.
    if (l->vlan != nullptr)
        vid = l->vlan->vid;
    else
        mcdb_vlan_if_name_parse(vifp->name, &number, &vid);
    // Replaces any number parsed from the name, so the service id below is built from the bridge
    // the interface really belongs to.
    number = bridge_number(bridge);
    mcdb_vlan *vlan = mcdb_vlan_lookup(bridge, vid);
    if (vlan == nullptr) {
        MCDB_LOG_ERR("[vid %d] not found in [bridge %s]", vid, bridge->name);
        return;
    }
    if (vlan->vlan_ifp != nullptr) {
        mcdb_set_igif(master, nullptr, vlan->vlan_ifp, mcdb_su_id(number, vid), MCDB_IGIF_DELETE);
        mcdb_delete_vlan_config(master, number, vid);
        if (l2if *vl = mcdb_l2if(vlan->vlan_ifp)) vl->vlan = nullptr;
        char vname[MCDB_VLAN_IF_NAME_LEN + 1];
        mcdb_vlan_if_name(vname, sizeof vname, bridge, vid);
        if (l2if *nl = mcdb_l2if(if_by_name(master, vname))) {
            list *agg = nl->agg_members;
            *nl = l2if{};
            nl->agg_members = agg;
        }
    }
    // A null here makes the enable and disable walks of the ports skip this VLAN until
    // mcdb_api_add_vlan_to_port or mcdb_enable_port binds an interface again.
    vlan->vlan_ifp = nullptr;
}
