/* Virtual L3 network devices: set-up and device operations, the device table, create and
 * delete, peer loss, transmit to the data-plane process (9010) and the two receive paths. */
#include "dpl_kmod/dpl_eth_drv.h"

#include "dpl_kmod/dpl_logger.h"
#include "dpl_kmod/dpl_stack.h"

#define DPL_ETH_LINE_MAP_ADD 356 /* marks the place in the failure texts */
#define DPL_ETH_LINE_MAP_DEL 412

struct dpl_hash *p_dpl_netdev_hash;
KS_DEFINE_RWLOCK(dpl_netdev_rwlock);

static const struct ks_netdev_ops netdev_ops = {
    dpl_ether_setup,          dpl_eth_dev_open,       dpl_eth_dev_close,     dpl_eth_dev_xmit,
    dpl_eth_dev_set_mac_addr, dpl_eth_dev_update_mtu, dpl_eth_dev_get_stats,
};

/* ---- Set-up and device operations ---- */

void dpl_ether_setup(ks_netdev *dev)
{
    ks_dev_ether_setup(dev);
    ks_dev_set_mtu(dev, DPL_ETH_MTU);
    ks_dev_set_mtu_bounds(dev, DPL_ETH_MTU_MIN, DPL_ETH_MTU_MAX);
    ks_dev_set_flags_raw(dev, KS_IFF_BROADCAST | KS_IFF_MULTICAST);
    ks_dev_set_tx_queue_len(dev, DPL_ETH_TXQ_SETUP);
    /* Room for a 9010 around every frame the stack sends: its buffer becomes the message. */
    ks_dev_set_needed_room(dev, HAL_NLMSGHDR_LEN + DPL_MSG_PKT_HDR, 3 + HAL_NLMSGHDR_LEN);
}

int dpl_eth_dev_open(ks_netdev *dev)
{
    ks_dev_queue(dev, KS_QUEUE_START);
    return 0;
}

int dpl_eth_dev_close(ks_netdev *dev)
{
    ks_dev_queue(dev, KS_QUEUE_STOP);
    return 0;
}

int dpl_eth_dev_set_mac_addr(ks_netdev *dev, const uint8_t *addr)
{
    if (ks_dev_running(dev)) return -EBUSY;
    ks_dev_set_mac(dev, addr);
    return 0;
}

int dpl_eth_dev_update_mtu(ks_netdev *dev, int mtu)
{
    if (mtu < DPL_ETH_MTU_MIN || mtu > DPL_ETH_MTU_MAX) return -EINVAL;
    ks_dev_set_mtu(dev, mtu);
    return 0;
}

void dpl_eth_dev_get_stats(ks_netdev *dev, struct ks_dev_stats *st)
{
    (void)dev;
    memset(st, 0, sizeof(*st));
}

/* Softirq or process context, several CPUs at once: everything here is the call's own. The
 * kernel's buffer becomes the 9010, or the frame is copied from it into the 9010's datagram. */
int dpl_eth_dev_xmit(ks_buf *frame, ks_netdev *dev)
{
    struct dpl_if *rec = (struct dpl_if *)ks_dev_priv(dev);

    ks_dev_queue(dev, KS_QUEUE_STOP);
    if (rec && dpl_msg_send_frame(rec->name, &frame) == -1)
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "Failure sending packet\n");
    if (frame) ks_buf_consume(frame);
    ks_dev_queue(dev, KS_QUEUE_WAKE);
    return KS_NETDEV_TX_OK;
}

/* ---- Device table ---- */

uint32_t dpl_helper_dev_hash_make(void *entry)
{
    const struct dpl_netdev_data *d = (const struct dpl_netdev_data *)entry;
    uint32_t key = 0;
    int i;
    for (i = 0; i < DPL_IFNAME_MAX && d->ifname[i]; i++)
        key += (uint32_t)(int)(signed char)d->ifname[i];
    return key;
}

int dpl_helper_dev_hash_cmp(void *stored, void *probe)
{
    const struct dpl_netdev_data *a = (const struct dpl_netdev_data *)stored;
    const struct dpl_netdev_data *b = (const struct dpl_netdev_data *)probe;
    if (!a && !b) return 1;
    if (!a || !b) return 0;
    if (strncmp(a->ifname, b->ifname, DPL_IFNAME_LEN) != 0) return 0;
    return !b->dev || a->dev == b->dev;
}

static void dpl_netdev_probe(struct dpl_netdev_data *probe, const char *name, ks_netdev *dev)
{
    memset(probe, 0, sizeof(*probe));
    /* At most DPL_IFNAME_MAX characters; the cleared record holds the NUL. */
    memcpy(probe->ifname, name, strnlen(name, DPL_IFNAME_MAX));
    probe->dev = dev;
}

