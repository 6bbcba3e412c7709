// VR and VRF records: creation and deletion, interface membership with its hook rule, and the
// VRFs' connected-address tables.
#include "lib/net/vr.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/net/route_table.h"
#include "lib/thread/thread.h"

namespace {

// VR ids arrive from the interface daemon; the VR vector grows to the id, so bound it.
inline constexpr uint32_t VR_ID_LIMIT = 65536;

// vr_get_or_create installs pointers to these records, not copies, in each VR it makes, so no
// holder of a vector may write to a record or free it.
constexpr route_map_cmd kRouteMapMatch[] = {
    {"interface", {}},     {"metric", {}},
    {"ip address", {}},    {"ip address prefix-list", {}},
    {"ip next-hop", {}},   {"ip peer", {}},
    {"ipv6 peer", {}},     {"ip next-hop prefix-list", {}},
    {"ipv6 address", {}},  {"ipv6 address prefix-list", {}},
    {"ipv6 next-hop", {}}, {"ipv6 next-hop prefix-list", {}},
    {"tag", {}},           {"route-type external", {}},
    {"as-path", {}},       {"origin", {}},
    {"community", {}},     {"extcommunity", {}},
};

constexpr route_map_cmd kRouteMapSet[] = {
    {"metric", {}},
    {"ip next-hop", {}},
    {"ip next-hop peer-address", {}},
    {"ipv6 next-hop", {}},
    {"ipv6 next-hop local", {}},
    {"tag", {}},
    {"metric-type", {}},
    {"level", {}},
    {"as-path prepend", {}},
    {"as-path prepend last-as", {}},
    {"as-path tag", {}},
    {"origin", {}},
    {"local-preference", {}},
    {"weight", {}},
    {"atomic-aggregate", {}},
    {"aggregator as", {}},
    {"originator-id", {}},
    {"comm-list", {}},
    {"community", {}},
    {"extcommunity", {}},
    {"extcommunity rt", {}},
    {"extcommunity soo", {}},
    {"extcommunity cost", {}},
    {"dampening", {}},
    {"interface", {}},
};

// The records never change, so every VR's vectors point at the same constant ones.
template <size_t N>
void route_map_vector(vr *v, vector *vr::*slot, int (*install)(vr *, route_map_cmd *),
                      const route_map_cmd (&cmds)[N])
{
    // The slot and the install function must name the same vector: install appends to its own
    // fixed member, which has to exist before the first call.
    v->*slot = vector_init(N);
    for (const route_map_cmd &c : cmds) install(v, const_cast<route_map_cmd *>(&c));
}

void route_map_entry_free(void *data)
{
    auto *e = static_cast<route_map_entry *>(data);
    std::free(e->name);
    // The entry owns its name and its inner list, so both go before the entry itself. The VR's
    // route_map_list calls this as its free callback.
    list_free_checked(e->entries);
    std::free(e);
}

uint32_t ifindex_of_node(const route_node *n)
{
    return wire_reader(n->prefix.addr, 4).u32();  // as if_index_prefix wrote it
}

// The membership hooks (40-43, 45) are quiet while finishing and for the interfaces of a
// withheld VR; when the guard slot is set, they run only for a record with a protocol instance.
bool member_hook_allowed(const vr *v, bool guard_set, const void *proto)
{
    // Tested before the guard, so finishing or a withheld VR silences the hook even for a record
    // that has a protocol instance.
    if (v->owner->state & LIB_GLOBALS_FINISHING) return false;
    if (v->flags & VR_FLAG_WITHHELD) return false;
    return !guard_set || proto != nullptr;
}

// Takes the interface out of its VRF first, then out of the VR. The VR hook runs while the
// interface is still in the table and the list and ifp->vr is still set, so it sees the old
// membership. The withdraw flag only selects which hook is called. An ifindex that is not stored
// here changes nothing.
void vr_if_leave(vr_if_table *t, uint32_t ifindex, bool withdraw)
{
    vr *v = t->owner;
    lib_globals *g = v->owner;
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_lookup(t->ifindex_table->top, &p);
    if (node == nullptr) return;
    auto *ifp = static_cast<interface *>(node->info);
    if (ifp->vrf != nullptr) vrf_if_remove(&ifp->vrf->if_table, ifindex);
    lib_if_hook_fn hook = withdraw ? g->vr_if_withdraw_hook : g->vr_if_delete_hook;
    if (hook != nullptr && member_hook_allowed(v, g->vr_delete_hook != nullptr, v->proto))
        hook(ifp);
    list_remove_data(t->if_list, ifp);
    // Must be NULL before the locks go: the last unlock deletes the node, and route_node_delete
    // asserts that it carries no info.
    node->info = nullptr;
    route_unlock_node(node);  // the stored interface's lock
    route_unlock_node(node);  // the lookup's
    ifp->vr = nullptr;
    // Covers an interface that was in no VRF; for a bound one, vrf_if_remove has already made the
    // same call.
    if_connected_remove_all(ifp);
}

// Host key {address, host length}; subnet key {address masked, its length}.
prefix connected_key(const connected *ifc, bool host)
{
    prefix k = *ifc->address;
    unsigned host_len = k.family == AF_PREFIX_INET6 ? 128 : 32;
    if (host) {
        k.prefixlen = static_cast<uint8_t>(host_len);
        return k;
    }
    unsigned len = k.prefixlen;
    for (unsigned i = 0; i < host_len / 8; i++) {
        if (len >= 8)
            len -= 8;
        else {
            k.addr[i] &= prefix_maskbit[len];
            len = 0;
        }
    }
    return k;
}

// The node of a key keeps the first address that arrives, with one lock for it.
void vrf_connected_add(route_table *t, connected *ifc)
{
    unsigned host_len = ifc->family == AF_PREFIX_INET6 ? 128 : 32;
    for (int pass = 0; pass < 2; pass++) {
        // A /32 or /128 address has the same host key and subnet key, so the second pass would
        // only meet the node just filled.
        if (pass == 1 && ifc->address->prefixlen >= host_len) break;
        prefix k = connected_key(ifc, pass == 0);
        route_node *node = route_node_get(t, &k);
        if (node == nullptr) continue;
        if (node->info == nullptr)
            node->info = ifc;
        else
            route_unlock_node(node);
    }
}

// Rebuilds both keys from ifc->address, so the address and its length must still be what they were
// when it was added. A node that holds another record is left as it is.
void vrf_connected_remove(route_table *t, connected *ifc)
{
    unsigned host_len = ifc->family == AF_PREFIX_INET6 ? 128 : 32;
    prefix host = connected_key(ifc, true);
    route_node *node = route_node_lookup(t->top, &host);
    if (node != nullptr) {
        // Two locks are held here, one for the stored address and one from the lookup. The first
        // is dropped only when the node really holds ifc.
        if (node->info == ifc) {
            node->info = nullptr;
            route_unlock_node(node);
        }
        route_unlock_node(node);
    }
    if (ifc->address->prefixlen >= host_len) return;
    // Cleared whenever it holds this address, so that no node points at a freed record.
    prefix subnet = connected_key(ifc, false);
    // The get creates the node if the subnet has none. The closing unlock then removes such a node
    // again, since it has no info and no other holder.
    node = route_node_get(t, &subnet);
    if (node == nullptr) return;
    if (node->info == ifc) {
        node->info = nullptr;
        route_unlock_node(node);
    }
    route_unlock_node(node);
}

}  // namespace

