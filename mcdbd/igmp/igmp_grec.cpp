// Group and source records of the IGMP interface records: creation and deletion with their
// counters, the source-set primitives, compatibility mode, member counts of host-side records,
// the local-membership notification and the debug dump.
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/base/memory.h"
#include "lib/base/memory_pool.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

// Group records, one per (interface, group): the bulk of a large table, pooled.
mfh_pool grec_pool{sizeof(mcast4_igmp_grec)};
// Pooled apart from the group record: igmp_rx allocates one on first use, so a group that never
// needs this state costs only a null pointer.
mfh_pool rx_pool{sizeof(mcast4_igmp_grec_rx)};
constexpr mfh_memory_type MTYPE_IGMP_SREC = 422;
constexpr mfh_memory_type MTYPE_IGMP_SLIST = 423;
// Full length of an IPv4 key. Lookups and gets all use it, so a record sits on a node matching the
// whole address, never on a shorter prefix.
constexpr uint32_t kKeyBits = 32;

// Takes the pointer by reference so the caller's field itself is cleared. A field that is already
// null is skipped, so a second call does nothing.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Gives the tree the four address bytes as they lie in memory, without byte swapping;
// mcast4_igmp_srec_addr copies them back the same way. The result points into the caller's
// variable, so it must not outlive that variable.
const uint8_t *key_of(const uint32_t &addr)
{
    return reinterpret_cast<const uint8_t *>(&addr);
}

// Lookups and gets refuse a tree that is not one of this interface's two. The holder index relies
// on it: host_side_of decides the side by comparing the node's tree with host_groups.
bool own_tree(const igif *ifg, const ptree *tree)
{
    return tree != nullptr && (tree == ifg->groups || tree == ifg->host_groups);
}

// Every source record of a tree, deleted; the tree itself is destroyed.
void srec_tree_free(ptree *tree)
{
    // Two passes: deleting a record clears its node's info and drops a node lock, which must not
    // happen under a running ptree walk. The records are therefore collected in a list first, and
    // the tree goes last because each delete still uses its node.
    if (tree == nullptr) return;
    list *recs = list_new();
    for (ptree_node *n = ptree_top(tree); n; n = ptree_next(n))
        if (n->info) list_append(recs, n->info);
    for (list_node *n = recs->head; n; n = n->next)
        mcast4_igmp_srec_delete(static_cast<mcast4_igmp_srec *>(n->data));
    list_free(recs);
    ptree_destroy(tree);
}

// The records an interface's counters include: not those of a VLAN record running as snooping
// in snooping plus L3 mode.
bool counts(const igif *ifg)
{
    // All three bits of the mask must be set for a record to be left out. An oper of 0x1200 masks
    // to 0x1200 and still counts, while 0x3200 does not.
    return (ifg->oper & 0x3200u) != 0x3200u;
}

// The members of ifg holding a router-side record of the group, from the holder index (a
// member shares its owner's service unit, so the owner test alone sorts them out).
uint8_t members_holding(igif *ifg, uint32_t group)
{
    // Reads side 0, the router-side half of the holder index, so the index must be up to date
    // before this is called. Records of other interfaces in the same service unit also turn up
    // there and are sorted out by the owner comparison.
    uint32_t held = 0, n = 0;
    mcast4_igmp_grec *const *recs = mcast4_igmp_holders(ifg->instance, 0, ifg->su_id, group, &held);
    for (uint32_t i = 0; i < held; i++)
        if (recs[i]->igif->owner == ifg) n++;
    // Saturates instead of wrapping: 300 holders give 255, where a plain cast would give 44. Zero
    // therefore still means that no member holds the group.
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

uint64_t holder_key(uint32_t su_id, uint32_t group)
{
    // The cast comes before the shift, so the unit id lands in the upper half instead of being
    // shifted out of 32 bits. Unit 2 and group value 7 give 0x200000007, and no two pairs share a
    // key.
    return static_cast<uint64_t>(su_id) << 32 | group;
}

// Depends on the node, so the answer is false for a record that is not linked yet or has already
// left its tree. Index updates have to run while the node is set.
bool host_side_of(const mcast4_igmp_grec *grec)
{
    return grec->node != nullptr && grec->node->tree == grec->igif->host_groups;
}

}  // namespace

// Side 0 holds router-side records and side 1 host-side ones, indexed directly by the bool from
// host_side_of. Each vector lists the records of one group within one service unit. The pointers
// are borrowed; the index never frees a record.
struct igmp_holder_index {
    std::unordered_map<uint64_t, std::vector<mcast4_igmp_grec *>> side[2];
};

