// The AAA model through the command tree: a fresh start's shows, method lists set and cleared
// with their refusals (each leaving the list as it was), the word-count rules, groups and their
// members, 802.1X against a scripted interface daemon, membership kept in both directions under
// random sequences, and a group deleted while a session is still in its mode.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/cli/cfgm_confses.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/msg/msg_client.h"
#include "sysmd/sysm_error_codes.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/sysmd/aaa_fixture.h"

namespace {

// Feeds command lines to the AAA handlers and compares the printed text, the result and the method
// list that remains. Most tests are tables of steps played in order on one state, so a step relies
// on what the earlier ones left, including the group whose mode was entered last. Servers are
// placed before the groups and lists that need them. Servers and groups point at each other, and a
// checker walks both sides after random commands. The 802.1X tests add a socket whose far end the
// test itself holds, so an answer is queued before the command that will read it.
constexpr uint32_t kRadiusGroupMode = CLI_MODE_RADIUS_GROUP;
constexpr uint32_t kTacacsGroupMode = CLI_MODE_TACACS_GROUP;
constexpr uint32_t kConfig = CONFIG_MODE;
constexpr uint32_t kExec = EXEC_MODE;

// One command and what follows it: the mode it runs in, its text, what it prints, its handler
// result, and the show line of list `type` afterwards (unchecked when type is 0).
struct step {
    uint32_t mode;
    std::string line;
    const char *printed;
    int rc;
    uint32_t type;
    // The list is given as one line with a space before each word, so a lone local reads " local"
    // and a line feed.
    const char *list_after;
};

class Aaa : public aaa_test::AaaTest {
protected:
    // A failed step does not stop the table, so one wrong result can bring down the steps after
    // it; the command text in the message tells them apart, and the first failure is the one to
    // look at.
    void play(const std::vector<step> &steps)
    {
        for (const step &s : steps) {
            int rc = run(s.mode, s.line);
            EXPECT_EQ(out, s.printed) << s.line;
            EXPECT_EQ(rc, s.rc) << s.line;
            if (s.type != 0) {
                EXPECT_EQ(list_of(s.type), s.list_after) << s.line;
            }
        }
    }
    // Groups name1.. of the RADIUS kind, each with server 10.0.0.1 as member.
    void radius_groups(const std::vector<std::string> &names)
    {
        for (const std::string &n : names) {
            ASSERT_EQ(config("aaa group server radius " + n), 0) << out;
            // The command before this one entered the mode of the new group, and that is how this
            // line, which names no group, finds it.
            ASSERT_EQ(run(kRadiusGroupMode, "server 10.0.0.1"), 0) << out;
        }
    }
};

TEST_F(Aaa, FreshStartShows)
{
    // Each step has type 0, so only the text and the result are judged here. The debug flag is
    // switched in configuration mode and read back in exec mode.
    play({
        {kExec, "show aaa authentication",
         "\t\tdefault: local\n\t\tconsole: local\n\t\tenable: local\n\t\tmab: local\n"
         "\t\tigmp: local\n\t\tdot1x: local\n",
         0, 0, ""},
        {kExec, "show aaa accounting", "\t\tdefault: local\n", 0, 0, ""},
        {kExec, "show aaa groups", "radius\n", 0, 0, ""},
        {kExec, "show aaa authentication login error-enable", "disabled\n", 0, 0, ""},
        {kExec, "show debug aaa", "AAA debugging is turned off\n", 0, 0, ""},
        {kConfig, "debug aaa", "", 0, 0, ""},
        {kExec, "show debug aaa", "AAA debugging is turned on\n", 0, 0, ""},
        {kConfig, "no debug aaa", "", 0, 0, ""},
        {kExec, "show debug aaa", "AAA debugging is turned off\n", 0, 0, ""},
    });
    // The flag is set directly, without a command: the tacacs+ line depends on it, while the
    // radius line is shown in either case.
    tacacs_settings()->enabled = 1;
    play({{kExec, "show aaa groups", "radius\ntacacs+\n", 0, 0, ""}});
    // The no-debug table's entry.
    M()->debug = 1;
    sysm_aaa_debug_reset();
    EXPECT_EQ(M()->debug, 0u);
}

TEST_F(Aaa, GroupWithoutServersRefusesAndKeepsTheList)
{
    // No server has been placed, so both built-in groups are empty. The first one stops the
    // command and is the only one named, and the valid local and none behind it are not taken over
    // either.
    play({
        {kConfig, "aaa authentication login remote group radius tacacs+ local none",
         "% Error - There are no hosts configured in group \"radius\"\n", 1,
         SYSM_AAA_LIST_REMOTE_LOGIN, " local\n"},
    });
}

TEST_F(Aaa, MethodListsSetAndCleared)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.2");
    radius_groups({"g1"});
    constexpr uint32_t R = SYSM_AAA_LIST_REMOTE_LOGIN;
    // Groups come first, then local, then none; a local or none before another word that may not
    // follow it is refused, while a repeated group is kept. The enable and igmp lists refuse the
    // custom group g1. Clearing is all or nothing: "g1 tacacs+" is refused because g1 is not in
    // the list, so tacacs+ stays. A list that would become empty falls back to local: "group
    // tacacs+ local" without both words gives local, and that last local cannot be cleared.
    play({
        {kConfig, "aaa authentication login remote group radius tacacs+ local none", "", 0, R,
         " group radius tacacs+ local none\n"},
        {kConfig, "aaa authentication login remote local none", "", 0, R, " local none\n"},
        {kConfig, "aaa authentication login remote none", "", 0, R, " none\n"},
        {kConfig, "aaa authentication login remote group radius radius", "", 0, R,
         " group radius radius\n"},
        {kConfig, "aaa authentication login remote group local radius",
         "% Error: 'local' not allowed in between group list\n", 1, R, " group radius radius\n"},
        {kConfig, "aaa authentication login remote group none",
         "% Error: 'none' not allowed in between group list\n", 1, R, " group radius radius\n"},
        {kConfig, "aaa authentication login remote group radius none local",
         "% Error: 'none' not allowed in between group list\n", 1, R, " group radius radius\n"},
        {kConfig, "aaa authentication login remote group nosuch",
         "% Error - Group \"nosuch\" is not present. Do configure the group before executing "
         "this command.\n",
         1, R, " group radius radius\n"},
        {kConfig, "aaa authentication enable group g1",
         "% Error - Group \"g1\" is not access for \"enable\" method\n", 1, SYSM_AAA_LIST_ENABLE,
         " local\n"},
        {kConfig, "aaa authentication enable group tacacs+ local", "", 0, SYSM_AAA_LIST_ENABLE,
         " group tacacs+ local\n"},
        {kConfig, "no aaa authentication enable group", "", 0, SYSM_AAA_LIST_ENABLE, " local\n"},
        {kConfig, "aaa authentication igmp group g1",
         "% Error - Group \"g1\" is not access for \"enable\" method\n", 1, SYSM_AAA_LIST_IGMP,
         " local\n"},
        {kConfig, "aaa accounting default group ldap",
         "% Error: LDAP group is not supported for accounting\n", 1, SYSM_AAA_LIST_ACCOUNTING,
         " local\n"},
        {kConfig, "aaa accounting default group radius none",
         "% Error: 'none' method is not allowed for this module\n", 1, SYSM_AAA_LIST_ACCOUNTING,
         " local\n"},
        {kConfig, "aaa accounting default group tacacs+ local", "", 0, SYSM_AAA_LIST_ACCOUNTING,
         " group tacacs+ local\n"},
        // Clearing.
        {kConfig, "aaa authentication login remote group radius tacacs+ local", "", 0, R,
         " group radius tacacs+ local\n"},
        {kConfig, "no aaa authentication login remote group radius", "", 0, R,
         " group tacacs+ local\n"},
        {kConfig, "no aaa authentication login remote group g1 tacacs+",
         "% Error - This group is not enabled for authentication.\n", 1, R,
         " group tacacs+ local\n"},
        {kConfig, "no aaa authentication login remote group tacacs+ local", "", 0, R, " local\n"},
        {kConfig, "no aaa authentication login remote local",
         "% can not disable 'local' method for authentication\n", 1, R, " local\n"},
        {kConfig, "no aaa authentication login remote none",
         "% Error - This method is not enabled for authentication.\n", 1, R, " local\n"},
        {kConfig, "no aaa accounting default local", "", 0, SYSM_AAA_LIST_ACCOUNTING,
         " group tacacs+\n"},
        {kConfig, "no aaa accounting default local",
         "% Error - This method is not enabled for accounting.\n", 1, SYSM_AAA_LIST_ACCOUNTING,
         " group tacacs+\n"},
        {kConfig, "no aaa accounting default group tacacs+", "", 0, SYSM_AAA_LIST_ACCOUNTING,
         " local\n"},
        {kConfig, "no aaa accounting default local",
         "% can not disable 'local' method for accounting\n", 1, SYSM_AAA_LIST_ACCOUNTING,
         " local\n"},
        {kConfig, "aaa authentication login console group g1 none", "", 0,
         SYSM_AAA_LIST_CONSOLE_LOGIN, " group g1 none\n"},
        {kConfig, "no aaa authentication login console none", "", 0, SYSM_AAA_LIST_CONSOLE_LOGIN,
         " group g1\n"},
        {kConfig, "no aaa authentication login console group g1", "", 0,
         SYSM_AAA_LIST_CONSOLE_LOGIN, " local\n"},
    });
}

