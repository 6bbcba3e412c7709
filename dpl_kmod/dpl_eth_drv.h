/* Virtual L3 network devices and the frame paths between them and the data-plane process.
 * Entry points only for now: they create no device and inject nothing. */
#ifndef DPL_ETH_DRV_H
#define DPL_ETH_DRV_H

#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

int dpl_eth_drv_init(void);
int dpl_eth_drv_deinit(void);
void dpl_destroy_all_netdev(void);
/* The new device (the record registered in the map), or NULL. */
ks_netdev *dpl_os_l3_if_configure(struct dpl_if *rec, const char *name, const uint8_t *mac,
                                  uint16_t mac_len);
int dpl_os_l3_if_unconfigure(struct dpl_if *rec);
int dpl_eth_send_L3_pkt(const char *name, const uint8_t *frame, uint32_t len, int skip_checks);
int dpl_eth_send_pkt_capture(const char *name, const uint8_t *frame, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
