// IGMP packet encoding and sending: the put operations on tx_buf, the IPv4 header with Router
// Alert, the snooping-stream frame and its send-queue checks, query and report encoders, and the
// host-side report senders with their retransmission timers.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/pal_sock.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/log/log_notice.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/lib_msgbuf.h"

namespace {

// The ## before __VA_ARGS__ drops the trailing comma, so a call that passes a format and no
// arguments still compiles.
#define IGMP_ENC(igmp, label, fmt, ...) \
    IGMP_DBG(igmp, IGMP_DEBUG_ENCODE, "[IGMP-ENCODE]", label, fmt, ##__VA_ARGS__)

// Room is counted from the put offset, not from end. A start at or past capacity gives 0 instead
// of wrapping the unsigned subtraction to a huge number, so the put operations can rely on this
// one test.
uint32_t free_bytes(const lib_msgbuf *b)
{
    return b->capacity > b->start ? b->capacity - b->start : 0;
}

// The address comes back in the byte order of the key. Callers that compare addresses by size
// convert both sides with ntohl first.
uint32_t key_addr(const ptree_node *n)
{
    uint32_t a;
    memcpy(&a, n->key, 4);
    return a;
}

uint32_t if_addr(const igif *ifg)
{
    uint32_t a = 0;
    if (ifg && ifg->address && ifg->address->address) memcpy(&a, ifg->address->address->addr, 4);
    return a;
}

// Checksum of the message from the put offset to the end, written at offset 2.
uint16_t finish_checksum(lib_msgbuf *b)
{
    // The field must be zero while the sum is taken, since it lies inside the summed range. The
    // range runs from start to end, so encoders rewind start to the first byte of the message
    // before calling this.
    mcast4_igmp_write_u16_at(b, b->start + 2, 0);
    uint16_t c = mcast4_igmp_in_cksum(b->data + b->start, b->end - b->start);
    mcast4_igmp_write_u16_at(b, b->start + 2, c);
    return c;
}

// The snooping-stream send of one IP packet (header at ip, ip_len bytes) on reg's stream.
int snoop_send(igif *ifg, mcast4_igmp_svc_reg *reg, const uint8_t *ip, uint32_t ip_len)
{
    // Returns the number of bytes sent, or a negative value: -2 when the socket is not open or its
    // buffer size can't be read, -3 when the send queue has no room for the whole frame, -1 for
    // other failures.
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "IGMP Write";
    mcast4_igmp_snoop_meta meta{};
    meta.dmac[0] = 0x01;
    meta.dmac[1] = 0x00;
    meta.dmac[2] = 0x5e;
    meta.dmac[3] = ip[17] & 0x7f;
    meta.dmac[4] = ip[18];
    meta.dmac[5] = ip[19];
    if (ifg->ifp) memcpy(meta.smac, ifg->ifp->hw_addr, 6);
    meta.ifindex = ifg->ifp ? ifg->ifp->ifindex : 0;
    meta.vid = static_cast<uint16_t>(ifg->su_id & 0xFFF);
    // The length covers the metadata header as well as the IP packet. It is also the number of
    // bytes the stream send below must deliver.
    meta.length = IGMP_SNOOP_META_LEN + ip_len;
    // Frames that fit go out of the fixed area; a longer forwarded copy goes whole.
    uint8_t area[IGMP_SNOOP_FRAME_AREA];
    std::vector<uint8_t> big;
    uint8_t *frame = area;
    if (meta.length > sizeof area) {
        big.resize(meta.length);
        frame = big.data();
    }
    mcast4_igmp_snoop_meta_encode(meta, frame);
    memcpy(frame + IGMP_SNOOP_META_LEN, ip, ip_len);
    int ret = 0;
    // The frame goes out only if its length plus the bytes already queued fits the socket's send
    // buffer. With a buffer of 10,000 and 9,950 queued, a 56-byte frame is refused with -3 before
    // anything is written. The sum is done in 64 bits so it can't overflow.
    int sndbuf = 0, queued = 0;
    socklen_t sl = sizeof sndbuf;
    if (reg->sock < 0 || getsockopt(reg->sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl) < 0) {
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-ENCODE]", label,
                    "igmp sendto() failed, getsockopt error");
        ret = -2;
    } else if (ioctl(reg->sock, TIOCOUTQ, &queued) < 0) {
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-ENCODE]", label,
                    "igmp sendto() failed, ioctl error");
        ret = -1;
    } else if (static_cast<int64_t>(sndbuf) < static_cast<int64_t>(meta.length) + queued) {
        IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-ENCODE]", label,
                    "igmp sendto() failed, socket write queue is full");
        ret = -3;
    } else {
        // The data-plane process hears the requests in flight before this frame, as it would
        // if each had waited for its answer.
        hallink_settle();
        // MSG_DONTWAIT keeps the first attempt from blocking the daemon, and MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE.
        ssize_t n = send(reg->sock, frame, meta.length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0 && static_cast<uint32_t>(n) < meta.length) {
            // A frame is never cut: the rest follows within the wait bound, else the stream
            // is reset (the peer would otherwise read a torn frame).
            int w = pal_sock_writen(reg->sock, frame + n, meta.length - static_cast<uint32_t>(n));
            if (w < 0) {
                mcast4_igmp_l2_sock_reset(reg);
                n = -1;
            } else {
                // The remainder went out, so the result is the full frame length, as if a single
                // send had taken it.
                n = meta.length;
            }
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // errno is kept across the reset because the log line at the end of the function
            // prints it. EAGAIN, EWOULDBLOCK and EINTR leave the stream open: nothing of this
            // frame was written, so the framing is still intact.
            int e = errno;
            mcast4_igmp_l2_sock_reset(reg);
            errno = e;
        }
        ret = n < 0 ? -1 : static_cast<int>(n);
    }
    if (ret < 0 && igmp && (igmp->debug & IGMP_DEBUG_ENCODE))
        zlog_notice(igmp->lib_globals, "[IGMP-ENCODE] %s%ssendto() failed: %s(%d)", label, ": ",
                    strerror(errno), errno);
    return ret;
}

