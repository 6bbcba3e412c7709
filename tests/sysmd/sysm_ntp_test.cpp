// NTP and SNTP configuration through the commands: the daemon files byte for byte, the start
// arguments, refusals and range texts, duplicates, the 64-entry limit, show commands and the
// running-configuration lines.
#include <gtest/gtest.h>

#include <string>

#include "lib/cli/cli.h"
#include "sysmd/pal_ntp.h"
#include "sysmd/sysm_ntp_cli.h"
#include "sysmd/sysm_secret.h"
#include "tests/sysmd/ntp_fixture.h"
#include "tests/support/golden.h"

namespace {

std::string ntp_mode_lines(cli_context *ctx_in = nullptr)
{
    std::string out;
    cli_context ctx{};
    ctx.out = cli_test::capture_out;
    ctx.out_arg = &out;
    sysm_ntp_config_write(ctx_in != nullptr ? ctx_in : &ctx);
    return out;
}

using NtpConfig = NtpFixture;

TEST_F(NtpConfig, FilesStartArgumentsAndConfigurationMatchTheGoldenFiles)
{
    for (const char *line : {"ntp enable", "ntp authentication-key 5 md5 12345678",
                             "ntp trusted-key 5", "ntp authenticate"})
        ok(line);
    clear_record();
    ok("ntp server 10.0.0.1 iburst prefer key 5");
    EXPECT_TRUE(testgolden::matches("sysmd/golden/ntp.conf", read("etc/ntp.conf")));
    EXPECT_TRUE(testgolden::matches("sysmd/golden/ntp.keys", read("etc/ntp/keys")));
    struct stat st;
    ASSERT_EQ(stat((root / "etc/ntp/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(testgolden::matches("sysmd/golden/ntp_mode52.txt", ntp_mode_lines()));
    // One stop check, one start with the fixed arguments.
    std::vector<std::string> starts = runs("start-stop-daemon");
    ASSERT_EQ(starts.size(), 1u) << read("standin.record");
    EXPECT_EQ(starts[0].substr(0, starts[0].find(" stdin=")),
              "run name=start-stop-daemon argc=8 arg1=-S arg2=-q arg3=-x arg4=/usr/sbin/ntpd "
              "arg5=-- arg6=-g arg7=-c arg8=/etc/ntp.conf");
}

TEST_F(NtpConfig, KeysReachTheDaemonOnlyWhileAuthenticationIsOn)
{
    ok("ntp enable");
    ok("ntp authentication-key 7 md5 abc");
    ok("ntp server 10.0.0.2 key 7");
    std::string keys = read("etc/ntp/keys");
    EXPECT_EQ(keys.find("7\t\tM\t\tabc"), std::string::npos);
    EXPECT_NE(keys.find("65535\t\tM\t\t"), std::string::npos);
    EXPECT_NE(read("etc/ntp.conf").find("server -4 10.0.0.2 minpoll 4  maxpoll 6 \n"),
              std::string::npos);
    ok("ntp authenticate");
    EXPECT_NE(read("etc/ntp/keys").find("7\t\tM\t\tabc\n"), std::string::npos);
    EXPECT_NE(read("etc/ntp.conf").find("server -4 10.0.0.2 key 7  minpoll"), std::string::npos);
    // "show ntp authentication-keys" lists them either way, in the "7" form.
    ok("no ntp authenticate");
    std::string shown = ok("show ntp authentication-keys", EXEC_MODE);
    char seven[9];
    ASSERT_EQ(sysm_secret_scramble("abc", seven, sizeof seven), 0);
    EXPECT_EQ(shown, std::string(26, '-') + "\n Auth Key\tMD5 String\n" + std::string(26, '-') +
                         "\n7\t\t" + seven + "\n");
    // The "7" form of the running configuration is accepted back.
    ok("no ntp authentication-key 7 md5 abc");
    ok(std::string("ntp authentication-key 7 md5 ") + seven + " 7");
    EXPECT_EQ(m()->keys.at(0).text, "abc");
}

TEST_F(NtpConfig, RefusalAndRangeTexts)
{
    struct reply_case {
        const char *line;
        int rc;
        const char *reply;
    };
    // Before any mode.
    for (const reply_case &c : std::vector<reply_case>{
             {"ntp server 10.0.0.1", 1, "NTP is disabled\n"},
             {"sntp server 10.0.0.1", 1, "SNTP is disabled\n"},
             {"no ntp enable", 1, "NTP is already disabled\n"},
             {"no sntp enable", 1, "SNTP is already disabled\n"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), std::make_pair(c.rc, std::string(c.reply)));
    }
    ok("ntp enable");
    ok("ntp authentication-key 5 md5 k5");
    const std::string long_name = "h" + std::string(256, 'x');
    for (const reply_case &c : std::vector<reply_case>{
             {"ntp enable", 1, "NTP is already enabled\n"},
             {"sntp enable", 1, "NTP is already enabled\n"},
             {"sntp server 10.0.0.1", 1, "SNTP is disabled\n"},
             {"ntp server 127.0.0.1", 1, "% Invalid IPv4 server address.\n"},
             {"ntp server ff02::1", 1, "% Invalid IPv6 server address.\n"},
             {"ntp server 9bad", 1, "% Invalid server address.\n"},
             {"ntp peer unknown.example", 1, "% NTP: Host name resolution failed\n"},
             {"ntp server 10.0.0.1 minpoll 10 maxpoll 8", 1,
              "% ERROR: Maximum polling interval is less than minimum.\n"},
             {"ntp authentication-key 6 md5 123456789", 1, " String exceeded max length of (8)\n"},
             {"ntp authentication-key 6 md5 ab#c", 1, "% Invalid MD5 string\n"},
             {"ntp authentication-key 5 md5 other", 1, "Authentication key 5 exists\n"},
             {"no ntp authentication-key 5 md5 wrong", 1, "Config entry not present\n"},
             {"ntp trusted-key 9", 1, "No corresponding authentication key configured\n"},
             {"no ntp trusted-key 9", 1, "No such entry present\n"},
             {"ntp authenticate", 0, ""},
             {"ntp authenticate", 1, "NTP Authentication is already enabled\n"},
             {"no ntp authenticate", 0, ""},
             {"no ntp authenticate", 1, "NTP Authentication is already disabled \n"},
             {"no ntp server 10.9.9.9", 1, "NTP: unrecognized server\n"},
             {"no ntp peer 10.9.9.9", 1, "NTP: unrecognized peer\n"},
             {"show ntp trusted-keys", 0, "No Trusted key configured\n"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line, strncmp(c.line, "show", 4) == 0 ? EXEC_MODE : CONFIG_MODE),
                  std::make_pair(c.rc, std::string(c.reply)));
    }
    EXPECT_EQ(run("ntp server " + long_name),
              std::make_pair(1, std::string("% Error: Entered host name exceeds 64 in length\n")));
    // Polls: minpoll 10 alone raises maxpoll to 10.
    ok("ntp server 10.0.0.1 minpoll 10");
    EXPECT_EQ(m()->servers.back().maxpoll, 10);
    EXPECT_NE(ntp_mode_lines().find("ntp server 10.0.0.1 minpoll 10 maxpoll 10 \n"),
              std::string::npos);
    // Removing key 5 removes trusted key 5 as well.
    ok("ntp trusted-key 5");
    EXPECT_EQ(run("ntp trusted-key 5"), std::make_pair(1, std::string("%Trusted key 5 exists\n")));
    ok("no ntp authentication-key 5 md5 k5");
    EXPECT_TRUE(m()->trusted.empty());
    // In NTP mode the SNTP branch of the shared commands is refused.
    EXPECT_EQ(run("show sntp peers", EXEC_MODE),
              std::make_pair(1, std::string("SNTP is disabled\n")));
}

TEST_F(NtpConfig, DuplicatesByNameAddressAndResolution)
{
    ntp_test_names()["time.example.org"] = "10.0.0.1";
    ntp_test_names()["v6.example.org"] = "2001:db8::9";
    ok("ntp enable");
    ok("ntp server 10.0.0.1");
    ok("ntp server v6.example.org");
    const std::string dup = "% Already an NTP Server/Peer with this Entry exists\n";
    for (const char *line : {"ntp server 10.0.0.1 prefer", "ntp peer 10.0.0.1",
                             "ntp server time.example.org", "ntp peer 2001:db8::9"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line), std::make_pair(1, dup));
    }
    EXPECT_EQ(m()->servers.size(), 2u);
    // A peer resolved to IPv6 is written "peer -6" with its numeric restrict line.
    ok("no ntp server v6.example.org");
    ok("ntp peer v6.example.org");
    std::string conf = read("etc/ntp.conf");
    EXPECT_NE(conf.find("peer -6 v6.example.org minpoll 4  maxpoll 6 \n"), std::string::npos);
    EXPECT_NE(conf.find("restrict -6 2001:db8::9\n"), std::string::npos);
    // An entry that did not resolve: written as IPv6 by name, without a restrict line.
    ASSERT_EQ(sysm_ntp_server_add(0, "nowhere.example", 65535, 0, 0, 0, 0, 0, 0), 0);
    conf = read("etc/ntp.conf");
    EXPECT_NE(conf.find("server -6 nowhere.example minpoll 4  maxpoll 6 \n"), std::string::npos);
    EXPECT_EQ(conf.find("restrict -6 \n"), std::string::npos);
}

TEST_F(NtpConfig, ARestartAnswersAtOnceAndWaitsBoundedForTheOldDaemon)
{
    ASSERT_EQ(pal_ntp_restart_times.poll_ms, 100);
    ASSERT_EQ(pal_ntp_restart_times.wait_ms, 5000);
    ok("ntp enable");
    // The old daemon is running at the check and at the first two polls after the stop, then
    // gone: the start follows the poll that found it gone. The wait is long enough that only
    // the daemon's answer can end it.
    pal_ntp_restart_times.wait_ms = testwait::deadline_ms();
    std::ofstream(root / "standin/status.pidof") << "0 0 0 1\n";
    std::ofstream(root / "standin/status.start-stop-daemon") << "0\n";
    clear_record();
    unlink((root / "standin/runs.pidof").c_str());
    EXPECT_EQ(run("ntp sync-retry", EXEC_MODE).first, 0);
    // The command does not wait: it returned before the loop could take the check's answer
    // and stop the daemon.
    EXPECT_TRUE(pal_ntp_restart_busy());
    EXPECT_TRUE(runs("start-stop-daemon").empty()) << read("standin.record");
    ASSERT_TRUE(settle());
    std::vector<std::string> ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 2u) << read("standin.record");
    EXPECT_NE(ssd[0].find("arg1=-K arg2=-q arg3=-n arg4=ntpd"), std::string::npos);
    EXPECT_NE(ssd[1].find("arg1=-S"), std::string::npos);
    EXPECT_EQ(runs("pidof").size(), 4u) << read("standin.record");  // the check, three polls
    // The record's order: check, stop, the polls, start.
    std::vector<std::string> names;
    {
        std::istringstream in(read("standin.record"));
        for (std::string line; std::getline(in, line);)
            names.push_back(line.substr(9, line.find(' ', 9) - 9));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"pidof", "start-stop-daemon", "pidof", "pidof",
                                               "pidof", "start-stop-daemon"}));

