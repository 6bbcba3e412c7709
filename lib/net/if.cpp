// Interface records: name forms and natural order, the library-wide table (ifindex route
// table, name hash, sorted list), creation, rename and deletion, and interface addresses.
#include "lib/net/if.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/base/wire.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"

// ---- names ----

// FNV-1a. A byte sum put the 4,094 "vlan0.N" names on 84 of the 1,024 chains (up to 231 long,
// all with equal hash values, so every entry was compared as a string).
uint32_t if_name_hash(const char *name)
{
    // The zero for a null name is a plain return value; an empty name gives the untouched start
    // value of h instead.
    if (name == nullptr) return 0;
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

int if_name_equal(const char *a, const char *b)
{
    // The pointers are compared only when at least one is null, so two nulls count as equal and a
    // null never equals a string.
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

namespace {

// What if_name_cmp compares of a name.
struct if_name_parts {
    // Index of the first character in kOrder. Characters outside it get 0 and so share the rank of
    // 'f'; the prefix compare then separates them.
    int rank;
    size_t prefix_len;  // characters before the first digit
    unsigned long first;
    unsigned long second;
    bool has_second;
};

// Reads the digits at p and leaves *end on the first character after them. A number too large for
// unsigned long sticks at the maximum instead of wrapping: the bound keeps n * 10 + 9 in range,
// and once n is at the maximum the test stays true for the remaining digits.
unsigned long if_name_number(const char *p, const char **end)
{
    unsigned long n = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
        n = n > (~0ul - 9) / 10 ? ~0ul : n * 10 + static_cast<unsigned long>(*p - '0');
    *end = p;
    return n;
}

// Splits a name into its sort keys. "ge1.20" gives rank 1, prefix_len 2, first 1 and second 20;
// "vlan0.7" gives rank 6, prefix_len 4, first 0 and second 7.
if_name_parts if_name_split(const char *name)
{
    static constexpr char kOrder[] = "fgxcpsv";
    if_name_parts r{};
    // strchr also finds the terminating NUL of kOrder, so without the test an empty name would get
    // rank 7 instead of 0.
    const char *pos = name[0] != 0 ? std::strchr(kOrder, name[0]) : nullptr;
    r.rank = pos != nullptr ? static_cast<int>(pos - kOrder) : 0;
    const char *digit = name;
    while (*digit != 0 && !std::isdigit(static_cast<unsigned char>(*digit))) digit++;
    r.prefix_len = static_cast<size_t>(digit - name);
    // Without a digit both numbers stay 0, so a bare prefix sorts level with the same prefix
    // followed by 0.
    if (*digit == 0) return r;
    const char *end;
    r.first = if_name_number(digit, &end);
    if (std::strchr(digit, '.') != nullptr) {
        // The character that ends the first number is skipped, whatever it is.
        r.has_second = true;
        if (*end != 0) r.second = if_name_number(end + 1, &end);
    }
    return r;
}

// strcasecmp of the first an and bn characters.
int if_prefix_casecmp(const char *a, size_t an, const char *b, size_t bn)
{
    size_t n = an < bn ? an : bn;
    for (size_t i = 0; i < n; i++) {
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (an == bn) return 0;
    // When one prefix begins with the other, the shorter sorts first: "po" comes before "port".
    return an < bn ? -1 : 1;
}

bool if_starts_with_nocase(const char *s, const char *prefix)
{
    // A string shorter than the prefix does not match, because its NUL differs from the prefix
    // character at that place.
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

// The internal form of name into out (room for strlen(name) + 3 bytes).
void if_name_from_display_into(const char *name, char *out)
{
    size_t i = 0;
    const char *rest = name;
    // Only "vlan" followed by nothing but digits is rewritten: "VLAN20" becomes "vlan0.20", while
    // "vlan2a" and "vlan0.20" are just lower-cased. The rewrite puts 6 characters in place of 4,
    // which with the NUL makes the 3 extra bytes the caller provides.
    if (if_starts_with_nocase(name, "vlan") && !if_starts_with_nocase(name, "vlan0.")) {
        bool digits = true;
        for (const char *p = name + 4; *p != 0; p++)
            if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
        if (digits) {
            std::memcpy(out, "vlan0.", 6);
            i = 6;
            rest = name + 4;
        }
    }
    for (; *rest != 0; rest++)
        out[i++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*rest)));
    out[i] = 0;
}

// The name hash key of a looked-up name (internal form, "port-channelN" as "poN", at most 32
// characters) into key; false when the name is one that lookups never find.
bool if_name_key(const char *name, char (&key)[IF_NAME_MAX + 1])
{
    char local[128];
    // Names of up to 125 characters fit the stack buffer; longer ones go to the heap, since the
    // cut to 32 characters comes only after the conversion.
    size_t need = std::strlen(name) + 3;
    char *buf = need <= sizeof local ? local : static_cast<char *>(mfh_malloc(0, need));
    if_name_from_display_into(name, buf);

    // These are prefix matches, so "lo" covers every name that begins with it. The key is filled
    // in even when the result is false, and if_get_by_name and if_rename depend on that because
    // they ignore the result.
    bool found = !(std::strncmp(buf, "pimreg", 6) == 0 || std::strncmp(buf, "tap", 3) == 0 ||
                   std::strncmp(buf, "lo", 2) == 0 || std::strncmp(buf, "pim6reg", 7) == 0);
    unsigned number;
    const char *pc = std::strstr(buf, "port-channel");
    if (pc != nullptr && std::sscanf(pc, "port-channel%u", &number) == 1)
        std::snprintf(key, sizeof key, "po%u", number);
    else {
        // Longer names are cut to 32 characters, so two names that agree in their first 32 share
        // one key and therefore one record.
        size_t n = std::min(std::strlen(buf), IF_NAME_MAX);
        std::memcpy(key, buf, n);
        key[n] = 0;
    }
    if (buf != local) std::free(buf);
    return found;
}

// The argument is a record when if_master_insert calls hash_get and plain text in a lookup or
// release. Both can be read as a string because the name is the record's first field.
uint32_t if_hash_key(void *data_or_key)
{
    return if_name_hash(static_cast<const char *>(data_or_key));
}

// stored is a record from the table; key may be a record or plain text, as in if_hash_key.
int if_hash_cmp(void *stored, void *key)
{
    return if_name_equal(static_cast<interface *>(stored)->name, static_cast<const char *>(key));
}

// The record is its own hash entry.
void *if_hash_alloc(void *key)
{
    return key;
}

// Both indexes read ifp->name, so the name must be set before this call and must not change while
// the record is in them. Callers have already checked that no other record has the name.
void if_master_insert(if_master *ifm, interface *ifp)
{
    list_insert_sorted(ifm->if_list, ifp);
    hash_get(ifm->if_hash, ifp, if_hash_alloc);
}

}  // namespace

// Numbers compare by value, not as text: "ge2" sorts before "ge10", and "xe1" after both because
// 'x' ranks behind 'g'. For "vlan0.9" and "vlan0.10" the first numbers tie at 0 and the second
// ones decide.
int if_name_cmp(const char *a, const char *b)
{
    if_name_parts pa = if_name_split(a);
    if_name_parts pb = if_name_split(b);
    if (pa.rank != pb.rank) return pa.rank < pb.rank ? -1 : 1;
    int c = if_prefix_casecmp(a, pa.prefix_len, b, pb.prefix_len);
    if (c != 0) return c;
    if (pa.first != pb.first) return pa.first < pb.first ? -1 : 1;
    // A name without a second number takes part with 0 here, so "eth1" sorts before "eth1.5".
    if ((pa.has_second || pb.has_second) && pa.second != pb.second)
        return pa.second < pb.second ? -1 : 1;
    // Zero means equal in order, not the same name: "eth1" and "eth01" tie. Identity is decided by
    // the name hash.
    return 0;
}

int if_list_name_cmp(void *a, void *b)
{
    return if_name_cmp(static_cast<interface *>(a)->name, static_cast<interface *>(b)->name);
}

char *if_name_to_display(const char *name)
{
    if (name == nullptr) return nullptr;
    char *out = static_cast<char *>(mfh_malloc(0, std::strlen(name) + 1));
    if (out == nullptr) return nullptr;
    size_t i = 0;
    for (const char *p = name; *p != 0;) {
        // Tested at each position, not just at the start of the name. The text can only shrink
        // here (6 characters become 4), so a buffer of the input's size is enough.
        if (if_starts_with_nocase(p, "vlan0.")) {
            std::memcpy(out + i, "vlan", 4);
            i += 4;
            p += 6;
            continue;
        }
        out[i++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p++)));
    }
    out[i] = 0;
    return out;
}

