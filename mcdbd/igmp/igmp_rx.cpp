// IGMP packet receive on the snooping stream: frames reassembled without blocking, the ordered
// validation of the IP header and the IGMP message, the lookup of the IGMP interface record,
// the packet dump, flooding of unknown types and forwarding of reports to router ports.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/base/lib_globals.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/log/log_notice.h"
#include "lib/msg/msg_frame.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/lib_msgbuf.h"

namespace {

#define IGMP_ENC(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, fmt, ##__VA_ARGS__)
#define IGMP_BRIEF(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_BRIEF, "[IGMP-BRIEF]", label, fmt, ##__VA_ARGS__)

const char *kLabel = "Socket Read";

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t addr_at(const uint8_t *p)
{
    uint32_t a;
    memcpy(&a, p, 4);
    return a;
}

uint32_t qqic_value(uint8_t code)
{
    if (code < 128) return code;
    return static_cast<uint32_t>((code & 0x0f) | 0x10) << (((code >> 4) & 0x7) + 3);
}

interface *vrf_if_by_index(vrf *f, uint32_t ifindex)
{
    if (f == nullptr || f->if_table.ifindex_table == nullptr) return nullptr;
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *n = route_node_lookup(f->if_table.ifindex_table->top, &p);
    if (n == nullptr) return nullptr;
    auto *ifp = static_cast<interface *>(n->info);
    route_unlock_node(n);
    return ifp;
}

// S is local to ifp: in 0.0.0.0/8 or inside one of its IPv4 subnets.
bool source_local(const interface *ifp, uint32_t s)
{
    uint32_t h = ntohl(s);
    if ((h >> 24) == 0) return true;
    for (connected *c = ifp ? ifp->ifc_ipv4 : nullptr; c; c = c->next) {
        if (c->address == nullptr) continue;
        uint32_t a = ntohl(addr_at(c->address->addr));
        uint32_t len = c->address->prefixlen;
        uint32_t mask = len == 0 ? 0 : 0xFFFFFFFFu << (32 - len);
        if ((a & mask) == (h & mask)) return true;
    }
    return false;
}

bool own_address(const interface *ifp, uint32_t s)
{
    for (connected *c = ifp ? ifp->ifc_ipv4 : nullptr; c; c = c->next)
        if (c->address && addr_at(c->address->addr) == s) return true;
    return false;
}

int stalled(thread *t)
{
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(t->arg);
    reg->t_stall = nullptr;
    mcast4_igmp_instance *igmp = reg->instance;
    IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-DECODE]", kLabel,
                "Snoop frame incomplete for %d seconds, resetting stream", MSG_FRAME_WAIT);
    mcast4_igmp_l2_sock_reset(reg);
    return 0;
}

// A half frame gets a bounded wait for its rest; a whole frame (or none) needs none.
void stall_watch(mcast4_igmp_svc_reg *reg, bool half)
{
    if (!half) {
        if (reg->t_stall != nullptr) thread_cancel(reg->t_stall);
        reg->t_stall = nullptr;
    } else if (reg->t_stall == nullptr) {
        reg->t_stall = thread_add_timer(reg->instance->lib_globals, stalled, reg, MSG_FRAME_WAIT);
    }
}

void arm(mcast4_igmp_svc_reg *reg)
{
    if (reg->t_read == nullptr && reg->sock >= 0)
        reg->t_read =
            thread_add_read(reg->instance->lib_globals, mcast4_igmp_sock_read, reg, reg->sock);
}

