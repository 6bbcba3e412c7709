// The SNMP debug commands: sequences of commands against the "show debugging snmp" text, the
// exact help strings, and the start command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/agentx/agentx_session.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_tree.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"
#include "tests/support/cli_fixture.h"

namespace {

// Checks the SNMP commands by running typed lines against a fresh library root record. The fixture
// builds that record and registers the commands for each test, and run() feeds one line through
// the parser and returns what it printed. The tests then compare the printed status, the help text
// held in the command tree, the privilege needed, and the connect event that the enable command
// leaves pending in the record.
class AgentxCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = lib_globals_create("test");
        ASSERT_NE(g, nullptr);
        static const uint32_t id[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
        // Daemons call it once per registration: the commands are installed repeatedly.
        agentx_subagent_init(g, id, 10);
        agentx_subagent_init(g, id, 10);
    }
    void TearDown() override { lib_globals_finish(g); }

    // Runs one line in exec mode at privilege 16 (or mode and privilege given); its output.
    std::string run(const std::string &line, cli_mode_id mode = EXEC_MODE, uint8_t priv = 16)
    {
        std::string out;
        cli_context ctx = cli_test::context(g, &out, mode, priv);
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        EXPECT_TRUE(matched) << line;
        // The return code means something only when the line matched, so an unknown command
        // reports one failure instead of two.
        if (matched) {
            EXPECT_EQ(rc, 0) << line;
        }
        return out;
    }

    lib_globals *g = nullptr;
};

// The status line of a newly created record: state 0 and no socket. Tests that expect this text
// must leave both fields untouched.
const char kHead[] = "Snmp (AgentX: Initial state, sock -1) debugging status:\n";

TEST_F(AgentxCli, ShowDebuggingSnmpAfterEachSequence)
{
    struct row {
        std::vector<std::string> cmds;
        std::string want;  // after the status line
    };
    // The rows pin how the output folds flags together. With every flag set there is one "all"
    // line; clearing any flag brings back a line per flag, except that send and receive share one
    // line while both are set. So "all" minus detail still prints "send/receive", while "all"
    // minus send prints "receive" alone. The lines keep a fixed order, whatever order the commands
    // came in: xdump is typed before process but listed after it.
    const std::vector<row> table = {
        {{}, "  Snmp debugging is off\n"},
        {{"debug snmp"}, "  Snmp packet send/receive debugging is on\n"},
        {{"debug snmp all"}, "  Snmp all debugging is on\n"},
        {{"debug snmp all", "no debug snmp detail"},
         "  Snmp packet send/receive debugging is on\n"
         "  Snmp packet process debugging is on\n"
         "  Snmp packet hexa dump debugging is on\n"
         "  Snmp error string debugging is on\n"},
        {{"debug snmp all", "no debug snmp"}, "  Snmp debugging is off\n"},
        {{"debug snmp all", "no debug snmp all"}, "  Snmp debugging is off\n"},
        {{"debug snmp send"}, "  Snmp packet send debugging is on\n"},
        {{"debug snmp receive", "debug snmp detail"},
         "  Snmp packet receive debugging is on\n  Snmp detail debugging is on\n"},
        {{"debug snmp xdump", "debug snmp process", "debug snmp error-string"},
         "  Snmp packet process debugging is on\n"
         "  Snmp packet hexa dump debugging is on\n"
         "  Snmp error string debugging is on\n"},
        {{"debug snmp all", "no debug snmp send"},
         "  Snmp packet receive debugging is on\n"
         "  Snmp packet process debugging is on\n"
         "  Snmp packet hexa dump debugging is on\n"
         "  Snmp detail debugging is on\n"
         "  Snmp error string debugging is on\n"},
        {{"debug snmp all", "no debug snmp receive", "no debug snmp process", "no debug snmp xdump",
          "no debug snmp error-string"},
         "  Snmp packet send debugging is on\n  Snmp detail debugging is on\n"},
    };
    for (const row &r : table) {
        // All rows share the record of this one test, so the flags left by the previous row must
        // be cleared first.
        g->agentx_debug = 0;
        std::string trace;
        for (const std::string &c : r.cmds) {
            trace += c + "; ";
            // Debug commands are silent when they succeed; the trace names the whole sequence if
            // the later comparison fails.
            EXPECT_EQ(run(c), "") << c;
        }
        // Showing the status works at privilege 1, although the debug commands above run at 16.
        EXPECT_EQ(run("show debugging snmp", EXEC_MODE, 1), kHead + r.want) << trace;
    }
}

