// Interface records: natural name order, name forms, the table's lookups by name and ifindex
// across add, rename and delete, and the address lists and address lookups.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/ds/hash.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"
#include "tests/support/if_address.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so a table row can state the sign alone: 7 gives 1 -
// 0 = 1 and -3 gives 0 - 1 = -1.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// Takes ownership of a heap string: the text is copied before the buffer is freed, so a conversion
// call can sit inside an expectation without leaking. A null pointer becomes "(null)", because a
// std::string must not be built from null.
std::string Owned(char *s)
{
    std::string r = s != nullptr ? s : "(null)";
    std::free(s);
    return r;
}

TEST(IfNameCmp, NaturalOrder)
{
    struct Case {
        const char *a, *b;
        int want;  // sign of if_name_cmp(a, b)
    } cases[] = {
        {"ge1", "xe1", -1},           // rank of g below rank of x
        {"xe1", "po1", -1},           // x (2) before p (4)
        {"po1", "sw1", -1},           // p (4) before s (5)
        {"sw1", "vlan0.1", -1},       // s (5) before v (6)
        {"fe9", "ge1", -1},           // f ranks 0
        {"Ge1", "ge1", -1},           // upper case is not in the order string: rank 0
        {"Ge1", "fa1", 1},            // rank 0 both: strcasecmp of the prefixes
        {"eth1", "mgmt0", -1},        // rank 0, no letter of the order string
        {"ge2", "ge10", -1},          // numbers, not text
        {"vlan0.9", "vlan0.10", -1},  // second numbers
        {"vlan0.5", "vlan1", -1},     // first numbers 0 and 1
        {"vlan0.5", "vlan1.2", -1},
        {"ge1", "ge1.2", -1},        // one name has a second number: 0 against 2
        {"ge1/1", "ge1/2", 0},       // no '.': the part after '/' is not compared
        {"ge1/2.7", "ge1/3.1", -1},  // with a '.', the '/' ends the first number: 2 against 3
        {"vlan0.", "vlan0.0", 0},    // an empty second number is 0
        {"lo", "lo", 0},
        {"mgmt", "fe1", 1},  // rank 0 both: "fe" before "mgmt"
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.want, Sign(if_name_cmp(c.a, c.b))) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so a row also proves that the order is
        // consistent both ways; a 0 row stays 0.
        EXPECT_EQ(-c.want, Sign(if_name_cmp(c.b, c.a))) << c.b << " vs " << c.a;
    }
}

TEST(IfName, DisplayAndInternalForms)
{
    // The rows of from go through if_name_from_display and those of to through if_name_to_display.
    // "vlan10a" must come back unchanged because its digits run into a letter, while
    // "Vlan0.3-vlan0.4" needs both of its parts rewritten.
    struct Case {
        const char *in, *want;
    } from[] =
        {
            {"VLAN10", "vlan0.10"}, {"vlan0.10", "vlan0.10"}, {"Vlan0.7", "vlan0.7"},
            {"vlan10a", "vlan10a"}, {"vlan", "vlan0."},       {"Ge1/2", "ge1/2"},
        },
      to[] = {
          {"vlan0.10", "vlan10"},
          {"Vlan0.3-vlan0.4", "vlan3-vlan4"},
          {"GE1", "ge1"},
          {"vlan0.", "vlan"},
      };
    for (const Case &c : from) EXPECT_EQ(c.want, Owned(if_name_from_display(c.in))) << c.in;
    for (const Case &c : to) EXPECT_EQ(c.want, Owned(if_name_to_display(c.in))) << c.in;
    EXPECT_EQ(nullptr, if_name_from_display(nullptr));
    EXPECT_EQ(nullptr, if_name_to_display(nullptr));
    // This function answers 1 for equal, unlike if_name_cmp, where 0 means equal. Two null names
    // count as equal.
    EXPECT_EQ(1, if_name_equal(nullptr, nullptr));
    EXPECT_EQ(0, if_name_equal("ge1", nullptr));
    EXPECT_EQ(0u, if_name_hash(nullptr));
}

// The hooks receive nothing but the interface, so they reach the running test's event log through
// this pointer. SetUp must set it before a record is created.
std::vector<std::string> *g_added;
int RecordAdd(interface *ifp)
{
    g_added->push_back(ifp->name);
    return 0;
}
int RecordDelete(interface *ifp)
{
    g_added->push_back(std::string("-") + ifp->name);
    return 0;
}

