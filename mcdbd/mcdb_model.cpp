// The multicast database's model: tree compares, lookups and get-or-create of bridge instances,
// port instances and VLAN configurations, VLAN interface names, model logging, VR 0's master.
#include "mcdbd/mcdb_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/lib_printf.h"
#include "lib/net/vr.h"
#include "mcdbd/mcdb_api.h"

// Keeps the layer-2 records in lists and AVL trees below a master that hangs on VR 0's proto
// pointer, so mcdb_master_init has to run before lookups that start from the current master can
// find anything. A tree lookup builds a zeroed key record on the stack, fills in just the field
// its compare reads, and returns the stored record. The get functions look up first, then allocate
// and insert, and undo their own work when an insert fails. Member ports of a VLAN sit in a sorted
// array searched by halving. mcdb_master_finish takes it all down, bridges before VLAN
// configurations.
bool mcdb_debug_on = false;

// ---- logging ----

mcdb_master *mcdb_current_master()
{
    lib_globals *g = lib_globals_process;
    if (g == nullptr) return nullptr;
    // The VR in context wins; outside any context VR 0 stands in. A VR without a proto gives NULL,
    // so callers must test the result.
    vr *v = g->vr_in_cxt ? g->vr_in_cxt : vr_lookup_by_id(g, 0);
    return v ? static_cast<mcdb_master *>(v->proto) : nullptr;
}

namespace {

// Writes the prefix and the message into one buffer and logs it through "%s", so a percent sign in
// the finished text is not read as a format again.
void mcdb_log_v(int level, const char *file, int line, const char *fn, const char *fmt, va_list ap)
{
    char stem[64];
    char text[ZLOG_TEXT_SIZE];
    int n = lib_snprintf(text, sizeof text, "%s[%d]: %s() ",
                         lib_assert_file_stem(file, stem, sizeof stem), line, fn);
    // A prefix that failed or did not fit is dropped: with n at 0 the message overwrites it, and
    // sizeof text - n cannot wrap.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) n = 0;
    lib_vsnprintf(text + n, sizeof text - n, fmt, ap);
    zlog_printf(lib_globals_process, nullptr, level, "%s", text);
}

}  // namespace

// Needs a master with MCDB_LOG_ERRORS set, so an error met before mcdb_master_init has run leaves
// no line.
void mcdb_log_err(const char *file, int line, const char *fn, const char *fmt, ...)
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr || !(m->log_flags & MCDB_LOG_ERRORS)) return;
    va_list ap;
    va_start(ap, fmt);
    mcdb_log_v(ZLOG_ERRORS, file, line, fn, fmt, ap);
    va_end(ap);
}

void mcdb_log_debug(const char *file, int line, const char *fn, const char *fmt, ...)
{
    // Tested before any formatting, so a debug call costs little while the switch is off.
    if (!mcdb_debug_on) return;
    va_list ap;
    va_start(ap, fmt);
    mcdb_log_v(ZLOG_DEBUGGING, file, line, fn, fmt, ap);
    va_end(ap);
}

// ---- names ----

uint32_t mcdb_bridge_number(mcdb_bridge *bridge)
{
    // A separate flag marks the cached value because 0 is a valid result: a name without leading
    // digits, such as "backbone", parses to 0.
    if (!bridge->number_known) {
        bridge->number = static_cast<uint32_t>(strtoul(bridge->name, nullptr, 10));
        bridge->number_known = 1;
    }
    return bridge->number;
}

// For vid 10, bridge "3" gives "vlan3.10", or "svlan3.10" when its type is one of those listed. As
// with snprintf, a result of size or more means the name was cut.
int mcdb_vlan_if_name(char *buf, size_t size, const mcdb_bridge *bridge, uint16_t vid)
{
    // Comes before the number is parsed and whatever the type: a backbone name has no number to
    // print.
    if (strncmp(bridge->name, "backbone", 8) == 0) return snprintf(buf, size, "svlanb.%u", vid);
    unsigned number = static_cast<unsigned>(strtoul(bridge->name, nullptr, 10));
    switch (bridge->type) {
        case 6:
        case 7:
        case 25:
        case 26:
        case 29:
        case 30:
        case 98:
            return snprintf(buf, size, "svlan%u.%u", number, vid);
        default:
            return snprintf(buf, size, "vlan%u.%u", number, vid);
    }
}

