/* User-space back end of the kernel services: sockets, receive queues, devices and /proc
 * files are plain records driven by the test through ks_user.h. Single-threaded by design,
 * except the rwlocks, which are real. */
#include "dpl_kmod/ks/ks_user.h"

#include <stdlib.h>

/* Lets a test play the kernel around the module. The module's calls act on records held here, and
   the ks_user_ calls drive it from the other side, through the family's operations, a device's
   ops, the notifier slots and the /proc handlers. Module memory goes through ks_zalloc and
   ks_free, which count live blocks and can be made to fail; the test's own sockets and devices use
   plain calloc and stay out of both. A datagram passes from ks_sock_queue to ks_sock_dequeue and
   then ks_sock_free_datagram. The state is process-wide, so what one test leaves behind the next
   one sees. */
#define KS_USER_RCVBUF_DEFAULT 212992
#define KS_USER_SKB_OVERHEAD 576 /* what a kernel buffer costs beyond its data (64-bit) */
#define KS_USER_FAMILIES 64
#define KS_USER_PROC_MAX 32
#define KS_USER_FRAME_HEAD 64 /* room around a transmitted frame, as the stack leaves it */
#define KS_USER_FRAME_TAIL 32

/* The record and its bytes are one allocation, so freeing needs the record alone even after data
   has moved. len stays at most cap, and data minus headroom is the first usable byte. */
struct ks_buf {
    struct ks_buf *next;
    struct ks_netdev *dev;
    size_t len;
    size_t cap; /* from data on */
    size_t truesize;
    size_t headroom; /* before data */
    uint8_t *data;
};

struct ks_sock {
    /* Starts at 1 for the socket itself; ks_sock_hold adds to it, so the record can outlive its
       ks_socket. */
    int refs;
    ks_socket *socket;
    int dead;
    struct ks_buf *head;
    struct ks_buf *tail;
    size_t queued;
    /* Sum of truesize over the buffers queued and those dequeued but not yet passed to
       ks_sock_free_datagram. */
    long rmem;
    int rcvbuf;
};

struct ks_socket {
    int family;
    const struct ks_sock_ops *ops;
    struct ks_sock *sk;
};

struct ks_msg {
    uint8_t *buf;
    size_t len;
    size_t off;
    int flags;
    uint8_t name[64];
    int namelen;
};

struct ks_netdev {
    struct ks_netdev *next;
    char name[40];
    uint8_t mac[6];
    unsigned int flags;
    int carrier;
    int refs;
    /* 0 asks ks_netdev_register to pick a free index. */
    int ifindex;
    int module_dev; /* from ks_netdev_alloc: ks_zalloc'd, freed by ks_netdev_free */
    int registered;
    int running;
    int queue_stopped;
    int ether;
    int mtu, min_mtu, max_mtu;
    unsigned int tx_queue_len;
    unsigned int needed_headroom, needed_tailroom;
    uint8_t broadcast[6];
    void *priv;
    const struct ks_netdev_ops *ops;
    long injected;
    long injected_in_place; /* of injected: the sender's own buffer, no copy */
};

struct ks_notifier {
    int used;
    ks_dev_event_fn dev_fn;
    ks_addr_event_fn addr_fn;
};

struct ks_proc {
    char path[96];
    int mode;
    int used;
    int is_dir;
    ks_proc_show_fn show;
    ks_proc_write_fn write;
};

static const struct ks_family_ops *ks_families[KS_USER_FAMILIES];
static int ks_cap_net_admin = 1;
static long ks_fail_after = -1;
static long ks_live;
/* -1 is disarmed. Both ks_msg_copy_from and ks_copy_from_user read this, and a fault in either
   disarms it. */
static long ks_fault_after = -1;
static struct ks_netdev *ks_devs;
static int ks_next_ifindex = 1;
static int ks_register_error;
static int ks_inject_result;
static uint8_t ks_last_inject[9300];
static uint32_t ks_last_inject_len;
static struct ks_netdev *ks_last_inject_dev;
static struct ks_notifier ks_nf_dev, ks_nf_v4, ks_nf_v6;
static uint32_t ks_arp_n, ks_arp_target, ks_arp_sender;
static struct ks_proc ks_procs[KS_USER_PROC_MAX];
static char ks_klog_buf[65536];
static size_t ks_klog_len;
static int ks_klog_prio = KS_KLOG_DEFAULT;
/* Must never be 0, which shifts and xors map to itself; from any other value ks_random_u32 cannot
   reach 0. */
static uint32_t ks_rand_state = 0x2545f491u;

/* ---- Allocation ---- */

void *ks_zalloc(size_t size, int ctx)
{
    void *p;
    (void)ctx;
    /* The count stops at 0 and stays there: after ks_user_fail_alloc_after(2) two allocations
       succeed, and the third and later ones fail until the control is called again. */
    if (ks_fail_after == 0) return NULL;
    if (ks_fail_after > 0) ks_fail_after--;
    p = calloc(1, size ? size : 1);
    if (p) ks_live++;
    return p;
}

