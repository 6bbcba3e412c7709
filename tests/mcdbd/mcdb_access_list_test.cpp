// mcdbd's multicast access lists through its command tree: the destination-control and IPv6
// commands with their replies, the running configuration and "show access-lists", matching a
// group, and the MIB's entry lookup.
#include "mcdbd/mcdb_access_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/filter/access_list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/prefix.h"
#include "lib/net/vr.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/vr_fixture.h"

namespace {

// Drives the commands by feeding whole lines to a command tree and comparing the printed text.
// Set-up installs the commands in the tree of g, and the handlers keep their lists in the virtual
// router v, so a list made by one line is there for the next, and the steps of a test depend on
// their order. run() gives the reply to a line and node_write() the configuration that results.
// Where text does not show enough, the tests look the list up in v and read its record.
class McdbAccessList : public cli_test::vr_fixture {
protected:
    McdbAccessList() : vr_fixture("mcdbd") {}
    void SetUp() override
    {
        vr_fixture::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // asked for here before g is used.
        if (HasFatalFailure()) return;
        mcdb_access_list_cli_init(g);
        // Sorting follows the installation of the commands and comes before the first line is run.
        cli_tree_sort(g->ctree);
        ctx.tree = g->ctree;
        ctx.privilege = CLI_PRIV_ENABLE;
    }
    void TearDown() override
    {
        // The tree is reached through g, so this comes before the base class tears down.
        cli_args_free(g->ctree);
        vr_fixture::TearDown();
    }

