// A configuration session always returns: mcdbd and sysmd, started against the simulated peers,
// both answer "end" and "exit" in every mode a session may be in (entered by a command of
// either daemon), so the configuration lock is released and "configure terminal" works again;
// and a shell that goes away in configuration mode takes its lock with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

const char kTopology[] =
    "bridge 0\n"
    "vlan 0 1,10,20\n"
    "port ge1 ifindex=5001 bridge=0 vlans=1,10\n"
    "port ge2 ifindex=5002 bridge=0 vlans=1,10,20\n";

// What one line of a session brought: each daemon's reply code and text, and the mode after.
struct outcome {
    std::map<std::string, std::string> code, text;  // by daemon name
    std::string mode;
};

std::string field(const std::string &line, const std::string &key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "?";
    at += key.size() + 2;
    return key == "text" ? line.substr(at) : line.substr(at, line.find(' ', at) - at);
}

class ConfigModeReturn : public mcdbdtest::root_test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(root_test::SetUp());
        std::ofstream(root / "topology") << kTopology;
        ASSERT_NO_FATAL_FAILURE(
            mcdbdtest::start_with_siblings(root, ifmd, dpl, mrib, cfgm, mcdbd, true));
        // snmpd at its fixed path: leaving the SNMP mode restarts it.
        ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"snmpd", "snmptrapd"}), 0);
        ASSERT_TRUE(sysmd.start({}, root / "sysmd.out"));
        ASSERT_NE(cfgm.wait_line("greeting conn=2 module=7"), "");
        // The VLAN interface exists once mcdbd has heard of VLAN 10.
        simtest::read_until(
            [&] { return simtest::show_request(root / "tmp/.mcdb_show", "show mcdbd details"); },
            {"[IFP:vlan0.10]"});
    }
    void TearDown() override
    {
        for (mcdbdtest::daemon_process *d :
             {static_cast<mcdbdtest::daemon_process *>(&sysmd), &mcdbd}) {
            kill(d->pid(), SIGINT);
            int status = d->wait_exit();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << d->output();
        }
        root_test::TearDown();
    }

    // One line of session 9 to both daemons (in mode when given), as the record shows it.
    outcome line(const std::string &text, int mode = -1)
    {
        outcome o;
        std::string opts = "session=9 priv=16 ";
        if (mode >= 0) opts += "mode=" + std::to_string(mode) + " ";
        std::vector<std::string> r = cfgm.ctl("exec " + opts + text);
        if (r.size() != 2 || r[1] != "ok") return o;
        for (int i = 0; i < 8; i++) {
            std::string rec = cfgm.wait_line(r[0] + " ");
            if (rec.rfind("reply ", 0) == 0) {
                o.code[field(rec, "name")] = field(rec, "code");
                o.text[field(rec, "name")] = field(rec, "text");
            } else if (rec.rfind("done ", 0) == 0 || rec.empty()) {
                o.mode = field(rec, "mode");
                break;
            }
        }
        return o;
    }

    // Both daemons answered code 0.
    static void both_ok(const outcome &o, const std::string &what)
    {
        EXPECT_EQ(o.code.count("mcdbd") ? o.code.at("mcdbd") : "none", "0")
            << what << ": " << (o.text.count("mcdbd") ? o.text.at("mcdbd") : "");
        EXPECT_EQ(o.code.count("sysmd") ? o.code.at("sysmd") : "none", "0")
            << what << ": " << (o.text.count("sysmd") ? o.text.at("sysmd") : "");
    }

    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
    sysmdtest::daemon_process sysmd;
};

TEST_F(ConfigModeReturn, EndFromInterfaceModeReleasesTheConfigurationLock)
{
    both_ok(line("configure terminal"), "configure terminal");
    outcome o = line("interface vlan 10");
    EXPECT_EQ(o.code["mcdbd"], "0") << o.text["mcdbd"];
    EXPECT_EQ(o.mode, "16");
    o = line("end");
    both_ok(o, "end in mode 16");
    EXPECT_EQ(o.mode, "4");
    o = line("configure terminal");
    both_ok(o, "configure terminal again");
    EXPECT_EQ(o.text["sysmd"].find("locked"), std::string::npos) << o.text["sysmd"];
    o = line("vlan 10");  // mcdbd's mode 196
    EXPECT_EQ(o.code["mcdbd"], "0") << o.text["mcdbd"];
    EXPECT_EQ(o.mode, "196");
    both_ok(line("exit"), "exit from mode 196");
    both_ok(line("exit"), "exit from mode 5");
    both_ok(line("configure terminal"), "configure terminal after exit");
    both_ok(line("end"), "end");
}

// Every mode either daemon has commands in (all but exec mode, the installers' alias 78 and the
// output modifiers' 80): "end" returns at once, "exit" step by step; the lock is free after.
TEST_F(ConfigModeReturn, EveryModeLeavesByEndAndByExit)
{
    for (int mode = 0; mode <= 274; mode++) {
        if (mode == 4 || mode == 78 || mode == 80) continue;
        SCOPED_TRACE("mode " + std::to_string(mode));
        both_ok(line("configure terminal", 4), "configure terminal");
        outcome o = line("end", mode);
        both_ok(o, "end");
        EXPECT_EQ(o.mode, "4");
        both_ok(line("configure terminal", 4), "configure terminal after end");
        o = line("exit", mode);
        for (int step = 0; step < 4 && o.mode != "4"; step++) {
            both_ok(o, "exit");
            o = line("exit");
        }
        both_ok(o, "exit");
        ASSERT_EQ(o.mode, "4");
        both_ok(line("configure terminal"), "configure terminal after exit");
        both_ok(line("end"), "end");
        if (HasFailure()) break;
    }
}

// An operator shell whose input ends in configuration mode disconnects without "end": the
// configuration daemon ends its session, and the lock the session held goes with it.
TEST_F(ConfigModeReturn, AShellThatDisconnectsInConfigurationModeLeavesNoLock)
{
    std::ofstream(root / "script.txt") << "configure terminal\n";
    std::string bin = OVRA_BINARY_DIR "/tools/ovra_shell";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(bin.c_str(), bin.c_str(), "--root", root.path().c_str(),
              (root / "script.txt").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    if (!testwait::child_exit(pid, &status)) {
        kill(pid, SIGKILL);
        testwait::child_exit(pid, &status);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string session = std::to_string(pid);
    ASSERT_NE(cfgm.wait_line(" session=" + session + " mode=5 replies="), "");
    ASSERT_NE(cfgm.wait_line("session-end session=" + session), "");

    outcome o = line("configure terminal");
    both_ok(o, "configure terminal after the shell went away");
    EXPECT_EQ(o.mode, "5");
    both_ok(line("end"), "end");
}

}  // namespace
