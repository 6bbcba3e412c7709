// Matching lines against a mode's graph: ranking of match kinds, ties, abbreviations, ranges,
// addresses, groups, once-only words, argument collection, line breaks and the argument bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "tests/support/cli_fixture.h"

using namespace cli_test;

namespace {

// Parses lines against a fixed set of commands and checks both the result code and the arguments
// left in the tree. The fixture installs and sorts the commands once per test, and table() sends
// each case through parse() and, where the two are comparable, through cli_describe as well, which
// must give the same code. parse() frees the previous line's arguments first, so a result can be
// read until the next call. The last two tests need no tree and call the range list and integer
// parsers directly.
struct Cmd {
    const char *str;
    cli_mode_id mode;
    // Lowest privilege that can match the command: "show secret" at 15 does not exist for a line
    // parsed at 1.
    uint8_t priv;
    uint16_t attr;
};

// Cases depend on which words share a prefix here. "sh ip" works because "show" alone starts with
// "sh" in mode 4, and "tie" is listed twice to give two parameters of equal rank. A new row can
// therefore turn an existing case ambiguous.
const Cmd commands[] = {
    {"show ip", 4, 1, 0},
    {"show ipv6", 4, 1, 0},
    {"show hidden-thing", 4, 1, CLI_ATTR_HIDDEN},
    {"show secret", 4, 15, 0},
    {"vlan <1-4094>", 4, 1, 0},
    {"zero <0-10>", 4, 1, 0},
    {"neg <0-0>", 4, 1, 0},
    {"plus <1-10>", 4, 1, CLI_ATTR_NO_PLUS},
    {"ip address A.B.C.D", 4, 1, 0},
    {"ip route A.B.C.D/M", 4, 1, 0},
    {"ipv6 address X:X::X:X", 4, 1, 0},
    {"ipv6 route X:X::X:X/M", 4, 1, 0},
    {"name WORD", 4, 1, 0},
    {"vlans VLAN_RANGE", 4, 1, 0},
    {"description LINE", 4, 1, 0},
    {"mac XX:XX:XX:XX:XX:XX", 4, 1, 0},
    {"mac-dash XX-XX-XX-XX-XX-XX", 4, 1, 0},
    {"mac-dot XXXX.XXXX.XXXX", 4, 1, 0},
    {"mac-any MAC_GENERIC", 4, 1, 0},
    {"clock HH:MM:SS", 4, 1, 0},
    {"bw BANDWIDTH", 4, 1, 0},
    {"log (console|monitor) (<0-7>|)", 4, 1, 0},
    {"set (auto|WORD)", 4, 1, 0},
    {"tie WORD", 4, 1, 0},
    {"tie IFNAME", 4, 1, 0},
    {"spanning {priority <0-61440>|hello <1-10>}", 4, 1, 0},
    {"args .WORD", 4, 1, 0},
    {"interface IFNAME", 5, 1, 0},
};

struct Case {
    cli_mode_id mode;
    const char *line;
    int code;
    std::vector<std::string> args;  // checked when code is CLI_PARSE_OK
};

class Match : public ::testing::Test {
protected:
    void SetUp() override
    {
        t = cli_tree_create();
        for (const Cmd &c : commands) {
            defs.emplace_back(c.str);
            cli_install_command(t, c.mode, c.priv, c.attr, &defs.back().def);
        }
        cli_tree_sort(t);
    }
    void TearDown() override { cli_tree_free(t); }

