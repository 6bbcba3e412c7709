// Starting the built sysmd binary in a scratch system root: the daemon helpers of the mcdbd
// tests, run on sysmd's binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/hex.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace sysmdtest {

inline std::string binary()
{
    return std::string(OVRA_BINARY_DIR) + "/sysmd/sysmd";
}

// A running sysmd with its output going to a file in the root.
class daemon_process : public mcdbdtest::daemon_process {
public:
    daemon_process() : mcdbdtest::daemon_process(binary()) {}
};

using mcdbdtest::make_daemon_dirs;
using mcdbdtest::run_result;
using mcdbdtest::stop_cleanly;
using mcdbdtest::wait_path;

inline run_result run_to_end(const std::vector<std::string> &args)
{
    return mcdbdtest::run_to_end(args, binary());
}

// A root for the NTP tests: the daemon's folders, the lease and kernel folders, the recording
// stand-in under each of programs in root/bin, and pidof saying no ntpd runs. True when laid out.
inline bool prepare_ntp_root(const std::string &root, const std::vector<std::string> &programs)
{
    make_daemon_dirs(root);
    for (const char *d : {"standin", "proc/sys/kernel", "var/lib/dhclient"})
        if (pal_mkdir_p((root + "/" + d).c_str(), 0755) != 0) return false;
    if (simtest::install_standins(root + "/bin", programs) != 0) return false;
    std::ofstream(root + "/standin/status.pidof") << "1\n";
    return true;
}

// The programs the SSH server, the local accounts and the start-up run, as recording stand-ins.
inline const std::vector<std::string> kAccountPrograms = {
    "pidof",    "start-stop-daemon", "pkill", "ssh-keygen", "useradd", "userdel",
    "chpasswd", "groupadd",          "chown", "rm",         "ntpq",    "ntpdc"};
// The programs of a remote-access server whose access class moves through iptables.
inline const std::vector<std::string> kAccessClassPrograms = {
    "pidof", "start-stop-daemon", "pkill",     "ssh-keygen",       "ntpq",
    "ntpdc", "iptables",          "ip6tables", "iptables-restore", "ip6tables-restore"};

