// A module's error printer in one call: the three forms its table's texts come in, the fallback,
// and nothing at all for success.
#include <gtest/gtest.h>

#include <string>

#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "tests/support/cli_fixture.h"

namespace {

constexpr cli_error_row kRows[] = {
    {-2, "Bare text"},
    {-3, "% Whole line, one percent\n"},
    {-4, "%% Written as a format\n"},
};

TEST(CliErrorPrint, EachFormPrintsItsTextOnce)
{
    const struct {
        int code;
        const char *form;
        int result;
        const char *printed;
    } cases[] = {
        {0, "%% %s\n", 0, ""},
        {-2, "%% %s\n", 1, "% Bare text\n"},
        {-9, "%% %s\n", 1, "% Fallback\n"},
        {-3, "%s", 1, "% Whole line, one percent\n"},
        {-4, nullptr, 1, "% Written as a format\n"},
        {0, nullptr, 0, ""},
    };
    for (const auto &c : cases) {
        std::string out;
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &out;
        EXPECT_EQ(cli_error_print(&ctx, kRows, c.code, "Fallback", c.form), c.result) << c.code;
        EXPECT_EQ(out, c.printed) << c.code;
    }
    // No context to print into: the result all the same.
    EXPECT_EQ(cli_error_print(nullptr, kRows, -2, "Fallback", "%% %s\n"), 1);
}

}  // namespace
