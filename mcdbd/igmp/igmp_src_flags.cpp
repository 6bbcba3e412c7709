// Source-flag counts of the host side: for each VLAN record (the `parent` of its port records)
// and group, how many of the ports' router-side records hold each source in TIB-A and in TIB-B
// as static (0x2) and as dynamic (0x4). The counts follow the records as their sources change,
// so a host-side record's source flags (the union over the ports) are read from them instead of
// from every port.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/ptree.h"
#include "lib/ds/trie_free.h"
#include "mcdbd/igmp/igmp.h"

namespace {

constexpr uint16_t kFlagBits = IGMP_SREC_STATIC | IGMP_SREC_DYNAMIC;
constexpr uint8_t kCountedInA = 0x1;  // srec counted_flags: counted in the TIB-A column

// One source of a (parent, group): n[2 * set + 0] records holding it static, n[2 * set + 1]
// holding it dynamic, set 1 for TIB-A and 0 for TIB-B.
struct sf_source {
    uint32_t key;  // host order: the order of a walk of the set
    uint16_t n[4];
};

struct sf_key {
    const igif *parent;
    uint32_t group;
    bool operator==(const sf_key &o) const { return parent == o.parent && group == o.group; }
};

struct sf_hash {
    size_t operator()(const sf_key &k) const
    {
        uint64_t v = reinterpret_cast<uintptr_t>(k.parent) ^ (uint64_t{k.group} << 17);
        v ^= v >> 29;
        v *= 0xbf58476d1ce4e5b9ull;
        return static_cast<size_t>(v ^ (v >> 32));
    }
};

// The source records of a set in key order, glue nodes skipped; no node locks (nothing changes
// the set under a walk of this file).
struct src_walk {
    ptree_node *n;
    explicit src_walk(ptree *tree) : n(tree ? tree->top : nullptr) { skip(); }
    void skip()
    {
        while (n != nullptr && n->info == nullptr) n = trie_preorder_next(n);
    }
    void next()
    {
        n = trie_preorder_next(n);
        skip();
    }
    uint32_t key() const
    {
        uint32_t k;
        memcpy(&k, n->key, 4);
        return ntohl(k);
    }
    mcast4_igmp_srec *rec() const { return static_cast<mcast4_igmp_srec *>(n->info); }
};

// What a source record of set `in_a` adds to the counts.
uint8_t counted_code(const mcast4_igmp_srec *s, bool in_a)
{
    uint8_t bits = static_cast<uint8_t>(s->flags & kFlagBits);
    return bits ? static_cast<uint8_t>(bits | (in_a ? kCountedInA : 0)) : 0;
}

uint16_t derived_bits(const sf_source &c, bool in_a)
{
    int col = in_a ? 2 : 0;
    return static_cast<uint16_t>((c.n[col] ? IGMP_SREC_STATIC : 0) |
                                 (c.n[col + 1] ? IGMP_SREC_DYNAMIC : 0));
}

}  // namespace

// The counts of one (parent, group): its sources sorted by key, and whether the host-side
// record's flags were set from them and neither the counts' unions nor that record's sets have
// changed since (a refresh then has nothing to do).
struct sf_entry {
    std::vector<sf_source> srcs;
    bool current = false;
};

struct igmp_src_flag_index {
    std::unordered_map<sf_key, sf_entry, sf_hash> counts;
    // Router-side records whose event is under way (NULL once deleted): their sources change
    // until the event ends, so a host-side refresh reads them first.
    std::vector<mcast4_igmp_grec *> running;
};

namespace {

igmp_src_flag_index *index_of(mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr) return nullptr;
    if (igmp->src_flags == nullptr) igmp->src_flags = new igmp_src_flag_index;
    return igmp->src_flags;
}

// Adds (delta 1) or takes away (-1) what `code` counts for source `key` of entry e.
void apply(sf_entry &e, uint32_t key, uint8_t code, int delta)
{
    if (code == 0) return;
    std::vector<sf_source> &v = e.srcs;
    auto it = std::lower_bound(v.begin(), v.end(), key,
                               [](const sf_source &c, uint32_t k) { return c.key < k; });
    if (it == v.end() || it->key != key) {
        if (delta < 0) return;  // never counted: nothing to take away
        it = v.insert(it, sf_source{key, {0, 0, 0, 0}});
    }
    int col = (code & kCountedInA) ? 2 : 0;
    for (int b = 0; b < 2; b++) {
        if (!(code & (b ? IGMP_SREC_DYNAMIC : IGMP_SREC_STATIC))) continue;
        uint16_t &n = it->n[col + b];
        if (delta < 0 && n == 0) continue;
        n = static_cast<uint16_t>(n + delta);
        if (n == 0 || (delta > 0 && n == 1)) e.current = false;  // a union bit changed
    }
    if (it->n[0] == 0 && it->n[1] == 0 && it->n[2] == 0 && it->n[3] == 0) v.erase(it);
}

