// Snooping glue (joins the IGMP engine to the multicast database; the seam: igmp.h).
// Operator text of the IGMP snooping engine: time texts, the group tables (summary, detail,
// proxy), the interface detail, router ports, counters, the record dump and the writer of the
// VLAN interfaces' and ports' snooping settings and descriptions.
#include "mcdbd/igmp/igmp_show.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/cli_defer.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/mcdb_model.h"

namespace {

// Prints the operator's view of the snooping records and their groups, and writes the snooping
// part of the configuration. Each show body takes the current instance, resolves a VLAN name where
// one is given, and passes records to the print helpers through an igmp_show_walk, whose flags
// carry the headers still owed. Small tables are walked in place. Large ones go to a walk_job,
// which keeps a cursor of keys, prints one slice per event and ends the deferred answer. Both ways
// share the row printers, so their text agrees. The writer at the end reads configuration and
// interface lists instead and uses no slices.
struct addr_text {
    char buf[16];
    explicit addr_text(uint32_t a) { igmp_addr_text(a, buf); }
    const char *c_str() const { return buf; }
};

// Null when there is no master and also when the master has no multicast part yet. The show bodies
// turn that into no_context(), and walk_slice compares the result with the instance its job began
// on.
mcast4_igmp_instance *current_instance()
{
    mcdb_master *m = mcdb_current_master();
    return m != nullptr && m->mcast != nullptr ? m->mcast->igmp : nullptr;
}

// A VLAN interface by its type, or by the VLAN record the multicast database hangs on it.
bool is_vlan_if(const interface *ifp)
{
    // A null interface counts as not a VLAN interface, so callers can pass a record's ifp without
    // testing it first.
    if (ifp == nullptr) return false;
    if (ifp->hw_type == IF_HW_TYPE_VLAN) return true;
    const l2if *l = mcdb_l2if(ifp);
    return l != nullptr && l->vlan != nullptr;
}

// Compares the whole masked mode field with the L3 value, since testing for a non-zero result
// would accept other modes too.
bool l3_record(const igif *g)
{
    return (g->oper & IGIF_OPER_MODE) == IGIF_OPER_L3;
}

// A record may have no interface; the text "NULL" then keeps a null pointer away from the %s
// formats that print the name.
const char *if_name(const igif *g)
{
    return g->ifp != nullptr ? g->ifp->name : "NULL";
}

uint32_t now_seconds()
{
    return pal_uptime_seconds();
}

const char *uptime_of(uint32_t created, char buf[IGMP_TIME_TEXT_MAX])
{
    // The subtraction is unsigned, so a record created at 101 and read at 100 would show
    // 4294967295 seconds. The test shows zero for it instead.
    uint32_t now = now_seconds();
    return mcast4_igmp_fmt_uptime(now >= created ? now - created : 0, buf);
}

// A null timer reads as zero and prints 00:00:00. A caller that wants another text for a stopped
// timer must test the pointer itself, as source_rows does.
const char *remaining_of(const thread *t, char buf[IGMP_TIME_TEXT_MAX])
{
    return mcast4_igmp_fmt_remaining(t != nullptr ? thread_timer_remaining(t) : 0, buf);
}

const char *fsm_mode(uint32_t state)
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

bool grec_dynamic(const mcast4_igmp_grec *r)
{
    return r->flags & IGMP_GREC_DYNAMIC;
}
bool grec_static(const mcast4_igmp_grec *r)
{
    return r->flags & IGMP_GREC_STATIC;
}
// The L3 join mark is kept in flags2, not in flags with the dynamic and static marks.
bool grec_l3(const mcast4_igmp_grec *r)
{
    return r->flags2 & IGMP_GREC2_L3_JOIN;
}

// "R", "R S", "S" or "" for a group record.
const char *grec_flag_text(const mcast4_igmp_grec *r)
{
    // An L3 join hides the static mark: dynamic and static gives "R S", but with an L3 join just
    // "R", and a static group of an L3 join alone gives the empty text.
    if (grec_dynamic(r)) return grec_static(r) && !grec_l3(r) ? "R S" : "R";
    if (grec_static(r) && !grec_l3(r)) return "S";
    return "";
}

const char *version_text(const mcast4_igmp_grec *r)
{
    // The oldest version wins when both marks are set, and a group with neither mark is V3.
    if (r->flags & IGMP_GREC_V1) return "V1";
    if (r->flags & IGMP_GREC_V2) return "V2";
    return "V3";
}

// Calls fn for every source record of a source tree in order.
template <typename Fn>
void for_each_source(ptree *t, Fn &&fn)
{
    // Tree nodes without info carry no record and are skipped. The walk has no early way out, so
    // it needs no unlock of its own, whereas walk_record must unlock the node it stops on.
    for (ptree_node *n = ptree_top(t); n != nullptr; n = ptree_next(n))
        if (n->info != nullptr) fn(static_cast<mcast4_igmp_srec *>(n->info));
}

// The same walk over a tree of groups, in key order. It serves the walks that run to their end in
// one go; a walk that may stop halfway has to step the tree itself.
template <typename Fn>
void for_each_group(ptree *t, Fn &&fn)
{
    for (ptree_node *n = ptree_top(t); n != nullptr; n = ptree_next(n))
        if (n->info != nullptr) fn(static_cast<mcast4_igmp_grec *>(n->info));
}

// A record without a members list has no ports and is not an error. The next pointer is read after
// fn returns, so fn must not take the current port off the list.
template <typename Fn>
void for_each_member(const igif *g, Fn &&fn)
{
    if (g->members == nullptr) return;
    for (list_node *n = g->members->head; n != nullptr; n = n->next)
        if (n->data != nullptr) fn(static_cast<igif *>(n->data));
}

// The expiry parenthesis of the detail and the dump.
void expiry_paren(cli_context *ctx, const mcast4_igmp_grec *r)
{
    // With neither mark not even the parentheses are printed.
    if (!grec_dynamic(r) && !grec_static(r)) return;
    CLI_OUT(ctx, " (");
    // A purely static group shows no time even if its timer runs; it needs the dynamic mark or an
    // L3 join. For example, a dynamic and static group with 75 seconds left prints " (Expires:
    // 00:01:15, Static)".
    bool expires = mcast4_igmp_grec_timer_running(r) && (grec_dynamic(r) || grec_l3(r));
    char t[IGMP_TIME_TEXT_MAX];
    if (expires)
        CLI_OUT(ctx, "Expires: %s", mcast4_igmp_fmt_remaining(mcast4_igmp_grec_timer_left(r), t));
    if (expires && grec_static(r)) CLI_OUT(ctx, ", ");
    if (grec_static(r)) CLI_OUT(ctx, "Static");
    CLI_OUT(ctx, ")");
}

// Flags column of a source in the detail: dynamic "R"/"R S", static "S"/"L", dynamic static
// of an L3 join "RL".
const char *srec_flag_text(const mcast4_igmp_grec *r, const mcast4_igmp_srec *s)
{
    bool dyn = s->flags & IGMP_SREC_DYNAMIC, st = s->flags & IGMP_SREC_STATIC;
    if (dyn) {
        if (st && !grec_l3(r)) return "R S";
        if (st && grec_l3(r)) return "RL";
        return "R";
    }
    if (st) return grec_l3(r) ? "L" : "S";
    return "";
}

// The Fwd column belongs to the tree, not to the single source: callers pass "Yes" with tib_a and
// "No" with tib_b.
void source_rows(cli_context *ctx, const mcast4_igmp_grec *r, ptree *t, const char *fwd)
{
    for_each_source(t, [&](mcast4_igmp_srec *s) {
        char up[IGMP_TIME_TEXT_MAX], ex[IGMP_TIME_TEXT_MAX];
        // Tests the timer here because remaining_of would print a missing timer as 00:00:00, which
        // could not be told from one about to fire.
        const char *exp = s->t_source != nullptr ? remaining_of(s->t_source, ex) : "stopped";
        // The temporary addr_text lives until the end of the statement, so its text is valid for
        // the call but must not be kept in a pointer beyond it.
        CLI_OUT(ctx, "  %-16s", addr_text(mcast4_igmp_srec_addr(s)).c_str());
        CLI_OUT(ctx, "%-10s", uptime_of(s->created, up));
        CLI_OUT(ctx, "%-10s", exp);
        CLI_OUT(ctx, "%-5s", fwd);
        CLI_OUT(ctx, "%-5s", srec_flag_text(r, s));
        CLI_OUT(ctx, "\n");
    });
}

void group_summary(cli_context *ctx, const igif *g, const mcast4_igmp_grec *r)
{
    char up[IGMP_TIME_TEXT_MAX], ex[IGMP_TIME_TEXT_MAX];
    // The low 12 bits of su_id are shown as the VLAN number: 0x1064 & 0xFFF is 0x64, printed as
    // 100.
    CLI_OUT(ctx, "%-6u %-23s  %-14s ", g->su_id & 0xFFFu,
            addr_text(mcast4_igmp_grec_group(r)).c_str(), if_name(g));
    CLI_OUT(ctx, "%-7s", grec_flag_text(r));
    CLI_OUT(ctx, "%-10s ", uptime_of(r->created, up));
    // The time is shown just for a group that is not static and has a running timer; any other
    // group prints "static" in the Expires column. The buffer ex is filled only in the first case.
    bool timed = mcast4_igmp_grec_timer_running(r) && !grec_static(r);
    CLI_OUT(ctx, "%-8s ",
            timed ? mcast4_igmp_fmt_remaining(mcast4_igmp_grec_timer_left(r), ex) : "static");
    CLI_OUT(ctx, "%-18s", addr_text(r->last_reporter).c_str());
    CLI_OUT(ctx, "%-4s\n", version_text(r));
    // Sources of both trees follow the group row in one list, tib_a first, with nothing to tell
    // the two apart; the detail view makes that distinction.
    for (ptree *t : {r->tib_a, r->tib_b})
        for_each_source(t, [&](mcast4_igmp_srec *s) {
            CLI_OUT(ctx, "%23s", addr_text(mcast4_igmp_srec_addr(s)).c_str());
            bool dyn = s->flags & IGMP_SREC_DYNAMIC;
            // The widths line the mark up with the Flags column: the group row uses 6+1+23+2+14+1
            // = 47 characters before its flags, and 23+25 = 48 puts this letter on the next one.
            if (dyn) CLI_OUT(ctx, "%25s", "R");
            // Without an "R" before it the "S" needs the full padding to reach the column; after
            // an "R" it is appended directly, giving "RS".
            if ((s->flags & IGMP_SREC_STATIC) && !grec_l3(r))
                CLI_OUT(ctx, dyn ? "%s" : "%25s", "S");
            CLI_OUT(ctx, "\n");
        });
}

void group_detail(cli_context *ctx, const igif *g, const mcast4_igmp_grec *r)
{
    char up[IGMP_TIME_TEXT_MAX];
    CLI_OUT(ctx, "%-15s %s\n", "Interface:", if_name(g));
    CLI_OUT(ctx, "%-16s%s\n", "Group:", addr_text(mcast4_igmp_grec_group(r)).c_str());
    CLI_OUT(ctx, "%-16s", "Flags:");
    CLI_OUT(ctx, "%s", grec_flag_text(r));
    CLI_OUT(ctx, "\n");
    CLI_OUT(ctx, "%-16s%s\n", "Uptime:", uptime_of(r->created, up));
    // The line is left open on purpose, since expiry_paren may add the remaining time and the
    // static mark before the newline.
    CLI_OUT(ctx, "%-16s%s", "Group mode:", fsm_mode(r->state));
    expiry_paren(ctx, r);
    CLI_OUT(ctx, "\n");
    CLI_OUT(ctx, "%-16s%s\n", "Last reporter:", addr_text(r->last_reporter).c_str());
    // The trees are scanned once before printing because a heading must come before its rows and a
    // tree with nodes may still hold no source record.
    bool any = false;
    for_each_source(r->tib_a, [&](mcast4_igmp_srec *) { any = true; });
    bool any_b = false;
    for_each_source(r->tib_b, [&](mcast4_igmp_srec *) { any_b = true; });
    if (any) {
        CLI_OUT(ctx, "Group source list: (R - Remote, S - Static)\n");
        CLI_OUT(ctx, "\n");
        CLI_OUT(ctx, "Include Source List :\n");
        CLI_OUT(ctx, "  Source Address  Uptime    v3 Exp    Fwd  Flags\n");
        source_rows(ctx, r, r->tib_a, "Yes");
    }
    if (any_b) {
        CLI_OUT(ctx, "Exclude Source List :\n");
        CLI_OUT(ctx, "  Source Address  Uptime    v3 Exp    Fwd  Flags\n");
        source_rows(ctx, r, r->tib_b, "No");
    }
    if (!any && !any_b) CLI_OUT(ctx, "Source list is empty\n");
    CLI_OUT(ctx, "\n");
}

// A timer counts as running while its pointer is set; the time it has left is not looked at. The
// pointers live in the receive state that igmp_rx_of finds for the group.
bool report_timer_running(const mcast4_igmp_grec *r)
{
    return igmp_rx_of(r).t_grp_query != nullptr || igmp_rx_of(r).t_grp_src_query != nullptr ||
           igmp_rx_of(r).t_join_report != nullptr;
}

// Prints a host-side group, either as one table row or as a block of its own. It is the
// counterpart of group_summary and group_detail, which print router-side groups.
void host_group(cli_context *ctx, const igif *g, const mcast4_igmp_grec *r, bool detail)
{
    const char *state = report_timer_running(r) ? "Idle\n" : "Delay\n";
    if (!detail) {
        CLI_OUT(ctx, "%-15s  %-20s ", addr_text(mcast4_igmp_grec_group(r)).c_str(), if_name(g));
        CLI_OUT(ctx, "%s", state);
        return;
    }
    CLI_OUT(ctx, "%-15s %s\n", "Interface:", if_name(g));
    CLI_OUT(ctx, "%-16s%s\n", "Group:", addr_text(mcast4_igmp_grec_group(r)).c_str());
    CLI_OUT(ctx, "%-16s%s\n", "Group mode:", fsm_mode(r->state));
    CLI_OUT(ctx, "%-16s", "Member state:");
    CLI_OUT(ctx, "   %s", state);
    CLI_OUT(ctx, "Group source list: \n");
    bool any = false;
    for (ptree *t : {r->tib_a, r->tib_b})
        for_each_source(t, [&](mcast4_igmp_srec *s) {
            // The heading is printed on the first source met in either tree, so it appears once at
            // most, and any then also tells whether the empty text is due.
            if (!any) CLI_OUT(ctx, "  Source Address  \n");
            any = true;
            CLI_OUT(ctx, "  %-16s\n", addr_text(mcast4_igmp_srec_addr(s)).c_str());
        });
    if (!any) CLI_OUT(ctx, "Source list is empty\n");
    CLI_OUT(ctx, "\n");
}

int walk_groups_cb(igif *g, igmp_show_walk *w)
{
    // Returns 0 for a record without proxy service so that the walk goes on; a negative value
    // would stop it. walk_record repeats this filter for sliced walks, and the two must stay in
    // step.
    if ((w->flags & IGMP_SHOW_PROXY) && !(g->cfg->config & IGIF_CONF_PROXY_SERVICE)) return 0;
    return mcast4_igmp_if_walk_groups(g, w);
}

// Interface detail of one record (walk flag 0x8).
int if_detail(igif *g, igmp_show_walk *w)
{
    cli_context *ctx = w->ctx;
    const igif_config *c = g->cfg;
    CLI_OUT(ctx, "\n");
    if (l3_record(g)) {
        // The display name is allocated by the call and freed here after printing. It may be null,
        // in which case an empty name is shown, and freeing null does nothing.
        char *display = if_name_to_display(if_name(g));
        CLI_OUT(ctx, "IGMP Snooping information for %s \n", display != nullptr ? display : "");
        std::free(display);
    } else {
        CLI_OUT(ctx, "Interface %s (Index %u) (Vlan %u)\n", if_name(g),
                g->ifp != nullptr ? g->ifp->ifindex : 0u, g->su_id & 0xFFFu);
    }
    if (c->config & IGIF_CONF_PROXY_SERVICE) {
        CLI_OUT(ctx, " proxy-service");
        // The oldest compatibility version wins when several bits are set: V1 and V2 together give
        // 1.
        uint32_t v = (g->oper & IGIF_OPER_COMPAT_V1)   ? 1
                     : (g->oper & IGIF_OPER_COMPAT_V2) ? 2
                     : (g->oper & IGIF_OPER_COMPAT_V3) ? 3
                                                       : 0;
        if (v != 0) CLI_OUT(ctx, " IGMP host version %u\n", v);
    }
    if (c->config & IGIF_CONF_MROUTE_PROXY)
        CLI_OUT(ctx, " IGMP mroute-proxy interface is %s\n", g->owner ? if_name(g->owner) : "");
    if (g->address != nullptr && g->address->address != nullptr) {
        uint32_t a;
        // Copies the four bytes as they are stored, which avoids reading a byte array through a
        // uint32_t pointer of the wrong type or alignment.
        std::memcpy(&a, g->address->address->addr, 4);
        CLI_OUT(ctx, " Internet address is %s\n", addr_text(a).c_str());
    }
    // The newline waits until the optional access-list text has been added to the same line.
    CLI_OUT(ctx, " IGMP interface limit is %u", c->group_limit);
    if (c->limit_alist != nullptr) CLI_OUT(ctx, ", exception access-list %s", c->limit_alist);
    CLI_OUT(ctx, "\n");
    CLI_OUT(ctx, " IGMP Snooping %s \n", (g->oper & IGIF_OPER_ACTIVE) ? "enabled" : "disabled");
    if (c->config & IGIF_CONF_SNOOP_QUERIER) {
        CLI_OUT(ctx, " Snooping Querier enabled, address %s, Version %d\n",
                addr_text(g->snoop_querier_addr).c_str(), int(c->version));
        // While the record acts as querier the interval in use is shown, otherwise the configured
        // one, so the number can change with the role and without any new configuration.
        CLI_OUT(ctx, " Querier interval: %d seconds\n",
                int((g->oper & IGIF_OPER_QUERIER) ? g->qi_oper : c->qi));
        // One stored value, lmqi, is printed under two labels: with proxy service as the report
        // interval, without it as the last member query interval.
        if (c->config & IGIF_CONF_PROXY_SERVICE)
            CLI_OUT(ctx, " Unsolicited Report Interval is %d milliseconds\n", int(c->lmqi));
        else
            CLI_OUT(ctx, " Querier Last member query interval: %d milliseconds\n", int(c->lmqi));
        CLI_OUT(ctx, " IGMP Snooping maximum query response time is %d seconds\n", int(c->qri));
        CLI_OUT(ctx, " IGMP Snooping Startup query interval is %d seconds\n", int(c->startup_qi));
        CLI_OUT(ctx, " Querier robustness: %d \n", int(c->querier_robustness));
    } else {
        CLI_OUT(ctx, " Snooping Querier none\n");
    }
    CLI_OUT(ctx, " IGMP Snooping other querier timeout is %d seconds\n", int(g->oqpi));
    CLI_OUT(ctx, " Group Membership interval is %d seconds\n", int(g->gmi));
    if (c->config & IGIF_CONF_SNOOPING) {
        CLI_OUT(ctx, " IGMPv2 fast-leave is %s\n",
                (c->config & IGIF_CONF_FAST_LEAVE) ? "enabled " : "disabled ");
        // The flag is inverted: it is set when suppression is off, so an untouched configuration
        // reads as enabled. One flag drives both of the lines below.
        const char *rs = (c->config & IGIF_CONF_REPORT_SUPPRESS_OFF) ? "disabled" : "enabled";
        CLI_OUT(ctx, " IGMPv1/v2 Report suppression %s\n", rs);
        CLI_OUT(ctx, " IGMPv3 Report suppression %s\n", rs);
        CLI_OUT(ctx, " Router port detection using IGMP Queries\n");
        // Router ports are counted from the ports at the time of the command, while the group and
        // report numbers below are the record's own counters.
        uint32_t routers = 0;
        for_each_member(g, [&](igif *p) { routers += mcast4_igmp_if_is_mrouter(p) ? 1 : 0; });
        CLI_OUT(ctx, " Number of router-ports: %u\n", routers);
        CLI_OUT(ctx, " Number of Groups: %u\n", g->group_count);
        CLI_OUT(ctx, " Number of v1-reports: %u\n", g->v1_reports);
        CLI_OUT(ctx, " Number of v2-reports: %u\n", g->v2_reports);
        CLI_OUT(ctx, " Number of v2-leaves: %u\n", g->v2_leaves);
        CLI_OUT(ctx, " Number of v3-reports: %u\n", g->v3_reports);
        if (is_vlan_if(g->ifp)) {
            CLI_OUT(ctx, " Active Ports:\n");
            for_each_member(g, [&](igif *p) { CLI_OUT(ctx, "  %s\n", if_name(p)); });
        }
    }
    return 0;
}

// The interface of the name: from the interface table, else among the records' interfaces.
interface *if_by_name(mcast4_igmp_instance *igmp, const char *name)
{
    if (name == nullptr) return nullptr;
    lib_globals *lg = lib_globals_process;
    interface *ifp = lg != nullptr ? if_lookup_by_name(&lg->ifm, name) : nullptr;
    // A hit in the process table ends the search. So does having no records to search, in which
    // case the null result of the first lookup is returned.
    if (ifp != nullptr || igmp == nullptr || igmp->igifs == nullptr) return ifp;
    // Passing a null node asks for the first record in order. The scan is linear, which is the
    // price for finding interfaces that are in the records but not in the table.
    for (avl_node *n = avl_next_inorder(igmp->igifs->root, nullptr); n != nullptr;
         n = avl_next_inorder(igmp->igifs->root, n)) {
        auto *g = static_cast<igif *>(n->data);
        if (g != nullptr && g->ifp != nullptr && std::strcmp(g->ifp->name, name) == 0)
            return g->ifp;
    }
    return nullptr;
}

// The VLAN interface's record by internal name: 0, -1494 (not a VLAN interface) or -1541.
int vlan_record(mcast4_igmp_instance *igmp, const char *name, igif **out)
{
    interface *ifp = if_by_name(igmp, name);
    if (ifp == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    // Tested after existence, so an unknown name and a name of the wrong kind give different
    // errors. An existing VLAN interface without a snooping record gives the same error as an
    // unknown name.
    if (!is_vlan_if(ifp)) return IGMP_ERR_CONFIG_NON_VLAN_IF;
    // A record is keyed by its interface and a service id, so the id has to be fetched for the
    // interface first. The output pointer is written only on success.
    igif *g = mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp));
    if (g == nullptr) return IGMP_ERR_NO_SUCH_IFF;
    *out = g;
    return 0;
}

