/* Dispatch of family-48 messages to their handlers, the interface and prefix body decoders,
 * and the senders of 9007/9008, 9010, 9025 and 9042. */
#include "dpl_kmod/dpl_msg.h"

#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_helper_debug.h"
#include "dpl_kmod/dpl_stack.h"
#include "dpl_kmod/dpl_rd.h"
#include "lib/base/ovra_error_codes.h"

/* Carries the messages between the module and the data-plane process. Incoming bytes enter through
   dpl_sock_process_msg or dpl_sock_process_buf; a shared dispatcher checks the header and picks a
   handler by type, which decodes the body, acts on the interface map or a device and, for many
   types, acknowledges. Records are looked up under the read lock of dpl_helper_rwlock and not
   dereferenced after its release. The senders first take a reference on the peer socket and drop
   it on the way out. Log text leaves by the same channel, so the logger and the senders call each
   other. */
#define DPL_IFF_UP 0x1
#define DPL_IFF_RUNNING 0x40

/* Fixed numbers that mark the place of a lookup failure in its text. */
#define DPL_MSG_LINE_DELETE 402
#define DPL_MSG_LINE_ADDR_ADD 451
#define DPL_MSG_LINE_ADDR_DEL 507
#define DPL_MSG_LINE_FLAGS 566
#define DPL_MSG_LINE_ARP 690
#define DPL_MSG_LINE_NDISC 735
#define DPL_MSG_LINE_PROXY 781

/* Handlers get the body without the header, and len is the body length worked out from the header.
   A handler posts its own acknowledgement where its message type has one; the dispatcher adds none
   after calling it. */
typedef int (*dpl_msg_handler)(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                               uint32_t len);

/* ---- Decoders ---- */

static void dpl_msg_if_elems_free(struct hal_msg_if *msg, int n)
{
    int i;
    for (i = 0; i < n; i++) ks_free(msg->elems[i]);
    ks_free(msg->elems);
    msg->elems = NULL;
    msg->elem_count = 0;
}

/* Releases the element list and nothing else, so the other fields of msg stay readable afterwards;
   handlers rely on that for ifname and ifindex. elems is set to NULL, which makes a second call do
   nothing. */
void dpl_msg_if_free(struct hal_msg_if *msg)
{
    if (msg->elems) dpl_msg_if_elems_free(msg, msg->elem_count);
}

/* TLV 8: u16 element size then elements; count kept in 8 bits. */
static int dpl_msg_decode_tlv8(struct dpl_rd *r, uint16_t tlv_len, struct hal_msg_if *msg)
{
    uint16_t size;
    int i, count;

    if (msg->elems) dpl_msg_if_free(msg); /* a repeated TLV replaces the earlier list */
    size = dpl_rd_be16(r);
    if (r->err || size == 0) return HAL_MSG_PKT_TOO_SMALL;
    count = (uint8_t)((tlv_len - 4) / size);
    /* Checked before any allocation, so that the element copies below cannot run past the body.
       With tlv_len 18 and size 6, count is 14 / 6 = 2 and 12 bytes must be left. */
    if ((uint32_t)count * size > r->left) return HAL_MSG_PKT_TOO_SMALL;
    msg->elem_size = size;
    /* A list without elements is valid: elems stays NULL and the TLV still counts as present. */
    if (!count) return 0;
    msg->elems = (uint8_t **)ks_zalloc(sizeof(uint8_t *) * (size_t)count, KS_ALLOC_KERNEL);
    if (!msg->elems) return -1;
    for (i = 0; i < count; i++) {
        msg->elems[i] = (uint8_t *)ks_zalloc(size, KS_ALLOC_KERNEL);
        if (!msg->elems[i]) {
            /* elem_count is still 0 at this point, so the number of elements to free is passed in:
               a failure at i = 3 frees elements 0 to 2 and the pointer array. */
            dpl_msg_if_elems_free(msg, i);
            return -1;
        }
        dpl_rd_bytes(r, msg->elems[i], size);
    }
    msg->elem_count = (uint8_t)count;
    return 0;
}

/* Reads the fixed part, then TLVs until the body is used up, and returns the bytes consumed. pnt
   and size move only on success. A failure leaves no element list behind, so a caller frees msg
   only after a successful decode. -1 is a failed allocation, HAL_MSG_PKT_TOO_SMALL a body that
   does not hold what it states. */
