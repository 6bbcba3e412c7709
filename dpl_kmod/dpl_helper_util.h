/* The interface map: one record per L3 interface the data-plane process created, found by
 * ifindex (AVL tree) or by name and type (hash table). */
#ifndef DPL_HELPER_UTIL_H
#define DPL_HELPER_UTIL_H

#include "dpl_kmod/dpl_avl.h"
#include "dpl_kmod/dpl_hash.h"
#include "dpl_kmod/dpl_oss.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DPL_IFNAME_MAX 32 /* characters, plus the NUL */
#define DPL_IFNAME_LEN (DPL_IFNAME_MAX + 1)

enum dpl_if_type {
    DPL_IF_TYPE_UNK = 0,
    DPL_IF_TYPE_LOOPBACK = 1,
    DPL_IF_TYPE_IP = 2,
    DPL_IF_TYPE_L2_ETHERNET = 3,
    DPL_IF_TYPE_MPLS = 4,
    DPL_IF_TYPE_TUNNEL = 5,
    DPL_IF_TYPE_SPECIAL = 6,
    DPL_IF_TYPE_ROUTED_VLAN = 7,
    DPL_IF_TYPE_SVI = 8,
    DPL_IF_TYPE_MGMT = 11,
    DPL_IF_TYPE_TRUNK = 12,
    DPL_IF_TYPE_TRUNK_MEMBER = 13,
    DPL_IF_TYPE_MAX = 15
};

#define DPL_IF_FLAGS_CREATED 0x1003

/* An address as messages 9007/9008 and the address lists hold it: the interface address with
 * its prefix length (10.1.1.1/24), not the masked network; IPv4 in the first 4 bytes. */
struct dpl_prefix {
    uint8_t family;
    uint8_t prefixlen;
    uint8_t addr[16];
};

/* One address list of an interface: newest first. */
struct dpl_if_addr {
    struct dpl_prefix p;
    struct dpl_if_addr *next;
};
struct dpl_if_addr_list {
    uint16_t count;
    struct dpl_if_addr *head;
};

struct dpl_if {
    uint32_t ifindex;
    uint32_t type;
    uint32_t sub_type;
    char name[DPL_IFNAME_MAX + 1];
    char name2[DPL_IFNAME_MAX + 1];
    uint32_t flags;
    struct dpl_if_addr_list ipv4_list;
    struct dpl_if_addr_list ipv6_list;
    uint8_t mac[6];
    uint8_t proxy_arp;
    uint8_t local_proxy_arp;
    ks_netdev *dev;
};

struct dpl_helper_if_map {
    struct dpl_avl_tree *helper_if_index_tree;
    struct dpl_hash *helper_if_hash;
};

extern struct dpl_helper_if_map *p_dpl_helper_if_map;
extern ks_rwlock dpl_helper_rwlock;

uint32_t dpl_if_hash_make(void *record);
int dpl_if_hash_cmp(void *a, void *b);

int dpl_helper_if_init(void);
int dpl_helper_if_deinit(void);
/* Registration and removal: callers hold the write lock of dpl_helper_rwlock. */
int dpl_helper_if_map_register(struct dpl_if *rec);
int dpl_helper_if_map_unregister(struct dpl_if *rec);
/* Lookups: callers hold the read lock while they use the record. */
struct dpl_if *dpl_helper_if_get_by_ifindex(uint32_t ifindex);
struct dpl_if *dpl_helper_if_get_by_name(const char *name);
struct dpl_if *dpl_helper_if_get_by_name_type(const char *name, uint32_t type);
uint32_t dpl_helper_get_if_sub_type(const char *name);
void _dpl_ifmgr_if_data_free(void *record);

#ifdef __cplusplus
}
#endif
#endif
