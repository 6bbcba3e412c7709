// The decoders of received IGMP messages: queries (querier election, router-port learning, timer
// lowering, forwarding), v1/v2 reports and leaves, v3 reports with their group records, and the
// admission of new groups (limits, access group, host access check).
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/base/wire.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/log/log.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/lib_msgbuf.h"

namespace {

// The ## before __VA_ARGS__ drops the comma in front of it, so a message whose format takes no
// arguments still compiles.
#define IGMP_BRIEF(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_BRIEF, "[IGMP-BRIEF]", label, fmt, ##__VA_ARGS__)
#define IGMP_ENC(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, fmt, ##__VA_ARGS__)

// The slot is taken by reference and nulled, so a later cancel or restart of the same slot does
// not hand the old thread to thread_cancel a second time. An empty slot is accepted.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Cancels what the slot holds before it arms the new timer, so one slot stands for at most one
// pending timer and a repeated report or query extends the period instead of stacking timers. The
// caller gives seconds, and arg is what the handler receives.
void restart(igif *ifg, thread *&slot, thread_named_func fn, void *arg, uint32_t seconds)
{
    cancel(slot);
    slot = thread_add_timer_named(ifg->instance->lib_globals, fn.func, arg,
                                  static_cast<int32_t>(seconds), fn.name);
}

// Bytes of the message left behind the read offset.
uint32_t left(const lib_msgbuf *b)
{
    // A read offset beyond the end gives 0; the plain unsigned difference would wrap to a huge
    // length.
    return b->end > b->rd ? b->end - b->rd : 0;
}

// The message in rx_buf read through the bounded reader, from the read offset to the end offset.
// The read offset follows every read: forwarding a query copies what was read, and the v3
// records are walked one reader each. Callers check the size of the fields first.
class rx_fields {
public:
    // The wire_reader starts at the current read offset, so its own position counts from base_ and
    // not from the start of the buffer. The free function needs the :: because the member of the
    // same name hides it here.
    explicit rx_fields(lib_msgbuf *b) : b_(b), base_(b->rd), r_(b->data + b->rd, ::left(b)) {}
    uint32_t left() const { return static_cast<uint32_t>(r_.remaining()); }
    uint8_t u8() { return synced(r_.u8()); }
    uint16_t u16() { return synced(r_.u16()); }
    // An address as stored (network order).
    uint32_t addr()
    {
        uint32_t v;
        r_.bytes(&v, sizeof v);
        return synced(v);
    }
    // Past n bytes, or to the end when fewer are left.
    void skip(uint32_t n)
    {
        // Clamped to what is left, so the read offset cannot be moved beyond the end of the
        // message by a length field taken from the packet.
        r_.skip(n < left() ? n : left());
        synced(0);
    }

private:
    template <typename T>
    T synced(T v)
    {
        // The argument was evaluated before this body runs, so the reader has already advanced and
        // pos() includes the field just read. Copying it to the buffer lets another reader, or
        // forward_query, carry on from there.
        b_->rd = base_ + static_cast<uint32_t>(r_.pos());
        return v;
    }

