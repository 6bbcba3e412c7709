/* Bounded reader and writer over message bytes: big-endian fields (interface bodies, TLVs)
 * and host-order fields (headers, fixed bodies). A read past the end sets err and yields 0. */
#ifndef DPL_RD_H
#define DPL_RD_H

#include "dpl_kmod/ks/ks.h"

struct dpl_rd {
    const uint8_t *p;
    uint32_t left;
    int err;
};

static inline void dpl_rd_init(struct dpl_rd *r, const uint8_t *p, uint32_t len)
{
    r->p = p;
    r->left = len;
    r->err = 0;
}

static inline int dpl_rd_need(struct dpl_rd *r, uint32_t n)
{
    if (r->err || r->left < n) {
        r->err = 1;
        return 0;
    }
    return 1;
}

static inline void dpl_rd_bytes(struct dpl_rd *r, void *dst, uint32_t n)
{
    if (!dpl_rd_need(r, n)) {
        memset(dst, 0, n);
        return;
    }
    memcpy(dst, r->p, n);
    r->p += n;
    r->left -= n;
}

static inline void dpl_rd_skip(struct dpl_rd *r, uint32_t n)
{
    if (!dpl_rd_need(r, n)) return;
    r->p += n;
    r->left -= n;
}

static inline uint8_t dpl_rd_u8(struct dpl_rd *r)
{
    uint8_t v = 0;
    dpl_rd_bytes(r, &v, 1);
    return v;
}

static inline uint16_t dpl_rd_be16(struct dpl_rd *r)
{
    uint8_t b[2];
    dpl_rd_bytes(r, b, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

static inline uint32_t dpl_rd_be32(struct dpl_rd *r)
{
    uint8_t b[4];
    dpl_rd_bytes(r, b, 4);
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

static inline uint16_t dpl_rd_h16(struct dpl_rd *r)
{
    uint16_t v;
    dpl_rd_bytes(r, &v, 2);
    return v;
}

static inline uint32_t dpl_rd_h32(struct dpl_rd *r)
{
    uint32_t v;
    dpl_rd_bytes(r, &v, 4);
    return v;
}

/* A name field of width w: at most max characters are kept, always NUL-terminated. */
static inline void dpl_rd_name(struct dpl_rd *r, char *dst, uint32_t w, uint32_t max)
{
    uint32_t i;
    if (!dpl_rd_need(r, w)) {
        dst[0] = 0;
        return;
    }
    for (i = 0; i < max && i < w && r->p[i]; i++) dst[i] = (char)r->p[i];
    dst[i] = 0;
    r->p += w;
    r->left -= w;
}

/* Host-order stores at an offset of a buffer the caller sized. */
static inline void dpl_wr_h16(uint8_t *p, uint16_t v)
{
    memcpy(p, &v, 2);
}
static inline void dpl_wr_h32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

#endif