int dpl_msg_decode_if(const uint8_t **pnt, uint32_t *size, struct hal_msg_if *msg)
{
    struct dpl_rd r;
    uint16_t type, len;
    int rc;

    memset(msg, 0, sizeof(*msg));
    if (*size < DPL_MSG_IF_FIXED) return HAL_MSG_PKT_TOO_SMALL;
    dpl_rd_init(&r, *pnt, *size);
    dpl_rd_name(&r, msg->ifname, DPL_IFNAME_LEN, DPL_IFNAME_MAX);
    dpl_rd_name(&r, msg->ifname2, DPL_IFNAME_LEN, DPL_IFNAME_MAX);
    msg->ifindex = dpl_rd_be32(&r);
    msg->byte = dpl_rd_u8(&r);

    while (r.left > 0) {
        if (r.left < 4) goto too_small;
        type = dpl_rd_be16(&r);
        len = dpl_rd_be16(&r);
        /* The TLV length includes its own 4 header bytes: a 32-bit value is sent with len 8. A len
           below 4 would make the payload length negative and is refused. */
        if (len < 4 || (uint32_t)(len - 4) > r.left) goto too_small;
        /* Known types are read at their fixed size whatever the stated length says. */
        switch (type) {
            case 0:
                msg->if_flags = dpl_rd_be32(&r);
                break;
            case 1:
                msg->tlv1 = dpl_rd_be32(&r);
                break;
            case 2:
                msg->tlv2 = dpl_rd_be32(&r);
                break;
            case 3:
                /* Takes 10 bytes in all: six address bytes are copied even if hw_addr_len states
                   another number. */
                msg->hw_type = dpl_rd_be16(&r);
                msg->hw_addr_len = dpl_rd_be16(&r);
                dpl_rd_bytes(&r, msg->hw_addr, 6);
                break;
            case 4:
                msg->tlv4 = dpl_rd_be32(&r);
                break;
            case 5:
                msg->tlv5 = dpl_rd_be16(&r);
                break;
            case 6:
                msg->tlv6 = dpl_rd_be32(&r);
                break;
            case 7:
                msg->tlv7 = dpl_rd_be16(&r);
                break;
            case 8:
                rc = dpl_msg_decode_tlv8(&r, len, msg);
                if (rc == -1) return -1;
                if (rc < 0) goto too_small;
                break;
            case 11:
                msg->tlv11 = dpl_rd_be32(&r);
                break;
            default:
                /* Unlisted types, 9 and 10 among them, are stepped over by their stated length.
                   The continue bypasses the present bit as well: type can be as large as 65535,
                   and shifting 1u by 32 or more is undefined. */
                dpl_rd_skip(&r, (uint32_t)(len - 4));
                continue;
        }
        /* One test per TLV covers the reads in the switch; a value cut off by the end of the body
           ends the decode here. */
        if (r.err) goto too_small;
        /* Tells a TLV sent with value 0 from one that was absent: types 0 and 3 together give
           present 0x9. */
        msg->present |= 1u << type;
    }
    rc = (int)(*size - r.left);
    *pnt += rc;
    *size -= (uint32_t)rc;
    return rc;

too_small:
    dpl_msg_if_free(msg);
    return HAL_MSG_PKT_TOO_SMALL;
}

int dpl_msg_decode_prefix(const uint8_t **pnt, uint32_t *size, struct hal_msg_prefix *p)
{
    struct dpl_rd r;
    uint32_t need;

    memset(p, 0, sizeof(*p));
    if (*size < DPL_MSG_PREFIX_V4) return HAL_MSG_PKT_TOO_SMALL;
    /* The family is at offset 34, behind 33 name bytes and one skipped byte; the size test above
       makes it readable. Family 2 selects the short body, and any other value the long one, whose
       extra bytes must then be there. */
    need = (*pnt)[34] == 2 ? DPL_MSG_PREFIX_V4 : DPL_MSG_PREFIX_V6;
    if (*size < need) return HAL_MSG_PKT_TOO_SMALL;
    dpl_rd_init(&r, *pnt, need);
    dpl_rd_name(&r, p->ifname, DPL_IFNAME_LEN, DPL_IFNAME_MAX);
    dpl_rd_skip(&r, 1);
    p->family = dpl_rd_u8(&r);
    p->prefixlen = dpl_rd_u8(&r);
    dpl_rd_bytes(&r, p->addr, need - 36);
    *pnt += need;
    *size -= need;
    return (int)need;
}

/* ---- Handler helpers ---- */

static void dpl_msg_ack(ks_socket *sock, const struct hal_nlmsghdr *h, int32_t err)
{
    /* An acknowledgement goes out only if the sender asked for one with this flag; the handlers
       pass 0 or -1 as err. */
    if (h->nlmsg_flags & HAL_NLM_F_ACK) dpl_sock_post_ack(ks_socket_sk(sock), h, 0, err);
}

/* A message that does not decode: its sender is broken. When it is the peer, the peer is
 * lost; no acknowledgement either way. */
static int dpl_msg_broken(ks_socket *sock)
{
    dpl_sock_peer_lost(sock);
    return -1;
}

static int dpl_msg_only_log(ks_socket *sock, const struct hal_nlmsghdr *h, const char *text)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "%s", text);
    dpl_msg_ack(sock, h, 0);
    return 0;
}

/* ---- Handlers ---- */

static int dpl_msg_recv_init(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                             uint32_t len)
{
    (void)body;
    (void)len;
    return dpl_msg_only_log(sock, h, "Message: HAL initialization\n");
}

static int dpl_msg_recv_deinit(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                               uint32_t len)
{
    (void)body;
    (void)len;
    return dpl_msg_only_log(sock, h, "Message: HAL deinitialization\n");
}

static int dpl_msg_pkt_recv_init(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                                 uint32_t len)
{
    (void)body;
    (void)len;
    return dpl_msg_only_log(sock, h, "Message: DPL PKT initialization\n");
}

static int dpl_msg_pkt_recv_deinit(ks_socket *sock, const struct hal_nlmsghdr *h,
                                   const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    return dpl_msg_only_log(sock, h, "Message: DPL PKT deinitialization\n");
}

/* Builds a zeroed record, fills in its identity from the message and passes it to
   dpl_os_l3_if_configure, which returns the device. On NULL the record is freed here, so the
   configure call must not leave it registered anywhere when it fails. */
