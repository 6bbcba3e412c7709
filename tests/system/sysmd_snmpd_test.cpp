// sysmd's private notifications through net-snmp: snmpd is the AgentX master, its traps go to
// snmptrapd, all in a network namespace of the test's own. The built sysmd turns hardware events
// of the simulated interface daemon into traps; the reload notice is sent by an in-process
// sub-agent (no command sends it yet). snmpd also judges a user action whose CommitSet is
// answered once a slow useradd ended, and the reboot action answered once its programs ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_notify.h"
#include "tests/support/agentx_netns.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"
#include "tests/support/snmpd_rig.h"

namespace {

const char kTrapOid[] = ".1.3.6.1.6.3.1.1.4.1.0 = OID: ";

using snmptest::kTrapPort;
using snmptest::read_file;
using snmptest::tcp_listening;

// Whether an established TCP connection to port 705 exists (the sub-agent's session).
bool agentx_connected()
{
    std::ifstream in("/proc/net/tcp");
    std::string l;
    std::getline(in, l);
    while (std::getline(in, l)) {
        std::istringstream f(l);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 4) == "02C1")
            return true;
    }
    return false;
}

class SysmdSnmpd : public ::testing::Test {
protected:
    void SetUp() override
    {
        NEED_PROGRAM("snmpd");
        NEED_PROGRAM("snmptrapd");
        SNMP_PRIVATE_NETNS();
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        d = root.path() + "/snmp";
        snmptest::make_dirs(d);
        std::ofstream(d + "/snmptrapd.conf") << "disableAuthorization yes\n";
        traps = d + "/snmptrapd.out";
        // -X: snmptrapd is no AgentX sub-agent. Otherwise it joins whatever master answers on
        // the machine-wide /var/agentx/master socket (a network namespace does not separate
        // path sockets), and waiting on another test's master it receives no trap.
        snmptrapd = snmptest::spawn(
            d,
            {"/usr/sbin/snmptrapd", "-X", "-f", "-Lo", "-On", "-C", "-c", d + "/snmptrapd.conf",
             "-p", d + "/snmptrapd.pid", "udp:127.0.0.1:" + std::to_string(kTrapPort)},
            traps);
        snmpd = snmptest::start_snmpd(
            d,
            "trap2sink 127.0.0.1:" + std::to_string(kTrapPort) +
                " public\nrocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n",
            simtest::kTimeoutMs);
        ASSERT_TRUE(tcp_listening(705)) << "snmpd did not listen on 705";
        ASSERT_NE(simtest::read_until([&] { return read_file(traps); }, {"NET-SNMP version"})
                      .find("NET-SNMP version"),
                  std::string::npos)
            << "snmptrapd did not start: " << read_file(traps);
    }
    void TearDown() override
    {
        snmptest::stop(snmpd);
        snmptest::stop(snmptrapd);
        unsetenv("OVRA_SYSROOT");
    }

    // The private trap OIDs snmptrapd printed so far (snmpd's own coldStart left out), in
    // order; the full text in *text.
    std::vector<std::string> trap_oids(std::string *text = nullptr)
    {
        std::string t = read_file(traps);
        if (text != nullptr) *text = t;
        std::vector<std::string> out;
        for (size_t at = t.find(kTrapOid); at != std::string::npos; at = t.find(kTrapOid, at)) {
            at += sizeof kTrapOid - 1;
            size_t end = t.find_first_of("\t\n ", at);
            std::string oid = t.substr(at, end - at);
            if (oid.rfind(".1.3.6.1.4.1.", 0) == 0) out.push_back(oid);
        }
        return out;
    }

    // Waits until n traps have arrived; the trap OIDs.
    std::vector<std::string> wait_traps(size_t n, std::string *text = nullptr)
    {
        return wait_traps_until(
            [n](const std::vector<std::string> &got) { return got.size() >= n; }, text);
    }
    // Waits until the trap OIDs so far satisfy done; the trap OIDs.
    template <typename F>
    std::vector<std::string> wait_traps_until(F done, std::string *text = nullptr)
    {
        std::vector<std::string> got;
        testwait::until([&] { return done(got = trap_oids(text)); });
        return got;
    }