// ---- VR set ----

int vr_vectors_init(lib_globals *g)
{
    // A vector that already exists is kept, so a repeated call fills in only what is missing.
    // After a failure the ones that were made stay in place.
    if (g->vr_vec == nullptr) g->vr_vec = vector_init(1);
    if (g->vrf_vec == nullptr) g->vrf_vec = vector_init(1);
    if (g->aux_vec == nullptr) g->aux_vec = vector_init(1);
    return g->vr_vec && g->vrf_vec && g->aux_vec ? 0 : RESULT_ERROR;
}

void vr_vectors_finish(lib_globals *g)
{
    if (g->vr_vec != nullptr) {
        // Lowest id first: the default VR goes first, so no interface is moved into it.
        for (uint32_t i = 0; i < g->vr_vec->active; i++) {
            auto *v = static_cast<vr *>(vector_slot_get(g->vr_vec, i));
            if (v != nullptr) vr_delete(v);
        }
    }
    // The vectors go after the last VR, because vr_delete and vrf_delete still read and clear
    // slots in vr_vec and vrf_vec.
    vector_free(g->aux_vec);
    vector_free(g->vr_vec);
    vector_free(g->vrf_vec);
    g->aux_vec = g->vr_vec = g->vrf_vec = nullptr;
    g->vr_in_cxt = nullptr;
}

