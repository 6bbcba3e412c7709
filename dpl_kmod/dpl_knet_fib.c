/* Prefix helpers: masks and matches over the address bytes, and address text (IPv6 as the
 * kernel's %pI6c writes it, so the peer sees the kernel's own form). */
#include "dpl_kmod/dpl_knet_fib.h"

/* Masks, compares and converts IPv4 and IPv6 addresses held as bytes in network order. Masking and
   matching use maskbit for the byte in which a prefix ends: maskbit[n] has the top n bits set, so
   maskbit[3] is 0xe0. The text routines build their result in a local buffer and copy it out only
   when it is complete and fits, so a failed conversion leaves the caller's buffer as it was. */
const uint8_t maskbit[9] = {0x00, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff};

static int dpl_prefix_bytes(uint8_t family)
{
    return family == DPL_AF_INET ? 4 : family == DPL_AF_INET6 ? 16 : 0;
}

int dpl_prefix_same(const struct dpl_prefix *a, const struct dpl_prefix *b)
{
    int n;
    if (!a || !b || a->family != b->family || a->prefixlen != b->prefixlen) return 0;
    n = dpl_prefix_bytes(a->family);
    return n && memcmp(a->addr, b->addr, (size_t)n) == 0;
}

static void dpl_mask_bytes(uint8_t *addr, int bytes, int len)
{
    int i = len / 8;
    if (len >= bytes * 8) return;
    addr[i] &= maskbit[len % 8];
    for (i++; i < bytes; i++) addr[i] = 0;
}

void dpl_apply_mask_ipv4(struct dpl_prefix *p)
{
    dpl_mask_bytes(p->addr, 4, p->prefixlen);
}

void dpl_apply_mask_ipv6(struct dpl_prefix *p)
{
    dpl_mask_bytes(p->addr, 16, p->prefixlen);
}

void dpl_apply_mask(struct dpl_prefix *p)
{
    if (p->family == DPL_AF_INET)
        dpl_apply_mask_ipv4(p);
    else if (p->family == DPL_AF_INET6)
        dpl_apply_mask_ipv6(p);
}

int dpl_prefix_match(const struct dpl_prefix *net, const struct dpl_prefix *host)
{
    int len = net->prefixlen, max = net->family == DPL_AF_INET ? 32 : 128, i;
    if (host->prefixlen < net->prefixlen) return 0;
    if (len > max) len = max;
    for (i = 0; i < len / 8; i++)
        if (net->addr[i] != host->addr[i]) return 0;
    if (len % 8 && ((net->addr[i] ^ host->addr[i]) & maskbit[len % 8])) return 0;
    return 1;
}

uint32_t dpl_masklen2ip(int masklen)
{
    /* Both ends are handled apart, since shifting a 32-bit value by 32 is undefined. A length of
       20 shifts by 12 and gives 0xfffff000. */
    if (masklen <= 0) return 0;
    if (masklen >= 32) return 0xffffffffu;
    return 0xffffffffu << (32 - masklen);
}