    // A daemon that never goes away: polled until the wait ends (no sooner than wait_ms), at
    // most once per poll_ms, then started.
    pal_ntp_restart_times.wait_ms = 450;
    unlink((root / "standin/runs.pidof").c_str());
    script("pidof", 0);
    clear_record();
    int64_t t0 = program_loop::now_ms();
    ok("ntp sync-retry", EXEC_MODE);
    int64_t took = program_loop::now_ms() - t0;
    pal_ntp_restart_times.wait_ms = PAL_NTP_STOP_WAIT_MS;
    EXPECT_GE(took, 450);
    // The check, the poll right after the stop, and at most one more per 100 ms of the wait
    // plus the one that found it over; how many a loaded machine fits in is its own affair.
    size_t polls = runs("pidof").size();
    EXPECT_GE(polls, 2u);
    EXPECT_LE(polls, 7u) << read("standin.record");
    ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 2u);
    EXPECT_NE(ssd[1].find("arg1=-S"), std::string::npos);
    script("pidof", 1);
}

TEST_F(NtpConfig, AChangeDuringARestartIsAppliedAfterIt)
{
    ok("ntp enable");
    script("pidof", 0);  // an old daemon: the restart stops it and waits
    clear_record();
    EXPECT_EQ(run("ntp server 10.0.0.1").first, 0);
    ASSERT_TRUE(loop->run_until([&] { return runs("start-stop-daemon").size() == 1; }));
    // Before the start: the new server is written and the one start reads it.
    EXPECT_EQ(run("ntp server 10.0.0.2").first, 0);
    script("pidof", 1);
    ASSERT_TRUE(settle());
    std::vector<std::string> ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 2u) << read("standin.record");
    EXPECT_NE(read("etc/ntp.conf").find("server -4 10.0.0.2"), std::string::npos);

    // While the start runs: once more after it (the start's stand-in is held by a script of
    // our own under its name until the test lets it go).
    std::ofstream(root / "bin/start-stop-daemon.slow")
        << "#!/bin/bash\n: > " << root / "started"
        << "\nwhile [ ! -e " << root / "go"
        << " ]; do sleep 0.01; done\nexec -a start-stop-daemon "
        << root / "bin/start-stop-daemon.real"
        << " \"$@\"\n";
    ASSERT_EQ(rename((root / "bin/start-stop-daemon").c_str(),
                     (root / "bin/start-stop-daemon.real").c_str()),
              0);
    ASSERT_EQ(rename((root / "bin/start-stop-daemon.slow").c_str(),
                     (root / "bin/start-stop-daemon").c_str()),
              0);
    chmod((root / "bin/start-stop-daemon").c_str(), 0755);
    clear_record();
    EXPECT_EQ(run("ntp server 10.0.0.3").first, 0);  // pidof: none running, so start at once
    // The start is under way.
    ASSERT_TRUE(loop->run_until([&] { return access((root / "started").c_str(), F_OK) == 0; }));
    EXPECT_EQ(run("sntp enable").first, 1);  // refused: NTP is on; mode unchanged
    EXPECT_EQ(run("ntp server 10.0.0.4").first, 0);
    std::ofstream(root / "go").close();
    ASSERT_TRUE(settle());
    ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 2u) << read("standin.record");  // two starts, no stop (none ran)
    EXPECT_EQ(runs("pidof").size(), 2u);
}