/* For blocks from ks_zalloc; one from plain calloc would lower the live count without having
   raised it. */
void ks_free(void *p)
{
    if (!p) return;
    ks_live--;
    free(p);
}

void ks_user_fail_alloc_after(long n)
{
    ks_fail_after = n;
}
long ks_user_live_allocations(void)
{
    return ks_live;
}

/* ---- Locks ---- */

void ks_read_lock_bh(ks_rwlock *l)
{
    pthread_rwlock_rdlock(&l->rw);
}
void ks_read_unlock_bh(ks_rwlock *l)
{
    pthread_rwlock_unlock(&l->rw);
}
void ks_write_lock_bh(ks_rwlock *l)
{
    pthread_rwlock_wrlock(&l->rw);
}
void ks_write_unlock_bh(ks_rwlock *l)
{
    pthread_rwlock_unlock(&l->rw);
}

/* ---- Buffers ---- */

ks_buf *ks_buf_alloc(size_t size)
{
    struct ks_buf *b = (struct ks_buf *)ks_zalloc(sizeof(*b) + size, KS_ALLOC_ATOMIC);
    if (!b) return NULL;
    b->data = (uint8_t *)(b + 1);
    b->cap = size;
    b->truesize = size + KS_USER_SKB_OVERHEAD;
    return b;
}

uint8_t *ks_buf_put(ks_buf *b, size_t len)
{
    uint8_t *p;
    /* A request beyond cap is the caller's mistake, not a result to handle: with cap 100 and len
       90, 10 more bytes fit and 11 abort. */
    if (b->len + len > b->cap) abort(); /* the kernel's skb_over_panic */
    p = b->data + b->len;
    memset(p, 0, len);
    b->len += len;
    return p;
}

/* Bytes no one wrote show as 0xa5, so a test sees any the caller left out. */
uint8_t *ks_buf_put_unset(ks_buf *b, size_t len)
{
    uint8_t *p = ks_buf_put(b, len);
    memset(p, 0xa5, len);
    return p;
}

ks_buf *ks_buf_alloc_msg(size_t size)
{
    return ks_buf_alloc(size);
}

const uint8_t *ks_buf_data(const ks_buf *b)
{
    return b->data;
}
size_t ks_buf_len(const ks_buf *b)
{
    return b->len;
}
void ks_buf_free(ks_buf *b)
{
    ks_free(b);
}

/* ---- Family and sockets ---- */

int ks_family_register(int family, const struct ks_family_ops *ops)
{
    if (family < 0 || family >= KS_USER_FAMILIES) return -EINVAL;
    if (ks_families[family]) return -EEXIST;
    ks_families[family] = ops;
    return 0;
}

int ks_family_number(int dflt)
{
    return dflt;
}

/* No number is passed, so the whole table is cleared. Open sockets carry their own ops pointer and
   can still be used and closed. */
void ks_family_unregister(void)
{
    int i;
    for (i = 0; i < KS_USER_FAMILIES; i++) ks_families[i] = NULL;
}

int ks_user_family_registered(int family)
{
    return family >= 0 && family < KS_USER_FAMILIES && ks_families[family] != NULL;
}

int ks_capable_net_admin(void)
{
    return ks_cap_net_admin;
}
void ks_user_set_cap_net_admin(int on)
{
    ks_cap_net_admin = on;
}

ks_sock *ks_sock_attach(ks_socket *sock)
{
    struct ks_sock *sk = (struct ks_sock *)ks_zalloc(sizeof(*sk), KS_ALLOC_KERNEL);
    if (!sk) return NULL;
    sk->refs = 1;
    sk->socket = sock;
    sk->rcvbuf = KS_USER_RCVBUF_DEFAULT;
    sock->sk = sk;
    return sk;
}

ks_sock *ks_socket_sk(ks_socket *sock)
{
    return sock ? sock->sk : NULL;
}

static void ks_purge(struct ks_sock *sk)
{
    struct ks_buf *b;
    while ((b = sk->head) != NULL) {
        sk->head = b->next;
        /* Subtracted buffer by buffer, not set to 0: a datagram already dequeued stays charged
           until ks_sock_free_datagram takes it off. */
        sk->rmem -= (long)b->truesize;
        ks_free(b);
    }
    sk->tail = NULL;
    sk->queued = 0;
}

/* Undoes ks_sock_attach without looking at refs or the queue, so it suits a sock no one else holds
   and nothing was queued on. */
void ks_sock_detach_free(ks_socket *sock)
{
    if (!sock->sk) return;
    ks_free(sock->sk);
    sock->sk = NULL;
}

void ks_sock_hold(ks_sock *sk)
{
    sk->refs++;
}

void ks_sock_put(ks_sock *sk)
{
    if (--sk->refs > 0) return;
    ks_purge(sk);
    ks_free(sk);
}

