/* Packet debugging: /proc/dpl/helper/{debugMask,stats}, the filters and switches set by the
 * data-plane process, the entry points and printers. Printers read only bytes inside the
 * frame: a cut network header gives no line, a cut transport header the brief line. Each call
 * formats into a line buffer of its own, so concurrent printers share nothing. */
#include "dpl_kmod/dpl_helper_debug.h"

#include "dpl_kmod/dpl_knet_fib.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_rd.h"

#define DPL_ETHERTYPE_IP 0x0800
#define DPL_ETHERTYPE_ARP 0x0806
#define DPL_ETHERTYPE_VLAN 0x8100
#define DPL_ETHERTYPE_IPV6 0x86dd
#define DPL_IP_HLEN 20 /* the transport header is taken this far behind the IP header */
#define DPL_IPV6_HLEN 40
/* An 8-byte ARP header plus two pairs of 6-byte MAC and 4-byte IPv4 address: 8 + 2 * 10 = 28.
   dpl_print_arp_packet reads up to byte 27 and relies on this check alone. */
#define DPL_ARP_LEN 28

/* The mask as last written. The five switches below are derived from it, so change it through
   dpl_helper_set_mask or they stop agreeing with what debugMask shows. */
uint32_t helperDebugMask;
int debug_rx, debug_rx_verbose, debug_prm_test, debug_tx, debug_tx_verbose;
/* Private to this file and published through the pointer below; the stats handlers and the reset
   at load all go through that pointer. */
static struct dpl_helper_pkt_master dpl_helper_pkt_master;
struct dpl_helper_pkt_master *p_dpl_helper_pkt_master = &dpl_helper_pkt_master;
/* The live IPv4 filter. An address, source, destination or protocol value counts only while its
   bit is set in debugflags, so a record holding just the enable bit matches every IPv4 packet. */
struct dpl_debug_ip_parameters debugparam;
struct dpl_debug_ipv6_parameters debugv6param;
struct dpl_debug_arp_parameters debug_arp_param;
int flag_enable_pkt_debug, flag_enable_v6_pkt_debug, flag_enable_arp_pkt_debug;
int flag_enable_l2_debug;
uint32_t debug_l2_param;

/* NULL while no helper folder exists; dpl_helper_debug_deinit uses this to tell whether there is
   anything to remove. */
static ks_proc *dpl_helper_dir;

/* ---- /proc/dpl/helper ---- */

unsigned long long dpl_helper_str_to_value(const char *text)
{
    unsigned long long v = 0;
    int i, d;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    /* Only a lower-case x marks hexadecimal. "0X10" goes to the decimal loop, which stops at the X
       and gives 0. On an empty string the first test fails, so text[1] is not read. */
    if (text[0] == '0' && text[1] == 'x') {
        /* Eight digits fill 32 bits; a ninth is ignored, so "0x123456789" gives 0x12345678 and
           never exceeds what the mask can hold. */
        for (i = 0, text += 2; i < 8; i++, text++) {
            if (*text >= '0' && *text <= '9')
                d = *text - '0';
            else if (*text >= 'a' && *text <= 'f')
                d = *text - 'a' + 10;
            else if (*text >= 'A' && *text <= 'F')
                d = *text - 'A' + 10;
            else
                break;
            /* Each digit moves the earlier ones up by four bits: "0x1f" gives 1, then 1 << 4 | 15
               = 31. */
            v = v << 4 | (unsigned long long)d;
        }
        return v;
    }
    /* Ten digits reach at most 9999999999, which is beyond 32 bits but far inside 64, so the sum
       cannot wrap. "4294967296" comes back unchanged for the caller to refuse, "12ab" gives 12 and
       "-1" gives 0. */
    for (i = 0; i < 10 && text[i] >= '0' && text[i] <= '9'; i++)
        v = v * 10 + (unsigned long long)(text[i] - '0');
    return v;
}

/* Replaces the whole mask and reduces each switch to 0 or 1. For example 0x40400 turns on debug_rx
   (0x400) and debug_tx (0x40000) and turns the other three off, whatever they were before. */
static void dpl_helper_set_mask(uint32_t v)
{
    helperDebugMask = v;
    debug_rx = (v & DPL_DEBUG_RX) != 0;
    debug_rx_verbose = (v & DPL_DEBUG_RX_VERBOSE) != 0;
    debug_prm_test = (v & DPL_DEBUG_PRM_TEST) != 0;
    debug_tx = (v & DPL_DEBUG_TX) != 0;
    debug_tx_verbose = (v & DPL_DEBUG_TX_VERBOSE) != 0;
}

/* Prints the stored mask and not the switches, so bits that drive no switch are still shown as
   written. */
static int dpl_helper_debugmask_show(char *buf, size_t size)
{
    return snprintf(
        buf, size,
        "helper debugMask = 0x%08x\n"
        "Mask bit: Misc: <31 ~ 24>  TX : <23 ~ 16>   RX : <15 ~ 8>  General : <7 ~ 0>\n",
        helperDebugMask);
}

/* A NUL-terminated copy of what is examined of a write; 0 or -EFAULT. */
static int dpl_helper_copy_in(char *text, const char *ubuf, size_t len)
{
    /* At most 64 bytes are taken, and the terminator then lands at text[64]. The caller's buffer
       must therefore hold DPL_PROC_HELPER_WRITE_MAX + 1 bytes. */
    size_t n = len < DPL_PROC_HELPER_WRITE_MAX ? len : DPL_PROC_HELPER_WRITE_MAX;
    if (ks_copy_from_user(text, ubuf, n) < 0) return -EFAULT;
    text[n] = 0;
    return 0;
}

