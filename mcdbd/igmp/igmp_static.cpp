// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// Static groups of a port in a VLAN (stored in the VLAN configuration, applied to the port's
// router-side records) and the host access check with its one-second liveness timer.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_api.h"
#include "mcdbd/mcdb_model.h"

namespace {

constexpr mfh_memory_type MTYPE_IGMP_STATIC = 426;
constexpr mfh_memory_type MTYPE_IGMP_ACCESS = 427;

// Yields null until a master exists and its multicast part is set up, so callers have to test the
// result before they use it.
mcast4_igmp_instance *current_instance()
{
    mcdb_master *m = mcdb_current_master();
    return m && m->mcast ? m->mcast->igmp : nullptr;
}

interface *if_by_name(const char *name)
{
    lib_globals *g = lib_globals_process;
    return g && name ? if_lookup_by_name(&g->ifm, name) : nullptr;
}

bool multicast(uint32_t group)
{
    return (ntohl(group) & 0xF0000000u) == 0xE0000000u;
}

// A source a host may name: not multicast or broadcast, not 0/8, loopback, or the reserved
// 128.0/16, 191.255/16, 192.0.0/24 and 223.255.255/24.
bool valid_source(uint32_t a)
{
    uint32_t h = ntohl(a);
    if (h >= 0xE0000000u) return false;
    uint32_t b8 = h >> 24;
    if (b8 == 0 || b8 == 127) return false;
    if ((h & 0xFFFF0000u) == 0x80000000u || (h & 0xFFFF0000u) == 0xBFFF0000u) return false;
    if ((h & 0xFFFFFF00u) == 0xC0000000u || (h & 0xFFFFFF00u) == 0xDFFFFF00u) return false;
    return true;
}

// The VLAN configuration of (bridge, vid) in a master, without creating it.
mcdb_vlan_config *vconf_find(mcdb_master *m, uint32_t bridge, uint16_t vid)
{
    // Each level may be absent: no master, no configuration for the bridge, or a bridge without
    // VLANs. All of them give null, the same answer as an unknown vid.
    if (m == nullptr) return nullptr;
    mcdb_bridge_config *bc = mcdb_bridge_config_lookup(m->bridge_configs, bridge);
    if (bc == nullptr || bc->vlans == nullptr) return nullptr;
    mcdb_vlan_config key{};
    key.vid = vid;
    avl_node *n = avl_lookup(bc->vlans, &key);
    return n ? static_cast<mcdb_vlan_config *>(n->data) : nullptr;
}

// Returns a borrowed record that stays in the tree. A missing VLAN configuration is accepted, so
// the result of vconf_find can be passed straight in.
mcdb_static_port_conf *port_conf_find(mcdb_vlan_config *vc, const char *port)
{
    if (vc == nullptr || vc->static_ports == nullptr || port == nullptr) return nullptr;
    mcdb_static_port_conf key{};
    // At most one byte less than the field is copied, the same cut that is made when the record is
    // stored, so an overlong port name still finds its record.
    memcpy(key.name, port, strnlen(port, sizeof key.name - 1));  // key{} holds the NUL
    avl_node *n = avl_lookup(vc->static_ports, &key);
    return n ? static_cast<mcdb_static_port_conf *>(n->data) : nullptr;
}

// Finds an existing record by its full 32-bit address and never creates one. The result is
// borrowed and is valid until the record is deleted.
template <typename T>
T *tree_find(ptree *t, uint32_t key)
{
    if (t == nullptr) return nullptr;
    ptree_node *n = ptree_node_lookup(t, reinterpret_cast<uint8_t *>(&key), 32);
    if (n == nullptr) return nullptr;
    auto *r = static_cast<T *>(n->info);
    // The lookup's own lock is given back at once. The node stays because the record in it holds a
    // lock from tree_get.
    ptree_unlock_node(n);
    return r;
}

// Returns the address in network byte order, just as it was given to tree_get, so it can go back
// into the lookup and apply functions without conversion.
uint32_t node_key(const ptree_node *n)
{
    uint32_t k;
    memcpy(&k, n->key, 4);
    return k;
}

// Gets (creates) the record of the key; the record holds the node's lock.
template <typename T>
T *tree_get(ptree *t, uint32_t key, bool *created)
{
    *created = false;
    ptree_node *n = ptree_node_get(t, reinterpret_cast<uint8_t *>(&key), 32);
    if (n == nullptr) return nullptr;
    // A filled node already carries the lock of its record, so the one just taken is surplus.
    // Keeping it would leave the node locked after tree_rec_delete.
    if (n->info != nullptr) {
        ptree_unlock_node(n);
        return static_cast<T *>(n->info);
    }
    auto *r = static_cast<T *>(mfh_calloc(sizeof(T)));
    // The lock from ptree_node_get is deliberately not released here: it now belongs to the
    // record, and tree_rec_delete gives it back.
    r->node = n;
    n->info = r;
    *created = true;
    return r;
}

// Undoes tree_get. The info pointer is cleared before the unlock, because dropping the last lock
// may free the node, and the record goes last because it is what leads to the node.
template <typename T>
void tree_rec_delete(T *r)
{
    r->node->info = nullptr;
    ptree_unlock_node(r->node);
    free(r);
}

// Frees the record only. The source_count of the group is not touched, so a caller that keeps the
// group must lower it.
void mcdb_igmp_static_srec_delete(mcdb_static_srec *s)
{
    tree_rec_delete(s);
}

// Deletes the sources, then their tree, then the group record itself. The group_count of the port
// is left to the caller.
void mcdb_igmp_static_grec_delete(mcdb_static_grec *g)
{
    if (g->sources != nullptr) {
        // The records are gathered first and deleted afterwards, since each deletion gives up a
        // node lock and could remove the node the walk stands on.
        list *recs = list_new();
        for (ptree_node *n = ptree_top(g->sources); n; n = ptree_next(n))
            if (n->info) list_append(recs, n->info);
        for (list_node *n = recs->head; n; n = n->next)
            mcdb_igmp_static_srec_delete(static_cast<mcdb_static_srec *>(n->data));
        list_free(recs);
        ptree_destroy(g->sources);
    }
    tree_rec_delete(g);
}

// Skips nodes without a record, which the tree may hold as branching points. Returns null when the
// port has no group left.
mcdb_static_grec *first_group(mcdb_static_port_conf *pc)
{
    ptree_node *n = ptree_top(pc->groups);
    while (n != nullptr && n->info == nullptr) n = ptree_next(n);
    if (n == nullptr) return nullptr;
    auto *g = static_cast<mcdb_static_grec *>(n->info);
    // Leaving the walk early means its lock on the current node has to be released by hand. The
    // record's own lock keeps the node in place.
    ptree_unlock_node(n);
    return g;
}

// The source tree is created with the first source, so this may be called only when source_count
// is not zero.
mcdb_static_srec *first_source(mcdb_static_grec *g)
{
    ptree_node *n = ptree_top(g->sources);
    while (n != nullptr && n->info == nullptr) n = ptree_next(n);
    if (n == nullptr) return nullptr;
    auto *s = static_cast<mcdb_static_srec *>(n->info);
    ptree_unlock_node(n);
    return s;
}

// The port's record under the VLAN interface's su-id.
igif *port_record(mcast4_igmp_instance *igmp, interface *vifp, interface *port)
{
    return mcast4_igmp_if_lookup(igmp, port, mcast4_igmp_svc_reg_get_sid(igmp, vifp));
}

// The one-source list of a static membership; NULL when it cannot be allocated or the source
// is not one a host may name (both logged).
mcast4_igmp_src_list *static_list(mcast4_igmp_instance *igmp, const uint32_t *source,
                                  const char *label)
{
    mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(1);
    if (sl == nullptr) {
        IGMP_ALWAYS(zlog_error, igmp, "[IGMP-EVENTS]", label, "Cannot allocate memory (%d) @ %s:%d",
                    static_cast<int>(5 * sizeof(uint32_t)), __FILE__, __LINE__);
        return nullptr;
    }
    // The caller owns the returned list and frees it after the state machine event.
    sl->is_static = 1;
    // Both a null pointer and address 0 mean a membership without a source, expressed as an empty
    // list of kind 1. A real source gives a list of one entry and kind 3.
    if (source == nullptr || *source == 0) {
        sl->count = 0;
        sl->static_kind = 1;
        return sl;
    }
    if (!valid_source(*source)) {
        char t[16];
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Invalid Src Addr %s",
                    igmp_addr_text(*source, t));
        free(sl);
        return nullptr;
    }
    sl->count = 1;
    sl->static_kind = 3;
    sl->sources[0] = *source;
    return sl;
}

