/* Kernel back end of the kernel services, and the module's entry points. Written for 4.4
 * (the target) and built here against newer headers: LINUX_VERSION_CODE selects the calls
 * whose form changed since 4.4. */
#include "dpl_kmod/ks/ks.h"

#include <linux/capability.h>
#include <linux/etherdevice.h>
#include <linux/hardirq.h>
#include <linux/if_arp.h>
#include <linux/inetdevice.h>
#include <linux/init.h>
#include <linux/kthread.h>
#include <linux/module.h>
#include <linux/net.h>
#include <linux/netdevice.h>
#include <linux/proc_fs.h>
#include <linux/random.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/uio.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 11, 0)
#include <linux/sched/task.h>
#endif
#include <net/addrconf.h>
#include <net/arp.h>
#include <net/dst.h>
#include <net/if_inet6.h>
#include <net/sock.h>

/* Backs an opaque, kernel-neutral interface with real kernel objects: handles such as ks_sock,
   ks_buf and ks_netdev are plain casts of struct sock, sk_buff and net_device, so their lifetimes
   follow the kernel's own reference rules. Control also runs the other way: socket, device,
   notifier and /proc callbacks from the kernel land in small static functions here, which forward
   to function tables or pointers the module handed over. Those pointers sit in file-wide statics
   and must be stored before the matching kernel registration or allocation, since callbacks can
   begin inside that call. Received datagrams pass through a socket's receive queue, and received
   frames are given to the network stack. */
#define KS_SOCK(p) ((struct sock *)(p))
#define KS_SOCKET(p) ((struct socket *)(p))
#define KS_SKB(p) ((struct sk_buff *)(p))
#define KS_MSG(p) ((struct msghdr *)(p))
#define KS_DEV(p) ((struct net_device *)(p))
#define KS_PDE(p) ((struct proc_dir_entry *)(p))

/* ---- Allocation ---- */

void *ks_zalloc(size_t size, int ctx)
{
    gfp_t gfp;
    switch (ctx) {
        case KS_ALLOC_ATOMIC:
            gfp = GFP_ATOMIC;
            break;
        case KS_ALLOC_DMA:
            gfp = GFP_KERNEL | GFP_DMA;
            break;
        case KS_ALLOC_AUTO:
            /* in_interrupt() is also true while bottom halves are disabled, but not under a plain
               spin_lock. A caller holding such a lock must ask for KS_ALLOC_ATOMIC itself. */
            gfp = in_interrupt() ? GFP_ATOMIC : GFP_KERNEL;
            break;
        default:
            gfp = GFP_KERNEL;
            break;
    }
    return kzalloc(size, gfp);
}

void ks_free(void *p)
{
    kfree(p);
}

/* ---- Buffers ---- */

ks_buf *ks_buf_alloc(size_t size)
{
    /* No head room is reserved, so ks_buf_wrap refuses such a buffer for any head above 0. */
    return (ks_buf *)alloc_skb(size, GFP_ATOMIC);
}

/* Grows the buffer at its tail and returns the start of the new bytes. The room must have been
   allocated: skb_put panics when it runs past the end. */
uint8_t *ks_buf_put(ks_buf *b, size_t len)
{
    uint8_t *p = skb_put(KS_SKB(b), len);
    memset(p, 0, len);
    return p;
}

/* The new bytes hold stale memory. The caller must write all len of them before the buffer can
   reach a reader. */
uint8_t *ks_buf_put_unset(ks_buf *b, size_t len)
{
    return skb_put(KS_SKB(b), len);
}

/* A receive buffer of len bytes after NET_SKB_PAD + 2 of head room (the 2 put the network
 * header of a frame at len's start, or at a 9009's offset 56, where a driver's receive would
 * put it). Up to a page it is a page fragment with the buffer built around it, as TAP builds
 * its receive buffers (no allocation of the data area, atomic); a larger one is allocated
 * whole, with gfp. */
static struct sk_buff *ks_rx_skb(size_t len, gfp_t gfp)
{
    /* Counts the aligned data plus the skb_shared_info that build_skb places behind it. With
       64-byte cache lines, a NET_SKB_PAD of 64 and a 320-byte shared info, len 1514 gives 1600 +
       320 = 1920 and fits a 4096-byte page; the last len that fits is 3710. */
    unsigned int truesize =
        SKB_DATA_ALIGN(NET_SKB_PAD + 2 + len) + SKB_DATA_ALIGN(sizeof(struct skb_shared_info));
    struct sk_buff *skb;
    if (truesize <= PAGE_SIZE) {
        void *data = netdev_alloc_frag(truesize);
        if (!data) return NULL;
        skb = build_skb(data, truesize);
        if (!skb) {
            /* A failed build_skb has not taken over the fragment, so it is still ours to free. */
            skb_free_frag(data);
            return NULL;
        }
    } else {
        skb = alloc_skb(NET_SKB_PAD + 2 + len, gfp);
        if (!skb) return NULL;
    }
    /* Must come before any data is put in: skb_reserve only moves the pointers of an empty buffer. */
    skb_reserve(skb, NET_SKB_PAD + 2);
    return skb;
}

ks_buf *ks_buf_alloc_msg(size_t size)
{
    return (ks_buf *)ks_rx_skb(size, GFP_KERNEL); /* process context: a large one may sleep */
}

