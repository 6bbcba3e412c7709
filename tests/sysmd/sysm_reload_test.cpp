// Scheduled reload on the virtual clock: both "show reload" lines, the delay tokens, cancel, the
// longest delay, and the reboot sequence (the remote servers stopped and the reboot, as the
// recording stand-in saw them; the notification's traps are judged by snmpd in the system tests).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runner.h"
#include "lib/thread/thread_program.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_reload.h"
#include "tests/support/wait.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

class SysmReload : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        pal_run_allow(standin.c_str());  // the installer lies outside the root
        ASSERT_EQ(pal_run({standin, "--install", root / "bin", "start-stop-daemon", "reboot"}), 0);
        const char *path = getenv("PATH");
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        saved_path = path != nullptr ? path : "";
        setenv("PATH", (root / "bin:" + saved_path).c_str(), 1);
        // Static because the tree is given the address of each entry, which must stay valid after
        // SetUp returns.
        static cli_command_def defs[] = {
            {"reload after ({HH:MM:SS | days <1-30>})",
             sysm_reload_after_cmd,
             nullptr,
             0,
             0,
             {},
             0,
             0},
            {"reload cancel", sysm_reload_cancel_cmd, nullptr, 0, 0, {}, 0, 0},
            {"show reload", sysm_reload_show, nullptr, 0, 0, {}, 0, 0},
            {"show welcome reload", sysm_reload_welcome_show, nullptr, 0, 0, {}, 0, 0},
        };
        for (cli_command_def &d : defs)
            cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, 0, &d);
        cli_tree_sort(g->ctree);
    }
    void TearDown() override
    {
        // Some tests end with a reload still pending. It is cancelled while the base fixture's
        // state exists, which is why the base TearDown comes last.
        if (sg->t_reload != nullptr) thread_cancel(sg->t_reload);
        setenv("PATH", saved_path.c_str(), 1);
        pal_run_allow_clear();
        SvcTest::TearDown();
    }
    // Calls the handler directly, past the parser, so values the form "days <1-30>" would refuse
    // still reach the handler's own checks. The strings are taken by value because argv needs
    // writable buffers that live through the call.
    int after(std::vector<std::string> args)
    {
        out.clear();
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        return sysm_reload_after_cmd(&ctx, static_cast<int>(argv.size()), argv.data());
    }
    // Runs the loop, reaping the reboot job's programs, until no job is left.
    void jobs_settle()
    {
        // Each round first collects finished programs and then runs the loop, so that the job can
        // act on an exit and start its next program.
        EXPECT_TRUE(testwait::until([&] {
            pal_reap_background(thread_program_reaped, nullptr);
            run();
            return sysm_job_count() == 0;
        }));
    }
    std::string saved_path;
};

TEST_F(SysmReload, DelayedReloadShowsBothLinesThenRunsTheRebootSequence)
{
    ASSERT_EQ(exec("reload after 00:00:10"), 0) << out;
    ASSERT_EQ(exec("show reload"), 0);
    EXPECT_EQ(out,
              "The original reload after configuration is 0 days 00:00:10.\n"
              "System will be rebooted after 0 days 00:00:10 from now on.\n");
    // 10 seconds less 4 leaves 6 on the second line; the first line keeps the configured 10.
    advance(4);
    run();
    ASSERT_EQ(exec("show reload"), 0);
    EXPECT_EQ(out,
              "The original reload after configuration is 0 days 00:00:10.\n"
              "System will be rebooted after 0 days 00:00:06 from now on.\n");
    ASSERT_EQ(exec("show welcome reload"), 0);
    EXPECT_EQ(out, "\nSystem will be rebooted after 0 days 00:00:06 from now on.\n\n");
    EXPECT_FALSE(sysm_test::exists(root / "standin.record"));
    // 4 + 6 reaches the full delay. The clock alone starts nothing; the loop has to run for the
    // timer to fire.
    advance(6);
    run();
    jobs_settle();
    // The order matters: both remote servers are stopped before the reboot is run.
    EXPECT_EQ(file("standin.record"),
              "run name=start-stop-daemon argc=4 arg1=-q arg2=-x arg3=/usr/sbin/telnetd "
              "arg4=--stop stdin=\n"
              "run name=start-stop-daemon argc=3 arg1=-x arg2=/usr/sbin/sshd arg3=--stop stdin=\n"
              "run name=reboot argc=0 stdin=\n");
    EXPECT_EQ(sg->t_reload, nullptr);
    ASSERT_EQ(exec("show reload"), 0);
    EXPECT_EQ(out, "No reload is scheduled.\n");
    ASSERT_EQ(exec("show welcome reload"), 0);
    EXPECT_EQ(out, "");
}