static int dpl_msg_recv_create_netdev(ks_socket *sock, const struct hal_nlmsghdr *h,
                                      const uint8_t *body, uint32_t len)
{
    struct hal_msg_if msg;
    struct dpl_if *rec;
    ks_netdev *dev;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: HAL Create netdev\n");
    if (dpl_msg_decode_if(&body, &len, &msg) < 0) return dpl_msg_broken(sock);
    rec = (struct dpl_if *)ks_zalloc(sizeof(*rec), KS_ALLOC_KERNEL);
    if (!rec) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "HAL Create netdev alloc fail \n");
        dpl_msg_if_free(&msg);
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    rec->ifindex = msg.ifindex;
    /* Records made here have type IP whatever the name is; what the name suggests, such as SVI for
       "vlan10", goes into sub_type, which is not part of the hash key. */
    rec->type = DPL_IF_TYPE_IP;
    rec->sub_type = dpl_helper_get_if_sub_type(msg.ifname);
    memcpy(rec->name, msg.ifname, DPL_IFNAME_LEN);
    memcpy(rec->name2, msg.ifname2, DPL_IFNAME_LEN);
    memcpy(rec->mac, msg.hw_addr, 6);
    dev = dpl_os_l3_if_configure(rec, msg.ifname, msg.hw_addr, msg.hw_addr_len);
    dpl_msg_if_free(&msg);
    if (!dev) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, " netdev creation  failed \n");
        _dpl_ifmgr_if_data_free(rec);
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: netdev created succ\n");
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_delete_netdev(ks_socket *sock, const struct hal_nlmsghdr *h,
                                      const uint8_t *body, uint32_t len)
{
    struct hal_msg_if msg;
    struct dpl_if *rec, probe;
    int has_dev;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: HAL Delete netdev\n");
    if (dpl_msg_decode_if(&body, &len, &msg) < 0) return dpl_msg_broken(sock);
    dpl_msg_if_free(&msg);
    ks_read_lock_bh(&dpl_helper_rwlock);
    rec = dpl_helper_if_get_by_ifindex(msg.ifindex);
    /* Worked out while the lock is held, because rec may be freed as soon as it is released;
       below, rec is only tested for NULL. */
    has_dev = rec && rec->dev;
    ks_read_unlock_bh(&dpl_helper_rwlock);
    if (!rec)
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "\n[%d:%s]: Fetching IFP from tree failed",
                DPL_MSG_LINE_DELETE, "dpl_msg_recv_delete_netdev");
    if (!has_dev) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, " netdev deletion  failed \n");
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    /* The record may go once the lock is released (a peer loss): unconfigure re-finds it by
     * ifindex under the write lock. */
    memset(&probe, 0, sizeof(probe));
    probe.ifindex = msg.ifindex;
    if (dpl_os_l3_if_unconfigure(&probe) < 0) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, " netdev deletion  failed \n");
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: netdev deletion succ\n");
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_if_init(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                                uint32_t len)
{
    (void)body;
    (void)len;
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: DPL Interface Init\n");
    dpl_os_if_init();
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_if_deinit(ks_socket *sock, const struct hal_nlmsghdr *h,
                                  const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: DPL Interface De-Init\n");
    dpl_os_if_deinit();
    dpl_msg_ack(sock, h, 0);
    return 0;
}

/* 9007 and 9008 up to the lookup; the record comes back under the read lock. */
static int dpl_msg_addr_common(ks_socket *sock, const uint8_t *body, uint32_t len, int del,
                               struct dpl_prefix *pfx, struct dpl_if **rec)
{
    struct hal_msg_prefix p;

    if (dpl_msg_decode_prefix(&body, &len, &p) < 0) {
        if (!del) ks_klog(KS_KLOG_DEFAULT, "Could not decode prefix\n");
        dpl_msg_broken(sock);
        return -2;
    }
    /* Only the first two letters count, so "lo" and "lo0" both end here with 1: no lock is taken,
       no record is looked up, and the caller acknowledges success. */
    if (p.ifname[0] == 'l' && p.ifname[1] == 'o') return 1;
    /* Clearing first leaves the last 12 address bytes of an IPv4 prefix zero, and the whole
       address zero for a family other than 2 and 10. */
    memset(pfx, 0, sizeof(*pfx));
    pfx->family = p.family;
    pfx->prefixlen = p.prefixlen;
    if (p.family == 2)
        memcpy(pfx->addr, p.addr, 4);
    else if (p.family == 10)
        memcpy(pfx->addr, p.addr, 16);
    ks_read_lock_bh(&dpl_helper_rwlock);
    *rec = dpl_helper_if_get_by_name(p.ifname);
    if (!*rec) {
        ks_read_unlock_bh(&dpl_helper_rwlock);
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "[%d:%s]: Fetching IFP(%s) from tree failed\n",
                del ? DPL_MSG_LINE_ADDR_DEL : DPL_MSG_LINE_ADDR_ADD,
                del ? "dpl_msg_recv_if_addr_del" : "dpl_msg_recv_if_addr_add", p.ifname);
        dpl_log(
            DPL_LOG_MSG, DPL_LEVEL_ERROR,
            del ? "dpl_msg_recv_if_addr_add: NULL ifp\n" : "dpl_msg_recv_if_addr_add: NULL ifp \n");
        return -1;
    }
    /* The one return that leaves the read lock held: the caller has to release it when done with
       *rec. The others hold no lock: -2 for a body that does not decode, 1 for a name starting
       with "lo", -1 for a name that is not found. */
    return 0;
}

static int dpl_msg_recv_if_addr_add(ks_socket *sock, const struct hal_nlmsghdr *h,
                                    const uint8_t *body, uint32_t len)
{
    struct dpl_prefix pfx;
    struct dpl_if *rec = NULL;
    int rc;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: HAL addr add\n");
    rc = dpl_msg_addr_common(sock, body, len, 0, &pfx, &rec);
    if (rc == -2) return -1;
    if (rc == 1) {
        dpl_msg_ack(sock, h, 0);
        return 0;
    }
    if (rc == 0) {
        rc = dpl_os_ifp_ip_address_list_add(rec, &pfx);
        ks_read_unlock_bh(&dpl_helper_rwlock);
        if (rc < 0)
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR,
                    "dpl_msg_recv_if_addr_add: unable to add prefix to list\n");
    }
    /* Folds each failure into -1, so that the acknowledgement and the return value agree. */
    rc = rc < 0 ? -1 : 0;
    dpl_msg_ack(sock, h, rc);
    return rc;
}

