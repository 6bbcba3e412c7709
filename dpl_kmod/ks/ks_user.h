/* The user-space back end's own controls: what a test does in place of the socket system
 * calls, /proc reads and writes, devices and failure injection. */
#ifndef DPL_KS_USER_H
#define DPL_KS_USER_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Socket calls as the family sees them; results are those of the family's operations. */
ks_socket *ks_user_socket(int family, int *err);
int ks_user_bind(ks_socket *s, const void *addr, int len);
int ks_user_getname(ks_socket *s, void *addr, int *len);
long ks_user_sendmsg(ks_socket *s, const void *buf, size_t len);
/* Never blocks (an empty queue is MSG_DONTWAIT's answer). msg_flags and name may be NULL. */
long ks_user_recvmsg(ks_socket *s, void *buf, size_t len, int flags, int *msg_flags, void *name,
                     int *namelen);
int ks_user_close(ks_socket *s);
size_t ks_user_queued(ks_socket *s); /* datagrams waiting */
void ks_user_set_rcvbuf(ks_socket *s, int bytes);
/* Makes the next sendmsg copy fault after n bytes (-1: no fault). */
void ks_user_fault_copy_after(long n);

void ks_user_set_cap_net_admin(int on);
/* Allocation n from now on fails (0: the next one; -1: none fails). */
void ks_user_fail_alloc_after(long n);
long ks_user_live_allocations(void);
int ks_user_family_registered(int family);

/* Devices in the user-space back end. */
ks_netdev *ks_user_dev_add(const char *name, const uint8_t mac[6]);
void ks_user_dev_remove(ks_netdev *dev);
unsigned int ks_user_dev_flags(const ks_netdev *dev);
int ks_user_dev_carrier(const ks_netdev *dev);
int ks_user_dev_refs(const ks_netdev *dev);
/* ARP requests sent: count and the last one's addresses (network order). */
int ks_user_arp_count(uint32_t *target, uint32_t *sender);

/* Devices of the module: what set-up and the kernel's calls left in them. */
struct ks_user_dev_info {
    int ether, mtu, min_mtu, max_mtu;
    unsigned int flags, tx_queue_len, needed_headroom, needed_tailroom;
    int registered, running, queue_stopped;
    long injected, injected_in_place; /* frames; of them, taken from the message's buffer */
    uint8_t broadcast[6];
};
void ks_user_dev_info(const ks_netdev *dev, struct ks_user_dev_info *out);
ks_netdev *ks_user_dev_find(const char *name); /* no reference taken */
/* The kernel's calls into a device: transmit a frame, open/stop, change MTU or MAC, rename. */
int ks_user_dev_xmit(ks_netdev *dev, const uint8_t *frame, uint32_t len);
/* A frame as the kernel hands it to dev's transmit (free it with ks_buf_free), with room
 * before and after it as ks_user_set_frame_room says (64 and 32 bytes by default). */
ks_buf *ks_user_buf_make(ks_netdev *dev, const uint8_t *frame, uint32_t len);
void ks_user_set_frame_room(size_t head, size_t tail);
int ks_user_dev_open(ks_netdev *dev, int up);
int ks_user_dev_set_mtu(ks_netdev *dev, int mtu);
int ks_user_dev_set_mac(ks_netdev *dev, const uint8_t mac[6]);
void ks_user_dev_stats(ks_netdev *dev, struct ks_dev_stats *st);
int ks_user_dev_rename(ks_netdev *dev, const char *name);
/* The next registrations fail with err (0: they succeed). */
void ks_user_fail_register(int err);
/* What injections return (0: accepted; a positive value: the kernel refused). */
void ks_user_set_inject_result(int rc);
/* The device and bytes of the last accepted injection (NULL device: none). */
ks_netdev *ks_user_last_inject(const uint8_t **frame, uint32_t *len);
void ks_user_clear_last_inject(void);
/* Fire the notifier chains; -1 when nothing is registered on that chain. */
int ks_user_notify_dev(unsigned long event, ks_netdev *dev);
int ks_user_notify_ipv4(unsigned long event, ks_netdev *dev, const uint8_t addr[4], int plen);
int ks_user_notify_ipv6(unsigned long event, ks_netdev *dev, const uint8_t addr[16], int plen);
int ks_user_notifiers(void); /* chains registered */

/* /proc: path relative to /proc ("dpl/logging"); -ENOENT when absent. */
int ks_user_proc_exists(const char *path, int *mode);
long ks_user_proc_read(const char *path, char *buf, size_t size);
long ks_user_proc_write(const char *path, const char *buf, size_t len);

/* The kernel log: everything written since the last clear, and the priority of the last line
 * (KS_KLOG_DEFAULT after a clear). */
const char *ks_user_klog(void);
int ks_user_klog_last_prio(void);
void ks_user_klog_clear(void);

#ifdef __cplusplus
}
#endif
#endif
