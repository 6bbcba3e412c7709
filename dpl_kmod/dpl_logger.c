/* Module log tables, the 9019 switch, and the formatting of log text sent as 9025. */
#include "dpl_kmod/dpl_logger.h"

#include "dpl_kmod/dpl_msg.h"

/* Decides which log texts are sent, and formats them. Each module has a record whose level field
   is a mask; dpl_log tests the caller's level against it and only then formats the text into a
   stack buffer and hands it to dpl_msg_send_log_to_user. Packet logs use a second table in which
   the DEBUG bit alone opens a module, and pkt_log_info counts the modules opened that way. Until
   dpl_log_reset has filled the tables, the zeroed masks let nothing through unless a bit is
   enabled. */
#define DPL_LOG_UNIT_MAX 750
#define DPL_LOG_UNIT_SECS 15

struct __dpllog_details dpl_log_detail[DPL_LOG_LAST_MODULE + 1];
struct __dpllog_details dpl_pkt_log_detail[DPL_LOG_LAST_PKT + 1];
int pkt_log_info;

/* Indexed by bit position, not by the level value: 0x08 is bit 3, ERROR. */
static const char *const dpl_level_prefix[8] = {
    "INFO: ",        "DEBUG: ",      "WARNING: ", "ERROR: ",
    "FATAL ERROR: ", "ADMIN INFO: ", "COUNTER: ", "PKT: ",
};

/* Display prefixes by module number; NULL where a module has none. */
static const char *const dpl_module_prefix[DPL_LOG_LAST_MODULE] = {
    NULL,     "GENERAL: ", "IFMGR: ",  "BRIDGE: ",   "MSG: ",       "FIB: ",
    "FDB: ",  "DEVDRV: ",  "PKTDRV: ", "PLATFORM: ", "APBF: ",      "BFD: ",
    "LACP: ", "QOS: ",     "HELPER: ", NULL,         "RBRIDGE: ",   "NVO: ",
    "OFL: ",  "MLAG: ",    "MPLS: ",   "TUNNEL: ",   "SAVI-TCAM: ", "DYNAMIC-TCAM: ",
};

/* Keywords in the order a text is matched against them. */
static const struct {
    const char *word;
    int module;
} dpl_module_words[] = {
    {"all", DPL_MODULE_ALL},
    {"apbf", DPL_LOG_APBF},
    {"bfd", DPL_LOG_BFD},
    {"bridge", DPL_LOG_BRIDGE},
    {"devdrv", DPL_LOG_DEVDRV},
    {"fdb", DPL_LOG_FDB},
    {"fib", DPL_LOG_FIB},
    {"general", DPL_LOG_GENERAL},
    {"helper", DPL_LOG_HELPER},
    {"ifmgr", DPL_LOG_IFMGR},
    {"lacp", DPL_LOG_LACP},
    {"msg", DPL_LOG_MSG},
    {"nvo", DPL_LOG_NVO},
    {"ofl", DPL_LOG_OFL},
    {"pktdrv", DPL_LOG_PKTDRV},
    {"platform", DPL_LOG_PLATFORM},
    {"qos", DPL_LOG_QOS},
    {"rbridge", DPL_LOG_RBRIDGE},
    {"mpls", DPL_LOG_MPLS},
    {"tunnel", DPL_LOG_TUNNEL},
    {"savi-tcam", DPL_LOG_SAVI_TCAM},
    {"dynamic-tcam", DPL_LOG_DYNAMIC_TCAM},
};

static void dpl_log_record_init(struct __dpllog_details *r, int n)
{
    r->module_id = (uint16_t)n;
    r->level = DPL_LOG_DEFAULT_LEVEL;
    r->max_logs_per_unit = DPL_LOG_UNIT_MAX;
    r->log_time_unit = DPL_LOG_UNIT_SECS;
    r->unit_start = 0;
    r->log_count = 0;
}

void dpl_log_reset(void)
{
    int i;
    memset(dpl_log_detail, 0, sizeof(dpl_log_detail));
    memset(dpl_pkt_log_detail, 0, sizeof(dpl_pkt_log_detail));
    for (i = 0; i < DPL_LOG_LAST_MODULE; i++) dpl_log_record_init(&dpl_log_detail[i], i);
    for (i = 0; i < DPL_LOG_LAST_PKT; i++) dpl_log_record_init(&dpl_pkt_log_detail[i], i);
    /* Agrees with the default level 28, which does not contain the DEBUG bit. */
    pkt_log_info = 0;
}

/* The rate fields are carried, not applied. */
int dpl_log_throttle(int module, int level)
{
    (void)module;
    (void)level;
    return 0;
}

static void dpl_log_send(int module, int level, int kind, const char *fmt, va_list ap)
{
    char text[DPL_LOG_TEXT_MAX + 1];
    int n = ks_vsnprintf(text, sizeof(text), fmt, ap);
    if (n < 0) return;
    /* If the formatter reports the uncut length, say 300, only the 255 characters that are in the
       buffer get sent. */
    if (n > DPL_LOG_TEXT_MAX) n = DPL_LOG_TEXT_MAX;
    dpl_msg_send_log_to_user(module, level, text, (uint32_t)n, kind);
}

/* Returns 0 whether the text was sent, switched off or lost, so a caller cannot tell these apart. */
int dpl_log(int module, int level, const char *fmt, ...)
{
    va_list ap;
    if (module < 0 || module > DPL_LOG_LAST_MODULE) return 0;
    /* One table read when the level is off: formatting only follows the test. */
    if (!(dpl_log_detail[module].level & level)) return 0;
    if (dpl_log_throttle(module, level)) return 0;
    va_start(ap, fmt);
    dpl_log_send(module, level, 0, fmt, ap);
    va_end(ap);
    return 0;
}

