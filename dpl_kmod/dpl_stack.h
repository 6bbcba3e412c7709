/* Interface notifiers and the interfaces' address lists. Entry points only for now. */
#ifndef DPL_STACK_H
#define DPL_STACK_H

#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dpl_prefix {
    uint8_t family;
    uint8_t prefixlen;
    uint8_t addr[16];
};

int dpl_os_if_init(void);
int dpl_os_if_deinit(void);
int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p);
int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p);

#ifdef __cplusplus
}
#endif
#endif