// Gives each test its own lib_globals with interface tables and virtual router vectors. The
// helpers create records, read lists back as names and cross-check the indexes, while the hooks
// log to events_.
class IfTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_added = &events_;
        g_ = static_cast<lib_globals *>(mfh_calloc(sizeof(lib_globals)));
        // A fatal failure in SetUp keeps the test body from running on half-built tables.
        ASSERT_EQ(0, if_master_init(g_));
        ASSERT_EQ(0, vr_vectors_init(g_));
        g_->if_add_hook = RecordAdd;
        g_->if_delete_hook = RecordDelete;
    }
    void TearDown() override
    {
        // g_ is freed last because both finish calls still work on it and the interface table is
        // embedded in it. events_ is still alive here, so g_added stays valid for a hook run
        // during the teardown.
        if_master_finish(g_);
        vr_vectors_finish(g_);
        std::free(g_);
    }
    if_master *ifm() { return &g_->ifm; }

    // Creates the record by name, then gives it an ifindex in two places: the field that
    // CheckIndexes reads and the table that if_lookup_by_index searches. The result of the table
    // insert is not checked, so a test can claim one ifindex twice on purpose.
    interface *Make(const char *name, uint32_t ifindex)
    {
        interface *ifp = if_get_by_name(ifm(), name);
        ifp->ifindex = ifindex;
        if_index_table_add(ifm()->ifindex_table, ifindex, ifp);
        return ifp;
    }

    std::vector<std::string> Names(list *l)
    {
        std::vector<std::string> out;
        for (list_node *n = l->head; n != nullptr; n = n->next)
            out.push_back(static_cast<interface *>(n->data)->name);
        return out;
    }

    // Every record of the list is found by its name and by its ifindex, and the hash holds
    // exactly the list's records.
    void CheckIndexes()
    {
        for (list_node *n = ifm()->if_list->head; n != nullptr; n = n->next) {
            auto *ifp = static_cast<interface *>(n->data);
            // Asks the hash directly, since if_lookup_by_name hides some names, such as
            // "loopback0", even when their records exist.
            EXPECT_EQ(ifp, hash_get(ifm()->if_hash, ifp->name, nullptr)) << ifp->name;
            if (ifp->ifindex != 0) {
                EXPECT_EQ(ifp, if_lookup_by_index(ifm(), ifp->ifindex));
            }
        }
        // The loop shows that listed records are in the hash; equal counts add the reverse, so a
        // stale entry left by a rename or delete would show up here.
        EXPECT_EQ(ifm()->if_list->count, ifm()->if_hash->count);
    }

    lib_globals *g_ = nullptr;
    std::vector<std::string> events_;
};

TEST_F(IfTable, ListIsInNaturalOrderAndEqualKeysKeepArrivalOrder)
{
    for (const char *n :
         {"vlan0.10", "xe1", "ge1/2", "vlan1.1", "ge1/1", "vlan0.9", "ge10", "po1", "ge2"})
        if_get_by_name(ifm(), n);
    // "ge1/2" and "ge1/1" compare equal because the part after '/' is ignored, so "ge1/2" stays
    // ahead only by having arrived first.
    EXPECT_EQ((std::vector<std::string>{"ge1/2", "ge1/1", "ge2", "ge10", "xe1", "po1", "vlan0.9",
                                        "vlan0.10", "vlan1.1"}),
              Names(ifm()->if_list));
    CheckIndexes();
}

TEST_F(IfTable, GetByNameCreatesOnceInInternalFormAndCallsTheAddHook)
{
    interface *a = if_get_by_name(ifm(), "vlan10");
    EXPECT_STREQ("vlan0.10", a->name);
    EXPECT_EQ(1u, a->link_up_trap);
    EXPECT_EQ(1u, a->link_down_trap);
    EXPECT_EQ(a, if_get_by_name(ifm(), "VLAN0.10"));
    EXPECT_EQ(a, if_lookup_by_name(ifm(), "vlan10"));
    // Names that lookups hide are still created only once.
    interface *lo = if_get_by_name(ifm(), "lo");
    EXPECT_EQ(lo, if_get_by_name(ifm(), "lo"));
    // Five requests so far, in three spellings of the VLAN name and one of "lo", leave just two
    // events, one per record created.
    EXPECT_EQ((std::vector<std::string>{"vlan0.10", "lo"}), events_);

    g_->state |= LIB_GLOBALS_FINISHING;
    if_get_by_name(ifm(), "ge1");
    EXPECT_EQ(2u, events_.size());  // no add hook while shutting down
}

