// IGMP interface records: defaults, get and lookup, start, stop, delete and free, the update
// modes, the snooping association of ports with their VLAN record, derived intervals and the
// small flag helpers the state machines use.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"
#include "lib/base/pal_time.h"
#include "lib/base/pal_sock.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

constexpr mfh_memory_type MTYPE_IGMP_IF = 420;

// Clears the caller's pointer as well as cancelling, so a second cancel of the same timer does
// nothing and tests such as t_v1_querier in the compatibility update read the timer as not
// running.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

bool is_up(const igif *ifg)
{
    return ifg->ifp != nullptr && if_is_running(ifg->ifp);
}

bool is_vlan_if(const igif *ifg)
{
    return ifg->ifp != nullptr && ifg->ifp->hw_type == IF_HW_TYPE_VLAN;
}

// A bridge port's record: L2 snooping mode alone.
bool is_port(const igif *ifg)
{
    return (ifg->oper & IGIF_OPER_MODE) == IGIF_OPER_L2;
}

// True only when the L2 and L3 mode bits are both set: the kind of record that owns ports as
// members. A record with just one of the bits fails the comparison with the full mask.
bool is_snoop_l3(const igif *ifg)
{
    return (ifg->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE;
}

const char *if_name(const igif *ifg)
{
    return ifg && ifg->ifp ? ifg->ifp->name : "";
}

// A copy of a list's data pointers, so that the walk survives the list changing under it.
struct snapshot {
    // Holds the pointers only, not the records: it protects a walk from nodes being unlinked, but
    // a record freed during the walk would still be reached through the copy.
    void **items = nullptr;
    uint32_t count = 0;
    explicit snapshot(list *l)
    {
        if (l == nullptr || l->count == 0) return;
        items = static_cast<void **>(mfh_malloc(MTYPE_IGMP_IF, l->count * sizeof(void *)));
        // Bounded by both the node chain and the recorded count, so the array cannot overrun even
        // if the two disagree; count ends as the number really copied.
        for (list_node *n = l->head; n && count < l->count; n = n->next) items[count++] = n->data;
    }
    ~snapshot() { free(items); }
    snapshot(const snapshot &) = delete;
    snapshot &operator=(const snapshot &) = delete;
};

// Whether the assoc_ifs of a configuration names the interface.
bool assoc_has(const igif_config *c, const interface *ifp)
{
    if (c->assoc_ifs == nullptr) return false;
    // Reads the first pointer of each entry as the interface, so an association entry has to begin
    // with its interface pointer. Other places here view the same entries as igif_assoc_entry.
    for (list_node *n = c->assoc_ifs->head; n; n = n->next)
        if (n->data && *static_cast<interface **>(n->data) == ifp) return true;
    return false;
}

// Meant for a record's own block, not for one reached through cfg, which may belong to the VLAN
// record and be in use by its other ports. The pointers are nulled afterwards, so a repeated call
// frees nothing twice.
void config_free_owned(igif_config *c)
{
    free(c->access_group);
    free(c->imm_leave_alist);
    free(c->limit_alist);
    c->access_group = c->imm_leave_alist = c->limit_alist = nullptr;
    if (c->assoc_ifs != nullptr) {
        for (list_node *n = c->assoc_ifs->head; n; n = n->next) free(n->data);
        list_free(c->assoc_ifs);
        c->assoc_ifs = nullptr;
    }
}

// Drops the reference to the owner's configuration block and restores the own defaults.
void config_uninherit(igif *ifg)
{
    // The block is emptied before the defaults are written because mcast4_igmp_if_config_defaults
    // overwrites the whole structure, pointers included, and anything still attached would be
    // leaked.
    ifg->cfg = &ifg->own;
    config_free_owned(&ifg->own);
    mcast4_igmp_if_config_defaults(&ifg->own);
    mcast4_igmp_if_oper_defaults(ifg);
    ifg->oper &= ~IGIF_OPER_INHERITED;
    // The pointer was copied from the owner at start and is the owner's to free, so it is dropped
    // here, not freed.
    ifg->report_source = nullptr;
}

// Orders by interface address first and service-unit id second, which keeps the records of one
// interface adjacent in the tree. dir_insert relies on that when it names the directory entry
// before as the tree predecessor. Example: with one interface, ids 10 and 20 sort 10, 20 with no
// other interface's record between them.
int igif_cmp(void *a, void *b)
{
    auto *x = static_cast<igif *>(a);
    auto *y = static_cast<igif *>(b);
    if (x->ifp == nullptr || y->ifp == nullptr) return x->ifp == nullptr ? -1 : 1;
    auto px = reinterpret_cast<uintptr_t>(x->ifp), py = reinterpret_cast<uintptr_t>(y->ifp);
    if (px != py) return px < py ? -1 : 1;
    if (x->su_id != y->su_id) return x->su_id < y->su_id ? -1 : 1;
    return 0;
}

// Passes the change to each registration that has a router_port callback; stopped is 0 when the
// port becomes a router port and 1 when it ceases to be one. It sends unconditionally, so callers
// test first whether the state really changes.
void router_port_tell(igif *ifg, int stopped)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    if (igmp == nullptr || igmp->svc_regs == nullptr) return;
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (reg->router_port) reg->router_port(reg->owner, ifg->ifp, ifg->su_id, stopped);
    }
}

void tree_delete_all(igif *ifg, ptree *tree)
{
    if (tree == nullptr) return;
    // Collect first: a delete unlocks nodes of the trie being walked.
    list *recs = list_new();
    for (ptree_node *n = ptree_top(tree); n; n = ptree_next(n))
        if (n->info) list_append(recs, n->info);
    for (list_node *n = recs->head; n; n = n->next)
        mcast4_igmp_grec_delete(static_cast<mcast4_igmp_grec *>(n->data));
    list_free(recs);
    (void)ifg;
}

// ---- the records of one interface, by service-unit id ----
// Hung on the interface (igmp_igifs) for the instance that made it: a sorted array, so that the
// lookups of a topology announcement (a port's VLANs come in ascending order) read a few cache
// lines in place of a path through the whole tree, and a new record goes into the tree right
// after its neighbour without key compares. Records another instance keeps on the same
// interface are found through the tree alone.
struct igif_dir {
    // The directory serves one instance; dir_of answers null to any other, which sends that
    // instance's lookups to the tree.
    mcast4_igmp_instance *igmp;
    uint32_t head;  // the entries are [head, head + count) of the arrays
    uint32_t count;
    // Allocated slots of both arrays. It is updated only after both have grown, so a failure of
    // the second allocation leaves the old limit in force and the next insert tries again.
    uint32_t size;
    uint32_t *su_ids;  // ascending
    igif **recs;
};

igif_dir *dir_of(const mcast4_igmp_instance *igmp, const interface *ifp)
{
    auto *d = static_cast<igif_dir *>(ifp->igmp_igifs);
    return d != nullptr && d->igmp == igmp ? d : nullptr;
}

// The index of su_id's record among the entries, or where it would go (*found false).
uint32_t dir_find(const igif_dir *d, uint32_t su_id, bool *found)
{
    const uint32_t *su = d->su_ids + d->head;
    uint32_t lo = 0, hi = d->count;
    *found = false;
    // Besides speeding up ascending inserts, this leaves the loop with a last entry that is not
    // below su_id. An empty directory skips both this test and the loop and yields position 0, not
    // found, without reading the arrays.
    if (hi > 0 && su[hi - 1] < su_id) return hi;  // the usual case: a new highest
    // Lower-bound search. With ids 10, 20, 30 and su_id 25: mid 1 holds 20, so lo becomes 2; mid 2
    // holds 30, so hi becomes 2; the answer is 2, not found, which is where 25 belongs. For 20 the
    // search ends at 1, found.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (su[mid] < su_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < d->count && su[lo] == su_id;
    return lo;
}

// Also clears the interface's pointer, so later lookups fall back to the tree in place of reading
// freed memory. The records themselves are untouched.
void dir_free(interface *ifp, igif_dir *d)
{
    free(d->su_ids);
    free(d->recs);
    free(d);
    ifp->igmp_igifs = nullptr;
}

// The record's tree node inserted next to its neighbour in the directory, and the directory
// entry; a record whose interface has another instance's directory goes into the tree by key.
bool dir_insert(mcast4_igmp_instance *igmp, igif *ifg)
{
    interface *ifp = ifg->ifp;
    // The first record made on an interface creates the directory and claims it for this instance.
    // Its arrays stay null until the growth step below, which runs at once because head, count and
    // size are all 0.
    if (ifp->igmp_igifs == nullptr) {
        auto *d = static_cast<igif_dir *>(mfh_calloc(sizeof(igif_dir)));
        if (d == nullptr) return false;
        d->igmp = igmp;
        ifp->igmp_igifs = d;
    }
    igif_dir *d = dir_of(igmp, ifp);
    if (d == nullptr) {
        // No predecessor is known here, so the tree finds the place by comparing keys. The node is
        // kept in the record, which lets dir_remove delete it without a search.
        ifg->tree_node = avl_insert_node(igmp->igifs, ifg);
        return ifg->tree_node != nullptr;
    }
    bool found = false;
    uint32_t pos = dir_find(d, ifg->su_id, &found);
    // A duplicate (interface, id) pair is refused; the caller then discards the record it built.
    if (found) return false;
    // Full at the end of the arrays, which is not the same as having no free slots: with size 4,
    // head 2 and count 2 the two front slots are free, so the entries slide down and nothing is
    // allocated. With head 0 the arrays double, going 2, 4, 8.
    if (d->head + d->count == d->size) {
        if (d->head > 0) {  // room freed at the front: close it up
            memmove(d->su_ids, d->su_ids + d->head, d->count * sizeof(uint32_t));
            memmove(d->recs, d->recs + d->head, d->count * sizeof(igif *));
            d->head = 0;
        } else {
            uint32_t size = d->size ? d->size * 2 : 2;
            // Each array pointer is stored as soon as its reallocation succeeds, because the old
            // block is gone by then. If the second one fails, the first is merely larger than size
            // says.
            auto *su = static_cast<uint32_t *>(
                mfh_realloc(MTYPE_IGMP_IF, d->su_ids, size * sizeof(uint32_t)));
            if (su == nullptr) return false;
            d->su_ids = su;
            auto *recs =
                static_cast<igif **>(mfh_realloc(MTYPE_IGMP_IF, d->recs, size * sizeof(igif *)));
            if (recs == nullptr) return false;
            d->recs = recs;
            d->size = size;
        }
    }
    // The predecessor in the tree's order is the entry before, when this interface has one.
    avl_node *pred = pos > 0 ? d->recs[d->head + pos - 1]->tree_node : nullptr;
    // The tree insert comes before the arrays are touched, so a failure here leaves the
    // directory's entries as they were.
    ifg->tree_node = avl_insert_node_after(igmp->igifs, ifg, pred);
    if (ifg->tree_node == nullptr) return false;
    uint32_t *su = d->su_ids + d->head;
    igif **recs = d->recs + d->head;
    // Opens a gap at pos by moving the later entries up one; for a new highest id the count moved
    // is 0. Both arrays shift together, since su_ids[i] and recs[i] describe the same record.
    memmove(su + pos + 1, su + pos, (d->count - pos) * sizeof(uint32_t));
    memmove(recs + pos + 1, recs + pos, (d->count - pos) * sizeof(igif *));
    su[pos] = ifg->su_id;
    recs[pos] = ifg;
    d->count++;
    return true;
}

