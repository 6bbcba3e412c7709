// Prefix lists of the library: the VR's masters and their order of finishing, deletion from a
// master's chain, and the golden running-configuration texts of both families, which only the
// configuration daemon prints.
#include "lib/filter/prefix_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/module.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/vr_fixture.h"

namespace {

// The IPv4 parser takes the narrower prefix_ipv4, laid over the start of a prefix, hence the cast.
// The record is zeroed first, so the part the parser does not reach holds no leftovers.
prefix v4(const char *text)
{
    prefix p{};
    EXPECT_EQ(prefix_ipv4_parse(text, reinterpret_cast<prefix_ipv4 *>(&p)), 1) << text;
    return p;
}

prefix v6(const char *text)
{
    prefix p{};
    EXPECT_EQ(prefix_ipv6_parse(text, &p), 1) << text;
    return p;
}

// Returns the names from head to tail and checks that the walk over prev from the tail agrees, so
// that a deletion which mends one direction alone is caught.
std::vector<std::string> names(const prefix_master *m)
{
    std::vector<std::string> n, back;
    for (const prefix_list *l = m->head; l != nullptr; l = l->next) n.push_back(l->name);
    for (const prefix_list *l = m->tail; l != nullptr; l = l->prev)
        back.insert(back.begin(), l->name);
    EXPECT_EQ(n, back);
    return n;
}

// The fixture runs as the configuration daemon, because the writers print nothing under other
// modules tried here. The helper render calls the renderer directly on v, while write goes through
// the session and expects the writer to return 0.
class PrefixList : public cli_test::vr_fixture {
protected:
    PrefixList() : vr_fixture("cfgm", MODULE_ID_CFGM) {}

    // The count covers description and entry lines. The line that switches sequence numbers off is
    // not counted, so a text can be present with a count of 0.
    std::string render(int afi, int *count)
    {
        cfgbuf *buf = cfgbuf_new(nullptr);
        *count = prefix_list_config_render(v, afi, buf);
        std::string text;
        cfgbuf_flush(buf, cli_test::capture_out, &text);
        cfgbuf_destroy(buf);
        return text;
    }
    std::string write(cli_config_write_fn writer)
    {
        out.clear();
        EXPECT_EQ(writer(&ctx), 0);
        return out;
    }
};

TEST_F(PrefixList, VrHasThreeMastersWithSequenceNumbersOn)
{
    for (prefix_master *m : {v->prefix_ipv4, v->prefix_ipv6, v->prefix_orf}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->seqnum, 1u);
        EXPECT_EQ(m->head, nullptr);
    }
}

// vr_delete finishes the prefix masters (every list deleted through the master's hook) while
// the access-list masters still stand.
vr *g_finishing = nullptr;
std::vector<std::string> g_deleted;
// The delete hook takes no argument, so the VR being deleted reaches it through g_finishing, which
// must be set before vr_delete.
void note_delete()
{
    g_deleted.push_back(g_finishing->access_ipv4 != nullptr ? "access-up" : "access-gone");
}

TEST_F(PrefixList, VrDeleteFinishesPrefixListsBeforeAccessLists)
{
    vr *other = vr_get_or_create(g, 3);
    ASSERT_NE(other, nullptr);
    // Each of the three masters gets one list with an entry and one without, so the hook must run
    // 3 x 2 = 6 times.
    for (prefix_master *m : {other->prefix_ipv4, other->prefix_ipv6, other->prefix_orf}) {
        m->delete_hook = note_delete;
        prefix p = v4("10.0.0.0/8");
        prefix_list_entry_add(prefix_list_add(m, "a", "first"), 5, PREFIX_ACTION_PERMIT, &p, 0, 0,
                              0, false);
        prefix_list_add(m, "b", nullptr);
    }
    g_finishing = other;
    g_deleted.clear();
    vr_delete(other);
    EXPECT_EQ(g_deleted, std::vector<std::string>(6, "access-up"));
    EXPECT_EQ(vr_lookup_by_id(g, 3), nullptr);
}

