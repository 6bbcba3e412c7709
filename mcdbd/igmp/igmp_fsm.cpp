// The router-side group state machine: the IGMPv3 router behaviour (RFC 3376 section 6.4) of a
// group record on its Include and Exclude states, with static memberships, immediate leave,
// manual clear and access-list denial.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

constexpr mfh_memory_type MTYPE_IGMP_SLIST = 423;
// Source addresses are looked up at the full 32-bit length, so two different addresses never share
// a tree node.
constexpr uint32_t kKeyBits = 32;

// Returns a view of the caller's variable, not a copy: the address must stay alive for as long as
// the tree call reads the key.
const uint8_t *key_of(const uint32_t &addr)
{
    return reinterpret_cast<const uint8_t *>(&addr);
}

// Takes the pointer by reference so that the owner's field is emptied too. A second cancel of the
// same field then does nothing and no stale thread pointer stays behind.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// The source records of a tree in key order, copied so that the loop over them may delete
// them; a set of up to kInline sources (the usual report) is copied without an allocation.
class sources_of {
public:
    explicit sources_of(ptree *tree)
    {
        // A null tree gives an empty set. Nodes without a record, such as the inner branches of
        // the tree, are passed over and not counted.
        for (ptree_node *n = tree ? tree->top : nullptr; n; n = trie_preorder_next(n)) {
            if (n->info == nullptr) continue;
            // Runs once, on the 17th source: the 16 inline entries move to the vector, and that
            // source and later ones are appended there. With exactly 16 sources the vector is
            // never touched.
            if (n_ == kInline) more_.assign(inline_, inline_ + kInline);
            if (n_ >= kInline)
                more_.push_back(static_cast<mcast4_igmp_srec *>(n->info));
            else
                inline_[n_] = static_cast<mcast4_igmp_srec *>(n->info);
            n_++;
        }
    }
    // Chooses the storage by the final count: 16 sources are read from the inline array, 17 from
    // the vector, which by then holds the first 16 as well.
    mcast4_igmp_srec *const *begin() const { return n_ > kInline ? more_.data() : inline_; }
    mcast4_igmp_srec *const *end() const { return begin() + n_; }

private:
    static constexpr size_t kInline = 16;
    mcast4_igmp_srec *inline_[kInline];
    std::vector<mcast4_igmp_srec *> more_;
    size_t n_ = 0;
};

// One handled event: the record, its interface and the event's source list.
struct ev {
    // Not to be used after notify_delete or mcast4_igmp_grec_delete; a handler that needs anything
    // from the record reads it before.
    mcast4_igmp_grec *g;
    igif *ifg;
    mcast4_igmp_instance *igmp;
    // May be null, which n() reports as zero sources. src() does not check, so its index must be
    // below n().
    mcast4_igmp_src_list *sl;
    bool is_static;
    // Read only for static events; it names which static membership is being set or cleared.
    uint32_t kind;
    const char *label;

    uint16_t n() const { return sl ? sl->count : 0; }
    uint32_t src(uint16_t i) const { return sl->sources[i]; }
    // Makes many handlers notify even when their own work changed nothing in the source sets.
    bool dirty() const { return g->flags & IGMP_GREC_DIRTY; }
    uint32_t gmi() const { return ifg->gmi; }
    // The remaining time of the group timer, or its value when it does not run.
    uint32_t group_timer() const
    {
        return mcast4_igmp_grec_timer_running(g)
                   ? static_cast<uint32_t>(mcast4_igmp_grec_timer_left(g))
                   : g->timer_value;
    }
};

// Deletes a record and keeps the count of its set in step: which 1 is TIB-A, anything else TIB-B.
// The zero checks keep a count from wrapping. Handlers decide on count_a whether the group goes
// away, so deletes from the record's own sets belong here and not in a bare
// mcast4_igmp_srec_delete.
void del_src(mcast4_igmp_grec *g, mcast4_igmp_srec *s, int which)
{
    if (s == nullptr) return;
    mcast4_igmp_srec_delete(s);
    if (which == 1) {
        if (g->count_a) g->count_a--;
    } else if (g->count_b) {
        g->count_b--;
    }
}

void del_all(mcast4_igmp_grec *g, int which)
{
    for (mcast4_igmp_srec *s : sources_of(which == 1 ? g->tib_a : g->tib_b)) del_src(g, s, which);
}

bool has_dynamic(mcast4_igmp_grec *g)
{
    return mcast4_igmp_grec_source_count(g, IGMP_SREC_DYNAMIC) != 0;
}

// Only ever removes the group's dynamic bit, and only once no dynamic source is counted; it never
// sets it.
void clear_dynamic_if_none(mcast4_igmp_grec *g)
{
    if (!has_dynamic(g)) g->flags &= ~IGMP_GREC_DYNAMIC;
}

// Marks a listed source: the static kind bits, or dynamic with its timer.
void mark(const ev &e, mcast4_igmp_srec *s, bool start, uint32_t seconds)
{
    // A static event leaves the timer alone: a source that is also dynamic keeps the timer it had,
    // and a purely static one gets none.
    if (e.is_static) {
        mcast4_igmp_srec_static_set(s, e.kind);
        return;
    }
    s->flags |= IGMP_SREC_DYNAMIC;
    if (start) mcast4_igmp_srec_timer_start(s, seconds);
}