static int dpl_msg_recv_if_addr_del(ks_socket *sock, const struct hal_nlmsghdr *h,
                                    const uint8_t *body, uint32_t len)
{
    struct dpl_prefix pfx;
    struct dpl_if *rec = NULL;
    int rc;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: HAL addr del\n");
    rc = dpl_msg_addr_common(sock, body, len, 1, &pfx, &rec);
    if (rc == -2) return -1;
    if (rc == 1) {
        dpl_msg_ack(sock, h, 0);
        return 0;
    }
    if (rc == 0) {
        /* The device is changed first and the list second. A device failure is logged and the list
           removal is tried all the same; the list result alone decides the acknowledgement. */
        if (dpl_os_l3_if_address_delete(rec, &pfx) < 0)
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR,
                    "dpl_msg_recv_if_addr_del: unable to delete the address\n");
        rc = dpl_os_ifp_ip_address_list_delete(rec, &pfx);
        ks_read_unlock_bh(&dpl_helper_rwlock);
        if (rc < 0)
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR,
                    "dpl_msg_recv_if_addr_add: unable to delete prefix from list\n");
    }
    rc = rc < 0 ? -1 : 0;
    dpl_msg_ack(sock, h, rc);
    return rc;
}

/* held: the socket buffer holding the message, which the injection may take over (then NULL);
 * NULL when there is none. */
static int dpl_msg_pkt_rx(ks_socket *sock, const uint8_t *body, uint32_t len, ks_buf **held)
{
    struct dpl_rd r;
    char name[DPL_IFNAME_LEN];
    uint32_t flen;
    int skip;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: DPL helpers pkt rx\n");
    if (len < DPL_MSG_PKT_HDR) return dpl_msg_broken(sock);
    dpl_rd_init(&r, body, len);
    dpl_rd_name(&r, name, DPL_IFNAME_LEN, DPL_IFNAME_MAX);
    dpl_rd_skip(&r, 3);
    flen = dpl_rd_h32(&r);
    /* flen comes out of the message, so it is held against the fixed maximum and against the bytes
       that arrived. Subtracting the header from len, which is at least that large by now, avoids
       the overflow that adding it to flen could cause. */
    if (flen > DPL_MSG_PKT_MAX || flen > len - DPL_MSG_PKT_HDR) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "Message: pkt rx length %u refused\n", flen);
        return -1;
    }
    /* The skip byte exists only when the full buffer was sent. */
    skip = len > DPL_MSG_PKT_SKIP_OFF ? body[DPL_MSG_PKT_SKIP_OFF] : 0;
    /* The callee may take over the buffer that body points into, so nothing after the call may
       read body. */
    if (strcmp(name, "tap1") == 0)
        return dpl_eth_send_pkt_capture(name, body + DPL_MSG_PKT_HDR, flen, held);
    return dpl_eth_send_L3_pkt(name, body + DPL_MSG_PKT_HDR, flen, skip, held);
}

static int dpl_recv_msg_pkt_rx(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                               uint32_t len)
{
    (void)h;
    return dpl_msg_pkt_rx(sock, body, len, NULL);
}

/* Shared by 9011 and 9012. The device is found by name through the kernel for tap0 and lo, and in
   the interface map for other names; both ways end with one device reference, released after the
   flags are changed. */
static int dpl_msg_flags_common(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                                uint32_t len, int set)
{
    struct hal_msg_if msg;
    struct dpl_if *rec = NULL;
    ks_netdev *dev = NULL;
    unsigned int value;
    int special;

    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO,
            set ? "Message: HAL Set Flags netdev\n" : "Message: HAL Unset Flags netdev\n");
    if (dpl_msg_decode_if(&body, &len, &msg) < 0) return dpl_msg_broken(sock);
    dpl_msg_if_free(&msg);
    /* Compares whole names: "lo0" is not special here and is looked up in the map. */
    special =
        !strncmp(msg.ifname, "tap0", DPL_IFNAME_MAX) || !strncmp(msg.ifname, "lo", DPL_IFNAME_MAX);
    if (special) {
        dev = ks_dev_get_by_name(ks_socket_sk(sock), msg.ifname);
    } else {
        ks_read_lock_bh(&dpl_helper_rwlock);
        rec = dpl_helper_if_get_by_name(msg.ifname);
        if (rec && rec->dev) {
            dev = rec->dev;
            /* Has to come before the unlock: after it the record may be removed, and the device
               with it. */
            ks_dev_hold(dev);
        }
        ks_read_unlock_bh(&dpl_helper_rwlock);
        if (!rec) {
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "\n[%d:%s]: Fetching IFP from tree failed",
                    DPL_MSG_LINE_FLAGS,
                    set ? "dpl_msg_recv_set_flags_netdev" : "dpl_msg_recv_unset_flags_netdev");
            dpl_msg_ack(sock, h, -1);
            return -1;
        }
    }
    if (!dev) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR,
                set ? " Netdev No Shut  failed \n" : " Netdev Shut  failed \n");
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    value = msg.if_flags & 0xffffu;
    /* With 0x40 in value the carrier follows set and UP stays as sent: 0x1043 is applied
       unchanged. Without it, a device from the map loses UP, so 0x1003 becomes 0x1002 and the
       device goes down, while tap0 and lo keep the value as sent. */
    if (value & DPL_IFF_RUNNING)
        ks_dev_carrier(dev, set);
    else if (!special)
        value &= ~(unsigned int)DPL_IFF_UP;
    /* May sleep: no lock is held, only the device reference. */
    ks_dev_change_flags(dev, value);
    ks_dev_put(dev);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO,
            set ? "Message: Netdev No Shut success\n" : "Message: Netdev Shut success\n");
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_set_flags_netdev(ks_socket *sock, const struct hal_nlmsghdr *h,
                                         const uint8_t *body, uint32_t len)
{
    return dpl_msg_flags_common(sock, h, body, len, 1);
}