namespace {

// Needs grec->node already set, or a host-side record would be filed under side 0. The index is
// made with the first record of the instance.
void holder_add(mcast4_igmp_grec *grec)
{
    mcast4_igmp_instance *igmp = grec->igif->instance;
    if (igmp == nullptr) return;
    if (igmp->holders == nullptr) igmp->holders = new igmp_holder_index;
    igmp->holders->side[host_side_of(grec)][holder_key(grec->igif->su_id, grec->group)].push_back(
        grec);
}

// Before the record leaves its node.
void holder_remove(mcast4_igmp_grec *grec)
{
    mcast4_igmp_instance *igmp = grec->igif->instance;
    if (igmp == nullptr || igmp->holders == nullptr || grec->node == nullptr) return;
    auto &map = igmp->holders->side[host_side_of(grec)];
    auto it = map.find(holder_key(grec->igif->su_id, grec->group));
    if (it == map.end()) return;
    std::vector<mcast4_igmp_grec *> &v = it->second;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == grec) {
            // Fills the gap with the last element, so removal moves one pointer but the order of
            // holders is not kept: removing A from A, B, C leaves C, B.
            v[i] = v.back();
            v.pop_back();
            break;
        }
    // Empty vectors are dropped, so the map keeps entries only for groups somebody holds. The
    // iterator and the reference v are dead after this.
    if (v.empty()) map.erase(it);
}

// Releases memory only. Timers, source sets, node and index entry must have been dealt with
// before, as mcast4_igmp_grec_delete does. The rx part goes first because its pointer lives in the
// group record.
void grec_free(mcast4_igmp_grec *grec)
{
    mfh_pool_free(&rx_pool, grec->rx);
    mfh_pool_free(&grec_pool, grec);
}

}  // namespace

// Creates the rx part if it is missing, so use it where something will be stored. For a mere read
// igmp_rx_of avoids the allocation.
mcast4_igmp_grec_rx *igmp_rx(mcast4_igmp_grec *g)
{
    if (g->rx == nullptr) g->rx = static_cast<mcast4_igmp_grec_rx *>(mfh_pool_calloc(&rx_pool));
    return g->rx;
}

const mcast4_igmp_grec_rx &igmp_rx_of(const mcast4_igmp_grec *g)
{
    // One shared, zeroed instance stands in for every record without an rx part. Readers then see
    // null timers and zero counts and need no null check of their own.
    static const mcast4_igmp_grec_rx none{};
    return g->rx != nullptr ? *g->rx : none;
}

void mcast4_igmp_grec_free(mcast4_igmp_grec *grec)
{
    grec_free(grec);
}

// Returns the index's own array, not a copy. It holds only until the next record of the same unit,
// group and side is added or removed, since that may move or erase the vector. With no holders the
// result is null and the count 0.
mcast4_igmp_grec *const *mcast4_igmp_holders(mcast4_igmp_instance *igmp, int host_side,
                                             uint32_t su_id, uint32_t group, uint32_t *count)
{
    *count = 0;
    if (igmp == nullptr || igmp->holders == nullptr) return nullptr;
    auto &map = igmp->holders->side[host_side ? 1 : 0];
    auto it = map.find(holder_key(su_id, group));
    if (it == map.end()) return nullptr;
    *count = static_cast<uint32_t>(it->second.size());
    return it->second.data();
}

// Frees the index but none of the records in it. With the pointer cleared, a later holder_remove
// finds no index and returns, while a later holder_add would build a new one.
void mcast4_igmp_holders_free(mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr) return;
    delete igmp->holders;
    igmp->holders = nullptr;
}

uint32_t mcast4_igmp_grec_group(const mcast4_igmp_grec *grec)
{
    return grec ? grec->group : 0;
}

// Having nodes is not the same as having records: nodes with a null info are passed over, and a
// null tree counts as empty.
bool mcast4_igmp_tree_empty(const ptree *tree)
{
    for (ptree_node *n = tree != nullptr ? tree->top : nullptr; n; n = trie_preorder_next(n))
        if (n->info != nullptr) return false;
    return true;
}

// The source address is not stored in the record; it is the key of its node. A record without a
// node gives 0, so the address has to be read before the node is let go.
uint32_t mcast4_igmp_srec_addr(const mcast4_igmp_srec *srec)
{
    uint32_t a = 0;
    if (srec && srec->node) memcpy(&a, srec->node->key, 4);
    return a;
}

// ---- group records ----

