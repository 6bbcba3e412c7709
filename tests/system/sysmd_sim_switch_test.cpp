// The simulated switch runs both daemons: each answers "show running-config" in the operator
// shell; and the recording stand-in that answers for the programs that would change the machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(SimSwitchSysmd, BothDaemonsAnswerShowRunningConfig)
{
    int status = -1;
    std::string out = simtest::run_switch("show running-config\n", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("simulated switch up"), std::string::npos) << out;
    EXPECT_EQ(simtest::starvation_lines(out), "") << "a daemon starved its loop";
    // One configuration from mcdbd (with its host settings) and one from sysmd.
    EXPECT_EQ(count(out, "Current configuration:"), 2u) << out;
    EXPECT_EQ(count(out, "\nend\n"), 2u) << out;
    EXPECT_NE(out.find("hostname switch"), std::string::npos) << out;
}

TEST(SimStandin, RecordsNameArgumentsAndInputAndExitsAsScripted)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
    ASSERT_EQ(pal_run({standin, "--install", root / "bin", "iptables", "reboot"}), 0);
    mkdir((root / "standin").c_str(), 0755);
    std::ofstream(root / "standin/status.iptables") << "3\n";
    std::ofstream(root / "standin/stdout.iptables") << "Chain INPUT\n";
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    std::string printed;
    EXPECT_EQ(pal_run_capture({root / "bin/iptables", "-I", "INPUT", "-s", "10.0.0.1 x"}, "key\n",
                              &printed),
              3);
    EXPECT_EQ(printed, "Chain INPUT\n");
    EXPECT_EQ(pal_run({root / "bin/reboot"}), 0);
    unsetenv("OVRA_SYSROOT");
    std::ifstream in(root / "standin.record");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(),
              "run name=iptables argc=4 arg1=-I arg2=INPUT arg3=-s arg4=10.0.0.1\\x20x "
              "stdin=6b65790a\n"
              "run name=reboot argc=0 stdin=\n");
    // The record holds what the programs were given on their input (secrets too): owner only.
    struct stat st;
    ASSERT_EQ(stat((root / "standin.record").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