const uint8_t *ks_buf_data(const ks_buf *b)
{
    return ((const struct sk_buff *)b)->data;
}
/* Counts paged fragments too, while ks_buf_data points only at the linear part. Reading len bytes
   from that pointer is valid only for a linear buffer; ks_buf_copy_bits handles both kinds. */
size_t ks_buf_len(const ks_buf *b)
{
    return ((const struct sk_buff *)b)->len;
}
/* Drops one reference and is traced by the kernel as a dropped packet; ks_buf_consume is the
   counterpart for a buffer that was used normally. */
void ks_buf_free(ks_buf *b)
{
    kfree_skb(KS_SKB(b));
}

/* ---- Family and sockets ---- */

static const struct ks_family_ops *ks_ops;
/* Kept for sk_alloc in ks_sock_attach and for ks_family_unregister, as the number may come from
   the module parameter. */
static int ks_family_nr;
static int ks_family_registered;

/* Stock kernels refuse numbers at or above their AF_MAX (46 on 6.1, 41 on 4.4), so a test
 * kernel loads the module with a number it leaves free (25, AF_WANPIPE, has no family). */
static int family;
module_param(family, int, 0444);
MODULE_PARM_DESC(family, "socket family number to register instead of 48");

/* A positive parameter wins over dflt: family=25 with dflt 48 gives 25, while an unset parameter
   is 0 and gives 48. */
int ks_family_number(int dflt)
{
    return family > 0 ? family : dflt;
}

/* obj_size covers a bare struct sock, so there is no room behind it for per-socket state of the
   module. */
static struct proto ks_proto = {
    .name = "DPL_COMM",
    .owner = THIS_MODULE,
    .obj_size = sizeof(struct sock),
};

static int ks_op_release(struct socket *sock)
{
    return ks_ops->ops->release((ks_socket *)sock);
}

static int ks_op_bind(struct socket *sock, struct sockaddr *addr, int len)
{
    return ks_ops->ops->bind((ks_socket *)sock, addr, len);
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 17, 0)
static int ks_op_getname(struct socket *sock, struct sockaddr *addr, int peer)
{
    return ks_ops->ops->getname((ks_socket *)sock, addr);
}
#else
/* The module's getname returns the address length or a negative error. Kernels from 4.17 on take
   that result as it is; older ones want the length in *len and 0 for success. */
static int ks_op_getname(struct socket *sock, struct sockaddr *addr, int *len, int peer)
{
    int rc = ks_ops->ops->getname((ks_socket *)sock, addr);
    if (rc < 0) return rc;
    *len = rc;
    return 0;
}
#endif

static int ks_op_sendmsg(struct socket *sock, struct msghdr *m, size_t len)
{
    return ks_ops->ops->sendmsg((ks_socket *)sock, (ks_msg *)m, len);
}

static int ks_op_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags)
{
    return ks_ops->ops->recvmsg((ks_socket *)sock, (ks_msg *)m, len, flags);
}

/* The sock_no_* entries refuse calls this family does not support. datagram_poll works without
   help from the module because ks_sock_queue uses the standard receive queue and wakes its
   waiters. */
static const struct proto_ops ks_proto_ops = {
    .family = 0, /* set at registration */
    .owner = THIS_MODULE,
    .release = ks_op_release,
    .bind = ks_op_bind,
    .connect = sock_no_connect,
    .socketpair = sock_no_socketpair,
    .accept = sock_no_accept,
    .getname = ks_op_getname,
    .poll = datagram_poll,
    .ioctl = sock_no_ioctl,
    .listen = sock_no_listen,
    .shutdown = sock_no_shutdown,
#if LINUX_VERSION_CODE < KERNEL_VERSION(5, 9, 0)
    .setsockopt = sock_no_setsockopt,
    .getsockopt = sock_no_getsockopt,
#endif
    .sendmsg = ks_op_sendmsg,
    .recvmsg = ks_op_recvmsg,
    .mmap = sock_no_mmap,
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 5, 0)
    .sendpage = sock_no_sendpage,
#endif
};

/* Only the socket is passed on. The create operation is expected to call back into ks_sock_attach,
   which takes the network namespace from the current task. */
static int ks_family_create(struct net *net, struct socket *sock, int protocol, int kern)
{
    return ks_ops->create((ks_socket *)sock);
}

static struct net_proto_family ks_family = {
    .create = ks_family_create,
    .owner = THIS_MODULE,
};

int ks_family_register(int family, const struct ks_family_ops *ops)
{
    int rc = proto_register(&ks_proto, 0);
    if (rc) return rc;
    /* Stored before sock_register, because a socket of this family can be created as soon as that
       call succeeds, and creation reads both ks_ops and ks_family_nr. */
    ks_ops = ops;
    ks_family_nr = family;
    ks_family.family = family;
    rc = sock_register(&ks_family);
    if (rc) {
        proto_unregister(&ks_proto);
        return rc;
    }
    /* Set only after both registrations hold, so ks_family_unregister after a failed register does
       nothing. */
    ks_family_registered = 1;
    return 0;
}