mcast4_igmp_grec *mcast4_igmp_grec_lookup(igif *ifg, ptree *tree, uint32_t group)
{
    if (ifg == nullptr || !own_tree(ifg, tree)) return nullptr;
    ptree_node *n = ptree_node_lookup(tree, key_of(group), kKeyBits);
    if (n == nullptr) return nullptr;
    auto *g = static_cast<mcast4_igmp_grec *>(n->info);
    // The lookup returned the node locked. That lock can be dropped at once because the record has
    // its own, taken at creation. The caller gets a plain pointer that holds no reference and is
    // good only until the record is deleted.
    ptree_unlock_node(n);
    return g;
}

mcast4_igmp_grec *mcast4_igmp_igr_grec_lookup(igif *ifg, uint32_t group)
{
    return ifg ? mcast4_igmp_grec_lookup(ifg, ifg->groups, group) : nullptr;
}

mcast4_igmp_grec *mcast4_igmp_hst_grec_lookup(hst_igif *ifg, uint32_t group)
{
    return ifg ? mcast4_igmp_grec_lookup(ifg, ifg->host_groups, group) : nullptr;
}

// Finds the group record or creates it. Null means a foreign tree, no node, or a configured
// version outside 1 to 3. Creation goes in a fixed order: compatibility mode, counters, node link,
// holder index, member count, each step using what the earlier ones set.
mcast4_igmp_grec *mcast4_igmp_grec_get(igif *ifg, ptree *tree, uint32_t group)
{
    if (ifg == nullptr || !own_tree(ifg, tree)) return nullptr;
    mcast4_igmp_instance *igmp = ifg->instance;
    char t[16];
    ptree_node *n = ptree_node_get(tree, key_of(group), kKeyBits);
    if (n == nullptr) {
        IGMP_TIB(igmp, "Group Rec Get TIB", "Failed to get P-Trie node for I=%s,G=%s", ifname(ifg),
                 igmp_addr_text(group, t));
        return nullptr;
    }
    if (n->info != nullptr) {
        // The record already owns one lock on this node, so the one just taken is surplus. Keeping
        // it would pin the node after the record's deletion.
        ptree_unlock_node(n);
        return static_cast<mcast4_igmp_grec *>(n->info);
    }
    const char *label = "Group Rec Create";
    auto *g = static_cast<mcast4_igmp_grec *>(mfh_pool_calloc(&grec_pool));
    g->igif = ifg;
    g->group = group;
    g->created = pal_uptime_seconds();
    g->state = IGMP_FSM_INCLUDE;
    // TIB-A and TIB-B are made with their first source (mcast4_igmp_srec_get): most records
    // (every IGMPv2 one) never hold one.
    g->timer_value = ifg->gmi;
    // Done before anything is counted or linked, so a failure has only the memory and the node
    // lock to give back.
    if (int r = mcast4_igmp_grec_update_compat_mode(g); r < 0) {
        IGMP_TIB(igmp, label, "Update Compat-Mode Failed(%d)", r);
        grec_free(g);
        ptree_unlock_node(n);
        IGMP_TIB(igmp, label, "Failed to create Group-Rec for I=%s,G=%s", ifname(ifg),
                 igmp_addr_text(group, t));
        return nullptr;
    }
    if (counts(ifg)) {
        // Remembers that this record went into the counters. Deletion looks at this mark and not
        // at the interface's mode again, which may have changed in between.
        g->counted = 1;
        ifg->group_count++;
        // A record on an L2 member is counted twice at interface level, once on the member and
        // once on its owner, but only once in the instance total.
        if ((ifg->oper & IGIF_OPER_MODE) == IGIF_OPER_L2 && ifg->owner) ifg->owner->group_count++;
        if (igmp) igmp->global_count++;
    }
    n->info = g;  // the node keeps the get's lock as the record's reference
    g->node = n;
    // Comes after g->node is set, because the side is read from the node's tree, and before the
    // member count below, which is taken from the index.
    holder_add(g);
    if (mcast4_igmp_l2_svc_registered(igmp)) mcast4_igmp_grec_update_igr_isr_count(g);
    return g;
}

mcast4_igmp_grec *mcast4_igmp_igr_grec_get(igif *ifg, uint32_t group)
{
    return ifg ? mcast4_igmp_grec_get(ifg, ifg->groups, group) : nullptr;
}

// Must run while tib_a and tib_b are still set. A slot may point at one of those sets, and the
// comparison with them is what keeps the set from being destroyed here while the record still uses
// it.
void rexmit_tib_delete(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->rx == nullptr) return;
    mcast4_igmp_grec_rx *rx = grec->rx;
    for (int i = 0; i < 3; i++) {
        ptree *t = rx->rexmit_tib[i];
        rx->rexmit_tib[i] = nullptr;
        rx->rexmit_count[i] = 0;
        if (t == nullptr) continue;
        // A retransmission list that is TIB-A or TIB-B itself belongs to that set.
        if (t == grec->tib_a || t == grec->tib_b) continue;
        bool again = false;
        for (int k = 0; k < i; k++) again |= rx->rexmit_tib[k] == t;
        if (!again) srec_tree_free(t);
    }
}

