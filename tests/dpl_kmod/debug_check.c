/* Packet-debug tables in C, so they run in the unit tests and, cross-built, on big-endian
 * MIPS under qemu: each frame (hex, one line of the printer table) through the receive or
 * transmit entry point, with the exact 9025 text it must produce; the filter settings of
 * 9022/9023 (host-order bodies); the value parser of the helper files. */
#include "tests/dpl_kmod/wire_check.h"

#include <stdio.h>
#include <string.h>

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_helper_debug.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_msg.h"
#include "dpl_kmod/dpl_os.h"
#include "dpl_kmod/ks/ks_user.h"

/* Loads the module, makes one socket the peer, and feeds hex frames to the receive and transmit
   printers, then compares the log text that arrives on that socket with the text in the tables.
   Filters are set through the same message handlers that serve the helper, and their state is
   global, so each block of checks depends on the settings left by the one before it. Mismatches
   are printed and counted, and the total is returned, 0 meaning that everything matched. */
#define ETH_V4 "020000000002 020000000001 0800 "
#define ETH_V6 "020000000002 020000000001 86dd "
/* Addresses are written as 32 plain digits, the way they lie in the packet; the printer is
   expected to shorten this one to 2001:db8::1. */
#define A6_1 "20010db8000000000000000000000001"
#define A6_2 "20010db8000000000000000000000002"
#define LL_1 "fe800000000000000000000000000001"

/* Most table rows write these path values as bare 0 and 1, so renumbering them means editing the
   rows as well. */
#define RX 0     /* received, padded to the 64-byte Ethernet minimum */
#define TX 1     /* transmitted by the kernel on the module's device */
#define RX_RAW 2 /* received as it stands */

/* One frame and the exact text it must give. The text is compared whole, including spacing and the
   final newline. */
struct line_case {
    const char *what;
    int path;
    /* Lower-case digits only: unhex skips other characters, so an upper-case letter would vanish
       without an error. */
    const char *hex;
    const char *want; /* "" for no line */
};

/* Run with the detail bit set. Numbers print in decimal, so port 04d2 is 1234, checksum abcd is
   43981 and router ID 01010101 is 16843009. A frame cut inside its TCP header falls back to the
   brief line, and one cut inside its IP header prints nothing. The 42-byte ARP frame is silent
   when received raw, yet an ARP reply of the same size prints when sent, so the 64-byte minimum
   applies to the receive path alone. */