// Takes the record out of the tree and of its interface's directory (freed with its last
// entry). The shorter side moves: a port's records deleted from its lowest VLAN up cost one
// step each.
int dir_remove(mcast4_igmp_instance *igmp, igif *ifg)
{
    // Uses the stored node when there is one and a key search otherwise. The result of this step
    // is what the function returns, whatever happens in the directory afterwards.
    int rc = ifg->tree_node != nullptr ? avl_delete_node(igmp->igifs, ifg->tree_node)
                                       : avl_delete(igmp->igifs, ifg);
    ifg->tree_node = nullptr;
    igif_dir *d = ifg->ifp != nullptr ? dir_of(igmp, ifg->ifp) : nullptr;
    if (d == nullptr) return rc;
    bool found = false;
    // Searches by the record's present su_id, so neither the id nor the interface of a record may
    // change while it is in the directory. The pointer comparison that follows keeps another
    // record with the same id from being removed.
    uint32_t pos = dir_find(d, ifg->su_id, &found);
    if (!found || d->recs[d->head + pos] != ifg) return rc;
    uint32_t *su = d->su_ids + d->head;
    igif **recs = d->recs + d->head;
    // With four entries, removing position 0 moves nothing and only advances head; removing
    // position 1 moves one entry up; positions 2 and 3 close the gap from the right. A single
    // entry takes the other branch, since 0 < 0 is false, and moves nothing.
    if (pos < d->count / 2) {
        memmove(su + 1, su, pos * sizeof(uint32_t));
        memmove(recs + 1, recs, pos * sizeof(igif *));
        d->head++;
    } else {
        memmove(su + pos, su + pos + 1, (d->count - pos - 1) * sizeof(uint32_t));
        memmove(recs + pos, recs + pos + 1, (d->count - pos - 1) * sizeof(igif *));
    }
    // Freed with the last entry, so the interface becomes free for whichever instance next makes a
    // record on it.
    if (--d->count == 0) dir_free(ifg->ifp, d);
    return rc;
}

// The record of (ifp, su_id) in the instance: from the interface's directory when it has one
// for this instance, else from the tree.
igif *find_record(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id, bool *in_tree)
{
    *in_tree = true;
    // When a directory of this instance exists its answer is final: a miss is reported without
    // asking the tree.
    if (igif_dir *d = dir_of(igmp, ifp)) {
        bool found = false;
        uint32_t pos = dir_find(d, su_id, &found);
        *in_tree = found;
        return found ? d->recs[d->head + pos] : nullptr;
    }
    // Only the two fields that igif_cmp reads are filled in; the rest of the key is zero. in_tree
    // is kept apart from the returned pointer so that a node with no data can be told from no node
    // at all.
    igif key{};
    key.ifp = ifp;
    key.su_id = su_id;
    avl_node *n = avl_lookup(igmp->igifs, &key);
    *in_tree = n != nullptr;
    return n ? static_cast<igif *>(n->data) : nullptr;
}

// Frees a record's own list (never the shared empty one).
void list_own_free(list *l)
{
    if (l != nullptr && l != &mcast4_igmp_no_list) list_free(l);
}

// A record whose creation failed: nothing refers to it yet.
void discard_new(igif *ifg)
{
    list_own_free(ifg->members);
    list_own_free(ifg->pending);
    list_own_free(ifg->zombies);
    free(ifg);
}

// Makes the records of the notes of su_id when (ifp, su_id) is one of them: true when made.
bool notes_make_for(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id);
void notes_free(mcast4_igmp_instance *igmp);

}  // namespace

const char *igmp_addr_text(uint32_t addr, char buf[16])
{
    return pal_inet_ntoa(addr, buf);
}

const char *ifname(const igif *ifg)
{
    return ifg && ifg->ifp ? ifg->ifp->name : "";
}

// Stands in for the members, pending and zombies lists of records that have none, so walks can
// read head without a null test and idle records need no allocation. It must stay empty: appends
// go through mcast4_igmp_if_list, and mcast4_igmp_instance_free asserts that nothing was added.
list mcast4_igmp_no_list = {};

// Call this before an append. It takes the field by reference and replaces null or the shared
// empty list with a fresh list of the record's own; from then on it returns that same list.
// list_own_free is its counterpart.
list *mcast4_igmp_if_list(list *&l)
{
    if (l == nullptr || l == &mcast4_igmp_no_list) l = list_new();
    return l;
}

const char *mcast4_igmp_msg_type_name(uint8_t type)
{
    switch (type) {
        case IGMP_MSG_QUERY:
            return "IGMP Membership Query";
        case IGMP_MSG_V1_REPORT:
            return "IGMP V1 Membership Report";
        case IGMP_MSG_V2_REPORT:
            return "IGMP V2 Membership Report";
        case IGMP_MSG_V2_LEAVE:
            return "IGMP V2 Leave Group";
        case IGMP_MSG_V3_REPORT:
            return "IGMP V3 Membership Report";
        default:
            return "Unkown";
    }
}

// ---- instance ----

mcast4_igmp_instance *mcast4_igmp_instance_new(lib_globals *g, vrf *f, lib_msgbuf *rx,
                                               lib_msgbuf *tx)
{
    // Both buffers are required, and the test comes before any allocation, so a refusal leaves
    // nothing to clean up.
    if (rx == nullptr || tx == nullptr) return nullptr;
    auto *igmp = static_cast<mcast4_igmp_instance *>(mfh_calloc(sizeof(mcast4_igmp_instance)));
    igmp->lib_globals = g;
    igmp->vrf = f;
    igmp->rx_buf = rx;
    igmp->tx_buf = tx;
    igmp->svc_regs = list_new();
    avl_create(&igmp->igifs, igif_cmp);
    // Zero is a valid descriptor, so unopened sockets are marked with -1.
    for (int32_t &s : igmp->sock) s = -1;
    igmp->allhosts = htonl(0xE0000001u);
    igmp->allrouters = htonl(0xE0000002u);
    igmp->v3routers = htonl(0xE0000016u);
    igmp->access_timeout = IGMP_ACCESS_TIMEOUT_DEFAULT;
    return igmp;
}

static void mrouters_free(mcast4_igmp_instance *igmp);

// Records go before the registrations because freeing a record stops it, and a stop walks svc_regs
// to call back. The holders, source flags and router-port index are released after the records,
// whose teardown still updates them or may use them.
void mcast4_igmp_instance_free(mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr) return;
    notes_free(igmp);  // no lookup below makes records of them
    // The directories go first, at once (records are then found through the tree); then the
    // records one at a time out of the tree: freeing a record may look others up.
    if (igmp->igifs != nullptr)
        for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
             n = avl_next_inorder(igmp->igifs->root, n)) {
            auto *ifg = static_cast<igif *>(n->data);
            // An interface with several records reaches this once with effect: dir_free clears the
            // interface's pointer and dir_of then gives null for its remaining records. The tree
            // itself does not change during this walk.
            if (ifg->ifp != nullptr)
                if (igif_dir *d = dir_of(igmp, ifg->ifp)) dir_free(ifg->ifp, d);
        }
    // Takes the root afresh on each turn, because no iterator would survive the removal. The
    // record leaves the tree before it is freed, so lookups made during its teardown cannot return
    // it.
    while (igmp->igifs && igmp->igifs->root) {
        auto *ifg = static_cast<igif *>(igmp->igifs->root->data);
        dir_remove(igmp, ifg);
        mcast4_igmp_if_free(ifg);
    }
    avl_destroy(&igmp->igifs, nullptr);
    // Progress depends on the deregistration taking the head entry off the list; the loop reads
    // the head again each time.
    while (igmp->svc_regs && igmp->svc_regs->head) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
        mcast4_igmp_svc_dereg(igmp, reg->owner, reg->type, nullptr);
    }
    if (igmp->svc_regs) list_free(igmp->svc_regs);
    if (igmp->access_hosts) {
        for (list_node *n = igmp->access_hosts->head; n; n = n->next) free(n->data);
        list_free(igmp->access_hosts);
    }
    if (igmp->ssm_map) {
        for (list_node *n = igmp->ssm_map->head; n; n = n->next) free(n->data);
        list_free(igmp->ssm_map);
    }
    cancel(igmp->access_timer);
    cancel(igmp->t_event);
    mcast4_igmp_holders_free(igmp);
    mcast4_igmp_src_flags_free(igmp);
    mrouters_free(igmp);
    // An entry added to the shared empty list in place of a record's own would show here.
    LIB_ASSERT(mcast4_igmp_no_list.head == nullptr && mcast4_igmp_no_list.count == 0);
    free(igmp);
}

int mcast4_igmp_l2_svc_registered(const mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr || igmp->svc_regs == nullptr) return 0;
    for (list_node *n = igmp->svc_regs->head; n; n = n->next)
        if (static_cast<mcast4_igmp_svc_reg *>(n->data)->type == IGMP_SVC_TYPE_L2) return 1;
    return 0;
}

// Asks the registrations in list order and takes the first answer that is not negative. Id 0 is
// returned both when nobody answers and when an answer is 0, so the caller cannot tell these
// apart.
uint32_t mcast4_igmp_svc_reg_get_sid(mcast4_igmp_instance *igmp, interface *ifp)
{
    if (igmp == nullptr || igmp->svc_regs == nullptr) return 0;
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        uint32_t sid = 0;
        if (reg->sid_get && reg->sid_get(reg->owner, ifp, 0, &sid) >= 0) return sid;
    }
    return 0;
}

// ---- defaults ----

void mcast4_igmp_if_config_defaults(igif_config *c)
{
    *c = {};
    // The block has just been zeroed, owned pointers included, so a block in use must go through
    // config_free_owned first. The defaults agree with the derived ones: 2 * 125 + 10 / 2 gives
    // the 255 of oqpi_conf.
    c->lmqc = 2;
    c->lmqi = 1000;
    c->startup_qi = 31;
    c->querier_robustness = 2;
    c->oqpi_conf = 255;
    c->qi = 125;
    c->qri = 10;
    c->version = 3;
    c->robustness = 2;
}