// The removal of one static membership from the port's record (unset step 5).
int static_group_unapply(mcast4_igmp_instance *igmp, interface *vifp, uint32_t group,
                         const uint32_t *source, const char *port_name)
{
    const char *label = "IF Grec Update";
    if (vifp == nullptr || port_name == nullptr || !multicast(group)) return IGMP_ERR_INVALID_VALUE;
    if (vifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    igif *vg = mcast4_igmp_if_lookup(igmp, vifp, mcast4_igmp_svc_reg_get_sid(igmp, vifp));
    if (vg == nullptr) return 0;
    // The flag marks the VLAN record for the whole removal. No path returns between here and the
    // line that clears it, and a new early return would leave it set.
    vg->aux |= IGIF_AUX_CLEAR_RUNNING;
    int ret = 0;
    mcast4_igmp_src_list *sl = static_list(igmp, source, label);
    interface *port = if_by_name(port_name);
    igif *pg = sl && port ? port_record(igmp, vifp, port) : nullptr;
    mcast4_igmp_grec *r = pg ? mcast4_igmp_igr_grec_lookup(pg, group) : nullptr;
    // Only a port that has a record but lacks the group is an error. If the list could not be
    // built or the port has no record, the result stays 0.
    if (sl != nullptr && pg != nullptr && r == nullptr) ret = IGMP_ERR_NO_SUCH_STATIC_GROUP_REC;
    if (r != nullptr) {
        // "Unset StaticGroupSourceFlag": no static source left in TIB-A, no static kind left.
        if (mcast4_igmp_grec_source_count(r, IGMP_SREC_STATIC) == 0)
            r->flags2 &= ~(IGMP_GREC2_STATIC_NOSRC | IGMP_GREC2_STATIC_SRC);
        r->flags |= IGMP_GREC_STATIC;
        // One source is withdrawn with BLOCK on that source. A membership without a source is
        // withdrawn with TO_IN and an empty list, which in IGMPv3 terms is a leave of the group.
        ret = mcast4_igmp_igr_fsm_process_event(
            r, sl->count ? IGMP_IGR_EV_BLOCK : IGMP_IGR_EV_TO_IN, sl);
        if (ret == IGMP_ERR_OOM) ret = 0;
    }
    free(sl);
    vg->aux &= ~IGIF_AUX_CLEAR_RUNNING;
    return ret;
}

}  // namespace

