// Access lists: the per-VR masters, list creation in order, the IPv4 standard setter, filter
// equality, insertion with its numbering and hooks, and removal with the master's hooks.
#include "lib/filter/access_list.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib/base/lib_assert.h"
#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/net/vr.h"

namespace {

// Keeps named access lists in per-VR masters and adds or removes their filters. A master holds two
// ordered chains, one for names made of digits and one for the rest. The IPv4 setter turns its
// arguments into a probe filter, finds or makes the list, and ends in access_list_filter_insert or
// access_list_filter_delete, which run the hooks. A list lives by its reference count; the chain
// holds one reference, which access_list_unlink gives back. Changes to the chains advance one
// shared counter that access_list_changes returns.
constexpr mfh_memory_type kMtypeAccessName = 55;

// l must still have its master, and numbered must not change while l is chained, or the wrong
// chain's head and tail would be updated.
access_list_chain &chain_of(access_list *l)
{
    return l->numbered ? l->master->num : l->master->str;
}

// Decimal value of a numbered name; saturates instead of overflowing.
unsigned long long name_value(const char *name)
{
    unsigned long long v = 0;
    for (const char *p = name; *p != '\0'; p++) {
        // A value of exactly 1e18 can still take a digit, giving at most 1e19 + 9, which fits in
        // 64 bits. Anything larger with a digit to come saturates, so such names all rank as
        // equal.
        if (v > 1000000000000000000ULL) return ~0ULL;
        v = v * 10 + unsigned(*p - '0');
    }
    return v;
}

// Shared by all masters. One operation can advance it several times, as when unlinking a list also
// frees it, so only a difference between two readings has meaning, not its size.
uint64_t change_count;

// Puts l in front of at, or at the tail when at is NULL; in an empty chain l becomes both head and
// tail.
void chain_insert_before(access_list_chain &c, access_list *at, access_list *l)
{
    change_count++;
    l->next = at;
    if (at == nullptr) {
        l->prev = c.tail;
        if (c.tail != nullptr)
            c.tail->next = l;
        else
            c.head = l;
        c.tail = l;
        return;
    }
    l->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = l;
    else
        c.head = l;
    at->prev = l;
}

bool parse_ipv4(const char *text, uint32_t *out)
{
    // The address stays in network byte order, and out is written only when the text parses.
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *out = a.s_addr;
    return true;
}

bool mac_equal(const uint8_t *a, const uint8_t *b)
{
    return std::memcmp(a, b, 6) == 0;
}

bool ip_extended_equal(const access_ip_rule &a, const access_ip_rule &b)
{
    return a.addr == b.addr && a.wildcard == b.wildcard && a.dst_addr == b.dst_addr &&
           a.dst_wildcard == b.dst_wildcard && a.protocol == b.protocol &&
           a.sport_op == b.sport_op && a.sport_lo == b.sport_lo && a.sport_hi == b.sport_hi &&
           a.dport_op == b.dport_op && a.dport_lo == b.dport_lo && a.dport_hi == b.dport_hi &&
           a.icmp_type == b.icmp_type && a.icmp_code == b.icmp_code &&
           a.precedence == b.precedence && a.dscp == b.dscp && a.tcp_flags == b.tcp_flags &&
           a.vlan == b.vlan && a.vlan_mask == b.vlan_mask;
}

// Compares what a filter matches and does, not its sequence number, so the same rule under another
// number counts as equal. Which fields matter depends on the kind: a standard IP filter needs only
// address and wildcard, and an unknown kind equals nothing.
bool filter_equal(const access_filter *c, const access_filter *f)
{
    if (c->kind != f->kind || c->action != f->action) return false;
    switch (f->kind) {
        case ACCESS_KIND_IP:
            if (c->extended != f->extended) return false;
            if (f->extended == 0)
                return c->u.ip.addr == f->u.ip.addr && c->u.ip.wildcard == f->u.ip.wildcard;
            return ip_extended_equal(c->u.ip, f->u.ip);
        case ACCESS_KIND_ETHERTYPE:
            return c->u.mac.ethertype == f->u.mac.ethertype;
        case ACCESS_KIND_MAC:
            return mac_equal(c->u.mac.src, f->u.mac.src) &&
                   mac_equal(c->u.mac.src_mask, f->u.mac.src_mask) &&
                   mac_equal(c->u.mac.dst, f->u.mac.dst) &&
                   mac_equal(c->u.mac.dst_mask, f->u.mac.dst_mask) &&
                   c->u.mac.ethertype == f->u.mac.ethertype;
        default:
            return false;
    }
}

// Takes f out of l's chain (not counted down).
void filter_unchain(access_list *l, access_filter *f)
{
    change_count++;
    if (f->prev != nullptr)
        f->prev->next = f->next;
    else
        l->head = f->next;
    if (f->next != nullptr)
        f->next->prev = f->prev;
    else
        l->tail = f->prev;
    f->next = f->prev = nullptr;
}

// Takes f out again after a refused add, frees it, and drops a list it left empty when the
// list was made for it.
int filter_discard(access_list *l, access_filter *f, bool linked, bool was_created, int rc)
{
    // Only a linked filter has been counted, so only then is the count taken back.
    if (linked) {
        filter_unchain(l, f);
        l->count--;
    }
    std::free(f);
    // A remark keeps the list alive even without filters. Otherwise l may be freed here, so
    // callers must not use it after this returns.
    if (was_created && l->head == nullptr && l->remark == nullptr) access_list_unlink(l);
    return rc;
}

void master_finish(access_master **slot)
{
    access_master *m = *slot;
    if (m == nullptr) return;
    for (access_list_chain *c : {&m->num, &m->str}) {
        while (c->head != nullptr) {
            access_list *l = c->head;
            // The head moves on before the free because access_list_free does not touch the chain.
            // Lists are freed here whatever their reference count, and no hooks run.
            c->head = l->next;
            access_list_free(l);
        }
        c->tail = nullptr;
    }
    LIB_ASSERT(m->num.head == nullptr && m->str.head == nullptr);
    std::free(m);
    *slot = nullptr;
}

}  // namespace

