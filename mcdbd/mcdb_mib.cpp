// mcdbd's three MIB tables (group port maps, multicast access-list entries, interface access
// groups): their FindVar and write functions and their registration at start-up.
#include "mcdbd/mcdb_mib.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/agentx/agentx_session.h"
#include "lib/base/lib_globals.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/filter/access_list.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_access_list.h"
#include "mcdbd/mcdb_mcast_fib.h"
#include "mcdbd/mcdb_model.h"
#include "mcdbd/mcdbd.h"

// Columns of a new access-list entry arrive in separate write calls, so they are gathered here
// until the action column arrives. It holds one row at a time; a list or seq of 0 means that
// column has not been accepted yet.
mcdb_mib_acl_pending_rec mcdb_mib_acl_pending;

// The first field comes back to the find function as row->magic, and mcdb_mib_group_ports_find
// gives no value unless it is 1.
agentx_mib_variable mcdb_mib_group_rows[1] = {
    {1, AGENTX_TYPE_OCTET_STRING, AGENTX_ACCESS_RO, 0, mcdb_mib_group_ports_find, 3, {3, 1, 3}, 0},
};
// The find and write functions choose the column by the leading magic (0 to 4), not by the last
// sub-identifier: magic 2 is the destination address although its OID ends in 5. Renumbering the
// magics means changing both switch statements.
agentx_mib_variable mcdb_mib_acl_rows[5] = {
    {0, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, mcdb_mib_acl_entry_find, 1, {1}, 0},
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, mcdb_mib_acl_entry_find, 1, {2}, 0},
    {2, AGENTX_TYPE_IPADDRESS, AGENTX_ACCESS_RW, 0, mcdb_mib_acl_entry_find, 1, {5}, 0},
    {3, AGENTX_TYPE_IPADDRESS, AGENTX_ACCESS_RW, 0, mcdb_mib_acl_entry_find, 1, {6}, 0},
    {4, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, mcdb_mib_acl_entry_find, 1, {7}, 0},
};
agentx_mib_variable mcdb_mib_if_rows[2] = {
    {0, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, mcdb_mib_if_access_group_find, 1, {1}, 0},
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, mcdb_mib_if_access_group_find, 1, {2}, 0},
};

namespace {

// These must equal the element counts of the arrays below, because mcdb_agentx_init passes the
// arrays as bare pointers with the length beside them.
constexpr uint32_t kGroupLen = 10, kEntryLen = 12;
const uint32_t kGroupA[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_A, 7, 100, 8};
const uint32_t kGroupB[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 8};
const uint32_t kAclA[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_A, 7, 100, 20, 2, 1};
const uint32_t kAclB[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 20, 2, 1};
const uint32_t kIfA[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_A, 7, 100, 20, 5, 1};
const uint32_t kIfB[] = {1, 3, 6, 1, 4, 1, MCDB_MIB_ENTERPRISE_B, 7, 100, 20, 5, 1};

// The value buffers: each FindVar answer points into one of them until the next call.
uint32_t value4;
uint8_t value_map[MCDB_PORT_MAP_BYTES];

// The snapshot of the port maps that a walk reads.
mcdb_port_map_table *group_table;

// Nulling the pointer matters as much as the free: first_entry and mcdb_mib_group_list test it to
// tell whether a snapshot exists.
void group_list_free()
{
    mcdb_port_map_table_free(group_table);
    group_table = nullptr;
}

// Entries obtained from the previous snapshot are dangling after this call. Without memory
// group_table stays null, which mcdb_mib_group_list_build reports as -1.
void group_list_renew()
{
    group_list_free();
    group_table = mcdb_port_map_table_new();
}

mcast4_igmp_instance *current_instance()
{
    mcdb_master *m = mcdb_current_master();
    return m != nullptr && m->mcast != nullptr ? m->mcast->igmp : nullptr;
}

// The snooping record of VLAN vid's interface, without creating one.
igif *vlan_igif(mcast4_igmp_instance *igmp, uint32_t vid)
{
    lib_globals *g = lib_globals_process;
    char name[32];
    std::snprintf(name, sizeof name, "vlan0.%u", vid);
    interface *ifp = g != nullptr ? if_lookup_by_name(&g->ifm, name) : nullptr;
    if (ifp == nullptr || ifp->hw_type != IF_HW_TYPE_VLAN) return nullptr;
    if (igif *r = mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp)))
        return r;
    // A VLAN interface named on another bridge than its record's su-id: its record of the VLAN.
    for (avl_node *a = avl_next_inorder(igmp->igifs->root, nullptr); a != nullptr;
         a = avl_next_inorder(igmp->igifs->root, a)) {
        // The low 12 bits of su_id are compared with the VLAN id: a su_id of 0x2064 masks to
        // 0x064, so it matches VLAN 100 whatever its upper bits say.
        auto *r = static_cast<igif *>(a->data);
        if (r->ifp == ifp && (r->su_id & 0xfff) == (vid & 0xfff)) return r;
    }
    return nullptr;
}