// ---- lookups ----

igif *mcdb_lookup_igif(interface *ifp)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) {
        MCDB_LOG_DEBUG("Igmp instance is NULL");
        return nullptr;
    }
    return mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
}

// ---- apply one membership ----

int igmp_snoop_if_static_group_set(mcast4_igmp_instance *igmp, interface *vifp, uint32_t group,
                                   const uint32_t *source, const char *port_name)
{
    const char *label = "IF Static Group Set";
    if (igmp == nullptr || vifp == nullptr || port_name == nullptr || !multicast(group))
        return IGMP_ERR_INVALID_VALUE;
    if (vifp->layer == 1) return IGMP_ERR_L2_PHYSICAL_IF;
    interface *port = if_by_name(port_name);
    igif *pg = port ? port_record(igmp, vifp, port) : nullptr;
    // A port that is unknown or not active is no failure: the membership stays in the
    // configuration, from which mcdb_igmp_static_grp_apply can apply it.
    if (pg == nullptr || !(pg->oper & IGIF_OPER_ACTIVE)) return 0;
    mcast4_igmp_src_list *sl = static_list(igmp, source, label);
    if (sl == nullptr) return 0;
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(pg, group);
    if (r == nullptr) {
        free(sl);
        return IGMP_ERR_NO_SUCH_STATIC_GROUP_REC;
    }
    // The static marks are put on the record before the event runs, so that the state machine
    // already sees them while it handles the list.
    if (sl->count) {
        r->flags2 |= IGMP_GREC2_STATIC_SRC;
        r->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K3;
    } else {
        r->flags2 |= IGMP_GREC2_STATIC_NOSRC;
        r->flags |= IGMP_GREC_STATIC | IGMP_GREC_STATIC_K1;
    }
    int ret =
        mcast4_igmp_igr_fsm_process_event(r, sl->count ? IGMP_IGR_EV_IS_IN : IGMP_IGR_EV_TO_EX, sl);
    free(sl);
    return ret == IGMP_ERR_OOM ? 0 : ret;
}

// ---- configuration ----

