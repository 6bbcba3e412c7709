// sysmd's running configuration replays to itself: the text one sysmd prints, replayed as the
// saved configuration is (session 0, no operator shell) through the simulated configuration
// daemon into a fresh sysmd, prints the same.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

const std::vector<std::string> kPrograms = {
    "pidof",    "start-stop-daemon", "pkill", "iptables", "ip6tables",  "useradd", "userdel",
    "chpasswd", "groupadd",          "chown", "rm",       "ssh-keygen", "usermod"};

struct switch_sysmd {
    scratch_dir root;
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;

    bool start()
    {
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        if (!sysmdtest::prepare_ntp_root(root.path(), kPrograms)) return false;
        pal_mkdir_p((root / "etc/ssh/ssh_keys").c_str(), 0755);
        pal_mkdir_p((root / "usr/local/etc").c_str(), 0755);
        pal_mkdir_p((root / "mnt/flash").c_str(), 0755);
        std::ofstream(root / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(root / "etc/shadow") << "root:*:19700:0:99999:7:::\n";
        return sysmdtest::start_with_standins(root.path(), sysmd, &cfgm);
    }
    // One line in configure mode from session 0: true when it succeeded.
    bool config(const std::string &line)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 " + line);
        if (r.empty() || r[0].rfind("req=", 0) != 0) return false;
        return cfgm.wait_line("done " + r[0] + " ") != "";
    }
    // sysmd's running configuration as its show socket prints it.
    std::string running()
    {
        return simtest::show_request(root / "tmp/.sysm_show", "show running-config");
    }
    ~switch_sysmd()
    {
        sysmd.kill_hard();
        cfgm.stop();
        unsetenv("OVRA_SYSROOT");
    }
};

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
    std::ofstream(b.root / "replay.txt") << first;
    std::vector<std::string> r =
        b.cfgm.ctl("replay " + (b.root / "replay.txt") + " to=sysmd session=0 mode=5 priv=16");
    ASSERT_FALSE(r.empty());
    EXPECT_NE(b.cfgm.wait_line("replay-done " + r[0] + " "), "");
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
