// The sysmd program never signals a process that is not its own. Sentinels (copies of sleep named
// as the daemons, run from a folder outside the system root) are named by planted pid files and
// by the root's /proc; every command family that stops or signals a daemon runs through the
// configuration line, and none of them is signalled, the stale relay pid files being logged and
// removed. A relay and a snmptrapd that run the root's own programs are signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/pal_snmp.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sentinel.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

// The daemons the families stop or signal, as sentinels; each is named by its pid file.
const char *const kDaemons[] = {"dhcrelay", "dhcprelay", "snmptrapd", "snmpd",
                                "sshd",     "telnetd",   "ntpd",      "dhcpd"};

class SysmdPidFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        ASSERT_TRUE(outside.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_TRUE(sysmdtest::prepare_ntp_root(
            root.path(), {"pidof", "start-stop-daemon", "pkill", "reboot", "iptables", "ntpq",
                          "ntpdc", "dhcprelay", "ssh-keygen"}));
        ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"dhcpd", "sshd", "telnetd"}), 0);
        ASSERT_EQ(
            simtest::install_standins(root / "etc/init.d", {"S80dhcp-server", "S01syslog-ng"}), 0);
        // The root's own relay: a file of the root, which sysmd may signal.
        ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"dhcrelay"}, true), 0);
        for (const char *d : {"var/lib/dhcp", "etc/dhcp", "var/tmp", "etc/ssh/ssh_keys"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0);
        for (const char *k : {"ssh_host_rsa_key", "ssh_host_rsa_key.pub", "ssh_host_ecdsa_key",
                              "ssh_host_ecdsa_key.pub"})
            std::ofstream(root / ("etc/ssh/ssh_keys/" + std::string(k))) << "key\n";
        // The interface daemon hears of the relay's changes.
        ASSERT_TRUE(ifmd.start(OVRA_BINARY_DIR "/tools/sim_ifmd", {"--root", root.path()},
                               root / "tmp/.sim_ifmd_ctl"));
        ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
        sysmd.allow_bounded_stall(ULONG_MAX);  // judged at the end, see TearDown
        ASSERT_NE(ifmd.wait_line("proto=7 type=0 "), "") << sysmd.output();
    }
    void TearDown() override
    {
        for (auto &[name, pid] : sentinels) sentinel::stop(pid);
        sysmdtest::stop_cleanly(sysmd);
        // No callback may hold the loop, the reboot's programs included (they run as a job).
        EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "")
            << "sysmd starved its loop";
        cfgm.stop();
        ifmd.stop();
        unsetenv("OVRA_SYSROOT");
    }
    // The reply to one configuration line and its outcome.
    std::string exec(const std::string &line, int mode = 5)
    {
        std::vector<std::string> r =
            cfgm.ctl("exec to=sysmd priv=16 session=1 mode=" + std::to_string(mode) + " " + line);
        if (r.empty() || r[0].rfind("req=", 0) != 0) return "(not sent) " + line;
        std::string reply = cfgm.wait_line("module=7 name=sysmd " + r[0] + " session=");
        return reply + "\n" + cfgm.wait_line("done " + r[0] + " ");
    }
    // A sentinel named name run from the folder outside the root, named by root/var/run/name.pid
    // and by an entry of the root's /proc.
    void plant(const std::string &name)
    {
        ASSERT_TRUE(sentinel::copy_program(pal_run_which("sleep"), outside / name));
        pid_t pid = sentinel::start(outside / name, {"3600"});
        ASSERT_GT(pid, 0) << name;
        sentinels[name] = pid;
        std::ofstream(root / ("var/run/" + name + ".pid")) << pid << "\n";
        ASSERT_TRUE(sentinel::in_proc(root.path(), pid, name, {name, "3600"}));
    }
    // A run of the root's program name (a copy of the recording stand-in) with args that records
    // in a folder of its own and stays until a signal ends it, named by root/var/run/name.pid.
    pid_t ours(const std::string &name, const std::vector<std::string> &args = {})
    {
        const std::string side = root / "ours";
        pal_mkdir_p((side + "/standin").c_str(), 0755);
        std::ofstream(side + "/standin/delay." + name) << "600\n";
        pid_t pid = sentinel::start(root / ("usr/sbin/" + name), args, {"OVRA_SYSROOT=" + side});
        EXPECT_GT(pid, 0) << name;
        if (pid > 0) sentinels["ours-" + name] = pid;
        std::ofstream(root / ("var/run/" + name + ".pid")) << pid << "\n";
        return pid;
    }
    std::string daemon_log() { return sysmd.output() + read_file(root / "mnt/flash1/log"); }

    scratch_dir root;
    scratch_dir outside;
    simtest::sim_process cfgm;
    simtest::sim_process ifmd;
    sysmdtest::daemon_process sysmd;
    std::map<std::string, pid_t> sentinels;
};

