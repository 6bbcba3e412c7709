/* Kernel services the module is written against: allocation, locks, socket buffers, the
 * socket family, receive queues, devices, /proc files. Two back ends: ks_kernel.c (kbuild)
 * and ks_user.c (user space, for tests, fuzzing and benchmarks). */
#ifndef DPL_KS_H
#define DPL_KS_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/spinlock.h>
#include <linux/atomic.h>
#include <linux/socket.h>
#include <linux/stddef.h>
#include <linux/version.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
#include <linux/stdarg.h>
#else
#include <stdarg.h>
#endif
#else
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __GNUC__
#define KS_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define KS_PRINTF(a, b)
#endif

/* Opaque kernel objects: struct socket, struct sock, struct sk_buff, struct msghdr,
 * struct net_device, struct proc_dir_entry in the kernel back end. */
typedef struct ks_socket ks_socket;
typedef struct ks_sock ks_sock;
typedef struct ks_buf ks_buf;
typedef struct ks_msg ks_msg;
typedef struct ks_netdev ks_netdev;
typedef struct ks_proc ks_proc;
typedef struct ks_thread ks_thread; /* struct task_struct in the kernel back end */

/* ---- Allocation: always zeroed. ---- */
enum ks_alloc_ctx {
    KS_ALLOC_KERNEL = 0, /* may sleep */
    KS_ALLOC_ATOMIC = 1, /* never sleeps */
    KS_ALLOC_AUTO = 2,   /* atomic in interrupt or bottom-half context, else may sleep */
    KS_ALLOC_DMA = 3     /* from the DMA zone */
};
void *ks_zalloc(size_t size, int ctx);
void ks_free(void *p);

/* ---- Read-write locks taken with bottom halves disabled. ---- */
#ifdef __KERNEL__
typedef rwlock_t ks_rwlock;
#define KS_DEFINE_RWLOCK(name) DEFINE_RWLOCK(name)
#define ks_read_lock_bh(l) read_lock_bh(l)
#define ks_read_unlock_bh(l) read_unlock_bh(l)
#define ks_write_lock_bh(l) write_lock_bh(l)
#define ks_write_unlock_bh(l) write_unlock_bh(l)
typedef atomic_t ks_atomic;
#define ks_atomic_add(a, n) atomic_add_return((n), (a))
#define ks_atomic_set(a, n) atomic_set((a), (n))
#define ks_atomic_read(a) atomic_read(a)
#define ks_atomic_dec_and_test(a) atomic_dec_and_test(a)
#else
typedef struct {
    pthread_rwlock_t rw;
} ks_rwlock;
#define KS_DEFINE_RWLOCK(name) ks_rwlock name = {PTHREAD_RWLOCK_INITIALIZER}
void ks_read_lock_bh(ks_rwlock *l);
void ks_read_unlock_bh(ks_rwlock *l);
void ks_write_lock_bh(ks_rwlock *l);
void ks_write_unlock_bh(ks_rwlock *l);
typedef struct {
    int counter;
} ks_atomic;
#define ks_atomic_add(a, n) __atomic_add_fetch(&(a)->counter, (n), __ATOMIC_SEQ_CST)
#define ks_atomic_set(a, n) __atomic_store_n(&(a)->counter, (n), __ATOMIC_SEQ_CST)
#define ks_atomic_read(a) __atomic_load_n(&(a)->counter, __ATOMIC_SEQ_CST)
#define ks_atomic_dec_and_test(a) (__atomic_sub_fetch(&(a)->counter, 1, __ATOMIC_SEQ_CST) == 0)
#endif

/* ---- Socket buffers. ---- */
ks_buf *ks_buf_alloc(size_t size);          /* atomic allocation, may be called from any context */
uint8_t *ks_buf_put(ks_buf *b, size_t len); /* appends len zeroed bytes, returns them */
/* Appends len bytes as the allocator left them: the caller writes every one. */
uint8_t *ks_buf_put_unset(ks_buf *b, size_t len);
/* A buffer for a message of size bytes sent to the family (process context): allocated as a
 * device's receive buffer is, with the head room and alignment a received frame has, so that
 * a frame inside it can be injected in place (ks_dev_inject_buf). */