static const struct line_case with_detail[] = {
    {"TCP, received", 0,
     ETH_V4 "45000028 00070000 4006 0000 0a000001 0a000002"
            "04d2 0050 00000001 00000002 5000 0000 abcd 0000",
     "Rcvd TCP packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=6, source "
     "port=1234, "
     "destination port=80, seq=1, ack=2, off=5, chksum=43981, ip_len=40, id=7, ttl=64\n"},
    {"UDP, sent", 1, ETH_V4 "4500001c 00080000 0111 0000 0a000001 0a000002 0035 14e9 0008 0000",
     "Send UDP packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=17, source port=53, "
     "destination port =5353, ip_len=28, id=8, ttl=1\n"},
    {"ICMP echo request, sent", 1,
     ETH_V4 "45000054 00090000 4001 0000 0a000001 0a000002 0800 0000 0001 0003",
     "Send ICMP echo request packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=1, "
     "ip_len=84, id=9, ttl=64\nicmp_seq=3\n"},
    {"ICMP echo reply, received", 0,
     ETH_V4 "45000054 000a0000 4001 0000 0a000002 0a000001 0000 0000 0001 0003",
     "Rcvd ICMP echo response packet on vlan0.1, source=10.0.0.2, destination=10.0.0.1, proto=1, "
     "ip_len=84, id=10, ttl=64\nicmp_seq=3\n"},
    {"ICMP echo request, received", 0,
     ETH_V4 "45000054 00090000 4001 0000 0a000001 0a000002 0800 0000 0001 0003",
     "Rcvd ICMP packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=1, ip_len=84, "
     "id=9, ttl=64\nicmp_type=8\n"},
    {"OSPF hello, received", 0,
     "01005e000005 020000000001 0800 45c00040 00010000 0159 0000 0a000001 e0000005"
     "02 01 002c 01010101 00000000 1234 0000 0000000000000000",
     "Rcvd OSPF packet on vlan0.1, source=10.0.0.1, destination=224.0.0.5, proto=89, "
     "ospf-version 2, ospf-routerID 16843009,area-id 0, auth-type 0, checksum 4660, "
     "packet_len 44, ip_len=64, id=1, ttl=1\n"},
    {"GRE: the brief line", 0, ETH_V4 "45000018 00020000 402f 0000 0a000001 0a000002 00000800",
     "Rcvd packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=47, ip_len=24, id=2, "
     "ttl=64\n"},
    {"TCP cut inside its header, sent: the brief line", 1,
     ETH_V4 "45000028 00070000 4006 0000 0a000001 0a000002 04d2 0050 0000",
     "Send packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=6, ip_len=40, id=7, "
     "ttl=64\n"},
    {"IP header cut, sent: no line", 1, ETH_V4 "45000028 00070000 4006 0000 0a000001 0a", ""},
    {"ARP under 64 bytes, received: no line", RX_RAW,
     "ffffffffffff 020000000001 0806 0001 0800 06 04 0001 020000000001 0a000001 000000000000 "
     "0a000002",
     ""},
    {"IPv6 TCP, received", 0,
     ETH_V6 "60000000 0014 06 40 " A6_1 A6_2 "04d2 0050 00000001 00000002 5000 0000 abcd 0000",
     "Rcvd TCP packet on vlan0.1, source=2001:db8::1, destination=2001:db8::2, proto=6, source "
     "port=1234, destination port=80, seq=1, ack=2, off=5, chksum=43981, payload len=20, "
     "hoplimit=64\n"},
    {"IPv6 UDP, sent", 1, ETH_V6 "60000000 0008 11 ff " A6_1 A6_2 "0035 14e9 0008 0000",
     "Send UDP packet on vlan0.1, source=2001:db8::1, destination=2001:db8::2, proto=17, source "
     "port=53, destination port =5353, payload len = 8, hoplimit = 255\n"},
    {"ICMPv6 echo request, sent", 1,
     ETH_V6 "60000000 0010 3a 40 " A6_1 A6_2 "8000 0000 0001 0003 0000000000000000",
     "Send ICMPv6 echo request packet on vlan0.1, source=2001:db8::1, destination=2001:db8::2, "
     "proto=58, payload_len=16, hoplimit=64, icmp_seq=3\n"},
    {"ICMPv6 echo reply, received", 0,
     ETH_V6 "60000000 0010 3a 40 " A6_2 A6_1 "8100 0000 0001 0003 0000000000000000",
     "Rcvd ICMv6P echo response packet on vlan0.1, source=2001:db8::2, destination=2001:db8::1, "
     "proto=58, payload_len=16, hoplimit=64, icmp_seq=3\n"},
    {"neighbour solicitation, received", 0,
     ETH_V6 "60000000 0018 3a ff " LL_1 "ff0200000000000000000001ff000002"
            "8700 0000 00000000 " A6_2,
     "Rcvd ICMPv6 packet on vlan0.1, source=fe80::1, destination=ff02::1:ff00:2, proto=58, "
     "payload_len=24, hoplimit=255, icmp_type=135\n"},
    {"OSPFv3 hello, received", 0,
     ETH_V6 "60000000 0028 59 01 " LL_1 "ff020000000000000000000000000005"
            "03 01 0028 01010101 00000000 abcd 0000 00000000000000000000000000000000",
     "Rcvd OSPF packet on vlan0.1, source=fe80::1, destination=ff02::5, proto=89, ospf-version 3, "
     "ospf-routerID 16843009,area-id 0, auth-type 0, payload len = 40, hoplimit = 1\n"},
    {"ARP request, received", 0,
     "ffffffffffff 020000000001 0806 0001 0800 06 04 0001 020000000001 0a000001 000000000000 "
     "0a000002 0000000000000000000000000000000000000000 00",
     "Rcvd ARP Request packet on vlan0.1 source MAC=0200.0000.0001, source ip=10.0.0.1 "
     "destination MAC=0000.0000.0000 destination ip=10.0.0.2\n"},
    {"ARP reply, sent", 1,
     "020000000001 020000000002 0806 0001 0800 06 04 0002 020000000002 0a000002 020000000001 "
     "0a000001",
     "Send ARP Reply packet on vlan0.1 source MAC=0200.0000.0002, source ip=10.0.0.2 destination "
     "MAC=0200.0000.0001 destination ip=10.0.0.1\n"},
    {"ARP operation 3, received", 0,
     "ffffffffffff 020000000001 0806 0001 0800 06 04 0003 020000000001 0a000001 000000000000 "
     "0a000002 0000000000000000000000000000000000000000 00",
     "Rcvd ARP Invalid packet on vlan0.1 source MAC=0200.0000.0001, source ip=10.0.0.1 "
     "destination MAC=0000.0000.0000 destination ip=10.0.0.2\n"},
    {"tagged ARP request, received", 0,
     "ffffffffffff 020000000001 8100 000a 0806 0001 0800 06 04 0001 020000000001 0a000001 "
     "000000000000 0a000002 0000000000000000000000000000000000000000 00",
     "Rcvd ARP Request packet on vlan0.1 source MAC=0200.0000.0001, source ip=10.0.0.1 "
     "destination MAC=0000.0000.0000 destination ip=10.0.0.2\n"},
};

