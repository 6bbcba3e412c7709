// Server-address validation (IPv4, IPv6 and host-name rules, own addresses) and the management
// address found among vlan0.N interfaces of a private network namespace.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/prefix.h"
#include "platform/runner.h"
#include "sysmd/sysm_host_addr.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysmd.h"
#include "tests/support/need_program.h"
#include "tests/support/if_address.h"

namespace {

// Checks which server addresses are accepted and which address is picked as the management
// address. The validation tests run in-process: the fixture publishes its globals through sysm_gp,
// and interface addresses are added to those globals, not to the kernel. The management-address
// tests need real interfaces, so they fork a child into its own user and network namespaces, build
// links there with the ip program, and report back through the exit status.
class SysmHostAddr : public ::testing::Test {
protected:
    // The record gets its library globals before sysm_gp points at it, so the code under test does
    // not find a half-filled record.
    void SetUp() override
    {
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
        sg.lg = g;
        sysm_gp = &sg;
    }
    // The global pointer is cleared before the globals are released, so it does not lead to freed
    // data between tests.
    void TearDown() override
    {
        sysm_gp = nullptr;
        lib_globals_finish(g);
    }
    void own(const char *ifname, uint32_t ifindex, const char *addr)
    {
        testif::own_address(g, ifname, ifindex, addr);
    }
    lib_globals *g = nullptr;
    sysm_globals sg{};
};

TEST_F(SysmHostAddr, EachFormFollowsItsOwnRules)
{
    // The longest accepted name is 256 characters; 257 is refused for its length. The last row has
    // 1 + 246 + 14 = 261 characters, some of them forbidden, and shows that the length error is
    // reported ahead of the character error.
    const std::string letters256(256, 'h');
    struct host_case {
        std::string text;
        int result;
    } cases[] = {
        {"10.1.1.1", 0},
        {"192.0.2.254", 0},
        {"0.0.0.0", SYSM_INVALID_IPV4_HOST},
        {"127.0.0.1", SYSM_INVALID_IPV4_HOST},
        {"224.0.0.1", SYSM_INVALID_IPV4_HOST},
        {"239.255.255.255", SYSM_INVALID_IPV4_HOST},
        {"10.1.1.1/24", SYSM_INVALID_IPV4_HOST},
        {"240.0.0.1", SYSM_INVALID_HOST},
        {"255.255.255.255", SYSM_INVALID_HOST},
        {"10.1.1", SYSM_INVALID_HOST},
        {"1.2.3.4.5", SYSM_INVALID_HOST},
        {"2001:db8::1", 0},
        {"::", SYSM_INVALID_IPV6_HOST},
        {"ff02::1", SYSM_INVALID_IPV6_HOST},
        {"2001:db8::/32", SYSM_INVALID_IPV6_HOST},
        {"fe80::1%2", SYSM_INVALID_HOST},
        {"ntp1.example-site_a.org", 0},
        {"Time9", 0},
        {"ntp server", SYSM_INVALID_HOST},
        {"ntp@example.org", SYSM_INVALID_HOST},
        {"9ntp.example.org", SYSM_INVALID_HOST},
        {"ntp;reboot", SYSM_INVALID_HOST},
        {"ntp\"x", SYSM_INVALID_HOST},
        {"ntp\nserver", SYSM_INVALID_HOST},
        {"ntp\x01x", SYSM_INVALID_HOST},
        {"ntp\x7fx", SYSM_INVALID_HOST},
        {"ntp\xc3\xa9t\xe9", 0},
        {"", SYSM_INVALID_HOST},
        {letters256, 0},
        {letters256 + "h", SYSM_HOSTNAME_EXCEEDED_LENGTH},
        {"h" + letters256.substr(10) + "@#!$%^&*(){}[]", SYSM_HOSTNAME_EXCEEDED_LENGTH},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text);
        EXPECT_EQ(sysm_host_address_validate(c.text.c_str()), c.result);
    }
}

TEST_F(SysmHostAddr, AddressesOfTheSwitchItselfAreRefused)
{
    EXPECT_EQ(sysm_host_address_validate("10.1.1.1"), 0);
    EXPECT_EQ(sysm_host_address_validate("2001:db8::7"), 0);
    own("vlan0.1", 4097, "10.1.1.1/24");
    own("vlan0.2", 4098, "2001:db8::7/64");
    EXPECT_EQ(sysm_host_address_validate("10.1.1.1"), SYSM_LOCAL_IP_ADDRESS);
    EXPECT_EQ(sysm_host_address_validate("10.1.1.2"), 0);
    EXPECT_EQ(sysm_host_address_validate("2001:db8::7"), SYSM_LOCAL_IP_ADDRESS);
    EXPECT_EQ(sysm_host_address_validate("2001:db8::8"), 0);
}