static int dpl_msg_recv_unset_flags_netdev(ks_socket *sock, const struct hal_nlmsghdr *h,
                                           const uint8_t *body, uint32_t len)
{
    return dpl_msg_flags_common(sock, h, body, len, 0);
}

static int dpl_msg_recv_helper_debug_on_off(ks_socket *sock, const struct hal_nlmsghdr *h,
                                            const uint8_t *body, uint32_t len)
{
    struct dpl_rd r;
    uint8_t enable;
    uint16_t bits, module;

    if (len < DPL_MSG_DEBUG_ON_OFF_BODY) return dpl_msg_broken(sock);
    dpl_rd_init(&r, body, len);
    /* Byte 0 is the switch and byte 1 is skipped; the level bits and the module follow in host
       order. Values 1, 2 and 5 add DEBUG to the FIB record, taking it from the default 28 to 30;
       module 0 applies the bits to records 0 to 23. */
    enable = dpl_rd_u8(&r);
    dpl_rd_skip(&r, 1);
    bits = dpl_rd_h16(&r);
    module = dpl_rd_h16(&r);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: DPL Helper debug on/off\n");
    dpl_enable_and_disable_log_process(enable, module, bits);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: DPL Helper debug success\n");
    dpl_msg_ack(sock, h, 0);
    return 0;
}

/* The set callback parses the body and its result decides the outcome. A negative one is
   acknowledged with -1, without the peer-lost path that a short body takes in other handlers. */
static int dpl_msg_filter(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                          uint32_t len, int (*set)(const uint8_t *, uint32_t), const char *text)
{
    /* A body shorter than its layout sets nothing. */
    if (set(body, len) < 0) {
        dpl_msg_ack(sock, h, -1);
        return -1;
    }
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "%s", text);
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_helper_debug_ip_packet_param(ks_socket *sock, const struct hal_nlmsghdr *h,
                                                     const uint8_t *body, uint32_t len)
{
    return dpl_msg_filter(sock, h, body, len, dpl_msg_helper_debug_ip_packet_set_unset,
                          "Message: DPL Helper debug ip packet success\n");
}

static int dpl_msg_recv_helper_debug_ipv6_packet_param(ks_socket *sock,
                                                       const struct hal_nlmsghdr *h,
                                                       const uint8_t *body, uint32_t len)
{
    return dpl_msg_filter(sock, h, body, len, dpl_msg_helper_debug_ipv6_packet_set_unset,
                          "Message: DPL Helper debug ipv6 packet success\n");
}

static int dpl_msg_recv_helper_debug_l2_packet_param(ks_socket *sock, const struct hal_nlmsghdr *h,
                                                     const uint8_t *body, uint32_t len)
{
    return dpl_msg_filter(sock, h, body, len, dpl_msg_helper_debug_l2_packet_set_unset,
                          "Message: DPL Helper debug L2 packet success\n");
}

static int dpl_msg_recv_helper_debug_arp_packet_param(ks_socket *sock, const struct hal_nlmsghdr *h,
                                                      const uint8_t *body, uint32_t len)
{
    return dpl_msg_filter(sock, h, body, len, dpl_msg_helper_debug_arp_packet_set_unset,
                          "Message: DPL Helper debug ip packet success\n");
}

/* 9027 and 9033: the record and its device under the read lock; NULL after logging. */
static struct dpl_if *dpl_msg_locked_dev(const char *name, int line, const char *fn)
{
    struct dpl_if *rec = dpl_helper_if_get_by_name(name);
    if (!rec) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "[%d:%s]: Fetching IFP from tree failed\n", line, fn);
        return NULL;
    }
    if (!rec->dev) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dev for %s not found\n", name);
        return NULL;
    }
    return rec;
}

static int dpl_msg_recv_arp_send(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                                 uint32_t len)
{
    struct dpl_rd r;
    char name[DPL_IFNAME_LEN];
    uint32_t target, sender;
    struct dpl_if *rec;

    (void)h;
    if (len < DPL_MSG_ARP_SEND_BODY) return dpl_msg_broken(sock);
    dpl_rd_init(&r, body, len);
    /* The name field is 36 bytes wide, which puts target at offset 36 and sender at 40; at most 32
       characters are kept, to fit name with its terminator. */
    dpl_rd_name(&r, name, 36, DPL_IFNAME_MAX);
    dpl_rd_bytes(&r, &target, 4); /* network order, as the ARP packet carries it */
    dpl_rd_bytes(&r, &sender, 4);
    ks_read_lock_bh(&dpl_helper_rwlock);
    rec = dpl_msg_locked_dev(name, DPL_MSG_LINE_ARP, "dpl_msg_recv_arp_send");
    /* Sent with the read lock still held, so that the record cannot be removed while its device is
       in use. */
    if (rec) ks_arp_request(rec->dev, target, sender);
    ks_read_unlock_bh(&dpl_helper_rwlock);
    /* rec serves only as a success flag once the lock is released. This message type gets no
       acknowledgement. */
    return rec ? 0 : -1;
}

