// The membership timers of the IGMP engine: group and source liveness, older-version host and
// querier presence, other querier presence, report scheduling and retransmission, the warning
// rate limit and the paced host-side general report; the lowering of timers by received
// queries and the random report delay.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

// Clears the slot along with the cancel, so that a non-null slot keeps meaning a pending timer.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

lib_globals *globals_of(const igif *ifg)
{
    return ifg && ifg->instance ? ifg->instance->lib_globals : nullptr;
}

// Restarts slot with seconds unless it already expires then.
void restart(thread *&slot, lib_globals *g, thread_named_func fn, void *arg, uint32_t seconds)
{
    // Compared in whole seconds. Leaving an equal timer alone spares a cancel and an add when the
    // same value is set over and over.
    if (slot != nullptr && static_cast<uint32_t>(thread_timer_remaining(slot)) == seconds) return;
    cancel(slot);
    slot = thread_add_timer_named(g, fn.func, arg, static_cast<int32_t>(seconds), fn.name);
}

bool expires_by(const thread *t, uint32_t delay)
{
    // A null slot is not pending and gives false. Callers use this to let an earlier or equal
    // expiry stand: 3 seconds left against a delay of 5 is true, 8 seconds left is false.
    return t != nullptr && static_cast<uint32_t>(thread_timer_remaining(t)) <= delay;
}

// The group record of a group timer's event: NULL when the event carries none or the record
// has no interface.
mcast4_igmp_grec *grec_of(thread *t)
{
    if (t == nullptr || t->globals == nullptr || t->arg == nullptr) return nullptr;
    auto *g = static_cast<mcast4_igmp_grec *>(t->arg);
    return g->igif ? g : nullptr;
}

// The record of a host-side report timer's expiry, with the timer's slot cleared and the
// expiry logged; NULL as grec_of gives it.
mcast4_igmp_grec *report_expiry(thread *t, thread *mcast4_igmp_grec_rx::*slot, const char *label)
{
    mcast4_igmp_grec *g = grec_of(t);
    if (g == nullptr) return nullptr;
    // The slot is named by a member pointer, so one helper serves several timers. It is cleared
    // because the timer has fired; expires_by would otherwise still look at it.
    igmp_rx(g)->*slot = nullptr;
    char a[16];
    IGMP_EVENTS(g->igif->instance, label, "Exipry for %s on %s", igmp_addr_text(g->group, a),
                ifname(g->igif));
    return g;
}

// A host-side record's report timer in slot started anew after delay, its retransmission
// lists dropped, unless the timer already expires by then.
void report_later(lib_globals *lg, mcast4_igmp_grec *h, thread *&slot, thread_named_func fn,
                  uint32_t delay)
{
    // A report already due by then answers the new request too. With 3 seconds left and a delay of
    // 5 nothing changes; with 8 left the timer is replaced by one of 5.
    if (expires_by(slot, delay)) return;
    rexmit_tib_delete(h);
    igmp_rx(h)->report_type = 0;
    cancel(slot);
    slot = thread_add_timer_named(lg, fn.func, h, static_cast<int32_t>(delay), fn.name);
}

igif *igif_of(thread *t)
{
    // Gives null for a missing event and also for one without an argument, so callers have one
    // test to make.
    if (t == nullptr || t->globals == nullptr) return nullptr;
    return static_cast<igif *>(t->arg);
}

uint32_t if_address(const igif *ifg)
{
    // Stays 0 when the interface has no address. The bytes are copied, not converted, so the
    // result is in network order.
    uint32_t a = 0;
    if (ifg && ifg->address && ifg->address->address) memcpy(&a, ifg->address->address->addr, 4);
    return a;
}

// The interface that reports for a host-side interface: its owner, or itself when it is
// proxy-service or a VLAN record running as snooping in snooping plus L3 mode.
igif *reporting_if(igif *ifg)
{
    if (ifg->owner) return ifg->owner;
    // Both bits of the mask must be set together, hence the comparison with the mask itself and
    // not just a test for nonzero. An interface that fits neither case has no reporter, and the
    // null makes callers return an error.
    if ((ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) || (ifg->oper & 0x3200u) == 0x3200u)
        return ifg;
    return nullptr;
}