int mcdb_vlan_if_name_parse(const char *name, uint32_t *bridge, uint16_t *vid)
{
    // The prefix must stand at the very start, so the "svlan3.10" and "svlanb.10" forms of
    // mcdb_vlan_if_name are refused and the outputs stay untouched.
    if (name == nullptr || strncmp(name, "vlan", 4) != 0) return -1;
    // strtoul stops at the dot, so "vlan2.10" gives bridge 2 and vid 10. Without a dot the vid is
    // 0.
    const char *dot = strrchr(name, '.');
    *bridge = static_cast<uint32_t>(strtoul(name + 4, nullptr, 10));
    *vid = static_cast<uint16_t>(dot ? strtoul(dot + 1, nullptr, 10) : 0);
    return 0;
}

// "vlan2.10" gives 10 | 10 << 12 | 2 << 24, which is 0x0200A00A. "vlan0.0" also gives 0, the same
// value as a name that does not parse.
uint32_t mcdb_vlan_if_su_id(const char *name)
{
    uint32_t bridge = 0;
    uint16_t vid = 0;
    if (mcdb_vlan_if_name_parse(name, &bridge, &vid) < 0) return 0;
    return mcdb_su_id(bridge, vid);
}

// ---- compares ----

namespace {

// Compares instead of subtracting, since the difference of two uint32_t keys can wrap and give the
// wrong sign.
template <typename T>
int cmp3(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A record without a port or interface counts as ifindex 0, so two such records compare equal.
uint32_t port_ifindex(const void *p)
{
    auto *l = static_cast<const l2if *>(p);
    return l->port && l->port->ifp ? l->port->ifp->ifindex : 0;
}

}  // namespace

// The key is read through the port and its interface at each compare, so both must stay valid,
// with the ifindex unchanged, while the l2if is in a tree.
int mcdb_bridge_port_cmp(void *a, void *b)
{
    return cmp3(port_ifindex(a), port_ifindex(b));
}

int mcdb_br_instance_cmp(void *a, void *b)
{
    return cmp3(static_cast<mcdb_bridge_instance *>(a)->id,
                static_cast<mcdb_bridge_instance *>(b)->id);
}

// Must read nothing but vid, the one field that the key in mcdb_vlan_lookup sets.
int mcdb_vlan_cmp(void *a, void *b)
{
    return cmp3(static_cast<mcdb_vlan *>(a)->vid, static_cast<mcdb_vlan *>(b)->vid);
}

int mcdb_port_inst_cmp(void *a, void *b)
{
    return cmp3(static_cast<port_inst *>(a)->id, static_cast<port_inst *>(b)->id);
}

int mcdb_vlan_config_cmp(void *a, void *b)
{
    return cmp3(static_cast<mcdb_vlan_config *>(a)->vid, static_cast<mcdb_vlan_config *>(b)->vid);
}

// strncmp stops at the terminator, so bytes behind a shorter name do not matter.
int mcdb_mrouter_name_cmp(void *a, void *b)
{
    return strncmp(static_cast<const char *>(a), static_cast<const char *>(b),
                   MCDB_MROUTER_NAME_LEN);
}

// memcmp goes on past the terminator, so equal names match only if the rest of their 32 bytes is
// equal too, for instance zero-filled.
int mcdb_static_port_conf_cmp(void *a, void *b)
{
    // Both records begin with their char[32] port name.
    return memcmp(a, b, MCDB_MROUTER_NAME_LEN);
}

// ---- lookups ----

l2if *mcdb_l2if(const interface *ifp)
{
    return ifp ? static_cast<l2if *>(ifp->info) : nullptr;
}

mcdb_bridge *mcdb_bridge_lookup(mcdb_master *master, const char *name)
{
    if (master == nullptr || master->bridges == nullptr || name == nullptr) return nullptr;
    for (list_node *n = master->bridges->head; n; n = n->next) {
        auto *b = static_cast<mcdb_bridge *>(n->data);
        // Only the first 16 characters count: a longer name finds the bridge that shares them.
        if (strncmp(b->name, name, MCDB_BRIDGE_NAME_LEN) == 0) return b;
    }
    return nullptr;
}

mcdb_bridge_instance *mcdb_br_instance_lookup(mcdb_bridge *bridge, uint16_t id)
{
    if (bridge == nullptr || bridge->instances == nullptr) return nullptr;
    mcdb_bridge_instance key{};
    key.id = id;
    avl_node *n = avl_lookup(bridge->instances, &key);
    return n ? static_cast<mcdb_bridge_instance *>(n->data) : nullptr;
}

// Returns the existing instance or a new one linked to the bridge; NULL means that the bridge has
// no instance tree or that creation failed.
mcdb_bridge_instance *mcdb_get_br_instance(mcdb_bridge *bridge, uint16_t id)
{
    if (bridge == nullptr || bridge->instances == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return nullptr;
    }
    if (mcdb_bridge_instance *found = mcdb_br_instance_lookup(bridge, id)) return found;
    auto *inst = static_cast<mcdb_bridge_instance *>(mfh_calloc(sizeof(mcdb_bridge_instance)));
    inst->bridge = bridge;
    inst->id = id;
    // The VLAN tree is made before the insert, so an instance never enters the bridge's tree
    // without one.
    if (avl_create(&inst->vlans, mcdb_vlan_cmp) == nullptr ||
        avl_insert(bridge->instances, inst) < 0) {
        MCDB_LOG_ERR("[br_inst %d] Memory allocation failed", id);
        // Covers a failed insert after the tree was made. It is still empty, so no free function
        // is needed.
        if (inst->vlans) avl_destroy(&inst->vlans, nullptr);
        free(inst);
        return nullptr;
    }
    MCDB_LOG_DEBUG("[br_inst %d] added to [bridge %s]", id, bridge->name);
    return inst;
}

port_inst *mcdb_port_instance_lookup(l2port *port, uint16_t id)
{
    if (port == nullptr || port->instances == nullptr) return nullptr;
    port_inst key{id, 0};
    avl_node *n = avl_lookup(port->instances, &key);
    return n ? static_cast<port_inst *>(n->data) : nullptr;
}

port_inst *mcdb_get_port_instance(l2port *port, uint16_t id)
{
    if (port == nullptr || port->instances == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return nullptr;
    }
    if (port_inst *found = mcdb_port_instance_lookup(port, id)) return found;
    auto *pi = static_cast<port_inst *>(mfh_calloc(sizeof(port_inst)));
    // The state stays 0 from the zeroed allocation, which is not MCDB_PORT_STATE_FORWARDING, so a
    // new instance starts out not forwarding.
    pi->id = id;
    if (avl_insert(port->instances, pi) < 0) {
        MCDB_LOG_ERR("[port_inst %d] Memory allocation failed", id);
        free(pi);
        return nullptr;
    }
    MCDB_LOG_DEBUG("[port_inst %d] added to [port %s]", id, port->ifp ? port->ifp->name : "");
    return pi;
}

mcdb_vlan *mcdb_vlan_lookup(mcdb_bridge *bridge, uint16_t vid)
{
    if (bridge == nullptr || bridge->vlans == nullptr) return nullptr;
    mcdb_vlan key{};
    key.vid = vid;
    avl_node *n = avl_lookup(bridge->vlans, &key);
    return n ? static_cast<mcdb_vlan *>(n->data) : nullptr;
}

l2if *mcdb_bridge_port_lookup(mcdb_bridge *bridge, uint32_t ifindex)
{
    if (bridge == nullptr || bridge->ports == nullptr) return nullptr;
    // mcdb_bridge_port_cmp follows l2if to port to interface, so the key needs all three records.
    // They live on the stack and serve this one lookup.
    interface ifp {
    };
    ifp.ifindex = ifindex;
    l2port port{};
    port.ifp = &ifp;
    l2if key{};
    key.port = &port;
    avl_node *n = avl_lookup(bridge->ports, &key);
    return n ? static_cast<l2if *>(n->data) : nullptr;
}

interface *mcdb_vlan_member_lookup(mcdb_vlan *vlan, uint32_t ifindex)
{
    return vlan ? mcdb_port_set_find(&vlan->members, ifindex) : nullptr;
}

// ---- member ports of a VLAN ----

namespace {

// Memory type handed to mfh_realloc for the member array.
constexpr mfh_memory_type MTYPE_MCDB_VLAN = 402;

// The first position whose member's ifindex is not below ifindex.
uint32_t port_set_at(const mcdb_port_set *s, uint32_t ifindex)
{
    // With members 3, 5 and 9, looking for 7 tries 5, then 9, and returns 2. Looking for 10
    // returns 3, the count, so callers must check the position before reading it.
    uint32_t lo = 0, hi = s->count;
    while (lo < hi) {
        // Written this way because lo + hi could overflow.
        uint32_t mid = lo + (hi - lo) / 2;
        if (s->at[mid]->ifindex < ifindex)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace

// Keeps the array sorted and without duplicates, which the search in port_set_at relies on. The
// set stores the pointer alone, so the interface must outlive its membership and keep its ifindex.
int mcdb_port_set_add(mcdb_port_set *s, interface *ifp)
{
    uint32_t i = port_set_at(s, ifp->ifindex);
    if (i < s->count && s->at[i]->ifindex == ifp->ifindex) return -1;
    // Capacity goes 4, 8, 16 and so on. The duplicate test comes first, so a refused add never
    // grows the array.
    if (s->count == s->cap) {
        uint32_t cap = s->cap ? s->cap * 2 : 4;
        s->at = static_cast<interface **>(
            mfh_realloc(MTYPE_MCDB_VLAN, s->at, cap * sizeof(interface *)));
        s->cap = cap;
    }
    // Adding 7 to 3, 5, 9 moves one pointer up and puts 7 at position 2; an add at the end moves
    // none.
    memmove(s->at + i + 1, s->at + i, (s->count - i) * sizeof(interface *));
    s->at[i] = ifp;
    s->count++;
    return 0;
}

int mcdb_port_set_remove(mcdb_port_set *s, const interface *ifp)
{
    uint32_t i = port_set_at(s, ifp->ifindex);
    // The count test must come first, since position count holds no member. The match is by
    // ifindex, so ifp need not be the stored record itself.
    if (i == s->count || s->at[i]->ifindex != ifp->ifindex) return -1;
    // The tail closes the gap and the capacity is kept. i is below count here, so the length
    // cannot wrap.
    memmove(s->at + i, s->at + i + 1, (s->count - i - 1) * sizeof(interface *));
    s->count--;
    return 0;
}

interface *mcdb_port_set_find(const mcdb_port_set *s, uint32_t ifindex)
{
    uint32_t i = port_set_at(s, ifindex);
    return i < s->count && s->at[i]->ifindex == ifindex ? s->at[i] : nullptr;
}

void mcdb_port_set_clear(mcdb_port_set *s)
{
    // Frees the array but not the interfaces in it. The zeroed set can be used again: the next add
    // starts from capacity 0.
    free(s->at);
    *s = {};
}

// ---- VLAN configurations ----

mcdb_bridge_config *mcdb_bridge_config_lookup(list *configs, uint32_t bridge)
{
    // NULL is normal here: the list does not exist until mcdb_get_vlan_config first needs it.
    if (configs == nullptr) return nullptr;
    for (list_node *n = configs->head; n; n = n->next) {
        auto *bc = static_cast<mcdb_bridge_config *>(n->data);
        if (bc->bridge == bridge) return bc;
    }
    return nullptr;
}

// Does not look for an existing record and needs master->bridge_configs to exist;
// mcdb_get_vlan_config sees to both before calling.
mcdb_bridge_config *mcdb_create_bridge_config(mcdb_master *master, uint32_t bridge)
{
    auto *bc = static_cast<mcdb_bridge_config *>(mfh_calloc(sizeof(mcdb_bridge_config)));
    bc->bridge = bridge;
    if (avl_create(&bc->vlans, mcdb_vlan_config_cmp) == nullptr) {
        MCDB_LOG_ERR("Bridge not found");
        free(bc);
        return nullptr;
    }
    // Appended once its tree exists, so a search of the list never meets a half-built record.
    list_append(master->bridge_configs, bc);
    return bc;
}

mcdb_vlan_config *mcdb_create_vlan_config(mcdb_bridge_config *bc, uint16_t vid)
{
    auto *vc = static_cast<mcdb_vlan_config *>(mfh_calloc(sizeof(mcdb_vlan_config)));
    vc->vid = vid;
    // In use, with snooping disabled. The multicast-router and static-port trees stay NULL at this
    // point.
    vc->flags = MCDB_VCONF_INITIAL;
    if (avl_insert(bc->vlans, vc) < 0) {
        MCDB_LOG_ERR("Memory allocation failed");
        free(vc);
        return nullptr;
    }
    return vc;
}

// Creates whatever is missing on the way: the list, the bridge's record, then the VLAN's. If the
// last step fails, the bridge's record stays and the next call finds it.
mcdb_vlan_config *mcdb_get_vlan_config(mcdb_master *master, uint32_t bridge, uint16_t vid)
{
    if (master == nullptr) {
        MCDB_LOG_ERR("NULL pointer");
        return nullptr;
    }
    if (master->bridge_configs == nullptr) master->bridge_configs = list_new();
    mcdb_bridge_config *bc = mcdb_bridge_config_lookup(master->bridge_configs, bridge);
    if (bc == nullptr && (bc = mcdb_create_bridge_config(master, bridge)) == nullptr)
        return nullptr;
    mcdb_vlan_config key{};
    key.vid = vid;
    if (avl_node *n = avl_lookup(bc->vlans, &key)) return static_cast<mcdb_vlan_config *>(n->data);
    return mcdb_create_vlan_config(bc, vid);
}

// Creates nothing, and works on the current master instead of one passed in. NULL means no master,
// no record for the bridge or none for the VLAN.
mcdb_vlan_config *mcdb_find_vlan_config(uint32_t bridge, uint16_t vid)
{
    mcdb_master *master = mcdb_current_master();
    if (master == nullptr) return nullptr;
    mcdb_bridge_config *bc = mcdb_bridge_config_lookup(master->bridge_configs, bridge);
    if (bc == nullptr) return nullptr;
    mcdb_vlan_config key{};
    key.vid = vid;
    avl_node *n = avl_lookup(bc->vlans, &key);
    return n ? static_cast<mcdb_vlan_config *>(n->data) : nullptr;
}

namespace {

void mrouter_name_free(void *name)
{
    free(name);
}

}  // namespace

// Unknown bridges and VLANs are ignored. The bridge's record stays even when its last VLAN goes;
// mcdb_master_finish frees it.
void mcdb_delete_vlan_config(mcdb_master *master, uint32_t bridge, uint16_t vid)
{
    if (master == nullptr) {
        MCDB_LOG_ERR("mcdb master is NULL");
        return;
    }
    mcdb_bridge_config *bc = mcdb_bridge_config_lookup(master->bridge_configs, bridge);
    if (bc == nullptr) return;
    mcdb_vlan_config key{};
    key.vid = vid;
    avl_node *n = avl_lookup(bc->vlans, &key);
    if (n == nullptr) return;
    auto *vc = static_cast<mcdb_vlan_config *>(n->data);
    // Unlinked before it is freed, as later compares in the tree would otherwise read freed
    // memory. vc was taken from the node beforehand.
    avl_delete_node(bc->vlans, n);
    // Either tree may be NULL if nothing was configured for it. Each is destroyed with the
    // function that frees its own kind of entry.
    if (vc->mrouters) avl_destroy(&vc->mrouters, mrouter_name_free);
    if (vc->static_ports) avl_destroy(&vc->static_ports, mcdb_igmp_static_port_conf_delete);
    free(vc);
}

// ---- VR 0's master ----

int mcdb_master_init(lib_globals *g)
{
    vr *v = g ? vr_lookup_by_id(g, 0) : nullptr;
    if (v == nullptr) return RESULT_ERROR;
    // Any proto already set is taken as the master, so a second call changes nothing and succeeds.
    if (v->proto != nullptr) return 0;
    auto *master = static_cast<mcdb_master *>(mfh_calloc(sizeof(mcdb_master)));
    master->vr = v;
    master->globals = g;
    master->bridges = list_new();
    // Set before the access-list hooks are installed, so from then on the master can be found
    // through the VR.
    v->proto = master;
    mcdb_igmp_snoop_access_list_hooks_set(v);
    if (mcdb_debug_on) {
        char stem[64];
        zlog_printf(g, nullptr, ZLOG_INFORMATIONAL, "%s[%d]: %s() l2master created",
                    lib_assert_file_stem("mcdbd", stem, sizeof stem), __LINE__, __func__);
    }
    return 0;
}

void mcdb_master_finish(lib_globals *g)
{
    vr *v = g ? vr_lookup_by_id(g, 0) : nullptr;
    if (v == nullptr || v->proto == nullptr) return;
    auto *master = static_cast<mcdb_master *>(v->proto);
    // Delete by name over a copy of the names: each delete unlinks the bridge it was given.
    if (master->bridges) {
        uint32_t count = master->bridges->count;
        // With no bridges it still asks for one entry, so the request is never for zero bytes.
        auto *names = static_cast<char(*)[MCDB_BRIDGE_NAME_LEN + 1]>(
            mfh_calloc((count ? count : 1) * (MCDB_BRIDGE_NAME_LEN + 1)));
        uint32_t i = 0;
        for (list_node *n = master->bridges->head; n && i < count; n = n->next, i++)
            memcpy(names[i], static_cast<mcdb_bridge *>(n->data)->name, MCDB_BRIDGE_NAME_LEN + 1);
        for (uint32_t k = 0; k < i; k++) mcdb_bridge_delete(master, names[k]);
        free(names);
    }
    if (master->bridges) list_free(master->bridges);
    if (master->bridge_configs) {
        // Each pass takes the head off the list, so the loop ends when the list is empty.
        while (master->bridge_configs->head) {
            auto *bc = static_cast<mcdb_bridge_config *>(master->bridge_configs->head->data);
            // Deletes the root until the tree is empty, reading the root afresh because each
            // delete can change it. The delete finds bc through master->bridge_configs, so bc must
            // stay in the list until this loop is done.
            while (bc->vlans && bc->vlans->root)
                mcdb_delete_vlan_config(
                    master, bc->bridge,
                    static_cast<mcdb_vlan_config *>(bc->vlans->root->data)->vid);
            // Empty by now, so no free function is passed.
            avl_destroy(&bc->vlans, nullptr);
            list_remove_data(master->bridge_configs, bc);
            free(bc);
        }
        list_free(master->bridge_configs);
    }
    free(master);
    // Lets mcdb_current_master return NULL instead of a freed master, and lets a later
    // mcdb_master_init build a new one.
    v->proto = nullptr;
    if (mcdb_debug_on)
        zlog_printf(g, nullptr, ZLOG_INFORMATIONAL, "mcdbd[%d]: %s() l2master deletion successful",
                    __LINE__, __func__);
}
