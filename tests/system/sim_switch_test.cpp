// The simulated switch as the README's run command starts it: every peer, mcdbd, and the
// operator shell answering "show running-config".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/platform/scratch_dir.h"

namespace {
TEST(SimSwitch, ShellAnswersShowRunningConfig)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir / "script") << "show running-config\n";
    std::string cmd = "timeout 60 " OVRA_SOURCE_DIR "/tools/sim_switch.sh " OVRA_BINARY_DIR " " +
                      (dir / "script") + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("simulated switch up"), std::string::npos) << out;
    // The running configuration of mcdbd: its header and the host settings writer.
    EXPECT_NE(out.find("!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current configuration:"), std::string::npos) << out;
    EXPECT_NE(out.find("end"), std::string::npos) << out;
}
}  // namespace