    lib_msgbuf *b_;
    uint32_t base_;
    wire_reader r_;
};

// A port of a VLAN on which the snooping stream delivers reports (they are forwarded from it).
bool l2_port(const igif *ifg)
{
    return ifg->owner != nullptr && mcast4_igmp_l2_svc_registered(ifg->instance);
}

vr *vr_of(const igif *ifg)
{
    return ifg->ifp && ifg->ifp->vrf ? ifg->ifp->vrf->vr : nullptr;
}

// The access list through the registrations' slot (the database holds the lists): 1 permit,
// 0 deny, IGMP_ALIST_NO_MATCH no matching entry, IGMP_ALIST_NONE no name or no such list.
int alist_result(const igif *ifg, const char *name, uint32_t group)
{
    // An unset name and a name without a list give the same answer, so a caller treats a dangling
    // list name as if nothing were configured.
    if (name == nullptr || *name == '\0') return IGMP_ALIST_NONE;
    mcast4_igmp_instance *igmp = ifg->instance;
    for (list_node *n = igmp->svc_regs ? igmp->svc_regs->head : nullptr; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        // The first registration that offers the slot decides; later ones are not asked, even when
        // the answer is that no entry matches.
        if (reg->alist_apply != nullptr)
            return reg->alist_apply(reg->owner, vr_of(ifg), name, group);
    }
    return IGMP_ALIST_NONE;
}

// The access-list result for the group: 1 permit, 0 deny, 5 no list or no matching entry.
uint32_t alist_apply(const igif *ifg, const char *name, uint32_t group)
{
    // Folds the negative result into the no-match value, so callers of this form cannot tell a
    // missing list from an unmatched group. Where that difference matters, as for the access
    // group, alist_result is called directly.
    int r = alist_result(ifg, name, group);
    return static_cast<uint32_t>(r < 0 ? IGMP_ALIST_NO_MATCH : r);
}

// The groups held on a port: the port-alone record holds none itself; the port's records of
// its VLANs follow it in the tree (by interface, then su-id, the port-alone one lowest).
uint32_t port_group_count(mcast4_igmp_instance *igmp, igif *own)
{
    uint32_t n = 0;
    // Starts at the port-alone record and walks forward in key order until the interface changes.
    // With 3 groups in one VLAN and 2 in another the sum is 5. If own is not in the tree the
    // lookup gives no node and the result is 0.
    for (avl_node *x = avl_lookup(igmp->igifs, own); x;
         x = avl_next_inorder(igmp->igifs->root, x)) {
        auto *r = static_cast<igif *>(x->data);
        if (r->ifp != own->ifp) break;
        n += r->group_count;
    }
    return n;
}

// True for an explicit permit alone. A missing list or an unmatched group gives false, so an unset
// limit list exempts no group and an unset immediate-leave list speeds up no leave.
bool alist_permits(const igif *ifg, const char *name, uint32_t group)
{
    return alist_apply(ifg, name, group) == 1;
}

// The access group of the interface's own record denies the group: the named list exists and
// does not permit it.
const char *access_group_denies(igif *ifg, uint32_t group)
{
    // The name comes from the interface's own record, not from the VLAN record in ifg. Without
    // such a record the name stays null, alist_result answers IGMP_ALIST_NONE, and the group is
    // let through.
    igif *own = mcast4_igmp_if_get_by_if(ifg);
    const char *name = own ? own->cfg->access_group : nullptr;
    int r = alist_result(ifg, name, group);
    // An existing list that has no entry for the group denies it as well, the usual implicit deny
    // at the end of an access list. The name is returned so that the caller can log which list
    // refused.
    return r == IGMP_ALIST_NONE || r == 1 ? nullptr : name;
}

// A valid source address of a query or a v3 record (network order).
bool valid_source(uint32_t a)
{
    uint32_t h = ntohl(a);
    if (h >= 0xE0000000u) return false;
    uint32_t b8 = h >> 24;
    if (b8 == 0 || b8 == 127) return false;
    if ((h & 0xFFFF0000u) == 0x80000000u || (h & 0xFFFF0000u) == 0xBFFF0000u) return false;
    if ((h & 0xFFFFFF00u) == 0xC0000000u || (h & 0xFFFFFF00u) == 0xDFFFFF00u) return false;
    return true;
}

// Reads n sources into a new list, leaving invalid ones out with their warning; NULL on OOM.
mcast4_igmp_src_list *read_sources(igif *ifg, rx_fields &f, uint16_t n, const char *label)
{
    // The list is sized for all n sources, so the loop needs no bounds check of its own. The
    // caller must have checked that n sources fit in the message, and it owns the list and frees
    // it.
    mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(n);
    if (sl == nullptr) return nullptr;
    uint16_t k = 0;
    char t[16];
    for (uint16_t i = 0; i < n; i++) {
        uint32_t s = f.addr();
        if (!valid_source(s)) {
            IGMP_LIMITED(ZLOG_WARNINGS, ifg->instance, "[IGMP-DECODE]", label,
                         "Invalid M-Src Addr %s", igmp_addr_text(s, t));
            continue;
        }
        sl->sources[k++] = s;
    }
    // The count can be lower than n: with three sources of which one is invalid it is 2, yet the
    // read offset has moved by 12 bytes, so whatever follows the sources is still found in the
    // right place.
    sl->count = k;
    return sl;
}

// The decoder results: out-of-memory and a refused limit are not failures of the receive path.
int result(int r)
{
    return r == IGMP_ERR_OOM || r == IGMP_ERR_IF_GREC_LIMIT_REACHED ? 0 : r;
}

// Admission of a new group, then its router-side record; NULL when refused (*err says why: the
// limit, or 0 for a host-access refusal or a failed get).
mcast4_igmp_grec *admit(igif *ifg, const uint8_t *smac, uint32_t group, const char *label, int *err)
{
    *err = 0;
    mcast4_igmp_instance *igmp = ifg->instance;
    // The limit is tested before the access check and before the record is created, so a refused
    // group leaves no record behind. Callers come here after a failed lookup, which means groups
    // already held are not measured against the limits again.
    if (mcast4_igmp_validate_limit(igmp, ifg, group) != 0) {
        *err = IGMP_ERR_IF_GREC_LIMIT_REACHED;
        return nullptr;
    }
    igif *own = mcast4_igmp_if_get_by_if(ifg);
    // Host access checking is switched on by the interface's own record. Each registration with an
    // access_check is asked in turn and a single 0 refuses the group; *err stays 0, so the decoder
    // reports success to the receive path.
    if (own != nullptr && (own->cfg->config & IGIF_CONF_HOST_AUTH) && igmp->svc_regs) {
        uint32_t ifindex = ifg->ifp ? ifg->ifp->ifindex : 0;
        for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
            auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
            if (reg->access_check == nullptr) continue;
            if (reg->access_check(static_cast<uint16_t>(ifg->su_id & 0xFFF), ifindex,
                                  const_cast<uint8_t *>(smac), group) == 0)
                return nullptr;
        }
    }
    mcast4_igmp_grec *r = mcast4_igmp_igr_grec_get(ifg, group);
    if (r == nullptr) IGMP_DECODE(igmp, label, "Failed to 'get' Group-Rec!");
    return r;
}

// Counts on the port's record and, when it has one, on the owner too, so the owner's figure is the
// total of its ports. The field is passed as a member pointer so one helper serves all the 32-bit
// counters.
void count_up(igif *ifg, uint32_t igif::*field)
{
    ifg->*field += 1;
    if (ifg->owner) ifg->owner->*field += 1;
}

// The 16-bit form of count_up: the addition is done in int and the cast brings it back to the
// field's width.
void count_up16(igif *ifg, uint16_t igif::*field)
{
    ifg->*field = static_cast<uint16_t>(ifg->*field + 1);
    if (ifg->owner) ifg->owner->*field = static_cast<uint16_t>(ifg->owner->*field + 1);
}

// Marks a reported record: dynamic, its last reporter, and the host side's copy of that.
void reported(igif *ifg, mcast4_igmp_grec *r, uint32_t src, const char *label)
{
    // The dynamic mark is what decode_query later looks for when it clears learned groups, so it
    // has to be set on records that existed already as well as on new ones. A missing host-side
    // record is logged and does not stop the report.
    r->flags |= IGMP_GREC_DYNAMIC;
    r->last_reporter = src;
    if (l2_port(ifg) && mcast4_igmp_host_grec_update(ifg, r->group, r) != 0) {
        char t[16];
        IGMP_DECODE(ifg->instance, label, "G-Rec not found! on %s for %s", ifname(ifg),
                    igmp_addr_text(r->group, t));
    }
}

// v1/v2 reports: the sources of both sets go, except static ones of the include set, which
// lose their dynamic mark only (a host's report never removes what the operator configured).
void drop_reported_sources(mcast4_igmp_grec *r, bool keep_static)
{
    for (int which = 1; which >= 0; which--) {
        ptree *tree = which == 1 ? r->tib_a : r->tib_b;
        // The records are collected first because deleting one changes the tree being walked; a
        // ptree_next from a deleted entry would not be reliable.
        std::vector<mcast4_igmp_srec *> all;
        for (ptree_node *n = tree ? ptree_top(tree) : nullptr; n; n = ptree_next(n))
            if (n->info) all.push_back(static_cast<mcast4_igmp_srec *>(n->info));
        for (mcast4_igmp_srec *s : all) {
            // A source in tib_a that is both static and dynamic stays, as static alone. The same
            // flags in tib_b do not save a record, since which is 0 there.
            if (keep_static && which == 1 && (s->flags & IGMP_SREC_STATIC))
                s->flags = static_cast<uint16_t>(s->flags & ~IGMP_SREC_DYNAMIC);
            else
                mcast4_igmp_srec_delete(s);
        }
    }
    mcast4_igmp_grec_src_flags_touch(r);  // changed outside an event: the host side recounts
}

