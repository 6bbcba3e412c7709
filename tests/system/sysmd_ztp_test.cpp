// Zero-touch provisioning end to end, inside a network namespace of the test: a real dhcpd
// answers with option 125, the TFTP server name (the provisioning URL) and the boot file name
// (the file list) across a veth pair to busybox udhcpc, which sysmd starts as /sbin/udhcpc (a
// wrapper with the test's event script sending message type 0); a real tftpd serves the files and
// curl fetches them. Success reboots once (the recording stand-in); a recognised server after a
// failure sends 405 and plain DHCP; "ztp stop" during a download prevents the reboot while show
// commands keep being answered; a killed child leaves ZTP able to start again. The DHCP client
// outlives sysmd, as on the switch: each test ends it with what else runs under its root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/agentx_netns.h"
#include "tests/support/need_program.h"
#include "tests/support/root_processes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/support/run_program.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

// Sends the lease result of the event script's environment to the message server as type 0.
// Option 66 must be a host name for busybox: it is the TFTP server, and the URL is made of it.
const char kSendResult[] = R"(
import ipaddress, os, socket, struct, sys
e = os.environ
def a(v):
    try:
        return ipaddress.IPv4Address(v.split()[0]).packed
    except Exception:
        return bytes(4)
def t(v, n):
    b = v.encode()[:n - 1]
    return b + bytes(n - len(b))
body = a(e.get('ip', '')) + struct.pack('>I', int(e.get('mask', '0') or 0)) + \
    a(e.get('router', '')) + a(e.get('tftp', '')) + bytes([int(sys.argv[1])]) + \
    t('tftp://' + e.get('tftp', ''), 64) + t(e.get('bootfile', ''), 128) + \
    t(e.get('opt125', ''), 17)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(e['OVRA_SYSROOT'] + '/tmp/.sysm_serv')
s.sendall(struct.pack('>HH', 0, 4 + len(body)) + body)
s.close()
)";

class SysmdZtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *p : {"dhcpd", "in.tftpd", "busybox", "curl", "ip", "python3"})
            NEED_PROGRAM(p);
        ENTER_PRIVATE_NETNS();
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        for (const char *d :
             {"standin", "sbin", "mnt/flash", "srv", "sys/rtk_hw_info", "dhcp", "dev"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
        chmod(root.path().c_str(), 0755);
        ASSERT_EQ(simtest::install_standins(root / "bin", {"reboot", "start-stop-daemon", "ip"}),
                  0);
        ip = need_program::path("ip");
        ASSERT_RUNS({ip, "link", "add", "vlan0.1", "type", "veth", "peer", "name", "ztp-srv"});
        ASSERT_RUNS({ip, "addr", "add", "10.9.0.1/24", "dev", "ztp-srv"});
        ASSERT_RUNS({ip, "link", "set", "ztp-srv", "up"});
        ASSERT_RUNS({ip, "link", "set", "vlan0.1", "up"});

        // /sbin/udhcpc: busybox's client with the test's event script.
        std::ofstream(root / "send-result.py") << kSendResult;
        script(root / "ztp-script",
               "#!/bin/sh\nenv > \"$OVRA_SYSROOT/udhcpc-env.$1\"\n"
               "case \"$1\" in\n"
               "bound|renew) " +
                   ip + " addr flush dev \"$interface\"; " + ip +
                   " addr add \"$ip/$mask\" dev \"$interface\"; state=2;;\n"
                   "leasefail|nak) state=1;;\n*) exit 0;;\nesac\n"
                   "exec python3 \"$OVRA_SYSROOT/send-result.py\" $state\n");
        const std::string busybox = need_program::path("busybox");
        script(root / "sbin/udhcpc",
               "#!/bin/sh\nexec " + busybox + " udhcpc -s \"$OVRA_SYSROOT/ztp-script\" \"$@\"\n");
        setenv("OVRA_RUN_ALLOW", "curl", 1);
    }
    void TearDown() override
    {
        if (sysmd.pid() > 0) sysmdtest::stop_cleanly(sysmd);
        for (pid_t p : servers) testrun::stop(p);
        // sysmd leaves its DHCP client running when it exits; what it started goes now.
        EXPECT_TRUE(rootproc::end_all(root.path()));
        unsetenv("OVRA_RUN_ALLOW");
        unsetenv("OVRA_SYSROOT");
    }

    static void script(const std::string &path, const std::string &text)
    {
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
    }
    pid_t spawn(const std::vector<std::string> &args)
    {
        pid_t pid = testrun::start(args);
        servers.push_back(pid);
        return pid;
    }
    // dhcpd on the server end, with option 125 and the two provisioning texts; tftpd.
    void servers_start(const std::string &option125, const std::string &files)
    {
        std::ofstream(root / "dhcp/dhcpd.conf")
            << "default-lease-time 600;\nmax-lease-time 600;\nauthoritative;\n"
               "subnet 10.9.0.0 netmask 255.255.255.0 {\n  range 10.9.0.50 10.9.0.59;\n"
               "  option routers 10.9.0.1;\n  option tftp-server-name \"10.9.0.1\";\n"
               "  option bootfile-name \""
            << files << "\";\n  option vivso " << option125 << ";\n}\n";
        std::ofstream(root / "dhcp/leases") << "";
        const std::string dhcpd = need_program::path("dhcpd");
        const std::string tftpd = need_program::path("in.tftpd");
        spawn({dhcpd, "-4", "-f", "-q", "-cf", root / "dhcp/dhcpd.conf", "-lf",
               root / "dhcp/leases", "-pf", root / "dhcp/pid", "ztp-srv"});
        spawn({tftpd, "-L", "-u", "root", "-a", "10.9.0.1:69", "-s", root / "srv"});
        // dhcpd writes its pid file once it listens: the client's first discover is answered.
        ASSERT_TRUE(sysmdtest::wait_path(root / "dhcp/pid"));
    }
    // The simulated peers and sysmd; the interface vlan0.1 with a static address; ZTP started.
    void sysmd_start()
    {
        ASSERT_TRUE(sysmdtest::start_platform_peers(root.path(), dpl, ifmd));
        ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
        ASSERT_NE(ifmd.wait_line("proto=7 type=0 "), "") << sysmd.output();
        ifmd.ctl("link-add 100 name=vlan0.1 flags=0x1043");
        ifmd.ctl("vr-bind 0 100");
        ifmd.ctl("addr-add 100 10.9.0.2/24");
        exec(5, "interface vlan 1");
    }
    // A line in the configuration session 2 (mode kept by the session).
    std::string exec(int mode, const std::string &line)
    {
        std::vector<std::string> r =
            cfgm.ctl("exec to=sysmd session=2 priv=16 mode=" + std::to_string(mode) + " " + line);
        std::string req = !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
        EXPECT_NE(req, "") << line;
        return cfgm.wait_line("done " + req + " ");
    }
    // "ip address dhcp ztp" once sysmd has the interface's static address: the interface
    // daemon's address message and the line come on two connections, so on a busy machine the
    // line may come first and be refused ("Please set static IP first"). The done line.
    std::string ztp_start()
    {
        std::string done;
        testwait::until([&] {
            std::vector<std::string> m = cfgm.ctl("mark");
            done = exec(16, "ip address dhcp ztp");
            if (m.empty() || done.empty()) return true;
            for (const std::string &l : cfgm.ctl("record " + m[0].substr(m[0].find(' ') + 1)))
                if (l.rfind("reply ", 0) == 0 && l.find("set static IP first") != std::string::npos)
                    return false;
            return true;
        });
        return done;
    }
    std::string log() { return read_file(root / "var/log/ramlog") + sysmd.output(); }
    // Waits until the log holds text count times.
    bool wait_log(const std::string &text, int ms = simtest::kTimeoutMs, int count = 1)
    {
        return testwait::until(
            [&] {
                std::string l = log();
                int n = 0;
                for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
                    n++;
                return n >= count;
            },
            ms, 20);
    }
    int reboots()
    {
        std::istringstream in(read_file(root / "standin.record"));
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind("run name=reboot ", 0) == 0;
        return n;
    }
    // Whether pid is a child of sysmd (running, or ended and not yet reaped) that leads its own
    // process group.
    bool group_leading_child(pid_t pid)
    {
        std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
        std::string s;
        std::getline(st, s);
        size_t close_paren = s.rfind(')');
        if (close_paren == std::string::npos) return false;
        std::istringstream f(s.substr(close_paren + 2));
        char state;
        pid_t ppid, pgrp;
        f >> state >> ppid >> pgrp;
        return ppid == sysmd.pid() && pgrp == pid;
    }
    // The ZTP child: sysmd's child that leads its own process group.
    pid_t ztp_child()
    {
        DIR *d = opendir("/proc");
        pid_t found = 0;
        while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
            pid_t pid = atoi(e->d_name);
            if (pid > 0 && group_leading_child(pid)) found = pid;
        }
        if (d != nullptr) closedir(d);
        return found;
    }
    // ZTP on a configuration of 20 MB, which TFTP takes long enough to fetch for a test to act
    // meanwhile: the child downloading it, 0 when none came.
    pid_t start_long_download()
    {
        {
            std::ofstream big(root / "srv/big.conf", std::ios::binary);
            std::string block(1 << 20, 'x');
            for (int i = 0; i < 20; i++) big << block;
        }
        servers_start("00:00:12:34:03:01:01:01", "big.conf");
        if (!HasFatalFailure()) sysmd_start();
        if (HasFatalFailure()) return 0;
        if (ztp_start().empty() || !wait_log("ZTP start downloading config")) return 0;
        pid_t child = 0;
        testwait::until([&] { return (child = ztp_child()) > 0; });
        return child;
    }
    // Waits until ZTP is over: the DHCP client's show is empty.
    bool ztp_over()
    {
        return testwait::until([&] {
            return simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-client").empty();
        });
    }

    scratch_dir root;
    std::string ip;
    std::vector<pid_t> servers;
    simtest::sim_process dpl, ifmd, cfgm;
    sysmdtest::daemon_process sysmd;
};