char *if_name_from_display(const char *name)
{
    if (name == nullptr) return nullptr;
    char *out = static_cast<char *>(mfh_malloc(0, std::strlen(name) + 3));
    if (out == nullptr) return nullptr;
    if_name_from_display_into(name, out);
    return out;
}

// ---- table ----

int if_master_init(lib_globals *g)
{
    if_master *ifm = &g->ifm;
    *ifm = if_master{};
    ifm->owner = g;
    ifm->ifindex_table = route_table_new();
    ifm->if_list = list_new_with_callbacks(if_list_name_cmp, nullptr);
    ifm->if_hash = hash_create(IF_NAME_HASH_SIZE, if_hash_key, if_hash_cmp);
    // On failure the parts that were created stay in the table, where if_master_finish picks them
    // up.
    if (ifm->ifindex_table == nullptr || ifm->if_list == nullptr || ifm->if_hash == nullptr)
        return RESULT_ERROR;
    return 0;
}

void if_master_finish(lib_globals *g)
{
    if_master *ifm = &g->ifm;
    if (ifm->if_list != nullptr && ifm->if_hash != nullptr) {
        // if_delete takes the record out of if_list, so the head moves on each round and the loop
        // ends. It also uses the hash and the ifindex table, which is why these are freed only
        // afterwards.
        while (ifm->if_list->head != nullptr)
            if_delete(ifm, static_cast<interface *>(ifm->if_list->head->data));
    }
    hash_free(ifm->if_hash);
    route_table_free(ifm->ifindex_table);
    list_free_checked(ifm->if_list);
    *ifm = if_master{};
}