// ---- Masters ----

uint64_t access_list_changes()
{
    return change_count;
}

access_master *access_master_new(uint32_t max_count)
{
    auto *m = static_cast<access_master *>(mfh_calloc(sizeof(access_master)));
    m->max_count = max_count;
    return m;
}

void access_list_vr_create(vr *v)
{
    if (v == nullptr) return;
    // An existing master is kept, so calling this again does not lose its lists.
    if (v->access_ipv4 == nullptr) v->access_ipv4 = access_master_new(ACCESS_MAX_FILTERS_DEFAULT);
    // A maximum of 0 would refuse every IPv6 entry.
    if (v->access_ipv6 == nullptr) v->access_ipv6 = access_master_new(ACCESS_MAX_FILTERS_DEFAULT);
    if (v->access_mac_ip == nullptr) v->access_mac_ip = access_master_new(0);
}

void access_list_finish_ipv4(vr *v)
{
    if (v != nullptr) master_finish(&v->access_ipv4);
}

void access_list_finish_ipv6(vr *v)
{
    if (v != nullptr) master_finish(&v->access_ipv6);
}

void access_list_finish_mac_ip(vr *v)
{
    if (v != nullptr) master_finish(&v->access_mac_ip);
}

void access_list_vr_finish(vr *v)
{
    access_list_finish_ipv4(v);
    access_list_finish_ipv6(v);
    access_list_finish_mac_ip(v);
}

// ---- Lists ----