// The raw-socket send of a registration of type 2 (no path of this system opens one).
int l3_send(igif *ifg, mcast4_igmp_svc_reg *reg, const uint8_t *ip, uint32_t ip_len,
            const uint32_t *src, uint32_t dst)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "IGMP Write";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = static_cast<uint16_t>(ifg->ifp ? ifg->ifp->ifindex : 0);
    to.sin_addr.s_addr = dst;
    // An explicit source also selects the outgoing interface, by address and index. If the option
    // can't be set, that is only logged and the send is still tried.
    if (src != nullptr) {
        ip_mreqn mr{};
        mr.imr_address.s_addr = *src;
        mr.imr_ifindex = ifg->ifp ? static_cast<int>(ifg->ifp->ifindex) : 0;
        if (setsockopt(reg->sock, IPPROTO_IP, IP_MULTICAST_IF, &mr, sizeof mr) < 0)
            IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-ENCODE]", label,
                        "Setsockopt IP_MCAST_IF failed: %s(%d)!", strerror(errno), errno);
    }
    ssize_t n = sendto(reg->sock, ip, ip_len, MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (n < 0 && igmp && (igmp->debug & IGMP_DEBUG_ENCODE))
        zlog_notice(igmp->lib_globals, "[IGMP-ENCODE] %s%ssendto() failed: %s(%d)", label, ": ",
                    strerror(errno), errno);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Source address of a report to target (step 7 of the group report).
uint32_t report_source(const igif *target)
{
    // With report suppression switched off, on the instance or on the target, the target's own
    // address is used. Otherwise a configured report_source wins, and the own address is the
    // fallback. The result can be 0 if the target has no address.
    const mcast4_igmp_instance *igmp = target->instance;
    if ((igmp->flags & IGMP_INST_REPORT_SUPPRESS_OFF) ||
        (target->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF))
        return if_addr(target);
    if (target->report_source) return *target->report_source;
    return if_addr(target);
}

bool is_router_port(const igif *m)
{
    return m->oper & (IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_MROUTER_STATIC);
}

// The members of ifg that are router ports, in the members' list order: read from the
// instance's router-port index (every record is made by its instance), so a VLAN without any
// costs no walk over its ports.
std::vector<igif *> router_members(igif *ifg)
{
    std::vector<igif *> out;
    uint32_t n = 0;
    igif *const *rs = mcast4_igmp_mrouters(ifg->instance, ifg->su_id, &n);
    // The lookup is by su_id, so records that belong to another owner are filtered out here. The
    // sort below then restores the order of the members' list.
    for (uint32_t i = 0; i < n; i++)
        if (rs[i]->owner == ifg) out.push_back(rs[i]);
    std::sort(out.begin(), out.end(),
              [](const igif *a, const igif *b) { return a->member_seq < b->member_seq; });
    return out;
}

// The targets of a host-side report: router ports (and proxy services) of a snooping VLAN
// record, or a proxy-service record itself.
std::vector<igif *> report_targets(igif *ifg, bool router_ports_only)
{
    // Both oper bits must be set for the VLAN case. router_ports_only drops the proxy-service
    // members there, but has no effect on a plain proxy-service record, which is returned itself.
    // A record that is neither gives an empty list, and nothing is sent.
    std::vector<igif *> out;
    if ((ifg->oper & (IGIF_OPER_MODE | IGIF_OPER_SNOOPING)) ==
        (IGIF_OPER_MODE | IGIF_OPER_SNOOPING)) {
        // Ports share their VLAN record's configuration block once they start, so proxy-service
        // members show in the VLAN's own block: without it the router ports are all.
        if (router_ports_only || !(ifg->cfg->config & IGIF_CONF_PROXY_SERVICE))
            return router_members(ifg);
        for (list_node *n = ifg->members->head; n; n = n->next) {
            auto *m = static_cast<igif *>(n->data);
            if (is_router_port(m) || (m->cfg->config & IGIF_CONF_PROXY_SERVICE)) out.push_back(m);
        }
    } else if (ifg->cfg->config & IGIF_CONF_PROXY_SERVICE) {
        out.push_back(ifg);
    }
    return out;
}

// The skip rule: the only holder of the group is the target itself.
bool target_holds_alone(const mcast4_igmp_grec *grec, igif *target)
{
    // A count of 1 alone doesn't say who the holder is, so the target's own record is looked up
    // too. Without a registered layer 2 service the answer is false and the report goes out.
    return mcast4_igmp_l2_svc_registered(target->instance) && grec->igr_isr_count == 1 &&
           mcast4_igmp_igr_grec_lookup(target, grec->group) != nullptr;
}

// Host-side reports are kept within one Ethernet frame: a send buffer above 1,400 bytes is cut
// to 1,386 for the time of the reports.
class capacity_cut {
public:
    // The old capacity is saved before the cut, so the object must live across both encoding and
    // writing. Nesting is harmless: an inner cut sees a capacity no longer above 1400, changes
    // nothing and restores the value it found.
    explicit capacity_cut(lib_msgbuf *b) : b_(b), saved_(b->capacity)
    {
        if (b->capacity > 1400) b->capacity = IGMP_V3_REPORT_CAPACITY;
    }
    // Restoring in the destructor covers the early returns and loop exits of the senders. Copying
    // is disabled because a copy would restore the capacity a second time, possibly too early.
    ~capacity_cut() { b_->capacity = saved_; }
    capacity_cut(const capacity_cut &) = delete;
    capacity_cut &operator=(const capacity_cut &) = delete;

private:
    lib_msgbuf *b_;
    uint32_t saved_;
};

// Where the reports of a reporting interface go: a snooping VLAN record (snooping plus L3
// mode) writes on its router ports and proxy-service members, anything else on itself.
std::vector<igif *> general_targets(igif *rep)
{
    // Unlike report_targets, a record outside snooping mode is returned without a look at its
    // proxy-service setting, so the list then holds exactly the record passed in.
    if ((rep->oper & (IGIF_OPER_MODE | IGIF_OPER_SNOOPING)) ==
        (IGIF_OPER_MODE | IGIF_OPER_SNOOPING))
        return report_targets(rep, false);
    return {rep};
}

// v3 reports of one group (or its source set) to 224.0.0.22 on target, split while more remain.
int send_v3_reports(igif *ifg, mcast4_igmp_grec *grec, ptree *srcs, igif *target, const char *label)
{
    // Each round encodes one packet from the cursor and writes it. IGMP_ERR_BUF_TOO_SHORT is not a
    // failure here: the packet is valid and must be sent, and the cursor holds the source to
    // continue with.
    mcast4_igmp_instance *igmp = ifg->instance;
    capacity_cut cut(igmp->tx_buf);
    igmp_v3_cursor cur{};
    int ret = 0;
    uint32_t v3routers = igmp->v3routers;
    // The bound stops the loop even if the encoder kept asking for another packet without
    // advancing.
    for (int guard = 0; guard < 65536; guard++) {
        uint32_t len = 0;
        int r = mcast4_igmp_encode_v3_report(ifg, grec, srcs, &len, &cur, target);
        if (r == IGMP_ERR_GENERIC || (r < 0 && r != IGMP_ERR_BUF_TOO_SHORT)) {
            ret = r;
            break;
        }
        uint32_t src = report_source(target);
        int w = mcast4_igmp_write(target, &src, &v3routers, len);
        IGMP_ENC(igmp, label, "Sent Grp-Report on %s, ret=%d", ifname(target), w);
        // A failed write doesn't stop the remaining pieces. The last failure is what the caller
        // sees.
        if (w < 0) ret = w;
        if (r != IGMP_ERR_BUF_TOO_SHORT) break;
    }
    return ret;
}

// Reports go to the group address itself, while a leave goes to the all-routers address, since
// routers are the ones that must act on it. The returned value is the encoder's error or the
// result of the write.
int send_v12_report(mcast4_igmp_grec *grec, igif *target, uint8_t type, const char *label)
{
    mcast4_igmp_instance *igmp = target->instance;
    uint32_t len = 0;
    char t[16];
    int r = mcast4_igmp_encode_v12_report(grec, type, &len);
    if (r < 0) {
        IGMP_ENC(igmp, label, "%s %s encoding Failed!", igmp_addr_text(grec->group, t),
                 mcast4_igmp_msg_type_name(type));
        return r;
    }
    uint32_t src = report_source(target);
    uint32_t dst = type == IGMP_MSG_V2_LEAVE ? igmp->allrouters : grec->group;
    int w = mcast4_igmp_write(target, &src, &dst, len);
    IGMP_ENC(igmp, label, "Sent Grp-Report on %s, ret=%d", ifname(target), w);
    return w;
}

}  // namespace