    // The handler's printed text, or "parse N" when the line does not match.
    std::string run(const std::string &line, cli_mode_id mode = CONFIG_MODE)
    {
        out.clear();
        ctx.mode = mode;
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        // Without a match the return value is -100 minus the parser's code, and the subtraction
        // recovers the code: -105 gives "parse 5".
        if (!matched) return "parse " + std::to_string(-100 - rc);
        // A failure that printed nothing still becomes visible, so an expected "" proves three
        // things: the line matched, the handler returned 0 and it printed no text. When there is
        // text, the return value is not reported.
        if (rc != 0 && out.empty()) return "rc " + std::to_string(rc);
        return out;
    }
    // The writer returns 0 both when it wrote lines and when there was nothing to write, so only
    // the text tells the two apart.
    std::string node_write()
    {
        out.clear();
        EXPECT_EQ(mcdb_access_list_node_write(&ctx), 0);
        return out;
    }
};

TEST_F(McdbAccessList, DestinationControlCommandsRepliesAndTexts)
{
    // A hundred characters is the longest remark taken; the step with one "x" more is refused.
    const std::string remark100(100, 'r');
    struct {
        std::string line, reply;
    } steps[] = {
        {"access-list 6000 permit ip any 239.1.1.0/24", ""},
        {"access-list 6000 5 deny ip any host 239.1.1.1", ""},
        {"access-list 6000 5 deny ip any host 239.1.1.1", "% This object already exist\n"},
        {"access-list 6000 15 permit ip any 239.1.1.0 0.0.0.255", "% This object already exist\n"},
        {"access-list 6000 10 permit ip any 239.2.0.0/16", "% ERROR: Duplicate sequence number\n"},
        {"no access-list 6000 7", "% ERROR: No such filter with this seq-num\n"},
        {"no access-list 6001 7", "% ERROR: No such access-list\n"},
        {"access-list 6000 remark " + remark100 + "x", "% Error: remark is too long\n"},
        {"access-list 6000 remark " + remark100, ""},
        {"access-list 6000 remark", "parse 1"},
        {"access-list 5999 permit ip any any", "parse 5"},
        {"no access-list 6000 permit ip any 239.9.9.9/32", "% Access-list filter not found\n"},
        {"no access-list 6000 20 permit ip any 239.1.1.0/24",
         "% ERROR: No entry present with given sequence number\n"},
        {"no access-list 6002 permit ip any any", "% Access-list not found\n"},
        {"no access-list 6003 remark", "% This object doesn't exist\n"},
        {"no access-list 6003", ""},
    };
    for (const auto &s : steps) EXPECT_EQ(run(s.line), s.reply) << s.line;
    // The right side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6000")->remark, remark100);

    EXPECT_EQ(node_write(), "access-list 6000 remark " + remark100 +
                                "\naccess-list 6000 5 deny ip any host 239.1.1.1\n"
                                "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n!\n");
    // The list outlives its remark because it still has entries.
    EXPECT_EQ(run("no access-list 6000 remark"), "");
    EXPECT_EQ(node_write(),
              "access-list 6000 5 deny ip any host 239.1.1.1\n"
              "access-list 6000 10 permit ip any 239.1.1.0 0.0.0.255\n!\n");
    // The number is right-aligned in seven columns and the action padded to six, so "deny" and
    // "permit" line up.
    EXPECT_EQ(run("show access-lists", EXEC_MODE),
              "IP access list 6000\n      5 deny   ip any host 239.1.1.1\n"
              "     10 permit ip any 239.1.1.0 0.0.0.255\n");

    // A 129th entry is refused.
    for (int i = 0; i < 126; i++)
        ASSERT_EQ(run("access-list 6000 deny ip any host 239.3.0." + std::to_string(i)), "") << i;
    // Entries 5 and 10 plus the 126 from the loop make 128, which fills the list.
    EXPECT_EQ(run("access-list 6000 deny ip any host 239.4.0.1"), "% Limit exceeded\n");
    // The refused entry is not counted.
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6000")->count, 128u);

    // Entry delete by number and list delete.
    EXPECT_EQ(run("no access-list 6000 5"), "");
    EXPECT_EQ(run("no access-list 6000"), "");
    // The list went in one command although it still held 127 entries.
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6000"), nullptr);
    // With no list left, the closing "!" is not written either.
    EXPECT_EQ(node_write(), "");
    EXPECT_EQ(run("show access-lists", EXEC_MODE), "");
}

TEST_F(McdbAccessList, RemarkAloneMakesAListAndItsRemovalDropsIt)
{
    // The remark runs to the end of the line, spaces included.
    EXPECT_EQ(run("access-list 7000 remark groups of the lab"), "");
    EXPECT_EQ(node_write(), "access-list 7000 remark groups of the lab\n!\n");
    EXPECT_EQ(run("no access-list 7000 remark"), "");
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "7000"), nullptr);
    // A list used by SSH is neither changed nor deleted.
    ASSERT_EQ(run("access-list 7001 permit ip any any"), "");
    // The mark is set directly in the record. The lookup can be dereferenced because the assertion
    // before it made sure that the list was added.
    mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "7001")->service = ACCESS_SERVICE_SSH;
    EXPECT_EQ(run("access-list 7001 deny ip any host 239.0.0.1"),
              "% ERROR: This acl is used by ssh protocol\n");
    EXPECT_EQ(run("no access-list 7001"), "% ERROR: This acl is used by ssh protocol\n");
}

// A remark is written into the running configuration as one line: a line break or another
// control character in it would add lines of its own there, so it is refused and nothing changes
// (a line break already by the matcher).
TEST_F(McdbAccessList, RemarkWithControlCharactersIsRefused)
{
    // Both kinds start with a known remark, so a refused line that still overwrote or cleared it
    // would be noticed.
    ASSERT_EQ(run("access-list 6000 remark kept"), "");
    ASSERT_EQ(run("ipv6 access-list 600 remark kept"), "");
    const std::string no_match = "parse " + std::to_string(CLI_PARSE_NO_MATCH);
    // Each text is tried as a replacement on an existing list, as the first remark of a new list
    // and on an IPv6 list. Quotes do not help a line break through, as the last one shows.
    for (const std::string bad :
         {"a\nno access-list 6001", "a\rb", "a\x1b[2Jb", "a\x7f", "a\tb", "\"a\nb\""}) {
        // Carriage return and line feed fail in the matcher, so run() gives a parse code; escape,
        // delete and tab reach the handler, which prints its own refusal.
        bool line_break = bad.find_first_of("\r\n") != std::string::npos;
        const std::string refused = line_break ? no_match : "% Invalid argument value\n";
        EXPECT_EQ(run("access-list 6000 remark " + bad), refused) << bad;
        EXPECT_EQ(run("access-list 6002 remark " + bad), refused) << bad;
        EXPECT_EQ(run("ipv6 access-list 600 remark " + bad), refused) << bad;
    }
    EXPECT_STREQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6000")->remark, "kept");
    EXPECT_STREQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_IPV6, "600")->remark, "kept");
    // The refusal must not leave behind an empty list created to hold the remark.
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6002"), nullptr);
    EXPECT_EQ(node_write(), "access-list 6000 remark kept\n!\n");
    // Printable text beyond ASCII stays allowed.
    EXPECT_EQ(run("access-list 6000 remark caf\xc3\xa9 groups"), "");
}

