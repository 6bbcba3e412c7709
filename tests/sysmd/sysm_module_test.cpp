// The module table and its walk, the no-debug table and its two commands, and the daemon master
// with the pages forked children share.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "platform/runner.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysm_startup.h"
#include "sysmd/sysmd.h"
#include "tests/support/wait.h"

namespace {

// Checks the daemon's two real tables against fixed contents, then runs the table walkers over
// small hand-made tables. The stub inits and off functions append a number to one shared vector,
// so a test can compare which rows ran and in what order; log text is checked through captured
// stderr. The fixture tests build library globals for the CLI commands, the master and the signal
// pass. Two of them fork real children, to prove memory sharing and selective reaping.
TEST(SysmModuleTable, FifteenRowsInOrderEndedByTheMarker)
{
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {1, "TELNET Server"},    {2, "SSH Server"},    {4, "AAA"},
        {5, "TACACS Client"},    {6, "RADIUS Client"}, {8, "NTP"},
        {9, "DHCP Relay"},       {10, "SYSLOG"},       {11, "SNMP Agent"},
        {12, "User Management"}, {13, "DHCPD"},        {14, "DHCP Relay no L3"},
        {15, "HW MGMT DEV"},     {16, "DHCPC"},        {17, "REMOTE MGMT"}};
    size_t i = 0;
    for (; sysm_module_table[i].id != SYSM_MODULE_MAX; i++) {
        // Stops the test before want is indexed past its end if the table has grown; a table that
        // is too short is caught by the count after the loop.
        ASSERT_LT(i, want.size());
        EXPECT_EQ(sysm_module_table[i].id, want[i].first);
        EXPECT_EQ(sysm_module_table[i].name, want[i].second);
        EXPECT_NE(sysm_module_table[i].init, nullptr);
        EXPECT_NE(sysm_module_table[i].shutdown, nullptr);
    }
    EXPECT_EQ(i, want.size());
}

// Shared by the tests that use stubs, so each clears it before its walk.
std::vector<int> calls;
int init_a()
{
    calls.push_back(1);
    return 0;
}
int init_fails()
{
    // The failing row still records its call, which lets the test tell a failed init from a
    // skipped one.
    calls.push_back(2);
    return -1921;
}
int init_c()
{
    calls.push_back(3);
    return 0;
}

TEST(SysmModuleTable, AFailingInitStopsNothingAndTheWalkNeedsNoOrder)
{
    // Ids out of order and with gaps: the walk follows the rows to the marker.
    const sysm_module table[] = {{9, "Nine", init_a, nullptr},
                                 {3, "Three", init_fails, nullptr},
                                 {12, "Twelve", init_c, nullptr},
                                 {SYSM_MODULE_MAX, "", nullptr, nullptr},
                                 {1, "Behind the marker", init_a, nullptr}};
    calls.clear();
    testing::internal::CaptureStderr();
    // The result counts the rows walked, failed ones included: Nine, Three and Twelve give 3.
    // Running the row behind the marker would give 4 and a further 1 in calls.
    EXPECT_EQ(sysm_module_table_run(nullptr, table), 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    size_t a = err.find("SysMgmt: Nine module init returned 0");
    size_t b = err.find("SysMgmt: Three module init returned -1921");
    size_t c = err.find("SysMgmt: Twelve module init returned 0");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << err;
    EXPECT_TRUE(a < b && b < c) << err;
}

int init_pending()
{
    calls.push_back(4);
    return SYSM_INIT_PENDING;
}

// An init whose result waits on its start-up job: its line comes when the job reports, and the
// lines behind it (the start line too) wait with it, so the log keeps the table's order.
TEST(SysmModuleTable, ALineWaitingOnItsJobHoldsTheLinesBehindIt)
{
    const sysm_module table[] = {{1, "One", init_a, nullptr},
                                 {2, "Two", init_pending, nullptr},
                                 {3, "Three", init_c, nullptr},
                                 {SYSM_MODULE_MAX, "", nullptr, nullptr}};
    calls.clear();
    testing::internal::CaptureStderr();
    sysm_module_table_run(nullptr, table);
    sysm_startup_info_line(nullptr, "started");
    std::string before = testing::internal::GetCapturedStderr();
    // Only the log lines are held back: the third init has already run although its line is not
    // out yet.
    EXPECT_EQ(calls, (std::vector<int>{1, 4, 3}));
    EXPECT_NE(before.find("SysMgmt: One module init returned 0"), std::string::npos) << before;
    EXPECT_EQ(before.find("Two"), std::string::npos) << before;
    EXPECT_EQ(before.find("Three"), std::string::npos) << before;
    EXPECT_EQ(before.find("started"), std::string::npos) << before;

    // A fresh capture, so whatever it holds was released by the two calls below.
    testing::internal::CaptureStderr();
    // Row 3 already returned 0. Had this call replaced that result, the search for "Three module
    // init returned 0" would fail.
    sysm_startup_init_done(3, 5);  // not waiting: changes nothing
    // The reported 1 becomes the result in Two's line, and the lines queued behind it follow.
    sysm_startup_init_done(2, 1);
    std::string after = testing::internal::GetCapturedStderr();
    size_t two = after.find("SysMgmt: Two module init returned 1");
    size_t three = after.find("SysMgmt: Three module init returned 0");
    size_t started = after.find("started");
    EXPECT_TRUE(two != std::string::npos && three != std::string::npos &&
                started != std::string::npos)
        << after;
    EXPECT_TRUE(two < three && three < started) << after;
}

TEST(SysmNoDebug, TableHoldsTheEightModulesInOrder)
{
    std::vector<uint32_t> ids;
    for (const sysm_no_debug *d = sysm_no_debug_table; d->id != SYSM_MODULE_MAX; d++) {
        ids.push_back(d->id);
        EXPECT_NE(d->off, nullptr);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 4, 5, 6, 8, 10, 11}));
}

