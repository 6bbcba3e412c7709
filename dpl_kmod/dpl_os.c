/* Module load and unload sequences and the /proc/dpl/logging file. */
#include "dpl_kmod/dpl_os.h"

#include "dpl_kmod/dpl_comm.h"
#include "dpl_kmod/dpl_helper_util.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_helper_debug.h"
#include "dpl_kmod/dpl_stack.h"

uint32_t dpl_log_info;
static ks_proc *dpl_proc_dir;

static int dpl_proc_logging_show(char *buf, size_t size)
{
    return snprintf(buf, size, "%u\n", dpl_log_info);
}

/* A NUL-terminated copy of at most 50 bytes, read as a decimal number with an optional sign
 * up to the first non-digit; a value outside u32 is refused. */
static long dpl_proc_logging_write(const char *ubuf, size_t len)
{
    char text[DPL_PROC_WRITE_MAX + 1];
    size_t n = len < DPL_PROC_WRITE_MAX ? len : DPL_PROC_WRITE_MAX;
    const char *p = text;
    unsigned long long v = 0;
    int neg = 0;

    if (ks_copy_from_user(text, ubuf, n) < 0) return -EFAULT;
    text[n] = 0;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (unsigned long long)(*p++ - '0');
        if (v > 0xffffffffull) return -EINVAL;
    }
    if (neg && v) return -EINVAL;
    dpl_log_info = (uint32_t)v;
    return (long)n;
}

int dpl_os_init(void)
{
    dpl_sock_init();
    dpl_eth_drv_init();
    return 0;
}

int dpl_os_deinit(void)
{
    dpl_sock_deinit();
    /* Nothing the kernel holds may point into the module once it is gone. */
    dpl_destroy_all_netdev();
    dpl_os_if_deinit();
    dpl_eth_drv_deinit();
    return 0;
}

int dpl_init(void)
{
    dpl_os_init();
    return 0;
}

int dpl_deinit(void)
{
    dpl_os_deinit();
    return 0;
}

int _dpl_module_init(void)
{
    dpl_log_reset();
    dpl_log_info = 0;
    dpl_proc_dir = ks_proc_mkdir(DPL_PROC_DIR, NULL);
    if (!dpl_proc_dir) return -1;
    if (!ks_proc_create(DPL_PROC_LOGGING, DPL_PROC_LOGGING_MODE, dpl_proc_dir,
                        dpl_proc_logging_show, dpl_proc_logging_write)) {
        ks_proc_remove(DPL_PROC_DIR, NULL);
        dpl_proc_dir = NULL;
        return -1;
    }
    dpl_helper_if_init();
    dpl_init();
    dpl_helper_debug_init(dpl_proc_dir);
    return 0;
}

void _dpl_module_deinit(void)
{
    /* The helper files first: removing a /proc folder that still holds entries warns. */
    dpl_helper_debug_deinit(dpl_proc_dir);
    ks_proc_remove(DPL_PROC_LOGGING, dpl_proc_dir);
    ks_proc_remove(DPL_PROC_DIR, NULL);
    dpl_proc_dir = NULL;
    dpl_deinit();
    /* The map would otherwise stay with the kernel's module memory release. */
    dpl_helper_if_deinit();
}
