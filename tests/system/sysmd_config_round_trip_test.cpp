// sysmd's running configuration replays to itself: the text one sysmd prints, replayed as the
// saved configuration is (session 0, no operator shell) through the simulated configuration
// daemon into a fresh sysmd, prints the same.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/sysmd_helper.h"

namespace {

using sysmdtest::switch_sysmd;

TEST(SysmdConfigRoundTrip, PrintedTextReplaysToTheSameText)
{
    std::string first;
    {
        switch_sysmd a;
        ASSERT_TRUE(a.start()) << a.sysmd.output();
        for (const char *line :
             {"access-list 200 remark mgmt hosts", "access-list 200 permit 10.0.0.0 0.0.0.255",
              "access-list 200 deny any", "access-list 201 permit host 192.168.1.1",
              "telnet server port 4000", "no feature telnet",
              "username bob role network-user password Secr3t"})
            ASSERT_TRUE(a.config(line)) << line;
        first = a.running();
    }
    ASSERT_NE(first.find("telnet server port 4000\nno feature telnet\n"), std::string::npos)
        << first;
    ASSERT_NE(first.find("access-list 200 10 permit 10.0.0.0 0.0.0.255\n"), std::string::npos)
        << first;
    ASSERT_NE(first.find("username bob role network-user password encrypted $6$"),
              std::string::npos)
        << first;

    switch_sysmd b;
    ASSERT_TRUE(b.start()) << b.sysmd.output();
    EXPECT_NE(b.replay(first), "");
    EXPECT_EQ(b.running(), first);
}

}  // namespace
