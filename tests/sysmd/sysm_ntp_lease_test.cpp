// The DHCP lease watch: servers learned from the last lease block, the host name, the boot-file
// line, what counts as a change, and the lease parser on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "lib/thread/thread.h"
#include "platform/hostname.h"
#include "sysmd/pal_ntp.h"
#include "tests/sysmd/ntp_fixture.h"

namespace {

const char *const kOldBlock =
    "lease {\n  interface \"vlan0.1\";\n  fixed-address 10.0.0.50;\n"
    "  option ntp-servers 10.9.9.9;\n  option host-name \"oldname\";\n}\n";

std::string block(const std::string &options)
{
    return "lease {\n  interface \"vlan0.1\";\n  fixed-address 10.0.0.50;\n"
           "  option subnet-mask 255.255.255.0;\n" +
           options + "  renew 4 2026/12/17 12:00:00;\n}\n";
}

class NtpLease : public NtpFixture {
protected:
    void SetUp() override
    {
        NtpFixture::SetUp();
        ok("ntp enable");
        sysm_ntp_lease_baseline(g);
    }
    // Writes the lease file with a later modification time than any seen so far.
    void lease(const std::string &text, const char *file = "var/lib/dhclient/dhclient.leases")
    {
        std::ofstream(root / file) << text;
        struct timespec ts[2] = {{0, UTIME_OMIT}, {0, 0}};
        clock_gettime(CLOCK_REALTIME, &ts[1]);
        ts[1].tv_sec += ++bump;
        utimensat(AT_FDCWD, (root / file).c_str(), ts, 0);
    }
    std::vector<std::string> learned()
    {
        std::vector<std::string> out;
        for (const sysm_ntp_server &s : m()->servers)
            if (s.source == SYSM_NTP_SOURCE_DHCP) out.push_back(s.name);
        return out;
    }
    int bump = 0;
};

TEST_F(NtpLease, TwoServersAreLearnedWithOneRestart)
{
    clear_record();
    lease(std::string(kOldBlock) + block("  option ntp-servers 10.0.0.1,10.0.0.2;\n"));
    EXPECT_EQ(sysm_ntp_lease_import_run(g), 0);
    EXPECT_EQ(learned(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    settle();
    EXPECT_EQ(runs("start-stop-daemon").size(), 1u);
    EXPECT_EQ(read("etc/ntpaddr.txt"), "10.0.0.1\n10.0.0.2\n");
    // Nothing changed: nothing runs.
    clear_record();
    EXPECT_EQ(sysm_ntp_lease_import_run(g), 0);
    settle();
    EXPECT_TRUE(runs("start-stop-daemon").empty());
    // A lease without the option keeps them.
    lease(block(""));
    EXPECT_EQ(sysm_ntp_lease_import_run(g), 0);
    EXPECT_EQ(learned().size(), 2u);
    // A first address of 127.0.0.1 removes them and adds none.
    lease(block("  option ntp-servers 127.0.0.1,10.0.0.3;\n"));
    EXPECT_EQ(sysm_ntp_lease_import_run(g), 0);
    EXPECT_TRUE(learned().empty());
}

TEST_F(NtpLease, StopRulesAndAnUnresolvableLastEntry)
{
    ok("ntp server 10.0.0.2");
    // A configured entry that does not resolve is the last of the list: the import goes on.
    ok("ntp server 10.0.0.3");
    m()->servers.back().name = "gone.example";
    lease(block("  option ntp-servers 10.0.0.1,10.0.0.5;\n"));
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(learned(), (std::vector<std::string>{"10.0.0.1", "10.0.0.5"}));
    // A configured address stops the import at that address.
    lease(block("  option ntp-servers 10.0.0.7,10.0.0.2,10.0.0.8;\n"));
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(learned(), (std::vector<std::string>{"10.0.0.7"}));
    // Addresses ending in .0 and words are skipped, not stop signs.
    lease(block("  option ntp-servers 10.0.0.0,ntp.example,10.0.0.9;\n"));
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(learned(), (std::vector<std::string>{"10.0.0.9"}));
}

TEST_F(NtpLease, HostNameIsCutTo64AndBootLineIsWritten)
{
    // Labels of a host name are at most 63 characters: this one has two.
    const std::string name70 = "h" + std::string(39, 'n') + "." + std::string(30, 'm');
    lease(block("  option host-name \"" + name70 + "\";\n"));
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(read("proc/sys/kernel/hostname"), name70.substr(0, 64) + "\n");
    EXPECT_EQ(read("etc/tftp.conf"), "#dhcp-boot=,\n");
    lease(
        block("  option host-name \"sw;reboot\";\n  filename \"x\";\n"
              "  option bootfile-name \"boot/img.bin\";\n"
              "  option tftp-server-name \"10.0.0.9\";\n"));
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(read("etc/tftp.conf"), "#dhcp-boot=boot/img.bin,10.0.0.9\n");
    EXPECT_EQ(read("tmp/hostname.txt"), "sw;reboot\n");
    // Not a host name: the system keeps the one it had, and no program ran for the name.
    EXPECT_EQ(read("proc/sys/kernel/hostname"), name70.substr(0, 64) + "\n");
    EXPECT_TRUE(runs("hostname").empty());
}

TEST(LeaseHostName, OnlyHostNamesAreTaken)
{
    const struct {
        std::string name;
        bool valid;
    } rows[] = {
        {"sw1", true},
        {"Switch-01.lab.example", true},
        {"9", true},
        {std::string(63, 'a'), true},
        {std::string(63, 'a') + ".b", false},  // 65 characters: over the system's limit
        {std::string(30, 'a') + "." + std::string(33, 'b'), true},  // 64 characters
        {std::string(64, 'a'), false},                              // a label of 64
        {"", false},
        {"$(reboot);x`id`|y", false},
        {"sw;reboot", false},
        {"a b", false},
        {"sw_1", false},
        {"-sw", false},
        {"sw-", false},
        {"sw.-x", false},
        {"sw..x", false},
        {".sw", false},
        {"sw.", false},
        {"sw\x01", false},
        {"h\xc3\xa9", false},
    };
    for (const auto &r : rows) EXPECT_EQ(pal_hostname_valid(r.name.c_str()), r.valid) << r.name;
}

TEST_F(NtpLease, OnlyIpv4LeaseChangesImportAndSizeCounts)
{
    lease(block("  option ntp-servers 10.0.0.1;\n"), "var/lib/dhclient/dhclient6.leases");
    sysm_ntp_lease_import_run(g);
    EXPECT_TRUE(learned().empty());
    EXPECT_NE(access((root / "etc/tftp.conf").c_str(), F_OK), 0);
    // Another size with the same modification time is a change.
    lease(block("  option ntp-servers 10.0.0.1;\n"));
    sysm_ntp_lease_import_run(g);
    struct stat st;
    ASSERT_EQ(stat((root / "var/lib/dhclient/dhclient.leases").c_str(), &st), 0);
    std::ofstream(root / "var/lib/dhclient/dhclient.leases")
        << block("  option ntp-servers 10.0.0.1,10.0.0.4;\n");
    struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
    utimensat(AT_FDCWD, (root / "var/lib/dhclient/dhclient.leases").c_str(), ts, 0);
    sysm_ntp_lease_import_run(g);
    EXPECT_EQ(learned(), (std::vector<std::string>{"10.0.0.1", "10.0.0.4"}));
}

TEST_F(NtpLease, TimerIsReArmedAfterAMissingFile)
{
    ASSERT_EQ(sysm_dhcp_lease_timer_start(g), 0);
    ASSERT_NE(sysm_lease_timer, nullptr);
    thread_cancel(sysm_lease_timer);
    sysm_lease_timer = nullptr;
    thread fake{};
    fake.arg = g;
    EXPECT_EQ(sysm_ntp_dhcp_lease_import(&fake), 0);
    ASSERT_NE(sysm_lease_timer, nullptr);
    thread_cancel(sysm_lease_timer);
    sysm_lease_timer = nullptr;
}

TEST(NtpLeaseParse, LastBlockOnly)
{
    sysm_lease_info info = sysm_lease_parse(
        "lease {\n  option ntp-servers 1.1.1.1;\n  option bootfile-name \"old\";\n}\n"
        "lease {\n  option ntp-servers 2.2.2.2,2.2.2.2,3.3.3.3;\n"
        "  option ntp-servers 3.3.3.3,4.4.4.4;\n  option host-name \"a\"b\";\n}\n");
    EXPECT_EQ(info.ntp_servers, (std::vector<std::string>{"2.2.2.2", "3.3.3.3", "4.4.4.4"}));
    EXPECT_EQ(info.hostname, "ab");
    EXPECT_EQ(info.boot_line, "#dhcp-boot=,\n");
    EXPECT_TRUE(sysm_lease_parse("").ntp_servers.empty());
}

// The lease is peer text that reaches files: a line holding a control character is left out.
TEST(NtpLeaseParse, LinesWithControlCharactersAreLeftOut)
{
    sysm_lease_info info = sysm_lease_parse(
        "lease {\n  option ntp-servers 5.5.5.5\r;\n  option ntp-servers 6.6.6.6;\n"
        "  option host-name \"sw\rzzinj\";\n  option host-name \"sw2\";\n"
        "  option bootfile-name \"b\x1b-c\";\n  option tftp-server-name \"t\tu\";\n}\n");
    EXPECT_EQ(info.ntp_servers, (std::vector<std::string>{"6.6.6.6"}));
    EXPECT_EQ(info.addr_text, "6.6.6.6\n");
    EXPECT_EQ(info.hostname, "sw2");
    EXPECT_EQ(info.hostname_text, "sw2\n");
    EXPECT_EQ(info.boot_line, "#dhcp-boot=,\n");
}

}  // namespace