// Logs and returns the error in one step, so that each show body can leave with it directly.
int no_context()
{
    MCDB_LOG_DEBUG("mcdb_master not found");
    return IGMP_ERR_NO_CONTEXT_INFO;
}

// Source lists of the dump.
void dump_sources(cli_context *ctx, const mcast4_igmp_grec *r)
{
    // The number of sources stands in the heading above the rows, so both trees are counted before
    // anything is printed.
    uint32_t na = 0, nb = 0;
    for_each_source(r->tib_a, [&](mcast4_igmp_srec *) { na++; });
    for_each_source(r->tib_b, [&](mcast4_igmp_srec *) { nb++; });
    if (na > 0) {
        CLI_OUT(ctx, "\n   Include Source List : [Count:%d]\n", int(na));
        source_rows(ctx, r, r->tib_a, "Yes");
    }
    if (nb > 0) {
        CLI_OUT(ctx, "\n   Exclude Source List : [Count:%d]\n", int(nb));
        source_rows(ctx, r, r->tib_b, "No");
    }
    if (na == 0 && nb == 0) CLI_OUT(ctx, "   Source list is empty\n");
}

// Like version_text but for a whole record, read from the operational bits; the oldest version
// wins and V3 is the default.
const char *compat_mode(const igif *g)
{
    if (g->oper & IGIF_OPER_COMPAT_V1) return "V1";
    if (g->oper & IGIF_OPER_COMPAT_V2) return "V2";
    return "V3";
}

}  // namespace