/* Parses the copied text and installs it as the new mask. Text without a readable number parses as
   0 and so clears the mask and all five switches. */
static long dpl_helper_debugmask_write(const char *ubuf, size_t len)
{
    char text[DPL_PROC_HELPER_WRITE_MAX + 1];
    unsigned long long v;
    if (dpl_helper_copy_in(text, ubuf, len) < 0) return -EFAULT;
    v = dpl_helper_str_to_value(text);
    /* Tested before the cast: cut to 32 bits, 4294967296 would become 0 and silently clear the
       mask instead of being refused. */
    if (v > 0xffffffffull) return -EINVAL;
    dpl_helper_set_mask((uint32_t)v);
    /* Reports the whole write as consumed even when only the first 64 bytes were examined; a
       smaller count would invite the writer to send the rest, which would be parsed as a new
       value. */
    return (long)len;
}

/* Formats the record on each read. Lost packets and all transmit figures are the sums of the two
   array entries, so the output does not tell the channels apart. */
static int dpl_helper_stats_show(char *buf, size_t size)
{
    const struct dpl_helper_pkt_master *m = p_dpl_helper_pkt_master;
    return snprintf(buf, size,
                    "Receive Stats:-\n pkts received %ld\nReceive Errors:-\n pkts lost %ld\n"
                    " pkts dropped (Error) %ld\n pkts dropped (congestion) %ld\n"
                    "Transmit Stats:-\n tx requests %ld\n tx packets transmitted %ld\n"
                    "Transmit Errors:-\n NULL pkts %ld\n pkts dropped %ld\n",
                    m->rx_received, m->rx_lost[0] + m->rx_lost[1], m->rx_dropped_error,
                    m->rx_dropped_congestion, m->tx[0].requests + m->tx[1].requests,
                    m->tx[0].transmitted + m->tx[1].transmitted,
                    m->tx[0].null_pkts + m->tx[1].null_pkts, m->tx[0].dropped + m->tx[1].dropped);
}

static long dpl_helper_stats_write(const char *ubuf, size_t len)
{
    char text[DPL_PROC_HELPER_WRITE_MAX + 1];
    if (dpl_helper_copy_in(text, ubuf, len) < 0) return -EFAULT;
    /* The word may stand anywhere in the examined bytes, so the newline that echo adds does no
       harm. Other text is accepted and changes nothing. */
    if (strstr(text, "clear")) memset(p_dpl_helper_pkt_master, 0, sizeof(*p_dpl_helper_pkt_master));
    return (long)len;
}

/* Resets the filters and counters, then builds the proc folder. Proc failures are only logged and
   the result is 0 either way, so a caller cannot learn from it whether the files exist; the filter
   setters do not depend on them. */
int dpl_helper_debug_init(ks_proc *dpl_dir)
{
    /* As a fresh load finds them (the user-space build loads more than once). */
    memset(&debugparam, 0, sizeof(debugparam));
    memset(&debugv6param, 0, sizeof(debugv6param));
    memset(p_dpl_helper_pkt_master, 0, sizeof(*p_dpl_helper_pkt_master));
    flag_enable_pkt_debug = flag_enable_v6_pkt_debug = flag_enable_arp_pkt_debug = 0;
    flag_enable_l2_debug = 0;
    debug_l2_param = 0;
    dpl_helper_dir = ks_proc_mkdir(DPL_PROC_HELPER_DIR, dpl_dir);
    if (!dpl_helper_dir) {
        ks_klog(KS_KLOG_ERR, "FAILED to create helper proc dir %s\n", "dpl/" DPL_PROC_HELPER_DIR);
        return 0;
    }
    /* The stats file is tried only once debugMask exists, so one message at most reports a
       failure. Whatever was created before it stays in place. */
    if (!ks_proc_create(DPL_PROC_DEBUGMASK, DPL_PROC_HELPER_MODE, dpl_helper_dir,
                        dpl_helper_debugmask_show, dpl_helper_debugmask_write)) {
        ks_klog(KS_KLOG_ERR, "FAILED to create pkt debug proc file %s\n", DPL_PROC_DEBUGMASK);
    } else if (!ks_proc_create(DPL_PROC_STATS, DPL_PROC_HELPER_MODE, dpl_helper_dir,
                               dpl_helper_stats_show, dpl_helper_stats_write)) {
        ks_klog(KS_KLOG_ERR, "FAILED to create pkt stats proc file %s\n", DPL_PROC_STATS);
    } else {
        ks_klog(KS_KLOG_DEBUG, "Registered helper proc files successfully\n");
    }
    /* Bit 0 belongs to none of the five switches, the lowest of which is 0x400, so debugging
       starts with all of them off. */
    dpl_helper_set_mask(1);
    return 0;
}

/* Takes the same parent folder that was given to dpl_helper_debug_init, because the helper folder
   is removed by name from it. The two files go first, while the folder that holds them still
   exists. */
void dpl_helper_debug_deinit(ks_proc *dpl_dir)
{
    if (!dpl_helper_dir) return;
    ks_proc_remove(DPL_PROC_STATS, dpl_helper_dir);
    ks_proc_remove(DPL_PROC_DEBUGMASK, dpl_helper_dir);
    ks_proc_remove(DPL_PROC_HELPER_DIR, dpl_dir);
    /* Makes a second call return at the check above instead of using a removed folder. */
    dpl_helper_dir = NULL;
}

/* ---- Filter setters ---- */

