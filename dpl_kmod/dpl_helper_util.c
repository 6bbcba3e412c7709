/* Interface map: records by ifindex in an AVL tree and by name and type in a hash table. */
#include "dpl_kmod/dpl_helper_util.h"

#include "dpl_kmod/dpl_logger.h"

/* Keeps one set of interface records under two indexes, an AVL tree ordered by ifindex and a hash
   table keyed by name and type. Init builds both before it publishes the map pointer; until then,
   and again once deinit has cleared it, the lookups return NULL. Registration leaves a record in
   both indexes or in neither, and removal takes it out of both before freeing it. Locking is left
   to the callers, who share dpl_helper_rwlock. */
#define DPL_HELPER_LINE_INIT 101 /* marks the place in the failure text */

struct dpl_helper_if_map *p_dpl_helper_if_map;
KS_DEFINE_RWLOCK(dpl_helper_rwlock);

/* FNV-1a over the name (the characters the names compare over), plus the type: names that
 * differ in one digit ("vlan0.N") land in different chains, and one name's types keep
 * different keys. */
uint32_t dpl_if_hash_make(void *record)
{
    const struct dpl_if *r = (const struct dpl_if *)record;
    uint32_t key = 2166136261u;
    int i;
    for (i = 0; i < DPL_IFNAME_MAX && r->name[i]; i++) {
        key ^= (uint8_t)r->name[i];
        key *= 16777619u;
    }
    return key + r->type;
}

/* Returns 1 for a match, the reverse of strncmp. Two NULLs match; a single NULL does not. */
int dpl_if_hash_cmp(void *a, void *b)
{
    const struct dpl_if *x = (const struct dpl_if *)a, *y = (const struct dpl_if *)b;
    if (!x && !y) return 1;
    if (!x || !y) return 0;
    return strncmp(x->name, y->name, DPL_IFNAME_MAX) == 0;
}

/* Compares instead of subtracting, because a difference such as -2147483648 - 1 overflows. The
   signed cast puts ifindex 0xffffffff, read as -1, before 1. */
static int _dpl_helper_if_index_cmp(void *a, void *b)
{
    int32_t x = (int32_t)((const struct dpl_if *)a)->ifindex;
    int32_t y = (int32_t)((const struct dpl_if *)b)->ifindex;
    return x < y ? -1 : x > y ? 1 : 0;
}

static void dpl_if_addr_list_free(struct dpl_if_addr_list *l)
{
    struct dpl_if_addr *e;
    while ((e = l->head) != NULL) {
        l->head = e->next;
        ks_free(e);
    }
    l->count = 0;
}

void _dpl_ifmgr_if_data_free(void *record)
{
    struct dpl_if *r = (struct dpl_if *)record;
    if (!r) return;
    dpl_if_addr_list_free(&r->ipv4_list);
    dpl_if_addr_list_free(&r->ipv6_list);
    ks_free(r);
}

int dpl_helper_if_init(void)
{
    struct dpl_helper_if_map *m =
        (struct dpl_helper_if_map *)ks_zalloc(sizeof(*m), KS_ALLOC_KERNEL);
    if (m) m->helper_if_hash = dpl_hash_create(dpl_if_hash_make, dpl_if_hash_cmp);
    if (!m || !m->helper_if_hash ||
        dpl_avl_create(&m->helper_if_index_tree, 0, _dpl_helper_if_index_cmp) < 0) {
        dpl_log(DPL_LOG_HELPER, DPL_LEVEL_ERROR, "[%d:%s]: Interface init failed\n",
                DPL_HELPER_LINE_INIT, "dpl_helper_if_init");
        if (m) dpl_hash_free(m->helper_if_hash);
        ks_free(m);
        return -1;
    }
    p_dpl_helper_if_map = m;
    dpl_log(DPL_LOG_HELPER, DPL_LEVEL_INFO, "Func %s is success\n", "dpl_helper_if_init");
    return 0;
}

int dpl_helper_if_deinit(void)
{
    struct dpl_helper_if_map *m = p_dpl_helper_if_map;
    if (!m) return 0;
    p_dpl_helper_if_map = NULL;
    /* Both indexes hold the same records, so the hash gets no destructor and the tree pass alone
       frees them; a destructor in both places would free a record twice. */
    dpl_hash_clean(m->helper_if_hash, NULL);
    dpl_hash_free(m->helper_if_hash);
    dpl_avl_tree_free(&m->helper_if_index_tree, _dpl_ifmgr_if_data_free);
    ks_free(m);
    return 0;
}

/* After 0 the map owns rec; after -1 the caller still does. An ifindex already in the tree is
   refused first. If the hash then hands back an older record with an equal key, that is not rec,
   and the registration is refused too. */