int run_fsm(igif *ifg, mcast4_igmp_grec *r, uint32_t event, mcast4_igmp_src_list *sl,
            const char *label)
{
    // The group is copied before the event runs, as the machine may remove the record; the failure
    // message below then has no need to read r.
    uint32_t group = r->group;
    int rc = mcast4_igmp_igr_fsm_process_event(r, event, sl);
    if (rc < 0) {
        char t[16];
        IGMP_DECODE(ifg->instance, label, "IGR FSM Failed(%d)! on %s for %s", rc, ifname(ifg),
                    igmp_addr_text(group, t));
    }
    return rc;
}

// The v1 and v2 reports; v2 only where noted.
int decode_v12_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst, bool v2)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = v2 ? "Dec V2 Report" : "Dec V1 Report";
    char t[16], u[16];
    rx_fields f(igmp->rx_buf);
    // A message too short for its group field is dropped here with result 0, before the forwarding
    // step at the end of the function.
    if (f.left() < kIgmpGroupField) return 0;
    uint32_t group = f.addr();
    IGMP_BRIEF(igmp, label, "%s Grp %s on %s",
               v2 ? "IGMP V2 Membership Report" : "IGMP V1 Membership Report",
               igmp_addr_text(group, t), ifname(ifg));
    int rc = 0;
    // The loop runs once and gives the checks a common exit: a break skips the processing but
    // still reaches the forwarding below, so a report ignored here can go on to the router ports.
    // A return inside it suppresses the forwarding too.
    do {
        if (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) {
            IGMP_DECODE(igmp, label, "%s in Proxy-service mode, Ignoring", ifname(ifg));
            break;
        }
        if (v2 && ifg->cfg->version == 1) {
            IGMP_DECODE(igmp, label, "V2 report on interface %s configured for %d, ignored ",
                        ifname(ifg), ifg->cfg->version);
            break;
        }
        if (!mcast4_igmp_grp_addr_validate(group, igmp)) {
            IGMP_DECODE(igmp, label, "Invalid Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
            break;
        }
        // A v2 report is sent to the very group it reports, so a different destination marks a
        // malformed one. The v1 path makes no such check.
        if (v2 && group != dst) {
            IGMP_DECODE(igmp, label,
                        "Destination Address %s is different from Group Address %s, Ignoring...",
                        igmp_addr_text(dst, u), igmp_addr_text(group, t));
            break;
        }
        IGMP_DECODE(igmp, label, "Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
        if (const char *al = access_group_denies(ifg, group)) {
            IGMP_DECODE(igmp, label, "Grp %s denied on %s by alist %s", igmp_addr_text(group, t),
                        ifname(ifg), al);
            return 0;  // neither processed nor forwarded
        }
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(ifg, group);
        // Admission applies to unknown groups only. On refusal rc carries the limit error or 0,
        // and result() turns both into 0.
        if (r == nullptr && (r = admit(ifg, smac, group, label, &rc)) == nullptr) break;
        reported(ifg, r, src, label);
        drop_reported_sources(r, true);
        if (v2) {
            // The host-present timer runs for the group membership interval in ifg->gmi, and each
            // further v2 report starts it afresh. The v1 branch does the same with its own slot,
            // so the two periods run independently.
            restart(ifg, igmp_rx(r)->t_v2_host, THREAD_NAMED(mcast4_igmp_v2_host_present_timer), r,
                    ifg->gmi);
            count_up(ifg, &igif::v2_reports);
        } else {
            restart(ifg, igmp_rx(r)->t_v1_host, THREAD_NAMED(mcast4_igmp_v1_host_present_timer), r,
                    ifg->gmi);
            count_up(ifg, &igif::v1_reports);
        }
        mcast4_igmp_grec_update_compat_mode(r);
        // An older report carries no sources and is treated as a v3 "is exclude" record with an
        // empty list, which means traffic from every source is wanted. The list is freed right
        // after the event, so it belongs to this function throughout.
        mcast4_igmp_src_list *sl = mcast4_igmp_src_list_new(0);
        if (sl == nullptr) {
            rc = IGMP_ERR_OOM;
            break;
        }
        rc = run_fsm(ifg, r, IGMP_IGR_EV_IS_EX, sl, label);
        free(sl);
    } while (false);
    if (l2_port(ifg)) mcast4_igmp_forward_report(ifg);
    return result(rc);
}

// Fast leave or the immediate-leave list on a record in v2 compatibility: event 9 at once.
// True when it applied (*rc holds the machine's result).
bool immediate_leave(igif *ifg, mcast4_igmp_grec *r, const char *label, int *rc)
{
    // Works in two steps: the fast-leave setting applies to every group on the interface, and
    // without it the immediate-leave list must permit this group. If neither holds, nothing has
    // been changed and the caller carries on with the ordinary leave.
    mcast4_igmp_instance *igmp = ifg->instance;
    char t[16];
    uint32_t group = r->group;
    if (ifg->cfg->config & IGIF_CONF_FAST_LEAVE) {
        IGMP_DECODE(igmp, label, "Fast Leave on %s for %s", ifname(ifg), igmp_addr_text(group, t));
    } else if (alist_permits(ifg, ifg->cfg->imm_leave_alist, group)) {
        IGMP_DECODE(igmp, label, "Imm-leave alist %s on %s for %s", ifg->cfg->imm_leave_alist,
                    ifname(ifg), igmp_addr_text(group, t));
    } else {
        return false;
    }
    // The leave is counted here, so a caller that gets true must neither count it again nor run
    // another event; the record may be gone by then.
    count_up(ifg, &igif::v2_leaves);
    *rc = run_fsm(ifg, r, IGMP_IGR_EV_IMM_LEAVE, nullptr, label);
    return true;
}

// The v3 source and aux-data walk of one record whose header was read; see the v3 decoder.
int decode_v3_grec(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst, bool *denied)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->rx_buf;
    const char *label = "Dec V3 Grp Rec";
    char t[16], u[16];
    rx_fields f(b);
    // Nothing has been read yet at this point, and without a full header the length of the record
    // is unknown, so the caller has to give up the rest of the report.
    if (f.left() < kIgmpV3RecordHeader) return IGMP_ERR_MALFORMED_MSG;
    uint8_t type = f.u8();
    uint8_t aux = f.u8();
    uint16_t n = f.u16();
    uint32_t group = f.addr();
    // The sum cannot overflow: 65535 sources and 255 aux words stay far below 32 bits. Two sources
    // and one aux word give 2 * 4 + 4 = 12 bytes.
    uint32_t body = uint32_t{n} * kIgmpSourceSize + uint32_t{aux} * kIgmpAuxWordSize;
    // Sources and aux data must fit before anything is read from them.
    if (f.left() < uint32_t{n} * kIgmpSourceSize || f.left() < body) {
        IGMP_DECODE(igmp, label, "Data size < Min size for %d Srcs", n);
        f.skip(body);
        return IGMP_ERR_MALFORMED_MSG;
    }
    // Fixed before the checks, because the breaks below leave the read offset at different places,
    // some of them before the first source.
    uint32_t next = b->rd + body;
    int rc = 0;
    do {
        // The record type is handed to the state machine unchanged as its event number, so this
        // range check is also what keeps other event numbers, such as the immediate leave or the
        // clear, from being reached by a received packet.
        if (type < IGMP_IGR_EV_IS_IN || type > IGMP_IGR_EV_BLOCK) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", label, "Invalid Grp-Record-Type %d!",
                         type);
            break;
        }
        if (!mcast4_igmp_grp_addr_validate(group, igmp)) {
            IGMP_DECODE(igmp, label, "Invalid Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
            break;
        }
        IGMP_DECODE(igmp, label, "Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
        if (dst != igmp->v3routers) {
            IGMP_DECODE(igmp, label,
                        "Destination address %s should be 224.0.0.22 for V3 reports, Ignoring...",
                        igmp_addr_text(dst, u));
            break;
        }
        // A denied group skips just its own record here, but the flag is kept for the whole
        // report: the other records are still processed and the report is then not forwarded.
        if (const char *al = access_group_denies(ifg, group)) {
            IGMP_DECODE(igmp, label, "Grp %s denied on %s by alist %s", igmp_addr_text(group, t),
                        ifname(ifg), al);
            *denied = true;
            break;
        }
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(ifg, group);
        if (r != nullptr) {
            // While a v1 host is present no leave may take effect, as that host could not answer
            // for itself, so the change-to-include record is ignored along with the other two. In
            // v2 mode it is let through because there it stands for a leave.
            if ((r->flags & IGMP_GREC_V1) &&
                (type == IGMP_IGR_EV_TO_IN || type == IGMP_IGR_EV_TO_EX ||
                 type == IGMP_IGR_EV_BLOCK)) {
                IGMP_DECODE(igmp, label,
                            "Ignoring BLOCK, TO_EX and TO_IN in v1 compatability mode %s",
                            igmp_addr_text(group, t));
                break;
            }
            if ((r->flags & IGMP_GREC_V2) &&
                (type == IGMP_IGR_EV_TO_EX || type == IGMP_IGR_EV_BLOCK)) {
                IGMP_DECODE(igmp, label,
                            "Ignoring the BLOCK and TO_EX in v2 compatability mode %s ",
                            igmp_addr_text(group, t));
                break;
            }
            // A change to include with no sources is how v3 expresses a leave. If immediate_leave
            // declines, the record goes on below like any other and the state machine handles the
            // leave with its timers.
            if ((r->flags & IGMP_GREC_V2) && type == IGMP_IGR_EV_TO_IN && n == 0 &&
                immediate_leave(ifg, r, label, &rc))
                break;
        } else if (type == IGMP_IGR_EV_TO_IN && n == 0) {
            // Leaving a group that is not held needs no record, so none is admitted just to be
            // emptied again.
            IGMP_DECODE(igmp, label, "No such Group-Rec(%s)!", igmp_addr_text(group, t));
            break;
        } else if ((r = admit(ifg, smac, group, label, &rc)) == nullptr) {
            break;
        }
        reported(ifg, r, src, label);
        mcast4_igmp_grec_update_compat_mode(r);
        mcast4_igmp_src_list *sl = read_sources(ifg, f, n, label);
        if (sl == nullptr) {
            IGMP_LIMITED(ZLOG_ERRORS, igmp, "[IGMP-DECODE]", label, "Cannot allocate memory");
            rc = IGMP_ERR_OOM;
            break;
        }
        if (aux) IGMP_DECODE(igmp, label, "Ignoring Aux Data of Len %d 32-bit words", aux);
        count_up(ifg, &igif::v3_reports);
        // Taken before the event, which may remove the record and with it the way to its parent.
        igif *parent = r->igif ? r->igif->parent : nullptr;
        rc = run_fsm(ifg, r, type, sl, label);
        free(sl);
        // Runs after the event so that the parent's flags reflect the sources as they now stand; a
        // failed event leaves them alone.
        if (rc >= 0 && parent != nullptr) mcast4_igmp_if_host_src_flags_refresh(parent, group);
    } while (false);
    b->rd = next;  // the next record starts behind this one's sources and aux data
    return rc;
}