ks_buf *ks_buf_alloc_msg(size_t size);
const uint8_t *ks_buf_data(const ks_buf *b);
size_t ks_buf_len(const ks_buf *b);
void ks_buf_free(ks_buf *b);

/* ---- Socket family. Every callback returns 0 / a length, or a negative errno value. ---- */
struct ks_sock_ops {
    int (*release)(ks_socket *sock);
    int (*bind)(ks_socket *sock, const void *addr, int len);
    /* Fills addr (at least 28 bytes); returns the address length. */
    int (*getname)(ks_socket *sock, void *addr);
    int (*sendmsg)(ks_socket *sock, ks_msg *m, size_t len);
    int (*recvmsg)(ks_socket *sock, ks_msg *m, size_t len, int flags);
};
/* The family: its create operation and the operations every socket it creates gets. */
struct ks_family_ops {
    int (*create)(ks_socket *sock);
    const struct ks_sock_ops *ops;
};
/* The family number to register: dflt, unless the kernel back end's module parameter
 * "family" names another (stock kernels reserve no number above their AF_MAX). */
int ks_family_number(int dflt);
int ks_family_register(int family, const struct ks_family_ops *ops);
/* Unregisters the family registered last; nothing when registration had failed. */
void ks_family_unregister(void);

int ks_capable_net_admin(void);
/* Allocates the socket's kernel socket (state unconnected, generic data initialised, the
 * family's operations installed); NULL when out of memory. */
ks_sock *ks_sock_attach(ks_socket *sock);
ks_sock *ks_socket_sk(ks_socket *sock);
/* Undoes a failed create: frees the kernel socket and detaches it. */
void ks_sock_detach_free(ks_socket *sock);
/* Release: orphans the kernel socket, purges its receive queue, drops the socket's reference
 * and clears the pointer. */
void ks_sock_release(ks_socket *sock);
void ks_sock_hold(ks_sock *sk);
int ks_sock_dead(ks_sock *sk); /* released by its owner: nothing more is queued on it */
void ks_sock_put(ks_sock *sk);
/* Queues the buffer (not on a dead socket) when receive memory in use plus its true size stays
 * below the receive buffer limit, then wakes readers; else frees it and returns -1. */
int ks_sock_queue(ks_sock *sk, ks_buf *b);
/* Next datagram of the receive queue; NULL when none (blocking unless MSG_DONTWAIT). */
ks_buf *ks_sock_dequeue(ks_sock *sk, int flags);
/* Frees a dequeued datagram (uncharging it). */
void ks_sock_free_datagram(ks_sock *sk, ks_buf *b);

/* Message iterators: copy in (sendmsg) and out (recvmsg); each returns bytes copied or a
 * negative errno value. */
long ks_msg_copy_from(ks_msg *m, void *dst, size_t len);
long ks_msg_copy_to(ks_msg *m, const void *src, size_t len);
void ks_msg_set_flags(ks_msg *m, int flags);
void ks_msg_set_name(ks_msg *m, const void *addr, int len);

/* ---- Network devices. ---- */
ks_netdev *ks_dev_get_by_name(ks_sock *sk, const char *name); /* holds a reference */
void ks_dev_hold(ks_netdev *dev);
void ks_dev_put(ks_netdev *dev);
void ks_dev_carrier(ks_netdev *dev, int on);
int ks_dev_change_flags(ks_netdev *dev, unsigned int flags);
const uint8_t *ks_dev_mac(ks_netdev *dev);
/* One ARP request out of dev (addresses in network order), broadcast, target hw zero. */
void ks_arp_request(ks_netdev *dev, uint32_t target_ip, uint32_t sender_ip);

/* ---- Virtual Ethernet devices of the module. ---- */
#define KS_NETDEV_UP 1 /* the kernel's event numbers */
#define KS_NETDEV_DOWN 2
#define KS_NETDEV_CHANGE 4
#define KS_NOTIFY_DONE 0
#define KS_NOTIFY_OK 1
#define KS_NETDEV_TX_OK 0
#define KS_IFF_UP 0x1
#define KS_IFF_BROADCAST 0x2
#define KS_IFF_MULTICAST 0x1000