static int dpl_msg_recv_ndisc_send(ks_socket *sock, const struct hal_nlmsghdr *h,
                                   const uint8_t *body, uint32_t len)
{
    struct dpl_rd r;
    char name[DPL_IFNAME_LEN];
    uint8_t target[16];
    struct dpl_if *rec;

    (void)h;
    if (len < DPL_MSG_NDISC_SEND_BODY) return dpl_msg_broken(sock);
    dpl_rd_init(&r, body, len);
    dpl_rd_name(&r, name, 36, DPL_IFNAME_MAX);
    ks_read_lock_bh(&dpl_helper_rwlock);
    rec = dpl_msg_locked_dev(name, DPL_MSG_LINE_NDISC, "dpl_msg_recv_ndisc_send");
    if (rec) dpl_rd_bytes(&r, target, 16); /* read; no solicitation is sent */
    ks_read_unlock_bh(&dpl_helper_rwlock);
    return rec ? 0 : -1;
}

static int dpl_msg_proxy_arp(ks_socket *sock, const uint8_t *body, uint32_t len, int local,
                             const char *fn)
{
    struct dpl_rd r;
    char name[DPL_IFNAME_LEN];
    uint16_t value;
    struct dpl_if *rec;

    if (len < DPL_MSG_PROXY_ARP_BODY) return dpl_msg_broken(sock);
    dpl_rd_init(&r, body, len);
    /* Here the name field is 34 bytes wide, so value follows at offset 34, in host order. */
    dpl_rd_name(&r, name, 34, DPL_IFNAME_MAX);
    value = dpl_rd_h16(&r);
    ks_read_lock_bh(&dpl_helper_rwlock);
    rec = dpl_helper_if_get_by_name(name);
    if (rec) {
        if (local)
            rec->local_proxy_arp = (uint8_t)(value & 0xff);
        else
            rec->proxy_arp = (uint8_t)(value & 0xff);
    }
    ks_read_unlock_bh(&dpl_helper_rwlock);
    if (!rec) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "[%d:%s]: Fetching IFP from tree failed\n",
                DPL_MSG_LINE_PROXY, fn);
        return DPL_IFMGR_ERR_IF_NOT_FOUND;
    }
    return 0;
}

static int dpl_msg_recv_helper_update_proxy_arp(ks_socket *sock, const struct hal_nlmsghdr *h,
                                                const uint8_t *body, uint32_t len)
{
    (void)h;
    return dpl_msg_proxy_arp(sock, body, len, 0, "dpl_msg_recv_helper_update_proxy_arp");
}

static int dpl_msg_recv_helper_update_local_proxy_arp(ks_socket *sock, const struct hal_nlmsghdr *h,
                                                      const uint8_t *body, uint32_t len)
{
    (void)h;
    return dpl_msg_proxy_arp(sock, body, len, 1, "dpl_msg_recv_helper_update_local_proxy_arp");
}

static int dpl_msg_fib_common(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                              uint32_t len, int set)
{
    struct hal_msg_if msg;
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO,
            set ? "Message: HAL Set Fib\n" : "Message: HAL Unset Fib\n");
    if (dpl_msg_decode_if(&body, &len, &msg) < 0) return dpl_msg_broken(sock);
    dpl_msg_if_free(&msg);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO,
            set ? "Message: Set Fib success\n" : "Message: Unset Fib success\n");
    dpl_msg_ack(sock, h, 0);
    return 0;
}

static int dpl_msg_recv_set_fib(ks_socket *sock, const struct hal_nlmsghdr *h, const uint8_t *body,
                                uint32_t len)
{
    return dpl_msg_fib_common(sock, h, body, len, 1);
}

static int dpl_msg_recv_unset_fib(ks_socket *sock, const struct hal_nlmsghdr *h,
                                  const uint8_t *body, uint32_t len)
{
    return dpl_msg_fib_common(sock, h, body, len, 0);
}

static int dpl_msg_recv_dhcps_dai(ks_socket *sock, const struct hal_nlmsghdr *h,
                                  const uint8_t *body, uint32_t len)
{
    (void)body;
    (void)len;
    dpl_msg_ack(sock, h, 0);
    return 0;
}

/* Indexed by type - 9001; NULL slots take the default path. */
static const dpl_msg_handler dpl_msg_handlers[DPL_HELPER_MSG_COUNT] = {
    /* 9001 */ dpl_msg_recv_init,
    /* 9002 */ dpl_msg_recv_deinit,
    /* 9003 */ dpl_msg_recv_create_netdev,
    /* 9004 */ dpl_msg_recv_delete_netdev,
    /* 9005 */ dpl_msg_recv_if_init,
    /* 9006 */ dpl_msg_recv_if_deinit,
    /* 9007 */ dpl_msg_recv_if_addr_add,
    /* 9008 */ dpl_msg_recv_if_addr_del,
    /* 9009 */ dpl_recv_msg_pkt_rx,
    /* 9010 */ NULL,
    /* 9011 */ dpl_msg_recv_set_flags_netdev,
    /* 9012 */ dpl_msg_recv_unset_flags_netdev,
    /* 9013 */ NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    /* 9019 */ dpl_msg_recv_helper_debug_on_off,
    /* 9020 */ dpl_msg_pkt_recv_init,
    /* 9021 */ dpl_msg_pkt_recv_deinit,
    /* 9022 */ dpl_msg_recv_helper_debug_ip_packet_param,
    /* 9023 */ dpl_msg_recv_helper_debug_ipv6_packet_param,
    /* 9024 */ NULL,
    /* 9025 */ NULL,
    /* 9026 */ dpl_msg_recv_helper_debug_l2_packet_param,
    /* 9027 */ dpl_msg_recv_arp_send,
    /* 9028 */ dpl_msg_recv_helper_debug_arp_packet_param,
    /* 9029 */ NULL,
    NULL,
    NULL,
    /* 9032 */ dpl_msg_recv_helper_update_proxy_arp,
    /* 9033 */ dpl_msg_recv_ndisc_send,
    /* 9034 */ NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    /* 9042 */ NULL,
    /* 9043 */ dpl_msg_recv_set_fib,
    /* 9044 */ dpl_msg_recv_unset_fib,
    /* 9045 */ NULL,
    NULL,
    NULL,
    NULL,
    NULL,
    /* 9050 */ dpl_msg_recv_helper_update_local_proxy_arp,
    /* 9051 */ NULL,
    NULL,
    /* 9053 */ dpl_msg_recv_dhcps_dai,
};

