/* The three notifier callbacks and their registration, the address lists of the interface
 * records, and the ARP and ICMPv6 subnet checks of the receive path. */
#include "dpl_kmod/dpl_stack.h"

#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_knet_fib.h"
#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_msg.h"
#include "dpl_kmod/dpl_rd.h"
#include "lib/base/ovra_error_codes.h"

/* Turns device and address events into messages for the data-plane process and keeps each
   interface record's IPv4 and IPv6 prefixes. The address callbacks fill the lists; the ARP and
   ICMPv6 checks search them to see whether a sender lies in a connected subnet. Locks nest in one
   order: an address event holds dpl_netdev_rwlock for reading while the list calls take
   dpl_addr_rwlock inside it. Families are the Linux numbers, 2 for IPv4 and 10 for IPv6. */
#define DPL_ETHERTYPE_VLAN 0x8100
#define DPL_ETHERTYPE_ARP 0x0806
#define DPL_ETHERTYPE_IPV6 0x86dd
#define DPL_IPPROTO_ICMPV6 58
#define DPL_ND_SOLICIT 135
#define DPL_ND_ADVERT 136
#define DPL_IPV6_HLEN 40

const char os_loopback_if[] = "lo";
const char config_loopback_if[] = "lo";
const char os_intf_name[] = "tap0";
const char mgmt_intf_name[] = "tap0";
KS_DEFINE_RWLOCK(dpl_addr_rwlock);

static ks_notifier *dpl_os_device_notifier;
static ks_notifier *dpl_os_ipv4_address_notifier;
static ks_notifier *dpl_os_ipv6_address_notifier;

int dpl_os_if_init(void)
{
    /* A handle is non-NULL only while its chain is registered, so a repeated call tries again just
       those that are missing. The result is 0 even when a registration was refused. */
    if (!dpl_os_ipv4_address_notifier)
        dpl_os_ipv4_address_notifier = ks_notifier_ipv4_register(dpl_os_ipv4_address_notifier_cb);
    if (!dpl_os_ipv6_address_notifier)
        dpl_os_ipv6_address_notifier = ks_notifier_ipv6_register(dpl_os_ipv6_address_notifier_cb);
    if (!dpl_os_device_notifier)
        dpl_os_device_notifier = ks_notifier_dev_register(dpl_os_device_notifier_cb);
    return 0;
}

int dpl_os_if_deinit(void)
{
    ks_notifier_unregister(dpl_os_ipv4_address_notifier);
    ks_notifier_unregister(dpl_os_ipv6_address_notifier);
    ks_notifier_unregister(dpl_os_device_notifier);
    /* Cleared so that a later dpl_os_if_init registers again. */
    dpl_os_ipv4_address_notifier = NULL;
    dpl_os_ipv6_address_notifier = NULL;
    dpl_os_device_notifier = NULL;
    return 0;
}

int dpl_os_device_notifier_cb(unsigned long event, ks_netdev *dev)
{
    uint8_t body[DPL_MSG_DEV_STATUS_BODY];
    /* The comparison reaches the terminating NUL, so only "tap0" itself matches, not "tap01". */
    if (!dev || strncmp(ks_dev_name(dev), os_intf_name, DPL_DEV_NAME_CMP) != 0) return KS_NOTIFY_OK;
    if (event != KS_NETDEV_UP && event != KS_NETDEV_DOWN && event != KS_NETDEV_CHANGE)
        return KS_NOTIFY_OK;
    memset(body, 0, sizeof(body));
    /* Copies the four characters without the NUL; the zeroed body supplies the padding up to the
       flags at offset 36. */
    memcpy(body, os_intf_name, sizeof(os_intf_name) - 1);
    dpl_wr_h32(body + 36, ks_dev_get_flags(dev));
    dpl_msg_send_os_dev_status(body, DPL_HELPER_MSG_OS_DEV_STATUS);
    return KS_NOTIFY_OK;
}

/* Both address chains: 9007/9008 to the peer, then the record's list (not for "lo*" or
 * "tap0*"). The table's read lock keeps the record while it is used. */