/* Statistics a device reports (the kernel's 64-bit block, reduced to what it shows). */
struct ks_dev_stats {
    uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes;
    uint64_t rx_errors, tx_errors, rx_dropped, tx_dropped;
};

/* The device operations, in the kernel's slot order; setup runs at allocation. */
struct ks_netdev_ops {
    void (*setup)(ks_netdev *dev);
    int (*open)(ks_netdev *dev);
    int (*stop)(ks_netdev *dev);
    int (*xmit)(ks_buf *frame, ks_netdev *dev); /* owns frame; KS_NETDEV_TX_OK */
    int (*set_mac)(ks_netdev *dev, const uint8_t *addr);
    int (*change_mtu)(ks_netdev *dev, int mtu);
    void (*get_stats)(ks_netdev *dev, struct ks_dev_stats *st);
};

/* A device named name, one transmit and one receive queue, a private area of one pointer;
 * ops->setup runs on it and ops is installed. NULL when out of memory. May sleep. */
ks_netdev *ks_netdev_alloc(const char *name, const struct ks_netdev_ops *ops);
void ks_netdev_free(ks_netdev *dev);       /* never registered, or unregistered */
int ks_netdev_register(ks_netdev *dev);    /* may sleep; 0 or a negative errno value */
void ks_netdev_unregister(ks_netdev *dev); /* may sleep; waits for the references to go */
int ks_dev_ours(ks_netdev *dev);           /* allocated by ks_netdev_alloc */
/* Ethernet framing: type ARPHRD_ETHER, header 14, address 6, broadcast all ones, the kernel's
 * Ethernet header functions in a table of the module's own. */
void ks_dev_ether_setup(ks_netdev *dev);
void ks_dev_set_mtu(ks_netdev *dev, int mtu);
int ks_dev_mtu(ks_netdev *dev);
void ks_dev_set_mtu_bounds(ks_netdev *dev, int min, int max);  /* kernels that have them */
void ks_dev_set_flags_raw(ks_netdev *dev, unsigned int flags); /* at set-up, before register */
void ks_dev_set_tx_queue_len(ks_netdev *dev, unsigned int n);
/* The room the stack leaves before (beyond the link header) and after each frame it sends on
 * dev; at set-up. */
void ks_dev_set_needed_room(ks_netdev *dev, unsigned int head, unsigned int tail);
unsigned int ks_dev_get_flags(ks_netdev *dev); /* dev_get_flags */
const char *ks_dev_name(ks_netdev *dev);
int ks_dev_ifindex(ks_netdev *dev);
void ks_dev_set_ifindex(ks_netdev *dev, int ifindex);
void ks_dev_set_mac(ks_netdev *dev, const uint8_t *mac); /* six bytes */
int ks_dev_running(ks_netdev *dev);
void *ks_dev_priv(ks_netdev *dev);
void ks_dev_set_priv(ks_netdev *dev, void *p);
enum ks_queue_op { KS_QUEUE_START = 0, KS_QUEUE_STOP = 1, KS_QUEUE_WAKE = 2 };
void ks_dev_queue(ks_netdev *dev, int op);
/* Injects a copy of the frame as received on dev: 0 accepted, -ENOMEM when no buffer could be
 * had, else the kernel's refusal code (positive). Never sleeps; the caller holds a reference. */
int ks_dev_inject(ks_netdev *dev, const uint8_t *frame, uint32_t len);
/* Injects the len bytes at offset off of b as a frame received on dev, taking b over (gone
 * whatever the result): b's own bytes go up the stack, no copy. Results as ks_dev_inject;
 * -EINVAL (b freed) when the range is not inside b. */