// Literal results of mcast4_igmp_if_update_timer for the default configuration: gmi is 2 * 125 +
// 10 = 260 and oqpi is 2 * 125 + 5 = 255. A change to the configuration defaults has to be carried
// over here.
void mcast4_igmp_if_oper_defaults(igif *ifg)
{
    ifg->startup_left = 2;
    ifg->gmi = 260;
    ifg->qi_oper = 125;
    ifg->oqpi = 255;
    ifg->qrv_oper = 2;
    ifg->v3_query_mode = 1;
}

// ---- get and lookup ----

igif *mcast4_igmp_if_lookup(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id)
{
    const char *label = "IF Lookup";
    if (igmp == nullptr || ifp == nullptr || igmp->igifs == nullptr) return nullptr;
    bool in_tree = false;
    igif *found = find_record(igmp, ifp, su_id, &in_tree);
    // A port that exists only as a note has no record yet. Looking it up turns the notes of its
    // whole service unit into records, after which the search is repeated; so a lookup can
    // allocate and can change the tree.
    if (!in_tree && notes_make_for(igmp, ifp, su_id))
        found = find_record(igmp, ifp, su_id, &in_tree);
    if (!in_tree) {
        IGMP_EVENTS(igmp, label, "IGIF not found in AVL Tree for %s", ifp->name);
        return nullptr;
    }
    if (found == nullptr) {
        IGMP_EVENTS(igmp, label, "IGIF not found in AVL Node for %s", ifp->name);
        return nullptr;
    }
    return found;
}

namespace {

// An L3 record's snooping mode depends on its interface being a VLAN interface and on the L2
// snooping registration; either may come after the record (an interface first announced with
// another type, a registration made later), so a get adds the mode once both hold.
void snoop_mode_refresh(igif *ifg)
{
    // Only ever adds the L2 bit, and only to a layer 0 record that lacks it; losing the
    // registration later does not take the mode away here. The hardware type and the registration
    // are tested last, once the cheap checks on the record have passed.
    if (ifg == nullptr || (ifg->oper & IGIF_OPER_L2) || ifg->ifp->layer != 0 ||
        ifg->ifp->hw_type != IF_HW_TYPE_VLAN || !mcast4_igmp_l2_svc_registered(ifg->instance))
        return;
    ifg->oper |= IGIF_OPER_L2;
    IGMP_EVENTS(ifg->instance, "IF Get", "IGMP IF %s now in snooping mode", ifg->ifp->name);
}

}  // namespace

namespace {

// A new record's fields: the defaults, in no tree (its trees are the record's own).
void record_init(igif *ifg, mcast4_igmp_instance *owner, interface *ifp, uint32_t su_id)
{
    *ifg = igif{};
    // The two tries are embedded in the record and the groups pointers aim into it. The same holds
    // for cfg, which points at own. A byte copy of a record therefore still refers to the
    // original's trees and configuration. The key length of 32 is that of an IPv4 address in bits.
    for (ptree &t : ifg->trees_in_record) t.max_key_len = 32;
    ifg->groups = &ifg->trees_in_record[0];
    ifg->host_groups = &ifg->trees_in_record[1];
    mcast4_igmp_if_config_defaults(&ifg->own);
    ifg->cfg = &ifg->own;
    mcast4_igmp_if_oper_defaults(ifg);
    ifg->instance = owner;
    ifg->ifp = ifp;
    ifg->su_id = su_id;
    // All three start on the shared empty list, so they are non-null from the beginning;
    // mcast4_igmp_if_free takes a non-null members list as the sign that the record can be
    // stopped.
    ifg->members = ifg->pending = ifg->zombies = &mcast4_igmp_no_list;
}

// The instance that keeps the interface's records (NULL: none can be made).
mcast4_igmp_instance *owner_of(interface *ifp)
{
    // The instance comes from the interface's own VRF, which need not be the instance a caller is
    // working with.
    if (ifp->vrf == nullptr || ifp->vrf->get_instance == nullptr) return nullptr;
    return static_cast<mcast4_igmp_instance *>(ifp->vrf->get_instance(ifp->vrf));
}

// A new record of the owner, in its tree; NULL when it cannot be made (logged).
igif *record_new(mcast4_igmp_instance *owner, interface *ifp, uint32_t su_id)
{
    const char *label = "IF Create";
    auto *ifg = static_cast<igif *>(mfh_calloc(sizeof(igif)));
    record_init(ifg, owner, ifp, su_id);
    // Layer 1 gives a port record with L2 mode alone. Layer 0 gives an L3 record, with L2 mode
    // added for a VLAN interface once an L2 service is registered. A layer of any other value is
    // refused before the tree is touched.
    if (ifp->layer == 1) {
        ifg->oper |= IGIF_OPER_L2;
    } else if (ifp->layer == 0) {
        if (ifp->hw_type == IF_HW_TYPE_VLAN && mcast4_igmp_l2_svc_registered(owner))
            ifg->oper |= IGIF_OPER_L2;
        ifg->oper |= IGIF_OPER_L3;
        ifg->own.config |= IGIF_CONF_L3;
    } else {
        IGMP_ALWAYS(zlog_error, owner, "[IGMP-EVENTS]", label, "%s IF-TYPE !L2 && !L3, Aborting...",
                    ifp->name);
        discard_new(ifg);
        return nullptr;
    }
    if (!dir_insert(owner, ifg)) {
        IGMP_EVENTS(owner, label, "AVL insertion failed for %s", ifp->name);
        discard_new(ifg);
        return nullptr;
    }
    return ifg;
}

}  // namespace

// Finds the record or makes it. The search is in igmp, but a missing record is created in the
// instance of the interface's VRF, so the returned record's instance can differ from the argument.
// Null means a bad argument, an interface without an instance, an unusable layer or a failed
// insertion.
igif *mcast4_igmp_if_get(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id)
{
    if (igmp == nullptr || ifp == nullptr || igmp->igifs == nullptr) return nullptr;
    bool in_tree = false;
    if (igif *found = find_record(igmp, ifp, su_id, &in_tree); in_tree) {
        if (found == nullptr)
            IGMP_EVENTS(igmp, "IF Get", "IGIF info not found in AVL NODE for %s", ifp->name);
        snoop_mode_refresh(found);
        return found;
    }
    // The notes come before plain creation: the record made from a note carries the snooping
    // flags, configuration bits and waiting parent collected so far, which a fresh record would
    // lose.
    if (notes_make_for(igmp, ifp, su_id))
        if (igif *made = find_record(igmp, ifp, su_id, &in_tree); in_tree) return made;
    mcast4_igmp_instance *owner = owner_of(ifp);
    if (owner == nullptr) {
        IGMP_EVENTS(igmp, "IF Create", "IF creation failed for %s", ifp->name);
        return nullptr;
    }
    return record_new(owner, ifp, su_id);
}

igif *mcast4_igmp_if_get_by_if(igif *ifg)
{
    if (ifg == nullptr || ifg->instance == nullptr) return nullptr;
    return mcast4_igmp_if_get(ifg->instance, ifg->ifp,
                              mcast4_igmp_svc_reg_get_sid(ifg->instance, ifg->ifp));
}

// ---- port records as notes ----

struct igif_note {
    // A note keeps just the fields in which a waiting port can differ from a fresh record;
    // note_record and notes_make_unit rebuild the rest from the defaults. A field that may change
    // before the port starts has to be added here and in both of those.
    interface *port;
    igif *parent;  // the VLAN record the port waits on (its pending list), or NULL
    uint32_t oper;
    uint32_t config;
};

struct igmp_note_unit {
    // In the order the records would have: a port that comes to wait on the VLAN record moves
    // last, so the records made in this order join its pending list as the events did.
    std::vector<igif_note> ports;
    // Once set, the unit stays in the index even with no ports left, because note_erase and
    // mcast4_igmp_if_port_note read it to decide whether new ports may still be notes.
    bool made = false;  // the records are made: new ports get records at once
};

struct igmp_note_index {
    std::unordered_map<uint32_t, igmp_note_unit> by_su;
    // Total of the notes over all units, kept by hand at each insert, erase and conversion so that
    // counting needs no walk.
    size_t count = 0;
};

namespace {

igmp_note_unit *note_unit(const mcast4_igmp_instance *igmp, uint32_t su_id)
{
    if (igmp == nullptr || igmp->notes == nullptr) return nullptr;
    auto it = igmp->notes->by_su.find(su_id);
    return it != igmp->notes->by_su.end() ? &it->second : nullptr;
}

// Linear search over the ports of one service unit. The pointer goes into the vector, so it is
// stale after any insertion into or removal from that unit's ports.
igif_note *note_find(igmp_note_unit *u, const interface *port)
{
    if (u == nullptr) return nullptr;
    for (igif_note &n : u->ports)
        if (n.port == port) return &n;
    return nullptr;
}

// The record a note stands for, outside every tree and list.
void note_record(igif *out, mcast4_igmp_instance *igmp, const igif_note &n, uint32_t su_id)
{
    // The output's cfg and tree pointers refer to the output itself, so it must stay where it is
    // while in use. It has no tree node and is on no list, and nothing needs freeing afterwards.
    record_init(out, igmp, n.port, su_id);
    out->oper = n.oper;
    out->own.config = n.config;
    out->parent = n.parent;
}

void note_erase(mcast4_igmp_instance *igmp, uint32_t su_id, igmp_note_unit *u, igif_note *n)
{
    // The position is worked out from the element's address, so n must point into this very
    // vector. If the unit is dropped on the last line, u dangles: callers must not use u or n
    // after this call.
    u->ports.erase(u->ports.begin() + (n - u->ports.data()));
    igmp->notes->count--;
    if (u->ports.empty() && !u->made) igmp->notes->by_su.erase(su_id);
}

// Turns the unit's notes into real records, in note order. The whole unit is converted at once,
// not a single port, so that the order in the parent's pending list comes out as if records had
// existed from the start.
void notes_make_unit(mcast4_igmp_instance *igmp, uint32_t su_id, igmp_note_unit *u)
{
    std::vector<igif_note> ports;
    // The notes are moved out first, so u->ports is already empty and note_find no longer matches
    // these ports while their records are being built.
    ports.swap(u->ports);
    u->made = true;  // the lookups of the records made below find records
    igmp->notes->count -= ports.size();
    for (const igif_note &n : ports) {
        igif *ifg = record_new(igmp, n.port, su_id);
        // A port whose record cannot be made is passed over and its note is gone; record_new has
        // already logged the reason.
        if (ifg == nullptr) continue;
        // Replaces the flags record_new chose with those gathered in the note, which began from
        // the same L2 mode and may since have gained or lost the snooping service bit.
        ifg->oper = n.oper;
        ifg->own.config = n.config;
        if (n.parent != nullptr) {
            list_append(mcast4_igmp_if_list(n.parent->pending), ifg);
            mcast4_igmp_src_flags_parent_set(ifg, n.parent);
        }
    }
}

// Converts only when the port asked for is itself noted. A lookup of some other interface in the
// same service unit leaves the notes as they are.
bool notes_make_for(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id)
{
    igmp_note_unit *u = note_unit(igmp, su_id);
    if (u == nullptr || note_find(u, ifp) == nullptr) return false;
    notes_make_unit(igmp, su_id, u);
    return true;
}

// A VLAN record going: the ports waiting on it wait on none (as its free leaves their records).
void notes_parent_gone(igif *vlan)
{
    // Has to run before the VLAN record is freed: the notes hold a plain pointer to it, and a
    // later conversion would append to the pending list of a freed record.
    igmp_note_unit *u = note_unit(vlan->instance, vlan->su_id);
    if (u == nullptr) return;
    for (igif_note &n : u->ports)
        if (n.parent == vlan) n.parent = nullptr;
}

void notes_free(mcast4_igmp_instance *igmp)
{
    delete igmp->notes;
    igmp->notes = nullptr;
}

}  // namespace