// The walk of a paced general report: the next group to report and the reports written.
struct report_walk {
    uint32_t next_key;  // host order, so that the walk resumes in tree order
    int sent;
};
// Keyed by the interface the report is for, not by the one that reports for it. An entry lasts
// from the start of a walk until it completes, or until a version 3 report replaces it.
std::unordered_map<const igif *, report_walk> walks;

int general_report_run(igif *ifg, bool fresh);

int general_report_resume(thread *t)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // The timer has fired, so its slot is cleared before the walk, which may store the next resume
    // there. Passing false keeps the position saved by the last burst.
    ifg->t_host_report = nullptr;
    return general_report_run(ifg, false);
}

// Writes IGMPv1/v2 reports from the walk's position; after a burst the walk is resumed by a
// 100 ms timer so that the loop keeps serving other work in between.
int general_report_run(igif *ifg, bool fresh)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Gen Report";
    igif *rep = reporting_if(ifg);
    if (rep == nullptr) return IGMP_ERR_MALFORMED_ARG;
    uint32_t src = 0;
    bool off = (igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) ||
               (ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF);
    // With suppression on, the address kept in report_source is used as the source; with it off,
    // or with none kept, the interface's own address.
    if (ifg->report_source && !off)
        src = *ifg->report_source;
    else
        src = if_address(ifg);
    // The version is that of the interface whose querier asked, as for v1/v2 below.
    if (ifg->oper & IGIF_OPER_COMPAT_V3) {
        // Version 3 goes through a single call and needs no walk, so the state of an unfinished
        // v1/v2 walk is dropped.
        walks.erase(ifg);
        return mcast4_igmp_send_v3_general_report(rep, &src);
    }
    // The lookup creates a zeroed entry when there is none. The reset matters when an earlier walk
    // left its position behind: a fresh report must start from the first group.
    report_walk &w = walks[ifg];
    if (fresh) w = {};
    uint8_t type = (ifg->oper & IGIF_OPER_COMPAT_V2) ? 0x16 : 0x12;
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    uint32_t burst = 0;
    // The trie is keyed by the address in network order while next_key is in host order, so it is
    // swapped here and swapped back when saved.
    uint32_t start = htonl(w.next_key);
    ptree_node *n = ptree_node_get(rep->host_groups, reinterpret_cast<uint8_t *>(&start), 32);
    // The walk starts at the node got for the resume key (a pre-order walk is in key order);
    // stepping off it unlocks it, which removes it again when it holds no record.
    for (ptree_node *p = n; p; p = ptree_next(p)) {
        auto *h = static_cast<mcast4_igmp_grec *>(p->info);
        if (h == nullptr) continue;
        // Tested before the group is handled, so the key saved is that of the first group not yet
        // reported and the next burst begins with it. No group is sent twice or lost between
        // bursts.
        if (burst == IGMP_GEN_REPORT_BURST) {
            w.next_key = ntohl(h->group);
            // Leaving the loop early skips the step that would release this node, so its lock is
            // given back by hand.
            ptree_unlock_node(p);
            ifg->t_host_report = thread_add_timer_timeval(igmp->lib_globals, general_report_resume,
                                                          ifg, 0, IGMP_GEN_REPORT_PAUSE_USEC);
            return 0;
        }
        // Include mode without sources means nobody wants the group, so there is nothing to
        // report.
        if (h->state == IGMP_FSM_INCLUDE && h->count_a == 0) continue;
        // The group has a single member port, and that port is the very interface being answered.
        // Reporting the group there would only tell that side of its own membership.
        if (l2 && h->igr_isr_count == 1 && mcast4_igmp_igr_grec_lookup(ifg, h->group)) continue;
        int r = mcast4_igmp_send_v12_report(rep, h, type, &src);
        char t[16];
        if (r < 0)
            IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, "%s %s encoding Failed!",
                     igmp_addr_text(h->group, t),
                     type == 0x16 ? "IGMP V2 Membership Report" : "IGMP V1 Membership Report");
        else
            w.sent++;
        // Counts attempts, failed ones too, so that encoding errors cannot lengthen a burst; sent
        // counts the reports that went out. Groups skipped above count in neither.
        burst++;
    }
    // The walk is complete. The erase also ends the reference w, which must not be used after it.
    walks.erase(ifg);
    return 0;
}

}  // namespace