void ks_family_unregister(void)
{
    /* sock_unregister of a family that was never registered is a kernel BUG. */
    if (!ks_family_registered) return;
    ks_family_registered = 0;
    /* Reverse order of registration: first no new socket can be created, then the proto its socks
       are allocated from goes away. */
    sock_unregister(ks_family_nr);
    proto_unregister(&ks_proto);
}

/* capable() tests against the initial user namespace, so being root in a container's own user
   namespace is not enough. */
int ks_capable_net_admin(void)
{
    return capable(CAP_NET_ADMIN);
}

/* The new sock starts with one reference, which ks_sock_release drops. May sleep, so process
   context only. */
ks_sock *ks_sock_attach(ks_socket *s)
{
    struct socket *sock = KS_SOCKET(s);
    struct sock *sk;
    sock->state = SS_UNCONNECTED;
    sk = sk_alloc(current->nsproxy->net_ns, ks_family_nr, GFP_KERNEL, &ks_proto, 0);
    if (!sk) return NULL;
    /* Set only once the sock exists: on a failed allocation the socket keeps no operations, and
       the socket core then has no release to call. */
    sock->ops = &ks_proto_ops;
    sock_init_data(sock, sk);
    sk->sk_family = ks_family_nr;
    return (ks_sock *)sk;
}

ks_sock *ks_socket_sk(ks_socket *s)
{
    return s ? (ks_sock *)KS_SOCKET(s)->sk : NULL;
}

/* Undoes ks_sock_attach. sk_free does not look at the count that ks_sock_hold raises, so use this
   only while nobody else holds the sock and nothing is queued on it; otherwise ks_sock_release is
   the right call. */
void ks_sock_detach_free(ks_socket *s)
{
    struct socket *sock = KS_SOCKET(s);
    if (!sock->sk) return;
    sock_orphan(sock->sk);
    sk_free(sock->sk);
    sock->sk = NULL;
}

void ks_sock_release(ks_socket *s)
{
    struct socket *sock = KS_SOCKET(s);
    struct sock *sk = sock->sk;
    if (!sk) return;
    /* sock_orphan marks the sock dead before the purge, so ks_sock_queue either queued earlier and
       is purged here, or sees the mark and refuses. */
    sock_orphan(sk);
    skb_queue_purge(&sk->sk_receive_queue);
    /* Gives up only the socket's own reference. A holder from ks_sock_hold can go on using the
       sock and learns of the release through ks_sock_dead. */
    sock_put(sk);
    sock->sk = NULL;
}

void ks_sock_hold(ks_sock *sk)
{
    sock_hold(KS_SOCK(sk));
}
void ks_sock_put(ks_sock *sk)
{
    sock_put(KS_SOCK(sk));
}
int ks_sock_dead(ks_sock *sk)
{
    return sock_flag(KS_SOCK(sk), SOCK_DEAD);
}

/* Takes over the buffer whatever the result: on -1 it is already freed, and on 0 a reader may have
   freed it. The caller must not touch it afterwards, and must hold a reference on the sock, which
   is used again after the lock is dropped. */
int ks_sock_queue(ks_sock *s, ks_buf *b)
{
    struct sock *sk = KS_SOCK(s);
    struct sk_buff *skb = KS_SKB(b);
    unsigned long flags;

    /* Under the queue's lock: a release that orphans the socket purges after this, so no
     * datagram stays behind on a dead socket. */
    spin_lock_irqsave(&sk->sk_receive_queue.lock, flags);
    /* Reaching the limit counts as full. With sk_rcvbuf 4096 and 3328 bytes charged, a truesize of
       768 is refused (4096 >= 4096) and 704 is accepted. The charge is truesize, overhead
       included, not the datagram's length. */
    if (sock_flag(sk, SOCK_DEAD) || (unsigned int)atomic_read(&sk->sk_rmem_alloc) + skb->truesize >=
                                        (unsigned int)READ_ONCE(sk->sk_rcvbuf)) {
        spin_unlock_irqrestore(&sk->sk_receive_queue.lock, flags);
        kfree_skb(skb);
        return -1;
    }
    /* Adds truesize to sk_rmem_alloc and sets the destructor that takes it off again when the
       buffer is freed. Doing it under the same lock as the check keeps two senders from both
       claiming the last room. */
    skb_set_owner_r(skb, sk);
    __skb_queue_tail(&sk->sk_receive_queue, skb);
    spin_unlock_irqrestore(&sk->sk_receive_queue.lock, flags);
    /* Wakes blocked readers and pollers. It comes after the unlock because they need the queue's
       lock to take the datagram. */
    sk->sk_data_ready(sk);
    return 0;
}

/* Blocks unless flags has MSG_DONTWAIT. NULL covers an empty queue, a timeout, a signal and a
   pending socket error alike, as err is not passed on. Release the result with
   ks_sock_free_datagram. */
ks_buf *ks_sock_dequeue(ks_sock *s, int flags)
{
    int err = 0;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 19, 0)
    return (ks_buf *)skb_recv_datagram(KS_SOCK(s), flags, &err);
#else
    return (ks_buf *)skb_recv_datagram(KS_SOCK(s), flags, flags & MSG_DONTWAIT, &err);
#endif
}

void ks_sock_free_datagram(ks_sock *sk, ks_buf *b)
{
    skb_free_datagram(KS_SOCK(sk), KS_SKB(b));
}