void dump(mcast4_igmp_instance *igmp, igif *ifg, const lib_msgbuf *b)
{
    if (!(igmp->debug & IGMP_DEBUG_DECODE)) return;
    const char *label = "Dump Packet";
    const uint8_t *m = b->data + b->start;
    uint32_t len = b->end - b->start;
    char t[16];
    IGMP_DECODE(igmp, label, "========== START PACKET DUMP ==========");
    if (len < 8) {
        IGMP_DECODE(igmp, label, "========== END PACKET DUMP ==========");
        return;
    }
    IGMP_DECODE(igmp, label, "Type - 0x%x (%s). Max rsp code (Only for V3) - 0x%x", m[0],
                mcast4_igmp_msg_type_name(m[0]), m[1]);
    IGMP_DECODE(igmp, label, "Checksum = 0x%x", be16(m + 2));
    switch (m[0]) {
        case IGMP_MSG_QUERY: {
            const char *ql = "Dump Membership query";
            IGMP_DECODE(igmp, ql, "Group address - %s", igmp_addr_text(addr_at(m + 4), t));
            if (len >= 12) {
                IGMP_DECODE(igmp, ql, "S flag - %d, QRV - %d", m[8] & 0x8, m[8] & ~0x8 & 0xff);
                IGMP_DECODE(igmp, ql, "QQIC - %d", qqic_value(m[9]));
                uint16_t n = be16(m + 10);
                IGMP_DECODE(igmp, ql, "Number of Sources - %d", n);
                for (uint32_t i = 0; i < n && 12 + 4 * (i + 1) <= len; i++)
                    IGMP_DECODE(igmp, ql, "Source address [%d] - %s", i + 1,
                                igmp_addr_text(addr_at(m + 12 + 4 * i), t));
            }
            break;
        }
        case IGMP_MSG_V1_REPORT:
        case IGMP_MSG_V2_REPORT:
        case IGMP_MSG_V2_LEAVE:
            IGMP_DECODE(igmp, label, "Group Address - %s", igmp_addr_text(addr_at(m + 4), t));
            break;
        case IGMP_MSG_V3_REPORT: {
            const char *vl = "Dump IGMPv3 report";
            uint16_t nrec = be16(m + 6);
            IGMP_DECODE(igmp, vl, "Number of Group Records - %d", nrec);
            uint32_t off = 8;
            static const char *kTypes[] = {"",
                                           "MODE_IS_INCLUDE",
                                           "MODE_IS_EXCLUDE",
                                           "CHANGE_TO_INCLUDE_MODE",
                                           "CHANGE_TO_EXCLUDE_MODE",
                                           "ALLOW_NEW_SOURCES",
                                           "BLOCK_OLD_SOURCES"};
            for (uint32_t r = 0; r < nrec && off + 8 <= len; r++) {
                uint8_t rt = m[off];
                uint16_t ns = be16(m + off + 2);
                uint32_t g = addr_at(m + off + 4);
                IGMP_DECODE(igmp, vl, "Group Record [%d]", r + 1);
                if (rt == 1 || rt == 2)
                    IGMP_DECODE(igmp, vl, "Current state Record. Type - %s", kTypes[rt]);
                else if (rt == 3 || rt == 4)
                    IGMP_DECODE(igmp, vl, "Filter-Mode-Change Record. Type - %s", kTypes[rt]);
                else if (rt == 5 || rt == 6)
                    IGMP_DECODE(igmp, vl, "Source-List-Change Record. Type - %s\n", kTypes[rt]);
                else {
                    IGMP_DECODE(igmp, vl, "Unknown record type!");
                    break;
                }
                IGMP_DECODE(igmp, vl, "Number of Sources - %d", ns);
                IGMP_DECODE(igmp, vl, "Multicast Address - %s", igmp_addr_text(g, t));
                if (rt <= 4)
                    IGMP_BRIEF(igmp, (rt == 1 || rt == 3) ? "Dec V3 Leave" : "Dec V3 Report",
                               " Grp %s on %s", igmp_addr_text(g, t), ifname(ifg));
                off += 8 + 4u * m[off + 1];
                for (uint32_t i = 0; i < ns && off + 4 <= len; i++, off += 4) {
                    IGMP_DECODE(igmp, vl, "Source Address [%d] - %s", i + 1,
                                igmp_addr_text(addr_at(m + off), t));
                    if (rt >= 5)
                        IGMP_BRIEF(igmp, vl, "%s Grp %s on %s",
                                   rt == 5 ? "Allow new sources" : "Block old sources",
                                   igmp_addr_text(g, t), ifname(ifg));
                }
            }
            break;
        }
        default:
            IGMP_DECODE(igmp, label, "Unknown type!");
    }
    IGMP_DECODE(igmp, label, "========== END PACKET DUMP ==========");
}