TEST_F(IfTable, LookupByNameRewritesAndHidesNames)
{
    interface *po5 = Make("po5", 5);
    Make("loopback0", 1);
    Make("tap1", 2);
    Make("pimreg", 3);
    Make("pim6reg", 4);
    EXPECT_EQ(po5, if_lookup_by_name(ifm(), "port-channel5"));
    EXPECT_EQ(po5, if_lookup_by_name(ifm(), "Port-Channel5"));
    // Records with these names were created above, so a null result comes from the hiding and not
    // from a missing record.
    for (const char *hidden : {"loopback0", "tap1", "pimreg", "pim6reg"})
        EXPECT_EQ(nullptr, if_lookup_by_name(ifm(), hidden)) << hidden;
    EXPECT_NE(nullptr, if_lookup_by_index(ifm(), 1));  // still there by ifindex
    EXPECT_EQ(nullptr, if_lookup_by_name(ifm(), nullptr));
}

TEST_F(IfTable, LookupsFollowAddRenameAndDelete)
{
    interface *ge1 = Make("ge1", 10);
    interface *ge2 = Make("ge2", 11);
    interface *v5 = Make("vlan0.5", 4096 + 5);
    // The router keeps its own list of the same records, so the rename below has two lists to keep
    // in order.
    vr *v = vr_get_or_create(g_, 0);
    for (uint32_t i : {10u, 11u, 4096u + 5}) vr_if_add(&v->if_table, i);
    CheckIndexes();

    // Renamed: found under the new name only, at its new place in the order.
    EXPECT_EQ(0, if_rename(ifm(), ge2, "xe1"));
    EXPECT_STREQ("xe1", ge2->name);
    EXPECT_EQ(nullptr, if_lookup_by_name(ifm(), "ge2"));
    EXPECT_EQ(ge2, if_lookup_by_name(ifm(), "xe1"));
    EXPECT_EQ(ge2, if_lookup_by_index(ifm(), 11));
    // x ranks between g and v, so the renamed record is still the middle one of three.
    EXPECT_EQ((std::vector<std::string>{"ge1", "xe1", "vlan0.5"}), Names(ifm()->if_list));
    EXPECT_EQ((std::vector<std::string>{"ge1", "xe1", "vlan0.5"}), Names(v->if_table.if_list));
    // Onto a name that another record holds: refused, nothing moves.
    EXPECT_NE(0, if_rename(ifm(), ge2, "ge1"));
    EXPECT_STREQ("xe1", ge2->name);
    // Renaming a record to the name it already holds succeeds; it does not collide with itself.
    EXPECT_EQ(0, if_rename(ifm(), ge2, "xe1"));
    CheckIndexes();

    // Deleted: gone by name and ifindex; the delete hook runs only with daemon data.
    v5->info = v5;
    // The two deletions differ in info: this test never sets it for ge1, while v5 points to itself
    // merely to be non-null.
    if_delete(ifm(), ge1);
    if_delete(ifm(), v5);
    EXPECT_EQ(nullptr, if_lookup_by_name(ifm(), "ge1"));
    EXPECT_EQ(nullptr, if_lookup_by_index(ifm(), 10));
    EXPECT_EQ(nullptr, if_lookup_by_name(ifm(), "vlan5"));
    EXPECT_EQ(nullptr, if_lookup_by_index(ifm(), 4096 + 5));
    EXPECT_EQ(ge2, if_lookup_by_index(ifm(), 11));
    EXPECT_EQ(events_.back(), "-vlan0.5");
    // Looking at the last event alone would miss a "-ge1" logged before "-vlan0.5", hence the
    // count over the whole log.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "-ge1"), 0);
    CheckIndexes();
}

TEST_F(IfTable, AnIfindexClaimedTwiceStaysWithTheFirstRecord)
{
    interface *a = Make("ge1", 7);
    // Make still writes 7 into b's own field although the table keeps a. Deleting b by its ifindex
    // alone would therefore hit a's entry, and CheckIndexes would fail while b exists.
    interface *b = Make("ge2", 7);
    EXPECT_EQ(a, if_lookup_by_index(ifm(), 7));
    if_delete(ifm(), b);  // must not take a's entry with it
    EXPECT_EQ(a, if_lookup_by_index(ifm(), 7));
    if_delete(ifm(), a);
    EXPECT_EQ(nullptr, if_lookup_by_index(ifm(), 7));
    // A null top shows that removing the last entry leaves no node behind in the table.
    EXPECT_EQ(nullptr, ifm()->ifindex_table->top);
}