TEST_F(SysmdPidFiles, ProcessesNotOursAreNeverSignalled)
{
    for (const char *d : kDaemons) plant(d);
    struct family {
        const char *name;
        int mode;
        std::vector<std::string> lines;
    } families[] = {
        {"DHCP relay",
         5,
         {"ip dhcp relay share-vlan enable", "no ip dhcp relay share-vlan enable",
          "ip dhcp relay enable", "ip dhcp relay address 10.9.0.1",
          "ip dhcp relay address 10.9.0.2", "no ip dhcp relay address 10.9.0.1",
          "no ip dhcp relay address 10.9.0.2", "no ip dhcp relay enable"}},
        {"SNMP",
         5,
         {"snmp-server community pub", "snmp-server host 10.0.0.9 traps version 2c pub",
          "no snmp-server host 10.0.0.9", "no snmp-server enable snmp", "snmp-server enable snmp"}},
        {"SSH", 5, {"feature ssh", "no feature ssh"}},
        {"telnet", 5, {"no feature telnet", "feature telnet"}},
        {"NTP",
         5,
         {"ntp enable", "ntp server 10.0.0.5", "no ntp server 10.0.0.5", "no ntp enable"}},
        {"DHCP server", 5, {"ip dhcp-server enable", "no ip dhcp-server enable"}},
        {"reload", 4, {"reload after 00:00:01"}},
    };
    for (const family &f : families) {
        SCOPED_TRACE(f.name);
        for (const std::string &line : f.lines) {
            std::string r = exec(line, f.mode);
            EXPECT_NE(r.find(" code=0 "), std::string::npos) << line << "\n" << r;
        }
        for (const char *d : kDaemons)
            EXPECT_EQ(sentinel::ended_by(sentinels[d]), 0) << d << " was signalled";
    }
    // The reload's reboot ran (the stand-in), after the remote servers' stops.
    ASSERT_NE(simtest::read_until([&] { return read_file(root / "standin.record"); },
                                  {"run name=reboot "}, 4 * simtest::kTimeoutMs)
                  .find("run name=reboot "),
              std::string::npos)
        << read_file(root / "standin.record");
    // The relay's stale pid files were logged and removed.
    EXPECT_NE(daemon_log().find("pid file /var/run/dhcrelay.pid names process " +
                                std::to_string(sentinels["dhcrelay"])),
              std::string::npos)
        << daemon_log();
    EXPECT_NE(access((root / "var/run/dhcrelay.pid").c_str(), F_OK), 0);
    // At its end the daemon stops no process not its own either.
    sysmdtest::stop_cleanly(sysmd);
    for (const char *d : kDaemons)
        EXPECT_EQ(sentinel::ended_by(sentinels[d]), 0) << d << " was signalled at the end";
}

TEST_F(SysmdPidFiles, OurOwnRelayAndTrapReceiverAreSignalled)
{
    ASSERT_NE(exec("ip dhcp relay enable").find(" code=0 "), std::string::npos);
    ASSERT_NE(exec("ip dhcp relay address 10.9.0.1").find(" code=0 "), std::string::npos);
    // The relay started last has its pid file: the next server restarts it with SIGHUP.
    pid_t relay = ours("dhcrelay");
    ASSERT_GT(relay, 0);
    EXPECT_NE(exec("ip dhcp relay address 10.9.0.2").find(" code=0 "), std::string::npos);
    EXPECT_EQ(sentinel::wait_end(relay), SIGHUP);

    // snmptrapd: the root's own, found by its port argument (its daemon child, which writes the
    // pid file after the start returned); the host's removal ends it (its SIGTERM ends the
    // stand-in's stay, which then exits).
    ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"snmptrapd"}, true), 0);
    std::vector<std::string> argv = pal_snmptrapd_start_argv(1170);
    pid_t trapd = ours("snmptrapd", {argv.begin() + 1, argv.end()});
    ASSERT_GT(trapd, 0);
    argv[0] = PAL_SNMPTRAPD;
    ASSERT_TRUE(sentinel::in_proc(root.path(), trapd, "snmptrapd", argv));
    ASSERT_NE(exec("snmp-server community pub").find(" code=0 "), std::string::npos);
    ASSERT_NE(exec("snmp-server host 10.0.0.9 traps version 2c pub udp-port 1170").find(" code=0 "),
              std::string::npos);
    // The refresh a burst of lines shares runs after it: the receiver is started before the host
    // goes, or the removal would join the same refresh.
    ASSERT_TRUE(testwait::until([&] {
        return read_file(root / "standin.record").find("run name=snmptrapd ") != std::string::npos;
    })) << read_file(root / "standin.record");
    EXPECT_EQ(sentinel::ended_by(trapd), 0);
    EXPECT_NE(exec("no snmp-server host 10.0.0.9").find(" code=0 "), std::string::npos);
    EXPECT_EQ(sentinel::wait_end(trapd), -1) << "snmptrapd still runs";
}

}  // namespace