// ---- timer starts ----

// A table keeps a group timer per (port, group) membership: embedded in the record.
const thread_timer_kind kGroupTimer =
    THREAD_TIMER_KIND(mcast4_igmp_grec, group_timer, mcast4_igmp_grec_liveness_timer);

void mcast4_igmp_grec_timer_start(mcast4_igmp_grec *grec, uint32_t seconds)
{
    if (grec == nullptr) return;
    // A timer that already has this many seconds left is not restarted, which saves work when the
    // same value is set again and again.
    if (mcast4_igmp_grec_timer_running(grec) &&
        static_cast<uint32_t>(mcast4_igmp_grec_timer_left(grec)) == seconds)
        return;
    thread_timer_start(globals_of(grec->igif), &grec->group_timer, &kGroupTimer,
                       static_cast<int32_t>(seconds));
}

void mcast4_igmp_grec_timer_stop(mcast4_igmp_grec *grec)
{
    // The running test covers a null record too, so callers need no check of their own.
    if (mcast4_igmp_grec_timer_running(grec))
        thread_timer_stop(globals_of(grec->igif), &grec->group_timer);
}

bool mcast4_igmp_grec_timer_running(const mcast4_igmp_grec *grec)
{
    return grec != nullptr && thread_timer_running(&grec->group_timer);
}

// A null record gives 0, which is no proof of an expiry; callers test
// mcast4_igmp_grec_timer_running first.
int32_t mcast4_igmp_grec_timer_left(const mcast4_igmp_grec *grec)
{
    return grec != nullptr ? thread_timer_left(&grec->group_timer) : 0;
}

void mcast4_igmp_srec_timer_start(mcast4_igmp_srec *srec, uint32_t seconds)
{
    if (srec == nullptr || srec->grec == nullptr) return;
    srec->timer_value = static_cast<uint16_t>(seconds);
    mcast4_igmp_grec *g = srec->grec;
    // True only if the record found in list 1 is this very one, not merely one with the same
    // address.
    bool in_a = mcast4_igmp_srec_lookup(g, 1, mcast4_igmp_srec_addr(srec)) == srec;
    // Zero seconds has two meanings. For a source outside list 1 it just stops the timer. For one
    // in list 1 a timer of zero is started, so that its end goes through
    // mcast4_igmp_srec_liveness_timer and the state machine like any other expiry.
    if (seconds == 0 && !in_a) {
        cancel(srec->t_source);
        return;
    }
    restart(srec->t_source, globals_of(g->igif), THREAD_NAMED(mcast4_igmp_srec_liveness_timer),
            srec, seconds);
}

// ---- group records ----

