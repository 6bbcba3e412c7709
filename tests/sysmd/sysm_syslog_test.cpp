// Remote syslog servers: the snippet written out in full, the status file, the writer line and
// message 484's bytes; the limits, refusals and failing service script; the facility shared by
// all servers; the host checks; the log-file shows; and syslog-ng itself judging every snippet
// set the commands leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/cli/log_cmd.h"
#include "lib/hal/hallink.h"
#include "platform/runner.h"
#include "sysmd/pal_syslog.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_syslog.h"
#include "tests/support/program_loop.h"
#include "tests/support/need_program.h"
#include "tests/support/syslog_main_conf.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

using hal_test::hex;
using hal_test::unhex;
using sysm_test::exists;
using sysm_test::slurp;
using sysm_test::spit;

// The platform's main configuration the snippets rely on, with the snippet folder included.
std::string main_conf(const std::string &root)
{
    // The snippets name a source, facility filters and a template that they don't define
    // themselves, so they can be checked only together with this configuration.
    return syslogtest::main_conf(root, root + "/etc/syslog-ng/conf.d",
                                 "options { chain_hostnames(off); };\n");
}

std::string judge_path()
{
    return need_program::path("syslog-ng");
}

// Missing and not under CI: the snippets go unjudged (SysmSyslogJudge says so).
bool judge_missing()
{
    // Under CI this is false even without the program, so the check goes ahead and syntax_ok fails
    // the test instead of passing over it.
    return judge_path().empty() && !need_program::under_ci();
}

// syslog-ng's own verdict on the main configuration with the snippets of root.
::testing::AssertionResult syntax_ok(const std::string &root)
{
    std::string judge = judge_path();
    if (judge.empty()) return ::testing::AssertionFailure() << "syslog-ng is not installed";
    // Written afresh for each check, and outside conf.d, so that the configuration isn't picked up
    // by its own include of that folder.
    spit(root + "/syslog-ng.conf", main_conf(root));
    char buf[8192];
    pal_run_io io{};
    io.output = buf;
    io.output_size = sizeof buf;
    // Error messages are captured along with normal output, so a failed assertion can show what
    // syslog-ng objected to.
    io.merge_stderr = true;
    std::string conf = root + "/syslog-ng.conf";
    // The array only borrows the text of judge and conf; both strings have to stay alive and
    // unchanged until pal_run returns.
    const char *argv[] = {judge.c_str(), "--syntax-only", "-f", conf.c_str(), nullptr};
    pal_run_allow(judge.c_str());  // a judge of this machine, run from inside the scratch root
    int rc = pal_run(argv, &io);
    if (rc == 0) return ::testing::AssertionSuccess();
    std::string snippets;
    return ::testing::AssertionFailure() << "syslog-ng --syntax-only: " << rc << "\n" << buf;
}

// Adds the syslog module to the service fixture. Commands go in through config and exec, and their
// effects are read back from four places: the snippet files, the list of service requests, the
// messages at the data-plane peer, and the writer's output.
class SysmSyslog : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        ASSERT_EQ(sysm_syslog_init(), 0);
        cli_config_write_set(g->ctree, CLI_MODE_SYSLOG, sysm_syslog_config_write);
        cli_tree_sort(g->ctree);
        // Init has just asked the service to start. Dropping the record lets each test compare the
        // request list with its own requests alone.
        unlink((root / "syslog-requests.txt").c_str());
    }
    void TearDown() override
    {
        // The module is shut down while sg and the daemon record still exist; the base TearDown
        // frees them.
        EXPECT_EQ(sysm_syslog_deinit(), 0);
        // Takes back the permission that syntax_ok gave to run a program of this machine.
        pal_run_allow_clear();
        SvcTest::TearDown();
    }
    std::string snippet(const std::string &host)
    {
        return file("etc/syslog-ng/conf.d/" + host + ".conf");
    }
    bool has_snippet(const std::string &host)
    {
        return exists(root / ("etc/syslog-ng/conf.d/" + host + ".conf"));
    }
    // The message 484 requests seen so far, as hex.
    std::vector<std::string> host_messages()
    {
        // This local list hides the fixture's out, so the captured command output is left
        // untouched.
        std::vector<std::string> out;
        for (const std::string &m : dpl->requests())
            if (m.size() >= 6 && uint8_t(m[4]) == 0x01 && uint8_t(m[5]) == 0xE4)
                out.push_back(hex(m));
        return out;
    }
    // Runs the loop until no job (a reload asked for included) and no program is left; the
    // fake clock moves on only while no program runs, so only waits come due.
    bool settle()
    {
        program_loop loop(g);
        // Both counts are needed: a job that is waiting for a timer has no program running, yet
        // isn't finished.
        auto idle = [] { return sysm_job_count() == 0 && thread_program_count() == 0; };
        return testwait::until([&] {
            if (thread_program_count() == 0) advance(1);
            loop.run_until(idle);
            return idle();
        });
    }
    void judge()
    {
        if (judge_missing()) return;
        EXPECT_TRUE(syntax_ok(root.path()));
    }
};

