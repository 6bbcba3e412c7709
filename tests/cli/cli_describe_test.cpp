// The matcher's help of a line being typed (full help after a blank, partial help of an
// unfinished word), the command that hands it to the shell, and the default commands of every
// mode.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/cli_fixture.h"

using namespace cli_test;

namespace {

const char *const kShowIpHelp[] = {"Show", "IP", "Address", "Details", nullptr};

class Describe : public ::testing::Test {
protected:
    void SetUp() override
    {
        t = cli_tree_create();
        cli_install_default_commands(t, 4);
        cli_install_default_commands(t, 7);
        add("show ip (A.B.C.D|) detail", 7, 1, 0, kShowIpHelp);
        add("show ipv6", 7);
        add("show running-config", 7, 15);
        add("debug x", 7, 1, CLI_ATTR_HIDDEN);
        add("{a|b} c", 7);
        cli_tree_sort(t);
    }
    void TearDown() override
    {
        cli_args_free(t);
        cli_tree_free(t);
    }
    void add(const char *str, cli_mode_id mode, uint8_t priv = 1, uint16_t attr = 0,
             const char *const *help = nullptr)
    {
        defs.emplace_back(str);
        defs.back().def.help = help;
        cli_install_command(t, mode, priv, attr, &defs.back().def);
    }
    // The texts of the words offered, space-separated, after "code can_end:".
    std::string describe(cli_mode_id mode, const char *line, uint8_t priv = 1)
    {
        vector *out = vector_init(4);
        int can_end = -1;
        int code = cli_describe(t, mode, priv, line, out, &can_end);
        std::string s = std::to_string(code) + " " + std::to_string(can_end) + ":";
        for (uint32_t i = 0; i < vector_active(out); i++)
            s += std::string(" ") + static_cast<cli_tree_node *>(vector_slot_get(out, i))->text;
        vector_free(out);
        return s;
    }
    cli_tree *t = nullptr;
    std::deque<def_holder> defs;
};

TEST_F(Describe, FullAndPartialHelp)
{
    struct {
        cli_mode_id mode;
        const char *line;
        uint8_t priv;
        const char *want;
    } cases[] = {
        // Full help at the start: hidden "debug", "quit" and "end" are left out.
        {7, "", 1, "3 0: a b exit help show"},
        {7, "  ", 1, "3 0: a b exit help show"},
        {7, "show ", 1, "1 0: cli ip ipv6 list"},
        {7, "show ", 15, "1 0: cli ip ipv6 list running-config"},
        // Partial help: every word the unfinished one may become; ties make the line ambiguous.
        {7, "sh i", 1, "4 0: ip ipv6"},
        {7, "show ip", 1, "1 0: ip ipv6"},
        {7, "show ip ", 1, "1 0: A.B.C.D detail"},
        {7, "show ip 10.1.2", 1, "5 0: A.B.C.D"},
        {7, "SHOW IP 10.1.2.3 ", 1, "1 0: detail"},
        {7, "show ip 10.1.2.3 detail", 1, "0 0: detail"},
        {7, "show ip 10.1.2.3 detail ", 1, "0 1:"},
        {7, "show ipv6 ", 1, "0 1:"},
        // Once-only alternatives: a used one is not offered again.
        {7, "a ", 1, "1 0: b c"},
        {7, "a b ", 1, "1 0: c"},
        // A hidden keyword is matched only in full and never offered.
        {7, "deb", 1, "5 0:"},
        {7, "debug ", 1, "1 0:"},
        {7, "debug x ", 1, "0 1:"},
        // A word that matches nothing before the end: no help at all.
        {7, "show x ", 1, "5 0:"},
        {7, "show x y", 1, "5 0:"},
        {7, "zzz", 1, "5 0:"},
        {7, "! x", 1, "8 0:"},
        {7, "# x", 1, "3 0:"},
        {99, "", 1, "6 0:"},
    };
    for (const auto &c : cases) EXPECT_EQ(describe(c.mode, c.line, c.priv), c.want) << c.line;
    // The help string of each word comes with its node.
    vector *out = vector_init(4);
    int can_end = 0;
    cli_describe(t, 7, 1, "show ip ", out, &can_end);
    ASSERT_EQ(vector_active(out), 2u);
    EXPECT_STREQ(static_cast<cli_tree_node *>(vector_slot_get(out, 0))->help, "Address");
    EXPECT_STREQ(static_cast<cli_tree_node *>(vector_slot_get(out, 1))->help, "Details");
    vector_free(out);
}

TEST_F(Describe, ShowCommandAnswersWithoutDisturbingItsOwnArguments)
{
    cli_describe_command_install(t);
    cli_tree_sort(t);
    std::string out;
    cli_context ctx{};
    ctx.tree = t;
    ctx.out = capture_out;
    ctx.out_arg = &out;
    ctx.privilege = 16;
    struct {
        const char *line;
        const char *want;
    } cases[] = {
        {"show cli describe 7 .show ip ",
         "parse 1\nword 18 A.B.C.D\tAddress\nword 14 detail\tDetails\n"},
        {"show cli describe 7 .show ipv6 ", "parse 0\ncr\n"},
        {"show cli describe 7 .  sh  ipv", "parse 0\nword 14 ipv6\t\n"},
        {"show cli describe 99 .", "parse 6\n"},
        {"show cli describe 7 x", "% Invalid input\n"},
    };
    for (const auto &c : cases) {
        out.clear();
        ASSERT_EQ(cli_parse(t, 4, 16, c.line), CLI_PARSE_OK) << c.line;
        std::vector<std::string> before = args(t);
        cli_execute(t, &ctx);
        EXPECT_EQ(out, c.want) << c.line;
        EXPECT_EQ(args(t), before) << c.line;
        cli_args_free(t);
    }
    // Hidden: a session at privilege 1 neither runs nor sees it.
    EXPECT_EQ(cli_parse(t, 4, 1, "show cli describe 7 .x"), CLI_PARSE_NO_MATCH);
    cli_args_free(t);
}

TEST_F(Describe, DefaultCommandsReachEveryModeOnce)
{
    add("description LINE", 16);
    add("write memory", 0);
    add("include LINE", CLI_MODE_MODIFIER);
    cli_install_default_commands_all(t);
    cli_install_default_commands_all(t);  // a second call adds nothing
    for (cli_mode_id mode : {0u, 4u, 7u, 16u}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(walk(t, mode, {"exit"}), nullptr);
        EXPECT_EQ(walk(t, mode, {"exit"})->cmd_count, 1u);
        EXPECT_EQ(walk(t, mode, {"help"})->cmd_count, 1u);
        EXPECT_EQ(cli_parse(t, mode, 1, "exit"), CLI_PARSE_OK);
        EXPECT_EQ(cli_parse(t, mode, 1, "end"), mode == 4 ? CLI_PARSE_NO_MATCH : CLI_PARSE_OK);
    }
    EXPECT_EQ(walk(t, CLI_MODE_MODIFIER, {"exit"}), nullptr);
    EXPECT_EQ(cli_tree_mode_root(t, 5), nullptr);  // a mode without commands stays without
    cli_args_free(t);
}

}  // namespace