// Takes the record out of service: sets, timers, node, index, counters. The memory is freed only
// if igr_isr_count is 0; otherwise the record is parked on the interface's zombies list until the
// last member lets go. Either way the caller must not use the pointer afterwards.
int mcast4_igmp_grec_delete(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr || grec->igif->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Group Rec Del";
    // Looked up at the start because it needs grec->group, and the record may already be freed
    // when the host-side count is refreshed at the end.
    mcast4_igmp_grec *host = nullptr;
    if (mcast4_igmp_l2_svc_registered(igmp) && ifg->owner)
        host = mcast4_igmp_hst_grec_lookup(ifg->owner, grec->group);
    if (igmp->debug & IGMP_DEBUG_TIB) zlog_info(igmp->lib_globals, " Inside rexmit_tib_delete ");
    rexmit_tib_delete(grec);
    // The source records point back to this group record and use its interface while being
    // deleted, so the sets go before the record does. The counts are then reset in one go.
    srec_tree_free(grec->tib_a);
    srec_tree_free(grec->tib_b);
    grec->tib_a = grec->tib_b = nullptr;
    grec->count_a = grec->count_b = 0;
    mcast4_igmp_src_flags_grec_gone(grec);
    mcast4_igmp_grec_timer_stop(grec);
    // Reads grec->rx directly, so a record that never had an rx part does not get one just to be
    // deleted.
    if (mcast4_igmp_grec_rx *rx = grec->rx) {
        cancel(rx->t_v1_host);
        cancel(rx->t_v2_host);
        cancel(rx->t_grp_query);
        cancel(rx->t_grp_src_query);
        cancel(rx->t_join_report);
    }
    char t[16];
    IGMP_TIB(igmp, label, "%s G=%s", ifname(ifg), igmp_addr_text(grec->group, t));
    if (grec->node) {
        // Index first, as it needs the node to tell the side. Then info is cleared so lookups no
        // longer find the record, and the lock kept since creation is released, after which the
        // node may vanish.
        holder_remove(grec);
        grec->node->info = nullptr;
        ptree_unlock_node(grec->node);
        grec->node = nullptr;
    }
    if (grec->counted) {
        // Each counter is tested before it is lowered, so none can wrap below zero.
        if (ifg->group_count) ifg->group_count--;
        if ((ifg->oper & IGIF_OPER_MODE) == IGIF_OPER_L2 && ifg->owner && ifg->owner->group_count)
            ifg->owner->group_count--;
        if (igmp->global_count) igmp->global_count--;
        grec->counted = 0;
    }
    if (grec->igr_isr_count != 0) {
        // Members still hold the group, for example igr_isr_count 2.
        // mcast4_igmp_grec_update_igr_isr_count recounts parked records and frees this one when
        // the count reaches 0.
        grec->deleted = 1;
        list_append(mcast4_igmp_if_list(ifg->zombies), grec);
    } else {
        grec_free(grec);
    }
    // The deleted record has left the holder index by now, so the recount no longer includes it.
    if (host != nullptr) mcast4_igmp_grec_update_igr_isr_count(host);
    return 0;
}

// Looks at TIB-A only. A source counts if it has at least one of the mask's bits, and it counts
// once however many of them match.
uint16_t mcast4_igmp_grec_source_count(const mcast4_igmp_grec *grec, uint16_t mask)
{
    if (grec == nullptr) return 0;
    uint16_t n = 0;
    for (ptree_node *p = ptree_top(grec->tib_a); p; p = ptree_next(p))
        if (p->info && (static_cast<mcast4_igmp_srec *>(p->info)->flags & mask)) n++;
    return n;
}

void mcast4_igmp_grec_static_unset(mcast4_igmp_grec *grec, uint32_t kind)
{
    if (grec == nullptr) return;
    switch (kind) {
        case 1:
            grec->flags &= ~IGMP_GREC_STATIC_K1;
            break;
        case 2:
            grec->flags &= ~IGMP_GREC_STATIC_K2;
            break;
        case 4:
            grec->flags &= ~IGMP_GREC_STATIC_K4;
            break;
        // Kinds 3 and 5 are carried by individual sources, so the group's flag stays as long as
        // one TIB-A source still has it. The source's own flag has to be cleared first: with two
        // such sources, the first unset leaves the group flag and the second removes it.
        case 3:
            if (mcast4_igmp_grec_source_count(grec, IGMP_SREC_STATIC_K3) == 0)
                grec->flags &= ~IGMP_GREC_STATIC_K3;
            break;
        case 5:
            if (mcast4_igmp_grec_source_count(grec, IGMP_SREC_STATIC_K5) == 0)
                grec->flags &= ~IGMP_GREC_STATIC_K5;
            break;
        default:
            break;
    }
    // The general static flag lasts as long as one of the kinds is left.
    if (!(grec->flags & IGMP_GREC_STATIC_KINDS)) grec->flags &= ~IGMP_GREC_STATIC;
}