void ks_sock_release(ks_socket *sock)
{
    struct ks_sock *sk = sock->sk;
    if (!sk) return;
    /* Set before the purge, so ks_sock_queue through a reference still held refuses new data. The
       put comes last because it may free sk. */
    sk->dead = 1;
    sk->socket = NULL;
    ks_purge(sk);
    sock->sk = NULL;
    ks_sock_put(sk);
}

int ks_sock_dead(ks_sock *sk)
{
    return sk->dead;
}

int ks_sock_queue(ks_sock *sk, ks_buf *b)
{
    /* The buffer is consumed even on refusal, so the caller must not touch it again. The total has
       to stay below rcvbuf: with the default 212992 and buffers of capacity 1000, each truesize is
       1576, the 135th brings rmem to 212760 and is taken, and the 136th would make 214336 and is
       freed. */
    if (sk->dead || sk->rmem + (long)b->truesize >= sk->rcvbuf) {
        ks_free(b);
        return -1;
    }
    sk->rmem += (long)b->truesize;
    b->next = NULL;
    if (sk->tail)
        sk->tail->next = b;
    else
        sk->head = b;
    sk->tail = b;
    sk->queued++;
    return 0;
}

ks_buf *ks_sock_dequeue(ks_sock *sk, int flags)
{
    struct ks_buf *b = sk->head;
    (void)flags;
    if (!b) return NULL;
    sk->head = b->next;
    /* Otherwise tail would still name the buffer handed out, and the next ks_sock_queue would link
       onto it. */
    if (!sk->head) sk->tail = NULL;
    /* rmem is left alone: the datagram counts against rcvbuf until its reader frees it. */
    sk->queued--;
    return b;
}

void ks_sock_free_datagram(ks_sock *sk, ks_buf *b)
{
    /* Touches sk, so a reader frees its datagram before giving up its reference. */
    sk->rmem -= (long)b->truesize;
    ks_free(b);
}

long ks_msg_copy_from(ks_msg *m, void *dst, size_t len)
{
    /* Bounded by what is left: with len 100 and off 80, a request for 50 copies 20. The caller
       learns of a short copy from the return value. */
    size_t n = len < m->len - m->off ? len : m->len - m->off;
    /* The limit holds for a single copy and is not counted down: with 10 armed, a copy of 8 passes
       and leaves it armed, while a copy of 20 stops at 10 and disarms it. */
    if (ks_fault_after >= 0 && (long)n > ks_fault_after) {
        n = (size_t)ks_fault_after;
        ks_fault_after = -1;
    }
    if (n) memcpy(dst, m->buf + m->off, n);
    m->off += n;
    return (long)n;
}

long ks_msg_copy_to(ks_msg *m, const void *src, size_t len)
{
    size_t n = len < m->len - m->off ? len : m->len - m->off;
    if (n) memcpy(m->buf + m->off, src, n);
    m->off += n;
    return (long)n;
}

void ks_msg_set_flags(ks_msg *m, int flags)
{
    m->flags |= flags;
}

void ks_msg_set_name(ks_msg *m, const void *addr, int len)
{
    /* An address over 64 bytes is cut, and namelen holds the cut length, so ks_user_recvmsg copies
       out no more than was stored. */
    if (len > (int)sizeof(m->name)) len = (int)sizeof(m->name);
    memcpy(m->name, addr, (size_t)len);
    m->namelen = len;
}

ks_socket *ks_user_socket(int family, int *err)
{
    struct ks_socket *s;
    int rc;
    if (family < 0 || family >= KS_USER_FAMILIES || !ks_families[family]) {
        *err = -EAFNOSUPPORT;
        return NULL;
    }
    s = (struct ks_socket *)calloc(1, sizeof(*s));
    s->family = family;
    s->ops = ks_families[family]->ops;
    /* A create that fails must undo its own ks_sock, because just the ks_socket is freed below. */
    rc = ks_families[family]->create(s);
    if (rc < 0) {
        free(s);
        *err = rc;
        return NULL;
    }
    *err = 0;
    return s;
}

int ks_user_bind(ks_socket *s, const void *addr, int len)
{
    return s->ops->bind(s, addr, len);
}

int ks_user_getname(ks_socket *s, void *addr, int *len)
{
    int rc = s->ops->getname(s, addr);
    if (rc < 0) return rc;
    *len = rc;
    return 0;
}

long ks_user_sendmsg(ks_socket *s, const void *buf, size_t len)
{
    struct ks_msg m;
    memset(&m, 0, sizeof(m));
    m.buf = (uint8_t *)buf;
    m.len = len;
    return s->ops->sendmsg(s, &m, len);
}

long ks_user_recvmsg(ks_socket *s, void *buf, size_t len, int flags, int *msg_flags, void *name,
                     int *namelen)
{
    struct ks_msg m;
    long rc;
    memset(&m, 0, sizeof(m));
    m.buf = (uint8_t *)buf;
    m.len = len;
    rc = s->ops->recvmsg(s, &m, len, flags | MSG_DONTWAIT);
    if (msg_flags) *msg_flags = m.flags;
    /* name needs room for up to 64 bytes. namelen is 0 if the family set no address, and then
       nothing is copied. */
    if (name) memcpy(name, m.name, (size_t)m.namelen);
    if (namelen) *namelen = m.namelen;
    return rc;
}