// Finds or creates a source in set which. A null return means the creation failed and was logged;
// callers mostly skip that source and go on with the rest of the list. The optional created is
// true only for a record made by this call, so a source listed twice counts as new once.
mcast4_igmp_srec *get_src(const ev &e, int which, uint32_t addr, bool *created)
{
    mcast4_igmp_srec *old = mcast4_igmp_srec_lookup(e.g, which, addr);
    if (old) {
        if (created) *created = false;
        return old;
    }
    mcast4_igmp_srec *s = mcast4_igmp_srec_get(e.g, which, addr);
    char t[16];
    if (s == nullptr)
        IGMP_LIMITED(ZLOG_WARNINGS, e.igmp, "[IGMP-TIB]", e.label,
                     "Failed to get Src-Rec for %s @ %s:%d", igmp_addr_text(addr, t), __FILE__,
                     __LINE__);
    else
        s->timer_value = 0;
    if (created) *created = s != nullptr;
    return s;
}

// A temporary source set (retransmission list) holding copies of sources.
ptree *q_new()
{
    return ptree_create(kKeyBits);
}

// Adds addr to a temporary set and counts it. A source already there, or one whose record cannot
// be created, leaves the set and the count as they were, so count always equals the number of
// records in q.
void q_add(mcast4_igmp_grec *g, ptree *q, uint32_t addr, uint16_t *count)
{
    ptree_node *n = ptree_node_get(q, key_of(addr), kKeyBits);
    if (n == nullptr) return;
    if (n->info != nullptr) {
        // The lookup took a lock on the node; it is given back on the paths that store nothing. On
        // success the lock is kept for as long as the entry exists.
        ptree_unlock_node(n);
        return;
    }
    mcast4_igmp_srec *s = nullptr;
    if (mcast4_igmp_srec_create(g, &s) != 0) {
        ptree_unlock_node(n);
        return;
    }
    n->info = s;
    s->node = n;
    (*count)++;
}

// Takes addr out of a temporary set if it is there. Callers run it for each reported source, so
// absent and repeated addresses are normal and leave the count alone.
void q_remove(ptree *q, uint32_t addr, uint16_t *count)
{
    ptree_node *n = ptree_node_lookup(q, key_of(addr), kKeyBits);
    if (n == nullptr) return;
    auto *s = static_cast<mcast4_igmp_srec *>(n->info);
    // Gives back only the lock of this lookup; the one q_add kept still holds the node while its
    // record is deleted.
    ptree_unlock_node(n);
    if (s == nullptr) return;
    mcast4_igmp_srec_delete(s);
    (*count)--;
}

// Deletes the records first, as the tree only points at them, then the tree. Must not be given
// TIB-A or TIB-B, which belong to the group record.
void q_free(ptree *q)
{
    if (q == nullptr) return;
    for (mcast4_igmp_srec *s : sources_of(q)) mcast4_igmp_srec_delete(s);
    ptree_destroy(q);
}

// Retransmission list 1 set to none; a list that is not one of the record's own sets is freed
// (nothing else refers to it).
void rexmit1_clear(mcast4_igmp_grec *g)
{
    if (g->rx == nullptr) return;
    ptree *t = igmp_rx_of(g).rexmit_tib[0];
    // The slot is emptied before the set is freed, so the record never points at a freed tree.
    // Below, a set still used by slot 1 or 2 is spared.
    igmp_rx(g)->rexmit_tib[0] = nullptr;
    igmp_rx(g)->rexmit_count[0] = 0;
    if (t && t != g->tib_a && t != g->tib_b && t != igmp_rx_of(g).rexmit_tib[1] &&
        t != igmp_rx_of(g).rexmit_tib[2])
        q_free(t);
}

// Query the sources of q (a temporary set or the record's TIB-A); q becomes retransmission
// list 1 on a successful send.
int query_sources(const ev &e, ptree *q, uint16_t count)
{
    // Takes over q in every case: on success the record holds it as list 1, otherwise it is freed
    // here unless it is one of the record's own sets. Callers must not use a temporary q
    // afterwards.
    mcast4_igmp_grec *g = e.g;
    igmp_rx(g)->grp_src_rexmit = e.ifg->cfg->lmqc;
    // A count of zero sends nothing and leaves r at 0. The code then takes the lower path, which
    // ends list 1 without logging a failure.
    int r = count ? mcast4_igmp_send_grp_src_query(g, q, count) : 0;
    if (r == 0 && count) {
        // The previous list is released before q takes its slot. When q is already in the slot, as
        // with repeated queries of TIB-A, clearing is skipped and only the count is renewed.
        if (igmp_rx_of(g).rexmit_tib[0] != q) rexmit1_clear(g);
        igmp_rx(g)->rexmit_tib[0] = q;
        igmp_rx(g)->rexmit_count[0] = count;
        return 0;
    }
    if (r < 0) IGMP_FSM(e.igmp, e.label, "Grp-Src Specific Query Send Failed!");
    // When the slot holds q itself, it is only emptied; whether q is then freed is decided once,
    // below, so it cannot be freed twice.
    if (igmp_rx_of(g).rexmit_tib[0] == q) {
        igmp_rx(g)->rexmit_tib[0] = nullptr;
        igmp_rx(g)->rexmit_count[0] = 0;
    } else {
        rexmit1_clear(g);
    }
    if (q != g->tib_a && q != g->tib_b) q_free(q);
    return r;
}

// Queries the sources of a temporary set, or frees an empty one and ends retransmission list 1.
void query_or_drop(const ev &e, ptree *q, uint16_t count)
{
    if (count) {
        query_sources(e, q, count);
        return;
    }
    q_free(q);
    rexmit1_clear(e.g);
}

