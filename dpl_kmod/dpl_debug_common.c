/* Hardware debug-counter hooks: the table, its registration, and the pass-through calls. */
#include "dpl_kmod/dpl_debug_common.h"

/* Keeps one global table that points at a platform's set of callbacks. Init must come before a
   register, which returns -1 without the table; deinit drops the callbacks and then the table. The
   dpl_if calls look the set up anew each time, so they can be made before init and after deinit. */
struct dpl_debug_table *p_dpl_debug_table;

int dpl_debug_init(void)
{
    /* A repeated init keeps the table and the callbacks registered in it. */
    if (p_dpl_debug_table) return 0;
    p_dpl_debug_table =
        (struct dpl_debug_table *)ks_zalloc(sizeof(*p_dpl_debug_table), KS_ALLOC_KERNEL);
    if (!p_dpl_debug_table) return -1;
    p_dpl_debug_table->initialized = 1;
    return 0;
}

int dpl_debug_deinit(void)
{
    dpl_debug_hw_cb_unregister();
    ks_free(p_dpl_debug_table);
    /* Lets a later init allocate a fresh table. */
    p_dpl_debug_table = NULL;
    return 0;
}

int dpl_debug_hw_cb_register(const struct dpl_debug_hw_callbacks *table)
{
    if (!p_dpl_debug_table) return -1;
    /* Stores only the pointer: the caller's struct must outlive the registration. */
    p_dpl_debug_table->hw_cb = table;
    return 0;
}

int dpl_debug_hw_cb_unregister(void)
{
    if (p_dpl_debug_table) p_dpl_debug_table->hw_cb = NULL;
    return 0;
}

int dpl_debug_hw_cb_set_and_register(void)
{
    return 0;
}

static const struct dpl_debug_hw_callbacks *dpl_debug_hooks(void)
{
    return p_dpl_debug_table ? p_dpl_debug_table->hw_cb : NULL;
}

int dpl_if_enable_dbgCntrs(uint32_t ifindex)
{
    const struct dpl_debug_hw_callbacks *h = dpl_debug_hooks();
    /* A missing callback also gives 0, so 0 does not prove that counters were switched on. */
    return h && h->hw_if_enable_dbgCntrs ? h->hw_if_enable_dbgCntrs(ifindex) : 0;
}

int dpl_if_disable_dbgCntrs(uint32_t ifindex)
{
    const struct dpl_debug_hw_callbacks *h = dpl_debug_hooks();
    return h && h->hw_if_disable_dbgCntrs ? h->hw_if_disable_dbgCntrs(ifindex) : 0;
}

int dpl_if_dbgCntrs_getPktErrs(uint32_t ifindex, void *out)
{
    const struct dpl_debug_hw_callbacks *h = dpl_debug_hooks();
    return h && h->hw_if_dbgCntrs_getPktErrs ? h->hw_if_dbgCntrs_getPktErrs(ifindex, out) : 0;
}

int dpl_if_dbgCntrs_getErrStats(uint32_t ifindex, void *out)
{
    const struct dpl_debug_hw_callbacks *h = dpl_debug_hooks();
    return h && h->hw_if_dbgCntrs_getErrStats ? h->hw_if_dbgCntrs_getErrStats(ifindex, out) : 0;
}
