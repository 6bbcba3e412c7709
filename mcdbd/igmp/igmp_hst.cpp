// The host-side state machine: a VLAN record's host-side group records merge what its ports'
// router-side records hold (RFC 3376 section 3.2) and report each change upstream to the router
// ports as IGMPv3 state-change records (or their IGMPv1/v2 forms), with retransmission lists.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

constexpr uint32_t kKeyBits = 32;

// Addresses are kept in network byte order, so their bytes in memory already form the trie key,
// most significant byte first. The result points into the caller's variable and is good only while
// that variable lives.
const uint8_t *key_of(const uint32_t &addr)
{
    return reinterpret_cast<const uint8_t *>(&addr);
}

std::vector<mcast4_igmp_srec *> sources_of(ptree *tree)
{
    // A snapshot taken before anything is touched, so callers such as del_all and q_free can
    // delete the records while they loop. Nodes without info carry no record and are left out.
    std::vector<mcast4_igmp_srec *> out;
    for (ptree_node *n = ptree_top(tree); n; n = ptree_next(n))
        if (n->info) out.push_back(static_cast<mcast4_igmp_srec *>(n->info));
    return out;
}

// The addresses of a set in key order (most significant byte first), as its walk gives them.
std::vector<uint32_t> addrs_of(ptree *tree)
{
    std::vector<uint32_t> out;
    for (ptree_node *n = ptree_top(tree); n; n = ptree_next(n))
        if (n->info) out.push_back(mcast4_igmp_srec_addr(static_cast<mcast4_igmp_srec *>(n->info)));
    return out;
}

// a before b in key order.
bool key_before(uint32_t a, uint32_t b)
{
    return ntohl(a) < ntohl(b);
}

// Keeps those of v (in key order) that tree holds (held true) or does not hold (held false): one
// walk of the set beside them in place of a lookup each. Nothing changes the set meanwhile, so
// the walk takes no node locks.
void filter_by(std::vector<uint32_t> &v, ptree *tree, bool held)
{
    // k is the write position of an in-place compaction. It never passes the element being read,
    // so storing to v[k] inside the loop is sound.
    size_t k = 0;
    // A null tree counts as an empty set: with held true v ends up empty, with held false it stays
    // as it was.
    ptree_node *n = tree ? tree->top : nullptr;
    uint32_t key = 0;
    for (uint32_t a : v) {
        // n is not reset between addresses, since both sides ascend. With v = {1,3,5} and a tree
        // of {3,4}, held true leaves {3} and held false leaves {1,5}.
        for (; n != nullptr; n = trie_preorder_next(n)) {
            if (n->info == nullptr) continue;
            memcpy(&key, n->key, 4);
            if (!key_before(key, a)) break;
        }
        // key keeps its last value once the walk has run out, so n has to be tested before key
        // means anything.
        if ((n != nullptr && key == a) == held) v[k++] = a;
    }
    v.resize(k);
}

bool holds(ptree *tree, uint32_t addr)
{
    // A missing tree, a missing node and a node without a record all count as not held. The node
    // comes back locked from the lookup, so info is read first and the lock is then given up.
    if (tree == nullptr) return false;
    ptree_node *n = ptree_node_lookup(tree, key_of(addr), kKeyBits);
    if (n == nullptr) return false;
    bool found = n->info != nullptr;
    ptree_unlock_node(n);
    return found;
}

// ---- temporary source sets (reports and their retransmission lists) ----

bool q_add(mcast4_igmp_grec *g, ptree *q, uint32_t addr, uint16_t *count)
{
    // True means addr is in q on return, whether it was added now or was there before; only a new
    // entry raises count. The node lock taken here is released on the paths that add nothing and
    // is kept for as long as the new record sits on the node.
    ptree_node *n = ptree_node_get(q, key_of(addr), kKeyBits);
    if (n == nullptr) return false;
    if (n->info != nullptr) {
        ptree_unlock_node(n);
        return true;
    }
    mcast4_igmp_srec *s = nullptr;
    if (mcast4_igmp_srec_create(g, &s) != 0) {
        ptree_unlock_node(n);
        return false;
    }
    n->info = s;
    // The link is set both ways because records are later deleted through the record pointer
    // alone.
    s->node = n;
    if (count) (*count)++;
    return true;
}

void q_remove(ptree *q, uint32_t addr, uint16_t *count)
{
    // A null queue or an address that is not in it is a no-op. count drops only when a record was
    // really deleted, and it stops at 0.
    if (q == nullptr) return;
    ptree_node *n = ptree_node_lookup(q, key_of(addr), kKeyBits);
    if (n == nullptr) return;
    auto *s = static_cast<mcast4_igmp_srec *>(n->info);
    ptree_unlock_node(n);
    if (s == nullptr) return;
    mcast4_igmp_srec_delete(s);
    if (count && *count) (*count)--;
}

void q_free(ptree *q)
{
    // Null is accepted, so callers can hand over a queue they never had to create. The records go
    // before the tree that holds them.
    if (q == nullptr) return;
    for (mcast4_igmp_srec *s : sources_of(q)) mcast4_igmp_srec_delete(s);
    ptree_destroy(q);
}