// Detaches list 1 when it is TIB-A or TIB-B itself, without freeing anything. It runs before those
// sets are rebuilt, so that list 1 and its count do not go on describing a set that has changed. A
// temporary list is left running.
void forget_own_rexmit1(mcast4_igmp_grec *g)
{
    if (igmp_rx_of(g).rexmit_tib[0] &&
        (igmp_rx_of(g).rexmit_tib[0] == g->tib_a || igmp_rx_of(g).rexmit_tib[0] == g->tib_b)) {
        igmp_rx(g)->rexmit_tib[0] = nullptr;
        igmp_rx(g)->rexmit_count[0] = 0;
    }
}

// Sets timer_value along with the running timer, because ev::group_timer() falls back to that
// field when the timer does not run.
void restart_group_timer(mcast4_igmp_grec *g)
{
    g->timer_value = g->igif->gmi;
    mcast4_igmp_grec_timer_start(g, g->timer_value);
}

int notify(const ev &e)
{
    return mcast4_igmp_grec_lmem_update(e.g);
}

// Notify, then delete the group: the event ends there.
int notify_delete(const ev &e)
{
    // Notification comes first because it works on the record, which is gone after the next line.
    // The caller must return at once without touching g.
    int r = notify(e);
    mcast4_igmp_grec_delete(e.g);
    return r;
}

// Linear search of the event's list. The callers that test a whole set against it do set size
// times list length comparisons.
bool listed(const ev &e, uint32_t addr)
{
    for (uint16_t i = 0; i < e.n(); i++)
        if (e.src(i) == addr) return true;
    return false;
}

// Clear and leave of the whole group: the sources of TIB-A go, static ones too unless stay.
void drop_sources_of_a(mcast4_igmp_grec *g, bool stay)
{
    for (mcast4_igmp_srec *s : sources_of(g->tib_a)) {
        // A source that is both static and dynamic stays when stay is set, but loses its dynamic
        // half and its timer, so no later expiry can hit it.
        if ((s->flags & IGMP_SREC_STATIC) && stay) {
            s->flags &= ~IGMP_SREC_DYNAMIC;
            cancel(s->t_source);
        } else {
            del_src(g, s, 1);
        }
    }
}

// Whether the static memberships hold the group in Exclude: kind 1 or 2, or kind 4 without
// sources.
bool statics_hold_exclude(mcast4_igmp_grec *g)
{
    // Kind 4 can be bound to sources. With at least one such source it asks only for those, so it
    // no longer holds the group in Exclude.
    return (g->flags & (IGMP_GREC_STATIC_K1 | IGMP_GREC_STATIC_K2)) ||
           ((g->flags & IGMP_GREC_STATIC_K4) &&
            mcast4_igmp_grec_source_count(g, IGMP_SREC_STATIC_K4) == 0);
}

// IS_EX and TO_EX in Include: A := A*S (plus static sources of A-S), B := S-A.
void include_to_exclude_sets(const ev &e, bool to_ex)
{
    // Example: A is {1, 2} and the report lists {2, 3}. Source 3 is not in A and goes to B, 2
    // stays in A, and 1 is deleted unless it is static. The result is A = {2}, B = {3}.
    mcast4_igmp_grec *g = e.g;
    forget_own_rexmit1(g);
    // B is rebuilt from nothing, so that no excluded source of an earlier time survives into the
    // new Exclude state.
    del_all(g, 0);
    for (uint16_t i = 0; i < e.n(); i++) {
        uint32_t s = e.src(i);
        if (mcast4_igmp_srec_lookup(g, 1, s)) continue;
        bool created = false;
        mcast4_igmp_srec *b = get_src(e, 0, s, &created);
        // Not created means that the list names the source twice; the first pass has already set
        // its bits.
        if (b == nullptr || !created) continue;
        // Excluded sources carry a timer value of 0 and no running timer.
        if (e.is_static)
            mcast4_igmp_srec_static_set(b, e.kind);
        else
            b->flags |= IGMP_SREC_DYNAMIC;
    }
    for (mcast4_igmp_srec *a : sources_of(g->tib_a)) {
        if (listed(e, mcast4_igmp_srec_addr(a))) continue;
        if (a->flags & IGMP_SREC_STATIC) {
            // TO_EX leaves a static source outside the list untouched, dynamic bit and timer
            // included. IS_EX strips it down to its static part.
            if (to_ex) continue;
            a->flags &= ~IGMP_SREC_DYNAMIC;
            a->timer_value = 0;
            cancel(a->t_source);
        } else {
            del_src(g, a, 1);
        }
    }
}

// Events 9 and 10 without a source: whether static memberships stay.
bool statics_stay(const ev &e)
{
    return !mcast4_igmp_l2_svc_registered(e.igmp) || (e.ifg->aux & IGIF_AUX_CLEAR_RUNNING);
}

// Event 12, both states.
int access_denial(const ev &e)
{
    // The access group is a port setting held by the record of the port alone; it covers the
    // port's records of every VLAN.
    igif *own = e.ifg->ifp ? mcast4_igmp_if_lookup(e.igmp, e.ifg->ifp,
                                                   mcast4_igmp_svc_reg_get_sid(e.igmp, e.ifg->ifp))
                           : nullptr;
    // Either the interface or its port may carry the access group. When neither does, the event
    // changes nothing and the record stays.
    if (!(e.ifg->cfg->config & IGIF_CONF_ACCESS_GROUP) &&
        !(own && (own->cfg->config & IGIF_CONF_ACCESS_GROUP)))
        return 0;
    // Joins of the interface itself (static kind 2 or 5) are dormant in this system: nothing
    // joins a group on the raw socket, so there is nothing to leave.
    del_all(e.g, 1);
    e.g->count_a = 0;
    // The record is put into Include with an empty A, which stands for no wanted source, before
    // the notification; that way the update sees a group without receivers.
    e.g->state = IGMP_FSM_INCLUDE;
    return notify_delete(e);
}