TEST_F(PrefixList, DeleteUnlinksFromAnyPlaceAndCallsTheHookOnce)
{
    // The hook is a plain function pointer, and a lambda converts to one when it captures nothing.
    // A static local can be used without a capture; it is reset so that a repeated run starts from
    // 0.
    static int hooks;
    hooks = 0;
    prefix_master *m = v->prefix_ipv4;
    m->delete_hook = [] { hooks++; };
    prefix p = v4("192.168.0.0/16");
    for (const char *n : {"a", "b", "c", "d"}) {
        prefix_list *l = prefix_list_add(m, n, "text");
        prefix_list_entry_add(l, 10, PREFIX_ACTION_DENY, &p, 0, 0, 0, false);
        // The last argument marks an entry that matches any prefix, so no prefix is passed.
        prefix_list_entry_add(l, 20, PREFIX_ACTION_PERMIT, nullptr, 0, 0, 0, true);
        EXPECT_EQ(l->count, 2u);
    }
    struct {
        const char *name;
        std::vector<std::string> left;
    } steps[] = {
        {"b", {"a", "c", "d"}},  // middle
        {"a", {"c", "d"}},       // head
        {"d", {"c"}},            // tail
        {"c", {}},               // the only one
    };
    int want_hooks = 0;
    for (const auto &s : steps) {
        prefix_list *l = m->head;
        while (l != nullptr && std::string(l->name) != s.name) l = l->next;
        ASSERT_NE(l, nullptr) << s.name;
        // The master remembers a list in recent. Pointing it at the list about to go checks that
        // deletion clears it; otherwise it would point to freed memory.
        m->recent = l;
        prefix_list_delete(l);
        EXPECT_EQ(names(m), s.left) << s.name;
        EXPECT_EQ(m->recent, nullptr) << s.name;
        EXPECT_EQ(hooks, ++want_hooks) << s.name;
    }
    EXPECT_EQ(m->head, nullptr);
    EXPECT_EQ(m->tail, nullptr);
}

TEST_F(PrefixList, RenderGoldenTexts)
{
    // Each case fills a new VR through its function and gives the exact text and count expected
    // from the renderer.
    struct Case {
        const char *what;
        int afi;
        std::function<void(vr *)> fill;
        const char *text;
        int count;
    };
    const Case cases[] = {
        {"deny with ge and le, sequence numbers on", PREFIX_AFI_IPV4,
         [](vr *x) {
             prefix p = v4("10.0.0.0/8");
             // The three numbers after the prefix are ge, le and eq, and 0 means not set: 16, 24,
             // 0 is written as "ge 16 le 24".
             prefix_list_entry_add(prefix_list_add(x->prefix_ipv4, "CORE", nullptr), 5,
                                   PREFIX_ACTION_DENY, &p, 16, 24, 0, false);
         },
         "ip prefix-list CORE seq 5 deny 10.0.0.0/8 ge 16 le 24\n", 1},
        {"sequence numbers off", PREFIX_AFI_IPV4,
         [](vr *x) {
             // The entry still holds number 5; the switch merely leaves it out of the text and
             // adds the leading "no" line.
             x->prefix_ipv4->seqnum = 0;
             prefix p = v4("10.0.0.0/8");
             prefix_list_entry_add(prefix_list_add(x->prefix_ipv4, "CORE", nullptr), 5,
                                   PREFIX_ACTION_DENY, &p, 16, 24, 0, false);
         },
         "no ip prefix-list sequence-number\n!\nip prefix-list CORE deny 10.0.0.0/8 ge 16 le 24\n",
         1},
        {"any ignores ge, le and eq", PREFIX_AFI_IPV4,
         [](vr *x) {
             prefix p = v4("10.0.0.0/8");
             prefix_list_entry_add(prefix_list_add(x->prefix_ipv4, "ALL", nullptr), 10,
                                   PREFIX_ACTION_PERMIT, &p, 16, 24, 20, true);
         },
         "ip prefix-list ALL seq 10 permit any\n", 1},
        {"eq, an unknown action, entries in sequence order", PREFIX_AFI_IPV4,
         [](vr *x) {
             prefix_list *l = prefix_list_add(x->prefix_ipv4, "E", nullptr);
             prefix a = v4("172.16.0.0/12"), b = v4("192.168.1.0/24");
             // Action 7 is neither permit nor deny and is written as an empty word, which explains
             // the two blanks after "seq 30". The entry goes in before number 15 yet must be
             // written after it.
             prefix_list_entry_add(l, 30, 7, &a, 0, 0, 0, false);
             prefix_list_entry_add(l, 15, PREFIX_ACTION_PERMIT, &b, 0, 0, 28, false);
         },
         "ip prefix-list E seq 15 permit 192.168.1.0/24 eq 28\n"
         "ip prefix-list E seq 30  172.16.0.0/12\n",
         2},
        {"IPv6 with descriptions, lists in master order", PREFIX_AFI_IPV6,
         [](vr *x) {
             prefix p = v6("2001:db8::/32");
             prefix_list_entry_add(prefix_list_add(x->prefix_ipv6, "V6", "core links"), 10,
                                   PREFIX_ACTION_PERMIT, &p, 0, 0, 64, false);
             // This list has no entry, so its description line is all that is written. It comes
             // after V6, the order in which the lists were added, not the order of their names.
             prefix_list_add(x->prefix_ipv6, "EMPTY", "nothing yet");
             // The IPv4 master is not written with the IPv6 one.
             prefix q = v4("10.0.0.0/8");
             prefix_list_entry_add(prefix_list_add(x->prefix_ipv4, "V4", nullptr), 5,
                                   PREFIX_ACTION_DENY, &q, 0, 0, 0, false);
         },
         "ipv6 prefix-list V6 description core links\n"
         "ipv6 prefix-list V6 seq 10 permit 2001:db8::/32 eq 64\n"
         "ipv6 prefix-list EMPTY description nothing yet\n",
         3},
        {"IPv6 sequence numbers off, no list", PREFIX_AFI_IPV6,
         [](vr *x) { x->prefix_ipv6->seqnum = 0; }, "no ipv6 prefix-list sequence-number\n!\n", 0},
    };
    for (const Case &c : cases) {
        // A new VR for each case keeps settings such as seqnum 0 from reaching the next one. The
        // id can be used again because the VR is deleted at the end of the round.
        vr *x = vr_get_or_create(g, 5);
        ASSERT_NE(x, nullptr);
        c.fill(x);
        // The helper render reads v, so the new VR takes its place for the call while x holds the
        // fixture's own. The second swap must come before vr_delete, or the fixture's VR would be
        // deleted. The checks in between are not fatal, because an early return would leave v
        // exchanged.
        std::swap(v, x);
        // Starts at -1 so that a count the renderer failed to set is not taken for the expected 0
        // of the last case.
        int count = -1;
        EXPECT_EQ(render(c.afi, &count), c.text) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        std::swap(v, x);
        vr_delete(x);
    }
}