TEST_F(Aaa, WordCountRules)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.2");
    // Six groups with radius and tacacs+ make exactly the eight that one list may name.
    radius_groups({"g1", "g2", "g3", "g4", "g5", "g6"});
    constexpr uint32_t R = SYSM_AAA_LIST_REMOTE_LOGIN;
    const std::string eight = "radius tacacs+ g1 g2 g3 g4 g5 g6";
    const char *exceeded = "% Error - More than 8 groups configured \n";
    // Eight groups with local and none are ten words and pass; a ninth group does not. After eight
    // groups, "none local" is refused with the same text, although it is also ten words. The last
    // case has 13 words, more than the splitter keeps, and must still be refused rather than cut
    // to a valid list.
    struct {
        std::string words;
        const char *printed;
        int rc;
        const char *after;
    } cases[] = {
        {eight + " local none", "", 0, " group radius tacacs+ g1 g2 g3 g4 g5 g6 local none\n"},
        {eight, "", 0, " group radius tacacs+ g1 g2 g3 g4 g5 g6\n"},
        {eight + " local", "", 0, " group radius tacacs+ g1 g2 g3 g4 g5 g6 local\n"},
        {eight + " none", "", 0, " group radius tacacs+ g1 g2 g3 g4 g5 g6 none\n"},
        {eight + " g1", exceeded, 1, " group radius tacacs+ g1 g2 g3 g4 g5 g6 none\n"},
        {eight + " none local", exceeded, 1, " group radius tacacs+ g1 g2 g3 g4 g5 g6 none\n"},
        {eight + " local none local", exceeded, 1,
         " group radius tacacs+ g1 g2 g3 g4 g5 g6 none\n"},
        {eight + " g1 g2 g3 g4 local", exceeded, 1,
         " group radius tacacs+ g1 g2 g3 g4 g5 g6 none\n"},
    };
    // The list carries over from case to case: the refused ones must all show the line of the
    // fourth case, the last that was accepted.
    for (const auto &c : cases) {
        int rc = config("aaa authentication login remote group " + c.words);
        EXPECT_EQ(out, c.printed) << c.words;
        EXPECT_EQ(rc, c.rc) << c.words;
        EXPECT_EQ(list_of(R), c.after) << c.words;
    }
    // The splitter: any white space separates, at most 11 words are kept.
    char text[] = "a  b\tc";
    char *words[SYSM_AAA_SPLIT_WORDS_MAX];
    // Two spaces in a row and a tab still give three words; no empty word comes from the gap.
    ASSERT_EQ(sysm_aaa_split_words(text, words), 3);
    EXPECT_STREQ(words[2], "c");
    char twelve[] = "1 2 3 4 5 6 7 8 9 10 11 12";
    // The twelfth word is dropped without an error, so the count alone does not tell a caller that
    // the text was longer.
    EXPECT_EQ(sysm_aaa_split_words(twelve, words), 11);
    EXPECT_STREQ(words[10], "11");
}