interface *if_lookup_by_name(if_master *ifm, const char *name)
{
    if (name == nullptr) return nullptr;
    char key[IF_NAME_MAX + 1];
    // A hidden name gives NULL here even when if_get_by_name has created a record for it.
    if (!if_name_key(name, key)) return nullptr;
    return static_cast<interface *>(hash_get(ifm->if_hash, key, nullptr));
}

// Stores the ifindex as a full-length IPv4 prefix, so each ifindex has a node of its own. Ifindex
// 258 becomes the bytes 0, 0, 1, 2.
void if_index_prefix(uint32_t ifindex, prefix *p)
{
    *p = prefix{};
    p->family = AF_PREFIX_INET;
    p->prefixlen = 32;
    // Most significant byte first, so that walks visit ifindexes in numeric order.
    wire_writer(p->addr, 4).u32(ifindex);
}

namespace {

// The interface of a locked node from a lookup, the lock dropped.
interface *if_of_node(route_node *node)
{
    if (node == nullptr) return nullptr;
    // info is read before the unlock, since the node may go away once its lock is dropped.
    auto *ifp = static_cast<interface *>(node->info);
    route_unlock_node(node);
    return ifp;
}

}  // namespace

interface *if_index_table_lookup(route_table *table, uint32_t ifindex)
{
    if (table == nullptr) return nullptr;
    prefix p;
    if_index_prefix(ifindex, &p);
    return if_of_node(route_node_lookup(table->top, &p));
}

// The given ifindex need not be in the table. With 3 and 7 stored, 3 or 5 leads to 7, and 7 leads
// to NULL, which ends a walk.
interface *if_index_table_after(route_table *table, uint32_t ifindex)
{
    if (table == nullptr) return nullptr;
    prefix p;
    if_index_prefix(ifindex, &p);
    return if_of_node(route_node_lookup_after(table->top, &p));
}

interface *if_lookup_by_index(if_master *ifm, uint32_t ifindex)
{
    return if_index_table_lookup(ifm->ifindex_table, ifindex);
}

namespace {

// Walks the table in key order; in each interface's ascending list, stops at the first
// greater address.
interface *if_lookup_by_address(route_table *table, const uint8_t *addr, size_t len, bool v6)
{
    for (route_node *n = route_table_top(table); n != nullptr; n = route_node_next(n)) {
        auto *ifp = static_cast<interface *>(n->info);
        if (ifp == nullptr) continue;
        for (connected *c = v6 ? ifp->ifc_ipv6 : ifp->ifc_ipv4; c != nullptr; c = c->next) {
            int r = std::memcmp(c->address->addr, addr, len);
            if (r > 0) break;
            if (r == 0) {
                // The walk holds a lock on the node it stands on, so leaving early has to drop it.
                route_unlock_node(n);
                return ifp;
            }
        }
    }
    return nullptr;
}

}  // namespace

interface *if_lookup_by_ipv4_address(route_table *ifindex_table, const uint8_t *addr4)
{
    return if_lookup_by_address(ifindex_table, addr4, 4, false);
}

interface *if_lookup_by_ipv6_address(route_table *ifindex_table, const uint8_t *addr16)
{
    return if_lookup_by_address(ifindex_table, addr16, 16, true);
}