TEST_F(SysmSyslog, InitStartsTheServiceWithSyslogOffAndNoStatusFile)
{
    // Init ran before the request file was reset: run it once more on a clean slate.
    ASSERT_EQ(sysm_syslog_deinit(), 0);
    // The flag and the file are planted as leftovers of an earlier run, to show that init clears
    // both.
    zl->flags |= ZLOG_DEST_SYSLOG;
    spit(root / "tmp/SyslogRemoteLoggingStatus.txt", "local2");
    ASSERT_EQ(sysm_syslog_init(), 0);
    // The single entry also shows that the deinit above asked the service for nothing.
    EXPECT_EQ(syslog_requests(), (std::vector<std::string>{"start"}));
    EXPECT_EQ(zl->flags & ZLOG_DEST_SYSLOG, 0);
    EXPECT_FALSE(exists(root / "tmp/SyslogRemoteLoggingStatus.txt"));
    EXPECT_EQ(exec("show logging server"), 0);
    EXPECT_EQ(out, "Remote logging      : disabled \n");
}

TEST_F(SysmSyslog, ServerWithEveryOptionWritesSnippetStatusLineAndHostMessage)
{
    // Severity 6 becomes the range emerg..info in the snippet. Dots in the host turn into
    // underscores in the object names, and the destination name also carries the facility and the
    // port.
    ASSERT_EQ(config("logging server 10.1.2.3 6 facility local3 transport udp port 1514"), 0)
        << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(snippet("10.1.2.3"),
              "destination d_local3_10_1_2_3_1514 {\n"
              "    udp(\"10.1.2.3\" port(1514) template(t_rsyslog_forward_format) "
              "persist-name(\"10_1_2_3\"));\n"
              "};\n"
              "\n"
              "filter pri_10_1_2_3_info{\n"
              "    level(emerg..info);\n"
              "};\n"
              "\n"
              "log {\n"
              "    source(s_sys);\n"
              "    filter(f_local3);\n"
              "    filter(pri_10_1_2_3_info);\n"
              "    destination(d_local3_10_1_2_3_1514);\n"
              "};\n"
              "\n");
    EXPECT_EQ(syslog_requests(), (std::vector<std::string>{"reload"}));
    EXPECT_EQ(file("tmp/SyslogRemoteLoggingStatus.txt"), "local3");
    EXPECT_NE(zl->flags & ZLOG_DEST_SYSLOG, 0);
    EXPECT_EQ(zl->syslog_level, 6u);
    EXPECT_STREQ(zl->facility, "local3");
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)),
              "logging server 10.1.2.3 6 facility local3 transport udp port 1514\n");
    // 484: length 32, type 484, flags 0x0405, sequence, pid 0; address, port 1514, add 1, a zero
    // byte and 8 zero bytes.
    std::vector<std::string> msgs = host_messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The sequence number isn't predictable, so it is copied from the message itself. It follows 4
    // bytes of length, 2 of type and 2 of flags: 8 bytes, or 16 hex digits. The remaining fields
    // are compared in full.
    std::string seq = msgs[0].substr(16, 8);
    EXPECT_EQ(msgs[0], hal_test::norm("00000020 01E4 0405 " + seq +
                                      " 00000000 0A010203 05EA 01 00 0000000000000000"));
    EXPECT_EQ(exec("show logging server"), 0);
    EXPECT_EQ(out,
              "  Remote Servers: \n\t\t10.1.2.3\n \t\tseverity: (informational)\n"
              " \t\tfacility: local3\n\t\tport: 1514\n");
    judge();
}