// Adds the port maps of one VLAN record's ports to the snapshot.
void build_for(igif *vlan, const uint32_t *group)
{
    if (vlan != nullptr && vlan->members != nullptr)
        mcdb_group_port_map_build(vlan->members, group_table, group);
}

uint8_t *group_answer(const mcdb_port_map_entry *e, agentx_mib_variable *row, uint32_t *name,
                      size_t *name_len, size_t *value_len)
{
    uint32_t *idx = name + row->oid_len;
    agentx_oid_copy(name, row->oid, row->oid_len);
    idx[0] = e->vid;
    // The group is held in network byte order, so reading its bytes in memory order gives the
    // dotted order on hosts of either endianness.
    const auto *b = reinterpret_cast<const uint8_t *>(&e->group);
    for (int i = 0; i < 4; i++) idx[1 + i] = b[i];
    *name_len = row->oid_len + 5;
    // Copied out so that the answer stays readable even if the snapshot holding the entry is freed
    // before the value is used.
    std::memcpy(value_map, e->map, sizeof value_map);
    *value_len = sizeof value_map;
    return value_map;
}

// Since the table is kept in (VLAN id, group) order, the head is the smallest key, which is where
// a walk has to begin.
const mcdb_port_map_entry *first_entry()
{
    if (group_table == nullptr || group_table->entries->head == nullptr) return nullptr;
    return static_cast<const mcdb_port_map_entry *>(group_table->entries->head->data);
}

// Compares the first row-OID-length sub-identifiers of name with the row's OID.
int row_compare(const agentx_mib_variable *row, const uint32_t *name, size_t name_len)
{
    // Cutting name to the row's length keeps the index part out of the comparison, so 0 means that
    // name lies at or below this row. Callers take a negative result as before the row and a
    // positive one as past it.
    uint32_t n = name_len < row->oid_len ? uint32_t(name_len) : row->oid_len;
    return agentx_oid_compare(name, n, row->oid, row->oid_len);
}

bool has_prefix(const char *name, const char *p)
{
    return std::strncmp(name, p, std::strlen(p)) == 0;
}

// The decision checks before a SET value is read: its type and its 4 bytes.
int value_check(uint8_t type, size_t len, uint8_t want)
{
    if (type != want) return AGENTX_ERR_WRONG_TYPE;
    // Both write functions copy exactly 4 bytes out of the value after this check, so a shorter
    // value must not get past it.
    if (len != 4) return AGENTX_ERR_WRONG_LENGTH;
    return 0;
}

void pending_clear()
{
    mcdb_mib_acl_pending = {};
}

vr *vr0()
{
    return lib_globals_process != nullptr ? vr_lookup_by_id(lib_globals_process, 0) : nullptr;
}

}  // namespace

// The list still belongs to the snapshot: callers must not free it, and it is gone after the next
// build or reset.
list *mcdb_mib_group_list()
{
    return group_table != nullptr ? group_table->entries : nullptr;
}

// Replaces the whole snapshot, so a walk in progress continues in the new one. A null group takes
// in every group of the VLAN; a null vlan leaves an empty table and still returns 0.
int mcdb_mib_group_list_build(igif *vlan, const uint32_t *group)
{
    group_list_renew();
    if (group_table == nullptr) return -1;
    build_for(vlan, group);
    return 0;
}