int if_is_running(const interface *ifp)
{
    // A loopback needs only the up flag; other interfaces need up and running together. Flags 0x9
    // and 0x41 give 1, while 0x1 gives 0.
    if (ifp->flags & IFF_FLAG_LOOPBACK) return (ifp->flags & IFF_FLAG_UP) ? 1 : 0;
    uint32_t both = IFF_FLAG_UP | IFF_FLAG_RUNNING;
    return (ifp->flags & both) == both ? 1 : 0;
}

int if_is_withheld(const interface *ifp)
{
    // The conditional applies to the whole "or" expression, and the null test comes first so that
    // the VR's flags are read only when there is a VR.
    return ifp->vr == nullptr || (ifp->vr->flags & VR_FLAG_WITHHELD) ? 1 : 0;
}

// A new record enters the name hash and the sorted list only. Its ifindex is still 0 and it has no
// VR; if_index_table_add is a separate step once the ifindex is known.
interface *if_get_by_name(if_master *ifm, const char *name)
{
    if (name == nullptr) return nullptr;
    // The record is keyed by the form lookups search, so a second call finds it (also for
    // names that if_lookup_by_name hides).
    char key[IF_NAME_MAX + 1];
    if_name_key(name, key);
    auto *ifp = static_cast<interface *>(hash_get(ifm->if_hash, key, nullptr));
    if (ifp != nullptr) return ifp;

    ifp = static_cast<interface *>(mfh_calloc(sizeof(interface)));
    std::memcpy(ifp->name, key, sizeof key);
    ifp->link_up_trap = 1;
    ifp->link_down_trap = 1;
    if_master_insert(ifm, ifp);
    ifm->last_change = pal_uptime_seconds();
    lib_globals *g = ifm->owner;
    // The hook runs last, when the record can already be found by name, and is left out while the
    // globals are being torn down.
    if (!(g->state & LIB_GLOBALS_FINISHING) && g->if_add_hook != nullptr) g->if_add_hook(ifp);
    return ifp;
}

// Works from the outside in: the record leaves the VR and the indexes while its name and ifindex
// are still valid as keys, then the hooks run, then the memory goes. The hooks can therefore still
// read the record and its addresses but no longer find it in the tables. ifp is invalid after the
// call.
void if_delete(if_master *ifm, interface *ifp)
{
    if (ifp->vr != nullptr) vr_if_remove(&ifp->vr->if_table, ifp->ifindex);
    list_remove_data(ifm->if_list, ifp);
    ifm->last_change = pal_uptime_seconds();
    hash_release(ifm->if_hash, ifp->name);
    // Another record may hold the ifindex (the first one to claim it keeps it).
    if (if_lookup_by_index(ifm, ifp->ifindex) == ifp)
        if_index_table_remove(ifm->ifindex_table, ifp->ifindex);
    lib_globals *g = ifm->owner;
    if (ifp->info != nullptr && g->if_delete_hook != nullptr) g->if_delete_hook(ifp);
    if (ifm->delete_watch != nullptr) ifm->delete_watch(ifm, ifp);
    if_connected_remove_all(ifp);
    std::free(ifp->desc);
    std::free(ifp);
}

int if_rename(if_master *ifm, interface *ifp, const char *name)
{
    if (name == nullptr) return RESULT_ERROR;
    char key[IF_NAME_MAX + 1];
    if_name_key(name, key);
    // Compared after conversion, so "VLAN20" for a record named "vlan0.20" is no change. Without
    // this test the next lookup would find the record itself and report an error.
    if (std::strcmp(key, ifp->name) == 0) return 0;
    if (hash_get(ifm->if_hash, key, nullptr) != nullptr) return RESULT_ERROR;

    list *vr_list = ifp->vr != nullptr ? ifp->vr->if_table.if_list : nullptr;
    // The record must leave the hash and the sorted lists under its old name. If the name were
    // overwritten first, the release would search for the new one and the lists would be out of
    // order. The ifindex table is not keyed by name and stays as it is.
    hash_release(ifm->if_hash, ifp->name);
    list_remove_data(ifm->if_list, ifp);
    list_remove_data(vr_list, ifp);
    std::memcpy(ifp->name, key, sizeof key);
    if_master_insert(ifm, ifp);
    if (vr_list != nullptr) list_insert_sorted(vr_list, ifp);
    return 0;
}

