// RADIUS checks end to end: the simulated interface daemon sends IGMP, MAC-authentication and
// 802.1X requests to the built sysmd, which runs the radiusclient stand-in (pyrad) against a real
// freeradius in a network namespace of its own, reached through a veth whose switch end is
// vlan0.20 (10.0.0.1, the management address the requests carry as NAS-IP-Address). The answers
// are read from the simulator's record as the bytes of their layouts; bursts check the limit of
// 128 running checks and that every check gives its count back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/agentx_netns.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::read_file;

constexpr const char *kRig = OVRA_SOURCE_DIR "/tests/support/radius_rig.sh";
constexpr const char *kRadiusclient = OVRA_SOURCE_DIR "/tools/sim/radiusclient/radiusclient";
constexpr const char *kMac = "00:1a:2b:3c:4d:5e";
constexpr const char *kMacHex = "001a2b3c4d5e";

// The server's users: the IGMP host (name: the MAC's digits, password: the group), the 802.1X
// user with its VLAN, and a name that a shell would change. Each login must come from the
// switch's management address.
constexpr const char *kUsers =
    R"(001A2B3C4D5E Cleartext-Password := "225.1.1.1", NAS-IP-Address == 10.0.0.1

dot1xuser Cleartext-Password := "dot1xpass", NAS-IP-Address == 10.0.0.1
	Tunnel-Type = VLAN,
	Tunnel-Medium-Type = IEEE-802,
	Tunnel-Private-Group-Id = "100"

"a;$(x)'" Auth-Type := Accept, NAS-IP-Address == 10.0.0.1
)";

std::string hex_of(const std::string &bytes)
{
    std::string s;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

// An 802.1X answer's fields (VLAN u16, assigned u16, ifindex u32, result u32, MAC, TLVs 2, 3).
struct dot1x_answer {
    uint16_t vid = 0, assigned = 0;
    uint32_t ifindex = 0, result = 0;
    std::string mac, eap, state;  // MAC and EAP as bytes
    bool ok = false;
};

dot1x_answer parse_dot1x(const std::string &body)
{
    dot1x_answer a;
    if (body.size() < 18) return a;
    auto u = [&](size_t at, size_t n) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; i++) v = v << 8 | uint8_t(body[at + i]);
        return v;
    };
    a.vid = uint16_t(u(0, 2));
    a.assigned = uint16_t(u(2, 2));
    a.ifindex = u(4, 4);
    a.result = u(8, 4);
    a.mac = body.substr(12, 6);
    for (size_t at = 18; at + 4 <= body.size();) {
        uint16_t type = uint16_t(u(at, 2)), len = uint16_t(u(at + 2, 2));
        if (len < 4 || at + len > body.size()) return a;
        (type == 2 ? a.eap : a.state) = body.substr(at + 4, len - 4u);
        at += len;
    }
    a.ok = true;
    return a;
}

// The "body=" bytes of a record line.
std::string body_of(const std::string &line)
{
    size_t at = line.find(" body=");
    if (at == std::string::npos) return "";
    std::string hex = line.substr(at + 6);
    hex = hex.substr(0, hex.find(' '));
    return simtest::unhex(hex);
}

// A MAC of the bursts: 02:00:00:00:HH:LL for n.
std::string burst_mac(int n)
{
    char m[18];
    snprintf(m, sizeof m, "02:00:00:00:%02x:%02x", n >> 8 & 0xff, n & 0xff);
    return m;
}