// Runs body in a child inside new user and network namespaces after the ip commands; the
// child's exit status is body's result (0 on success), 77 when namespaces are unavailable.
int in_netns(const std::vector<std::vector<std::string>> &ip_cmds, int (*body)())
{
    // The namespace change is made in a child because it would otherwise stay in force for the
    // rest of the test process.
    pid_t pid = fork();
    if (pid == 0) {
        // Both ids are read before unshare; in the new user namespace they have no mapping yet and
        // would read as the overflow id.
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        // Sends the text in a single write, since the kernel takes an id map in one write only; a
        // short write counts as failure.
        auto put = [](const char *path, const std::string &text) {
            int fd = open(path, O_WRONLY | O_CLOEXEC);
            bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        // An unprivileged process may write gid_map only after setgroups has been denied, so this
        // precedes the maps. Its result is not checked here: where the denial was needed, the
        // gid_map write fails and gives 77.
        put("/proc/self/setgroups", "deny");
        // Maps root inside to the caller outside, for example "0 1000 1" for uid 1000, which gives
        // the child the rights to add links in its own network namespace.
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            _exit(77);
        // Status 78 keeps a failed setup command apart from the body's own results and from 77.
        for (const auto &cmd : ip_cmds)
            if (pal_run(cmd) != 0) _exit(78);
        // Leaves with _exit so that the exit handlers and buffered output copied from the test
        // process are not run a second time.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status and is reported as 99.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

std::vector<std::string> link_add(const char *name)
{
    // A bridge without ports stands in for the VLAN interface: it needs no kernel module.
    return {"ip", "link", "add", name, "type", "bridge"};
}

std::vector<std::string> addr_add(const char *addr, const char *name)
{
    return {"ip", "addr", "add", addr, "dev", name};
}

TEST(SysmMgmtVlanAddress, HighestNumberedVlanWithAnIpv4AddressWins)
{
    NEED_PROGRAM("ip");
    int rc =
        in_netns({link_add("vlan0.1"), link_add("vlan0.20"), link_add("vlan0.3"),
                  link_add("vlan0.0"), link_add("vlan0.99x"), addr_add("10.0.1.1/24", "vlan0.1"),
                  addr_add("10.0.20.1/24", "vlan0.20"), addr_add("10.0.3.1/24", "vlan0.3"),
                  addr_add("10.0.0.9/24", "vlan0.0"), addr_add("10.0.99.9/24", "vlan0.99x")},
                 [] {
                     uint8_t out[4] = {};
                     if (sysm_mgmt_vlan_address(out) != 0) return 1;
                     // Sixteen bytes hold the longest dotted address, 15 characters, and its
                     // terminator.
                     char text[16];
                     inet_ntop(AF_INET, out, text, sizeof text);
                     return std::string(text) == "10.0.20.1" ? 0 : 2;
                 });
    if (rc == 77) GTEST_SKIP() << "no user/network namespaces";
    EXPECT_EQ(rc, 0);
}

// vlan0.0 has an IPv4 address but number zero, and vlan0.5 has only an IPv6 one, so neither
// qualifies. The 1, 2, 3, 4 put in beforehand shows that the output is not written on failure.
TEST(SysmMgmtVlanAddress, NumberZeroAndIpv6OnlyInterfacesGiveNone)
{
    NEED_PROGRAM("ip");
    int rc = in_netns({link_add("vlan0.0"), link_add("vlan0.5"), addr_add("10.0.0.9/24", "vlan0.0"),
                       addr_add("2001:db8::5/64", "vlan0.5")},
                      [] {
                          uint8_t out[4] = {1, 2, 3, 4};
                          if (sysm_mgmt_vlan_address(out) != RESULT_ERROR) return 1;
                          return out[0] == 1 && out[3] == 4 ? 0 : 2;  // untouched
                      });
    if (rc == 77) GTEST_SKIP() << "no user/network namespaces";
    EXPECT_EQ(rc, 0);
}

}  // namespace
