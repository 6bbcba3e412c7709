/* The named calls of the module that do nothing yet (its L3 part: virtual devices, address
 * notifications, packet debugging). Each group names the file that will define it; a call's
 * declaration moves to that file's header when it is filled. */
#ifndef DPL_PENDING_H
#define DPL_PENDING_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dpl_if;
struct dpl_prefix;

/* dpl_kmod/dpl_eth_drv.c: the virtual L3 network devices and the frame paths between them and
 * the data-plane process. They create no device and inject nothing yet. */
int dpl_eth_drv_init(void);
int dpl_eth_drv_deinit(void);
void dpl_destroy_all_netdev(void);
/* The new device (the record registered in the map), or NULL. */
ks_netdev *dpl_os_l3_if_configure(struct dpl_if *rec, const char *name, const uint8_t *mac,
                                  uint16_t mac_len);
int dpl_os_l3_if_unconfigure(struct dpl_if *rec);
int dpl_eth_send_L3_pkt(const char *name, const uint8_t *frame, uint32_t len, int skip_checks);
int dpl_eth_send_pkt_capture(const char *name, const uint8_t *frame, uint32_t len);

/* dpl_kmod/dpl_stack.c: the interface notifiers and the interfaces' address lists. */
int dpl_os_if_init(void);
int dpl_os_if_deinit(void);
int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p);

/* dpl_kmod/dpl_helper_debug.c: the packet-debug filters and the /proc/dpl/helper files. */
int dpl_helper_debug_init(ks_proc *dpl_dir);
int dpl_msg_helper_debug_ip_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_ipv6_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_l2_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_arp_packet_set_unset(const uint8_t *body, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