TEST_F(SysmdZtp, ConfigurationIsFetchedInstalledAndTheSwitchRebootsOnce)
{
    std::ofstream(root / "srv/sw.conf") << "hostname ztp-switch\n";
    servers_start("00:00:95:81:03:01:01:01", "sw.conf");
    sysmd_start();
    ASSERT_NE(ztp_start(), "") << sysmd.output();
    ASSERT_TRUE(wait_log("ZTP successfully finished")) << log();
    EXPECT_EQ(read_file(root / "mnt/flash/startup.conf"), "hostname ztp-switch\n");
    EXPECT_NE(read_file(root / "udhcpc-env.bound").find("opt125=0000958103010101"),
              std::string::npos);
    EXPECT_NE(log().find("ZTP obtain ip-address"), std::string::npos);
    EXPECT_NE(log().find("ZTP DHCP options check success"), std::string::npos);
    // The 403 of the lease carried the ZTP byte, the ifindex and the address.
    EXPECT_NE(ifmd.wait_line("proto=7 type=403 "), "");
    ASSERT_TRUE(testwait::until([&] { return reboots() > 0; }));
    // The child reboots before it ends: once the daemon reaped it, no second reboot can come.
    EXPECT_TRUE(testwait::until([&] { return ztp_child() == 0; })) << log();
    EXPECT_EQ(reboots(), 1);
    EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "");
}