/* The first row is the same TCP frame as in the detailed table, so only the filter flags can
   account for the shorter line. */
static const struct line_case without_detail[] = {
    {"TCP without the detail bit: the brief line", 0,
     ETH_V4 "45000028 00070000 4006 0000 0a000001 0a000002"
            "04d2 0050 00000001 00000002 5000 0000 abcd 0000",
     "Rcvd packet on vlan0.1, source=10.0.0.1, destination=10.0.0.2, proto=6, ip_len=40, id=7, "
     "ttl=64\n"},
    {"IPv6 UDP without the detail bit", 1,
     ETH_V6 "60000000 0008 11 ff " A6_1 A6_2 "0035 14e9 0008 0000",
     "Send packet on vlan0.1, source=2001:db8::1, destination=2001:db8::2, proto=17, payload "
     "len=8, hoplimit=255\n"},
};

/* The 0x07 example: address 10.0.0.0/8 and source 10.1.0.0/16. */
static const struct line_case filtered[] = {
    {"10.1.2.3 to 192.168.1.1: printed", 0,
     ETH_V4 "4500001c 00010000 4011 0000 0a010203 c0a80101 0035 0035 0008 0000",
     "Rcvd packet on vlan0.1, source=10.1.2.3, destination=192.168.1.1, proto=17, ip_len=28, "
     "id=1, ttl=64\n"},
    {"10.2.2.3 to 10.1.1.1: skipped", 0,
     ETH_V4 "4500001c 00010000 4011 0000 0a020203 0a010101 0035 0035 0008 0000", ""},
};

static size_t unhex(const char *hex, uint8_t *out, size_t cap)
{
    size_t n = 0;
    /* Holds the first digit of a pair, or -1 when none is waiting. An odd digit at the end is
       dropped. */
    int hi = -1;
    for (; *hex; hex++) {
        int d = *hex >= '0' && *hex <= '9'   ? *hex - '0'
                : *hex >= 'a' && *hex <= 'f' ? *hex - 'a' + 10
                                             : -1;
        /* Separators are skipped without clearing the waiting digit, so spaces may stand anywhere. */
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else if (n < cap) {
            /* For "0a" the waiting digit is 0 and the new one 10, giving 0 * 16 + 10 = 10. Once
               the buffer is full, further digits are ignored. */
            out[n++] = (uint8_t)(hi * 16 + d);
            hi = -1;
        }
    }
    return n;
}

/* The packet-log texts (9025 of kind 1) queued on s, joined. */
static void take_lines(ks_socket *s, char *out, size_t cap)
{
    /* Larger than the 560 bytes of a log datagram, so no text is cut by the read. */
    uint8_t d[640];
    long n;
    size_t used = 0;
    /* With nothing queued the result is the empty string, which is what rows expecting no line
       compare against. */
    out[0] = 0;
    /* Reads until the queue is empty, when the call returns a negative error and ends the loop. */
    while ((n = ks_user_recvmsg(s, d, sizeof(d), 0, NULL, NULL, NULL)) > 0) {
        uint16_t type;
        uint32_t len;
        memcpy(&type, d + 4, 2);
        /* The text length is a host-order word at offset 28, and the text itself starts at offset
           32. */
        memcpy(&len, d + 28, 4);
        /* Skips other message types, logs of another kind, and datagrams shorter than the length
           they claim. */
        if (type != DPL_HELPER_MSG_LOG || d[16] != 1 || n < 32 + (long)len) continue;
        /* The strict comparison keeps one byte for the terminator. A text that does not fit is
           left out whole. */
        if (used + len < cap) {
            memcpy(out + used, d + 32, len);
            used += len;
            out[used] = 0;
        }
    }
}

