// The system tests' starvation check: warnings are found in a daemon's output and in the log
// files under its root, and nothing else is taken for one.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {
TEST(StarvationCheck, FindsWarningsInOutputAndLogFilesOnly)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    for (const char *d : {"var/log", "mnt/flash1"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    std::ofstream(root / "out") << "mcdbd: started\n";
    std::ofstream(root / "var/log/ramlog") << "MCDB-4: callback hop ran late\n";
    std::ofstream(root / "mnt/flash1/log") << "the callback table ran out\n";
    EXPECT_EQ(simtest::starvation_reports(root.path(), root / "out"), "");

    // The rotated log file generation and the daemon's own output both count.
    std::ofstream(root / "mnt/flash1/log.0") << "x\nMCDB-4: default: callback 0x55d0 ran 612 ms\n";
    std::ofstream(root / "out", std::ios::app) << "callback ifmd_read ran 1500 ms\n";
    std::string found = simtest::starvation_reports(root.path(), root / "out");
    EXPECT_NE(found.find("log.0: MCDB-4: default: callback 0x55d0 ran 612 ms"), std::string::npos)
        << found;
    EXPECT_NE(found.find("out: callback ifmd_read ran 1500 ms"), std::string::npos) << found;
    EXPECT_EQ(found.find("ran late"), std::string::npos) << found;
}

TEST(StarvationCheck, FindsWarningsInPrintedTextWhateverTheCallbackIsCalled)
{
    EXPECT_EQ(simtest::starvation_lines("callback hop ran late\nthe callback table ran out\n"), "");
    EXPECT_EQ(
        simtest::starvation_lines("a\nsysmd: callback [](thread *) { return 0; } ran 700 ms\n"),
        "sysmd: callback [](thread *) { return 0; } ran 700 ms\n");
    EXPECT_EQ(simtest::starvation_lines("callback sysm_fan_show ran 1502 ms\n", 1600), "");
}
}  // namespace
