// Installing command strings into a mode's graph: shared prefixes, groups, flags, privileges,
// module bitmaps, writers and sorting.
#include <gtest/gtest.h>

#include <deque>

#include "tests/support/cli_fixture.h"

using namespace cli_test;

namespace {

// Installs command strings into an empty tree and reads the resulting graph back by walking from
// node text to node text. Many checks compare node pointers rather than texts, because what
// matters is whether two paths end in the same node or in two equal ones. Definitions stay in the
// fixture while the tree points at them, so a node's cmd can be compared with the pointer that
// add() returned. A few tests also parse a line, to show that the graph works for matching as well
// as for inspection.
class Install : public ::testing::Test {
protected:
    void SetUp() override { t = cli_tree_create(); }
    void TearDown() override { cli_tree_free(t); }
    cli_command_def *add(const char *str, cli_mode_id mode = 4, uint8_t priv = 1, uint16_t attr = 0)
    {
        defs.emplace_back(str);
        cli_install_command(t, mode, priv, attr, &defs.back().def);
        return &defs.back().def;
    }
    cli_tree *t = nullptr;
    // A deque keeps its elements in place when it grows at the end, so the def pointers handed to
    // the tree stay valid. A vector would move them on growth and leave the nodes dangling.
    std::deque<def_holder> defs;
};

TEST_F(Install, SharedPrefixCountsCommandsAndKeepsTheLowestPrivilege)
{
    add("show ip", 4, 15);
    add("show ipv6", 4, 1);
    cli_tree_node *show = walk(t, 4, {"show"});
    ASSERT_NE(show, nullptr);
    // Both commands pass through "show", so it counts 2 and drops from privilege 15 to 1. The "ip"
    // node belongs to one command and stays at 15.
    EXPECT_EQ(show->cmd_count, 2u);
    EXPECT_EQ(show->privilege, 1);
    EXPECT_EQ(child_texts(cli_tree_mode_root(t, 4)), std::vector<std::string>{"show"});
    EXPECT_EQ(walk(t, 4, {"show", "ip"})->privilege, 15);
}

TEST_F(Install, GroupsFanOutAndJoin)
{
    add("a (b|c) d");
    cli_tree_node *db = walk(t, 4, {"a", "b", "d"});
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db, walk(t, 4, {"a", "c", "d"}));  // one node under both alternatives
    EXPECT_NE(db->cmd, nullptr);
    EXPECT_TRUE(walk(t, 4, {"a", "b"})->flags & CLI_NODE_IN_GROUP);

    add("x (y|) z");  // an empty alternative makes the group optional
    EXPECT_EQ(walk(t, 4, {"x", "z"}), walk(t, 4, {"x", "y", "z"}));
}

TEST_F(Install, BraceAlternativesFollowEachOtherOnceOnly)
{
    add("a {b|c}");
    cli_tree_node *b = walk(t, 4, {"a", "b"}), *c = walk(t, 4, {"a", "c"});
    ASSERT_TRUE(b && c);
    // The alternatives are children of each other, which makes a cycle b, c, b. The once flag is
    // what keeps a line from going round it.
    EXPECT_EQ(child(b, "c"), c);
    EXPECT_EQ(child(c, "b"), b);
    EXPECT_TRUE(b->flags & CLI_NODE_ONCE);
    EXPECT_TRUE(c->flags & CLI_NODE_ONCE);

    add("r [s|u]");
    EXPECT_TRUE(walk(t, 4, {"r", "s"})->flags & CLI_NODE_REPEAT);
    // Under "s" the "u" is the very node found directly under "r", so repeating needs no copies.
    EXPECT_EQ(walk(t, 4, {"r", "s", "u"}), walk(t, 4, {"r", "u"}));
}

// A node reused from one branch of a group is linked under the other branches too, so no path
// of the command is lost.
TEST_F(Install, ReusedNodeIsLinkedUnderEveryBranch)
{
    // The order of installs matters: "d" exists under "b" before the group comes, so the group
    // reuses it and must still link it under "c".
    cli_command_def *abd = add("a b d");
    cli_command_def *grp = add("a (b|c) d");
    cli_tree_node *d = walk(t, 4, {"a", "b", "d"});
    EXPECT_EQ(walk(t, 4, {"a", "c", "d"}), d);
    EXPECT_EQ(d->cmd, grp);  // the later command records the shared end
    (void)abd;
    EXPECT_EQ(cli_parse(t, 4, 16, "a c d"), CLI_PARSE_OK);
    cli_args_free(t);
}

