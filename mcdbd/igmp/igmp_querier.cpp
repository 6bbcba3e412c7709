// The querier role of an IGMP interface record: on/off, the general query timer with its
// startup burst, and the group-specific and group-and-source-specific queries with their
// retransmissions.
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/ds/ptree.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace {

// Sends IGMP queries for an interface record and keeps the timers that repeat them. Turning the
// role on starts a timer that sends general queries and rearms itself, first at a short startup
// interval and then at the normal one. Group and group-source queries go out on request, and each
// send arms a retransmit timer whose handler counts down and calls the same send function again.
// Each message is built in the instance's single send buffer, so reset, query encoding, header
// encoding and write must run in that order with no other message in between.
#define IGMP_ENC(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, fmt, ##__VA_ARGS__)

// Takes the pointer by reference and leaves it null, so a null timer field means "not running" and
// a second call does nothing.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Yields 0 when the record, its address entry or the address itself is absent. The four bytes are
// copied as stored, with no byte-order conversion.
uint32_t if_addr(const igif *ifg)
{
    uint32_t a = 0;
    if (ifg && ifg->address && ifg->address->address) memcpy(&a, ifg->address->address->addr, 4);
    return a;
}

bool l3_mode(const igif *ifg)
{
    return ifg->oper & IGIF_OPER_L3;
}

bool querier(const igif *ifg)
{
    return ifg->oper & IGIF_OPER_QUERIER;
}

// Header with the maximum response value, then the write; encoding failures are logged.
int finish_and_write(igif *ifg, uint32_t max_resp, uint32_t src, uint32_t dst, const char *label)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    uint32_t len = 0;
    // The header goes in after the query body is already in the buffer, and the length it reports
    // is what gets written. max_resp is in tenths of a second.
    int r = mcast4_igmp_encode_query_header(ifg, max_resp, &len);
    if (r < 0) {
        IGMP_ENC(igmp, label, "Msg Header Encoding failed: %d", r);
        return r;
    }
    return mcast4_igmp_write(ifg, &src, &dst, len);
}

// A group or group-and-source query in the send buffer finished and written; kind names it in
// the log line of a sent one.
int write_specific_query(igif *ifg, uint32_t src, uint32_t group, const char *label,
                         const char *kind)
{
    // lmqi is in milliseconds and the header wants tenths of a second, so 1000 becomes 10.
    int w = finish_and_write(ifg, ifg->cfg->lmqi / 100u, src, group, label);
    if (w >= 0) IGMP_ENC(ifg->instance, label, "Sent %s Query on %s", kind, ifname(ifg));
    return w;
}

// Restarts a running timer with its own callback after seconds (a timer lowered to LMQT).
void rearm(lib_globals *g, thread *&t, void *arg, uint32_t seconds)
{
    // The callback and name are read before the cancel, which leaves t null. The caller must
    // therefore pass a timer that is running.
    thread_named_func fn = {t->func, thread_name(t)};
    cancel(t);
    t = thread_add_timer_named(g, fn.func, arg, static_cast<int32_t>(seconds), fn.name);
}

void general_query(igif *ifg, const char *label)
{
    int r = mcast4_igmp_send_general_query(ifg, 0);
    if (r < 0)
        IGMP_ALWAYS(zlog_warning, ifg->instance, "[IGMP-EVENTS]", label,
                    "Sending General Query failed(%d)", r);
}

}  // namespace

// Gives seconds: lmqi is rounded to whole seconds, multiplied by lmqc, and one second is added.
// With lmqi 1000 and lmqc 2 the result is 3. A remainder of exactly 500 rounds down, so 1500
// counts as 1 and 1501 as 2. An lmqi of 500 or less counts as 0, and the added second then keeps
// the result at 1.
uint32_t mcast4_igmp_lmqt(const igif *ifg)
{
    uint32_t s = ifg->cfg->lmqi / 1000 + (ifg->cfg->lmqi % 1000 > 500 ? 1 : 0);
    return s * ifg->cfg->lmqc + 1;
}