void if_index_table_add(route_table *table, uint32_t ifindex, interface *ifp)
{
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_get(table, &p);
    if (node == nullptr) return;
    if (node->info == nullptr)
        node->info = ifp;  // the get's lock stays with the stored interface
    else
        route_unlock_node(node);
}

// Clears the node whichever interface it holds, so a caller whose ifindex may belong to another
// record has to check first, as if_delete does. The two unlocks count on an interface being stored
// there.
void if_index_table_remove(route_table *table, uint32_t ifindex)
{
    prefix p;
    if_index_prefix(ifindex, &p);
    route_node *node = route_node_lookup(table->top, &p);
    if (node == nullptr) return;
    node->info = nullptr;
    route_unlock_node(node);  // the stored interface's lock
    route_unlock_node(node);  // the lookup's
}

// ---- addresses ----

connected *connected_new()
{
    // The record starts zeroed; family and address must be set before if_connected_insert, which
    // reads both.
    return static_cast<connected *>(mfh_calloc(sizeof(connected)));
}

// Frees the record with its three prefixes but does not unlink it, so a record still in an
// interface's list has to go through if_connected_unlink first.
void connected_free(connected *ifc)
{
    if (ifc == nullptr) return;
    std::free(ifc->address);
    std::free(ifc->destination);
    std::free(ifc->extra);
    std::free(ifc);
}

namespace {

size_t if_addr_len(uint8_t family)
{
    // A family other than AF_PREFIX_INET6 is treated as IPv4, here and in if_connected_head, so
    // length and list always agree.
    return family == AF_PREFIX_INET6 ? 16 : 4;
}

connected **if_connected_head(interface *ifp, uint8_t family)
{
    return family == AF_PREFIX_INET6 ? &ifp->ifc_ipv6 : &ifp->ifc_ipv4;
}

}  // namespace

connected *if_connected_lookup(connected *head, const prefix *p)
{
    for (connected *c = head; c != nullptr; c = c->next)
        if (c->address != nullptr && prefix_same(c->address, p)) return c;
    return nullptr;
}

// Keeps the list ascending, which if_lookup_by_address needs for its early stop. With addresses
// ending in 1 and 9 present, one ending in 5 stops with prev at 1 and c at 9 and is linked between
// them.
void if_connected_insert(interface *ifp, connected *ifc)
{
    connected **head = if_connected_head(ifp, ifc->family);
    size_t len = if_addr_len(ifc->family);
    connected *prev = nullptr;
    connected *c = *head;
    // Addresses in network order: memcmp is the unsigned numeric order.
    while (c != nullptr && std::memcmp(c->address->addr, ifc->address->addr, len) <= 0) {
        prev = c;
        c = c->next;
    }
    ifc->prev = prev;
    ifc->next = c;
    if (c != nullptr) c->prev = ifc;
    if (prev != nullptr)
        prev->next = ifc;
    else
        *head = ifc;
}

void if_connected_unlink(interface *ifp, connected *ifc)
{
    connected **head = if_connected_head(ifp, ifc->family);
    // The head moves only if it is this record, and both links are cleared at the end, so
    // unlinking a record a second time changes nothing.
    if (ifc->prev != nullptr)
        ifc->prev->next = ifc->next;
    else if (*head == ifc)
        *head = ifc->next;
    if (ifc->next != nullptr) ifc->next->prev = ifc->prev;
    ifc->next = ifc->prev = nullptr;
}

void if_connected_remove_all(interface *ifp)
{
    for (connected *c = ifp->ifc_ipv4; c != nullptr;) {
        // next is saved first because c is freed in this round. The VRF's tables let go of the
        // address before that, while the record is still readable.
        connected *next = c->next;
        if (ifp->vrf != nullptr) vrf_connected_ipv4_remove(ifp->vrf, c);
        connected_free(c);
        c = next;
    }
    ifp->ifc_ipv4 = nullptr;
    for (connected *c = ifp->ifc_ipv6; c != nullptr;) {
        connected *next = c->next;
        if (ifp->vrf != nullptr) vrf_connected_ipv6_remove(ifp->vrf, c);
        connected_free(c);
        c = next;
    }
    ifp->ifc_ipv6 = nullptr;
}

int mac_differs_from_fill(const uint8_t *mac, uint8_t fill)
{
    for (int i = 0; i < 6; i++)
        if (mac[i] != fill) return 1;
    return 0;
}

// For addresses in network byte order the sign of the result follows numeric order. The signature
// fits qsort and bsearch.
int addr4_memcmp(const void *a, const void *b)
{
    return std::memcmp(a, b, 4);
}