int dpl_msg_helper_debug_ip_packet_set_unset(const uint8_t *body, uint32_t len)
{
    struct dpl_rd r;
    uint32_t flags, proto, mask, alen, slen, dlen;
    uint8_t a[4], s[4], d[4];

    /* Three words, three 4-byte addresses and three prefix lengths make 12 + 12 + 12 = 36 bytes.
       This one check covers all the reads below; bytes beyond the layout are ignored. */
    if (len < DPL_DEBUG_IP_BODY) return -1;
    dpl_rd_init(&r, body, len);
    /* All fields are read in body order whatever the flags say, since each read moves the cursor
       to the next field. The flags decide only which values are kept. */
    flags = dpl_rd_h32(&r);
    proto = dpl_rd_h32(&r);
    mask = dpl_rd_h32(&r);
    dpl_rd_bytes(&r, a, 4);
    dpl_rd_bytes(&r, s, 4);
    dpl_rd_bytes(&r, d, 4);
    alen = dpl_rd_h32(&r);
    slen = dpl_rd_h32(&r);
    dlen = dpl_rd_h32(&r);
    /* An enable message replaces the filter and does not add to it: enabling with a source and
       later with a destination leaves only the destination test. */
    if (flags & DPL_DEBUG_ENABLE) {
        memset(&debugparam, 0, sizeof(debugparam));
        flag_enable_pkt_debug = 1;
        dpl_enable_debug_log(DPL_LOG_IP_PKT);
        debugparam.debugflags = DPL_DEBUG_ENABLE;
        if (flags & DPL_DEBUG_ADDRESS) {
            memcpy(debugparam.address, a, 4);
            debugparam.address_mask = alen;
            debugparam.mask = mask;
        }
        if (flags & DPL_DEBUG_SOURCE) {
            memcpy(debugparam.source, s, 4);
            debugparam.source_mask = slen;
            debugparam.mask = mask;
        }
        if (flags & DPL_DEBUG_DEST) {
            memcpy(debugparam.dest, d, 4);
            debugparam.dest_mask = dlen;
            debugparam.mask = mask;
        }
        if (flags & DPL_DEBUG_PROTO) debugparam.proto = proto;
        /* Keeps only the known bits. With flags 0x55, the address-to-protocol bits give 0x14, and
           together with the enable bit set above debugflags becomes 0x15; the unknown 0x40 is
           dropped. */
        debugparam.debugflags |= flags & (DPL_DEBUG_ADDRESS | DPL_DEBUG_SOURCE | DPL_DEBUG_DEST |
                                          DPL_DEBUG_PROTO | DPL_DEBUG_DETAIL);
        return 0;
    }
    /* Without the enable bit, the flags name the criteria to take away. From 0x15, a message with
       0x04 leaves 0x11: the source is no longer tested, and its stale bytes do not matter because
       the bit is gone. */
    debugparam.debugflags &= ~(flags & (DPL_DEBUG_ADDRESS | DPL_DEBUG_SOURCE | DPL_DEBUG_DEST |
                                        DPL_DEBUG_PROTO | DPL_DEBUG_DETAIL));
    if (flags & DPL_DEBUG_PROTO) debugparam.proto = proto;
    /* Taking away the last criterion ends IPv4 debugging instead of widening it to all packets:
       0x05 less 0x04 leaves 0x01, so all is cleared. Printing every packet takes an enable message
       that carries no criterion. Flags of 0 switch off at once, whatever is set. */
    if (flags == 0 || debugparam.debugflags == DPL_DEBUG_ENABLE) {
        memset(&debugparam, 0, sizeof(debugparam));
        flag_enable_pkt_debug = 0;
        dpl_disable_debug_log(DPL_LOG_IP_PKT);
    }
    return 0;
}

int dpl_msg_helper_debug_ipv6_packet_set_unset(const uint8_t *body, uint32_t len)
{
    struct dpl_rd r;
    uint32_t flags, proto, mask, plen, slen, dlen;
    uint8_t family, p[16], s[16], d[16];

    /* The layout adds up to 4 + 1 + 3 + 4 + 4 + 48 + 12 = 76 bytes, the 48 being three addresses
       of 16. */
    if (len < DPL_DEBUG_IPV6_BODY) return -1;
    dpl_rd_init(&r, body, len);
    flags = dpl_rd_h32(&r);
    family = dpl_rd_u8(&r);
    /* Passes over the three bytes after the family, so that the protocol is read from offset 8. */
    dpl_rd_skip(&r, 3);
    proto = dpl_rd_h32(&r);
    mask = dpl_rd_h32(&r);
    dpl_rd_bytes(&r, p, 16);
    dpl_rd_bytes(&r, s, 16);
    dpl_rd_bytes(&r, d, 16);
    plen = dpl_rd_h32(&r);
    slen = dpl_rd_h32(&r);
    dlen = dpl_rd_h32(&r);
    /* Replaces the filter as the IPv4 setter does, but with a record, a switch and a log module of
       its own, so either family can be traced without the other. */
    if (flags & DPL_DEBUG_ENABLE) {
        memset(&debugv6param, 0, sizeof(debugv6param));
        flag_enable_v6_pkt_debug = 1;
        dpl_enable_debug_log(DPL_LOG_IPV6_PKT);
        debugv6param.debug_v6_flags = DPL_DEBUG_ENABLE;
        debugv6param.family = family;
        if (flags & DPL_DEBUG_ADDRESS) {
            memcpy(debugv6param.prefix_v6, p, 16);
            debugv6param.prefix_v6_mask = plen;
        }
        if (flags & DPL_DEBUG_SOURCE) {
            memcpy(debugv6param.source_v6, s, 16);
            debugv6param.source_v6_mask = slen;
            debugv6param.mask = mask;
        }
        if (flags & DPL_DEBUG_DEST) {
            memcpy(debugv6param.dest_v6, d, 16);
            debugv6param.dest_v6_mask = dlen;
            debugv6param.mask = mask;
        }
        if (flags & DPL_DEBUG_PROTO) debugv6param.proto = proto;
        debugv6param.debug_v6_flags |=
            flags & (DPL_DEBUG_ADDRESS | DPL_DEBUG_SOURCE | DPL_DEBUG_DEST | DPL_DEBUG_PROTO |
                     DPL_DEBUG_DETAIL);
        return 0;
    }
    /* From 0x23, a message with 0x20 leaves 0x03 and printing goes on for the address alone. A
       further message with 0x02 leaves 0x01, which the test below treats as the end of IPv6
       debugging. */
    debugv6param.debug_v6_flags &= ~(flags & (DPL_DEBUG_ADDRESS | DPL_DEBUG_SOURCE |
                                              DPL_DEBUG_DEST | DPL_DEBUG_PROTO | DPL_DEBUG_DETAIL));
    if (flags & DPL_DEBUG_PROTO) debugv6param.proto = proto;
    if (flags == 0 || debugv6param.debug_v6_flags == DPL_DEBUG_ENABLE) {
        memset(&debugv6param, 0, sizeof(debugv6param));
        flag_enable_v6_pkt_debug = 0;
        dpl_disable_debug_log(DPL_LOG_IPV6_PKT);
    }
    return 0;
}