static int run_lines(ks_socket *s, struct dpl_if *rec, ks_netdev *dev, const struct line_case *c,
                     size_t count)
{
    /* A longer table frame would be cut by unhex without notice, so this must grow with the
       longest row. */
    uint8_t frame[256];
    char got[2048];
    size_t i, n;
    int fails = 0;
    for (i = 0; i < count; i++) {
        /* Clears the previous frame, so that the bytes added by the padding below are zero. */
        memset(frame, 0, sizeof(frame));
        n = unhex(c[i].hex, frame, sizeof(frame));
        /* The received TCP row has 14 + 20 + 20 = 54 bytes and is passed as 64. RX_RAW rows keep
           their length, which is how the short ARP case stays short. */
        if (c[i].path == RX && n < 64) n = 64;
        if (c[i].path == TX) {
            /* The kernel's frame on the module's device. */
            ks_buf *b = ks_user_buf_make(dev, frame, (uint32_t)n);
            dpl_helper_debug_tx_pkt(b);
            /* The printer only looks at the buffer; releasing it remains the caller's job. */
            ks_buf_free(b);
        } else {
            dpl_helper_debug_rx_pkt(rec, frame, (uint32_t)n);
        }
        /* Emptying the queue after every frame keeps one row's text from being counted against the
           next. */
        take_lines(s, got, sizeof(got));
        if (strcmp(got, c[i].want) != 0) {
            printf("printer, %s:\n  got  \"%s\"\n  want \"%s\"\n", c[i].what, got, c[i].want);
            /* Carries on after a mismatch, so one run reports every row that differs. */
            fails++;
        }
    }
    return fails;
}

static void put32(uint8_t *p, uint32_t v)
{
    /* Copies in host order, as the handlers expect, and works at any alignment. */
    memcpy(p, &v, 4);
}

/* 9022 body: flags, proto, mask, address, source, destination, three lengths (host order). */
static void ip_filter(uint32_t flags, uint32_t proto, const char *a, uint32_t alen, const char *s,
                      uint32_t slen)
{
    uint8_t b[DPL_DEBUG_IP_BODY];
    memset(b, 0, sizeof(b));
    put32(b, flags);
    put32(b + 4, proto);
    put32(b + 8, 0xffffff00u);
    /* Addresses go in as bytes in packet order, 0a first, on either kind of host, unlike the words
       written by put32. */
    unhex(a, b + 12, 4);
    unhex(s, b + 16, 4);
    put32(b + 24, alen);
    put32(b + 28, slen);
    dpl_msg_helper_debug_ip_packet_set_unset(b, sizeof(b));
}

static void ipv6_filter(uint32_t flags)
{
    /* Apart from the flags and byte 4 the body stays zero, so no address is given to match on. */
    uint8_t b[DPL_DEBUG_IPV6_BODY];
    memset(b, 0, sizeof(b));
    put32(b, flags);
    b[4] = 10;
    dpl_msg_helper_debug_ipv6_packet_set_unset(b, sizeof(b));
}

static void flag_filter(int (*set)(const uint8_t *, uint32_t), uint32_t flags)
{
    /* The ARP and L2 handlers both take a single flags word, which is why one helper with a
       function pointer serves them. */
    uint8_t b[4];
    put32(b, flags);
    set(b, 4);
}

/* Returns 1 for a mismatch and 0 otherwise, so callers can add the result to their count. The wide
   type keeps 0xFFFFFFFF positive. */
static int expect_int(const char *what, long long got, long long want)
{
    if (got == want) return 0;
    printf("%s: got %lld, want %lld\n", what, got, want);
    return 1;
}