// Events 9 and 10 with a named source, both states.
int leave_source(const ev &e)
{
    mcast4_igmp_grec *g = e.g;
    uint32_t s = e.src(0);
    bool excl = g->state == IGMP_FSM_EXCLUDE;
    mcast4_igmp_srec *a = mcast4_igmp_srec_lookup(g, 1, s);
    if (a) {
        del_src(g, a, 1);
    } else if (excl) {
        mcast4_igmp_srec *b = mcast4_igmp_srec_lookup(g, 0, s);
        if (b == nullptr) return 0;
        del_src(g, b, 0);
    } else {
        return 0;
    }
    mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
    if (excl) return notify(e);
    // In Include an empty A means that nobody wants the group, so the record goes with its last
    // source.
    if (g->count_a == 0) return notify_delete(e);
    clear_dynamic_if_none(g);
    return notify(e);
}

// Reads through g->igif without a check; mcast4_igmp_igr_fsm_process_event has refused records
// without an interface or instance. A null list gives a dynamic event with no sources.
ev make_ev(mcast4_igmp_grec *g, mcast4_igmp_src_list *sl, const char *label)
{
    ev e{};
    e.g = g;
    e.ifg = g->igif;
    e.igmp = g->igif->instance;
    e.sl = sl;
    e.is_static = sl && sl->is_static;
    e.kind = sl ? sl->static_kind : 0;
    e.label = label;
    return e;
}

constexpr uint32_t event_bit(uint32_t event)
{
    return 1u << event;
}

// The events each state's action passes over while the record has no compatibility mode.
constexpr uint32_t kIncludeIgnoredWithoutCompat =
    event_bit(IGMP_IGR_EV_IS_IN) | event_bit(IGMP_IGR_EV_IS_EX) | event_bit(IGMP_IGR_EV_TO_IN) |
    event_bit(IGMP_IGR_EV_ALLOW) | event_bit(IGMP_IGR_EV_BLOCK);
// IS_IN, IS_EX and TO_EX still reach the Exclude action, which then leaves the source sets alone.
constexpr uint32_t kExcludeIgnoredWithoutCompat =
    event_bit(IGMP_IGR_EV_TO_IN) | event_bit(IGMP_IGR_EV_ALLOW) | event_bit(IGMP_IGR_EV_BLOCK);

// The opening of both actions: IGMP_ERR_DOOM for the invalid event; 0 for an unknown one and for
// one the state ignores (ignored, by event_bit) while the record has no compatibility mode; 1
// when the action handles the event.
int action_filter(const mcast4_igmp_grec *g, uint32_t event, uint32_t ignored)
{
    if (event == IGMP_IGR_EV_INVALID) return IGMP_ERR_DOOM;
    // Must stay ahead of the bit test: event_bit shifts by the event number, and a shift by 32 or
    // more is undefined.
    if (event > IGMP_IGR_EV_ACCESS_DENY) return 0;
    if (!(g->flags & IGMP_GREC_COMPAT) && (ignored & event_bit(event))) return 0;
    return 1;
}

}  // namespace

// Indexed by the state value, so the order must follow the state constants.
const mcast4_igmp_igr_fsm_fn mcast4_igmp_igr_fsm_table[3] = {
    mcast4_igmp_igr_fsm_action_invalid,
    mcast4_igmp_igr_fsm_action_include,
    mcast4_igmp_igr_fsm_action_exclude,
};

const char *mcast4_igmp_fsm_state_name(uint32_t state)
{
    switch (state) {
        case IGMP_FSM_INVALID:
            return "Invalid";
        case IGMP_FSM_INCLUDE:
            return "Include";
        case IGMP_FSM_EXCLUDE:
            return "Exclude";
        default:
            return "Unkown";
    }
}

const char *mcast4_igmp_igr_fsm_event_name(uint32_t event)
{
    static const char *const names[] = {
        "Invalid",           "Mode Is Include",   "Mode Is Exclude",   "Change To Include",
        "Change To Exclude", "Allow New Sources", "Block Old Sources", "Group Tmr Expry",
        "Source Tmr Expry",  "Immediate Leave",   "Manual Clear",
    };
    // The table covers events 0 to 10; higher ones, the notify and access-denial events among
    // them, are shown with the fallback text.
    return event < sizeof names / sizeof names[0] ? names[event] : "Unkown";
}

mcast4_igmp_src_list *mcast4_igmp_src_list_new(uint16_t n)
{
    // Four 32-bit words on top of the sources: three sources take (3 + 4) * 4 = 28 bytes. The sum
    // is done in size_t, so the largest n, 65535, does not wrap.
    size_t size = (size_t{n} + 4) * 4;
    auto *sl = static_cast<mcast4_igmp_src_list *>(mfh_malloc(MTYPE_IGMP_SLIST, size));
    // The zeroed list describes a dynamic event; a caller with a static membership sets is_static
    // and static_kind itself, and every caller fills in the sources.
    memset(sl, 0, size);
    sl->count = n;
    return sl;
}