// ---- time texts ----

const char *mcast4_igmp_fmt_remaining(long s, char buf[IGMP_TIME_TEXT_MAX])
{
    // A timer that is already overdue may give a negative remainder, which is shown as zero.
    if (s < 0) s = 0;
    // Three forms keep the text short. 3661 gives 01:01:01, 90061 gives 01d01h01m and 694861 gives
    // 01w01d01h. The limits belong to the larger unit: 86399 is 23:59:59, while 86400 is 01d00h00m
    // and 604800 is 01w00d00h.
    if (s < 86400)
        std::snprintf(buf, IGMP_TIME_TEXT_MAX, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else if (s >= 604800)
        std::snprintf(buf, IGMP_TIME_TEXT_MAX, "%02ldw%02ldd%02ldh", s / 604800, s / 86400 % 7,
                      s / 3600 % 24);
    else
        std::snprintf(buf, IGMP_TIME_TEXT_MAX, "%02ldd%02ldh%02ldm", s / 86400, s / 3600 % 24,
                      s / 60 % 60);
    return buf;
}

// Uptimes share the form of remaining times, so both fit the same column widths and buffers.
const char *mcast4_igmp_fmt_uptime(uint32_t seconds, char buf[IGMP_TIME_TEXT_MAX])
{
    return mcast4_igmp_fmt_remaining(long(seconds), buf);
}

// ---- walkers ----

namespace {

// Visits left subtree, node, right subtree, which gives key order. Only a negative result of fn
// stops the walk and is passed up; other values are dropped. The recursion holds node pointers, so
// fn must not add or remove records.
int walk_node(avl_node *n, int (*fn)(igif *, igmp_show_walk *), igmp_show_walk *w)
{
    if (n == nullptr) return 0;
    if (int r = walk_node(n->left, fn, w); r < 0) return r;
    if (n->data != nullptr)
        if (int r = fn(static_cast<igif *>(n->data), w); r < 0) return r;
    return walk_node(n->right, fn, w);
}

}  // namespace

int mcast4_igmp_if_walk_show(mcast4_igmp_instance *igmp, int (*fn)(igif *, igmp_show_walk *),
                             igmp_show_walk *w)
{
    // A missing instance or record tree counts as an empty walk, not as an error.
    if (igmp == nullptr || igmp->igifs == nullptr) return 0;
    return walk_node(igmp->igifs->root, fn, w);
}

namespace {

// One group record of the walk, with the headers the walk still owes.
void walk_one_group(igif *g, igmp_show_walk *w, mcast4_igmp_grec *r)
{
    cli_context *ctx = w->ctx;
    bool router = w->flags & IGMP_SHOW_GROUPS;
    bool detail = w->flags & IGMP_SHOW_DETAIL;
    {
        // The filter comes before the headers, so a group that is not asked for does not use up
        // the header.
        if (w->group != nullptr && mcast4_igmp_grec_group(r) != *w->group) return;
        // The header comes with the first group shown, so a walk that finds nothing prints nothing
        // at all. Clearing the flag in the shared walk state keeps it from being repeated for the
        // next record, or for the next slice, which starts from the saved flags.
        if (w->flags & IGMP_SHOW_HEADER) {
            if (detail) {
                CLI_OUT(ctx, "IGMP Snooping Group Membership Details\n");
                CLI_OUT(ctx, "Flags: (R - Remote, S - Static)\n\n");
            } else {
                CLI_OUT(ctx, "IGMP Snooping Group Membership\n");
                CLI_OUT(ctx, "Group source list: (R - Remote, S - Static)\n");
                CLI_OUT(ctx,
                        "Vlan   Group/Source Address    Interface      Flags   Uptime     Expires  "
                        "Last Reporter   Version\n");
            }
            w->flags &= ~IGMP_SHOW_HEADER;
        }
        // The host-side table has its own header flag. In detail form there are no column titles
        // to print, yet the flag is cleared as well.
        if (!router && (w->flags & IGMP_SHOW_PROXY_HEADER)) {
            if (!detail) {
                CLI_OUT(ctx, "IGMP Snooping Proxy Group Membership\n");
                CLI_OUT(ctx, "Group Address    Interface            Member state\n");
            }
            w->flags &= ~IGMP_SHOW_PROXY_HEADER;
        }
        if (!router)
            host_group(ctx, g, r, detail);
        else if (detail)
            group_detail(ctx, g, r);
        else
            group_summary(ctx, g, r);
    }
}

// The walk's one group in a record's tree: looked up, not searched for among the others.
void walk_group_of(igif *g, igmp_show_walk *w, ptree *tree, uint32_t group)
{
    // The key is the address as it lies in memory, with all 32 bits significant. The node comes
    // back locked, hence the unlock after printing.
    ptree_node *p = ptree_node_lookup(tree, reinterpret_cast<const uint8_t *>(&group), 32);
    if (p == nullptr) return;
    walk_one_group(g, w, static_cast<mcast4_igmp_grec *>(p->info));
    ptree_unlock_node(p);
}

}  // namespace

int mcast4_igmp_if_walk_groups(igif *g, igmp_show_walk *w)
{
    // One flag chooses both the tree and the printer: with it the router-side groups are shown,
    // without it the host-side ones. walk_record makes the same choice for sliced walks.
    bool router = w->flags & IGMP_SHOW_GROUPS;
    ptree *tree = router ? g->groups : g->host_groups;
    if (w->group != nullptr) {
        walk_group_of(g, w, tree, *w->group);
        return 0;
    }
    for_each_group(tree, [&](mcast4_igmp_grec *r) { walk_one_group(g, w, r); });
    return 0;
}

// ---- long walks in slices ----

namespace {

// The record dump's lines of one record, before its groups.
void dump_record_head(cli_context *c, igif *g)
{
    // Reads nothing but the record's own fields, because dump_notes_before also calls it with a
    // temporary record that is not in the tree.
    bool vlan = is_vlan_if(g->ifp);
    CLI_OUT(c, "  IF: %s ", if_name(g));
    if (vlan) {
        CLI_OUT(c, "M-IF: ");
        for_each_member(g, [&](igif *p) {
            // Only ports set as router ports by configuration are named here; learnt ones are left
            // out.
            if (p->oper & IGIF_OPER_MROUTER_STATIC) CLI_OUT(c, "%2s ", if_name(p));
        });
    } else {
        CLI_OUT(c, "HST: [IF:%s] ", g->owner != nullptr ? if_name(g->owner) : "NULL");
    }
    CLI_OUT(c, "[CMode:%s] ", compat_mode(g));
    CLI_OUT(c, "\n");
}

// The record dump's lines of one group.
void dump_group(cli_context *c, const mcast4_igmp_grec *r)
{
    CLI_OUT(c, "   Group: %s ", addr_text(mcast4_igmp_grec_group(r)).c_str());
    CLI_OUT(c, "[FMode:%s]", fsm_mode(r->state));
    CLI_OUT(c, "[CMode:%s]", version_text(r));
    expiry_paren(c, r);
    CLI_OUT(c, "\n");
    CLI_OUT(c, "%-16s%s\n", "   Last reporter:", addr_text(r->last_reporter).c_str());
    dump_sources(c, r);
}

// The dump lists a VLAN interface's host-side groups and any other record's router-side ones.
ptree *dump_tree(const igif *g)
{
    return is_vlan_if(g->ifp) ? g->host_groups : g->groups;
}

// Decides what walk_record prints for a record. The groups and dump kinds step through a group
// tree and can stop inside a record; if_detail cannot. Notes and the final count belong to dump
// alone.
enum class walk_kind : uint8_t {
    groups,     // the group tables (every record, or one VLAN's ports)
    if_detail,  // the VLAN interfaces' detail
    dump,       // the record dump
};

// A long walk that stops after IGMP_SHOW_SLICE_GROUPS units (a record visited, a group or an
// interface detail shown) or IGMP_SHOW_SLICE_NS and goes on from an event, so the loop serves
// other work between slices; the text is the one walk's, in the same order. The cursor is a
// record's key (or, for one VLAN, the place in its ports' list as it stood at the start) and the
// last group shown of it: records and groups that come or go between slices are met as the walk
// reaches their place.
struct walk_job {
    // The pending answer. Its context is fetched again in each slice, since the asker may have
    // gone in between.
    cli_deferred answer;
    // Borrowed, not owned. A slice uses it only after checking that it is still the current
    // instance.
    mcast4_igmp_instance *igmp;
    walk_kind kind;
    // The walk flags saved from slice to slice, so that a header already printed stays printed.
    uint32_t flags;
    bool one_group;
    // A copy of the wanted address, because the pointer given by the caller need not outlive the
    // handler that started the walk.
    uint32_t group;
    // One VLAN's ports: the VLAN interface's name and its members' keys in list order.
    bool vlan;
    // The name is kept rather than the record, so that each slice looks the VLAN up afresh and
    // notices when it has gone.
    char vlan_name[IF_NAME_MAX + 1];
    // Keys instead of record pointers: a port removed between slices is then found missing by the
    // lookup rather than reached through a stale pointer.
    std::vector<std::pair<interface *, uint32_t>> members;
    size_t member_at;
    // The cursor: the record (NULL before the first); at_next: that record is done.
    interface *ifp;
    uint32_t su_id;
    // Tells a finished record from one the slice stopped inside; without it the next slice could
    // not know whether to go on within the record or step past it.
    bool at_next;
    bool in_record;  // last_group was shown from that record
    uint32_t last_group;
    // Counts the rows made for notes as well as those of real records.
    int records;  // the dump's record count
    // The dump's notes (records not made yet) in the records' order, and the next to show.
    std::vector<std::pair<interface *, uint32_t>> notes;
    size_t note_at;
};

// Orders by interface address, then by su_id. The addresses are compared as integers because
// ordering unrelated pointers directly is not defined by the language. The order has to match the
// record tree's own, or the notes would be merged at the wrong places.
bool key_less(const interface *a, uint32_t a_su, const interface *b, uint32_t b_su)
{
    auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa != pb ? pa < pb : a_su < b_su;
}

// The instance's notes in the records' order.
std::vector<std::pair<interface *, uint32_t>> notes_in_order(mcast4_igmp_instance *igmp)
{
    std::vector<std::pair<interface *, uint32_t>> keys;
    keys.reserve(mcast4_igmp_if_notes_count(igmp));
    // The callback is a plain function pointer and cannot capture, so the vector travels through
    // the void argument.
    mcast4_igmp_if_notes_walk(
        igmp,
        [](void *arg, const igif *rec) {
            static_cast<std::vector<std::pair<interface *, uint32_t>> *>(arg)->emplace_back(
                rec->ifp, rec->su_id);
        },
        &keys);
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        return key_less(a.first, a.second, b.first, b.second);
    });
    return keys;
}