TEST_F(Aaa, GroupsAndMembers)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.3");
    place_server(SYSM_AAA_METHOD_TACACS, "10.0.0.2");
    // One character above the limit of 127.
    const std::string long_name(128, 'n');
    play({
        {kConfig, "aaa group server radius radius",
         "Creating a group named \"radius\" is not allowed\n", 1, 0, ""},
        {kConfig, "aaa group server radius tacacs+",
         "Creating a group named \"tacacs+\" is not allowed\n", 1, 0, ""},
        {kConfig, "aaa group server radius g1", "", 0, 0, ""},
        {kRadiusGroupMode, "server 10.9.9.9", "% Error - Entered host is not configured.\n", 1, 0,
         ""},
        {kRadiusGroupMode, "server 10.0.0.2", "% Error - Entered host is not configured.\n", 1, 0,
         ""},
        {kRadiusGroupMode, "server 10.0.0.1", "", 0, 0, ""},
        {kRadiusGroupMode, "server 10.0.0.1", "% Server is already part of group\n", 1, 0, ""},
        {kConfig, "aaa group server tacacs+ g1",
         "Cannot add group as the group name \"g1\" already exists with another AAA method\n", 1, 0,
         ""},
        {kConfig, "aaa group server tacacs+ t1", "", 0, 0, ""},
        {kTacacsGroupMode, "server 10.0.0.2", "", 0, 0, ""},
        {kConfig, "aaa authentication login remote group g1 t1", "", 0, SYSM_AAA_LIST_REMOTE_LOGIN,
         " group g1 t1\n"},
        {kConfig, "no aaa group server radius g1",
         "% RADIUS group delete denied, group is in use\n", 1, 0, ""},
        {kConfig, "no aaa group server tacacs+ t1",
         "% TACACS group delete denied, group is in use\n", 1, 0, ""},
        {kConfig, "no aaa group server tacacs+ ldap", "% Default group ldap delete not allowed\n",
         1, 0, ""},
        {kConfig, "no aaa group server tacacs+ radius",
         "% Default group radius delete not allowed\n", 1, 0, ""},
        {kConfig, "no aaa group server radius nosuch", "% Entered group is not configured\n", 1, 0,
         ""},
        {kConfig, "no aaa group server radius " + long_name,
         "% Error: Entered Group name exceeds 127 in length\n", 1, 0, ""},
        {kConfig, "aaa group server radius " + long_name,
         "Error: Entered Group name exceeds 127 in length\n", 1, 0, ""},
    });
    // Back into g1's mode: its only member cannot go while list 1 holds nothing but groups of
    // its kind... list 1 also names t1 (TACACS+), so it may.
    ASSERT_EQ(config("aaa authentication login remote group g1"), 0) << out;
    // Naming a group that already exists is no error; it enters the group's mode again with its
    // members kept.
    ASSERT_EQ(config("aaa group server radius g1"), 0);
    play({
        {kRadiusGroupMode, "no server 10.0.0.1",
         "% Cannot remove the only active authentication server.\nPlease reset the "
         "authentication priority list before deleting the host.\n",
         1, 0, ""},
        {kRadiusGroupMode, "no server 10.0.0.3", "% Error - Entered host is not configured.\n", 1,
         0, ""},
        {kRadiusGroupMode, "server 10.0.0.3", "", 0, 0, ""},
        {kRadiusGroupMode, "no server 10.0.0.1", "", 0, 0, ""},
        {kConfig, "aaa authentication login remote local", "", 0, 0, ""},
        {kConfig, "no aaa group server radius g1", "", 0, 0, ""},
        // The mode's group is gone: its commands find no group.
        {kRadiusGroupMode, "server 10.0.0.1", "% Entered group is not configured\n", 1, 0, ""},
    });
    // Membership of the deleted group left the server's side too.
    auto *s3 = static_cast<sysm_aaa_server *>(
        sysm_aaa_server_find(sysm_aaa_server_list_get(SYSM_AAA_METHOD_RADIUS), "10.0.0.3")->data);
    EXPECT_EQ(s3->groups->count, 1u);  // radius alone
}