    scratch_dir root;
    std::string d, traps;
    pid_t snmpd = -1, snmptrapd = -1;
};

TEST_F(SysmdSnmpd, HardwareEventsBecomeTrapsUnderBothEnterprises)
{
    simtest::sim_process ifmd, dpl;
    for (auto &[sim, name] : {std::pair{&ifmd, "ifmd"}, std::pair{&dpl, "dpl"}})
        ASSERT_TRUE(sim->start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                               {"--root", root.path()},
                               root / (std::string("tmp/.sim_") + name + "_ctl")));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmd.start({}, root / "sysmd.out"));
    ASSERT_NE(ifmd.wait_line("type=0 "), "");
    ASSERT_TRUE(testwait::until(agentx_connected)) << "sysmd did not connect to snmpd";

    // A connection is not an open session: snmpd drops a notification sent before its Open was
    // answered, and sysmd registers no object a walk could ask for. So the session counts as
    // open once a trap of a power event (02: trap 5) has come through; the event is sent again
    // each second until then.
    std::string text;
    testwait::until(
        [&] {
            ifmd.ok("send 383 02");
            return testwait::until([&] { return !trap_oids().empty(); }, 1000);
        },
        4 * simtest::kTimeoutMs, 0);
    ASSERT_FALSE(trap_oids().empty())
        << "no trap came through snmpd: " << read_file(traps)
        << "\nsnmpd: " << read_file(d + "/snmpd.log") << "\nsysmd: " << sysmd.output();
    // sysmd handles the events in order and its one session carries the traps in order: once
    // the traps of a marker event (06: trap 4) are in, every earlier event's trap is too.
    const std::string marker_a = ".1.3.6.1.4.1.38273.7.101.102.4",
                      marker_b = ".1.3.6.1.4.1.61183.7.101.102.4";
    auto markers_in = [&](size_t n) {
        return [&, n](const std::vector<std::string> &got) {
            return size_t(std::count(got.begin(), got.end(), marker_b)) >= n;
        };
    };
    ifmd.ok("send 383 06");
    size_t before = wait_traps_until(markers_in(1)).size();

    // 09: no notification; 02: trap 5; 03: trap 1; then the marker again. The 09 goes first, so
    // a trap it sent would be among those before the marker's.
    for (const char *code : {"09", "02", "03", "06"}) ifmd.ok(std::string("send 383 ") + code);
    std::vector<std::string> all = wait_traps_until(markers_in(2), &text);
    std::vector<std::string> got(all.begin() + long(std::min(before, all.size())), all.end());
    const std::vector<std::string> want = {".1.3.6.1.4.1.38273.7.101.102.5",
                                           ".1.3.6.1.4.1.61183.7.101.102.5",
                                           ".1.3.6.1.4.1.38273.7.101.102.1",
                                           ".1.3.6.1.4.1.61183.7.101.102.1",
                                           marker_a,
                                           marker_b};
    EXPECT_EQ(got, want) << text;

    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sysmd.output();
}

