/* Device table entry points: no device is created yet, so there is nothing to destroy or
 * inject into. */
#include "dpl_kmod/dpl_eth_drv.h"

int dpl_eth_drv_init(void)
{
    return 0;
}
int dpl_eth_drv_deinit(void)
{
    return 0;
}
void dpl_destroy_all_netdev(void) {}

ks_netdev *dpl_os_l3_if_configure(struct dpl_if *rec, const char *name, const uint8_t *mac,
                                  uint16_t mac_len)
{
    (void)rec;
    (void)name;
    (void)mac;
    (void)mac_len;
    return NULL;
}

int dpl_os_l3_if_unconfigure(struct dpl_if *rec)
{
    (void)rec;
    return 0;
}

int dpl_eth_send_L3_pkt(const char *name, const uint8_t *frame, uint32_t len, int skip_checks)
{
    (void)name;
    (void)frame;
    (void)len;
    (void)skip_checks;
    return 0;
}

int dpl_eth_send_pkt_capture(const char *name, const uint8_t *frame, uint32_t len)
{
    (void)name;
    (void)frame;
    (void)len;
    return 0;
}