    // Parses and returns the code; the arguments are left in the tree for the caller to read.
    int parse(cli_mode_id mode, const std::string &line, uint8_t priv = 1)
    {
        // A failed line can leave arguments behind too, as ArgumentBounds shows, so they are freed
        // before each parse and not just after a success.
        cli_args_free(t);
        return cli_parse(t, mode, priv, line.c_str());
    }
    void table(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases) {
            // All cases fail at the same source lines, so the trace is what tells which mode and
            // line went wrong.
            SCOPED_TRACE("mode " + std::to_string(c.mode) + " line \"" + c.line + "\"");
            EXPECT_EQ(parse(c.mode, c.line), c.code);
            if (c.code == CLI_PARSE_OK) {
                EXPECT_EQ(args(t), c.args);
            }
            // The help of the line reads its words alike (it splits no output modifier and
            // keeps no argument, so no argument bound applies to it).
            std::string_view l(c.line);
            if (l.find_first_of("|>") == l.npos && c.code != CLI_PARSE_TOO_LONG &&
                std::count(l.begin(), l.end(), ' ') < int(CLI_MAX_ARGS)) {
                vector *words = vector_init(4);
                int can_end = 0;
                // Help is asked for at privilege 1, which is also the default of parse(). With
                // different privileges the two would see different commands and their codes could
                // differ.
                EXPECT_EQ(cli_describe(t, c.mode, 1, c.line, words, &can_end), c.code) << "help";
                vector_free(words);
            }
        }
    }
    cli_tree *t = nullptr;
    std::deque<def_holder> defs;
};

TEST_F(Match, KeywordsAbbreviationsAndTies)
{
    // An exact word beats a prefix: "show ip" is clear although "ipv6" also starts with "ip",
    // while "sh i" fits both equally. Keywords outside a group leave no argument, hence the empty
    // lists. Mode 7 has no commands and 276 is no valid mode, so both give CLI_PARSE_NO_MODE,
    // whereas mode 5 has a graph that merely lacks "show".
    table({
        {4, "show ip", CLI_PARSE_OK, {}},
        {4, "sh ip", CLI_PARSE_OK, {}},  // exact ip beats the prefix of ipv6
        {4, "SHOW IPV", CLI_PARSE_OK, {}},
        {4, "sh i", CLI_PARSE_AMBIGUOUS, {}},
        {4, "show", CLI_PARSE_INCOMPLETE, {}},
        {4, "show hidden-thing", CLI_PARSE_OK, {}},
        {4, "show hid", CLI_PARSE_NO_MATCH, {}},     // hidden: typed in full only
        {4, "show secret", CLI_PARSE_NO_MATCH, {}},  // above the line's privilege
        {4, "show ipx", CLI_PARSE_NO_MATCH, {}},
        {4, "show ip extra", CLI_PARSE_NO_MATCH, {}},
        {4, "  \tshow   ip  ", CLI_PARSE_OK, {}},
        {4, "tie x", CLI_PARSE_AMBIGUOUS, {}},  // WORD and IFNAME rank equal
        {4, "set auto", CLI_PARSE_OK, {"auto"}},
        {4, "set au", CLI_PARSE_OK, {"auto"}},  // a group keyword is stored whole
        {4, "set other", CLI_PARSE_OK, {"other"}},
        {4, "", CLI_PARSE_EMPTY, {}},
        {4, "   ", CLI_PARSE_EMPTY, {}},
        {4, "  # note", CLI_PARSE_EMPTY, {}},
        {4, " ! note", CLI_PARSE_COMMENT, {}},
        {7, "show ip", CLI_PARSE_NO_MODE, {}},
        {276, "show ip", CLI_PARSE_NO_MODE, {}},
        {5, "show ip", CLI_PARSE_NO_MATCH, {}},  // another mode's graph
        {5, "int ge1", CLI_PARSE_OK, {"ge1"}},
    });
    // Kept out of the table because table() parses at privilege 1.
    EXPECT_EQ(parse(4, "show secret", 15), CLI_PARSE_OK);
}