TEST_F(NtpConfig, ADisableDuringARestartStartsNothing)
{
    ok("ntp enable");
    script("pidof", 0);  // the old daemon never goes away
    clear_record();
    EXPECT_EQ(run("ntp server 10.0.0.1").first, 0);
    ASSERT_TRUE(loop->run_until([&] { return runs("start-stop-daemon").size() == 1; }));
    EXPECT_EQ(run("no ntp enable").first, 0);  // stops it at once, the restart is dropped
    EXPECT_FALSE(pal_ntp_restart_busy());
    script("pidof", 1);
    loop->run_for(300);
    for (const std::string &r : runs("start-stop-daemon"))
        EXPECT_EQ(r.find("arg1=-S"), std::string::npos) << r;
}

// A burst of changes while NTP is on (servers, keys, options, as a saved configuration replays
// them) shares one restart after its last line, which reads them all.
TEST_F(NtpConfig, ABurstOfChangesRestartsTheDaemonOnceAfterIt)
{
    ok("ntp enable");
    clear_record();
    EXPECT_EQ(run("ntp authentication-key 9 md5 burstkey").first, 0);
    EXPECT_EQ(run("ntp trusted-key 9").first, 0);
    EXPECT_EQ(run("ntp authenticate").first, 0);
    int64_t last = 0;
    for (int i = 1; i <= 61; i++) {
        last = program_loop::now_ms();
        EXPECT_EQ(run("ntp server 10.0." + std::to_string(i) + ".1 key 9").first, 0) << i;
    }
    // Nothing runs until the burst is over: no sooner than the quiet time after its last line.
    EXPECT_TRUE(pal_ntp_restart_busy());
    EXPECT_TRUE(runs().empty()) << read("standin.record");
    ASSERT_TRUE(loop->run_until([&] { return !runs("pidof").empty(); }));
    EXPECT_GE(program_loop::now_ms() - last, SYSM_JOB_RESTART_QUIET_MS);
    ASSERT_TRUE(settle());
    std::vector<std::string> ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 1u) << read("standin.record");
    EXPECT_NE(ssd[0].find("arg1=-S"), std::string::npos);
    EXPECT_EQ(runs("pidof").size(), 1u);
    std::string conf = read("etc/ntp.conf");
    EXPECT_NE(conf.find("server -4 10.0.61.1 key 9"), std::string::npos);
    EXPECT_NE(conf.find("trustedkey 9 \n"), std::string::npos);
    EXPECT_NE(read("etc/ntp/keys").find("9\t\tM\t\tburstkey"), std::string::npos);
}

