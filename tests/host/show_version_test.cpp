// "show version" over fixture board files, kernel command line and uptime under the root.
#include <sys/stat.h>

#include <string>

#include "tests/host/host_fixture.h"

namespace {

using host_test::spit;

// Builds the kernel and board files the command reads inside the scratch root, so a test decides
// what the machine looks like by writing a file or leaving it out.
class ShowVersion : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // mkdir makes one level at a time, so "/sys" has to come before its subfolder.
        for (const char *d : {"/sys", "/sys/rtk_hw_info", "/proc"}) mkdir(real(d).c_str(), 0755);
    }
    void board(const char *name, const std::string &text)
    {
        spit(real(std::string("/sys/rtk_hw_info/") + name), text);
    }
};

// Values are trimmed to one word: "A1 extra words" gives A1, the spaces before 171 are skipped,
// and the serial number is cut to 19 characters.
TEST_F(ShowVersion, BoardFilesCommandLineAndUptime)
{
    board("cpu_mac", "00:11:22:33:44:55\n");
    board("vlan_mac", "00:11:22:33:44:56\n");
    board("hwversion", "A1 extra words\n");
    board("cpldversion", "7\n");
    board("sn", "SN12345678901234567890XYZ\n");  // longer than 19 characters
    board("deviceid", "  171\n");
    board("reset_status", "cold\n");
    spit(real("/proc/cmdline"),
         "U-Boot 2011.12(v2)(1.0.7) (Oct 22 2025 - 18:00:00) console=ttyS0,115200\n");
    // 1234567 seconds less 2 weeks (1209600) leaves 24967, which is 6 hours and 3367 seconds, so
    // 56 minutes; the remaining 7 seconds are dropped.
    spit(real("/proc/uptime"), "1234567.89 2345.10\n");

    ASSERT_EQ(run(EXEC_MODE, "show version", 1), 0);
    EXPECT_EQ(out(),
              " Ethernet Managed Switch\n"
              "oVRA software, Compiled on 10/22/25 18:14:02 (76a48411)\n"
              "Copyright (c) 2008-2025 by the switch software authors.\n"
              "All rights reserved.\n"
              "CPU Mac 00:11:22:33:44:55\n"
              "Vlan MAC 00:11:22:33:44:56\n"
              "SoftWare Version 1.0.0\n"
              "BootRom Version 1.0.7 (Oct 22 2025 - 18:00:00)\n"
              "HardWare Version A1\n"
              "CPLD Version 7\n"
              "Serial No.: SN12345678901234567\n"
              "Device ID 171\n"
              "Last reboot is cold reset\n"
              "Uptime is 2 weeks, 0 days, 6 hours, 56 minutes\n");
}

// Absent data does not fail the command: the MAC line stays with an empty value, the device ID
// falls back to 162, and the boot version to 1.0.0 without a build date.
TEST_F(ShowVersion, MissingFilesAndAnUnparsableCommandLine)
{
    // A boot-loader field longer than its 9 characters makes the line unparsable.
    spit(real("/proc/cmdline"), "U-Boot 2011.12(v2)(1.0.7-long-tag) (Oct 22 2025)\n");
    // 59 seconds is rounded down to 0 minutes.
    spit(real("/proc/uptime"), "59.0 1.0\n");
    ASSERT_EQ(run(EXEC_MODE, "show version", 1), 0);
    std::string text = out();
    EXPECT_NE(text.find("\nCPU Mac \n"), std::string::npos);
    EXPECT_NE(text.find("\nBootRom Version 1.0.0\n"), std::string::npos);
    EXPECT_NE(text.find("\nDevice ID 162\n"), std::string::npos);
    EXPECT_NE(text.find("\nUptime is 0 weeks, 0 days, 0 hours, 0 minutes\n"), std::string::npos);
}

}  // namespace
