// The DHCP server: dhcpd.conf from the commands (a golden file with every directive kind, and
// dhcpd itself judging every file the commands leave), the operator texts of each refusal, the
// undo after a failing test, enable and disable with their trapping and 385 messages, the
// restart's wait for the old dhcpd, the shows and the mode-51 writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/cli/cli.h"
#include "platform/runner.h"
#include "sysmd/provision/pal_dhcpd_conf.h"
#include "sysmd/provision/sysm_dhcpd.h"
#include "tests/support/hostile_text.h"
#include "tests/support/need_program.h"
#include "tests/sysmd/provision/dhcp_fixture.h"
#include "tests/support/golden.h"

namespace {

using dhcp_test::DhcpTest;
using dhcp_test::ifmd_frame;

// dhcpd's own verdict on a configuration file: "" when it accepts it, else what it printed.
std::string dhcpd_verdict(const std::string &conf_path)
{
    std::string judge = need_program::path("dhcpd");
    pal_run_allow(judge.c_str());  // the judge of this machine, run from inside the scratch root
    char out[8192] = "";
    pal_run_io io{};
    io.output = out;
    io.output_size = sizeof out;
    io.merge_stderr = true;
    const char *argv[] = {judge.c_str(), "-t", "-cf", conf_path.c_str(), nullptr};
    int rc = pal_run(argv, &io);
    if (rc == 0) return "";
    return "status " + std::to_string(rc) + ": " + out;
}

class Dhcpd : public DhcpTest {
protected:
    // The configuration the record gives now, written where dhcpd.conf lives.
    std::string conf()
    {
        EXPECT_EQ(sysm_dhcpd_conf_write(SYSM_DHCPD_CONF_FILE), 0);
        return file("etc/dhcp/dhcpd.conf");
    }
    // dhcpd -t on the current configuration (skipped without dhcpd, failed under CI).
    void judge()
    {
        conf();
        if (need_program::path("dhcpd").empty()) return;
        EXPECT_EQ(dhcpd_verdict(root / "etc/dhcp/dhcpd.conf"), "") << file("etc/dhcp/dhcpd.conf");
    }
    // A command in pool p that must succeed silently.
    void ok(const std::string &p, const std::string &line)
    {
        EXPECT_EQ(pool(p, line), 0) << line << ": " << out;
        EXPECT_EQ(out, "") << line;
    }
};

TEST_F(Dhcpd, EveryDirectiveKindMatchesTheGoldenFileAndDhcpdAcceptsIt)
{
    NEED_PROGRAM("dhcpd");
    ok("alpha", "network-address 10.1.0.0 255.255.255.0 10.1.0.10 10.1.0.200");
    ok("alpha", "default-route 10.1.0.1");
    ok("alpha", "default-route gw.example.net");
    ok("alpha", "dns-server 10.1.0.2");
    ok("alpha", "dns-server ns1.example.net");
    ok("alpha", "default-lease-time 3600");
    ok("alpha", "max-lease-time 86400");
    ok("alpha", "option-43 ascii \"acs-url http://10.9.9.9\"");
    ok("alpha", "option-60 ascii \"KESTA-M7\"");
    ok("alpha", "option-121 hex 180a0a0a0a010101");
    ok("beta", "network-address 10.2.0.0/16 10.2.1.1 10.2.1.100");
    ok("beta", "option-43 hex 0104c0a80001");
    ok("gamma", "network-address 10.3.0.0/24 10.3.0.5 10.3.0.6");
    ok("gamma", "option-60 ip 10.3.0.1 10.3.0.2");
    ok("delta", "network-address 10.4.0.0/24 10.4.0.5 10.4.0.6");
    ok("delta", "option-43 ip 10.4.0.1");
    ok("delta", "option-60 hex 6b657374");
    ok("epsilon", "network-address 10.5.0.0/24 10.5.0.5 10.5.0.6");
    ok("epsilon", "option-60 hex 6b");
    ok("epsilon", "option-43 hex ab");
    ok("zeta", "option-121 hex 0a0a0a0a0a");
    ASSERT_EQ(config("ip dhcp-server hardware-address printer 0011.2233.44aa 10.1.0.50"), 0);
    ASSERT_EQ(config("ip dhcp-server hardware-address cam-2 0011.2233.44bb 10.2.1.50"), 0);
    EXPECT_TRUE(testgolden::matches("sysmd/golden/dhcpd.conf", conf()));
    EXPECT_EQ(dhcpd_verdict(root / "etc/dhcp/dhcpd.conf"), "");
    EXPECT_TRUE(testgolden::matches("sysmd/golden/dhcpd_mode51.txt", written(CLI_MODE_DHCPD_POOL)));
}

// Each hostile text in every command that copies a name or an option text into dhcpd.conf:
// whatever the command answers, the file gains no line of the text's own and dhcpd accepts it.
TEST_F(Dhcpd, HostileTextNeverAddsALineDhcpdWouldRead)
{
    NEED_PROGRAM("dhcpd");
    ok("hp", "network-address 10.1.0.0 255.255.255.0 10.1.0.10 10.1.0.200");
    const std::pair<cli_mode_id, const char *> lines[] = {
        {CONFIG_MODE, "ip dhcp pool %V"},
        {CONFIG_MODE, "ip dhcp-server hardware-address %V 0011.2233.4455 10.1.0.5"},
        {CLI_MODE_DHCPD_POOL, "option-43 ascii \"%V\""},
        {CLI_MODE_DHCPD_POOL, "option-60 ascii %V"},
        {CLI_MODE_DHCPD_POOL, "dns-server %V"},
        {CLI_MODE_DHCPD_POOL, "default-route %V"},
    };
    for (const hostile_text::value &v : hostile_text::values()) {
        SCOPED_TRACE(v.what);
        for (const auto &[mode, form] : lines) {
            std::string line = form;
            line.replace(line.find("%V"), 2, v.text);
            if (mode == CLI_MODE_DHCPD_POOL)
                pool("hp", line);
            else
                run(mode, line);
            std::string text = conf();
            EXPECT_EQ(hostile_text::injected(text), "") << line;
            EXPECT_EQ(dhcpd_verdict(root / "etc/dhcp/dhcpd.conf"), "") << line << "\n" << text;
        }
        config("no ip dhcp-server hardware-address 10.1.0.5");
    }
}

std::string text_now()
{
    return sysm_dhcpd_conf_text(sysm_dhcpd_get());
}

// A quoted option holds only printable ASCII, which dhcpd reads as written: every such character
// (but the refused quote, apostrophe and backslash) in one value, judged by dhcpd; any other
// byte is refused and the file stays as it was (dhcpd reads 0xff in a string as its file's end).
TEST_F(Dhcpd, QuotedOptionsHoldOnlyWhatDhcpdReads)
{
    NEED_PROGRAM("dhcpd");
    ok("q", "network-address 10.1.0.0 255.255.255.0 10.1.0.10 10.1.0.200");
    std::string printable;
    for (char c = 0x20; c <= 0x7e; c++)
        if (c != '"' && c != '\'' && c != '\\') printable += c;
    ok("q", "option-43 ascii \"" + printable + "\"");
    ok("q", "option-60 ascii \"" + printable.substr(0, 40) + "\"");
    EXPECT_NE(conf().find("option vendor-encapsulated-options \"" + printable + "\";"),
              std::string::npos)
        << conf();
    judge();
    const std::string before = text_now();
    for (const char *bad : {"\x80", "\xa0", "caf\xc3\xa9", "\xfe", "a\xff b"}) {
        for (const char *option : {"option-43", "option-60"}) {
            std::string line = std::string(option) + " ascii \"" + bad + "\"";
            EXPECT_EQ(pool("q", line), 1) << line;
            EXPECT_EQ(out, "% Invalid string: non-printable character in option is disallowed\n")
                << line;
            EXPECT_EQ(text_now(), before) << line;
        }
    }
    judge();
}

TEST_F(Dhcpd, RefusalsPrintTheirTextAndChangeNothing)
{
    ok("a", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    ok("b", "default-route 10.7.0.1");
    ASSERT_EQ(config("ip dhcp-server hardware-address cam 0011.2233.4455 10.0.0.9"), 0);
    std::string sixty_four;
    for (int i = 1; i <= 64; i++) sixty_four += " 10.1.0." + std::to_string(i);
    struct row {
        cli_mode_id mode;
        std::string line, text;
    } rows[] = {
        {51, "network-address 10.0.0.128 255.255.255.128 10.0.0.130 10.0.0.140",
         "Pool addresses overlap with \"a\" pool addresses\n"},
        {51, "network-address 10.0.0.1 255.255.255.0 10.0.0.10 10.0.0.20",
         "Bad subnet number/mask combination\n"},
        {51, "network-address 10.9.0.0 255.0.255.0 10.9.0.1 10.9.0.2",
         "Inconsistent address and mask\n"},
        {51, "network-address 10.9.0.0/24 10.9.0.20 10.9.0.10",
         "Start address must be less than the end\n"},
        {51, "network-address 10.9.0.0/24 10.9.1.1 10.9.1.5",
         "Range not correct for current ip and netmask\n"},
        {51, "option-121 hex 0a0a0a0a", "Error: option-121 dont valid\n"},
        {51, "option-121 hex 0a0a0a0a0a0", "Error: option-121 dont valid\n"},
        {51, "option-121 hex 0a0a0a0a0g", "Error: option-121 dont valid\n"},
        {51, "option-121 hex 0a0a0a0a0a0a0a0a0a0a", "Error: option-121 dont valid\n"},
        {51, "option-43 ascii \"\"", "% The string is too long\n"},
        {51, "option-43 ascii \"" + std::string(256, 'x') + "\"", "% The string is too long\n"},
        {51, "option-43 ascii \"say \"hi\"\"",
         "% Invalid string: quotation mark in option is disallowed\n"},
        {51, "option-60 ascii \"it's\"", "% Invalid string: apostrophe in option is disallowed\n"},
        {51, "option-43 ascii bare",
         "% Please enclose the string in quotes (example \"option text\")\n"},
        {51, "option-43 ascii \"ends in \\\"",
         "% Invalid string: backslash in option is disallowed\n"},
        {51, "option-60 hex abc", "% Invalid hexadecimal string\n"},
        {51, "option-60 hex " + std::string(256, 'a'), "% The argument is too long"},
        {51, "option-60 ip 10.0.0.1 bogus", "% Invalid ip-address line\n"},
        {51, "option-43 ip" + sixty_four, "% Invalid ip-address line\n"},
        {51, "default-route gw;", "% Invalid Hostname value\n"},
        {51, "default-route -gw", "% Invalid Hostname value\n"},
        {51, "dns-server ns\"1", "% Invalid Hostname value\n"},
        {51, "dns-server " + std::string(254, 'n'), "% Invalid Hostname value\n"},
        {5, "ip dhcp pool x;y", "% Invalid Pool name value\n"},
        {5, "ip dhcp-server hardware-address a{b 0011.2233.4466 10.0.0.8",
         "% Invalid Name value\n"},
        {5, "ip dhcp-server hardware-address cam2 0011.2233.446 10.0.0.8",
         "Error: hardware-address dont valid\n"},
        {5, "ip dhcp-server hardware-address cam2 00:11:22:33:44:66 10.0.0.8",
         "Error: hardware-address dont valid\n"},
        {5, "ip dhcp-server hardware-address cam2 001122334466.. 10.0.0.8",
         "Error: hardware-address dont valid\n"},
        {5, "ip dhcp-server hardware-address cam2 0011.2233.44zz 10.0.0.8",
         "Error: hardware-address dont valid\n"},
    };
    for (const row &r : rows) {
        std::string before = text_now();
        int rc = r.mode == 51 ? pool("b", r.line) : config(r.line);
        EXPECT_EQ(rc, 1) << r.line;
        EXPECT_EQ(out, r.text) << r.line;
        EXPECT_EQ(text_now(), before) << r.line;
    }
    // A fixed address that repeats a name, a MAC or an address is ignored without a word.
    for (const char *line : {"ip dhcp-server hardware-address cam 0011.2233.4499 10.0.0.7",
                             "ip dhcp-server hardware-address cam9 0011.2233.4455 10.0.0.7",
                             "ip dhcp-server hardware-address cam9 0011.2233.4499 10.0.0.9"}) {
        std::string before = text_now();
        EXPECT_EQ(config(line), 0) << line;
        EXPECT_EQ(out, "");
        EXPECT_EQ(text_now(), before) << line;
    }
}

// A pool that has no network yet has no range: it overlaps no other pool's network.
TEST_F(Dhcpd, APoolWithoutANetworkOverlapsNothing)
{
    ok("empty", "default-route 10.7.0.1");
    ok("a", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    ok("b", "network-address 10.1.0.0 255.255.0.0 10.1.0.10 10.1.0.20");
    EXPECT_EQ(pool("c", "network-address 10.1.2.0/24 10.1.2.10 10.1.2.20"), 1);
    EXPECT_EQ(out, "Pool addresses overlap with \"b\" pool addresses\n");
}

// Each sequence of accepted commands leaves a file dhcpd accepts.
TEST_F(Dhcpd, FilesOfAcceptedSequencesPassDhcpd)
{
    NEED_PROGRAM("dhcpd");
    std::string sixty_three;
    for (int i = 1; i <= 63; i++) sixty_three += " 10.1.0." + std::to_string(i);
    const std::vector<std::vector<std::string>> sequences = {
        {"network-address 192.168.5.0/24 192.168.5.1 192.168.5.254"},
        {"network-address 10.0.0.0/8 10.0.0.1 10.0.3.254", "default-route router-1.lan",
         "default-route 10.0.0.254", "dns-server 8.8.8.8", "dns-server 9dns.example"},
        {"option-121 hex 0a0a0a0a0a0a0a0a0a", "option-43 ascii \"orphan\""},
        {"network-address 10.0.0.0/24 10.0.0.5 10.0.0.5", "option-43 ip" + sixty_three},
        {"network-address 10.0.0.0/24 10.0.0.5 10.0.0.9",
         "option-60 ascii \"" + std::string(255, 'v') + "\"",
         "option-43 hex " + std::string(254, 'f')},
        {"network-address 10.0.0.0/24 10.0.0.5 10.0.0.9", "option-43 ascii \"a b;c{d}e#f\"",
         "option-60 ascii \"x % y\""},
        {"network-address 10.0.0.0/24 10.0.0.5 10.0.0.9", "option-43 hex 01", "no option-43",
         "option-60 ip 1.2.3.4", "no network-address"},
        {"network-address 10.0.0.0/24 10.0.0.5 10.0.0.9", "default-lease-time 4294967295",
         "max-lease-time 1", "no default-lease-time", "default-route 10.0.0.1",
         "no default-route 10.0.0.1"},
    };
    int k = 0;
    for (const auto &seq : sequences) {
        std::string name = "p" + std::to_string(k++);
        for (const std::string &line : seq) ok(name, line);
        judge();
        ASSERT_EQ(config("no ip dhcp pool " + name), 0);
    }
    ASSERT_EQ(config("ip dhcp-server hardware-address host_1.a 0000.0000.0001 10.0.0.1"), 0);
    judge();
}

TEST_F(Dhcpd, AFailingTestUndoesRoutesDnsServersAndFixedAddresses)
{
    ok("a", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    ASSERT_EQ(config("ip dhcp-server enable"), 0) << out;
    settle();
    std::string before = text_now();
    script("dhcpd", 1);  // dhcpd -t refuses from now on
    EXPECT_EQ(pool("a", "default-route 10.0.0.1"), 0);
    EXPECT_EQ(pool("a", "dns-server ns.example"), 0);
    EXPECT_EQ(text_now(), before);
    EXPECT_EQ(config("ip dhcp-server hardware-address cam 0011.2233.4455 10.0.0.9"), 1);
    EXPECT_EQ(out, "Error add hardware-address\n");
    EXPECT_EQ(pool("a", "network-address 10.0.1.0/24 10.0.1.10 10.0.1.20"), 1);
    EXPECT_EQ(out, "Error add network-address\n");
    EXPECT_EQ(text_now(), before);
    // Every test named the test copy by its path on the switch.
    std::vector<std::string> tests = runs("dhcpd");
    ASSERT_FALSE(tests.empty());
    EXPECT_EQ(tests.back(), "run name=dhcpd argc=3 arg1=-t arg2=-cf arg3=/var/tmp/.dhcpd.conf");
    // The test copy went through a rename: a link planted at its name is replaced, not followed.
    unlink((root / "var/tmp/.dhcpd.conf").c_str());
    ASSERT_EQ(symlink((root / "victim").c_str(), (root / "var/tmp/.dhcpd.conf").c_str()), 0);
    EXPECT_EQ(sysm_dhcpd_conf_test(), -1);
    EXPECT_FALSE(sysm_test::exists(root / "victim"));
    // A test that never ends is killed at the limit (shortened here) and counts as failed: the
    // command still answers.
    unlink((root / "usr/sbin/dhcpd").c_str());
    sysm_test::spit(root / "usr/sbin/dhcpd", "#!/bin/sh\nexec sleep 30\n");
    chmod((root / "usr/sbin/dhcpd").c_str(), 0755);
    sysm_dhcpd_test_limit_set(200);
    EXPECT_EQ(pool("a", "dns-server 10.0.0.53"), 0);
    sysm_dhcpd_test_limit_set(0);
    EXPECT_EQ(text_now(), before);
    struct stat st;
    ASSERT_EQ(lstat((root / "var/tmp/.dhcpd.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A test that takes its time is no failure: the pool is taken once dhcpd accepts the file.
TEST_F(Dhcpd, ASlowTestThatPassesKeepsTheChange)
{
    ok("a", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    ASSERT_EQ(config("ip dhcp-server enable"), 0) << out;
    settle();
    sysm_test::spit(root / "standin/delay.dhcpd", "1.5\n");
    ok("a", "default-route 10.0.0.1");
    ASSERT_EQ(config("ip dhcp-server hardware-address cam 0011.2233.4455 10.0.0.9"), 0) << out;
    unlink((root / "standin/delay.dhcpd").c_str());
    std::string text = text_now();
    EXPECT_NE(text.find("option routers 10.0.0.1;"), std::string::npos) << text;
    EXPECT_NE(text.find("host cam {"), std::string::npos) << text;
}

TEST_F(Dhcpd, EnableAndDisableTrapTellTheInterfaceDaemonAndRunDhcpd)
{
    ok("a", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    EXPECT_FALSE(sysm_test::exists(root / "etc/dhcp/dhcpd.conf"));  // nothing while disabled
    clear_record();
    ASSERT_EQ(config("ip dhcp-server enable"), 0) << out;
    settle();
    EXPECT_EQ(file("etc/dhcp/dhcpd.conf"), text_now());
    EXPECT_EQ(runs("dhcpd"), (std::vector<std::string>{
                                 "run name=dhcpd argc=3 arg1=-t arg2=-cf arg3=/var/tmp/.dhcpd.conf",
                                 "run name=dhcpd argc=0"}));
    ASSERT_EQ(config("no ip dhcp-server enable"), 0);
    settle();
    EXPECT_EQ(runs("S80dhcp-server"),
              (std::vector<std::string>{"run name=S80dhcp-server argc=1 arg1=stop"}));
    // 2871 with 1, then 0 (flags: request, acknowledgement, the default bit).
    std::vector<std::string> traps = hal_requests(2871);
    ASSERT_EQ(traps.size(), 2u);
    EXPECT_EQ(traps[0].substr(0, 16) + traps[0].substr(32), "000000140b37040500000001");
    EXPECT_EQ(traps[1].substr(32), "00000000");
    EXPECT_EQ(ifmd_frames(),
              (std::vector<std::string>{ifmd_frame(385, "01", 1), ifmd_frame(385, "00", 2)}));
    // Changes while disabled run nothing.
    clear_record();
    ok("a", "default-route 10.0.0.1");
    settle();
    EXPECT_EQ(file("standin.record"), "");
}
}  // namespace