int dpl_msg_helper_debug_l2_packet_set_unset(const uint8_t *body, uint32_t len)
{
    uint32_t flags;
    if (len < DPL_DEBUG_FLAGS_BODY) return -1;
    /* Copied rather than read through a cast pointer, since body is a byte pointer and need not be
       aligned for a 32-bit access. */
    memcpy(&flags, body, 4);
    if (flags & 1) {
        flag_enable_l2_debug = 1;
        /* Bits add up over successive enables: 0x03 followed by 0x05 leaves 0x07. Only a message
           without bit 0 brings the value back to 0. */
        debug_l2_param |= flags;
        dpl_enable_debug_log(DPL_LOG_L2_PKT);
    } else {
        flag_enable_l2_debug = 0;
        debug_l2_param = 0;
        dpl_disable_debug_log(DPL_LOG_L2_PKT);
    }
    return 0;
}

int dpl_msg_helper_debug_arp_packet_set_unset(const uint8_t *body, uint32_t len)
{
    uint32_t flags;
    if (len < DPL_DEBUG_FLAGS_BODY) return -1;
    memcpy(&flags, body, 4);
    /* Bit 0 alone decides; a message with flags 0x02 switches ARP debugging off. */
    flag_enable_arp_pkt_debug = (int)(flags & 1);
    if (flag_enable_arp_pkt_debug)
        dpl_enable_debug_log(DPL_LOG_ARP_PKT);
    else
        dpl_disable_debug_log(DPL_LOG_ARP_PKT);
    return 0;
}

/* ---- Printers ---- */

static uint16_t dpl_be16(const uint8_t *p)
{
    /* Reads byte by byte, so neither alignment nor host byte order matters. Network headers here
       start 14 or 18 bytes into a frame and are often unaligned. The bytes 08 00 give 0x0800. */
    return (uint16_t)(p[0] << 8 | p[1]);
}