TEST_F(SysmSyslog, DefaultsGiveTheBareWriterLine)
{
    // With no options the snippet gets facility local7, port 514 and severity warning, while the
    // writer prints only what was typed. The trailing space in its line is part of the expected
    // text.
    ASSERT_EQ(config("logging server 10.9.9.9"), 0) << out;
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)), "logging server 10.9.9.9 \n");
    EXPECT_NE(snippet("10.9.9.9").find("destination d_local7_10_9_9_9_514 {"), std::string::npos);
    EXPECT_NE(snippet("10.9.9.9").find("level(emerg..warning)"), std::string::npos);
    // Time format and millisecond stamps: the writer's first and last lines.
    ASSERT_EQ(config("logging server time-format local"), 0);
    zlog_timestamp_granularity = ZLOG_TIMESTAMP_MILLISECONDS;
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)),
              "logging server time-format local\nlogging server 10.9.9.9 \n"
              "logging timestamp milliseconds\n");
    // With microseconds the show command names the setting, but the writer prints no timestamp
    // line.
    zlog_timestamp_granularity = ZLOG_TIMESTAMP_MICROSECONDS;
    EXPECT_EQ(exec("show logging timestamp"), 0);
    EXPECT_EQ(out, "Logging timestamp:   microseconds\n");
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)),
              "logging server time-format local\nlogging server 10.9.9.9 \n");
    // The granularity is a global that outlives the fixture, so it is put back before the test
    // ends.
    zlog_timestamp_granularity = ZLOG_TIMESTAMP_SECONDS;
    // TZ is given a value first; otherwise the check that the command removes it could pass on a
    // variable that was already unset.
    setenv("TZ", "UTC0", 1);
    ASSERT_EQ(config("no logging server time-format local"), 0);
    EXPECT_EQ(getenv("TZ"), nullptr);
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)), "logging server 10.9.9.9 \n");
    // The server's reload, then one for both time-format lines.
    ASSERT_TRUE(settle());
    // Adding the server reloads at once. The two time-format commands only leave a request behind,
    // and they share the second reload.
    EXPECT_EQ(syslog_requests(), (std::vector<std::string>{"reload", "reload"}));
}

TEST_F(SysmSyslog, ReloadsNobodyWaitsForComeOnceAfterTheBurstUnlessAReloadServedThem)
{
    // The answers come first; the burst gets one reload.
    for (const char *line :
         {"logging server time-format local", "no logging server time-format local",
          "logging server time-format local"})
        ASSERT_EQ(config(line), 0) << line;
    // Still empty although three commands have been answered: the reload waits until the scheduler
    // runs in settle.
    EXPECT_TRUE(syslog_requests().empty());
    ASSERT_TRUE(settle());
    EXPECT_EQ(syslog_requests(), (std::vector<std::string>{"reload"}));
    // A server's reload (whose answer waits for it) read the files after the request: nothing
    // more.
    ASSERT_EQ(config("no logging server time-format local"), 0);
    // The time-format request above is still open when this server's reload runs. That reload
    // covers both, so the total grows from one to two and not to three.
    ASSERT_EQ(config("logging server 10.1.1.1"), 0) << out;
    ASSERT_TRUE(settle());
    EXPECT_EQ(syslog_requests(), (std::vector<std::string>{"reload", "reload"}));
    // A request after that reload needs its own; a failing one is restarted and logged.
    spit(root / "syslog-fail", "");
    ASSERT_EQ(config("logging server time-format local"), 0);
    ASSERT_TRUE(settle());
    // The request file isn't cleared between the steps, so the list is cumulative. Only the last
    // two entries belong to the failing reload: the reload itself and the restart tried after it.
    EXPECT_EQ(syslog_requests(),
              (std::vector<std::string>{"reload", "reload", "reload", "restart"}));
    EXPECT_NE(file("mnt/flash1/log").find("Syslog: syslog-ng reload failed (status 1)"),
              std::string::npos)
        << file("mnt/flash1/log");
}

