// The RADIUS client module and server commands through the command tree: the host forms and
// their refusals against "show running-config radius", the removal forms, "show radius-server",
// the RADIUS client files byte for byte (with their modes), and the group commands that reach
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/base/module.h"
#include "lib/cli/cli_tree.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_aaa_server.h"
#include "sysmd/aaa/sysm_radius.h"
#include "sysmd/aaa/sysm_radius_cli.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysm_secret.h"
#include "sysmd/sysmd.h"
#include "tests/sysmd/sysm_radius_fixture.h"

namespace {

using sysm_test::RadiusTest;
using sysm_test::slurp;

using aaa_test::aes7;

std::string repeat(char c, size_t n)
{
    // The key and host-name length limits are tested with strings built here, one at the limit and
    // one just past it.
    return std::string(n, c);
}

// ---- the add forms from a fresh start ----

struct add_case {
    // Becomes the test's name through the lambda at the instantiation, so it has to be unique in
    // the table and made of letters and digits.
    const char *name;
    std::vector<std::string> lines;  // configure-mode commands; the last one's reply is checked
    // The second kind marks a line the parser refused before a handler ran: -105 stands for parse
    // result 5.
    int rc;                          // handler result, or -100 - the parse result
    // Compared with the output of the last line alone, and read before the show command replaces
    // it.
    std::string reply;
    // Expected in full, so a refused command that still changed something shows up here even when
    // its reply is right.
    std::string running;  // "show running-config radius"
};

// The running configuration with no server in it. Each server adds one line with its own newline
// in front of these two, which is why a single host is expected to end in three.
const std::string kEmpty = "\n\n";

std::vector<add_case> add_cases()
{
    // The longest clear key accepted. Its encrypted form is exactly 88 characters, the limit for
    // the 7 form: the Seven88 row is accepted as it stands, and the Seven89 row, one "A" longer,
    // is refused.
    std::string k63 = repeat('k', 63);
    // A key is printed in the quoted 7 form however it was entered, so the clear, bare and quoted
    // rows for "abc" expect the same text and the output can be fed back as input. The validity
    // check applies to the decrypted key too: SevenWithBlank is well formed but holds "a b". A
    // second add for a known host is an update that leaves options not named alone, and is an
    // error when it would change nothing. Options print in one fixed order, whatever order they
    // were set in.
    return {
        {"HostAlone", {"radius-server host 10.0.0.5"}, 0, "", "radius-server host 10.0.0.5\n\n\n"},
        {"ClearKey",
         {"radius-server host 10.0.0.5 key 0 abc"},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\"\n\n\n"},
        {"QuotedSevenFormFedBack",
         {"radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\""},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\"\n\n\n"},
        {"SevenFormBare",
         {"radius-server host 10.0.0.5 key 7 " + aes7("abc")},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\"\n\n\n"},
        {"Clear63",
         {"radius-server host 10.0.0.5 key 0 " + k63},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7(k63) + "\"\n\n\n"},
        {"Clear64",
         {"radius-server host 10.0.0.5 key 0 " + k63 + "k"},
         1,
         "% Error: The key provided exceeded 63 characters in length\n",
         kEmpty},
        {"Seven88",
         {"radius-server host 10.0.0.5 key 7 " + aes7(k63)},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7(k63) + "\"\n\n\n"},
        {"Seven89",
         {"radius-server host 10.0.0.5 key 7 " + aes7(k63) + "A"},
         1,
         "% Error: The key provided exceeded 88 characters in length\n",
         kEmpty},
        {"SevenWithBlank",
         {"radius-server host 10.0.0.5 key 7 " + aes7("a b")},
         1,
         "% Error: The key provided is not valid\n",
         kEmpty},
        {"ClearWithControlByte",
         {"radius-server host 10.0.0.5 key 0 a\x01z"},
         1,
         "% Error: The key provided is not valid\n",
         kEmpty},
        {"SameTwice",
         {"radius-server host 10.0.0.5 key 0 abc timeout 7",
          "radius-server host 10.0.0.5 key 0 abc timeout 7"},
         1,
         "% Error: Server with the same configuration already exists\n",
         "radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\" timeout 7\n\n\n"},
        {"UpdateKeepsWhatIsNotGiven",
         {"radius-server host 10.0.0.5 auth-port 1645 retransmit 3",
          "radius-server host 10.0.0.5 key 0 k"},
         0,
         "",
         "radius-server host 10.0.0.5 key 7 \"" + aes7("k") +
             "\" auth-port 1645 retransmit 3\n\n\n"},
        {"AllOptions",
         {"radius-server host radius-a key 0 s auth-port 1645 acct-port 1646 timeout 9 "
          "retransmit 2"},
         0,
         "",
         "radius-server host radius-a key 7 \"" + aes7("s") +
             "\" auth-port 1645 acct-port 1646 timeout 9 retransmit 2\n\n\n"},
        {"AccessModeUnknownHost",
         {"radius-server host 10.0.0.5 access-mode igmp"},
         1,
         "% Please, configure radius-server without access-mode option first\n",
         kEmpty},
        {"AccessModeIsNotPrinted",
         {"radius-server host 10.0.0.5", "radius-server host 10.0.0.5 access-mode igmp"},
         0,
         "",
         "radius-server host 10.0.0.5\n\n\n"},
        {"TimeoutNotANumber", {"radius-server host 10.0.0.5 timeout ten"}, -105, "", kEmpty},
        {"PortNegative", {"radius-server host 10.0.0.5 auth-port -5"}, -105, "", kEmpty},
        {"Loopback",
         {"radius-server host 127.0.0.1"},
         1,
         "% Invalid IPv4 server address.\n",
         kEmpty},
        {"ZeroAddress",
         {"radius-server host 0.0.0.0"},
         1,
         "% Invalid IPv4 server address.\n",
         kEmpty},
        {"Ipv6Multicast",
         {"radius-server host ff02::1"},
         1,
         "% Invalid IPv6 server address.\n",
         kEmpty},
        {"BadName", {"radius-server host bad!name"}, 1, "% Invalid server address.\n", kEmpty},
        {"LongName",
         {"radius-server host " + repeat('h', 257)},
         1,
         "% Error: Entered host name exceeds 256 in length\n",
         kEmpty},
    };
}

// GoogleTest builds a new fixture object for each row, so no server added by one row is there for
// the next.
class RadiusAdd : public sysm_test::RadiusTest, public ::testing::WithParamInterface<add_case> {};

TEST_P(RadiusAdd, ReplyAndRunningConfiguration)
{
    // A reference is enough here, since GoogleTest keeps the parameter alive for the whole test.
    const add_case &c = GetParam();
    int rc = 0;
    // Only the last result survives the loop. Earlier lines are preparation: in SameTwice the
    // first line adds the server and the second yields the checked 1.
    for (const std::string &line : c.lines) rc = config(line);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(out, c.reply);
    // This has to follow the check of the reply, because it overwrites the captured output.
    EXPECT_EQ(exec("show running-config radius"), 0);
    EXPECT_EQ(out, c.running);
}

// Without the name lambda the rows would be numbered, and a failure would not say which case it
// came from.
INSTANTIATE_TEST_SUITE_P(Table, RadiusAdd, ::testing::ValuesIn(add_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every choice of options, in their fixed order, is one of the installed forms: 32 add lines
// (the host alone among them), 31 removal lines with options, and the two access-mode forms.
TEST_F(RadiusTest, EveryOptionChoiceParses)
{
    // There are fewer forms than the 66 lines parsed below (2 x 32 and the two access-mode lines)
    // because a form nests its later options as optional parts. The form running from key to
    // retransmit, for example, also takes the host alone or the key with just auth-port.
    EXPECT_EQ(sysm_radius_cli_form_count(), 35u);
    // The index is the option's bit number in the loop below, so both arrays must list the same
    // option at the same place, in the order the grammar demands.
    const char *add[] = {" key 0 abc", " auth-port 1645", " acct-port 1646", " timeout 9",
                         " retransmit 2"};
    // A removal takes a value for the key and for auth-port, which are compared with the
    // configured ones; the other three options are named without one.
    const char *del[] = {" key 0 abc", " auth-port 1645", " acct-port", " timeout", " retransmit"};
    // Bit o of the counter selects option o. Subset 5, binary 00101, selects key and acct-port and
    // gives "key 0 abc acct-port 1646" on the add line and "key 0 abc acct-port" on the removal
    // line.
    for (unsigned subset = 0; subset < 32; subset++) {
        // Subset 0 appends nothing, which covers the host alone and the removal of the whole
        // server.
        std::string a = "radius-server host 10.0.0.5", d = "no radius-server host 10.0.0.5";
        for (int o = 0; o < 5; o++)
            if (subset & (1u << o)) {
                a += add[o];
                d += del[o];
            }
        for (const std::string &line : {a, d}) {
            // The line is only parsed and no handler is run, so the many lines for one host cannot
            // disturb each other and no server needs to exist for the removals.
            EXPECT_EQ(cli_parse(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, line.c_str()), CLI_PARSE_OK)
                << line;
            // The parsed arguments belong to the tree and are released after each parse, before
            // the next line is tried.
            cli_args_free(g->ctree);
        }
    }
    for (const char *line : {"radius-server host radius-a access-mode igmp",
                             "no radius-server host radius-a access-mode igmp"}) {
        EXPECT_EQ(cli_parse(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, line), CLI_PARSE_OK) << line;
        cli_args_free(g->ctree);
    }
    // Out of order, or a removal form with a port value where none is taken: refused.
    for (const char *line :
         {"radius-server host 10.0.0.5 timeout 9 key 0 abc",
          "no radius-server host 10.0.0.5 timeout 9", "radius-server host 10.0.0.5 timeout 61"}) {
        // The third line is in order but out of range: the form takes a timeout of 1 to 60, so 61
        // is the first value too high. The release follows a refused parse as well.
        EXPECT_NE(cli_parse(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, line), CLI_PARSE_OK) << line;
        cli_args_free(g->ctree);
    }
}

// The fullest forms carry their strings exactly (no blank after a closing bracket), and every
// RADIUS command is installed with sysmd's module bit.
TEST_F(RadiusTest, FormStringsAndTheModuleBit)
{
    // The add string opens its options with an empty alternative, "(|(key", so it also takes the
    // host alone. The removal string has "(key" and needs its first option. The acct-port row
    // shows that a choice which skips options matches a form of its own, not the fullest one.
    const struct {
        cli_mode_id mode;
        const char *line;
        const char *str;  // NULL: not checked
    } rows[] = {
        {CONFIG_MODE,
         "radius-server host 10.0.0.5 key 7 abc auth-port 1 acct-port 2 timeout 3 retransmit 4",
         "radius-server host (A.B.C.D | HOSTNAME)(|(key ((0 WORD) | (7 WORD))(|(auth-port "
         "<0-65535> (|(acct-port <0-65535> (|(timeout <1-60> (|(retransmit <1-100>))))))))))"},
        {CONFIG_MODE,
         "no radius-server host 10.0.0.5 key 0 abc auth-port 1 acct-port timeout retransmit",
         "no radius-server host (A.B.C.D | HOSTNAME)(key ((0 WORD) | (7 WORD))(|(auth-port "
         "<0-65535> (|(acct-port (|(timeout (|(retransmit)))))))))"},
        {CONFIG_MODE, "radius-server host 10.0.0.5 acct-port 2 retransmit 4",
         "radius-server host (A.B.C.D | HOSTNAME)(|(acct-port <0-65535> (|(retransmit "
         "<1-100>))))"},
        {CONFIG_MODE, "radius-server host 10.0.0.5 access-mode igmp", nullptr},
        {CONFIG_MODE, "no radius-server host 10.0.0.5", nullptr},
        {CONFIG_MODE, "show running-config radius", nullptr},
        {EXEC_MODE, "show running-config radius", nullptr},
        {EXEC_MODE, "show radius-server sorted", nullptr},
        {EXEC_MODE, "show debug radius", nullptr},
        {EXEC_MODE, "debug radius", nullptr},
        {EXEC_MODE, "no debug radius", nullptr},
    };
    for (const auto &r : rows) {
        // An assertion that ends the test, because the matched command read next means nothing
        // after a failed parse.
        ASSERT_EQ(cli_parse(g->ctree, r.mode, CLI_PRIV_INTERNAL, r.line), CLI_PARSE_OK) << r.line;
        // Taken from the tree before the arguments of this parse are released at the end of the
        // loop body.
        const cli_command_def *cmd = g->ctree->matched->cmd;
        if (r.str != nullptr) {
            EXPECT_STREQ(cmd->str, r.str) << r.line;
        }
        // Checked for each row, including those whose string is not compared.
        EXPECT_TRUE(module_bitmap_test(&cmd->modules, SYSMD_MODULE_ID)) << r.line;
        cli_args_free(g->ctree);
    }
}

TEST_F(RadiusTest, TheNinthServerIsRefused)
{
    // Eight is the limit. An assertion stops the test if one of these fails, since the ninth would
    // then be accepted for the wrong reason.
    for (int i = 1; i <= 8; i++)
        ASSERT_EQ(config("radius-server host 10.0.0." + std::to_string(i) + " key 0 k"), 0);
    EXPECT_EQ(config("radius-server host 10.0.0.9 key 0 k"), 1);
    EXPECT_EQ(out, "% Error: Maximum number of RADIUS servers already configured\n");
    // The refusal must also leave the list as it was, with no ninth entry left behind.
    EXPECT_EQ(sysm_aaa_server_list_get(SYSM_AAA_METHOD_RADIUS)->count, 8u);
}

TEST_F(RadiusTest, AKeylessServerWithoutGlobalKeyIsAddedWithALogLine)
{
    // A missing key is no error: the command returns 0 and prints nothing, and the warning goes to
    // the log alone.
    EXPECT_EQ(config("radius-server host 10.0.0.5"), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(daemon_log().find("warning: no key is configured for the host"), std::string::npos);
    // A global key silences it.
    sysm_radius_client_get()->key = strdup("global");
    // Taken after the global key is set, so the comparison below covers the second host only.
    std::string before = daemon_log();
    EXPECT_EQ(config("radius-server host 10.0.0.6"), 0);
    // The whole log is compared, so the second add may write nothing at all, not merely no second
    // warning.
    EXPECT_EQ(daemon_log(), before);
}

TEST_F(RadiusTest, DebugSwitchAndUndebugAll)
{
    // Debugging starts switched off in a new fixture.
    EXPECT_EQ(exec("show debug radius"), 0);
    EXPECT_EQ(out, "radius debug is off\n");
    EXPECT_EQ(run(EXEC_MODE, "debug radius"), 0);
    EXPECT_EQ(exec("show debug radius"), 0);
    EXPECT_EQ(out, "radius debug is on\n");
    // The general command has to reach the RADIUS switch too; the module's own "no" form is tried
    // separately below.
    EXPECT_EQ(run(EXEC_MODE, "undebug all"), 0);
    EXPECT_EQ(exec("show debug radius"), 0);
    EXPECT_EQ(out, "radius debug is off\n");
    EXPECT_EQ(run(EXEC_MODE, "debug radius"), 0);
    EXPECT_EQ(run(EXEC_MODE, "no debug radius"), 0);
    // Reads the field itself, where the steps above went through the printed state.
    EXPECT_EQ(sysm_radius_client_get()->debug, 0u);
    // With debugging on, a refused key says why in the log.
    EXPECT_EQ(run(EXEC_MODE, "debug radius"), 0);
    // The result is not checked here because the Clear64 row covers the refusal. What counts is
    // the copy in the log, which carries a "RADIUS client:" prefix in place of "% Error:".
    config("radius-server host 10.0.0.5 key 0 " + repeat('k', 64));
    EXPECT_NE(daemon_log().find("RADIUS client: The key provided exceeded 63 characters in length"),
              std::string::npos);
}

TEST_F(RadiusTest, RunningConfigurationWithGlobalsAndGroups)
{
    // The global values are put straight into the client structure, so this test depends on no
    // command for setting them. The key is a heap copy made with strdup.
    sysm_radius_client_get()->key = strdup("glob");
    sysm_radius_client_get()->timeout = 10;
    ASSERT_EQ(config("radius-server host 10.0.0.1 key 0 a"), 0);
    ASSERT_EQ(config("radius-server host 10.0.0.2 key 0 b"), 0);
    // The group refers to servers that were configured just before, by the names they were added
    // under.
    make_group("g1", {"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(exec("show running-config radius"), 0);
    // The order is fixed: the global key and timeout first, then the hosts as they were added,
    // then after a blank line the group with its members indented by a tab.
    EXPECT_EQ(out, "radius-server key 7 \"" + aes7("glob") +
                       "\"\nradius-server timeout 10\n"
                       "radius-server host 10.0.0.1 key 7 \"" +
                       aes7("a") + "\"\nradius-server host 10.0.0.2 key 7 \"" + aes7("b") +
                       "\"\n\naaa group server radius g1\n\tserver 10.0.0.1\n\tserver "
                       "10.0.0.2\n\n\n");
}

// ---- the removal forms ----

struct removal_case {
    const char *name;
    // A single configure-mode line, run after the two servers have been set up.
    std::string line;
    int rc;
    std::string reply;
    // On a refusal this is the unchanged configuration, which shows that a failed removal resets
    // nothing.
    std::string running;  // of the two servers afterwards
};

// 10.0.0.5: key abc, auth-port 1645, timeout 9; 10.0.0.6: all defaults, no key.
const std::string kBoth = "radius-server host 10.0.0.5 key 7 \"" + aes7("abc") +
                          "\" auth-port 1645 timeout 9\nradius-server host 10.0.0.6\n\n\n";

std::vector<removal_case> removal_cases()
{
    return {
        {"AuthPortOnDefault", "no radius-server host 10.0.0.6 auth-port 1812", 1,
         "% Error: Auth-port is not set for this host\n", kBoth},
        {"AuthPortDiffers", "no radius-server host 10.0.0.5 auth-port 1700", 1,
         "% Error: Entered port doesn't match with the configured auth-port\n", kBoth},
        {"TimeoutOnDefault", "no radius-server host 10.0.0.6 timeout", 1,
         "% Error: Timeout is not set for this host\n", kBoth},
        {"AcctPortOnDefault", "no radius-server host 10.0.0.6 acct-port", 1,
         "% Error: Acct-port is not set for this host\n", kBoth},
        {"KeyOnKeylessServer", "no radius-server host 10.0.0.6 key 0 abc", 1,
         "% Error: RADIUS host key is not set\n", kBoth},
        {"WrongKey", "no radius-server host 10.0.0.5 key 0 abd", 1,
         "% Error: The key provided does not match with the configured key.\n", kBoth},
        {"UnknownHost", "no radius-server host 10.0.0.7 timeout", 1, "% Server not found.\n",
         kBoth},
        {"KeyPortAndTimeout", "no radius-server host 10.0.0.5 key 0 abc auth-port 1645 timeout", 0,
         "", "radius-server host 10.0.0.5\nradius-server host 10.0.0.6\n\n\n"},
        {"SevenFormKey", "no radius-server host 10.0.0.5 key 7 \"" + aes7("abc") + "\"", 0, "",
         "radius-server host 10.0.0.5 auth-port 1645 timeout 9\nradius-server host "
         "10.0.0.6\n\n\n"},
        {"WholeServer", "no radius-server host 10.0.0.5", 0, "",
         "radius-server host 10.0.0.6\n\n\n"},
        {"WholeUnknownServer", "no radius-server host 10.0.0.7", 1, "% Server not found.\n", kBoth},
    };
}

// Separate from RadiusAdd because a fixture class fixes the type of its parameter, and the removal
// rows have a type of their own.
class RadiusRemove : public sysm_test::RadiusTest,
                     public ::testing::WithParamInterface<removal_case> {};

TEST_P(RadiusRemove, ReplyAndRunningConfiguration)
{
    // Both adds must succeed before the row means anything, since its expected text is written for
    // exactly these two servers.
    ASSERT_EQ(config("radius-server host 10.0.0.5 key 0 abc auth-port 1645 timeout 9"), 0);
    ASSERT_EQ(config("radius-server host 10.0.0.6"), 0);
    const removal_case &c = GetParam();
    // One line may succeed or fail per row, and the reply is checked before the show command below
    // overwrites it.
    EXPECT_EQ(config(c.line), c.rc);
    EXPECT_EQ(out, c.reply);
    EXPECT_EQ(exec("show running-config radius"), 0);
    EXPECT_EQ(out, c.running);
}

INSTANTIATE_TEST_SUITE_P(Table, RadiusRemove, ::testing::ValuesIn(removal_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RadiusTest, AccessModeComesAndGoes)
{
    ASSERT_EQ(config("radius-server host 10.0.0.5 key 0 abc"), 0);
    ASSERT_EQ(config("radius-server host 10.0.0.5 access-mode igmp"), 0);
    // The node is looked up once and read again after the removal, which works because the access
    // mode is cleared in place and the server stays in the list.
    list_node *n =
        sysm_aaa_server_find(sysm_aaa_server_list_get(SYSM_AAA_METHOD_RADIUS), "10.0.0.5");
    ASSERT_NE(n, nullptr);
    // The igmp mode is held as 1, and 0 means that none is set. The running configuration does not
    // print it, so the field has to be read directly.
    EXPECT_EQ(static_cast<sysm_aaa_server *>(n->data)->access_mode, 1u);
    EXPECT_EQ(config("no radius-server host 10.0.0.5 access-mode igmp"), 0);
    EXPECT_EQ(static_cast<sysm_aaa_server *>(n->data)->access_mode, 0u);
    ASSERT_NE(static_cast<sysm_aaa_server *>(n->data)->key, nullptr);  // nothing else reset
}

TEST_F(RadiusTest, AServerWhoseAddressBecameLocalIsStillRemoved)
{
    ASSERT_EQ(config("radius-server host 10.0.0.5 key 0 abc"), 0);
    own("vlan0.5", 105, "10.0.0.5/24");
    // The key differs from the stored one, so this would otherwise be a plain update. The
    // local-address check refuses it although the server already exists.
    EXPECT_EQ(config("radius-server host 10.0.0.5 key 0 abd"), 1);
    EXPECT_EQ(out, "% IP Address of the local host is given.\n");
    // Succeeds only if the stored key is still "abc", so it also shows that the refused "abd" was
    // not taken over.
    EXPECT_EQ(config("no radius-server host 10.0.0.5 key 0 abc"), 0);
    EXPECT_EQ(config("no radius-server host 10.0.0.5"), 0);
    EXPECT_EQ(sysm_aaa_server_list_get(SYSM_AAA_METHOD_RADIUS)->count, 0u);
    // A host that is no server is validated for the error text.
    EXPECT_EQ(config("no radius-server host 127.0.0.1"), 1);
    EXPECT_EQ(out, "% Invalid IPv4 server address.\n");
}

// ---- "show radius-server" ----

TEST_F(RadiusTest, ShowRadiusServerForms)
{
    // The empty list comes first. Only the sorted form adds the "No such host" line to it.
    EXPECT_EQ(exec("show radius-server"), 0);
    EXPECT_EQ(out, "\nTotal number of servers:0\n\n");
    EXPECT_EQ(exec("show radius-server sorted"), 0);
    EXPECT_EQ(out, "\nTotal number of servers:0\n\nNo such host exists.\n");

    // Added out of order on purpose of the sorting check, with IPv4, name and IPv6 mixed. Each key
    // contains its host after "secret-", so one search at the end finds any of them.
    for (const char *h : {"10.0.0.9", "radius-b", "10.0.0.1", "2001:db8::1"})
        ASSERT_EQ(config(std::string("radius-server host ") + h + " key 0 secret-" + h), 0) << h;
    // An update of the third server. It keeps its place in the list and, as no key is given, its
    // key.
    ASSERT_EQ(config("radius-server host 10.0.0.1 auth-port 1645 timeout 7 retransmit 2"), 0);
    make_group("g1", {"10.0.0.9", "radius-b"});
    sysm_radius_client_get()->key = strdup("glob");

    EXPECT_EQ(exec("show radius-server"), 0);
    std::string block1 =
        "\n\t\t10.0.0.1:\n\t\t  available for authentication on port:1645 \n\t\t  available for "
        "accounting on port:1813 \n";
    EXPECT_EQ(out,
              "Global RADIUS shared secret: ********\n\nTotal number of servers:4\n\n"
              "Following RADIUS servers are configured: \n"
              "\n\t\t10.0.0.9:\n\t\t  available for authentication on port:1812 \n\t\t  "
              "available for accounting on port:1813 \n\t\t  timeout:5   \n\t\t  retries:0   "
              "\n\t\t  RADIUS shared secret:********\n"
              "\n\t\tradius-b:\n\t\t  available for authentication on port:1812 \n\t\t  "
              "available for accounting on port:1813 \n\t\t  timeout:5   \n\t\t  retries:0   "
              "\n\t\t  RADIUS shared secret:********\n" +
                  block1 +
                  "\t\t  timeout:7   \n\t\t  retries:2   \n\t\t  RADIUS shared secret:********\n"
                  "\n\t\t2001:db8::1:\n\t\t  available for authentication on port:1812 \n\t\t  "
                  "available for accounting on port:1813 \n\t\t  timeout:5   \n\t\t  retries:0   "
                  "\n\t\t  RADIUS shared secret:********\n");

    EXPECT_EQ(exec("show radius-server sorted"), 0);
    std::string sorted = out;
    // Each search includes the leading tabs and the colon, so it finds the heading of an entry and
    // not a mention elsewhere.
    size_t a = sorted.find("\t\t10.0.0.1:"), b = sorted.find("\t\t10.0.0.9:"),
           c = sorted.find("\t\t2001:db8::1:"), d = sorted.find("\t\tradius-b:");
    // Needed before the comparison: npos is the largest size_t, so a missing last entry would
    // still satisfy c < d.
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos &&
                d != std::string::npos)
        << sorted;
    EXPECT_TRUE(a < b && b < c && c < d) << sorted;
    EXPECT_NE(sorted.find(block1 + "\t\t  timeout:7   \n\t\t  retries:2   \n\t\t  RADIUS shared "
                                   "secret:********\n\n"),
              std::string::npos)
        << sorted;
    // Timeout 5 is not printed in the sorted form.
    EXPECT_EQ(sorted.find("timeout:5"), std::string::npos);

    EXPECT_EQ(exec("show radius-server 10.0.0.1"), 0);
    EXPECT_EQ(out, block1 +
                       "\t\t  RADIUS shared secret:********\n\t\t  retries:2   \n\t\t  "
                       "timeout:7   \n");
    EXPECT_EQ(exec("show radius-server 10.0.0.2"), 0);
    EXPECT_EQ(out, "No such host exists.\n");

    EXPECT_EQ(exec("show radius-server groups"), 0);
    // The group listing uses a layout of its own, with the members in the order they were given to
    // the group.
    std::string members =
        "\t\tserver 10.0.0.9:\n\t\tauth_port is 1812 \n\t\tacct_port is 1813 "
        "\n\t\ttimeout is 5   \n\t\tkey is ********\n\n"
        "\t\tserver radius-b:\n\t\tauth_port is 1812 \n\t\tacct_port is 1813 "
        "\n\t\ttimeout is 5   \n\t\tkey is ********\n\n";
    // The built-in group "radius" is not expanded into its members; a single line stands for all
    // servers.
    EXPECT_EQ(out, "\tgroup radius:\n\t\tserver: all configured radius servers \n\tgroup g1:\n" +
                       members);
    EXPECT_EQ(exec("show radius-server groups g1"), 0);
    std::string named = members;
    for (size_t p; (p = named.find(":\n\t\tauth")) != std::string::npos;) named.erase(p, 1);
    EXPECT_EQ(out, "\tgroup g1:\n" + named + "\n");
    // An unknown group yields both messages, and still the command returns 0.
    EXPECT_EQ(exec("show radius-server groups g9"), 0);
    EXPECT_EQ(out, "No such group exists.\nNo such host exists.\n");

    // No form ever shows a key.
    for (const char *line : {"show radius-server", "show radius-server sorted",
                             "show radius-server groups", "show radius-server 10.0.0.1"}) {
        exec(line);
        // The masked output contains "secret:" but not "secret-", so only a real server key can
        // match.
        EXPECT_EQ(out.find("secret-"), std::string::npos) << line;
        // The search is case-sensitive, so the heading "Global RADIUS shared secret" does not trip
        // it.
        EXPECT_EQ(out.find("glob"), std::string::npos) << line;
    }
}

}  // namespace