// An enable and a disable: typed back to back, the disable drops the start the enable asked for
// before its stop; with the loop between them (as a configuration daemon's round trip gives), the
// enable's start does not wait for quiet, so the disable finds ntpd started and stops it. Either
// way ntpd ends stopped and nothing starts after the stop.
TEST_F(NtpConfig, AnEnableAndADisableEndStoppedInOrder)
{
    for (const char *mode : {"ntp", "sntp"}) {
        clear_record();
        EXPECT_EQ(run(std::string(mode) + " enable").first, 0);
        EXPECT_EQ(run(std::string("no ") + mode + " enable").first, 0);
        ASSERT_TRUE(settle());
        EXPECT_EQ(m()->enabled, 0u);
        EXPECT_EQ(runs("pidof").size(), 1u) << read("standin.record");  // the stop's check
        EXPECT_TRUE(runs("start-stop-daemon").empty()) << read("standin.record");
    }
    clear_record();
    EXPECT_EQ(run("ntp enable").first, 0);
    ASSERT_TRUE(loop->run_until([&] { return !pal_ntp_restart_busy(); }));
    script("pidof", 0);  // the started daemon runs
    EXPECT_EQ(run("no ntp enable").first, 0);
    ASSERT_TRUE(settle());
    script("pidof", 1);
    std::vector<std::string> ssd = runs("start-stop-daemon");
    ASSERT_EQ(ssd.size(), 2u) << read("standin.record");
    EXPECT_NE(ssd[0].find("arg1=-S"), std::string::npos);
    EXPECT_NE(ssd[1].find("arg1=-K"), std::string::npos);
}

