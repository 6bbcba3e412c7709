/* Prefix helpers of the subnet checks and the packet printers: masks, matches, and address
 * text in both directions. */
#ifndef DPL_KNET_FIB_H
#define DPL_KNET_FIB_H

#include "dpl_kmod/dpl_helper_util.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_AF_INET 2
#define DPL_AF_INET6 10
#define DPL_INET6_ADDRSTRLEN 46

extern const uint8_t maskbit[9];

/* 1 when family and length are equal and so are the 4 (family 2) or 16 (10) address bytes. */
int dpl_prefix_same(const struct dpl_prefix *a, const struct dpl_prefix *b);
void dpl_apply_mask(struct dpl_prefix *p);
void dpl_apply_mask_ipv4(struct dpl_prefix *p);
void dpl_apply_mask_ipv6(struct dpl_prefix *p);
/* 1 when host's length is at least net's and the first net-length bits agree (at most the
 * address's own width). */
int dpl_prefix_match(const struct dpl_prefix *net, const struct dpl_prefix *host);
uint32_t dpl_masklen2ip(int masklen); /* a host-order netmask */
/* Family 2 "%u.%u.%u.%u"; family 10 as the kernel's %pI6c prints. The text only when it fits
 * size; NULL otherwise and for other families. */
const char *dpl_inet_ntop(int family, const void *addr, char *buf, size_t size);
const char *dpl_inet_ntop4(const uint8_t *addr, char *buf, size_t size);
const char *dpl_inet_ntop6(const uint8_t *addr, char *buf, size_t size);
/* 1 and the address; 0 for a text that is no address; -1 for another family. */
int dpl_inet_pton(int family, const char *text, void *addr);

#ifdef __cplusplus
}
#endif
#endif