TEST_F(SysmdZtp, BootromAndFirmwareAreInstalledAfterTheConfiguration)
{
    std::ofstream(root / "srv/sw.conf") << "hostname ztp-switch\n";
    std::ofstream(root / "srv/fw.bix") << "firmware image";
    // A bootrom image with its trailer (CRCs by python3's zlib); a file stands in for the device.
    ASSERT_RUNS({"python3", "-c",
                 "import zlib,struct,sys; d=bytes(range(200)); "
                 "h=b'#-TAIL-#'+struct.pack('>III',0x82810000,zlib.crc32(d),len(d)); "
                 "open(sys.argv[1],'wb').write(d+h+struct.pack('>I',zlib.crc32(h+bytes(4))))",
                 root / "srv/boot.rom"});
    std::ofstream(root / "dev/mtdchar0") << std::string(4096, 'D');
    std::ofstream(root / "sys/rtk_hw_info/bootfile") << "vmlinux.bix\n";
    ASSERT_EQ(simtest::install_standins(root / "bin", {"fwtool"}), 0);
    std::ofstream(root / "standin/stdout.fwtool")
        << "{\"Platform\":\"PLAT-1\",\"OSVersion\":\"1.0.1\"}\n";
    servers_start("00:00:95:81:03:01:01:01", "sw.conf:boot.rom:fw.bix");
    sysmd_start();
    std::string platform = "504c41542d31";  // PLAT-1
    platform.resize(100, '0');
    dpl.ok("reply 683 683 " + platform);
    ASSERT_NE(ztp_start(), "");
    ASSERT_TRUE(wait_log("ZTP successfully finished")) << log();
    for (const char *text : {"ZTP download bootrom success", "Success update bootrom",
                             "ZTP download firmware success", "End copy firmware to flash"})
        EXPECT_NE(log().find(text), std::string::npos) << text;
    std::string rom = read_file(root / "srv/boot.rom");
    EXPECT_EQ(read_file(root / "dev/mtdchar0").substr(0, rom.size()), rom);
    EXPECT_EQ(read_file(root / "sys/rtk_hw_info/bootloader"),
              std::string("lock") + std::string(16, '\0'));
    EXPECT_EQ(read_file(root / "mnt/flash/vmlinux.bix"), "firmware image");
    EXPECT_NE(read_file(root / "standin.record")
                  .find("run name=fwtool argc=3 arg1=-i arg2=- arg3=" + root / "tmp/vmlinux.bix"),
              std::string::npos);
    EXPECT_TRUE(testwait::until([&] { return reboots() > 0; }));
    EXPECT_EQ(reboots(), 1);
}

TEST_F(SysmdZtp, RecognisedServerFailureFallsBackToPlainDhcp)
{
    servers_start("00:00:95:81:03:01:01:01", "missing.conf");
    sysmd_start();
    ASSERT_NE(ztp_start(), "");
    ASSERT_TRUE(wait_log("ZTP download config failed. Stop ZTP")) << log();
    EXPECT_NE(ifmd.wait_line("proto=7 type=405 "), "") << log();
    // Plain DHCP: the client again, its lease logged as a DHCP (not ZTP) address.
    EXPECT_TRUE(wait_log("DHCP obtain ip-address")) << log();
    EXPECT_EQ(reboots(), 0);
    std::string show = simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-client");
    EXPECT_EQ(show.rfind("VLAN Name: vlan1\n", 0), 0u) << show;
}

TEST_F(SysmdZtp, StopDuringADownloadPreventsTheRebootAndShowsAreAnswered)
{
    pid_t child = start_long_download();
    ASSERT_GT(child, 0) << log();
    std::string show = simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-client");
    EXPECT_EQ(show.rfind("VLAN Name: vlan1\nIP Address: 10.9.0.5", 0), 0u) << show;
    ASSERT_NE(exec(4, "ztp stop"), "");
    ASSERT_TRUE(wait_log("ZTP download config failed. Stop ZTP")) << log();
    // Once the daemon reaped the child, nothing of that run can reboot or install any more.
    ASSERT_TRUE(testwait::until([&] { return !group_leading_child(child); })) << log();
    EXPECT_EQ(reboots(), 0);
    EXPECT_NE(access((root / "mnt/flash/startup.conf").c_str(), F_OK), 0);
    EXPECT_EQ(simtest::starvation_reports(root.path(), root / "sysmd.out"), "");
}

TEST_F(SysmdZtp, KilledChildLeavesZtpAbleToStartAgain)
{
    pid_t child = start_long_download();
    ASSERT_GT(child, 0) << log();
    kill(-child, SIGKILL);
    // Reaped without its SIGHUP: ZTP ends (an unknown server: the retry waits), the copy lock
    // is free and a new start is accepted.
    EXPECT_TRUE(ztp_over());
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-client"), "");
    ASSERT_NE(exec(4, "ztp stop"), "");
    std::string done = ztp_start();
    EXPECT_NE(done, "");
    EXPECT_TRUE(wait_log("ZTP start downloading config", simtest::kTimeoutMs, 2)) << log();
    EXPECT_EQ(reboots(), 0);
}

}  // namespace