TEST_F(PrefixList, WritersPrintOnlyInTheConfigurationDaemon)
{
    prefix p = v4("10.0.0.0/8"), q = v6("2001:db8::/48");
    prefix_list_entry_add(prefix_list_add(v->prefix_ipv4, "A", nullptr), 5, PREFIX_ACTION_DENY, &p,
                          0, 0, 0, false);
    prefix_list_entry_add(prefix_list_add(v->prefix_ipv6, "B", nullptr), 5, PREFIX_ACTION_PERMIT,
                          &q, 0, 0, 0, false);

    // A stale buffer of the session is reset before the lines are written.
    ctx.cfgbuf = cfgbuf_new(nullptr);
    cfgbuf_printf(ctx.cfgbuf, "stale line\n");
    // The writer adds the closing "!" that the renderer's own text does not have.
    EXPECT_EQ(write(prefix_list_config_write_ipv4), "ip prefix-list A seq 5 deny 10.0.0.0/8\n!\n");
    EXPECT_EQ(write(prefix_list_config_write_ipv6),
              "ipv6 prefix-list B seq 5 permit 2001:db8::/48\n!\n");
    // The test made this buffer, so it destroys it and clears the pointer before the session is
    // used again.
    cfgbuf_destroy(ctx.cfgbuf);
    ctx.cfgbuf = nullptr;

    // Both lists are still there, so the empty text comes from the module id alone. The writers
    // return 0 here too.
    for (module_id id : {MODULE_ID_SYSM, MODULE_ID_MCDB}) {
        g->module_id = id;
        EXPECT_EQ(write(prefix_list_config_write_ipv4), "") << id;
        EXPECT_EQ(write(prefix_list_config_write_ipv6), "") << id;
    }

    // Nothing to write: no closing "!".
    g->module_id = MODULE_ID_CFGM;
    // The head is list A, the one IPv4 list, so the master is empty afterwards.
    prefix_list_delete(v->prefix_ipv4->head);
    EXPECT_EQ(write(prefix_list_config_write_ipv4), "");

    // Each family is installed under a mode of its own, so swapped writers would be noticed.
    prefix_list_config_writers_install(g->ctree);
    EXPECT_EQ(cli_config_write_get(g->ctree, CLI_MODE_PREFIX_LIST_IPV4),
              prefix_list_config_write_ipv4);
    EXPECT_EQ(cli_config_write_get(g->ctree, CLI_MODE_PREFIX_LIST_IPV6),
              prefix_list_config_write_ipv6);
}

}  // namespace