// These slots are NULL until other code fills them, and each is tested before its call. A VR is
// announced to the host hook first on creation and last on deletion, around the prefix and access
// hooks.
vr_host_create_fn vr_host_create_hook = nullptr;
vr_host_delete_fn vr_host_delete_hook = nullptr;
vr_access_fn vr_access_create_hook = nullptr;
vr_access_fn vr_access_finish_hook = nullptr;
vr_access_fn vr_prefix_create_hook = nullptr;
vr_access_fn vr_prefix_finish_hook = nullptr;

vr *vr_lookup_by_id(lib_globals *g, uint32_t id)
{
    if (g == nullptr) return nullptr;
    return static_cast<vr *>(vector_slot_get(g->vr_vec, id));
}

vr *vr_get_or_create(lib_globals *g, uint32_t id)
{
    vr *v = vr_lookup_by_id(g, id);
    if (v != nullptr) return v;
    // An existing VR has been returned above, so the limit applies to new ids only: 65535 is the
    // highest that is accepted.
    if (g == nullptr || g->vr_vec == nullptr || id >= VR_ID_LIMIT) return nullptr;

    v = static_cast<vr *>(mfh_calloc(sizeof(vr)));
    v->owner = g;
    v->vrf_vec = vector_init(1);
    // The record is zeroed and its VRF list empty, so the lookup finds nothing and the VR gets its
    // unnamed VRF here.
    if (vrf_lookup_by_name(v, nullptr) == nullptr) vrf_create(v, nullptr);
    if (vr_host_create_hook != nullptr) vr_host_create_hook(v);
    // The filter masters are made by the filter code through these slots.
    if (vr_prefix_create_hook != nullptr) vr_prefix_create_hook(v);
    if (vr_access_create_hook != nullptr) vr_access_create_hook(v);
    v->if_table.owner = v;
    v->if_table.ifindex_table = route_table_new();
    // The NULL second callback means the list does not free its interfaces; the VR only refers to
    // them.
    v->if_table.if_list = list_new_with_callbacks(if_list_name_cmp, nullptr);
    v->word1 = 1;
    v->word2 = 2;
    v->route_map_list = list_new_with_callbacks(nullptr, route_map_entry_free);
    route_map_vector(v, &vr::route_map_match, route_map_install_match, kRouteMapMatch);
    route_map_vector(v, &vr::route_map_set, route_map_install_set, kRouteMapSet);
    // The VR enters the vector last. Until then v->id is 0 and a lookup by id does not find the
    // record, which is the state the create hooks above run in.
    v->id = static_cast<uint32_t>(vector_set_index(g->vr_vec, id, v));
    return v;
}

int route_map_install_match(vr *v, route_map_cmd *cmd)
{
    // Stores the pointer itself, so cmd must stay valid for as long as the VR's vector does.
    return vector_set(v->route_map_match, cmd);
}

int route_map_install_set(vr *v, route_map_cmd *cmd)
{
    return vector_set(v->route_map_set, cmd);
}

// Interfaces leave first, while the VRFs and tables they refer to still exist. Then the VRFs go,
// the VR is taken out of the shared vector and context, and finally its own lists, tables and
// names are freed.
void vr_delete(vr *v)
{
    if (v == nullptr) return;
    lib_globals *g = v->owner;
    vr *def = vr_lookup_by_id(g, 0);

    // The walk's lock keeps each node alive while its interface leaves.
    for (route_node *n = route_table_top(v->if_table.ifindex_table); n != nullptr;
         n = route_node_next(n)) {
        // Glue nodes carry no interface.
        if (n->info == nullptr) continue;
        uint32_t ifindex = ifindex_of_node(n);
        // vr_if_add finds that ifp->vr is still this VR and calls vr_if_remove on it, which clears
        // n->info. Info left after this call therefore means that the interface did not move.
        if (def != nullptr && def != v) vr_if_add(&def->if_table, ifindex);
        // Not moved (no default VR, or its slot is taken): it must not keep pointing here.
        if (n->info != nullptr) vr_if_remove(&v->if_table, ifindex);
    }

    while (v->vrf_list != nullptr) vrf_delete(v->vrf_list);

    if (vector_slot_get(g->vr_vec, v->id) == v) vector_unset(g->vr_vec, v->id);
    // The slot is already cleared, so deleting the default VR itself leaves the context NULL
    // instead of pointing at the record about to be freed.
    if (g->vr_in_cxt == v) g->vr_in_cxt = vr_lookup_by_id(g, 0);

    if (v->config_timer != nullptr) thread_cancel(v->config_timer);
    v->config_timer = nullptr;
    vector_free(v->route_map_match);
    vector_free(v->route_map_set);
    // The filter masters are finished by their own code: the prefix lists (IPv4, IPv6, ORF)
    // first, then the access lists (IPv4, IPv6, MAC-IP).
    if (vr_prefix_finish_hook != nullptr) vr_prefix_finish_hook(v);
    if (vr_access_finish_hook != nullptr) vr_access_finish_hook(v);
    list_free_checked(v->route_map_list);
    if (vr_host_delete_hook != nullptr) vr_host_delete_hook(v);
    route_table_free(v->if_table.ifindex_table);
    list_free_checked(v->if_table.if_list);
    vector_free(v->vrf_vec);
    std::free(v->name);
    std::free(v);
}