void mcdb_mib_reset()
{
    group_list_free();
    pending_clear();
}

// The number of index sub-identifiers after the row's OID selects the work. With none, a walk
// starts and all VLANs are collected; with one, only that VLAN is; with five, an exact request
// builds afresh while a next request steps through the snapshot left by an earlier call. Other
// counts give no answer.
uint8_t *mcdb_mib_group_ports_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                   int exact, size_t *value_len, agentx_write_fn *write, int)
{
    if (write != nullptr) *write = nullptr;
    std::memset(value_map, 0, sizeof value_map);
    mcast4_igmp_instance *igmp = current_instance();
    // The length test must come before the subtraction below, which is unsigned and would wrap to
    // a huge count for a name shorter than the row.
    if (igmp == nullptr || *name_len < row->oid_len) return nullptr;
    size_t k = *name_len - row->oid_len;
    const uint32_t *idx = name + row->oid_len;
    const mcdb_port_map_entry *found = nullptr;
    if (k == 5) {
        uint32_t vid = idx[0];
        uint32_t group = 0;
        auto *b = reinterpret_cast<uint8_t *>(&group);
        // Sub-identifiers are 32 bits wide, so they are capped rather than truncated: 300 becomes
        // 255, whereas a plain cast would turn it into 44 and match a different group.
        for (int i = 0; i < 4; i++) b[i] = uint8_t(idx[1 + i] > 255 ? 255 : idx[1 + i]);
        if (exact) {
            igif *v = vlan_igif(igmp, vid);
            if (v == nullptr) return nullptr;
            // An exact read rebuilds the snapshot for this group alone, so it returns the current
            // ports and not those seen when a walk began.
            mcdb_mib_group_list_build(v, &group);
            found = first_entry();
            if (found == nullptr || row->magic != 1) return nullptr;
            std::memcpy(value_map, found->map, sizeof value_map);
            *value_len = sizeof value_map;
            return value_map;
        }
        // The entry after the one asked for, found by its key (a VLAN id no entry can hold
        // matches none).
        if (vid > UINT16_MAX) return nullptr;
        // The range check makes the narrowing harmless; without it VLAN id 65636 would be cut to
        // 100 and match that VLAN's entries.
        found = mcdb_port_map_entry_after(group_table, uint16_t(vid), group);
    } else if (k == 1 && !exact) {
        igif *v = vlan_igif(igmp, idx[0]);
        if (v == nullptr) return nullptr;
        // The snapshot now covers this VLAN only, so the next requests that follow stop after its
        // last group and do not run on into another VLAN.
        mcdb_mib_group_list_build(v, nullptr);
        found = first_entry();
    } else if (k == 0 && !exact) {
        // Collecting every VLAN once here lets the rest of the walk step through one consistent
        // set, even if memberships change meanwhile.
        group_list_renew();
        for (avl_node *a = avl_next_inorder(igmp->igifs->root, nullptr); a != nullptr;
             a = avl_next_inorder(igmp->igifs->root, a))
            build_for(static_cast<igif *>(a->data), nullptr);
        found = first_entry();
    }
    if (found == nullptr || row->magic != 1) return nullptr;
    return group_answer(found, row, name, name_len, value_len);
}