// Picks the mode from the configured version and the running older-host timers. Has to be called
// again when one of those timers starts or ends, since nothing here follows them.
int mcast4_igmp_grec_update_compat_mode(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    uint32_t bit;
    switch (grec->igif->cfg->version) {
        case 1:
            bit = IGMP_GREC_V1;
            break;
        case 2:
            bit = igmp_rx_of(grec).t_v1_host ? IGMP_GREC_V1 : IGMP_GREC_V2;
            break;
        case 3:
            // The oldest version wins. On a version 3 interface with both timers running the group
            // is V1; with only t_v2_host it is V2; with neither it is V3.
            bit = igmp_rx_of(grec).t_v1_host   ? IGMP_GREC_V1
                  : igmp_rx_of(grec).t_v2_host ? IGMP_GREC_V2
                                               : IGMP_GREC_V3;
            break;
        default:
            return IGMP_ERR_DOOM;
    }
    // The previous mode's bits are cleared first, so modes do not pile up. An unknown version
    // returned earlier and left the flags alone.
    grec->flags = (grec->flags & ~IGMP_GREC_COMPAT) | bit;
    return 0;
}

// Recounts how many members hold the group instead of adding or subtracting one, so repeated calls
// do no harm. The holder index has to be updated before the call. The result goes to the owner's
// host-side record or, on an interface without an owner but with all the 0x3200 bits, to the
// record itself.
void mcast4_igmp_grec_update_igr_isr_count(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr) return;
    igif *ifg = grec->igif;
    igif *host_if = nullptr;
    mcast4_igmp_grec *target = nullptr;
    if (ifg->owner != nullptr) {
        host_if = ifg->owner;
        target = mcast4_igmp_hst_grec_lookup(host_if, grec->group);
    } else if ((ifg->oper & 0x3200u) == 0x3200u) {
        host_if = ifg;
        target = grec;
    }
    if (host_if == nullptr) return;
    if (target != nullptr) target->igr_isr_count = members_holding(host_if, grec->group);
    // Records taken out of the tree while members still held the group go with the last one.
    for (list_node *n = host_if->zombies->head, *next; n; n = next) {
        // Saved beforehand because the node may be removed from the list below.
        next = n->next;
        auto *z = static_cast<mcast4_igmp_grec *>(n->data);
        if (z->group != grec->group) continue;
        z->igr_isr_count = members_holding(host_if, z->group);
        // The record passed in is spared even at count 0, as the caller is still working with it.
        if (z->igr_isr_count == 0 && z != grec) {
            list_remove_node(host_if->zombies, n);
            grec_free(z);
        }
    }
}

// ---- local membership ----