TEST_F(Match, Ranges)
{
    // Both bounds are inclusive, and the argument keeps the text as typed, sign included. A minus
    // is taken when the value is 0 and the minimum is 0, or when both bounds are 0, so "-0" fits
    // <0-10> but "-3" does not. A VLAN_RANGE list is refused as a whole if one part is out of
    // bounds: "1-5" fails since 1 lies below the lowest accepted value, 2. The reversed "20-15"
    // passes and is stored unchanged.
    table({
        {4, "vlan 1", CLI_PARSE_OK, {"1"}},
        {4, "vlan 4094", CLI_PARSE_OK, {"4094"}},
        {4, "vlan 0", CLI_PARSE_NO_MATCH, {}},
        {4, "vlan 4095", CLI_PARSE_NO_MATCH, {}},
        {4, "vlan +7", CLI_PARSE_OK, {"+7"}},
        {4, "vlan 4294967296", CLI_PARSE_NO_MATCH, {}},  // 32-bit overflow
        {4, "vlan 7x", CLI_PARSE_NO_MATCH, {}},
        {4, "vlan -1", CLI_PARSE_NO_MATCH, {}},  // minimum is not 0
        {4, "zero -0", CLI_PARSE_OK, {"-0"}},
        {4, "zero -", CLI_PARSE_OK, {"-"}},  // an empty number after a sign is 0
        {4, "zero -3", CLI_PARSE_NO_MATCH, {}},
        {4, "neg -3", CLI_PARSE_OK, {"-3"}},  // bounds 0 and 0 take negatives
        {4, "plus 3", CLI_PARSE_OK, {"3"}},
        {4, "plus +3", CLI_PARSE_NO_MATCH, {}},  // the command refuses a '+'
        {4, "vlans 2-10,12;20-15", CLI_PARSE_OK, {"2-10,12;20-15"}},
        {4, "vlans 1-5", CLI_PARSE_NO_MATCH, {}},
        {4, "vlans 5--7", CLI_PARSE_NO_MATCH, {}},
        {4, "vlans -5", CLI_PARSE_NO_MATCH, {}},
        {4, "vlans 2-5000", CLI_PARSE_NO_MATCH, {}},
    });
}

TEST_F(Match, AddressesTimesMacsAndBandwidths)
{
    // An address that is merely unfinished, such as "10.1.2", gives the same code as a wrong one.
    // Prefix lengths are tried just past their limits, 33 and 129. A bandwidth has at most three
    // digits before the point and one after it, then a unit: "999.9K" passes, while "1000M" and
    // "2.55G" fail.
    table({
        {4, "ip address 10.1.2.3", CLI_PARSE_OK, {"10.1.2.3"}},
        {4, "ip address 10.1.2", CLI_PARSE_NO_MATCH, {}},  // partial
        {4, "ip address 10.1.2.256", CLI_PARSE_NO_MATCH, {}},
        {4, "ip address 10.1.2.3.4", CLI_PARSE_NO_MATCH, {}},
        {4, "ip route 10.0.0.0/8", CLI_PARSE_OK, {"10.0.0.0/8"}},
        {4, "ip route 10.0.0.0/33", CLI_PARSE_NO_MATCH, {}},
        {4, "ip route 10.0.0.0", CLI_PARSE_NO_MATCH, {}},
        {4, "ipv6 address 2001:db8::1", CLI_PARSE_OK, {"2001:db8::1"}},
        {4, "ipv6 address 2001:db8:", CLI_PARSE_NO_MATCH, {}},
        {4, "ipv6 address 2001:dbg::1", CLI_PARSE_NO_MATCH, {}},
        {4, "ipv6 route 2001:db8::/32", CLI_PARSE_OK, {"2001:db8::/32"}},
        {4, "ipv6 route 2001:db8::/129", CLI_PARSE_NO_MATCH, {}},
        {4, "clock 23:59:59", CLI_PARSE_OK, {"23:59:59"}},
        {4, "clock 24:00:00", CLI_PARSE_NO_MATCH, {}},
        {4, "clock 12:60:00", CLI_PARSE_NO_MATCH, {}},
        {4, "clock 12:30", CLI_PARSE_NO_MATCH, {}},
        {4, "mac 00:11:22:aa:bb:cc", CLI_PARSE_OK, {"00:11:22:aa:bb:cc"}},
        {4, "mac 00:11:22:aa:bb", CLI_PARSE_NO_MATCH, {}},
        {4, "mac 0:1:2:3:4:5", CLI_PARSE_NO_MATCH, {}},  // 12 characters needed
        {4, "mac-dash 00-11-22-aa-bb-cc", CLI_PARSE_OK, {"00-11-22-aa-bb-cc"}},
        {4, "mac-dot 0011.22aa.bbcc", CLI_PARSE_OK, {"0011.22aa.bbcc"}},
        {4, "mac-dot 0011.22aa.bbcc1", CLI_PARSE_NO_MATCH, {}},
        {4, "mac-any 0011.22aa.bbcc", CLI_PARSE_OK, {"0011.22aa.bbcc"}},
        {4, "mac-any 00-11-22-aa-bb-cc", CLI_PARSE_OK, {"00-11-22-aa-bb-cc"}},
        {4, "bw 100M", CLI_PARSE_OK, {"100M"}},
        {4, "bw 2.5G", CLI_PARSE_OK, {"2.5G"}},
        {4, "bw 999.9K", CLI_PARSE_OK, {"999.9K"}},
        {4, "bw 1000M", CLI_PARSE_NO_MATCH, {}},
        {4, "bw 100", CLI_PARSE_NO_MATCH, {}},  // no unit: partial
        {4, "bw 2.55G", CLI_PARSE_NO_MATCH, {}},
        {4, "bw 100T", CLI_PARSE_NO_MATCH, {}},
    });
}