// ---- VRFs ----

vrf *vrf_create(vr *v, const char *name)
{
    auto *f = static_cast<vrf *>(mfh_calloc(sizeof(vrf)));
    if (f == nullptr) return nullptr;
    f->vr = v;
    if (name != nullptr) {
        f->name = mfh_strdup(MTYPE_VRF_NAME, name);
        if (f->name == nullptr) {
            std::free(f);
            return nullptr;
        }
    }
    // The record joins the VR's list but neither VRF vector. These markers tell vrf_delete that
    // there is no slot to clear until an index is assigned.
    f->id = VRF_ID_NONE;
    f->global_index = VRF_GLOBAL_INDEX_NONE;
    // Pushed at the head of the list; prev stays NULL from the zeroed allocation, which is how
    // vrf_delete recognises the head.
    f->next = v->vrf_list;
    if (f->next != nullptr) f->next->prev = f;
    v->vrf_list = f;
    f->if_table.owner = f;
    f->if_table.ifindex_table = route_table_new();
    f->ipv4_table = route_table_new();
    f->ipv6_table = route_table_new();
    return f;
}

void vrf_delete(vrf *f)
{
    if (f == nullptr) return;
    vr *v = f->vr;
    // Interfaces still bound would keep pointing at the freed record.
    for (route_node *n = route_table_top(f->if_table.ifindex_table); n != nullptr;
         n = route_node_next(n))
        if (n->info != nullptr) vrf_if_remove(&f->if_table, ifindex_of_node(n));

    vector *gvec = v->owner->vrf_vec;
    // The slot is cleared only if it still holds this record, so another VRF stored under the same
    // index keeps its place.
    if (f->global_index != VRF_GLOBAL_INDEX_NONE && vector_slot_get(gvec, f->global_index) == f)
        vector_unset(gvec, f->global_index);
    if (f->id != VRF_ID_NONE && vector_slot_get(v->vrf_vec, f->id) == f)
        vector_unset(v->vrf_vec, f->id);
    if (f->prev != nullptr)
        f->prev->next = f->next;
    else
        v->vrf_list = f->next;
    if (f->next != nullptr) f->next->prev = f->prev;

    route_table_free(f->if_table.ifindex_table);
    route_table_free(f->ipv4_table);
    route_table_free(f->ipv6_table);
    std::free(f->name);
    std::free(f);
}

vrf *vrf_lookup_by_name(vr *v, const char *name)
{
    for (vrf *f = v->vrf_list; f != nullptr; f = f->next) {
        // A NULL name asks for the unnamed VRF, and a real name never matches that one. At most
        // the first 13 characters are compared.
        if (name == nullptr) {
            if (f->name == nullptr) return f;
        } else if (f->name != nullptr && std::strncmp(f->name, name, 13) == 0) {
            return f;
        }
    }
    return nullptr;
}

// ---- membership ----