// Registers a port cheaply, without a record. It is idempotent: a port that already has a record
// or a note gives 0 and no change. Cases that do not qualify for a note get a real record through
// mcast4_igmp_if_get, and the call fails only if that does.
int mcast4_igmp_if_port_note(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id)
{
    if (igmp == nullptr || port == nullptr || igmp->igifs == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    bool in_tree = false;
    find_record(igmp, port, su_id, &in_tree);
    igmp_note_unit *u = note_unit(igmp, su_id);
    if (in_tree || note_find(u, port) != nullptr) return 0;
    // Only a bridge port of this instance, in a service unit whose records are not made yet.
    if (port->layer != 1 || owner_of(port) != igmp || (u != nullptr && u->made))
        return mcast4_igmp_if_get(igmp, port, su_id) ? 0 : IGMP_ERR_NO_SUCH_IFF;
    if (igmp->notes == nullptr) igmp->notes = new igmp_note_index;
    if (u == nullptr) u = &igmp->notes->by_su[su_id];
    igif rec;
    // The temporary record supplies the default flags and configuration bits, so a note starts
    // from the same values as a record does; adding L2 mirrors what record_new does for layer 1.
    record_init(&rec, igmp, port, su_id);
    u->ports.push_back({port, nullptr, rec.oper | IGIF_OPER_L2, rec.own.config});
    igmp->notes->count++;
    return 0;
}

int mcast4_igmp_if_note_update(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id,
                               igif *vlan, int mode)
{
    // Returns 0 when the update was fully absorbed by the note, and 1 when the caller must go on
    // with a record, either because the port had no note or because the notes have just been
    // converted.
    igmp_note_unit *u = note_unit(igmp, su_id);
    igif_note *n = note_find(u, port);
    if (n == nullptr) return 1;
    // Only switching the snooping service on or off can be expressed in a note. With another mode
    // the unit is converted and the caller applies the mode to the record.
    if (mode != IGIF_UPDATE_SNOOP_ON && mode != IGIF_UPDATE_SNOOP_OFF) {
        notes_make_unit(igmp, su_id, u);
        return 1;
    }
    // A started VLAN record would take the port as its member: records from here on.
    if (mode == IGIF_UPDATE_SNOOP_ON && vlan != nullptr && (vlan->oper & IGIF_OPER_ACTIVE)) {
        notes_make_unit(igmp, su_id, u);
        return 1;
    }
    IGMP_EVENTS(igmp, "IF Update", "IGMP IF %s Update Mode %d", port->name, mode);
    if (mode == IGIF_UPDATE_SNOOP_OFF) {
        n->oper &= ~IGIF_OPER_SNOOP_SVC;  // never active: nothing stops
        return 0;
    }
    n->oper |= IGIF_OPER_SNOOP_SVC;
    igif rec;
    // The startable test works on records, so the note is expanded into a temporary one. A port
    // that is not startable or not running keeps its new flag and waits on nothing yet.
    note_record(&rec, igmp, *n, su_id);
    if (!mcast4_igmp_if_snoop_startable(&rec) || !if_is_running(port)) return 0;
    // What mcast4_igmp_if_start does for a port whose VLAN record has not started: the port
    // waits on it, and does not start.
    const char *label = "IF Start";
    if (vlan != nullptr && vlan->su_id == su_id)
        IGMP_EVENTS(igmp, label,
                    "L2/L3 IF %s is not activeAdding L2 Physical %s to L2/L3 IF "
                    "forfuture use",
                    if_name(vlan), port->name);
    if (n->parent == nullptr && vlan != nullptr) {
        // Copied before the erase, which invalidates n. Moving the note to the end keeps arrival
        // order: for ports A, B, C where A is the first to wait, the order becomes B, C, A. A port
        // that already has a parent keeps its place.
        igif_note moved = *n;
        moved.parent = vlan;
        u->ports.erase(u->ports.begin() + (n - u->ports.data()));
        u->ports.push_back(moved);
    }
    IGMP_EVENTS(igmp, label,
                "L2 Physical IF %s cannot start before owning VLAN (%u) IF, Aborting...",
                port->name, su_id);
    return 0;
}

// True means the port was only a note and is now gone. False means there was no note, so a record,
// if there is one, has to be deleted by the other route. The two messages stand for those of a
// record's stop and free.
bool mcast4_igmp_if_note_delete(mcast4_igmp_instance *igmp, interface *port, uint32_t su_id)
{
    igmp_note_unit *u = note_unit(igmp, su_id);
    igif_note *n = note_find(u, port);
    if (n == nullptr) return false;
    IGMP_EVENTS(igmp, "IF Stop", "Stopping IGMP IF %s %s", port->name, "");
    IGMP_EVENTS(igmp, "IF Free", "Deleting %s IGMP IF", port->name);
    note_erase(igmp, su_id, u, n);
    return true;
}

bool mcast4_igmp_if_noted(const mcast4_igmp_instance *igmp, const interface *ifp, uint32_t su_id)
{
    return note_find(note_unit(igmp, su_id), ifp) != nullptr;
}

// Called when a VLAN record starts, so that its waiting ports are real records on its pending list
// before that list is read. A unit without notes is not marked as made.
void mcast4_igmp_if_notes_make(mcast4_igmp_instance *igmp, uint32_t su_id)
{
    if (igmp_note_unit *u = note_unit(igmp, su_id); u != nullptr && !u->ports.empty())
        notes_make_unit(igmp, su_id, u);
}

// Applies a configuration change to the noted ports, which a walk over the tree would miss. A bit
// given in both masks ends up cleared, since clear is applied last.
void mcast4_igmp_if_notes_config(mcast4_igmp_instance *igmp, uint32_t set, uint32_t clear)
{
    if (igmp == nullptr || igmp->notes == nullptr) return;
    for (auto &[su, u] : igmp->notes->by_su)
        for (igif_note &n : u.ports) n.config = (n.config | set) & ~clear;
}

size_t mcast4_igmp_if_notes_count(const mcast4_igmp_instance *igmp)
{
    return igmp != nullptr && igmp->notes != nullptr ? igmp->notes->count : 0;
}

// Each call gets the same temporary record, filled anew, so the callback may not keep the pointer.
// Nor may it look up, update or delete noted ports, because that can change the containers being
// iterated.
void mcast4_igmp_if_notes_walk(mcast4_igmp_instance *igmp, void (*fn)(void *arg, const igif *rec),
                               void *arg)
{
    if (igmp == nullptr || igmp->notes == nullptr) return;
    igif rec;
    for (auto &[su, u] : igmp->notes->by_su)
        for (const igif_note &n : u.ports) {
            note_record(&rec, igmp, n, su);
            fn(arg, &rec);
        }
}

bool mcast4_igmp_if_note_record(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id,
                                igif *out)
{
    igif_note *n = note_find(note_unit(igmp, su_id), ifp);
    if (n == nullptr) return false;
    note_record(out, igmp, *n, su_id);
    return true;
}

// ---- tests of a record ----

int mcast4_igmp_if_snoop_startable(const igif *ifg)
{
    // Asks whether snooping may start now: L2 mode and the snooping service are needed, and a
    // record already active answers 0. Start therefore has to ask before it sets the active bit.
    if (ifg == nullptr) return 0;
    if (!(ifg->oper & IGIF_OPER_L2) || !(ifg->oper & IGIF_OPER_SNOOP_SVC) ||
        (ifg->oper & IGIF_OPER_ACTIVE))
        return 0;
    uint32_t c = ifg->cfg->config;
    // A configuration with the L3 bit and nothing outside the 0x22000 mask does not count as a
    // reason to snoop, unless the IGIF_OPER_OUTSIDE flag is set. mcast4_igmp_if_update_mode
    // repeats this test when a setting is removed; keep the two alike.
    if ((c & IGIF_CONF_L3) && !(c & ~0x22000u) && !(ifg->oper & IGIF_OPER_OUTSIDE)) return 0;
    return 1;
}

// Picks one compatibility bit from the configured version and the older-querier timers. A running
// timer lowers the mode, and the v1 timer wins over the v2 one: version 3 with both running gives
// V1. Version 2 ignores the v2 timer, and version 1 ignores both.
int mcast4_igmp_if_host_compat_update(igif *ifg)
{
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    uint32_t bit;
    switch (ifg->cfg->version) {
        case 1:
            bit = IGIF_OPER_COMPAT_V1;
            break;
        case 2:
            bit = ifg->t_v1_querier ? IGIF_OPER_COMPAT_V1 : IGIF_OPER_COMPAT_V2;
            break;
        case 3:
            bit = ifg->t_v1_querier   ? IGIF_OPER_COMPAT_V1
                  : ifg->t_v2_querier ? IGIF_OPER_COMPAT_V2
                                      : IGIF_OPER_COMPAT_V3;
            break;
        default:
            // Reached before oper is touched, so an unknown version leaves the previous
            // compatibility bit standing.
            return IGMP_ERR_DOOM;
    }
    ifg->oper = (ifg->oper & ~0xEu) | bit;
    return 0;
}

int mcast4_igmp_grp_addr_validate(uint32_t group, mcast4_igmp_instance *igmp)
{
    const char *label = "Addr vaidation";
    char t[16];
    uint32_t h = ntohl(group);
    if ((h & 0xF0000000u) != 0xE0000000u) {
        IGMP_EVENTS(igmp, label, "Invalid Grp %s - not multicast", igmp_addr_text(group, t));
        return 0;
    }
    if ((h & 0xFFFFFF00u) == 0xE0000000u) {
        IGMP_EVENTS(igmp, label, "Invalid Grp %s - Local Network address (RFC5771)",
                    igmp_addr_text(group, t));
        return 0;
    }
    if (h == 0xE8000000u) {
        IGMP_EVENTS(igmp, label, "Invalid Grp %s - reserved (RFC4607)", igmp_addr_text(group, t));
        return 0;
    }
    return 1;
}

int mcast4_igmp_if_svc_match(const igif *ifg, uint32_t type)
{
    if (ifg == nullptr) return 0;
    // A record with both modes does not match an L2 registration. It matches an L3 one only if the
    // L3 querier is configured or IGIF_OPER_OUTSIDE is set; otherwise no registration type matches
    // it, and start then falls through to its last lines.
    uint32_t mode = ifg->oper & IGIF_OPER_MODE;
    if (type == IGMP_SVC_TYPE_L2) return mode == IGIF_OPER_L2;
    if (type == IGMP_SVC_TYPE_L3)
        return mode == IGIF_OPER_L3 ||
               (mode == IGIF_OPER_MODE &&
                ((ifg->cfg->config & IGIF_CONF_L3_QUERIER) || (ifg->oper & IGIF_OPER_OUTSIDE)));
    return 0;
}

// ---- derived values and association ----

void mcast4_igmp_if_update_timer(igif *ifg)
{
    if (ifg == nullptr) return;
    const igif_config *c = ifg->cfg;
    ifg->startup_left = c->querier_robustness;
    ifg->qi_oper = c->qi;
    ifg->qrv_oper = c->robustness;
    // With the defaults, gmi is 2 * 125 + 10 = 260, and oqpi is 2 * 125 + 10 / 2 = 255 unless a
    // configured value takes its place. The factor is widened to 32 bits before multiplying, and
    // the halving truncates: a qri of 5 adds 2.
    ifg->gmi = uint32_t{c->robustness} * c->qi + c->qri;
    ifg->oqpi =
        (c->config & IGIF_CONF_OQPI) ? c->oqpi_conf : uint32_t{c->robustness} * c->qi + c->qri / 2;
}

// Appends m to owner's members (numbered in list order).
static void members_add(igif *owner, igif *m)
{
    // Sets both directions of the link, the owner pointer and the list entry. The sequence number
    // comes from a counter of the instance, so a port that leaves and joins again gets a higher
    // number than before.
    m->owner = owner;
    list_append(mcast4_igmp_if_list(owner->members), m);
    if (owner->instance != nullptr) m->member_seq = ++owner->instance->member_seq_last;
}

// A port's groups count on its VLAN record while it is a member: they move with the link.
static void member_link(igif *owner, igif *m)
{
    members_add(owner, m);
    // The address pointer is shared with the owner, not copied, so it has to be set again whenever
    // the owner's changes; mcast4_igmp_if_start does this for ports.
    m->address = owner->address;
    if ((m->oper & IGIF_OPER_MODE) == IGIF_OPER_L2) owner->group_count += m->group_count;
}

static void member_unlink(igif *owner, igif *m)
{
    list_remove_data(owner->members, m);
    m->owner = nullptr;
    if ((m->oper & IGIF_OPER_MODE) == IGIF_OPER_L2)
        owner->group_count -=
            m->group_count < owner->group_count ? m->group_count : owner->group_count;
}

// Brings the members into line after the owner's configuration or intervals have changed. The
// configuration is shared through the pointer, but the derived intervals are fields of each
// record, so they are copied even to members that already share the block.
void mcast4_igmp_snp_inherit_if_config(igif *ifg)
{
    if (ifg == nullptr) return;
    for (list_node *n = ifg->members->head; n; n = n->next) {
        auto *m = static_cast<igif *>(n->data);
        // The block itself is shared by reference; a member not yet referring to it does now.
        if (m->cfg != ifg->cfg) {
            // The member's own block is about to become unused, so what it owns is freed now. The
            // inherited flag set below is what makes stop give the member its own defaults back.
            config_free_owned(&m->own);
            m->cfg = ifg->cfg;
            m->oper |= IGIF_OPER_INHERITED;
        }
        m->gmi = ifg->gmi;
        m->qi_oper = ifg->qi_oper;
        m->startup_left = ifg->startup_left;
        m->oqpi = ifg->oqpi;
        m->qrv_oper = ifg->qrv_oper;
    }
}

void mcast4_igmp_if_snoop_svc_association(igif *a, igif *b, int associate)
{
    // A null argument is accepted and does nothing, which lets stop pass an owner that may be
    // absent.
    if (a == nullptr || b == nullptr || a == b) return;
    if (associate) {
        // The port and the VLAN record may come in either order; the mode of a decides the
        // direction. In both cases the port must be without an owner and the service-unit ids must
        // agree, so a second association changes nothing.
        if ((a->oper & IGIF_OPER_MODE) == IGIF_OPER_L2) {
            if (a->owner == nullptr && (b->oper & 0x3201u) == 0x3201u && a->su_id == b->su_id)
                member_link(b, a);
        } else if ((a->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE &&
                   (a->oper & (IGIF_OPER_ACTIVE | IGIF_OPER_SNOOPING))) {
            // Of the four bits in 0x3021, 0x1000 and 0x20 must be set and 0x2000 and 0x1 clear,
            // whereas the branch above needs all the bits of 0x3201 set in the VLAN record.
            if (b->owner == nullptr && (b->oper & 0x3021u) == 0x1020u && a->su_id == b->su_id)
                member_link(a, b);
        }
        return;
    }
    // Removal also works with the arguments in either order, and goes by the actual owner pointers
    // only: if neither record owns the other, nothing happens.
    if (b->owner == a)
        member_unlink(a, b);
    else if (a->owner == b)
        member_unlink(b, a);
}

namespace {

// The groups of a tree, read before a walk whose work may delete records of it.
std::vector<uint32_t> groups_of(ptree *tree)
{
    std::vector<uint32_t> out;
    for (ptree_node *n = ptree_top(tree); n; n = ptree_next(n))
        if (n->info) out.push_back(static_cast<mcast4_igmp_grec *>(n->info)->group);
    return out;
}

// The tree a dependent's records of the merge live in: host_groups in both modes.
ptree *merge_tree(igif *d)
{
    return (d->oper & IGIF_OPER_MODE) == IGIF_OPER_MODE ? d->host_groups : d->groups;
}

}  // namespace

// Links a member to its host record or undoes the link. Conditions that do not hold give 0, not an
// error, so a 0 does not mean that a link was made; member->owner tells.
int mcast4_igmp_if_proxy_svc_assoc(igif *host, igif *member, int on)
{
    if (host == nullptr || member == nullptr) return IGMP_ERR_MALFORMED_ARG;
    if (host == member) return 0;
    if (on) {
        const igif_config *mc = member->cfg;
        if (!(host->cfg->config & IGIF_CONF_PROXY_SERVICE) ||
            !(mc->config & IGIF_CONF_MROUTE_PROXY) || member->owner != nullptr ||
            mc->assoc_ifs == nullptr || mc->assoc_ifs->head == nullptr)
            return 0;
        // Only the first entry of the association list names the upstream, and both its interface
        // and its id must match the host.
        auto *up = static_cast<const igif_assoc_entry *>(mc->assoc_ifs->head->data);
        if (up == nullptr || up->ifp != host->ifp || up->su_id != host->su_id) return 0;
        // The link is made before the member's groups are updated below, so the updates already
        // see the host as owner.
        members_add(host, member);
        // The member's groups take part in the host-side merge again and are reported there.
        for (uint32_t g : groups_of(merge_tree(member)))
            if (mcast4_igmp_grec *r = mcast4_igmp_grec_lookup(member, merge_tree(member), g)) {
                r->flags &= ~IGMP_GREC_HOST_SKIP;
                mcast4_igmp_grec_lmem_update(r);
            }
        return 0;
    }
    if (member->owner != host) return 0;
    // The member's records leave the merge; each host-side record is merged again without them.
    for (uint32_t g : groups_of(host->host_groups)) {
        // The skip flag goes on the member's record before the host's record is run through its
        // state machine again, so that the new merge leaves the member out. A group the member
        // does not have is merged again all the same.
        if (mcast4_igmp_grec *r = mcast4_igmp_grec_lookup(member, merge_tree(member), g))
            r->flags |= IGMP_GREC_HOST_SKIP;
        if (mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(host, g))
            mcast4_igmp_hst_igr_fsm_process_event(h, IGMP_HST_EV_INCLUDE, nullptr);
    }
    // Unlinked last: until here the member is still on the host's list, and the skip flags alone
    // keep it out of the merges.
    list_remove_data(host->members, member);
    member->owner = nullptr;
    return 0;
}

void mcast4_igmp_if_host_iterate_assoc(igif *ifg, igif *candidate)
{
    if (ifg == nullptr || candidate == nullptr || ifg == candidate) return;
    if (candidate->cfg->config & IGIF_CONF_PROXY_SERVICE)
        mcast4_igmp_if_proxy_svc_assoc(candidate, ifg, 1);
    else if ((candidate->oper & (IGIF_OPER_MODE | IGIF_OPER_SNOOPING)) != IGIF_OPER_L3)
        mcast4_igmp_if_snoop_svc_association(candidate, ifg, 1);
}

// ---- flag helpers ----

void mcast4_igmp_srec_flags_merge(const mcast4_igmp_srec *from, mcast4_igmp_srec *to)
{
    if (from && to) to->flags |= from->flags & 0x7E;
}

void mcast4_igmp_srec_static_set(mcast4_igmp_srec *src, uint32_t kind)
{
    if (src == nullptr) return;
    // Each kind sets the common bit 0x02 plus a bit of its own: 0x20 for 3, 0x08 for 4 and 0x40
    // for 5. Kinds add up, so a source set with 3 and then 4 has 0x22 | 0x0A = 0x2A.
    src->flags |= kind == 3 ? 0x22 : kind == 4 ? 0x0A : kind == 5 ? 0x42 : 0x02;
}

void mcast4_igmp_srec_static_clear(mcast4_igmp_srec *src, uint32_t kind)
{
    if (src == nullptr) return;
    if (kind == 4) src->flags &= ~IGMP_SREC_STATIC_K4;
    if (kind == 5) src->flags &= ~IGMP_SREC_STATIC_K5;
    if (kind == 3) src->flags &= ~IGMP_SREC_STATIC_K3;
    // 0x68 covers the three kind bits. The common static bit goes only when none of them is left,
    // so a source set through two kinds stays static after one is cleared.
    if (!(src->flags & 0x68)) src->flags &= ~IGMP_SREC_STATIC;
}

void mcast4_igmp_grec_compat_set(mcast4_igmp_grec *grec, uint32_t mode)
{
    if (grec == nullptr) return;
    // The old compatibility bits are removed first, so at most one remains. A mode outside 1 to 3
    // leaves none.
    uint32_t bit = mode == 1 ? 0x1 : mode == 2 ? 0x2 : mode == 3 ? 0x4 : 0;
    grec->flags = (grec->flags & ~IGMP_GREC_COMPAT) | bit;
}

int mcast4_igmp_if_static_mrouter_update(igif *ifg, int on)
{
    // Acts on ports only. listed says whether the owning VLAN record names this port as a static
    // router port; without an owner it is false, so a port has to be linked before it can be
    // turned on.
    if (ifg == nullptr || !is_port(ifg)) return 0;
    igif *vlan = ifg->owner;
    bool listed =
        vlan && (vlan->cfg->config & IGIF_CONF_STATIC_MROUTERS) && assoc_has(vlan->cfg, ifg->ifp);
    if (on) {
        if (!listed) return 0;
        // The registrations hear of the port only when it was not a router port in either way
        // before; a port already learnt dynamically just gains the static bit.
        if (!(ifg->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)))
            router_port_tell(ifg, 0);
        ifg->oper |= IGIF_OPER_MROUTER_STATIC;
        mcast4_igmp_if_mrouter_sync(ifg);
        return 0;
    }
    // Turning off is refused while the VLAN record still lists the port, so the configuration has
    // to be changed before this is called.
    if ((ifg->oper & 0x1200u) != 0x1200u || listed) return 0;
    // Announced as stopped only if the static bit was the port's sole reason; a port that is also
    // learnt stays a router port.
    if ((ifg->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)) ==
        IGIF_OPER_MROUTER_STATIC)
        router_port_tell(ifg, 1);
    ifg->oper &= ~IGIF_OPER_MROUTER_STATIC;
    mcast4_igmp_if_mrouter_sync(ifg);
    return 0;
}