// The instance's first record at or after (ifp, su_id) in its tree's order.
avl_node *record_at_or_after(mcast4_igmp_instance *igmp, interface *ifp, uint32_t su_id)
{
    // A blank record with just the two key fields set serves as the search key for the tree's own
    // compare function.
    igif key{};
    key.ifp = ifp;
    key.su_id = su_id;
    avl_node *best = nullptr;
    for (avl_node *n = igmp->igifs->root; n != nullptr;) {
        int c = igmp->igifs->compare(n->data, &key);
        if (c == 0) return n;
        if (c > 0) {
            // The node is larger than the key, so it is the best answer so far and a closer one
            // can only lie to its left. With 10, 20 and 30 under root 20, a search for 15 notes
            // 20, goes to 10, finds nothing right of it and returns 20. Null means that all
            // records are smaller.
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

// Measures one slice by units of work and by time. A new one is made for each slice, so nothing
// carries over.
struct slice_budget {
    int64_t started;
    uint32_t units;
    bool unbounded = false;  // a walk in place
    bool full()
    {
        if (unbounded) return false;
        // The unit limit is tested each time, but the clock is read only when the count is a
        // multiple of 64, to keep that cost low. Interface details weigh 32 units each, so with
        // details alone the clock is read after every second one.
        return units >= IGMP_SHOW_SLICE_GROUPS ||
               ((units & 63) == 0 && pal_monotonic_ns() - started >= IGMP_SHOW_SLICE_NS);
    }
};

// Compares keys, not record addresses, so a record deleted and made again under the same key
// between slices counts as the same place.
bool same_record(const walk_job *job, const igif *g)
{
    return g->ifp == job->ifp && g->su_id == job->su_id;
}

// Record g of the walk from the job's cursor: false when the slice ended inside it (the cursor
// then names its last group shown).
bool walk_record(walk_job *job, igif *g, igmp_show_walk *w, slice_budget *b)
{
    // Must be worked out before the cursor is overwritten below. If the record has gone and
    // another was found in its place, the keys differ and that record starts from its first group.
    bool resume = job->in_record && same_record(job, g);
    job->ifp = g->ifp;
    job->su_id = g->su_id;
    job->at_next = false;
    job->in_record = resume;
    b->units++;
    cli_context *ctx = w->ctx;
    ptree *tree = nullptr;
    switch (job->kind) {
        case walk_kind::if_detail:
            if (is_vlan_if(g->ifp)) {
                if_detail(g, w);
                // Together with the unit added above, a detail counts as 32, in proportion to the
                // lines it prints.
                b->units += 31;  // a screenful of lines
            }
            return true;
        case walk_kind::dump:
            // A resumed record has had its head line printed and been counted in an earlier slice.
            if (!resume) {
                dump_record_head(ctx, g);
                job->records++;
            }
            tree = dump_tree(g);
            break;
        case walk_kind::groups:
            // The cursor still says the record is not done at this return; walk_records marks it
            // done, and walk_members moves on by its index.
            if ((w->flags & IGMP_SHOW_PROXY) && !(g->cfg->config & IGIF_CONF_PROXY_SERVICE))
                return true;
            tree = (w->flags & IGMP_SHOW_GROUPS) ? g->groups : g->host_groups;
            break;
    }
    // A single lookup leaves nothing to resume, so the record is finished at once and no group
    // cursor is kept.
    if (job->one_group) {
        walk_group_of(g, w, tree, job->group);
        return true;
    }
    // From the first group after the last one shown: its node (made for the seek when the group
    // went meanwhile) starts the walk and goes again with the walk's unlock.
    ptree_node *p = nullptr;
    if (resume) {
        uint32_t key = job->last_group;
        p = ptree_node_get(tree, reinterpret_cast<const uint8_t *>(&key), 32);
        if (p != nullptr) p = ptree_next(p);
    } else {
        p = ptree_top(tree);
    }
    for (; p != nullptr; p = ptree_next(p)) {
        if (p->info == nullptr) continue;
        auto *r = static_cast<mcast4_igmp_grec *>(p->info);
        if (job->kind == walk_kind::dump)
            dump_group(ctx, r);
        else
            walk_one_group(g, w, r);
        // The cursor moves after the group is printed and before the budget test. If groups 1, 2
        // and 3 are due and the slice ends after 2, the next slice seeks 2, steps on and starts
        // with 3, so none is repeated or lost.
        job->last_group = mcast4_igmp_grec_group(r);
        job->in_record = true;
        b->units++;
        if (b->full()) {
            // The tree walk keeps its current node locked and releases it on the next step. Since
            // no next step follows here, the lock has to be dropped by hand.
            ptree_unlock_node(p);
            return false;
        }
    }
    job->in_record = false;
    job->at_next = true;
    return true;
}

// Ends the answer and frees the job, which must not be touched afterwards. The finish has to come
// before the delete because the answer lives inside the job. The count line is left out when the
// asker has gone.
void walk_job_end(walk_job *job)
{
    cli_context *ctx = cli_deferred_context(&job->answer);
    if (ctx != nullptr && job->kind == walk_kind::dump)
        CLI_OUT(ctx, "   IF Count = %d\n", job->records);
    cli_deferred_finish(&job->answer, 0);
    delete job;
}

// Declared ahead because walk_job_later schedules it and it calls walk_job_later in turn.
int walk_slice(thread *t);

// Goes on from an event; false when none could be made (the answer then ends).
bool walk_job_later(walk_job *job)
{
    thread *e = thread_add_event(job->answer.globals, walk_slice, 0);
    if (e == nullptr) return false;
    // The job is attached after the event is made, which relies on the event not running inside
    // the call that adds it. Once attached, the job is in the hands of that event.
    e->arg = job;
    return true;
}

// One slice over one VLAN's ports: false when it ended inside them.
bool walk_members(walk_job *job, igmp_show_walk *w, slice_budget *b)
{
    igif *vg = nullptr;
    if (vlan_record(job->igmp, job->vlan_name, &vg) != 0) return true;  // the VLAN went
    for (; job->member_at < job->members.size(); job->member_at++) {
        auto [ifp, su_id] = job->members[job->member_at];
        igif *p = mcast4_igmp_if_lookup(job->igmp, ifp, su_id);
        // A port may also have moved to another VLAN, in which case it still has a record but a
        // different owner and must not be listed here.
        if (p == nullptr || p->owner != vg) continue;  // the port left meanwhile
        // The index stays on this port, so the next slice enters it again and goes on after its
        // last group.
        if (!walk_record(job, p, w, b)) return false;
        if (b->full()) {
            // The port is complete although the budget is spent, so the index steps past it;
            // otherwise the next slice would print it again from the top.
            job->member_at++;
            return false;
        }
    }
    return true;
}

// The dump's rows of the notes before the record next (all that are left: NULL), each the row
// of the record it stands for: false when the slice ended among them.
bool dump_notes_before(walk_job *job, igmp_show_walk *w, slice_budget *b, const igif *next)
{
    for (; job->note_at < job->notes.size(); job->note_at++) {
        auto [ifp, su_id] = job->notes[job->note_at];
        // Notes and records are both sorted, so this is a merge: the first note not below the
        // coming record ends the loop and waits for a later call. Walks of other kinds have no
        // notes and pass straight through.
        if (next != nullptr && !key_less(ifp, su_id, next->ifp, next->su_id)) return true;
        igif rec;
        if (!mcast4_igmp_if_note_record(job->igmp, ifp, su_id, &rec)) continue;  // made or gone
        dump_record_head(w->ctx, &rec);
        job->records++;
        b->units++;
        if (b->full()) {
            // This note has been printed, so step over it before leaving. The record cursor has
            // not moved yet, and the next slice comes back to the remaining notes before the same
            // record.
            job->note_at++;
            return false;
        }
    }
    return true;
}

// One slice over the instance's records in order: false when it ended before their end.
bool walk_records(walk_job *job, igmp_show_walk *w, slice_budget *b)
{
    avl_tree *tree = job->igmp->igifs;
    avl_node *n = nullptr;
    // A null interface in the cursor means that no record has been visited yet.
    if (job->ifp == nullptr) {
        n = avl_next_inorder(tree->root, nullptr);
    } else {
        // When the record at the cursor has been removed, the next one in order takes its place
        // and is not skipped, since its key differs.
        n = record_at_or_after(job->igmp, job->ifp, job->su_id);
        if (n != nullptr && job->at_next && same_record(job, static_cast<igif *>(n->data)))
            n = avl_next_inorder(tree->root, n);
    }
    for (; n != nullptr; n = avl_next_inorder(tree->root, n)) {
        auto *g = static_cast<igif *>(n->data);
        if (g == nullptr) continue;
        // Notes come first, before walk_record moves the cursor to g; a slice that ends among them
        // will find g again as the next record.
        if (!dump_notes_before(job, w, b, g)) return false;
        if (!walk_record(job, g, w, b)) return false;
        // Set here for all kinds, because walk_record returns early for details, filtered records
        // and single groups without marking them done.
        job->at_next = true;
        if (b->full()) return false;
    }
    // Notes that sort after the last record are still owed, and the walk is complete only once
    // they are shown.
    return dump_notes_before(job, w, b, nullptr);
}

int walk_slice(thread *t)
{
    auto *job = static_cast<walk_job *>(t->arg);
    cli_context *ctx = cli_deferred_context(&job->answer);
    if (ctx == nullptr) {  // the asker is gone
        // There is nobody left to answer, so the job is dropped without a count line or a finish.
        delete job;
        return 0;
    }
    // The order matters: the job's instance is compared as a pointer first and dereferenced only
    // when it is still the current one. If it is not, the answer ends with what has been shown so
    // far.
    if (current_instance() != job->igmp || job->igmp->igifs == nullptr) {
        walk_job_end(job);
        return 0;
    }
    igmp_show_walk w{ctx, job->flags, job->one_group ? &job->group : nullptr};
    slice_budget b{pal_monotonic_ns(), 0};
    bool done = job->vlan ? walk_members(job, &w, &b) : walk_records(job, &w, &b);
    // Saves the header flags the slice cleared, so the next slice does not print the headers
    // again.
    job->flags = w.flags;
    // The job goes either to the next event or to walk_job_end, never to both. If no event can be
    // made, the answer ends early instead of staying open.
    if (done || !walk_job_later(job)) walk_job_end(job);
    return 0;
}

// Starts the walk of job in slices where the asker can be answered later: 1 when it runs (the
// handler then returns at once), 0 when the handler walks in place (job freed).
int walk_job_start(cli_context *ctx, walk_job *job)
{
    if (cli_defer(ctx, &job->answer) != 0) {
        // Either way the caller has given the job up: it is freed here, or it belongs to the walk.
        // A caller that gets 0 must print from its own data.
        delete job;
        return 0;
    }
    // Still 1 when no event could be made: the context is already deferred and the answer has been
    // ended, so the handler must not print as well.
    if (!walk_job_later(job)) walk_job_end(job);
    return 1;
}

walk_job *walk_job_new(mcast4_igmp_instance *igmp, walk_kind kind, uint32_t flags,
                       const uint32_t *group)
{
    // The braces zero the plain fields, which puts the cursor before the first record, turns VLAN
    // mode off and starts the counts at zero.
    auto *job = new walk_job{};
    job->igmp = igmp;
    job->kind = kind;
    job->flags = flags;
    job->one_group = group != nullptr;
    job->group = group != nullptr ? *group : 0;
    return job;
}

}  // namespace

// ---- show bodies ----

int show_igmp_snoop_groups_body(cli_context *ctx, const uint32_t *group, int detail)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    igmp_show_walk w{ctx, IGMP_SHOW_HEADER | IGMP_SHOW_GROUPS | (detail ? IGMP_SHOW_DETAIL : 0u),
                     group};
    // A large table (or many records to look one group up in) is shown in slices where the asker
    // can be answered later.
    uint32_t work = group == nullptr ? igmp->global_count : igmp->igifs->count;
    // The job is made only past the limit. If the answer cannot be deferred, control falls through
    // and the same flags serve the walk in place.
    if (work > IGMP_SHOW_SLICE_GROUPS &&
        walk_job_start(ctx, walk_job_new(igmp, walk_kind::groups, w.flags, group)))
        return 0;
    return mcast4_igmp_if_walk_show(igmp, walk_groups_cb, &w) < 0 ? 0 : 0;
}

int show_igmp_snoop_groups_vlan_body(cli_context *ctx, const char *name, const uint32_t *group,
                                     int detail)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    igif *vg = nullptr;
    if (int r = vlan_record(igmp, name, &vg)) return r;
    igmp_show_walk w{ctx, IGMP_SHOW_HEADER | IGMP_SHOW_GROUPS | (detail ? IGMP_SHOW_DETAIL : 0u),
                     group};
    uint32_t groups = 0;
    for_each_member(vg, [&](igif *p) { groups += p->group_count; });
    // A single group costs one lookup per port, so only full tables are sliced. The interface is
    // needed because its name is stored in the job for the later lookups.
    if (group == nullptr && groups > IGMP_SHOW_SLICE_GROUPS && vg->ifp != nullptr) {
        walk_job *job = walk_job_new(igmp, walk_kind::groups, w.flags, nullptr);
        job->vlan = true;
        std::snprintf(job->vlan_name, sizeof job->vlan_name, "%s", vg->ifp->name);
        // Takes the ports as they are now; a port that joins the VLAN while the slices run is not
        // shown.
        for_each_member(vg, [&](igif *p) { job->members.emplace_back(p->ifp, p->su_id); });
        if (walk_job_start(ctx, job)) return 0;
    }
    // All ports share one walk state, so the header is printed once for the VLAN and not once per
    // port.
    for_each_member(vg, [&](igif *p) { mcast4_igmp_if_walk_groups(p, &w); });
    return 0;
}