int dpl_netdev_hash_add(ks_netdev *dev, struct dpl_if *rec)
{
    struct dpl_netdev_data *d;
    void *got = NULL;

    if (!dev || !rec) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "NUll pointer ifp or dev");
        return -1;
    }
    d = (struct dpl_netdev_data *)ks_zalloc(sizeof(*d), KS_ALLOC_KERNEL);
    if (d) {
        strncpy(d->ifname, ks_dev_name(dev), DPL_IFNAME_MAX);
        d->dev = dev;
        d->ifp = rec;
        ks_write_lock_bh(&dpl_netdev_rwlock);
        if (p_dpl_netdev_hash) got = dpl_hash_get(p_dpl_netdev_hash, d, dpl_hash_alloc_intern);
        ks_write_unlock_bh(&dpl_netdev_rwlock);
    }
    if (!d || got != d) {
        ks_free(d);
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "unable to alloc memory for netdata");
        return -1;
    }
    return 0;
}

/* By the record's name (the name the entry was made with) and the device itself: after a
 * rename by root the device's own name would find nothing, or another device's entry. */
int dpl_netdev_hash_del(ks_netdev *dev)
{
    struct dpl_if *rec = (struct dpl_if *)ks_dev_priv(dev);
    struct dpl_netdev_data probe, *d = NULL;

    dpl_netdev_probe(&probe, rec ? rec->name : ks_dev_name(dev), dev);
    ks_write_lock_bh(&dpl_netdev_rwlock);
    if (p_dpl_netdev_hash)
        d = (struct dpl_netdev_data *)dpl_hash_release(p_dpl_netdev_hash, &probe);
    ks_write_unlock_bh(&dpl_netdev_rwlock);
    if (!d) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_nedev_hash_del: no such netdev exist\n");
        return -1;
    }
    ks_free(d);
    return 0;
}

struct dpl_if *dpl_netdev_hash_get_ifp_dev(const char *name, ks_netdev *dev)
{
    struct dpl_netdev_data probe, *d;
    if (!p_dpl_netdev_hash || !name) return NULL;
    dpl_netdev_probe(&probe, name, dev);
    d = (struct dpl_netdev_data *)dpl_hash_lookup(p_dpl_netdev_hash, &probe);
    return d ? d->ifp : NULL;
}

struct dpl_if *dpl_netdev_hash_get_ifp(const char *name)
{
    return dpl_netdev_hash_get_ifp_dev(name, NULL);
}

int dpl_eth_drv_init(void)
{
    struct dpl_hash *h = dpl_hash_create(dpl_helper_dev_hash_make, dpl_helper_dev_hash_cmp);
    if (!h) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_FATAL, "netdev hash table creation failed\n");
        return -1;
    }
    ks_write_lock_bh(&dpl_netdev_rwlock);
    p_dpl_netdev_hash = h;
    ks_write_unlock_bh(&dpl_netdev_rwlock);
    dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_INFO, "success list creation \n");
    return 0;
}

static void dpl_netdev_data_free(void *d)
{
    ks_free(d);
}

int dpl_eth_drv_deinit(void)
{
    struct dpl_hash *h;
    ks_write_lock_bh(&dpl_netdev_rwlock);
    h = p_dpl_netdev_hash;
    p_dpl_netdev_hash = NULL;
    ks_write_unlock_bh(&dpl_netdev_rwlock);
    if (h) {
        dpl_hash_clean(h, dpl_netdev_data_free);
        dpl_hash_free(h);
    }
    return 0;
}

/* ---- Create and delete ---- */

ks_netdev *dpl_eth_drv_create_netdevice(struct dpl_if *rec, const uint8_t *mac, uint16_t mac_len)
{
    static const uint8_t zero[6];
    ks_netdev *dev;
    int rc;

    dev = ks_netdev_alloc(rec->name, &netdev_ops);
    if (!dev) return NULL;
    ks_dev_set_mac(dev, zero);
    ks_dev_set_tx_queue_len(dev, 0);
    ks_dev_set_ifindex(dev, (int)rec->ifindex);
    ks_dev_set_priv(dev, rec);
    rec->dev = dev;
    rec->flags = DPL_IF_FLAGS_CREATED;
    /* The device takes the first six bytes; a shorter address leaves it all zero. */
    if (mac && mac_len >= 6 && mac_len < DPL_ETH_MAC_LEN_MAX) dpl_eth_dev_set_mac_addr(dev, mac);
    rc = ks_netdev_register(dev);
    if (rc) {
        ks_klog(KS_KLOG_ERR, "dpl_eth_drv_create_netdevice: Netdev registering failed. ret = %d\n",
                rc);
        ks_netdev_free(dev);
        rec->dev = NULL;
        return NULL;
    }
    /* A device without its entry would get no address notifications: it goes again. */
    if (dpl_netdev_hash_add(dev, rec) < 0) {
        ks_netdev_unregister(dev);
        ks_netdev_free(dev);
        rec->dev = NULL;
        return NULL;
    }
    return dev;
}

