// Interface-range expansion: the element syntax, its messages, macros and the merge.
#include <cstdarg>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_range.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/lib_printf.h"
#include "tests/support/link_fixture.h"

namespace {

// Feeds range texts to cli_interface_range_expand and compares the resulting list, written back as
// text by ranges(), with the expected one, along with the sub-mode object and the message. The
// fixture runs as a module that creates missing interfaces; the last test switches module_id to
// the one that merely checks that they exist. The range list stays in the context between calls,
// so a successful expansion has to replace the previous one, and TearDown frees the last list and
// the macros.
class RangeExpand : public LinkCliTest {
protected:
    RangeExpand() : LinkCliTest(MODULE_ID_MCDB) {}
    void TearDown() override
    {
        list_free_checked(ctx.if_range);
        ctx.if_range = nullptr;
        free_range_macros();
        LinkCliTest::TearDown();
    }
    int expand(const char *text)
    {
        printed.clear();
        return cli_interface_range_expand(&ctx, text);
    }
    // "ge1-3 po2" for the context's list.
    std::string ranges() const
    {
        std::string out;
        if (ctx.if_range == nullptr) return "(none)";
        for (list_node *n = ctx.if_range->head; n != nullptr; n = n->next) {
            auto *r = static_cast<ifmd_range_macro_member *>(n->data);
            if (!out.empty()) out += ' ';
            out += r->prefix + std::to_string(r->first);
            // A range of one number is written without a dash, so ge7 to ge7 reads "ge7".
            if (r->last != r->first) out += '-' + std::to_string(r->last);
        }
        return out;
    }
    void add_macro(const char *name, std::initializer_list<ifmd_range_macro_member> members)
    {
        // The macro list is made on first use; its callback frees the macro records.
        if (g->range_macros == nullptr)
            g->range_macros = list_new_with_callbacks(nullptr, [](void *p) { free(p); });
        auto *m = static_cast<ifmd_range_macro *>(mfh_calloc(sizeof(ifmd_range_macro)));
        snprintf(m->name, sizeof m->name, "%s", name);
        m->members = cli_range_list_new();
        for (const auto &member : members) {
            // The list keeps pointers, and the initializer list is gone after the call, so each
            // member gets a heap copy.
            auto *copy = static_cast<ifmd_range_macro_member *>(mfh_calloc(sizeof member));
            *copy = member;
            list_append(m->members, copy);
        }
        list_append(g->range_macros, m);
    }
};

TEST_F(RangeExpand, AcceptedTextsGiveMergedRanges)
{
    // Overlapping and adjacent ranges merge: 1-3 with 2-5 gives 1-5, and 1-3 with 4 gives 1-4, but
    // 7 stays apart from 1-5 because 6 is missing. Reversed bounds are swapped. Ranges that do not
    // merge keep the order they were typed in, and the sub-mode object is the highest interface of
    // the last one.
    const struct {
        const char *text;
        const char *ranges;
        const char *last;  // the sub-mode object
    } cases[] = {
        {"ge1-3", "ge1-3", "ge3"},
        {"ge3-1", "ge1-3", "ge3"},
        {"ge1-3,ge2-5,ge7", "ge1-5 ge7", "ge7"},
        {"ge1-3,ge4", "ge1-4", "ge4"},
        {"ge5,ge1-2,po1", "ge5 ge1-2 po1", "po1"},  // ge5 does not touch 1-2
        {"vlan0.10-12", "vlan0.10-12", "vlan0.12"},
        {"ge1--3", "ge1-3", "ge3"},
        {"ge65534-65535", "ge65534-65535", "ge65535"},
    };
    for (const auto &c : cases) {
        // Cleared so that the flag seen after the call was set by this expansion and not by the
        // case before.
        ctx.if_range_flag = 0;
        EXPECT_EQ(expand(c.text), 0) << c.text << ": " << printed;
        EXPECT_EQ(ranges(), c.ranges) << c.text;
        EXPECT_EQ(ctx.if_range_flag, 1u) << c.text;
        ASSERT_NE(ctx.submode_obj, nullptr);
        EXPECT_STREQ(static_cast<interface *>(ctx.submode_obj)->name, c.last) << c.text;
        EXPECT_EQ(printed, "");
    }
    // Outside the interface daemon the interfaces are created.
    EXPECT_NE(if_lookup_by_name(&g->ifm, "ge2"), nullptr);
}

TEST_F(RangeExpand, RefusedTextsPrintTheirMessage)
{
    // The length limit applies to complete names at both ends of a range. "gigabitethernet1" has
    // 16 characters and is already refused; "abcdefghijklmn9" has 15 and would fit, but the other
    // end, "abcdefghijklmn100", has 17. Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a
    // different interface. An element lacking a prefix or a first number counts as an unknown
    // interface.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "% String is invalid\n"},
        {",,", "% String is invalid\n"},
        {"---", "% String is invalid\n"},
        {"ge1-3,", "% Invalid range\n"},
        {"ge1-3a", "% Invalid range\n"},
        {"ge1-3-5", "% Invalid range\n"},
        {"ge70000,ge1", "% Invalid range\n"},  // never truncated to ge4464
        {"ge1-70000", "% Invalid range\n"},
        {"ge1,ge70000-70001", "% Invalid range\n"},
        {"gigabitethernet1-2", "% One of interfaces is over 16 characters\n"},
        {"ge1-12345678901234567", "% One of interfaces is over 16 characters\n"},
        {"abcdefghijklmn9-100", "% One of interfaces is over 16 characters\n"},
        {"abcdefghijklmnopq", "% One of interfaces is over 16 characters\n"},
        {"1-3", "% No such interface\n"},
        {"ge-3", "% No such interface\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(c.text), 1) << c.text;
        EXPECT_EQ(printed, c.message) << c.text;
        EXPECT_EQ(ctx.if_range, nullptr) << c.text;
    }
}

TEST_F(RangeExpand, SingleNameIsLeftToTheCaller)
{
    // Success does not imply a list: for a single name the result is 0, yet no range is set and no
    // interface is created. A caller has to look at if_range or the flag to tell the two apart.
    EXPECT_EQ(expand("ge1"), 0);
    EXPECT_EQ(ctx.if_range, nullptr);
    EXPECT_EQ(ctx.if_range_flag, 0u);
    EXPECT_EQ(if_lookup_by_name(&g->ifm, "ge1"), nullptr);
}

TEST_F(RangeExpand, MacrosStandAlone)
{
    // Members are given as first, last, prefix. The sub-mode object comes from the last member,
    // hence po4.
    add_macro("m1", {{1, 2, "ge"}, {4, 4, "po"}});
    EXPECT_EQ(expand("m1"), 0);
    EXPECT_EQ(ranges(), "ge1-2 po4");
    EXPECT_EQ(ctx.if_range_flag, 1u);
    EXPECT_STREQ(static_cast<interface *>(ctx.submode_obj)->name, "po4");

    EXPECT_EQ(expand("m1,"), 1);
    EXPECT_EQ(printed, "% Invalid range\n");
    EXPECT_EQ(expand("m1-"), 1);
    EXPECT_EQ(printed, "% Invalid range\n");
    EXPECT_EQ(expand("m1,ge2"), 1);
    EXPECT_EQ(printed, "% Either range of interfaces or single macro allowed\n");
}

TEST_F(RangeExpand, InterfaceDaemonOnlyChecks)
{
    // Under this module id, missing interfaces are an error. ge1 and ge3 exist and ge2 does not,
    // so ge1-3 and the macro fail in the middle.
    g->module_id = MODULE_ID_IFMD;
    if_get_by_name(&g->ifm, "ge1");
    if_get_by_name(&g->ifm, "ge3");
    add_macro("m2", {{1, 2, "ge"}});
    // The message depends on which interface is missing: if it is the first one, as in "ge9,ge1",
    // the text is "No such interface"; if a later one, the text speaks of the range.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"ge1-3", "% One or more interface in range does not exist\n"},
        {"ge9,ge1", "% No such interface\n"},
        {"ge1,ge9", "% One or more interface in range does not exist\n"},
        {"m2", "% One or more interface in range does not exist\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(c.text), 1) << c.text;
        EXPECT_EQ(printed, c.message) << c.text;
    }
    EXPECT_EQ(if_lookup_by_name(&g->ifm, "ge2"), nullptr);
    EXPECT_EQ(expand("ge1,ge3"), 0);
    EXPECT_EQ(ranges(), "ge1 ge3");
}

}  // namespace