// Serves all five columns. An exact request needs the full (list, seq) index; a next request
// passes the index it has to the lookup, which moves list_no and seq on to the entry found, and
// name is rebuilt from them.
uint8_t *mcdb_mib_acl_entry_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                 int exact, size_t *value_len, agentx_write_fn *write, int)
{
    // Also for an absent instance: a row is created by writing its columns.
    if (write != nullptr) *write = mcdb_mib_acl_entry_write;
    int r = row_compare(row, name, *name_len);
    uint32_t list_no = 0, seq = 0;
    size_t k = *name_len > row->oid_len ? *name_len - row->oid_len : 0;
    if (exact) {
        if (r != 0 || k != 2) return nullptr;
        list_no = name[row->oid_len];
        seq = name[row->oid_len + 1];
    } else if (r > 0) {
        return nullptr;
    } else if (r < 0) {
        // The name sorts before this column, so the search starts from index (0, 0), ahead of
        // every valid entry.
        agentx_oid_copy(name, row->oid, row->oid_len);
        *name_len = row->oid_len;
    } else {
        // A partial index is filled up with zeros: a name that ends in list 6000 without a
        // sequence searches on from (6000, 0).
        if (k >= 1) list_no = name[row->oid_len];
        if (k >= 2) seq = name[row->oid_len + 1];
    }
    access_filter *f = mcdb_access_list_entry_lookup(&list_no, &seq, exact);
    if (f == nullptr) return nullptr;
    if (!exact) {
        agentx_oid_copy(name, row->oid, row->oid_len);
        name[row->oid_len] = list_no;
        name[row->oid_len + 1] = seq;
        *name_len = row->oid_len + 2;
    }
    switch (row->magic) {
        case 0:
            value4 = list_no;
            break;
        case 1:
            value4 = seq;
            break;
        case 2:
            value4 = f->u.ip.dst_addr;
            break;
        case 3:
            value4 = f->u.ip.dst_wildcard;
            break;
        case 4:
            // An entry whose action is neither 0 nor 1 yields no value in this column, though its
            // other columns still answer.
            if (f->action > 1) return nullptr;
            value4 = f->action;
            break;
        default:
            return nullptr;
    }
    *value_len = 4;
    return reinterpret_cast<uint8_t *>(&value4);
}

// To create entry (6000, 5), a manager writes 6000 to the list column, then 5, the address and the
// wildcard in whichever order, and finally action 0 or 1, which adds the entry. Action 2 deletes
// an existing entry and needs none of the other columns.
int mcdb_mib_acl_entry_write(int, uint8_t *value, uint8_t type, size_t value_len, uint8_t *,
                             uint32_t *name, size_t name_len, agentx_mib_variable *row, int)
{
    mcdb_mib_acl_pending_rec &p = mcdb_mib_acl_pending;
    if (name_len != row->oid_len + 2u || row_compare(row, name, name_len) != 0)
        return AGENTX_ERR_GEN_ERR;
    uint32_t list_no = name[row->oid_len], seq = name[row->oid_len + 1];
    // The lookup takes its keys by pointer and can change them, so it gets copies; list_no and seq
    // must keep the values from the name.
    uint32_t l = list_no, s = seq;
    bool exists = mcdb_access_list_entry_lookup(&l, &s, 1) != nullptr;
    // The columns of an existing entry cannot be rewritten; only the action column is let through,
    // for the delete.
    if (exists && row->magic != 4) return AGENTX_ERR_GEN_ERR;
    // A write for another row while one is half gathered drops the gathered columns and fails, so
    // columns of two rows never mix. Repeating that write then starts from an empty record.
    if ((p.list != 0 && p.list != list_no) || (p.seq != 0 && p.seq != seq)) {
        pending_clear();
        return AGENTX_ERR_GEN_ERR;
    }
    // The upper bound on the list number also lets it fit the 16-bit cast below.
    if (list_no < 6000 || list_no > 7999 || seq < 1 || seq > MCDB_ACL_SEQ_MAX || value == nullptr)
        return AGENTX_ERR_GEN_ERR;
    bool address = row->magic == 2 || row->magic == 3;
    if (int e = value_check(type, value_len, address ? AGENTX_TYPE_IPADDRESS : AGENTX_TYPE_INTEGER))
        return e;
    uint32_t raw = 0;
    // Copied bytewise because value has no guaranteed alignment. Address columns keep these raw
    // bytes, the form inet_ntop reads later.
    std::memcpy(&raw, value, 4);
    auto v = int32_t(raw);
    char text[16];
    std::snprintf(text, sizeof text, "%u", list_no);
    switch (row->magic) {
        case 0:
            // The list column starts a new row: it clears the record and assigns the bits instead
            // of adding to them. Columns written before it are lost, so it has to come first.
            pending_clear();
            if (uint32_t(v) != list_no) return AGENTX_ERR_GEN_ERR;
            p.list = uint16_t(v);
            p.bits = MCDB_MIB_ACL_LIST;
            return 0;
        case 1:
            // The written sequence must repeat the one in the index; a mismatch abandons the whole
            // row.
            if (uint32_t(v) != seq) {
                pending_clear();
                return AGENTX_ERR_GEN_ERR;
            }
            p.seq = uint32_t(v);
            p.bits |= MCDB_MIB_ACL_SEQ;
            return 0;
        case 2:
            p.addr = raw;
            p.bits |= MCDB_MIB_ACL_ADDR;
            return 0;
        case 3:
            p.wildcard = raw;
            p.bits |= MCDB_MIB_ACL_WILDCARD;
            return 0;
        default:
            break;
    }
    vr *v0 = vr0();
    // Deletion comes before the completeness check below, since it relies on the index alone.
    if (v == 2) {
        if (mcdb_access_list_lookup(v0, MCDB_ACL_KIND_DST, text) == nullptr)
            return AGENTX_ERR_GEN_ERR;
        int rc = mcdb_access_list_entry_delete(v0, text, seq);
        pending_clear();
        return rc == 0 ? 0 : int(AGENTX_ERR_GEN_ERR);
    }
    if (v < 0 || v > 2) {
        pending_clear();
        return AGENTX_ERR_WRONG_VALUE;
    }
    // An existing entry is not overwritten by action 0 or 1; it has to be deleted with 2 and then
    // written anew.
    if (exists) return AGENTX_ERR_GEN_ERR;
    if ((p.bits & MCDB_MIB_ACL_ALL) != MCDB_MIB_ACL_ALL) {
        pending_clear();
        return AGENTX_ERR_GEN_ERR;
    }
    char addr[INET_ADDRSTRLEN], wildcard[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &p.addr, addr, sizeof addr);
    inet_ntop(AF_INET, &p.wildcard, wildcard, sizeof wildcard);
    int rc = mcdb_access_list_entry_add(v0, text, uint32_t(v), "0.0.0.0", "255.255.255.255", addr,
                                        wildcard, MCDB_ACL_PROTOCOL_IP, seq, 1);
    // Cleared whether or not the add succeeded: after a failure all the columns must be sent
    // again.
    pending_clear();
    return rc == 0 ? 0 : int(AGENTX_ERR_GEN_ERR);
}