TEST_F(McdbAccessList, Ipv6ListsAddRefuseEqualDeleteByNumberAndShow)
{
    // The entries without a number get 10 and 20, so 21 is missing when it is asked for and 20 can
    // then be deleted. The replies about a missing number or list have no leading "% " here,
    // unlike those of the destination-control commands.
    struct {
        const char *line, *reply;
    } steps[] = {
        {"ipv6 access-list 600 permit tcp 2001:db8::/32 eq 80 any dscp 10", ""},
        // Equal although the ports and DSCP differ.
        {"ipv6 access-list 600 permit tcp 2001:db8::/32 eq 8080 any",
         "% This object already exist\n"},
        {"ipv6 access-list 600 deny icmp6 any host ff05::1 icmp-type 130", ""},
        {"ipv6 access-list 600 25 permit any any", ""},
        // The command's ranges refuse what the parser would.
        {"ipv6 access-list 600 permit udp any eq 99999 any", "parse 5"},
        {"no ipv6 access-list 600 21", "ERROR: No such filter with this seq-num\n"},
        {"no ipv6 access-list 601 10", "ERROR: No such access-list\n"},
        {"no ipv6 access-list 600 20", ""},
        {"ipv6 access-list 601 remark v6 groups", ""},
    };
    for (const auto &s : steps) EXPECT_EQ(run(s.line), s.reply) << s.line;
    // A list that has only a remark shows its heading and nothing else; the remark itself appears
    // only in the configuration.
    EXPECT_EQ(run("show access-lists", EXEC_MODE),
              "IPv6 access list 600\n"
              "   10 permit tcp 2001:db8::/32 eq 80 any dscp 10\n"
              "   25 permit any any\n"
              "IPv6 access list 601\n");
    // Not part of mcdbd's running configuration, but written for the kind on request.
    EXPECT_EQ(node_write(), "");
    cfgbuf *b = cfgbuf_new(nullptr);
    // The return value counts what was written: two entries and one remark.
    EXPECT_EQ(mcdb_access_list_config_write(v, MCDB_ACL_KIND_IPV6, b), 3);
    std::string text;
    // Flushing hands the buffered text to the callback, which collects it in text; the buffer
    // itself still has to be destroyed.
    cfgbuf_flush(b, cli_test::capture_out, &text);
    cfgbuf_destroy(b);
    EXPECT_EQ(text,
              "ipv6 access-list 600 10 permit tcp 2001:db8::/32 eq 80 any dscp 10\n"
              "ipv6 access-list 600 25 permit any any\n"
              "ipv6 access-list 601 remark v6 groups\n");
    // Deleting by content uses the same loose equality as adding: the line names neither port 80
    // nor DSCP 10 and still finds entry 10.
    EXPECT_EQ(run("no ipv6 access-list 600 permit tcp 2001:db8::/32 any"), "");
    // Entry 25 is still in the list, which goes as a whole.
    EXPECT_EQ(run("no ipv6 access-list 600"), "");
    EXPECT_EQ(mcdb_access_list_lookup(v, MCDB_ACL_KIND_IPV6, "600"), nullptr);
}