int mcast4_igmp_querier_set(igif *ifg, int on)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Querier Set";
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    if (!on) {
        // Without the registered L2 service, switching off reports success and leaves both the
        // role and the timer as they are.
        if (!l2) return 0;
        ifg->oper &= ~IGIF_OPER_QUERIER;
        cancel(ifg->t_query);
        IGMP_EVENTS(igmp, label, "IGMP ::->Querier off %s", ifname(ifg));
        return 0;
    }
    // A snooping record configured as querier waits a full qi before its first timer expiry;
    // otherwise the timer is due at once and its handler sends the query.
    uint32_t delay =
        ((ifg->oper & IGIF_OPER_SNOOPING) && (ifg->cfg->config & IGIF_CONF_SNOOP_QUERIER))
            ? ifg->cfg->qi
            : 0;
    if (!l3_mode(ifg) && ifg->owner) ifg->owner->oper |= IGIF_OPER_QUERIER;
    // The role bit must be set before general_query() below, because
    // mcast4_igmp_send_general_query() refuses a record without it.
    ifg->oper |= IGIF_OPER_QUERIER;
    ifg->startup_left = (ifg->cfg->config & IGIF_CONF_STARTUP_COUNT) ? ifg->cfg->querier_robustness
                                                                     : ifg->cfg->robustness;
    IGMP_EVENTS(igmp, label, "IGMP ::->Querier on %s", ifname(ifg));
    if (l2) general_query(ifg, label);
    // Drops a timer left from an earlier call, so switching on twice restarts the schedule and
    // does not run two timers.
    cancel(ifg->t_query);
    ifg->t_query = thread_add_timer(igmp->lib_globals, mcast4_igmp_querier_timer, ifg,
                                    static_cast<int32_t>(delay));
    return 0;
}

int mcast4_igmp_querier_timer(thread *t)
{
    auto *ifg = static_cast<igif *>(t->arg);
    // The thread has fired, so the field is cleared first; otherwise a later cancel would act on a
    // spent timer.
    ifg->t_query = nullptr;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Querier Timer";
    IGMP_EVENTS(igmp, label, "Exipry on %s", ifname(ifg));
    general_query(ifg, label);
    uint32_t delay;
    // The count stops at 1 and stays there, which makes the normal interval permanent. With
    // startup_left 2, qi 125 and no configured startup interval, the first expiry lowers the count
    // to 1 and waits 31 seconds; the second and later ones wait 125.
    if (ifg->startup_left == 1) {
        delay = ifg->cfg->qi;
    } else {
        if (ifg->startup_left) ifg->startup_left--;
        delay = (ifg->cfg->config & IGIF_CONF_STARTUP_INTERVAL) ? ifg->cfg->startup_qi
                                                                : ifg->cfg->qi / 4u;
    }
    if (ifg->t_query == nullptr)
        ifg->t_query = thread_add_timer(igmp->lib_globals, mcast4_igmp_querier_timer, ifg,
                                        static_cast<int32_t>(delay));
    return 0;
}

int mcast4_igmp_send_general_query(igif *ifg, int on_behalf)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Gen Query";
    // A query sent on behalf of another does not need the querier role on this record.
    if (!on_behalf && !querier(ifg)) return IGMP_ERR_GENERIC;
    mcast4_igmp_buf_reset(igmp->tx_buf, IGMP_QUERY_HEADROOM);
    uint32_t len = 0;
    int r = mcast4_igmp_encode_query(ifg, 0, nullptr, 0, 0, &len);
    if (r < 0) {
        IGMP_ENC(igmp, label, "Query Msg Encode failed: %d", r);
        return r;
    }
    // Without the L2 service the interface's own address is the source. With it, the source is the
    // configured snooping address, or 0 when sending on behalf.
    uint32_t src;
    if (!mcast4_igmp_l2_svc_registered(igmp))
        src = if_addr(ifg);
    else
        src = on_behalf ? 0 : ifg->snoop_querier_addr;
    // qri is in seconds, so 10 becomes 100 tenths. Group 0 in the body and the all-hosts
    // destination make this a general query.
    r = finish_and_write(ifg, ifg->cfg->qri * 10u, src, igmp->allhosts, label);
    IGMP_ENC(igmp, label, "Sent General Query on %s, ret=%d", ifname(ifg), r);
    // A non-negative write result is folded to 0, so callers need only test for a negative value.
    return r < 0 ? r : 0;
}