// When a branch already has an equal child of its own, that path of the group is lost rather
// than giving the branch two equal children.
TEST_F(Install, NeverTwoEqualChildren)
{
    // Here "c" owns a "d" before the group is installed. The group ends in the "d" under "b",
    // which cannot also be linked under "c" without giving "c" two children of the same text.
    cli_command_def *acd = add("a c d");
    add("a b d");
    cli_command_def *grp = add("a (b|c) d");
    for (const char *branch : {"b", "c"}) {
        SCOPED_TRACE(branch);
        EXPECT_EQ(child_texts(walk(t, 4, {"a", branch})), std::vector<std::string>{"d"});
    }
    EXPECT_EQ(walk(t, 4, {"a", "b", "d"})->cmd, grp);
    EXPECT_EQ(walk(t, 4, {"a", "c", "d"})->cmd, acd);  // the group's path through c is lost
    // The line still parses, but through the first command's node.
    EXPECT_EQ(cli_parse(t, 4, 16, "a c d"), CLI_PARSE_OK);

    add("a b d");  // installing again adds nothing
    EXPECT_EQ(child_texts(walk(t, 4, {"a", "b"})).size(), 1u);
    cli_args_free(t);
}

// Linking a reused node must not close a loop through it.
TEST_F(Install, ReuseDoesNotCreateLoops)
{
    // The group can end in "d" or in "b", and the last "c" must follow both. Under "b" a "c"
    // already exists and is reused. Linking that node under "d" as well would give the loop c, d,
    // c.
    add("a (b c d|b) c");
    cli_tree_node *c = walk(t, 4, {"a", "b", "c"});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(child(c, "c"), nullptr);
    EXPECT_EQ(child(walk(t, 4, {"a", "b", "c", "d"}), "c"), nullptr);
}

TEST_F(Install, HiddenFlagSurvivesOnlyWhileEveryCommandIsHidden)
{
    add("debug all", 4, 1, CLI_ATTR_HIDDEN);
    EXPECT_TRUE(walk(t, 4, {"debug"})->flags & CLI_NODE_HIDDEN);
    // The visible command shares "debug" and so clears its flag, while "all" belongs to the hidden
    // command alone and keeps it.
    add("debug none");
    EXPECT_FALSE(walk(t, 4, {"debug"})->flags & CLI_NODE_HIDDEN);
    EXPECT_TRUE(walk(t, 4, {"debug", "all"})->flags & CLI_NODE_HIDDEN);
}

TEST_F(Install, TokensKindsRangesAndHelp)
{
    // One string for each word in order, ended by nullptr. Three strings cover "vlan", the range
    // and NAME, so WORD is left without help.
    static const char *const help[] = {"h-vlan", "h-range", "h-word", nullptr};
    defs.emplace_back("vlan <1-4094> NAME .WORD ? x");
    defs.back().def.help = help;
    cli_install_command(t, 4, 1, 0, &defs.back().def);
    cli_tree_node *vlan = walk(t, 4, {"vlan"});
    cli_tree_node *range = walk(t, 4, {"vlan", "<1-4094>"});
    ASSERT_TRUE(vlan && range);
    EXPECT_STREQ(vlan->help, "h-vlan");
    EXPECT_EQ(range->kind, CLI_TOKEN_RANGE);
    EXPECT_EQ(range->range_min, 1u);
    EXPECT_EQ(range->range_max, 4094u);
    // The leading '.' is not part of the node's text, so the walk asks for "WORD".
    cli_tree_node *word = walk(t, 4, {"vlan", "<1-4094>", "NAME", "WORD"});
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->kind, CLI_TOKEN_WORD);
    EXPECT_EQ(word->help, nullptr);                        // the help array ended
    EXPECT_EQ(child(word, "WORD"), word);                  // '.' repeats
    EXPECT_TRUE(child(word, "x")->flags & CLI_NODE_ONCE);  // after '?'

    // A malformed range still gets its node, with both bounds 0. The doubled "||" is an escape for
    // a single literal pipe, so its node's text is "|".
    add("m <1-99999999999> A.B.C.D/M X:X::X:X || >");  // 11 digits: malformed
    cli_tree_node *bad = walk(t, 4, {"m", "<1-99999999999>"});
    EXPECT_EQ(bad->range_min, 0u);
    EXPECT_EQ(bad->range_max, 0u);
    EXPECT_EQ(child(bad, "A.B.C.D/M")->kind, CLI_TOKEN_IPV4_PREFIX);
    EXPECT_EQ(walk(t, 4, {"m", "<1-99999999999>", "A.B.C.D/M", "X:X::X:X", "|"})->kind,
              CLI_TOKEN_LITERAL_PIPE);
    EXPECT_NE(walk(t, 4, {"m", "<1-99999999999>", "A.B.C.D/M", "X:X::X:X", "|", ">"})->cmd,
              nullptr);
}

