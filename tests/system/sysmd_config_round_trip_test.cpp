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

// A command whose answer comes after its programs ran and that prints nothing replies with its
// own line, as a command answered at once does.
TEST(SysmdDeferredReplies, CarryTheLineLikeADirectReply)
{
    switch_sysmd a;
    ASSERT_TRUE(a.start()) << a.sysmd.output();
    std::ofstream(a.root / "etc/ssh/sshd_config") << "Port 22\nMaxAuthTries 4\n";
    for (const char *line :
         {"ssh login-attempts 2", "telnet server port 4000", "no feature telnet",
          "no telnet server port", "telnet server port 4001", "ssh server port 2222",
          "no ssh server port", "username bob role network-user password Secr3t", "username carl",
          "ssh key rsa", "no username carl"}) {
        std::vector<std::string> r =
            a.cfgm.ctl(std::string("exec to=sysmd session=0 priv=16 mode=5 ") + line);
        ASSERT_FALSE(r.empty()) << line;
        std::string reply = a.cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
        EXPECT_NE(reply.find(" result=0 "), std::string::npos) << reply;
        const std::string tail = std::string(" text=") + line;
        EXPECT_EQ(reply.size() >= tail.size() ? reply.substr(reply.size() - tail.size()) : reply,
                  tail)
            << reply;
    }
}

}  // namespace
