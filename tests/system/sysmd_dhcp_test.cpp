// sysmd's DHCP services through the configuration line and the show socket: a pool with its
// mode, the server enabled (dhcpd tested and started by the recording stand-ins), the pool's
// refusals, the relay refused while the server runs, then the relay on once the server is off;
// no callback of the daemon ran long.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

TEST(SysmdDhcp, PoolServerAndRelayOverTheConfigurationLine)
{
    scratch_dir root;
    ASSERT_TRUE(root.ok());
    setenv("OVRA_SYSROOT", root.path().c_str(), 1);
    ASSERT_TRUE(sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon"}));
    ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"dhcpd", "dhcrelay"}), 0);
    ASSERT_EQ(simtest::install_standins(root / "etc/init.d", {"S80dhcp-server"}), 0);
    simtest::sim_process cfgm;
    sysmdtest::daemon_process sysmd;
    ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
    ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();

    auto exec = [&](const std::string &opts, const std::string &line) {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd priv=16 " + opts + " " + line);
        std::string req = !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
        EXPECT_NE(req, "") << line;
        std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + req + " ");
        return reply + "\n" + cfgm.wait_line("done " + req + " ");
    };
    std::string r = exec("session=1 mode=5", "ip dhcp pool lab");
    EXPECT_NE(r.find(" mode=51"), std::string::npos) << r;
    r = exec("session=1 mode=51", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    r = exec("session=1 mode=51", "default-route gw;");
    EXPECT_NE(r.find("text=% Invalid Hostname value"), std::string::npos) << r;
    r = exec("session=1 mode=51", "exit");
    r = exec("session=1 mode=5", "ip dhcp-server enable");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    EXPECT_TRUE(sysmdtest::wait_path(root / "etc/dhcp/dhcpd.conf"));
    EXPECT_NE(read_file(root / "etc/dhcp/dhcpd.conf").find("subnet 10.0.0.0 netmask 255.255.255.0"),
              std::string::npos);
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-server"),
              "Config: Enabled\nStatus: Not running\n");
    r = exec("session=1 mode=5", "ip dhcp relay enable");
    EXPECT_NE(r.find("text=% DHCP relay can not be enabled. Please disable DHCP server first."),
              std::string::npos)
        << r;
    r = exec("session=1 mode=5", "no ip dhcp-server enable");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    r = exec("session=1 mode=5", "ip dhcp relay enable");
    EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
    r = exec("session=1 mode=5", "interface vlan 10");
    EXPECT_NE(r.find(" mode=16"), std::string::npos) << r;
    // Without an interface daemon vlan0.10 is no VLAN interface of the switch.
    r = exec("session=1 mode=16", "ip dhcp relay enable");
    EXPECT_NE(r.find("text=% DHCP relay cannot be enabled / disabled on not L3 interface."),
              std::string::npos)
        << r;
    EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp relay"),
              "DHCP relay service is Enabled.\nDHCP relay servers:\nNone\n"
              "DHCP relay interfaces:\nNone\n");

    // The disable's stop runs in the background: its record comes once it ran.
    std::string record;
    for (int i = 0; i < 300; i++) {
        record = read_file(root / "standin.record");
        if (record.find("run name=S80dhcp-server argc=1 arg1=stop") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(record.find("run name=dhcpd argc=3 arg1=-t arg2=-cf arg3=/var/tmp/.dhcpd.conf"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("run name=S80dhcp-server argc=1 arg1=stop"), std::string::npos) << record;
    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    EXPECT_EQ(read_file(root / "sysmd.out").find("ran "), std::string::npos)
        << read_file(root / "sysmd.out");
    unsetenv("OVRA_SYSROOT");
}

}  // namespace