class SysmdRadiusChecks : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *p : {"freeradius", "ip", "python3"}) NEED_PROGRAM(p);
        ENTER_PRIVATE_NETNS();
        ASSERT_TRUE(root.ok() && scratch.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_TRUE(sysmdtest::prepare_ntp_root(root.path(), {"pidof", "start-stop-daemon"}));
        for (const char *d : {"sys/rtk_hw_info"})
            ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
        std::ofstream(root / "sys/rtk_hw_info/cpu_mac") << "00:AA:BB:CC:DD:EE\n";
        // radiusclient is the pyrad stand-in, found first on sysmd's PATH inside the root. It runs
        // at the daemons' own priority: niced, a check got almost no CPU on a machine busy with
        // other work and ended long after every deadline. The daemons beside it do not need it
        // niced: their slow-callback report leaves out the time they waited for a CPU.
        std::ofstream(root / "bin/radiusclient")
            << "#!/bin/sh\nexec " << kRadiusclient << " \"$@\"\n";
        ASSERT_EQ(chmod((root / "bin/radiusclient").c_str(), 0755), 0);
        rig_start();
        ASSERT_TRUE(sysmdtest::wait_path(scratch / "rig.ready"))
            << read_file(scratch / "freeradius.log") << read_file(scratch / "rig.out");

        ASSERT_TRUE(ifmd.start(OVRA_BINARY_DIR "/tools/sim_ifmd", {"--root", root.path()},
                               root / "tmp/.sim_ifmd_ctl"));
        ASSERT_TRUE(sysmdtest::start_with_standins(root.path(), sysmd, &cfgm)) << sysmd.output();
        std::string hello = ifmd.wait_line("proto=7 type=0 ");
        ASSERT_NE(hello, "") << sysmd.output();
        conn = hello.substr(0, hello.find(" type=0 "));  // "msg conn=N proto=7"
    }

    void TearDown() override
    {
        if (sysmd.pid() > 0) sysmdtest::stop_cleanly(sysmd);
        cfgm.stop();
        ifmd.stop();
        if (rig > 0) {
            std::ofstream(scratch / "rig.stop") << "";
            int status = 0;
            waitpid(rig, &status, 0);
        }
        unsetenv("OVRA_SYSROOT");
    }

    // freeradius behind the veth vlan0.20, kept until rig.stop appears.
    void rig_start()
    {
        std::ofstream(scratch / "users") << kUsers;
        const std::string hold = "touch '" + scratch / "rig.ready" + "'; while [ ! -e '" +
                                 scratch / "rig.stop" + "' ]; do sleep 0.1; done";
        rig = fork();
        if (rig == 0) {
            int fd = open((scratch / "rig.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("RADIUS_RIG_LINK", "vlan0.20", 1);
            unsetenv("OVRA_SYSROOT");
            execl("/bin/sh", "sh", kRig, scratch.path().c_str(), "abc", (scratch / "users").c_str(),
                  "--", "/bin/sh", "-c", hold.c_str(), nullptr);
            _exit(127);
        }
    }

    // A configuration line in session 2 of mode 5: the reply's code.
    std::string config(const std::string &line)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=sysmd session=2 priv=16 mode=5 " + line);
        std::string req = !r.empty() && r[0].rfind("req=", 0) == 0 ? r[0] : "";
        EXPECT_NE(req, "") << line;
        return cfgm.wait_line("reply conn=1 module=7 name=sysmd " + req + " ");
    }
    void configure(const std::vector<std::string> &lines)
    {
        for (const std::string &l : lines) {
            std::string r = config(l);
            EXPECT_NE(r.find(" code=0 "), std::string::npos) << l << "\n" << r;
        }
    }

    // Sends a request through the simulator ("ok" expected) and returns the body of the next
    // answer of type that sysmd wrote.
    std::string ask(const std::string &request, int type)
    {
        ifmd.ok(request + " to=sysmd");
        std::string line = ifmd.wait_line(conn + " type=" + std::to_string(type) + " ");
        EXPECT_NE(line, "") << request << "\n" << sysmd.output();
        return body_of(line);
    }

    // The bodies of the 401 answers sysmd wrote since record line from, by calling MAC, in
    // order; waits (up to ms) until there are count of them.
    std::vector<dot1x_answer> dot1x_answers(uint64_t from, size_t count, int ms)
    {
        std::vector<dot1x_answer> out;
        testwait::until(
            [&] {
                out.clear();
                std::vector<std::string> lines = ifmd.ctl("record " + std::to_string(from));
                for (const std::string &l : lines)
                    if (l.rfind(conn + " type=401 ", 0) == 0)
                        out.push_back(parse_dot1x(body_of(l)));
                return out.size() >= count;
            },
            ms, 100);
        return out;
    }
    // The record's next line number.
    uint64_t record_end()
    {
        std::string last = ifmd.ctl("record 999999999").back();
        return std::stoull(last.substr(3));
    }

    std::string log() { return read_file(root / "var/log/ramlog") + sysmd.output(); }

    scratch_dir root, scratch;
    pid_t rig = -1;
    simtest::sim_process ifmd, cfgm;
    sysmdtest::daemon_process sysmd;
    std::string conn;
};

