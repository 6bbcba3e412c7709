/* Socket family 48: create, bind, getname, sendmsg, recvmsg and release of the data-plane
 * process's sockets, the peer, and posting datagrams into a socket's receive queue. */
#include "dpl_kmod/dpl_comm.h"

#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_stack.h"
#include "dpl_kmod/dpl_msg.h"
#include "dpl_kmod/dpl_rd.h"

/* Keeps one record per socket of the family in a linked list and marks one of them as the peer,
   the endpoint that the data-plane process binds. A message sent on a socket is copied into one
   buffer and handed to the message processor. In the other direction, the posting functions build
   datagrams and queue them on a kernel socket, from which recvmsg takes them. The family must be
   registered before sockets can be created, and a socket becomes the peer only through bind. */
static struct dpl_sock *dpl_socklist;
/* Guards the list, the records' groups and pid, and Hsock. */
static KS_DEFINE_RWLOCK(dpl_socklist_lock);
/* Points into the list, so it has to be cleared before its record is freed. */
static struct dpl_sock *Hsock;
static ks_atomic dpl_sock_ids;

/* Copies field by field at offsets 0, 4, 6, 8 and 12, so buf needs no alignment. */
void hal_nlmsghdr_read(const uint8_t *buf, struct hal_nlmsghdr *h)
{
    memcpy(&h->nlmsg_len, buf, 4);
    memcpy(&h->nlmsg_type, buf + 4, 2);
    memcpy(&h->nlmsg_flags, buf + 6, 2);
    memcpy(&h->nlmsg_seq, buf + 8, 4);
    memcpy(&h->nlmsg_pid, buf + 12, 4);
}

void hal_nlmsghdr_write(uint8_t *buf, const struct hal_nlmsghdr *h)
{
    memcpy(buf, &h->nlmsg_len, 4);
    memcpy(buf + 4, &h->nlmsg_type, 2);
    memcpy(buf + 6, &h->nlmsg_flags, 2);
    memcpy(buf + 8, &h->nlmsg_seq, 4);
    memcpy(buf + 12, &h->nlmsg_pid, 4);
}

/* Under dpl_socklist_lock. */
static struct dpl_sock *dpl_sock_find(ks_socket *sock)
{
    struct dpl_sock *s;
    for (s = dpl_socklist; s; s = s->next)
        if (s->sock == sock) return s;
    return NULL;
}

/* Requires the network admin capability. The kernel socket is attached before the record exists,
   so a failed record allocation has to detach it again. */
static int _dpl_sock_create(ks_socket *sock)
{
    struct dpl_sock *rec;
    ks_sock *sk;

    if (!ks_capable_net_admin()) return -EPERM;
    sk = ks_sock_attach(sock);
    if (!sk) return -ENOBUFS;
    ks_write_lock_bh(&dpl_socklist_lock);
    /* Atomic, because the lock is held here and the allocation must not sleep. */
    rec = (struct dpl_sock *)ks_zalloc(sizeof(*rec), KS_ALLOC_ATOMIC);
    if (rec) {
        rec->sock = sock;
        rec->sk = sk;
        rec->id = (uint32_t)ks_atomic_add(&dpl_sock_ids, 1);
        rec->next = dpl_socklist;
        dpl_socklist = rec;
    }
    ks_write_unlock_bh(&dpl_socklist_lock);
    if (!rec) {
        ks_sock_detach_free(sock);
        return -ENOMEM;
    }
    return 0;
}

/* Reads only the groups word of the address, so 12 bytes (offset 8 plus 4) are the least accepted.
   The pid comes from the record's id, not from the caller. */
static int _dpl_sock_bind(ks_socket *sock, const void *addr, int len)
{
    struct dpl_sock *rec;
    uint32_t groups = 0;

    if (!ks_socket_sk(sock)) return -EINVAL;
    if (len < 12) return -EINVAL; /* the groups word lies at offset 8 */
    memcpy(&groups, (const uint8_t *)addr + 8, 4);
    ks_write_lock_bh(&dpl_socklist_lock);
    rec = dpl_sock_find(sock);
    if (rec) {
        rec->groups = groups;
        /* Groups of exactly 1 claim the peer role, and a later claim replaces an earlier one. */
        if (groups == 1) Hsock = rec;
        rec->pid = rec->id;
    }
    ks_write_unlock_bh(&dpl_socklist_lock);
    return 0;
}

/* addr must have room for DPL_SOCK_ADDR_LEN bytes. It stays all zero when the socket has no
   record, and the pid is 0 until bind. */
static void dpl_sock_addr(ks_socket *sock, uint8_t *addr)
{
    struct dpl_sock *rec;
    memset(addr, 0, DPL_SOCK_ADDR_LEN);
    ks_read_lock_bh(&dpl_socklist_lock);
    rec = dpl_sock_find(sock);
    if (rec) {
        dpl_wr_h32(addr + 4, rec->pid);
        dpl_wr_h32(addr + 8, rec->groups);
    }
    ks_read_unlock_bh(&dpl_socklist_lock);
}