static uint32_t dpl_be32(const uint8_t *p)
{
    /* The casts come before the shifts because a byte is promoted to signed int, and one of 0x80
       or more shifted by 24 would overflow it. */
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The line goes as text, never as a format; nothing while no packet log is on. */
static void dpl_helper_emit(int module, int level, const char *line)
{
    if (pkt_log_info > 0) dpl_pkt_log(module, level, "%s", line);
}

/* The first len bits equal; a length beyond the address compares all of it. */
static int dpl_prefix_bits_equal(const uint8_t *a, const uint8_t *b, uint32_t len, uint32_t max)
{
    uint32_t i;
    if (len > max) len = max;
    /* Compares the whole bytes first and leaves i at the byte that holds any remaining bits. For a
       length of 20 that is bytes 0 and 1, then i = 2 with 4 bits to go. */
    for (i = 0; i < len / 8; i++)
        if (a[i] != b[i]) return 0;
    /* The remainder is tested first because for a full-length prefix, such as 32 bits of IPv4, i
       is already one past the address. A length of 0 compares nothing and matches every address. */
    return len % 8 == 0 || ((a[i] ^ b[i]) & maskbit[len % 8]) == 0;
}

/* Nonzero means a match, the reverse of memcmp, which is why the filters negate the result. */
static int _dpl_ipv4_prefix_compare(const uint8_t *prefix, uint32_t len, const uint8_t *addr)
{
    return dpl_prefix_bits_equal(prefix, addr, len, 32);
}

static int _dpl_ipv6_prefix_compare(const uint8_t *prefix, uint32_t len, const uint8_t *addr)
{
    return dpl_prefix_bits_equal(prefix, addr, len, 128);
}

static const char *dpl_dir_text(int direction)
{
    return direction ? "Send" : "Rcvd";
}

/* The brief line's common head and the IP values, shared by the IPv4 printers. */
struct dpl_ip_view {
    /* The name and dir pointers are borrowed, as is l4 below, so a view must not outlive the
       printer call that fills it. */
    const char *name;
    const char *dir;
    char src[16], dst[16];
    int proto, ip_len, id, ttl;
    /* Points into the frame, with l4_len bytes behind it, possibly none. The detail printers do
       not check this themselves; dpl_l4_need must have been satisfied first. */
    const uint8_t *l4;
    uint32_t l4_len;
};

/* Like the other formatters, assumes that line holds DPL_DEBUG_LINE bytes, as the pointer does not
   carry its size. Longer text is cut and still terminated. */
static void dpl_print_ip_brief(char *line, const struct dpl_ip_view *v)
{
    snprintf(line, DPL_DEBUG_LINE,
             "%s packet on %s, source=%s, destination=%s, proto=%d, ip_len=%d, id=%d, ttl=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, v->ip_len, v->id, v->ttl);
}

/* Reads up to byte 17, the end of the checksum. Sequence and acknowledgement numbers are printed
   signed, so 0xffffffff shows as -1. The offset is the upper half of byte 12 and counts 32-bit
   words: 0x50 prints 5, a 20-byte header. */
static void dpl_print_ip_tcp_detail(char *line, const struct dpl_ip_view *v)
{
    const uint8_t *t = v->l4;
    snprintf(line, DPL_DEBUG_LINE,
             "%s TCP packet on %s, source=%s, destination=%s, proto=%d, source port=%d, "
             "destination port=%d, seq=%d, ack=%d, off=%d, chksum=%d, ip_len=%d, id=%d, ttl=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, dpl_be16(t), dpl_be16(t + 2),
             (int)dpl_be32(t + 4), (int)dpl_be32(t + 8), t[12] >> 4, dpl_be16(t + 16), v->ip_len,
             v->id, v->ttl);
}

/* Takes only the two ports from the UDP header, so four bytes of it are enough. */
static void dpl_print_ip_udp_detail(char *line, const struct dpl_ip_view *v)
{
    snprintf(line, DPL_DEBUG_LINE,
             "%s UDP packet on %s, source=%s, destination=%s, proto=%d, source port=%d, "
             "destination port =%d, ip_len=%d, id=%d, ttl=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, dpl_be16(v->l4), dpl_be16(v->l4 + 2),
             v->ip_len, v->id, v->ttl);
}

static void dpl_print_ip_icmp_detail(char *line, const struct dpl_ip_view *v, int direction)
{
    int type = v->l4[0];
    /* Only an echo request going out (8) or an echo reply coming in (0) gets the sequence number.
       A request that arrives, or a reply that is sent, takes the general line with its type. */
    if ((direction && type == 8) || (!direction && type == 0))
        snprintf(line, DPL_DEBUG_LINE,
                 "%s packet on %s, source=%s, destination=%s, proto=%d, ip_len=%d, id=%d, "
                 "ttl=%d\nicmp_seq=%d\n",
                 direction ? "Send ICMP echo request" : "Rcvd ICMP echo response", v->name, v->src,
                 v->dst, v->proto, v->ip_len, v->id, v->ttl, dpl_be16(v->l4 + 6));
    else
        snprintf(line, DPL_DEBUG_LINE,
                 "%s ICMP packet on %s, source=%s, destination=%s, proto=%d, ip_len=%d, id=%d, "
                 "ttl=%d\nicmp_type=%d\n",
                 v->dir, v->name, v->src, v->dst, v->proto, v->ip_len, v->id, v->ttl, type);
}

static void dpl_print_ip_ospf_detail(char *line, const struct dpl_ip_view *v)
{
    const uint8_t *o = v->l4;
    snprintf(line, DPL_DEBUG_LINE,
             "%s OSPF packet on %s, source=%s, destination=%s, proto=%d, ospf-version %d, "
             "ospf-routerID %d,area-id %d, auth-type %d, checksum %d, packet_len %d, ip_len=%d, "
             "id=%d, ttl=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, o[0], (int)dpl_be32(o + 4),
             (int)dpl_be32(o + 8), dpl_be16(o + 14), dpl_be16(o + 12), dpl_be16(o + 2), v->ip_len,
             v->id, v->ttl);
}

/* Bytes of the transport header a protocol's own line reads; 0: it has none. */
static uint32_t dpl_l4_need(int proto, const uint8_t *l4, uint32_t l4_len, int v6)
{
    switch (proto) {
        case 6:
            /* Up to the end of the checksum and not the full 20-byte header, so a frame cut inside
               the urgent pointer still gets the TCP line. */
            return 18;
        case 17:
            return 4;
        case 89:
            return 16;
        case 1:
        case 58:
            /* Each ICMP number counts only in its own family: protocol 58 in an IPv4 header, or 1
               in an IPv6 header, gets the brief line. */
            if (proto != (v6 ? 58 : 1)) return 0;
            /* With nothing behind the IP header the type byte must not be read. Returning 1 makes
               the caller's length test fail, which leads to the brief line. */
            if (l4_len < 1) return 1;
            /* Echo messages need 8 bytes because the sequence number sits at offset 6; for other
               types the type byte is enough. The list joins the echo types of both families. */
            return (l4[0] == 0 || l4[0] == 8 || l4[0] == 128 || l4[0] == 129) ? 8 : 1;
        default:
            return 0;
    }
}

static void dpl_print_ip_protocol_details(char *line, const struct dpl_ip_view *v)
{
    dpl_print_ip_brief(line, v);
}

static void dpl_print_ip_protocol_extra_details(char *line, const struct dpl_ip_view *v,
                                                int direction)
{
    /* Settles, before any transport byte is printed, whether the protocol has its own line and
       whether enough of its header is present. Either failure falls back to the brief line. */
    uint32_t need = dpl_l4_need(v->proto, v->l4, v->l4_len, 0);
    if (!need || v->l4_len < need) {
        dpl_print_ip_brief(line, v);
        return;
    }
    /* The last branch can assume OSPF only because dpl_l4_need returned nonzero, which leaves 6,
       17, 1 and 89. A protocol added there needs its own branch here, and in the IPv6 twin if it
       applies to both. */
    if (v->proto == 6)
        dpl_print_ip_tcp_detail(line, v);
    else if (v->proto == 17)
        dpl_print_ip_udp_detail(line, v);
    else if (v->proto == 1)
        dpl_print_ip_icmp_detail(line, v, direction);
    else
        dpl_print_ip_ospf_detail(line, v);
}

/* Applies the filter, gathers the header values into a view, formats one line and emits it. The
   criteria set in the flags must all hold; one mismatch drops the packet without a line. */
void dpl_print_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len, int direction)
{
    const struct dpl_debug_ip_parameters *f = &debugparam;
    struct dpl_ip_view v;
    char line[DPL_DEBUG_LINE];
    uint32_t flags = f->debugflags;

    if (!flag_enable_pkt_debug || !ip || len < DPL_IP_HLEN) return;
    /* The address criterion is met by either end: the packet is dropped only when both the source
       at offset 12 and the destination at offset 16 fail to match. */
    if ((flags & DPL_DEBUG_ADDRESS) &&
        !_dpl_ipv4_prefix_compare(f->address, f->address_mask, ip + 12) &&
        !_dpl_ipv4_prefix_compare(f->address, f->address_mask, ip + 16))
        return;
    if ((flags & DPL_DEBUG_SOURCE) && !_dpl_ipv4_prefix_compare(f->source, f->source_mask, ip + 12))
        return;
    if ((flags & DPL_DEBUG_DEST) && !_dpl_ipv4_prefix_compare(f->dest, f->dest_mask, ip + 16))
        return;
    /* The header field is one byte while the filter holds 32 bits, so a filter value above 255
       matches no packet. */
    if ((flags & DPL_DEBUG_PROTO) && ip[9] != f->proto) return;
    v.name = rec ? rec->name : "";
    v.dir = dpl_dir_text(direction);
    dpl_inet_ntop4(ip + 12, v.src, sizeof(v.src));
    dpl_inet_ntop4(ip + 16, v.dst, sizeof(v.dst));
    v.proto = ip[9];
    /* The length the header claims, which may exceed what is in the frame. It is only printed;
       reads are bounded by l4_len, which comes from len. */
    v.ip_len = dpl_be16(ip + 2);
    v.id = dpl_be16(ip + 4);
    v.ttl = ip[8];
    v.l4 = ip + DPL_IP_HLEN;
    /* Cannot wrap below zero, since frames with fewer than DPL_IP_HLEN bytes here were turned away
       above. */
    v.l4_len = len - DPL_IP_HLEN;
    if (flags & DPL_DEBUG_DETAIL)
        dpl_print_ip_protocol_extra_details(line, &v, direction);
    else
        dpl_print_ip_protocol_details(line, &v);
    dpl_helper_emit(DPL_LOG_IP_PKT, DPL_LEVEL_DEBUG, line);
}

void dpl_print_tx_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_DEBUG, "Came into the function %s", "dpl_print_tx_ip_packet");
    dpl_print_ip_packet(rec, ip, len, 1);
}