// Forwards the query in rx_buf (its header up to the read offset) to member.
void forward_query(igif *from, igif *member)
{
    // Copies from the member's receive buffer to its transmit buffer. What is sent ends at the
    // read offset, so the query must have been parsed as far as it is to be forwarded before this
    // is called.
    mcast4_igmp_instance *igmp = member->instance;
    lib_msgbuf *rx = igmp->rx_buf, *tx = igmp->tx_buf;
    // Steps back over the four bytes of type, code and checksum in front of start. With start at
    // 100 and the group read, rd is 104, begin is 96 and the length is 8, a complete v2 query.
    uint32_t begin = rx->start >= 4 ? rx->start - 4 : rx->start;
    uint32_t len = rx->rd > begin ? rx->rd - begin : 0;
    if (len == 0 || rx->rd > rx->capacity || len > tx->capacity - IGMP_REPORT_HEADROOM) return;
    mcast4_igmp_buf_reset(tx, IGMP_REPORT_HEADROOM);
    memcpy(tx->data + tx->start, rx->data + begin, len);
    tx->end = tx->start + len;
    // The received addresses go where the new IP header takes them.
    uint32_t hl = (member->oper & IGIF_OPER_NO_RA) ? 20 : 24;
    // The new IP header ends where the message starts: 20 bytes without the router alert option,
    // 24 with it. The headroom set by the reset above leaves the space for it.
    uint8_t *ip = tx->data + tx->start - hl;
    memset(ip, 0, hl);
    // Offset 12 of an IPv4 header holds the source and then the destination, four bytes each.
    // Keeping both makes the forwarded query still show the original querier.
    memcpy(ip + 12, rx->data + IGMP_SNOOP_META_LEN + 12, 8);
    if (mcast4_igmp_write(member, nullptr, nullptr, len) >= 0)
        IGMP_ENC(igmp, "Forward Query", "IGMP Msg Forwarded from %s onto %s", ifname(from),
                 ifname(member));
}

