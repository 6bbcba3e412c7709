// sysmd's DHCP services through the configuration line and the show socket: a pool with its
// mode, the server enabled (dhcpd tested and started by the recording stand-ins), the pool's
// refusals, the relay refused while the server runs, then the relay on once the server is off;
// no callback of the daemon ran long. A slow or stalled dhcpd configuration test runs while the
// show socket answers, and the commands' replies come after it, in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/sysroot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {
#include "tests/support/standin_record.h"

using simtest::read_file;

// The root with the DHCP server's init script stood in; start() also waits for the show socket.
class SysmdDhcp : public sysmdtest::root_test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(root_test::SetUp());
        ASSERT_TRUE(sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon"}));
        ASSERT_EQ(simtest::install_standins(root / "etc/init.d", {"S80dhcp-server"}), 0);
    }
    void start()
    {
        ASSERT_NO_FATAL_FAILURE(root_test::start());
        ASSERT_TRUE(sysmdtest::wait_path(root / "tmp/.sysm_show")) << sysmd.output();
    }
    // A configuration line sent with the exec options opts: its request id.
    std::string send(const std::string &opts, const std::string &line)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd priv=16 " + opts + " " + line);
        std::string req = !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
        EXPECT_NE(req, "") << line;
        return req;
    }
    // The reply record of request req, then its done record.
    std::string reply_of(const std::string &req)
    {
        std::string reply = cfgm.wait_line("reply conn=1 module=7 name=sysmd " + req + " ");
        return reply + "\n" + cfgm.wait_line("done " + req + " ");
    }
    std::string exec(const std::string &opts, const std::string &line)
    {
        return reply_of(send(opts, line));
    }
};

TEST_F(SysmdDhcp, PoolServerAndRelayOverTheConfigurationLine)
{
    ASSERT_EQ(simtest::install_standins(root / "usr/sbin", {"dhcpd", "dhcrelay"}), 0);
    ASSERT_NO_FATAL_FAILURE(start());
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
    standin::recorded(root.path(), "run name=S80dhcp-server argc=1 arg1=stop");
    std::string record = standin::record(root.path());
    EXPECT_NE(record.find("run name=dhcpd argc=3 arg1=-t arg2=-cf arg3=/var/tmp/.dhcpd.conf"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("run name=S80dhcp-server argc=1 arg1=stop"), std::string::npos) << record;
    sysmdtest::stop_cleanly(sysmd);
    cfgm.stop();
    EXPECT_EQ(read_file(root / "sysmd.out").find("ran "), std::string::npos)
        << read_file(root / "sysmd.out");
}

// dhcpd's test marks standin/testing (begun), sleeps standin/test_delay seconds, waits for the
// test's standin/release, marks standin/tested (ended) and then gives the recording stand-in's
// status (standin/status.dhcpd.-t). The daemon runs it through the background runner: a test that
// takes seconds passes, one that fails refuses the change, and the show socket answers while it
// runs; each reply comes after the test ended.
TEST_F(SysmdDhcp, ASlowConfigurationTestKeepsTheShowSocketAnswering)
{
    ASSERT_EQ(simtest::install_standins(root / "real", {"dhcpd"}), 0);
    ASSERT_EQ(pal_mkdir_p((root / "usr/sbin").c_str(), 0755), 0);
    {
        std::ofstream script(root / "usr/sbin/dhcpd");
        script << "#!/bin/sh\n"
                  "if [ \"$1\" = -t ]; then\n"
                  "  s=\"$OVRA_SYSROOT/standin\"\n"
                  "  : > \"$s/testing\"\n"
                  "  sleep \"$(cat \"$s/test_delay\" 2>/dev/null || echo 0)\"\n"
                  "  i=0\n"
                  "  while [ ! -e \"$s/release\" ] && [ $i -lt 600 ]; do\n"
                  "    sleep 0.05; i=$((i+1))\n"
                  "  done\n"
                  "  : > \"$s/tested\"\n"
                  "fi\n"
                  "exec \"$OVRA_SYSROOT/real/dhcpd\" \"$@\"\n";
    }
    chmod((root / "usr/sbin/dhcpd").c_str(), 0755);
    std::ofstream(root / "standin/release") << "";
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_NE(exec("session=1 mode=5", "ip dhcp pool lab").find(" mode=51"), std::string::npos);
    ASSERT_NE(exec("session=1 mode=51", "network-address 10.0.0.0/24 10.0.0.10 10.0.0.20")
                  .find(" code=0 "),
              std::string::npos);
    exec("session=1 mode=51", "exit");
    ASSERT_NE(exec("session=1 mode=5", "ip dhcp-server enable").find(" code=0 "),
              std::string::npos);

    struct step {
        const char *delay;   // seconds dhcpd's test sleeps before it waits for the release
        const char *status;  // its exit status
        const char *line;
        bool kept;  // the fixed address stays (dhcpd accepted the file)
    };
    const step steps[] = {
        {"2", "0", "ip dhcp-server hardware-address pc1 0011.2233.4455 10.0.0.50", true},
        {"0", "1", "ip dhcp-server hardware-address pc2 0011.2233.4466 10.0.0.60", false},
    };
    for (const step &st : steps) {
        for (const char *mark : {"testing", "tested", "release"})
            unlink((root / ("standin/" + std::string(mark))).c_str());
        std::ofstream(root / "standin/test_delay") << st.delay << "\n";
        std::ofstream(root / "standin/status.dhcpd.-t") << st.status << "\n";
        std::string req = send("session=1 mode=5", st.line);
        std::string next = send("session=1 mode=4", "show ip dhcp pools");
        ASSERT_TRUE(sysmdtest::wait_path(root / "standin/testing")) << st.line;
        // dhcpd's test runs until released: the show is answered meanwhile.
        EXPECT_EQ(simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp-server"),
                  "Config: Enabled\nStatus: Not running\n");
        std::ofstream(root / "standin/release") << "";
        // The reply comes once the test ended, then the next line's (the record is searched
        // forward from the last line found).
        std::string r = reply_of(req);
        EXPECT_EQ(access((root / "standin/tested").c_str(), F_OK), 0)
            << "answered before the test ended: " << r;
        if (st.kept)
            EXPECT_NE(r.find(" code=0 "), std::string::npos) << r;
        else
            EXPECT_NE(r.find("text=Error add hardware-address"), std::string::npos) << r;
        EXPECT_NE(reply_of(next).find(" result=0 "), std::string::npos);
        std::string shown = simtest::show_request(root / "tmp/.sysm_show", "show ip dhcp pools");
        EXPECT_NE(shown.find("pc1 0011.2233.4455 10.0.0.50"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("pc2"), std::string::npos) << shown;
    }
    std::ofstream(root / "standin/status.dhcpd.-t") << "0\n";
    // A pool-mode command whose answer waited keeps the session in the pool's mode.
    std::ofstream(root / "standin/test_delay") << "0.1\n";
    ASSERT_NE(exec("session=1 mode=5", "ip dhcp pool lab").find(" mode=51"), std::string::npos);
    std::string dns = exec("session=1 mode=51", "dns-server 10.0.0.2");
    EXPECT_NE(dns.find(" code=0 mode=51 "), std::string::npos) << dns;
    std::string conf = read_file(root / "etc/dhcp/dhcpd.conf");
    EXPECT_NE(conf.find("option domain-name-servers 10.0.0.2;"), std::string::npos) << conf;
    EXPECT_NE(conf.find("host pc1 {"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("host pc2 {"), std::string::npos) << conf;
    EXPECT_EQ(simtest::starvation_lines(sysmd.output()), "");
}

}  // namespace