int mcast4_igmp_grec_liveness_timer(thread *t)
{
    mcast4_igmp_grec *g = grec_of(t);
    if (g == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // The group timed out without a fresh report, so the last reporter no longer counts.
    g->last_reporter = 0;
    mcast4_igmp_instance *igmp = g->igif->instance;
    char a[16];
    IGMP_EVENTS(igmp, "Grp-Rec Liveness Timer", "Exipry for Grp %s on %s",
                igmp_addr_text(g->group, a), ifname(g->igif));
    IGMP_DBG(igmp, IGMP_DEBUG_BRIEF, "[IGMP-BRIEF]", "Dec Msg",
             "Grp live timer expired for Grp %s on %s", igmp_addr_text(g->group, a),
             ifname(g->igif));
    // The last use of the record, since the event may remove it. The timer is embedded in the
    // record, so there is no slot to clear here.
    return mcast4_igmp_igr_fsm_process_event(g, IGMP_IGR_EV_GROUP_TIMER, nullptr);
}

int mcast4_igmp_srec_liveness_timer(thread *t)
{
    if (t == nullptr || t->globals == nullptr || t->arg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    auto *s = static_cast<mcast4_igmp_srec *>(t->arg);
    mcast4_igmp_grec *g = s->grec;
    if (g == nullptr || g->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // Cleared before the event, so that the state machine does not find a timer that has already
    // fired.
    s->t_source = nullptr;
    // Copied out now because the event below may free the source record.
    uint32_t addr = mcast4_igmp_srec_addr(s);
    char a[16];
    IGMP_EVENTS(g->igif->instance, "Src-Rec Liveness Timer", "Exipry for Src %s on %s",
                igmp_addr_text(addr, a), ifname(g->igif));
    // The state machine takes sources as a list, so the one that expired is wrapped in a list of
    // one. The list stays owned here and is freed after the event.
    mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(1);
    sl->sources[0] = addr;
    int r = mcast4_igmp_igr_fsm_process_event(g, IGMP_IGR_EV_SOURCE_TIMER, sl);
    free(sl);
    return r;
}

// Shared expiry of the two older-version host timers; v1 selects the slot and the label. The slot
// is cleared first, so the record no longer shows a host of that version when its compatibility
// mode is worked out again.
static int host_present_expiry(thread *t, bool v1)
{
    mcast4_igmp_grec *g = grec_of(t);
    if (g == nullptr) return IGMP_ERR_MALFORMED_ARG;
    (v1 ? igmp_rx(g)->t_v1_host : igmp_rx(g)->t_v2_host) = nullptr;
    char a[16];
    IGMP_EVENTS(g->igif->instance, v1 ? "V1 Host Present Timer" : "V2 Host Present Timer",
                "Exipry for Grp %s on %s", igmp_addr_text(g->group, a), ifname(g->igif));
    int r = mcast4_igmp_grec_update_compat_mode(g);
    // The host side following compatibility changes (oper 0x10000): nothing sets that bit.
    if (g->igif->oper & IGIF_OPER_HOST_FOLLOWS)
        return mcast4_igmp_hst_igif_check_compat_mode(g->igif, g);
    return r;
}

int mcast4_igmp_v1_host_present_timer(thread *t)
{
    return host_present_expiry(t, true);
}

int mcast4_igmp_v2_host_present_timer(thread *t)
{
    return host_present_expiry(t, false);
}

// Host-side records keep their report retransmission timers in the query timer slots, which
// only router-side records use.
int mcast4_igmp_grec_report_timer(thread *t)
{
    // The slot is t_grp_query, since this is a host-side record. It must be the slot that
    // mcast4_igmp_host_sched_report armed, or the fired timer would still look pending.
    mcast4_igmp_grec *g = report_expiry(t, &mcast4_igmp_grec_rx::t_grp_query, "Grp Report Timer");
    if (g == nullptr) return IGMP_ERR_MALFORMED_ARG;
    return mcast4_igmp_send_group_report(g);
}

int mcast4_igmp_grec_src_report_timer(thread *t)
{
    // Counterpart for reports about single sources, kept in t_grp_src_query. The sources to report
    // were flagged by mcast4_igmp_host_sched_report.
    mcast4_igmp_grec *g =
        report_expiry(t, &mcast4_igmp_grec_rx::t_grp_src_query, "Grp-Src Report Timer");
    if (g == nullptr) return IGMP_ERR_MALFORMED_ARG;
    return mcast4_igmp_send_grp_src_report(g, igmp_rx_of(g).rexmit_tib[0]);
}

// Dormant: nothing in this system makes the interface join a group (static kind 2).
int mcast4_igmp_join_grp_report_timer(thread *t)
{
    mcast4_igmp_grec *g =
        report_expiry(t, &mcast4_igmp_grec_rx::t_join_report, "Join Grp Report Timer");
    if (g == nullptr) return IGMP_ERR_MALFORMED_ARG;
    return 0;
}

// ---- interface timers ----

int mcast4_igmp_other_querier_timer(thread *t)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Other Querier Timer";
    ifg->t_other_querier = nullptr;
    IGMP_EVENTS(igmp, label, "Exipry on %s", ifname(ifg));
    bool snooping = ifg->oper & IGIF_OPER_SNOOPING;
    // On a snooping interface the silence of the other querier also ends what was learnt from it,
    // before the question of taking over the querier role comes up.
    if (snooping) {
        if (ifg->oper & IGIF_OPER_MROUTER_LEARNT)
            for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
                auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
                // The 1 says that the port has ceased to be a router port. For the L2 service this
                // leads to mcdb_mcast_igmp_mrt_if_update, which reprograms the VLAN's groups for
                // the port.
                if (reg->router_port) reg->router_port(reg->owner, ifg->ifp, ifg->su_id, 1);
            }
        // Cleared after the services were told, as the flag is what decides whether they are told
        // at all, and before the sync that follows.
        ifg->oper &= ~IGIF_OPER_MROUTER_LEARNT;
        mcast4_igmp_if_mrouter_sync(ifg);
        ifg->querier_addr = igmp->zero_addr;
        uint32_t c = ifg->cfg->config;
        // A snooping interface does not become querier by silence alone: without one of these
        // settings it stops here as a non-querier with no known querier address.
        if (!(c & IGIF_CONF_L3_QUERIER) && !(c & IGIF_CONF_SNOOP_QUERIER) &&
            !(ifg->oper & IGIF_OPER_OUTSIDE))
            return 0;
    }
    ifg->oper |= IGIF_OPER_QUERIER;
    // The VLAN's record follows its port into the querier role.
    if (snooping && ifg->owner) ifg->owner->oper |= IGIF_OPER_QUERIER;
    IGMP_EVENTS(igmp, label, "Non-Querier->Querier on %s", ifname(ifg));
    mcast4_igmp_if_update_timer(ifg);
    int r = mcast4_igmp_send_general_query(ifg, 0);
    // A failed query does not undo the change of role. The query timer below is started all the
    // same, so the next try comes after the query interval.
    if (r < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label, "Sending General Query failed(%d)",
                    r);
    // A query timer that is already pending keeps its schedule.
    if (ifg->t_query == nullptr)
        ifg->t_query =
            thread_add_timer(igmp->lib_globals, mcast4_igmp_querier_timer, ifg, ifg->cfg->qi);
    return r;
}

// Shared expiry of the two older-version querier timers. The slot is cleared before the host-side
// compatibility mode is worked out again, so that the querier just timed out no longer counts.
static int querier_present_expiry(thread *t, bool v1)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    (v1 ? ifg->t_v1_querier : ifg->t_v2_querier) = nullptr;
    IGMP_EVENTS(ifg->instance, v1 ? "V1 Querier Present Timer" : "V2 Querier Present Timer",
                "Exipry on %s", ifname(ifg));
    return mcast4_igmp_if_host_compat_update(ifg);
}

