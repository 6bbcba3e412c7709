// Entering interface mode: the name each command form gives, a range, and a refused range.
#include <cstdarg>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_if_mode.h"
#include "lib/ds/list.h"
#include "lib/net/if.h"
#include "lib/net/lib_printf.h"
#include "tests/support/link_fixture.h"

namespace {

// Splits interface commands into words, passes them to cli_interface_mode_enter and checks what is
// left in the context: mode, submode_obj, the range fields and the printed text. The check
// callbacks either record the interface they get in the two variables below or print a refusal and
// return 1. SetUp clears those variables before a test, and enter() restores configuration mode
// before a call, so one test can make several calls in a row.
int checked = 0;
interface *checked_ifp = nullptr;
int record_check(cli_context *, interface *ifp)
{
    checked++;
    checked_ifp = ifp;
    return 0;
}
int refuse_check(cli_context *ctx, interface *)
{
    ctx->out(ctx->out_arg, "refused\n");
    return 1;
}

class IfModeEnter : public LinkCliTest {
protected:
    IfModeEnter() : LinkCliTest(MODULE_ID_SYSM) {}
    void SetUp() override
    {
        LinkCliTest::SetUp();
        ctx.mode = CONFIG_MODE;
        checked = 0;
        checked_ifp = nullptr;
    }
    // The words are copied because argv takes pointers to writable characters. Both arrays have
    // two slots, so a call may pass at most two words.
    int enter(std::initializer_list<const char *> words, cli_interface_enter_fn check)
    {
        std::string copies[2];
        char *argv[2] = {};
        int argc = 0;
        for (const char *w : words) {
            copies[argc] = w;
            argv[argc] = copies[argc].data();
            argc++;
        }
        printed.clear();
        ctx.mode = CONFIG_MODE;
        ctx.submode_obj = nullptr;
        return cli_interface_mode_enter(&ctx, argc, argv, check);
    }
};

TEST_F(IfModeEnter, SingleInterfaceFormsNameTheInternalRecord)
{
    const struct {
        std::initializer_list<const char *> words;
        const char *name;
    } cases[] = {
        {{"vlan", "10"}, "vlan0.10"},
        {{"Vlan10"}, "vlan0.10"},
        {{"GE5"}, "ge5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(enter(c.words, record_check), 0) << printed;
        EXPECT_EQ(ctx.mode, CLI_MODE_INTERFACE);
        auto *ifp = static_cast<interface *>(ctx.submode_obj);
        ASSERT_NE(ifp, nullptr);
        EXPECT_STREQ(ifp->name, c.name);
        EXPECT_EQ(if_lookup_by_name(&g->ifm, c.name), ifp);  // created in the registry
        EXPECT_EQ(ctx.if_range_flag, 0u);
        EXPECT_EQ(ctx.if_range, nullptr);
        EXPECT_EQ(checked_ifp, ifp);
        EXPECT_EQ(printed, "");
    }
}

TEST_F(IfModeEnter, RangeHasAListAndNoCurrentInterface)
{
    // The list has one member for ge1-3 as a whole, not one per interface, hence a count of 1. The
    // check likewise runs once for the range, with a null interface.
    ASSERT_EQ(enter({"ge1-3"}, record_check), 0) << printed;
    EXPECT_EQ(ctx.mode, CLI_MODE_INTERFACE);
    EXPECT_EQ(ctx.if_range_flag, 1u);
    ASSERT_NE(ctx.if_range, nullptr);
    EXPECT_EQ(ctx.if_range->count, 1u);
    EXPECT_EQ(ctx.submode_obj, nullptr);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(checked_ifp, nullptr);
}

TEST_F(IfModeEnter, RefusalsLeaveTheModeUnchanged)
{
    // A malformed range is refused before the check is reached, so checked stays 0.
    EXPECT_NE(enter({"ge1-x"}, record_check), 0);
    EXPECT_EQ(printed, "% Invalid range\n");
    EXPECT_EQ(ctx.mode, CONFIG_MODE);
    EXPECT_EQ(checked, 0);

    // The callback's own result comes back to the caller, and the mode changes only if that result
    // is 0.
    EXPECT_EQ(enter({"ge1"}, refuse_check), 1);
    EXPECT_EQ(printed, "refused\n");
    EXPECT_EQ(ctx.mode, CONFIG_MODE);

    EXPECT_EQ(enter({}, record_check), 1);
    EXPECT_EQ(ctx.mode, CONFIG_MODE);
}

}  // namespace
