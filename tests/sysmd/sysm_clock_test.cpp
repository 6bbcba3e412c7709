// The custom time zone: script arguments, range texts, "show clock" suffixes, the CONFIG_MODE
// line, a failing script, and the native link back to UTC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "sysmd/sysm_clock.h"
#include "tests/sysmd/ntp_fixture.h"

namespace {

// Commands go through the real command tree, and their effect is read back from the recorded
// script runs, the "show clock" suffix and the configuration line. The zone lives in the global
// sysm_clock_tz, which outlives the fixture, so it is cleared on both sides of a test.
class ClockTz : public NtpFixture {
protected:
    void SetUp() override
    {
        NtpFixture::SetUp();
        sysm_clock_tz = {};
        // Needs the command tree in g, so it follows the base SetUp.
        sysm_clock_cli_init(g->ctree);
    }
    void TearDown() override
    {
        sysm_clock_tz = {};
        NtpFixture::TearDown();
    }
    std::string config_mode_lines()
    {
        // Calls the writer directly with a capturing context, so an empty string means that it
        // printed no line.
        std::string out;
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &out;
        sysm_clock_config_write(&ctx);
        return out;
    }
    std::string suffix()
    {
        std::string s = ok("show clock", EXEC_MODE);
        // Keeps the text from the bracket to the end, newline included. Without a bracket, substr
        // throws and the test fails.
        return s.substr(s.find('['));
    }
};

TEST_F(ClockTz, ScriptGetsFourArgumentsAndTheZoneIsShownAndWritten)
{
    EXPECT_EQ(suffix(), "[UTC]\n");
    EXPECT_EQ(config_mode_lines(), "");
    ok("clock timezone EST add 5");
    // The hours-only command still hands the script four arguments: the absent minutes arrive as
    // 0, and the written line spells that 0 out too.
    std::vector<std::string> tz = runs("set_custom_tz.sh");
    ASSERT_EQ(tz.size(), 1u);
    EXPECT_EQ(tz[0].substr(0, tz[0].find(" stdin=")),
              "run name=set_custom_tz.sh argc=4 arg1=EST arg2=add arg3=5 arg4=0");
    EXPECT_EQ(runs("S01syslog-ng").size(), 1u);
    EXPECT_EQ(suffix(), "[EST+05:00]\n");
    EXPECT_EQ(config_mode_lines(), "clock timezone EST add 5 0\n");
    // "substract" is the keyword's spelling in both the command and the written line; they must
    // stay equal or a saved configuration would not parse again.
    ok("clock timezone NST substract 3 30");
    EXPECT_EQ(suffix(), "[NST-03:30]\n");
    EXPECT_EQ(config_mode_lines(), "clock timezone NST substract 3 30\n");
    std::string shown = ok("show clock", EXEC_MODE);
    EXPECT_EQ(shown.rfind("Current time is ", 0), 0u);
    // The time differs from run to run, so only the prefix and the total length are compared. A
    // one-digit day must therefore fill two columns.
    EXPECT_EQ(shown.size(),
              std::string("Current time is Thu Dec 17 12:00:00 2026 [NST-03:30]\n").size());
}

TEST_F(ClockTz, ABurstOfZoneChangesReloadsSyslogOnceAfterIt)
{
    // The answers do not wait for syslog-ng: the lines are answered before any reload ran.
    for (const char *line : {"clock timezone EST add 5", "clock timezone NST substract 3 30",
                             "no clock timezone", "clock timezone EST add 5"})
        EXPECT_EQ(run(line).first, 0) << line;
    EXPECT_TRUE(runs("S01syslog-ng").empty());
    // Four lines but three script runs, because "no clock timezone" does not use the script.
    EXPECT_EQ(runs("set_custom_tz.sh").size(), 3u);
    settle();
    std::vector<std::string> reloads = runs("S01syslog-ng");
    ASSERT_EQ(reloads.size(), 1u);
    EXPECT_EQ(reloads[0].substr(0, reloads[0].find(" stdin=")),
              "run name=S01syslog-ng argc=1 arg1=reload");
    EXPECT_EQ(suffix(), "[EST+05:00]\n");
}

TEST_F(ClockTz, RangeTextsAndRefusedNamesChangeNothing)
{
    clear_record();
    EXPECT_EQ(run("clock timezone EST add 24").first, -100 - CLI_PARSE_NO_MATCH);  // the parser's
    // The record keeps 99 characters: a longer name is refused, not cut.
    const std::string long_name(100, 'Z');
    struct tz_case {
        std::vector<const char *> args;
        const char *reply;
    } cases[] = {
        {{"EST", "add", "24"}, "% Invalid Offset in hours value. Supported range is 0-23\n"},
        {{"EST", "add", "5", "60"}, "% Invalid Offset in minutes value. Supported range is 0-59\n"},
        {{"EST", "add", "-1"}, "% Invalid Offset in hours value. Supported range is 0-23\n"},
        {{"-EST", "add", "5"}, "Error create new time zone\n"},
        {{"ES\nT", "add", "5"}, "Error create new time zone\n"},
        {{long_name.c_str(), "add", "5"},
         "% Error: time zone name is too long. Max size allowed is 99\n"},
    };
    // The handler is called past the parser, which would stop 24 hours itself. The arguments are
    // name, direction, hours and optional minutes.
    for (const tz_case &c : cases) {
        SCOPED_TRACE(c.reply);
        std::string out;
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &out;
        EXPECT_EQ(
            sysm_clock_timezone_set(&ctx, int(c.args.size()), const_cast<char **>(c.args.data())),
            1);
        EXPECT_EQ(out, c.reply);
    }
    // Refusal comes before any side effect: "-EST" gets the same text as a failed script, yet no
    // script ran.
    EXPECT_TRUE(runs("set_custom_tz.sh").empty());
    EXPECT_EQ(sysm_clock_tz.set, 0u);
}

TEST_F(ClockTz, AFailingScriptKeepsUtc)
{
    script("set_custom_tz.sh", 1);
    EXPECT_EQ(run("clock timezone EST add 5"),
              std::make_pair(1, std::string("Error create new time zone\n")));
    // The zone may be recorded only after the script succeeds; otherwise the suffix would already
    // show EST here.
    EXPECT_EQ(suffix(), "[UTC]\n");
    EXPECT_EQ(config_mode_lines(), "");
    EXPECT_TRUE(runs("S01syslog-ng").empty());
}

TEST_F(ClockTz, NoClockTimezoneLinksUtcNativelyOrFails)
{
    ok("clock timezone EST add 5");
    ASSERT_EQ(pal_mkdir_p((root / "etc").c_str(), 0755), 0);
    // An ordinary file stands in the way, so the command has to replace it and not merely create a
    // link.
    std::ofstream(root / "etc/localtime") << "zone data";
    ok("no clock timezone");
    // readlink adds no terminator; the zeroed buffer and the size less one provide it.
    char target[PATH_MAX] = {};
    ASSERT_GT(readlink((root / "etc/localtime").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/usr/share/zoneinfo/UTC");
    EXPECT_EQ(suffix(), "[UTC]\n");
    EXPECT_EQ(config_mode_lines(), "");
    // Without a custom zone it still relinks and reloads syslog.
    clear_record();
    ok("no clock timezone");
    EXPECT_EQ(runs("S01syslog-ng").size(), 1u);
    // /etc/localtime cannot be replaced: a directory with content stands there.
    unlink((root / "etc/localtime").c_str());
    // The old link had to go first, or this path would lead through it. The child x keeps the
    // directory from being empty, so a plain remove or rename cannot displace it.
    ASSERT_EQ(pal_mkdir_p((root / "etc/localtime/x").c_str(), 0755), 0);
    EXPECT_EQ(run("no clock timezone"),
              std::make_pair(1, std::string("Default timezone is not set\n")));
}

}  // namespace