TEST_F(Install, MalformedStringsRecordNoCommand)
{
    for (const char *s : {"p | q", "p2 ) q", "p3 (q|r"}) {
        SCOPED_TRACE(s);
        add(s);
    }
    // Nodes made before the error stay in the graph. The missing cmd is what shows that the string
    // was refused.
    EXPECT_EQ(walk(t, 4, {"p"})->cmd, nullptr);
    EXPECT_EQ(walk(t, 4, {"p2"})->cmd, nullptr);
    EXPECT_EQ(walk(t, 4, {"p3", "r"})->cmd, nullptr);
    add("tail \"ignored");  // any other character ends the string
    EXPECT_NE(walk(t, 4, {"tail"})->cmd, nullptr);
}

TEST_F(Install, ModeLimitsAndInternalExecMode)
{
    add("never", 276);
    // Must come before the other installs: a refused mode number leaves the mode table empty, not
    // merely without the command.
    EXPECT_EQ(vector_count(t->modes), 0u);
    // The command lands in mode 4, and the privilege 1 passed here is replaced by the internal
    // one.
    add("internal", CLI_MODE_EXEC_INTERNAL, 1);
    EXPECT_EQ(walk(t, 4, {"internal"})->privilege, CLI_PRIV_INTERNAL);

    defs.emplace_back("dflt");
    cli_install_command_default(t, 5, &defs.back().def);
    EXPECT_EQ(defs.back().def.attr, CLI_ATTR_HIDDEN);
    EXPECT_EQ(walk(t, 5, {"dflt"})->privilege, 1);
    defs.emplace_back("priv");
    cli_install_command_privileged(t, 5, &defs.back().def);
    EXPECT_EQ(walk(t, 5, {"priv"})->privilege, CLI_PRIV_INTERNAL);
}

TEST_F(Install, ModuleBitmapSubModuleAndKey)
{
    defs.emplace_back("logging level");
    cli_module_bitmap bm{};  // modules 46, 56 and 60 (all in word 1)
    // Bit positions within word 1 are the module number less 32, so 46, 56 and 60 become bits 14,
    // 24 and 28. After the install only bit 14 is left there, bits 7 and 18 appear in word 0, and
    // 60 is recorded as the submodule.
    bm.bits[1] = (1u << (46 - 32)) | (1u << (56 - 32)) | (1u << (60 - 32));
    cli_install_command_modules(t, 5, bm, 16, 0, &defs.back().def);
    const cli_command_def &d = defs.back().def;
    EXPECT_EQ(d.submodule, 60);
    EXPECT_EQ(d.key, CLI_COMMAND_KEY);
    EXPECT_EQ(d.modules.bits[0], (1u << 7) | (1u << 18));
    EXPECT_EQ(d.modules.bits[1], 1u << (46 - 32));
    EXPECT_EQ(d.modules.bits[2], 0u);
}

TEST_F(Install, WriterReplacedAndChildrenSorted)
{
    auto w1 = [](cli_context *) { return 1; };
    auto w2 = [](cli_context *) { return 2; };
    cli_config_write_set(t, 5, w1);
    cli_config_write_set(t, 5, w2);
    // The writers ignore their context, so nullptr will do. A result of 2 shows that the second
    // one replaced the first.
    EXPECT_EQ(cli_config_write_get(t, 5)(nullptr), 2);

    add("zeta");
    add("alpha b");
    add("alpha a");
    add("Mid");
    cli_tree_sort(t);
    // Upper case sorts before lower case, so "Mid" precedes "alpha". The sort also goes below the
    // root: "alpha b" was installed before "alpha a".
    EXPECT_EQ(child_texts(cli_tree_mode_root(t, 4)),
              (std::vector<std::string>{"Mid", "alpha", "zeta"}));
    EXPECT_EQ(child_texts(walk(t, 4, {"alpha"})), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