int mcast4_igmp_grec_lmem_update(mcast4_igmp_grec *grec)
{
    // Reports the group's state and sources in up to two ways: into the owner's host-side record,
    // and to the registered services. An unset state is refused before anything is allocated. The
    // source list belongs to this function and is freed at its end.
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    char t[16];
    const char *label = "Send G-Rec LMEM Update";
    IGMP_FSM(igmp, label, "called for %s on %s", igmp_addr_text(grec->group, t), ifname(ifg));
    if (grec->state != IGMP_FSM_INCLUDE && grec->state != IGMP_FSM_EXCLUDE) return IGMP_ERR_DOOM;

    mcast4_igmp_src_list *sl = nullptr;
    uint16_t count = 0;
    if (grec->count_a || grec->count_b) {
        // Include mode reports the sources of TIB-A, Exclude mode those of TIB-B. In Exclude mode
        // with count_a 2 and count_b 0 a list is built, but with no entries.
        bool incl = grec->state == IGMP_FSM_INCLUDE;
        uint16_t want = incl ? grec->count_a : grec->count_b;
        // Room for the sources plus four words: 3 sources give (3 + 4) * 4 = 28 bytes.
        size_t size = (size_t{want} + 4) * 4;
        sl = static_cast<mcast4_igmp_src_list *>(mfh_malloc(MTYPE_IGMP_SLIST, size));
        if (sl == nullptr) {
            IGMP_LIMITED(ZLOG_ERRORS, igmp, "[IGMP-FSM]", label,
                         "Cannot allocate memory (%d) @ %s:%d", static_cast<int>(size), __FILE__,
                         __LINE__);
            return IGMP_ERR_OOM;
        }
        memset(sl, 0, size);
        for (ptree_node *n = ptree_top(incl ? grec->tib_a : grec->tib_b); n; n = ptree_next(n)) {
            if (n->info == nullptr) continue;
            // The array was sized from the stored count, so the walk stops storing there even if
            // the tree held more records. sl->count is what was really copied.
            if (count < want)
                sl->sources[count++] =
                    mcast4_igmp_srec_addr(static_cast<mcast4_igmp_srec *>(n->info));
        }
        sl->count = count;
    }

    uint32_t cfg = ifg->cfg->config;
    bool snooping = ifg->oper & IGIF_OPER_SNOOPING;
    bool l3 = ifg->oper & IGIF_OPER_L3;
    bool mproxy = cfg & IGIF_CONF_MROUTE_PROXY;
    bool psvc = cfg & IGIF_CONF_PROXY_SERVICE;
    bool notify, consolidate;
    // Plain snooping does both. Otherwise multicast proxying consolidates and suppresses the
    // callbacks, and a proxy service suppresses them too. With snooping plus L3 the callbacks
    // further need the outside bit and a nonzero address. A plain L3 interface with neither proxy
    // setting only notifies.
    if (snooping && !l3) {
        notify = consolidate = true;
    } else if (snooping) {
        consolidate = mproxy;
        notify = !mproxy && !psvc && (ifg->oper & IGIF_OPER_OUTSIDE) && ifg->address;
    } else {
        consolidate = mproxy;
        notify = !mproxy && !psvc;
    }
    if (snooping) grec->flags &= ~IGMP_GREC_DIRTY;

    int ret = 0;
    if (consolidate) {
        const char *clabel = "IF Consol MShip";
        igif *owner = ifg->owner;
        // A missing, unsuitable or inactive owner is logged and consolidation skipped, but ret
        // stays 0 and the service loop below still runs.
        if (igmp == nullptr || owner == nullptr) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-EVENTS]", clabel,
                         "Host-side interface for %s NOT FOUND!", ifname(ifg));
        } else if (!(owner->cfg->config & IGIF_CONF_PROXY_SERVICE) &&
                   !(owner->oper & IGIF_OPER_SNOOPING)) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-EVENTS]", clabel,
                         "Proxy-Svc/Snooping not config'd on Host-side IF %s!", ifname(owner));
        } else if (!(owner->oper & IGIF_OPER_ACTIVE)) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-EVENTS]", clabel, " Host-side IF %s! Down",
                         ifname(owner));
        } else {
            // Creates the host-side record if this is the first member to report the group.
            mcast4_igmp_grec *h = mcast4_igmp_grec_get(owner, owner->host_groups, grec->group);
            if (h == nullptr) {
                IGMP_LIMITED(ZLOG_ERRORS, igmp, "[IGMP-DECODE]", clabel,
                             "Failed to 'get' Group-Rec!");
                IGMP_FSM(igmp, clabel, "Host Consol MShip Failed for %s on %s",
                         igmp_addr_text(grec->group, t), ifname(ifg));
            } else {
                h->last_reporter = grec->last_reporter;
                // oper 0x10000 (host side following compatibility changes): no operation of
                // this system sets it.
                if (owner->oper & IGIF_OPER_HOST_FOLLOWS)
                    mcast4_igmp_hst_igif_update_compat_mode(owner, h, grec);
                int r = mcast4_igmp_hst_igr_fsm_process_event(h, grec->state, sl);
                if (r < 0)
                    IGMP_DECODE(igmp, clabel, "%s Host-side FSM Failed(%d)! for %s %s",
                                ifname(owner), r, ifname(ifg), igmp_addr_text(grec->group, t));
                ret = r;
            }
        }
        if (ifg->parent) mcast4_igmp_if_host_src_flags_refresh(ifg->parent, grec->group);
    }

    if (igmp != nullptr)
        for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
            auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
            if (!mcast4_igmp_if_svc_match(ifg, reg->type)) continue;
            IGMP_FSM(igmp, label, "G=%s on %s, mode %u, %u sources", igmp_addr_text(grec->group, t),
                     ifname(ifg), grec->state, count);
            // The trace above is written for each matching service, even when the callback is then
            // held back by the mode, a missing handler or the record's no-notify flag.
            if (!notify || reg->lmem == nullptr || (grec->flags2 & IGMP_GREC2_NO_LMEM)) continue;
            // The service gets a null source pointer when the count is 0, and otherwise a pointer
            // into sl, which is freed below; the array is valid only during the call.
            int r = reg->lmem(reg->owner, ifg->ifp, ifg->su_id, grec->state, grec->group, kKeyBits,
                              count, count ? sl->sources : nullptr);
            if (r < 0)
                IGMP_FSM(igmp, label, "Lmem-Update callback failed for %s on %s",
                         igmp_addr_text(grec->group, t), ifname(ifg));
            // The last callback made decides the return value and replaces the consolidation
            // result. An error from one service does not keep the others from being told.
            ret = r;
        }
    free(sl);
    return ret;
}

