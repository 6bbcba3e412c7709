// What both daemons print replays to itself: the running configurations of a switch (sysmd and
// mcdbd beside it), replayed as the configuration daemon replays the saved one at boot (session
// 0, no operator shell, then the end of the configuration) into fresh daemons, print the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/sysmd_helper.h"

namespace {

using sysmdtest::switch_sysmd;

// The switch: VLANs 10, 20 and 30 with their interfaces (10 with an address), two ports.
const char kTopology[] =
    "bridge 0\n"
    "vlan 0 1,10,20,30\n"
    "port ge1 ifindex=5001 bridge=0 vlans=1,10\n"
    "port ge2 ifindex=5002 bridge=0 vlans=1,10,20,30\n"
    "address vlan0.10 10.0.10.1/24\n";

// One line an operator types into a daemon, and the text its refusal carries ("": accepted).
struct step {
    std::string to;  // "sysmd" or "mcdbd"
    int mode;
    std::string line, refusal;
};

// The reply record of one line in its daemon's operator session (1 for sysmd, 2 for mcdbd).
std::string say(switch_sysmd &sw, const step &s, uint32_t session = 0)
{
    if (session == 0) session = s.to == "mcdbd" ? 2 : 1;
    std::vector<std::string> r =
        sw.cfgm.ctl("exec to=" + s.to + " session=" + std::to_string(session) +
                    " priv=16 mode=" + std::to_string(s.mode) + " " + s.line);
    if (r.empty() || r[0].rfind("req=", 0) != 0) return "";
    return sw.cfgm.wait_line("name=" + s.to + " " + r[0] + " session=");
}

// Once both daemons know the switch's interfaces: sysmd takes each VLAN interface for a routed
// one (the relay's "no" form answers with the feature's own refusal, no longer with the one for
// other interfaces; nothing changes), mcdbd lists every VLAN and port.
bool interfaces_known(switch_sysmd &sw)
{
    for (const char *vlan : {"10", "20", "30"}) {
        bool routed = testwait::until([&] {
            say(sw, {"sysmd", 5, std::string("interface vlan ") + vlan, ""}, 9);
            return say(sw, {"sysmd", 16, "no ip dhcp relay enable", ""}, 9)
                       .find("DHCP relay feature is already disabled.") != std::string::npos;
        });
        if (!routed) return false;
    }
    return testwait::until([&] {
        std::string d = simtest::show_request(sw.root / "tmp/.mcdb_show", "show mcdbd details");
        for (const char *want :
             {"[VID:10][IFP:vlan0.10]", "[VID:30][IFP:vlan0.30]", "[IF: ge1]", "[IF: ge2]"})
            if (d.find(want) == std::string::npos) return false;
        return true;
    });
}

// The printed configuration as a saved one holds it: without the show's heading.
std::string saved(const std::string &running)
{
    const std::string heading = "\nCurrent configuration:\n";
    return running.rfind(heading, 0) == 0 ? running.substr(heading.size()) : running;
}

TEST(SysmdConfigRoundTrip, PrintedTextReplaysToTheSameText)
{
    const std::string zone = "Zone_" + std::string(94, 'x');  // the 99 characters kept
    struct setup {
        const char *what;
        std::vector<step> steps;
        std::vector<std::string> sysmd_lines, mcdbd_lines;  // each in the printout
    } const setups[] = {
        {"the relay on VLAN interfaces, SNMP off, the host settings",
         {
             {"sysmd", 5, "access-list 200 remark mgmt hosts", ""},
             {"sysmd", 5, "access-list 200 permit 10.0.0.0 0.0.0.255", ""},
             {"sysmd", 5, "access-list 200 deny any", ""},
             {"sysmd", 5, "access-list 201 permit host 192.168.1.1", ""},
             {"sysmd", 5, "no feature telnet", ""},
             {"sysmd", 5, "telnet server port 4000", ""},
             {"sysmd", 5, "username bob role network-user password Secr3t", ""},
             {"sysmd", 5, "ip dhcp relay enable", ""},
             {"sysmd", 5, "ip dhcp relay address 10.0.0.5", ""},
             {"sysmd", 5, "interface vlan 20", ""},
             {"sysmd", 16, "ip dhcp relay enable", ""},
             {"sysmd", 5, "interface vlan 10", ""},
             {"sysmd", 16, "ip dhcp relay enable", ""},
             {"sysmd", 5, "no snmp-server enable snmp", ""},
             {"sysmd", 5, "logging level sysm 6", ""},
             {"sysmd", 5, "aaa authentication login remote local none", ""},
             {"sysmd", 5, "clock timezone " + zone + " add 5 30", ""},
             // A name the record cannot keep whole is refused, not cut.
             {"sysmd", 5, "clock timezone " + std::string(100, 'Z') + " add 1",
              "% Error: time zone name is too long. Max size allowed is 99"},
             {"mcdbd", 5, "logging level mcdb 2", ""},
             {"mcdbd", 5, "interface ge1", ""},
             {"mcdbd", 16, "description uplink port", ""},
             {"mcdbd", 16, "igmp snooping limit group 100", ""},
             {"mcdbd", 5, "interface vlan 10", ""},
             {"mcdbd", 16, "igmp snooping", ""},
             {"mcdbd", 16, "description snooped clients", ""},
             {"mcdbd", 5, "interface vlan 20", ""},
             {"mcdbd", 16, "description plain vlan", ""},
         },
         {"clock timezone " + zone + " add 5 30\n", "logging level sysm 6 \n",
          "access-list 200 10 permit 10.0.0.0 0.0.0.255\n",
          "telnet server port 4000\nno feature telnet\n",
          "aaa authentication login remote local none\n", "no snmp-server enable snmp\n",
          "ip dhcp relay enable\nip dhcp relay address 10.0.0.5\n!\n"
          "interface vlan0.20\n ip dhcp relay enable\ninterface vlan0.10\n ip dhcp relay "
          "enable\n!\n",
          "username bob role network-user password encrypted $6$"},
         {"logging level mcdb 2 \n",
          "interface vlan0.10\n description snooped clients\n igmp snooping\n",
          "interface ge1\n description uplink port\n igmp snooping limit group 100\n",
          "interface vlan0.20\n description plain vlan\n!\n"}},
        {"the shared-VLAN relay",
         {
             {"sysmd", 5, "ip dhcp relay share-vlan enable", ""},
             {"sysmd", 5, "ip dhcp relay share-vlan relay-unicast", ""},
             {"sysmd", 5, "ip dhcp relay broadcast suppress", ""},
             {"sysmd", 5, "interface vlan 30", ""},
             {"sysmd", 16, "ip dhcp relay share-vlan customer-interface", ""},
             {"sysmd", 5, "interface vlan 10", ""},
             {"sysmd", 16, "ip dhcp relay share-vlan uplink-interface", ""},
             {"sysmd", 16, "ip dhcp relay share-vlan address 10.0.10.9", ""},
             {"sysmd", 16, "ip dhcp relay share-vlan address 10.0.10.2", ""},
             {"sysmd", 5, "interface vlan 20", ""},
             {"sysmd", 16, "ip dhcp relay share-vlan customer-interface", ""},
         },
         {"ip dhcp relay share-vlan enable\nip dhcp relay share-vlan relay-unicast\n"
          "ip dhcp relay broadcast suppress\n"
          "interface vlan0.10\n ip dhcp relay share-vlan uplink-interface\n"
          " ip dhcp relay share-vlan address 10.0.10.2\n ip dhcp relay share-vlan address "
          "10.0.10.9\n"
          "interface vlan0.20\n ip dhcp relay share-vlan customer-interface\n"
          "interface vlan0.30\n ip dhcp relay share-vlan customer-interface\n!\n"},
         {}},
    };
    for (const setup &c : setups) {
        SCOPED_TRACE(c.what);
        std::string first_sysmd, first_mcdbd;
        {
            switch_sysmd a;
            ASSERT_TRUE(a.start(kTopology)) << a.sysmd.output();
            ASSERT_TRUE(interfaces_known(a));
            for (const step &s : c.steps) {
                std::string reply = say(a, s);
                if (s.refusal.empty())
                    EXPECT_NE(reply.find(" code=0 "), std::string::npos) << reply;
                else
                    EXPECT_NE(reply.find(" text=" + s.refusal), std::string::npos) << reply;
            }
            first_sysmd = a.running();
            first_mcdbd = a.running("mcdbd");
        }
        for (const std::string &line : c.sysmd_lines)
            EXPECT_NE(first_sysmd.find(line), std::string::npos) << line << "\n" << first_sysmd;
        for (const std::string &line : c.mcdbd_lines)
            EXPECT_NE(first_mcdbd.find(line), std::string::npos) << line << "\n" << first_mcdbd;

        switch_sysmd b;
        ASSERT_TRUE(b.start(kTopology)) << b.sysmd.output();
        ASSERT_TRUE(interfaces_known(b));
        std::string done = b.replay(saved(first_sysmd));
        EXPECT_NE(done.find(" failed=0 "), std::string::npos) << done << "\n" << first_sysmd;
        done = b.replay(saved(first_mcdbd), "mcdbd");
        EXPECT_NE(done.find(" failed=0 "), std::string::npos) << done << "\n" << first_mcdbd;
        b.cfgm.ok("config-done");
        // A line answered after it: each daemon has had the end of the configuration.
        for (const char *to : {"sysmd", "mcdbd"}) say(b, {to, 5, "interface vlan 10", ""}, 9);
        EXPECT_EQ(b.running(), first_sysmd);
        EXPECT_EQ(b.running("mcdbd"), first_mcdbd);
    }
}

// A command whose answer comes after its programs ran and that prints nothing replies with its
// own line, as a command answered at once does.
TEST(SysmdDeferredReplies, CarryTheLineLikeADirectReply)
{
    switch_sysmd a;
    ASSERT_TRUE(a.start()) << a.sysmd.output();
    std::ofstream(a.root / "etc/ssh/sshd_config") << "Port 22\nMaxAuthTries 4\n";
    for (const char *line :
         {"ssh login-attempts 2", "telnet server port 4000", "no feature telnet",
          "no telnet server port", "telnet server port 4001", "ssh server port 2222",
          "no ssh server port", "username bob role network-user password Secr3t", "username carl",
          "ssh key rsa", "no username carl"}) {
        std::vector<std::string> r =
            a.cfgm.ctl(std::string("exec to=sysmd session=0 priv=16 mode=5 ") + line);
        ASSERT_FALSE(r.empty()) << line;
        std::string reply = a.cfgm.wait_line("reply conn=1 module=7 name=sysmd " + r[0] + " ");
        EXPECT_NE(reply.find(" result=0 "), std::string::npos) << reply;
        const std::string tail = std::string(" text=") + line;
        EXPECT_EQ(reply.size() >= tail.size() ? reply.substr(reply.size() - tail.size()) : reply,
                  tail)
            << reply;
    }
}

}  // namespace