static int _dpl_sock_getname(ks_socket *sock, void *addr)
{
    if (!ks_socket_sk(sock)) return -EINVAL;
    dpl_sock_addr(sock, (uint8_t *)addr);
    return DPL_SOCK_ADDR_LEN;
}

static int _dpl_sock_sendmsg(ks_socket *sock, ks_msg *m, size_t len)
{
    ks_buf *b;
    long copied;

    /* The largest message is a 9009 with the whole frame buffer: nothing longer is copied. */
    if (len > DPL_MSG_MAX_LEN) return -EMSGSIZE;
    /* The message's one copy, in a buffer a 9009 can inject its frame from in place. */
    b = ks_buf_alloc_msg(len);
    if (!b) return -ENOMEM;
    copied = ks_msg_copy_from(m, ks_buf_put_unset(b, len), len);
    if (copied < 0 || (size_t)copied != len) {
        ks_buf_free(b);
        return -EFAULT;
    }
    /* The processor gets the buffer's address so that it can take the buffer over; what is still
       in b afterwards is released here. The sender sees the full length whatever the processing
       led to. */
    dpl_sock_process_buf(sock, &b);
    if (b) ks_buf_consume(b);
    return (int)len;
}

/* The address reported is this socket's own, not a sender's. One call takes one datagram, and
   -EINVAL is returned when none is dequeued. */
static int _dpl_sock_recvmsg(ks_socket *sock, ks_msg *m, size_t len, int flags)
{
    ks_sock *sk = ks_socket_sk(sock);
    uint8_t addr[DPL_SOCK_ADDR_LEN];
    ks_buf *b;
    size_t n;
    long rc;

    if (!sk) return -EINVAL;
    dpl_sock_addr(sock, addr);
    ks_msg_set_name(m, addr, DPL_SOCK_ADDR_LEN);
    b = ks_sock_dequeue(sk, flags);
    if (!b) return -EINVAL;
    n = ks_buf_len(b);
    /* A short read loses the rest of the datagram: 100 bytes read into 40 return 40 with MSG_TRUNC
       set. */
    if (len < n) {
        n = len;
        ks_msg_set_flags(m, MSG_TRUNC);
    }
    rc = ks_msg_copy_to(m, ks_buf_data(b), n);
    ks_sock_free_datagram(sk, b);
    return rc < 0 ? (int)rc : (int)n;
}

/* The answer holds only for the moment of the call, as the lock is dropped before returning. */
int dpl_sock_is_peer(ks_socket *sock)
{
    int is;
    ks_read_lock_bh(&dpl_socklist_lock);
    is = Hsock && Hsock->sock == sock;
    ks_read_unlock_bh(&dpl_socklist_lock);
    return is;
}

void dpl_sock_peer_lost(ks_socket *sock)
{
    int was = 0;
    ks_write_lock_bh(&dpl_socklist_lock);
    if (Hsock && Hsock->sock == sock) {
        Hsock = NULL;
        was = 1;
    }
    ks_write_unlock_bh(&dpl_socklist_lock);
    /* Runs after the lock is dropped, so device teardown is free to use the functions here that
       take it. Only the caller that cleared the peer gets this far. */
    if (was) dpl_destroy_all_netdev();
}

static int dpl_sock_release(ks_socket *sock)
{
    struct dpl_sock **pp, *rec = NULL;

    if (dpl_sock_is_peer(sock)) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO,
                "dpl_sock_release: lost communication with USER DPL \n");
        /* Clears Hsock before the record is unlinked and freed below, or it would point at freed
           memory. */
        dpl_sock_peer_lost(sock);
    }
    if (!ks_socket_sk(sock)) return 0;
    ks_write_lock_bh(&dpl_socklist_lock);
    /* pp addresses the link that leads to the record, so the head of the list needs no special
       case. */
    for (pp = &dpl_socklist; *pp; pp = &(*pp)->next) {
        if ((*pp)->sock == sock) {
            rec = *pp;
            *pp = rec->next;
            break;
        }
    }
    ks_write_unlock_bh(&dpl_socklist_lock);
    ks_free(rec);
    ks_sock_release(sock);
    return 0;
}

ks_sock *dpl_sock_peer_get(void)
{
    ks_sock *sk = NULL;
    ks_read_lock_bh(&dpl_socklist_lock);
    if (Hsock) {
        sk = Hsock->sk;
        /* The reference is taken under the lock, so a release running at the same time cannot drop
           the socket between the lookup and the hold. */
        ks_sock_hold(sk);
    }
    ks_read_unlock_bh(&dpl_socklist_lock);
    return sk;
}

void dpl_sock_peer_put(ks_sock *sk)
{
    if (sk) ks_sock_put(sk);
}

static int _dpl_sock_post_skb(ks_sock *sk, ks_buf *b)
{
    return ks_sock_queue(sk, b);
}

/* p must have room for header, padded body and done marker. A 5-byte body gives nlmsg_len 21,
   three zero bytes at offset 21 and the marker at offset 24, 40 bytes in all. The length field
   leaves out the padding. */