// Returns the addresses in list order, without prefix lengths, and checks on the way that each
// next node points back to its predecessor.
std::vector<std::string> Addrs(connected *head)
{
    std::vector<std::string> out;
    char buf[64];
    for (connected *c = head; c != nullptr; c = c->next) {
        EXPECT_TRUE(c->next == nullptr || c->next->prev == c);
        inet_ntop(c->family == AF_PREFIX_INET6 ? AF_INET6 : AF_INET, c->address->addr, buf,
                  sizeof buf);
        out.push_back(buf);
    }
    return out;
}

TEST_F(IfTable, AddressListsAscendAndAddressLookupsTakeTheLowestIfindex)
{
    // ge1 comes first by name and by creation but has the higher ifindex, 20 against 3, so only a
    // search in ifindex order finds b for the address they share.
    interface *a = Make("ge1", 20);
    interface *b = Make("ge2", 3);
    testif::connected_add(a, "10.0.0.2/24");
    connected *a1 = testif::connected_add(a, "10.0.0.1/24");
    testif::connected_add(a, "9.255.0.1/8");
    testif::connected_add(a, "192.0.2.1/24");
    EXPECT_EQ((std::vector<std::string>{"9.255.0.1", "10.0.0.1", "10.0.0.2", "192.0.2.1"}),
              Addrs(a->ifc_ipv4));
    testif::connected_add(b, "10.0.0.2/24");
    testif::connected_add(b, "2001:db8::2/64");
    testif::connected_add(b, "2001:db8::1/64");
    EXPECT_EQ((std::vector<std::string>{"2001:db8::1", "2001:db8::2"}), Addrs(b->ifc_ipv6));

    // Sixteen bytes hold either family; inet_pton fills just the first four for IPv4, in network
    // byte order.
    uint8_t addr[16];
    inet_pton(AF_INET, "10.0.0.2", addr);
    EXPECT_EQ(b, if_lookup_by_ipv4_address(ifm()->ifindex_table, addr));  // ifindex 3 first
    inet_pton(AF_INET, "10.0.0.1", addr);
    EXPECT_EQ(a, if_lookup_by_ipv4_address(ifm()->ifindex_table, addr));
    inet_pton(AF_INET, "10.0.0.3", addr);
    EXPECT_EQ(nullptr, if_lookup_by_ipv4_address(ifm()->ifindex_table, addr));
    inet_pton(AF_INET6, "2001:db8::1", addr);
    EXPECT_EQ(b, if_lookup_by_ipv6_address(ifm()->ifindex_table, addr));

    prefix *same = testif::prefix_new("10.0.0.1/24");
    prefix *other_len = testif::prefix_new("10.0.0.1/25");
    EXPECT_EQ(a1, if_connected_lookup(a->ifc_ipv4, same));
    EXPECT_EQ(nullptr, if_connected_lookup(a->ifc_ipv4, other_len));
    std::free(same);
    std::free(other_len);

    // Unlinking comes before freeing, or the neighbours and the list would keep pointers to
    // released memory.
    if_connected_unlink(a, a1);
    connected_free(a1);
    EXPECT_EQ((std::vector<std::string>{"9.255.0.1", "10.0.0.2", "192.0.2.1"}), Addrs(a->ifc_ipv4));
    // The rest is freed with the interfaces.
}

TEST(IfSmall, RunningMacFillAndAddressCompare)
{
    struct Case {
        uint32_t flags;
        int want;
    } cases[] = {{0x1, 0}, {0x41, 1}, {0x40, 0}, {0x9, 1}, {0x8, 0}, {0x48, 0}};
    // Bit 0x1 is required together with 0x40 or 0x8: 0x41 and 0x9 give 1, while 0x48, which lacks
    // 0x1, gives 0.
    for (const Case &c : cases) {
        interface ifp {
        };
        ifp.flags = c.flags;
        EXPECT_EQ(c.want, if_is_running(&ifp)) << c.flags;
    }
    const uint8_t zeros[6] = {}, ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t mixed[6] = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, mac_differs_from_fill(zeros, 0));
    EXPECT_EQ(0, mac_differs_from_fill(ones, 0xff));
    // Only the last byte differs from the fill, so a check that stopped short of six bytes would
    // miss it.
    EXPECT_EQ(1, mac_differs_from_fill(mixed, 0));
    // The third byte decides, 0 against 1, although the last byte points the other way. Comparing
    // the raw bytes as little-endian integers would reverse the result.
    const uint8_t lo[4] = {10, 0, 0, 1}, hi[4] = {10, 0, 1, 0};
    EXPECT_LT(addr4_memcmp(lo, hi), 0);
    EXPECT_EQ(0, addr4_memcmp(lo, lo));
}

}  // namespace