// Entry point for all events: checks the record, logs, and runs the action of the current state
// between the begin and end calls of the source flags. The action's result is returned. Since the
// action may delete the record, a caller must not assume that grec is still there afterwards.
int mcast4_igmp_igr_fsm_process_event(mcast4_igmp_grec *grec, uint32_t event,
                                      mcast4_igmp_src_list *list)
{
    if (grec == nullptr || grec->igif == nullptr || grec->igif->instance == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = grec->igif->instance;
    char t[16];
    IGMP_FSM(igmp, "Process Event", "I=%s, G=%s, State: %s, Event: %s", ifname(grec->igif),
             igmp_addr_text(grec->group, t), mcast4_igmp_fsm_state_name(grec->state),
             mcast4_igmp_igr_fsm_event_name(event));
    // Keeps the table index in range; a state above Exclude has no action and the event is
    // dropped.
    if (grec->state > IGMP_FSM_EXCLUDE) return 0;
    // The record may be gone when the handler returns: the end is told the instance only.
    mcast4_igmp_src_flags_event_begin(grec);
    int r = mcast4_igmp_igr_fsm_table[grec->state](grec, event, list);
    mcast4_igmp_src_flags_event_end(igmp);
    return r;
}

// Logs and stores the state, nothing more: timers, sets and notification are the handler's job.
// Handlers also call it when the state stays the same.
int mcast4_igmp_igr_state_change(mcast4_igmp_grec *grec, uint32_t state)
{
    if (grec == nullptr) return 0;
    mcast4_igmp_instance *igmp = grec->igif ? grec->igif->instance : nullptr;
    IGMP_FSM(igmp, "State Change", "%s(%d)->%s(%d)", mcast4_igmp_fsm_state_name(grec->state),
             static_cast<int>(grec->state), state == IGMP_FSM_INCLUDE ? "Include" : "Exclude",
             static_cast<int>(state));
    grec->state = state;
    return 0;
}

int mcast4_igmp_igr_fsm_action_invalid(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *)
{
    mcast4_igmp_instance *igmp = grec && grec->igif ? grec->igif->instance : nullptr;
    IGMP_ALWAYS(zlog_error, igmp, "[IGMP-FSM]", "Act Invalid", "!!! State: INVALID Event: %s(%d)",
                mcast4_igmp_igr_fsm_event_name(event), static_cast<int>(event));
    // No handler ever sets state Invalid: reaching it is a broken record.
    abort();
}

int mcast4_igmp_igr_fsm_action_include(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list)
{
    ev e = make_ev(grec, list, "Act Include");
    mcast4_igmp_grec *g = grec;
    bool no_compat = !(g->flags & IGMP_GREC_COMPAT);
    if (int r = action_filter(g, event, kIncludeIgnoredWithoutCompat); r <= 0) return r;

    switch (event) {
        case IGMP_IGR_EV_IS_IN:
        case IGMP_IGR_EV_ALLOW: {
            bool changed = false;
            for (uint16_t i = 0; i < e.n(); i++) {
                bool created = false;
                mcast4_igmp_srec *s = get_src(e, 1, e.src(i), &created);
                if (s == nullptr) continue;
                // Only a source that is new to A changes what is forwarded. For known ones the
                // timer is restarted and no notification is due unless the record is dirty.
                changed |= created;
                mark(e, s, true, e.gmi());
            }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            // Reached when the list was empty or no source could be created, and A held nothing
            // before.
            if (g->count_a == 0) return notify_delete(e);
            return changed || e.dirty() ? notify(e) : 0;
        }
        case IGMP_IGR_EV_IS_EX:
        case IGMP_IGR_EV_TO_EX: {
            bool to_ex = event == IGMP_IGR_EV_TO_EX;
            // Only TO_EX gets here without a compatibility mode, since the filter has dropped
            // IS_EX. The sources are not looked at and nothing is notified.
            if (no_compat) {
                if (!e.is_static) restart_group_timer(g);
                mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
                return 0;
            }
            include_to_exclude_sets(e, to_ex);
            if (to_ex) {
                if (e.is_static) clear_dynamic_if_none(g);
                // TIB-A itself becomes retransmission list 1 here, not a copy; this is the case
                // forget_own_rexmit1 takes care of on the next change of the sets.
                query_sources(e, g->tib_a, g->count_a);
            }
            if (!e.is_static) restart_group_timer(g);
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return notify(e);
        }
        case IGMP_IGR_EV_TO_IN: {
            // Collects the dynamic sources of A before the list is merged, then strikes out the
            // reported ones; the rest is queried. Example: A is {1, 2, 3}, all dynamic, and the
            // report lists {2, 4}. The query asks for {1, 3} and A becomes {1, 2, 3, 4}, where 1
            // and 3 go when their timers run out.
            ptree *q = q_new();
            uint16_t qn = 0;
            for (mcast4_igmp_srec *a : sources_of(g->tib_a))
                if (a->flags & IGMP_SREC_DYNAMIC) q_add(g, q, mcast4_igmp_srec_addr(a), &qn);
            bool changed = false;
            for (uint16_t i = 0; i < e.n(); i++) {
                bool created = false;
                mcast4_igmp_srec *s = get_src(e, 1, e.src(i), &created);
                if (s == nullptr) continue;
                changed |= created;
                mark(e, s, true, e.gmi());
                q_remove(q, e.src(i), &qn);
            }
            query_or_drop(e, q, qn);
            // A static event with an empty list withdraws the static membership of that kind from
            // the group as a whole.
            if (e.is_static && e.n() == 0) mcast4_igmp_grec_static_unset(g, e.kind);
            mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            int r = changed || e.dirty() ? notify(e) : 0;
            if (g->count_a == 0) mcast4_igmp_grec_delete(g);
            return r;
        }
        case IGMP_IGR_EV_BLOCK: {
            // A static event takes its kind off each listed source and deletes those nothing else
            // holds. A dynamic one does not delete: listed sources that are dynamic are gathered
            // in q and queried, and a purely dynamic source stays in A with its timer.
            bool changed = false, lost_dynamic = false;
            ptree *q = q_new();
            uint16_t qn = 0;
            for (uint16_t i = 0; i < e.n(); i++) {
                mcast4_igmp_srec *s = mcast4_igmp_srec_lookup(g, 1, e.src(i));
                if (s == nullptr) continue;
                if (e.is_static) {
                    mcast4_igmp_srec_static_clear(s, e.kind);
                    if (!(s->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC))) {
                        del_src(g, s, 1);
                        changed = true;
                    }
                } else if (s->flags & IGMP_SREC_DYNAMIC) {
                    if (s->flags & IGMP_SREC_STATIC) {
                        cancel(s->t_source);
                        lost_dynamic = true;
                    }
                    // With the bit gone, a source named twice in the list is passed over the
                    // second time.
                    s->flags &= ~IGMP_SREC_DYNAMIC;
                    q_add(g, q, e.src(i), &qn);
                }
            }
            // Applies when a static source lost its dynamic half and no dynamic source is left:
            // there is no reporter to remember any more, and that counts as a change.
            if (lost_dynamic && !has_dynamic(g)) {
                g->last_reporter = 0;
                changed = true;
            }
            query_or_drop(e, q, qn);
            if (e.is_static) mcast4_igmp_grec_static_unset(g, e.kind);
            mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            int r = changed || e.dirty() ? notify(e) : 0;
            if (g->count_a == 0) mcast4_igmp_grec_delete(g);
            return r;
        }
        case IGMP_IGR_EV_GROUP_TIMER:
            if (g->flags & IGMP_GREC_STATIC) {
                g->flags &= ~IGMP_GREC_DYNAMIC;
                // A static group with sources in A remains Include; one without sources is wanted
                // from any sender and goes to Exclude.
                mcast4_igmp_igr_state_change(g, g->count_a ? IGMP_FSM_INCLUDE : IGMP_FSM_EXCLUDE);
            } else {
                mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            }
            return 0;
        case IGMP_IGR_EV_SOURCE_TIMER: {
            if (e.n() == 0) return 0;
            mcast4_igmp_srec *s = mcast4_igmp_srec_lookup(g, 1, e.src(0));
            if (s == nullptr) return 0;
            // A static source outlives its timer: only the dynamic side ends, and nothing is
            // notified because the source is still forwarded.
            if (s->flags & IGMP_SREC_STATIC) {
                s->flags &= ~(IGMP_SREC_DYNAMIC | 0x10);
                clear_dynamic_if_none(g);
                return 0;
            }
            del_src(g, s, 1);
            if (g->count_a == 0) return notify_delete(e);
            int r = notify(e);
            clear_dynamic_if_none(g);
            return r;
        }
        case IGMP_IGR_EV_IMM_LEAVE:
        case IGMP_IGR_EV_CLEAR: {
            if (e.n() != 0) return leave_source(e);
            // An immediate leave never removes static memberships: it keeps them as a clear
            // does.
            bool stay = event == IGMP_IGR_EV_IMM_LEAVE || statics_stay(e);
            drop_sources_of_a(g, stay);
            del_all(g, 0);
            mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            g->last_reporter = 0;
            int r = notify(e);
            // Whatever is left in A is static, so the group goes on without its dynamic bit and
            // without a timer. With A empty the record is deleted, after the notification.
            if (g->count_a != 0) {
                g->flags &= ~IGMP_GREC_DYNAMIC;
                mcast4_igmp_grec_timer_stop(g);
            } else {
                mcast4_igmp_grec_delete(g);
            }
            return r;
        }
        case IGMP_IGR_EV_NOTIFY:
            return notify(e);
        case IGMP_IGR_EV_ACCESS_DENY:
            return access_denial(e);
        default:
            return 0;
    }
}

