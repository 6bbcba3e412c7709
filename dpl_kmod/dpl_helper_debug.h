/* Packet debugging: the /proc/dpl/helper files, the filters the data-plane process sets
 * (9022, 9023, 9026, 9028), the packet printers that send one line per frame as 9025, and the
 * packet statistics record. */
#ifndef DPL_HELPER_DEBUG_H
#define DPL_HELPER_DEBUG_H

#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_PROC_HELPER_DIR "helper"
#define DPL_PROC_DEBUGMASK "debugMask"
#define DPL_PROC_STATS "stats"
#define DPL_PROC_HELPER_MODE 0644    /* root writes only, as DPL_PROC_LOGGING_MODE */
#define DPL_PROC_HELPER_WRITE_MAX 64 /* bytes of a write examined */

#define DPL_DEBUG_RX 0x400
#define DPL_DEBUG_RX_VERBOSE 0x800
#define DPL_DEBUG_PRM_TEST 0x1000
#define DPL_DEBUG_TX 0x40000
#define DPL_DEBUG_TX_VERBOSE 0x80000

/* Filter flag bits, IPv4 and IPv6 alike. */
#define DPL_DEBUG_ENABLE 0x01
#define DPL_DEBUG_ADDRESS 0x02
#define DPL_DEBUG_SOURCE 0x04
#define DPL_DEBUG_DEST 0x08
#define DPL_DEBUG_DETAIL 0x10
#define DPL_DEBUG_PROTO 0x20

#define DPL_DEBUG_IP_BODY 36
#define DPL_DEBUG_IPV6_BODY 76
#define DPL_DEBUG_FLAGS_BODY 4
#define DPL_DEBUG_LINE 512
#define DPL_DEBUG_RX_MIN 64 /* shorter received frames are not printed */

struct dpl_debug_ip_parameters {
    uint32_t debugflags;
    uint32_t proto;
    uint32_t mask; /* stored, not used */
    uint8_t address[4];
    uint8_t source[4];
    uint8_t dest[4];
    uint32_t address_mask;
    uint32_t source_mask;
    uint32_t dest_mask;
};

struct dpl_debug_ipv6_parameters {
    uint32_t debug_v6_flags;
    uint8_t family; /* not used */
    uint32_t proto;
    uint32_t mask; /* not used */
    uint8_t prefix_v6[16];
    uint8_t source_v6[16];
    uint8_t dest_v6[16];
    uint32_t prefix_v6_mask;
    uint32_t source_v6_mask;
    uint32_t dest_v6_mask;
};

struct dpl_debug_arp_parameters {
    uint32_t debugflags;
};

/* Receive counters, and per transmit channel its counters; nothing in the module counts. */
struct dpl_helper_pkt_master {
    long rx_received;
    long rx_dropped_error;
    long rx_dropped_congestion;
    long rx_lost[2];
    struct {
        long requests;
        long null_pkts;
        long dropped;
        long transmitted;
    } tx[2];
};

extern uint32_t helperDebugMask;
extern int debug_rx, debug_rx_verbose, debug_prm_test, debug_tx, debug_tx_verbose;
extern struct dpl_helper_pkt_master *p_dpl_helper_pkt_master;
extern struct dpl_debug_ip_parameters debugparam;
extern struct dpl_debug_ipv6_parameters debugv6param;
extern struct dpl_debug_arp_parameters debug_arp_param;
extern int flag_enable_pkt_debug, flag_enable_v6_pkt_debug, flag_enable_arp_pkt_debug;
extern int flag_enable_l2_debug;
extern uint32_t debug_l2_param;

int dpl_helper_debug_init(ks_proc *dpl_dir);
/* Removes the helper files and folder; before /proc/dpl itself goes. */
void dpl_helper_debug_deinit(ks_proc *dpl_dir);
/* The filter setters of 9022, 9023, 9026, 9028: 0, or -1 for a body shorter than its layout. */
int dpl_msg_helper_debug_ip_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_ipv6_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_l2_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_arp_packet_set_unset(const uint8_t *body, uint32_t len);

/* Entry points: received frames (rec's) and frames the kernel transmits. */
int dpl_helper_debug_rx_pkt(struct dpl_if *rec, const uint8_t *frame, uint32_t len);
int dpl_helper_debug_tx_pkt(ks_buf *frame);
/* direction 1 send, 0 receive. */
void dpl_helper_debug_pkt(struct dpl_if *rec, const uint8_t *frame, uint32_t len, int direction);
void dpl_l2_pkt_debug(void);

/* The printers: ip/ipv6 point at the network header, len bytes of it are in the frame. */
void dpl_print_tx_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len);
void dpl_print_rx_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len);
void dpl_print_ip_packet(struct dpl_if *rec, const uint8_t *ip, uint32_t len, int direction);
void dpl_print_tx_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len);
void dpl_print_rx_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len);
void dpl_print_ipv6_packet(struct dpl_if *rec, const uint8_t *ip6, uint32_t len, int direction);
void dpl_print_arp_packet(struct dpl_if *rec, const uint8_t *arp, uint32_t len, int direction,
                          const struct dpl_debug_arp_parameters *param);
void dpl_print_l2_packet_brief(int port, const uint8_t *dmac, const uint8_t *smac, int vlan,
                               const char *proto, int length, int direction);

/* Leading white space, then "0x" and up to 8 hexadecimal digits, or up to 10 characters of a
 * decimal number; 0 when nothing is readable. Wider than 32 bits so a caller can refuse. */
unsigned long long dpl_helper_str_to_value(const char *text);

#ifdef __cplusplus
}
#endif
#endif