TEST_F(SysmdRadiusChecks, IgmpDot1xAndMabAgainstFreeradius)
{
    configure({"radius-server host 10.0.0.5 key 0 abc timeout 2",
               "aaa authentication igmp group radius",
               "aaa authentication dot1x group radius none"});

    // IGMP: the host's MAC and the group as name and password; accepted for 225.1.1.1, refused
    // for another group. Operation 1, ifindex, MAC, group, result, VLAN.
    struct {
        const char *group, *group_hex, *result;
    } igmp[] = {{"225.1.1.1", "e1010101", "01"}, {"225.1.1.2", "e1010102", "00"}};
    for (const auto &c : igmp) {
        SCOPED_TRACE(c.group);
        std::string body =
            ask(std::string("igmp-access 5001 ") + kMac + " " + c.group + " 20", 392);
        EXPECT_EQ(hex_of(body),
                  std::string("00000001") + "00001389" + kMacHex + c.group_hex + c.result + "0014");
    }

    // 802.1X, EAP-MD5 as a new supplicant runs it: its Identity gets a challenge (result 4)
    // carrying the server's EAP-Request and State.
    const std::string identity = std::string("\x02\x01\x00\x0e\x01", 5) + "dot1xuser";
    dot1x_answer a = parse_dot1x(ask(std::string("dot1x-auth ") + kMac +
                                         " h1=20 w1=5003 tlv1=dot1xuser tlv2=" + hex_of(identity),
                                     401));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 4u);
    EXPECT_EQ(a.vid, 20);
    EXPECT_EQ(a.ifindex, 5003u);
    EXPECT_EQ(hex_of(a.mac), kMacHex);
    // EAP-Request (1), MD5-Challenge (4) with a 16-byte value; Length as long as the packet.
    ASSERT_GE(a.eap.size(), 22u) << hex_of(a.eap);
    EXPECT_EQ(uint8_t(a.eap[0]), 1);
    EXPECT_EQ(size_t(uint8_t(a.eap[2]) << 8 | uint8_t(a.eap[3])), a.eap.size());
    EXPECT_EQ(uint8_t(a.eap[4]), 4);
    EXPECT_EQ(uint8_t(a.eap[5]), 16);
    EXPECT_FALSE(a.state.empty());

    // The answer: MD5 over the request's id, the password and the challenge, with the State
    // handed back; its name field fills the packet to 300 bytes, which go as two EAP-Message
    // arguments (506 and 94 digits) that the server must join. Accepted, with the server's VLAN
    // 100 and its EAP-Success.
    const uint8_t id = uint8_t(a.eap[1]);
    std::string digest_in = std::string(1, char(id)) + "dot1xpass" + a.eap.substr(6, 16);
    unsigned char md5[16];
    unsigned int md5_len = 0;
    ASSERT_EQ(EVP_Digest(digest_in.data(), digest_in.size(), md5, &md5_len, EVP_md5(), nullptr), 1);
    std::string response = std::string("\x02", 1) + char(id) + std::string("\x01\x2c\x04\x10", 4) +
                           std::string(reinterpret_cast<char *>(md5), 16) + std::string(278, 'x');
    a = parse_dot1x(ask(std::string("dot1x-auth ") + kMac + " h1=20 w1=5003 tlv1=dot1xuser tlv2=" +
                            hex_of(response) + " tlv3=" + a.state,
                        401));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.assigned, 100);
    EXPECT_EQ(hex_of(a.eap), "03" + hex_of(std::string(1, char(id))) + "0004");

    // A user name a shell would change reaches the server as it is: its entry accepts it, and
    // the server logs the name it got.
    a = parse_dot1x(ask(std::string("dot1x-auth ") + kMac + " h1=20 w1=5003 tlv1=a;$(x)'", 401));
    EXPECT_EQ(a.result, 1u);
    EXPECT_NE(read_file(scratch / "freeradius.log").find("Login OK: [a;$(x)']"), std::string::npos)
        << read_file(scratch / "freeradius.log");

    // No command puts RADIUS in the MAB list: a MAC-authentication request is refused at once,
    // asking no server. ifindex, MAC, VLAN, assigned VLAN, result 0, four zeros.
    auto logins = [&] {
        std::string l = read_file(scratch / "freeradius.log");
        size_t n = 0;
        for (size_t at = l.find("Auth: ("); at != std::string::npos; at = l.find("Auth: (", at + 1))
            n++;
        return n;
    };
    size_t before = logins();
    std::string mab = ask(std::string("mac-auth 5002 ") + kMac + " h1=30 bytes=0002002d00", 398);
    EXPECT_EQ(hex_of(mab), std::string("0000138a") + kMacHex + "001e" + "0000" + "00" + "00000000");
    EXPECT_EQ(logins(), before);
    EXPECT_EQ(before, 4u) << "the four checks above that ended in an accept or a reject";
}

