/* The module's logger: per-module level bits switched by message 9019; enabled texts go to
 * the data-plane process as message 9025, never to the kernel log. */
#ifndef DPL_LOGGER_H
#define DPL_LOGGER_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the numbers that the log calls, the log tables and message 9019 share. A module number
   is an index into dpl_log_detail and a packet module number one into dpl_pkt_log_detail; each
   table has one record more than its LAST value. Levels are single bits, so a record can have
   several of them enabled at once. */
enum dpl_modules {
    DPL_MODULE_ALL = 0,
    DPL_LOG_GENERAL = 1,
    DPL_LOG_IFMGR = 2,
    DPL_LOG_BRIDGE = 3,
    DPL_LOG_MSG = 4,
    DPL_LOG_FIB = 5,
    DPL_LOG_FDB = 6,
    DPL_LOG_DEVDRV = 7,
    DPL_LOG_PKTDRV = 8,
    DPL_LOG_PLATFORM = 9,
    DPL_LOG_APBF = 10,
    DPL_LOG_BFD = 11,
    DPL_LOG_LACP = 12,
    DPL_LOG_QOS = 13,
    DPL_LOG_HELPER = 14,
    DPL_LOG_CLI = 15,
    DPL_LOG_RBRIDGE = 16,
    DPL_LOG_NVO = 17,
    DPL_LOG_OFL = 18,
    DPL_LOG_MLAG = 19,
    DPL_LOG_MPLS = 20,
    DPL_LOG_TUNNEL = 21,
    DPL_LOG_SAVI_TCAM = 22,
    DPL_LOG_DYNAMIC_TCAM = 23,
    DPL_LOG_LAST_MODULE = 24
};

enum dpl_pkt_modules {
    DPL_LOG_GEN_PKT = 0,
    DPL_LOG_BPDU_PKT = 1,
    DPL_LOG_ARP_PKT = 2,
    DPL_LOG_IGMP_PKT = 3,
    DPL_LOG_IP_PKT = 4,
    DPL_LOG_IPV6_PKT = 5,
    DPL_LOG_L2_PKT = 6,
    DPL_LOG_LAST_PKT = 7
};

/* One bit each, so they combine: a mask of 0x0c lets WARNING and ERROR through. */
#define DPL_LEVEL_INFO 0x01
#define DPL_LEVEL_DEBUG 0x02
#define DPL_LEVEL_WARNING 0x04
#define DPL_LEVEL_ERROR 0x08
#define DPL_LEVEL_FATAL 0x10
#define DPL_LEVEL_ADMIN 0x20
#define DPL_LEVEL_COUNTER 0x40
#define DPL_LEVEL_PKT 0x80

/* Counts characters without the NUL; the format buffer is one byte larger. */
#define DPL_LOG_TEXT_MAX 255
#define DPL_LOG_DEFAULT_LEVEL 28 /* WARNING, ERROR, FATAL ERROR */

struct __dpllog_details {
    uint16_t module_id;
    /* A mask of level bits, not a threshold: enabling DEBUG does not enable INFO. */
    uint16_t level;
    uint16_t max_logs_per_unit;
    uint16_t log_time_unit;
    unsigned long unit_start;
    uint32_t log_count;
};

extern struct __dpllog_details dpl_log_detail[DPL_LOG_LAST_MODULE + 1];
extern struct __dpllog_details dpl_pkt_log_detail[DPL_LOG_LAST_PKT + 1];
/* Number of packet modules whose DEBUG bit is set. dpl_enable_debug_log and dpl_disable_debug_log
   keep it in step, so that bit must not be changed past them. */
extern int pkt_log_info;

/* Restores the tables to their load-time contents. */
void dpl_log_reset(void);

int dpl_log(int module, int level, const char *fmt, ...) KS_PRINTF(3, 4);
int dpl_pkt_log(int module, int level, const char *fmt, ...) KS_PRINTF(3, 4);
int dpl_log_throttle(int module, int level);
int dpl_enable_log(int module, uint16_t bits);
int dpl_disable_log(int module, uint16_t bits);
void dpl_enable_and_disable_log_process(int enable, int module, uint16_t bits);
int dpl_log_conf(int module, uint16_t level);
void dpl_enable_debug_log(int pkt_module);
void dpl_disable_debug_log(int pkt_module);

int dpl_add_log_level(char *buf, int level);
int dpl_add_log_module(char *buf, int module);
int dpl_read_levels_log(char *buf, int module, int size);
int dpl_get_value_for_module1(const char *text);

#ifdef __cplusplus
}
#endif
#endif