void mcast4_igmp_grec_dump(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr) return;
    mcast4_igmp_instance *igmp = grec->igif->instance;
    // Nothing is formatted unless event debugging is on.
    if (igmp == nullptr || !(igmp->debug & IGMP_DEBUG_EVENTS)) return;
    const char *label = "dump";
    char t[16];
    IGMP_EVENTS(igmp, label, "%s %s %s lock:%d", "Group:", ifname(grec->igif),
                igmp_addr_text(grec->group, t),
                grec->node ? static_cast<int>(grec->node->lock) : 0);
    const char *mode = grec->state == 0   ? "Invalid"
                       : grec->state == 1 ? "Include"
                       : grec->state == 2 ? "Exclude"
                                          : "Unkown";
    IGMP_EVENTS(igmp, label, "%s%s", "Group mode:", mode);
    // The remaining time is printed only if the timer runs and the group was learned dynamically
    // or joined from the L3 side.
    if (mcast4_igmp_grec_timer_running(grec) &&
        ((grec->flags & IGMP_GREC_DYNAMIC) || (grec->flags2 & IGMP_GREC2_L3_JOIN))) {
        char left[16];
        snprintf(left, sizeof left, "%d", mcast4_igmp_grec_timer_left(grec));
        IGMP_EVENTS(igmp, label, "Expires: %s", left);
    }
    if (grec->flags & IGMP_GREC_STATIC) IGMP_EVENTS(igmp, label, "%s", "Static");
    IGMP_EVENTS(igmp, label, "%-16s%s", "Last reporter:", igmp_addr_text(grec->last_reporter, t));
    if (grec->count_a == 0 && grec->count_b == 0) {
        IGMP_EVENTS(igmp, label, "Source list is empty");
        return;
    }
    const struct {
        const char *name;
        ptree *tree;
        uint16_t count;
    } sets[2] = {{"Include", grec->tib_a, grec->count_a}, {"Exclude", grec->tib_b, grec->count_b}};
    for (const auto &s : sets) {
        IGMP_EVENTS(igmp, label, "%s Source List : [Count:%d]", s.name, s.count);
        for (ptree_node *n = ptree_top(s.tree); n; n = ptree_next(n)) {
            uint32_t a;
            memcpy(&a, n->key, 4);
            // The address comes from the node's key, so a node without a record can be shown too.
            // Such a node is printed with its lock count only at full key length; shorter ones
            // merely join branches of the tree.
            if (n->info)
                IGMP_EVENTS(igmp, label, "%-16s", igmp_addr_text(a, t));
            else if (n->key_len == kKeyBits)
                IGMP_EVENTS(igmp, label, "%-16s - NULL lock %d", igmp_addr_text(a, t),
                            static_cast<int>(n->lock));
        }
    }
}

// ---- source records ----

int mcast4_igmp_srec_create(mcast4_igmp_grec *grec, mcast4_igmp_srec **out)
{
    // Makes a record that is not yet in any set. Linking it to a node and raising the set's count
    // is left to mcast4_igmp_srec_get. The timer value starts as the group's.
    if (grec == nullptr) return IGMP_ERR_MALFORMED_ARG;
    auto *s =
        static_cast<mcast4_igmp_srec *>(mfh_malloc(MTYPE_IGMP_SREC, sizeof(mcast4_igmp_srec)));
    if (s == nullptr) {
        IGMP_TIB(grec->igif ? grec->igif->instance : nullptr, "Source Rec Create",
                 "Cannot allocate memory (%d) @ %s:%d", static_cast<int>(sizeof *s), __FILE__,
                 __LINE__);
        return IGMP_ERR_OOM;
    }
    *s = {};
    s->grec = grec;
    s->timer_value = static_cast<uint16_t>(grec->timer_value);
    s->created = pal_uptime_seconds();
    if (out) *out = s;
    return 0;
}