int dpl_debug_check(void)
{
    /* The two overlong inputs are expected to stop after ten characters, the 0x prefix included:
       eleven nines give 9999999999, and 0x123456789 gives 0x12345678. Leading blanks are skipped,
       parsing ends at the first character that is no digit, and text without a number gives 0. */
    static const struct {
        const char *text;
        unsigned long long value;
    } values[] = {{"0x80000", 0x80000},
                  {"1024", 1024},
                  {"0xFFFFFFFF", 0xffffffffu},
                  {"  12", 12},
                  {"abc", 0},
                  {"99999999999", 9999999999ull},
                  {"0x123456789", 0x12345678},
                  {"\t0x1f\n", 0x1f},
                  {"12abc", 12}};
    uint8_t addr[16];
    struct dpl_if *rec;
    ks_netdev *dev;
    ks_socket *s;
    size_t i;
    int err = 0, fails = 0;

    /* Comes first because the load registers the socket family used on the next line. */
    if (_dpl_module_init() != 0) return 1;
    s = ks_user_socket(AF_DPL, &err);
    if (!s) return 1;
    memset(addr, 0, sizeof(addr));
    /* Groups is the word at offset 8, so the 12-byte address just covers it. Binding with 1 makes
       this socket the peer, and without that no log text would reach it. */
    put32(addr + 8, 1); /* groups 1 */
    ks_user_bind(s, addr, 12);
    rec = (struct dpl_if *)ks_zalloc(sizeof(*rec), KS_ALLOC_KERNEL);
    rec->ifindex = 1;
    rec->type = DPL_IF_TYPE_IP;
    /* Each expected line names vlan0.1, so this string and the tables have to change together. */
    strcpy(rec->name, "vlan0.1");
    dev = dpl_os_l3_if_configure(rec, rec->name, NULL, 0);
    if (!dev) return 1;

    for (i = 0; i < sizeof(values) / sizeof(values[0]); i++)
        fails += expect_int(values[i].text, (long long)dpl_helper_str_to_value(values[i].text),
                            (long long)values[i].value);

    /* 0x02 on a disabled filter leaves it disabled. */
    ip_filter(0x02, 0, "0a000000", 8, "00000000", 0);
    /* Has to run before the filter is first enabled, since it relies on the disabled state after
       loading. */
    fails += expect_int("0x02 on a disabled filter", flag_enable_pkt_debug, 0);
    fails += expect_int("packet log 4 after it", pkt_log_info, 0);

    /* 0x11 is the enable bit 0x01 plus the detail bit 0x10. IPv4, IPv6 and ARP are all switched on
       because the first table mixes them. */
    ip_filter(0x11, 0, "00000000", 0, "00000000", 0);
    ipv6_filter(0x11);
    flag_filter(dpl_msg_helper_debug_arp_packet_set_unset, 1);
    fails += expect_int("packet logs on", pkt_log_info, 3);
    fails += run_lines(s, rec, dev, with_detail, sizeof(with_detail) / sizeof(with_detail[0]));
    /* Sending 0x01 replaces the earlier 0x11 rather than adding to it, so the detail bit goes and
       the brief lines are expected. */
    ip_filter(0x01, 0, "00000000", 0, "00000000", 0);
    ipv6_filter(0x01);
    fails +=
        run_lines(s, rec, dev, without_detail, sizeof(without_detail) / sizeof(without_detail[0]));
    ip_filter(0x07, 0, "0a000000", 8, "0a010000", 16);
    fails += run_lines(s, rec, dev, filtered, sizeof(filtered) / sizeof(filtered[0]));
    /* Unset: the address and source bits go, only the enable bit is left: disabled. */
    ip_filter(0x06, 0, "00000000", 0, "00000000", 0);
    /* 0x07 without 0x06 leaves 0x01, and an enable bit with no condition left counts as disabled. */
    fails += expect_int("after unsetting 0x06", flag_enable_pkt_debug, 0);
    /* IPv6 and ARP need switching off separately before the packet logs can read 0. */
    ipv6_filter(0);
    flag_filter(dpl_msg_helper_debug_arp_packet_set_unset, 0);
    fails += expect_int("packet logs off", pkt_log_info, 0);
    flag_filter(dpl_msg_helper_debug_l2_packet_set_unset, 0x5);
    /* L2 flags accumulate, unlike the IP ones: 0x5 | 0x9 = 0xd. */
    flag_filter(dpl_msg_helper_debug_l2_packet_set_unset, 0x9);
    fails += expect_int("L2 flags OR-ed", debug_l2_param, 0xd);
    /* Without bit 0x1 the message turns L2 logging off altogether: 0xd becomes 0, not 0x5. */
    flag_filter(dpl_msg_helper_debug_l2_packet_set_unset, 0x8);
    fails += expect_int("L2 off", debug_l2_param + flag_enable_l2_debug + pkt_log_info, 0);

    /* The socket is closed before the unload, while its family is still registered. */
    ks_user_close(s);
    _dpl_module_deinit();
    return fails;
}