// Copies the IGMP message [from, to) of rx_buf with its received addresses into tx_buf and sends
// it on member; 0 or the write's failure.
int forward_copy(igif *from_if, igif *member, uint32_t from, uint32_t to, const char *label)
{
    mcast4_igmp_instance *igmp = member->instance;
    lib_msgbuf *rx = igmp->rx_buf, *tx = igmp->tx_buf;
    // The message must lie within what was received and fit the send buffer after its header.
    if (to < from || to > rx->capacity) return IGMP_ERR_GENERIC;
    uint32_t len = to - from;
    if (len > tx->capacity - IGMP_REPORT_HEADROOM) return IGMP_ERR_GENERIC;
    mcast4_igmp_buf_reset(tx, IGMP_REPORT_HEADROOM);
    memcpy(tx->data + tx->start, rx->data + from, len);
    tx->end = tx->start + len;
    // The received addresses where the new header takes them.
    uint32_t hl = (member->oper & IGIF_OPER_NO_RA) ? 20 : 24;
    uint8_t *ip = tx->data + tx->start - hl;
    memset(ip, 0, hl);
    const uint8_t *rip = rx->data + IGMP_SNOOP_META_LEN;
    memcpy(ip + 12, rip + 12, 8);
    int r = mcast4_igmp_write(member, nullptr, nullptr, len);
    if (r >= 0)
        IGMP_ENC(igmp, label, "IGMP Msg Forwarded from %s onto %s", ifname(from_if),
                 ifname(member));
    else
        IGMP_FSM(igmp, label, "Forwarding Msg from %s onto %s Failed!", ifname(from_if),
                 ifname(member));
    return r;
}

bool is_router_port(const igif *m)
{
    return m->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC);
}

void flood_unknown(igif *ifg)
{
    if (ifg->owner == nullptr) return;
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *rx = igmp->rx_buf;
    for (list_node *n = ifg->owner->members->head; n; n = n->next) {
        auto *m = static_cast<igif *>(n->data);
        if (m == ifg || !is_router_port(m)) continue;
        uint32_t saved = m->oper & IGIF_OPER_NO_RA;
        m->oper = (m->oper & ~IGIF_OPER_NO_RA) | (ifg->oper & IGIF_OPER_NO_RA);
        bool both_snoop = (m->oper & IGIF_OPER_SNOOPING) && (ifg->oper & IGIF_OPER_SNOOPING);
        bool both_mr = (m->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)) ==
                       (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC);
        if (m->su_id == ifg->su_id && (both_snoop || both_mr))
            forward_copy(ifg, m, rx->start, rx->end, "Forward Unknown IGMP Packet");
        m->oper = (m->oper & ~IGIF_OPER_NO_RA) | saved;
        m->oper &= ~IGIF_OPER_NO_RA;
    }
}

}  // namespace

// The rest of a v3 report decoded over several passes: its frame as it stood in rx_buf, the
// record it arrived on (found again by its key each pass) and where its record walk stands.
struct mcast4_igmp_v3_rest {
    mcast4_igmp_v3_part part;
    uint32_t ifindex;
    uint32_t su_id;
    igif *ifg;
    bool no_ra;  // the frame came without Router Alert
    uint32_t start, rd, end;
    uint8_t *frame;  // rx_buf's bytes [0, end)
};