TEST_F(SysmReload, DelayTokens)
{
    struct token_case {
        std::vector<std::string> args;
        const char *printed;  // nullptr: scheduled
    } cases[] = {
        {{"days", "0"}, "% Invalid delay days value\n"},
        {{"days", "31"}, "% Invalid delay days value\n"},
        {{"days", "3x"}, "% Invalid delay days value\n"},
        {{"1:2"}, "% Invalid delay time value\n"},
        {{"1:2:3:"}, "% Invalid delay time value\n"},
        {{"days", "30"}, nullptr},
        {{"00:00:05", "days", "1"}, nullptr},
    };
    for (const token_case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        int rc = after(c.args);
        EXPECT_EQ(rc, c.printed != nullptr ? 1 : 0);
        EXPECT_EQ(out, c.printed != nullptr ? c.printed : "");
    }
    // The later one of a kind wins; both kinds add up.
    ASSERT_EQ(after({"days", "5", "03:04:05", "days", "2"}), 0);
    ASSERT_EQ(exec("show reload"), 0);
    // Only the first line is compared, the one with the configured delay.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "The original reload after configuration is 2 days 03:04:05.\n");
    // 172800 + 10800 + 240 + 5 = 183845 seconds; the earlier "days 5" adds nothing.
    EXPECT_EQ(sg->reload_delay, 2u * 86400 + 3 * 3600 + 4 * 60 + 5);
}

TEST_F(SysmReload, CancelTwice)
{
    ASSERT_EQ(exec("reload after days 1"), 0) << out;
    EXPECT_EQ(exec("reload cancel"), 0);
    EXPECT_EQ(out, "Reload cancel successfully\n");
    EXPECT_EQ(exec("reload cancel"), 1);
    EXPECT_EQ(out, "% Error. No reload is scheduled.\n");
    // Twice the cancelled delay, so a timer left behind would have fired.
    advance(2 * 86400);
    run();
    EXPECT_FALSE(sysm_test::exists(root / "standin.record"));
}

TEST_F(SysmReload, DelaysBeyondThirtyDaysAreRefusedAndThePendingOneKept)
{
    // The arguments are hours, minutes, seconds and days. 30 x 86400 + 86399 = 2678399 seconds is
    // the maximum itself and is accepted.
    ASSERT_EQ(sysm_reload_schedule(23, 59, 59, 30), 0);
    EXPECT_EQ(sg->reload_delay, SYSM_RELOAD_DELAY_MAX);
    thread *pending = sg->t_reload;
    // One second more, and a value near 2^31 seconds that would wrap the signed timer.
    EXPECT_EQ(sysm_reload_schedule(24, 0, 0, 30), -1);
    // 596523 x 3600 + 14 x 60 + 8 is exactly 2147483648, one more than a signed 32-bit value
    // holds.
    EXPECT_EQ(sysm_reload_schedule(596523, 14, 8, 0), -1);
    // The same pointer shows that the refusals neither cancelled nor replaced the pending timer.
    EXPECT_EQ(sg->t_reload, pending);
    EXPECT_EQ(after({"99999:0:0"}), 1);
    EXPECT_EQ(out, "% Error. Failed to create reboot thread\n");
    EXPECT_EQ(after({"-1:0:0"}), 1);
    // The clock has not moved, so only a delay wrongly taken as zero or negative could fire here.
    run();
    EXPECT_FALSE(sysm_test::exists(root / "standin.record")) << "nothing rebooted at once";
}

TEST_F(SysmReload, FailedRebootLeavesTheDaemonRunning)
{
    ASSERT_EQ(pal_mkdir_p((root / "standin").c_str(), 0755), 0);
    sysm_test::spit(root / "standin/status.reboot", "1\n");
    // Queued behind nothing: the loop goes on while the programs run, and the failure is
    // logged once the reboot's status is known.
    EXPECT_EQ(sysm_reboot_sequence("reload by CLI"), 0);
    jobs_settle();
    // Both stops and one reboot: the failure leads to no second attempt.
    EXPECT_EQ(sysm_test::lines_of(file("standin.record")).size(), 3u);
}

}  // namespace
