// Management access lists through their commands: numbering, remarks and refusals; then, with
// the real iptables and ip6tables (nft and legacy) in a network namespace of the test's own, the
// rules a bound list leaves, who may still connect, rebinding, unbinding, port moves, and every
// single failed rule leaving the previous rule set and binding in place.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "lib/filter/access_list.h"
#include "platform/runner.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_mgmt_acl.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/iptables_stand_in.h"
#include "tests/support/need_program.h"
#include "tests/sysmd/sysm_svc_fixture.h"
#include "tests/support/wait.h"

namespace {

using lines = std::vector<std::string>;

class MgmtAcl : public sysm_test::SvcTest {
protected:
    // An ASSERT that fails in the base SetUp leaves only that function, hence the check before its
    // globals are used. The commands go into the tree before it is sorted, and the runner is told
    // which programs it may start.
    void SetUp() override
    {
        SvcTest::SetUp();
        if (HasFatalFailure()) return;
        sysm_mgmt_acl_cli_init(g->ctree);
        cli_tree_sort(g->ctree);
        sg->module_data->aaa = &aaa;  // the access classes' record
        ASSERT_TRUE(ipt.ok());
        for (const char *p : {"iptables", "ip6tables", "iptables-restore", "ip6tables-restore"})
            pal_run_allow(p);
    }
    // Unbinding runs through the ordinary command, so it needs the AAA record, the allowed
    // programs and the command tree still in place; they are taken away only afterwards.
    void TearDown() override
    {
        // Leave no rule behind.
        ipt.fail_call(0);
        // A failure still armed by the test would make the unbinding below fail as well.
        for (const char *svc : {"ssh", "telnet"}) {
            sysm_mgmt_service s = svc[0] == 's' ? SYSM_MGMT_SERVICE_SSH : SYSM_MGMT_SERVICE_TELNET;
            // Copied into a string of its own, because the command below changes the binding it
            // was read from. An empty name means the service has no list.
            std::string cls = sysm_mgmt_acl_class(s);
            if (!cls.empty()) {
                EXPECT_EQ(config("no aaa authentication ip access-class " + cls + " in " + svc), 0)
                    << out;
            }
        }
        pal_run_allow_clear();
        // The record is a member of this fixture, so the module data must not keep pointing at it.
        if (sg != nullptr) sg->module_data->aaa = nullptr;
        SvcTest::TearDown();
    }
    sysm_aaa_master aaa{};
    iptables_stand_in ipt;
};

TEST_F(MgmtAcl, EntriesRemarksAndRemovals)
{
    // The steps build on each other. The first two entries get 10 and 20, which leaves room for
    // the explicit 15; a second 15 is refused by its number and a second "deny any" by its
    // content. Sequence 0 is refused by the parser, so no handler runs and nothing is printed.
    // Removing the whole missing list 209 succeeds, whereas removing an entry or a remark from it
    // is an error.
    struct step {
        const char *line;
        int rc;
        const char *printed;
    } steps[] = {
        {"access-list 200 permit 10.0.0.0 0.0.0.255", 0, ""},
        {"access-list 200 deny any", 0, ""},
        {"access-list 200 15 permit host 10.9.9.9", 0, ""},
        {"access-list 200 15 permit 10.9.9.8", 1, "% ERROR: Duplicate sequence number\n"},
        {"access-list 200 deny any", 1, "% This object already exist\n"},
        {"access-list 200 0 permit 10.9.9.8", -100 - CLI_PARSE_NO_MATCH, ""},
        {"no access-list 200 20 permit 10.9.9.9", 1,
         "% ERROR: No entry present with given sequence number\n"},
        {"no access-list 200 deny host 10.1.1.1", 1, "% Access-list filter not found\n"},
        {"no access-list 209 deny any", 1, "% Access-list not found\n"},
        {"no access-list 209 10", 1, "ERROR: No such access-list\n"},
        {"no access-list 200 11", 1, "ERROR: No such filter with this seq-num\n"},
        {"no access-list 200 15", 0, ""},
        {"no access-list 209", 0, ""},
        {"no access-list 209 remark gone", 1, "% This object doesn't exist\n"},
    };
    for (const step &s : steps) {
        EXPECT_EQ(config(s.line), s.rc) << s.line << ": " << out;
        EXPECT_EQ(out, s.printed) << s.line;
    }
    // Sequences 10 and 20 from an empty list; the remark stands first in the configuration.
    const std::string long_remark(101, 'r');
    // The limit is 100 characters: 101 are refused here, and the same text less its first
    // character is accepted next.
    EXPECT_EQ(config("access-list 200 remark " + long_remark), 1);
    EXPECT_EQ(out, "% Error: remark is too long\n");
    EXPECT_EQ(config("access-list 200 remark " + long_remark.substr(1)), 0) << out;
    EXPECT_EQ(config("access-list 201 remark two words"), 0) << out;
    EXPECT_EQ(config("access-list 201 permit 192.168.1.1"), 0) << out;
    // Entry 15 was removed and the others keep their numbers, with no renumbering. An address
    // given without a wildcard is written back as "host".
    EXPECT_EQ(written(57), "access-list 200 remark " + long_remark.substr(1) +
                               "\n"
                               "access-list 200 10 permit 10.0.0.0 0.0.0.255\n"
                               "access-list 200 20 deny any\n"
                               "access-list 201 remark two words\n"
                               "access-list 201 10 permit host 192.168.1.1\n"
                               "!\n");
    EXPECT_EQ(exec("show access-lists"), 0);
    EXPECT_NE(out.find("IP access list 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("IP access list 201\n"), std::string::npos) << out;
    // A remark's removal keeps a list with filters; the whole list goes with "no access-list".
    EXPECT_EQ(config("no access-list 201 remark whatever"), 0);
    EXPECT_EQ(config("no access-list 200"), 0);
    // The remark "two words" went although the command said "whatever": the text given on removal
    // is not compared.
    EXPECT_EQ(written(57), "access-list 201 10 permit host 192.168.1.1\n!\n");
    EXPECT_EQ(config("no access-list 201 permit 192.168.1.1"), 0) << out;
    // Once its last filter is gone, a list without a remark writes nothing, not even the closing
    // "!".
    EXPECT_EQ(written(57), "");
}

TEST_F(MgmtAcl, BindingRefusalsAndTheRulesRun)
{
    ASSERT_EQ(config("access-list 200 permit 10.0.0.0 0.0.0.255"), 0);
    EXPECT_EQ(config("aaa authentication ip access-class 207 in ssh"), 1);
    EXPECT_EQ(out, "% Access-list not found\n");
    EXPECT_EQ(config("no aaa authentication ip access-class 200 in telnet"), 1);
    EXPECT_EQ(out, "% Telnet does not use any acl\n");
    ipt.fail_call(0);
    ASSERT_EQ(config("aaa authentication ip access-class 200 in telnet"), 0) << out;
    EXPECT_EQ(ipt.calls(),
              (lines{"restore|--noflush|", "<*filter", "<-I INPUT -p 6 --dport 23 -j REJECT",
                     "<-I INPUT -s 10.0.0.0/255.255.255.0 -p 6 --dport 23 -j ACCEPT", "<COMMIT",
                     "6|restore|--noflush|", "<*filter", "<-I INPUT -p 6 --dport 23 -j REJECT",
                     "<COMMIT"}));
    EXPECT_STREQ(sysm_mgmt_acl_class(SYSM_MGMT_SERVICE_TELNET), "200");
    EXPECT_EQ(config("aaa authentication ip access-class 200 in telnet"), 1);
    EXPECT_EQ(out, "% TELNET already uses this acl\n");
    // While the list is bound, adding is refused like removing, since the installed rules were
    // made from the entries as they stood.
    for (const char *line :
         {"access-list 200 deny any", "no access-list 200 permit 10.0.0.0 0.0.0.255",
          "no access-list 200", "no access-list 200 10"}) {
        EXPECT_EQ(config(line), 1) << line;
        EXPECT_EQ(out, "% ERROR: This acl is used by telnet protocol\n") << line;
    }
    // Unbinding must name the list in use; another number leaves the binding alone.
    EXPECT_EQ(config("no aaa authentication ip access-class 201 in telnet"), 1);
    EXPECT_EQ(out, "% Telnet iptables settings use different acl\n");
    // The same list for SSH as well: both bits, and either refuses changes.
    ASSERT_EQ(config("aaa authentication ip access-class 200 in ssh"), 0) << out;
    ASSERT_EQ(config("no aaa authentication ip access-class 200 in telnet"), 0) << out;
    // Telnet has let go, but SSH still holds the list, so the refusal now names ssh.
    EXPECT_EQ(config("no access-list 200"), 1);
    EXPECT_EQ(out, "% ERROR: This acl is used by ssh protocol\n");
    EXPECT_EQ(config("no aaa authentication ip access-class 200 in ssh"), 0) << out;
    EXPECT_EQ(config("no access-list 200"), 0) << out;
}

// ---- The real packet filter ----

class MgmtAclReal : public MgmtAcl, public ::testing::WithParamInterface<const char *> {
protected:
    // Programs are looked up before the namespace is entered, and the rules, address and listeners
    // made afterwards exist only inside it.
    void SetUp() override
    {
        MgmtAcl::SetUp();
        if (HasFatalFailure()) return;
        bool nft = std::string(GetParam()) == "nft";
        NEED_PROGRAM(nft ? "iptables-nft" : "iptables-legacy");
        NEED_PROGRAM(nft ? "ip6tables-nft" : "ip6tables-legacy");
        NEED_PROGRAM("ip");
        real = need_program::path(nft ? "iptables-nft" : "iptables-legacy");
        real6 = need_program::path(nft ? "ip6tables-nft" : "ip6tables-legacy");
        // This descriptor is the way back for TearDown, so it must be opened before the namespace
        // changes; close-on-exec keeps it out of the programs started later.
        own_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(own_ns, 0);
        ENTER_PRIVATE_NETNS();
        // Set only once the namespace was entered, so that TearDown does not switch back from a
        // place it never went to.
        in_ns = true;
        ipt.pass_to(real);
        ::setenv("XTABLES_LOCKFILE", ipt.lock_file().c_str(), 1);
        pal_run_allow("ip");
        pal_run_allow(real.c_str());  // the judges
        pal_run_allow(real6.c_str());
        ASSERT_EQ(pal_run({"ip", "addr", "add", "10.0.0.1/8", "dev", "lo"}), 0);
    }
    // The base TearDown removes the rules first, while the process is still in the private
    // namespace; only then does it return to its own.
    void TearDown() override
    {
        MgmtAcl::TearDown();
        if (in_ns) {
            EXPECT_EQ(::setns(own_ns, CLONE_NEWNET), 0);
        }
        ::unsetenv("XTABLES_LOCKFILE");
        if (own_ns >= 0) ::close(own_ns);
    }
    // Returns the INPUT rules in chain order. The "-P" line with the chain's policy is left out,
    // so an empty result means that no rule is left.
    lines chain(bool v6 = false)
    {
        std::string text;
        EXPECT_EQ(pal_run_capture({v6 ? real6 : real, "-S", "INPUT"}, "", &text), 0);
        lines l;
        std::stringstream ss(text);
        for (std::string s; std::getline(ss, s);)
            if (s.rfind("-P ", 0) != 0) l.push_back(s);
        return l;
    }
    std::string real, real6;
    int own_ns = -1;
    bool in_ns = false;
};

std::string rule(const char *src, int port, const char *target)
{
    std::string s = "-A INPUT ";
    if (src != nullptr) s += std::string("-s ") + src + " ";
    s += "-p tcp -m tcp --dport " + std::to_string(port) + " -j " + target;
    if (std::string(target) == "REJECT") s += " --reject-with icmp-port-unreachable";
    return s;
}
// The whole IPv6 chain of a bound service is this one rule, whatever the list permits.
lines catch_all6(int port)
{
    return {"-A INPUT -p tcp -m tcp --dport " + std::to_string(port) +
            " -j REJECT --reject-with icmp6-port-unreachable"};
}

// Connects from source to destination (IPv4 or IPv6 text) on port: 0, or the errno.
int tcp_connect(const char *source, const char *destination, int port)
{
    // Only IPv6 text contains a colon. Both addresses must be of the same family, as the
    // destination alone decides how they are read.
    bool v6 = std::string(destination).find(':') != std::string::npos;
    sockaddr_storage src{}, dst{};
    socklen_t len;
    if (v6) {
        auto *s6 = reinterpret_cast<sockaddr_in6 *>(&src);
        auto *d6 = reinterpret_cast<sockaddr_in6 *>(&dst);
        s6->sin6_family = d6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, source, &s6->sin6_addr);
        inet_pton(AF_INET6, destination, &d6->sin6_addr);
        d6->sin6_port = htons(uint16_t(port));
        len = sizeof(sockaddr_in6);
    } else {
        auto *s4 = reinterpret_cast<sockaddr_in *>(&src);
        auto *d4 = reinterpret_cast<sockaddr_in *>(&dst);
        s4->sin_family = d4->sin_family = AF_INET;
        inet_pton(AF_INET, source, &s4->sin_addr);
        inet_pton(AF_INET, destination, &d4->sin_addr);
        d4->sin_port = htons(uint16_t(port));
        len = sizeof(sockaddr_in);
    }
    // Non-blocking, so that a connection whose packets vanish ends at the poll's time limit and
    // does not hang the test.
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int rc = 0;
    // Binding chooses the source address the filter will see; the port stays 0, so the kernel
    // picks a free one.
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), len) != 0) {
        rc = errno;
    } else if (connect(fd, reinterpret_cast<sockaddr *>(&dst), len) != 0) {
        rc = errno;
        if (rc == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Being writable only means that the attempt has ended, for better or worse. SO_ERROR
            // then overwrites rc with the outcome: 0 when connected, otherwise an errno such as
            // ECONNREFUSED.
            rc = poll(&p, 1, testwait::deadline_ms()) == 1 ? 0 : ETIMEDOUT;
            socklen_t el = sizeof rc;
            if (rc == 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &rc, &el);
        }
    }
    close(fd);
    return rc;
}