namespace {

void v3_rest_free(mcast4_igmp_svc_reg *reg)
{
    if (reg->v3_rest == nullptr) return;
    free(reg->v3_rest->frame);
    delete reg->v3_rest;
    reg->v3_rest = nullptr;
}

// Keeps the report in rx_buf whose walk stopped at *part for the next passes.
void v3_rest_keep(mcast4_igmp_svc_reg *reg, igif *ifg, uint32_t ifindex, uint32_t su_id,
                  const mcast4_igmp_v3_part &part)
{
    lib_msgbuf *b = reg->instance->rx_buf;
    auto *rest = new mcast4_igmp_v3_rest{};
    rest->frame = static_cast<uint8_t *>(malloc(b->end));
    if (rest->frame == nullptr) {
        IGMP_LIMITED(ZLOG_ERRORS, reg->instance, "[IGMP-DECODE]", kLabel, "Cannot allocate memory");
        delete rest;
        return;
    }
    memcpy(rest->frame, b->data, b->end);
    rest->part = part;
    rest->ifindex = ifindex;
    rest->su_id = su_id;
    rest->ifg = ifg;
    rest->no_ra = ifg->oper & IGIF_OPER_NO_RA;
    rest->start = b->start;
    rest->rd = b->rd;
    rest->end = b->end;
    reg->v3_rest = rest;
}

// One more pass over the kept report's records; the record it arrived on must still be the
// same active record, else the rest is dropped.
void v3_rest_run(mcast4_igmp_svc_reg *reg, int64_t pass_start_ns)
{
    mcast4_igmp_instance *igmp = reg->instance;
    mcast4_igmp_v3_rest *rest = reg->v3_rest;
    interface *ifp = vrf_if_by_index(igmp->vrf, rest->ifindex);
    igif *ifg = ifp != nullptr ? mcast4_igmp_if_lookup(igmp, ifp, rest->su_id) : nullptr;
    if (ifg == nullptr || ifg != rest->ifg || !(ifg->oper & IGIF_OPER_ACTIVE)) {
        IGMP_DECODE(igmp, kLabel, "IGMP-IF for ifindex %d gone, %d Grp-Recs of V3 report dropped",
                    static_cast<int>(rest->ifindex), static_cast<int>(rest->part.left));
        v3_rest_free(reg);
        return;
    }
    lib_msgbuf *b = igmp->rx_buf;
    memcpy(b->data, rest->frame, rest->end);
    b->used = 0;
    b->start = rest->start;
    b->rd = rest->rd;
    b->end = rest->end;
    if (rest->no_ra) ifg->oper |= IGIF_OPER_NO_RA;
    int r = mcast4_igmp_decode_v3_report_part(ifg, &rest->part, pass_start_ns);
    ifg->oper &= ~IGIF_OPER_NO_RA;
    if (reg->v3_rest != rest) return;  // the pass's work reset the stream, and the rest with it
    if (r == 1)
        rest->rd = b->rd;
    else
        v3_rest_free(reg);
}

// One whole frame of flen bytes at the start of rx_buf: validated, then decoded (a v3 report
// with more records than a pass takes is kept in reg->v3_rest); 1 when it was discarded, a
// decoder's failure, else 0.
int frame_process(mcast4_igmp_svc_reg *reg, uint32_t flen, int64_t pass_start_ns)
{
    mcast4_igmp_instance *igmp = reg->instance;
    lib_msgbuf *b = igmp->rx_buf;
    b->start = b->rd = b->end = 0;
    int ret = 0;
    auto discard = [&](uint32_t len) {
        IGMP_DECODE(igmp, kLabel, "Clean-up socket unread data, Len(%d)", static_cast<int>(len));
        ret = 1;
    };
    const uint8_t *ip = b->data + IGMP_SNOOP_META_LEN;
    uint32_t peek = flen < IGMP_PEEK_LEN ? flen : IGMP_PEEK_LEN;
    uint32_t ip_peek = peek - IGMP_SNOOP_META_LEN;
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    igif *ifg = nullptr;
    do {
        if (ip_peek < 20) {
            IGMP_DECODE(igmp, kLabel, "Msg Len(%d) < IP Hdr(%u)", static_cast<int>(ip_peek), 20u);
            discard(flen);
            break;
        }
        uint32_t hl = (ip[0] & 0x0f) * 4u;
        uint32_t total = be16(ip + 2);
        if (hl >= total || hl < 20) {
            IGMP_DECODE(igmp, kLabel, "Tot. IP Msg Len(%d) less then header length(%d) !",
                        static_cast<int>(total), static_cast<int>(hl));
            discard(flen);
            break;
        }
        if (ip[9] != 2) {
            IGMP_DECODE(igmp, kLabel, "Msg protocol (%d) not IGMP", ip[9]);
            discard(flen);
            break;
        }
        if (total > flen - IGMP_SNOOP_META_LEN) {
            IGMP_DECODE(igmp, kLabel, "Tot. IP Msg Len(%d) too huge!", static_cast<int>(total));
            discard(flen);
            break;
        }
        uint8_t type = ip_peek > hl ? ip[hl] : 0;
        if (!l2 && (type == 0x11 || type == 0x22) && total - hl > 8 && (ip[1] >> 5) != 6) {
            IGMP_DECODE(igmp, kLabel,
                        "IP TOS (0x%x) not IP Precendence  Internetwork Control as required for "
                        "IGMP",
                        ip[1]);
            discard(flen);
            break;
        }
        uint8_t *wip = b->data + IGMP_SNOOP_META_LEN;
        uint16_t rcvd = be16(wip + 10);
        wip[10] = wip[11] = 0;
        uint16_t calc = mcast4_igmp_in_cksum(wip, hl);
        wip[10] = static_cast<uint8_t>(rcvd >> 8);
        wip[11] = static_cast<uint8_t>(rcvd);
        if (calc != rcvd) {
            IGMP_DECODE(igmp, kLabel,
                        "Ignoring packet with invalidchecksum,.Calculated = %d,Received = %d", calc,
                        rcvd);
            discard(flen);
            break;
        }
        if (ip_peek > hl && (type == 0x13 || type == 0x1E || type == 0x1F)) {
            IGMP_DECODE(igmp, kLabel, "Ignoring MRACE Frame Type(%d)", type);
            discard(flen);
            break;
        }
        if (total > b->capacity) {
            IGMP_DECODE(igmp, kLabel, "Tot. IP Msg Len(%d) too huge!", static_cast<int>(total));
            discard(flen);
            break;
        }
        mcast4_igmp_snoop_meta meta = mcast4_igmp_snoop_meta_decode(b->data);
        b->start = IGMP_SNOOP_META_LEN;
        b->end = flen;
        interface *ifp = vrf_if_by_index(igmp->vrf, meta.ifindex);
        if (ifp == nullptr) {
            IGMP_DECODE(igmp, kLabel, "No interface for ifindex %d",
                        static_cast<int>(meta.ifindex));
            break;
        }
        uint32_t su_id = 0;
        for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
            auto *r = static_cast<mcast4_igmp_svc_reg *>(n->data);
            uint32_t out = 0;
            if (r->type == IGMP_SVC_TYPE_L2 && r->sid_get &&
                r->sid_get(r->owner, ifp, meta.vid, &out) >= 0) {
                su_id = out;
                break;
            }
        }
        if (ifp->flags & IFF_FLAG_LOOPBACK) {
            IGMP_DECODE(igmp, kLabel, "Interface %s is loopback", ifp->name);
            break;
        }
        ifg = mcast4_igmp_if_lookup(igmp, ifp, su_id);
        if (ifg == nullptr) {
            IGMP_DECODE(igmp, kLabel, "No IGMP-IF for interface %s", ifp->name);
            break;
        }
        if (!(ifg->oper & IGIF_OPER_ACTIVE)) {
            IGMP_DECODE(igmp, kLabel, "IGMP-IF for interface %s inactive", ifp->name);
            ifg = nullptr;
            break;
        }
        b->start = IGMP_SNOOP_META_LEN + hl;
        b->rd = b->start;
        b->end = b->start + total - hl;
        if (hl == 24) {
            if (addr_at(ip + 20) != htonl(0x94040000u)) {
                IGMP_DECODE(igmp, kLabel, "Invalid RA-Opt, Ignoring Msg...");
                break;
            }
        } else {
            IGMP_DECODE(igmp, kLabel, "IGMP Msg (IPHdrLen=%d) without RA-OPT",
                        static_cast<int>(hl));
            if (ifg->cfg->config & IGIF_CONF_RA_STRICT) {
                IGMP_LIMITED(ZLOG_ERRORS, igmp, "[IGMP-DECODE]", kLabel,
                             "Ignoring IGMP Msg without RA Option due to strict RA-Opt Validation");
                break;
            }
            if (l2) ifg->oper |= IGIF_OPER_NO_RA;
        }
        dump(igmp, ifg, b);
        uint32_t ilen = b->end - b->start;
        uint8_t *m = b->data + b->start;
        if (ilen < 8) {
            IGMP_DECODE(igmp, "Dec Msg", "Msg len(%d) < IGMP min len(%d)", static_cast<int>(ilen),
                        8);
            break;
        }
        type = m[0];
        uint32_t src = addr_at(ip + 12), dst = addr_at(ip + 16);
        char st[16];
        bool is_l3 = ifg->oper & IGIF_OPER_L3;
        bool skip_local = false;
        if ((ifg->cfg->config & IGIF_CONF_OFF_LINK) && is_l3 && !source_local(ifp, src)) {
            if (type == IGMP_MSG_QUERY || type == IGMP_MSG_V2_LEAVE) {
                IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", kLabel,
                             "Non-local Source %s on %s, msg Type=0x%x, Ignoring",
                             igmp_addr_text(src, st), ifp->name, type);
                break;
            }
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", kLabel,
                         "Non-local Source %s on %s, msg Type=0x%x, Don't ignore for offlink igmp",
                         igmp_addr_text(src, st), ifp->name, type);
            skip_local = true;
        }
        if (!skip_local) {
            bool port_owner_addr = ifp->hw_type != IF_HW_TYPE_VLAN && ifg->owner &&
                                   ifg->owner->address && !l2 &&
                                   !source_local(ifg->owner->ifp, src);
            if ((is_l3 && !source_local(ifp, src)) || (!is_l3 && port_owner_addr)) {
                IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", kLabel,
                             "Non-local Source %s on %s, Ignoring", igmp_addr_text(src, st),
                             ifp->name);
                break;
            }
        }
        if (is_l3 && own_address(ifp, src) &&
            (type == IGMP_MSG_V1_REPORT || type == IGMP_MSG_V2_REPORT ||
             type == IGMP_MSG_V3_REPORT || type == IGMP_MSG_V2_LEAVE)) {
            IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", kLabel,
                         "Source %s on %s connected address, Local IGMP Join reports, Ignoring",
                         igmp_addr_text(src, st), ifp->name);
            break;
        }
        if (type != IGMP_MSG_QUERY && type != IGMP_MSG_V1_REPORT && type != IGMP_MSG_V2_REPORT &&
            type != IGMP_MSG_V2_LEAVE && type != IGMP_MSG_V3_REPORT) {
            if (l2) {
                IGMP_DECODE(igmp, kLabel, "Unknown msg Type=%d, Flooding Msg", type);
                IGMP_DBG(igmp, 0, "", "Flood unknown packet", "%s", "");
                flood_unknown(ifg);
            } else {
                IGMP_DECODE(igmp, kLabel, "Unknown msg Type=%d, Ignoring Msg", type);
            }
            break;
        }
        uint16_t crcvd = be16(m + 2);
        m[2] = m[3] = 0;
        uint16_t ccalc = mcast4_igmp_in_cksum(m, ilen);
        if (ccalc != crcvd) {
            m[2] = static_cast<uint8_t>(crcvd >> 8);
            m[3] = static_cast<uint8_t>(crcvd);
            IGMP_DECODE(igmp, kLabel, "Checksum error. Rcvd=%u Calc=%u, Ignoring %s message", crcvd,
                        ccalc, mcast4_igmp_msg_type_name(type));
            break;
        }
        uint16_t wb = ifg->cfg->version == 2 ? mcast4_igmp_in_cksum(m, 8) : ccalc;
        m[2] = static_cast<uint8_t>(wb >> 8);
        m[3] = static_cast<uint8_t>(wb);
        IGMP_DECODE(igmp, kLabel, "%s, Max. Rsp. Code %d", mcast4_igmp_msg_type_name(type), m[1]);
        uint8_t code = m[1];
        b->start += 4;
        b->rd = b->start;
        igif *by_if = mcast4_igmp_if_get_by_if(ifg);
        uint32_t pc = by_if ? by_if->cfg->config : 0;
        if (type == IGMP_MSG_QUERY ? (pc & IGIF_CONF_DROP_QUERIES) : (pc & IGIF_CONF_DROP_REPORTS))
            break;
        int r = 0;
        switch (type) {
            case IGMP_MSG_QUERY:
                r = mcast4_igmp_decode_query(ifg, code, src, dst);
                break;
            case IGMP_MSG_V1_REPORT:
                r = mcast4_igmp_decode_v1_report(ifg, meta.smac, src, dst);
                break;
            case IGMP_MSG_V2_REPORT:
                r = mcast4_igmp_decode_v2_report(ifg, meta.smac, src, dst);
                break;
            case IGMP_MSG_V2_LEAVE:
                r = mcast4_igmp_decode_v2_leave(ifg, meta.smac, src, dst);
                break;
            default: {
                mcast4_igmp_v3_part part{};
                memcpy(part.smac, meta.smac, sizeof part.smac);
                part.src = src;
                part.dst = dst;
                int fd = reg->sock;
                r = mcast4_igmp_decode_v3_report_part(ifg, &part, pass_start_ns);
                if (r == 1) {
                    // Unless the pass's work reset the stream: the rest goes with it.
                    if (reg->sock == fd) v3_rest_keep(reg, ifg, meta.ifindex, su_id, part);
                    r = 0;
                }
            }
        }
        if (r < 0) ret = r;
        if (r == 1) ret = 1;
    } while (false);
    if (ifg) ifg->oper &= ~IGIF_OPER_NO_RA;
    return ret;
}

