// The commands of every mode: help text, command lists, the tree printout, and leaving modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/ds/list.h"
#include "tests/support/cli_fixture.h"

using namespace cli_test;

namespace {

// Installs the default commands in a fresh tree, runs typed lines through parser and executor, and
// checks the output and the context afterwards. run() sets mode and privilege and clears the
// captured output before parsing, so what out holds belongs to the latest line. Extra commands
// come in through add(), followed by a sort before the listings are compared. The mode tests
// follow exit, quit and end through the context's mode, sub-mode object, range list and session
// state.
class Builtin : public ::testing::Test {
protected:
    void SetUp() override
    {
        t = cli_tree_create();
        ctx.tree = t;
        ctx.out = capture_out;
        ctx.out_arg = &out;
        ctx.privilege = 1;
    }
    void TearDown() override
    {
        // A failed parse makes run() return before it frees the arguments, so they are released
        // here, before the tree.
        cli_args_free(t);
        cli_tree_free(t);
        // The hook is global; left set, it would still count releases in later tests.
        cli_config_owner_release_hook = nullptr;
    }
    // Parses line in mode and runs it in ctx; returns the handler's result (-100: no match).
    int run(cli_mode_id mode, const char *line, uint8_t priv = 1)
    {
        out.clear();
        ctx.mode = mode;
        ctx.privilege = priv;
        int rc = cli_parse(t, mode, priv, line);
        // Parse failures are moved below -100 to keep them apart from handler results such as 0 or
        // 1.
        if (rc != CLI_PARSE_OK) return -100 - rc;
        rc = cli_execute(t, &ctx);
        cli_args_free(t);
        return rc;
    }
    void add(const char *str, cli_mode_id mode, uint8_t priv = 1, uint16_t attr = 0)
    {
        // The tree is given a pointer into defs. A deque leaves its elements in place when it
        // grows at the end, where a vector could move them. As a fixture member it also outlives
        // the tree freed in TearDown.
        defs.emplace_back(str);
        cli_install_command(t, mode, priv, attr, &defs.back().def);
    }
    cli_tree *t = nullptr;
    cli_context ctx{};
    std::string out;
    std::deque<def_holder> defs;
};

TEST_F(Builtin, HelpText)
{
    cli_install_default_commands(t, 4);
    EXPECT_EQ(run(4, "help"), 0);
    EXPECT_EQ(out,
              " CLI provides advanced help feature.  When you need help,\n"
              "anytime at the command line please press '?'.\n\n"
              "If nothing matches, the help list will be empty and you must backup\n"
              "until entering a '?' shows the available options.\n"
              "Two styles of help are provided:\n"
              "1. Full help is available when you are ready to enter a\n"
              "   command argument (e.g. 'show ?') and describes each possible\n"
              "   argument.\n"
              "2. Partial help is provided when an abbreviated argument is entered\n"
              "   and you want to know what arguments match the input\n"
              "   (e.g. 'show ve?'.)\n\n");
}

TEST_F(Builtin, ShowCliAndShowListInExecMode)
{
    cli_install_default_commands(t, 4);
    add("show ip (A.B.C.D|) detail", 4);
    add("show running-config", 4, 15);
    cli_tree_sort(t);
    // The empty alternative in (A.B.C.D|) makes the address optional, so "detail" appears twice:
    // below the address and directly below "ip". "show running-config" needs privilege 15 and is
    // absent at the default 1.
    EXPECT_EQ(run(4, "show cli"), 0);
    EXPECT_EQ(out,
              "Exec mode:\n"
              "+-exit [exit]\n"
              "+-help [help]\n"
              "+-quit [quit]\n"
              "+-show\n"
              "  +-cli [show cli]\n"
              "  +-ip\n"
              "    +-A.B.C.D\n"
              "      +-detail [show ip (A.B.C.D|) detail]\n"
              "    +-detail [show ip (A.B.C.D|) detail]\n"
              "  +-list [show list]\n");
    EXPECT_EQ(run(4, "show list"), 0);
    EXPECT_EQ(out,  // the group's command once, along its first alternative
              "  exit\n"
              "  help\n"
              "  quit\n"
              "  show cli\n"
              "  show ip (A.B.C.D|) detail\n"
              "  show list\n");
    // A privileged session sees the privileged command.
    EXPECT_EQ(run(4, "show list", 15), 0);
    EXPECT_NE(out.find("  show running-config\n"), std::string::npos);
    EXPECT_EQ(run(4, "show cli", 15), 0);
    EXPECT_NE(out.find("  +-running-config [show running-config]\n"), std::string::npos);
}

TEST_F(Builtin, HiddenCommandsAndUnnamedModes)
{
    // Mode 7 has no name, so the heading of the tree is just " mode:".
    cli_install_default_commands(t, 7);
    add("debug x", 7, 1, CLI_ATTR_HIDDEN);
    add("{a|b} c", 7);
    cli_tree_sort(t);
    EXPECT_EQ(run(7, "show list"), 0);  // quit, end and debug hidden; {a|b} not descended
    EXPECT_EQ(out, "  exit\n  help\n  show cli\n  show list\n");
    // Unlike the list, the tree printout includes hidden commands, here debug, end and quit. For
    // {a|b} it shows the alternatives but not the "c" behind them.
    EXPECT_EQ(run(7, "show cli"), 0);
    EXPECT_EQ(out,
              " mode:\n"
              "+-a\n"
              "+-b\n"
              "+-debug\n"
              "  +-x [debug x]\n"
              "+-end [end]\n"
              "+-exit [exit]\n"
              "+-help [help]\n"
              "+-quit [quit]\n"
              "+-show\n"
              "  +-cli [show cli]\n"
              "  +-list [show list]\n");
    EXPECT_EQ(run(7, "qui"), -100 - CLI_PARSE_NO_MATCH);  // hidden: no abbreviation
}

int releases = 0;
void count_release(cli_context *)
{
    releases++;
}

// Lets the range list free its malloc'ed entry when leaving the mode drops the list.
void free_entry(void *p)
{
    std::free(p);
}

TEST_F(Builtin, ExitQuitAndEndLeaveModes)
{
    // Pairs of a mode and the one that exit or quit leads to. Leaving goes one level at a time:
    // 106 goes to 16, 16 to 5, and 5 to 4.
    struct {
        cli_mode_id from, to;
    } cases[] = {{105, 104}, {16, 5},    {5, 4},     {13, 12},   {38, 37},
                 {84, 83},   {106, 16},  {224, 16},  {108, 107}, {121, 120},
                 {140, 48},  {167, 127}, {270, 269}, {10, 5},    {200, 5}};
    for (const auto &c : cases) cli_install_default_commands(t, c.from);
    // Mode 4 starts none of the pairs, so its commands are installed separately for the "exit" and
    // "quit" runs further down.
    cli_install_default_commands(t, 4);
    cli_config_owner_release_hook = count_release;
    int iface = 0;
    for (const auto &c : cases) {
        for (const char *cmd : {"exit", "quit"}) {
            SCOPED_TRACE(std::to_string(c.from) + " " + cmd);
            releases = 0;
            ctx.submode_obj = &iface;
            // A new list for each run, since leaving the mode has to free it and clear the pointer
            // and flag.
            ctx.if_range = list_new_with_callbacks(nullptr, free_entry);
            list_append(ctx.if_range, std::malloc(8));
            ctx.if_range_flag = 1;
            EXPECT_EQ(run(c.from, cmd), 0);
            EXPECT_EQ(ctx.mode, c.to);
            EXPECT_EQ(ctx.if_range, nullptr);
            EXPECT_EQ(ctx.if_range_flag, 0u);
            // exit and quit call the release hook only when the mode being left is 5; going from
            // 16 to 5 does not call it.
            EXPECT_EQ(releases, c.from == 5 ? 1 : 0);
            // The sub-mode object is dropped on arrival in 4 or 5. A move between deeper modes,
            // such as 106 to 16, keeps it.
            EXPECT_EQ(ctx.submode_obj, c.to == 4 || c.to == 5 ? nullptr : &iface);
            EXPECT_EQ(cli_mode_exit_to(c.from), c.to);
        }
    }

    releases = 0;
    ctx.submode_obj = &iface;
    // end jumps from 16 straight to 4. Mode 5 is passed over, but the release hook still runs
    // once.
    EXPECT_EQ(run(16, "end"), 0);
    EXPECT_EQ(ctx.mode, 4u);
    EXPECT_EQ(ctx.submode_obj, nullptr);
    EXPECT_EQ(releases, 1);

    // Exec mode: the session closes, unless the context was switched into another VR.
    ctx.state = 0;
    EXPECT_EQ(run(4, "exit"), 0);
    EXPECT_EQ(ctx.state, CLI_SESSION_CLOSE);
    // Exec mode has no parent mode, so the lookup gives CLI_MODE_CLOSE instead of a mode number.
    EXPECT_EQ(cli_mode_exit_to(4), CLI_MODE_CLOSE);

    // Slot 0 of vr_vec is the VR that the context returns to. The integer serves just as an
    // address to compare with.
    lib_globals g{};
    int default_vr = 0;
    g.vr_vec = vector_init(1);
    vector_set_index(g.vr_vec, 0, &default_vr);
    ctx.globals = &g;
    ctx.state = 0;
    ctx.flags = CLI_CONTEXT_VR_SWITCH;
    ctx.vr = nullptr;
    // With the switch flag set, quit undoes the switch instead of closing: state stays 0, the flag
    // is cleared, and vr points to slot 0. Privilege becomes CLI_PRIV_INTERNAL although run() had
    // set it to 1.
    EXPECT_EQ(run(4, "quit"), 0);
    EXPECT_EQ(ctx.state, 0u);
    EXPECT_EQ(ctx.flags, 0u);
    EXPECT_EQ(static_cast<void *>(ctx.vr), &default_vr);
    EXPECT_EQ(ctx.privilege, CLI_PRIV_INTERNAL);
    EXPECT_EQ(ctx.mode, 4u);
    vector_free(g.vr_vec);
}

TEST(ModeName, Table)
{
    EXPECT_STREQ(cli_mode_name(4), "Exec");
    EXPECT_STREQ(cli_mode_name(212), "Configure");
    EXPECT_STREQ(cli_mode_name(94), "Interface configuration");
    EXPECT_STREQ(cli_mode_name(36), "Redundancy ICCP configuration");
    EXPECT_STREQ(cli_mode_name(30), "Router Address Family configuration");
    EXPECT_STREQ(cli_mode_name(218), "ROLE ");
    // Modes without a name give an empty string, not null, so the result can be printed directly.
    EXPECT_STREQ(cli_mode_name(7), "");
    EXPECT_STREQ(cli_mode_name(275), "");
}

}  // namespace