int mcast4_igmp_send_group_query(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Group Query";
    // The role is demanded in L3 mode only; other records may send group queries without being
    // querier.
    if (l3_mode(ifg) && !querier(ifg)) return IGMP_ERR_GENERIC;
    mcast4_igmp_buf_reset(igmp->tx_buf, IGMP_QUERY_HEADROOM);
    uint32_t lmqt = mcast4_igmp_lmqt(ifg);
    // A count still equal to lmqc marks the first transmission. A timer already at or below LMQT
    // is left alone, so a query never lengthens a group's life.
    if (igmp_rx_of(grec).grp_rexmit == ifg->cfg->lmqc && mcast4_igmp_grec_timer_running(grec) &&
        static_cast<uint32_t>(mcast4_igmp_grec_timer_left(grec)) > lmqt) {
        // The group timer is lowered to LMQT on the first transmission only.
        mcast4_igmp_grec_timer_start(grec, lmqt);
        grec->timer_value = lmqt;
    }
    uint32_t len = 0;
    // The flag argument is set only for version 3 retransmissions, when the count has fallen below
    // lmqc.
    int r = mcast4_igmp_encode_query(
        ifg, grec->group, nullptr, 0,
        ifg->cfg->version == 3 && igmp_rx(grec)->grp_rexmit < ifg->cfg->lmqc, &len);
    if (r < 0) {
        IGMP_ENC(igmp, label, "Query Msg Encode failed: %d", r);
        return r;
    }
    int ret = 0;
    // With report suppression off at either level nothing is written, yet the group timer has been
    // lowered and the retransmit timer below is still armed.
    if (!(igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) &&
        !(ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF)) {
        uint32_t src;
        if (mcast4_igmp_l2_svc_registered(igmp))
            src = ifg->report_source ? *ifg->report_source : ifg->snoop_querier_addr;
        else
            src = querier(ifg) ? if_addr(ifg) : 0;
        int w = write_specific_query(ifg, src, grec->group, label, "Grp");
        if (w < 0) ret = w;
    }
    // This closes the loop: the handler counts down and calls this function again after lmqi
    // milliseconds. An encoding failure returns earlier and so arms nothing.
    if (igmp_rx_of(grec).grp_rexmit != 0)
        mcast4_igmp_timer_restart_ms(igmp->lib_globals, igmp_rx(grec)->t_grp_query,
                                     THREAD_NAMED(mcast4_igmp_grp_query_rexmit), grec,
                                     ifg->cfg->lmqi);
    return ret;
}

int mcast4_igmp_grp_query_rexmit(thread *t)
{
    const char *label = "Grp Query Rexmit";
    mcast4_igmp_grec *grec =
        mcast4_igmp_rexmit_expired(t, &mcast4_igmp_grec_rx::t_grp_query, label, false);
    // A countdown result of 1 or less ends the sequence; since only the send function rearms the
    // timer, returning here stops it.
    if (mcast4_igmp_rexmit_countdown(&igmp_rx(grec)->grp_rexmit) <= 1) return 0;
    int r = mcast4_igmp_send_group_query(grec);
    if (r < 0)
        IGMP_ALWAYS(zlog_warning, grec->igif->instance, "[IGMP-EVENTS]", label,
                    "Group Query Rexmit failed(%d)", r);
    return 0;
}

