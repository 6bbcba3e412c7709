/* Load and unload of the module, and /proc/dpl/logging. */
#ifndef DPL_OS_H
#define DPL_OS_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_PROC_DIR "dpl"
#define DPL_PROC_LOGGING "logging"
/* Writable by root only, not by everyone: the debug controls and counters of the module are
 * not for any local user to change. */
#define DPL_PROC_LOGGING_MODE 0644
#define DPL_PROC_WRITE_MAX 50

extern uint32_t dpl_log_info;

int dpl_os_init(void);
int dpl_os_deinit(void);
int dpl_init(void);
int dpl_deinit(void);

#ifdef __cplusplus
}
#endif
#endif