// A listener on the IPv6 wildcard (IPv4 too), as the servers have.
int listen_any(int port)
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0, on = 1;
    // With V6ONLY off, one socket also takes IPv4 connections, so both families can be tried
    // against it.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_P(MgmtAclReal, BoundListDecidesWhoReachesTheServer)
{
    // Nothing accepts on this socket: the kernel completes the handshakes into the backlog of 8,
    // enough for the two connections that succeed here.
    int lfd = listen_any(22);
    ASSERT_GE(lfd, 0);
    ASSERT_EQ(config("access-list 200 permit 10.0.0.0 0.0.0.255"), 0) << out;
    ASSERT_EQ(config("access-list 200 deny any"), 0) << out;
    // Before binding everyone gets in.
    EXPECT_EQ(tcp_connect("127.0.0.1", "127.0.0.1", 22), 0);
    ASSERT_EQ(config("aaa authentication ip access-class 200 in ssh"), 0) << out;
    // The list's own "deny any" makes one REJECT and the catch-all closing every bound list makes
    // the other, hence the pair.
    EXPECT_EQ(chain(), (lines{rule("10.0.0.0/24", 22, "ACCEPT"), rule(nullptr, 22, "REJECT"),
                              rule(nullptr, 22, "REJECT")}));
    EXPECT_EQ(chain(true), catch_all6(22));
    EXPECT_EQ(tcp_connect("10.0.0.1", "10.0.0.1", 22), 0);
    // The listener is still up, so the refusal comes from the filter: its port-unreachable answer
    // reaches the caller as ECONNREFUSED.
    EXPECT_EQ(tcp_connect("127.0.0.1", "127.0.0.1", 22), ECONNREFUSED);
    EXPECT_EQ(tcp_connect("::1", "::1", 22), ECONNREFUSED);
    close(lfd);

    // Another list takes over in one step.
    ASSERT_EQ(config("access-list 201 permit host 192.168.1.1"), 0) << out;
    ASSERT_EQ(config("aaa authentication ip access-class 201 in ssh"), 0) << out;
    // List 201 has no deny entry, so a single REJECT follows its permit. None of the three rules
    // of list 200 may remain.
    EXPECT_EQ(chain(), (lines{rule("192.168.1.1/32", 22, "ACCEPT"), rule(nullptr, 22, "REJECT")}));
    EXPECT_EQ(chain(true), catch_all6(22));
    EXPECT_EQ(config("access-list 200 permit host 10.1.1.1"), 0) << out;  // 200 is free again

    // A port move leaves no rule for the old port.
    ASSERT_EQ(sysm_mgmt_acl_port_move(SYSM_MGMT_SERVICE_SSH, 2222, 22), 0);
    // The new port is the first argument and the old one the second: the rules for 22 reappear for
    // 2222 in the same order.
    EXPECT_EQ(chain(),
              (lines{rule("192.168.1.1/32", 2222, "ACCEPT"), rule(nullptr, 2222, "REJECT")}));
    EXPECT_EQ(chain(true), catch_all6(2222));
    // Moved back to 22 before the list is unbound.
    ASSERT_EQ(sysm_mgmt_acl_port_move(SYSM_MGMT_SERVICE_SSH, 22, 2222), 0);

    ASSERT_EQ(config("no aaa authentication ip access-class 201 in ssh"), 0) << out;
    EXPECT_EQ(chain(), lines{});
    EXPECT_EQ(chain(true), lines{});
}