TEST_F(AgentxCli, StatusLineShowsStateAndSocket)
{
    g->agentx_state = 3;
    g->agentx_sock = 42;
    EXPECT_EQ(run("show debugging snmp", EXEC_MODE, 1),
              "Snmp (AgentX: Operational state, sock 42) debugging status:\n"
              "  Snmp debugging is off\n");
    // A state number without a name must still print. Only the first 27 characters are compared,
    // which is exactly the length of the expected text.
    g->agentx_state = 7;
    EXPECT_EQ(run("show debugging snmp").substr(0, 27), "Snmp (AgentX: Unknown state");
    g->agentx_state = 0;
    // No descriptor 42 was opened here, and lib_globals_finish closes the socket it finds in the
    // record, so the field goes back to -1 before TearDown.
    g->agentx_sock = -1;
}

TEST_F(AgentxCli, HelpStringsAreExact)
{
    const char *dbg = "Debugging functions (see also 'undebug')";
    const char *no = "Negate a command or set its defaults";
    struct row {
        cli_mode_id mode;
        std::vector<const char *> path;
        std::vector<std::string> help;
    };
    // Each help entry belongs to the word at the same index of its path. The positive and negated
    // "snmp" words are separate nodes with their own text: the first has two spaces before the
    // parenthesis, the second has one.
    const std::vector<row> table = {
        {EXEC_MODE, {"debug", "snmp"}, {dbg, "SNMP  (AgentX or SMUX)"}},
        {EXEC_MODE, {"no", "debug", "snmp"}, {no, dbg, "SNMP (AgentX or SMUX)"}},
        {EXEC_MODE,
         {"show", "debugging", "snmp"},
         {"Show running system information", "Debugging information outputs",
          "Snmp (AgentX or SMUX)"}},
        {CONFIG_MODE,
         {"snmp-server", "enable", "lib-snmp"},
         {"Specify snmp-server", "Enable", "Enable snmp management"}},
    };
    for (const row &r : table) {
        // The walk goes down one word at a time, so a missing word is named in the failure and no
        // null node is dereferenced.
        cli_tree_node *n = cli_tree_mode_root(g->ctree, r.mode);
        for (size_t i = 0; i < r.path.size(); i++) {
            ASSERT_NE(n, nullptr);
            n = cli_test::child(n, r.path[i]);
            ASSERT_NE(n, nullptr) << r.path[i];
            EXPECT_STREQ(n->help, r.help[i].c_str()) << r.path[i];
        }
    }
    // The last word of each debug variant.
    const std::vector<std::pair<const char *, const char *>> last = {
        {"all", "all debugging (included hexa-dump and error-string)"},
        {"process", "Packet process"},
        {"receive", "Packet receive"},
        {"send", "Packet send"},
        {"detail", "Detail debugging"},
        {"error-string", "Error string display"},
        {"xdump", "Packet hexa dump"},
    };
    for (auto [word, help] : last) {
        // The plain and the "no" form are separate branches of the tree, so the same help text is
        // checked in both.
        for (bool neg : {false, true}) {
            cli_tree_node *n =
                neg ? cli_test::walk(g->ctree, EXEC_MODE, {"no", "debug", "snmp", word})
                    : cli_test::walk(g->ctree, EXEC_MODE, {"debug", "snmp", word});
            ASSERT_NE(n, nullptr) << word;
            EXPECT_STREQ(n->help, help) << word;
        }
    }
}

TEST_F(AgentxCli, DebugCommandsNeedPrivilegeSixteen)
{
    // Parsing is enough here, since the command must be refused before it could run. The call
    // bypasses run(), which would record a failure for a line that does not match.
    EXPECT_NE(cli_parse(g->ctree, EXEC_MODE, 1, "debug snmp"), CLI_PARSE_OK);
    cli_args_free(g->ctree);
}

TEST_F(AgentxCli, EnableStartsTheSessionOnce)
{
    EXPECT_EQ(run("snmp-server enable lib-snmp", CONFIG_MODE, 1), "");
    // This test never fetches a thread, so the connect event stays pending and its pointer can be
    // compared after the second command.
    thread *first = g->t_agentx_connect;
    ASSERT_NE(first, nullptr);
    run("snmp-server enable lib-snmp", CONFIG_MODE, 1);
    EXPECT_EQ(g->t_agentx_connect, first);  // the pending connect stays the only one
}

}  // namespace
