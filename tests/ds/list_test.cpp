// Linked list: sorted insertion, removal with and without the delete callback, lookups.
#include <gtest/gtest.h>

#include <vector>

#include "lib/ds/list.h"

namespace {

// Tests a linked list by filling it with pointers to stack items, changing it, and comparing the
// remaining pointers and links with what is expected. The fixture gives each test a fresh list
// that orders items by key and has a delete callback that only records the pointer it receives.
// CheckList verifies the structure after changes, while Contents reads out the data pointers from
// head to tail. The record of deleted pointers is global, so it has to be cleared before its
// contents are compared.
struct Item {
    int key;
    // CmpItem ignores this, so items can tie on key; the checks tell them apart by address.
    int id;
};

int CmpItem(void *a, void *b)
{
    // Only the sign matters, and the difference stays within int because the keys here run from 0
    // to 9.
    return static_cast<Item *>(a)->key - static_cast<Item *>(b)->key;
}

std::vector<void *> deleted;
void DelRecord(void *data)
{
    deleted.push_back(data);
}

// Re-checks the links and the count after every change.
void CheckList(const list *l)
{
    uint32_t n = 0;
    const list_node *prev = nullptr;
    for (const list_node *p = l->head; p != nullptr; p = p->next, n++) {
        // A failure returns from this helper only: the tail and count checks are skipped, but the
        // calling test carries on.
        ASSERT_EQ(p->prev, prev);
        prev = p;
    }
    // For an empty list prev is still null, so the tail must be null too.
    EXPECT_EQ(l->tail, prev);
    EXPECT_EQ(n, l->count);
}

std::vector<void *> Contents(const list *l)
{
    std::vector<void *> out;
    for (const list_node *p = l->head; p != nullptr; p = p->next) out.push_back(p->data);
    return out;
}

class List : public ::testing::Test {
protected:
    void SetUp() override
    {
        deleted.clear();
        l = list_new_with_callbacks(CmpItem, DelRecord);
    }
    // Runs after the test body's local items are gone, so DelRecord must not dereference what it
    // is given.
    void TearDown() override { list_free(l); }
    list *l = nullptr;
    Item a{1, 0}, b{2, 0}, c{3, 0}, d{4, 0};
};

TEST_F(List, InsertSortedKeepsOrderAndPutsEqualKeysAfter)
{
    Item k1{1, 0}, k3a{3, 1}, k2{2, 0}, k3b{3, 2}, k0{0, 0};
    for (Item *it : {&k1, &k3a, &k2, &k3b}) {
        EXPECT_NE(list_insert_sorted(l, it), nullptr);
        CheckList(l);
    }
    // Key 2 lands between 1 and 3, and the second 3 goes behind the first, so ties keep insertion
    // order.
    EXPECT_EQ(Contents(l), (std::vector<void *>{&k1, &k2, &k3a, &k3b}));
    list_insert_sorted(l, &k0);  // no node qualifies: the head
    CheckList(l);
    EXPECT_EQ(l->head->data, &k0);
}

TEST(ListNoCompare, InsertSortedWithoutCompareGoesToTheHead)
{
    int x = 0, y = 0;
    list *l = list_new();
    list_append(l, &x);
    list_insert_sorted(l, &y);
    EXPECT_EQ(Contents(l), (std::vector<void *>{&y, &x}));
    CheckList(l);
    list_free(l);
}

TEST_F(List, AppendRefusesNullListOrData)
{
    list_append(l, &a);
    EXPECT_EQ(list_append(l, nullptr), nullptr);
    EXPECT_EQ(list_append(nullptr, &b), nullptr);
    EXPECT_EQ(l->count, 1u);
    CheckList(l);
}

TEST_F(List, RemoveAndDeleteUnlinkAnyPositionOnlyDeleteCallsTheCallback)
{
    // Each removal form at head, middle and tail; the callback runs only for the delete forms.
    struct Case {
        const char *what;
        int pos;  // 0 head, 1 middle, 2 tail
        bool del;
    } cases[] = {{"remove head", 0, false}, {"remove middle", 1, false}, {"remove tail", 2, false},
                 {"delete head", 0, true},  {"delete middle", 1, true},  {"delete tail", 2, true}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.what);
        deleted.clear();
        Item *items[] = {&a, &b, &c};
        for (Item *it : items) list_append(l, it);
        Item *victim = items[cs.pos];
        if (cs.del)
            list_delete_data(l, victim);
        else
            list_remove_data(l, victim);
        CheckList(l);
        EXPECT_EQ(l->count, 2u);
        EXPECT_EQ(list_node_find_data(l->head, victim), nullptr);
        EXPECT_EQ(deleted, cs.del ? std::vector<void *>{victim} : std::vector<void *>{});
        // Detaching the callback lets the two leftover items go unrecorded; the next case needs an
        // empty list for pos to mean head, middle and tail again.
        l->del = nullptr;
        list_delete_all(l);
        l->del = DelRecord;
    }
}

