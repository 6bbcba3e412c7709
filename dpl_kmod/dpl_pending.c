/* The named calls of the module that do nothing yet (see dpl_pending.h); each group names the
 * file that will define it. */
#include "dpl_kmod/dpl_pending.h"

/* dpl_kmod/dpl_eth_drv.c */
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

/* dpl_kmod/dpl_stack.c */
int dpl_os_if_init(void)
{
    return 0;
}
int dpl_os_if_deinit(void)
{
    return 0;
}

int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

/* dpl_kmod/dpl_helper_debug.c */
int dpl_helper_debug_init(ks_proc *dpl_dir)
{
    (void)dpl_dir;
    return 0;
}

int dpl_msg_helper_debug_ip_packet_set_unset(const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    return 0;
}

int dpl_msg_helper_debug_ipv6_packet_set_unset(const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    return 0;
}

int dpl_msg_helper_debug_l2_packet_set_unset(const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    return 0;
}

int dpl_msg_helper_debug_arp_packet_set_unset(const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    return 0;
}