TEST_F(McdbAccessList, Ipv6EntryParserMessages)
{
    // Calling the parser directly reaches messages that the command's own ranges would hide, such
    // as the one for port 99999.
    struct {
        std::vector<const char *> args;
        const char *reply;
        // The flags tell which fields the entry names. An address given as "any" still sets its
        // flag, whereas a missing protocol sets none. Refused cases carry 0, which is not
        // compared.
        uint32_t flags;
    } cases[] = {
        {{"600", "permit", "any", "any"}, "", ACCESS_IP6_SRC | ACCESS_IP6_DST},
        {{"600", "0", "permit", "any", "any"}, "% Invalid Sequence number value\n", 0},
        {{"600", "10", "allow", "any", "any"}, "% Invalid argument value\n", 0},
        {{"600", "deny", "58", "any", "any", "icmp-code", "300"}, "% Invalid icmp-code value\n", 0},
        {{"600", "deny", "any", "any", "dscp", "zz"}, "% Invalid DSCP value\n", 0},
        {{"600", "deny", "any", "any", "ttl", "1"}, "% Unknown argument\n", 0},
        {{"600", "deny", "udp", "any", "eq", "99999", "any"}, "% Invalid Src port value\n", 0},
        {{"600", "deny", "tcp", "any", "any", "eq", "x"}, "% Invalid Dst port value\n", 0},
        {{"600", "deny", "gre", "host", "2001:db8::1", "any", "dscp", "ef"},
         "",
         ACCESS_IP6_PROTO | ACCESS_IP6_SRC | ACCESS_IP6_DST | ACCESS_IP6_DSCP},
    };
    for (const auto &c : cases) {
        out.clear();
        uint32_t action = 9, seq = 0;
        access_ip_alt_rule rule{};
        std::vector<char *> argv;
        // The parser takes char pointers, so the cast is needed; the words are string literals and
        // must not be written to.
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        int rc =
            mcdb_ipv6_acl_entry_parse(&ctx, int(argv.size()), argv.data(), 1, &action, &seq, &rule);
        EXPECT_EQ(out, c.reply) << c.args[1];
        // A refusal returns 1 along with its message, success returns 0 and prints nothing.
        EXPECT_EQ(rc, *c.reply == '\0' ? 0 : 1) << c.args[1];
        if (rc == 0) {
            EXPECT_EQ(rule.flags, c.flags);
            EXPECT_EQ(rule.complete, 1);
        }
    }
}

TEST_F(McdbAccessList, WordsOfTheCommands)
{
    // "ip" and "any" give 256, one above the largest value of the 8-bit protocol field, so they
    // cannot be confused with a real protocol. Plain numbers are accepted too, and an unknown word
    // gives -1.
    struct {
        const char *word;
        int protocol;
    } protocols[] = {{"ip", 256}, {"any", 256}, {"icmp6", 58}, {"icmp", 1}, {"ipv6", 41},
                     {"tcp", 6},  {"udp", 17},  {"ospf", 89},  {"47", 47},  {"x", -1}};
    for (const auto &p : protocols)
        EXPECT_EQ(mcdb_access_list_protocol_parse(p.word), p.protocol) << p.word;
    // Class names follow the standard arithmetic: af41 is 4 * 8 + 1 * 2 = 34 and cs7 is 7 * 8 =
    // 56. The field has six bits, so 64 is out of range.
    struct {
        const char *word;
        int dscp;
    } dscps[] = {{"af41", 34}, {"cs7", 56}, {"default", 0}, {"ef", 46}, {"17", 17}, {"64", -1}};
    for (const auto &d : dscps) EXPECT_EQ(mcdb_access_list_dscp_parse(d.word), d.dscp) << d.word;
}

// Builds an IPv4 prefix with the address in network order. The conversion result is not checked,
// so text must be a valid dotted address.
prefix group(const char *text, uint8_t len = 32)
{
    prefix p{};
    p.family = AF_PREFIX_INET;
    p.prefixlen = len;
    inet_pton(AF_INET, text, p.addr);
    return p;
}

TEST_F(McdbAccessList, ApplyGivesTheFirstMatchingAction)
{
    ASSERT_EQ(run("access-list 6100 10 deny ip any host 239.1.1.1"), "");
    ASSERT_EQ(run("access-list 6100 20 permit ip any 239.1.1.0/24"), "");
    access_list *l = mcdb_access_list_lookup(v, MCDB_ACL_KIND_DST, "6100");
    struct {
        const char *group;
        uint32_t action;
    } cases[] = {{"239.1.1.1", 0}, {"239.1.1.2", 1}, {"239.1.1.255", 1}, {"239.1.2.1", 5}};
    for (const auto &c : cases) {
        prefix p = group(c.group);
        EXPECT_EQ(mcdb_access_list_apply(l, &p), c.action) << c.group;
    }
    prefix p = group("239.1.1.1");
    // A null list answers like a list without a match, so the result of a failed lookup can be
    // passed straight in.
    EXPECT_EQ(mcdb_access_list_apply(nullptr, &p), 5u);
    prefix p6{};
    p6.family = AF_PREFIX_INET6;
    p6.prefixlen = 128;
    EXPECT_EQ(mcdb_access_list_apply(l, &p6), 5u);
    // IPv6 extended entries never match.
    ASSERT_EQ(run("ipv6 access-list 650 permit any any"), "");
    EXPECT_EQ(mcdb_access_list_apply(mcdb_access_list_lookup(v, MCDB_ACL_KIND_IPV6, "650"), &p),
              5u);
}