int igmp_snoop_api_set_static_group_and_source(const char *vif_name, uint32_t group,
                                               const uint32_t *source, const char *port_name)
{
    if (port_name == nullptr) return MCDB_ERR_NULL_POINTER;
    if (vif_name == nullptr || strncmp(vif_name, "vlan", 4) != 0)
        return IGMP_ERR_CONFIG_NON_VLAN_IF;
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    uint32_t h = ntohl(group);
    if (!multicast(group)) {
        MCDB_LOG_DEBUG("Not a multicast address address\n");
        return IGMP_ERR_INVALID_MCAST_GRP_ADDR;
    }
    if ((h & 0xFFFFFF00u) == 0xE0000000u || h == 0xE8000000u) {
        MCDB_LOG_DEBUG("Reserved multicast address cannot be added\n");
        return IGMP_ERR_RESERVED_MULTICAST_ADDR;
    }
    // A null pointer asks for the group without a source. A pointer to address 0 is not the same
    // here: valid_source rejects it.
    if (source != nullptr && !valid_source(*source)) {
        MCDB_LOG_DEBUG("Source address is not a valid unicast address\n");
        return IGMP_API_SET_ERR_INVALID_UNICAST_ADDR;
    }
    uint32_t bridge = 0;
    uint16_t vid = 0;
    mcdb_vlan_if_name_parse(vif_name, &bridge, &vid);
    interface *port = if_by_name(port_name);
    interface *vifp = if_by_name(vif_name);
    if (port == nullptr || vifp == nullptr) return IGMP_API_ERR_IF_NOT_EXIST;
    l2if *pl = mcdb_l2if(port);
    // The bridge table is searched by name, and the name is the number in decimal. Twelve bytes
    // suffice for the ten digits of 4294967295 and the terminator.
    char bname[12];
    snprintf(bname, sizeof bname, "%u", bridge);
    mcdb_bridge *br = mcdb_bridge_lookup(m, bname);
    // The member has to be a layer 2 port attached to a bridge; a VLAN interface or a detached
    // port is turned down before the names of the bridges are compared.
    if (port->layer != 1 || pl == nullptr || pl->port == nullptr || pl->bridge == nullptr ||
        br == nullptr) {
        MCDB_LOG_DEBUG("Static group cannot be associated with %s", port_name);
        return IGMP_ERR_NON_L2_IF;
    }
    if (strncmp(br->name, pl->bridge->name, MCDB_BRIDGE_NAME_LEN) != 0) {
        MCDB_LOG_DEBUG("Static group if and vlan belongs to different bridges");
        return IGMP_ERR_INVALID_BRIDGE_TYPE;
    }
    if (!l2port_vlan_test(pl->port, vid)) return IGMP_ERR_INVALID_VLAN_PORT;
    mcdb_vlan_config *vc = mcdb_get_vlan_config(m, bridge, vid);
    // Both bits are masked together, so snooping counts as on only when the enabled bit is set and
    // the disabled bit is clear.
    if (vc == nullptr || (vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) !=
                             MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_DISABLED;
    // The clear function returns at once without this flag, so it has to be set before any group
    // is stored. The unset function drops it together with the last port.
    vc->flags |= MCDB_VCONF_STATIC_GROUPS;
    if (vc->static_ports == nullptr &&
        avl_create(&vc->static_ports, mcdb_static_port_conf_cmp) == nullptr)
        return RESULT_ERROR;
    mcdb_static_port_conf *pc = port_conf_find(vc, port_name);
    if (pc == nullptr) {
        pc = static_cast<mcdb_static_port_conf *>(mfh_calloc(sizeof(mcdb_static_port_conf)));
        // The record is zeroed and the copy stops one byte short, so the name is terminated at any
        // length.
        strncpy(pc->name, port_name, sizeof pc->name - 1);
        pc->groups = ptree_create(32);
        if (pc->groups == nullptr || avl_insert(vc->static_ports, pc) != 0) {
            mcdb_log_err("mcdb_get_static_port_conf", __LINE__, __func__,
                         "Memory allocation failed");
            ptree_destroy(pc->groups);
            free(pc);
            return RESULT_ERROR;
        }
    }
    bool created = false;
    auto *sg = tree_get<mcdb_static_grec>(pc->groups, group, &created);
    if (sg == nullptr) {
        char t[16];
        MCDB_LOG_DEBUG("Failed to get P-Trie node for group=%s", igmp_addr_text(group, t));
        return RESULT_ERROR;
    }
    // Counts records, not calls: setting the same group again leaves the number alone. The unset
    // function frees the port record when it reaches zero, so the count must match the tree.
    if (created) pc->group_count++;
    if (source != nullptr) {
        if (sg->sources == nullptr) sg->sources = ptree_create(32);
        auto *ss = tree_get<mcdb_static_srec>(sg->sources, *source, &created);
        if (ss == nullptr) return RESULT_ERROR;
        // A repeated source finds its record and is not counted twice, yet it is still applied
        // again below.
        if (created) sg->source_count++;
    } else {
        // Independent of the source tree: a group may hold this mark and sources at the same time,
        // and each part is removed by its own unset call.
        sg->no_source = 1;
    }
    mcast4_igmp_instance *igmp = m->mcast ? m->mcast->igmp : nullptr;
    igif *pg = igmp ? port_record(igmp, vifp, port) : nullptr;
    if (pg == nullptr) {
        MCDB_LOG_DEBUG("Configuratins will be applied later");
        return 0;
    }
    // Unlike the case above with no port record, an inactive port is reported to the caller with a
    // code of its own. The membership is stored in both cases.
    if (!(pg->oper & IGIF_OPER_ACTIVE)) return IGMP_ERR_CONF_APPL_LATER;
    int r = igmp_snoop_if_static_group_set(igmp, vifp, group, source, port_name);
    if (r != 0)
        MCDB_LOG_DEBUG("Staitc group(source) not configured for vlan %d interface %s", vid,
                       port_name);
    return r;
}

// Removes from the configuration first and from the live record second, so an error from the
// second step does not bring the configuration back. The port name must not point into the port's
// own configuration record, which may be freed before the name is last used.
int igmp_snoop_api_unset_static_group_and_source(const char *vif_name, uint32_t group,
                                                 const uint32_t *source, const char *port_name)
{
    if (port_name == nullptr) return MCDB_ERR_NULL_POINTER;
    if (vif_name == nullptr || strncmp(vif_name, "vlan", 4) != 0)
        return IGMP_ERR_CONFIG_NON_VLAN_IF;
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    uint32_t bridge = 0;
    uint16_t vid = 0;
    mcdb_vlan_if_name_parse(vif_name, &bridge, &vid);
    mcdb_vlan_config *vc = vconf_find(m, bridge, vid);
    if (vc == nullptr) return IGMP_ERR_NO_SUCH_STATIC_GROUP_REC;
    if ((vc->flags & (MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_SNOOP_DISABLED)) !=
        MCDB_VCONF_SNOOP_ENABLED)
        return IGMP_ERR_SNOOP_DISABLED;
    mcdb_static_port_conf *pc = port_conf_find(vc, port_name);
    auto *sg = pc ? tree_find<mcdb_static_grec>(pc->groups, group) : nullptr;
    if (sg == nullptr) return IGMP_ERR_NO_SUCH_STATIC_GROUP_REC;
    // Sources to apply again once the group without source is gone.
    list *reapply = nullptr;
    bool group_gone = false;
    if (source != nullptr) {
        // The count is tested first because a group that was only ever set without a source has no
        // source tree.
        auto *ss = sg->source_count ? tree_find<mcdb_static_srec>(sg->sources, *source) : nullptr;
        if (ss == nullptr) return IGMP_ERR_NO_SUCH_STATIC_GROUP_SOURCE_REC;
        mcdb_igmp_static_srec_delete(ss);
        sg->source_count--;
        // The group outlives its last source when it was also set without one.
        if (sg->source_count == 0 && !sg->no_source) group_gone = true;
    } else if (!sg->no_source) {
        // The group exists only through its sources here, so removing it without naming a source
        // is refused, and the sources stay.
        if (sg->source_count) return IGMP_ERR_NO_SUCH_STATIC_GROUP_REC;
        group_gone = true;
    } else if (sg->source_count) {
        // Only the part without a source goes. The TO_IN event with an empty list acts on the
        // group as a whole, so the remaining sources are noted here and applied again after it.
        sg->no_source = 0;
        reapply = list_new();
        // The addresses themselves are stored in the list's data pointers. They fit, need no
        // freeing, and do not depend on the records.
        for (ptree_node *n = ptree_top(sg->sources); n; n = ptree_next(n))
            if (n->info) list_append(reapply, reinterpret_cast<void *>(uintptr_t{node_key(n)}));
    } else {
        group_gone = true;
    }
    if (group_gone) {
        // The group record is invalid from here on; what follows uses only the group address
        // passed in.
        mcdb_igmp_static_grec_delete(sg);
        pc->group_count--;
    }
    if (pc->group_count == 0) {
        // The record leaves the tree before it is freed, because the tree holds a pointer to it
        // and compares its name.
        avl_delete(vc->static_ports, pc);
        mcdb_igmp_static_port_conf_delete(pc);
    }
    // With the last port gone the tree and the flag go together, so the flag never stays set for
    // an emptied tree.
    if (vc->static_ports != nullptr && vc->static_ports->count == 0) {
        avl_destroy(&vc->static_ports, nullptr);
        vc->flags &= static_cast<uint16_t>(~MCDB_VCONF_STATIC_GROUPS);
    }
    mcast4_igmp_instance *igmp = m->mcast ? m->mcast->igmp : nullptr;
    interface *vifp = if_by_name(vif_name);
    igif *vg = igmp && vifp
                   ? mcast4_igmp_if_lookup(igmp, vifp, mcast4_igmp_svc_reg_get_sid(igmp, vifp))
                   : nullptr;
    int ret = 0;
    if (vg == nullptr) {
        MCDB_LOG_DEBUG("Configuratins will be applied later");
    } else {
        ret = static_group_unapply(igmp, vifp, group, source, port_name);
        if (ret == 0 && reapply != nullptr)
            for (list_node *n = reapply->head; n; n = n->next) {
                auto s = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->data));
                // Address 0 is skipped because static_list would read it as no source and put back
                // the very membership that was just removed.
                if (s != 0) igmp_snoop_if_static_group_set(igmp, vifp, group, &s, port_name);
            }
    }
    if (reapply) list_free(reapply);
    return ret;
}