// ---- start ----

int mcast4_igmp_if_start(igif *ifg, igif *other)
{
    const char *label = "IF Start";
    // Starts a record; other is the VLAN record for a port and may be null. Many paths return 0
    // without starting, such as a port whose VLAN record is down, so the active bit, not the
    // result, says whether the record runs.
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    if (ifg->oper & IGIF_OPER_ACTIVE) {
        IGMP_EVENTS(igmp, label, "IGMP IF %s already active", if_name(ifg));
        return 0;
    }
    // A VLAN record starting takes its ports as members: their records are made first.
    if (!is_port(ifg)) mcast4_igmp_if_notes_make(igmp, ifg->su_id);
    if (is_port(ifg)) {
        if (ifg->owner == nullptr) {
            mcast4_igmp_if_snoop_svc_association(ifg, other, 1);
            if (other != nullptr && other->su_id == ifg->su_id && ifg->owner == nullptr)
                IGMP_EVENTS(igmp, label,
                            "L2/L3 IF %s is not activeAdding L2 Physical %s to L2/L3 IF "
                            "forfuture use",
                            if_name(other), if_name(ifg));
            // Done even when the association above succeeded. Joining as a member does not take
            // the port off the pending list, and stop breaks the membership but leaves this list
            // alone, so a VLAN record that starts again finds its ports here.
            if (ifg->parent == nullptr && other != nullptr) {
                list_append(mcast4_igmp_if_list(other->pending), ifg);
                mcast4_igmp_src_flags_parent_set(ifg, other);
            }
        }
        // Not an error: when the VLAN record starts later, mcast4_igmp_if_start_process makes
        // members of the pending ports and starts them in turn.
        if (ifg->owner == nullptr || !(ifg->owner->oper & IGIF_OPER_ACTIVE)) {
            IGMP_EVENTS(igmp, label,
                        "L2 Physical IF %s cannot start before owning VLAN (%u) IF, Aborting...",
                        if_name(ifg), ifg->su_id);
            return 0;
        }
        igif *o = ifg->owner;
        // From here the port works on the owner's block, so a write through its cfg changes the
        // VLAN record and the sibling ports too. What its own block held is freed first.
        if (ifg->cfg != o->cfg) {
            config_free_owned(&ifg->own);
            ifg->cfg = o->cfg;
        }
        ifg->address = o->address;
        ifg->snoop_querier_addr = o->snoop_querier_addr;
        ifg->report_source = o->report_source;
        ifg->oper =
            (ifg->oper & ~IGIF_OPER_OUTSIDE) | (o->oper & IGIF_OPER_OUTSIDE) | IGIF_OPER_INHERITED;
    }
    // Must come before the active bit is set, as the startable test refuses an active record.
    // Later steps, the address check among them, go by the snooping bit set here.
    if (mcast4_igmp_if_snoop_startable(ifg)) ifg->oper |= IGIF_OPER_SNOOPING;
    if (is_snoop_l3(ifg)) igmp->svc_flags |= IGMP_SVC_L2;
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    if (ifg->address == nullptr && !l2) {
        // There is no break, so the last address in the list whose 0x1 flag is clear is the one
        // kept. The search is skipped when an L2 service is registered, and a snooping record may
        // go on without an address.
        for (connected *c = ifg->ifp->ifc_ipv4; c; c = c->next)
            if (!(c->flags & 0x1)) ifg->address = c;
        if (ifg->address != nullptr) {
            char t[16];
            uint32_t a;
            memcpy(&a, ifg->address->address->addr, 4);
            IGMP_EVENTS(igmp, label, "Address %s/%u added to IGMP IF %s", igmp_addr_text(a, t),
                        ifg->address->address->prefixlen, if_name(ifg));
        } else if (!(ifg->oper & IGIF_OPER_SNOOPING)) {
            IGMP_EVENTS(igmp, label, "No valid IPv4 address on %s", if_name(ifg));
            return 0;
        }
    }
    IGMP_EVENTS(igmp, label, "Starting IGMP%s on %s",
                (ifg->oper & IGIF_OPER_SNOOPING) ? "-Snooping" : "", if_name(ifg));
    // The first registration whose type fits decides: it makes the record active and the rest are
    // not looked at. The active bit is set before mcast4_igmp_if_start_process, because the
    // members started there require an active owner.
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (!mcast4_igmp_if_svc_match(ifg, reg->type)) continue;
        // L3 sockets (multicast interface, well-known joins) and VIFs: no service of this
        // system has them; an L2 registration has no VIF slot, so getting the VIF succeeds.
        if (int rc = mcast4_igmp_if_vif_get(ifg, reg); rc < 0) {
            IGMP_EVENTS(igmp, label, "VIF Get Failed!");
            return rc;
        }
        ifg->oper |= IGIF_OPER_ACTIVE;
        return mcast4_igmp_if_start_process(ifg);
    }
    // No registration fits the record's mode. With an L2 service present it becomes active all the
    // same, as a VLAN record with both modes needs to be for its ports; without one, the
    // processing runs but the record stays inactive.
    if (l2) ifg->oper |= IGIF_OPER_ACTIVE;
    return mcast4_igmp_if_start_process(ifg);
}