TEST_F(McdbAccessList, EntryLookupForTheMib)
{
    // The entry lookup takes neither globals nor a router as argument, so the process-wide pointer
    // is aimed at the fixture's globals meanwhile.
    lib_globals *saved = lib_globals_process;
    lib_globals_process = g;
    for (const char *line :
         {"access-list 6000 10 permit ip any any", "access-list 6000 20 deny ip any any",
          "access-list 6001 30 permit ip any any", "access-list 6010 5 permit ip any any"})
        ASSERT_EQ(run(line), "") << line;
    // With exact set, both numbers must exist as given. Otherwise the answer is the first entry
    // after the given pair, comparing the list before the sequence number: 6005/50 leads to 6010/5
    // although 5 is less than 50.
    struct {
        uint32_t list, seq;
        int exact;
        uint32_t want_list, want_seq;  // 0: none found
    } cases[] = {
        {6000, 20, 1, 6000, 20}, {6000, 15, 1, 0, 0},     {6002, 10, 1, 0, 0},
        {6000, 0, 0, 6000, 10},  {6000, 10, 0, 6000, 20}, {6000, 20, 0, 6001, 30},
        {6005, 50, 0, 6010, 5},  {5000, 99, 0, 6000, 10}, {6010, 5, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The lookup writes the index it found back through these, so the case's own values are
        // copied first.
        uint32_t list = c.list, seq = c.seq;
        access_filter *f = mcdb_access_list_entry_lookup(&list, &seq, c.exact);
        if (c.want_list == 0) {
            EXPECT_EQ(f, nullptr) << c.list << "/" << c.seq;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.list << "/" << c.seq;
        EXPECT_EQ(f->seq, c.want_seq);
        EXPECT_EQ(list, c.want_list);
        EXPECT_EQ(seq, c.want_seq);
    }

    // A walk goes on from the entry it was given; lists and entries that come and go between
    // its steps are met as a walk from the start would meet them, and the entry it was given
    // may itself be gone.
    auto next = [](uint32_t list, uint32_t seq) {
        access_filter *f = mcdb_access_list_entry_lookup(&list, &seq, 0);
        return f == nullptr ? std::string("none")
                            : std::to_string(list) + "/" + std::to_string(seq);
    };
    // No entry sorts at or before 0/0, so it starts a walk at the first one.
    EXPECT_EQ(next(0, 0), "6000/10");
    EXPECT_EQ(next(6000, 10), "6000/20");
    ASSERT_EQ(run("access-list 6000 15 permit ip any 239.1.1.0 0.0.0.255"), "");
    ASSERT_EQ(run("no access-list 6000 20"), "");
    EXPECT_EQ(next(6000, 20), "6001/30") << "from the entry that went";
    EXPECT_EQ(next(6000, 10), "6000/15");
    EXPECT_EQ(next(6000, 15), "6001/30");
    ASSERT_EQ(run("no access-list 6001 30"), "");  // the list goes with its last entry
    ASSERT_EQ(run("access-list 6005 1 permit ip any any"), "");
    // The whole list 6001 is gone by now, yet its old index still marks the place from which the
    // walk goes on.
    EXPECT_EQ(next(6001, 30), "6005/1");
    EXPECT_EQ(next(6005, 1), "6010/5");
    EXPECT_EQ(next(6010, 5), "none");
    // Having reached the end must not change the answer to an earlier question.
    EXPECT_EQ(next(6005, 1), "6010/5") << "asked again";
    lib_globals_process = saved;
}

}  // namespace