TEST_F(Aaa, ServerDeleteGivesTheMaskOrRefuses)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
    ASSERT_EQ(config("aaa authentication login remote group radius local"), 0) << out;
    // The last server of a kind named by a list stays.
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.1", SYSM_AAA_METHOD_RADIUS),
              SYSM_AAA_HOST_IN_ACTIVE_GROUP);
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.9", SYSM_AAA_METHOD_RADIUS), SYSM_AAA_HOST_NOT_FOUND);
    // With a second RADIUS server the group that the list names does not run empty, so the first
    // one may now go.
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.2");
    // A delete that works returns a mask and not 0, here 2 + 4 + 128 = 134, so a caller must not
    // take every nonzero result for a refusal.
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.1", SYSM_AAA_METHOD_RADIUS), 2 | 4 | 128);
    // The pointer is kept to the end of the test; this is the built-in group, which stays when its
    // servers go.
    list_node *n = sysm_aaa_group_find(sysm_aaa_group_list_get(SYSM_AAA_METHOD_RADIUS), "radius");
    auto *grp = static_cast<sysm_aaa_group *>(n->data);
    ASSERT_EQ(grp->servers->count, 1u);
    EXPECT_STREQ(static_cast<sysm_aaa_server *>(grp->servers->head->data)->host, "10.0.0.2");
    // TACACS+ command accounting on: the only server of a kind stays whatever the lists hold.
    tacacs_settings()->vty_accounting = 1;
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.2", SYSM_AAA_METHOD_RADIUS),
              SYSM_AAA_HOST_IN_ACTIVE_GROUP);
    // With the flag off, only the list can still hold the server, and the next command takes
    // radius out of it. The same delete then succeeds and leaves the built-in group with no
    // members.
    tacacs_settings()->vty_accounting = 0;
    ASSERT_EQ(config("aaa authentication login remote local"), 0);
    EXPECT_EQ(sysm_aaa_server_delete("10.0.0.2", SYSM_AAA_METHOD_RADIUS), 2 | 4 | 128);
    EXPECT_EQ(grp->servers->count, 0u);
}