int ks_user_close(ks_socket *s)
{
    int rc = s->ops->release(s);
    free(s);
    return rc;
}

size_t ks_user_queued(ks_socket *s)
{
    return s->sk ? s->sk->queued : 0;
}
void ks_user_set_rcvbuf(ks_socket *s, int bytes)
{
    s->sk->rcvbuf = bytes;
}
void ks_user_fault_copy_after(long n)
{
    ks_fault_after = n;
}

/* ---- Devices ---- */

static struct ks_netdev *ks_dev_find_index(int ifindex)
{
    struct ks_netdev *d;
    for (d = ks_devs; d; d = d->next)
        if (d->ifindex == ifindex) return d;
    return NULL;
}

static int ks_dev_free_index(void)
{
    while (ks_dev_find_index(ks_next_ifindex)) ks_next_ifindex++;
    /* Numbers picked here only go up. If devices chose 1 and 2 for themselves, the first pick is 3
       and the next search starts at 4. */
    return ks_next_ifindex++;
}

ks_netdev *ks_user_dev_find(const char *name)
{
    struct ks_netdev *d;
    for (d = ks_devs; d; d = d->next)
        if (strcmp(d->name, name) == 0) return d;
    return NULL;
}

ks_netdev *ks_user_dev_add(const char *name, const uint8_t mac[6])
{
    /* module_dev stays 0, which is how ks_dev_ours tells these apart. They are freed by
       ks_user_dev_remove, not ks_netdev_free. */
    struct ks_netdev *d = (struct ks_netdev *)calloc(1, sizeof(*d));
    snprintf(d->name, sizeof(d->name), "%s", name);
    if (mac) memcpy(d->mac, mac, 6);
    d->ifindex = ks_dev_free_index();
    d->registered = 1;
    d->next = ks_devs;
    ks_devs = d;
    return d;
}

void ks_user_dev_remove(ks_netdev *dev)
{
    struct ks_netdev **pp;
    /* pp walks the links, so removing the head needs no special case. A device not on the list is
       not freed. */
    for (pp = &ks_devs; *pp; pp = &(*pp)->next) {
        if (*pp == dev) {
            *pp = dev->next;
            free(dev);
            return;
        }
    }
}

unsigned int ks_user_dev_flags(const ks_netdev *dev)
{
    return dev->flags;
}
int ks_user_dev_carrier(const ks_netdev *dev)
{
    return dev->carrier;
}
int ks_user_dev_refs(const ks_netdev *dev)
{
    return dev->refs;
}

ks_netdev *ks_dev_get_by_name(ks_sock *sk, const char *name)
{
    struct ks_netdev *d;
    (void)sk;
    for (d = ks_devs; d; d = d->next) {
        if (strcmp(d->name, name) == 0) {
            /* The caller owes a ks_dev_put; ks_netdev_unregister aborts while a reference is
               outstanding. */
            d->refs++;
            return d;
        }
    }
    return NULL;
}

void ks_dev_hold(ks_netdev *dev)
{
    dev->refs++;
}
void ks_dev_put(ks_netdev *dev)
{
    dev->refs--;
}
void ks_dev_carrier(ks_netdev *dev, int on)
{
    dev->carrier = on;
}

int ks_dev_change_flags(ks_netdev *dev, unsigned int flags)
{
    dev->flags = flags;
    return 0;
}

const uint8_t *ks_dev_mac(ks_netdev *dev)
{
    return dev->mac;
}

void ks_arp_request(ks_netdev *dev, uint32_t target_ip, uint32_t sender_ip)
{
    (void)dev;
    ks_arp_n++;
    ks_arp_target = target_ip;
    ks_arp_sender = sender_ip;
}

int ks_user_arp_count(uint32_t *target, uint32_t *sender)
{
    if (target) *target = ks_arp_target;
    if (sender) *sender = ks_arp_sender;
    return (int)ks_arp_n;
}

/* ---- Devices of the module ---- */

ks_netdev *ks_netdev_alloc(const char *name, const struct ks_netdev_ops *ops)
{
    struct ks_netdev *d = (struct ks_netdev *)ks_zalloc(sizeof(*d), KS_ALLOC_KERNEL);
    if (!d) return NULL;
    snprintf(d->name, sizeof(d->name), "%s", name);
    d->module_dev = 1;
    d->ops = ops;
    /* Runs with name and ops in place, so setup can use the ks_dev_ setters on d. The device is
       not yet on ks_devs. */
    if (ops && ops->setup) ops->setup(d);
    return d;
}

void ks_netdev_free(ks_netdev *dev)
{
    if (!dev) return;
    if (dev->registered) {
        fprintf(stderr, "ks_user: free of registered device %s\n", dev->name);
        abort();
    }
    ks_free(dev);
}

