/* Packet callback tables a platform may set (nothing in the module calls through them) and
 * two kernel-log helpers. */
#ifndef DPL_PKT_H
#define DPL_PKT_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DbgEnable 1
#define DBG_STR_SIZE 1024
#define DBG_PRINT_LEN 16

struct dpl_pkt_hw_callbacks {
    int (*hw_pkt_send)(void *pkt);
    int (*hw_pkt_jumbo_handle)(void *pkt);
};

struct dpl_pkt_os_callbacks {
    int (*os_pkt_handle_l2_packet)(void *pkt);
};

extern const struct dpl_pkt_hw_callbacks *dpl_pkt_hw_cb;
extern const struct dpl_pkt_os_callbacks *dpl_pkt_os_cb;

void dpl_pkt_set_hw_callbacks(const struct dpl_pkt_hw_callbacks *table);
void dpl_pkt_set_os_callbacks(const struct dpl_pkt_os_callbacks *table);
/* The bytes to the kernel log, 16 to a line, between two rulers. */
void pkt_kernel_dump(const uint8_t *data, uint32_t len);
void dpl_print(const char *text);

#ifdef __cplusplus
}
#endif
#endif