void dpl_sock_msg_frame(uint8_t *p, uint16_t type, uint16_t flags, uint32_t seq, uint32_t body_len)
{
    struct hal_nlmsghdr h;
    uint32_t padded = DPL_SOCK_MSG_PADDED(body_len);

    h.nlmsg_len = HAL_NLMSGHDR_LEN + body_len;
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    h.nlmsg_pid = 0;
    hal_nlmsghdr_write(p, &h);
    memset(p + HAL_NLMSGHDR_LEN + body_len, 0, padded - body_len);
    h.nlmsg_len = HAL_NLMSGHDR_LEN;
    h.nlmsg_type = HAL_NLMSG_DONE;
    h.nlmsg_flags = 0;
    h.nlmsg_seq = 0;
    hal_nlmsghdr_write(p + HAL_NLMSGHDR_LEN + padded, &h);
}

ks_buf *dpl_sock_msg_alloc(uint16_t type, uint16_t flags, uint32_t seq, uint32_t body_len,
                           uint8_t **body)
{
    uint32_t size;
    ks_buf *b;
    uint8_t *p;

    /* Keeps the 32-bit size sum below from wrapping. */
    if (body_len > 0x7fffffffu - 2 * HAL_NLMSGHDR_LEN) return NULL;
    size = HAL_NLMSGHDR_LEN + DPL_SOCK_MSG_PADDED(body_len) + HAL_NLMSGHDR_LEN;
    b = ks_buf_alloc(size);
    if (!b) return NULL;
    /* The body is the caller's to write: only the bytes around it are set here. */
    p = ks_buf_put_unset(b, size);
    dpl_sock_msg_frame(p, type, flags, seq, body_len);
    *body = p + HAL_NLMSGHDR_LEN;
    return b;
}

/* Takes over b on every path, so the caller must not touch it afterwards. */
int dpl_sock_msg_queue(ks_sock *sk, ks_buf *b)
{
    if (!sk) {
        ks_buf_free(b);
        return -1;
    }
    return _dpl_sock_post_skb(sk, b) < 0 ? -1 : 0;
}

/* body may be NULL when body_len is 0. */
int dpl_sock_post_msg(ks_sock *sk, uint16_t type, uint16_t flags, uint32_t seq, const void *body,
                      uint32_t body_len)
{
    uint8_t *p;
    ks_buf *b;

    if (!sk) return -1;
    b = dpl_sock_msg_alloc(type, flags, seq, body_len, &p);
    if (!b) return -1;
    if (body_len) memcpy(p, body, body_len);
    return dpl_sock_msg_queue(sk, b);
}

/* Sends 36 bytes with no done marker: a 16-byte header, the 4-byte result and the request's
   16-byte header. The outer sequence number is 0, so the request's own is found only in the echoed
   header. */
int dpl_sock_post_ack(ks_sock *sk, const struct hal_nlmsghdr *req, uint16_t flags, int32_t err)
{
    struct hal_nlmsghdr h;
    struct hal_nlmsgerr e;
    ks_buf *b;
    uint8_t *p;
    int rc;

    if (!sk) return -1;
    e.error = err;
    e.msg = *req;
    b = ks_buf_alloc(HAL_NLMSGERR_LEN);
    if (!b) return -1;
    p = ks_buf_put(b, HAL_NLMSGERR_LEN);
    h.nlmsg_len = HAL_NLMSGERR_LEN;
    h.nlmsg_type = HAL_NLMSG_ERROR;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = 0;
    h.nlmsg_pid = 0;
    hal_nlmsghdr_write(p, &h);
    memcpy(p + HAL_NLMSGHDR_LEN, &e.error, 4);
    hal_nlmsghdr_write(p + HAL_NLMSGHDR_LEN + 4, &e.msg);
    rc = _dpl_sock_post_skb(sk, b) < 0 ? -1 : 0;
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: HAL acknowledgement posted with %d\n", err);
    return rc;
}

/* Posts the bytes as they are, without header, padding or marker, so the caller supplies the
   complete datagram. */
int dpl_sock_post_buffer(ks_sock *sk, const void *bytes, uint32_t len)
{
    ks_buf *b;
    if (!sk) return -1;
    b = ks_buf_alloc(len);
    if (!b) return -1;
    memcpy(ks_buf_put(b, len), bytes, len);
    return _dpl_sock_post_skb(sk, b) < 0 ? -1 : 0;
}

/* The initialisers are positional, so their order must follow the members of ks_sock_ops. */
static const struct ks_sock_ops dpl_ops = {
    dpl_sock_release, _dpl_sock_bind, _dpl_sock_getname, _dpl_sock_sendmsg, _dpl_sock_recvmsg,
};

static const struct ks_family_ops dpl_family_ops = {_dpl_sock_create, &dpl_ops};

/* Returns the registration's result; a negative one is logged and passed on. */
int dpl_sock_init(void)
{
    int rc = ks_family_register(ks_family_number(AF_DPL), &dpl_family_ops);
    if (rc < 0)
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "Message:  sock_register failed with error id %d\n",
                rc);
    return rc;
}

int dpl_sock_deinit(void)
{
    ks_family_unregister();
    return 0;
}