void dpl_print_rx_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len)
{
    dpl_print_ip_packet(rec, ip, len, 0);
}

/* The IPv6 counterpart of dpl_ip_view, with the same borrowed pointers. It has no id, and
   payload_len does not include the 40-byte header, unlike ip_len. */
struct dpl_ip6_view {
    const char *name;
    const char *dir;
    char src[DPL_INET6_ADDRSTRLEN], dst[DPL_INET6_ADDRSTRLEN];
    int proto, payload_len, hoplimit;
    const uint8_t *l4;
    uint32_t l4_len;
};

static void dpl_print_ipv6_brief(char *line, const struct dpl_ip6_view *v)
{
    snprintf(line, DPL_DEBUG_LINE,
             "%s packet on %s, source=%s, destination=%s, proto=%d, payload len=%d, hoplimit=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, v->payload_len, v->hoplimit);
}

static void dpl_print_ipv6_tcp_detail(char *line, const struct dpl_ip6_view *v)
{
    const uint8_t *t = v->l4;
    snprintf(line, DPL_DEBUG_LINE,
             "%s TCP packet on %s, source=%s, destination=%s, proto=%d, source port=%d, "
             "destination port=%d, seq=%d, ack=%d, off=%d, chksum=%d, payload len=%d, "
             "hoplimit=%d\n",
             v->dir, v->name, v->src, v->dst, v->proto, dpl_be16(t), dpl_be16(t + 2),
             (int)dpl_be32(t + 4), (int)dpl_be32(t + 8), t[12] >> 4, dpl_be16(t + 16),
             v->payload_len, v->hoplimit);
}

static void dpl_print_ipv6_udp_detail(char *line, const struct dpl_ip6_view *v)
{
    snprintf(line, DPL_DEBUG_LINE,
             "%s UDP packet on %s, source=%s, destination=%s, proto=%d, source port=%d, "
             "destination port =%d, payload len = %d, hoplimit = %d\n",
             v->dir, v->name, v->src, v->dst, v->proto, dpl_be16(v->l4), dpl_be16(v->l4 + 2),
             v->payload_len, v->hoplimit);
}

static void dpl_print_ipv6_icmp_detail(char *line, const struct dpl_ip6_view *v, int direction)
{
    int type = v->l4[0];
    /* The same choice as for IPv4 with the ICMPv6 echo numbers: request 128 when sending, reply
       129 when receiving. */
    if ((direction && type == 128) || (!direction && type == 129))
        snprintf(line, DPL_DEBUG_LINE,
                 "%s packet on %s, source=%s, destination=%s, proto=%d, payload_len=%d, "
                 "hoplimit=%d, icmp_seq=%d\n",
                 direction ? "Send ICMPv6 echo request" : "Rcvd ICMv6P echo response", v->name,
                 v->src, v->dst, v->proto, v->payload_len, v->hoplimit, dpl_be16(v->l4 + 6));
    else
        snprintf(line, DPL_DEBUG_LINE,
                 "%s ICMPv6 packet on %s, source=%s, destination=%s, proto=%d, payload_len=%d, "
                 "hoplimit=%d, icmp_type=%d\n",
                 v->dir, v->name, v->src, v->dst, v->proto, v->payload_len, v->hoplimit, type);
}

static void dpl_print_ipv6_ospf_detail(char *line, const struct dpl_ip6_view *v)
{
    const uint8_t *o = v->l4;
    snprintf(line, DPL_DEBUG_LINE,
             "%s OSPF packet on %s, source=%s, destination=%s, proto=%d, ospf-version %d, "
             "ospf-routerID %d,area-id %d, auth-type %d, payload len = %d, hoplimit = %d\n",
             v->dir, v->name, v->src, v->dst, v->proto, o[0], (int)dpl_be32(o + 4),
             (int)dpl_be32(o + 8), dpl_be16(o + 14), v->payload_len, v->hoplimit);
}

static void dpl_print_ipv6_protocol_details(char *line, const struct dpl_ip6_view *v)
{
    dpl_print_ipv6_brief(line, v);
}

static void dpl_print_ipv6_protocol_extra_details(char *line, const struct dpl_ip6_view *v,
                                                  int direction)
{
    /* The final 1 selects the IPv6 meaning of the ICMP numbers, so 58 qualifies here and 1 does
       not. */
    uint32_t need = dpl_l4_need(v->proto, v->l4, v->l4_len, 1);
    if (!need || v->l4_len < need) {
        dpl_print_ipv6_brief(line, v);
        return;
    }
    if (v->proto == 6)
        dpl_print_ipv6_tcp_detail(line, v);
    else if (v->proto == 17)
        dpl_print_ipv6_udp_detail(line, v);
    else if (v->proto == 58)
        dpl_print_ipv6_icmp_detail(line, v, direction);
    else
        dpl_print_ipv6_ospf_detail(line, v);
}

/* Follows the same path as dpl_print_ip_packet with the IPv6 filter and offsets: source at 8,
   destination at 24, next header at 6. */
void dpl_print_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len, int direction)
{
    const struct dpl_debug_ipv6_parameters *f = &debugv6param;
    struct dpl_ip6_view v;
    char line[DPL_DEBUG_LINE];
    uint32_t flags = f->debug_v6_flags;

    if (!flag_enable_v6_pkt_debug || !ip6 || len < DPL_IPV6_HLEN) return;
    if ((flags & DPL_DEBUG_ADDRESS) &&
        !_dpl_ipv6_prefix_compare(f->prefix_v6, f->prefix_v6_mask, ip6 + 8) &&
        !_dpl_ipv6_prefix_compare(f->prefix_v6, f->prefix_v6_mask, ip6 + 24))
        return;
    if ((flags & DPL_DEBUG_SOURCE) &&
        !_dpl_ipv6_prefix_compare(f->source_v6, f->source_v6_mask, ip6 + 8))
        return;
    if ((flags & DPL_DEBUG_DEST) &&
        !_dpl_ipv6_prefix_compare(f->dest_v6, f->dest_v6_mask, ip6 + 24))
        return;
    if ((flags & DPL_DEBUG_PROTO) && ip6[6] != f->proto) return;
    v.name = rec ? rec->name : "";
    v.dir = dpl_dir_text(direction);
    dpl_inet_ntop6(ip6 + 8, v.src, sizeof(v.src));
    dpl_inet_ntop6(ip6 + 24, v.dst, sizeof(v.dst));
    /* The first next-header value. Extension headers are not walked, so a packet that starts with
       hop-by-hop options prints proto=0 and the brief line. */
    v.proto = ip6[6];
    v.payload_len = dpl_be16(ip6 + 4);
    v.hoplimit = ip6[7];
    v.l4 = ip6 + DPL_IPV6_HLEN;
    v.l4_len = len - DPL_IPV6_HLEN;
    if (flags & DPL_DEBUG_DETAIL)
        dpl_print_ipv6_protocol_extra_details(line, &v, direction);
    else
        dpl_print_ipv6_protocol_details(line, &v);
    dpl_helper_emit(DPL_LOG_IPV6_PKT, DPL_LEVEL_DEBUG, line);
}