int show_igmp_snoop_interface_body(cli_context *ctx, const char *name)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    igmp_show_walk w{ctx, IGMP_SHOW_IF_DETAIL, nullptr};
    // With a name only that VLAN's block is printed; the global lines belong to the full listing.
    if (name != nullptr) {
        igif *vg = nullptr;
        if (int r = vlan_record(igmp, name, &vg)) return r;
        return if_detail(vg, &w);
    }
    const char *rs = (igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) ? "Disabled" : "Enabled";
    CLI_OUT(ctx, "Global IGMP Snooping information\n");
    CLI_OUT(ctx, " IGMP Snooping %s\n", "Enabled");
    CLI_OUT(ctx, " IGMPv1/v2 Report suppression %s\n", rs);
    CLI_OUT(ctx, " IGMPv3 Report suppression %s\n", rs);
    if (igmp->igifs != nullptr && igmp->igifs->count > IGMP_SHOW_SLICE_GROUPS &&
        walk_job_start(ctx, walk_job_new(igmp, walk_kind::if_detail, w.flags, nullptr)))
        return 0;
    // Returning 0 for records that are not VLAN interfaces lets the walk go on. walk_record
    // applies the same test when the listing is sliced.
    return mcast4_igmp_if_walk_show(
        igmp, [](igif *g, igmp_show_walk *wk) { return is_vlan_if(g->ifp) ? if_detail(g, wk) : 0; },
        &w);
}