// ---- metadata header ----

void mcast4_igmp_snoop_meta_encode(const mcast4_igmp_snoop_meta &m, uint8_t out[24])
{
    // The integers are copied in host byte order, without conversion, so the process at the other
    // end must share this machine's byte order. The offsets must stay in step with the decoder
    // below.
    memcpy(out, m.dmac, 6);
    memcpy(out + 6, m.smac, 6);
    memcpy(out + 12, &m.ifindex, 4);
    memcpy(out + 16, &m.vid, 2);
    memcpy(out + 18, &m.reserved, 2);
    memcpy(out + 20, &m.length, 4);
}

// The caller must supply at least 24 readable bytes. The decoded length is returned as found, with
// no check against the data that follows.
mcast4_igmp_snoop_meta mcast4_igmp_snoop_meta_decode(const uint8_t *p)
{
    mcast4_igmp_snoop_meta m{};
    memcpy(m.dmac, p, 6);
    memcpy(m.smac, p + 6, 6);
    memcpy(&m.ifindex, p + 12, 4);
    memcpy(&m.vid, p + 16, 2);
    memcpy(&m.reserved, p + 18, 2);
    memcpy(&m.length, p + 20, 4);
    return m;
}

// ---- put operations ----

void mcast4_igmp_buf_reset(lib_msgbuf *b, uint32_t headroom)
{
    // The headroom is the space in front of the message where mcast4_igmp_write later builds the
    // IP header, so it must be at least 20 bytes, or 24 with Router Alert. It isn't compared with
    // capacity here; too large a value makes the put operations fail.
    b->rd = 0;
    b->end = headroom;
    b->start = headroom;
}

namespace {
// end is a high-water mark that only moves forward. Encoders depend on this: they rewind start to
// the beginning of the message and still get its length from end minus start.
void grow_end(lib_msgbuf *b)
{
    if (b->end < b->start) b->end = b->start;
}
}  // namespace

// Returns 0 on success and 1 when the byte doesn't fit, in which case the buffer is unchanged.
int mcast4_igmp_put_u8(lib_msgbuf *b, uint8_t v)
{
    if (free_bytes(b) < 1) return 1;
    b->data[b->start++] = v;
    grow_end(b);
    return 0;
}

// Written high byte first, so 0x1234 is stored as 12 34. It is all or nothing: with one byte free,
// nothing is written and 1 is returned.
int mcast4_igmp_put_u16(lib_msgbuf *b, uint16_t v)
{
    if (free_bytes(b) < 2) return 1;
    b->data[b->start] = static_cast<uint8_t>(v >> 8);
    b->data[b->start + 1] = static_cast<uint8_t>(v);
    b->start += 2;
    grow_end(b);
    return 0;
}

// No byte swapping takes place, unlike the 16-bit put. Addresses are passed as they are held in
// memory, already in network order.
int mcast4_igmp_put_u32(lib_msgbuf *b, uint32_t v_as_stored)
{
    if (free_bytes(b) < 4) return 1;
    memcpy(b->data + b->start, &v_as_stored, 4);
    b->start += 4;
    grow_end(b);
    return 0;
}

// Differs from the other puts on a short buffer: with one byte free, that byte is copied and start
// advances, yet the result is 1. A caller can't treat a failure as leaving the buffer untouched.
int mcast4_igmp_put_2bytes(lib_msgbuf *b, const uint8_t *p)
{
    uint32_t n = free_bytes(b) < 2 ? free_bytes(b) : 2;
    memcpy(b->data + b->start, p, n);
    b->start += n;
    grow_end(b);
    return n == 2 ? 0 : 1;
}

// Overwrites a field at an absolute position without moving start, for counts and checksums known
// only after the rest is written. A position that doesn't fit is silently ignored.
void mcast4_igmp_write_u16_at(lib_msgbuf *b, uint32_t pos, uint16_t v)
{
    if (pos + 2 > b->capacity) return;
    b->data[pos] = static_cast<uint8_t>(v >> 8);
    b->data[pos + 1] = static_cast<uint8_t>(v);
    if (b->end < pos + 2) b->end = pos + 2;
}

// The 8-bit floating code of IGMPv3, exact below 128. 200 has its top bit at 7, so exp is 0 and
// mant is (200 >> 3) & 15 = 9, giving 0x89, which reads back as (16 + 9) << 3 = 200. Low bits are
// dropped: 1000 becomes 0xaf, which reads back as 992. Values from 32768 up give 0xff.
uint8_t mcast4_igmp_float_code(uint32_t value)
{
    if (value < 128) return static_cast<uint8_t>(value);
    int top = 31 - __builtin_clz(value);
    int exp = top - 7;
    if (exp > 7) return 0xff;
    uint32_t mant = (value >> (exp + 3)) & 0xf;
    return static_cast<uint8_t>(0x80 | (exp << 4) | mant);
}

