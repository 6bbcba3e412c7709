// The IGMP snooping commands and their text in-process: lines parsed and run through mcdbd's
// command tree over the engine fixture (virtual clock), the show output and the writers of
// modes 212, 213 and 11 against golden texts, and the handlers' own argument checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "lib/ds/avl.h"
#include "lib/ds/avl_pool.h"
#include "lib/ds/list.h"
#include "lib/ds/ptree.h"
#include "lib/net/lib_printf.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp_api.h"
#include "mcdbd/igmp/igmp_cli.h"
#include "mcdbd/igmp/igmp_show.h"
#include "mcdbd/mcdb_l2_cli.h"
#include "tests/support/cli_fixture.h"
#include "tests/mcdbd/igmp_fixture.h"

namespace {

// Returns the address in network byte order, so its bytes lie in memory as the dotted text reads.
// static_group() relies on this when it passes the address of such a value as the 32-bit key of a
// ptree.
uint32_t ip(const char *text)
{
    uint32_t a = 0;
    inet_pton(AF_INET, text, &a);
    return a;
}

// The cases sit on the edges between the three forms. Below 86400 seconds the text is hh:mm:ss,
// from there days, hours and minutes, and from 604800 weeks, days and hours, with the smaller
// units cut off, not rounded. 700000 is one week plus 95200 seconds, which is one day, two hours
// and a dropped 26 minutes 40 seconds, so it reads 01w01d02h.
TEST(IgmpTimeText, RemainingAndUptimeForms)
{
    const struct {
        long seconds;
        const char *text;
    } cases[] = {{0, "00:00:00"},           {3661, "01:01:01"},    {86399, "23:59:59"},
                 {86400, "01d00h00m"},      {90061, "01d01h01m"},  {604799, "06d23h59m"},
                 {604800, "01w00d00h"},     {700000, "01w01d02h"}, {-5, "00:00:00"},
                 {99 * 604800, "99w00d00h"}};
    for (const auto &c : cases) {
        char buf[IGMP_TIME_TEXT_MAX];
        EXPECT_STREQ(mcast4_igmp_fmt_remaining(c.seconds, buf), c.text) << c.seconds;
        // The uptime formatter takes an unsigned count, so -5 would reach it as a huge number.
        // Only the remaining-time formatter is asked to show a negative value, and it shows zero.
        if (c.seconds >= 0) {
            EXPECT_STREQ(mcast4_igmp_fmt_uptime(uint32_t(c.seconds), buf), c.text) << c.seconds;
        }
    }
}

// Adds the command tree to the engine fixture and offers three ways into it: run_line() goes
// through the parser, call_handler() uses the parser only to find a handler and then passes
// arguments of its own, and write() calls a configuration writer directly. All three collect the
// output in a string through context().
class IgmpCli : public igmptest::engine_fixture {
protected:
    void SetUp() override
    {
        engine_fixture::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function, so without this
        // check the lines below would use g and v from a half-built fixture.
        if (HasFatalFailure()) return;
        igmp_snoop_cli_init(g);
        mcdb_l2_cli_init(g);
        // Sorting comes after both modules have registered their commands, so that the order
        // covers the whole tree.
        cli_tree_sort(g->ctree);
        g->vr_in_cxt = v;
    }
    // Undoes what the tests hung on the engine, before the base class takes the engine down. The
    // VLAN configurations go first, then the bridge records and their list, and last the
    // interfaces that a test put on the VR's list. m is null when the setup did not get far
    // enough, and then only the base part runs.
    void TearDown() override
    {
        if (m) {
            mcdb_master &ms = m->master;
            while (ms.bridge_configs != nullptr && ms.bridge_configs->head != nullptr) {
                auto *bc = static_cast<mcdb_bridge_config *>(ms.bridge_configs->head->data);
                // The ids are gathered before anything is deleted, because
                // mcdb_delete_vlan_config() takes entries out of the tree that this loop is
                // walking.
                std::vector<uint16_t> vids;
                for (avl_node *a = avl_next_inorder(bc->vlans->root, nullptr); a;
                     a = avl_next_inorder(bc->vlans->root, a))
                    vids.push_back(static_cast<mcdb_vlan_config *>(a->data)->vid);
                for (uint16_t vid : vids) mcdb_delete_vlan_config(&ms, bc->bridge, vid);
                avl_destroy(&bc->vlans, nullptr);
                // The outer loop takes the head of the list each time round, so it ends only
                // because the record is unlinked here. That has to happen before the free, while
                // the pointer is still good.
                list_remove_data(ms.bridge_configs, bc);
                free(bc);
            }
            if (ms.bridge_configs) list_free(ms.bridge_configs);
            ms.bridge_configs = nullptr;
            if (v != nullptr && v->if_table.if_list != nullptr)
                for (interface *ifp : extra) list_remove_data(v->if_table.if_list, ifp);
        }
        engine_fixture::TearDown();
    }