int ks_dev_inject_buf(ks_netdev *dev, ks_buf *b, size_t off, uint32_t len);
/* A device of the initial network namespace by name, with a reference; NULL when none. */
ks_netdev *ks_dev_get_by_name_init(const char *name);
ks_netdev *ks_buf_dev(const ks_buf *b);
/* Room for a message around the frame in b, without a copy: head bytes before the frame and
 * tail bytes after it join the buffer (their bytes the caller's to write), which can then be
 * queued on a socket as it is; returns the start of the head. NULL, b untouched, when b cannot
 * take it in place (shared, cloned, in fragments, too little room at either end). The frame's
 * ties to its sender and route go. */
uint8_t *ks_buf_wrap(ks_buf *b, size_t head, size_t tail);
/* Copies the frame's bytes (also from fragments); 0 or -1. */
int ks_buf_copy_bits(const ks_buf *b, void *dst, size_t len);
void ks_buf_consume(ks_buf *b); /* frees a transmitted frame, from any context */

/* ---- Notifier chains: device events, IPv4 and IPv6 address events (the IPv6 chain calls in
 * atomic context). Each callback returns KS_NOTIFY_DONE or KS_NOTIFY_OK. One registration per
 * chain at a time; register gives NULL when the chain is taken or the kernel refuses. ---- */
typedef struct ks_notifier ks_notifier;
typedef int (*ks_dev_event_fn)(unsigned long event, ks_netdev *dev);
typedef int (*ks_addr_event_fn)(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                int prefixlen);
ks_notifier *ks_notifier_dev_register(ks_dev_event_fn fn);
ks_notifier *ks_notifier_ipv4_register(ks_addr_event_fn fn);
ks_notifier *ks_notifier_ipv6_register(ks_addr_event_fn fn);
void ks_notifier_unregister(ks_notifier *n);

/* ---- /proc files. show writes at most size bytes and returns the length; write gets the
 * caller's buffer (a user-space pointer in the kernel, read it with ks_copy_from_user). ---- */
typedef int (*ks_proc_show_fn)(char *buf, size_t size);
typedef long (*ks_proc_write_fn)(const char *ubuf, size_t len);
ks_proc *ks_proc_mkdir(const char *name, ks_proc *parent);
ks_proc *ks_proc_create(const char *name, int mode, ks_proc *parent, ks_proc_show_fn show,
                        ks_proc_write_fn write);
void ks_proc_remove(const char *name, ks_proc *parent);
int ks_copy_from_user(void *dst, const char *ubuf, size_t len); /* 0 or -EFAULT */

/* ---- Threads. ks_thread_run starts fn(data) in a thread of its own, named name; NULL when it
 * cannot. fn should return once ks_thread_should_stop (asked from inside it) gives non-zero.
 * ks_thread_stop asks the thread to stop, waits for fn to return and gives fn's result; it is
 * called once per started thread, whether fn has returned already or not. ---- */
typedef int (*ks_thread_fn)(void *data);
ks_thread *ks_thread_run(ks_thread_fn fn, void *data, const char *name);
int ks_thread_should_stop(void);
int ks_thread_stop(ks_thread *t);

/* ---- Miscellany. ---- */
/* The kernel log at a priority: KS_KLOG_ERR and KS_KLOG_DEBUG as the kernel's error and debug
 * levels, KS_KLOG_DEFAULT the kernel's default message level. The text goes out as formatted,
 * without a prefix of ours. */
enum { KS_KLOG_DEFAULT = -1, KS_KLOG_ERR = 3, KS_KLOG_DEBUG = 7 };
void ks_klog(int prio, const char *fmt, ...) KS_PRINTF(2, 3);
uint32_t ks_random_u32(void);
long ks_strtol(const char *s, char **end, unsigned int base);
unsigned long long ks_strtoull(const char *s, char **end, unsigned int base);
int ks_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

/* ---- The module's entry points. ---- */
/* Load and unload of the data-plane module, defined by the module above this layer (dpl_os.c):
 * the kernel back end's module_init and module_exit call them, so this layer names them here
 * rather than including the module's headers. */
int _dpl_module_init(void);
void _dpl_module_deinit(void);

#ifdef __cplusplus
}
#endif
#endif