int ks_netdev_register(ks_netdev *dev)
{
    /* The checks come before any change, so a refused device is still unregistered and can be
       freed or tried again. */
    if (ks_register_error) return ks_register_error;
    if (ks_user_dev_find(dev->name)) return -EEXIST;
    if (dev->ifindex && ks_dev_find_index(dev->ifindex)) return -EBUSY;
    if (!dev->ifindex) dev->ifindex = ks_dev_free_index();
    dev->registered = 1;
    dev->next = ks_devs;
    ks_devs = dev;
    return 0;
}

void ks_netdev_unregister(ks_netdev *dev)
{
    struct ks_netdev **pp;
    /* This precedes the reference check so that stop and the KS_NETDEV_DOWN handler, called while
       the device is still listed, can drop the references they hold. */
    if (dev->running) {
        if (dev->ops && dev->ops->stop) dev->ops->stop(dev);
        dev->running = 0;
        dev->flags &= ~(unsigned int)KS_IFF_UP;
        if (ks_nf_dev.used) ks_nf_dev.dev_fn(KS_NETDEV_DOWN, dev);
    }
    /* The kernel waits here for every reference; one left over would hang it for good. */
    if (dev->refs != 0) {
        fprintf(stderr, "ks_user: unregister of %s with %d references\n", dev->name, dev->refs);
        abort();
    }
    for (pp = &ks_devs; *pp; pp = &(*pp)->next) {
        if (*pp == dev) {
            *pp = dev->next;
            break;
        }
    }
    dev->registered = 0;
    /* The owner may free the device next, and ks_user_last_inject must not hand out a stale
       pointer. */
    if (ks_last_inject_dev == dev) ks_last_inject_dev = NULL;
}

int ks_dev_ours(ks_netdev *dev)
{
    return dev->module_dev;
}

void ks_dev_ether_setup(ks_netdev *dev)
{
    dev->ether = 1;
    memset(dev->broadcast, 0xff, 6);
}

void ks_dev_set_mtu(ks_netdev *dev, int mtu)
{
    dev->mtu = mtu;
}
int ks_dev_mtu(ks_netdev *dev)
{
    return dev->mtu;
}
void ks_dev_set_mtu_bounds(ks_netdev *dev, int min, int max)
{
    dev->min_mtu = min;
    dev->max_mtu = max;
}
void ks_dev_set_flags_raw(ks_netdev *dev, unsigned int flags)
{
    dev->flags = flags;
}
void ks_dev_set_needed_room(ks_netdev *dev, unsigned int head, unsigned int tail)
{
    dev->needed_headroom = head;
    dev->needed_tailroom = tail;
}

void ks_dev_set_tx_queue_len(ks_netdev *dev, unsigned int n)
{
    dev->tx_queue_len = n;
}
unsigned int ks_dev_get_flags(ks_netdev *dev)
{
    /* ks_user_dev_open changes running and leaves flags alone, so the UP bit is worked out here. */
    return dev->flags | (dev->running ? (unsigned int)KS_IFF_UP : 0u);
}
const char *ks_dev_name(ks_netdev *dev)
{
    return dev->name;
}
int ks_dev_ifindex(ks_netdev *dev)
{
    return dev->ifindex;
}
void ks_dev_set_ifindex(ks_netdev *dev, int ifindex)
{
    dev->ifindex = ifindex;
}
void ks_dev_set_mac(ks_netdev *dev, const uint8_t *mac)
{
    memcpy(dev->mac, mac, 6);
}
int ks_dev_running(ks_netdev *dev)
{
    return dev->running;
}
void *ks_dev_priv(ks_netdev *dev)
{
    return dev->priv;
}
void ks_dev_set_priv(ks_netdev *dev, void *p)
{
    dev->priv = p;
}
void ks_dev_queue(ks_netdev *dev, int op)
{
    dev->queue_stopped = op == KS_QUEUE_STOP;
}

static int ks_receive(ks_netdev *dev, const uint8_t *frame, uint32_t len)
{
    if (ks_inject_result) return ks_inject_result;
    dev->injected++;
    ks_last_inject_dev = dev;
    /* A frame over 9300 bytes is cut, and the length kept is the cut one. */
    ks_last_inject_len = len < sizeof(ks_last_inject) ? len : (uint32_t)sizeof(ks_last_inject);
    memcpy(ks_last_inject, frame, ks_last_inject_len);
    return 0;
}

int ks_dev_inject(ks_netdev *dev, const uint8_t *frame, uint32_t len)
{
    /* The socket buffer the kernel would allocate, so allocation failures reach here too. */
    ks_buf *b = ks_buf_alloc(len + 2);
    if (!b) return -ENOMEM;
    ks_buf_free(b);
    return ks_receive(dev, frame, len);
}

int ks_dev_inject_buf(ks_netdev *dev, ks_buf *b, size_t off, uint32_t len)
{
    int rc = -EINVAL;
    /* Comparing len with what is left after off avoids a sum that could wrap. With b->len 100 and
       off 40, 60 bytes pass and 61 give -EINVAL. */
    if (off <= b->len && len <= b->len - off) {
        rc = ks_receive(dev, b->data + off, len);
        if (rc == 0) dev->injected_in_place++;
    }
    /* b is consumed on success and failure alike. */
    ks_buf_free(b);
    return rc;
}