    // The context keeps a pointer to the caller's string, so the string must outlive it.
    // submode_obj starts out null, and run_line() and call_handler() set it afterwards for
    // commands that work on an interface.
    cli_context context(cli_mode_id mode, std::string *out)
    {
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = out;
        ctx.mode = mode;
        ctx.privilege = CLI_PRIV_INTERNAL;
        ctx.tree = g->ctree;
        ctx.globals = g;
        ctx.vr = v;
        return ctx;
    }

    // Parses and runs a line; the output, with the handler's result after a '|' when not 0.
    std::string run_line(cli_mode_id mode, const std::string &line, void *submode = nullptr)
    {
        std::string out;
        cli_context ctx = context(mode, &out);
        ctx.submode_obj = submode;
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        // A line that does not match comes back as -100 minus the parser's code, and this turns it
        // round again: -105 gives -100 + 105, so the reply is "parse 5".
        if (!matched) return "parse " + std::to_string(-100 - rc);
        return rc == 0 ? out : out + "|" + std::to_string(rc);
    }

    // The handler of a line that parses, called with other arguments (values the matcher
    // itself refuses never reach it otherwise).
    std::string call_handler(cli_mode_id mode, const std::string &line,
                             std::vector<std::string> args, void *submode = nullptr)
    {
        if (cli_parse(g->ctree, mode, CLI_PRIV_INTERNAL, line.c_str()) != CLI_PARSE_OK) {
            cli_args_free(g->ctree);
            return "no parse";
        }
        // The handler is taken from the match before the parsed arguments are released. Those
        // arguments are dropped, since the caller brings its own.
        cli_handler_fn fn = g->ctree->matched->cmd->func;
        cli_args_free(g->ctree);
        // The pointers lead into the strings of args, which is this function's own copy. A handler
        // may therefore write into its arguments, but args must not change between here and the
        // call.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        std::string out;
        cli_context ctx = context(mode, &out);
        ctx.submode_obj = submode;
        int rc = fn(&ctx, int(argv.size()), argv.data());
        // The result is appended even when it is 0, unlike in run_line(), so a silent success
        // reads "|0".
        return out + "|" + std::to_string(rc);
    }

    // Runs one writer and returns its text. The writer's own return value goes to rc when the
    // caller wants it, because its meaning differs between writers, as the tests below show.
    std::string write(cli_config_write_fn fn, int *rc = nullptr)
    {
        std::string out;
        cli_context ctx = context(CONFIG_MODE, &out);
        int r = fn(&ctx);
        if (rc != nullptr) *rc = r;
        return out;
    }

    // Port records joined to the started VLAN record.
    void vlan_with_ports(int n)
    {
        vlan_start();
        for (int i = 0; i < n; i++) port_start(i);
    }

