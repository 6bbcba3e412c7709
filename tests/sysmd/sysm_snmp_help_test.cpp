// What "?" offers after "snmp-server": in configure mode the agent's settings are hidden (typed
// in full they still work), in the SNMP configuration mode every one is listed with its help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_tree.h"
#include "lib/ds/vector.h"
#include "lib/globals/lib_globals_create.h"
#include "sysmd/provision/sysm_snmp.h"

namespace {

// "word help" of each word cli_describe offers for line.
std::vector<std::string> offered(cli_tree *t, cli_mode_id mode, const char *line)
{
    vector *out = vector_init(4);
    int can_end = 0;
    cli_describe(t, mode, CLI_PRIV_NORMAL, line, out, &can_end);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < vector_active(out); i++) {
        auto *n = static_cast<cli_tree_node *>(vector_slot_get(out, i));
        // A word without help text gives the word and a trailing space.
        got.push_back(std::string(n->text) + " " + (n->help != nullptr ? n->help : ""));
    }
    // got holds its own copies of the texts, so it does not depend on the vector.
    vector_free(out);
    return got;
}

TEST(SnmpHelp, SubModeListsWhatConfigureModeHides)
{
    lib_globals *g = lib_globals_create("sysmd");
    ASSERT_NE(g, nullptr);
    sysm_snmp_cli_init(g);
    // Sorted before the first query: the expected lists are in character order, digits before
    // capitals before small letters, and the comparisons check order as well as content.
    cli_tree_sort(g->ctree);
    // The space at the end asks for the words that follow snmp-server, not for completions of it.
    EXPECT_EQ(offered(g->ctree, CONFIG_MODE, "snmp-server "),
              (std::vector<std::string>{"configuration Configuration", "enable Enable"}));
    // Here community is shortened to comm, in the mode that hides it.
    EXPECT_EQ(cli_parse(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, "snmp-server comm public"), 5)
        << "a hidden keyword is typed in full";
    cli_args_free(g->ctree);
    // The same tree and line as above, so only the mode accounts for the longer list. enable is
    // offered in both modes, configuration only in configure mode.
    EXPECT_EQ(offered(g->ctree, CLI_MODE_SNMP, "snmp-server "),
              (std::vector<std::string>{"community Set community string and access privs",
                                        "contact Modify sysContact", "enable Enable",
                                        "host Specify hosts to receive SNMP notifications",
                                        "location Modify sysLocation", "securityip Security IP",
                                        "user Set the user", "view Set the view"}));
    // One level further down, where the choices are the two form digits or the community string
    // itself.
    EXPECT_EQ(offered(g->ctree, CLI_MODE_SNMP, "snmp-server community "),
              (std::vector<std::string>{"0 To specify community name in clear-text form",
                                        "7 To specify community name in encrypted form",
                                        "WORD SNMP community string (clear text) (Max Size 28)"}));
    lib_globals_finish(g);
}

}  // namespace