int mcast4_igmp_v1_querier_present_timer(thread *t)
{
    return querier_present_expiry(t, true);
}

int mcast4_igmp_v2_querier_present_timer(thread *t)
{
    return querier_present_expiry(t, false);
}

// Reports in one go the queries counted since the last expiry, which keeps a busy link from
// logging one line per query. The timer is not armed again here.
int mcast4_igmp_warn_rlimit_timer(thread *t)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Warn R-Limit Timer";
    ifg->t_warn = nullptr;
    IGMP_EVENTS(igmp, label, "Exipry on %s", ifname(ifg));
    const char *psvc = (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) ? " Proxy-Service" : "";
    unsigned ver = ifg->cfg->version;
    // Version 1 queries are reported without regard to the debug setting; the counts for versions
    // 2 and 3 appear only with event debugging on.
    if (ifg->v1_query_seen)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label,
                    "%u V1 Query Msgs received on %s configured for V%u%s",
                    unsigned{ifg->v1_query_seen}, ifname(ifg), ver, psvc);
    if (ifg->v2_query_seen && (igmp->debug & IGMP_DEBUG_EVENTS))
        zlog_info(igmp->lib_globals,
                  "[IGMP-EVENTS] %s%s%u V2 Query Msgs received on %s configured for V%u%s", label,
                  ": ", unsigned{ifg->v2_query_seen}, ifname(ifg), ver, psvc);
    if (ifg->v3_query_seen && (igmp->debug & IGMP_DEBUG_EVENTS))
        zlog_printf(igmp->lib_globals, nullptr, ZLOG_NOTIFICATIONS,
                    "[IGMP-EVENTS] %s%s%u V3 Query Msgs received on %s configured for V%u%s", label,
                    ": ", unsigned{ifg->v3_query_seen}, ifname(ifg), ver, psvc);
    // Cleared whether or not they were logged, so each period starts from zero.
    ifg->v1_query_seen = ifg->v2_query_seen = ifg->v3_query_seen = 0;
    return 0;
}