// A root for the remote-access and account tests: the daemon's folders and those the SSH,
// account and key code writes to, the recording stand-in under each of programs in root/bin,
// and pidof saying nothing runs; with accounts, a passwd and shadow holding root alone. True
// when laid out.
inline bool prepare_access_root(const std::string &root, const std::vector<std::string> &programs,
                                bool accounts = false)
{
    make_daemon_dirs(root);
    for (const char *d : {"standin", "etc/ssh/ssh_keys", "usr/local/etc", "home", "mnt/flash"})
        if (pal_mkdir_p((root + "/" + d).c_str(), 0755) != 0) return false;
    if (simtest::install_standins(root + "/bin", programs) != 0) return false;
    std::ofstream(root + "/standin/status.pidof") << "1\n";
    if (accounts) {
        std::ofstream(root + "/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(root + "/etc/shadow") << "root:*:19700:0:99999:7:::\n";
    }
    return true;
}

// Replaces root/bin/name with a script that waits for root/standin/release (at most 10 s), then
// runs the recording stand-in installed under root/real. True when in place.
inline bool stall_until_release(const std::string &root, const std::string &name)
{
    if (simtest::install_standins(root + "/real", {name}) != 0) return false;
    unlink((root + "/bin/" + name).c_str());
    {
        std::ofstream script(root + "/bin/" + name);
        script << "#!/bin/sh\n"
                  "i=0\n"
                  "while [ ! -e \"$OVRA_SYSROOT/standin/release\" ] && [ $i -lt 200 ]; do\n"
                  "  sleep 0.05; i=$((i+1))\n"
                  "done\n"
                  "exec \"$OVRA_SYSROOT/real/"
               << name << "\" \"$@\"\n";
    }
    return chmod((root + "/bin/" + name).c_str(), 0755) == 0;
}

// The PAM files of the system image (platform/pam.d) in root/etc/pam.d, as the board has them:
// the AAA module prepares and rewrites them at start.
inline void copy_stock_pam(const std::string &root)
{
    const std::string src = OVRA_SOURCE_DIR "/platform/pam.d/";
    pal_mkdir_p((root + "/etc/pam.d").c_str(), 0755);
    for (const char *name : {"telnet", "sshd", "login", "common-auth", "common-auth_rm"})
        std::ofstream(root + "/etc/pam.d/" + name) << simtest::read_file(src + name);
}

// The simulated data plane (it answers the model name "MODEL-X") and interface daemon a sysmd
// in root meets at its start; with a topology file, the interface daemon announces it. True once
// both are up.
inline bool start_platform_peers(const std::string &root, simtest::sim_process &dpl,
                                 simtest::sim_process &ifmd, const std::string &topology = "")
{
    if (!dpl.start(OVRA_BINARY_DIR "/tools/sim_dpl", {"--root", root}, root + "/tmp/.sim_dpl_ctl"))
        return false;
    std::string model = "4d4f44454c2d58";  // MODEL-X
    model.resize(128, '0');
    dpl.ok("reply 682 682 " + model);
    std::vector<std::string> args = {"--root", root};
    if (!topology.empty()) args.insert(args.end(), {"--topology", topology});
    return ifmd.start(OVRA_BINARY_DIR "/tools/sim_ifmd", args, root + "/tmp/.sim_ifmd_ctl");
}

// Starts sysmd (args) in root with root/bin, where the tests put their stand-ins, first on its
// PATH; with cfgm, the simulated configuration daemon first. True once sysmd is up (greeted the
// configuration daemon, or without one made its show socket).
inline bool start_with_standins(const std::string &root, daemon_process &sysmd,
                                simtest::sim_process *cfgm = nullptr,
                                const std::vector<std::string> &args = {})
{
    // The SNMP agent starts snmpd at its fixed path at every start.
    if (simtest::install_standins(root + "/usr/sbin", {"snmpd", "snmptrapd"}) != 0) return false;
    const std::string old_path = getenv("PATH");
    setenv("PATH", (root + "/bin:" + old_path).c_str(), 1);
    bool up = cfgm == nullptr || cfgm->start(OVRA_BINARY_DIR "/tools/sim_cfgm", {"--root", root},
                                             root + "/tmp/.sim_cfgm_ctl");
    up = up && sysmd.start(args, root + "/sysmd.out");
    setenv("PATH", old_path.c_str(), 1);
    if (up && cfgm != nullptr) return cfgm->wait_line("greeting conn=1 module=7") != "";
    return up && wait_path(root + "/tmp/.sysm_show");
}

// A system test in a scratch root set as the system root; start() runs sysmd there with its
// stand-ins and the simulated configuration daemon; both stop at the end.
class root_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        stop_cleanly(sysmd);
        cfgm.stop();
        unsetenv("OVRA_SYSROOT");
    }
    void start() { ASSERT_TRUE(start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output(); }

    scratch_dir root;
    simtest::sim_process cfgm;
    daemon_process sysmd;
};

// A sysmd with the simulated configuration daemon in a root of its own, the programs of the
// configuration commands as recording stand-ins: lines go in as the configuration daemon sends
// them, the running configuration comes out of the show socket. Started with topology lines, it
// is a switch: the interface daemon announces them, the data plane and the MRIB server run, and
// mcdbd runs beside sysmd (its configuration daemon connection after sysmd's).
struct switch_sysmd {
    scratch_dir root;
    simtest::sim_process cfgm, dpl, ifmd, mrib;
    daemon_process sysmd;
    mcdbdtest::daemon_process mcdbd;