int mcast4_igmp_igr_fsm_action_exclude(mcast4_igmp_grec *grec, uint32_t event,
                                       mcast4_igmp_src_list *list)
{
    ev e = make_ev(grec, list, "Act Exclude");
    mcast4_igmp_grec *g = grec;
    bool no_compat = !(g->flags & IGMP_GREC_COMPAT);
    if (int r = action_filter(g, event, kExcludeIgnoredWithoutCompat); r <= 0) return r;
    char t[16];

    switch (event) {
        case IGMP_IGR_EV_IS_IN: {
            bool changed = false;
            // Without a compatibility mode the sources are ignored, yet a dirty record is still
            // notified below.
            if (!no_compat)
                for (uint16_t i = 0; i < e.n(); i++) {
                    if (mcast4_igmp_srec *y = mcast4_igmp_srec_lookup(g, 0, e.src(i))) {
                        del_src(g, y, 0);
                        // Only leaving Y counts as a change. Exclude already lets through a source
                        // that is not in Y, so adding one to X does not alter forwarding.
                        changed = true;
                    }
                    mcast4_igmp_srec *x = get_src(e, 1, e.src(i), nullptr);
                    if (x) mark(e, x, true, e.gmi());
                }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return changed || e.dirty() ? notify(e) : 0;
        }
        // Rebuilds both sets from the list. Example: X is {1, 2}, Y is {3}, the list is {2, 3, 4}.
        // Source 3 stays in Y, 2 stays in X with its timer, 4 is added to X with the fresh value,
        // and 1 is deleted unless static. The fresh value is read before the group timer is
        // restarted further down, so after TO_EX source 4 gets the time that was left before this
        // event.
        case IGMP_IGR_EV_IS_EX:
        case IGMP_IGR_EV_TO_EX: {
            bool to_ex = event == IGMP_IGR_EV_TO_EX;
            if (no_compat) {
                if (!e.is_static) restart_group_timer(g);
                mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
                return e.dirty() && !to_ex ? notify(e) : 0;
            }
            // New requested sources: GMI after IS_EX, the group timer after TO_EX.
            uint32_t fresh = to_ex ? e.group_timer() : e.gmi();
            bool changed = false;
            forget_own_rexmit1(g);
            for (uint16_t i = 0; i < e.n(); i++) {
                uint32_t s = e.src(i);
                if (mcast4_igmp_srec_lookup(g, 0, s)) continue;  // stays in Y
                mcast4_igmp_srec *x = mcast4_igmp_srec_lookup(g, 1, s);
                if (x) {
                    // Kept in X with its timer running on.
                    if (to_ex || !(x->flags & IGMP_SREC_STATIC)) mark(e, x, false, 0);
                    continue;
                }
                x = get_src(e, 1, s, nullptr);
                if (x == nullptr) continue;
                changed = true;
                mark(e, x, true, fresh);
            }
            for (mcast4_igmp_srec *x : sources_of(g->tib_a)) {
                // A static source outside the list stays in X, but without its dynamic bit and
                // timer.
                if (listed(e, mcast4_igmp_srec_addr(x))) continue;
                if (x->flags & IGMP_SREC_STATIC) {
                    x->flags &= ~IGMP_SREC_DYNAMIC;
                    x->timer_value = 0;
                    cancel(x->t_source);
                } else {
                    del_src(g, x, 1);
                }
            }
            for (mcast4_igmp_srec *y : sources_of(g->tib_b))
                if (!listed(e, mcast4_igmp_srec_addr(y))) {
                    del_src(g, y, 0);
                    changed = true;
                }
            // Runs after X has its final content, since the query covers the whole of TIB-A and
            // keeps it as retransmission list 1.
            if (to_ex) query_sources(e, g->tib_a, g->count_a);
            if (!e.is_static) {
                restart_group_timer(g);
                // IS_EX also stops a pending group query. A record without retransmission data has
                // none to stop.
                if (!to_ex && g->rx != nullptr) cancel(g->rx->t_grp_query);
            }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            if (to_ex) return notify(e);
            return changed || e.dirty() ? notify(e) : 0;
        }
        case IGMP_IGR_EV_TO_IN: {
            // As in Include, the dynamic sources of X that are not reported are queried, and
            // reported sources also leave Y. Example: X is {1, 2}, both dynamic, Y is {3}, the
            // list is {2, 3}. The query asks for 1, X becomes {1, 2, 3} and Y is empty.
            ptree *q = q_new();
            uint16_t qn = 0;
            for (mcast4_igmp_srec *a : sources_of(g->tib_a))
                if (a->flags & IGMP_SREC_DYNAMIC) q_add(g, q, mcast4_igmp_srec_addr(a), &qn);
            bool changed = false;
            for (uint16_t i = 0; i < e.n(); i++) {
                uint32_t s = e.src(i);
                bool created = false;
                mcast4_igmp_srec *x = get_src(e, 1, s, &created);
                if (x) {
                    changed |= created;
                    mark(e, x, true, e.gmi());
                    q_remove(q, s, &qn);
                }
                if (mcast4_igmp_srec *y = mcast4_igmp_srec_lookup(g, 0, s)) {
                    del_src(g, y, 0);
                    changed = true;
                }
            }
            query_or_drop(e, q, qn);
            if (e.is_static && e.n() == 0) {
                mcast4_igmp_grec_static_unset(g, e.kind);
                // A running group timer means that dynamic receivers still hold Exclude, so
                // nothing more is undone. Without one, Y is dropped and the group returns to
                // Include unless another static membership holds it.
                if (!mcast4_igmp_grec_timer_running(g)) {
                    del_all(g, 0);
                    if (!statics_hold_exclude(g)) mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
                    changed = true;
                    if (!(g->flags & IGMP_GREC_STATIC) && g->count_a == 0) return notify_delete(e);
                }
                return changed ? notify(e) : 0;
            }
            igmp_rx(g)->grp_rexmit = e.ifg->cfg->lmqc;
            // Asks whether any receiver still wants the group as a whole. A failed send is only
            // logged; the state stays Exclude and it is the group timer event that ends it.
            if (mcast4_igmp_send_group_query(g) < 0)
                IGMP_FSM(e.igmp, e.label, "Group SpecificQuery Send Failed!");
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return changed || e.dirty() ? notify(e) : 0;
        }
        case IGMP_IGR_EV_ALLOW: {
            bool changed = false;
            for (uint16_t i = 0; i < e.n(); i++) {
                // The source goes to X with a full GMI and then out of Y. As with IS_IN, only the
                // removal from Y is worth a notification.
                mcast4_igmp_srec *x = get_src(e, 1, e.src(i), nullptr);
                if (x) mark(e, x, true, e.gmi());
                if (mcast4_igmp_srec *y = mcast4_igmp_srec_lookup(g, 0, e.src(i))) {
                    del_src(g, y, 0);
                    changed = true;
                }
            }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return changed || e.dirty() ? notify(e) : 0;
        }
        case IGMP_IGR_EV_BLOCK: {
            bool changed = false;
            if (e.is_static) {
                for (uint16_t i = 0; i < e.n(); i++) {
                    mcast4_igmp_srec *x = mcast4_igmp_srec_lookup(g, 1, e.src(i));
                    if (x == nullptr) continue;
                    mcast4_igmp_srec_static_clear(x, e.kind);
                    if (!(x->flags & (IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC))) {
                        del_src(g, x, 1);
                        changed = true;
                    }
                }
                mcast4_igmp_grec_static_unset(g, e.kind);
            } else {
                // Queries the listed sources that are not in Y. Example: X is {1}, Y is {2}, the
                // list is {1, 2, 3} and the group timer has 90 left. Sources 1 and 3 are queried,
                // 3 enters X with 90, and 1 keeps its own timer. Y is untouched, so no
                // notification follows.
                ptree *q = q_new();
                uint16_t qn = 0;
                uint32_t gt = e.group_timer();
                for (uint16_t i = 0; i < e.n(); i++) {
                    uint32_t s = e.src(i);
                    if (mcast4_igmp_srec_lookup(g, 0, s)) continue;
                    q_add(g, q, s, &qn);
                    if (mcast4_igmp_srec_lookup(g, 1, s)) continue;
                    mcast4_igmp_srec *x = get_src(e, 1, s, nullptr);
                    if (x) mark(e, x, true, gt);
                }
                // With nothing to query, q is just freed. Unlike query_or_drop, this leaves a
                // retransmission list 1 that is already running in place.
                if (qn)
                    query_sources(e, q, qn);
                else
                    q_free(q);
            }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return changed ? notify(e) : 0;
        }
        case IGMP_IGR_EV_GROUP_TIMER: {
            mcast4_igmp_grec_dump(g);
            // Has to be read before Y is emptied, as del_all brings count_b down to zero.
            bool changed = g->count_b != 0;
            del_all(g, 0);
            clear_dynamic_if_none(g);
            if (statics_hold_exclude(g)) return changed ? notify(e) : 0;
            // The last Exclude receiver has timed out. Sources in X still have their own timers
            // and carry the group on in Include; without any, the record is deleted.
            mcast4_igmp_igr_state_change(g, IGMP_FSM_INCLUDE);
            if (g->count_a == 0) return notify_delete(e);
            return notify(e);
        }
        case IGMP_IGR_EV_SOURCE_TIMER: {
            mcast4_igmp_grec_dump(g);
            bool changed = false;
            mcast4_igmp_srec *x = e.n() ? mcast4_igmp_srec_lookup(g, 1, e.src(0)) : nullptr;
            if (x && (x->flags & IGMP_SREC_STATIC)) {
                // A static source stays in X when its timer ends and loses only its dynamic bit.
                x->flags &= ~IGMP_SREC_DYNAMIC;
            } else if (x) {
                // The address and creation time are saved first, because del_src destroys the
                // record. The source then moves from X to Y, where it is blocked, and keeps its
                // original age.
                uint32_t s = e.src(0);
                uint32_t created = x->created;
                del_src(g, x, 1);
                mcast4_igmp_srec *y = get_src(e, 0, s, nullptr);
                if (y == nullptr) return IGMP_ERR_OOM;
                y->created = created;
                y->flags |= IGMP_SREC_DYNAMIC;
                // Exclude with a source in Y relies on the group timer to end it, so one is
                // started if none runs.
                if (!mcast4_igmp_grec_timer_running(g)) {
                    g->timer_value = 0;
                    mcast4_igmp_grec_timer_start(g, 0);
                }
                changed = true;
            }
            mcast4_igmp_igr_state_change(g, IGMP_FSM_EXCLUDE);
            return changed || e.dirty() ? notify(e) : 0;
        }
        case IGMP_IGR_EV_IMM_LEAVE:
        case IGMP_IGR_EV_CLEAR: {
            if (e.n() != 0) return leave_source(e);
            bool l2 = mcast4_igmp_l2_svc_registered(e.igmp);
            bool clearing = event == IGMP_IGR_EV_IMM_LEAVE || (e.ifg->aux & IGIF_AUX_CLEAR_RUNNING);
            bool stay = event == IGMP_IGR_EV_IMM_LEAVE || statics_stay(e);
            // Everything dynamic goes: both sets, the group's dynamic bit, its timer and the last
            // reporter. Depending on stay, static sources remain in X, and what follows picks the
            // state for them.
            drop_sources_of_a(g, stay);
            del_all(g, 0);
            g->flags &= ~IGMP_GREC_DYNAMIC;
            mcast4_igmp_grec_timer_stop(g);
            g->last_reporter = 0;
            bool is_static = g->flags & IGMP_GREC_STATIC;
            uint32_t next = IGMP_FSM_INCLUDE;
            if (l2) {
                if (clearing) {
                    uint32_t mode = 0;
                    igif *ifg = e.ifg;
                    interface *vlan = ifg->owner ? ifg->owner->ifp : nullptr;
                    // Asks each registered service that can answer for its static mode of this
                    // group. One answer of Exclude is enough. m starts at 0, so a service that
                    // sets nothing has no say.
                    for (list_node *n = e.igmp->svc_regs->head; n; n = n->next) {
                        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
                        if (reg->static_mode == nullptr) continue;
                        uint32_t m = 0;
                        reg->static_mode(vlan, ifg->ifp ? ifg->ifp->name : nullptr, g->group, &m);
                        if (m == IGMP_FSM_EXCLUDE) mode = m;
                    }
                    if (mode == IGMP_FSM_EXCLUDE) next = IGMP_FSM_EXCLUDE;
                }
            } else if (is_static &&
                       !(g->count_a && !(g->flags & (IGMP_GREC_STATIC_K1 | IGMP_GREC_STATIC_K2)))) {
                next = IGMP_FSM_EXCLUDE;
            }
            mcast4_igmp_igr_state_change(g, next);
            int r = notify(e);
            // A static group may stay with an empty X, since Exclude needs no sources. With a
            // layer 2 service that holds only for an immediate leave or a running clear.
            bool keep = is_static && (l2 ? clearing : true);
            if (g->count_a == 0 && !keep) mcast4_igmp_grec_delete(g);
            return r;
        }
        case IGMP_IGR_EV_NOTIFY:
            return notify(e);
        case IGMP_IGR_EV_ACCESS_DENY:
            return access_denial(e);
        default:
            (void)t;
            return 0;
    }
}