/* Common entry for plain bytes and for socket buffers; held is NULL for plain bytes. A header that
   contradicts the bytes takes the broken-message path, while a well-formed message without a
   handler is only answered with -1 and does not cost the peer its connection. */
static int dpl_msg_dispatch(ks_socket *sock, const uint8_t *msg, uint32_t len, ks_buf **held)
{
    struct hal_nlmsghdr h;
    dpl_msg_handler fn = NULL;

    if (len < HAL_NLMSGHDR_LEN) return dpl_msg_broken(sock);
    hal_nlmsghdr_read(msg, &h);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "Message: type  : %d\n", h.nlmsg_type);
    /* The header must describe what was written; bytes past its length are ignored. */
    if (h.nlmsg_len < HAL_NLMSGHDR_LEN || h.nlmsg_len > len) return dpl_msg_broken(sock);
    /* A frame may leave in the message's own buffer: its handler gets that buffer. */
    if (h.nlmsg_type == DPL_HELPER_MSG_PKT_RX)
        return dpl_msg_pkt_rx(sock, msg + HAL_NLMSGHDR_LEN, h.nlmsg_len - HAL_NLMSGHDR_LEN, held);
    /* The range test has to come before the table access, as the type is whatever the sender
       wrote. Type 9007 gives slot 6; a type outside the table leaves fn NULL, just like an empty
       slot. */
    if (h.nlmsg_type >= DPL_HELPER_MSG_FIRST &&
        h.nlmsg_type < DPL_HELPER_MSG_FIRST + DPL_HELPER_MSG_COUNT)
        fn = dpl_msg_handlers[h.nlmsg_type - DPL_HELPER_MSG_FIRST];
    if (!fn) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "default \n");
        dpl_msg_ack(sock, &h, -1);
        return -1;
    }
    /* The body length comes from nlmsg_len, not from len: with nlmsg_len 60 in an 80-byte buffer
       the handler never sees the last 20 bytes. */
    return fn(sock, &h, msg + HAL_NLMSGHDR_LEN, h.nlmsg_len - HAL_NLMSGHDR_LEN);
}

int dpl_sock_process_msg(ks_socket *sock, const uint8_t *msg, uint32_t len)
{
    return dpl_msg_dispatch(sock, msg, len, NULL);
}

/* *b is NULL on return if the frame handler took the buffer over; otherwise it still belongs to
   the caller. */
int dpl_sock_process_buf(ks_socket *sock, ks_buf **b)
{
    return dpl_msg_dispatch(sock, ks_buf_data(*b), (uint32_t)ks_buf_len(*b), b);
}

/* ---- Senders ---- */

static int dpl_msg_post_to_peer(uint16_t type, const void *body, uint32_t len)
{
    /* Comes back with a reference that keeps the socket usable during the post; it is dropped
       before the result is examined, so both outcomes release it. */
    ks_sock *sk = dpl_sock_peer_get();
    int rc;
    if (!sk) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: communication lost with DPL \n");
        return -1;
    }
    rc = dpl_sock_post_msg(sk, type, DPL_MSG_SEND_FLAGS, 0, body, len);
    dpl_sock_peer_put(sk);
    if (rc < 0) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: pkt send failed\n");
        return -1;
    }
    return 0;
}

typedef int (*dpl_frame_copy)(const void *src, uint8_t *dst, uint32_t len);

static int dpl_frame_from_bytes(const void *src, uint8_t *dst, uint32_t len)
{
    if (len) memcpy(dst, src, len);
    return 0;
}

static int dpl_frame_from_buf(const void *src, uint8_t *dst, uint32_t len)
{
    return ks_buf_copy_bits((const ks_buf *)src, dst, len);
}

/* The 9010 of a frame of len bytes out of the interface name, each its own datagram, so that
 * transmits on several CPUs share nothing. take, when given, is the kernel's buffer of the
 * frame, which becomes the datagram itself where it has the room (*take is NULL then); else
 * the frame is copied by copy from src straight into a new datagram's body. -2 when the frame
 * could not be copied (dropped without a word). */