void dpl_print_tx_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len)
{
    dpl_print_ipv6_packet(rec, ip6, len, 1);
}

void dpl_print_rx_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len)
{
    dpl_print_ipv6_packet(rec, ip6, len, 0);
}

/* Prints every complete ARP body while ARP debugging is on, with no address criteria. The line
   goes out at DPL_LEVEL_PKT, while the IP printers use DPL_LEVEL_DEBUG. */
void dpl_print_arp_packet(struct dpl_if *rec, const uint8_t *arp, uint32_t len, int direction,
                          const struct dpl_debug_arp_parameters *param)
{
    char line[DPL_DEBUG_LINE], sip[16], tip[16];
    const uint8_t *sm, *tm;
    uint16_t op;
    (void)param;
    if (!flag_enable_arp_pkt_debug || !arp || len < DPL_ARP_LEN) return;
    /* The operation is at offset 6. Behind it follow the sender's MAC at 8 and IP at 14, then the
       target's MAC at 18 and IP at 24, which assumes 6-byte hardware and 4-byte protocol
       addresses. */
    op = dpl_be16(arp + 6);
    sm = arp + 8;
    tm = arp + 18;
    dpl_inet_ntop4(arp + 14, sip, sizeof(sip));
    dpl_inet_ntop4(arp + 24, tip, sizeof(tip));
    snprintf(line, DPL_DEBUG_LINE,
             "%s ARP %s packet on %s source MAC=%02x%02x.%02x%02x.%02x%02x, source ip=%s "
             "destination MAC=%02x%02x.%02x%02x.%02x%02x destination ip=%s\n",
             dpl_dir_text(direction),
             op == 1   ? "Request"
             : op == 2 ? "Reply"
                       : "Invalid",
             rec ? rec->name : "", sm[0], sm[1], sm[2], sm[3], sm[4], sm[5], sip, tm[0], tm[1],
             tm[2], tm[3], tm[4], tm[5], tip);
    dpl_helper_emit(DPL_LOG_ARP_PKT, DPL_LEVEL_PKT, line);
}