static int dpl_os_address_event(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                int prefixlen, uint8_t family)
{
    uint8_t body[DPL_MSG_ADDR_BODY];
    struct dpl_prefix p;
    struct dpl_if *rec;
    const char *name, *sent;
    int mgmt;

    if (!dev) return KS_NOTIFY_DONE;
    name = ks_dev_name(dev);
    if (strncmp(name, os_loopback_if, DPL_DEV_NAME_CMP) == 0) return KS_NOTIFY_DONE;
    if (event != KS_NETDEV_UP && event != KS_NETDEV_DOWN) return KS_NOTIFY_DONE;
    mgmt = strncmp(name, os_intf_name, DPL_DEV_NAME_CMP) == 0;
    ks_read_lock_bh(&dpl_netdev_rwlock);
    rec = dpl_netdev_hash_get_ifp_dev(name, dev);
    /* tap0 goes on even without a record, so rec may be NULL from here on, but only when mgmt is
       set; that is why the name is taken from rec only for other devices. */
    if (!rec && !mgmt) {
        ks_read_unlock_bh(&dpl_netdev_rwlock);
        return KS_NOTIFY_DONE;
    }
    memset(body, 0, sizeof(body));
    /* The name field is DPL_DEV_NAME_CMP bytes, zero-padded, a NUL only when it is shorter. */
    sent = mgmt ? os_intf_name : rec->name;
    memcpy(body, sent, strnlen(sent, DPL_DEV_NAME_CMP));
    memset(&p, 0, sizeof(p));
    p.family = family;
    p.prefixlen = (uint8_t)prefixlen;
    /* IPv4 fills 4 of the 16 zeroed bytes, so the rest of the address field goes out as zeros. */
    memcpy(p.addr, addr, family == 2 ? 4 : 16);
    /* The body holds the name from 0, the family at 36, the prefix length at 37 and the address at
       40 to 55. */
    body[36] = p.family;
    body[37] = p.prefixlen;
    memcpy(body + 40, p.addr, 16);
    dpl_msg_send_if_addr(
        body, event == KS_NETDEV_UP ? DPL_HELPER_MSG_IF_ADDR_ADD : DPL_HELPER_MSG_IF_ADDR_DEL);
    /* These prefix tests are wider than the exact ones above: a recorded "tap01" has its message
       sent but gets no list entry. */
    if (rec && strncmp(name, "lo", 2) != 0 && strncmp(name, os_intf_name, 4) != 0) {
        if (event == KS_NETDEV_UP)
            dpl_os_ifp_ip_address_list_add(rec, &p);
        else
            dpl_os_ifp_ip_address_list_delete(rec, &p);
    }
    ks_read_unlock_bh(&dpl_netdev_rwlock);
    return KS_NOTIFY_OK;
}

int dpl_os_ipv4_address_notifier_cb(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                    int prefixlen)
{
    return dpl_os_address_event(event, dev, addr, prefixlen, 2);
}

int dpl_os_ipv6_address_notifier_cb(unsigned long event, ks_netdev *dev, const uint8_t *addr,
                                    int prefixlen)
{
    return dpl_os_address_event(event, dev, addr, prefixlen, 10);
}

/* ---- Address lists ---- */

static struct dpl_if_addr_list *dpl_os_addr_list(struct dpl_if *rec, uint8_t family)
{
    return family == 2 ? &rec->ipv4_list : &rec->ipv6_list;
}

/* Callers may hold read locks with bottom halves off (9007 under the map's lock, the IPv6
 * chain in atomic context): the entry is allocated atomically. */
int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p)
{
    struct dpl_if_addr_list *l;
    struct dpl_if_addr *e;

    if (!rec) return DPL_IFMGR_ERR_IF_NOT_FOUND;
    l = dpl_os_addr_list(rec, p->family);
    ks_write_lock_bh(&dpl_addr_rwlock);
    /* The search and the insertion share one write lock, so two callers cannot both add the same
       prefix. A duplicate counts as success and leaves count alone. */
    for (e = l->head; e; e = e->next) {
        if (dpl_prefix_same(&e->p, p)) {
            ks_write_unlock_bh(&dpl_addr_rwlock);
            return 0;
        }
    }
    e = (struct dpl_if_addr *)ks_zalloc(sizeof(*e), KS_ALLOC_ATOMIC);
    if (!e) {
        ks_write_unlock_bh(&dpl_addr_rwlock);
        return DPL_IFMGR_ERR_MEMORY;
    }
    e->p = *p;
    /* New entries go to the head, so a lookup that stops at the first match prefers the latest
       one. */
    e->next = l->head;
    l->head = e;
    l->count++;
    ks_write_unlock_bh(&dpl_addr_rwlock);
    return 0;
}

int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    struct dpl_if_addr_list *l;
    struct dpl_if_addr **pp, *e = NULL;

    if (!rec) return DPL_IFMGR_ERR_IF_NOT_FOUND;
    /* Checked here because dpl_os_addr_list takes every family other than 2 as IPv6. */
    if (p->family != 2 && p->family != 10) return DPL_FIB_ERR_INVALID_PARAM;
    l = dpl_os_addr_list(rec, p->family);
    ks_write_lock_bh(&dpl_addr_rwlock);
    /* pp points at the link that leads to the entry, so the head and later entries are unlinked
       alike. */
    for (pp = &l->head; *pp; pp = &(*pp)->next) {
        if (dpl_prefix_same(&(*pp)->p, p)) {
            e = *pp;
            *pp = e->next;
            l->count--;
            break;
        }
    }
    ks_write_unlock_bh(&dpl_addr_rwlock);
    if (!e) return DPL_IFMGR_ERR_IP_ADDRESS;
    /* Already unlinked under the write lock, and readers use entries only under the read lock, so
       it can be freed outside it. */
    ks_free(e);
    return 0;
}