TEST_F(Match, WordsLinesGroupsAndOnceOnly)
{
    // A LINE argument starts at the first non-blank and runs to the end of the line, so inner and
    // trailing blanks survive but leading ones do not. A WORD ends at a blank unless quotes or a
    // backslash hold it, so in "name a b" the "b" has no node left to match. The "spanning" pairs
    // may come in either order, but a second "priority" fails because its node is once-only.
    table({
        {4, "name \"a b\"", CLI_PARSE_OK, {"\"a b\""}},  // quotes stay
        {4, "name a\\ b", CLI_PARSE_OK, {"a\\ b"}},
        {4, "name a b", CLI_PARSE_NO_MATCH, {}},
        {4, "description  two  words ", CLI_PARSE_OK, {"two  words "}},
        {4, "log console", CLI_PARSE_OK, {"console"}},
        {4, "log mon 7", CLI_PARSE_OK, {"monitor", "7"}},
        {4, "log console 8", CLI_PARSE_NO_MATCH, {}},
        {4, "spanning priority 4096 hello 2", CLI_PARSE_OK, {"priority", "4096", "hello", "2"}},
        {4, "spanning hello 2 priority 0", CLI_PARSE_OK, {"hello", "2", "priority", "0"}},
        {4, "spanning priority 1 priority 2", CLI_PARSE_NO_MATCH, {}},
        {4, "args a b c", CLI_PARSE_OK, {"a", "b", "c"}},
    });
}

// A line break kept by a quote, a backslash or a LINE word would carry a second line into a
// file or the running configuration: such a line matches nothing. Other words split at it.
TEST_F(Match, NoArgumentHoldsALineBreak)
{
    // An unprotected line break acts as a blank. "args a\nb" therefore gives two arguments, while
    // "name a\rb" fails because "name" takes one word. "tie x" is ambiguous, yet "tie" with a
    // quoted break matches nothing, so neither of its two parameters accepts the break.
    table({
        {4, "description lab\\\nextend pwn /bin/sh", CLI_PARSE_NO_MATCH, {}},
        {4, "description lab\nusername evil", CLI_PARSE_NO_MATCH, {}},
        {4, "description lab\r", CLI_PARSE_NO_MATCH, {}},
        {4, "description a\tb", CLI_PARSE_OK, {"a\tb"}},  // the writers judge a TAB
        {4, "name \"a\nb\"", CLI_PARSE_NO_MATCH, {}},
        {4, "name \"a\rb\"", CLI_PARSE_NO_MATCH, {}},
        {4, "name a\\\nb", CLI_PARSE_NO_MATCH, {}},
        {4, "name a\\\rb", CLI_PARSE_NO_MATCH, {}},
        {4, "name a\rb", CLI_PARSE_NO_MATCH, {}},
        {4, "set \"x\ny\"", CLI_PARSE_NO_MATCH, {}},
        {4, "name a\n", CLI_PARSE_OK, {"a"}},  // a trailing line end is a blank
        {4, "args a\nb", CLI_PARSE_OK, {"a", "b"}},
        {4, "tie \"a\nb\"", CLI_PARSE_NO_MATCH, {}},
    });
}