int mcast4_igmp_general_report_timer(thread *t)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    // Cleared up front because general_report_run may put its resume timer into the same slot.
    ifg->t_host_report = nullptr;
    IGMP_EVENTS(igmp, "General Report Timer", "Exipry on %s", ifname(ifg));
    if (ifg->oper & IGIF_OPER_HOST_FOLLOWS) return 0;  // dormant: nothing sets oper 0x10000
    // The instance that serves the interface's VRF decides, not the record's own link: without
    // one (torn down meanwhile) nothing is reported.
    vrf *f = ifg->ifp ? ifg->ifp->vrf : nullptr;
    auto *served =
        f && f->get_instance ? static_cast<mcast4_igmp_instance *>(f->get_instance(f)) : nullptr;
    // Suppression may have been switched off since the timer was armed, so it is tested again at
    // expiry.
    if (served == nullptr || (served->flags & IGMP_INST_REPORT_SUPPRESS_OFF) ||
        (ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF))
        return 0;
    // True discards the position of an earlier walk: this is a new report and covers all the
    // groups.
    return general_report_run(ifg, true);
}

// Dormant with the join reports.
int mcast4_igmp_join_group_general_report_timer(thread *t)
{
    igif *ifg = igif_of(t);
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // Only the slot is released, so that mcast4_igmp_join_group_sched_report can arm it again.
    ifg->t_host_general_report = nullptr;
    IGMP_EVENTS(ifg->instance, "Join Group General Report Timer", "Exipry on %s", ifname(ifg));
    return 0;
}

// Number of reports a paused walk has written so far, or -1 when none is paused. For example, 40
// after a first burst in which 40 reports went out.
int mcast4_igmp_general_report_progress(const igif *ifg)
{
    auto it = walks.find(ifg);
    // Only a pending resume belongs to a walk (the slot also holds the general report timer).
    if (it == walks.end() || ifg->t_host_report == nullptr ||
        ifg->t_host_report->func != general_report_resume)
        return -1;
    return it->second.sent;
}

// ---- delays, lowering and scheduling ----

void mcast4_igmp_timer_restart_ms(lib_globals *g, thread *&t, thread_named_func fn, void *arg,
                                  uint32_t ms)
{
    // Unlike restart, this one always replaces the timer, whatever time it has left, and takes
    // milliseconds.
    cancel(t);
    t = thread_add_timer_msec_named(g, fn.func, arg, ms, fn.name);
}

mcast4_igmp_grec *mcast4_igmp_rexmit_expired(thread *t, thread *mcast4_igmp_grec_rx::*slot,
                                             const char *label, bool with_count)
{
    // Expects an event that carries a record with an interface; neither is tested here, unlike in
    // grec_of.
    auto *grec = static_cast<mcast4_igmp_grec *>(t->arg);
    igmp_rx(grec)->*slot = nullptr;
    igif *ifg = grec->igif;
    char a[16];
    // The count is logged before the caller counts it down, so the line shows the retransmissions
    // still due at expiry.
    if (with_count)
        IGMP_EVENTS(ifg->instance, label, "Exipry for Grp %s on %s [%d]",
                    igmp_addr_text(grec->group, a), ifname(ifg), igmp_rx_of(grec).grp_rexmit);
    else
        IGMP_EVENTS(ifg->instance, label, "Exipry for Grp %s on %s", igmp_addr_text(grec->group, a),
                    ifname(ifg));
    return grec;
}