// Step 8 of the query: router-port learning, the other-querier timers and forwarding.
void query_accepted(igif *ifg, uint32_t src, bool lost)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    // The learnt flag makes this a one-time step: the registrations are told about the router port
    // on the first accepted query, and later queries skip the calls until the flag is cleared
    // elsewhere.
    if ((ifg->oper & IGIF_OPER_SNOOPING) && !(ifg->oper & IGIF_OPER_MROUTER_LEARNT)) {
        for (list_node *n = igmp->svc_regs ? igmp->svc_regs->head : nullptr; n; n = n->next) {
            auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
            if (reg->router_port) reg->router_port(reg->owner, ifg->ifp, ifg->su_id, 0);
        }
        ifg->oper |= IGIF_OPER_MROUTER_LEARNT;
        mcast4_igmp_if_mrouter_sync(ifg);
    }
    // Remembered for the next election in decode_query, where a non-querier accepts a source that
    // is not higher than this one.
    ifg->querier_addr = src;
    bool port = (ifg->oper & IGIF_OPER_L2) && !(ifg->oper & IGIF_OPER_L3);
    if (port && ifg->owner != nullptr) {
        igif *owner = ifg->owner;
        restart(ifg, ifg->t_other_querier, THREAD_NAMED(mcast4_igmp_other_querier_timer), ifg,
                ifg->oqpi);
        for (list_node *n = owner->members ? owner->members->head : nullptr; n; n = n->next) {
            auto *m = static_cast<igif *>(n->data);
            // Querier duty is given up for the whole VLAN, not just for the port that heard the
            // better querier: each member's query timer stops and its querier bit goes, followed
            // by the owner's bit after the loop.
            if (lost) {
                cancel(m->t_query);
                m->oper &= ~IGIF_OPER_QUERIER;
            }
            // Other members that are configured as snooping queriers also wait out the other
            // querier's interval, unless they have learnt a router port of their own. The
            // receiving port was started above.
            if (m != ifg && (m->cfg->config & IGIF_CONF_SNOOP_QUERIER) &&
                !(m->oper & IGIF_OPER_MROUTER_LEARNT))
                restart(m, m->t_other_querier, THREAD_NAMED(mcast4_igmp_other_querier_timer), m,
                        m->oqpi);
            // The query is not sent back to the port it came from, and both ends must be active.
            if (m == ifg || !(m->oper & IGIF_OPER_ACTIVE) || !(ifg->oper & IGIF_OPER_ACTIVE))
                continue;
            // The no-router-alert mark is lent to the member for this one forwarding, as
            // forward_query takes the header length from the member, and it is taken back after
            // it.
            m->oper |= ifg->oper & IGIF_OPER_NO_RA;
            if (m->su_id == ifg->su_id && (m->oper & IGIF_OPER_SNOOPING) &&
                (ifg->oper & IGIF_OPER_SNOOPING))
                forward_query(ifg, m);
            m->oper &= ~IGIF_OPER_NO_RA;
        }
        if (lost) owner->oper &= ~IGIF_OPER_QUERIER;
    } else {
        if (lost) cancel(ifg->t_query);
        // Without an owning VLAN the timer concerns this record alone. A proxy-service interface
        // does not start it.
        if (!(ifg->cfg->config & IGIF_CONF_PROXY_SERVICE))
            restart(ifg, ifg->t_other_querier, THREAD_NAMED(mcast4_igmp_other_querier_timer), ifg,
                    ifg->oqpi);
    }
}

void warn_start(igif *ifg)
{
    // A running timer is left as it is and not extended, so a steady stream of mismatched queries
    // cannot keep pushing the expiry away.
    if (ifg->t_warn == nullptr)
        ifg->t_warn = thread_add_timer(ifg->instance->lib_globals, mcast4_igmp_warn_rlimit_timer,
                                       ifg, IGMP_WARN_RLIMIT_SECONDS);
}

// An older querier seen (v1 when code is 0, else v2): its counter and, for a proxy-service or
// snooping record, its present timer.
void older_query(igif *ifg, bool v1, bool general)
{
    count_up16(ifg, v1 ? &igif::v1_query_seen : &igif::v2_query_seen);
    // The present timer runs for ifg->gmi and restarts with each such query. The host
    // compatibility mode is recomputed for general queries only, after the timer has been armed.
    if ((ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) || (ifg->oper & IGIF_OPER_SNOOPING)) {
        if (v1)
            restart(ifg, ifg->t_v1_querier, THREAD_NAMED(mcast4_igmp_v1_querier_present_timer), ifg,
                    ifg->gmi);
        else
            restart(ifg, ifg->t_v2_querier, THREAD_NAMED(mcast4_igmp_v2_querier_present_timer), ifg,
                    ifg->gmi);
        if (general) mcast4_igmp_if_host_compat_update(ifg);
    }
}

}  // namespace

// Decodes the v3 response code and query interval code. Below 128 the value stands as it is.
// Above, the low four bits with 0x10 added are shifted by the three exponent bits plus 3: 0x8A
// gives 26 << 3 = 208, and 0xFF gives 31 << 10 = 31744.
uint32_t mcast4_igmp_decode_code(uint8_t code)
{
    if (code < 128) return code;
    return (uint32_t{code & 0x0Fu} | 0x10u) << (((code >> 4) & 0x7u) + 3);
}