int show_igmp_snoop_mrouter_body(cli_context *ctx, const char *name)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    igif *vg = nullptr;
    if (int r = vlan_record(igmp, name, &vg)) return r;
    CLI_OUT(ctx, "VLAN    Interface             IP-address    Expires\n");
    // The VLAN number appears only on the first router port's row. A VLAN without router ports
    // shows the column titles alone.
    bool vid_printed = false;
    for_each_member(vg, [&](igif *p) {
        bool learnt = p->oper & IGIF_OPER_MROUTER_LEARNT;
        bool stat = p->oper & IGIF_OPER_MROUTER_STATIC;
        if (!learnt && !stat) return;
        if (!vid_printed) CLI_OUT(ctx, "%d", int(vg->su_id & 0xFFFu));
        vid_printed = true;
        if (learnt) {
            char ex[IGMP_TIME_TEXT_MAX];
            // The padding makes up for the length of the mark: "(dynamic/static)" has 16
            // characters and 2 spaces follow, "(dynamic)" has 9 and 9 follow, so the address
            // starts 18 characters after the name in both cases.
            const char *fmt =
                stat ? "       %s%s  %s        %s\n" : "       %s%s         %s        %s\n";
            CLI_OUT(ctx, fmt, if_name(p), stat ? "(dynamic/static)" : "(dynamic)",
                    addr_text(p->querier_addr).c_str(), remaining_of(p->t_other_querier, ex));
        } else {
            // A port that is only configured has neither a querier address nor a timer. One that
            // is also learnt takes the branch above and shows both.
            CLI_OUT(ctx, "       %s%s           %s            %s\n", if_name(p), "(static)", "--",
                    "--");
        }
    });
    return 0;
}