TEST_F(Aaa, NoneInALoginListStaysAndIsLogged)
{
    ASSERT_EQ(config("aaa authentication login console none"), 0) << out;
    EXPECT_EQ(list_of(SYSM_AAA_LIST_CONSOLE_LOGIN), " none\n");
    // The two log files are joined, so the message may be in either of them.
    std::string logged = file("mnt/flash1/log") + file("var/log/ramlog");
    EXPECT_NE(logged.find("AAA: the console login list holds 'none': any password logs in"),
              std::string::npos)
        << logged;
}

TEST_F(Aaa, SortedServerListsOrderByAddressBytes)
{
    // The comparison gets bare servers with nothing but the host text set, so it can rest on no
    // other field.
    sysm_aaa_server a{}, b{};
    char h1[] = "10.0.0.9", h2[] = "9.255.0.1", h3[] = "2001:db8::10", h4[] = "2001:db8::9";
    a.host = h1;
    b.host = h2;
    EXPECT_GT(sysm_aaa_server_cmp_ipv4(&a, &b), 0);  // text order would say the opposite
    EXPECT_LT(sysm_aaa_server_cmp_ipv4(&b, &a), 0);
    EXPECT_EQ(sysm_aaa_server_cmp_ipv4(&a, &a), 0);
    a.host = h3;
    b.host = h4;
    // The last group is hexadecimal: 10 is 16 and sorts after 9, while text order would put the 1
    // first.
    EXPECT_GT(sysm_aaa_server_cmp_ipv6(&a, &b), 0);
}