/* Both MAC pointers must give six readable bytes; only proto may be NULL. flag_enable_l2_debug is
   not consulted here, so a caller that wants that switch respected must test it. */
void dpl_print_l2_packet_brief(int port, const uint8_t *dmac, const uint8_t *smac, int vlan,
                               const char *proto, int length, int direction)
{
    char buff_l2[DPL_DEBUG_LINE];
    snprintf(buff_l2, DPL_DEBUG_LINE,
             "%s packet on %s%d over Vlan %d, dst-mac=%02X:%02X:%02X:%02X:%02X:%02X, "
             "src-mac=%02X:%02X:%02X:%02X:%02X:%02X, protocol=%s, pkt_len=%d\n",
             dpl_dir_text(direction), "hw-port ", port, vlan, dmac[0], dmac[1], dmac[2], dmac[3],
             dmac[4], dmac[5], smac[0], smac[1], smac[2], smac[3], smac[4], smac[5],
             proto ? proto : "", length);
    dpl_helper_emit(DPL_LOG_L2_PKT, DPL_LEVEL_DEBUG, buff_l2);
}

/* ---- Entry points ---- */

void dpl_helper_debug_pkt(struct dpl_if *rec, const uint8_t *frame, uint32_t len, int direction)
{
    uint16_t type;
    uint32_t off = 14;

    /* The 14-byte Ethernet header must be complete, as the type is read from bytes 12 and 13. */
    if (!frame || len < 14) return;
    type = dpl_be16(frame + 12);
    /* A VLAN tag moves the real type to offset 16 and the network header to 18. Only one tag is
       stepped over: behind a second 0x8100 tag no branch below matches and nothing is printed. */
    if (type == DPL_ETHERTYPE_VLAN) {
        if (len < 18) return;
        type = dpl_be16(frame + 16);
        off = 18;
    }
    /* The printer tests the switch again, as it can also be called directly. It gets only what
       follows the link header: of a 64-byte frame, 50 bytes untagged or 46 tagged, which leaves 30
       or 26 behind the IPv4 header. */
    if (type == DPL_ETHERTYPE_IP && flag_enable_pkt_debug) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_DEBUG, "Came into the function %s", "dpl_helper_debug_pkt");
        if (direction)
            dpl_print_tx_ip_packet(rec, frame + off, len - off);
        else
            dpl_print_rx_ip_packet(rec, frame + off, len - off);
    } else if (type == DPL_ETHERTYPE_IPV6 && flag_enable_v6_pkt_debug) {
        if (direction)
            dpl_print_tx_ipv6_packet(rec, frame + off, len - off);
        else
            dpl_print_rx_ipv6_packet(rec, frame + off, len - off);
    } else if (type == DPL_ETHERTYPE_ARP && flag_enable_arp_pkt_debug) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_DEBUG, "Came into the function %s", "dpl_helper_debug_pkt");
        dpl_print_arp_packet(rec, frame + off, len - off, direction, &debug_arp_param);
    }
}

int dpl_helper_debug_rx_pkt(struct dpl_if *rec, const uint8_t *frame, uint32_t len)
{
    /* The minimum length applies to received frames only; transmitted ones go to
       dpl_helper_debug_pkt at any length. */
    if (!frame || len < DPL_DEBUG_RX_MIN) return 0;
    dpl_helper_debug_pkt(rec, frame, len, 0);
    return 0;
}

int dpl_helper_debug_tx_pkt(ks_buf *frame)
{
    ks_netdev *dev = frame ? ks_buf_dev(frame) : NULL;
    struct dpl_if *rec;
    /* Must come before the private area is used: only on the module's own devices may it be taken
       as a struct dpl_if. */
    if (!dev || !ks_dev_ours(dev)) return 0;
    rec = (struct dpl_if *)ks_dev_priv(dev);
    if (!rec || !ks_buf_data(frame)) return 0;
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_DEBUG, "Came into the function dpl_helper_debug_tx_pkt\n");
    dpl_helper_debug_pkt(rec, ks_buf_data(frame), (uint32_t)ks_buf_len(frame), 1);
    return 0;
}

void dpl_l2_pkt_debug(void) {}