// Returns 0 when one more group may be added. Two limits apply in turn: that of the VLAN or
// interface configuration in cfg, and that set on the port itself, summed over its VLANs. It
// changes nothing, so it can be asked before a record exists.
int mcast4_igmp_validate_limit(mcast4_igmp_instance *igmp, igif *ifg, uint32_t group)
{
    if (igmp == nullptr || ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    const char *label = "Validate Limit";
    char t[16];
    if (ifg->cfg->config & IGIF_CONF_GROUP_LIMIT) {
        // For a port inside a VLAN the owner's count is compared, so the limit covers the VLAN as
        // a whole.
        bool port = ifg->ifp && ifg->ifp->hw_type != IF_HW_TYPE_VLAN && ifg->owner;
        uint32_t count = port ? ifg->owner->group_count : ifg->group_count;
        if (alist_permits(ifg, ifg->cfg->limit_alist, group)) {
            IGMP_DECODE(igmp, label, "%s on %s exempt from IF-Limit(%u), CurrNumGRecs(%u)",
                        igmp_addr_text(group, t), ifname(ifg), ifg->cfg->group_limit, count);
        } else if (count >= ifg->cfg->group_limit) {
            // The comparison includes equality because the count does not yet contain the new
            // group: with a limit of 10 and 10 groups held, the eleventh is refused.
            IGMP_DECODE(igmp, label, "%s exceeds Limit(%u) on %s", igmp_addr_text(group, t),
                        ifg->cfg->group_limit, ifname(ifg));
            return IGMP_ERR_IF_GREC_LIMIT_REACHED;
        }
    }
    // An exemption by the limit list above does not carry over to this check. The port's limit is
    // read from own->own, and the groups of all its VLANs count: with a limit of 5, 3 in one and 2
    // in another leave no room.
    igif *own = mcast4_igmp_if_get_by_if(ifg);
    if (own != nullptr && (own->own.config & IGIF_CONF_GROUP_LIMIT) &&
        port_group_count(igmp, own) >= own->own.group_limit) {
        ZLOG_LIMITED(igmp->lib_globals, ZLOG_NOTIFICATIONS,
                     "IGMP Snooping limit on port %s exceed limit (%d), group %s discarded.",
                     ifname(own), static_cast<int>(own->own.group_limit), igmp_addr_text(group, t));
        return IGMP_ERR_IF_GREC_LIMIT_REACHED;
    }
    return 0;
}

// Copies just the last reporter to the host-side record, which lives on the owner. It does not
// create that record: a missing owner or group gives IGMP_ERR_NO_SUCH_GROUP_REC, which reported()
// logs.
int mcast4_igmp_host_grec_update(igif *ifg, uint32_t group, mcast4_igmp_grec *grec)
{
    if (ifg == nullptr || grec == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_grec *h = ifg->owner ? mcast4_igmp_hst_grec_lookup(ifg->owner, group) : nullptr;
    if (h == nullptr) return IGMP_ERR_NO_SUCH_GROUP_REC;
    h->last_reporter = grec->last_reporter;
    return 0;
}

// The source MAC address serves the host access check of a new group; src becomes the record's
// last reporter.
int mcast4_igmp_decode_v1_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst)
{
    return decode_v12_report(ifg, smac, src, dst, false);
}

int mcast4_igmp_decode_v2_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst)
{
    return decode_v12_report(ifg, smac, src, dst, true);
}

// Turns a leave into an event on the group's router-side record. Neither the access group nor the
// limits are consulted, as a leave adds nothing, and an unknown group is ignored.
int mcast4_igmp_decode_v2_leave(igif *ifg, const uint8_t *, uint32_t, uint32_t dst)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Dec V2 Leave";
    char t[16], u[16];
    rx_fields f(igmp->rx_buf);
    if (f.left() < kIgmpGroupField) return 0;
    uint32_t group = f.addr();
    IGMP_BRIEF(igmp, label, "Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
    int rc = 0;
    do {
        if (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) {
            IGMP_DECODE(igmp, label, "%s in Proxy-service mode, Ignoring", ifname(ifg));
            break;
        }
        if (ifg->cfg->version == 1) {
            IGMP_DECODE(igmp, label, "V2 leave on interface %s configured for %d, ignored",
                        ifname(ifg), ifg->cfg->version);
            break;
        }
        uint32_t h = ntohl(group);
        if (h <= 0xE00000FFu || h >= 0xF0000000u) {
            IGMP_DECODE(igmp, label, "Invalid Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
            break;
        }
        // A leave is normally addressed to all routers; one sent to the group itself is tolerated
        // as well.
        if (dst != igmp->allrouters && dst != group) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", label,
                         "IGMP Leave group %s on Dest-IP %s, Ignoring", igmp_addr_text(group, t),
                         igmp_addr_text(dst, u));
            break;
        }
        IGMP_DECODE(igmp, label, "Grp %s on %s", igmp_addr_text(group, t), ifname(ifg));
        mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(ifg, group);
        if (r == nullptr) {
            IGMP_DECODE(igmp, label, "No such Group-Rec(%s)!", igmp_addr_text(group, t));
            break;
        }
        if ((r->flags & IGMP_GREC_V2) && immediate_leave(ifg, r, label, &rc)) break;
        if (r->flags & IGMP_GREC_V1) break;  // v1 hosts do not leave
        count_up(ifg, &igif::v2_leaves);
        // Set before the event so that the state machine can tell this change to include from one
        // that came in a v3 record.
        r->flags |= IGMP_GREC_FROM_LEAVE;
        rc = run_fsm(ifg, r, IGMP_IGR_EV_TO_IN, nullptr, label);
    } while (false);
    // Reached by the breaks too, so a leave ignored above is still passed on by a snooping port.
    if (l2_port(ifg)) mcast4_igmp_forward_report(ifg);
    return result(rc);
}