/* Returns the count actually copied, which the caller must compare with len: if 60 of 100 bytes
   are readable it returns 60, not an error. The iterator advances, so the next call continues
   where this one stopped. */
long ks_msg_copy_from(ks_msg *m, void *dst, size_t len)
{
    return (long)copy_from_iter(dst, len, &KS_MSG(m)->msg_iter);
}

long ks_msg_copy_to(ks_msg *m, const void *src, size_t len)
{
    /* Unlike ks_msg_copy_from, a short copy is an error: 60 of 100 bytes gives -EFAULT. */
    size_t n = copy_to_iter(src, len, &KS_MSG(m)->msg_iter);
    return n == len ? (long)n : -EFAULT;
}

void ks_msg_set_flags(ks_msg *m, int flags)
{
    KS_MSG(m)->msg_flags |= flags;
}

void ks_msg_set_name(ks_msg *m, const void *addr, int len)
{
    struct msghdr *msg = KS_MSG(m);
    /* NULL means the receiver did not ask for the sender's address. Otherwise len must fit the
       kernel's address buffer, a struct sockaddr_storage. */
    if (!msg->msg_name) return;
    memcpy(msg->msg_name, addr, len);
    msg->msg_namelen = len;
}

/* ---- Devices ---- */

ks_netdev *ks_dev_get_by_name(ks_sock *sk, const char *name)
{
    /* Looks in the socket's own namespace and takes a reference, which the caller must give back
       with ks_dev_put. NULL if no device has that name. */
    return (ks_netdev *)dev_get_by_name(sock_net(KS_SOCK(sk)), name);
}

void ks_dev_hold(ks_netdev *dev)
{
    dev_hold(KS_DEV(dev));
}
void ks_dev_put(ks_netdev *dev)
{
    dev_put(KS_DEV(dev));
}

void ks_dev_carrier(ks_netdev *dev, int on)
{
    if (on)
        netif_carrier_on(KS_DEV(dev));
    else
        netif_carrier_off(KS_DEV(dev));
}

int ks_dev_change_flags(ks_netdev *dev, unsigned int flags)
{
    int rc;
    /* Takes the RTNL lock itself, so calling this with the lock held, as in a netdevice notifier
       callback or a device's open and stop operations, would deadlock. */
    rtnl_lock();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 0, 0)
    rc = dev_change_flags(KS_DEV(dev), flags, NULL);
#else
    rc = dev_change_flags(KS_DEV(dev), flags);
#endif
    rtnl_unlock();
    return rc;
}

const uint8_t *ks_dev_mac(ks_netdev *dev)
{
    return KS_DEV(dev)->dev_addr;
}

void ks_arp_request(ks_netdev *dev, uint32_t target_ip, uint32_t sender_ip)
{
    struct net_device *d = KS_DEV(dev);
    /* Both addresses are in network byte order. The first NULL, the destination hardware address,
       makes the frame a broadcast; the last leaves the target hardware address zero. */
    arp_send(ARPOP_REQUEST, ETH_P_ARP, (__be32)target_ip, d, (__be32)sender_ip, NULL, d->dev_addr,
             NULL);
}

/* ---- Virtual devices: the kernel's slots call the module's operations through one table
 * (the module has one set of device operations, stored before the first allocation). ---- */

static const struct ks_netdev_ops *ks_dev_ops;

/* The private area of a device holds just this pointer. What it points to belongs to the module
   and is not released by ks_netdev_free. */
struct ks_dev_priv {
    void *p;
};

static int ks_ndo_open(struct net_device *d)
{
    return ks_dev_ops->open((ks_netdev *)d);
}

static int ks_ndo_stop(struct net_device *d)
{
    return ks_dev_ops->stop((ks_netdev *)d);
}

static netdev_tx_t ks_ndo_xmit(struct sk_buff *skb, struct net_device *d)
{
    ks_dev_ops->xmit((ks_buf *)skb, (ks_netdev *)d);
    /* NETDEV_TX_OK tells the stack that the buffer is taken, so the xmit operation must free or
       keep it on every path. It cannot hand one back; to hold off the stack it stops the queue
       with ks_dev_queue. */
    return NETDEV_TX_OK;
}

static int ks_ndo_set_mac(struct net_device *d, void *addr)
{
    /* The MAC address is the first six bytes of sa_data. */
    return ks_dev_ops->set_mac((ks_netdev *)d, (const uint8_t *)((struct sockaddr *)addr)->sa_data);
}

static int ks_ndo_change_mtu(struct net_device *d, int mtu)
{
    return ks_dev_ops->change_mtu((ks_netdev *)d, mtu);
}

static void ks_stats_fill(struct net_device *d, struct rtnl_link_stats64 *st)
{
    struct ks_dev_stats s;
    /* Counters the module does not fill are reported as 0 rather than as stack contents. */
    memset(&s, 0, sizeof(s));
    ks_dev_ops->get_stats((ks_netdev *)d, &s);
    st->rx_packets = s.rx_packets;
    st->tx_packets = s.tx_packets;
    st->rx_bytes = s.rx_bytes;
    st->tx_bytes = s.tx_bytes;
    st->rx_errors = s.rx_errors;
    st->tx_errors = s.tx_errors;
    st->rx_dropped = s.rx_dropped;
    st->tx_dropped = s.tx_dropped;
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 11, 0)
static void ks_ndo_get_stats64(struct net_device *d, struct rtnl_link_stats64 *st)
{
    ks_stats_fill(d, st);
}
#else
static struct rtnl_link_stats64 *ks_ndo_get_stats64(struct net_device *d,
                                                    struct rtnl_link_stats64 *st)
{
    ks_stats_fill(d, st);
    return st;
}
#endif