    // Interfaces that a test appended to the VR's list. The entries are borrowed: TearDown() takes
    // them off the list and does not free them.
    std::vector<interface *> extra;
};

// Two memberships on two ports cover the two kinds of row: a dynamic group with a running timer
// and no sources, and a static one with two sources. The same rows are then asked for with each
// filter, so the header and row texts are shared between the checks.
TEST_F(IgmpCli, GroupSummaryShowsUptimeExpiryAndSourceFlags)
{
    vlan_with_ports(2);
    igif *p = port_if(0);
    mcast4_igmp_grec *r = membership(p, ip("239.1.1.1"), IGMP_FSM_EXCLUDE, {});
    r->flags |= IGMP_GREC_DYNAMIC | IGMP_GREC_V2;
    r->last_reporter = ip("10.0.0.5");
    mcast4_igmp_grec *s =
        membership(port_if(1), ip("239.2.2.2"), IGMP_FSM_INCLUDE, {ip("10.0.0.1"), ip("10.0.0.2")});
    s->flags |= IGMP_GREC_STATIC | IGMP_GREC_V3;
    s->last_reporter = ip("10.0.0.6");
    int k = 0;
    for (ptree_node *n = ptree_top(s->tib_a); n; n = ptree_next(n))
        if (n->info)
            static_cast<mcast4_igmp_srec *>(n->info)->flags =
                k++ == 0 ? IGMP_SREC_DYNAMIC | IGMP_SREC_STATIC : IGMP_SREC_STATIC;
    // Both groups exist before the clock moves, so both show 90061 seconds of uptime, 01d01h01m.
    // The timer is started only after the move and so still has its full 700000 seconds. Started
    // before it, 609939 would be left and the text would be 01w00d01h.
    advance(90061);
    mcast4_igmp_grec_timer_start(r, 700000);

    const std::string header =
        "IGMP Snooping Group Membership\n"
        "Group source list: (R - Remote, S - Static)\n"
        "Vlan   Group/Source Address    Interface      Flags   Uptime     Expires  Last Reporter"
        "   Version\n";
    const std::string first =
        "10     239.1.1.1                ge1            R      01d01h01m  01w01d02h 10.0.0.5"
        "          V2  \n";
    // A static group prints the word static where a dynamic one prints its expiry time, and each
    // source takes a line of its own below the group.
    const std::string second =
        "10     239.2.2.2                ge2            S      01d01h01m  static   10.0.0.6"
        "          V3  \n"
        "               10.0.0.1                        RS\n"
        "               10.0.0.2                        S\n";
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups"), header + first + second);
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups 239.1.1.1"), header + first);
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups vlan1.10 239.2.2.2"), header + second);
    // When no group matches, the header is left out as well, so the output is empty and the result
    // is still 0.
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups 239.9.9.9"), "");
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups ge1"),
              "% Command is not valid on this Interface type\n|1");
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping groups 239.1.1.1 detail"),
              "IGMP Snooping Group Membership Details\n"
              "Flags: (R - Remote, S - Static)\n\n"
              "Interface:      ge1\n"
              "Group:          239.1.1.1\n"
              "Flags:          R\n"
              "Uptime:         01d01h01m\n"
              "Group mode:     Exclude (Expires: 01w01d02h)\n"
              "Last reporter:  10.0.0.5\n"
              "Source list is empty\n"
              "\n");
}