/* The level argument does not open the gate; it only travels with the text. The 1 passed as kind
   marks the message as a packet log, where dpl_log passes 0. */
int dpl_pkt_log(int module, int level, const char *fmt, ...)
{
    va_list ap;
    if (module < 0 || module > DPL_LOG_LAST_PKT) return -1;
    if (!(dpl_pkt_log_detail[module].level & DPL_LEVEL_DEBUG)) return 0;
    va_start(ap, fmt);
    dpl_log_send(module, level, 1, fmt, ap);
    va_end(ap);
    return 0;
}

/* Adds bits and returns the earlier mask: bits 0x02 on the default 28 store 30 and return 28. An
   invalid module gives -1. */
int dpl_enable_log(int module, uint16_t bits)
{
    int prev;
    if (module < 0 || module > DPL_LOG_LAST_MODULE) return -1;
    prev = dpl_log_detail[module].level;
    dpl_log_detail[module].level |= bits;
    return prev;
}

int dpl_disable_log(int module, uint16_t bits)
{
    int prev;
    if (module < 0 || module > DPL_LOG_LAST_MODULE) return -1;
    prev = dpl_log_detail[module].level;
    dpl_log_detail[module].level &= (uint16_t)~bits;
    return prev;
}

/* Module 0 stands for the records 0 to 23 here, and an enable value other than 1 switches the bits
   off. */
void dpl_enable_and_disable_log_process(int enable, int module, uint16_t bits)
{
    int i, first = module, last = module;
    if (module == DPL_MODULE_ALL) {
        first = 0;
        last = DPL_LOG_LAST_MODULE - 1; /* never record 24 */
    } else if (module < 0 || module > DPL_LOG_LAST_MODULE) {
        return;
    }
    for (i = first; i <= last; i++) {
        if (enable == 1)
            dpl_enable_log(i, bits);
        else
            dpl_disable_log(i, bits);
    }
}

int dpl_log_conf(int module, uint16_t level)
{
    if (module < 0 || module >= DPL_LOG_LAST_MODULE) return -1;
    dpl_log_detail[module].level = level;
    return 0;
}

void dpl_enable_debug_log(int pkt_module)
{
    if (pkt_module < 0 || pkt_module >= DPL_LOG_LAST_PKT) return;
    /* Counts only the change from off to on, so enabling twice adds 1 and a single disable takes
       it back. */
    if (!(dpl_pkt_log_detail[pkt_module].level & DPL_LEVEL_DEBUG)) pkt_log_info++;
    dpl_pkt_log_detail[pkt_module].level |= DPL_LEVEL_DEBUG;
}

void dpl_disable_debug_log(int pkt_module)
{
    if (pkt_module < 0 || pkt_module >= DPL_LOG_LAST_PKT) return;
    if (dpl_pkt_log_detail[pkt_module].level & DPL_LEVEL_DEBUG) pkt_log_info--;
    dpl_pkt_log_detail[pkt_module].level &= (uint16_t)~DPL_LEVEL_DEBUG;
}

/* The lowest set bit wins: level 12 holds 4 and 8 and gives "WARNING: ". With none of the low
   eight bits set the text is "INFO: ". buf needs 14 bytes for the longest prefix. */
int dpl_add_log_level(char *buf, int level)
{
    int i;
    const char *p = dpl_level_prefix[0];
    for (i = 0; i < 8; i++) {
        if (level & (1 << i)) {
            p = dpl_level_prefix[i];
            break;
        }
    }
    strcpy(buf, p);
    return (int)strlen(p);
}

/* A valid module without a prefix leaves buf alone and returns its present length, so buf must
   hold a terminated string on entry. */
int dpl_add_log_module(char *buf, int module)
{
    if (module < 0 || module >= DPL_LOG_LAST_MODULE + 1) return 0;
    if (module < DPL_LOG_LAST_MODULE && dpl_module_prefix[module])
        strcpy(buf, dpl_module_prefix[module]);
    return (int)strlen(buf);
}

int dpl_read_levels_log(char *buf, int module, int size)
{
    int i, n = 0, w;
    uint16_t level;
    if (module < 0 || module > DPL_LOG_LAST_MODULE || size <= 0) return 0;
    level = dpl_log_detail[module].level;
    if (!level) return 0;
    buf[0] = 0;
    w = snprintf(buf, (size_t)size, "(");
    n += w;
    for (i = 0; i < 8 && n < size; i++) {
        if (!(level & (1 << i))) continue;
        w = snprintf(buf + n, (size_t)(size - n), "%s,", dpl_level_prefix[i]);
        n += w;
    }
    if (n < size) n += snprintf(buf + n, (size_t)(size - n), ")\n");
    /* snprintf reports the length it wanted, so n can pass size, which also ends the loop. With
       level 28 and size 16, n goes 1, 11, 19 and the result is 15, the characters kept. */
    return n < size ? n : size - 1;
}

/* A keyword matches as a prefix of text, so "fdb on" gives 6; 65535 means that no keyword matched. */
int dpl_get_value_for_module1(const char *text)
{
    size_t i;
    for (i = 0; i < sizeof(dpl_module_words) / sizeof(dpl_module_words[0]); i++) {
        size_t n = strlen(dpl_module_words[i].word);
        if (strncmp(text, dpl_module_words[i].word, n) == 0) return dpl_module_words[i].module;
    }
    return 65535;
}