int show_igmp_snoop_statistics_body(cli_context *ctx, const char *name)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    igif *vg = nullptr;
    if (int r = vlan_record(igmp, name, &vg)) return r;
    char *display = if_name_to_display(if_name(vg));
    CLI_OUT(ctx, "IGMP Snooping statistics for %s\n", display != nullptr ? display : "");
    std::free(display);
    // These are the counters kept on the VLAN's own record; nothing is added up over its ports
    // here.
    CLI_OUT(ctx, " Group Count            :  %d\n", int(vg->group_count));
    CLI_OUT(ctx, " IGMPv1 reports received  :  %d\n", int(vg->v1_reports));
    CLI_OUT(ctx, " IGMPv2 reports received   :  %d\n", int(vg->v2_reports));
    CLI_OUT(ctx, " IGMPv2 leaves received   :  %d\n", int(vg->v2_leaves));
    CLI_OUT(ctx, " IGMPv3 reports received   :  %d\n", int(vg->v3_reports));
    CLI_OUT(ctx, " IGMPv1 query warnings  :  %d\n", int(vg->v1_query_seen));
    CLI_OUT(ctx, " IGMPv2 query warnings  :  %d\n", int(vg->v2_query_seen));
    CLI_OUT(ctx, " IGMPv3 query warnings  :  %d\n", int(vg->v3_query_seen));
    return 0;
}

int show_igmp_snp_lib_body(cli_context *ctx)
{
    mcast4_igmp_instance *igmp = current_instance();
    if (igmp == nullptr) return no_context();
    if (igmp->igifs == nullptr || igmp->igifs->root == nullptr) return 0;
    CLI_OUT(ctx, "\n=================================\n");
    CLI_OUT(ctx, "IGI Details\n");
    CLI_OUT(ctx, "=================================\n\n");
    CLI_OUT(ctx, "\n=================================\n");
    CLI_OUT(ctx, "IGIF Details\n");
    CLI_OUT(ctx, "=================================\n\n");
    size_t notes = mcast4_igmp_if_notes_count(igmp);
    // Groups, records and notes each produce output, so all three count towards the decision to
    // slice.
    if (igmp->global_count + igmp->igifs->count + notes > IGMP_SHOW_SLICE_GROUPS) {
        walk_job *job = walk_job_new(igmp, walk_kind::dump, 0, nullptr);
        // The notes are collected and sorted once, at the start. Ones that turn into records or
        // vanish later are dropped when their turn comes.
        job->notes = notes_in_order(igmp);
        if (walk_job_start(ctx, job)) return 0;
    }
    if (notes > 0) {  // the notes' rows among the records' in their order
        walk_job *job = walk_job_new(igmp, walk_kind::dump, 0, nullptr);
        job->notes = notes_in_order(igmp);
        igmp_show_walk w{ctx, 0, nullptr};
        // Without a limit the budget is never full, so the clock is not read and a zero start time
        // does no harm. The walk then runs to its end in one call.
        slice_budget b{0, 0, true};
        walk_records(job, &w, &b);
        CLI_OUT(ctx, "   IF Count = %d\n", job->records);
        // The job was only a cursor here and no answer was deferred, so it is deleted directly and
        // not through walk_job_end, which would finish an answer.
        delete job;
        return 0;
    }
    int count = 0;
    // The flags start at zero because the callback, a plain function pointer that cannot capture,
    // uses them as its counter. The dump printers do not read them.
    igmp_show_walk w{ctx, 0, nullptr};
    mcast4_igmp_if_walk_show(
        igmp,
        [](igif *g, igmp_show_walk *wk) {
            cli_context *c = wk->ctx;
            dump_record_head(c, g);
            for_each_group(dump_tree(g), [&](mcast4_igmp_grec *r) { dump_group(c, r); });
            wk->flags++;  // the record count
            return 0;
        },
        &w);
    count = int(w.flags);
    CLI_OUT(ctx, "   IF Count = %d\n", count);
    return 0;
}

void show_debugging_igmp_body(cli_context *ctx)
{
    mcdb_master *m = mcdb_current_master();
    // Without a master all areas are reported as off.
    uint32_t bits = m != nullptr ? m->debug_word : 0;
    static const struct {
        uint32_t bit;
        const char *name;
    } kAreas[] = {{IGMP_DEBUG_DECODE, "Decoder"},
                  {IGMP_DEBUG_ENCODE, "Encoder"},
                  {IGMP_DEBUG_EVENTS, "Events"},
                  {IGMP_DEBUG_FSM, "FSM"},
                  {IGMP_DEBUG_TIB, "Tree-Info-Base (TIB)"}};
    CLI_OUT(ctx, "IGMP Snooping Debugging status");
    CLI_OUT(ctx, ":\n");
    for (const auto &a : kAreas)
        CLI_OUT(ctx, "  IGMP Snooping %s debugging is %s\n", a.name, (bits & a.bit) ? "on" : "off");
}

void show_debug_igmp_snooping_brief_body(cli_context *ctx)
{
    mcdb_master *m = mcdb_current_master();
    bool on = m != nullptr && (m->debug_word & IGMP_DEBUG_BRIEF);
    CLI_OUT(ctx, "igmp snooping brief debug is %s\n", on ? "on" : "off");
}

// ---- writer of CLI_MODE_IGMP_IF ----