int dpl_eth_drv_destroy_netdevice(ks_netdev *dev)
{
    if (!dev) return -1;
    dpl_netdev_hash_del(dev);
    ks_netdev_unregister(dev);
    ks_netdev_free(dev);
    return 0;
}

ks_netdev *dpl_os_l3_if_configure(struct dpl_if *rec, const char *name, const uint8_t *mac,
                                  uint16_t mac_len)
{
    size_t n;
    ks_netdev *dev;
    int rc;

    if (!rec || !name) return NULL;
    /* What the kernel cannot take: a name past IFNAMSIZ (alloc_netdev would BUG), a '%' (it
     * would make a name of its own), an ifindex it cannot hold. */
    n = strnlen(name, DPL_IFNAME_LEN);
    if (n == 0 || n > DPL_DEV_NAME_MAX || strchr(name, '%') || rec->ifindex > 0x7fffffffu) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR,
                "dpl_os_l3_if_configure: refused name %.32s ifindex %u\n", name, rec->ifindex);
        return NULL;
    }
    dev = dpl_eth_drv_create_netdevice(rec, mac, mac_len);
    if (!dev) return NULL;
    rec->ifindex = (uint32_t)ks_dev_ifindex(dev);
    ks_write_lock_bh(&dpl_helper_rwlock);
    rc = dpl_helper_if_map_register(rec);
    ks_write_unlock_bh(&dpl_helper_rwlock);
    if (rc < 0) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "\n[%d:%s]: Adding ifp to tree failed\n",
                DPL_ETH_LINE_MAP_ADD, "dpl_os_l3_if_configure");
        /* Nothing could find or delete the device: it goes, and the create fails. */
        dpl_eth_drv_destroy_netdevice(dev);
        rec->dev = NULL;
        return NULL;
    }
    return dev;
}

int dpl_os_l3_if_unconfigure(struct dpl_if *rec)
{
    struct dpl_if *cur;
    ks_netdev *dev = NULL;
    uint32_t ifindex;
    int rc = -1;

    if (!rec) return -1;
    ifindex = rec->ifindex;
    /* Whoever clears the device reference owns the device: a peer loss may have come first. */
    ks_write_lock_bh(&dpl_helper_rwlock);
    cur = dpl_helper_if_get_by_ifindex(ifindex);
    if (cur) {
        dev = cur->dev;
        cur->dev = NULL;
    }
    ks_write_unlock_bh(&dpl_helper_rwlock);
    if (!dev) return -1;
    dpl_eth_drv_destroy_netdevice(dev);
    ks_write_lock_bh(&dpl_helper_rwlock);
    if (dpl_helper_if_get_by_ifindex(ifindex) == cur) rc = dpl_helper_if_map_unregister(cur);
    ks_write_unlock_bh(&dpl_helper_rwlock);
    if (rc < 0)
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "\n[%d:%s]: Deleting ifp to tree failed\n",
                DPL_ETH_LINE_MAP_DEL, "dpl_os_l3_if_unconfigure");
    return 0;
}

/* Peer loss: the table is emptied, then every record of the map goes with its device (also
 * one whose entry a racing create had not made yet). */
int dpl_destroy_all_netdev(void)
{
    struct dpl_avl_node *n;
    struct dpl_if *rec;
    ks_netdev *dev;

    ks_write_lock_bh(&dpl_netdev_rwlock);
    if (!p_dpl_netdev_hash) {
        ks_write_unlock_bh(&dpl_netdev_rwlock);
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_destroy_all_netdev: hash table NUll \n");
        return -1;
    }
    dpl_hash_clean(p_dpl_netdev_hash, dpl_netdev_data_free);
    ks_write_unlock_bh(&dpl_netdev_rwlock);
    for (;;) {
        ks_write_lock_bh(&dpl_helper_rwlock);
        n = p_dpl_helper_if_map ? dpl_avl_getnext(p_dpl_helper_if_map->helper_if_index_tree, NULL)
                                : NULL;
        if (!n) {
            ks_write_unlock_bh(&dpl_helper_rwlock);
            break;
        }
        rec = (struct dpl_if *)n->info;
        dev = rec->dev;
        rec->dev = NULL;
        dpl_helper_if_map_unregister(rec);
        ks_write_unlock_bh(&dpl_helper_rwlock);
        if (dev && ks_dev_ours(dev)) {
            dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "unregistering the netdev : %s\n",
                    ks_dev_name(dev));
            ks_netdev_unregister(dev);
            ks_netdev_free(dev);
        }
    }
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "successfully deleted all the nodes \n");
    return 0;
}

