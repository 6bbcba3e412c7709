/* The named calls of the module that do nothing yet (see dpl_pending.h); each group names the
 * file that will define it. */
#include "dpl_kmod/dpl_pending.h"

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
