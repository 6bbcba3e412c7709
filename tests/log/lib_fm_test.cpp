// Fault management: the FREC group, idempotent start-up, raises and their hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cli/fm_cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/log/lib_fm.h"

namespace {
// Each test using the fixture gets a fresh globals record, whose creation already fills the
// fault-management context, then inspects that context directly or drives it through fm_raise.
// Hook calls are appended to a file-wide vector that set-up empties, so one test never sees
// another's calls. The last test skips the fixture because it needs a record without a command
// tree.
struct hook_call {
    uint32_t cls, fault_id, category, severity, recovery, cause, line;
    std::string file;
};
std::vector<hook_call> calls;

void recording_hook(lib_globals *, void *, uint32_t cls, uint32_t fault_id, uint32_t category,
                    uint32_t severity, uint32_t recovery, uint32_t cause, int32_t, int32_t,
                    uint32_t, void *, const char *file, uint32_t line)
{
    // The file name becomes a std::string here, so the record does not depend on the caller's
    // pointer after the hook returns.
    calls.push_back({cls, fault_id, category, severity, recovery, cause, line, file});
}

class Fm : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        g = lib_globals_create("mcdbd");
    }
    void TearDown() override { lib_globals_finish(g); }
    lib_globals *g;
};

TEST_F(Fm, FrecGroupHoldsTheFiveTestFaults)
{
    const fm_group *group = g->fm->groups[FM_FREC_CLASS];
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "FREC");
    // Fatal on mismatch, because the checks below index up to defs[4].
    ASSERT_EQ(group->ndefs, 5);
    EXPECT_STREQ(group->defs[0].name, "FaultRecTest/Evt=COM/Sev=Unknown/Rec=None");
    EXPECT_STREQ(group->defs[4].name, "FaultRecTest/Evt=PRO/Sev=CRIT/Rec=CompRst");
    EXPECT_EQ(group->defs[4].severity, 5u);
    EXPECT_EQ(group->defs[4].recovery, 1u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(group->defs[i].class_slot, 9u);
    for (int slot = 0; slot < FM_CLASS_SLOTS; slot++) {
        if (slot != FM_FREC_CLASS) {
            EXPECT_EQ(g->fm->groups[slot], nullptr);
        }
    }
}

TEST_F(Fm, SecondInitRegistersNothingNew)
{
    fm_group *group = g->fm->groups[FM_FREC_CLASS];
    fmCliInit(g);
    // The same pointer means the group was kept, not rebuilt; a single hook means the printer was
    // not added twice.
    EXPECT_EQ(g->fm->groups[FM_FREC_CLASS], group);
    EXPECT_EQ(g->fm->nhooks, 1);
}

TEST_F(Fm, RaiseOnAnEmptySlotOnlyCounts)
{
    // The raise fails with -1 and creates no instance, yet raise_count still goes up.
    EXPECT_EQ(fm_raise(g, 0, 0, nullptr, "memory", 151), -1);
    EXPECT_EQ(g->fm->raise_count, 1u);
    EXPECT_EQ(g->fm->faults.count, 0u);
}

TEST_F(Fm, RaiseReusesItsInstanceAndCallsMatchingHooks)
{
    // Replace the printer with a recorder, and add one hook that must not match.
    g->fm->hooks[0].handler = recording_hook;
    g->fm->hooks[1] = {FM_GROUP_ANY, 3, FM_CLASS_ANY, recording_hook, nullptr};  // severity too low
    g->fm->hooks[2] = {FM_GROUP_ANY, 0, 4, recording_hook, nullptr};             // other class
    // The entries were written straight into the array, so the count must be set by hand to cover
    // them.
    g->fm->nhooks = 3;

    ASSERT_EQ(fm_raise(g, FM_FREC_CLASS, 0, nullptr, "memory", 151), 0);
    // Same class, id, file and line as before, so the first instance is found again and its count
    // reaches 2.
    ASSERT_EQ(fm_raise(g, FM_FREC_CLASS, 0, nullptr, "memory", 151), 0);
    ASSERT_EQ(g->fm->faults.count, 1u);
    const fm_instance *f = g->fm->faults.head;
    EXPECT_EQ(f->count, 2u);
    EXPECT_EQ(f->seq, 2u);
    EXPECT_EQ(f->state, 1u);
    EXPECT_STREQ(f->file, "memory");
    EXPECT_EQ(g->fm->nactive, 1);

    // Two raises against three hooks give two calls, both from slot 0, which keeps its original
    // filters.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].cls, 9u);
    EXPECT_EQ(calls[0].fault_id, 0u);
    EXPECT_EQ(calls[0].severity, 2u);
    EXPECT_EQ(calls[0].cause, 73u);
    EXPECT_EQ(calls[0].file, "memory");
    EXPECT_EQ(calls[0].line, 151u);
}

TEST_F(Fm, PrinterLines)
{
    testing::internal::CaptureStdout();
    // Severity 4 prints as MAJOR although definition 4 holds 5: the column follows the argument,
    // while the name comes from the definition.
    fmPrintNotification(g, g->fm, FM_FREC_CLASS, 4, 2, 4, 1, 73, 0, 0, 0, nullptr, "memory", 151);
    // Severity 0 turns the leading word from RAISED into CLEARED.
    fmPrintNotification(g, g->fm, FM_FREC_CLASS, 0, 0, 0, 0, 73, 0, 0, 0, nullptr, "memory", 151);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nFault notification >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n"),
              std::string::npos);
    EXPECT_NE(out.find("RAISED \"FaultRecTest/Evt=PRO/Sev=CRIT/Rec=CompRst\" Gr:FREC Id:4 Len:0 "
                       "Ptr:(nil) Evt:PROC   Sev:MAJOR   Rec:COMP_RST  File:memory Line:151 "
                       "Cause:73\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("CLEARED \"FaultRecTest/Evt=COM/Sev=Unknown/Rec=None\" Gr:FREC Id:0 "
                       "Len:0 Ptr:(nil) Evt:COMM   Sev:CLEAR   Rec:NONE      File:memory"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n"),
              std::string::npos);
}

TEST(FmDeathTest, InitNeedsTheCommandTree)
{
    lib_globals bare{};
    fm_context *ctx = fm_context_create();
    // With fm set, the null command tree is what stops the call.
    bare.fm = ctx;
    EXPECT_DEATH(fmCliInit(&bare), "lib_fm_cli:[0-9]+: fmCliInit: Assertion `ctree!=0' failed");
    // The death test runs its statement in a child process, so the parent still owns this context.
    fm_context_free(ctx);
}
}  // namespace
