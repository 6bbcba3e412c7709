// The RADIUS server commands on the simulated switch: added through the operator shell and the
// configuration line, shown by sysmd, refused with their texts, and the RADIUS client files in
// the switch's root when a server of a group that a login list names changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/runner.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/read_file.h"

namespace {

TEST(SimSwitchRadius, HostCommandsShowsAndFiles)
{
    scratch_dir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir / "script") << "configure terminal\n"
                                     "radius-server host 10.0.0.5 key 0 abc auth-port 1645\n"
                                     "radius-server host 127.0.0.1\n"
                                     "radius-server host 10.0.0.5 key 0 abc auth-port 1645\n"
                                     "aaa authentication login remote group radius local\n"
                                     "radius-server host 10.0.0.5 timeout 7\n"
                                     "end\n"
                                     "show radius-server 10.0.0.5\n"
                                     "show running-config radius\n";
    setenv("OVRA_SWITCH_ROOT", (dir / "root").c_str(), 1);
    std::string out;
    int status = simtest::run_switch_script(dir / "script", &out);
    unsetenv("OVRA_SWITCH_ROOT");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(simtest::starvation_lines(out), "") << "a daemon starved its loop";
    EXPECT_NE(out.find("% Invalid IPv4 server address."), std::string::npos) << out;
    EXPECT_NE(out.find("% Error: Server with the same configuration already exists"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("available for authentication on port:1645"), std::string::npos) << out;
    EXPECT_NE(out.find("RADIUS shared secret:********"), std::string::npos) << out;
    EXPECT_NE(out.find("radius-server host 10.0.0.5 key 7 \""), std::string::npos) << out;
    EXPECT_EQ(out.find("abc"), std::string::npos) << "a key was shown:\n" << out;
    EXPECT_EQ(testfile::read(dir / "root/etc/raddb/pam_radius_def0.conf"),
              "10.0.0.5:1645\tabc\ttimeout=7\tretry=1\n");
}

}  // namespace
