// sysmd's telnet server through the configuration line: a stop that waits on a telnetd that does
// not go away polls on timers, so the show socket keeps answering while the command's reply is
// pending, and the reply comes once the wait is over; the access class's iptables rules go in and
// out as one batch per address family, a failure putting the old rules back in order before the
// reply.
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

// The recorded runs of one program that name telnetd.
std::vector<std::string> telnet_runs(const std::string &root, const std::string &name)
{
    return standin::runs(root, name, "telnetd");
}

TEST(SysmdTelnet, AStopWaitingOnAStayingTelnetdLeavesTheShowSocketAnswering)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    // Nothing runs at start-up.
    ASSERT_TRUE(sysmdtest::prepare_access_root(
        root.path(), {"pidof", "start-stop-daemon", "pkill", "ssh-keygen", "ntpq", "ntpdc"}));

    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show telnet server"),
              "telnet server enabled port: 23\n");
    // The start-up's sync ran on the loop: stop (pidof), then two starts (pidof, start, pidof
    // that sees it gone) before the stand-ins are scripted.
    ASSERT_TRUE(testwait::until([&] {
        return telnet_runs(root.path(), "start-stop-daemon").size() == 2 &&
               telnet_runs(root.path(), "pidof").size() == 5;
    })) << standin::record(root.path());

    // telnetd runs, takes the stop and stays until the show has been answered during the wait.
    std::ofstream(root / "standin/status.pidof.telnetd") << "0\n";
    std::ofstream(root / "standin/runs.pidof.telnetd") << "0\n";
    size_t before = telnet_runs(root.path(), "pidof").size();
    std::vector<std::string> r =
        cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 no feature telnet");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_TRUE(testwait::until([&] {
        auto ssd = telnet_runs(root.path(), "start-stop-daemon");
        return !ssd.empty() && ssd.back().find("arg4=--stop") != std::string::npos;
    })) << "the stop did not come";
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show telnet server"),
              "telnet server disabled port: 23\n");
    EXPECT_TRUE(telnet_runs(root.path(), "pkill").empty()) << "answered before the wait ended";
    std::ofstream(root / "standin/status.pidof.telnetd") << "1\n";

    std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
    EXPECT_NE(rec.find(" result=0 "), std::string::npos) << rec;
    // The check, the stop, every poll until telnetd went (at least the one that saw it gone),
    // then the kill of its sessions.
    EXPECT_GE(telnet_runs(root.path(), "pidof").size() - before, 2u);
    auto ssd = telnet_runs(root.path(), "start-stop-daemon");
    ASSERT_FALSE(ssd.empty());
    EXPECT_NE(ssd.back().find("arg4=--stop"), std::string::npos) << ssd.back();
    EXPECT_EQ(telnet_runs(root.path(), "pkill").size(), 1u);

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

// The restore runs recorded, one line each: "4:" or "6:" and the batch's rules as "op address"
// pairs ("-I 10.0.0.1", "-I any" for a rule without a source).
std::vector<std::string> batch_runs(const std::string &root)
{
    std::vector<std::string> out;
    for (const std::string &l : standin::runs(root)) {
        bool v6 = l.rfind("run name=ip6tables-restore ", 0) == 0;
        if (!v6 && l.rfind("run name=iptables-restore ", 0) != 0) continue;
        EXPECT_EQ(standin::args_of(l), "--noflush");
        std::string batch = v6 ? "6:" : "4:";
        std::istringstream in(standin::stdin_of(l));
        for (std::string rule; std::getline(in, rule);) {
            if (rule.rfind("-", 0) != 0) continue;  // *filter, COMMIT
            size_t s = rule.find(" -s ");
            batch += " " + rule.substr(0, 2) + " " +
                     (s == std::string::npos ? "any" : rule.substr(s + 4, rule.find('/') - s - 4));
        }
        out.push_back(batch);
    }
    return out;
}

TEST(SysmdTelnet, AccessClassRulesGoInOneBatchAndAFailureRestoresThemBeforeTheReply)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccessClassPrograms));

    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    auto line = [&](const std::string &text) {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 " + text);
        if (r.size() != 2 || r[1] != "ok") return std::string("exec failed");
        std::string rec = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
        size_t at = rec.find(" result=");
        return at == std::string::npos ? std::string("no reply") : rec.substr(at + 1, 8);
    };
    ASSERT_EQ(line("access-list 200 permit 10.0.0.1"), "result=0");
    ASSERT_EQ(line("access-list 200 permit 10.0.0.2"), "result=0");
    EXPECT_EQ(line("aaa authentication ip access-class 200 in telnet"), "result=0");
    EXPECT_EQ(batch_runs(root.path()),
              (std::vector<std::string>{"4: -I any -I 10.0.0.2 -I 10.0.0.1", "6: -I any"}));
    EXPECT_TRUE(standin::runs(root.path(), "iptables").empty()) << "no run per rule";

    // The IPv6 batch fails: the IPv4 rules taken out go back in order by a batch of their own.
    std::ofstream(root / "standin/status.ip6tables-restore") << "1\n0\n";
    std::ofstream(root / "standin/runs.ip6tables-restore") << "0\n";
    EXPECT_EQ(line("no aaa authentication ip access-class 200 in telnet"), "result=1");
    std::vector<std::string> runs = batch_runs(root.path());
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(runs.begin() + 2, runs.end()),
              (std::vector<std::string>{"4: -D 10.0.0.2 -D 10.0.0.1 -D any", "6: -D any",
                                        "4: -I any -I 10.0.0.2 -I 10.0.0.1"}));
    // Still bound: the list refuses a change, and a second unbind finds the class.
    EXPECT_EQ(line("access-list 200 permit 10.0.0.3"), "result=1");
    EXPECT_EQ(line("no aaa authentication ip access-class 200 in telnet"), "result=0");

    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