// A router-side record of a port with a parent: the records whose sources are counted.
bool counted_record(const mcast4_igmp_grec *g)
{
    return g->igif != nullptr && g->igif->parent != nullptr && g->node != nullptr &&
           g->node->tree == g->igif->groups;
}

// Brings the counts of one record up to its sources.
void sync_record(igmp_src_flag_index *x, mcast4_igmp_grec *g)
{
    if (!counted_record(g)) return;
    sf_entry *e = nullptr;
    for (int in_a = 1; in_a >= 0; in_a--)
        for (src_walk s(in_a ? g->tib_a : g->tib_b); s.n; s.next()) {
            mcast4_igmp_srec *r = s.rec();
            uint8_t want = counted_code(r, in_a);
            if (want == r->counted_flags) continue;
            if (e == nullptr) e = &x->counts[sf_key{g->igif->parent, g->group}];
            apply(*e, s.key(), r->counted_flags, -1);
            apply(*e, s.key(), want, 1);
            r->counted_flags = want;
        }
    if (e != nullptr && e->srcs.empty()) x->counts.erase(sf_key{g->igif->parent, g->group});
}

void sync_running(igmp_src_flag_index *x)
{
    for (mcast4_igmp_grec *g : x->running)
        if (g != nullptr) sync_record(x, g);
}

// The flags of one host-side set from the counts (both walks in key order).
void derive_set(ptree *tree, const std::vector<sf_source> *v, bool in_a)
{
    size_t j = 0, n = v ? v->size() : 0;
    for (src_walk s(tree); s.n; s.next()) {
        uint32_t k = s.key();
        while (j < n && (*v)[j].key < k) j++;
        uint16_t bits = j < n && (*v)[j].key == k ? derived_bits((*v)[j], in_a) : 0;
        mcast4_igmp_srec *r = s.rec();
        r->flags = static_cast<uint16_t>((r->flags & ~kFlagBits) | bits);
    }
}

}  // namespace

void mcast4_igmp_src_flags_event_begin(mcast4_igmp_grec *grec)
{
    igmp_src_flag_index *x = index_of(grec->igif->instance);
    if (x) x->running.push_back(grec);
}

void mcast4_igmp_src_flags_event_end(mcast4_igmp_instance *igmp)
{
    igmp_src_flag_index *x = igmp ? igmp->src_flags : nullptr;
    if (x == nullptr || x->running.empty()) return;
    mcast4_igmp_grec *g = x->running.back();
    x->running.pop_back();
    if (g != nullptr) sync_record(x, g);
}

void mcast4_igmp_grec_src_flags_touch(mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr || !counted_record(grec)) return;
    sync_record(index_of(grec->igif->instance), grec);
}

void mcast4_igmp_src_flags_grec_gone(mcast4_igmp_grec *grec)
{
    igmp_src_flag_index *x = grec->igif->instance ? grec->igif->instance->src_flags : nullptr;
    if (x == nullptr) return;
    for (mcast4_igmp_grec *&g : x->running)
        if (g == grec) g = nullptr;
}

void mcast4_igmp_src_flags_srec_gone(mcast4_igmp_srec *srec)
{
    mcast4_igmp_grec *g = srec->grec;
    if (g == nullptr || g->igif == nullptr || g->igif->parent == nullptr) return;
    igmp_src_flag_index *x = g->igif->instance ? g->igif->instance->src_flags : nullptr;
    if (x == nullptr) return;
    auto it = x->counts.find(sf_key{g->igif->parent, g->group});
    if (it != x->counts.end()) {
        apply(it->second, ntohl(mcast4_igmp_srec_addr(srec)), srec->counted_flags, -1);
        if (it->second.srcs.empty()) x->counts.erase(it);
    }
    srec->counted_flags = 0;
}

void mcast4_igmp_src_flags_host_changed(const mcast4_igmp_grec *grec)
{
    if (grec == nullptr || grec->igif == nullptr || grec->node == nullptr ||
        grec->node->tree != grec->igif->host_groups)
        return;
    igmp_src_flag_index *x = grec->igif->instance ? grec->igif->instance->src_flags : nullptr;
    if (x == nullptr) return;
    auto it = x->counts.find(sf_key{grec->igif, grec->group});
    if (it != x->counts.end()) it->second.current = false;
}