// Clears a port by calling the unset function once for each membership, so configuration and live
// record change through the same path as a single removal.
int igmp_snoop_api_l2intf_static_grp_clear(const char *vif_name, const char *port_name)
{
    if (vif_name == nullptr || strncmp(vif_name, "vlan", 4) != 0)
        return IGMP_ERR_CONFIG_NON_VLAN_IF;
    mcdb_master *m = mcdb_current_master();
    mcast4_igmp_instance *igmp = m && m->mcast ? m->mcast->igmp : nullptr;
    interface *vifp = if_by_name(vif_name);
    if (igmp == nullptr) return IGMP_ERR_NO_CONTEXT_INFO;
    if (vifp == nullptr || if_by_name(port_name) == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    if (mcast4_igmp_if_lookup(igmp, vifp, mcast4_igmp_svc_reg_get_sid(igmp, vifp)) == nullptr)
        return IGMP_ERR_NO_SUCH_IFF;
    uint32_t bridge = 0;
    uint16_t vid = 0;
    mcdb_vlan_if_name_parse(vif_name, &bridge, &vid);
    // Everything is looked up anew in each round, because the unset call may have freed the group,
    // the port record and the whole tree. Each successful round removes one membership, so the
    // loop ends.
    for (;;) {
        mcdb_vlan_config *vc = vconf_find(m, bridge, vid);
        if (vc == nullptr || !(vc->flags & MCDB_VCONF_STATIC_GROUPS)) return 0;
        mcdb_static_port_conf *pc = port_conf_find(vc, port_name);
        mcdb_static_grec *sg = pc ? first_group(pc) : nullptr;
        if (sg == nullptr) return 0;
        uint32_t group = node_key(sg->node);
        // Sources go first. A group with two sources and the mark without a source takes three
        // rounds: the count falls from 2 to 1 to 0, then a null source removes the group.
        mcdb_static_srec *ss = sg->source_count ? first_source(sg) : nullptr;
        // The address is copied out because the unset call frees the record it comes from.
        uint32_t src = ss ? node_key(ss->node) : 0;
        int r = igmp_snoop_api_unset_static_group_and_source(vif_name, group, ss ? &src : nullptr,
                                                             port_name);
        // The first error ends the clearing, and the memberships not yet visited remain
        // configured.
        if (r != 0) return r;
    }
}

// Frees the port record with all its groups and sources; null is accepted. It does not take the
// record out of the VLAN's tree, which the caller must have done beforehand.
void mcdb_igmp_static_port_conf_delete(void *conf)
{
    auto *pc = static_cast<mcdb_static_port_conf *>(conf);
    if (pc == nullptr) return;
    if (pc->groups != nullptr) {
        list *recs = list_new();
        for (ptree_node *n = ptree_top(pc->groups); n; n = ptree_next(n))
            if (n->info) list_append(recs, n->info);
        for (list_node *n = recs->head; n; n = n->next)
            mcdb_igmp_static_grec_delete(static_cast<mcdb_static_grec *>(n->data));
        list_free(recs);
        ptree_destroy(pc->groups);
    }
    free(pc);
}

// ---- service slots ----

int mcdb_igmp_static_grp_apply(void *owner, const uint32_t *group, igif *port)
{
    auto *mcast = static_cast<l2mcast *>(owner);
    if (mcast == nullptr || mcast->master == nullptr || port == nullptr || port->ifp == nullptr)
        return RESULT_ERROR;
    // The su-id carries both halves of the key: the low 12 bits are the VLAN id, and the helper
    // extracts the bridge.
    mcdb_vlan_config *vc = vconf_find(mcast->master, mcdb_su_id_bridge(port->su_id),
                                      static_cast<uint16_t>(port->su_id & 0xFFF));
    mcdb_static_port_conf *pc = port_conf_find(vc, port->ifp->name);
    if (pc == nullptr) return RESULT_ERROR;
    // The calls below need the VLAN interface that owns the port record. Without an owner each of
    // them is refused as an invalid value, and their results are not passed on.
    interface *vifp = port->owner ? port->owner->ifp : nullptr;
    mcast4_igmp_instance *igmp = mcast->igmp;
    list *groups = list_new();
    for (ptree_node *n = ptree_top(pc->groups); n; n = ptree_next(n))
        if (n->info && (group == nullptr || node_key(n) == *group)) list_append(groups, n->info);
    for (list_node *n = groups->head; n; n = n->next) {
        auto *sg = static_cast<mcdb_static_grec *>(n->data);
        uint32_t g = node_key(sg->node);
        // A group marked as without source and holding two sources produces three calls: one with
        // a null source, then one for each address. A group with no sources gets only the first.
        if (sg->source_count == 0 || sg->no_source)
            igmp_snoop_if_static_group_set(igmp, vifp, g, nullptr, pc->name);
        if (sg->source_count == 0) continue;
        for (ptree_node *s = ptree_top(sg->sources); s; s = ptree_next(s)) {
            if (s->info == nullptr) continue;
            uint32_t src = node_key(s);
            igmp_snoop_if_static_group_set(igmp, vifp, g, &src, pc->name);
        }
    }
    list_free(groups);
    return 0;
}

// The mode is written only when the group is configured, while the result is 0 either way. A
// caller that has to tell the two apart must preset the mode.
int mcdb_igmp_get_static_grp_mode(interface *vlan_ifp, const char *port_name, uint32_t group,
                                  uint32_t *mode)
{
    if (vlan_ifp == nullptr || vlan_ifp->hw_type != IF_HW_TYPE_VLAN) return IGMP_ERR_L2_PHYSICAL_IF;
    uint32_t bridge = 0;
    uint16_t vid = 0;
    if (mcdb_vlan_if_name_parse(vlan_ifp->name, &bridge, &vid) != 0) return 0;
    mcdb_static_port_conf *pc =
        port_conf_find(vconf_find(mcdb_current_master(), bridge, vid), port_name);
    auto *sg = pc ? tree_find<mcdb_static_grec>(pc->groups, group) : nullptr;
    // The mark without a source wins over any sources, since accepting every sender already
    // includes the listed ones.
    if (sg != nullptr && mode != nullptr)
        *mode = sg->no_source ? IGMP_FSM_EXCLUDE : IGMP_FSM_INCLUDE;
    return 0;
}

// ---- host access ----

namespace {

uint32_t now()
{
    return pal_uptime_seconds();
}

// The instance's entries, kept in the order of igmp_access_host_cmp.
list *access_list_of(mcast4_igmp_instance *igmp)
{
    if (igmp->access_hosts == nullptr)
        igmp->access_hosts = list_new_with_callbacks(igmp_access_host_cmp, nullptr);
    else if (igmp->access_hosts->cmp == nullptr)
        igmp->access_hosts->cmp = igmp_access_host_cmp;
    return igmp->access_hosts;
}

bool same_key(const igmp_access_host *e, uint32_t ifindex, const uint8_t *mac, uint16_t vid,
              uint32_t group)
{
    return e->ifindex == ifindex && memcmp(e->mac, mac, 6) == 0 && e->vid == vid &&
           e->group == group;
}

// The answered entry of the key, else the pending request of the key.
igmp_access_host *access_find(mcast4_igmp_instance *igmp, uint32_t ifindex, const uint8_t *mac,
                              uint16_t vid, uint32_t group)
{
    igmp_access_host *pending = nullptr;
    if (igmp->access_hosts == nullptr) return nullptr;
    for (list_node *n = igmp->access_hosts->head; n; n = n->next) {
        auto *e = static_cast<igmp_access_host *>(n->data);
        if (!same_key(e, ifindex, mac, vid, group)) continue;
        if (!igmp_access_host_pending(e)) return e;
        pending = e;
    }
    return pending;
}

// The port's records of the VLAN that hold the group.
template <typename Fn>
void holders(mcast4_igmp_instance *igmp, uint16_t vid, uint32_t ifindex, uint32_t group, Fn &&fn)
{
    list *found = list_new();
    for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
         n = avl_next_inorder(igmp->igifs->root, n)) {
        auto *g = static_cast<igif *>(n->data);
        if (g && g->ifp && g->ifp->ifindex == ifindex && (g->su_id & 0xFFF) == vid &&
            mcast4_igmp_igr_grec_lookup(g, group) != nullptr)
            list_append(found, g);
    }
    for (list_node *n = found->head; n; n = n->next) fn(static_cast<igif *>(n->data));
    list_free(found);
}

bool held(mcast4_igmp_instance *igmp, uint16_t vid, uint32_t ifindex, uint32_t group)
{
    bool any = false;
    holders(igmp, vid, ifindex, group, [&](igif *) { any = true; });
    return any;
}

// A deny stops the group on the port in the VLAN unless another host's permit holds it.
void access_deny_apply(mcast4_igmp_instance *igmp, const igmp_access_host *deny)
{
    // Multicast is stopped per port, not per host. If host A is denied and host B on the same port
    // and VLAN has an answered permit for the group, clearing it would cut off B, so nothing is
    // done.
    for (list_node *n = igmp->access_hosts->head; n; n = n->next) {
        auto *e = static_cast<igmp_access_host *>(n->data);
        if (e != deny && e->verdict != 0 && !igmp_access_host_pending(e) &&
            e->ifindex == deny->ifindex && e->vid == deny->vid && e->group == deny->group)
            return;
    }
    uint32_t group = deny->group;
    holders(igmp, deny->vid, deny->ifindex, group,
            [&](igif *g) { mcast4_igmp_if_clear(g, &group, 0); });
}

void access_remove(mcast4_igmp_instance *igmp, igmp_access_host *e)
{
    list_remove_data(igmp->access_hosts, e);
    free(e);
}

}  // namespace