int pass_more(thread *t);

int64_t pass_clock_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reads the stream in blocks and decodes every whole frame it holds, each copied to the start of
// rx_buf; a pass stops after its frame or time bound and continues from an event, so the other
// callbacks run between passes. 1 when the last frame with a result was discarded, a decoder's
// failure, else 0.
int drain(mcast4_igmp_svc_reg *reg)
{
    mcast4_igmp_instance *igmp = reg->instance;
    lib_msgbuf *b = igmp->rx_buf;
    int fd = reg->sock;
    if (reg->rx_block == nullptr) {
        uint32_t size = b->capacity > IGMP_SNOOP_BLOCK ? b->capacity : IGMP_SNOOP_BLOCK;
        reg->rx_block = static_cast<uint8_t *>(malloc(size));
        if (reg->rx_block == nullptr) {
            arm(reg);
            return IGMP_ERR_GENERIC;
        }
        reg->rx_block_size = size;
        reg->rx_held = reg->rx_taken = 0;
    }
    int ret = 0, frames = 0;
    int64_t started = pass_clock_ns();
    auto more_later = [&] {
        stall_watch(reg, false);
        if (reg->t_more == nullptr) {
            reg->t_more = thread_add_event(igmp->lib_globals, pass_more, 0);
            if (reg->t_more != nullptr) reg->t_more->arg = reg;
        }
    };
    // The rest of a long v3 report comes before any later frame of the stream.
    if (reg->v3_rest != nullptr) {
        v3_rest_run(reg, started);
        if (reg->sock != fd) return ret;
        if (reg->v3_rest != nullptr) {
            more_later();
            return ret;
        }
    }
    for (;;) {
        while (reg->rx_held - reg->rx_taken >= IGMP_SNOOP_META_LEN) {
            const uint8_t *f = reg->rx_block + reg->rx_taken;
            uint32_t flen = mcast4_igmp_snoop_meta_decode(f).length;
            if (flen < IGMP_SNOOP_META_LEN || flen > b->capacity) {
                // No frame boundary can be found again: the stream starts over.
                IGMP_DECODE(igmp, kLabel, "Snoop Msg Len(%u) out of bounds, resetting stream",
                            flen);
                mcast4_igmp_l2_sock_reset(reg);
                return ret;
            }
            if (flen > reg->rx_held - reg->rx_taken) break;
            memcpy(b->data, f, flen);
            b->used = 0;
            reg->rx_taken += flen;
            int r = frame_process(reg, flen, started);
            if (r != 0) ret = r;
            if (reg->sock != fd) return ret;  // the frame's work reset the stream
            if (reg->v3_rest != nullptr || ++frames >= IGMP_SNOOP_PASS_FRAMES ||
                ((frames & 7) == 0 && pass_clock_ns() - started >= IGMP_SNOOP_PASS_NS)) {
                more_later();
                return ret;
            }
        }
        // The half frame left moves to the front; the block after it takes the next read.
        uint32_t left = reg->rx_held - reg->rx_taken;
        if (reg->rx_taken != 0 && left != 0)
            memmove(reg->rx_block, reg->rx_block + reg->rx_taken, left);
        reg->rx_held = left;
        reg->rx_taken = 0;
        ssize_t n = recv(fd, reg->rx_block + left, reg->rx_block_size - left, MSG_DONTWAIT);
        if (n > 0) {
            reg->rx_held += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (frames > 0) stall_watch(reg, false);
            stall_watch(reg, left > 0);
            arm(reg);
            return ret;
        }
        if (n < 0) IGMP_DECODE(igmp, kLabel, "recvfrom() error %s(%d)", strerror(errno), errno);
        mcast4_igmp_l2_sock_reset(reg);
        return ret;
    }
}