TEST_F(SysmdSnmpd, PrivateMibAnswersTheSameUnderBothPrefixes)
{
    simtest::sim_process ifmd, dpl;
    for (auto &[sim, name] : {std::pair{&ifmd, "ifmd"}, std::pair{&dpl, "dpl"}})
        ASSERT_TRUE(sim->start(std::string(OVRA_BINARY_DIR) + "/tools/sim_" + name,
                               {"--root", root.path()},
                               root / (std::string("tmp/.sim_") + name + "_ctl")));
    ASSERT_EQ(pal_mkdir_p((root / "sys/rtk_hw_info").c_str(), 0755), 0);
    std::ofstream(root / "sys/rtk_hw_info/vlan_mac") << "00-e0-4c-01-02-03\n";
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmd.start({}, root / "sysmd.out"));
    ASSERT_NE(ifmd.wait_line("type=0 "), "");
    const std::string a = ".1.3.6.1.4.1.38273.7.100.1";
    const std::string b = ".1.3.6.1.4.1.61183.7.100.1";
    // Both registrations follow the Open: a scalar answers under each prefix once they did.
    std::string out = simtest::read_until(
        [&] {
            return snmptest::tool(d, "snmpget", {a + ".15.0", b + ".15.0"});
        },
        {a + ".15.0 = STRING: \"startup.conf\"", b + ".15.0 = STRING: \"startup.conf\""},
        4 * simtest::kTimeoutMs);
    ASSERT_NE(out.find(b + ".15.0 = STRING: \"startup.conf\""), std::string::npos)
        << out << "\nsnmpd: " << read_file(d + "/snmpd.log") << "\nsysmd: " << sysmd.output();
    // The same values in the same order under both (the figures that move left out).
    auto walk = [&](const std::string &prefix) {
        std::string text = snmptest::tool(d, "snmpwalk", {prefix});
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            if (l.rfind(prefix, 0) != 0) continue;
            std::string rest = l.substr(prefix.size());
            if (rest.rfind(".11.", 0) == 0) rest = rest.substr(0, rest.find(' '));
            lines.push_back(rest);
        }
        return lines;
    };
    std::vector<std::string> wa = walk(a), wb = walk(b);
    EXPECT_EQ(wa, wb);
    const std::vector<std::string> expect_in = {
        ".1.0 = INTEGER: 1", ".6.0 = INTEGER: 1", ".15.0 = STRING: \"startup.conf\"",
        ".105.0 = Hex-STRING: 00 E0 4C 01 02 03 ", ".201.0 = Counter64: 0"};
    for (const std::string &e : expect_in)
        EXPECT_NE(std::find(wa.begin(), wa.end(), e), wa.end()) << e << " not in:\n"
                                                                << ::testing::PrintToString(wa);

    kill(sysmd.pid(), SIGINT);
    int status = sysmd.wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sysmd.output();
}

// The user action's programs run in the background and the CommitSet is answered when they end
// (useradd here takes 0.3 s): snmpd takes the late answer and snmpset reports success.
TEST_F(SysmdSnmpd, UserActionAnsweredAfterASlowUseraddIsTakenByTheMaster)
{
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), sysmdtest::kAccountPrograms, true));
    ASSERT_EQ(simtest::install_standins(root / "real", {"useradd"}), 0);
    unlink((root / "bin/useradd").c_str());
    {
        std::ofstream script(root / "bin/useradd");
        script << "#!/bin/sh\nsleep 0.3\nexec \"$OVRA_SYSROOT/real/useradd\" \"$@\"\n";
    }
    chmod((root / "bin/useradd").c_str(), 0755);
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd)) << sysmd.output();
    const std::string u = ".1.3.6.1.4.1.38273.7.100.1.22";
    std::string out = simtest::read_until(
        [&] { return snmptest::tool(d, "snmpget", {".1.3.6.1.4.1.61183.7.100.1.22.4.0"}); },
        {"22.4.0 = INTEGER: 15"}, 4 * simtest::kTimeoutMs);
    ASSERT_NE(out.find("22.4.0 = INTEGER: 15"), std::string::npos)
        << out << "\nsnmpd: " << read_file(d + "/snmpd.log");
    int status = -1;
    out = snmptest::tool(d, "snmpset",
                         {u + ".1.0", "s", "xy", u + ".2.0", "s", "Secr3t", u + ".4.0", "i", "10",
                          u + ".5.0", "i", "1"},
                         &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(u + ".5.0 = INTEGER: 1"), std::string::npos) << out;
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show user-account xy"),
              "User:xy \n\t\troles: network-operator \n");
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");
    sysmdtest::stop_cleanly(sysmd);
}

