// sysmd's SSH server and local accounts through the configuration line: the start-up stop of a
// running sshd waits on timers, a command whose work waits for sshd to go is answered through
// the pending reply while the show socket keeps answering, and an account command reaches
// useradd and chpasswd with the hash on standard input only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

constexpr const char *kConfig = "#Port 22\n#MaxAuthTries 6\nUsePAM yes\n";

// The runs of one program, the telnet server's left out.
std::vector<std::string> runs(const std::string &root, const std::string &name)
{
    std::vector<std::string> out;
    std::istringstream in(read_file(root + "/standin.record"));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("run name=" + name + " ", 0) == 0 && l.find("telnetd") == std::string::npos)
            out.push_back(l);
    return out;
}

bool wait_for(const std::function<bool()> &done, int ms = 3000)
{
    for (int64_t end = simtest::now_ms() + ms; !done();) {
        if (simtest::now_ms() > end) return false;
        usleep(10000);
    }
    return true;
}

TEST(SysmdSsh, SlowStepsRunOnTimersAndAnswerThroughThePendingReply)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    sysmdtest::make_daemon_dirs(root.path());
    for (const char *d : {"standin", "etc/ssh/ssh_keys", "usr/local/etc", "home", "mnt/flash"})
        ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
    ASSERT_EQ(
        simtest::install_standins(
            root / "bin", {"pidof", "start-stop-daemon", "pkill", "ssh-keygen", "useradd",
                           "userdel", "chpasswd", "groupadd", "chown", "rm", "ntpq", "ntpdc"}),
        0);
    std::ofstream(root / "etc/ssh/sshd_config") << kConfig;
    std::ofstream(root / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
    std::ofstream(root / "etc/shadow") << "root:*:19700:0:99999:7:::\n";
    for (const char *k : {"ssh_host_rsa_key", "ssh_host_rsa_key.pub"})
        std::ofstream(root / ("etc/ssh/ssh_keys/" + std::string(k))) << "key\n";
    // sshd runs at start: seen by the check and by two polls of the wait, then gone; no other
    // daemon the start-up asks about runs.
    std::ofstream(root / "standin/status.pidof") << "1\n";
    std::ofstream(root / "standin/status.pidof.sshd") << "0\n0\n0\n1\n";

    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_TRUE(wait_for([&] {
        return read_file(root / "etc/ssh/sshd_config").find("MaxAuthTries 4") != std::string::npos;
    })) << sysmd.output();
    EXPECT_EQ(read_file(root / "etc/ssh/sshd_config"), " Port  22 \nMaxAuthTries 4\nUsePAM yes\n");
    ASSERT_EQ(runs(root.path(), "start-stop-daemon").size(), 1u);

    auto line = [&](const std::string &text) {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 " + text);
        if (r.size() != 2 || r[1] != "ok") return std::string("exec failed");
        std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
        size_t at = rec.find(" result=");
        return at == std::string::npos ? std::string("no reply") : rec.substr(at + 1);
    };
    EXPECT_EQ(line("feature ssh"), "result=0 text=feature ssh\\n");
    ASSERT_EQ(runs(root.path(), "start-stop-daemon").size(), 2u);

    // A port change from the start-up configuration stops sshd, waits for it on timers while the
    // show socket answers, then starts it again; the reply comes at the end.
    std::ofstream(root / "standin/status.pidof.sshd") << "0\n0\n0\n0\n1\n";
    std::ofstream(root / "standin/runs.pidof.sshd") << "0\n";
    std::vector<std::string> r =
        cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 ssh server port 2222");
    ASSERT_EQ(r.size(), 2u);
    int64_t asked = simtest::now_ms();
    std::string shown = simtest::show_request(root / "tmp/.sysm_show", "show ssh server");
    EXPECT_LT(simtest::now_ms() - asked, 500);
    std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(rec.find(" result=0 text="), std::string::npos) << rec;
    auto ssd = runs(root.path(), "start-stop-daemon");
    ASSERT_EQ(ssd.size(), 4u);
    EXPECT_NE(ssd[2].find("arg3=--stop"), std::string::npos);
    EXPECT_NE(ssd[3].find("arg3=--start"), std::string::npos);
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ssh server"),
              "ssh server enabled port: 2222\nauthentication-retries 3\n");

    // An account: the hash travels on chpasswd's standard input.
    EXPECT_EQ(line("username bob password Secr3t").rfind("result=0 ", 0), 0u);
    auto chpasswd = runs(root.path(), "chpasswd");
    ASSERT_FALSE(chpasswd.empty());
    EXPECT_NE(chpasswd.back().find("stdin=626f623a2436"), std::string::npos);  // "bob:$6"
    for (const std::string &l : runs(root.path(), "useradd"))
        EXPECT_EQ(l.find("$6$"), std::string::npos) << l;
    EXPECT_NE(read_file(root / "usr/local/etc/oVRAUserRoleUser.conf").find("USER:bob\n"),
              std::string::npos);

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
