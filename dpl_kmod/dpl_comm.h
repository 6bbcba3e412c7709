/* Socket family 48: the peer socket of the data-plane process, the message header as the
 * module reads and writes it, and the posting of messages and acknowledgements. */
#ifndef DPL_COMM_H
#define DPL_COMM_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AF_DPL 48
#define DPL_SOCK_ADDR_LEN 28 /* the address getname and recvmsg report */

#define HAL_NLMSGHDR_LEN 16
#define HAL_NLMSGERR_LEN 36

#define HAL_NLMSG_ERROR 2
#define HAL_NLMSG_DONE 4

#define HAL_NLM_F_REQUEST 0x0001
#define HAL_NLM_F_MULTI 0x0002
#define HAL_NLM_F_ACK 0x0004
#define HAL_NLM_F_ASYNC 0x0008
#define HAL_NLM_F_DEFAULT 0x0400

/* The header, every field in host order (big-endian on the target). */
struct hal_nlmsghdr {
    uint32_t nlmsg_len;
    uint16_t nlmsg_type;
    uint16_t nlmsg_flags;
    uint32_t nlmsg_seq;
    uint32_t nlmsg_pid;
};

/* The body of an acknowledgement (HAL_NLMSG_ERROR): the result, then the request's header;
 * HAL_NLMSGERR_LEN bytes with the header in front. */
struct hal_nlmsgerr {
    int32_t error;
    struct hal_nlmsghdr msg;
};

/* Reads a header from the first 16 bytes of buf (len must be at least 16). */
void hal_nlmsghdr_read(const uint8_t *buf, struct hal_nlmsghdr *h);
void hal_nlmsghdr_write(uint8_t *buf, const struct hal_nlmsghdr *h);

struct dpl_sock {
    uint32_t groups;
    uint32_t pid;
    uint32_t id; /* assigned at create; becomes pid at bind */
    ks_socket *sock;
    ks_sock *sk;
    struct dpl_sock *next;
};

int dpl_sock_init(void);
int dpl_sock_deinit(void);

/* The peer's kernel socket with a reference held, or NULL; give it back with
 * dpl_sock_peer_put. */
ks_sock *dpl_sock_peer_get(void);
void dpl_sock_peer_put(ks_sock *sk);
int dpl_sock_is_peer(ks_socket *sock);
/* Peer loss: the peer is cleared (when it is this socket) and every device destroyed. */
void dpl_sock_peer_lost(ks_socket *sock);

int dpl_sock_post_msg(ks_sock *sk, uint16_t type, uint16_t flags, uint32_t seq, const void *body,
                      uint32_t body_len);
/* A message's body is followed by zero bytes up to a multiple of 4, then the done marker. */
#define DPL_SOCK_MSG_PADDED(body_len) (((body_len) + 3u) & ~3u)
/* Writes a message's header, padding and done marker around the body_len bytes at p + 16. */
void dpl_sock_msg_frame(uint8_t *p, uint16_t type, uint16_t flags, uint32_t seq, uint32_t body_len);
/* The datagram of a message with a body_len-byte body, built in place: header, padding and done
 * marker written, *body pointing at the body, whose every byte the caller writes before
 * dpl_sock_msg_queue. NULL when no buffer (atomic allocation). */
ks_buf *dpl_sock_msg_alloc(uint16_t type, uint16_t flags, uint32_t seq, uint32_t body_len,
                           uint8_t **body);
/* Queues a datagram of dpl_sock_msg_alloc on sk (freed when it is not queued): 0 or -1. */
int dpl_sock_msg_queue(ks_sock *sk, ks_buf *b);
int dpl_sock_post_ack(ks_sock *sk, const struct hal_nlmsghdr *req, uint16_t flags, int32_t err);
int dpl_sock_post_buffer(ks_sock *sk, const void *bytes, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