/* ---- Receive ---- */

int dpl_eth_drv_post_l3_pkt(ks_netdev *dev, const struct dpl_pkt_rec *pkt, ks_buf **held)
{
    ks_buf *b = NULL;
    size_t off = 0;
    int rc;
    if (!dev) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_eth_drv_post_l3_pkt :NULL dev \n");
        return -1;
    }
    /* Shorter than an Ethernet header: the kernel's classification would read past it. */
    if (!pkt || !pkt->data || pkt->len < DPL_ETH_HLEN) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_eth_drv_post_l3_pkt: invalid packet \n");
        return -1;
    }
    /* The message's own buffer goes up the stack when little of it lies past the frame; the
     * frame of a longer message (the full 9,260-byte layout) is copied into a buffer of its
     * size, so that it does not hold the rest in a socket's receive memory. */
    if (held && *held) {
        size_t blen = ks_buf_len(*held);
        off = (size_t)(pkt->data - ks_buf_data(*held));
        if (off <= blen && pkt->len <= blen - off &&
            blen - off - pkt->len <= DPL_ETH_INPLACE_TAIL) {
            b = *held;
            *held = NULL;
        }
    }
    rc = b ? ks_dev_inject_buf(dev, b, off, pkt->len) : ks_dev_inject(dev, pkt->data, pkt->len);
    if (rc < 0) return -1;
    if (rc > 0) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR,
                "dpl_eth_drv_post_l3_pkt: failed to send packet (%d)\n", rc);
        return 1;
    }
    return 0;
}

/* Looked up and checked under the read lock; injected holding a device reference only, so
 * the kernel's processing of the frame never runs under a lock of ours. The frame record
 * points at the frame where the message holds it: no copy is made here. */
int dpl_eth_send_L3_pkt(const char *name, const uint8_t *frame, uint32_t len, int skip_checks,
                        ks_buf **held)
{
    struct dpl_pkt_rec pkt;
    struct dpl_if *rec;
    ks_netdev *dev;
    int rc;

    ks_read_lock_bh(&dpl_helper_rwlock);
    rec = dpl_helper_if_get_by_name(name);
    if (!rec) {
        ks_read_unlock_bh(&dpl_helper_rwlock);
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_INFO, "dpl_eth_send_L3_pkt: NULL ifp : name %s\n", name);
        return -1;
    }
    if (!skip_checks) {
        if (dpl_os_validate_arp_packet(rec, frame, len) < 0) {
            dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_PKT, "ARP pkt not in subnet for rx_port=%s\n",
                    rec->name);
            ks_read_unlock_bh(&dpl_helper_rwlock);
            return 0;
        }
        if (dpl_os_validate_icmpv6_packet(rec, frame, len) < 0) {
            dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_PKT, "ICMPv6 pkt not in subnet for rx_port=%s\n",
                    rec->name);
            ks_read_unlock_bh(&dpl_helper_rwlock);
            return 0;
        }
    }
    dev = rec->dev;
    if (dev) ks_dev_hold(dev);
    ks_read_unlock_bh(&dpl_helper_rwlock);
    memset(&pkt, 0, sizeof(pkt));
    pkt.len = len;
    pkt.data = frame;
    rc = dpl_eth_drv_post_l3_pkt(dev, &pkt, held);
    if (dev) ks_dev_put(dev);
    return rc == 0 ? 0 : -1;
}

int dpl_eth_drv_post_pkt_capture(const char *name, const struct dpl_pkt_rec *pkt, ks_buf **held)
{
    ks_netdev *dev = ks_dev_get_by_name_init(name);
    int rc;
    if (!dev) {
        dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_ERROR, "dpl_eth_drv_post_l3_pkt :NULL dev \n");
        return -1;
    }
    rc = dpl_eth_drv_post_l3_pkt(dev, pkt, held);
    ks_dev_put(dev);
    return rc < 0 ? -1 : 0;
}

int dpl_eth_send_pkt_capture(const char *name, const uint8_t *frame, uint32_t len, ks_buf **held)
{
    struct dpl_pkt_rec pkt;

    memset(&pkt, 0, sizeof(pkt));
    strncpy(pkt.name, name, DPL_IFNAME_MAX);
    pkt.len = len;
    pkt.data = frame;
    return dpl_eth_drv_post_pkt_capture(name, &pkt, held);
}