void mcast4_igmp_src_flags_parent_set(igif *port, igif *parent)
{
    if (port == nullptr || port->parent == parent) return;
    igmp_src_flag_index *x = index_of(port->instance);
    if (port->parent != nullptr)
        for (ptree_node *n = port->groups ? port->groups->top : nullptr; n;
             n = trie_preorder_next(n)) {
            auto *g = static_cast<mcast4_igmp_grec *>(n->info);
            if (g == nullptr) continue;
            for (ptree *t : {g->tib_a, g->tib_b})
                for (src_walk s(t); s.n; s.next())
                    if (s.rec()->counted_flags) mcast4_igmp_src_flags_srec_gone(s.rec());
        }
    port->parent = parent;
    if (parent != nullptr && x != nullptr)
        for (ptree_node *n = port->groups ? port->groups->top : nullptr; n;
             n = trie_preorder_next(n))
            if (n->info) sync_record(x, static_cast<mcast4_igmp_grec *>(n->info));
}

int mcast4_igmp_if_host_src_flags_refresh(igif *ifg, uint32_t group)
{
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igmp_src_flag_index *x = index_of(ifg->instance);
    if (x == nullptr) return IGMP_ERR_MALFORMED_ARG;
    sync_running(x);
    auto it = x->counts.find(sf_key{ifg, group});
    sf_entry *e = it == x->counts.end() ? nullptr : &it->second;
    if (e != nullptr && e->current) return 0;  // the flags stand as they were set
    mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(ifg, group);
    if (h != nullptr) {
        derive_set(h->tib_a, e ? &e->srcs : nullptr, true);
        derive_set(h->tib_b, e ? &e->srcs : nullptr, false);
    }
    if (e != nullptr) e->current = true;
    return 0;
}

int mcast4_igmp_if_host_src_flag_update(igif *ifg, uint32_t group, int set_a)
{
    if (ifg == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igmp_src_flag_index *x = index_of(ifg->instance);
    if (x == nullptr) return IGMP_ERR_MALFORMED_ARG;
    sync_running(x);
    mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(ifg, group);
    if (h == nullptr) return 0;
    auto it = x->counts.find(sf_key{ifg, group});
    derive_set(set_a ? h->tib_a : h->tib_b, it == x->counts.end() ? nullptr : &it->second.srcs,
               set_a != 0);
    return 0;
}

void mcast4_igmp_src_flags_free(mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr) return;
    delete igmp->src_flags;
    igmp->src_flags = nullptr;
}

int mcast4_igmp_src_flags_verify(mcast4_igmp_instance *igmp)
{
    if (igmp == nullptr || igmp->igifs == nullptr) return IGMP_ERR_MALFORMED_ARG;
    igmp_src_flag_index *x = igmp->src_flags;
    std::unordered_map<sf_key, sf_entry, sf_hash> want;
    for (avl_node *a = avl_next_inorder(igmp->igifs->root, nullptr); a;
         a = avl_next_inorder(igmp->igifs->root, a)) {
        auto *p = static_cast<igif *>(a->data);
        for (ptree_node *n = p->groups ? p->groups->top : nullptr; n; n = trie_preorder_next(n)) {
            auto *g = static_cast<mcast4_igmp_grec *>(n->info);
            if (g == nullptr) continue;
            for (int in_a = 1; in_a >= 0; in_a--)
                for (src_walk s(in_a ? g->tib_a : g->tib_b); s.n; s.next()) {
                    uint8_t code = p->parent ? counted_code(s.rec(), in_a) : 0;
                    if (s.rec()->counted_flags != code) return -1;
                    if (code) apply(want[sf_key{p->parent, g->group}], s.key(), code, 1);
                }
        }
    }
    if (x == nullptr) return want.empty() ? 0 : -1;
    if (x->counts.size() != want.size()) return -1;
    for (const auto &[k, w] : want) {
        auto it = x->counts.find(k);
        if (it == x->counts.end()) return -1;
        const std::vector<sf_source> &v = w.srcs, &have = it->second.srcs;
        if (have.size() != v.size()) return -1;
        for (size_t i = 0; i < v.size(); i++)
            if (v[i].key != have[i].key || memcmp(v[i].n, have[i].n, sizeof v[i].n)) return -1;
        // A refresh skipped now would leave exactly the flags it would set.
        if (!it->second.current) continue;
        mcast4_igmp_grec *h = mcast4_igmp_hst_grec_lookup(const_cast<igif *>(k.parent), k.group);
        if (h == nullptr) continue;
        for (int in_a = 1; in_a >= 0; in_a--) {
            size_t j = 0;
            for (src_walk s(in_a ? h->tib_a : h->tib_b); s.n; s.next()) {
                while (j < v.size() && v[j].key < s.key()) j++;
                uint16_t bits = j < v.size() && v[j].key == s.key() ? derived_bits(v[j], in_a) : 0;
                if ((s.rec()->flags & kFlagBits) != bits) return -1;
            }
        }
    }
    return 0;
}