// One port is a learnt router port, one a static one and the third neither, so the router port
// list must hold two rows while the interface detail lists all three ports as active.
TEST_F(IgmpCli, RouterPortsPrintTheVlanIdOnceAndInterfaceDetail)
{
    vlan_with_ports(3);
    igif *learnt = port_if(0), *stat = port_if(1);
    learnt->oper |= IGIF_OPER_MROUTER_LEARNT;
    // The sync call follows the change of the oper bit, since it works from the state of the
    // record it is given. Both ports go through it, and the VLAN detail further down then counts
    // two router ports.
    mcast4_igmp_if_mrouter_sync(learnt);
    learnt->querier_addr = ip("10.0.0.1");
    stat->oper |= IGIF_OPER_MROUTER_STATIC;
    mcast4_igmp_if_mrouter_sync(stat);
    // The VLAN id stands on the first row only. The learnt port shows its querier's address and,
    // as the test starts no timer for it, 00:00:00. The static port has neither value and prints
    // dashes.
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping mrouter vlan1.10"),
              "VLAN    Interface             IP-address    Expires\n"
              "10       ge1(dynamic)         10.0.0.1        00:00:00\n"
              "       ge2(static)           --            --\n");
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping mrouter ge1"),
              "% Command is not valid on this Interface type\n|1");
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping interface ge3"),
              "% Command is not valid on this Interface type\n|1");
    // An interface that exists but is no VLAN gets the "not valid on this Interface type" reply
    // above. VLAN 99 has no interface at all, which gives a different message with the same result
    // 1.
    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping interface vlan 99"),
              "% Interface not exist or is part of the aggregation\n|1");

    igif *vg = vlan_if();
    vg->v2_reports = 4;
    std::string detail = run_line(EXEC_MODE, "show igmp snooping interface vlan1.10");
    // The first 48 characters are compared exactly, up to and including " IGMP" on the third line.
    // The loop below then looks for single lines anywhere in the text, so it does not fix their
    // order.
    EXPECT_EQ(detail.substr(0, 48), "\nInterface vlan1.10 (Index 4010) (Vlan 10)\n IGMP");
    for (const char *line :
         {" IGMP Snooping enabled \n", " Snooping Querier none\n",
          " IGMPv2 fast-leave is disabled \n", " IGMPv1/v2 Report suppression enabled\n",
          " Number of router-ports: 2\n", " Number of v2-reports: 4\n",
          " Active Ports:\n  ge1\n  ge2\n  ge3\n"})
        EXPECT_NE(detail.find(line), std::string::npos) << line << detail;
    std::string global = run_line(EXEC_MODE, "show igmp snooping interface");
    EXPECT_EQ(global.rfind("Global IGMP Snooping information\n IGMP Snooping Enabled\n", 0), 0u);
    // Without an interface name the command prints the global part and then the same block as for
    // the single interface, which must appear in it unchanged.
    EXPECT_NE(global.find(detail), std::string::npos);

    EXPECT_EQ(run_line(EXEC_MODE, "show igmp snooping statistics interface vlan1.10"),
              "IGMP Snooping statistics for vlan1.10\n"
              " Group Count            :  0\n"
              " IGMPv1 reports received  :  0\n"
              " IGMPv2 reports received   :  4\n"
              " IGMPv2 leaves received   :  0\n"
              " IGMPv3 reports received   :  0\n"
              " IGMPv1 query warnings  :  0\n"
              " IGMPv2 query warnings  :  0\n"
              " IGMPv3 query warnings  :  0\n");
    std::string dump = run_line(EXEC_MODE, "show mcdbd isnp");
    EXPECT_EQ(dump.rfind("\n=================================\nIGI Details\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("  IF: vlan1.10 M-IF: ge2 "), std::string::npos) << dump;
    EXPECT_NE(dump.find("   IF Count = "), std::string::npos) << dump;
}

// The VLAN configuration as the commands leave it: snooping, fast-leave, a router port,
// querier, report suppression off, and two static groups, one with both a no-source entry and
// two sources.
void static_group(mcdb_vlan_config *vc, const char *port, uint32_t group,
                  std::vector<uint32_t> sources, bool no_source)
{
    // The first call for a VLAN creates the tree of ports and later calls add to it. Each call
    // inserts a new port record with exactly one group, so the caller has to use a different port
    // name each time.
    if (vc->static_ports == nullptr) avl_create(&vc->static_ports, mcdb_static_port_conf_cmp);
    auto *pc = static_cast<mcdb_static_port_conf *>(calloc(1, sizeof(mcdb_static_port_conf)));
    snprintf(pc->name, sizeof pc->name, "%s", port);
    pc->groups = ptree_create(32);
    avl_insert(vc->static_ports, pc);
    auto *gr = static_cast<mcdb_static_grec *>(calloc(1, sizeof(mcdb_static_grec)));
    gr->node = ptree_node_get(pc->groups, reinterpret_cast<uint8_t *>(&group), 32);
    // Record and tree node point at each other. The walk over the tree reaches the group through
    // info, and a node whose info is null counts as empty.
    gr->node->info = gr;
    gr->no_source = no_source ? 1 : 0;
    pc->group_count = 1;
    // The source tree exists only when there are sources, so for a group without them the pointer
    // stays null, as calloc left it.
    if (!sources.empty()) gr->sources = ptree_create(32);
    for (uint32_t s : sources) {
        auto *sr = static_cast<mcdb_static_srec *>(calloc(1, sizeof(mcdb_static_srec)));
        sr->node = ptree_node_get(gr->sources, reinterpret_cast<uint8_t *>(&s), 32);
        sr->node->info = sr;
        gr->source_count++;
    }
}

// The configuration is filled in directly, not by commands, so that the writer and the config dump
// are tested on their own. The VLAN is then deleted through the commands, and its block must
// disappear from the written text.
TEST_F(IgmpCli, InterfaceWriterPrintsVlanAndPortBlocks)
{
    vlan_with_ports(1);
    mcdb_vlan_config *vc = mcdb_get_vlan_config(&m->master, 1, 10);
    ASSERT_NE(vc, nullptr);
    // The flag word and the data behind it are set separately. The router port tree and the static
    // groups are filled in below to go with their two flags, while the other settings are plain
    // switches.
    vc->flags = MCDB_VCONF_IN_USE | MCDB_VCONF_SNOOP_ENABLED | MCDB_VCONF_FAST_LEAVE |
                MCDB_VCONF_MROUTERS | MCDB_VCONF_QUERIER | MCDB_VCONF_REPORT_SUPPRESS_OFF |
                MCDB_VCONF_STATIC_GROUPS;
    avl_create(&vc->mrouters, mcdb_mrouter_name_cmp);
    // The tree holds the name itself as its data, so it is given a heap copy and not the literal.
    avl_insert(vc->mrouters, strdup("ge2"));
    static_group(vc, "ge1", ip("239.1.1.1"), {ip("10.0.0.1"), ip("10.0.0.2")}, true);
    static_group(vc, "ge3", ip("239.2.2.2"), {}, false);
    igif *vg = vlan_if();
    // The version line needs both the number and the bit that says it is forced. The report source
    // address, in contrast, has no bit here and is held through a pointer.
    vg->cfg->config |= IGIF_CONF_VERSION_FORCED;
    vg->cfg->version = 2;
    vg->report_source = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
    *vg->report_source = ip("10.1.1.1");

    // The VR's interfaces: the four ports, and a loopback and a tap port that are never written.
    static interface lo {
    }, tap{};
    snprintf(lo.name, sizeof lo.name, "lo");
    snprintf(tap.name, sizeof tap.name, "tap0");
    lo.layer = tap.layer = 1;
    if (v->if_table.if_list == nullptr) v->if_table.if_list = list_new();
    for (interface *ifp : {&lo, m->port(0), m->port(1), m->port(2), m->port(3), &tap}) {
        // The ports are written in the order of this list, which is why the golden text runs from
        // ge1 to ge4. Each one is also noted in extra, so that TearDown() can take it off again.
        list_append(v->if_table.if_list, ifp);
        extra.push_back(ifp);
    }
    // The two settings of ge1 live in different places: the query drop is a bit on the interface
    // itself, the group limit a bit and a number in the port's snooping record. The writer has to
    // bring both together under one "interface ge1" line.
    m->port(0)->igmp_port |= IF_IGMP_PORT_DROP_QUERY;
    igif *own = igmp_snoop_api_if_get(m->port(0));
    ASSERT_NE(own, nullptr);
    own->cfg->config |= IGIF_CONF_GROUP_LIMIT;
    own->cfg->group_limit = 100;

    int rc = 0;
    EXPECT_EQ(write(igmp_snoop_if_config_write, &rc),
              "interface vlan1.10\n"
              " igmp snooping\n"
              " igmp snooping fast-leave\n"
              " igmp snooping mrouter interface ge2\n"
              " igmp snooping querier\n"
              " no igmp snooping report-suppression\n"
              " igmp snooping static-group 239.1.1.1 interface ge1\n"
              " igmp snooping static-group 239.1.1.1 source 10.0.0.1 interface ge1\n"
              " igmp snooping static-group 239.1.1.1 source 10.0.0.2 interface ge1\n"
              " igmp snooping static-group 239.2.2.2 interface ge3\n"
              " igmp snooping force-igmp-version 2\n"
              " igmp snooping report source-address 10.1.1.1\n"
              "!\n"
              "interface ge1\n"
              " igmp snooping drop query\n"
              " igmp snooping limit group 100\n"
              "interface ge2\n"
              "interface ge3\n"
              "interface ge4\n"
              "!\n");
    EXPECT_NE(rc, 0);

    EXPECT_EQ(run_line(EXEC_MODE, "show mcdbd config"),
              "\n=================================\nConfig Details\n"
              "=================================\n\n"
              "  ------------------------------------\n"
              "  Bridge : 1\n"
              "  ------------------------------------\n"
              "   [VID:10][config-Flags:502]\n"
              "    Mrouter List: \n"
              "    ge2\n"
              "    Static Groups: \n"
              "    [IF:ge1][GRPCOUNT:1]\n"
              "     [GRP:      239.1.1.1]\n"
              "      SRC:\n"
              "      [10.0.0.1] \n"
              "      [10.0.0.2] \n"
              "\n"
              "    [IF:ge3][GRPCOUNT:1]\n"
              "     [GRP:      239.2.2.2]\n"
              "\n");
    // "no vlan 10 bridge 2" leaves bridge 1's VLAN 10; "no vlan 9-11" (bridge 0) too.
    EXPECT_EQ(run_line(67, "no vlan 10 bridge 2"), "");
    EXPECT_EQ(run_line(CONFIG_MODE, "no vlan 9-11"), "");
    EXPECT_NE(mcdb_find_vlan_config(1, 10), nullptr);
    EXPECT_EQ(run_line(67, "no vlan 10 bridge 1"), "");
    EXPECT_EQ(mcdb_find_vlan_config(1, 10), nullptr);
    // With the VLAN gone the text begins at the first port; "interface ge1" and its newline are
    // exactly 14 characters.
    EXPECT_EQ(write(igmp_snoop_if_config_write).substr(0, 14), "interface ge1\n");
}

// Settings are changed one at a time and the writers run after each step, so that every command
// shows up as the one line it should add. Values left at their default are not written.
TEST_F(IgmpCli, GlobalAndDebugWriters)
{
    // Starts at -1, so the later check for 0 proves that the value came from the writer.
    int rc = -1;
    EXPECT_EQ(write(igmp_snoop_debug_config_write, &rc), "!\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(write(igmp_snoop_config_write), "!\n!\n");  // one instance, default settings

    EXPECT_EQ(run_line(CONFIG_MODE, "igmp snooping cos 3"), "");
    EXPECT_EQ(write(igmp_snoop_config_write, &rc), "igmp snooping cos 3\n!\n!\n");
    // This writer returns 0 although it has written a setting, while the interface writer returns
    // a nonzero value in its test.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(run_line(CONFIG_MODE, "no igmp snooping report-suppression"), "");
    EXPECT_EQ(run_line(CONFIG_MODE, "igmp snooping authentication timeout 1200"), "");
    EXPECT_EQ(write(igmp_snoop_config_write),
              "igmp snooping cos 3\nno igmp snooping report-suppression\n"
              "igmp snooping authentication timeout 1200\n!\n!\n");

    // Exec-mode debugging changes the bits in force, never the configured ones.
    m->master.debug_word = 0;
    EXPECT_EQ(run_line(EXEC_MODE, "debug igmp snooping events"), "");
    // The command sets the bit in debug_word and in the instance's own debug word. owner_word
    // stays 0, and as the debug writer goes by that one, its output is still the bare "!".
    EXPECT_EQ(m->master.debug_word, IGMP_DEBUG_EVENTS);
    EXPECT_EQ(igmp->debug & IGMP_DEBUG_EVENTS, IGMP_DEBUG_EVENTS);
    EXPECT_EQ(m->master.owner_word, 0u);
    EXPECT_EQ(write(igmp_snoop_debug_config_write), "!\n");
    EXPECT_EQ(run_line(EXEC_MODE, "show debugging igmp snooping"),
              "IGMP Snooping Debugging status:\n"
              "  IGMP Snooping Decoder debugging is off\n"
              "  IGMP Snooping Encoder debugging is off\n"
              "  IGMP Snooping Events debugging is on\n"
              "  IGMP Snooping FSM debugging is off\n"
              "  IGMP Snooping Tree-Info-Base (TIB) debugging is off\n");
    // The brief bit is not part of the status list above and has a show command of its own.
    EXPECT_EQ(run_line(EXEC_MODE, "show debug igmp snooping brief"),
              "igmp snooping brief debug is off\n");
    EXPECT_EQ(run_line(EXEC_MODE, "debug igmp snooping brief"), "");
    EXPECT_EQ(run_line(EXEC_MODE, "show debug igmp snooping brief"),
              "igmp snooping brief debug is on\n");
    EXPECT_EQ(run_line(EXEC_MODE, "no debug all"), "");
    EXPECT_EQ(m->master.debug_word, 0u);

    // Set directly to stand for configured debugging. The writer now prints one line for each bit,
    // an additional "!" and the result 1, against a single "!" and 0 when no bit is set.
    m->master.owner_word = IGMP_DEBUG_BRIEF | IGMP_DEBUG_FSM | IGMP_DEBUG_TIB;
    EXPECT_EQ(
        write(igmp_snoop_debug_config_write, &rc),
        "debug igmp snooping brief\ndebug igmp snooping fsm\ndebug igmp snooping tib\n!\n!\n");
    EXPECT_EQ(rc, 1);
}

// Each row names a line that parses, only to find its handler, and then calls that handler with
// arguments of the row's own choice. Many of the values lie just outside the limit, such as 8 for
// the range 0-7, 29 for 30-30000, or 1025 for the group limit.
TEST_F(IgmpCli, ArgumentChecksOfTheHandlers)
{
    vlan_with_ports(1);
    interface *vifp = &m->vlan_ifp;
    interface *port = m->port(0);
    const struct {
        cli_mode_id mode;
        const char *line;  // a line that parses
        // The arguments as the handler receives them, which need not have the shape of the line:
        // the static-group handler gets two for group and port, or four when "source" and an
        // address stand between them.
        std::vector<std::string> args;
        // The interface whose mode the command runs in. Null checks the reply for a missing
        // interface, and a port where a VLAN is needed checks the one for the wrong type.
        void *submode;
        // Output and result as call_handler() joins them. The wrong debug level is the odd one
        // out, with no percent sign, no newline and the result 0.
        const char *reply;
    } cases[] = {
        {CONFIG_MODE,
         "igmp snooping cos 3",
         {"8"},
         nullptr,
         "% Invalid igmp cos value value. Supported range is 0-7\n|1"},
        {CONFIG_MODE,
         "igmp snooping authentication timeout 30",
         {"29"},
         nullptr,
         "% Invalid Timeout value. Supported range is 30-30000\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping limit group 5",
         {"0"},
         port,
         "% Invalid Limit value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping limit group 5",
         {"12a"},
         port,
         "% Invalid Limit value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping limit group 5",
         {"1025"},
         port,
         "% Invalid Limit value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping report source-address 10.0.0.1",
         {"239.1.1.1"},
         vifp,
         "% Error. Pass non multicast address\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping report source-address 10.0.0.1",
         {"10.0.0.300"},
         vifp,
         "% Invalid Source IP address value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping report source-address 10.0.0.1",
         {"10.0.0.1"},
         port,
         "% Command is not valid on this Interface type\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping static-group 239.1.1.1 interface ge1",
         {"239.1.1", "ge1"},
         vifp,
         "% Invalid Group address value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping static-group 239.1.1.1 interface ge1",
         {"239.1.1.1", "source", "x", "ge1"},
         vifp,
         "% Invalid Source address value\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping static-group 239.1.1.1 interface ge1",
         {"239.1.1.1", "ge1"},
         nullptr,
         "% Interface not exist or is part of the aggregation\n|1"},
        {CLI_MODE_INTERFACE,
         "igmp snooping",
         {},
         nullptr,
         "% Interface not exist or is part of the aggregation\n|1"},
        {EXEC_MODE, "debug igmp snooping fsm", {"verbose"}, nullptr, "Invalid debug level|0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call_handler(c.mode, c.line, c.args, c.submode), c.reply) << c.line;
    // A refused value must not be stored either, so the setting still has its initial 0.
    EXPECT_EQ(m->master.cos, 0);
    // The matcher refuses what the handlers never see.
    EXPECT_EQ(run_line(CONFIG_MODE, "igmp snooping cos 8"), "parse 5");
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "igmp snooping limit group 0", port), "parse 5");
    // The hidden "ip" alias runs the same operation.
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "ip igmp snooping fast-leave", port),
              "% Command is not valid on this Interface type\n|1");
}