TEST_F(SysmSyslog, FourthServerIsRefusedAndTheLastRemovalTurnsSyslogOff)
{
    for (const char *h : {"10.0.0.1", "10.0.0.2", "logs.example"})
        ASSERT_EQ(config(std::string("logging server ") + h), 0) << h << ": " << out;
    // From here the record and the message count show what the refused command causes, which must
    // be nothing: the limit of three is checked before a file, a request or a message goes out.
    unlink((root / "syslog-requests.txt").c_str());
    size_t sent = dpl->requests().size();
    EXPECT_EQ(config("logging server 10.0.0.4"), 1);
    EXPECT_EQ(out, "% Maximum Syslog server address reached\n");
    EXPECT_FALSE(has_snippet("10.0.0.4"));
    EXPECT_TRUE(syslog_requests().empty());
    EXPECT_EQ(dpl->requests().size(), sent);
    // A host name goes to the data plane as 0.0.0.0.
    std::vector<std::string> msgs = host_messages();
    ASSERT_EQ(msgs.size(), 3u);
    // Skipping 32 hex digits skips the 16-byte header. What remains is the address, port 514
    // (0x0202) and the byte that is 01 for an added server and 00 for a removed one.
    EXPECT_EQ(msgs[2].substr(32), hal_test::norm("00000000 0202 01 00 0000000000000000"));
    judge();

    EXPECT_EQ(config("no logging server 10.0.0.9"), 1);
    EXPECT_EQ(out, "% Syslog server does not exist\n");
    // One server remains after these two removals, so the status file must keep the shared
    // facility. It disappears only with the last server, together with the syslog flag.
    for (const char *h : {"10.0.0.2", "logs.example"}) {
        ASSERT_EQ(config(std::string("no logging server ") + h), 0) << out;
        EXPECT_FALSE(has_snippet(h));
        EXPECT_EQ(file("tmp/SyslogRemoteLoggingStatus.txt"), "local7");
    }
    msgs = host_messages();
    EXPECT_EQ(msgs.back().substr(32), hal_test::norm("00000000 0202 00 00 0000000000000000"));
    ASSERT_EQ(config("no logging server 10.0.0.1"), 0) << out;
    EXPECT_EQ(zl->flags & ZLOG_DEST_SYSLOG, 0);
    EXPECT_FALSE(exists(root / "tmp/SyslogRemoteLoggingStatus.txt"));
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)), "");
    // One reload for each of the three removals; the refused fourth server and the unknown host
    // added none.
    EXPECT_EQ(syslog_requests().size(), 3u);
    judge();
}

TEST_F(SysmSyslog, FailingReloadAndRestartLeaveListAndFilesAsTheyWere)
{
    ASSERT_EQ(config("logging server 10.1.1.1 3"), 0) << out;
    unlink((root / "syslog-requests.txt").c_str());
    // While this file exists the script fails whatever it is asked, so the restart that follows a
    // failed reload fails too.
    spit(root / "syslog-fail", "");
    EXPECT_EQ(config("logging server 10.2.2.2 6 facility local3"), 1);
    EXPECT_EQ(out, "% Failed in executing the system call\n");
    EXPECT_FALSE(has_snippet("10.2.2.2"));
    EXPECT_EQ(zl->syslog_level, 3u) << "the previous level is back";
    EXPECT_STREQ(zl->facility, "local7");
    // One attempt is a reload and then a restart. The refused command makes two attempts, so four
    // requests are recorded.
    EXPECT_EQ(syslog_requests(),
              (std::vector<std::string>{"reload", "restart", "reload", "restart"}));
    // A failed removal puts the snippet back as it was.
    const std::string before = snippet("10.1.1.1");
    // The first server is still listed and its file must be byte for byte the same, so a failed
    // removal can simply be repeated later.
    EXPECT_EQ(config("no logging server 10.1.1.1"), 1);
    EXPECT_EQ(out, "% Failed in executing the system call\n");
    EXPECT_EQ(snippet("10.1.1.1"), before);
    unlink((root / "syslog-fail").c_str());
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)), "logging server 10.1.1.1 3 \n");
    // The single message is from the first, successful add. Neither the failed add nor the failed
    // removal told the data plane anything.
    EXPECT_EQ(host_messages().size(), 1u);
    judge();
}