TEST_F(NtpConfig, SixtyFourEntriesEvictTheOldestLearnedOneOrRefuse)
{
    ok("ntp enable");
    for (int i = 1; i <= 3; i++) {
        std::string a = "10.1.0." + std::to_string(i);
        ASSERT_EQ(sysm_ntp_server_add(0, a.c_str(), 65535, 0, 4, 6, 0, 1, 0), 0);
        m()->servers.back().added = 1000 - i;  // the third is the oldest
    }
    for (int i = 1; i <= 61; i++)
        ASSERT_EQ(sysm_ntp_server_add(0, ("10.2.0." + std::to_string(i)).c_str(), 65535, 0, 4, 6, 0,
                                      0, 0),
                  0);
    ASSERT_EQ(m()->servers.size(), 64u);
    ok("ntp server 10.3.0.1");
    ASSERT_EQ(m()->servers.size(), 64u);
    for (const sysm_ntp_server &s : m()->servers) EXPECT_NE(s.name, "10.1.0.3");
    // Only configured entries left after two more: the limit text.
    ok("ntp server 10.3.0.2");
    ok("ntp server 10.3.0.3");
    EXPECT_EQ(
        run("ntp server 10.3.0.4"),
        std::make_pair(1, std::string("% Max limit for the number of peer config reached\n")));
    EXPECT_EQ(m()->servers.size(), 64u);
}

