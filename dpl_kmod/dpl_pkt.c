/* Packet callback tables and the kernel-log dump helpers. */
#include "dpl_kmod/dpl_pkt.h"

/* Keeps two callback table pointers, NULL until set, and writes bytes or text to the kernel log.
   The setters store the pointer without copying, so a table must outlive its use. */
const struct dpl_pkt_hw_callbacks *dpl_pkt_hw_cb;
const struct dpl_pkt_os_callbacks *dpl_pkt_os_cb;

void dpl_pkt_set_hw_callbacks(const struct dpl_pkt_hw_callbacks *table)
{
    dpl_pkt_hw_cb = table;
}

void dpl_pkt_set_os_callbacks(const struct dpl_pkt_os_callbacks *table)
{
    dpl_pkt_os_cb = table;
}

void pkt_kernel_dump(const uint8_t *data, uint32_t len)
{
    static const char hex[] = "0123456789abcdef";
    char line[DBG_STR_SIZE];
    uint32_t i, n = 0;

    if (!DbgEnable || !data) return;
    ks_klog(KS_KLOG_DEFAULT, "--------  \n");
    for (i = 0; i < len; i++) {
        if (n) line[n++] = ' ';
        line[n++] = hex[data[i] >> 4];
        line[n++] = hex[data[i] & 15];
        /* Flushes a full row or a short last one; 16 bytes take 16 * 3 - 1 = 47 characters plus
           the NUL. */
        if ((i + 1) % DBG_PRINT_LEN == 0 || i + 1 == len) {
            line[n] = 0;
            ks_klog(KS_KLOG_DEFAULT, " %s\n", line);
            n = 0;
        }
    }
    ks_klog(KS_KLOG_DEFAULT, "-------\n");
}

void dpl_print(const char *text)
{
    ks_klog(KS_KLOG_DEFAULT, "%s\n", text);
}
