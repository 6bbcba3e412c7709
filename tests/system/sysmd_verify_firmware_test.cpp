// "verify firmware FILE" on the configuration line: the firmware tool (the recording stand-in
// with scripted output) runs beside the loop and its verdict becomes the command's result.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

TEST(SysmdVerifyFirmware, TheToolsVerdictIsTheResult)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    ASSERT_EQ(pal_mkdir_p((root / "standin").c_str(), 0755), 0);
    ASSERT_EQ(simtest::install_standins(root / "bin", {"fwtool"}), 0);
    simtest::sim_process dpl, cfgm;
    // The data plane names its platform on every request.
    ASSERT_TRUE(dpl.start(OVRA_BINARY_DIR "/tools/sim_dpl",
                          {"--root", root.path(), "--platform", "PLAT-1"},
                          root / "tmp/.sim_dpl_ctl"));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    struct {
        const char *tool_says;
        const char *code;
    } cases[] = {
        {"{\"Platform\":\"PLAT-1\",\"OSVersion\":\"1.0.1\"}\n", "code=0 "},
        {"Data not found\n", "code=1 "},
        {"{\"Platform\":\"PLAT-1\",\"OSVersion\":\"1.0.0\"}\n", "code=1 "},
    };
    for (auto &c : cases) {
        std::ofstream(root / "standin/stdout.fwtool") << c.tool_says;
        std::vector<std::string> r =
            cfgm.ctl("exec to=sysmd priv=16 mode=4 verify firmware /tmp/fw.bix");
        ASSERT_FALSE(r.empty());
        std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
        EXPECT_NE(reply.find(c.code), std::string::npos) << c.tool_says << reply;
        // Nothing printed: the reply carries the line alone.
        EXPECT_EQ(reply.substr(reply.find(" text=")), " text=verify firmware /tmp/fw.bix") << reply;
    }
    EXPECT_NE(simtest::read_file(root / "standin.record")
                  .find("run name=fwtool argc=3 arg1=-i arg2=- arg3=/tmp/fw.bix"),
              std::string::npos);
    sysmdtest::stop_cleanly(sysmd);
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