// Retransmission list i set to none; a list not shared with the record's sets or another slot is
// freed.
void rexmit_clear(mcast4_igmp_grec *g, int i)
{
    ptree *t = igmp_rx(g)->rexmit_tib[i];
    // The slot is emptied before the sharing test below, which looks at all three slots; otherwise
    // the list would always be found in its own slot and never freed.
    igmp_rx(g)->rexmit_tib[i] = nullptr;
    igmp_rx(g)->rexmit_count[i] = 0;
    if (t == nullptr || t == g->tib_a || t == g->tib_b) return;
    for (int k = 0; k < 3; k++)
        if (igmp_rx(g)->rexmit_tib[k] == t) return;
    q_free(t);
}

// ---- one event ----

struct hev {
    // The host-side record the event acts on; its igif and that igif's instance are copied beside
    // it. Whoever builds a hev must have made sure that these pointers are not null.
    mcast4_igmp_grec *h;
    hst_igif *hif;
    mcast4_igmp_instance *igmp;
    // The sources that came with the event. It may be null, which n() treats as zero sources.
    mcast4_igmp_src_list *sl;
    const char *label;

    uint16_t n() const { return sl ? sl->count : 0; }
    // IGIF_OPER_MODE covers more than one bit, so the whole mask is compared; a plain non-zero
    // test would also accept an interface in just one mode.
    bool both_modes() const { return (hif->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE; }
};

// The dependents' records of the group that take part in the merge.
std::vector<mcast4_igmp_grec *> dependents(const hev &e)
{
    std::vector<mcast4_igmp_grec *> out;
    if (e.hif->members == nullptr) return out;
    // From the holder index: a member in both modes takes part with its host-side record, any
    // other with its router-side one. The merges are set operations: the order is free.
    for (int side = 0; side < 2; side++) {
        uint32_t held = 0;
        mcast4_igmp_grec *const *recs =
            mcast4_igmp_holders(e.igmp, side, e.hif->su_id, e.h->group, &held);
        for (uint32_t i = 0; i < held; i++) {
            mcast4_igmp_grec *r = recs[i];
            igif *d = r->igif;
            bool both = (d->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE;
            // Side 0 takes members that are not in both modes and side 1 those that are, so a
            // member never counts on both sides. Records of members with another owner and those
            // flagged IGMP_GREC_HOST_SKIP are dropped.
            if (d->owner != e.hif || both != (side == 1) || (r->flags & IGMP_GREC_HOST_SKIP))
                continue;
            out.push_back(r);
        }
    }
    return out;
}

// which selects the set: 1 for TIB-A (the Include sources), 0 for TIB-B (the Exclude sources). s
// must belong to that set, because the matching counter is lowered with it and nothing here checks
// it.
void del_src(mcast4_igmp_grec *g, mcast4_igmp_srec *s, int which)
{
    if (s == nullptr) return;
    mcast4_igmp_srec_delete(s);
    uint16_t &c = which == 1 ? g->count_a : g->count_b;
    if (c) c--;
}

void del_all(mcast4_igmp_grec *g, int which)
{
    // Deletes one by one through del_src so that the counter follows. The tree itself remains,
    // empty, ready to be filled again.
    for (mcast4_igmp_srec *s : sources_of(which == 1 ? g->tib_a : g->tib_b)) del_src(g, s, which);
}

// Does nothing unless the interface runs in both modes. A failure is logged and the event carries
// on.
void notify(const hev &e)
{
    if (!e.both_modes()) return;
    char t[16];
    if (mcast4_igmp_grec_lmem_update(e.h) < 0)
        IGMP_FSM(e.igmp, e.label, "Lmem-Update failed for %s on %s", igmp_addr_text(e.h->group, t),
                 ifname(e.hif));
}

// A null q asks for the whole group to be reprogrammed, otherwise only the sources in q are. q is
// only read here and stays with the caller.
void reprog(const hev &e, ptree *q)
{
    char t[16];
    if (mcast4_igmp_hst_mfc_reprog(e.h, q) < 0)
        IGMP_FSM(e.igmp, e.label, "%s MFC Reprog Failed", igmp_addr_text(e.h->group, t));
}

// A filter-mode change (CHANGE_TO_INCLUDE_MODE 3 or CHANGE_TO_EXCLUDE_MODE 4) of the current
// set: it supersedes the source-list changes still being retransmitted.
int send_mode_change(const hev &e, uint32_t type)
{
    mcast4_igmp_grec *h = e.h;
    // Lists, timer, report type and retransmission count are all set before the send, because the
    // report is made from the record alone. Callers must therefore have the record's state and
    // sets final by now.
    for (int i = 0; i < 3; i++) rexmit_clear(h, i);
    if (igmp_rx(h)->t_grp_src_query) thread_cancel(igmp_rx(h)->t_grp_src_query);
    // Cleared along with the cancel so that nobody later finds a pointer to a cancelled timer.
    igmp_rx(h)->t_grp_src_query = nullptr;
    igmp_rx(h)->report_type = type;
    igmp_rx(h)->grp_rexmit = e.hif->cfg->robustness;
    int r = mcast4_igmp_send_group_report(h);
    if (r < 0) IGMP_FSM(e.igmp, e.label, "Grp Report Send Failed(%d)!", r);
    return r;
}

// A source-list change (ALLOW_NEW_SOURCES 5 or BLOCK_OLD_SOURCES 6) of q; on success q becomes
// the retransmission list of its type (TIB 2 or 3) and its sources leave the other list, whose
// retransmission would now be wrong (RFC 3376 section 5.1). A failed send frees q.
int send_change(const hev &e, uint32_t type, ptree *q, uint16_t count)
{
    // q belongs to this function from here on: it is either freed or stored in the record, so
    // callers must finish their own use of it first. count has to be the number of sources in q.
    mcast4_igmp_grec *h = e.h;
    int slot = type == IGMP_V3_ALLOW_NEW_SOURCES ? 1 : 2;
    int other = type == IGMP_V3_ALLOW_NEW_SOURCES ? 2 : 1;
    igmp_rx(h)->report_type = type;
    igmp_rx(h)->grp_src_rexmit = e.hif->cfg->robustness;
    int r = mcast4_igmp_send_grp_src_report(h, q);
    if (r < 0) {
        IGMP_FSM(e.igmp, e.label, "Grp-Src Report Send Failed(%d)!", r);
        q_free(q);
        return r;
    }
    // The old list of this type is replaced only after a successful send; on failure it stays in
    // its slot.
    rexmit_clear(h, slot);
    igmp_rx(h)->rexmit_tib[slot] = q;
    igmp_rx(h)->rexmit_count[slot] = count;
    // For example, if a source waits in the BLOCK list and is now allowed, it is taken out of slot
    // 2 and slot 0, so that a later retransmission does not block it again. addrs_of gives a copy,
    // so the loop does not depend on the trees being changed.
    for (uint32_t a : addrs_of(q)) {
        q_remove(igmp_rx(h)->rexmit_tib[other], a, &igmp_rx(h)->rexmit_count[other]);
        q_remove(igmp_rx(h)->rexmit_tib[0], a, &igmp_rx(h)->rexmit_count[0]);
    }
    // A list emptied by the loop above is dropped, leaving a null slot in place of an empty tree.
    for (int i : {0, other})
        if (igmp_rx(h)->rexmit_tib[i] && igmp_rx(h)->rexmit_count[i] == 0) rexmit_clear(h, i);
    return r;
}

// The record left without any membership: CHANGE_TO_INCLUDE_MODE with no sources; when that
// cannot be sent nothing will retransmit it and the record goes.
int leave_all(const hev &e)
{
    mcast4_igmp_grec *h = e.h;
    // Both sets and the state are settled first, so that the notification, the forwarding update
    // and the report all see an empty Include record.
    del_all(h, 1);
    del_all(h, 0);
    mcast4_igmp_hst_state_change(h, IGMP_FSM_INCLUDE);
    notify(e);
    reprog(e, nullptr);
    int r = send_mode_change(e, 3);
    // After a negative result h no longer exists. Callers return the value at once and must not
    // touch the record again.
    if (r < 0) mcast4_igmp_grec_delete(h);
    return r;
}

// RFC 3376 section 3.2: the merged exclude set is the intersection of the Exclude dependents'
// sets (an empty one empties it) minus the union of the Include dependents' sets.
std::vector<uint32_t> exclude_merge(const std::vector<mcast4_igmp_grec *> &deps)
{
    // Example: Exclude {1,2,3}, Exclude {2,3,4} and Include {3} give {1,2,3}, then {2,3}, then
    // {2}. The result stays in key order, which filter_by and exclude_update need.
    std::vector<uint32_t> out;
    bool first = true;
    for (mcast4_igmp_grec *d : deps) {
        if (d->state != IGMP_FSM_EXCLUDE) continue;
        if (first) {
            out = addrs_of(d->tib_b);
            first = false;
        } else {
            filter_by(out, d->tib_b, true);
        }
        // Once the intersection is empty no later dependent can add to it, so the rest need not be
        // looked at.
        if (out.empty()) return out;
    }
    for (mcast4_igmp_grec *d : deps) {
        if (d->state == IGMP_FSM_INCLUDE) filter_by(out, d->tib_a, false);
        if (out.empty()) break;
    }
    return out;
}

// TIB-B becomes the merged exclude set; the sources no longer excluded are reported as
// ALLOW_NEW_SOURCES and the newly excluded ones as BLOCK_OLD_SOURCES.
int exclude_update(const hev &e, const std::vector<mcast4_igmp_grec *> &deps)
{
    mcast4_igmp_grec *h = e.h;
    std::vector<uint32_t> now = exclude_merge(deps);
    // The sources leaving TIB-B and those entering it, both in key order; a refresh that
    // changes nothing allocates nothing.
    std::vector<mcast4_igmp_srec *> gone;
    {
        // i only moves forward, since both sides are in key order. With TIB-B = {1,2} and a merged
        // set of {2,3}, gone becomes {1}; the filter below then cuts now to {3}, so 1 is allowed
        // and 3 blocked.
        size_t i = 0;
        for (mcast4_igmp_srec *s : sources_of(h->tib_b)) {
            uint32_t a = mcast4_igmp_srec_addr(s);
            while (i < now.size() && key_before(now[i], a)) i++;
            if (i == now.size() || now[i] != a) gone.push_back(s);
        }
    }
    // From here on now holds just the newcomers. This has to follow the loop above, which needs
    // the full merged set, and precede the deletions, which change TIB-B.
    filter_by(now, h->tib_b, false);
    ptree *allow = gone.empty() ? nullptr : ptree_create(kKeyBits);
    ptree *block = now.empty() ? nullptr : ptree_create(kKeyBits);
    // Both queues are obtained before the record is changed, so running out of memory here leaves
    // its sets and state as they were.
    if ((!gone.empty() && allow == nullptr) || (!now.empty() && block == nullptr)) {
        IGMP_ALWAYS(zlog_error, e.igmp, "[IGMP-TIB]", e.label, "P-Trie Init Failed %s:%d", __FILE__,
                    __LINE__);
        if (allow) ptree_destroy(allow);
        if (block) ptree_destroy(block);
        return IGMP_ERR_OOM;
    }
    uint16_t na = 0, nb = 0;
    int ret = 0;
    for (mcast4_igmp_srec *s : gone) {
        // The address is read into the queue before del_src, since s is gone afterwards.
        if (!q_add(h, allow, mcast4_igmp_srec_addr(s), &na)) ret = IGMP_ERR_OOM;
        del_src(h, s, 0);
    }
    for (uint32_t a : now) {
        if (!q_add(h, block, a, &nb)) ret = IGMP_ERR_OOM;
        if (mcast4_igmp_srec_get(h, 0, a) == nullptr) {
            char t[16];
            IGMP_LIMITED(ZLOG_WARNINGS, e.igmp, "[IGMP-TIB]", e.label,
                         "Failed to get Src-Rec for %s @ %s:%d", igmp_addr_text(a, t), __FILE__,
                         __LINE__);
            ret = IGMP_ERR_OOM;
        }
    }
    // An Exclude record keeps its sources in TIB-B alone, so whatever is left in TIB-A goes.
    del_all(h, 1);
    mcast4_igmp_hst_state_change(h, IGMP_FSM_EXCLUDE);
    reprog(e, nullptr);
    if (na || nb) notify(e);
    // Each queue is handed to send_change, or freed when it holds nothing. The two share no
    // address, so the second send takes nothing out of the retransmission list the first one has
    // just stored.
    if (na) {
        int r = send_change(e, 5, allow, na);
        if (ret == 0) ret = r;
    } else {
        q_free(allow);
    }
    if (nb) {
        int r = send_change(e, 6, block, nb);
        // The first error is kept: a later send result does not replace an earlier failure.
        if (ret == 0) ret = r;
    } else {
        q_free(block);
    }
    return ret;
}

// Host Include, event 1: sources no dependent holds any more are blocked; new ones allowed.
int include_on_include(const hev &e)
{
    mcast4_igmp_grec *h = e.h;
    std::vector<mcast4_igmp_grec *> deps = dependents(e);
    ptree *block = nullptr;
    uint16_t nb = 0;
    // Starts from all of TIB-A and strikes out what each dependent holds. With TIB-A = {1,2,3} and
    // dependents holding {1} and {3}, only 2 remains and is blocked.
    std::vector<uint32_t> unheld = addrs_of(h->tib_a);
    for (mcast4_igmp_grec *d : deps) {
        if (unheld.empty()) break;
        filter_by(unheld, d->tib_a, false);
    }
    for (uint32_t a : unheld) {
        mcast4_igmp_srec *s = mcast4_igmp_srec_lookup(h, 1, a);
        // The queue is created at the first source that needs it, so an event that blocks nothing
        // allocates no tree here.
        if (block == nullptr && (block = ptree_create(kKeyBits)) == nullptr) {
            IGMP_ALWAYS(zlog_error, e.igmp, "[IGMP-TIB]", e.label, "P-Trie Init Failed %s:%d",
                        __FILE__, __LINE__);
            IGMP_FSM(e.igmp, e.label, "Get Block TIB FAILED(%d)!", IGMP_ERR_OOM);
            return IGMP_ERR_OOM;
        }
        q_add(h, block, a, &nb);
        del_src(h, s, 1);
    }
    if (nb) {
        // Must come before send_change, which takes over block and may free it.
        reprog(e, block);
        send_change(e, 6, block, nb);
    } else if (block) {
        q_free(block);
    }

    // An event without sources may mean that the last member has gone. The check runs with collect
    // 0, so it only asks whether a dependent still holds anything and adds no sources to the
    // record.
    if (e.n() == 0) {
        int none_left = 1, no_exclude = 1;
        int r = mcast4_igmp_hst_preproc_incl_event(h, &none_left, &no_exclude, 0);
        if (r < 0) {
            IGMP_FSM(e.igmp, e.label, "INCL Preproc FAILED(%d)!", r);
            return r;
        }
        if (none_left) return leave_all(e);
    }

    ptree *allow = ptree_create(kKeyBits);
    if (allow == nullptr) return IGMP_ERR_OOM;
    uint16_t na = 0;
    for (uint16_t i = 0; i < e.n(); i++) {
        uint32_t a = e.sl->sources[i];
        // Skips sources that are already reported. It also absorbs duplicates in the list, because
        // the first occurrence has been put into TIB-A by the time the second is tested.
        if (holds(h->tib_a, a)) continue;
        q_add(h, allow, a, &na);
        if (mcast4_igmp_srec_get(h, 1, a) == nullptr) {
            char t[16];
            IGMP_LIMITED(ZLOG_WARNINGS, e.igmp, "[IGMP-TIB]", e.label,
                         "Failed to get Src-Rec for %s @ %s:%d", igmp_addr_text(a, t), __FILE__,
                         __LINE__);
        }
    }
    mcast4_igmp_hst_state_change(h, IGMP_FSM_INCLUDE);
    // nb counts too: the sources removed above changed the set even if no new one was allowed.
    if (na || nb) notify(e);
    if (na == 0) {
        reprog(e, nullptr);
        q_free(allow);
        return 0;
    }
    // Before the send for the same reason as with block: allow is given away by the next call.
    reprog(e, allow);
    return send_change(e, 5, allow, na);
}

// Host Include, event 2: the group goes to Exclude with the merged exclude set.
int exclude_on_include(const hev &e)
{
    mcast4_igmp_grec *h = e.h;
    std::vector<mcast4_igmp_grec *> deps = dependents(e);
    // TIB-B is filled from the dependents before the state changes and the report goes out, since
    // send_mode_change takes only the record and reports what it finds there.
    for (uint32_t a : exclude_merge(deps))
        if (mcast4_igmp_srec_get(h, 0, a) == nullptr) {
            char t[16];
            IGMP_LIMITED(ZLOG_WARNINGS, e.igmp, "[IGMP-TIB]", e.label,
                         "Failed to get Src-Rec for %s @ %s:%d", igmp_addr_text(a, t), __FILE__,
                         __LINE__);
        }
    del_all(h, 1);
    mcast4_igmp_hst_state_change(h, IGMP_FSM_EXCLUDE);
    reprog(e, nullptr);
    notify(e);
    return send_mode_change(e, 4);
}

// Host Exclude, event 1: back to Include when no dependent excludes any more; otherwise the
// exclude set is recomputed.
int include_on_exclude(const hev &e)
{
    mcast4_igmp_grec *h = e.h;
    int none_left = 1, no_exclude = 1;
    // With collect 1 the sources of the Include dependents are gathered into this record's TIB-A
    // while it is still in Exclude. If an Exclude dependent turns up, TIB-A is emptied again.
    int r = mcast4_igmp_hst_preproc_incl_event(h, &none_left, &no_exclude, 1);
    if (r < 0) {
        IGMP_FSM(e.igmp, e.label, "INCL Preproc FAILED(%d)!", r);
        return r;
    }
    if (none_left) return leave_all(e);
    // TIB-A already holds the union of the dependents' sources at this point, so switching over
    // only takes dropping TIB-B and changing the state.
    if (no_exclude) {
        del_all(h, 0);
        mcast4_igmp_hst_state_change(h, IGMP_FSM_INCLUDE);
        notify(e);
        reprog(e, nullptr);
        send_mode_change(e, 3);  // a failure is logged; the collected sources stay
        return 0;
    }
    return exclude_update(e, dependents(e));
}

}  // namespace

// Indexed by the record's state, so the order of the entries must match the values of the IGMP_FSM
// constants.
const mcast4_igmp_hst_fsm_fn mcast4_igmp_hst_igr_fsm_table[3] = {
    mcast4_igmp_hst_igr_fsm_action_invalid,
    mcast4_igmp_hst_igr_fsm_action_include,
    mcast4_igmp_hst_igr_fsm_action_exclude,
};

// For log text only. An unknown event still gets a string, so the result is never null.
const char *mcast4_igmp_hst_fsm_event_name(uint32_t event)
{
    switch (event) {
        case IGMP_HST_EV_INCLUDE:
            return "Include";
        case IGMP_HST_EV_EXCLUDE:
            return "Exclude";
        case IGMP_HST_EV_MFC_MSG:
            return "MFC Msg";
        case IGMP_HST_EV_CLEAR:
            return "Manual Clear";
        default:
            return "Invalid";
    }
}

int mcast4_igmp_hst_igr_fsm_process_event(mcast4_igmp_grec *grec, uint32_t event,
                                          mcast4_igmp_src_list *list)
{
    // The handlers in the table read grec->igif without a check of their own for Include and
    // Exclude, so null is stopped here.
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    char t[16];
    IGMP_FSM(grec->igif->instance, "Host Process Event", "I=%s, G=%s, State: %s, Event: %s",
             ifname(grec->igif), igmp_addr_text(grec->group, t),
             mcast4_igmp_fsm_state_name(grec->state), mcast4_igmp_hst_fsm_event_name(event));
    // A state beyond IGMP_FSM_EXCLUDE would index past the end of the table; it is mapped to
    // IGMP_FSM_INVALID, whose handler logs and aborts.
    uint32_t s =
        grec->state <= IGMP_FSM_EXCLUDE ? uint32_t{grec->state} : uint32_t{IGMP_FSM_INVALID};
    return mcast4_igmp_hst_igr_fsm_table[s](grec, event, list);
}

int mcast4_igmp_hst_state_change(mcast4_igmp_grec *grec, uint32_t state)
{
    // Only stores and logs the new state. It does not check the transition or touch the source
    // sets; filling and emptying those is up to the caller.
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    char t[16];
    IGMP_FSM(grec->igif->instance, "Host State Change", "G=%s on %s: %s -> %s",
             igmp_addr_text(grec->group, t), ifname(grec->igif),
             mcast4_igmp_fsm_state_name(grec->state), mcast4_igmp_fsm_state_name(state));
    grec->state = state;
    return 0;
}

int mcast4_igmp_hst_igr_fsm_action_invalid(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *)
{
    // A null record or interface is tolerated so that the error line is still written before the
    // process ends.
    mcast4_igmp_instance *igmp = grec && grec->igif ? grec->igif->instance : nullptr;
    IGMP_ALWAYS(zlog_error, igmp, "[IGMP-FSM]", "Host Act Invalid",
                "!!! State: INVALID Event: %s(%d)", mcast4_igmp_hst_fsm_event_name(event),
                static_cast<int>(event));
    // Host-side records are only ever Include or Exclude: reaching this is a broken record.
    abort();
}

int mcast4_igmp_hst_igr_fsm_action_include(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *list)
{
    hev e{grec, grec->igif, grec->igif->instance, list, "Host Act Include"};
    switch (event) {
        case IGMP_HST_EV_INCLUDE:
            return include_on_include(e);
        case IGMP_HST_EV_EXCLUDE:
            return exclude_on_include(e);
        case IGMP_HST_EV_MFC_MSG: {
            if (list == nullptr || list->count == 0) return IGMP_ERR_MALFORMED_ARG;
            uint32_t s = list->sources[0];
            // An empty TIB-A asks for the entry to be removed. Otherwise it is programmed, and a
            // source outside TIB-A gets an incoming interface but no outgoing ones.
            int r = mcast4_igmp_hst_mfc_prog(grec, s, mcast4_igmp_tree_empty(grec->tib_a),
                                             !holds(grec->tib_a, s));
            if (r < 0) IGMP_FSM(e.igmp, e.label, "MFC Prog Failed!");
            return r;
        }
        default:
            // Manual clear has no caller in this system.
            return 0;
    }
}

int mcast4_igmp_hst_igr_fsm_action_exclude(mcast4_igmp_grec *grec, uint32_t event,
                                           mcast4_igmp_src_list *list)
{
    hev e{grec, grec->igif, grec->igif->instance, list, "Host Act Exclude"};
    switch (event) {
        case IGMP_HST_EV_INCLUDE:
            return include_on_exclude(e);
        case IGMP_HST_EV_EXCLUDE:
            return exclude_update(e, dependents(e));
        case IGMP_HST_EV_MFC_MSG:
            if (list == nullptr || list->count == 0) return IGMP_ERR_MALFORMED_ARG;
            // The reverse of the Include case: here a source is left without outgoing interfaces
            // when it is in the set, as TIB-B lists what is excluded. Removal is never requested,
            // since an empty exclude set lets every source through.
            return mcast4_igmp_hst_mfc_prog(grec, list->sources[0], 0,
                                            holds(grec->tib_b, list->sources[0]));
        default:
            return 0;
    }
}

int mcast4_igmp_hst_preproc_incl_event(mcast4_igmp_grec *grec, int *none_left, int *no_exclude,
                                       int collect)
{
    if (grec == nullptr || grec->igif == nullptr || none_left == nullptr || no_exclude == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    // Answers two questions about the dependents: whether none of them wants anything, and whether
    // none is in Exclude. Dependents with Include {1} and Include {} give none_left 0 and
    // no_exclude 1. With collect set, the Include sources are also merged into the record's TIB-A.
    hev e{grec, grec->igif, grec->igif->instance, nullptr, "Host Preproc INCL Event"};
    *none_left = 1;
    *no_exclude = 1;
    for (mcast4_igmp_grec *d : dependents(e)) {
        if (d->state == IGMP_FSM_EXCLUDE) {
            *none_left = *no_exclude = 0;
            // One Exclude dependent settles both answers. The caller will then work from the
            // merged exclude set, so the sources collected so far are discarded.
            if (collect) del_all(grec, 1);
            break;
        }
        if (d->state != IGMP_FSM_INCLUDE || mcast4_igmp_tree_empty(d->tib_a)) continue;
        bool any = false;
        for (uint32_t a : addrs_of(d->tib_a)) {
            any = true;
            // Looking a source up this way also creates it, so one held by several dependents ends
            // up in TIB-A once. A failure is logged and the remaining sources are still collected.
            if (collect && mcast4_igmp_srec_get(grec, 1, a) == nullptr) {
                char t[16];
                IGMP_LIMITED(ZLOG_WARNINGS, e.igmp, "[IGMP-TIB]", e.label,
                             "Failed to get Src-Rec for %s @ %s:%d", igmp_addr_text(a, t), __FILE__,
                             __LINE__);
            }
        }
        if (any) *none_left = 0;
    }
    return 0;
}

int mcast4_igmp_hst_mfc_reprog(mcast4_igmp_grec *grec, ptree *srcs)
{
    if (grec == nullptr || grec->igif == nullptr || grec->igif->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    // Only a record whose forwarding was programmed; the L2 service never programs one.
    if (!(grec->flags & IGMP_GREC_MFC_PROG)) return 0;
    igif *hif = grec->igif;
    for (list_node *n = hif->instance->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (reg->mfc == nullptr || !mcast4_igmp_if_svc_match(hif, reg->type)) continue;
        // Null srcs makes one call per matching service with source 0, standing for the whole
        // group. A set makes one call per source, so an empty set makes none.
        if (srcs == nullptr) {
            reg->mfc(reg->owner, 1, 0, grec->group, 0, nullptr, 0, nullptr);
            continue;
        }
        for (uint32_t a : addrs_of(srcs))
            reg->mfc(reg->owner, 1, 0, grec->group, a, nullptr, 0, nullptr);
    }
    return 0;
}

int mcast4_igmp_hst_mfc_prog(mcast4_igmp_grec *grec, uint32_t source, int remove, int not_included)
{
    // Finds the incoming interface by its IGIF_OPER_MFC_IN mark, gathers the members that forward
    // the source, and hands both to every matching service. A removal passes neither.
    if (grec == nullptr || grec->igif == nullptr || grec->igif->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    hst_igif *hif = grec->igif;
    igif *in = nullptr;
    igif *marked = nullptr;  // the record carrying the mark that made `in` the incoming one
    list *out = nullptr;
    if (remove) {
        hif->oper &= ~IGIF_OPER_MFC_IN;
    } else {
        out = list_new();
        if (out == nullptr) return IGMP_ERR_OOM;
        if (hif->oper & IGIF_OPER_MFC_IN) in = marked = hif;
        // An interface qualifies as outgoing only if it is querier and its own records would
        // forward this source.
        auto forwards = [&](igif *x) {
            return (x->oper & IGIF_OPER_QUERIER) &&
                   mcast4_igmp_srec_forwarding_check(x, grec->group, source);
        };
        for (list_node *n = hif->members->head; n; n = n->next) {
            auto *d = static_cast<igif *>(n->data);
            if ((d->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE &&
                (d->cfg->config & IGIF_CONF_MROUTE_PROXY)) {
                // Such a member is judged by its own members one level down. The flag keeps d from
                // being listed twice when several of them want the source.
                bool listed = false;
                for (list_node *m = d->members->head; m; m = m->next) {
                    auto *e = static_cast<igif *>(m->data);
                    // The mark sits on the owner while the incoming interface is e, which is why
                    // the two are remembered separately; clearing it on e would leave the owner
                    // marked.
                    if (e->owner && (e->owner->oper & IGIF_OPER_MFC_IN)) {
                        in = e;
                        marked = e->owner;
                    } else if (!not_included && !listed && e != in && forwards(e)) {
                        list_append(out, d);
                        listed = true;
                    }
                }
            } else if (d->oper & IGIF_OPER_MFC_IN) {
                in = marked = d;
            } else if (!not_included && forwards(d)) {
                list_append(out, d);
            }
        }
        // Without a marked interface there is nothing to program: the list is released and the
        // record's IGMP_GREC_MFC_PROG flag stays as it was.
        if (in == nullptr) {
            list_free(out);
            return IGMP_ERR_NO_VALID_CONFIG;
        }
        // The mark serves one programming. Left set, it would name the same incoming interface for
        // the next source as well.
        marked->oper &= ~IGIF_OPER_MFC_IN;
    }
    for (list_node *n = hif->instance->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (reg->mfc == nullptr || !mcast4_igmp_if_svc_match(hif, reg->type)) continue;
        // The same list goes to each service and is freed after the loop, so a callback must not
        // hold on to it.
        reg->mfc(reg->owner, 0, remove ? 0 : 1, grec->group, source, in, in ? in->su_id : 0, out);
    }
    // This flag is what mcast4_igmp_hst_mfc_reprog tests before it calls any service.
    if (remove)
        grec->flags &= ~IGMP_GREC_MFC_PROG;
    else
        grec->flags |= IGMP_GREC_MFC_PROG;
    list_free_checked(out);
    return 0;
}

namespace {

// A record's compatibility: 1 (IGMPv1), 2 (IGMPv2) or 3 (anything else).
int compat_of(const mcast4_igmp_grec *g)
{
    // IGMPv1 wins if both flags are set. A lower number means an older version, which the
    // comparisons further down rely on.
    return (g->flags & IGMP_GREC_V1) ? 1 : (g->flags & IGMP_GREC_V2) ? 2 : 3;
}

// The dependents' records of the host-side record's group in the order of the members list.
std::vector<mcast4_igmp_grec *> dependents_in_order(mcast4_igmp_grec *h)
{
    hev e{h, h->igif, h->igif->instance, nullptr, nullptr};
    std::vector<mcast4_igmp_grec *> deps = dependents(e);
    // Unlike in the merges, order matters here: the first dependent with the lowest version
    // supplies the last reporter, so ties must fall the same way every time.
    std::sort(deps.begin(), deps.end(), [](const mcast4_igmp_grec *a, const mcast4_igmp_grec *b) {
        return a->igif->member_seq < b->igif->member_seq;
    });
    return deps;
}

}  // namespace

int mcast4_igmp_hst_igif_update_compat_mode(hst_igif *hif, mcast4_igmp_grec *hgrec,
                                            mcast4_igmp_grec *grec)
{
    if (hif == nullptr || hgrec == nullptr || hgrec->igif != hif || grec == nullptr ||
        hif->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    const char *label = "hst_igif update compat mode";
    mcast4_igmp_instance *igmp = hif->instance;
    std::vector<mcast4_igmp_grec *> deps = dependents_in_order(hgrec);
    int h = compat_of(hgrec);
    int g = compat_of(grec);
    if (grec->flags & IGMP_GREC_FROM_LEAVE) {
        // The flag is good for one call and is cleared even if the call then fails.
        grec->flags &= ~IGMP_GREC_FROM_LEAVE;
        if (g == 3) return IGMP_ERR_DOOM;
        int h_tmp = 0;
        // Looks for another dependent that still uses the leaver's version. If there is one the
        // group is still wanted at that version, and no leave is owed.
        for (mcast4_igmp_grec *d : deps)
            if (d != grec && compat_of(d) == g) {
                h_tmp = g;
                break;
            }
        IGMP_EVENTS(igmp, label, "LEAVE h:%d h_tmp:%d g:%d", h, h_tmp, g);
        if (h_tmp == 0) {
            hgrec->flags |= IGMP_GREC_COMPAT_OWED;
            mcast4_igmp_grec_compat_set(hgrec, static_cast<uint32_t>(g));
            hgrec->flags |= IGMP_GREC_LEAVE_OWED;
        }
        // This count is the number of IGMPv1 and IGMPv2 dependents, as set afresh further down;
        // the leaver was one of them. The result is 0, so mcast4_igmp_hst_igif_check_compat_mode
        // sends no report for a leave.
        if (hgrec->igr_isr_count) hgrec->igr_isr_count--;
        return 0;
    }
    int lowest = 0;
    mcast4_igmp_grec *found = nullptr;
    uint8_t older = 0;
    for (mcast4_igmp_grec *d : deps) {
        int c = compat_of(d);
        if (c != 3) older++;
        // The strict comparison keeps the first dependent on a tie. With versions 3, 2, 2 and the
        // host record at 3, older becomes 2, lowest 2 and found the first of the two; the record
        // then moves to 2 and 1 is returned.
        if (lowest == 0 || c < lowest) {
            lowest = c;
            found = d;
        }
    }
    hgrec->igr_isr_count = older;
    IGMP_EVENTS(igmp, label, "h:%d h_tmp:%d g:%d", h, lowest, g);
    if (lowest == h) return 0;
    mcast4_igmp_grec_compat_set(hgrec, static_cast<uint32_t>(lowest));
    // A report is owed only when the record drops to an older version. Moving to a newer one, or
    // having no dependents at all (lowest 0), changes the mode without owing one.
    if (lowest != 0 && lowest < h) {
        hgrec->flags |= IGMP_GREC_COMPAT_OWED;
        if (found) hgrec->last_reporter = found->last_reporter;
    }
    return 1;
}

int mcast4_igmp_hst_igif_check_compat_mode(igif *ifg, mcast4_igmp_grec *grec)
{
    if (ifg == nullptr || grec == nullptr || ifg->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    const char *label = "hst_igif check compat mode";
    mcast4_igmp_instance *igmp = ifg->instance;
    char t[16];
    IGMP_DECODE(igmp, label, "called");
    if (ifg->owner == nullptr) {
        IGMP_DECODE(igmp, label, "HST IGIF is NULL %s", igmp_addr_text(grec->group, t));
        return 0;
    }
    // Having no owner or no host-side record for the group is normal and gives 0, as there is then
    // no mode to adjust.
    mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(ifg->owner, grec->group);
    if (h == nullptr) {
        IGMP_DECODE(igmp, label, "lookup failed for hst_igr %s", igmp_addr_text(grec->group, t));
        return 0;
    }
    int r = mcast4_igmp_hst_igif_update_compat_mode(ifg->owner, h, grec);
    // Sends only if the mode really changed and a report is owed, and the send's result then
    // replaces the 1. Otherwise the caller gets 0, 1 or the error unchanged.
    if (r == 1 && (h->flags & IGMP_GREC_COMPAT_OWED)) return mcast4_igmp_send_compat_report(h);
    return r;
}