int dpl_os_l3_if_address_add(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_tcpip_init(void)
{
    return 0;
}

int dpl_tcpip_deinit(void)
{
    return 0;
}

/* ---- Subnet checks ---- */

const struct dpl_prefix *dpl_ifp_get_connected_ip_addr(struct dpl_if *rec,
                                                       const struct dpl_prefix *host)
{
    const struct dpl_if_addr *e;
    struct dpl_prefix net, h;

    if (!rec || !host) return NULL;
    h = *host;
    dpl_apply_mask(&h);
    for (e = dpl_os_addr_list(rec, host->family)->head; e; e = e->next) {
        net = e->p;
        dpl_apply_mask(&net);
        if (dpl_prefix_match(&net, &h)) return &e->p;
    }
    return NULL;
}

/* The network header's offset after at most one 802.1Q tag, and its EtherType; -1 when the
 * frame is too short to say. */
static int dpl_os_l3_offset(const uint8_t *frame, uint32_t len, uint16_t *type)
{
    if (len < 14) return -1;
    *type = (uint16_t)(frame[12] << 8 | frame[13]);
    /* Untagged, the header starts at 14. With a tag, the inner type is at 16 and the header at 18;
       a second tag leaves type at 0x8100, which neither check below claims. */
    if (*type != DPL_ETHERTYPE_VLAN) return 14;
    if (len < 18) return -1;
    *type = (uint16_t)(frame[16] << 8 | frame[17]);
    return 18;
}

static int dpl_os_subnet_holds(struct dpl_if *rec, uint8_t family, const uint8_t *addr)
{
    struct dpl_prefix host;
    int found;
    memset(&host, 0, sizeof(host));
    host.family = family;
    host.prefixlen = family == 2 ? 32 : 128;
    memcpy(host.addr, addr, family == 2 ? 4 : 16);
    /* Only the yes or no leaves the lock, never a pointer to an entry that might be freed. */
    ks_read_lock_bh(&dpl_addr_rwlock);
    found = dpl_ifp_get_connected_ip_addr(rec, &host) != NULL;
    ks_read_unlock_bh(&dpl_addr_rwlock);
    return found;
}

int dpl_os_validate_arp_packet(struct dpl_if *rec, const uint8_t *frame, uint32_t len)
{
    uint16_t type = 0;
    int off;

    if (!frame) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR,
                "dpl_os_validate_arp_packet: NULL packet buffer \n");
        return -1;
    }
    off = dpl_os_l3_offset(frame, len, &type);
    /* Frames that are not ARP are accepted before rec->dev is looked at, so a missing device drops
       ARP frames only. */
    if (off < 0 || type != DPL_ETHERTYPE_ARP) return 0;
    if (!rec->dev) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_knet_send_L3_pkt: NULL dev %s\n", rec->name);
        return -1;
    }
    /* With proxy_arp set, a sender outside the connected subnets is accepted too. */
    if (rec->proxy_arp) return 0;
    /* The sender's IPv4 address is bytes 14 to 17 of the ARP header, so an untagged frame needs 14
       + 18 = 32 bytes. */
    if ((uint32_t)off + 18 > len) return 0; /* no sender address: the kernel drops it */
    return dpl_os_subnet_holds(rec, 2, frame + off + 14) ? 0 : -1;
}

int dpl_os_validate_icmpv6_packet(struct dpl_if *rec, const uint8_t *frame, uint32_t len)
{
    static const uint8_t zero[16];
    const uint8_t *ip6;
    uint16_t type = 0;
    uint8_t icmp;
    int off, has_v6;

    if (!frame) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR,
                "dpl_os_validate_icmpv6_packet: NULL packet buffer \n");
        return -1;
    }
    off = dpl_os_l3_offset(frame, len, &type);
    if (off < 0 || type != DPL_ETHERTYPE_IPV6) return 0;
    /* The fixed header and the ICMPv6 type byte must be present, 14 + 40 + 1 = 55 bytes untagged;
       this also covers the source address at bytes 8 to 23 of the header. */
    if ((uint32_t)off + DPL_IPV6_HLEN + 1 > len) return 0;
    ip6 = frame + off;
    if (ip6[6] != DPL_IPPROTO_ICMPV6) return 0;
    icmp = ip6[DPL_IPV6_HLEN];
    if (icmp != DPL_ND_SOLICIT && icmp != DPL_ND_ADVERT) return 0;
    if (!rec->dev) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_knet_send_L3_pkt: NULL dev %s\n", rec->name);
        return -1;
    }
    /* Released before dpl_os_subnet_holds takes the same lock, so the read lock is not nested. */
    ks_read_lock_bh(&dpl_addr_rwlock);
    has_v6 = rec->ipv6_list.count > 0;
    ks_read_unlock_bh(&dpl_addr_rwlock);
    /* Accepts a link-local source, fe80::/10, when the interface has an IPv6 entry: the mask tests
       the top two bits of the second byte, so febf:: passes and fec0:: does not. */
    if (has_v6 && ip6[8] == 0xfe && (ip6[9] & 0xc0) == 0x80) return 0;
    /* Duplicate address detection solicits from the unspecified address, which lies in no subnet;
       an advertisement from it still goes to the subnet check. */
    if (icmp == DPL_ND_SOLICIT && memcmp(ip6 + 8, zero, 16) == 0) return 0;
    return dpl_os_subnet_holds(rec, 10, ip6 + 8) ? 0 : -1;
}
