// Access lists of the library: list order, the IPv4 standard setter's checks and numbering,
// removal through the master's hooks, the error texts, the entry writers and the golden
// running-configuration and show texts of a standard list.
#include "lib/filter/access_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/vr_fixture.h"

namespace {

// Fixture for the tests that work on the lists of a VR. A test changes lists through add and del,
// which call the library's IPv4 setters on v, and then reads the outcome back from the chain of
// filters, from the rendered configuration or from the list record itself. Both helpers hand back
// the raw return code, so a refusal is tested in the same way as a success.
class AccessList : public cli_test::vr_fixture {
protected:
    AccessList() : vr_fixture("sysmd") {}

    // With seq 0, the default, the library picks the number: 10 for the first filter of a list,
    // and after that the number of the last filter plus ten. Another value is used as given.
    int add(const char *name, uint32_t action, const char *addr, const char *wild, uint32_t seq = 0)
    {
        return access_list_ip_entry_add(v, name, action, addr, wild, seq);
    }
    // With seq 0 the filter is found by action, address and wildcard alone. A nonzero seq must
    // also be the number of that same filter.
    int del(const char *name, uint32_t action, const char *addr, const char *wild, uint32_t seq = 0)
    {
        return access_list_ip_entry_delete(v, name, action, addr, wild, seq);
    }
    // Collects the numbers in chain order, which is how the tests see the sorting. A missing list
    // gives an empty vector, so use access_list_lookup where the list itself must be shown to be
    // gone.
    std::vector<uint32_t> seqs(const char *name)
    {
        std::vector<uint32_t> s;
        access_list *l = access_list_lookup(v, name);
        for (access_filter *f = l != nullptr ? l->head : nullptr; f != nullptr; f = f->next)
            s.push_back(f->seq);
        return s;
    }
    // The session's output gathers in out, so it is cleared first; the returned text is then that
    // of this one write.
    std::string config()
    {
        out.clear();
        EXPECT_EQ(access_list_config_write(&ctx), 0);
        return out;
    }
};

std::vector<std::string> names(const access_list_chain &c)
{
    std::vector<std::string> n;
    for (access_list *l = c.head; l != nullptr; l = l->next) n.push_back(l->name);
    // The chain read backwards gives the same order reversed.
    std::vector<std::string> back;
    // Inserting at the front undoes the backward walk: visiting 100, 20, 3 builds 3, 20, 100,
    // which can be compared with n directly.
    for (access_list *l = c.tail; l != nullptr; l = l->prev) back.insert(back.begin(), l->name);
    // An ASSERT cannot stand here, because the fatal macros need a function that returns void. A
    // broken prev or tail link is reported and the names are still returned.
    EXPECT_EQ(n, back);
    return n;
}

TEST_F(AccessList, VrHasThreeMastersWithTheirMaximums)
{
    ASSERT_NE(v->access_ipv4, nullptr);
    ASSERT_NE(v->access_ipv6, nullptr);
    ASSERT_NE(v->access_mac_ip, nullptr);
    EXPECT_EQ(v->access_ipv4->max_count, 128u);
    EXPECT_EQ(v->access_ipv6->max_count, 128u);
}

TEST_F(AccessList, NumberedListsByValueNamedByStrcmpNumberedFirst)
{
    // The names come in an order that matches neither result. As strings "100" would stand before
    // "20" and "3", so 3, 20, 100 proves that values are compared; strcmp puts 'A' (65) before 'a'
    // (97), so Alpha precedes alpha.
    for (const char *n : {"20", "beta", "3", "Alpha", "100", "alpha"})
        ASSERT_EQ(add(n, ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0) << n;
    EXPECT_EQ(names(v->access_ipv4->num), (std::vector<std::string>{"3", "20", "100"}));
    EXPECT_EQ(names(v->access_ipv4->str), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    std::string text = config();
    // The blank after each name keeps "3" from matching the start of a longer name, and comparing
    // the first positions compares the order of the lists in the text.
    size_t p3 = text.find("access-list 3 "), p100 = text.find("access-list 100 "),
           pa = text.find("access-list Alpha "), pb = text.find("access-list beta ");
    EXPECT_LT(p3, p100);
    EXPECT_LT(p100, pa);
    EXPECT_LT(pa, pb);
    EXPECT_TRUE(access_list_lookup(v, "20")->numbered);
    EXPECT_FALSE(access_list_lookup(v, "beta")->numbered);
    EXPECT_EQ(access_list_lookup(v, "gamma"), nullptr);
}

TEST_F(AccessList, StoredAddressIsMaskedAndWrittenInThreeForms)
{
    struct {
        const char *addr, *wild, *line;
        uint32_t stored;
    } cases[] = {
        {"10.1.2.3", "0.0.0.255", "access-list 1 10 permit 10.1.2.0 0.0.0.255\n", 0x0a010200},
        {"10.1.2.3", "0.0.0.0", "access-list 1 10 permit host 10.1.2.3\n", 0x0a010203},
        {"10.1.2.3", "255.255.255.255", "access-list 1 10 permit any\n", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(add("1", ACCESS_ACTION_PERMIT, c.addr, c.wild), 0) << c.wild;
        // The rule holds the address in network byte order, hence the ntohl before it is compared
        // with a plain number.
        EXPECT_EQ(ntohl(access_list_lookup(v, "1")->head->u.ip.addr), c.stored) << c.wild;
        EXPECT_EQ(config(), std::string(c.line) + "!\n");
        // The delete passes the unmasked address again, so removal must mask it just as the add
        // did. It also empties list 1, which is why the next case starts at number 10 again.
        ASSERT_EQ(del("1", ACCESS_ACTION_PERMIT, c.addr, c.wild), 0);
    }
    // An address of three parts is refused, not completed. A bad wildcard gives the same code as a
    // bad address, while a null name has a code of its own.
    EXPECT_EQ(add("1", ACCESS_ACTION_PERMIT, "10.1.2", "0.0.0.0"),
              LIB_API_SET_ERR_MALFORMED_ADDRESS);
    EXPECT_EQ(add("1", ACCESS_ACTION_PERMIT, "10.1.2.3", "x"), LIB_API_SET_ERR_MALFORMED_ADDRESS);
    EXPECT_EQ(add(nullptr, ACCESS_ACTION_PERMIT, "10.1.2.3", "0.0.0.0"),
              LIB_API_SET_ERR_INVALID_VALUE);
}

TEST_F(AccessList, SequenceNumbersStepByTenAndSortAndRefuseDuplicates)
{
    // The first two filters get 10 and 20 by themselves. The third asks for 15 and is sorted
    // between them, and the fourth asks for 20, which is taken, so the list stays at three.
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), 0);
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.3", "0.0.0.0", 15), 0);
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.4", "0.0.0.0", 20),
              LIB_API_SET_ERR_ACL_ACC_NUM_ALREDY_EXIST);
    EXPECT_EQ(seqs("7"), (std::vector<uint32_t>{10, 15, 20}));
    EXPECT_EQ(access_list_lookup(v, "7")->count, 3u);
    // The next chosen number follows the last; near the top it is refused.
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.5", "0.0.0.0", 2147483640), 0);
    // The last number is now 2147483640. Ten more would be 2147483650, above 2147483647, the
    // largest signed 32-bit value, so the add is refused and the count stays at four.
    EXPECT_EQ(add("7", ACCESS_ACTION_PERMIT, "10.0.0.6", "0.0.0.0"),
              LIB_API_SET_ERR_ACL_ACC_NUM_EXCEED_MAX);
    EXPECT_EQ(access_list_lookup(v, "7")->count, 4u);
}

TEST_F(AccessList, EqualityNeedsTheSameActionAndLimitCounts)
{
    EXPECT_EQ(add("9", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    // The same address with the other action is a filter of its own; repeating it with the same
    // action is a duplicate, even though no number was given.
    EXPECT_EQ(add("9", ACCESS_ACTION_DENY, "10.0.0.1", "0.0.0.0"), 0);
    EXPECT_EQ(add("9", ACCESS_ACTION_DENY, "10.0.0.1", "0.0.0.0"),
              LIB_API_SET_ERR_OBJECT_ALREADY_EXIST);
    // Host bits under the wildcard do not make another filter.
    EXPECT_EQ(add("9", ACCESS_ACTION_PERMIT, "10.0.1.7", "0.0.0.255"), 0);
    EXPECT_EQ(add("9", ACCESS_ACTION_PERMIT, "10.0.1.9", "0.0.0.255"),
              LIB_API_SET_ERR_OBJECT_ALREADY_EXIST);
    EXPECT_EQ(seqs("9").size(), 3u);
    // The limit is lowered to the number of filters already there. The next filter equals none of
    // them, so the limit is the reason left for refusing it.
    v->access_ipv4->max_count = 3;
    EXPECT_EQ(add("9", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), LIB_API_SET_ERR_EXCEED_LIMIT);
    EXPECT_EQ(seqs("9").size(), 3u);
}

TEST_F(AccessList, RemovalChecksAndTheLastFilterFreesTheList)
{
    // The refusals are told apart by code: no such list here, then no equal filter in the list,
    // then an equal filter under another number.
    EXPECT_EQ(del("4", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), LIB_API_SET_ERR_ACL_DELETED);
    ASSERT_EQ(add("4", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    ASSERT_EQ(add("4", ACCESS_ACTION_DENY, "10.0.0.2", "0.0.0.0"), 0);
    EXPECT_EQ(del("4", ACCESS_ACTION_PERMIT, "10.0.0.9", "0.0.0.0"),
              LIB_API_SET_ERR_ACL_FILTER_DELETED);
    // Number 20 does exist, but it belongs to the deny filter. The number must be that of the
    // filter which the other arguments describe, here 10.
    EXPECT_EQ(del("4", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0", 20),
              LIB_API_SET_ERR_ACL_ACC_NUM_NOT_EXIST);
    // None of the refused removals may have touched the list.
    EXPECT_EQ(seqs("4"), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(del("4", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0", 10), 0);
    EXPECT_EQ(access_list_lookup(v, "4")->count, 1u);
    // Taking out the last filter frees the list as well, so a pointer to the list must not be used
    // after such a call.
    EXPECT_EQ(del("4", ACCESS_ACTION_DENY, "10.0.0.2", "0.0.0.0"), 0);
    EXPECT_EQ(access_list_lookup(v, "4"), nullptr);
    EXPECT_EQ(v->access_ipv4->num.head, nullptr);
    // With no list left, even the closing "!" is missing.
    EXPECT_EQ(config(), "");
}

TEST_F(AccessList, ListsInUseOrAttachedRefuseChanges)
{
    ASSERT_EQ(add("5", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    ASSERT_EQ(add("5", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), 0);
    // The pointer is kept for the whole test. That works because at least one filter stays in the
    // list to the end, so the list is not freed.
    access_list *l = access_list_lookup(v, "5");
    // Each row names one state of the list that must block both adding and deleting. The marker is
    // a pointer to a member, so that one loop can set different fields; it is null in the rows
    // that use the service value instead.
    struct {
        uint8_t service;
        uint32_t access_list::*marker;
        int add_rc, del_rc;
    } cases[] = {
        {ACCESS_SERVICE_SSH, nullptr, LIB_API_SET_ERR_ACL_USED_SSH, LIB_API_SET_ERR_ACL_USED_SSH},
        {ACCESS_SERVICE_TELNET, nullptr, LIB_API_SET_ERR_ACL_USED_TELNET,
         LIB_API_SET_ERR_ACL_USED_TELNET},
        {0, &access_list::attached_if, LIB_API_SET_ERR_ACL_ATTACHED, LIB_API_SET_ERR_ACL_ATTACHED},
        {0, &access_list::attached_vmap, LIB_API_SET_ERR_ACL_ATTACHED,
         LIB_API_SET_ERR_ACL_ATTACHED},
    };
    for (const auto &c : cases) {
        l->service = c.service;
        if (c.marker != nullptr) l->*c.marker = 1;
        EXPECT_EQ(add("5", ACCESS_ACTION_DENY, "10.0.0.3", "0.0.0.0"), c.add_rc);
        EXPECT_EQ(del("5", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), c.del_rc);
        EXPECT_EQ(l->count, 2u);
        // The state is put back so that the next row is refused for its own reason and not for the
        // one before it.
        l->service = 0;
        if (c.marker != nullptr) l->*c.marker = 0;
    }
    // A class map refuses removing the only filter.
    ASSERT_EQ(del("5", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), 0);
    // The marker is set after the list has shrunk to one filter, as it is the removal of that
    // filter which must be refused.
    l->attached_cmap = 1;
    EXPECT_EQ(del("5", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"),
              LIB_API_SET_ERR_ACL_ATTACHED_CMAP);
    l->attached_cmap = 0;
    // A list of another type.
    l->type = ACCESS_LIST_TYPE_MAC_IP;
    // The service and the markers are zero again, which leaves the changed type as the reason for
    // the refusal.
    EXPECT_EQ(add("5", ACCESS_ACTION_DENY, "10.0.0.3", "0.0.0.0"), LIB_API_SET_ERR_DIFF_ACL_TYPE);
}

// Records of the hook calls.
std::vector<std::string> calls;
// The answer of on_globals. A nonzero value makes the library take the new filter back out and
// return this value to the caller.
int refuse_rc = 0;
void on_add(vr *, access_list *, access_filter *f)
{
    calls.push_back("add " + std::to_string(f->seq));
}
// The filter may be null: removing the last filter calls this hook once with the filter and once
// more, after the empty hook, without one.
void on_change(vr *, access_list *, access_filter *f)
{
    calls.push_back(f != nullptr ? "change " + std::to_string(f->seq) : "change none");
}
void on_empty(vr *, access_list *, uint16_t id)
{
    calls.push_back("empty " + std::to_string(id));
}
// The count is read during the call, which shows that the new filter is already linked and counted
// when this hook is asked about it.
int on_globals(vr *, access_list *l, access_filter *, int add)
{
    calls.push_back("globals " + std::to_string(add) + " count " + std::to_string(l->count));
    return refuse_rc;
}

TEST_F(AccessList, HooksAndARefusedFilterLeavesTheListAsItWas)
{
    // The records live outside the fixture, so they are reset by hand before the hooks are set.
    calls.clear();
    refuse_rc = 0;
    v->access_ipv4->add_hook = on_add;
    v->access_ipv4->change_hook = on_change;
    v->access_ipv4->empty_hook = on_empty;
    g->access_list_hook = on_globals;
    ASSERT_EQ(add("6", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    // From here on the hook refuses, and its own code must come back from the setter unchanged.
    refuse_rc = -1970;
    EXPECT_EQ(add("6", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), -1970);
    access_list *l = access_list_lookup(v, "6");
    EXPECT_EQ(l->count, 1u);
    // With one filter left, head and tail must both point to it; a tail still at the refused
    // filter would show up here.
    EXPECT_EQ(l->head, l->tail);
    // A list made for a refused filter does not stay behind.
    EXPECT_EQ(add("66", ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"), -1970);
    EXPECT_EQ(access_list_lookup(v, "66"), nullptr);
    refuse_rc = 0;
    ASSERT_EQ(del("6", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"), 0);
    // Three adds give three pairs: number 10 is kept, number 20 is refused at count 2, and number
    // 10 of list 66 is refused at count 1. The add hook thus runs before the hook that can refuse.
    // The removal then calls change, empty and change again, and on_globals is not asked.
    EXPECT_EQ(calls, (std::vector<std::string>{"add 10", "globals 1 count 1", "add 20",
                                               "globals 1 count 2", "add 10", "globals 1 count 1",
                                               "change 10", "empty 1", "change none"}));
    g->access_list_hook = nullptr;
}

TEST_F(AccessList, ErrorPrinter)
{
    // Code 0 prints nothing and returns 0. Other codes return 1, with a fixed text where there is
    // one and with the number itself otherwise.
    struct {
        int code;
        int rc;
        const char *text;
    } cases[] = {
        {0, 0, ""},
        {-1995, 1, "% This object already exist\n"},
        {-1954, 1, "% ERROR: No such filter with this seq-num\n"},
        {-1577, 1, "% parameters are not supported in hardware \n"},
        {-1960, 1, "% Unspecified error type:-1960\n"},
        {-1993, 1, "% Unspecified error type:-1993\n"},
        {-1, 1, "% Unspecified error type:-1\n"},
    };
    for (const auto &c : cases) {
        out.clear();
        EXPECT_EQ(access_list_print_error(&ctx, c.code), c.rc) << c.code;
        EXPECT_EQ(out, c.text) << c.code;
    }
}

TEST_F(AccessList, NameHelpers)
{
    // One buffer serves the calls in turn, so each result is compared before the next call can
    // overwrite it.
    char buf[16];
    // 256 lies above the 0 to 255 range of the protocol field and stands for ip itself. Values
    // without a name come out as digits, or in hex for an ethertype, and an action without a name
    // gives an empty string rather than null.
    EXPECT_STREQ(access_list_protocol_name(256, buf), "ip");
    EXPECT_STREQ(access_list_protocol_name(17, buf), "udp");
    EXPECT_STREQ(access_list_protocol_name(89, buf), "89");
    EXPECT_STREQ(access_list_dscp_name(46, buf), "ef");
    EXPECT_STREQ(access_list_dscp_name(0, buf), "def");
    EXPECT_STREQ(access_list_dscp_name(7, buf), "7");
    EXPECT_STREQ(access_list_ethertype_name(0x86DD, buf), "ip6");
    EXPECT_STREQ(access_list_ethertype_name(0x88cc, buf), "0x88cc");
    EXPECT_STREQ(access_list_action_name(5), "no-match");
    EXPECT_STREQ(access_list_action_name(3), "");
}

// Runs one entry writer on a buffer of its own and flushes the text into s, which outlives the
// buffer.
std::string written(const access_filter &f, void (*writer)(const access_filter *, cfgbuf *))
{
    cfgbuf *b = cfgbuf_new(nullptr);
    writer(&f, b);
    std::string s;
    cfgbuf_flush(b, cli_test::capture_out, &s);
    cfgbuf_destroy(b);
    return s;
}

// inet_pton leaves the address in network byte order, the form in which the rules hold it.
uint32_t ip(const char *t)
{
    in_addr a{};
    inet_pton(AF_INET, t, &a);
    return a.s_addr;
}

TEST(AccessListWriters, ExtendedIpv4AndIpAlternativeClauses)
{
    access_filter f{};
    f.kind = ACCESS_KIND_IP;
    f.extended = 1;
    f.u.ip = access_ip_rule{};
    f.u.ip.protocol = 6;
    f.u.ip.addr = ip("10.0.0.0");
    f.u.ip.wildcard = ip("0.0.0.255");
    f.u.ip.dst_wildcard = ACCESS_WILDCARD_ANY;
    f.u.ip.sport_op = ACCESS_PORT_RANGE;
    f.u.ip.sport_lo = 10;
    f.u.ip.sport_hi = 20;
    f.u.ip.dport_op = ACCESS_PORT_EQ;
    f.u.ip.dport_lo = 80;
    f.u.ip.dscp = 46;
    f.u.ip.tcp_flags = 1 | 2 | 16;
    f.u.ip.vlan = 7;
    f.u.ip.vlan_mask = ACCESS_VLAN_MASK_NONE;
    // The match bits decide which clauses are written, so a field filled in above has no effect on
    // the text without its bit.
    f.match = ACCESS_MATCH_SPORT | ACCESS_MATCH_DPORT | ACCESS_MATCH_DSCP | ACCESS_MATCH_TCP_FLAGS |
              ACCESS_MATCH_ESTABLISHED | ACCESS_MATCH_VLAN;
    EXPECT_EQ(written(f, access_list_write_ip_entry),
              " tcp 10.0.0.0 0.0.0.255 range 10 20 any eq 80 dscp ef fin ack syn established "
              "vlan 7");
    f.u.ip.protocol = 1;
    // Ports, dscp, flags and vlan keep their values, but their match bits are gone, so they vanish
    // from the text.
    f.match = ACCESS_MATCH_ICMP;
    // A pair with a name is written by it, as 3/13. For 3/99 the code has no name and the type's
    // name is used alone. For type 40, which has no name, digits are written, followed by the code
    // unless it is the any value.
    struct {
        uint16_t type, code;
        const char *text;
    } icmp[] = {{3, 13, " icmp 10.0.0.0 0.0.0.255 any administratively-prohibited"},
                {3, 99, " icmp 10.0.0.0 0.0.0.255 any unreachable"},
                {11, 0, " icmp 10.0.0.0 0.0.0.255 any ttl-exceeded"},
                {40, ACCESS_ICMP_CODE_ANY, " icmp 10.0.0.0 0.0.0.255 any 40"},
                {40, 2, " icmp 10.0.0.0 0.0.0.255 any 40 2"}};
    for (const auto &c : icmp) {
        f.u.ip.icmp_type = c.type;
        f.u.ip.icmp_code = c.code;
        EXPECT_EQ(written(f, access_list_write_ip_entry), c.text) << c.type << "/" << c.code;
    }
    // This action replaces the whole clause: protocol and addresses are still set but not written,
    // and the text has no leading blank.
    f.action = ACCESS_ACTION_FRAG_PERMIT_ALL;
    EXPECT_EQ(written(f, access_list_write_ip_entry), "fragments permit-all");

    access_filter a{};
    a.kind = ACCESS_KIND_IPV6;
    a.u.alt = access_ip_alt_rule{};
    // In this kind of rule the flags word decides which optional clauses appear, as match does in
    // the rule above.
    a.u.alt.flags = ACCESS_IP6_PROTO | ACCESS_IP6_SPORT | ACCESS_IP6_DSCP;
    a.u.alt.protocol = 6;
    a.u.alt.src.family = a.u.alt.dst.family = AF_PREFIX_INET6;
    inet_pton(AF_INET6, "2001:db8::", a.u.alt.src.addr);
    a.u.alt.src.prefixlen = 32;
    inet_pton(AF_INET6, "ff05::1", a.u.alt.dst.addr);
    // A full length of 128 is written as host with no length behind the address, whereas the /32
    // source keeps its length.
    a.u.alt.dst.prefixlen = 128;
    a.u.alt.sport = 80;
    a.u.alt.dscp = 10;
    EXPECT_EQ(written(a, access_list_write_ip_alt_entry),
              " tcp 2001:db8::/32 eq 80 host ff05::1 dscp 10");
    a.u.alt.flags = ACCESS_IP6_PROTO | ACCESS_IP6_ICMP_TYPE;
    a.u.alt.protocol = 58;
    // Length 0 is written as any, although the address bytes of 2001:db8:: are still in place.
    a.u.alt.src.prefixlen = 0;
    a.u.alt.icmp_type = 130;
    EXPECT_EQ(written(a, access_list_write_ip_alt_entry), " icmp6 any host ff05::1 icmp-type 130");
}

TEST_F(AccessList, GoldenConfigurationAndShowOfAStandardList)
{
    // This filter gets 10. The next one asks for 5 and goes before it, and the third is numbered
    // from the last in the chain, 10, and so gets 20.
    ASSERT_EQ(add("5", ACCESS_ACTION_PERMIT, "10.1.2.3", "0.0.0.255"), 0);
    ASSERT_EQ(add("5", ACCESS_ACTION_DENY, "192.0.2.9", "0.0.0.0", 5), 0);
    ASSERT_EQ(add("5", ACCESS_ACTION_PERMIT, "0.0.0.0", "255.255.255.255"), 0);
    ASSERT_EQ(add("mgmt", ACCESS_ACTION_PERMIT, "198.51.100.1", "0.0.0.0"), 0);
    // The list frees its remark when it goes, so the text must come from the heap.
    access_list_lookup(v, "5")->remark = strdup("management hosts");
    EXPECT_EQ(config(),
              "access-list 5 remark management hosts\n"
              "access-list 5 5 deny host 192.0.2.9\n"
              "access-list 5 10 permit 10.1.2.0 0.0.0.255\n"
              "access-list 5 20 permit any\n"
              "access-list mgmt 10 permit host 198.51.100.1\n"
              "!\n");
    v->access_ipv4->max_count = 64;
    // A limit other than the default 128 is written ahead of the lists, with a "!" of its own.
    // Calling rfind with position 0 tests for a prefix, since it can match nowhere but at the
    // start.
    EXPECT_EQ(config().rfind("maximum-access-list 64\n!\naccess-list 5 remark", 0), 0u);

    out.clear();
    // The show text differs from the configuration: numbers are right-aligned, deny is padded to
    // the width of permit, and a single host stands without the word host.
    access_list_show(&ctx, access_list_lookup(v, "5"), 1);
    EXPECT_EQ(out,
              "IP access list 5\n"
              "      5 deny   192.0.2.9\n"
              "     10 permit 10.1.2.0, wildcard bits 0.0.0.255\n"
              "     20 permit any\n");
    out.clear();
    // A hidden list prints nothing, not even its heading, although it is asked for directly.
    access_list_lookup(v, "5")->hidden = 1;
    access_list_show(&ctx, access_list_lookup(v, "5"), 1);
    EXPECT_EQ(out, "");
}

TEST_F(AccessList, DeletingAVrFreesTheListsOfAllThreeMasters)
{
    // A second VR, so that it can be deleted inside the test while the fixture keeps its own.
    vr *v1 = vr_get_or_create(g, 1);
    ASSERT_NE(v1, nullptr);
    // One numbered and one named list, so that both chains of the IPv4 master have something to
    // free.
    ASSERT_EQ(access_list_ip_entry_add(v1, "1", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0", 0), 0);
    ASSERT_EQ(access_list_ip_entry_add(v1, "n", ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0", 0), 0);
    // The setter used above fills the IPv4 master; the other two are filled through the
    // lower-level calls, with kind and type set by hand.
    for (access_master *m : {v1->access_ipv6, v1->access_mac_ip}) {
        m->max_count = 8;
        access_list *l = access_list_get_master(m, "600");
        l->remark = strdup("kept until the VR goes");
        access_filter *f = access_filter_new();
        f->kind = ACCESS_KIND_IPV6;
        f->type = ACCESS_WRITER_IP_ALT;
        // Once inserted, the filter belongs to the list and goes with it, so the test does not
        // free it.
        ASSERT_EQ(access_list_filter_insert(v1, l, f, true), 0);
    }
    vr_delete(v1);  // the sanitizer run reports anything left
    EXPECT_EQ(vr_lookup_by_id(g, 1), nullptr);
}

}  // namespace