static const struct net_device_ops ks_netdev_ops = {
    .ndo_open = ks_ndo_open,
    .ndo_stop = ks_ndo_stop,
    .ndo_start_xmit = ks_ndo_xmit,
    .ndo_set_mac_address = ks_ndo_set_mac,
    .ndo_change_mtu = ks_ndo_change_mtu,
    .ndo_get_stats64 = ks_ndo_get_stats64,
};

/* The module's own table of the kernel's Ethernet header functions; not named eth_header_ops,
 * which <linux/etherdevice.h> declares for the kernel's own table. */
static const struct header_ops ks_eth_header_ops = {
    .create = eth_header,
    .parse = eth_header_parse,
    .cache = eth_header_cache,
    .cache_update = eth_header_cache_update,
};

static void ks_netdev_setup(struct net_device *d)
{
    ks_dev_ops->setup((ks_netdev *)d);
}

ks_netdev *ks_netdev_alloc(const char *name, const struct ks_netdev_ops *ops)
{
    /* Must precede the allocation: alloc_netdev_mqs calls ks_netdev_setup before it returns, and
       that reads ks_dev_ops. During setup the device has no name yet and its private pointer is
       still NULL. */
    ks_dev_ops = ops;
    return (ks_netdev *)alloc_netdev_mqs(sizeof(struct ks_dev_priv), name, NET_NAME_USER,
                                         ks_netdev_setup, 1, 1);
}

/* For a device that was never registered, or after ks_netdev_unregister has returned. */
void ks_netdev_free(ks_netdev *dev)
{
    free_netdev(KS_DEV(dev));
}

/* Takes the RTNL lock, so it must not be held here. A name with %d gets its number in this call,
   and device events and operations may run before it returns. */
int ks_netdev_register(ks_netdev *dev)
{
    return register_netdev(KS_DEV(dev));
}

/* Closes the device if it is up, then waits until its references are gone. A leftover ks_dev_hold
   therefore keeps this from finishing. */
void ks_netdev_unregister(ks_netdev *dev)
{
    unregister_netdev(KS_DEV(dev));
}

/* Recognises a device by its operations table, so it answers 1 only after ks_dev_ether_setup has
   run on it. */
int ks_dev_ours(ks_netdev *dev)
{
    return KS_DEV(dev)->netdev_ops == &ks_netdev_ops;
}

/* Sets only the Ethernet basics. MTU, flags, queue length and extra room are left to the setters
   below. */
void ks_dev_ether_setup(ks_netdev *dev)
{
    struct net_device *d = KS_DEV(dev);
    d->type = ARPHRD_ETHER;
    d->hard_header_len = ETH_HLEN;
    d->addr_len = ETH_ALEN;
    memset(d->broadcast, 0xff, ETH_ALEN);
    d->header_ops = &ks_eth_header_ops;
    d->netdev_ops = &ks_netdev_ops;
}

/* Writes the field directly: neither the change_mtu operation nor a notifier runs. */
void ks_dev_set_mtu(ks_netdev *dev, int mtu)
{
    KS_DEV(dev)->mtu = mtu;
}

int ks_dev_mtu(ks_netdev *dev)
{
    return (int)KS_DEV(dev)->mtu;
}

/* Older kernels have no such fields, so there this does nothing and the module's change_mtu must
   check the range itself. */
void ks_dev_set_mtu_bounds(ks_netdev *dev, int min, int max)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 10, 0)
    KS_DEV(dev)->min_mtu = min;
    KS_DEV(dev)->max_mtu = max;
#endif
}

/* Replaces the whole flag word without opening or closing the device or telling anyone, which
   suits setup. Use ks_dev_change_flags on a registered device. */
void ks_dev_set_flags_raw(ks_netdev *dev, unsigned int flags)
{
    KS_DEV(dev)->flags = flags;
}

void ks_dev_set_tx_queue_len(ks_netdev *dev, unsigned int n)
{
    KS_DEV(dev)->tx_queue_len = n;
}

/* Asks the stack to allocate outgoing buffers with this much spare room, which is what ks_buf_wrap
   looks for. The fields are 16 bits wide, so values above 65535 would be cut. */
void ks_dev_set_needed_room(ks_netdev *dev, unsigned int head, unsigned int tail)
{
    KS_DEV(dev)->needed_headroom = (unsigned short)head;
    KS_DEV(dev)->needed_tailroom = (unsigned short)tail;
}

/* Not the raw word: running and carrier bits are worked out from the device's present state. */
unsigned int ks_dev_get_flags(ks_netdev *dev)
{
    return dev_get_flags(KS_DEV(dev));
}

const char *ks_dev_name(ks_netdev *dev)
{
    return KS_DEV(dev)->name;
}

int ks_dev_ifindex(ks_netdev *dev)
{
    return KS_DEV(dev)->ifindex;
}