int mcast4_igmp_decode_v3_grec(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst,
                               bool *denied)
{
    if (ifg == nullptr || ifg->instance == nullptr || denied == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    return decode_v3_grec(ifg, smac, src, dst, denied);
}

namespace {

// The v3 report in rx_buf from where *part stands; bounded: 1 when the pass's share is used up
// with records left, else the report is forwarded and 0.
int v3_report(igif *ifg, mcast4_igmp_v3_part *part, bool bounded, int64_t pass_start_ns)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->rx_buf;
    const char *label = "Dec V3 Report";
    // The header is checked on the first pass only. A resumed pass goes straight to the loop and
    // relies on rx_buf holding the same report with its read offset where the last pass stopped.
    if (!part->started) {
        part->started = true;
        // Stays 0 when a check below refuses the report, so the loop is skipped and the report
        // still gets to the forwarding step.
        part->left = 0;
        IGMP_BRIEF(igmp, label, " IGMP V3 Membership Report on %s", ifname(ifg));
        do {
            if (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) {
                IGMP_DECODE(igmp, label, "%s in Proxy-service mode, Ignoring", ifname(ifg));
                break;
            }
            if (ifg->cfg->version == 1) {
                IGMP_DECODE(igmp, label, "V3 report on interface %s configured for %d, ignored ",
                            ifname(ifg), ifg->cfg->version);
                break;
            }
            // A router that is not the querier follows the older version spoken on the link once a
            // v1 or v2 query has been counted.
            if (!(ifg->oper & IGIF_OPER_QUERIER) && (ifg->v1_query_seen || ifg->v2_query_seen)) {
                IGMP_DECODE(igmp, label,
                            "V3 report on interface %s ; but querier in LAN is V2/V1 , ignored ",
                            ifname(ifg));
                break;
            }
            rx_fields f(b);
            if (f.left() < kIgmpV3ReportRest) break;
            // Two reserved bytes come before the number of records.
            f.skip(2);
            uint16_t n = f.u16();
            // A first plausibility check with the smallest possible records: three records need at
            // least 3 * 8 = 24 bytes. Sources and aux data are checked record by record later.
            if (f.left() < uint32_t{n} * kIgmpV3RecordHeader) {
                IGMP_DECODE(igmp, label, "Data size < Min size for %d Grps", n);
                break;
            }
            part->left = n;
        } while (false);
    }
    // The clock is read every 16 records: a pass always decodes some.
    uint32_t done = 0;
    while (part->left > 0) {
        // A record whose header or body does not fit ends the walk: nothing follows it.
        if (left(b) < kIgmpV3RecordHeader) {
            part->left = 0;
            break;
        }
        int r = decode_v3_grec(ifg, part->smac, part->src, part->dst, &part->denied);
        part->left--;
        if (r < 0) IGMP_DECODE(igmp, label, "Grp-Rec Decode Failed(%d) on %s", r, ifname(ifg));
        // After a malformed record the start of the next one is unknown, so the rest is given up.
        // Other errors leave the read offset at the next record and the walk goes on.
        if (r == IGMP_ERR_MALFORMED_MSG) part->left = 0;
        done++;
        // The pass yields only while records are left, so a result of 1 promises more work. The
        // count is capped by IGMP_V3_SLICE_RECORDS, and the time is compared after records 16, 32
        // and so on.
        if (bounded && part->left > 0 &&
            (done >= IGMP_V3_SLICE_RECORDS ||
             ((done & 15) == 0 && pal_monotonic_ns() - pass_start_ns >= IGMP_SNOOP_PASS_NS)))
            return 1;
    }
    // The denied mark lives in part, so a refusal in an earlier pass still holds the report back
    // in the last one.
    if (l2_port(ifg) && !part->denied) mcast4_igmp_forward_report(ifg);
    return 0;
}

}  // namespace

// Decodes the whole report in one call: the state lives on the stack and the walk is unbounded, so
// the pass start is not looked at. Without a source MAC address the access check sees zeros.
int mcast4_igmp_decode_v3_report(igif *ifg, const uint8_t *smac, uint32_t src, uint32_t dst)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_v3_part part{};
    if (smac != nullptr) memcpy(part.smac, smac, sizeof part.smac);
    part.src = src;
    part.dst = dst;
    return v3_report(ifg, &part, false, 0);
}