void vr_if_add(vr_if_table *t, uint32_t ifindex)
{
    vr *v = t->owner;
    lib_globals *g = v->owner;
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_get(t->ifindex_table, &p);
    if (node == nullptr) return;
    // A filled slot and an ifindex unknown to the interface master are handled alike: ifp is NULL
    // and the get's lock is returned, which also removes a node made just for this call.
    interface *ifp = node->info == nullptr ? if_lookup_by_index(&g->ifm, ifindex) : nullptr;
    if (ifp == nullptr) {
        route_unlock_node(node);
        return;
    }
    // An interface belongs to one VR at a time. The old one is left completely, with its hooks run
    // and its VRF cleared, before the new fields are set.
    if (ifp->vr != nullptr && ifp->vr != v) vr_if_remove(&ifp->vr->if_table, ifindex);

    node->info = ifp;  // the get's lock stays with it
    list_insert_sorted(t->if_list, ifp);
    ifp->vr = v;
    if (g->vr_if_add_hook != nullptr && member_hook_allowed(v, g->vr_add_hook != nullptr, v->proto))
        g->vr_if_add_hook(ifp);

    auto *f0 = static_cast<vrf *>(vector_slot_get(v->vrf_vec, 0));
    // Has to follow the store into node->info: vrf_if_add takes the interface from this VR's table
    // and does nothing when it is not there.
    if (f0 != nullptr) vrf_if_add(&f0->if_table, ifindex);
}

void vr_if_remove(vr_if_table *t, uint32_t ifindex)
{
    vr_if_leave(t, ifindex, false);
}

void vr_if_withdraw(vr_if_table *t, uint32_t ifindex)
{
    vr_if_leave(t, ifindex, true);
}

void vrf_if_add(vrf_if_table *t, uint32_t ifindex)
{
    vrf *f = t->owner;
    vr *v = f->vr;
    lib_globals *g = v->owner;
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_get(t->ifindex_table, &p);
    if (node == nullptr) return;
    interface *ifp = nullptr;
    if (node->info == nullptr) {
        // The VR's table is the source of the interface, so a VRF can only take one that its own
        // VR already holds. The lookup's lock can go at once, because the VR's stored entry keeps
        // its own.
        route_node *vn = route_node_lookup(v->if_table.ifindex_table->top, &p);
        if (vn != nullptr) {
            ifp = static_cast<interface *>(vn->info);
            route_unlock_node(vn);
        }
    }
    if (ifp == nullptr) {
        route_unlock_node(node);
        return;
    }
    // Leaving the old VRF also sets ifp->vrf to NULL and removes the connected addresses, so this
    // must come before the new VRF is stored.
    if (ifp->vrf != nullptr && ifp->vrf != f) vrf_if_remove(&ifp->vrf->if_table, ifindex);

    node->info = ifp;  // the get's lock stays with it
    ifp->vrf = f;
    if (g->vrf_if_add_hook != nullptr &&
        member_hook_allowed(v, g->vrf_add_hook != nullptr, f->proto))
        g->vrf_if_add_hook(ifp);
}

void vrf_if_remove(vrf_if_table *t, uint32_t ifindex)
{
    vrf *f = t->owner;
    lib_globals *g = f->vr->owner;
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_lookup(t->ifindex_table->top, &p);
    if (node == nullptr) return;
    // The lookup returns only nodes with info, so ifp is not NULL. The hook then runs with the
    // interface still stored and ifp->vrf still set.
    auto *ifp = static_cast<interface *>(node->info);
    // Guarded by slot 104, the VR delete hook, like the VR-level removal hooks.
    if (g->vrf_if_delete_hook != nullptr &&
        member_hook_allowed(f->vr, g->vr_delete_hook != nullptr, f->proto))
        g->vrf_if_delete_hook(ifp);
    node->info = nullptr;
    route_unlock_node(node);       // the stored interface's lock
    route_unlock_node(node);       // the lookup's
    if_connected_remove_all(ifp);  // while the VRF is still set: its address tables are cleaned
    ifp->vrf = nullptr;
}

// ---- connected-address tables ----

void vrf_connected_ipv4_add(vrf *f, connected *ifc)
{
    // The key length comes from ifc->family, not from the table, so the caller must pass an IPv4
    // address here and an IPv6 one to the function below.
    vrf_connected_add(f->ipv4_table, ifc);
}

void vrf_connected_ipv6_add(vrf *f, connected *ifc)
{
    vrf_connected_add(f->ipv6_table, ifc);
}

void vrf_connected_ipv4_remove(vrf *f, connected *ifc)
{
    // Must run before ifc is freed, since the tables hold bare pointers to it.
    vrf_connected_remove(f->ipv4_table, ifc);
}

void vrf_connected_ipv6_remove(vrf *f, connected *ifc)
{
    vrf_connected_remove(f->ipv6_table, ifc);
}