mcast4_igmp_srec *mcast4_igmp_srec_lookup(mcast4_igmp_grec *grec, int which, uint32_t source)
{
    if (grec == nullptr) return nullptr;
    // 1 selects TIB-A, other values TIB-B. A set that was never created simply has no such source.
    ptree *tree = which == 1 ? grec->tib_a : grec->tib_b;
    if (tree == nullptr) return nullptr;
    ptree_node *n = ptree_node_lookup(tree, key_of(source), kKeyBits);
    if (n == nullptr) return nullptr;
    auto *s = static_cast<mcast4_igmp_srec *>(n->info);
    ptree_unlock_node(n);
    return s;
}

mcast4_igmp_srec *mcast4_igmp_srec_get(mcast4_igmp_grec *grec, int which, uint32_t source)
{
    if (grec == nullptr) return nullptr;
    mcast4_igmp_instance *igmp = grec->igif ? grec->igif->instance : nullptr;
    const char *label = "Source Rec Get";
    // A reference to the record's own field, so the tree created below is stored in the group
    // record and not just in a local.
    ptree *&slot = which == 1 ? grec->tib_a : grec->tib_b;
    // A live record makes its set with the first source; a deleted one has none.
    if (slot == nullptr && grec->node != nullptr && !grec->deleted) slot = ptree_create(kKeyBits);
    ptree *tree = slot;
    char s1[16], s2[16];
    ptree_node *n = tree ? ptree_node_get(tree, key_of(source), kKeyBits) : nullptr;
    if (n == nullptr) {
        IGMP_TIB(igmp, label, "Failed to get P-Trie node for %s on I=%s,G=%s,TIB-%s",
                 igmp_addr_text(source, s1), ifname(grec->igif), igmp_addr_text(grec->group, s2),
                 which == 1 ? "A" : "B");
        return nullptr;
    }
    if (n->info != nullptr) {
        // As with group records, an existing source already has its lock on the node, so the extra
        // one is returned.
        ptree_unlock_node(n);
        return static_cast<mcast4_igmp_srec *>(n->info);
    }
    mcast4_igmp_srec *s = nullptr;
    if (mcast4_igmp_srec_create(grec, &s) != 0) {
        ptree_unlock_node(n);
        IGMP_TIB(igmp, label, "Failed to create Src node for %s on I=%s,G=%s,TIB-%s",
                 igmp_addr_text(source, s1), ifname(grec->igif), igmp_addr_text(grec->group, s2),
                 which == 1 ? "A" : "B");
        return nullptr;
    }
    // The lock from ptree_node_get is not released on this path; it becomes the record's own and
    // is dropped by mcast4_igmp_srec_delete.
    n->info = s;
    s->node = n;
    if (which)
        grec->count_a++;
    else
        grec->count_b++;
    mcast4_igmp_src_flags_host_changed(grec);
    return s;
}

int mcast4_igmp_srec_delete(mcast4_igmp_srec *srec)
{
    if (srec == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // Comes first, while the record is still linked to its group and node. The address in the
    // trace below likewise needs the node.
    if (srec->counted_flags) mcast4_igmp_src_flags_srec_gone(srec);
    cancel(srec->t_source);
    mcast4_igmp_instance *igmp =
        srec->grec && srec->grec->igif ? srec->grec->igif->instance : nullptr;
    char t[16];
    IGMP_TIB(igmp, "Source Rec Del", "%s S=%s", ifname(srec->grec ? srec->grec->igif : nullptr),
             igmp_addr_text(mcast4_igmp_srec_addr(srec), t));
    if (srec->node) {
        // Clearing info before the unlock keeps the node from pointing at freed memory if it stays
        // in the tree. count_a and count_b are not touched in this function.
        srec->node->info = nullptr;
        ptree_unlock_node(srec->node);
    }
    free(srec);
    return 0;
}

// Answers 1 to forward and 0 not to. An Include group forwards only sources listed in TIB-A, an
// Exclude group all but those in TIB-B, so with one source in TIB-B that one gives 0 and the rest
// 1. An unknown group gives 0. Only presence in the set counts; source timers are not looked at.
int mcast4_igmp_srec_forwarding_check(igif *ifg, uint32_t group, uint32_t source)
{
    mcast4_igmp_grec *g = mcast4_igmp_igr_grec_lookup(ifg, group);
    if (g == nullptr) return 0;
    if (g->state == IGMP_FSM_INCLUDE) return mcast4_igmp_srec_lookup(g, 1, source) ? 1 : 0;
    if (g->state == IGMP_FSM_EXCLUDE) return mcast4_igmp_srec_lookup(g, 0, source) ? 0 : 1;
    return 0;
}