void off_a()
{
    calls.push_back(10);
}
void off_b()
{
    calls.push_back(11);
}

TEST(SysmNoDebug, RunCallsEveryRowUpToTheMarker)
{
    // Ids 4 then 1 show that rows run in table order, not by id. The row behind the marker would
    // add a second 10 and raise the count to 3.
    const sysm_no_debug table[] = {{4, off_a}, {1, off_b}, {SYSM_MODULE_MAX, nullptr}, {2, off_a}};
    calls.clear();
    EXPECT_EQ(sysm_no_debug_table_run(table), 2);
    EXPECT_EQ(calls, (std::vector<int>{10, 11}));
}

class SysmGlobals : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
        g->module_id = 7;
        v0 = vr_get_or_create(g, 0);
    }
    void TearDown() override { lib_globals_finish(g); }
    lib_globals *g = nullptr;
    vr *v0 = nullptr;
};

TEST_F(SysmGlobals, NoDebugAllIsReachableOnlyAtPrivilege16)
{
    sysm_no_debug_cli_init(g);
    for (const char *line : {"no debug all", "undebug all"}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(cli_parse(g->ctree, EXEC_MODE, CLI_PRIV_INTERNAL, line), CLI_PARSE_OK);
        // The match is read before cli_args_free, which ends each parse, the refused one included.
        EXPECT_EQ(g->ctree->matched->cmd->func, sysm_no_debug_all);
        cli_args_free(g->ctree);
        EXPECT_NE(cli_parse(g->ctree, EXEC_MODE, CLI_PRIV_ENABLE, line), CLI_PARSE_OK);
        cli_args_free(g->ctree);
    }
    testing::internal::CaptureStdout();
    // Called directly with no CLI and no arguments, the command must succeed and print nothing.
    EXPECT_EQ(sysm_no_debug_all(nullptr, 0, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SysmGlobals, MasterHangsOnVr0AndItsPagesAreSharedWithChildren)
{
    sysm_master *m = sysm_master_create(g, v0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sysm_master_get(g), m);
    for (list *l : m->lists) EXPECT_NE(l, nullptr);
    for (vector *vec : m->vectors) EXPECT_NE(vec, nullptr);
    // The pages are mapped before the fork so that parent and child hold the same mapping; the
    // pointers are read only after this succeeds.
    ASSERT_EQ(sysm_master_pages_map(m), 0);
    EXPECT_EQ(*m->copy_lock, 0u);
    EXPECT_EQ(*m->page2, 0xffffffffu);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        *m->copy_lock = 1;
        *m->page2 = 42;
        // _exit leaves without running the test program's exit handlers or flushing stdio buffers
        // copied from the parent.
        _exit(0);
    }
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    // Waiting for the child first guarantees its writes are done. With private memory the parent
    // would still read 0 and 0xffffffff here.
    EXPECT_EQ(*m->copy_lock, 1u);
    EXPECT_EQ(*m->page2, 42u);
    sysm_master_free(m);
    EXPECT_EQ(sysm_master_get(g), nullptr);
}

// SIGCHLD is only recorded; the loop's pass then reaps the children registered with the runner
// and leaves every other child's status to its own waiter.
TEST_F(SysmGlobals, SigchldReapsOnlyRegisteredChildren)
{
    pid_t mine = fork();
    ASSERT_GE(mine, 0);
    if (mine == 0) _exit(3);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) _exit(4);
    ASSERT_EQ(pal_background_register(mine), 0);
    EXPECT_NE(pal_background_register(mine), 0) << "registered twice";
    // The child may not have exited on the first pass, so the handler and the pass are repeated
    // until the runner no longer lists it. Calling the handler directly makes each round
    // independent of when a real SIGCHLD arrives.
    EXPECT_TRUE(testwait::until([&] {
        sysm_sigchld(SIGCHLD);
        EXPECT_NE(sysm_sig_pending, 0);
        sysm_signals_run(g);
        EXPECT_EQ(sysm_sig_pending, 0);
        return !pal_background_running(mine);
    }));
    // A child that has been reaped can't be waited for again, hence -1; WNOHANG keeps the call
    // from blocking if it were still running.
    EXPECT_EQ(waitpid(mine, nullptr, WNOHANG), -1) << "already reaped";
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other) << "left to its waiter";
    // Exit code 4, distinct from the registered child's 3, shows that this status reached its own
    // waiter intact.
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