// A result of 1 asks for another call with the same part; 0 means the report is finished. The
// caller fills in the addresses beforehand and leaves started false for the first pass.
int mcast4_igmp_decode_v3_report_part(igif *ifg, mcast4_igmp_v3_part *part, int64_t pass_start_ns)
{
    if (ifg == nullptr || ifg->instance == nullptr || part == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    return v3_report(ifg, part, true, pass_start_ns);
}

int mcast4_igmp_decode_query(igif *ifg, uint8_t code, uint32_t src, uint32_t dst)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Dec Query";
    char t[16];
    uint32_t own_addr = 0;
    if (ifg->address && ifg->address->address) memcpy(&own_addr, ifg->address->address->addr, 4);
    // The interface's own query, heard again, must not take part in the election or restart
    // timers.
    if (own_addr != 0 && src == own_addr) return 0;
    rx_fields f(igmp->rx_buf);
    if (f.left() < kIgmpGroupField) return 0;
    // Taken before the group is read, as left() shrinks with each read. The length is what tells a
    // v2 query from a v3 one.
    uint32_t msg_len = f.left() + kIgmpCommonHeader;  // the IGMP message, header included
    uint32_t group = f.addr();
    const char *ver = code == 0 ? "V1" : msg_len == kIgmpV2Message ? "V2" : "V3";
    if (group == 0)
        IGMP_BRIEF(igmp, label, "IGMP %s General Query, Max. Rsp. Code %d on %s", ver, code,
                   ifname(ifg));
    else
        IGMP_BRIEF(igmp, label, "IGMP %s Membership Query, Max. Rsp. Code %d, Grp %s on %s", ver,
                   code, igmp_addr_text(group, t), ifname(ifg));
    mcast4_igmp_grec *r = nullptr;
    if (group != 0) {
        // A port of a snooped VLAN looks in the owner's host-side tree, any other interface in its
        // own router-side one. The pointer may stay null; the later steps test it.
        bool host_tree = ifg->owner && mcast4_igmp_l2_svc_registered(igmp);
        r = host_tree ? mcast4_igmp_hst_grec_lookup(ifg->owner, group)
                      : mcast4_igmp_igr_grec_lookup(ifg, group);
        if (r == nullptr)
            IGMP_DECODE(igmp, label, "Router-side G-Rec not found for %s",
                        igmp_addr_text(group, t));
    }
    bool proxy = ifg->cfg->config & IGIF_CONF_PROXY_SERVICE;
    if (proxy) IGMP_DECODE(igmp, label, "%s in Proxy-service mode", ifname(ifg));
    // Election; addresses compare in host order.
    bool lost = false, accepted = false;
    bool snoop_mode = ifg->oper & IGIF_OPER_L2;
    if (src == 0 || (snoop_mode && !(ifg->oper & IGIF_OPER_OUTSIDE) &&
                     !(ifg->cfg->config & (IGIF_CONF_L3_QUERIER | IGIF_CONF_SNOOP_QUERIER)))) {
        accepted = ifg->oper & IGIF_OPER_SNOOPING;
    } else {
        uint32_t mine = snoop_mode ? ifg->snoop_querier_addr : own_addr;
        if (mine != 0 && ntohl(src) < ntohl(mine)) {
            IGMP_DECODE(igmp, label, "Lower IP %s on %s", igmp_addr_text(src, t), ifname(ifg));
            if (ifg->oper & IGIF_OPER_QUERIER) {
                IGMP_DECODE(igmp, label, "Querier->Non-querier on %s", ifname(ifg));
                // Cleared this early because the interval computed below depends on the role;
                // restore() undoes it if the query turns out to be unusable.
                ifg->oper &= ~IGIF_OPER_QUERIER;
                lost = accepted = true;
            } else {
                accepted = !(ifg->querier_addr != 0 && ntohl(src) > ntohl(ifg->querier_addr));
            }
        }
    }
    auto restore = [&] {
        if (lost) ifg->oper |= IGIF_OPER_QUERIER;
    };
    // The code counts tenths of a second: 100 gives 10 seconds, and values below 10 round down to
    // 0.
    uint32_t secs = mcast4_igmp_decode_code(code) / 10;
    bool v3_query = ifg->cfg->version == 3 && msg_len > kIgmpV2Message;
    bool lower_group = false;
    if (v3_query) {
        ifg->v3_query_mode = 1;
        if (!accepted && !proxy && !(ifg->oper & IGIF_OPER_SNOOPING)) return 0;
        if (f.left() < kIgmpV3QueryExtra) {
            IGMP_DECODE(igmp, label, "Msg size < v3 Query Add. Hdr");
            restore();
            return 0;
        }
        // Bit 3 is the suppress flag and the low three bits are the querier's robustness: 0x0A
        // means suppress with robustness 2.
        uint8_t s_qrv = f.u8();
        uint8_t qqic = f.u8();
        uint16_t n = f.u16();
        if (f.left() < uint32_t{n} * kIgmpSourceSize) {
            IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, "Msg size < v3 Query Srcs");
            restore();
            return 0;
        }
        if (n == 0 || r != nullptr) {
            ifg->qrv_oper = (s_qrv & 0x7) ? (s_qrv & 0x7) : ifg->cfg->robustness;
            uint32_t qqi = mcast4_igmp_decode_code(qqic);
            // The querier keeps its configured interval; others adopt the one announced, unless it
            // is 0.
            ifg->qi_oper = static_cast<uint16_t>(
                (ifg->oper & IGIF_OPER_QUERIER) || qqi == 0 ? ifg->cfg->qi : qqi);
            ifg->gmi = ifg->cfg->qri + uint32_t{ifg->cfg->robustness} * ifg->cfg->qi;
            // Half the response interval plus robustness times query interval: with 10, 2 and 125
            // seconds this is 5 + 250 = 255. A configured value is left alone.
            if (!(ifg->cfg->config & IGIF_CONF_OQPI))
                ifg->oqpi = ifg->cfg->qri / 2 + uint32_t{ifg->qrv_oper} * ifg->qi_oper;
        }
        uint32_t delay = mcast4_igmp_random_delay(secs);
        mcast4_igmp_src_list *sl = nullptr;
        if (n == 0) {
            mcast4_igmp_host_sched_report(ifg, group, nullptr, delay);
        } else {
            sl = read_sources(ifg, f, n, label);
            if (sl == nullptr) {
                IGMP_LIMITED(ZLOG_ERRORS, igmp, "[IGMP-EVENTS]", label,
                             "Cannot allocate memory (%d) @ %s:%d", 0, __FILE__, __LINE__);
                restore();
                return 0;
            }
            for (uint16_t i = 0; i < sl->count; i++)
                mcast4_igmp_host_sched_report(ifg, group, &sl->sources[i], delay);
        }
        // The group's timers are lowered only for a group-specific query sent to the group itself
        // with the suppress flag clear. The source list, if present, limits this to the listed
        // sources.
        if (r != nullptr && dst == group && !(s_qrv & 0x8)) {
            int u = mcast4_igmp_grec_update(r, secs, sl);
            if (u < 0) {
                IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", label,
                             "Source Records update Failed(%d)!", u);
                restore();
                free(sl);
                return 0;
            }
        } else if (sl != nullptr && r == nullptr) {
            IGMP_DECODE(igmp, label, "G-Rec not present!");
            if (!mcast4_igmp_l2_svc_registered(igmp)) {
                restore();
                free(sl);
                return 0;
            }
        }
        free(sl);
    } else if (ifg->cfg->version == 3 || ifg->cfg->version == 2) {
        if (ifg->cfg->version == 3) {
            older_query(ifg, code == 0, group == 0);
            // On the first older query after a v3 one the learned groups are cleared, once, as the
            // mode is reset below. The records are gathered first because the clear event may take
            // them out of the tree. Static-only records stay.
            if (ifg->v3_query_mode == 1 && ifg->groups) {
                std::vector<mcast4_igmp_grec *> dyn;
                for (ptree_node *n = ptree_top(ifg->groups); n; n = ptree_next(n))
                    if (n->info &&
                        (static_cast<mcast4_igmp_grec *>(n->info)->flags & IGMP_GREC_DYNAMIC))
                        dyn.push_back(static_cast<mcast4_igmp_grec *>(n->info));
                for (mcast4_igmp_grec *g : dyn)
                    mcast4_igmp_igr_fsm_process_event(g, IGMP_IGR_EV_CLEAR, nullptr);
                ifg->v3_query_mode = 0;
            }
            warn_start(ifg);
        } else if (msg_len == kIgmpV2Message && code == 0) {
            older_query(ifg, true, group == 0);
            warn_start(ifg);
        } else if (msg_len > kIgmpV2Message) {
            count_up16(ifg, &igif::v3_query_seen);
            warn_start(ifg);
        }
        lower_group = true;
    } else if (ifg->cfg->version == 1) {
        if (msg_len == kIgmpV2Message && code == 0) {
            // A v1 query has no response time of its own, so the fixed 10 seconds are used.
            mcast4_igmp_host_sched_report(ifg, group, nullptr, mcast4_igmp_random_delay(10));
        } else {
            count_up16(ifg, msg_len == kIgmpV2Message && code < 128 ? &igif::v2_query_seen
                                                                    : &igif::v3_query_seen);
            warn_start(ifg);
        }
    }
    if (lower_group) {
        // The destination must equal the group, so a general query does not lower a record's
        // timers. The answer below is scheduled whether or not the query was accepted.
        if (r != nullptr && accepted && dst == group) {
            mcast4_igmp_grec_update(r, secs, nullptr);
        }
        mcast4_igmp_host_sched_report(ifg, group, nullptr, mcast4_igmp_random_delay(secs));
    }
    // Comes last on purpose: the malformed cases have returned by now, so timers and the querier
    // role change for complete queries only, and forwarding copies the bytes read so far.
    if (accepted) query_accepted(ifg, src, lost);
    return 0;
}