// Covers the description command first and then the range checks of the VLAN delete commands.
// After each refused description the old text must still be in place.
TEST_F(IgmpCli, DescriptionLengthAndInterfaceNames)
{
    interface *port = m->port(0);
    std::string d80(80, 'd');
    // 80 characters is the longest description accepted. With one more the command fails, and the
    // check after it shows that the text is not cut to fit.
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "description " + d80, port), "");
    EXPECT_EQ(std::string(port->desc), d80);
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "description " + d80 + "e", port),
              "% Error: name is too long. Max size allowed is 80\n|1");
    EXPECT_EQ(std::string(port->desc), d80);
    // The argument is handed over directly, so its trailing blanks are sure to reach the handler,
    // which strips them.
    EXPECT_EQ(call_handler(CLI_MODE_INTERFACE, "description x", {"abc   "}, port), "|0");
    EXPECT_STREQ(port->desc, "abc");
    // The description is a line of the running configuration: no control character in it.
    for (const char *bad : {"a\tb", "a\x1b[2J", "a\x7f"})
        EXPECT_EQ(run_line(CLI_MODE_INTERFACE, std::string("description ") + bad, port),
                  "% Error: description must not contain control characters\n|1")
            << bad;
    // A newline is refused by the parser itself, whereas the tab, escape and delete characters
    // above get as far as the handler and its own message.
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "description a\nb", port), "parse 5");
    EXPECT_STREQ(port->desc, "abc");
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "no description", port), "");
    // Removing the description leaves a null pointer, not an empty string.
    EXPECT_EQ(port->desc, nullptr);
    EXPECT_EQ(run_line(CLI_MODE_INTERFACE, "no description"), "% No such interface\n|1");
    EXPECT_EQ(call_handler(CONFIG_MODE, "no vlan 10", {"0-3"}),
              "% VLAN ID or Range in-correct.\n|1");
    EXPECT_EQ(call_handler(67, "no vlan 10 bridge 2", {"1", "2"}),
              "% Invalid VLAN id value. Supported range is 2-4094\n|1");
    // VLAN 10 is within its range, so the call gets past the check that stopped VLAN 1 above and
    // fails on bridge 33, one beyond the limit of 32.
    EXPECT_EQ(call_handler(67, "no vlan 10 bridge 2", {"10", "33"}),
              "% Invalid Bridge group value. Supported range is 1-32\n|1");
}

}  // namespace