int pass_more(thread *t)
{
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(t->arg);
    reg->t_more = nullptr;
    if (reg->sock < 0) return 0;
    if (reg->t_read != nullptr) thread_cancel(reg->t_read);
    reg->t_read = nullptr;
    return drain(reg);
}

}  // namespace

uint16_t mcast4_igmp_in_cksum(const uint8_t *data, uint32_t len)
{
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < len) sum += static_cast<uint32_t>(data[i] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

int mcast4_igmp_forward_report(igif *ifg)
{
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    if (!(ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF) || ifg->owner == nullptr) return 0;
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *rx = igmp->rx_buf;
    IGMP_FSM(igmp, "Forward IGMP msg", "Forwarding IGMP Msg from %s", ifname(ifg));
    // The whole message as received, from its IGMP header to its end.
    uint32_t from = rx->start >= 4 ? rx->start - 4 : rx->start;
    for (list_node *n = ifg->owner->members->head; n; n = n->next) {
        auto *m = static_cast<igif *>(n->data);
        if (m == ifg || !is_router_port(m)) continue;
        m->oper |= ifg->oper & IGIF_OPER_NO_RA;
        if (m->su_id == ifg->su_id) forward_copy(ifg, m, from, rx->end, "Forward Report");
        m->oper &= ~IGIF_OPER_NO_RA;
    }
    return 0;
}

int mcast4_igmp_sock_read(thread *t)
{
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(t->arg);
    int fd = t->u.fd;
    if (fd < 0 || reg == nullptr || reg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = reg->instance;
    if (fd != reg->sock) {
        IGMP_LIMITED(ZLOG_WARNINGS, igmp, "[IGMP-DECODE]", kLabel, "Sock(%u) != Svc-Reg Sock(%u)",
                     fd, reg->sock);
        return 0;
    }
    reg->t_read = nullptr;
    return drain(reg);
}

void mcast4_igmp_sock_forget(mcast4_igmp_svc_reg *reg)
{
    if (reg->t_more != nullptr) thread_cancel(reg->t_more);
    reg->t_more = nullptr;
    reg->rx_held = reg->rx_taken = 0;
    v3_rest_free(reg);
    if (reg->instance != nullptr && reg->instance->rx_buf != nullptr)
        reg->instance->rx_buf->used = 0;
}
