/* The named calls of the module that do nothing yet (its packet debugging). Each group names the
 * file that will define it; a call's declaration moves to that file's header when it is filled. */
#ifndef DPL_PENDING_H
#define DPL_PENDING_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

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