// Orders by interface, MAC, VLAN and group, the same four fields as same_key, so 0 means the same
// key. Verdict and times are left out, which lets them change without moving an entry in the
// sorted list.
int igmp_access_host_cmp(void *a, void *b)
{
    auto *x = static_cast<const igmp_access_host *>(a);
    auto *y = static_cast<const igmp_access_host *>(b);
    if (x->ifindex != y->ifindex) return x->ifindex < y->ifindex ? -1 : 1;
    if (int c = memcmp(x->mac, y->mac, 6)) return c < 0 ? -1 : 1;
    if (x->vid != y->vid) return x->vid < y->vid ? -1 : 1;
    uint32_t gx = ntohl(x->group), gy = ntohl(y->group);
    if (gx != gy) return gx < gy ? -1 : 1;
    return 0;
}

// Can be called at any time: a timer that is already pending is left alone, so there is one per
// instance.
void igmp_snooping_gr_access_timer_start(mcast4_igmp_instance *igmp)
{
    if (igmp != nullptr && igmp->access_timer == nullptr)
        igmp->access_timer =
            thread_add_timer(igmp->lib_globals, igmp_snooping_gr_access_timer_liveness, igmp, 1);
}

// Returns 1 only for an answered permit. Missing data, a denial, a pending request and a first
// report all give 0, so the host gets in with a later report, after the answer has arrived.
int igmp_snooping_gr_access_check(uint16_t vid, uint32_t ifindex, void *host, uint32_t group)
{
    mcast4_igmp_instance *igmp = current_instance();
    auto *mac = static_cast<const uint8_t *>(host);
    if (igmp == nullptr || mac == nullptr) return 0;
    access_list_of(igmp);
    igmp_snooping_gr_access_timer_start(igmp);
    igmp_access_host *e = access_find(igmp, ifindex, mac, vid, group);
    if (e != nullptr && !igmp_access_host_pending(e)) {
        if (e->verdict != 0) return 1;
        // The denial is enforced again on each report, in case the group has come back on the port
        // since the verdict.
        access_deny_apply(igmp, e);
        return 0;
    }
    // No verdict yet: refused until the interface daemon answers; one request per host and
    // group in IGMP_ACCESS_RESEND_SECONDS.
    if (e != nullptr) return 0;
    // The entry is created only after the request went out. If sending fails nothing is
    // remembered, and the next report tries again without waiting for the resend time.
    if (igmp_snoop_access_request_send(vid, ifindex, mac, group) != 0) return 0;
    e = static_cast<igmp_access_host *>(mfh_calloc(sizeof(igmp_access_host)));
    e->ifindex = ifindex;
    memcpy(e->mac, mac, 6);
    e->vid = vid;
    e->group = group;
    e->requested = now();
    list_insert_sorted(igmp->access_hosts, e);
    return 0;
}