TEST_F(List, RemovingAnAbsentOrNullPointerChangesNothing)
{
    list_append(l, &a);
    list_append(l, &b);
    list_remove_data(l, &c);
    list_delete_data(l, &c);
    list_remove_data(l, nullptr);
    list_delete_data(l, nullptr);
    list_remove_data(nullptr, &a);
    EXPECT_EQ(Contents(l), (std::vector<void *>{&a, &b}));
    EXPECT_TRUE(deleted.empty());
}

TEST_F(List, RemoveNodeUnlinksWithoutTheCallback)
{
    list_append(l, &a);
    list_node *n = list_append(l, &b);
    list_append(l, &c);
    list_remove_node(l, n);
    CheckList(l);
    EXPECT_EQ(Contents(l), (std::vector<void *>{&a, &c}));
    EXPECT_TRUE(deleted.empty());
}

TEST_F(List, DeleteAllCallsTheCallbackOnlyForNonNullData)
{
    list_append(l, &a);
    // Append refuses null data, so the null node gets in through sorted insertion, which goes to
    // the head when there is no compare callback.
    l->cmp = nullptr;
    list_insert_sorted(l, nullptr);  // a NULL-data node at the head
    l->cmp = CmpItem;
    list_append(l, &b);
    list_delete_all(l);
    // Three nodes are deleted but only two calls recorded, in head-to-tail order.
    EXPECT_EQ(deleted, (std::vector<void *>{&a, &b}));
    EXPECT_EQ(l->head, nullptr);
    EXPECT_EQ(l->tail, nullptr);
    EXPECT_EQ(l->count, 0u);
    list_delete_all(nullptr);
    list_free_checked(nullptr);
}

TEST_F(List, FindDataStartsAtTheGivenNode)
{
    list_node *na = list_append(l, &a);
    list_node *nb = list_append(l, &b);
    list_append(l, &c);
    EXPECT_EQ(list_node_find_data(l->head, &b), nb);
    EXPECT_EQ(list_node_find_data(nb, &a), nullptr);  // a is behind the start
    EXPECT_EQ(list_node_find_data(na, &d), nullptr);
    EXPECT_EQ(list_node_find_data(nullptr, &a), nullptr);
}

TEST_F(List, LookupAndDeleteMatchingTakeTheFirstMatchFromTheHead)
{
    // The probe key equals b and b2 under CmpItem but is a separate object, so a hit must return
    // the stored pointer.
    Item b2{2, 2}, key{2, 0}, none{9, 0};
    list_append(l, &a);
    l->cmp = nullptr;
    list_insert_sorted(l, nullptr);  // skipped by the lookups
    l->cmp = CmpItem;
    list_append(l, &b);
    list_append(l, &b2);

    EXPECT_EQ(list_lookup_by_cmp(l, &key), &b);
    EXPECT_EQ(list_lookup_by_cmp(l, &none), nullptr);
    EXPECT_EQ(list_lookup_by_cmp(l, nullptr), nullptr);

    list_delete_matching(l, &key);
    CheckList(l);
    EXPECT_EQ(deleted, std::vector<void *>{&b});
    EXPECT_EQ(list_lookup_by_cmp(l, &key), &b2);
    list_delete_matching(l, &none);
    // Of the four nodes (null, a, b, b2) only b has gone; the unmatched key removes nothing.
    EXPECT_EQ(l->count, 3u);

    l->cmp = nullptr;  // without a compare callback both do nothing
    EXPECT_EQ(list_lookup_by_cmp(l, &key), nullptr);
    list_delete_matching(l, &key);
    EXPECT_EQ(l->count, 3u);
}

}  // namespace