ks_netdev *ks_dev_get_by_name_init(const char *name)
{
    return ks_dev_get_by_name(NULL, name);
}

ks_netdev *ks_buf_dev(const ks_buf *b)
{
    return b->dev;
}

int ks_buf_copy_bits(const ks_buf *b, void *dst, size_t len)
{
    if (len > b->len) return -1;
    memcpy(dst, b->data, len);
    return 0;
}

void ks_buf_consume(ks_buf *b)
{
    ks_free(b);
}

ks_notifier *ks_notifier_dev_register(ks_dev_event_fn fn)
{
    /* One slot per chain: a second registration gets NULL until ks_notifier_unregister clears
       used. The handle is the static slot itself, so nothing is allocated. */
    if (ks_nf_dev.used) return NULL;
    ks_nf_dev.used = 1;
    ks_nf_dev.dev_fn = fn;
    return &ks_nf_dev;
}

ks_notifier *ks_notifier_ipv4_register(ks_addr_event_fn fn)
{
    if (ks_nf_v4.used) return NULL;
    ks_nf_v4.used = 1;
    ks_nf_v4.addr_fn = fn;
    return &ks_nf_v4;
}

ks_notifier *ks_notifier_ipv6_register(ks_addr_event_fn fn)
{
    if (ks_nf_v6.used) return NULL;
    ks_nf_v6.used = 1;
    ks_nf_v6.addr_fn = fn;
    return &ks_nf_v6;
}

void ks_notifier_unregister(ks_notifier *n)
{
    /* Accepts the NULL of a failed registration. The function pointer stays, so callers test used
       before calling it. */
    if (n) n->used = 0;
}

/* ---- Test controls of devices and notifiers ---- */

void ks_user_dev_info(const ks_netdev *dev, struct ks_user_dev_info *out)
{
    memset(out, 0, sizeof(*out));
    out->ether = dev->ether;
    out->mtu = dev->mtu;
    out->min_mtu = dev->min_mtu;
    out->max_mtu = dev->max_mtu;
    out->flags = dev->flags;
    out->tx_queue_len = dev->tx_queue_len;
    out->needed_headroom = dev->needed_headroom;
    out->needed_tailroom = dev->needed_tailroom;
    out->registered = dev->registered;
    out->running = dev->running;
    out->queue_stopped = dev->queue_stopped;
    out->injected = dev->injected;
    out->injected_in_place = dev->injected_in_place;
    memcpy(out->broadcast, dev->broadcast, 6);
}

static size_t ks_frame_head = KS_USER_FRAME_HEAD, ks_frame_tail = KS_USER_FRAME_TAIL;

void ks_user_set_frame_room(size_t head, size_t tail)
{
    ks_frame_head = head;
    ks_frame_tail = tail;
}

uint8_t *ks_buf_wrap(ks_buf *b, size_t head, size_t tail)
{
    /* Both sides are checked before anything moves, so on NULL the buffer is unchanged. Take a
       100-byte frame with 64 bytes before and 32 after it, wrapped by 16 and 16: headroom falls to
       48, cap grows from 132 to 148, len becomes 132 and 16 bytes remain behind it. */
    if (b->headroom < head || b->cap - b->len < tail) return NULL;
    b->data -= head;
    b->headroom -= head;
    b->cap += head;
    b->len += head + tail;
    memset(b->data, 0xa5, head); /* as ks_buf_put_unset */
    memset(b->data + b->len - tail, 0xa5, tail);
    b->dev = NULL;
    return b->data;
}

ks_buf *ks_user_buf_make(ks_netdev *dev, const uint8_t *frame, uint32_t len)
{
    ks_buf *b = ks_buf_alloc(ks_frame_head + len + ks_frame_tail);
    if (!b) return NULL;
    b->data += ks_frame_head;
    b->headroom = ks_frame_head;
    b->cap -= ks_frame_head;
    /* An empty frame may come without a buffer at all. */
    if (len) memcpy(ks_buf_put(b, len), frame, len);
    b->dev = dev;
    return b;
}

int ks_user_dev_xmit(ks_netdev *dev, const uint8_t *frame, uint32_t len)
{
    ks_buf *b = ks_user_buf_make(dev, frame, len);
    if (!b) return -ENOMEM;
    /* xmit owns the buffer from here, whatever it returns. */
    return dev->ops->xmit(b, dev);
}

int ks_user_dev_open(ks_netdev *dev, int up)
{
    int rc = 0;
    /* Asking for the state the device is already in returns 0 without calling the operation. No
       notifier fires; a test does that with ks_user_notify_dev. */
    if (up && !dev->running) {
        if (dev->ops && dev->ops->open) rc = dev->ops->open(dev);
        /* A failed open leaves the device down, while a failed stop still takes it down. */
        if (rc == 0) dev->running = 1;
    } else if (!up && dev->running) {
        if (dev->ops && dev->ops->stop) rc = dev->ops->stop(dev);
        dev->running = 0;
    }
    return rc;
}