namespace {

// The snooping record of the interface when it exists (reads never create one).
igif *igif_lookup(interface *ifp)
{
    if (ifp == nullptr || ifp->vrf == nullptr || ifp->vrf->get_instance == nullptr) return nullptr;
    auto *igmp = static_cast<mcast4_igmp_instance *>(ifp->vrf->get_instance(ifp->vrf));
    if (igmp == nullptr) return nullptr;
    return mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
}

// Decides which interfaces appear in the access-group table. Loopback-style, "mg" and "tap" names
// and VLAN interfaces are left out, as are those without the access-group flag in their
// configuration. On true, *out and its cfg are non-null, which the find function relies on.
bool access_group_candidate(interface *ifp, igif **out)
{
    if (has_prefix(ifp->name, "lo") || has_prefix(ifp->name, "mg") ||
        has_prefix(ifp->name, "tap") || ifp->hw_type == IF_HW_TYPE_VLAN)
        return false;
    igif *ifg = igif_lookup(ifp);
    if (ifg == nullptr || ifg->cfg == nullptr || !(ifg->cfg->config & IGIF_CONF_ACCESS_GROUP))
        return false;
    *out = ifg;
    return true;
}

}  // namespace

uint8_t *mcdb_mib_if_access_group_find(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                       int exact, size_t *value_len, agentx_write_fn *write, int)
{
    // Also for an interface without an access group yet, so that one can be set.
    if (write != nullptr) *write = row->magic == 1 ? mcdb_mib_if_access_group_write : nullptr;
    int r = row_compare(row, name, *name_len);
    uint32_t ifindex = 0;
    if (exact) {
        if (r != 0 || *name_len != row->oid_len + 1u) return nullptr;
        ifindex = name[row->oid_len];
    } else if (r > 0) {
        return nullptr;
    } else if (r < 0) {
        agentx_oid_copy(name, row->oid, row->oid_len);
        *name_len = row->oid_len;
    } else if (*name_len > row->oid_len) {
        ifindex = name[row->oid_len];
    }
    vr *v = vr0();
    if (v == nullptr) return nullptr;
    // VR 0's ifindex table holds the interfaces of its list by ifindex, so the next one is one
    // descent away; only the interfaces stepped over for not being candidates cost more.
    route_table *t = v->if_table.ifindex_table;
    // With no index in the name ifindex is 0, so a next request begins at the first interface
    // above 0.
    interface *best = exact ? if_index_table_lookup(t, ifindex) : if_index_table_after(t, ifindex);
    igif *best_igif = nullptr;
    // An exact request gives up when its interface is no candidate, while a next request moves on
    // from the ifindex just rejected.
    while (best != nullptr && !access_group_candidate(best, &best_igif))
        best = exact ? nullptr : if_index_table_after(t, best->ifindex);
    if (best == nullptr) return nullptr;
    if (!exact) {
        agentx_oid_copy(name, row->oid, row->oid_len);
        name[row->oid_len] = best->ifindex;
        *name_len = row->oid_len + 1;
    }
    // The access group is stored as text and reported as a number: "6100" reads as 6100, while no
    // group or a name without leading digits reads as 0.
    value4 = row->magic == 0 ? best->ifindex
                             : uint32_t(best_igif->cfg->access_group != nullptr
                                            ? std::atoi(best_igif->cfg->access_group)
                                            : 0);
    *value_len = 4;
    return reinterpret_cast<uint8_t *>(&value4);
}