int mcast4_igmp_if_start_process(igif *ifg)
{
    const char *label = "IF Start Process";
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    // The intervals are worked out before anything starts a querier or a member, so a version or
    // interval changed while the record was stopped takes effect now.
    mcast4_igmp_if_update_timer(ifg);
    mcast4_igmp_if_host_compat_update(ifg);
    if (is_snoop_l3(ifg) && (ifg->oper & IGIF_OPER_SNOOPING)) {
        // Makes members of the ports that asked to start before this VLAN record was up. Those
        // already owned are left alone by the association, so passing over them again does no
        // harm.
        snapshot pend(ifg->pending);
        for (uint32_t i = 0; i < pend.count; i++)
            mcast4_igmp_if_snoop_svc_association(static_cast<igif *>(pend.items[i]), ifg, 1);
    }
    // Proxy-service and mroute-proxy records: no operation of this system makes one.
    uint32_t pc = ifg->cfg->config;
    if ((pc & IGIF_CONF_PROXY_SERVICE) && igmp->igifs != nullptr)
        for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n;
             n = avl_next_inorder(igmp->igifs->root, n))
            mcast4_igmp_if_host_iterate_assoc(ifg, static_cast<igif *>(n->data));
    if ((pc & IGIF_CONF_MROUTE_PROXY) && !(pc & IGIF_CONF_PROXY_SERVICE)) {
        list *a = ifg->cfg->assoc_ifs;
        auto *up = a && a->head ? static_cast<const igif_assoc_entry *>(a->head->data) : nullptr;
        if (up == nullptr) {
            IGMP_EVENTS(igmp, label, "%s Mrouter-proxy IF INVALID!", if_name(ifg));
            return 0;
        }
        igif *host = mcast4_igmp_if_lookup(igmp, up->ifp, up->su_id);
        if (host && (host->cfg->config & IGIF_CONF_PROXY_SERVICE))
            mcast4_igmp_if_proxy_svc_assoc(host, ifg, 1);
    }
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    // Runs only for snooping ports, once they are linked and share the VLAN record's
    // configuration; the null argument stands in the place where a registration's callback takes
    // another value.
    if (is_port(ifg) && (ifg->oper & IGIF_OPER_SNOOPING) && l2)
        for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
            auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
            if (reg->static_apply) reg->static_apply(reg->owner, nullptr, ifg);
        }
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (reg->if_state) reg->if_state(ifg->ifp, 1);
        if (is_vlan_if(ifg) && reg->vlan_state) reg->vlan_state(reg->owner, ifg->ifp, 1);
    }
    ifg->start_time = pal_uptime_seconds();
    uint32_t c = ifg->cfg->config;
    // An L3 record becomes querier when active, not snooping and not a proxy service. A snooping
    // port does so only when its shared configuration enables a querier or its owner has
    // IGIF_OPER_OUTSIDE set. A snooping VLAN record fails both tests: its L3 bit rules out the
    // second.
    bool l3_querier =
        (ifg->oper & (IGIF_OPER_L3 | IGIF_OPER_ACTIVE)) == (IGIF_OPER_L3 | IGIF_OPER_ACTIVE) &&
        !(ifg->oper & IGIF_OPER_SNOOPING) && !(c & IGIF_CONF_PROXY_SERVICE);
    bool snoop_querier = (ifg->oper & (IGIF_OPER_SNOOPING | IGIF_OPER_L3)) == IGIF_OPER_SNOOPING &&
                         ((c & (IGIF_CONF_L3_QUERIER | IGIF_CONF_SNOOP_QUERIER)) ||
                          (ifg->owner && (ifg->owner->oper & IGIF_OPER_OUTSIDE)));
    if (l3_querier || snoop_querier) mcast4_igmp_querier_set(ifg, 1);
    if (is_port(ifg) && ifg->owner && (ifg->owner->cfg->config & IGIF_CONF_STATIC_MROUTERS))
        mcast4_igmp_if_static_mrouter_update(ifg, 1);
    int ret = 0;
    if (is_snoop_l3(ifg) || (c & IGIF_CONF_PROXY_SERVICE)) {
        // Members are started from a copy of the list, with no second record since each already
        // has its owner. One failure does not keep the others from starting; the last negative
        // result is what the caller gets.
        snapshot mem(ifg->members);
        for (uint32_t i = 0; i < mem.count; i++) {
            auto *m = static_cast<igif *>(mem.items[i]);
            int r = mcast4_igmp_if_start(m, nullptr);
            if (r < 0) {
                IGMP_EVENTS(igmp, label, "Failed to Start DS-IF %s", if_name(m));
                ret = r;
            }
        }
    }
    return ret;
}