int ks_user_dev_set_mtu(ks_netdev *dev, int mtu)
{
    return dev->ops->change_mtu(dev, mtu);
}

int ks_user_dev_set_mac(ks_netdev *dev, const uint8_t mac[6])
{
    return dev->ops->set_mac(dev, mac);
}

void ks_user_dev_stats(ks_netdev *dev, struct ks_dev_stats *st)
{
    memset(st, 0xa5, sizeof(*st)); /* what the operation does not set shows */
    dev->ops->get_stats(dev, st);
}

int ks_user_dev_rename(ks_netdev *dev, const char *name)
{
    if (ks_user_dev_find(name)) return -EEXIST;
    snprintf(dev->name, sizeof(dev->name), "%s", name);
    return 0;
}

void ks_user_fail_register(int err)
{
    ks_register_error = err;
}

void ks_user_set_inject_result(int rc)
{
    ks_inject_result = rc;
}

ks_netdev *ks_user_last_inject(const uint8_t **frame, uint32_t *len)
{
    /* Points into the static copy, which the next accepted injection overwrites. */
    if (frame) *frame = ks_last_inject;
    if (len) *len = ks_last_inject_len;
    return ks_last_inject_dev;
}

void ks_user_clear_last_inject(void)
{
    ks_last_inject_dev = NULL;
    ks_last_inject_len = 0;
}

int ks_user_notify_dev(unsigned long event, ks_netdev *dev)
{
    return ks_nf_dev.used ? ks_nf_dev.dev_fn(event, dev) : -1;
}

int ks_user_notify_ipv4(unsigned long event, ks_netdev *dev, const uint8_t addr[4], int plen)
{
    return ks_nf_v4.used ? ks_nf_v4.addr_fn(event, dev, addr, plen) : -1;
}

int ks_user_notify_ipv6(unsigned long event, ks_netdev *dev, const uint8_t addr[16], int plen)
{
    return ks_nf_v6.used ? ks_nf_v6.addr_fn(event, dev, addr, plen) : -1;
}

int ks_user_notifiers(void)
{
    return ks_nf_dev.used + ks_nf_v4.used + ks_nf_v6.used;
}

/* ---- /proc ---- */

static struct ks_proc *ks_proc_find(const char *path)
{
    int i;
    for (i = 0; i < KS_USER_PROC_MAX; i++)
        if (ks_procs[i].used && strcmp(ks_procs[i].path, path) == 0) return &ks_procs[i];
    return NULL;
}

static int ks_proc_path(char *path, const char *name, const ks_proc *parent)
{
    size_t p = parent ? strlen(parent->path) + 1 : 0, n = strlen(name);
    /* Counts the slash and the terminator: parent "dpl" and name "logging" give p 4 and n 7, so 12
       of the 96 bytes are used. */
    if (p + n + 1 > 96) return -1;
    if (parent) {
        memcpy(path, parent->path, p - 1);
        path[p - 1] = '/';
    }
    memcpy(path + p, name, n + 1);
    return 0;
}

static struct ks_proc *ks_proc_add(const char *name, ks_proc *parent)
{
    char path[96];
    int i;
    /* NULL covers three cases: the path is too long, it exists already, or the table is full. */
    if (ks_proc_path(path, name, parent) < 0 || ks_proc_find(path)) return NULL;
    for (i = 0; i < KS_USER_PROC_MAX; i++) {
        if (!ks_procs[i].used) {
            memset(&ks_procs[i], 0, sizeof(ks_procs[i]));
            ks_procs[i].used = 1;
            snprintf(ks_procs[i].path, sizeof(ks_procs[i].path), "%s", path);
            return &ks_procs[i];
        }
    }
    return NULL;
}

ks_proc *ks_proc_mkdir(const char *name, ks_proc *parent)
{
    struct ks_proc *e = ks_proc_add(name, parent);
    if (e) {
        /* show and write stay NULL from ks_proc_add, so reading or writing a directory gives
           -ENOENT. */
        e->is_dir = 1;
        e->mode = 0555;
    }
    return e;
}

ks_proc *ks_proc_create(const char *name, int mode, ks_proc *parent, ks_proc_show_fn show,
                        ks_proc_write_fn write)
{
    struct ks_proc *e = ks_proc_add(name, parent);
    if (e) {
        e->mode = mode;
        e->show = show;
        e->write = write;
    }
    return e;
}

void ks_proc_remove(const char *name, ks_proc *parent)
{
    char path[96];
    struct ks_proc *e;
    if (ks_proc_path(path, name, parent) < 0) return;
    e = ks_proc_find(path);
    /* Frees the slot for a later ks_proc_add, so the ks_proc pointer must not be used after this.
       Entries below a directory hold full paths and need their own removal. */
    if (e) e->used = 0;
}