namespace {

void write_static_groups(cli_context *ctx, const mcdb_vlan_config *vc)
{
    if (vc->static_ports == nullptr) return;
    for (avl_node *a = avl_next_inorder(vc->static_ports->root, nullptr); a != nullptr;
         a = avl_next_inorder(vc->static_ports->root, a)) {
        auto *pc = static_cast<mcdb_static_port_conf *>(a->data);
        if (pc == nullptr) continue;
        char port[sizeof pc->name + 1];
        // The stored name need not end with a zero byte, so the precision limits the read to the
        // field, and the local buffer has one byte more for the terminator.
        std::snprintf(port, sizeof port, "%.*s", int(sizeof pc->name), pc->name);
        for (ptree_node *n = ptree_top(pc->groups); n != nullptr; n = ptree_next(n)) {
            auto *gr = static_cast<mcdb_static_grec *>(n->info);
            if (gr == nullptr) continue;
            uint32_t group;
            std::memcpy(&group, n->key, 4);
            addr_text gt(group);
            bool sources = false;
            for (ptree_node *s = ptree_top(gr->sources); s != nullptr; s = ptree_next(s))
                if (s->info != nullptr) sources = true;
            // The line without a source is written when the group has no sources, or when it was
            // also joined without one. A group with two sources and no_source set therefore gives
            // three lines.
            if (!sources || gr->no_source)
                CLI_OUT(ctx, " igmp snooping static-group %s interface %s\n", gt.c_str(), port);
            for (ptree_node *s = ptree_top(gr->sources); s != nullptr; s = ptree_next(s)) {
                if (s->info == nullptr) continue;
                uint32_t src;
                std::memcpy(&src, s->key, 4);
                CLI_OUT(ctx, " igmp snooping static-group %s source %s interface %s\n", gt.c_str(),
                        addr_text(src).c_str(), port);
            }
        }
    }
}

// The description line of an interface block (the interface counted as written): 1 when there
// is one, else 0.
int description_line(cli_context *ctx, const interface *ifp, std::set<const interface *> &written)
{
    if (ifp == nullptr) return 0;
    written.insert(ifp);
    if (ifp->desc == nullptr) return 0;
    CLI_OUT(ctx, " description %s\n", ifp->desc);
    return 1;
}

// Selects the interfaces that get a port block. The names are matched by prefix, so "tap3" and
// "lo0" are left out along with "tap" and "lo".
bool port_written(const interface *ifp)
{
    if (ifp->layer != 1 || (ifp->status & 0x100)) return false;
    for (const char *p : {"pimreg", "tap", "lo", "pim6reg"})
        if (std::strncmp(ifp->name, p, std::strlen(p)) == 0) return false;
    return true;
}

}  // namespace

// Works in three passes: the VLANs of the bridge configurations, then the ports, then other
// interfaces that have a description. The set written links them, so that an interface handled in
// an earlier pass does not get a second block in the last one. Returns 0 when nothing was written.
int igmp_snoop_if_config_write(cli_context *ctx)
{
    mcdb_master *m = mcdb_current_master();
    if (m == nullptr) return 0;
    mcast4_igmp_instance *igmp = m->mcast != nullptr ? m->mcast->igmp : nullptr;
    int lines = 0;
    std::set<const interface *> written;  // the interfaces whose block holds their description
    bool any_vlan = false;
    for (list_node *bn = m->bridge_configs ? m->bridge_configs->head : nullptr; bn != nullptr;
         bn = bn->next) {
        auto *bc = static_cast<mcdb_bridge_config *>(bn->data);
        if (bc == nullptr || bc->vlans == nullptr) continue;
        for (avl_node *a = avl_next_inorder(bc->vlans->root, nullptr); a != nullptr;
             a = avl_next_inorder(bc->vlans->root, a)) {
            auto *vc = static_cast<mcdb_vlan_config *>(a->data);
            if (vc == nullptr) continue;
            any_vlan = true;
            lines = 1;
            char name[MCDB_VLAN_IF_NAME_LEN + 16];
            // The name is built from the bridge number and the VLAN id, for example vlan1.100 for
            // bridge 1 and VLAN 100.
            std::snprintf(name, sizeof name, "vlan%u.%u", bc->bridge, unsigned(vc->vid));
            // May be null when the VLAN is configured but its interface does not exist. The block
            // is still written from the configuration, without a description or the settings kept
            // on the record.
            interface *ifp = if_by_name(igmp, name);
            CLI_OUT(ctx, "interface %s\n", name);
            lines += description_line(ctx, ifp, written);
            // The comma joins the output and the count into one statement, so both depend on the
            // condition; the lines below use the same form.
            if (vc->flags & MCDB_VCONF_SNOOP_ENABLED) CLI_OUT(ctx, " igmp snooping\n"), lines++;
            if (vc->flags & MCDB_VCONF_FAST_LEAVE)
                CLI_OUT(ctx, " igmp snooping fast-leave\n"), lines++;
            if ((vc->flags & MCDB_VCONF_MROUTERS) && vc->mrouters != nullptr)
                for (avl_node *r = avl_next_inorder(vc->mrouters->root, nullptr); r != nullptr;
                     r = avl_next_inorder(vc->mrouters->root, r), lines++)
                    CLI_OUT(ctx, " igmp snooping mrouter interface %s\n",
                            static_cast<const char *>(r->data));
            if (vc->flags & MCDB_VCONF_QUERIER) CLI_OUT(ctx, " igmp snooping querier\n"), lines++;
            if (vc->flags & MCDB_VCONF_REPORT_SUPPRESS_OFF)
                CLI_OUT(ctx, " no igmp snooping report-suppression\n"), lines++;
            if (vc->flags & MCDB_VCONF_STATIC_GROUPS) write_static_groups(ctx, vc);
            igif *g = ifp != nullptr && igmp != nullptr
                          ? mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp))
                          : nullptr;
            // The forced version and the report source address are read from the snooping record
            // and not from the VLAN configuration, so they can be written only while the record
            // exists.
            if (g != nullptr) {
                if (g->cfg->config & IGIF_CONF_VERSION_FORCED)
                    CLI_OUT(ctx, " igmp snooping force-igmp-version %d\n", int(g->cfg->version)),
                        lines++;
                if (g->report_source != nullptr)
                    CLI_OUT(ctx, " igmp snooping report source-address %s\n",
                            addr_text(*g->report_source).c_str()),
                        lines++;
            }
        }
    }
    // One closing mark ends the whole group of VLAN blocks, and none is written if there were no
    // VLANs.
    if (any_vlan) CLI_OUT(ctx, "!\n");

    vr *v = m->vr;
    bool any_port = false;
    list *ifs = v != nullptr ? v->if_table.if_list : nullptr;
    for (list_node *n = ifs != nullptr ? ifs->head : nullptr; n != nullptr; n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        if (ifp == nullptr || !port_written(ifp)) continue;
        any_port = true;
        lines = 1;
        CLI_OUT(ctx, "interface %s\n", ifp->name);
        description_line(ctx, ifp, written);
        if (ifp->igmp_port & IF_IGMP_PORT_DROP_REPORT) CLI_OUT(ctx, " igmp snooping drop report\n");
        if (ifp->igmp_port & IF_IGMP_PORT_DROP_QUERY) CLI_OUT(ctx, " igmp snooping drop query\n");
        if (ifp->igmp_port & IF_IGMP_PORT_AUTH)
            CLI_OUT(ctx, " igmp snooping authentication enable\n");
        igif *g = igmp != nullptr
                      ? mcast4_igmp_if_lookup(igmp, ifp, mcast4_igmp_svc_reg_get_sid(igmp, ifp))
                      : nullptr;
        // The settings above are held on the interface itself, but the access group and the group
        // limit belong to the snooping record, so a port without one is complete here.
        if (g == nullptr) continue;
        if ((g->cfg->config & IGIF_CONF_ACCESS_GROUP) && g->cfg->access_group != nullptr)
            CLI_OUT(ctx, " ip multicast destination-control access-group %s\n",
                    g->cfg->access_group);
        if (g->cfg->config & IGIF_CONF_GROUP_LIMIT)
            CLI_OUT(ctx, " igmp snooping limit group %u\n", g->cfg->group_limit);
    }
    if (any_port) CLI_OUT(ctx, "!\n");

    // Any other interface the operator described (a VLAN interface without snooping settings,
    // an interface the configuration made): its block holds the description alone.
    bool any_other = false;
    lib_globals *lg = lib_globals_process;
    // Walks the process-wide interface table here, not the list used for the ports above, so it
    // can reach interfaces that list does not hold.
    for (list_node *n = lg != nullptr ? lg->ifm.if_list->head : nullptr; n != nullptr;
         n = n->next) {
        auto *ifp = static_cast<interface *>(n->data);
        if (ifp == nullptr || ifp->desc == nullptr || written.count(ifp) != 0) continue;
        any_other = true;
        lines = 1;
        CLI_OUT(ctx, "interface %s\n", ifp->name);
        description_line(ctx, ifp, written);
    }
    if (any_other) CLI_OUT(ctx, "!\n");
    return lines;
}