const char *dpl_inet_ntop4(const uint8_t *addr, char *buf, size_t size)
{
    char t[16];
    int n = snprintf(t, sizeof(t), "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
    if (!buf || n < 0 || (size_t)n >= size) return NULL;
    memcpy(buf, t, (size_t)n + 1);
    return buf;
}

static char *dpl_hex_word(char *p, unsigned int w)
{
    static const char hex[] = "0123456789abcdef";
    int shift, started = 0;
    for (shift = 12; shift >= 0; shift -= 4) {
        unsigned int d = (w >> shift) & 0xf;
        /* Leading zeros are dropped, but the last digit is always written: 0x0db8 gives "db8" and
           0 gives "0". */
        if (d || started || shift == 0) {
            *p++ = hex[d];
            started = 1;
        }
    }
    return p;
}

/* The longest run of two or more zero groups becomes "::" (the first of equal runs); the last
 * 32 bits are dotted for IPv4-mapped and ISATAP addresses, as the kernel writes them. */
const char *dpl_inet_ntop6(const uint8_t *a, char *buf, size_t size)
{
    char t[DPL_INET6_ADDRSTRLEN + 4], *p = t;
    unsigned int w[8];
    int i, range, longest = 1, colonpos = -1, zl = 0, needcolon = 0, v4;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

    for (i = 0; i < 8; i++) w[i] = (unsigned int)(a[2 * i] << 8 | a[2 * i + 1]);
    v4 = memcmp(a, mapped, 12) == 0 ||
         ((a[8] | 0x02) == 0x02 && a[9] == 0 && a[10] == 0x5e && a[11] == 0xfe);
    range = v4 ? 6 : 8;
    for (i = 0; i < range; i++) {
        if (w[i] == 0) {
            zl++;
            /* For 2001:db8:0:0:1:0:0:1 the run at group 2 raises longest to 2; the later run of 2
               is not greater, so the text is 2001:db8::1:0:0:1. */
            if (zl > longest) {
                longest = zl;
                colonpos = i - zl + 1;
            }
        } else {
            zl = 0;
        }
    }
    for (i = 0; i < range; i++) {
        if (i == colonpos) {
            if (needcolon || i == 0) *p++ = ':';
            *p++ = ':';
            needcolon = 0;
            i += longest - 1;
            continue;
        }
        if (needcolon) *p++ = ':';
        p = dpl_hex_word(p, w[i]);
        needcolon = 1;
    }
    if (v4) {
        if (needcolon) *p++ = ':';
        p += snprintf(p, 16, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    }
    *p = 0;
    if (!buf || (size_t)(p - t) >= size) return NULL;
    memcpy(buf, t, (size_t)(p - t) + 1);
    return buf;
}

const char *dpl_inet_ntop(int family, const void *addr, char *buf, size_t size)
{
    if (family == DPL_AF_INET) return dpl_inet_ntop4((const uint8_t *)addr, buf, size);
    if (family == DPL_AF_INET6) return dpl_inet_ntop6((const uint8_t *)addr, buf, size);
    return NULL;
}

/* Four dot-separated decimal parts, each below 256, and nothing after. */
static int dpl_inet_pton4(const char *s, uint8_t *out)
{
    uint8_t a[4];
    int parts = 0;
    while (parts < 4) {
        unsigned int v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            v = v * 10 + (unsigned int)(*s++ - '0');
            /* Tested after each digit, so v cannot overflow: 256 stops here, and a fourth digit
               fails even in "0001". */
            if (++digits > 3 || v > 255) return 0;
        }
        if (!digits) return 0;
        a[parts++] = (uint8_t)v;
        if (parts < 4 && *s++ != '.') return 0;
    }
    if (*s) return 0;
    memcpy(out, a, 4);
    return 1;
}

static int dpl_hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static int dpl_inet_pton6(const char *s, uint8_t *out)
{
    uint8_t a[16];
    int n = 0, gap = -1, i;
    memset(a, 0, sizeof(a));
    /* Steps onto the second colon, which the loop then reads as the gap; a lone leading colon is
       refused. */
    if (*s == ':' && *++s != ':') return 0;
    while (*s) {
        const char *start = s;
        unsigned int v = 0;
        int digits = 0, d;
        if (*s == ':') { /* the second colon of "::" */
            if (gap >= 0) return 0;
            gap = n;
            s++;
            continue;
        }
        while ((d = dpl_hexval(*s)) >= 0) {
            v = v << 4 | (unsigned int)d;
            if (++digits > 4) return 0;
            s++;
        }
        if (*s == '.') { /* a dotted tail takes the last 32 bits */
            /* The hex loop has already consumed the digits before the dot, so the dotted parse
               goes back to start. */
            if (n > 12 || !dpl_inet_pton4(start, a + n)) return 0;
            n += 4;
            break;
        }
        if (!digits || n > 14) return 0;
        a[n++] = (uint8_t)(v >> 8);
        a[n++] = (uint8_t)v;
        if (*s == ':') {
            if (!*++s) return 0;
        } else if (*s) {
            return 0;
        }
    }
    if (gap >= 0) {
        /* With 16 bytes read there is nothing left for "::" to stand for. */
        if (n == 16) return 0;
        /* Moves the bytes after the gap to the end, last byte first because the ranges can
           overlap. For 2001:db8::1, gap is 4 and n is 6: bytes 4 and 5 go to 14 and 15, then 4 to
           13 are zeroed. */
        for (i = 1; i <= n - gap; i++) a[16 - i] = a[n - i];
        for (i = gap; i < gap + 16 - n; i++) a[i] = 0;
    } else if (n != 16) {
        return 0;
    }
    memcpy(out, a, 16);
    return 1;
}

int dpl_inet_pton(int family, const char *text, void *addr)
{
    if (!text || !addr) return 0;
    if (family == DPL_AF_INET) return dpl_inet_pton4(text, (uint8_t *)addr);
    if (family == DPL_AF_INET6) return dpl_inet_pton6(text, (uint8_t *)addr);
    return -1;
}