TEST_F(NtpConfig, NineTrustedKeysPrintEightThenOne)
{
    ok("ntp enable");
    for (int k = 1; k <= 9; k++)
        ASSERT_EQ(sysm_ntp_authentication_key_add(uint32_t(k), ("key" + std::to_string(k)).c_str()),
                  0);
    for (int k = 9; k >= 1; k--) ok("ntp trusted-key " + std::to_string(k));
    EXPECT_EQ(ok("show ntp trusted-keys", EXEC_MODE),
              "Trusted Keys:\n1  2  3  4  5  6  7  8  \n9  ");
}

TEST_F(NtpConfig, ModesNeverMixAndADisableDropsEverything)
{
    ok("ntp enable");
    ok("ntp authentication-key 5 md5 k");
    ok("ntp trusted-key 5");
    ok("ntp server 10.0.0.1");
    ok("debug ntp", EXEC_MODE);
    EXPECT_EQ(run("sntp enable"), std::make_pair(1, std::string("NTP is already enabled\n")));
    script("pidof", 0);  // the daemon runs: stopping it goes through start-stop-daemon -K
    clear_record();
    ok("no ntp enable");
    EXPECT_EQ(runs("start-stop-daemon").size(), 1u);
    script("pidof", 1);
    EXPECT_EQ(run("show debug ntp", EXEC_MODE),
              std::make_pair(1, std::string("NTP is disabled\n")));
    ok("sntp enable");
    EXPECT_TRUE(m()->servers.empty() && m()->keys.empty() && m()->trusted.empty());
    EXPECT_EQ(m()->authenticate, 0);
    EXPECT_EQ(ok("show debug sntp", EXEC_MODE), "sntp debugging disabled \n");
    ok("sntp server 10.0.0.4 maxpoll 9");
    std::vector<std::string> starts = runs("start-stop-daemon");
    ASSERT_FALSE(starts.empty());
    EXPECT_NE(starts.back().find("arg6=-g arg7=-S arg8=-c"), std::string::npos);
    EXPECT_EQ(ntp_mode_lines(), "sntp enable\nsntp server 10.0.0.4 maxpoll 9 \n");
    EXPECT_EQ(ok("show running-config sntp all", EXEC_MODE),
              "sntp enable\nsntp server 10.0.0.4 minpoll 4 maxpoll 9 \n");
    EXPECT_EQ(ok("show running-config sntp", EXEC_MODE), "sntp server 10.0.0.4 maxpoll 9 \n");
    EXPECT_EQ(ok("show sntp logging-status", EXEC_MODE), "SNTP logging disabled\n");
    EXPECT_EQ(run("show ntp authentication-status", EXEC_MODE),
              std::make_pair(1, std::string("NTP is disabled\n")));
}

TEST_F(NtpConfig, AFailedEnableLeavesItDisabled)
{
    // /etc/ntp.conf cannot be replaced: a directory stands in its place.
    ASSERT_EQ(unlink((root / "etc/ntp.conf").c_str()), 0);
    ASSERT_EQ(mkdir((root / "etc/ntp.conf").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "etc/ntp.conf/x").c_str(), 0755), 0);
    EXPECT_EQ(run("ntp enable").first, 1);
    EXPECT_EQ(m()->enabled, 0u);
    EXPECT_EQ(m()->mode, 0u);
    rmdir((root / "etc/ntp.conf/x").c_str());
    rmdir((root / "etc/ntp.conf").c_str());
    ok("ntp enable");
    EXPECT_EQ(m()->enabled, 1u);
}

