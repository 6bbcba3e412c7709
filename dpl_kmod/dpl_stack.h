/* Address and device notifications to the data-plane process (9007, 9008, 9042), the
 * interfaces' address lists, and the subnet checks of received ARP and neighbour packets. */
#ifndef DPL_STACK_H
#define DPL_STACK_H

#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_DEV_NAME_CMP 16 /* device names are compared over IFNAMSIZ */

extern const char os_loopback_if[];
extern const char config_loopback_if[];
extern const char os_intf_name[];
extern const char mgmt_intf_name[];
/* Guards every interface's address lists: held around a change or a check only. */
extern ks_rwlock dpl_addr_rwlock;

int dpl_os_if_init(void);
int dpl_os_if_deinit(void);
int dpl_os_device_notifier_cb(unsigned long event, ks_netdev *dev);
int dpl_os_ipv4_address_notifier_cb(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                    int prefixlen);
int dpl_os_ipv6_address_notifier_cb(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                    int prefixlen);

int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_l3_if_address_add(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_tcpip_init(void);
int dpl_tcpip_deinit(void);

/* 0 accept, -1 drop. Only bytes inside the frame are read; a frame too short to check is
 * accepted (the kernel drops it). */
int dpl_os_validate_arp_packet(struct dpl_if *rec, const uint8_t *frame, uint32_t len);
int dpl_os_validate_icmpv6_packet(struct dpl_if *rec, const uint8_t *frame, uint32_t len);
/* The first entry of rec's list of host's family whose subnet holds host; the caller holds
 * dpl_addr_rwlock while it uses the entry. */
const struct dpl_prefix *dpl_ifp_get_connected_ip_addr(struct dpl_if *rec,
                                                       const struct dpl_prefix *host);

#ifdef __cplusplus
}
#endif
#endif