TEST_F(SysmSyslog, SecondFacilityIsShownAndWrittenForTheFirstServerToo)
{
    // The facility is one value for all servers, and the last command to name it wins. The show,
    // the writer and the status file all give user for both servers, whereas the snippet already
    // on disk for the first server keeps its local3 filter.
    ASSERT_EQ(config("logging server 10.1.1.1 facility local3"), 0) << out;
    ASSERT_EQ(config("logging server 10.2.2.2 5 facility user"), 0) << out;
    EXPECT_EQ(exec("show logging server"), 0);
    EXPECT_EQ(out,
              "  Remote Servers: \n"
              "\t\t10.1.1.1\n \t\tseverity: (warnings)\n \t\tfacility: user\n\t\tport: 514\n"
              "\t\t10.2.2.2\n \t\tseverity: (notifications)\n \t\tfacility: user\n\t\tport: 514\n");
    EXPECT_EQ(written(static_cast<cli_mode_id>(53)),
              "logging server 10.1.1.1 facility user \nlogging server 10.2.2.2 5 facility user \n");
    EXPECT_NE(snippet("10.1.1.1").find("filter(f_local3);"), std::string::npos);
    EXPECT_NE(snippet("10.2.2.2").find("filter(f_user);"), std::string::npos);
    EXPECT_EQ(file("tmp/SyslogRemoteLoggingStatus.txt"), "user");
    judge();
}

TEST_F(SysmSyslog, HostChecks)
{
    struct host_case {
        std::string host;
        int rc;
    } cases[] = {
        {"10.1.1.1", 0},
        {"0.0.0.0", SYSM_SYSLOG_INVALID_IPV4_HOST},
        {"127.0.0.1", SYSM_SYSLOG_INVALID_IPV4_HOST},
        {"224.0.0.1", SYSM_SYSLOG_INVALID_IPV4_HOST},
        {"10.1.1.1/24", SYSM_SYSLOG_INVALID_IPV4_HOST},
        {"240.0.0.1", SYSM_SYSLOG_INVALID_HOST},
        {"10.1.1", SYSM_SYSLOG_INVALID_HOST},
        {"2001:db8::1", SYSM_SYSLOG_INVALID_HOST},
        {"fe80::1%2", SYSM_SYSLOG_INVALID_HOST},
        {"log-host_1.example", 0},
        {"1host", SYSM_SYSLOG_INVALID_HOST},
        {"a@b", SYSM_SYSLOG_INVALID_HOST},
        {"a\"b", SYSM_SYSLOG_INVALID_HOST},
        {"a\x01"
         "b",
         SYSM_SYSLOG_INVALID_HOST},
        {"h\xc3\xa9te", 0},
        {std::string(256, 'a'), 0},
        {std::string(257, 'a'), SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH},
        {"a" + std::string(256, '#'), SYSM_SYSLOG_HOSTNAME_EXCEEDED_LENGTH},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(sysm_syslog_host_check(c.host.c_str()), c.rc);
    }
    EXPECT_EQ(config("logging server 2001:db8::1"), 1);
    EXPECT_EQ(out, "% Invalid host\n");
    // Severity 9 is turned down by the parser, so the handler isn't reached; run marks this by
    // returning -100 less the parse result.
    EXPECT_EQ(config("logging server 10.1.1.1 9"), -100 - CLI_PARSE_NO_MATCH);
    // None of the hosts above leads to this code, so its message is checked by calling the printer
    // directly. The output is still empty from the line before.
    EXPECT_EQ(sysm_syslog_error_print(&ctx, SYSM_SYSLOG_LOCAL_IP_ADDRESS), 1);
    EXPECT_EQ(out, "% %% IP Address of the local host is given\n");
}

