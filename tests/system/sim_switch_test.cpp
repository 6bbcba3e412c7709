// The simulated switch as the README's run command starts it: every peer, mcdbd, and the
// operator shell answering "show running-config".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/runner.h"
#include "tests/platform/scratch_dir.h"
#include "tests/system/sim_harness.h"

namespace {
TEST(SimSwitch, ShellAnswersShowRunningConfig)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir / "script") << "show running-config\n";
    // The script runs as the README runs it; the test reads what it and the shell print.
    std::string out(1 << 16, '\0');
    pal_run_io io{};
    io.output = out.data();
    io.output_size = out.size();
    io.merge_stderr = true;
    int status = pal_run({"timeout", "60", OVRA_SOURCE_DIR "/tools/sim_switch.sh", OVRA_BINARY_DIR,
                          dir / "script"},
                         &io);
    out.resize(io.output_len);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("simulated switch up"), std::string::npos) << out;
    EXPECT_EQ(simtest::starvation_lines(out), "") << "a daemon starved its loop";
    // The running configuration of mcdbd: its header and the host settings writer.
    EXPECT_NE(out.find("!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current configuration:"), std::string::npos) << out;
    EXPECT_NE(out.find("end"), std::string::npos) << out;
}
}  // namespace