// Splits the sources by time left and sends up to two messages: first those above LMQT, then the
// rest. With LMQT 3, a source with 200 seconds left goes in the first and one with 2 seconds in
// the second. srcs holds clones, so timers and flags are taken from the real records in the group.
int mcast4_igmp_send_grp_src_query(mcast4_igmp_grec *grec, ptree *srcs, uint16_t count)
{
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Group-Source Query";
    // Having nothing to ask counts as success, unlike the group query, which returns an error for
    // an L3 record that is not querier.
    if ((l3_mode(ifg) && !querier(ifg)) || count == 0 || srcs == nullptr) return 0;
    uint32_t lmqt = mcast4_igmp_lmqt(ifg);
    bool first = igmp_rx_of(grec).grp_src_rexmit == ifg->cfg->lmqc;
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    int ret = 0;
    // The sources are parted once, before any timer is lowered: a source lowered to LMQT by
    // the first message is not queried again by the second.
    struct pick {
        uint32_t addr;
        mcast4_igmp_srec *real;
        bool longer;
    };
    std::vector<pick> set;
    for (ptree_node *n = ptree_top(srcs); n; n = ptree_next(n)) {
        if (n->info == nullptr) continue;
        uint32_t a;
        memcpy(&a, n->key, 4);
        mcast4_igmp_srec *real = mcast4_igmp_srec_lookup(grec, 1, a);
        if (real == nullptr) {
            IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-ENCODE]", label,
                        "Failed to find real Src-Rec from a Clone!");
            continue;
        }
        if (real->flags & IGMP_SREC_STATIC) continue;
        // A source without a timer counts as 0 seconds left and lands in the second message, so
        // rearm() is never given a null timer.
        uint32_t left =
            real->t_source ? static_cast<uint32_t>(thread_timer_remaining(real->t_source)) : 0;
        set.push_back({a, real, left > lmqt});
    }
    for (int pass = 1; pass <= 2; pass++) {
        std::vector<uint32_t> picked;
        for (const pick &p : set) {
            if ((pass == 1) != p.longer) continue;
            if (pass == 1 && first) {  // lowered to LMQT on the first transmission
                rearm(igmp->lib_globals, p.real->t_source, p.real, lmqt);
                p.real->timer_value = static_cast<uint16_t>(lmqt);
            }
            picked.push_back(p.addr);
        }
        // An empty message must be skipped: a query for a group with no sources listed would ask
        // about the whole group.
        if (picked.empty()) continue;
        mcast4_igmp_buf_reset(igmp->tx_buf, IGMP_QUERY_HEADROOM);
        uint32_t len = 0;
        // Set only on a retransmission, and only for sources above LMQT. On the first transmission
        // those same sources have just been lowered, so it stays clear.
        int s_flag = pass == 1 && igmp_rx(grec)->grp_src_rexmit < ifg->cfg->lmqc;
        int r = mcast4_igmp_encode_query(ifg, grec->group, picked.data(),
                                         static_cast<uint16_t>(picked.size()), s_flag, &len);
        if (r < 0) {
            IGMP_ENC(igmp, label, "Query Msg Encode failed: %d", r);
            ret = r;
            break;
        }
        uint32_t src = l2 ? ifg->snoop_querier_addr : (querier(ifg) ? if_addr(ifg) : 0);
        int w = write_specific_query(ifg, src, grec->group, label, "G-S");
        if (w < 0) ret = w;
    }
    // Reached after an encoding failure too, because the loop breaks and does not return; a
    // remaining count still gets its retransmission.
    if (igmp_rx_of(grec).grp_src_rexmit != 0)
        mcast4_igmp_timer_restart_ms(igmp->lib_globals, igmp_rx(grec)->t_grp_src_query,
                                     THREAD_NAMED(mcast4_igmp_grp_src_query_rexmit), grec,
                                     ifg->cfg->lmqi);
    return ret;
}

int mcast4_igmp_grp_src_query_rexmit(thread *t)
{
    const char *label = "Grp-Src Query Rexmit";
    mcast4_igmp_grec *grec =
        mcast4_igmp_rexmit_expired(t, &mcast4_igmp_grec_rx::t_grp_src_query, label, false);
    mcast4_igmp_instance *igmp = grec->igif->instance;
    // This tally serves the log line only and has no effect on what is sent.
    uint32_t flagged = 0;
    for (ptree_node *n = ptree_top(grec->tib_a); n; n = ptree_next(n))
        if (n->info && (static_cast<mcast4_igmp_srec *>(n->info)->flags & 0x20)) flagged++;
    IGMP_ALWAYS(zlog_error, igmp, "[IGMP-TIB]", label,
                "Expiry of Group source: count %d,tib_count %d", flagged, grec->count_a);
    // At the end of the sequence the stored source tree is deleted if it holds anything. Until
    // then the same tree feeds each retransmission, and the send function sorts its sources afresh
    // by their current timers.
    if (mcast4_igmp_rexmit_countdown(&igmp_rx(grec)->grp_src_rexmit) <= 1) {
        if (!mcast4_igmp_tree_empty(igmp_rx_of(grec).rexmit_tib[0])) rexmit_tib_delete(grec);
        return 0;
    }
    int r = mcast4_igmp_send_grp_src_query(grec, igmp_rx_of(grec).rexmit_tib[0],
                                           igmp_rx_of(grec).rexmit_count[0]);
    if (r < 0)
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label,
                    "Group-Source Query Rexmit failed(%d)", r);
    return 0;
}