// Bursts: 200 checks against an unreachable server (answered 2, "no answer", or 3 while 128 run),
// then 129 against a server that drops every request (a wrong key): with the count back at 0 the
// first 128 run, and the last is answered 3 at once with the warning, before any of them ends.
TEST_F(SysmdRadiusChecks, BurstsKeepTheLimitAndGiveEveryCountBack)
{
    configure({"radius-server host 192.0.2.9 key 0 abc timeout 1",
               "aaa authentication dot1x group radius none"});
    uint64_t from = record_end();
    for (int i = 0; i < 200; i++)
        ifmd.ok("dot1x-auth " + burst_mac(i) + " h1=20 w1=5003 tlv1=u" + std::to_string(i) +
                " to=sysmd");
    std::vector<dot1x_answer> answers = dot1x_answers(from, 200, 2 * simtest::kTimeoutMs);
    ASSERT_EQ(answers.size(), 200u) << sysmd.output();
    std::map<uint32_t, int> results;
    for (const dot1x_answer &a : answers) results[a.result]++;
    EXPECT_GE(results[2], 128) << "at least the first 128 ran";
    EXPECT_EQ(results[2] + results[3], 200);

    // The unreachable server fails at once; the second gets every request and drops it. Its two
    // tries of 3 s are what the 129th request has to arrive in while the 128 run (it comes in a
    // fraction of a second, also on a busy machine): the test's margin, kept wide.
    configure({"radius-server host 10.0.0.5 key 0 wrong timeout 3"});
    from = record_end();
    for (int i = 0; i < 129; i++)
        ifmd.ok("dot1x-auth " + burst_mac(1000 + i) + " h1=20 w1=5003 tlv1=u" + std::to_string(i) +
                " to=sysmd");
    answers = dot1x_answers(from, 1, simtest::kTimeoutMs);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(hex_of(answers[0].mac), "020000000468") << "the first answer is the 129th request's";
    EXPECT_EQ(answers[0].result, 3u);
    EXPECT_NE(log().find("Warning. Maximum number of Radius connections reached (128)."),
              std::string::npos);
    answers = dot1x_answers(from, 129, 2 * simtest::kTimeoutMs);
    ASSERT_EQ(answers.size(), 129u);
    for (size_t i = 1; i < answers.size(); i++) EXPECT_EQ(answers[i].result, 2u) << i;
    EXPECT_NE(read_file(scratch / "freeradius.log").find("Shared secret is incorrect"),
              std::string::npos)
        << "the server got the requests and dropped them";

    // All ended: one more check runs again, against the unreachable server alone (it fails at
    // once, where the dropping one would be waited out).
    configure({"no radius-server host 10.0.0.5"});
    from = record_end();
    ifmd.ok("dot1x-auth " + burst_mac(2000) + " h1=20 w1=5003 tlv1=last to=sysmd");
    answers = dot1x_answers(from, 1, simtest::kTimeoutMs);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result, 2u);
}

}  // namespace