/* For use before registration. 0 lets the kernel choose an index; registering with one already in
   use fails. */
void ks_dev_set_ifindex(ks_netdev *dev, int ifindex)
{
    KS_DEV(dev)->ifindex = ifindex;
}

void ks_dev_set_mac(ks_netdev *dev, const uint8_t *mac)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
    eth_hw_addr_set(KS_DEV(dev), mac);
#else
    memcpy(KS_DEV(dev)->dev_addr, mac, ETH_ALEN);
#endif
}

/* Tells whether the device is administratively up, regardless of carrier. */
int ks_dev_running(ks_netdev *dev)
{
    return netif_running(KS_DEV(dev)) ? 1 : 0;
}

void *ks_dev_priv(ks_netdev *dev)
{
    return ((struct ks_dev_priv *)netdev_priv(KS_DEV(dev)))->p;
}

void ks_dev_set_priv(ks_netdev *dev, void *p)
{
    ((struct ks_dev_priv *)netdev_priv(KS_DEV(dev)))->p = p;
}

/* Waking also schedules the queue so that waiting packets go out, while starting, the default,
   only clears the stopped state. */
void ks_dev_queue(ks_netdev *dev, int op)
{
    if (op == KS_QUEUE_STOP)
        netif_stop_queue(KS_DEV(dev));
    else if (op == KS_QUEUE_WAKE)
        netif_wake_queue(KS_DEV(dev));
    else
        netif_start_queue(KS_DEV(dev));
}

/* Hands skb, holding exactly the frame, to the stack as received on d. */
static int ks_receive(struct net_device *d, struct sk_buff *skb)
{
    int rc;
    skb->dev = d;
    /* Needs a full Ethernet header at the start of the buffer: eth_type_trans pulls those 14 bytes
       off and classifies the frame by destination address. */
    skb->protocol = eth_type_trans(skb, d);
    /* Claims nothing about checksums, so the stack verifies them itself. */
    skb->ip_summed = CHECKSUM_NONE;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 18, 0)
    /* As TAP receives: straight into the stack with bottom halves off, no backlog hop. */
    local_bh_disable();
    rc = netif_receive_skb(skb);
    local_bh_enable();
#else
    rc = netif_rx_ni(skb);
#endif
    /* The buffer is gone either way. A refusal by the stack is reported as a positive value, which
       keeps it apart from the negative errors the inject functions return before handing anything
       over. */
    if (rc != NET_RX_SUCCESS) return rc > 0 ? rc : 1;
#if LINUX_VERSION_CODE < KERNEL_VERSION(4, 11, 0)
    d->last_rx = jiffies;
#endif
    return 0;
}

/* Copies the frame, so the caller keeps its own memory. */
int ks_dev_inject(ks_netdev *dev, const uint8_t *frame, uint32_t len)
{
    struct net_device *d = KS_DEV(dev);
    struct sk_buff *skb = ks_rx_skb(len, GFP_ATOMIC);
    if (!skb) return -ENOMEM;
    memcpy(skb_put(skb, len), frame, len);
    return ks_receive(d, skb);
}

int ks_dev_inject_buf(ks_netdev *dev, ks_buf *b, size_t off, uint32_t len)
{
    struct sk_buff *skb = KS_SKB(b);
    /* Testing off first keeps the subtraction from wrapping. For a 156-byte buffer and off 56, len
       100 passes and 101 gives -EINVAL. The buffer is consumed in both cases. */
    if (off > skb->len || len > skb->len - off) {
        kfree_skb(skb);
        return -EINVAL;
    }
    skb_pull(skb, (unsigned int)off);
    skb_trim(skb, len);
    return ks_receive(KS_DEV(dev), skb);
}

ks_netdev *ks_dev_get_by_name_init(const char *name)
{
    return (ks_netdev *)dev_get_by_name(&init_net, name);
}

/* Borrowed pointer: no reference is taken, so call ks_dev_hold if the device must outlast the
   buffer. */
ks_netdev *ks_buf_dev(const ks_buf *b)
{
    return (ks_netdev *)((const struct sk_buff *)b)->dev;
}

uint8_t *ks_buf_wrap(ks_buf *b, size_t head, size_t tail)
{
    struct sk_buff *skb = KS_SKB(b);
    /* Growing in place needs sole ownership, linear data and enough room. On NULL the buffer is
       unchanged and still the caller's, who can fall back to copying it with ks_buf_copy_bits. */
    if (skb_shared(skb) || skb_cloned(skb) || skb_is_nonlinear(skb) || skb_headroom(skb) < head ||
        skb_tailroom(skb) < tail)
        return NULL;
    /* As TAP keeps a frame in its queue: no sender's socket, route or connection tracking held
     * by a frame that waits for a reader. */
    skb_orphan(skb);
    skb_dst_drop(skb);
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 4, 0)
    nf_reset_ct(skb);
#else
    nf_reset(skb);
#endif
    skb_put(skb, tail);
    /* Returns the new start. A 100-byte frame with head 20 and tail 8 becomes 128 bytes: the frame
       lies at offset 20 and the tail at 120. The added bytes are not initialised. */
    return skb_push(skb, head);
}