int mcast4_igmp_if_vif_get(igif *ifg, mcast4_igmp_svc_reg *reg)
{
    if (ifg == nullptr || reg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // Nothing to do counts as success: no callback, a VIF already held, or no address. The VIF
    // flag is set only after the callback succeeds, so a failed attempt can be repeated.
    if (reg->vif == nullptr || (ifg->oper & IGIF_OPER_VIF) || ifg->address == nullptr) return 0;
    int rc = reg->vif(reg->owner, ifg->ifp, ifg->su_id, ifg->address, 1);
    if (rc < 0) {
        IGMP_EVENTS(ifg->instance, "IF Get VIF", "VIF-Ctl Callback failed on %s", if_name(ifg));
        return rc;
    }
    ifg->oper |= IGIF_OPER_VIF;
    return 0;
}

namespace {

// The membership of a group on the registration's socket: by the interface's index when it has
// one, else by the record's address.
int membership(igif *ifg, mcast4_igmp_svc_reg *reg, uint32_t group, bool join)
{
    // The address is required even when the interface index will select the interface, because
    // both are handed to the socket call.
    if (ifg == nullptr || reg == nullptr || ifg->address == nullptr ||
        ifg->address->address == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    uint32_t local = 0;
    memcpy(&local, ifg->address->address->addr, 4);
    uint32_t ifindex = ifg->ifp != nullptr ? ifg->ifp->ifindex : 0;
    if (!join) return pal_sock_ipv4_mcast_leave(reg->sock, group, local, ifindex);
    int rc = pal_sock_ipv4_mcast_join(reg->sock, group, local, ifindex);
    return rc < 0 && errno == EADDRINUSE ? 0 : rc;  // already a member
}

}  // namespace

int mcast4_igmp_if_join_group(igif *ifg, mcast4_igmp_svc_reg *reg, uint32_t group)
{
    return membership(ifg, reg, group, true);
}

int mcast4_igmp_if_leave_group(igif *ifg, mcast4_igmp_svc_reg *reg, uint32_t group)
{
    return membership(ifg, reg, group, false);
}

int mcast4_igmp_if_start_join(igif *ifg, mcast4_igmp_svc_reg *reg)
{
    // Only L3 registrations (raw sockets) join groups; no service of this system is one.
    if (ifg == nullptr || reg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    return 0;
}

// ---- stop ----

int mcast4_igmp_if_stop(igif *ifg)
{
    const char *label = "IF Stop";
    // Also usable on a record that is not active; mcast4_igmp_if_free calls it without testing.
    // The order matters: callbacks and members come first, while flags, owner and configuration
    // are intact, then the link, the inherited block, the flags and the timers are taken down.
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    IGMP_EVENTS(igmp, label, "Stopping IGMP IF %s %s", if_name(ifg),
                ifg->owner ? if_name(ifg->owner) : "");
    // Group state is cleared while the record still has its owner and configuration. A failure is
    // logged and the stop goes on, since a half-stopped record would be worse.
    int r = mcast4_igmp_if_clear(ifg, nullptr, mcast4_igmp_l2_svc_registered(igmp) ? 1 : 0);
    if (r < 0) IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Clear TIB Failed(%d)!", r);
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (reg->if_state) reg->if_state(ifg->ifp, 0);
        if (is_vlan_if(ifg) && reg->vlan_state) reg->vlan_state(reg->owner, ifg->ifp, 0);
        // Read before the flag mask below is applied, so the registrations learn that a router
        // port is going while the record still says it is one.
        if ((ifg->oper & 0x1200u) == 0x1200u &&
            (ifg->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)) && reg->router_port)
            reg->router_port(reg->owner, ifg->ifp, ifg->su_id, 1);
    }
    ifg->start_time = 0;
    if (is_snoop_l3(ifg) || (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE)) {
        // Each member that stops may unlink itself from this very list, which is why the walk runs
        // over a copy.
        snapshot mem(ifg->members);
        for (uint32_t i = 0; i < mem.count; i++) {
            auto *m = static_cast<igif *>(mem.items[i]);
            if (mcast4_igmp_if_stop(m) < 0)
                IGMP_EVENTS(igmp, label, "Failed to Stop DS-IF %s", if_name(m));
        }
    }
    // Ports leave their owner here; a record with the L3 bit skips this. The owner may be null,
    // which the association ignores.
    if (((ifg->oper & IGIF_OPER_SNOOPING) || (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE)) &&
        !(ifg->oper & IGIF_OPER_L3))
        mcast4_igmp_if_snoop_svc_association(ifg->owner, ifg, 0);
    if (is_snoop_l3(ifg)) tree_delete_all(ifg, ifg->host_groups);
    // After the unlinking and after the last tests of the shared configuration: from here cfg
    // points to the record's own block with defaults, so settings made on the VLAN record are no
    // longer visible through this port.
    if (ifg->oper & IGIF_OPER_INHERITED) config_uninherit(ifg);
    ifg->v1_query_seen = ifg->v2_query_seen = ifg->v3_query_seen = 0;
    ifg->v1_reports = ifg->v2_reports = ifg->v2_leaves = ifg->v3_reports = 0;
    ifg->oper &= ~0xF9Eu;
    // Placed after the flag mask so that the router-port index is brought into line with the flags
    // as they now stand.
    mcast4_igmp_if_mrouter_sync(ifg);
    cancel(ifg->t_query);
    cancel(ifg->t_other_querier);
    cancel(ifg->t_warn);
    cancel(ifg->t_v1_querier);
    cancel(ifg->t_v2_querier);
    cancel(ifg->t_host_report);
    cancel(ifg->t_host_general_report);
    // L3 registrations would leave the well-known groups and release the VIF here.
    ifg->address = nullptr;
    ifg->oper &= ~IGIF_OPER_ACTIVE;
    return 0;
}

// ---- delete and free ----

int mcast4_igmp_if_delete(igif *ifg)
{
    const char *label = "IF Del";
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_if_clear(ifg, nullptr, 1);
    // Taken out of the tree and directory before being freed, so lookups made during the teardown
    // cannot find it. A failed removal is logged and the record is freed anyway.
    if (dir_remove(ifg->instance, ifg) != 0)
        IGMP_EVENTS(ifg->instance, label, "AVL Node Remove failed, continuing...");
    mcast4_igmp_if_free(ifg);
    return 0;
}

void mcast4_igmp_if_free(igif *ifg)
{
    const char *label = "IF Free";
    if (ifg == nullptr) return;
    // Expects the record to be out of the tree already, as mcast4_igmp_if_delete and
    // mcast4_igmp_instance_free arrange. The rest cuts the pointers others hold to it: owner,
    // notes, members, pending ports, parent and router-port index.
    mcast4_igmp_instance *igmp = ifg->instance;
    if (igmp != nullptr && ifg->members != nullptr) {
        int r = mcast4_igmp_if_stop(ifg);
        if (r < 0) IGMP_EVENTS(igmp, label, "IF Stop failed(%d), continuing...", r);
    }
    IGMP_EVENTS(igmp, label, "Deleting %s IGMP IF", if_name(ifg));
    // Nobody keeps a pointer to this record once it is gone.
    if (ifg->owner) mcast4_igmp_if_snoop_svc_association(ifg->owner, ifg, 0);
    if (!is_port(ifg)) notes_parent_gone(ifg);
    if (ifg->members) {
        // Takes the head each time because unlinking removes it. A member still on this record's
        // block gets its own back before the block's contents are freed further down.
        while (ifg->members->head) {
            auto *m = static_cast<igif *>(ifg->members->head->data);
            member_unlink(ifg, m);
            if (m->cfg == ifg->cfg && m != ifg) config_uninherit(m);
        }
        list_own_free(ifg->members);
    }
    if (ifg->pending) {
        for (list_node *n = ifg->pending->head; n; n = n->next) {
            auto *p = static_cast<igif *>(n->data);
            mcast4_igmp_src_flags_parent_set(p, nullptr);
            // Ports copy this pointer from their VLAN record at start. A port still holding the
            // same one must lose it before the free below.
            if (p->report_source == ifg->report_source) p->report_source = nullptr;
        }
        list_own_free(ifg->pending);
    }
    if (ifg->parent && ifg->parent->pending) list_remove_data(ifg->parent->pending, ifg);
    // A record on someone else's configuration holds a borrowed report source, so it is dropped
    // and the free below becomes a no-op.
    if (ifg->cfg != &ifg->own) ifg->report_source = nullptr;
    free(ifg->report_source);
    mcast4_igmp_if_mrouter_sync(ifg, true);
    config_free_owned(&ifg->own);
    tree_delete_all(ifg, ifg->groups);
    tree_delete_all(ifg, ifg->host_groups);
    for (ptree &t : ifg->trees_in_record) ptree_clear(&t);
    if (ifg->zombies) {
        for (list_node *n = ifg->zombies->head; n; n = n->next)
            mcast4_igmp_grec_free(static_cast<mcast4_igmp_grec *>(n->data));
        list_own_free(ifg->zombies);
    }
    free(ifg);
}

// ---- update modes ----

namespace {

// Stops only if active, then starts again only if the interface is running and cond holds;
// otherwise the record is left stopped and 0 is returned. Callers work out cond before the stop,
// from the flags as they were.
int restart(igif *ifg, igif *other, bool cond)
{
    if (ifg->oper & IGIF_OPER_ACTIVE) mcast4_igmp_if_stop(ifg);
    if (is_up(ifg) && cond) return mcast4_igmp_if_start(ifg, other);
    return 0;
}

bool restart_cond(const igif *ifg)
{
    // The startable test answers 0 for an active record, so it is asked on a copy with that bit
    // cleared. The copy is shallow and its cfg still leads to the real configuration, which is
    // what should be read.
    if (ifg->oper & IGIF_OPER_L2) {
        // The test of a stopped record: what start would find.
        igif probe = *ifg;
        probe.oper &= ~IGIF_OPER_ACTIVE;
        return mcast4_igmp_if_snoop_startable(&probe);
    }
    return ifg->cfg->config || (ifg->oper & IGIF_OPER_OUTSIDE);
}

}  // namespace

int mcast4_igmp_if_update_mode(igif *ifg, igif *other, int mode)
{
    const char *label = "IF Update";
    // Applies one change to a record; other is passed on to start as a port's VLAN record. The
    // cleanup mode and the modes for a removed setting can delete the record, so the caller must
    // not use ifg afterwards without looking it up again.
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    IGMP_EVENTS(igmp, label, "IGMP IF %s Update Mode %d", if_name(ifg), mode);
    bool active = ifg->oper & IGIF_OPER_ACTIVE;
    bool snoop_mode = ifg->oper & IGIF_OPER_L2;
    switch (mode) {
        case IGIF_UPDATE_SNOOP_OFF:
            ifg->oper &= ~IGIF_OPER_SNOOP_SVC;
            if (active) return mcast4_igmp_if_stop(ifg);
            return 0;
        case IGIF_UPDATE_UP:
            if (is_up(ifg)) return mcast4_igmp_if_start(ifg, other);
            return 0;
        case IGIF_UPDATE_CLEANUP:
            // Deletes a record that nothing justifies any longer: no configuration bits and no
            // IGIF_OPER_OUTSIDE flag.
            if (!(ifg->oper & IGIF_OPER_OUTSIDE) && ifg->cfg->config == 0)
                return mcast4_igmp_if_delete(ifg);
            return 0;
        case IGIF_UPDATE_VERSION:
            // Unlike the plain up mode, an active record is stopped first; start returns at once
            // on an active record and would not pick up the new version.
            if (active) {
                int r = mcast4_igmp_if_stop(ifg);
                if (r < 0) return r;
            }
            if (is_up(ifg)) return mcast4_igmp_if_start(ifg, other);
            return 0;
        case IGIF_UPDATE_SET_ADDED:
            // A setting added to a record in L2 mode starts nothing until the snooping service is
            // on for it.
            if (snoop_mode && !(ifg->oper & IGIF_OPER_SNOOP_SVC)) return 0;
            if (is_up(ifg)) return mcast4_igmp_if_start(ifg, other);
            return 0;
        case IGIF_UPDATE_SET_REMOVED: {
            // The tests go from strongest to weakest: delete an active L3 record with nothing
            // configured, stop a snooping record with neither its own nor the instance's L2
            // service, and last stop one whose remaining configuration would no longer let it
            // start.
            if (active && !snoop_mode && !(ifg->oper & IGIF_OPER_OUTSIDE) && ifg->cfg->config == 0)
                return mcast4_igmp_if_delete(ifg);
            if (snoop_mode && !(ifg->cfg->config & IGIF_CONF_SNOOPING) &&
                !(igmp->svc_flags & IGMP_SVC_L2))
                return mcast4_igmp_if_stop(ifg);
            if ((ifg->oper & 0x201u) == 0x201u) {
                uint32_t c = ifg->cfg->config;
                bool conf_ok =
                    !((c & IGIF_CONF_L3) && !(c & ~0x22000u) && !(ifg->oper & IGIF_OPER_OUTSIDE));
                if (!conf_ok) return mcast4_igmp_if_stop(ifg);
            }
            return 0;
        }
        case IGIF_UPDATE_RESTART:
            return restart(ifg, other, restart_cond(ifg));
        case IGIF_UPDATE_MPROXY_REMOVED:
        case IGIF_UPDATE_PSVC_REMOVED: {
            // Stops before the bits are cleared, because stop looks at the proxy-service bit to
            // decide whether to stop members and undo links.
            mcast4_igmp_if_stop(ifg);
            if (mode == IGIF_UPDATE_MPROXY_REMOVED) {
                ifg->cfg->config &= ~IGIF_CONF_MROUTE_PROXY;
                if (ifg->cfg->assoc_ifs) {
                    for (list_node *n = ifg->cfg->assoc_ifs->head; n; n = n->next) free(n->data);
                    list_free(ifg->cfg->assoc_ifs);
                    ifg->cfg->assoc_ifs = nullptr;
                }
            } else {
                ifg->cfg->config &= ~IGIF_CONF_PROXY_SERVICE;
            }
            int r = restart(ifg, other, restart_cond(ifg));
            // Judged after the restart: if the setting just removed was the last one, the record
            // goes away and the restart's result is replaced by that of the delete.
            if (ifg->cfg->config == 0 && !(ifg->oper & IGIF_OPER_OUTSIDE))
                return mcast4_igmp_if_delete(ifg);
            return r;
        }
        case IGIF_UPDATE_REEVALUATE:
            // Decides from the present state alone: a running interface with a reason to run is
            // started, a running one without is left as it is, and one that is down is stopped.
            if (is_up(ifg)) {
                if (mcast4_igmp_if_snoop_startable(ifg) || ifg->cfg->config ||
                    (ifg->oper & (IGIF_OPER_L3 | IGIF_OPER_OUTSIDE | IGIF_OPER_L2)) ==
                        (IGIF_OPER_L3 | IGIF_OPER_OUTSIDE))
                    return mcast4_igmp_if_start(ifg, other);
                return 0;
            }
            return mcast4_igmp_if_stop(ifg);
        default:  // 4 and any other value: snooping enabled on the record
            // The flag is kept even if the record cannot start now, so a later up or re-evaluation
            // finds the service already enabled.
            ifg->oper |= IGIF_OPER_SNOOP_SVC;
            if (mcast4_igmp_if_snoop_startable(ifg) && is_up(ifg))
                return mcast4_igmp_if_start(ifg, other);
            return 0;
    }
}

int mcast4_igmp_if_snoop_update(igif *ifg, int mode)
{
    const char *label = "IF Update";
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    IGMP_EVENTS(ifg->instance, label, "IGMP IF Snooping %s Update Mode %d", if_name(ifg), mode);
    if (!is_snoop_l3(ifg)) return 0;
    // Changes a VLAN record's static router ports or snooping querier and carries it to its ports.
    // Other kinds of record are ignored with 0. The copy of the member list is taken once for
    // whichever mode follows.
    snapshot mem(ifg->members);
    switch (mode) {
        case 2:
            for (uint32_t i = 0; i < mem.count; i++)
                mcast4_igmp_if_static_mrouter_update(static_cast<igif *>(mem.items[i]), 0);
            return 0;
        case 3: {
            igif_config *c = ifg->cfg;
            if (c->assoc_ifs) {
                // Drops the whole static router-port list. Each port is reported as stopped, then
                // its entry is freed; the list nodes go after the walk, which still needs them.
                for (list_node *n = c->assoc_ifs->head; n; n = n->next) {
                    interface *pifp = *static_cast<interface **>(n->data);
                    igif *p = mcast4_igmp_if_lookup(ifg->instance, pifp, ifg->su_id);
                    if (p != nullptr) router_port_tell(p, 1);
                    free(n->data);
                }
                list_free(c->assoc_ifs);
                c->assoc_ifs = nullptr;
            }
            c->config &= ~IGIF_CONF_STATIC_MROUTERS;
            return 0;
        }
        case 4:
            for (uint32_t i = 0; i < mem.count; i++) {
                auto *m = static_cast<igif *>(mem.items[i]);
                // The querier address is a field of each record, not of the shared block, so it is
                // copied before the member is made querier.
                m->snoop_querier_addr = ifg->snoop_querier_addr;
                // A member shares the VLAN record's block: the bit is the VLAN record's.
                m->cfg->config |= IGIF_CONF_SNOOP_QUERIER;
                mcast4_igmp_querier_set(m, 1);
            }
            return 0;
        case 5:
            for (uint32_t i = 0; i < mem.count; i++) {
                auto *m = static_cast<igif *>(mem.items[i]);
                // Ends the querier role by clearing the flag and cancelling the query timer of
                // each member; the configuration bit lies in the block shared with the VLAN
                // record, so the first member sharing it already clears it for the others.
                m->oper &= ~IGIF_OPER_QUERIER;
                cancel(m->t_query);
                m->cfg->config &= ~IGIF_CONF_SNOOP_QUERIER;
            }
            return 0;
        default:  // 1 and any other value
            for (uint32_t i = 0; i < mem.count; i++)
                mcast4_igmp_if_static_mrouter_update(static_cast<igif *>(mem.items[i]), 1);
            return 0;
    }
}

// ---- router-port index ----

struct igmp_mrouter_index {
    // Router ports grouped by service-unit id, so finding those of one VLAN needs no walk over the
    // records. The pointers are not owned.
    std::unordered_map<uint32_t, std::vector<igif *>> by_su;
};

void mcast4_igmp_if_mrouter_sync(igif *ifg, bool gone)
{
    mcast4_igmp_instance *igmp = ifg ? ifg->instance : nullptr;
    if (igmp == nullptr) return;
    // Brings the index into line with the router-port flags, so it has to be called after every
    // change of them. gone forces removal whatever the flags say, for a record about to be freed.
    bool want = !gone && mcast4_igmp_if_is_mrouter(ifg);
    // The record carries its own mark of being listed, so a call that changes nothing costs no
    // search and a record cannot be entered twice.
    bool listed = ifg->aux & IGIF_AUX_MROUTER_LISTED;
    if (want == listed) return;
    if (want) {
        if (igmp->mrouters == nullptr) igmp->mrouters = new igmp_mrouter_index;
        igmp->mrouters->by_su[ifg->su_id].push_back(ifg);
        ifg->aux |= IGIF_AUX_MROUTER_LISTED;
        return;
    }
    ifg->aux &= ~IGIF_AUX_MROUTER_LISTED;
    if (igmp->mrouters == nullptr) return;
    auto it = igmp->mrouters->by_su.find(ifg->su_id);
    if (it == igmp->mrouters->by_su.end()) return;
    std::vector<igif *> &v = it->second;
    if (auto at = std::find(v.begin(), v.end(), ifg); at != v.end()) {
        *at = v.back();  // the order is free
        v.pop_back();
    }
    // Empty units are dropped, so a service unit found in the index has at least one router port.
    if (v.empty()) igmp->mrouters->by_su.erase(it);
}

igif *const *mcast4_igmp_mrouters(mcast4_igmp_instance *igmp, uint32_t su_id, uint32_t *count)
{
    *count = 0;
    // The array belongs to the index and stays valid only until the next change of this unit's
    // router ports; copy it before doing anything that may start, stop or free a record. With no
    // router ports the result is null and the count 0.
    if (igmp == nullptr || igmp->mrouters == nullptr) return nullptr;
    auto it = igmp->mrouters->by_su.find(su_id);
    if (it == igmp->mrouters->by_su.end()) return nullptr;
    *count = static_cast<uint32_t>(it->second.size());
    return it->second.data();
}

uint32_t mcast4_igmp_mrouter_ports(mcast4_igmp_instance *igmp, uint32_t su_id, interface **out,
                                   uint32_t max)
{
    // Returns the full number of router ports, which may exceed max, while at most max entries are
    // written. With 5 ports and max 3, three are stored and 5 is returned, so the caller can see
    // that the array was too short.
    uint32_t n = 0;
    igif *const *rs = mcast4_igmp_mrouters(igmp, su_id, &n);
    for (uint32_t i = 0; i < n && i < max; i++) out[i] = rs[i]->ifp;
    return n;
}

static void mrouters_free(mcast4_igmp_instance *igmp)
{
    // Only the index goes, not the records in it. Clearing the pointer makes later queries return
    // nothing.
    delete igmp->mrouters;
    igmp->mrouters = nullptr;
}

int mcast4_igmp_if_is_mrouter(const igif *ifg)
{
    return ifg && (ifg->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)) ? 1 : 0;
}