    bool start(const std::string &topology = "")
    {
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        if (!prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon", "pkill", "iptables",
                                            "ip6tables", "iptables-restore", "ip6tables-restore",
                                            "useradd", "userdel", "chpasswd", "groupadd", "chown",
                                            "rm", "ssh-keygen", "usermod", "dhcprelay"}))
            return false;
        pal_mkdir_p((root / "etc/ssh/ssh_keys").c_str(), 0755);
        pal_mkdir_p((root / "usr/local/etc").c_str(), 0755);
        pal_mkdir_p((root / "mnt/flash").c_str(), 0755);
        std::ofstream(root / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(root / "etc/shadow") << "root:*:19700:0:99999:7:::\n";
        copy_stock_pam(root.path());  // the AAA lists' changes rewrite them
        // The programs the DHCP relay and the time zone start at their fixed paths.
        if (simtest::install_standins(root / "usr/sbin", {"dhcrelay"}) != 0 ||
            simtest::install_standins(root / "usr/share", {"set_custom_tz.sh"}) != 0 ||
            simtest::install_standins(root / "etc/init.d", {"S01syslog-ng"}) != 0)
            return false;
        if (!topology.empty()) {
            std::ofstream(root / "topology") << topology;
            if (!start_platform_peers(root.path(), dpl, ifmd, root / "topology") ||
                !mrib.start(OVRA_BINARY_DIR "/tools/sim_mrib", {"--root", root.path()},
                            root / "tmp/.sim_mrib_ctl"))
                return false;
        }
        if (!start_with_standins(root.path(), sysmd, &cfgm)) return false;
        if (!topology.empty() && (!mcdbd.start({}, root / "mcdbd.out") ||
                                  cfgm.wait_line("greeting conn=2 module=46") == ""))
            return false;
        // The start-up's accounts are made by a job after the first show is served: the running
        // configuration is the start-up's own once admin's line is in it.
        return testwait::until(
            [&] { return running().find("\nusername admin ") != std::string::npos; });
    }
    // One line in configure mode from session 0: true when it succeeded.
    bool config(const std::string &line)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=0 priv=16 mode=5 " + line);
        if (r.empty() || r[0].rfind("req=", 0) != 0) return false;
        return cfgm.wait_line("done " + r[0] + " ") != "";
    }
    // The reply record line ("reply ... code=C ... text=T") of text (any bytes) sent in mode by
    // session 0; "" when none came.
    std::string reply(int mode, const std::string &text)
    {
        std::vector<std::string> m = cfgm.ctl("mark");
        std::vector<std::string> r =
            cfgm.ctl("exec to=sysmd session=0 priv=16 hex=1 mode=" + std::to_string(mode) + " " +
                     testsupport::hex(text));
        if (m.empty() || r.empty() || r[0].rfind("req=", 0) != 0) return "";
        if (cfgm.wait_line("done " + r[0] + " ") == "") return "";
        for (const std::string &line : cfgm.ctl("record " + m[0].substr(m[0].find(' ') + 1)))
            if (line.rfind("reply ", 0) == 0 && line.find(" " + r[0] + " ") != std::string::npos)
                return line;
        return "";
    }
    // sysmd's running configuration as its show socket prints it; mcdbd's with daemon "mcdbd".
    std::string running(const std::string &daemon = "sysmd")
    {
        return simtest::show_request(
            root / (daemon == "mcdbd" ? "tmp/.mcdb_show" : "tmp/.sysm_show"),
            "show running-config");
    }
    // The running configuration of another daemon replayed here (to sysmd, or to mcdbd) as the
    // saved one is: the replay's end line ("replay-done ... failed=N first_failed=L ..."), ""
    // when none came.
    std::string replay(const std::string &text, const std::string &to = "sysmd")
    {
        std::ofstream(root / ("replay." + to)) << text;
        std::vector<std::string> r = cfgm.ctl("replay " + (root / ("replay." + to)) + " to=" + to +
                                              " session=0 mode=5 priv=16");
        if (r.empty()) return "";
        return cfgm.wait_line("replay-done " + r[0] + " ");
    }
    ~switch_sysmd()
    {
        mcdbd.kill_hard();
        sysmd.kill_hard();
        for (simtest::sim_process *sim : {&cfgm, &dpl, &ifmd, &mrib}) sim->stop();
        unsetenv("OVRA_SYSROOT");
    }
};

}  // namespace sysmdtest