TEST_F(Match, ArgumentBounds)
{
    std::string line = "args";
    // Builds w0 to w127, which fills the argument array exactly, so the last word sits at index
    // 127.
    for (int i = 0; i < 128; i++) line += " w" + std::to_string(i);
    EXPECT_EQ(parse(4, line), CLI_PARSE_OK);
    EXPECT_EQ(t->argc, 128u);
    EXPECT_EQ(std::string(t->argv[127]), "w127");
    EXPECT_EQ(parse(4, line + " one-more"), CLI_PARSE_NO_MATCH);
    EXPECT_EQ(t->argc, 128u);  // collected arguments stay until freed

    // The longest argument accepted is 2100 characters. One more gives CLI_PARSE_TOO_LONG, for a
    // LINE as well as for a WORD, and not the plain CLI_PARSE_NO_MATCH of a surplus word.
    std::string word(2100, 'x');
    EXPECT_EQ(parse(4, "name " + word), CLI_PARSE_OK);
    EXPECT_EQ(args(t), std::vector<std::string>{word});
    EXPECT_EQ(parse(4, "name " + word + "x"), CLI_PARSE_TOO_LONG);
    EXPECT_EQ(parse(4, "description " + word + "x"), CLI_PARSE_TOO_LONG);
    // Freeing resets the count and also clears the slots, so no stale pointer is left in argv.
    cli_args_free(t);
    EXPECT_EQ(t->argc, 0u);
    EXPECT_EQ(t->argv[0], nullptr);
}

TEST_F(Match, OutputModifiers)
{
    // No installer lets a modifier follow a node: the line fails as a whole.
    EXPECT_EQ(parse(4, "show ip | include x"), CLI_PARSE_NO_MATCH);
    // The command part is judged with its own code: ambiguity there is reported as such and not
    // hidden behind the modifier.
    EXPECT_EQ(parse(4, "sh i | include x"), CLI_PARSE_AMBIGUOUS);
    EXPECT_EQ(parse(4, "show nothing | include x"), CLI_PARSE_NO_MATCH);
    EXPECT_EQ(parse(4, "name \"a|b\""), CLI_PARSE_OK);  // quoted: no split
    EXPECT_EQ(parse(4, "name a\\|b"), CLI_PARSE_OK);

    // "||" in a command string stands for one literal pipe, so this matches a line's "| include
    // ...". Modifiers live in a mode of their own and are matched against that graph.
    defs.emplace_back("|| include LINE");
    cli_install_command(t, CLI_MODE_MODIFIER, 1, 0, &defs.back().def);
    defs.emplace_back("> WORD");
    cli_install_command(t, CLI_MODE_MODIFIER, 1, 0, &defs.back().def);
    // Set by hand, since no installer sets it. Without the flag the same kind of line failed at
    // the top of this test.
    walk(t, 4, {"show", "ip"})->flags |= CLI_NODE_MODIFIER;
    // Flagged too, so that when "x|y" stays whole in mode 5 below, the reason is the line and not
    // a node that refuses modifiers.
    walk(t, 5, {"interface", "IFNAME"})->flags |= CLI_NODE_MODIFIER;

    const std::string line = "  show ip | include a b";
    EXPECT_EQ(parse(4, line), CLI_PARSE_OK);
    EXPECT_EQ(t->matched, walk(t, 4, {"show", "ip"}));
    EXPECT_NE(t->modifier_matched, nullptr);
    // Matching the second part in the modifier mode must not change the mode recorded for the
    // command.
    EXPECT_EQ(t->mode, 4u);
    // The offset counts from the start of the line as passed in, leading blanks included: here the
    // pipe is at 10.
    EXPECT_EQ(t->modifier_pos, line.find('|'));
    // The modifier's arguments go to argc2 and argv2, apart from those of the command.
    ASSERT_EQ(t->argc2, 1u);
    EXPECT_STREQ(t->argv2[0], "a b");
    EXPECT_EQ(parse(4, "show ip > file"), CLI_PARSE_OK);
    EXPECT_STREQ(t->argv2[0], "file");
    // The flag lets a modifier follow, but it must still be one installed in the modifier mode,
    // and "exclude" is not.
    EXPECT_EQ(parse(4, "show ip | exclude a"), CLI_PARSE_NO_MATCH);
    // Outside exec mode only lines starting with 's' are split.
    EXPECT_EQ(parse(5, "interface x|y"), CLI_PARSE_OK);
    EXPECT_EQ(args(t), std::vector<std::string>{"x|y"});
}