TEST_F(SysmSyslog, NamesThatMeetInSyslogNgAreOneServer)
{
    // Both names become a_b inside syslog-ng, since a dot turns into an underscore. The second add
    // is therefore a duplicate, yet a removal has to use the name exactly as it was added.
    ASSERT_EQ(config("logging server a.b"), 0) << out;
    EXPECT_EQ(config("logging server a_b"), 1);
    EXPECT_EQ(out, "% Syslog server already exists\n");
    EXPECT_FALSE(has_snippet("a_b"));
    EXPECT_EQ(config("no logging server a_b"), 1) << "removal names the server as added";
    // Hyphens and bytes from 0x80 stand in object names.
    ASSERT_EQ(config("logging server log-1.example 7 facility local0 transport udp port 2000"), 0)
        << out;
    ASSERT_EQ(config("logging server h\xc3\xa9te"), 0) << out;
    judge();
    // What the refusal prevents: both snippets side by side make syslog-ng refuse everything.
    if (!judge_missing()) {
        char text[4096];
        // Built with the default facility, port and severity, so its object names are the same as
        // those of the a.b snippet already in the folder.
        sysm_syslog_snippet(text, sizeof text, "a_b", "local7", 514, 4);
        spit(root / "etc/syslog-ng/conf.d/a_b.conf", text);
        EXPECT_FALSE(syntax_ok(root.path()));
        // The hand-made file must go before the checks below, which should see only files that the
        // commands wrote.
        unlink((root / "etc/syslog-ng/conf.d/a_b.conf").c_str());
    }
    // With a.b gone its object names are free again, and the spelling refused above is accepted.
    ASSERT_EQ(config("no logging server a.b"), 0) << out;
    ASSERT_EQ(config("logging server a_b"), 0) << out;
    judge();
}

TEST_F(SysmSyslog, LastLinesComeOldestFirstOverTheGenerations)
{
    // A higher number means older: log.1, then log.0, then log. The three files hold five lines,
    // so the last four start in the middle of log.1 with l2 and drop only l1.
    spit(root / "mnt/flash1/log.1", "l1\nl2\n");
    spit(root / "mnt/flash1/log.0", "l3\n");
    spit(root / "mnt/flash1/log", "l4\nl5\n");
    EXPECT_EQ(exec("show logging last 4"), 0);
    EXPECT_EQ(out, "l2\nl3\nl4\nl5\n");
    // Both shows now return 1, each with its own text, although the files are still there.
    zl->logfile_on = 0;
    EXPECT_EQ(exec("show logging last 4"), 1);
    EXPECT_EQ(out, "No log file configured.\n");
    EXPECT_EQ(exec("show logging logfile"), 1);
    EXPECT_EQ(out, "File logging        : disabled\n");
}

TEST_F(SysmSyslog, TimeWindowsIncludeBothBounds)
{
    const std::string lines =
        "2026 Mar 05 10:00:00 a\n2026 Mar 05 10:00:01 b\n2026 Mar 05 10:00:02 c\n"
        "2026 Mar 05 10:00:03 d\n1969 Dec 31 23:59:59 old\n2038 Jan 01 00:00:01 late\n";
    // Both commands get the same lines, so one table of windows serves the RAM log and the flash
    // log.
    spit(root / "var/log/ramlog", lines);
    spit(root / "mnt/flash1/log", lines);
    zl->flags &= static_cast<uint8_t>(~ZLOG_DEST_RAMLOG);
    EXPECT_EQ(exec("show log"), 1);
    EXPECT_EQ(out, "RAM File logging        : disabled\n");
    zl->flags |= ZLOG_DEST_RAMLOG;
    // The two levels differ so that the heading shows which log's settings were used.
    zl->ramlog_level = 6;
    zl->logfile_level = 5;
    // In these commands end-time gives the oldest line shown and start-time the newest, and lines
    // that fall exactly on a bound are included. So 10:00:02 as start and 10:00:01 as end show b
    // and c, and an end-time of 10:00:03 alone shows d. Even without arguments the 1969 and 2038
    // lines stay out.
    struct window_case {
        std::string args;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"a", "b", "c", "d"}},
        {" start-time 2026 Mar 5 10:00:02 end-time 2026 Mar 5 10:00:01", {"b", "c"}},
        {" end-time 2026 Mar 5 10:00:03", {"d"}},
        {" start-time 2026 Mar 5 10:00:00", {"a"}},
    };
    for (const char *cmd : {"show log", "show logging logfile"}) {
        for (const window_case &c : cases) {
            SCOPED_TRACE(cmd + c.args);
            exec(cmd + c.args);
            std::string head = std::string(cmd) == "show log"
                                   ? "RAM File logging        : enabled  Severity   : (6)\n"
                                   : "File logging        : enabled  Severity   : (5)\n";
            ASSERT_EQ(out.substr(0, head.size()), head);
            // Each tag is looked for in each window, so a line that should be missing is checked
            // as strictly as one that should appear.
            for (const char *tag : {"a", "b", "c", "d", "old", "late"}) {
                bool want = false;
                for (const std::string &s : c.shown) want = want || s == tag;
                // The seconds in front and the line break behind tie the match to a log line; a
                // bare "a" would also be found in the heading, in the word enabled.
                EXPECT_EQ(out.find(std::string(":00 ") + tag + "\n") != std::string::npos ||
                              out.find(std::string(":01 ") + tag + "\n") != std::string::npos ||
                              out.find(std::string(":02 ") + tag + "\n") != std::string::npos ||
                              out.find(std::string(":03 ") + tag + "\n") != std::string::npos ||
                              out.find(std::string(":59 ") + tag + "\n") != std::string::npos,
                          want)
                    << tag << " in\n"
                    << out;
            }
        }
    }
}