// Each change takes two calls, one per family. If the first is refused, nothing has changed yet;
// if the second is, the IPv4 rules are already new and have to be put back.
TEST_P(MgmtAclReal, AFailedRuleLeavesRulesAndBindingAsTheyWere)
{
    ASSERT_EQ(config("access-list 200 permit 10.0.0.0 0.0.0.255"), 0);
    ASSERT_EQ(config("access-list 200 deny any"), 0);
    ASSERT_EQ(config("access-list 201 permit host 192.168.1.1"), 0);
    ASSERT_EQ(config("aaa authentication ip access-class 200 in telnet"), 0) << out;
    const lines before = chain();
    // The permit, the "deny any" and the catch-all. The check also keeps the comparisons below
    // from passing on an empty chain.
    ASSERT_EQ(before.size(), 3u);
    // Rebinding to 201 and unbinding each run an IPv4 and an IPv6 batch; a refused IPv6 batch
    // is followed by the undoing IPv4 batch.
    for (int fail = 1; fail <= 2; fail++) {
        ipt.fail_call(fail);
        EXPECT_EQ(config("aaa authentication ip access-class 201 in telnet"), 1) << fail;
        EXPECT_EQ(out, "% Failed to apply access-list\n") << fail;
        // Compared in order too: an ACCEPT restored below a REJECT would have no effect.
        EXPECT_EQ(chain(), before) << "failing call " << fail;
        EXPECT_EQ(chain(true), catch_all6(23)) << "failing call " << fail;
        // The recorded binding has to match the rules in force, so it changes only when both
        // families succeeded.
        EXPECT_STREQ(sysm_mgmt_acl_class(SYSM_MGMT_SERVICE_TELNET), "200");
    }
    // The same two failures on the way out: after a refused IPv6 removal, the IPv4 rules already
    // taken away must come back.
    for (int fail = 1; fail <= 2; fail++) {
        ipt.fail_call(fail);
        EXPECT_EQ(config("no aaa authentication ip access-class 200 in telnet"), 1) << fail;
        EXPECT_EQ(out, "% Failed to remove access-list\n") << fail;
        EXPECT_EQ(chain(), before) << "failing call " << fail;
        EXPECT_EQ(chain(true), catch_all6(23)) << "failing call " << fail;
        EXPECT_STREQ(sysm_mgmt_acl_class(SYSM_MGMT_SERVICE_TELNET), "200");
    }
    ipt.fail_call(0);
}

// Runs each real-filter test once per iptables variant and puts the variant's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(Variants, MgmtAclReal, ::testing::Values("nft", "legacy"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