// Returns the count as it was before the step and never goes below zero: 2 returns 2 and leaves 1,
// while 0 returns 0 and stays 0. A return of 0 thus tells the caller that nothing was left.
uint16_t mcast4_igmp_rexmit_countdown(uint16_t *count)
{
    uint16_t was = *count;
    if (*count) --*count;
    return was;
}

uint32_t mcast4_igmp_random_delay(uint32_t value)
{
    // A whole percentage from 0 to 100, the fraction cut off; 100 comes up only for the largest
    // random number.
    auto pct = static_cast<int>(rand() * 100.0 / 2147483647.0);
    // With value 10 and 37 percent the result is 370 / 100 = 3, so the delay never exceeds value.
    // The product is formed in 64 bits because value times 100 can pass the 32-bit range.
    return static_cast<uint32_t>((uint64_t{value} * static_cast<uint32_t>(pct)) / 100);
}

int mcast4_igmp_grec_src_rec_update(mcast4_igmp_grec *grec, uint32_t seconds, igif *ifg,
                                    mcast4_igmp_src_list *list)
{
    if (grec == nullptr || ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    // The number of last-member queries of this interface; it scales the time that members are
    // given to answer.
    uint32_t lmqc = ifg->cfg->lmqc;
    char a[16], b[16];
    if (list && list->count) {
        bool found = false;
        for (uint16_t i = 0; i < list->count; i++) {
            uint32_t s = list->sources[i];
            mcast4_igmp_srec *x = mcast4_igmp_srec_lookup(grec, 1, s);
            if (x == nullptr) {
                // A source in list 0 counts as known to the group, but no timer of it is changed.
                found |= mcast4_igmp_srec_lookup(grec, 0, s) != nullptr;
                continue;
            }
            found = true;
            IGMP_DECODE(igmp, "Src Rec Update", "Src-Rec %s in group %s on %s",
                        igmp_addr_text(s, a), igmp_addr_text(grec->group, b), ifname(ifg));
            // One second with a count of 2 gives the source 2 seconds to be reported again.
            uint32_t v = seconds * lmqc;
            x->timer_value = static_cast<uint16_t>(v);
            // Only ever lowers: a source that would expire sooner keeps its time.
            if (x->t_source && static_cast<uint32_t>(thread_timer_remaining(x->t_source)) > v)
                mcast4_igmp_srec_timer_start(x, v);
        }
        // The query named sources, but this record has none of them, so its group timer stays as
        // it is.
        if (!found) return 0;
    }
    // One second more than the sources get, and at least 5. One second with a count of 2 gives 3,
    // raised to 5; two seconds with a count of 3 gives 7, which stands.
    uint32_t v = seconds * lmqc + 1;
    if (v < 5) v = 5;
    grec->timer_value = v;
    // As with the sources, a group timer is shortened but never extended.
    if (mcast4_igmp_grec_timer_running(grec) &&
        static_cast<uint32_t>(mcast4_igmp_grec_timer_left(grec)) > v) {
        mcast4_igmp_grec_timer_stop(grec);
        // Only a dynamic record may time out. One without that flag has its timer stopped above
        // and not started again.
        if (grec->flags & IGMP_GREC_DYNAMIC) mcast4_igmp_grec_timer_start(grec, v);
    }
    return 0;
}

int mcast4_igmp_grec_update(mcast4_igmp_grec *grec, uint32_t seconds, mcast4_igmp_src_list *list)
{
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    char a[16];
    IGMP_EVENTS(ifg->instance, "Group Rec Update", "Grp %s on %s", igmp_addr_text(grec->group, a),
                ifname(ifg));
    // The record of an interface with members stands for those of its members, so the lowering
    // goes to each member's own record of the group, with that member's query count. Members
    // without the group are passed over.
    if (ifg->members && ifg->members->count) {
        for (list_node *n = ifg->members->head; n; n = n->next) {
            auto *m = static_cast<igif *>(n->data);
            if (mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(m, grec->group))
                mcast4_igmp_grec_src_rec_update(r, seconds, m, list);
        }
    } else {
        mcast4_igmp_grec_src_rec_update(grec, seconds, ifg, list);
    }
    // A record marked deleted stays on its interface's zombie list, which frees it.
    return 0;
}

int mcast4_igmp_join_group_sched_report(igif *ifg, mcast4_igmp_grec *grec, uint32_t delay)
{
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // A general join report due by then covers this request as well.
    if (expires_by(ifg->t_host_general_report, delay)) return 0;
    lib_globals *g = globals_of(ifg);
    if (grec != nullptr) {
        grec->flags |= 0x8;
        // An existing timer is only brought forward. With 2 seconds left and a delay of 6 it
        // stays, with 9 left it becomes 6.
        if (igmp_rx_of(grec).t_join_report == nullptr ||
            static_cast<uint32_t>(thread_timer_remaining(igmp_rx_of(grec).t_join_report)) > delay)
            restart(igmp_rx(grec)->t_join_report, g,
                    THREAD_NAMED(mcast4_igmp_join_grp_report_timer), grec, delay);
        return 0;
    }
    // Without groups there is nothing to report, so no timer is started.
    if (ifg->group_count)
        restart(ifg->t_host_general_report, g,
                THREAD_NAMED(mcast4_igmp_join_group_general_report_timer), ifg, delay);
    return 0;
}

int mcast4_igmp_host_sched_report(igif *ifg, uint32_t group, const uint32_t *source, uint32_t delay)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    // A zero group stands for a general query. A source makes sense only with a group, so the two
    // together are rejected.
    bool general = group == igmp->zero_addr;
    if (source && general) return IGMP_ERR_MALFORMED_ARG;
    // Other interfaces do not report for anyone; for them this is a normal outcome and not an
    // error.
    if (!(ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) && !(ifg->oper & IGIF_OPER_SNOOPING))
        return 0;
    igif *rep = reporting_if(ifg);
    if (rep == nullptr) return IGMP_ERR_MALFORMED_ARG;
    // A general report due by then already covers the group or source asked for. The slot also
    // holds the resume of a paused walk, which counts here as a pending report too.
    if (expires_by(ifg->t_host_report, delay)) return 0;
    lib_globals *lg = igmp->lib_globals;
    if (!(ifg->oper & IGIF_OPER_HOST_FOLLOWS) && !general) {
        mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(rep, group);
        // A query for a group nobody holds gets no answer, and that is no failure.
        if (h == nullptr) return 0;
        if (source) {
            // The source may be in either list; one found in neither has nothing to report.
            mcast4_igmp_srec *s = mcast4_igmp_srec_lookup(h, 1, *source);
            if (s == nullptr) s = mcast4_igmp_srec_lookup(h, 0, *source);
            if (s == nullptr) return 0;
            // Marked before the timer is looked at, so that a source asked about while a report is
            // pending still joins that report.
            s->flags |= IGMP_SREC_REPORT;
            report_later(lg, h, igmp_rx(h)->t_grp_src_query,
                         THREAD_NAMED(mcast4_igmp_grec_src_report_timer), delay);
            return 0;
        }
        // Same test as in general_report_run: include mode without sources is no membership.
        if (h->state == IGMP_FSM_INCLUDE && h->count_a == 0) return 0;
        h->flags |= 0x8;
        report_later(lg, h, igmp_rx(h)->t_grp_query, THREAD_NAMED(mcast4_igmp_grec_report_timer),
                     delay);
        return 0;
    }
    // The general report goes out for the interface's reporter, so it is the reporter's group
    // count that decides. The timer stands on ifg itself, because the version and the source
    // address are taken from there.
    if (rep->group_count) {
        cancel(ifg->t_host_report);
        ifg->t_host_report = thread_add_timer(lg, mcast4_igmp_general_report_timer, ifg, delay);
    }
    return 0;
}
