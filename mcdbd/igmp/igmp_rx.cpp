// IGMP packet receive on the snooping stream: frames reassembled without blocking, the ordered
// validation of the IP header and the IGMP message, the lookup of the IGMP interface record,
// the packet dump, flooding of unknown types and forwarding of reports to router ports.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/base/lib_globals.h"
#include "lib/base/pal_time.h"
#include "lib/base/wire.h"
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

// The IPv4 header as the receive path checks it.
constexpr uint32_t kIpv4MinHeaderLen = 20;
constexpr uint32_t kIpv4OptionWordLen = 4;
constexpr uint32_t kIpv4RaHeaderLen = kIpv4MinHeaderLen + kIpv4OptionWordLen;  // Router Alert
constexpr uint32_t kIpv4ProtocolOffset = 9;
constexpr uint32_t kIpv4ChecksumOffset = 10;
constexpr uint32_t kIpv4AddrsOffset = 12;  // source, then destination
constexpr uint32_t kIpv4AddrsLen = 8;
constexpr uint32_t kIpv4RouterAlertWord = 0x94040000u;
constexpr uint8_t kIpProtoIgmp = 2;
constexpr uint8_t kIpPrecedenceNetControl = 6;  // the TOS byte's top three bits
// The IGMP message as the receive path checks it (sizes in mcdbd/igmp/igmp.h).
constexpr uint32_t kIgmpChecksumOffset = 2;
// Types of the multicast routing and trace protocols carried over IGMP ("MRACE" frames).
constexpr uint8_t kIgmpDvmrpType = 0x13;
constexpr uint8_t kIgmpMtraceResponseType = 0x1E;
constexpr uint8_t kIgmpMtraceType = 0x1F;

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

// An address field as stored (network order).
uint32_t addr_read(wire_reader &r)
{
    return htonl(r.u32());
}

void dump_v3_report(mcast4_igmp_instance *igmp, igif *ifg, wire_reader &r)
{
    const char *vl = "Dump IGMPv3 report";
    static const char *kTypes[] = {"",
                                   "MODE_IS_INCLUDE",
                                   "MODE_IS_EXCLUDE",
                                   "CHANGE_TO_INCLUDE_MODE",
                                   "CHANGE_TO_EXCLUDE_MODE",
                                   "ALLOW_NEW_SOURCES",
                                   "BLOCK_OLD_SOURCES"};
    char t[16];
    r.skip(2);  // reserved
    uint16_t nrec = r.u16();
    IGMP_DECODE(igmp, vl, "Number of Group Records - %d", nrec);
    for (uint32_t rec = 0; rec < nrec && r.remaining() >= kIgmpV3RecordHeader; rec++) {
        uint8_t rt = r.u8();
        uint8_t aux_words = r.u8();
        uint16_t ns = r.u16();
        uint32_t g = addr_read(r);
        IGMP_DECODE(igmp, vl, "Group Record [%d]", rec + 1);
        if (rt == IGMP_V3_MODE_IS_INCLUDE || rt == IGMP_V3_MODE_IS_EXCLUDE)
            IGMP_DECODE(igmp, vl, "Current state Record. Type - %s", kTypes[rt]);
        else if (rt == IGMP_V3_CHANGE_TO_INCLUDE_MODE || rt == IGMP_V3_CHANGE_TO_EXCLUDE_MODE)
            IGMP_DECODE(igmp, vl, "Filter-Mode-Change Record. Type - %s", kTypes[rt]);
        else if (rt == IGMP_V3_ALLOW_NEW_SOURCES || rt == IGMP_V3_BLOCK_OLD_SOURCES)
            IGMP_DECODE(igmp, vl, "Source-List-Change Record. Type - %s\n", kTypes[rt]);
        else {
            IGMP_DECODE(igmp, vl, "Unknown record type!");
            return;
        }
        IGMP_DECODE(igmp, vl, "Number of Sources - %d", ns);
        IGMP_DECODE(igmp, vl, "Multicast Address - %s", igmp_addr_text(g, t));
        if (rt <= IGMP_V3_CHANGE_TO_EXCLUDE_MODE)
            IGMP_BRIEF(igmp,
                       (rt == IGMP_V3_MODE_IS_INCLUDE || rt == IGMP_V3_CHANGE_TO_INCLUDE_MODE)
                           ? "Dec V3 Leave"
                           : "Dec V3 Report",
                       " Grp %s on %s", igmp_addr_text(g, t), ifname(ifg));
        r.skip(kIgmpAuxWordSize * aux_words);  // the dump walks the aux data first
        for (uint32_t i = 0; i < ns && r.remaining() >= kIgmpSourceSize; i++) {
            IGMP_DECODE(igmp, vl, "Source Address [%d] - %s", i + 1,
                        igmp_addr_text(addr_read(r), t));
            if (rt >= IGMP_V3_ALLOW_NEW_SOURCES)
                IGMP_BRIEF(
                    igmp, vl, "%s Grp %s on %s",
                    rt == IGMP_V3_ALLOW_NEW_SOURCES ? "Allow new sources" : "Block old sources",
                    igmp_addr_text(g, t), ifname(ifg));
        }
    }
}