static int dpl_msg_post_frame(const char *name, uint32_t len, dpl_frame_copy copy, const void *src,
                              ks_buf **take)
{
    const uint32_t body_len = DPL_MSG_PKT_HDR + len;
    uint8_t *body = NULL, *p;
    ks_buf *b = NULL;
    ks_sock *sk;
    size_t n;
    int rc = 0;

    /* Also guards body_len, computed above: for a len near the 32-bit limit that sum wraps, but it
       is not used before this test. */
    if (len > DPL_MSG_PKT_MAX) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: large pkt \n");
        return -1;
    }
    /* Acquired before the frame buffer is touched, so without a peer *take is left as it was and
       still belongs to the caller. Each exit below this point has to drop the reference. */
    sk = dpl_sock_peer_get();
    if (!sk) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: communication lost with DPL \n");
        return -1;
    }
    if (take && *take) {
        p = ks_buf_wrap(*take, HAL_NLMSGHDR_LEN + DPL_MSG_PKT_HDR,
                        DPL_SOCK_MSG_PADDED(body_len) - body_len + HAL_NLMSGHDR_LEN);
        if (p) {
            /* From here on b is the frame's own buffer, and clearing *take tells the caller not to
               free it. The frame bytes already lie behind the room made for the headers, so no
               copy follows. */
            b = *take;
            *take = NULL;
            dpl_sock_msg_frame(p, DPL_HELPER_MSG_PKT_TX, DPL_MSG_SEND_FLAGS, 0, body_len);
            body = p + HAL_NLMSGHDR_LEN;
        }
    }
    if (!b) {
        b = dpl_sock_msg_alloc(DPL_HELPER_MSG_PKT_TX, DPL_MSG_SEND_FLAGS, 0, body_len, &body);
        if (!b) {
            dpl_sock_peer_put(sk);
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: pkt send failed\n");
            return -1;
        }
        if (copy(src, body + DPL_MSG_PKT_HDR, len) < 0) {
            ks_buf_free(b);
            dpl_sock_peer_put(sk);
            return -2;
        }
    }
    /* Fills the 36-byte name field completely: "vlan0.5" copies 7 bytes and clears 29. The
       clearing matters in a reused buffer, where the room in front of the frame may hold old
       bytes, and it gives even a 32-character name a terminator. */
    n = strnlen(name, DPL_IFNAME_MAX);
    memcpy(body, name, n);
    memset(body + n, 0, 36 - n);
    dpl_wr_h32(body + 36, len);
    /* For a dead socket the datagram is freed here, unsent. Once dpl_sock_msg_queue has been
       called, this routine no longer touches b, whatever the result. */
    if (ks_sock_dead(sk)) {
        ks_buf_free(b);
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, " OOOOOOOOps user DPL is killed \n");
        rc = -1;
    } else if (dpl_sock_msg_queue(sk, b) < 0) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: pkt send failed\n");
        rc = -1;
    }
    dpl_sock_peer_put(sk);
    return rc;
}

int dpl_msg_send_pkt(const struct dpl_pkt_rec *pkt)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_PKT, "Message: HAL pkt tx\n");
    if (!pkt) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: NULL pkt\n");
        return -1;
    }
    if (!pkt->data) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_pkt: NULL pkt data \n");
        return -1;
    }
    /* No buffer is offered for taking over, so the frame is copied and pkt->data stays the
       caller's. */
    return dpl_msg_post_frame(pkt->name, pkt->len, dpl_frame_from_bytes, pkt->data, NULL) < 0 ? -1
                                                                                              : 0;
}

/* Passes the same buffer twice, as the source of a copy and as the one to take over. If *frame is
   NULL afterwards it has been consumed, even when the result is negative; if not, the caller still
   owns it, on success as well. The -2 of a failed copy is passed through. */
int dpl_msg_send_frame(const char *name, ks_buf **frame)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_PKT, "Message: HAL pkt tx\n");
    return dpl_msg_post_frame(name, (uint32_t)ks_buf_len(*frame), dpl_frame_from_buf, *frame,
                              frame);
}

/* body must hold at least DPL_MSG_ADDR_BODY bytes, since that fixed length is posted whatever the
   address family is. */
int dpl_msg_send_if_addr(const uint8_t *body, uint16_t type)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_PKT, "Message: HAL pkt tx\n");
    if (!body) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_send_if_addr: NULL pkt\n");
        return -1;
    }
    return dpl_msg_post_to_peer(type, body, DPL_MSG_ADDR_BODY);
}

int dpl_msg_send_os_dev_status(const uint8_t *body, uint16_t type)
{
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_PKT, "Message: HAL pkt tx\n");
    if (!body) {
        dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dpl_msg_os_dev_status_update: NULL pkt\n");
        return -1;
    }
    return dpl_msg_post_to_peer(type, body, DPL_MSG_DEV_STATUS_BODY);
}

/* Must not log: dpl_log calls it. */
int dpl_msg_send_log_to_user(int module, int level, const char *text, uint32_t n, int kind)
{
    uint8_t *body;
    ks_sock *sk;
    int rc;

    /* A text shorter than the field leaves at least one zero byte behind it in the zeroed body, so
       it arrives terminated. */
    if (n >= DPL_MSG_LOG_TEXT) return -1;
    sk = dpl_sock_peer_get();
    /* Without a peer the text is dropped silently. The other senders report a missing peer through
       dpl_log, which ends up here, so logging at this point could recurse. */
    if (!sk) return -1;
    /* Must not sleep: dpl_log is also called with dpl_helper_rwlock held, for instance when
       deleting a device address fails. */
    body = (uint8_t *)ks_zalloc(DPL_MSG_LOG_BODY, KS_ALLOC_ATOMIC);
    if (!body) {
        dpl_sock_peer_put(sk);
        return -1;
    }
    /* The kind byte is at offset 0; level, module and text length follow as 32-bit values in host
       order at 4, 8 and 12, and the text starts at 16. */
    body[0] = (uint8_t)kind;
    dpl_wr_h32(body + 4, (uint32_t)level);
    dpl_wr_h32(body + 8, (uint32_t)module);
    dpl_wr_h32(body + 12, n);
    memcpy(body + 16, text, n);
    /* The whole fixed-size body is posted whatever n is; the bytes behind the text are zero from
       the allocation. */
    rc = dpl_sock_post_msg(sk, DPL_HELPER_MSG_LOG, DPL_MSG_SEND_FLAGS, 0, body, DPL_MSG_LOG_BODY);
    dpl_sock_peer_put(sk);
    ks_free(body);
    return rc < 0 ? -1 : 0;
}