// Records a verdict. A pending entry is turned into an answered one in place, and an answer that
// nobody here asked for gets an entry of its own.
int igmp_snoop_access_answer(mcast4_igmp_instance *igmp, uint32_t ifindex, const uint8_t *mac,
                             uint16_t vid, uint32_t group, uint32_t verdict)
{
    if (igmp == nullptr || mac == nullptr) return MCDB_ERR_NULL_POINTER;
    access_list_of(igmp);
    igmp_access_host *e = access_find(igmp, ifindex, mac, vid, group);
    if (e == nullptr) {
        e = static_cast<igmp_access_host *>(mfh_malloc(MTYPE_IGMP_ACCESS, sizeof *e));
        if (e == nullptr) return MCDB_ERR_MALLOC_FAILED;
        *e = {};
        e->ifindex = ifindex;
        memcpy(e->mac, mac, 6);
        e->vid = vid;
        e->group = group;
        e->requested = now();
        list_insert_sorted(igmp->access_hosts, e);
    }
    e->verdict = verdict;
    e->answered = now();
    // A lifetime in seconds, fixed when the answer arrives: a later change of the timeout affects
    // new answers only. An unset timeout counts as one second.
    e->lifetime = igmp->access_timeout ? igmp->access_timeout : 1;
    igmp_snooping_gr_access_timer_start(igmp);
    // A denial takes effect at once on a group already held. A permit needs no action, because the
    // next check finds it.
    if (verdict == 0) access_deny_apply(igmp, e);
    return 0;
}

