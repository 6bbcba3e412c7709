/* Packet-debug filters and the /proc/dpl/helper files. Entry points only for now. */
#ifndef DPL_HELPER_DEBUG_H
#define DPL_HELPER_DEBUG_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

int dpl_helper_debug_init(ks_proc *dpl_dir);
int dpl_msg_helper_debug_ip_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_ipv6_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_l2_packet_set_unset(const uint8_t *body, uint32_t len);
int dpl_msg_helper_debug_arp_packet_set_unset(const uint8_t *body, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