TEST(RangeList, ParseSortMergeAndBounds)
{
    // Parts are sorted and then merged when they overlap or touch. "5,3-4,1-2" becomes 1-2, 3-4, 5
    // and joins to 1-5, while in the first row 11 is missing between 10 and 12, so those stay
    // apart. A reversed "20-15" is turned round to 15-20.
    struct {
        const char *text;
        uint32_t min, max;
        std::vector<std::pair<uint32_t, uint32_t>> want;  // empty with ok false: refused
        bool ok;
    } cases[] = {
        {"2-10,12;20-15", 2, 4094, {{2, 10}, {12, 12}, {15, 20}}, true},
        {"5,3-4,1-2", 1, 10, {{1, 5}}, true},  // adjacent ranges merge
        {"8-9,1-8", 1, 10, {{1, 9}}, true},
        {"", 1, 10, {}, true},
        {",", 1, 10, {}, false},
        {"1-5", 2, 4094, {}, false},
        {"2-5000", 2, 4094, {}, false},
        {"5--7", 1, 10, {}, false},
        {"-5", 1, 10, {}, false},
        {"5a", 1, 10, {}, false},
        {"2-", 2, 10, {}, false},  // the empty high is 0: 0-2
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        list *l = cli_range_list_parse(c.text, c.min, c.max);
        // A refused text gives nullptr, but an empty text gives a list without entries, so the two
        // must not be confused.
        ASSERT_EQ(l != nullptr, c.ok);
        if (l == nullptr) continue;
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (list_node *n = l->head; n != nullptr; n = n->next) {
            auto *r = static_cast<cli_range_entry *>(n->data);
            got.emplace_back(r->low, r->high);
        }
        EXPECT_EQ(got, c.want);
        list_free(l);
    }
}

TEST(ParseInt, Table)
{
    // Digits are read as 32 bits, so 4294967295 is accepted and comes back as -1. The value alone
    // cannot tell that from a failure, which is also -1; the status can. Negative numbers stop at
    // INT32_MIN.
    struct {
        const char *text;
        int value, status;
    } cases[] = {
        {"42", 42, 0},          {"+42", 42, 0},          {"-42", -42, 0},
        {"-0", 0, 0},           {"4294967295", -1, 0},   {"-2147483648", INT32_MIN, 0},
        {"4294967296", -1, -1}, {"-2147483649", -1, -1}, {"12345678901", -1, -1},
        {"", -1, -1},           {"+", -1, -1},           {"1x", -1, -1},
        {" 1", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // 7 is neither of the two status values, so it shows whether the parser wrote one.
        int status = 7;
        EXPECT_EQ(cli_parse_int(c.text, &status), c.value);
        EXPECT_EQ(status, c.status);
    }
    int status = 7;
    EXPECT_EQ(cli_parse_int(nullptr, &status), -1);
    // A null text returns -1 without touching the status, so a caller has to set it beforehand to
    // tell this case apart.
    EXPECT_EQ(status, 7);
}

}  // namespace