int ks_buf_copy_bits(const ks_buf *b, void *dst, size_t len)
{
    /* Also gathers paged fragments. Asking for more than the buffer holds gives -1. */
    return skb_copy_bits((const struct sk_buff *)b, 0, dst, (int)len) < 0 ? -1 : 0;
}

void ks_buf_consume(ks_buf *b)
{
    /* Works in any context, hard interrupts included, and is not traced as a drop. */
    dev_consume_skb_any(KS_SKB(b));
}

/* ---- Notifier chains ---- */

struct ks_notifier {
    /* There is one static instance per chain, so each chain takes a single callback at a time;
       used marks it as taken. */
    struct notifier_block nb;
    int used;
    ks_dev_event_fn dev_fn;
    ks_addr_event_fn addr_fn;
};

static int ks_nf_dev_cb(struct notifier_block *nb, unsigned long ev, void *ptr);
static int ks_nf_v4_cb(struct notifier_block *nb, unsigned long ev, void *ptr);
static int ks_nf_v6_cb(struct notifier_block *nb, unsigned long ev, void *ptr);
static struct ks_notifier ks_nf_dev = {.nb = {.notifier_call = ks_nf_dev_cb}};
static struct ks_notifier ks_nf_v4 = {.nb = {.notifier_call = ks_nf_v4_cb}};
static struct ks_notifier ks_nf_v6 = {.nb = {.notifier_call = ks_nf_v6_cb}};

static int ks_nf_dev_cb(struct notifier_block *nb, unsigned long ev, void *ptr)
{
    /* The callback's result goes straight to the chain, so it must be a NOTIFY_* value. It runs
       with the RTNL lock held. */
    return ks_nf_dev.dev_fn(ev, (ks_netdev *)netdev_notifier_info_to_dev(ptr));
}

static int ks_nf_v4_cb(struct notifier_block *nb, unsigned long ev, void *ptr)
{
    struct in_ifaddr *ifa = ptr;
    /* ifa_local is the interface's own address; on a point-to-point link ifa_address would be the
       peer's. The callback gets a pointer to this local copy, in network byte order and valid only
       during the call. */
    __be32 a = ifa->ifa_local;
    return ks_nf_v4.addr_fn(ev, ifa->ifa_dev ? (ks_netdev *)ifa->ifa_dev->dev : NULL,
                            (const uint8_t *)&a, ifa->ifa_prefixlen);
}

static int ks_nf_v6_cb(struct notifier_block *nb, unsigned long ev, void *ptr)
{
    struct inet6_ifaddr *ifa = ptr;
    /* The IPv6 address chain is an atomic one, so this callback must not sleep, unlike the IPv4
       one. */
    return ks_nf_v6.addr_fn(ev, ifa->idev ? (ks_netdev *)ifa->idev->dev : NULL, ifa->addr.s6_addr,
                            ifa->prefix_len);
}

ks_notifier *ks_notifier_dev_register(ks_dev_event_fn fn)
{
    if (ks_nf_dev.used) return NULL;
    /* Stored first because registration replays register and up events for existing devices,
       calling fn before it returns. */
    ks_nf_dev.dev_fn = fn;
    if (register_netdevice_notifier(&ks_nf_dev.nb)) return NULL;
    ks_nf_dev.used = 1;
    return &ks_nf_dev;
}

ks_notifier *ks_notifier_ipv4_register(ks_addr_event_fn fn)
{
    if (ks_nf_v4.used) return NULL;
    ks_nf_v4.addr_fn = fn;
    if (register_inetaddr_notifier(&ks_nf_v4.nb)) return NULL;
    ks_nf_v4.used = 1;
    return &ks_nf_v4;
}

ks_notifier *ks_notifier_ipv6_register(ks_addr_event_fn fn)
{
    if (ks_nf_v6.used) return NULL;
    ks_nf_v6.addr_fn = fn;
    if (register_inet6addr_notifier(&ks_nf_v6.nb)) return NULL;
    ks_nf_v6.used = 1;
    return &ks_nf_v6;
}

void ks_notifier_unregister(ks_notifier *n)
{
    if (!n || !n->used) return;
    /* Removing the netdevice notifier replays down and unregister events for existing devices, so
       dev_fn must still be ready to run here. */
    if (n == &ks_nf_dev)
        unregister_netdevice_notifier(&n->nb);
    else if (n == &ks_nf_v4)
        unregister_inetaddr_notifier(&n->nb);
    else
        unregister_inet6addr_notifier(&n->nb);
    /* Cleared last, so the instance cannot be registered anew while it is still linked in a chain. */
    n->used = 0;
}

/* ---- /proc ---- */

struct ks_proc_fns {
    ks_proc_show_fn show;
    ks_proc_write_fn write;
};

/* One slot per ks_proc_create call with a callback; once all four are taken, a further call gets
   NULL. */
#define KS_PROC_FILES 4
static struct ks_proc_fns ks_proc_fns[KS_PROC_FILES];

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 17, 0)
#define KS_PDE_DATA(inode) pde_data(inode)
#else
#define KS_PDE_DATA(inode) PDE_DATA(inode)
#endif

