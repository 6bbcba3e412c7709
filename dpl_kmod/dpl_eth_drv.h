/* Virtual L3 network devices: one kernel Ethernet device per L3 interface of the data-plane
 * process, the device table, and the frame paths between the devices and the process. */
#ifndef DPL_ETH_DRV_H
#define DPL_ETH_DRV_H

#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_ETH_MTU 1500
#define DPL_ETH_MTU_MIN 64
#define DPL_ETH_MTU_MAX 16342
#define DPL_ETH_TXQ_SETUP 1000
#define DPL_ETH_HLEN 14
#define DPL_ETH_MAC_LEN_MAX 15 /* a TLV-3 length from 6 up to this sets the MAC */
#define DPL_DEV_NAME_MAX 15    /* the kernel's IFNAMSIZ less the NUL */
#define DPL_CAPTURE_IF "tap1"
/* A 9009's own buffer is injected when at most this much of it lies past the frame. */
#define DPL_ETH_INPLACE_TAIL 64

/* An entry of the device table: the name the device was created with, the device, its record. */
struct dpl_netdev_data {
    char ifname[DPL_IFNAME_LEN];
    ks_netdev *dev;
    struct dpl_if *ifp;
};

extern struct dpl_hash *p_dpl_netdev_hash;
/* Guards the device table; address notifiers hold it (read) while they use a record. */
extern ks_rwlock dpl_netdev_rwlock;

uint32_t dpl_helper_dev_hash_make(void *entry);
/* Names equal; a probe that names a device also needs that device. */
int dpl_helper_dev_hash_cmp(void *stored, void *probe);

void dpl_ether_setup(ks_netdev *dev);
int dpl_eth_dev_open(ks_netdev *dev);
int dpl_eth_dev_close(ks_netdev *dev);
int dpl_eth_dev_xmit(ks_buf *frame, ks_netdev *dev);
int dpl_eth_dev_set_mac_addr(ks_netdev *dev, const uint8_t *addr);
int dpl_eth_dev_update_mtu(ks_netdev *dev, int mtu);
void dpl_eth_dev_get_stats(ks_netdev *dev, struct ks_dev_stats *st);

int dpl_netdev_hash_add(ks_netdev *dev, struct dpl_if *rec);
int dpl_netdev_hash_del(ks_netdev *dev);
/* Callers hold dpl_netdev_rwlock (read) while they use the record. The second form finds the
 * entry of that very device, so a renamed device (or a name reused after a rename) is not
 * taken for another. */
struct dpl_if *dpl_netdev_hash_get_ifp(const char *name);
struct dpl_if *dpl_netdev_hash_get_ifp_dev(const char *name, ks_netdev *dev);

int dpl_eth_drv_init(void);
int dpl_eth_drv_deinit(void);
ks_netdev *dpl_eth_drv_create_netdevice(struct dpl_if *rec, const uint8_t *mac, uint16_t mac_len);
int dpl_eth_drv_destroy_netdevice(ks_netdev *dev);
int dpl_destroy_all_netdev(void);
/* The new device (the record registered in the map), or NULL. */
ks_netdev *dpl_os_l3_if_configure(struct dpl_if *rec, const char *name, const uint8_t *mac,
                                  uint16_t mac_len);
/* Destroys the device of the record with rec's ifindex, re-found under the write lock. */
int dpl_os_l3_if_unconfigure(struct dpl_if *rec);

/* The receive side of a 9009: frame points into the message; held is the socket buffer holding
 * the message, which an injection may take over (*held is NULL then), or NULL (copied). 0 once
 * the frame was handled (injected, or dropped by a check), -1 on a lookup or buffer failure. */
int dpl_eth_send_L3_pkt(const char *name, const uint8_t *frame, uint32_t len, int skip_checks,
                        ks_buf **held);
int dpl_eth_send_pkt_capture(const char *name, const uint8_t *frame, uint32_t len, ks_buf **held);
/* Injection into dev (the caller holds a reference): 0 injected, 1 refused by the kernel
 * (logged), -1 no device, no frame or no buffer. The frame goes up in *held itself when that
 * buffer holds at most DPL_ETH_INPLACE_TAIL bytes past it, else in a copy. */
int dpl_eth_drv_post_l3_pkt(ks_netdev *dev, const struct dpl_pkt_rec *pkt, ks_buf **held);
int dpl_eth_drv_post_pkt_capture(const char *name, const struct dpl_pkt_rec *pkt, ks_buf **held);

#ifdef __cplusplus
}
#endif
#endif