int dpl_helper_if_map_register(struct dpl_if *rec)
{
    struct dpl_helper_if_map *m = p_dpl_helper_if_map;
    if (!m || !rec) return -1;
    if (dpl_avl_lookup(m->helper_if_index_tree, rec)) {
        dpl_log(DPL_LOG_HELPER, DPL_LEVEL_INFO, "ifindex = %d ifname = %s already registered\n",
                (int)rec->ifindex, rec->name);
        return -1;
    }
    if (dpl_hash_get(m->helper_if_hash, rec, dpl_hash_alloc_intern) != rec) return -1;
    if (dpl_avl_insert(m->helper_if_index_tree, rec) < 0) {
        dpl_hash_release(m->helper_if_hash, rec);
        return -1;
    }
    dpl_log(DPL_LOG_HELPER, DPL_LEVEL_DEBUG, "ifindex = %d ifname = %s Inserted\n",
            (int)rec->ifindex, rec->name);
    return 0;
}

/* The ifindex of rec selects the stored record, and that stored record supplies the name and type
   for the hash release. If rec is itself the stored record, it is freed here and must not be used
   afterwards. */
int dpl_helper_if_map_unregister(struct dpl_if *rec)
{
    struct dpl_helper_if_map *m = p_dpl_helper_if_map;
    struct dpl_avl_node *n;
    struct dpl_if *found;

    if (!m || !rec) return -1;
    n = dpl_avl_lookup(m->helper_if_index_tree, rec);
    if (!n) return -1;
    found = (struct dpl_if *)n->info;
    dpl_hash_release(m->helper_if_hash, found);
    dpl_avl_delete_node(m->helper_if_index_tree, n);
    dpl_log(DPL_LOG_HELPER, DPL_LEVEL_DEBUG, "[%s]: ifname = %s ifindex = %d removed from tree",
            "dpl_helper_if_map_unregister", found->name, (int)found->ifindex);
    _dpl_ifmgr_if_data_free(found);
    return 0;
}

struct dpl_if *dpl_helper_if_get_by_ifindex(uint32_t ifindex)
{
    struct dpl_if probe;
    struct dpl_avl_node *n;
    if (!p_dpl_helper_if_map) return NULL;
    probe.ifindex = ifindex;
    n = dpl_avl_lookup(p_dpl_helper_if_map->helper_if_index_tree, &probe);
    return n ? (struct dpl_if *)n->info : NULL;
}

struct dpl_if *dpl_helper_if_get_by_name_type(const char *name, uint32_t type)
{
    struct dpl_if probe;
    if (!p_dpl_helper_if_map || !name) return NULL;
    /* Only the key fields matter to the key and equality functions. */
    strncpy(probe.name, name, DPL_IFNAME_MAX);
    /* A name of 32 characters or more leaves the strncpy copy without a terminator; index 32 is
       the last byte of the array. */
    probe.name[DPL_IFNAME_MAX] = 0;
    probe.type = type;
    return (struct dpl_if *)dpl_hash_lookup(p_dpl_helper_if_map->helper_if_hash, &probe);
}

struct dpl_if *dpl_helper_if_get_by_name(const char *name)
{
    struct dpl_if probe;
    struct dpl_if *r;
    uint32_t t;
    if (!p_dpl_helper_if_map || !name) return NULL;
    /* One probe for every type: the name is copied once (every received frame comes here). */
    strncpy(probe.name, name, DPL_IFNAME_MAX);
    probe.name[DPL_IFNAME_MAX] = 0;
    /* Types 1 to 6 are tried in turn. A record created by message 9003 has type 2, so the second
       probe finds it. */
    for (t = DPL_IF_TYPE_LOOPBACK; t <= DPL_IF_TYPE_SPECIAL; t++) {
        probe.type = t;
        r = (struct dpl_if *)dpl_hash_lookup(p_dpl_helper_if_map->helper_if_hash, &probe);
        if (r) return r;
    }
    return NULL;
}

/* Looks at the leading characters only, and case counts: "po3" gives 12, "Vlan10" gives 8, and an
   unlisted name such as "eth0" gives 0. name must not be NULL. */
uint32_t dpl_helper_get_if_sub_type(const char *name)
{
    if (!strncmp(name, "Vlan", 4) || !strncmp(name, "vlan", 4)) return DPL_IF_TYPE_SVI;
    if (!strncmp(name, "po", 2) || !strncmp(name, "sa", 2)) return DPL_IF_TYPE_TRUNK;
    if (!strncmp(name, "Tunnel", 6)) return DPL_IF_TYPE_TUNNEL;
    return 0;
}