TEST_F(SysmSyslog, DebugFlagAndTheNoDebugRow)
{
    ASSERT_EQ(run(EXEC_MODE, "debug logging host"), 0);
    EXPECT_EQ(sysm_syslog_master_get()->debug, SYSM_SYSLOG_DEBUG_HOST);
    sysm_syslog_debug_all_off();
    EXPECT_EQ(sysm_syslog_master_get()->debug, 0u);
    // Set a second time so that the no form has a flag to clear; the first one was removed by the
    // call that turns all debugging off.
    ASSERT_EQ(run(EXEC_MODE, "debug logging host"), 0);
    ASSERT_EQ(run(EXEC_MODE, "no debug logging host"), 0);
    EXPECT_EQ(sysm_syslog_master_get()->debug, 0u);
}

// The snippet tests consult syslog-ng when it is there; this one says when it is not (and fails
// under CI=true, where the test command installs it).
TEST(SysmSyslogJudge, SyslogNgIsInstalled)
{
    NEED_PROGRAM("syslog-ng");
}

TEST(SysmTextHelpers, StripAndEscape)
{
    // Only spaces are removed: in the last case the tab before the space stays, leaving a length
    // of 2. The buffer is changed in place and the new length returned, which is 0 for text made
    // of spaces alone.
    struct strip_case {
        const char *in, *out;
        size_t len;
    } strips[] = {
        {"abc  ", "abc", 3}, {"a b", "a b", 3}, {"   ", "", 0}, {"", "", 0}, {"a\t ", "a\t", 2}};
    for (const strip_case &c : strips) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(pal_strip_trailing_spaces(buf), c.len) << c.in;
        EXPECT_STREQ(buf, c.out);
    }
    const char *src = "a\"b$c`d\\e'f";
    // The function isn't told the size of dest, so the buffer must allow for the worst case, two
    // bytes for each source byte plus the terminator. This source has 11 bytes, 4 of which need a
    // backslash.
    char dest[2 * 16 + 1];
    pal_shell_escape(dest, src);
    // The single quote stays as it is, because inside double quotes the shell gives it no special
    // meaning.
    EXPECT_STREQ(dest, "a\\\"b\\$c\\`d\\\\e'f");
    // What the shell makes of it inside double quotes is the source again.
    std::string printed;
    // The text is an argument to %s and not the format itself, so printf passes it on unchanged
    // and only the shell's own quoting is being tested.
    EXPECT_EQ(
        pal_run_capture({"/bin/sh", "-c", std::string("printf %s \"") + dest + "\""}, "", &printed),
        0);
    EXPECT_EQ(printed, src);
}

}  // namespace