// ---- write ----

int mcast4_igmp_write(igif *ifg, const uint32_t *src, const uint32_t *dst, uint32_t igmp_len)
{
    // Builds the IP header directly in front of the message at start and hands the packet to the
    // matching registrations. The result is that of the last send tried, or 0 if no registration
    // matches, so callers test only for negative values.
    if (ifg == nullptr || ifg->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->tx_buf;
    bool no_ra = ifg->oper & IGIF_OPER_NO_RA;
    uint32_t hl = no_ra ? 20 : 24;
    // The header is written backwards from start, so without this much headroom it would begin
    // before the buffer.
    if (b->start < hl) return IGMP_ERR_MALFORMED_ARG;
    uint32_t msg = b->start;
    uint8_t *ip = b->data + msg - hl;
    // A null src or dst means that the address bytes already in the buffer are to be kept. The
    // area may therefore be cleared only when both are supplied.
    if (src != nullptr && dst != nullptr) memset(ip, 0, hl);
    uint32_t total = hl + igmp_len;
    // The low digit is the header length in 32-bit words: 5 for 20 bytes, 6 for the 24 bytes that
    // include the Router Alert option.
    ip[0] = no_ra ? 0x45 : 0x46;
    ip[1] = 0xC0;
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    memset(ip + 4, 0, 4);
    // TTL 1 keeps the packet on the local link, and 2 is the IP protocol number of IGMP.
    ip[8] = 1;
    ip[9] = 2;
    if (src != nullptr) memcpy(ip + 12, src, 4);
    if (dst != nullptr) memcpy(ip + 16, dst, 4);
    if (!no_ra) {
        ip[20] = 0x94;
        ip[21] = 0x04;
    }
    // The header checksum comes last, over the finished header with its own field zeroed. Any
    // header change after this point would invalidate it.
    ip[10] = ip[11] = 0;
    uint16_t c = mcast4_igmp_in_cksum(ip, hl);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    uint32_t dst_addr;
    // The destination is read back from the header because dst may be null, while the raw socket
    // still needs an address to send to.
    memcpy(&dst_addr, ip + 16, 4);
    int ret = 0;
    // The first matching layer 2 registration ends the walk, so the snooping stream carries the
    // packet once. Layer 3 registrations don't end it, and later matches are served as well. An
    // unknown type stops the walk with IGMP_ERR_DOOM.
    for (list_node *n = igmp->svc_regs->head; n; n = n->next) {
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(n->data);
        if (!mcast4_igmp_if_svc_match(ifg, reg->type)) continue;
        if (reg->type == IGMP_SVC_TYPE_L2) {
            ret = snoop_send(ifg, reg, ip, total);
            break;
        }
        if (reg->type == IGMP_SVC_TYPE_L3) {
            ret = l3_send(ifg, reg, ip, total, src, dst_addr);
            continue;
        }
        ret = IGMP_ERR_DOOM;
        break;
    }
    b->start = msg;
    return ret;
}

// ---- queries ----

int mcast4_igmp_encode_query(igif *ifg, uint32_t group, const uint32_t *srcs, uint16_t nsrc,
                             int s_flag, uint32_t *out_len)
{
    // Writes only what follows the first four bytes of the query; mcast4_igmp_encode_query_header
    // adds those in front afterwards. The caller must have reset the buffer with headroom for that
    // header and the IP header, since the length is taken from end, which never shrinks here.
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->tx_buf;
    const char *label = "Enc Query";
    uint32_t begin = b->start;
    if (free_bytes(b) < 4) {
        IGMP_ENC(igmp, label, "Mesg size < Query Header");
        return IGMP_ERR_GENERIC;
    }
    mcast4_igmp_put_u32(b, group);
    if (ifg->cfg->version == 3) {
        if (free_bytes(b) < 4) {
            IGMP_ENC(igmp, label, "Mesg size < v3 Query Add. Header");
            return IGMP_ERR_GENERIC;
        }
        // The robustness field has three bits, so a value of 8 or more is sent as 0 rather than
        // spilling into the S flag at 0x08.
        uint8_t qrv = ifg->qrv_oper < 8 ? ifg->qrv_oper : 0;
        mcast4_igmp_put_u8(b, static_cast<uint8_t>((s_flag ? 0x08 : 0) | qrv));
        mcast4_igmp_put_u8(b, mcast4_igmp_float_code(ifg->qi_oper));
        mcast4_igmp_put_u16(b, nsrc);
        for (uint16_t i = 0; i < nsrc; i++) {
            if (free_bytes(b) < 4) {
                IGMP_ENC(igmp, label, "Mesg size < Min for Src Filed");
                return IGMP_ERR_GENERIC;
            }
            mcast4_igmp_put_u32(b, srcs[i]);
        }
    }
    // Back to the start of the body, ready for the header step. A v3 query with three sources
    // measures 4 + 4 + 12 = 20 bytes here and 24 once the header is added.
    b->start = begin;
    *out_len = b->end - begin;
    return 0;
}

int mcast4_igmp_encode_query_header(igif *ifg, uint32_t max_resp, uint32_t *len)
{
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->tx_buf;
    // Runs after mcast4_igmp_encode_query and moves start back over the headroom, so the type byte
    // becomes the first byte of the message. The length returned replaces the one from the body.
    if (b->start < 4) return IGMP_ERR_GENERIC;
    b->start -= 4;
    // The response time stays 0 in a v1 query, is stored as a plain byte for v2, and takes the
    // floating code for v3.
    uint8_t code = 0;
    if (ifg->cfg->version == 2)
        code = static_cast<uint8_t>(max_resp);
    else if (ifg->cfg->version >= 3)
        code = mcast4_igmp_float_code(max_resp);
    b->data[b->start] = IGMP_MSG_QUERY;
    b->data[b->start + 1] = code;
    // The sum covers header and body together, so it can only be taken once type, code and body
    // are all in place.
    uint16_t c = finish_checksum(b);
    *len = b->end - b->start;
    IGMP_ENC(igmp, "Enc Query Hdr", "%s Checksum=%u, MsgLen=%u",
             mcast4_igmp_msg_type_name(IGMP_MSG_QUERY), c, *len);
    return 0;
}

// ---- reports ----

int mcast4_igmp_encode_v12_report(mcast4_igmp_grec *grec, uint8_t type, uint32_t *out_len)
{
    mcast4_igmp_instance *igmp = grec->igif->instance;
    lib_msgbuf *b = igmp->tx_buf;
    // The reset discards whatever the buffer held, so a message must be written before the next
    // one is encoded.
    mcast4_igmp_buf_reset(b, IGMP_REPORT_HEADROOM);
    uint32_t begin = b->start;
    if (free_bytes(b) < 8) return IGMP_ERR_BUF_TOO_SHORT;
    mcast4_igmp_put_u8(b, type);
    mcast4_igmp_put_u8(b, 0);
    mcast4_igmp_put_u16(b, 0);
    mcast4_igmp_put_u32(b, grec->group);
    b->start = begin;
    uint16_t c = finish_checksum(b);
    *out_len = b->end - begin;
    IGMP_ENC(igmp, "Enc V1/V2 Report", "%s Checksum=%u, MsgLen=%u", mcast4_igmp_msg_type_name(type),
             c, *out_len);
    return 0;
}

int mcast4_igmp_encode_v3_grec(mcast4_igmp_grec *grec, uint32_t type, ptree *srcs, uint32_t *len,
                               igmp_v3_cursor *cursor, igif *target)
{
    // Appends one group record at start. It returns 0 when complete, IGMP_ERR_BUF_TOO_SHORT when
    // part of the sources fitted and the cursor marks the rest, IGMP_ERR_NO_SRC_ENC when the
    // record must wait for another packet, and IGMP_ERR_GRP_NOT_ENCODED when there is nothing to
    // tell this target.
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->tx_buf;
    const char *label = "Enc V3 Report GRec";
    // 12 bytes are the 8-byte record header plus one source. The same room is demanded of a record
    // that will end up without sources.
    if (free_bytes(b) < 12) {
        IGMP_ENC(igmp, label, "Msg size < Grp-Rec Header");
        return IGMP_ERR_NO_SRC_ENC;
    }
    uint32_t rec = b->start;
    // The header is skipped for now because the number of sources is known only after the walk.
    b->start += 8;
    if (b->end < b->start) b->end = b->start;
    bool current = false;
    // Without an explicit set, the group's own sources are used: tib_a in include state, tib_b in
    // exclude state.
    if (srcs == nullptr) {
        if (grec->state == IGMP_FSM_INCLUDE)
            srcs = grec->tib_a;
        else if (grec->state == IGMP_FSM_EXCLUDE)
            srcs = grec->tib_b;
        else
            return IGMP_ERR_DOOM;
        current = type == IGMP_V3_MODE_IS_INCLUDE || type == IGMP_V3_MODE_IS_EXCLUDE;
    }
    // A current-state record lists just the sources marked IGMP_SREC_REPORT, unless the general
    // report has set IGMP_GREC_ENCODING, which asks for all of them.
    bool only_reported = current && !(grec->flags & IGMP_GREC_ENCODING);
    bool l2 = mcast4_igmp_l2_svc_registered(igmp) && target != nullptr && ifg->members;
    uint16_t count = 0, left_out = 0;
    bool resume = cursor && cursor->in_source;
    int ret = 0;
    for (ptree_node *n = ptree_top(srcs); n; n = ptree_next(n)) {
        auto *s = static_cast<mcast4_igmp_srec *>(n->info);
        if (s == nullptr) continue;
        uint32_t a = key_addr(n);
        // Continues a split record. The cursor's source is the one that did not fit, so it is
        // itself included and only lower addresses are skipped. This relies on the tree being
        // walked in ascending address order.
        if (resume && ntohl(a) < ntohl(cursor->source)) continue;
        if (only_reported && !(s->flags & IGMP_SREC_REPORT)) continue;
        if (l2) {  // "Update IGR-ISR count": a source only the target holds is not reported
            int holders = 0;
            bool target_holds = false;
            for (list_node *m = ifg->members->head; m; m = m->next) {
                auto *mi = static_cast<igif *>(m->data);
                mcast4_igmp_grec *r = mcast4_igmp_igr_grec_lookup(mi, grec->group);
                // Members in another filter state don't count as holders, since their source lists
                // have a different meaning.
                if (r == nullptr || r->state != grec->state) continue;
                if (mcast4_igmp_srec_lookup(r, r->state == IGMP_FSM_INCLUDE ? 1 : 0, a)) {
                    holders++;
                    target_holds |= mi == target;
                }
            }
            if (holders == 1 && target_holds) {
                left_out++;
                continue;
            }
        }
        // With 20 bytes free at the start of a record, 8 go to the header and three sources fit.
        // At the fourth, an include-type record stops and puts that source in the cursor, while an
        // exclude-type record ends with ret still 0.
        if (free_bytes(b) < 4) {
            // an Exclude record is complete truncated
            if (type == IGMP_V3_MODE_IS_EXCLUDE || type == IGMP_V3_CHANGE_TO_EXCLUDE_MODE) break;
            if (cursor) {
                cursor->group = grec->group;
                cursor->source = a;
                cursor->in_source = 1;
            }
            IGMP_ENC(igmp, label, "Msg size < Src-Rec Field");
            ret = IGMP_ERR_BUF_TOO_SHORT;
            break;
        }
        mcast4_igmp_put_u32(b, a);
        // The mark is cleared once the source is in the packet, so a later current-state record
        // doesn't list it again.
        s->flags &= static_cast<uint16_t>(~IGMP_SREC_REPORT);
        count++;
    }
    if (ret == 0 && cursor) cursor->in_source = 0;
    // If every source was left out for this target, the record is withdrawn. An include record
    // with an empty list would otherwise be sent, and a change to include with no sources means
    // leaving the group.
    if (grec->state == IGMP_FSM_INCLUDE &&
        (type == IGMP_V3_MODE_IS_INCLUDE || type == IGMP_V3_CHANGE_TO_INCLUDE_MODE ||
         type == IGMP_V3_ALLOW_NEW_SOURCES) &&
        left_out && count == 0) {
        b->start = b->end = rec;
        return IGMP_ERR_GRP_NOT_ENCODED;
    }
    // Moving both start and end back to rec removes the reserved header, so the packet ends
    // cleanly after the previous record.
    if (count == 0 && ret == IGMP_ERR_BUF_TOO_SHORT) {  // not even one source fitted
        b->start = b->end = rec;
        return IGMP_ERR_NO_SRC_ENC;
    }
    b->data[rec] = static_cast<uint8_t>(type);
    b->data[rec + 1] = 0;
    mcast4_igmp_write_u16_at(b, rec + 2, count);
    memcpy(b->data + rec + 4, &grec->group, 4);
    // Adds to the caller's total rather than setting it, so the caller must initialise it.
    if (len) *len += b->start - rec;
    return ret;
}

int mcast4_igmp_encode_v3_report(igif *ifg, mcast4_igmp_grec *grec, ptree *srcs, uint32_t *out_len,
                                 igmp_v3_cursor *cursor, igif *target)
{
    // With a grec, encodes a single record for that group; without one, packs as many of the
    // interface's host groups as fit. On IGMP_ERR_BUF_TOO_SHORT from a split, the packet is
    // complete and sendable, and the same cursor must be passed again to get the rest.
    mcast4_igmp_instance *igmp = ifg->instance;
    lib_msgbuf *b = igmp->tx_buf;
    const char *label = "Enc V3 Report";
    mcast4_igmp_buf_reset(b, IGMP_REPORT_HEADROOM);
    uint32_t begin = b->start;
    if (free_bytes(b) < 8) {
        IGMP_ENC(igmp, label, "Msg size < v3 Report Hdr");
        return IGMP_ERR_BUF_TOO_SHORT;
    }
    // Room for the report header, which is filled in at the end once the number of records is
    // known.
    b->start += 8;
    b->end = b->start;
    uint16_t records = 0;
    int ret = 0;
    bool l2 = mcast4_igmp_l2_svc_registered(igmp);
    if (grec != nullptr) {
        if (l2 && target && target_holds_alone(grec, target)) {
            IGMP_ENC(igmp, label, "ZERO G-Recs were Encoded!");
            return IGMP_ERR_GENERIC;
        }
        // A pending report type decides the record type; otherwise the filter state is passed as
        // the type. The include and exclude state values must therefore stay equal to the matching
        // current-state record types.
        uint32_t type = igmp_rx_of(grec).report_type ? igmp_rx_of(grec).report_type : grec->state;
        uint32_t len = 0;
        int r = mcast4_igmp_encode_v3_grec(grec, type, srcs, &len, cursor, target);
        if (r == 0 || r == IGMP_ERR_BUF_TOO_SHORT) {
            records = 1;
            ret = r;
        }
    } else {
        for (ptree_node *n = ptree_top(ifg->host_groups); n; n = ptree_next(n)) {
            auto *g = static_cast<mcast4_igmp_grec *>(n->info);
            if (g == nullptr) continue;
            // Groups below the cursor are already sent. The cursor's own group is visited again,
            // because it was either cut or not started. A cursor group of 0 means the walk begins
            // at the first group.
            if (cursor && cursor->group && ntohl(g->group) < ntohl(cursor->group)) continue;
            // Include with no sources means no reception is wanted, so there is no current state
            // to report.
            if (g->state == IGMP_FSM_INCLUDE && g->count_a == 0) continue;
            if (l2 && target && target_holds_alone(g, target)) continue;
            // Set only around this call, so the record lists all the group's sources and not just
            // the marked ones.
            g->flags |= IGMP_GREC_ENCODING;
            uint32_t len = 0;
            int r = mcast4_igmp_encode_v3_grec(g, g->state, nullptr, &len, cursor, target);
            g->flags &= ~IGMP_GREC_ENCODING;
            if (r == 0) {
                records++;
                continue;
            }
            // A cut record is in the packet and counts; one that found no room was withdrawn and
            // does not. In the second case in_source is cleared, so the next packet starts this
            // group from its first source.
            if (r == IGMP_ERR_BUF_TOO_SHORT || r == IGMP_ERR_NO_SRC_ENC) {
                if (r == IGMP_ERR_BUF_TOO_SHORT) records++;
                if (cursor) {
                    cursor->group = g->group;
                    if (r == IGMP_ERR_NO_SRC_ENC) cursor->in_source = 0;
                }
                ret = IGMP_ERR_BUF_TOO_SHORT;
                break;
            }
            if (r == IGMP_ERR_GRP_NOT_ENCODED) continue;
            char t[16];
            IGMP_ENC(igmp, label, "%s G-Rec Encode Failed", igmp_addr_text(g->group, t));
        }
        // The walk is complete and the cursor is blank again, so another call with it would start
        // over. Callers must stop on 0.
        if (ret == 0 && cursor) *cursor = {};
    }
    // No record at all is reported as IGMP_ERR_GENERIC. For the general report this also serves as
    // the normal end when nothing is left for the target.
    if (records == 0) {
        IGMP_ENC(igmp, label, "ZERO G-Recs were Encoded!");
        return IGMP_ERR_GENERIC;
    }
    b->start = begin;
    b->data[begin] = IGMP_MSG_V3_REPORT;
    b->data[begin + 1] = 0;
    mcast4_igmp_write_u16_at(b, begin + 4, 0);
    mcast4_igmp_write_u16_at(b, begin + 6, records);
    uint16_t c = finish_checksum(b);
    *out_len = b->end - begin;
    IGMP_ENC(igmp, label, "%s Checksum=%u, MsgLen=%u",
             mcast4_igmp_msg_type_name(IGMP_MSG_V3_REPORT), c, *out_len);
    return ret;
}

// ---- host-side report senders ----

int mcast4_igmp_send_group_report(mcast4_igmp_grec *grec)
{
    // Sends the group's state or filter-mode change to every report target in that target's own
    // protocol version, then arms the next retransmission. One failing target doesn't keep the
    // others from being served.
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Group Report";
    int ret = 0;
    if (ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF) {
        // only the retransmission step
    } else if (ifg->oper & IGIF_OPER_HOST_FOLLOWS) {
        ret = mcast4_igmp_send_compat_report(grec);
    } else if (igmp_rx_of(grec).report_type > IGMP_V3_BLOCK_OLD_SOURCES) {
        return IGMP_ERR_DOOM;
    } else if (igmp_rx_of(grec).report_type != 0 &&
               igmp_rx(grec)->report_type != IGMP_V3_CHANGE_TO_INCLUDE_MODE &&
               igmp_rx(grec)->report_type != IGMP_V3_CHANGE_TO_EXCLUDE_MODE) {
        // Only 0 and the two filter-mode changes belong here; allow and block types go through
        // mcast4_igmp_send_grp_src_report. The mismatch is logged, nothing is sent, and the timer
        // step below still runs.
        if (igmp->debug & IGMP_DEBUG_ENCODE)
            zlog_notice(igmp->lib_globals, "[IGMP-ENCODE] %s%sInvalid Rexmit HRT(%u)!", label, ": ",
                        igmp_rx_of(grec).report_type);
    } else {
        std::vector<igif *> targets = report_targets(ifg, false);
        if (targets.empty()) IGMP_ENC(igmp, label, "HST-IF %s DS-IF NOT FOUND!", ifname(ifg));
        for (igif *t : targets) {
            if (t->oper & IGIF_OPER_COMPAT_V3) {
                int r = send_v3_reports(ifg, grec, nullptr, t, label);
                if (r < 0) ret = r;
                continue;
            }
            // Needed for v1 and v2 targets only, as the v3 encoder makes the same test itself.
            if (target_holds_alone(grec, t)) continue;
            bool v1 = t->oper & IGIF_OPER_COMPAT_V1;
            uint8_t type = v1 ? IGMP_MSG_V1_REPORT : IGMP_MSG_V2_REPORT;
            // A change to include with no sources is a leave. Version 1 has no leave message, so
            // such a target is skipped and its routers let the membership time out.
            if (igmp_rx_of(grec).report_type == IGMP_V3_CHANGE_TO_INCLUDE_MODE &&
                grec->count_a == 0) {
                if (v1) continue;
                type = IGMP_MSG_V2_LEAVE;
            }
            int r = send_v12_report(grec, t, type, label);
            if (r < 0) ret = r;
        }
    }
    // A count of 1 marks the last transmission, so no further timer is set. Any other value arms
    // the timer, even when nothing was sent above, and mcast4_igmp_grp_report_rexmit then counts
    // it down.
    if (igmp_rx_of(grec).grp_rexmit != 1)
        mcast4_igmp_timer_restart_ms(igmp->lib_globals, igmp_rx(grec)->t_join_report,
                                     THREAD_NAMED(mcast4_igmp_grp_report_rexmit), grec,
                                     ifg->cfg->lmqi);
    return ret;
}

int mcast4_igmp_send_grp_src_report(mcast4_igmp_grec *grec, ptree *srcs)
{
    // Reports added or blocked sources, with the report type in grec saying which of the two srcs
    // stands for. The early returns leave the retransmission timer alone, so a call that has
    // nothing to send does not keep the cycle going.
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Grp-Src Report";
    if ((ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF) || (ifg->oper & IGIF_OPER_HOST_FOLLOWS))
        return 0;
    if (igmp_rx_of(grec).report_type == 0) return 0;
    if (igmp_rx_of(grec).report_type > IGMP_V3_BLOCK_OLD_SOURCES) return IGMP_ERR_DOOM;
    // Together with the test above, this leaves only the allow and block types, and it relies on
    // those two being the highest record type values.
    if (igmp_rx_of(grec).report_type < IGMP_V3_ALLOW_NEW_SOURCES) {
        if (igmp->debug & IGMP_DEBUG_ENCODE)
            zlog_notice(igmp->lib_globals, "[IGMP-ENCODE] %s%sInvalid Rexmit HRT(%u)!", label, ": ",
                        igmp_rx_of(grec).report_type);
        return 0;
    }
    if (mcast4_igmp_tree_empty(srcs)) return 0;
    int ret = 0;
    // Proxy-service members of a VLAN record are not served here, unlike in the group report.
    std::vector<igif *> targets = report_targets(ifg, true);
    if (targets.empty()) IGMP_ENC(igmp, label, "HST-IF %s DS-IF NOT FOUND!", ifname(ifg));
    for (igif *t : targets) {
        int r;
        if (t->oper & IGIF_OPER_COMPAT_V3) {
            r = send_v3_reports(ifg, grec, srcs, t, label);
        } else {
            if (target_holds_alone(grec, t)) continue;
            // Versions 1 and 2 can't name sources, so these targets get a plain report for the
            // whole group, whichever change is pending.
            r = send_v12_report(
                grec, t, (t->oper & IGIF_OPER_COMPAT_V1) ? IGMP_MSG_V1_REPORT : IGMP_MSG_V2_REPORT,
                label);
        }
        if (r < 0) ret = r;
    }
    // Uses its own timer and counter, separate from those of the group report, so both
    // retransmissions can run for one group at the same time.
    if (igmp_rx_of(grec).grp_src_rexmit != 1)
        mcast4_igmp_timer_restart_ms(igmp->lib_globals, igmp_rx(grec)->t_grp_src_query,
                                     THREAD_NAMED(mcast4_igmp_grp_src_report_rexmit), grec,
                                     ifg->cfg->lmqi);
    return ret;
}

// The report owed to router ports after an older-version report (dormant: nothing sets 0x10000).
int mcast4_igmp_send_compat_report(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    const char *label = "Send Group Report: snooping";
    IGMP_ENC(igmp, label, "called %d", igmp_rx_of(grec).grp_rexmit);
    if (ifg->cfg->config & IGIF_CONF_REPORT_SUPPRESS_OFF) return 0;
    // The leave mark has meaning only together with the compat mark, so when nothing is owed both
    // are cleared as a pair.
    constexpr uint32_t owed = IGMP_GREC_COMPAT_OWED | IGMP_GREC_LEAVE_OWED;
    if (!(grec->flags & IGMP_GREC_COMPAT_OWED)) {
        IGMP_ENC(igmp, label, "COMPAT MODE CHANGE flag is not set.");
        grec->flags &= ~owed;
        return 0;
    }
    if (grec->flags & IGMP_GREC_V3) IGMP_ENC(igmp, label, "ERROR COMPAT MODE is V3 ");
    uint8_t type;
    // A leave takes precedence over the version flags, and v1 over v2 when both are set.
    if (grec->flags & IGMP_GREC_LEAVE_OWED)
        type = IGMP_MSG_V2_LEAVE;
    else if (grec->flags & IGMP_GREC_V1)
        type = IGMP_MSG_V1_REPORT;
    else if (grec->flags & IGMP_GREC_V2)
        type = IGMP_MSG_V2_REPORT;
    else {
        grec->flags &= ~owed;
        return 0;
    }
    int ret = 0;
    for (igif *m : router_members(ifg)) {
        // Router ports that hold the group themselves are passed over.
        if (mcast4_igmp_igr_grec_lookup(m, grec->group)) continue;
        int r = send_v12_report(grec, m, type, label);
        if (r < 0) ret = r;
    }
    // Read before the flag is cleared, because it decides what stays owed. A leave goes out once
    // and settles everything, while an ordinary report stays owed until the retransmission count
    // reaches 1.
    bool had_leave = grec->flags & IGMP_GREC_LEAVE_OWED;
    grec->flags &= ~IGMP_GREC_LEAVE_OWED;
    if (had_leave || igmp_rx_of(grec).grp_rexmit == 1) grec->flags &= ~owed;
    return ret;
}

int mcast4_igmp_grp_report_rexmit(thread *t)
{
    const char *label = "Grp Report Rexmit";
    mcast4_igmp_grec *grec =
        mcast4_igmp_rexmit_expired(t, &mcast4_igmp_grec_rx::t_join_report, label, true);
    igif *ifg = grec->igif;
    mcast4_igmp_instance *igmp = ifg->instance;
    // A countdown result of 0 ends the cycle without a send.
    if (mcast4_igmp_rexmit_countdown(&igmp_rx(grec)->grp_rexmit) == 0) return 0;
    // The type follows the state at the moment of expiry, so if the filter mode changed since the
    // last transmission, the new mode is announced.
    igmp_rx(grec)->report_type = grec->state == IGMP_FSM_INCLUDE ? IGMP_V3_CHANGE_TO_INCLUDE_MODE
                                                                 : IGMP_V3_CHANGE_TO_EXCLUDE_MODE;
    // When the host side follows and no compat report is owed, the send is skipped. The timer is
    // re-armed inside the send, so skipping it also ends the cycle.
    if (!((ifg->oper & IGIF_OPER_HOST_FOLLOWS) && !(grec->flags & IGMP_GREC_COMPAT_OWED))) {
        int r = mcast4_igmp_send_group_report(grec);
        if (r < 0)
            IGMP_ALWAYS(zlog_warning, igmp, "[IGMP-EVENTS]", label,
                        "Group Report Rexmit failed(%d)", r);
    }
    // An empty include record is kept until its last leave has gone out and is deleted here. This
    // must stay the final step, as grec can't be used afterwards.
    if (igmp_rx_of(grec).grp_rexmit == 1 && grec->state == IGMP_FSM_INCLUDE && grec->count_a == 0)
        mcast4_igmp_grec_delete(grec);
    return 0;
}

int mcast4_igmp_grp_src_report_rexmit(thread *t)
{
    const char *label = "Grp-Src Report Rexmit";
    mcast4_igmp_grec *grec =
        mcast4_igmp_rexmit_expired(t, &mcast4_igmp_grec_rx::t_grp_src_query, label, false);
    mcast4_igmp_instance *igmp = grec->igif->instance;
    // At 1 or below the retransmissions are done, so the source sets kept for them are released.
    if (mcast4_igmp_rexmit_countdown(&igmp_rx(grec)->grp_src_rexmit) <= 1) {
        if (igmp_rx_of(grec).rexmit_tib[0] || igmp_rx_of(grec).rexmit_tib[1] ||
            igmp_rx_of(grec).rexmit_tib[2])
            rexmit_tib_delete(grec);
        return 0;
    }
    // The sender reads the report type from grec, so it is set for each set in turn and put back
    // afterwards. The first set goes out under the type that was pending, the second as allow and
    // the third as block.
    uint32_t pending = igmp_rx_of(grec).report_type;
    const uint32_t types[3] = {pending, IGMP_V3_ALLOW_NEW_SOURCES, IGMP_V3_BLOCK_OLD_SOURCES};
    for (int i = 0; i < 3; i++) {
        if (igmp_rx_of(grec).rexmit_tib[i] == nullptr) continue;
        igmp_rx(grec)->report_type = types[i];
        int r = mcast4_igmp_send_grp_src_report(grec, igmp_rx_of(grec).rexmit_tib[i]);
        if (r < 0 && (igmp->debug & IGMP_DEBUG_EVENTS))
            zlog_notice(igmp->lib_globals,
                        "[IGMP-EVENTS] %s%sGroup-Source Report Rexmit failed(%d)", label, ": ", r);
    }
    igmp_rx(grec)->report_type = pending;
    return 0;
}

// ---- the general report's senders ----

int mcast4_igmp_send_v12_report(igif *target, mcast4_igmp_grec *grec, uint8_t type,
                                const uint32_t *source)
{
    // Returns the size of the last successful write, 0 if no target was written to, or the last
    // write error. An error is not overwritten by a later success. An encoding failure ends the
    // whole call at once.
    if (target == nullptr || target->instance == nullptr || grec == nullptr ||
        grec->igif == nullptr)
        return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = target->instance;
    const char *label = "Send Gen Report";
    capacity_cut cut(igmp->tx_buf);
    int ret = 0;
    for (igif *t : general_targets(target)) {
        if (target_holds_alone(grec, t)) continue;
        uint32_t len = 0;
        // The message is encoded anew for each target, which also resets the buffer and gives the
        // IP header its headroom again.
        int r = mcast4_igmp_encode_v12_report(grec, type, &len);
        if (r < 0) return r;
        uint32_t dst = grec->group;
        int w = mcast4_igmp_write(t, source, &dst, len);
        IGMP_ENC(igmp, label, "Sent Grp-Report on %s, ret=%d", ifname(t), w);
        if (w < 0)
            ret = w;
        else if (ret >= 0)
            ret = w;
    }
    return ret;
}

int mcast4_igmp_send_v3_general_report(igif *target, const uint32_t *source)
{
    // Returns 0 or the last error, not a byte count.
    if (target == nullptr || target->instance == nullptr) return IGMP_ERR_MALFORMED_ARG;
    mcast4_igmp_instance *igmp = target->instance;
    const char *label = "Send Gen Report";
    capacity_cut cut(igmp->tx_buf);
    uint32_t v3routers = igmp->v3routers;
    int ret = 0;
    for (igif *t : general_targets(target)) {
        // Every target starts with a fresh cursor, because the sources and groups left out depend
        // on the target and the packets may split at different places.
        igmp_v3_cursor cur{};
        // Each round either ends or moves the cursor past what it wrote.
        for (int guard = 0; guard < 65536; guard++) {
            uint32_t len = 0;
            // The groups are taken from the reporting interface, while t only decides what is left
            // out and where the packet goes. For a VLAN record, all its router ports are thus told
            // about the VLAN's groups.
            int r = mcast4_igmp_encode_v3_report(target, nullptr, nullptr, &len, &cur, t);
            if (r == IGMP_ERR_GENERIC) break;  // nothing (left) to report
            if (r < 0 && r != IGMP_ERR_BUF_TOO_SHORT) {
                ret = r;
                break;
            }
            int w = mcast4_igmp_write(t, source, &v3routers, len);
            IGMP_ENC(igmp, label, "Sent General Report on %s, ret=%d", ifname(t), w);
            if (w < 0) ret = w;
            if (r == 0) break;
        }
    }
    return ret;
}