void dump(mcast4_igmp_instance *igmp, igif *ifg, const lib_msgbuf *b)
{
    if (!(igmp->debug & IGMP_DEBUG_DECODE)) return;
    const char *label = "Dump Packet";
    uint32_t len = b->end - b->start;
    wire_reader r(b->data + b->start, len);
    char t[16];
    IGMP_DECODE(igmp, label, "========== START PACKET DUMP ==========");
    if (len < kIgmpV2Message) {
        IGMP_DECODE(igmp, label, "========== END PACKET DUMP ==========");
        return;
    }
    uint8_t type = r.u8();
    uint8_t code = r.u8();
    IGMP_DECODE(igmp, label, "Type - 0x%x (%s). Max rsp code (Only for V3) - 0x%x", type,
                mcast4_igmp_msg_type_name(type), code);
    IGMP_DECODE(igmp, label, "Checksum = 0x%x", r.u16());
    switch (type) {
        case IGMP_MSG_QUERY: {
            const char *ql = "Dump Membership query";
            IGMP_DECODE(igmp, ql, "Group address - %s", igmp_addr_text(addr_read(r), t));
            if (len >= kIgmpV2Message + kIgmpV3QueryExtra) {
                uint8_t s_qrv = r.u8();
                IGMP_DECODE(igmp, ql, "S flag - %d, QRV - %d", s_qrv & 0x8, s_qrv & ~0x8 & 0xff);
                IGMP_DECODE(igmp, ql, "QQIC - %d", qqic_value(r.u8()));
                uint16_t n = r.u16();
                IGMP_DECODE(igmp, ql, "Number of Sources - %d", n);
                for (uint32_t i = 0; i < n && r.remaining() >= kIgmpSourceSize; i++)
                    IGMP_DECODE(igmp, ql, "Source address [%d] - %s", i + 1,
                                igmp_addr_text(addr_read(r), t));
            }
            break;
        }
        case IGMP_MSG_V1_REPORT:
        case IGMP_MSG_V2_REPORT:
        case IGMP_MSG_V2_LEAVE:
            IGMP_DECODE(igmp, label, "Group Address - %s", igmp_addr_text(addr_read(r), t));
            break;
        case IGMP_MSG_V3_REPORT:
            dump_v3_report(igmp, ifg, r);
            break;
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
    uint32_t hl = (member->oper & IGIF_OPER_NO_RA) ? kIpv4MinHeaderLen : kIpv4RaHeaderLen;
    uint8_t *ip = tx->data + tx->start - hl;
    memset(ip, 0, hl);
    const uint8_t *rip = rx->data + IGMP_SNOOP_META_LEN;
    memcpy(ip + kIpv4AddrsOffset, rip + kIpv4AddrsOffset, kIpv4AddrsLen);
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
        // The member sends as the frame came (its header without Router Alert when the frame had
        // none); the mark is the send's only, cleared after it.
        m->oper |= ifg->oper & IGIF_OPER_NO_RA;
        bool both_snoop = (m->oper & IGIF_OPER_SNOOPING) && (ifg->oper & IGIF_OPER_SNOOPING);
        bool both_mr = (m->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC)) ==
                       (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC);
        if (m->su_id == ifg->su_id && (both_snoop || both_mr))
            forward_copy(ifg, m, rx->start, rx->end, "Forward Unknown IGMP Packet");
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

// ---- one frame: ordered steps, each ending at the one drop exit ----

// How the drop exit says why a frame ended.
constexpr int kDropQuiet = -2;  // nothing (the step said what it did)
constexpr int kDropDebug = -1;  // an [IGMP-DECODE] line under the decoder bit
// Other values: always logged at that level, all drops of a frame sharing one rate limit.
constexpr size_t kDropTextSize = 256;

// The IPv4 header as the receive path reads it; addresses in network order, as stored.
struct ipv4_header {
    uint32_t hl;  // IHL x 4
    uint8_t tos;
    uint16_t total;
    uint8_t protocol;
    uint16_t checksum;
    uint32_t src, dst;
};

ipv4_header ipv4_header_read(const uint8_t *ip, size_t len)
{
    wire_reader r(ip, len);
    ipv4_header h{};
    h.hl = (r.u8() & 0x0f) * 4u;
    h.tos = r.u8();
    h.total = r.u16();
    r.skip(kIpv4ProtocolOffset - 4);  // identification, flags and fragment offset, TTL
    h.protocol = r.u8();
    h.checksum = r.u16();
    h.src = htonl(r.u32());
    h.dst = htonl(r.u32());
    return h;
}

// The Internet checksum of p[0, len) with the 16-bit field at `at` counted as zero.
uint16_t checksum_without(uint8_t *p, uint32_t len, uint32_t at)
{
    uint8_t kept[2] = {p[at], p[at + 1]};
    p[at] = p[at + 1] = 0;
    uint16_t sum = mcast4_igmp_in_cksum(p, len);
    p[at] = kept[0];
    p[at + 1] = kept[1];
    return sum;
}

// The frame in rx_buf while its steps run, and why it ended when one ends it.
struct rx_frame {
    rx_frame(mcast4_igmp_svc_reg *r, uint32_t len)
        : reg(r), igmp(r->instance), b(r->instance->rx_buf), flen(len)
    {
        b->start = b->rd = b->end = 0;
        ip_peek = (flen < IGMP_PEEK_LEN ? flen : IGMP_PEEK_LEN) - IGMP_SNOOP_META_LEN;
        l2 = mcast4_igmp_l2_svc_registered(igmp);
    }

    // Records why the frame ends (the line formatted only when it will be written); false,
    // for the step to return.
    bool drop_as(int level, const char *label, bool discard, const char *fmt, ...)
        __attribute__((format(printf, 5, 6)))
    {
        drop_level = level;
        drop_label = label;
        drop_discard = discard;
        why[0] = '\0';
        if (level == kDropQuiet || (level == kDropDebug && !(igmp->debug & IGMP_DEBUG_DECODE)))
            return false;
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(why, sizeof why, fmt, ap);
        va_end(ap);
        return false;
    }
    bool end_quietly() { return drop_as(kDropQuiet, kLabel, false, "%s", ""); }

    mcast4_igmp_svc_reg *reg;
    mcast4_igmp_instance *igmp;
    lib_msgbuf *b;
    uint32_t flen;     // metadata and IP packet
    uint32_t ip_peek;  // IP bytes the header checks look at
    bool l2;           // an L2 snooping registration exists
    ipv4_header ip{};
    uint8_t type = 0;  // the byte after the IP header, then the IGMP type
    uint8_t code = 0;
    uint16_t igmp_checksum = 0;
    mcast4_igmp_snoop_meta meta{};
    interface *ifp = nullptr;
    uint32_t su_id = 0;
    igif *ifg = nullptr;  // found and active

    int drop_level = kDropQuiet;
    const char *drop_label = kLabel;
    bool drop_discard = false;  // the frame's bytes are cleaned up: result 1
    char why[kDropTextSize];
};

// A step's exits: the frame ends (discarded: its bytes cleaned up), with the reason's line.
#define DROP(fr, fmt, ...) return (fr).drop_as(kDropDebug, kLabel, false, fmt, ##__VA_ARGS__)
#define DISCARD(fr, fmt, ...) return (fr).drop_as(kDropDebug, kLabel, true, fmt, ##__VA_ARGS__)
#define DROP_LOGGED(fr, level, fmt, ...) \
    return (fr).drop_as(level, kLabel, false, fmt, ##__VA_ARGS__)

// The one drop exit: the reason's line, then a discarded frame's clean-up line; the frame's
// result.
int drop_exit(const rx_frame &fr)
{
    if (fr.drop_level == kDropDebug)
        IGMP_DECODE(fr.igmp, fr.drop_label, "%s", fr.why);
    else if (fr.drop_level != kDropQuiet)
        IGMP_LIMITED(fr.drop_level, fr.igmp, "[IGMP-DECODE]", fr.drop_label, "%s", fr.why);
    if (!fr.drop_discard) return 0;
    IGMP_DECODE(fr.igmp, kLabel, "Clean-up socket unread data, Len(%d)", static_cast<int>(fr.flen));
    return 1;
}

bool mrace_type(uint8_t type)
{
    return type == kIgmpDvmrpType || type == kIgmpMtraceResponseType || type == kIgmpMtraceType;
}

// The IP header as far as the frame's first bytes show it: length fields, protocol, precedence,
// checksum, the MRACE types and the size against the buffer. A failure discards the frame.
bool ip_header_valid(rx_frame &fr)
{
    if (fr.ip_peek < kIpv4MinHeaderLen)
        DISCARD(fr, "Msg Len(%d) < IP Hdr(%u)", static_cast<int>(fr.ip_peek), kIpv4MinHeaderLen);
    uint8_t *ip = fr.b->data + IGMP_SNOOP_META_LEN;
    fr.ip = ipv4_header_read(ip, fr.ip_peek);
    uint32_t hl = fr.ip.hl, total = fr.ip.total;
    if (hl >= total || hl < kIpv4MinHeaderLen)
        DISCARD(fr, "Tot. IP Msg Len(%d) less then header length(%d) !", static_cast<int>(total),
                static_cast<int>(hl));
    if (fr.ip.protocol != kIpProtoIgmp) DISCARD(fr, "Msg protocol (%d) not IGMP", fr.ip.protocol);
    if (total > fr.flen - IGMP_SNOOP_META_LEN)
        DISCARD(fr, "Tot. IP Msg Len(%d) too huge!", static_cast<int>(total));
    wire_reader peek(ip, fr.ip_peek);
    peek.skip(hl);
    fr.type = peek.u8();  // 0 when the peek ends with the header
    if (!fr.l2 && (fr.type == IGMP_MSG_QUERY || fr.type == IGMP_MSG_V3_REPORT) &&
        total - hl > kIgmpV2Message && (fr.ip.tos >> 5) != kIpPrecedenceNetControl)
        DISCARD(fr, "IP TOS (0x%x) not IP Precendence  Internetwork Control as required for IGMP",
                fr.ip.tos);
    uint16_t calc = checksum_without(ip, hl, kIpv4ChecksumOffset);
    if (calc != fr.ip.checksum)
        DISCARD(fr, "Ignoring packet with invalidchecksum,.Calculated = %d,Received = %d", calc,
                fr.ip.checksum);
    if (mrace_type(fr.type)) DISCARD(fr, "Ignoring MRACE Frame Type(%d)", fr.type);
    if (total > fr.b->capacity)
        DISCARD(fr, "Tot. IP Msg Len(%d) too huge!", static_cast<int>(total));
    return true;
}

// The su-id of the first L2 registration that knows the port's VLAN; 0 when none does.
uint32_t snoop_su_id(mcast4_igmp_instance *igmp, interface *ifp, uint16_t vid)
{
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *r = static_cast<mcast4_igmp_svc_reg *>(n->data);
        uint32_t out = 0;
        if (r->type == IGMP_SVC_TYPE_L2 && r->sid_get && r->sid_get(r->owner, ifp, vid, &out) >= 0)
            return out;
    }
    return 0;
}

// The port of the snooping header and its active IGMP record.
bool record_find(rx_frame &fr)
{
    fr.meta = mcast4_igmp_snoop_meta_decode(fr.b->data);
    fr.b->start = IGMP_SNOOP_META_LEN;
    fr.b->end = fr.flen;
    fr.ifp = vrf_if_by_index(fr.igmp->vrf, fr.meta.ifindex);
    if (fr.ifp == nullptr)
        DROP(fr, "No interface for ifindex %d", static_cast<int>(fr.meta.ifindex));
    fr.su_id = snoop_su_id(fr.igmp, fr.ifp, fr.meta.vid);
    if (fr.ifp->flags & IFF_FLAG_LOOPBACK) DROP(fr, "Interface %s is loopback", fr.ifp->name);
    igif *ifg = mcast4_igmp_if_lookup(fr.igmp, fr.ifp, fr.su_id);
    if (ifg == nullptr) DROP(fr, "No IGMP-IF for interface %s", fr.ifp->name);
    if (!(ifg->oper & IGIF_OPER_ACTIVE))
        DROP(fr, "IGMP-IF for interface %s inactive", fr.ifp->name);
    fr.ifg = ifg;
    return true;
}

// The IGMP message's bounds in rx_buf, then the Router Alert option: a wrong option word ends
// the frame, a header without it only under strict validation (else a snooped frame is marked).
bool router_alert_valid(rx_frame &fr)
{
    lib_msgbuf *b = fr.b;
    uint32_t hl = fr.ip.hl;
    b->start = IGMP_SNOOP_META_LEN + hl;
    b->rd = b->start;
    b->end = b->start + fr.ip.total - hl;
    if (hl == kIpv4RaHeaderLen) {
        wire_reader r(b->data + IGMP_SNOOP_META_LEN + kIpv4MinHeaderLen, kIpv4OptionWordLen);
        if (r.u32() != kIpv4RouterAlertWord) DROP(fr, "Invalid RA-Opt, Ignoring Msg...");
        return true;
    }
    IGMP_DECODE(fr.igmp, kLabel, "IGMP Msg (IPHdrLen=%d) without RA-OPT", static_cast<int>(hl));
    if (fr.ifg->cfg->config & IGIF_CONF_RA_STRICT)
        DROP_LOGGED(fr, ZLOG_ERRORS,
                    "Ignoring IGMP Msg without RA Option due to strict RA-Opt Validation");
    if (fr.l2) fr.ifg->oper |= IGIF_OPER_NO_RA;
    return true;
}

// Type, code and checksum of an IGMP message of at least the v2 size.
bool igmp_header_read(rx_frame &fr)
{
    uint32_t ilen = fr.b->end - fr.b->start;
    if (ilen < kIgmpV2Message)
        return fr.drop_as(kDropDebug, "Dec Msg", false, "Msg len(%d) < IGMP min len(%d)",
                          static_cast<int>(ilen), static_cast<int>(kIgmpV2Message));
    wire_reader r(fr.b->data + fr.b->start, ilen);
    fr.type = r.u8();
    fr.code = r.u8();
    fr.igmp_checksum = r.u16();
    return true;
}

bool report_or_leave(uint8_t type)
{
    return type == IGMP_MSG_V1_REPORT || type == IGMP_MSG_V2_REPORT || type == IGMP_MSG_V3_REPORT ||
           type == IGMP_MSG_V2_LEAVE;
}

// The source address against the subnets (off-link accepted for reports where configured) and
// the own addresses of the interface.
bool source_valid(rx_frame &fr)
{
    interface *ifp = fr.ifp;
    igif *ifg = fr.ifg;
    uint32_t src = fr.ip.src;
    char st[16];
    bool is_l3 = ifg->oper & IGIF_OPER_L3;
    bool off_link = (ifg->cfg->config & IGIF_CONF_OFF_LINK) && is_l3 && !source_local(ifp, src);
    if (off_link) {
        if (fr.type == IGMP_MSG_QUERY || fr.type == IGMP_MSG_V2_LEAVE)
            DROP_LOGGED(fr, ZLOG_WARNINGS, "Non-local Source %s on %s, msg Type=0x%x, Ignoring",
                        igmp_addr_text(src, st), ifp->name, fr.type);
        IGMP_LIMITED(ZLOG_WARNINGS, fr.igmp, "[IGMP-DECODE]", kLabel,
                     "Non-local Source %s on %s, msg Type=0x%x, Don't ignore for offlink igmp",
                     igmp_addr_text(src, st), ifp->name, fr.type);
    } else {
        bool port_owner_addr = ifp->hw_type != IF_HW_TYPE_VLAN && ifg->owner &&
                               ifg->owner->address && !fr.l2 && !source_local(ifg->owner->ifp, src);
        if ((is_l3 && !source_local(ifp, src)) || (!is_l3 && port_owner_addr))
            DROP_LOGGED(fr, ZLOG_WARNINGS, "Non-local Source %s on %s, Ignoring",
                        igmp_addr_text(src, st), ifp->name);
    }
    if (is_l3 && own_address(ifp, src) && report_or_leave(fr.type))
        DROP_LOGGED(fr, ZLOG_WARNINGS,
                    "Source %s on %s connected address, Local IGMP Join reports, Ignoring",
                    igmp_addr_text(src, st), ifp->name);
    return true;
}

// A known type goes on; another is flooded to the router ports on the snooping stream.
bool type_known(rx_frame &fr)
{
    if (fr.type == IGMP_MSG_QUERY || report_or_leave(fr.type)) return true;
    if (!fr.l2) DROP(fr, "Unknown msg Type=%d, Ignoring Msg", fr.type);
    IGMP_DECODE(fr.igmp, kLabel, "Unknown msg Type=%d, Flooding Msg", fr.type);
    flood_unknown(fr.ifg);
    return fr.end_quietly();
}

// The IGMP checksum over the whole message; on a v2 record the field then holds the checksum of
// the first 8 bytes alone.
bool igmp_checksum_valid(rx_frame &fr)
{
    uint8_t *m = fr.b->data + fr.b->start;
    uint16_t calc = checksum_without(m, fr.b->end - fr.b->start, kIgmpChecksumOffset);
    if (calc != fr.igmp_checksum)
        DROP(fr, "Checksum error. Rcvd=%u Calc=%u, Ignoring %s message", fr.igmp_checksum, calc,
             mcast4_igmp_msg_type_name(fr.type));
    uint16_t kept =
        fr.ifg->cfg->version == 2 ? checksum_without(m, kIgmpV2Message, kIgmpChecksumOffset) : calc;
    wire_writer(m + kIgmpChecksumOffset, 2).u16(kept);
    return true;
}

// The port's own setting that drops queries, or reports and leaves, silently.
bool port_accepts(rx_frame &fr)
{
    igif *by_if = mcast4_igmp_if_get_by_if(fr.ifg);
    uint32_t pc = by_if ? by_if->cfg->config : 0;
    uint32_t drop = fr.type == IGMP_MSG_QUERY ? IGIF_CONF_DROP_QUERIES : IGIF_CONF_DROP_REPORTS;
    return !(pc & drop) || fr.end_quietly();
}

// Every check of the frame in order, up to the read offset on the group field; false at the
// first that ends it.
bool frame_accept(rx_frame &fr)
{
    if (!ip_header_valid(fr) || !record_find(fr) || !router_alert_valid(fr)) return false;
    dump(fr.igmp, fr.ifg, fr.b);
    if (!igmp_header_read(fr) || !source_valid(fr) || !type_known(fr) || !igmp_checksum_valid(fr))
        return false;
    IGMP_DECODE(fr.igmp, kLabel, "%s, Max. Rsp. Code %d", mcast4_igmp_msg_type_name(fr.type),
                fr.code);
    fr.b->start += kIgmpCommonHeader;
    fr.b->rd = fr.b->start;
    return port_accepts(fr);
}

// The message to its decoder; a v3 report with more records than a pass takes is kept in
// reg->v3_rest. The decoder's failure, 1 to discard the rest, else 0.
int frame_decode(rx_frame &fr, int64_t pass_start_ns)
{
    igif *ifg = fr.ifg;
    const uint8_t *smac = fr.meta.smac;
    uint32_t src = fr.ip.src, dst = fr.ip.dst;
    int r = 0;
    switch (fr.type) {
        case IGMP_MSG_QUERY:
            r = mcast4_igmp_decode_query(ifg, fr.code, src, dst);
            break;
        case IGMP_MSG_V1_REPORT:
            r = mcast4_igmp_decode_v1_report(ifg, smac, src, dst);
            break;
        case IGMP_MSG_V2_REPORT:
            r = mcast4_igmp_decode_v2_report(ifg, smac, src, dst);
            break;
        case IGMP_MSG_V2_LEAVE:
            r = mcast4_igmp_decode_v2_leave(ifg, smac, src, dst);
            break;
        default: {
            mcast4_igmp_v3_part part{};
            memcpy(part.smac, smac, sizeof part.smac);
            part.src = src;
            part.dst = dst;
            mcast4_igmp_svc_reg *reg = fr.reg;
            int fd = reg->sock;
            r = mcast4_igmp_decode_v3_report_part(ifg, &part, pass_start_ns);
            if (r == 1) {
                // Unless the pass's work reset the stream: the rest goes with it.
                if (reg->sock == fd) v3_rest_keep(reg, ifg, fr.meta.ifindex, fr.su_id, part);
                r = 0;
            }
        }
    }
    return r < 0 || r == 1 ? r : 0;
}

// One whole frame of flen bytes at the start of rx_buf: validated, then decoded; 1 when it was
// discarded, a decoder's failure, else 0.
int frame_process(mcast4_igmp_svc_reg *reg, uint32_t flen, int64_t pass_start_ns)
{
    rx_frame fr(reg, flen);
    int ret = frame_accept(fr) ? frame_decode(fr, pass_start_ns) : drop_exit(fr);
    if (fr.ifg) fr.ifg->oper &= ~IGIF_OPER_NO_RA;
    return ret;
}

int pass_more(thread *t);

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
    int64_t started = pal_monotonic_ns();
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
                ((frames & 7) == 0 && pal_monotonic_ns() - started >= IGMP_SNOOP_PASS_NS)) {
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
