/* Messages of socket family 48: types, body layouts, the dispatcher, the handlers' decoders
 * and the senders of what the module originates. */
#ifndef DPL_MSG_H
#define DPL_MSG_H

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

enum dpl_helper_msg_type {
    DPL_HELPER_MSG_INIT = 9001,
    DPL_HELPER_MSG_DEINIT = 9002,
    DPL_HELPER_MSG_IF_CREATE_NETDEV = 9003,
    DPL_HELPER_MSG_IF_DELETE_NETDEV = 9004,
    DPL_HELPER_MSG_IF_INIT = 9005,
    DPL_HELPER_MSG_IF_DEINIT = 9006,
    DPL_HELPER_MSG_IF_ADDR_ADD = 9007,
    DPL_HELPER_MSG_IF_ADDR_DEL = 9008,
    DPL_HELPER_MSG_PKT_RX = 9009,
    DPL_HELPER_MSG_PKT_TX = 9010,
    DPL_HELPER_MSG_IF_SET_FLAGS = 9011,
    DPL_HELPER_MSG_IF_UNSET_FLAGS = 9012,
    DPL_HELPER_MSG_DEBUG_ON_OFF = 9019,
    DPL_HELPER_MSG_PKT_INIT = 9020,
    DPL_HELPER_MSG_PKT_DEINIT = 9021,
    DPL_HELPER_MSG_DEBUG_IP_PACKET = 9022,
    DPL_HELPER_MSG_DEBUG_IPV6_PACKET = 9023,
    DPL_HELPER_MSG_LOG = 9025,
    DPL_HELPER_MSG_DEBUG_L2_PACKET = 9026,
    DPL_HELPER_MSG_ARP_SEND = 9027,
    DPL_HELPER_MSG_DEBUG_ARP_PACKET = 9028,
    DPL_HELPER_MSG_PROXY_ARP_UPDATE = 9032,
    DPL_HELPER_MSG_NDISC_SEND = 9033,
    DPL_HELPER_MSG_OS_DEV_STATUS = 9042,
    DPL_HELPER_MSG_SET_FIB = 9043,
    DPL_HELPER_MSG_UNSET_FIB = 9044,
    DPL_HELPER_MSG_LOCAL_PROXY_ARP_UPDATE = 9050,
    DPL_HELPER_MSG_DHCPS_DAI = 9053
};
#define DPL_HELPER_MSG_FIRST 9001
#define DPL_HELPER_MSG_COUNT 53

/* Body sizes: the fixed part each handler needs before it reads a field. */
#define DPL_MSG_IF_FIXED 71
#define DPL_MSG_PREFIX_V4 40
#define DPL_MSG_PREFIX_V6 52
/* The frame body of 9009 and 9010, the layout of the data-plane process's frame buffer; read
 * and written field by field (dpl_rd.h), never cast over a message. */
struct msg_pkt {
    char name[DPL_IFNAME_LEN];
    uint8_t pad[3];
    uint32_t len; /* host order */
    uint8_t frame[9216];
    uint8_t skip; /* 9009 only: non-zero skips the ARP and ICMPv6 subnet checks */
    uint8_t pad_end[3];
};
#define DPL_MSG_PKT_HDR ((int)offsetof(struct msg_pkt, frame)) /* name, padding, frame length */
#define DPL_MSG_PKT_MAX ((int)sizeof(((struct msg_pkt *)0)->frame))
#define DPL_MSG_PKT_SKIP_OFF ((int)offsetof(struct msg_pkt, skip))
#define DPL_MSG_PKT_BUF ((int)sizeof(struct msg_pkt))
#define DPL_MSG_MAX_LEN (HAL_NLMSGHDR_LEN + DPL_MSG_PKT_BUF) /* what sendmsg accepts */
#define DPL_MSG_LOG_BODY 528
#define DPL_MSG_LOG_TEXT 512
#define DPL_MSG_ADDR_BODY 60
#define DPL_MSG_DEV_STATUS_BODY 40
#define DPL_MSG_DEBUG_ON_OFF_BODY 6
#define DPL_MSG_ARP_SEND_BODY 44
#define DPL_MSG_NDISC_SEND_BODY 52
#define DPL_MSG_PROXY_ARP_BODY 36
#define DPL_MSG_SEND_FLAGS (HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST)

/* Decoded interface body. present: bit (1 << type) for each TLV type decoded. */
struct hal_msg_if {
    uint32_t present;
    char ifname[DPL_IFNAME_LEN];
    char ifname2[DPL_IFNAME_LEN];
    uint32_t ifindex;
    uint8_t byte;
    uint32_t if_flags; /* TLV 0 */
    uint32_t tlv1;
    uint32_t tlv2;
    uint16_t hw_type; /* TLV 3 */
    uint16_t hw_addr_len;
    uint8_t hw_addr[6];
    uint32_t tlv4;
    uint16_t tlv5;
    uint32_t tlv6;
    uint16_t tlv7;
    uint16_t elem_size; /* TLV 8 */
    uint8_t elem_count;
    uint8_t **elems;
    uint32_t tlv11;
};

struct hal_msg_prefix {
    char ifname[DPL_IFNAME_LEN];
    uint8_t family;
    uint8_t prefixlen;
    uint8_t addr[16];
};

/* A frame the kernel transmits, for dpl_msg_send_pkt. */
struct dpl_pkt_rec {
    char name[DPL_IFNAME_LEN];
    uint32_t len;
    const uint8_t *data;
};

int dpl_sock_process_msg(ks_socket *sock, const uint8_t *msg, uint32_t len);
/* The message held in *b, as dpl_sock_process_msg; a 9009 may inject its frame from *b in place,
 * taking the buffer over (*b is NULL then). Otherwise *b stays the caller's. */
int dpl_sock_process_buf(ks_socket *sock, ks_buf **b);
int dpl_msg_decode_if(const uint8_t **pnt, uint32_t *size, struct hal_msg_if *msg);
void dpl_msg_if_free(struct hal_msg_if *msg);
int dpl_msg_decode_prefix(const uint8_t **pnt, uint32_t *size, struct hal_msg_prefix *p);

int dpl_msg_send_pkt(const struct dpl_pkt_rec *pkt);
/* dpl_msg_send_pkt of the frame the kernel transmits on the interface name: the kernel's buffer
 * becomes the 9010 itself where it has room around the frame (taken over: *frame is NULL
 * then, whatever the result), else the frame is copied into the 9010; -2 when it could not be
 * copied (nothing logged). */
int dpl_msg_send_frame(const char *name, ks_buf **frame);
int dpl_msg_send_if_addr(const uint8_t *body, uint16_t type);
int dpl_msg_send_os_dev_status(const uint8_t *body, uint16_t type);
int dpl_msg_send_log_to_user(int module, int level, const char *text, uint32_t n, int kind);

#ifdef __cplusplus
}
#endif
#endif
