// sysmd's SSH server and local accounts through the configuration line: the start-up stop of a
// running sshd waits on timers, a command whose work waits for sshd to go is answered through
// the pending reply while the show socket keeps answering, and an account command reaches
// useradd and chpasswd with the hash on standard input only; a useradd that does not end keeps
// neither the loop nor the show socket; a port change whose access-class rules move through a
// stalling iptables leaves the show socket answering and answers once the rules moved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"
#include "tests/support/standin_record.h"

namespace {

using simtest::read_file;

constexpr const char *kConfig = "#Port 22\n#MaxAuthTries 6\nUsePAM yes\n";

// The runs of one program, the telnet server's left out.
std::vector<std::string> runs(const std::string &root, const std::string &name)
{
    std::vector<std::string> out = standin::runs(root, name);
    std::erase_if(out, [](const std::string &l) { return l.find("telnetd") != std::string::npos; });
    return out;
}

using SysmdSsh = sysmdtest::root_test;

TEST_F(SysmdSsh, SlowStepsRunOnTimersAndAnswerThroughThePendingReply)
{
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccountPrograms, true));
    std::ofstream(root / "etc/ssh/sshd_config") << kConfig;
    for (const char *k : {"ssh_host_rsa_key", "ssh_host_rsa_key.pub"})
        std::ofstream(root / ("etc/ssh/ssh_keys/" + std::string(k))) << "key\n";
    // sshd runs at start: seen by the check and by two polls of the wait, then gone; no other
    // daemon the start-up asks about runs (pidof's status 1).
    std::ofstream(root / "standin/status.pidof.sshd") << "0\n0\n0\n1\n";

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(testwait::until([&] {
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
    // sshd stays until the show has been answered and the reply is seen to wait for it.
    std::ofstream(root / "standin/status.pidof.sshd") << "0\n";
    std::ofstream(root / "standin/runs.pidof.sshd") << "0\n";
    std::vector<std::string> r =
        cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 ssh server port 2222");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_TRUE(testwait::until([&] { return runs(root.path(), "start-stop-daemon").size() >= 3; }))
        << "the stop did not come";
    EXPECT_NE(simtest::show_request(root / "tmp/.sysm_show", "show ssh server"), "");
    std::vector<std::string> early =
        cfgm.ctl("wait 200 reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(early.back(), "ok") << "answered while sshd still ran";
    std::ofstream(root / "standin/status.pidof.sshd") << "1\n";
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
}

// useradd stays until the test lets it go: the command is answered only then, while the show
// socket answers at once and the account appears only after the programs succeeded.
TEST_F(SysmdSsh, StalledUseraddDefersTheAnswerNotTheLoop)
{
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccountPrograms, true));

    ASSERT_NO_FATAL_FAILURE(start());
    // The start-up accounts, made by the start-up's job on the loop.
    ASSERT_TRUE(testwait::until([&] { return runs(root.path(), "useradd").size() == 4u; }))
        << runs(root.path(), "useradd").size();

    // From here useradd waits for the release file, then records as before.
    ASSERT_TRUE(sysmdtest::stall_until_release(root.path(), "useradd"));

    std::vector<std::string> r =
        cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 username xy password Secr3t");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1], "ok");
    const std::string reply = "reply conn=1 module=7 name=sysmd " + r[0] + " ";
    for (int i = 0; i < 3; i++) {
        std::string shown = simtest::show_request(root / "tmp/.sysm_show", "show user-account");
        EXPECT_EQ(shown, "User:admin \n\t\troles: network-admin \n");  // xy not yet
    }
    std::vector<std::string> early = cfgm.ctl("wait 200 " + reply);
    EXPECT_NE(early.back(), "ok") << early[0];
    EXPECT_TRUE(runs(root.path(), "chpasswd").size() == 1u);  // the start-up admin's only

    std::ofstream(root / "standin/release") << "";
    std::string rec = cfgm.wait_line(reply);
    EXPECT_NE(rec.find(" result=0 "), std::string::npos) << rec;
    auto useradd = runs(root.path(), "useradd");
    ASSERT_EQ(useradd.size(), 5u);
    EXPECT_NE(useradd.back().find("arg9=-- arg10=xy"), std::string::npos) << useradd.back();
    auto chpasswd = runs(root.path(), "chpasswd");
    ASSERT_EQ(chpasswd.size(), 2u);
    EXPECT_NE(chpasswd.back().find("stdin=78793a2436"), std::string::npos);  // "xy:$6"
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show user-account"),
              "User:admin \n\t\troles: network-admin \nUser:xy \n\t\troles: network-user \n");
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");
}

// The access class bound to SSH moves with the port in one iptables-restore batch; while it
// stalls the show socket answers with the old port, the next line waits, and both replies come
// in order once the rules stand on the new port.
TEST_F(SysmdSsh, PortChangeMovesTheAccessClassThroughAStallingIptables)
{
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccessClassPrograms));
    std::ofstream(root / "etc/ssh/sshd_config") << kConfig;

    ASSERT_NO_FATAL_FAILURE(start());
    auto send = [&](const std::string &text) {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 " + text);
        EXPECT_EQ(r.size(), 2u);
        return r.empty() ? std::string() : r[0];
    };
    auto reply_of = [&](const std::string &id) {
        std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + id + " ");
        size_t at = rec.find(" result=");
        return at == std::string::npos ? std::string("no reply") : rec.substr(at + 1);
    };
    ASSERT_EQ(reply_of(send("access-list 200 permit 10.0.0.1")).rfind("result=0 ", 0), 0u);
    ASSERT_EQ(reply_of(send("aaa authentication ip access-class 200 in ssh")).rfind("result=0 ", 0),
              0u);
    ASSERT_EQ(runs(root.path(), "iptables-restore").size(), 1u);

    ASSERT_TRUE(sysmdtest::stall_until_release(root.path(), "iptables-restore"));
    std::string port_id = send("ssh server port 2222");
    std::string next_id = send("show running-config ssh server");
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ssh server"),
                  "ssh server disabled port:22\nauthentication-retries 3\n");
    }
    std::vector<std::string> early =
        cfgm.ctl("wait 200 reply conn=1 module=7 name=sysmd " + port_id + " ");
    EXPECT_NE(early.back(), "ok") << "answered before the rules moved";

    std::ofstream(root / "standin/release") << "";
    EXPECT_EQ(reply_of(port_id).rfind("result=0 ", 0), 0u);
    // The line's next command ran after the change: it prints the new port.
    std::string next = reply_of(next_id);
    EXPECT_EQ(next.rfind("result=0 ", 0), 0u) << next;
    EXPECT_NE(next.find("ssh server port 2222\\n"), std::string::npos) << next;
    // The old port's rules went and the new port's came in one batch.
    std::vector<std::string> moved = runs(root.path(), "iptables-restore");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(standin::stdin_of(moved[1]),
              "*filter\n"
              "-D INPUT -s 10.0.0.1/255.255.255.255 -p 6 --dport 22 -j ACCEPT\n"
              "-D INPUT -p 6 --dport 22 -j REJECT\n"
              "-I INPUT -p 6 --dport 2222 -j REJECT\n"
              "-I INPUT -s 10.0.0.1/255.255.255.255 -p 6 --dport 2222 -j ACCEPT\n"
              "COMMIT\n");
    EXPECT_EQ(runs(root.path(), "ip6tables-restore").size(), 2u);
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");
}

}  // namespace