static ssize_t ks_proc_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
    struct ks_proc_fns *fns = KS_PDE_DATA(file_inode(file));
    char text[512];
    int n;
    if (!fns->show) return -EINVAL;
    /* The text is made afresh on each read and copied from *ppos on. A 30-byte text read 20 bytes
       at a time gives 20, then 10, then 0 for the end. */
    n = fns->show(text, sizeof(text));
    if (n < 0) return n;
    /* show may return the length it wanted, as vsnprintf does: 600 is cut to 511, the most that
       text holds besides its terminator. */
    if (n > (int)sizeof(text) - 1) n = sizeof(text) - 1;
    return simple_read_from_buffer(ubuf, count, ppos, text, n);
}

static ssize_t ks_proc_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
    struct ks_proc_fns *fns = KS_PDE_DATA(file_inode(file));
    if (!fns->write) return -EINVAL;
    /* Passes the user-space pointer on unread, so the callback must fetch the data with
       ks_copy_from_user. Its result becomes that of write(). */
    return fns->write((const char *)ubuf, count);
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
static const struct proc_ops ks_proc_fops = {
    .proc_read = ks_proc_read,
    .proc_write = ks_proc_write,
};
#else
static const struct file_operations ks_proc_fops = {
    .owner = THIS_MODULE,
    .read = ks_proc_read,
    .write = ks_proc_write,
};
#endif

ks_proc *ks_proc_mkdir(const char *name, ks_proc *parent)
{
    return (ks_proc *)proc_mkdir(name, KS_PDE(parent));
}

ks_proc *ks_proc_create(const char *name, int mode, ks_proc *parent, ks_proc_show_fn show,
                        ks_proc_write_fn write)
{
    int i;
    for (i = 0; i < KS_PROC_FILES; i++) {
        if (!ks_proc_fns[i].show && !ks_proc_fns[i].write) {
            /* The slot is filled before the entry exists, since the file can be opened as soon as
               it appears. */
            ks_proc_fns[i].show = show;
            ks_proc_fns[i].write = write;
            return (ks_proc *)proc_create_data(name, mode, KS_PDE(parent), &ks_proc_fops,
                                               &ks_proc_fns[i]);
        }
    }
    return NULL;
}

void ks_proc_remove(const char *name, ks_proc *parent)
{
    remove_proc_entry(name, KS_PDE(parent));
}

int ks_copy_from_user(void *dst, const char *ubuf, size_t len)
{
    /* copy_from_user returns the number of bytes it could not copy, so any shortfall becomes
       -EFAULT. It may sleep. */
    return copy_from_user(dst, (const char __user *)ubuf, len) ? -EFAULT : 0;
}

/* ---- Miscellany ---- */

void ks_klog(int prio, const char *fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    /* Messages are cut to 255 characters. The finished text is then printed through "%s", so a
       percent sign in it is not taken as a format. */
    vscnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (prio == KS_KLOG_ERR)
        printk(KERN_ERR "%s", text);
    else if (prio == KS_KLOG_DEBUG)
        printk(KERN_DEBUG "%s", text);
    else
        printk(KERN_DEFAULT "%s", text);
}

/* ---- Threads: kernel threads. A reference on the task keeps it until ks_thread_stop, so a
 * thread whose function returned early can still be stopped. ---- */

ks_thread *ks_thread_run(ks_thread_fn fn, void *data, const char *name)
{
    struct task_struct *task;
    if (!fn) return NULL;
    task = kthread_create(fn, data, "%s", name ? name : "dpl");
    if (IS_ERR(task)) return NULL;
    /* Taken while the new thread is still asleep: once woken, fn may return and the task could
       vanish before the reference is held. */
    get_task_struct(task);
    wake_up_process(task);
    return (ks_thread *)task;
}

/* Asks about the calling thread, so it belongs inside a function started by ks_thread_run, which
   should test it in its loop. */
int ks_thread_should_stop(void)
{
    return kthread_should_stop() ? 1 : 0;
}

int ks_thread_stop(ks_thread *t)
{
    struct task_struct *task = (struct task_struct *)t;
    int result;
    if (!task) return -EINVAL;
    /* Wakes the thread, waits for it to end and returns what its function returned, or -EINTR if
       it never got to run. Call it once per thread and not from the thread itself; t is invalid
       afterwards. */
    result = kthread_stop(task);
    put_task_struct(task);
    return result;
}

uint32_t ks_random_u32(void)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 11, 0)
    return get_random_u32();
#else
    return get_random_int();
#endif
}

/* Stops at the first character that is no digit: "48,7" in base 10 gives 48 with *end at the
   comma. Overflow is not reported. */
long ks_strtol(const char *s, char **end, unsigned int base)
{
    return simple_strtol(s, end, base);
}

unsigned long long ks_strtoull(const char *s, char **end, unsigned int base)
{
    return simple_strtoull(s, end, base);
}

int ks_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    /* Returns the length the full text needs, which may exceed size: ten characters into a buffer
       of 8 return 10 and store 7 plus the terminator. */
    return vsnprintf(buf, size, fmt, ap);
}

/* ---- Entry points ---- */

static int __init dpl_kmod_init(void)
{
    /* A negative result fails the load, and the exit function is then not called, so
       _dpl_module_init has to undo its own partial work. */
    return _dpl_module_init();
}
static void __exit dpl_kmod_exit(void)
{
    _dpl_module_deinit();
}

module_init(dpl_kmod_init);
module_exit(dpl_kmod_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Data-plane helper: socket family 48 and virtual L3 devices");
