/* Hooks for hardware debug counters: a platform registers its table, the module's calls pass
 * through to it (0 when nothing is registered). The module's load registers none. */
#ifndef DPL_DEBUG_COMMON_H
#define DPL_DEBUG_COMMON_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

struct dpl_debug_hw_callbacks {
    int (*hw_if_enable_dbgCntrs)(uint32_t ifindex);
    int (*hw_if_disable_dbgCntrs)(uint32_t ifindex);
    int (*hw_if_dbgCntrs_getPktErrs)(uint32_t ifindex, void *out);
    int (*hw_if_dbgCntrs_getErrStats)(uint32_t ifindex, void *out);
};

struct dpl_debug_table {
    const struct dpl_debug_hw_callbacks *hw_cb;
    int initialized;
};

extern struct dpl_debug_table *p_dpl_debug_table;

int dpl_debug_init(void);
int dpl_debug_deinit(void);
int dpl_debug_hw_cb_register(const struct dpl_debug_hw_callbacks *table);
int dpl_debug_hw_cb_unregister(void);
int dpl_debug_hw_cb_set_and_register(void);
int dpl_if_enable_dbgCntrs(uint32_t ifindex);
int dpl_if_disable_dbgCntrs(uint32_t ifindex);
int dpl_if_dbgCntrs_getPktErrs(uint32_t ifindex, void *out);
int dpl_if_dbgCntrs_getErrStats(uint32_t ifindex, void *out);

#ifdef __cplusplus
}
#endif
#endif