// Runs once a second and rearms itself. It drops stale requests, enforces denials, and renews or
// removes verdicts that have outlived their lifetime.
int igmp_snooping_gr_access_timer_liveness(thread *t)
{
    auto *igmp = t ? static_cast<mcast4_igmp_instance *>(t->arg) : nullptr;
    if (igmp == nullptr) {
        MCDB_LOG_DEBUG("NULL pointer passed");
        return MCDB_ERR_NULL_POINTER;
    }
    // The timer that fired is used up, so the pointer is cleared first; otherwise the start
    // function would take it for one still pending.
    igmp->access_timer = nullptr;
    uint32_t at = now();
    if (igmp->access_hosts != nullptr) {
        // A copy: removals and clears change the list under the walk.
        list *entries = list_new();
        // The copy shares the entries with the real list. That works because each step frees no
        // entry but the one it is visiting, so the pointers still ahead remain valid.
        for (list_node *n = igmp->access_hosts->head; n; n = n->next) list_append(entries, n->data);
        for (list_node *n = entries->head; n; n = n->next) {
            auto *e = static_cast<igmp_access_host *>(n->data);
            if (igmp_access_host_pending(e)) {
                // Answered meanwhile (an entry of its own), or unanswered for the resend time:
                // the host's next report asks again.
                igmp_access_host *a = access_find(igmp, e->ifindex, e->mac, e->vid, e->group);
                if ((a != nullptr && a != e) || at - e->requested >= IGMP_ACCESS_RESEND_SECONDS)
                    access_remove(igmp, e);
                continue;
            }
            if (e->verdict == 0) access_deny_apply(igmp, e);
            // The age may equal the lifetime. With an answer at second 100 and a lifetime of 10
            // the entry holds through 110 and is past its time at 111.
            if (at - e->answered <= e->lifetime) continue;
            // While the group is still held on the port the old verdict stays in force and a fresh
            // one is requested, so a running stream is not cut off by the expiry alone.
            if (held(igmp, e->vid, e->ifindex, e->group)) {
                // Limits the renewal to one request per resend interval, although this code is
                // reached every second until an answer resets the age.
                if (at - e->requested > IGMP_ACCESS_RESEND_SECONDS) {
                    igmp_snoop_access_request_send(e->vid, e->ifindex, e->mac, e->group);
                    e->requested = at;
                }
                continue;
            }
            // Expired and no longer held: the entry is forgotten, and the host's next report
            // starts over with a new request.
            access_remove(igmp, e);
        }
        list_free(entries);
    }
    // Rearmed even when the list is empty, so once started the timer keeps running.
    igmp->access_timer =
        thread_add_timer(igmp->lib_globals, igmp_snooping_gr_access_timer_liveness, igmp, 1);
    return 0;
}