TEST_F(NtpConfig, LearnedEntriesShowAsDhcpAndBecomeConfiguredWhenAdded)
{
    ok("ntp enable");
    ok("ntp peer 10.0.0.7 prefer key 9");
    ASSERT_EQ(sysm_ntp_server_add(0, "10.0.0.8", 65535, 0, 4, 6, 0, 1, 1), 0);
    const std::string dashes(59, '-');
    char row[200];
    std::string want = dashes + "\n";
    snprintf(row, sizeof row, "%-40s%s\n", "Peer IP Address", "Serv/Peer");
    want += row + dashes + "\n";
    snprintf(row, sizeof row, "%-40sPeer (configured)\n", "10.0.0.7");
    want += row;
    snprintf(row, sizeof row, "%-40sServer (dhcp configured)\n", "10.0.0.8");
    want += row;
    EXPECT_EQ(ok("show ntp peers", EXEC_MODE), want);
    EXPECT_EQ(ntp_mode_lines(),
              "ntp enable\nntp peer 10.0.0.7 prefer key 9\n!ntp server 10.0.0.8 \n");
    EXPECT_EQ(ok("show running-config ntp", EXEC_MODE),
              "ntp peer 10.0.0.7 prefer key 9\n! ntp server 10.0.0.8 \n");
    m()->servers.back().added = 5;
    ok("ntp server 10.0.0.8 iburst");
    EXPECT_EQ(m()->servers.back().source, 0u);
    EXPECT_GT(m()->servers.back().added, 5);
    EXPECT_EQ(ntp_mode_lines(),
              "ntp enable\nntp peer 10.0.0.7 prefer key 9\nntp server 10.0.0.8 iburst \n");
}

TEST_F(NtpConfig, QueryProgramsFeedTheShowAndResetCommands)
{
    ok("ntp enable");
    EXPECT_EQ(ok("show ntp statistics", EXEC_MODE), "No ntp/sntp servers configured\n");
    EXPECT_TRUE(runs("ntpq").empty());
    ok("ntp server 10.0.0.1");
    script("ntpq", 0, "     remote   refid\n*10.0.0.1  .GPS.\n");
    std::string stats = ok("show ntp statistics", EXEC_MODE);
    EXPECT_EQ(stats.rfind("Tally codes:\n", 0), 0u);
    EXPECT_NE(stats.find("\n\n      remote   refid\n*10.0.0.1  .GPS.\n"), std::string::npos)
        << stats;
    script("ntpq", 1, "partial");
    EXPECT_EQ(ok("show ntp statistics", EXEC_MODE), "");
    script("ntpdc", 0, "remote  local\n=10.0.0.1 0.0.0.0\n");
    EXPECT_EQ(
        ok("show ntp peer-status", EXEC_MODE),
        "Total peers : 1\n* - selected for sync, + -  peer mode(active),\n"
        "- - peer mode(passive), = - polled in client mode\nremote  local\n=10.0.0.1 0.0.0.0\n");
    clear_record();
    ok("clear ntp statistics io", EXEC_MODE);
    std::vector<std::string> resets = runs("ntpdc");
    ASSERT_EQ(resets.size(), 1u);
    // The password travels on standard input only: "tkqnw\n".
    EXPECT_NE(
        resets[0].find("arg2=keyid\\x2065535 arg3=-c arg4=keytype\\x20md5 arg5=-c arg6=passwd "
                       "arg7=-c arg8=reset\\x20io stdin=746b716e770a"),
        std::string::npos)
        << resets[0];
    EXPECT_EQ(resets[0].find("tkqnw"), std::string::npos);
}

TEST_F(NtpConfig, NoDebugAllRowClearsTheDebugBit)
{
    ok("ntp enable");
    ok("debug ntp", EXEC_MODE);
    EXPECT_EQ(ok("show debug ntp", EXEC_MODE), "ntp debugging enabled \n");
    sysm_ntp_debug_all_off();
    EXPECT_EQ(ok("show debug ntp", EXEC_MODE), "ntp debugging disabled \n");
}

}  // namespace