bool access_list_name_numbered(const char *name)
{
    for (const char *p = name; *p != '\0'; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Covers the three attachments that block an insert; attached_cmap is not among them and is tested
// separately in the IPv4 setter.
bool access_list_attached(const access_list *l)
{
    return l->attached_if != 0 || l->attached_second != 0 || l->attached_vmap != 0;
}

access_list *access_list_lookup_master(access_master *m, const char *name)
{
    if (m == nullptr || name == nullptr) return nullptr;
    // Names are compared as text, so "10" and "010" are two different lists although their values
    // are equal.
    for (access_list *l = m->num.head; l != nullptr; l = l->next)
        if (std::strcmp(l->name, name) == 0) return l;
    for (access_list *l = m->str.head; l != nullptr; l = l->next)
        if (std::strcmp(l->name, name) == 0) return l;
    return nullptr;
}

access_list *access_list_lookup(vr *v, const char *name)
{
    return v != nullptr ? access_list_lookup_master(v->access_ipv4, name) : nullptr;
}

access_list *access_list_get_master(access_master *m, const char *name)
{
    if (m == nullptr || name == nullptr) return nullptr;
    access_list *l = access_list_lookup_master(m, name);
    if (l != nullptr) return l;

    l = static_cast<access_list *>(mfh_calloc(sizeof(access_list)));
    l->name = mfh_strdup(kMtypeAccessName, name);
    l->master = m;
    // This is the chain's own reference, dropped by access_list_unlink.
    l->refcnt = 1;
    l->id = 1;
    l->numbered = access_list_name_numbered(name) ? 1 : 0;
    access_list *at = nullptr;
    if (l->numbered) {
        // Ordered by value, not by text: "9" comes before "10", and a new "10" goes between "5"
        // and "20". A name of equal value goes in front of the existing one.
        unsigned long long value = name_value(name);
        for (at = m->num.head; at != nullptr; at = at->next)
            if (name_value(at->name) >= value) break;
    } else {
        for (at = m->str.head; at != nullptr; at = at->next)
            if (std::strcmp(at->name, name) >= 0) break;
    }
    chain_insert_before(chain_of(l), at, l);
    return l;
}

access_list *access_list_get(vr *v, const char *name)
{
    return v != nullptr ? access_list_get_master(v->access_ipv4, name) : nullptr;
}

void access_list_unlink(access_list *l)
{
    if (l == nullptr) return;
    change_count++;
    // A list without a master is already out of its chain, so only the reference is dropped.
    if (l->master != nullptr) {
        access_list_chain &c = chain_of(l);
        if (l->prev != nullptr)
            l->prev->next = l->next;
        else if (c.head == l)
            c.head = l->next;
        if (l->next != nullptr)
            l->next->prev = l->prev;
        else if (c.tail == l)
            c.tail = l->prev;
        l->next = l->prev = nullptr;
        l->master = nullptr;
    }
    // Another holder of a reference keeps the list allocated after it has left the chain.
    if (l->refcnt > 0) l->refcnt--;
    if (l->refcnt == 0) access_list_free(l);
}

void access_list_free(access_list *l)
{
    if (l == nullptr) return;
    change_count++;
    // Filters go without hooks or unchaining. The list itself must already be out of its master's
    // chain, or its neighbours would point to freed memory.
    for (access_filter *f = l->head; f != nullptr;) {
        access_filter *next = f->next;
        std::free(f);
        f = next;
    }
    std::free(l->name);
    std::free(l->remark);
    std::free(l);
}

// ---- Filters ----

access_filter *access_filter_new()
{
    return static_cast<access_filter *>(mfh_calloc(sizeof(access_filter)));
}

access_filter *access_filter_lookup(access_filter *first, const access_filter *f)
{
    for (access_filter *c = first; c != nullptr; c = c->next)
        if (filter_equal(c, f)) return c;
    return nullptr;
}

// Takes ownership of f: on any nonzero result f has been freed, and a list made for it may be gone
// too. The chain stays in ascending sequence order with no number used twice.
int access_list_filter_insert(vr *v, access_list *l, access_filter *f, bool was_created)
{
    access_master *m = l->master;
    if (m != nullptr && l->count >= m->max_count)
        return filter_discard(l, f, false, was_created, LIB_API_SET_ERR_EXCEED_LIMIT);
    // Number 0 asks for the next one: one step past the tail, which holds the highest number, or
    // the step itself in an empty list. The sum is made in 64 bits so that it cannot wrap before
    // the limit test.
    if (f->seq == 0) {
        uint64_t next =
            l->tail == nullptr ? ACCESS_SEQ_STEP : uint64_t(l->tail->seq) + ACCESS_SEQ_STEP;
        if (next >= ACCESS_SEQ_LIMIT)
            return filter_discard(l, f, false, was_created, LIB_API_SET_ERR_ACL_ACC_NUM_EXCEED_MAX);
        f->seq = uint32_t(next);
    }
    access_filter *at = l->head;
    for (; at != nullptr; at = at->next) {
        if (at->seq == f->seq)
            return filter_discard(l, f, false, was_created,
                                  LIB_API_SET_ERR_ACL_ACC_NUM_ALREDY_EXIST);
        // The first larger number marks the place: with 10, 20 and 30 present, 25 stops at 30 and
        // is linked between 20 and 30.
        if (at->seq > f->seq) break;
    }
    change_count++;
    f->next = at;
    f->prev = at != nullptr ? at->prev : l->tail;
    if (f->prev != nullptr)
        f->prev->next = f;
    else
        l->head = f;
    if (at != nullptr)
        at->prev = f;
    else
        l->tail = f;
    l->count++;

    // An attached list takes no additions. f is already linked and counted here, so both are
    // undone, and no hook has seen it yet.
    if (access_list_attached(l))
        return filter_discard(l, f, true, was_created, LIB_API_SET_ERR_ACL_ATTACHED);
    if (m != nullptr && m->add_hook != nullptr) m->add_hook(v, l, f);
    lib_globals *g = v != nullptr ? v->owner : nullptr;
    // Without a VR, an owner or a hook, nothing can refuse the filter and it stays.
    int rc = 0;
    if (g != nullptr && g->access_list_hook != nullptr) rc = g->access_list_hook(v, l, f, 1);
    // A refused filter leaves the list as it was: taken out and uncounted before it is freed.
    if (rc != 0) return filter_discard(l, f, true, was_created, rc);
    return 0;
}

void access_list_filter_delete(vr *v, access_list *l, access_filter *f)
{
    if (l == nullptr || f == nullptr) return;
    // Kept in a local because access_list_unlink clears l->master, and the last change_hook call
    // still needs it.
    access_master *m = l->master;
    if ((l->attached_if != 0 || l->attached_second != 0) && m != nullptr &&
        m->delete_hook != nullptr)
        m->delete_hook(v, l, f);
    // delete_hook has seen f still in the chain; change_hook next sees the list without it. f
    // stays allocated until the end so that both can read it, while l->count still includes it.
    filter_unchain(l, f);
    if (m != nullptr && m->change_hook != nullptr) m->change_hook(v, l, f);
    // Holds the list through the steps below. With one reference it goes 1 to 2, unlinking takes
    // it back to 1, and the final decrement frees it; without this, unlinking would free l while
    // it is still in use.
    l->refcnt++;
    if (l->head == nullptr) {
        // Runs while the emptied list is still in its chain; the change_hook call after unlinking
        // passes NULL in place of a filter.
        if (m != nullptr && m->empty_hook != nullptr) m->empty_hook(v, l, l->id);
        access_list_unlink(l);
        if (m != nullptr && m->change_hook != nullptr) m->change_hook(v, l, nullptr);
    }
    if (l->count > 0) l->count--;
    if (--l->refcnt == 0) access_list_free(l);
    std::free(f);
}

int access_list_ipv4_standard_set(vr *v, const char *name, uint32_t action, const char *addr,
                                  const char *wildcard, uint32_t seq, int add)
{
    if (name == nullptr) return LIB_API_SET_ERR_INVALID_VALUE;
    uint32_t a = 0, w = 0;
    if (!parse_ipv4(addr, &a) || !parse_ipv4(wildcard, &w))
        return LIB_API_SET_ERR_MALFORMED_ADDRESS;

    access_filter probe{};
    probe.action = action;
    probe.seq = seq;
    probe.kind = ACCESS_KIND_IP;
    probe.type = ACCESS_WRITER_IP;
    probe.match = ACCESS_MATCH_SRC;
    probe.extended = 0;
    // Clears the bits the wildcard ignores, so equivalent inputs compare equal: under a wildcard
    // octet of 15, address octets 37 and 40 both become 32.
    probe.u.ip.addr = a & ~w;
    probe.u.ip.wildcard = w;

    access_list *l = access_list_lookup(v, name);
    bool created = false;
    if (l != nullptr) {
        // A list made by a remark alone takes its type from its first entry.
        if (l->is_new == 0 && l->by_remark == 0 && l->type != ACCESS_LIST_TYPE_IP)
            return LIB_API_SET_ERR_DIFF_ACL_TYPE;
        // Use by either service blocks additions as well as deletions.
        if (l->service & ACCESS_SERVICE_SSH) return LIB_API_SET_ERR_ACL_USED_SSH;
        if (l->service & ACCESS_SERVICE_TELNET) return LIB_API_SET_ERR_ACL_USED_TELNET;
        if (!add) {
            // With an interface attached, only a sole remaining entry may be deleted, which
            // removes the whole list; attached_vmap blocks every deletion.
            if ((l->attached_if != 0 && l->count >= 2) || l->attached_vmap != 0)
                return LIB_API_SET_ERR_ACL_ATTACHED;
            // The reverse case: here entries may go until one is left, and that last one must
            // stay.
            if (l->attached_cmap != 0 && l->count == 1) return LIB_API_SET_ERR_ACL_ATTACHED_CMAP;
        }
    } else {
        if (!add) return LIB_API_SET_ERR_ACL_DELETED;
        l = access_list_get(v, name);
        if (l == nullptr) return LIB_API_SET_ERROR;
        // Remembered so that a refused filter also takes away the list made for it.
        created = true;
    }
    l->type = ACCESS_LIST_TYPE_IP;
    l->is_new = 0;
    if (add) l->by_remark = 0;

    if (!add) {
        access_filter *found = access_filter_lookup(l->head, &probe);
        if (found == nullptr) return LIB_API_SET_ERR_ACL_FILTER_DELETED;
        // The entry is found by content; a nonzero seq must also agree. A rule stored as 20 is not
        // deleted by a request naming 30, while seq 0 accepts any number.
        if (seq != 0 && found->seq != seq) return LIB_API_SET_ERR_ACL_ACC_NUM_NOT_EXIST;
        access_list_filter_delete(v, l, found);
        return 0;
    }
    // Sequence numbers play no part here, so repeating a rule under a new number is refused as
    // well.
    if (access_filter_lookup(l->head, &probe) != nullptr) {
        if (created) access_list_unlink(l);
        return LIB_API_SET_ERR_OBJECT_ALREADY_EXIST;
    }
    access_filter *f = access_filter_new();
    *f = probe;
    // f now belongs to the insert, which frees it on refusal, so neither f nor l may be used
    // afterwards.
    return access_list_filter_insert(v, l, f, created);
}

// The final 1 selects adding; a seq of 0 places the entry after the list's current last one.
int access_list_ip_entry_add(vr *v, const char *name, uint32_t action, const char *addr,
                             const char *wildcard, uint32_t seq)
{
    return access_list_ipv4_standard_set(v, name, action, addr, wildcard, seq, 1);
}

int access_list_ip_entry_delete(vr *v, const char *name, uint32_t action, const char *addr,
                                const char *wildcard, uint32_t seq)
{
    return access_list_ipv4_standard_set(v, name, action, addr, wildcard, seq, 0);
}
