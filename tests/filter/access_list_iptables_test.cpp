// Management access lists as iptables rules: the exact argument vectors, the batches and the
// restore steps, seen through a recording stand-in on PATH that fails a chosen call; and the
// INPUT chain that the real iptables (nft and legacy) holds in a network namespace of its own
// after binding, moving, every single failure on the way, and rules without a source, with the
// batches leaving the same table as the rules run one by one.
#include "lib/filter/access_list_iptables.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/filter/access_list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "platform/runner.h"
#include "tests/support/iptables_stand_in.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/vr_fixture.h"

namespace {

using lines = std::vector<std::string>;

bool under_ci()
{
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

class IptablesFixture : public cli_test::vr_fixture {
protected:
    IptablesFixture() : vr_fixture("sysmd") {}
    void SetUp() override
    {
        vr_fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(ipt.ok());
    }

    struct entry {
        uint32_t action;
        const char *addr, *wild;
    };
    access_list *make(const char *name, std::initializer_list<entry> entries)
    {
        for (const entry &e : entries)
            EXPECT_EQ(access_list_ip_entry_add(v, name, e.action, e.addr, e.wild, 0), 0) << e.addr;
        return access_list_lookup(v, name);
    }

    iptables_stand_in ipt;
};

// ---- Recorded argument vectors ----

using IptablesArgs = IptablesFixture;

std::string rule(const char *op, int port, const char *src, const char *target)
{
    std::string s = std::string(op) + "|INPUT|";
    if (src != nullptr) s += std::string("-s|") + src + "|";
    return s + "-p|6|--dport|" + std::to_string(port) + "|-j|" + target + "|";
}
std::string catch_all(const char *op, int port)
{
    return rule(op, port, nullptr, "REJECT");
}
std::string catch_all6(const char *op, int port)
{
    return "6|" + catch_all(op, port);
}

TEST_F(IptablesArgs, BindRunsCatchAllThenFiltersFromTheLast)
{
    access_list *l = make("200", {{ACCESS_ACTION_PERMIT, "10.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "0.0.0.0", "255.255.255.255"}});
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(access_list_apply_service_port_each(l, nullptr, 22, 22), 0);
    EXPECT_EQ(ipt.calls(),
              (lines{catch_all("-I", 22), catch_all6("-I", 22), rule("-I", 22, nullptr, "REJECT"),
                     rule("-I", 22, "10.0.0.0/255.255.255.0", "ACCEPT")}));
}

TEST_F(IptablesArgs, PortMoveDeletesEveryOldRuleThenInsertsForTheNewPort)
{
    access_list *l = make("200", {{ACCESS_ACTION_PERMIT, "10.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "192.168.1.7", "0.0.0.0"}});
    EXPECT_EQ(access_list_apply_service_port_each(l, l, 2222, 22), 0);
    const char *a = "10.0.0.0/255.255.255.0", *b = "192.168.1.7/255.255.255.255";
    EXPECT_EQ(ipt.calls(),
              (lines{rule("-D", 22, b, "REJECT"), rule("-D", 22, a, "ACCEPT"), catch_all("-D", 22),
                     catch_all6("-D", 22), catch_all("-I", 2222), catch_all6("-I", 2222),
                     rule("-I", 2222, b, "REJECT"), rule("-I", 2222, a, "ACCEPT")}));
}

// Only "any" drops the source clause: a deny of 0.0.0.0 0.0.0.255 keeps its source.
TEST_F(IptablesArgs, OnlyPermitAndDenyStandardFiltersTakePartAndOnlyAnyHasNoSource)
{
    access_list *l = make("201", {{ACCESS_ACTION_DENY, "0.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.3", "0.0.0.0"}});
    ASSERT_NE(l, nullptr);
    access_filter *f2 = l->head->next, *f3 = f2->next;
    f2->action = ACCESS_ACTION_FRAG_DENY_ALL;  // not a permit or deny
    f3->match = 0;                             // no source match
    EXPECT_EQ(access_list_iptables_apply(l->tail, 22, ACCESS_IPTABLES_INSERT, nullptr), nullptr);
    EXPECT_EQ(ipt.calls(), (lines{rule("-I", 22, "10.0.0.3/255.255.255.255", "ACCEPT"),
                                  rule("-I", 22, "0.0.0.0/255.255.255.0", "REJECT")}));
    f3->match = ACCESS_MATCH_SRC;
    f3->type = ACCESS_WRITER_PREFIX;  // another writer type
    ipt.fail_call(0);
    // From the third filter: it and the second are skipped, and the stop filter is not run.
    EXPECT_EQ(access_list_iptables_apply(f3, 22, ACCESS_IPTABLES_DELETE, l->head), nullptr);
    EXPECT_EQ(ipt.calls(), lines{});
    EXPECT_EQ(access_list_iptables_apply(f3, 22, ACCESS_IPTABLES_DELETE, nullptr), nullptr);
    EXPECT_EQ(ipt.calls(), lines{rule("-D", 22, "0.0.0.0/255.255.255.0", "REJECT")});
}

TEST_F(IptablesArgs, ApplyStopsAtTheFilterWhoseRuleFailed)
{
    access_list *l = make("202", {{ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.2", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.3", "0.0.0.0"}});
    ipt.fail_call(2);
    EXPECT_EQ(access_list_iptables_apply(l->tail, 22, ACCESS_IPTABLES_INSERT, nullptr),
              l->head->next);
    EXPECT_EQ(ipt.calls().size(), 2u);
}

// Old list O (o1, o2, o3) on port 22 is replaced by N (n1, n2) on port 2222; call k fails.
TEST_F(IptablesArgs, EveryFailureRestoresTheOldRulesInOrder)
{
    access_list *o = make("210", {{ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "10.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_PERMIT, "10.0.0.0", "0.255.255.255"}});
    access_list *n = make("211", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "0.0.0.0", "255.255.255.255"}});
    const std::string o1 = rule("-I", 22, "10.0.0.1/255.255.255.255", "ACCEPT"),
                      o2 = rule("-I", 22, "10.0.0.0/255.255.255.0", "REJECT"),
                      o3 = rule("-I", 22, "10.0.0.0/255.0.0.0", "ACCEPT");
    auto del = [](std::string r) { return r.replace(0, 2, "-D"); };
    const std::string n1 = rule("-I", 2222, "172.16.0.1/255.255.255.255", "ACCEPT"),
                      n2 = rule("-I", 2222, nullptr, "REJECT");
    const lines drop_old = {del(o3), del(o2), del(o1), catch_all("-D", 22), catch_all6("-D", 22)};
    const lines old_back = {catch_all("-I", 22), catch_all6("-I", 22), o3, o2, o1};
    auto join = [](std::initializer_list<lines> parts) {
        lines all;
        for (const lines &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct {
        int fail;
        lines want;
    } cases[] = {
        // A deletion in the middle of the old list: the standing rules (the failed one too) go
        // and the whole list comes back, last filter first.
        {2, {del(o3), del(o2), del(o2), del(o1), o3, o2, o1}},
        // The first filter's deletion.
        {3, {del(o3), del(o2), del(o1), del(o1), o3, o2, o1}},
        // The old catch-all: the old rules go back above it.
        {4, {del(o3), del(o2), del(o1), catch_all("-D", 22), o3, o2, o1}},
        // Its IPv6 twin: the IPv4 one is put back first.
        {5,
         {del(o3), del(o2), del(o1), catch_all("-D", 22), catch_all6("-D", 22), catch_all("-I", 22),
          o3, o2, o1}},
        // The new catch-all: the old enforcement goes back whole.
        {6, join({drop_old, {catch_all("-I", 2222)}, old_back})},
        // The new IPv6 catch-all: the new IPv4 one goes again.
        {7, join({drop_old,
                  {catch_all("-I", 2222), catch_all6("-I", 2222), catch_all("-D", 2222)},
                  old_back})},
        // The second new rule: the first one and the new catch-alls are taken out again.
        {9, join({drop_old,
                  {catch_all("-I", 2222), catch_all6("-I", 2222), n2, n1, del(n2),
                   catch_all("-D", 2222), catch_all6("-D", 2222)},
                  old_back})},
    };
    for (const auto &c : cases) {
        ipt.fail_call(c.fail);
        EXPECT_EQ(access_list_apply_service_port_each(n, o, 2222, 22),
                  LIB_API_SET_ERR_IPTABLES_SET_ACL)
            << c.fail;
        EXPECT_EQ(ipt.calls(), c.want) << "failing call " << c.fail;
    }
}

// One batch per address family holds the rules the per-rule move runs, in its order.
TEST_F(IptablesArgs, BatchesHoldThePerRuleMovesRulesInOrder)
{
    access_list *o = make("215", {{ACCESS_ACTION_PERMIT, "10.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "0.0.0.0", "255.255.255.255"}});
    access_list *n = make("216", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"}});
    EXPECT_EQ(access_list_apply_service_port(o, nullptr, 22, 22), 0);
    EXPECT_EQ(ipt.calls(),
              (lines{"restore|--noflush|", "<*filter", "<-I INPUT -p 6 --dport 22 -j REJECT",
                     "<-I INPUT -p 6 --dport 22 -j REJECT",
                     "<-I INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 22 -j ACCEPT", "<COMMIT",
                     "6|restore|--noflush|", "<*filter", "<-I INPUT -p 6 --dport 22 -j REJECT",
                     "<COMMIT"}));
    // Another list on another port, then none.
    ipt.fail_call(0);
    EXPECT_EQ(access_list_apply_service_port(n, o, 2222, 22), 0);
    EXPECT_EQ(
        ipt.calls(),
        (lines{"restore|--noflush|", "<*filter", "<-D INPUT -p 6 --dport 22 -j REJECT",
               "<-D INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 22 -j ACCEPT",
               "<-D INPUT -p 6 --dport 22 -j REJECT", "<-I INPUT -p 6 --dport 2222 -j REJECT",
               "<-I INPUT -s 172.16.0.1/255.255.255.255 -p 6 --dport 2222 -j "
               "ACCEPT",
               "<COMMIT", "6|restore|--noflush|", "<*filter", "<-D INPUT -p 6 --dport 22 -j REJECT",
               "<-I INPUT -p 6 --dport 2222 -j REJECT", "<COMMIT"}));
    ipt.fail_call(0);
    EXPECT_EQ(access_list_apply_service_port(nullptr, n, 2222, 2222), 0);
    EXPECT_EQ(ipt.calls(),
              (lines{"restore|--noflush|", "<*filter",
                     "<-D INPUT -s 172.16.0.1/255.255.255.255 -p 6 --dport 2222 -j "
                     "ACCEPT",
                     "<-D INPUT -p 6 --dport 2222 -j REJECT", "<COMMIT", "6|restore|--noflush|",
                     "<*filter", "<-D INPUT -p 6 --dport 2222 -j REJECT", "<COMMIT"}));
    // Neither list: nothing runs.
    ipt.fail_call(0);
    EXPECT_EQ(access_list_apply_service_port(nullptr, nullptr, 22, 22), 0);
    EXPECT_EQ(ipt.calls(), lines{});
}

// A refused IPv4 batch changed nothing; a refused IPv6 batch is followed by the IPv4 batch of
// the opposite move.
TEST_F(IptablesArgs, ARefusedBatchIsUndoneByTheOppositeBatch)
{
    access_list *o = make("217", {{ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"}});
    access_list *n = make("218", {{ACCESS_ACTION_DENY, "10.0.0.2", "0.0.0.0"}});
    const lines v4 = {"restore|--noflush|",
                      "<*filter",
                      "<-D INPUT -s 10.0.0.1/255.255.255.255 -p 6 --dport 22 -j ACCEPT",
                      "<-D INPUT -p 6 --dport 22 -j REJECT",
                      "<-I INPUT -p 6 --dport 2222 -j REJECT",
                      "<-I INPUT -s 10.0.0.2/255.255.255.255 -p 6 --dport 2222 -j REJECT",
                      "<COMMIT"};
    const lines v6 = {"6|restore|--noflush|", "<*filter", "<-D INPUT -p 6 --dport 22 -j REJECT",
                      "<-I INPUT -p 6 --dport 2222 -j REJECT", "<COMMIT"};
    const lines undo = {"restore|--noflush|",
                        "<*filter",
                        "<-D INPUT -s 10.0.0.2/255.255.255.255 -p 6 --dport 2222 -j REJECT",
                        "<-D INPUT -p 6 --dport 2222 -j REJECT",
                        "<-I INPUT -p 6 --dport 22 -j REJECT",
                        "<-I INPUT -s 10.0.0.1/255.255.255.255 -p 6 --dport 22 -j ACCEPT",
                        "<COMMIT"};
    auto join = [](std::initializer_list<lines> parts) {
        lines all;
        for (const lines &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    ipt.fail_call(1);
    EXPECT_EQ(access_list_apply_service_port(n, o, 2222, 22), LIB_API_SET_ERR_IPTABLES_SET_ACL);
    EXPECT_EQ(ipt.calls(), v4);
    ipt.fail_call(2);
    EXPECT_EQ(access_list_apply_service_port(n, o, 2222, 22), LIB_API_SET_ERR_IPTABLES_SET_ACL);
    EXPECT_EQ(ipt.calls(), join({v4, v6, undo}));
}

// The move run one program at a time (the daemon's background runner) gives the same programs
// with the same input, in the same order, and the same result as the direct run, whichever
// program fails.
TEST_F(IptablesArgs, StepwiseMoveRunsWhatTheDirectMoveRuns)
{
    access_list *o = make("213", {{ACCESS_ACTION_PERMIT, "10.0.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "10.0.0.0", "0.0.0.255"}});
    access_list *n = make("214", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "0.0.0.0", "255.255.255.255"}});
    struct {
        access_list *new_list, *old_list;
        int new_port, old_port;
    } moves[] = {{n, o, 2222, 22}, {n, nullptr, 22, 22}, {nullptr, o, 22, 22}, {o, o, 23, 22}};
    for (const auto &m : moves) {
        for (int fail = 0; fail <= 4; fail++) {
            ipt.fail_call(fail);
            int direct =
                access_list_apply_service_port(m.new_list, m.old_list, m.new_port, m.old_port);
            access_list_move step{m.new_list, m.old_list, m.new_port, m.old_port, {}};
            lines ran;
            std::vector<std::string> args;
            std::string input;
            int result = 1234;
            while (access_list_move_next(&step, &args, &input, &result) == 1) {
                ASSERT_LT(step.statuses.size(), 8u);
                ASSERT_EQ(args.size(), 2u);
                std::string l = args[0] == ACCESS_IP6TABLES_RESTORE ? "6|" : "";
                EXPECT_NE(args[0].find("-restore"), std::string::npos) << args[0];
                ran.push_back(l + "restore|" + args[1] + "|");
                std::stringstream in(input);
                for (std::string line; std::getline(in, line);) ran.push_back("<" + line);
                step.statuses.push_back(int(step.statuses.size()) + 1 == fail ? 1 : 0);
            }
            EXPECT_EQ(result, direct) << "failing call " << fail;
            EXPECT_EQ(ran, ipt.calls()) << "failing call " << fail;
        }
    }
}

TEST_F(IptablesArgs, WithoutOldListAFailureLeavesNothingBehind)
{
    access_list *n = make("212", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "172.16.0.2", "0.0.0.0"}});
    const std::string n1 = rule("-I", 22, "172.16.0.1/255.255.255.255", "ACCEPT"),
                      n2 = rule("-I", 22, "172.16.0.2/255.255.255.255", "REJECT");
    ipt.fail_call(4);
    EXPECT_EQ(access_list_apply_service_port_each(n, nullptr, 22, 22),
              LIB_API_SET_ERR_IPTABLES_SET_ACL);
    auto del = [](std::string r) { return r.replace(0, 2, "-D"); };
    EXPECT_EQ(ipt.calls(), (lines{catch_all("-I", 22), catch_all6("-I", 22), n2, n1, del(n2),
                                  catch_all("-D", 22), catch_all6("-D", 22)}));
    // Without the program at all the result is the same failure.
    const char *path = std::getenv("PATH");
    std::string saved = path != nullptr ? path : "";
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(access_list_apply_service_port_each(n, nullptr, 22, 22),
              LIB_API_SET_ERR_IPTABLES_SET_ACL);
    EXPECT_EQ(access_list_apply_service_port(n, nullptr, 22, 22), LIB_API_SET_ERR_IPTABLES_SET_ACL);
    ::setenv("PATH", saved.c_str(), 1);
}

// ---- The real iptables in a network namespace ----

class IptablesReal : public IptablesFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        IptablesFixture::SetUp();
        if (HasFatalFailure()) return;
        // Spelled out, so the program list check sees both names.
        bool nft = std::string(GetParam()) == "iptables-nft";
        NEED_PROGRAM(nft ? "iptables-nft" : "iptables-legacy");
        NEED_PROGRAM(nft ? "ip6tables-nft" : "ip6tables-legacy");
        real = need_program::path(GetParam());
        real6 = need_program::path(nft ? "ip6tables-nft" : "ip6tables-legacy");
        own_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_ns, 0);
        if (::unshare(CLONE_NEWNET) != 0) {
            int e = errno;
            if (under_ci()) FAIL() << "unshare(CLONE_NEWNET): " << std::strerror(e);
            GTEST_SKIP() << "no network namespace (needs root): " << std::strerror(e);
        }
        in_ns = true;
        ipt.pass_to(real);
        // The judge's own calls take the test's lock too (see the stand-in).
        ::setenv("XTABLES_LOCKFILE", ipt.lock_file().c_str(), 1);
        // A rule of someone else stays below ours throughout.
        ASSERT_EQ(pal_run({real, "-A", "INPUT", "-p", "tcp", "--dport", "80", "-j", "ACCEPT"}), 0);
    }
    void TearDown() override
    {
        if (in_ns) {
            EXPECT_EQ(::setns(own_ns, CLONE_NEWNET), 0);
        }
        ::unsetenv("XTABLES_LOCKFILE");
        if (own_ns >= 0) ::close(own_ns);
        IptablesFixture::TearDown();
    }
    // The INPUT chain's rules as iptables (ip6tables) -S prints them, without the policy line.
    lines chain(bool v6 = false)
    {
        std::string out;
        EXPECT_EQ(pal_run_capture({v6 ? real6 : real, "-S", "INPUT"}, "", &out), 0);
        lines l;
        std::stringstream ss(out);
        for (std::string s; std::getline(ss, s);)
            if (s.rfind("-P ", 0) != 0) l.push_back(s);
        return l;
    }

    // The whole filter table as iptables-save (ip6tables-save) prints it, without its comments.
    lines save(bool v6)
    {
        std::string out;
        EXPECT_EQ(pal_run_capture({(v6 ? real6 : real) + "-save", "-t", "filter"}, "", &out), 0);
        lines l;
        std::stringstream ss(out);
        for (std::string s; std::getline(ss, s);)
            if (s.rfind("#", 0) != 0) l.push_back(s);
        return l;
    }

    std::string real, real6;
    int own_ns = -1;
    bool in_ns = false;
};

std::string accept(const char *src, int port)
{
    std::string s = "-A INPUT ";
    if (src != nullptr) s += std::string("-s ") + src + " ";
    return s + "-p tcp -m tcp --dport " + std::to_string(port) + " -j ACCEPT";
}
std::string reject(const char *src, int port)
{
    std::string s = "-A INPUT ";
    if (src != nullptr) s += std::string("-s ") + src + " ";
    return s + "-p tcp -m tcp --dport " + std::to_string(port) +
           " -j REJECT --reject-with icmp-port-unreachable";
}
const std::string kOther = "-A INPUT -p tcp -m tcp --dport 80 -j ACCEPT";
lines reject6(int port)
{
    return {"-A INPUT -p tcp -m tcp --dport " + std::to_string(port) +
            " -j REJECT --reject-with icmp6-port-unreachable"};
}

TEST_P(IptablesReal, RuleByRuleBindMoveAndEverySingleFailureLeaveTheChainInOrder)
{
    access_list *l = make("200", {{ACCESS_ACTION_PERMIT, "10.1.2.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "10.0.0.0", "0.255.255.255"}});
    ASSERT_EQ(access_list_apply_service_port_each(l, nullptr, 22, 22), 0);
    EXPECT_EQ(chain(), (lines{accept("10.1.2.0/24", 22), reject("10.0.0.0/8", 22),
                              reject(nullptr, 22), kOther}));

    ASSERT_EQ(access_list_apply_service_port_each(l, l, 2222, 22), 0);
    const lines bound = {accept("10.1.2.0/24", 2222), reject("10.0.0.0/8", 2222),
                         reject(nullptr, 2222), kOther};
    EXPECT_EQ(chain(), bound);
    EXPECT_EQ(chain(true), reject6(2222));

    // Replacing it by a three-filter list on port 22 takes 2 + 2 + 2 + 3 calls; whichever one
    // fails, both chains are back as they were.
    access_list *n = make("201", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_DENY, "172.16.0.0", "0.0.255.255"},
                                  {ACCESS_ACTION_PERMIT, "0.0.0.0", "255.255.255.255"}});
    for (int fail = 1; fail <= 9; fail++) {
        ipt.fail_call(fail);
        EXPECT_EQ(access_list_apply_service_port_each(n, l, 22, 2222),
                  LIB_API_SET_ERR_IPTABLES_SET_ACL)
            << fail;
        EXPECT_EQ(chain(), bound) << "failing call " << fail;
        EXPECT_EQ(chain(true), reject6(2222)) << "failing call " << fail;
    }
    ipt.fail_call(0);
    ASSERT_EQ(access_list_apply_service_port_each(n, l, 22, 2222), 0);
    EXPECT_EQ(chain(), (lines{accept("172.16.0.1/32", 22), reject("172.16.0.0/16", 22),
                              accept(nullptr, 22), reject(nullptr, 22), kOther}));
    EXPECT_EQ(chain(true), reject6(22));
    // Leaving the service without a list takes every rule of the port away.
    ASSERT_EQ(access_list_apply_service_port_each(nullptr, n, 22, 22), 0);
    EXPECT_EQ(chain(), lines{kOther});
    EXPECT_EQ(chain(true), lines{});
}

// The batches leave, after every move, what the rules run one by one leave, as iptables-save and
// ip6tables-save print the whole filter table.
TEST_P(IptablesReal, BatchesLeaveWhatTheRulesRunOneByOneLeave)
{
    access_list *a = make("203", {{ACCESS_ACTION_PERMIT, "10.1.2.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "0.0.0.0", "255.255.255.255"},
                                  {ACCESS_ACTION_DENY, "10.0.0.0", "0.255.255.255"}});
    access_list *b = make("204", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "0.0.0.0", "0.0.0.0"}});
    struct move {
        access_list *new_list, *old_list;
        int new_port, old_port;
    };
    // Bind a for SSH and b for telnet, move a's port, rebind SSH to b (both servers on one
    // list), then unbind both.
    const move moves[] = {{a, nullptr, 22, 22}, {b, nullptr, 23, 23}, {a, a, 2222, 22},
                          {b, a, 2222, 2222},   {nullptr, b, 23, 23}, {nullptr, b, 2222, 2222}};
    std::vector<lines> each, batch;
    for (int way = 0; way < 2; way++) {
        std::vector<lines> &saved = way == 0 ? each : batch;
        for (const move &m : moves) {
            ipt.fail_call(0);
            int rc = way == 0 ? access_list_apply_service_port_each(m.new_list, m.old_list,
                                                                    m.new_port, m.old_port)
                              : access_list_apply_service_port(m.new_list, m.old_list, m.new_port,
                                                               m.old_port);
            EXPECT_EQ(rc, 0);
            // One program per rule, or two restores.
            size_t programs = 0;
            for (const std::string &l : ipt.calls()) programs += l[0] != '<';
            EXPECT_TRUE(way == 1 ? programs == 2 : programs > 2) << programs;
            lines both = save(false);
            for (const std::string &l : save(true)) both.push_back("6 " + l);
            saved.push_back(both);
        }
        EXPECT_EQ(chain(), lines{kOther}) << "way " << way;
    }
    ASSERT_EQ(each.size(), std::size(moves));
    for (size_t i = 0; i < each.size(); i++) EXPECT_EQ(batch[i], each[i]) << "after move " << i;
    // The bindings left rules: the comparison saw them.
    EXPECT_GT(each[3].size(), each[5].size() + 4);
}

// A refused batch, by the stand-in or by iptables-restore itself (a rule to delete is gone),
// leaves both tables as they were; so does an undone IPv4 batch.
TEST_P(IptablesReal, ARefusedBatchLeavesBothTablesAsTheyWere)
{
    access_list *l = make("205", {{ACCESS_ACTION_PERMIT, "10.1.2.0", "0.0.0.255"},
                                  {ACCESS_ACTION_DENY, "10.0.0.0", "0.255.255.255"}});
    access_list *n = make("206", {{ACCESS_ACTION_PERMIT, "172.16.0.1", "0.0.0.0"}});
    ASSERT_EQ(access_list_apply_service_port(l, nullptr, 22, 22), 0);
    const lines v4 = save(false), v6 = save(true);
    for (int fail = 1; fail <= 2; fail++) {
        ipt.fail_call(fail);
        EXPECT_EQ(access_list_apply_service_port(n, l, 2222, 22), LIB_API_SET_ERR_IPTABLES_SET_ACL)
            << fail;
        EXPECT_EQ(save(false), v4) << "failing call " << fail;
        EXPECT_EQ(save(true), v6) << "failing call " << fail;
    }
    ipt.fail_call(0);
    ASSERT_EQ(pal_run({real, "-D", "INPUT", "-s", "10.0.0.0/8", "-p", "tcp", "--dport", "22", "-j",
                       "REJECT"}),
              0);
    const lines gone = save(false);
    EXPECT_EQ(access_list_apply_service_port(n, l, 2222, 22), LIB_API_SET_ERR_IPTABLES_SET_ACL);
    EXPECT_EQ(save(false), gone);
    EXPECT_EQ(save(true), v6);
}

// 0.0.0.0 filters: only "any" matches every source; one host 0.0.0.0 or 0.0.0.0/24 never
// becomes a rule for everyone.
TEST_P(IptablesReal, ZeroAddressFiltersKeepTheirSourceUnlessAny)
{
    access_list *l = make("202", {{ACCESS_ACTION_DENY, "0.0.0.0", "0.0.0.255"},
                                  {ACCESS_ACTION_PERMIT, "0.0.0.0", "0.0.0.0"},
                                  {ACCESS_ACTION_PERMIT, "0.0.0.0", "255.255.255.255"}});
    ASSERT_EQ(access_list_apply_service_port(l, nullptr, 22, 22), 0);
    EXPECT_EQ(chain(), (lines{reject("0.0.0.0/24", 22), accept("0.0.0.0/32", 22),
                              accept(nullptr, 22), reject(nullptr, 22), kOther}));
    ASSERT_EQ(access_list_apply_service_port(nullptr, l, 22, 22), 0);
    EXPECT_EQ(chain(), lines{kOther});
}

INSTANTIATE_TEST_SUITE_P(Variants, IptablesReal,
                         ::testing::Values("iptables-nft", "iptables-legacy"),
                         [](const auto &info) {
                             return std::string(std::strstr(info.param, "nft") ? "Nft" : "Legacy");
                         });

}  // namespace