int ks_copy_from_user(void *dst, const char *ubuf, size_t len)
{
    /* Any armed value fails the whole copy; unlike in ks_msg_copy_from, the byte count plays no
       part. */
    if (ks_fault_after >= 0) {
        ks_fault_after = -1;
        return -EFAULT;
    }
    memcpy(dst, ubuf, len);
    return 0;
}

int ks_user_proc_exists(const char *path, int *mode)
{
    struct ks_proc *e = ks_proc_find(path);
    if (!e) return -ENOENT;
    if (mode) *mode = e->mode;
    return 0;
}

long ks_user_proc_read(const char *path, char *buf, size_t size)
{
    char text[4096];
    int n;
    struct ks_proc *e = ks_proc_find(path);
    if (!e || !e->show) return -ENOENT;
    /* The count returned sets how much is copied below, so show must keep it within the 4096 bytes
       offered. */
    n = e->show(text, sizeof(text));
    if (n < 0) return n;
    if ((size_t)n > size) n = (int)size;
    memcpy(buf, text, (size_t)n);
    return n;
}

long ks_user_proc_write(const char *path, const char *buf, size_t len)
{
    struct ks_proc *e = ks_proc_find(path);
    if (!e || !e->write) return -ENOENT;
    return e->write(buf, len);
}

/* ---- Threads: POSIX threads; the record is allocated and freed by the calling thread. ---- */

struct ks_thread {
    pthread_t tid;
    ks_thread_fn fn;
    void *data;
    int stop; /* set by ks_thread_stop, read by the thread */
    int result;
    char name[16];
};

/* Per thread, and NULL in one not started by ks_thread_run, where ks_thread_should_stop therefore
   answers 0. */
static __thread struct ks_thread *ks_thread_self;

static void *ks_thread_main(void *arg)
{
    struct ks_thread *t = (struct ks_thread *)arg;
    ks_thread_self = t;
    t->result = t->fn(t->data);
    return NULL;
}

ks_thread *ks_thread_run(ks_thread_fn fn, void *data, const char *name)
{
    struct ks_thread *t;
    if (!fn) return NULL;
    t = (struct ks_thread *)ks_zalloc(sizeof(*t), KS_ALLOC_KERNEL);
    if (!t) return NULL;
    t->fn = fn;
    t->data = data;
    snprintf(t->name, sizeof(t->name), "%s", name ? name : "");
    /* fn and data are filled in by now, since the thread may run at once. Each thread started
       needs one ks_thread_stop, even if fn has returned, to join it and free the record. */
    if (pthread_create(&t->tid, NULL, ks_thread_main, t) != 0) {
        ks_free(t);
        return NULL;
    }
    return t;
}

int ks_thread_should_stop(void)
{
    return ks_thread_self ? __atomic_load_n(&ks_thread_self->stop, __ATOMIC_SEQ_CST) : 0;
}

int ks_thread_stop(ks_thread *t)
{
    int result;
    if (!t) return -EINVAL;
    /* The flag goes first, or the join could wait for ever on a thread that polls
       ks_thread_should_stop. After the join result is final and the record can be freed. */
    __atomic_store_n(&t->stop, 1, __ATOMIC_SEQ_CST);
    pthread_join(t->tid, NULL);
    result = t->result;
    ks_free(t);
    return result;
}

/* ---- Miscellany ---- */

void ks_klog(int prio, const char *fmt, ...)
{
    va_list ap;
    int n;
    ks_klog_prio = prio;
    va_start(ap, fmt);
    n = vsnprintf(ks_klog_buf + ks_klog_len, sizeof(ks_klog_buf) - ks_klog_len, fmt, ap);
    va_end(ap);
    if (n > 0) {
        ks_klog_len += (size_t)n;
        /* vsnprintf returns the length it wanted, not what fit. At 65530 with 6 bytes of room, a
           10-character line stores 5 and would move the length to 65540; it is held at 65535, the
           terminator, and later lines add nothing. */
        if (ks_klog_len >= sizeof(ks_klog_buf)) ks_klog_len = sizeof(ks_klog_buf) - 1;
    }
}

const char *ks_user_klog(void)
{
    return ks_klog_buf;
}

int ks_user_klog_last_prio(void)
{
    return ks_klog_prio;
}

void ks_user_klog_clear(void)
{
    ks_klog_len = 0;
    ks_klog_buf[0] = 0;
    ks_klog_prio = KS_KLOG_DEFAULT;
}

uint32_t ks_random_u32(void)
{
    /* xorshift32: tests want repeatable runs, nothing here is security-relevant */
    ks_rand_state ^= ks_rand_state << 13;
    ks_rand_state ^= ks_rand_state >> 17;
    ks_rand_state ^= ks_rand_state << 5;
    return ks_rand_state;
}

long ks_strtol(const char *s, char **end, unsigned int base)
{
    return strtol(s, end, (int)base);
}

unsigned long long ks_strtoull(const char *s, char **end, unsigned int base)
{
    return strtoull(s, end, (int)base);
}

int ks_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}