// The reboot action's programs run as a job: while one hangs, the show socket answers; once it
// ended the CommitSet is answered, taken by snmpd.
TEST_F(SysmdSnmpd, RebootActionAnsweredAfterItsProgramsWhileShowsAreAnswered)
{
    std::vector<std::string> programs = sysmdtest::kAccountPrograms;
    programs.emplace_back("reboot");
    ASSERT_TRUE(sysmdtest::prepare_access_root(root.path(), programs, true));
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd)) << sysmd.output();
    const std::string action = ".1.3.6.1.4.1.38273.7.100.1.1.0";
    std::string out = simtest::read_until([&] { return snmptest::tool(d, "snmpget", {action}); },
                                          {action + " = INTEGER: 1"}, 4 * simtest::kTimeoutMs);
    ASSERT_NE(out.find(action + " = INTEGER: 1"), std::string::npos)
        << out << "\nsnmpd: " << read_file(d + "/snmpd.log");
    // The last program, run by nothing else, is the slow one.
    const std::string slow = "reboot";
    std::ofstream(root / ("standin/delay." + slow)) << "600\n";
    std::string pid, shown, ended;
    int status = -1;
    out = snmptest::tool(d, "snmpset", {action, "i", "3"}, &status, [&](pid_t tool, int *st) {
        if (sysmdtest::wait_path(root / ("standin/pid." + slow))) {
            pid = read_file(root / ("standin/pid." + slow));
            shown = simtest::show_request(root / "tmp/.sysm_show", "show clock");
            ended = read_file(root / ("standin/ended." + slow));
            unlink((root / ("standin/delay." + slow)).c_str());
            kill(pid_t(std::stol(pid)), SIGTERM);
        }
        waitpid(tool, st, 0);
    });
    ASSERT_NE(pid, "") << read_file(root / "standin.record") << sysmd.output();
    EXPECT_EQ(shown.rfind("Current time is ", 0), 0u) << shown;
    EXPECT_NE(ended, pid) << "the show waited for " << slow;
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(action + " = INTEGER: 3"), std::string::npos) << out;
    // The telnetd and sshd stops, then the reboot, in that order.
    std::string record = read_file(root / "standin.record");
    size_t telnetd = record.find("arg3=/usr/sbin/telnetd arg4=--stop");
    size_t sshd = record.find("arg2=/usr/sbin/sshd arg3=--stop");
    size_t reboot = record.find("run name=reboot ");
    EXPECT_TRUE(telnetd != std::string::npos && sshd != std::string::npos &&
                reboot != std::string::npos && telnetd < sshd && sshd < reboot)
        << record;
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");
    sysmdtest::stop_cleanly(sysmd);
}

TEST_F(SysmdSnmpd, ReloadNoticeCarriesTheReason)
{
    thread_set_select(hal_test::polling_select);
    agentx_backoff_reset();
    lib_globals *g = lib_globals_create("sysmd");
    g->module_id = 7;
    const uint32_t id[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 1};
    agentx_subagent_init(g, id, 10);
    agentx_schedule_event(g, AGENTX_EVENT_CONNECT, 0);
    // Nothing is registered, so the session stays Opening once snmpd has answered the Open.
    auto open = [&] {
        return g->agentx_state == AGENTX_STATE_OPENING && g->agentx_pending.packet_id == 0;
    };
    testwait::until(
        [&] {
            hal_test::run_ready(g);
            return open();
        },
        simtest::kTimeoutMs, 1);
    ASSERT_TRUE(open()) << "state " << g->agentx_state;
    sysm_reload_notify(g, "reload by CLI, delayed reboot");
    std::string text;
    std::vector<std::string> got = wait_traps(2, &text);
    lib_globals_finish(g);
    thread_set_select(nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{".1.3.6.1.4.1.38273.7.101.131.1",
                                             ".1.3.6.1.4.1.61183.7.101.131.1"}))
        << text;
    for (const char *e : {"38273", "61183"}) {
        std::string var = std::string(".1.3.6.1.4.1.") + e +
                          ".7.101.131.1 = STRING: \"reload by CLI, delayed reboot\"";
        EXPECT_NE(text.find(var), std::string::npos) << var << "\n" << text;
    }
}

}  // namespace