// Membership both ways: every server's groups hold it, every group's members hold the group.
::testing::AssertionResult membership_agrees()
{
    // The kinds are checked apart, since each has its own server and group lists.
    for (uint32_t kind : {SYSM_AAA_METHOD_TACACS, SYSM_AAA_METHOD_RADIUS}) {
        list *servers = sysm_aaa_server_list_get(kind);
        list *groups = sysm_aaa_group_list_get(kind);
        for (list_node *s = servers->head; s != nullptr; s = s->next) {
            auto *server = static_cast<sysm_aaa_server *>(s->data);
            // A server without a group list counts as one with no groups.
            for (list_node *g = server->groups ? server->groups->head : nullptr; g; g = g->next) {
                auto *grp = static_cast<sysm_aaa_group *>(g->data);
                // The group is looked up in the live list before its members are read, so a
                // pointer to a freed group is reported and not followed. The pass over the groups
                // below keeps the same order for servers.
                if (!list_node_find_data(groups->head, grp))
                    return ::testing::AssertionFailure() << server->host << " in a freed group";
                if (!grp->servers || !list_node_find_data(grp->servers->head, server))
                    return ::testing::AssertionFailure()
                           << server->host << " lists " << grp->name << " one way only";
            }
        }
        // The first pass starts from the servers and cannot see a group that holds a server which
        // does not list it; this one starts from the groups and finds that case.
        for (list_node *g = groups->head; g != nullptr; g = g->next) {
            auto *grp = static_cast<sysm_aaa_group *>(g->data);
            for (list_node *s = grp->servers ? grp->servers->head : nullptr; s; s = s->next) {
                auto *server = static_cast<sysm_aaa_server *>(s->data);
                if (!list_node_find_data(servers->head, server))
                    return ::testing::AssertionFailure() << grp->name << " holds a freed server";
                if (!server->groups || !list_node_find_data(server->groups->head, grp))
                    return ::testing::AssertionFailure()
                           << grp->name << " holds " << server->host << " one way only";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Aaa, MembershipAgreesBothWaysAfterRandomSequences)
{
    const char *hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    const char *groups[] = {"a", "b", "c"};
    // Fixed seeds make a failure repeatable from the seed and step in its message. Nothing is
    // reset between seeds, so a later seed starts from the servers, groups and list that the
    // earlier ones left.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 300; i++) {
            uint32_t kind = rng() % 2 ? SYSM_AAA_METHOD_RADIUS : SYSM_AAA_METHOD_TACACS;
            std::string k = kind == SYSM_AAA_METHOD_RADIUS ? "radius" : "tacacs+";
            uint32_t mode = kind == SYSM_AAA_METHOD_RADIUS ? kRadiusGroupMode : kTacacsGroupMode;
            const char *host = hosts[rng() % 4];
            const char *group = groups[rng() % 3];
            // Many of these commands are refused, for example when a group name is taken by the
            // other kind or a list still names the group. The results are ignored on purpose: a
            // refusal too must leave both sides in agreement.
            switch (rng() % 7) {
                case 0:
                    // A host is placed only if its kind does not have it yet, which keeps
                    // duplicates out of the list.
                    if (!sysm_aaa_server_find(sysm_aaa_server_list_get(kind), host))
                        place_server(kind, host);
                    break;
                case 1:
                    sysm_aaa_server_delete(host, kind);
                    break;
                case 2:
                    config("aaa group server " + k + " " + group);
                    break;
                case 3:
                    config("no aaa group server " + k + " " + group);
                    break;
                case 4:
                    // The member command follows only if the group's mode was entered; otherwise
                    // it would act on whatever group an earlier step left in the context.
                    if (config("aaa group server " + k + " " + group) == 0)
                        run(mode, std::string(rng() % 2 ? "" : "no ") + "server " + host);
                    break;
                case 5:
                    config("aaa authentication login remote group " + std::string(group) +
                           " local");
                    break;
                case 6:
                    // This frees the group that case 5 put in the list, so that later deletes of
                    // groups and servers can succeed and not just be refused.
                    config("aaa authentication login remote local");
                    break;
            }
            // Checked after each of the 300 steps, so the message names the very step that broke
            // the agreement.
            ASSERT_TRUE(membership_agrees()) << "seed " << seed << " step " << i;
        }
    }
}

// An output function that keeps only the last text printed, as the configuration line does.
int last_text_out(void *arg, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Text beyond 2047 characters is cut by vsnprintf, not written past the buffer.
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    *static_cast<std::string *>(arg) = buf;
    return 0;
}

// The interface daemon over a socket pair, answering request 400 from a script.
class AaaDot1x : public Aaa {
protected:
    void SetUp() override
    {
        Aaa::SetUp();
        client = ifmd_test::ready_client(g, &peer);
        ASSERT_NE(client, nullptr);
        // The dot1x commands below name the radius group, which is refused while it has no server.
        place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
        // The line keeps only the last text printed; so does this capture.
        ctx.out = last_text_out;
    }
    void TearDown() override
    {
        ifmd_client_free(client);
        // The pointer is cleared before the base class shuts down, so nothing there can reach the
        // freed client.
        g->ifmd = nullptr;
        // The peer is still -1 if the setup failed before the socket pair was made.
        if (peer >= 0) close(peer);
        Aaa::TearDown();
    }
    // Queues the answer {mode, status} to the next request.
    void answer(uint8_t mode, uint8_t status)
    {
        // The answer carries the number the next request will get, one above the last used. It
        // must be queued before the command, because the test cannot write while the command
        // waits. Queue one only for a command that really asks.
        ifmd_test::write_all(
            peer, ifmd_test::frame(IFMD_MSG_DOT1X_MODE, {mode, status}, client->conn->msg_id + 1));
    }
    // The body of the request the daemon sent.
    std::string request_body()
    {
        ifmd_test::bytes f = ifmd_test::read_frame(peer);
        // The header is cut off and the two body bytes remain as hex: 0100 is mode 1 followed by a
        // zero byte.
        return ifmd_test::to_hex(ifmd_test::bytes(f.begin() + IFMD_MSG_HEADER_SIZE, f.end()));
    }
    ifmd_client *client = nullptr;
    int peer = -1;
};

TEST_F(AaaDot1x, OnOffAndRefusedOff)
{
    constexpr uint32_t D = SYSM_AAA_LIST_DOT1X;
    answer(1, 0);
    EXPECT_EQ(config("aaa authentication dot1x group radius none"), 0) << out;
    EXPECT_EQ(request_body(), "0100");
    EXPECT_EQ(list_of(D), " group radius none\n");
    // Already on: nothing asked.
    EXPECT_EQ(config("aaa authentication dot1x group radius none"), 0);
    // Off refused while ports use it: the list comes back.
    answer(0, 1);
    // The second byte of the answer decides: status 1 refuses, and the command fails with the list
    // as it was before.
    EXPECT_EQ(config("no aaa authentication dot1x group"), 1);
    // This also proves that the repeated command above sent nothing: its request would be first in
    // the socket and read as 0100.
    EXPECT_EQ(request_body(), "0000");
    EXPECT_EQ(out, "% Please disable dot1x on all ports first\n");
    EXPECT_EQ(list_of(D), " group radius none\n");
    // The same command with status 0 now goes through, and the emptied list falls back to local.
    answer(0, 0);
    EXPECT_EQ(config("no aaa authentication dot1x group"), 0) << out;
    EXPECT_EQ(list_of(D), " local\n");
    // Already off: nothing asked.
    EXPECT_EQ(config("no aaa authentication dot1x group"), 0);
}

TEST_F(AaaDot1x, FailedRequestPrintsBothTextsInOneReply)
{
    client->conn->ready = 0;  // the request fails at once
    EXPECT_EQ(config("aaa authentication dot1x group radius none"), 1);
    // The capture keeps only the last print, so both lines are seen only if they were sent in a
    // single call.
    EXPECT_EQ(out, "% Error change Dot1x mode\n% Error in operation\n");
    // Unlike the refused off, a failed request leaves the new methods in the list although the
    // command returns 1.
    EXPECT_EQ(list_of(SYSM_AAA_LIST_DOT1X), " group radius none\n");
}

TEST_F(Aaa, GroupDeletedByAnotherSessionLeavesNoStaleMode)
{
    place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1");
    // A session state in g1's mode, as the configuration line keeps it.
    ASSERT_EQ(config("aaa group server radius g1"), 0);
    void *obj = ctx.submode_obj;
    ASSERT_NE(obj, nullptr);
    // The copy stands for a second session that entered g1 and knows nothing of the delete.
    cli_context other = ctx;
    // Another session deletes g1 (this one's context keeps the pointer, as a stale state would).
    ASSERT_EQ(config("no aaa group server radius g1"), 0) << out;
    ctx = other;
    ctx.submode_obj = obj;
    // The pointer now belongs to a deleted group. The handlers must look it up among the existing
    // groups before they read through it, and answer as for an unknown group; adding and removing
    // a server both depend on this.
    EXPECT_EQ(run(kRadiusGroupMode, "server 10.0.0.1"), 1);
    EXPECT_EQ(out, "% Entered group is not configured\n");
    EXPECT_EQ(run(kRadiusGroupMode, "no server 10.0.0.1"), 1);
}

}  // namespace