int mcdb_mib_if_access_group_write(int, uint8_t *value, uint8_t type, size_t value_len, uint8_t *,
                                   uint32_t *name, size_t name_len, agentx_mib_variable *row, int)
{
    if (value == nullptr) return AGENTX_ERR_GEN_ERR;
    if (int e = value_check(type, value_len, AGENTX_TYPE_INTEGER)) return e;
    int32_t v = 0;
    std::memcpy(&v, value, 4);
    char text[16];
    // The number in decimal is the list's name for the API; the longest, "-2147483648", takes 12
    // bytes with its terminator.
    std::snprintf(text, sizeof text, "%d", v);
    if (name_len != row->oid_len + 1u || row_compare(row, name, name_len) != 0)
        return AGENTX_ERR_WRONG_VALUE;
    lib_globals *g = lib_globals_process;
    interface *ifp = g != nullptr ? if_lookup_by_index(&g->ifm, name[row->oid_len]) : nullptr;
    igif *ifg = ifp != nullptr ? igmp_snoop_api_if_get(ifp) : nullptr;
    if (ifg == nullptr) return AGENTX_ERR_WRONG_VALUE;
    // Writing 0 removes the access group, and the unset call is given the name currently
    // configured, as the written value carries none.
    int rc = v != 0 ? igmp_snoop_api_if_access_list_set(text, ifp->name)
                    : igmp_snoop_api_if_access_list_unset(ifg->cfg->access_group, ifp->name);
    return rc != 0 ? int(AGENTX_ERR_WRONG_VALUE) : 0;
}

// Start-up step 17: the three groups under both enterprise numbers; the session starts after
// the first group and again after the third (the pending connect absorbs the second start).
void mcdb_agentx_init(lib_globals *g)
{
    // Snapshot and pending columns are emptied before the tables are registered, so the first
    // request finds no leftover state.
    mcdb_mib_reset();
    struct group {
        agentx_mib_variable *rows;
        int count;
        const uint32_t *a, *b;
        uint32_t len;
    };
    // Each count and length must match its arrays. The same row array is registered under both
    // enterprise numbers, so one set of find and write functions serves both.
    const group groups[] = {{mcdb_mib_group_rows, 1, kGroupA, kGroupB, kGroupLen},
                            {mcdb_mib_acl_rows, 5, kAclA, kAclB, kEntryLen},
                            {mcdb_mib_if_rows, 2, kIfA, kIfB, kEntryLen}};
    int i = 0;
    for (const group &gr : groups) {
        agentx_subagent_init(g, gr.a, gr.len);
        agentx_subagent_init(g, gr.b, gr.len);
        agentx_register_mib_module(g, gr.rows, gr.count, gr.a, gr.len);
        agentx_register_mib_module(g, gr.rows, gr.count, gr.b, gr.len);
        if (i == 0 || i == 2) agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
        i++;
    }
}
