// The built mcdbd answering the IGMP snooping and layer-2 commands on a small topology: the
// replies of refused lines through the simulated configuration daemon, the running
// configuration replayed into a fresh mcdbd, and on the simulated switch an operator enabling
// snooping and a report injected on a port.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

// The simulated switch's topology: bridge 0 with VLANs 1, 10 and 20.
const char kTopology[] =
    "bridge 0\n"
    "vlan 0 1,10,20\n"
    "port ge1 ifindex=5001 bridge=0 vlans=1,10\n"
    "port ge2 ifindex=5002 bridge=0 vlans=1,10,20\n"
    "port ge3 ifindex=5003 bridge=0 vlans=20\n"
    "port ge4 ifindex=5004 bridge=0 vlans=1\n";

// v2 report for 239.1.1.1 from 10.0.0.2: IP header with Router Alert, then IGMP.
const char kReport[] = "46c00020000040000102ea130a000002ef010101940400001600f9fcef010101";

using mcdbdtest::escaped;

class McdbdSnooping : public mcdbdtest::root_test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(root_test::SetUp());
        std::ofstream(root / "topology") << kTopology;
        start_peers();
        start_mcdbd();
    }
    void TearDown() override
    {
        stop_mcdbd();
        if (HasFailure()) std::cerr << mcdbd.output();
        root_test::TearDown();
    }

    void start_peers()
    {
        ASSERT_NO_FATAL_FAILURE(mcdbdtest::start_siblings(root, ifmd, dpl, mrib, cfgm, true));
    }
    void stop_peers()
    {
        for (simtest::sim_process *sim : {&ifmd, &dpl, &mrib, &cfgm}) sim->stop();
        conn_ = 0;
    }

    // Starts mcdbd and waits for the whole topology, the VLAN interfaces' records in snooping
    // mode included.
    void start_mcdbd()
    {
        conn_++;
        ASSERT_TRUE(mcdbd.start({}, root / ("mcdbd" + std::to_string(conn_) + ".out")));
        ASSERT_NE(cfgm.wait_line("greeting conn=" + std::to_string(conn_) + " module=46"), "");
        testwait::until([&] { return topology_known(); });
        ASSERT_TRUE(topology_known())
            << show("show mcdbd details") << show("show igmp snooping interface vlan 10");
    }
    bool topology_known()
    {
        std::string d = show("show mcdbd details");
        for (const char *want : {"[VID:10][IFP:vlan0.10]", "[VID:20][IFP:vlan0.20]", "[IF: ge1]",
                                 "[IF: ge2]", "[IF: ge3]", "[IF: ge4]"})
            if (d.find(want) == std::string::npos) return false;
        return show("show igmp snooping interface vlan 10").find("\nInterface vlan0.10 (Index") !=
               std::string::npos;
    }
    void stop_mcdbd()
    {
        if (mcdbd.pid() <= 0) return;
        kill(mcdbd.pid(), SIGINT);
        int status = mcdbd.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // The reply text of one line of a shell session, as the record shows it.
    std::string line(uint32_t session, int mode, const std::string &text, int priv = 15)
    {
        std::vector<std::string> r = cfgm.ctl("exec to=mcdbd session=" + std::to_string(session) +
                                              " mode=" + std::to_string(mode) +
                                              " priv=" + std::to_string(priv) + " " + text);
        if (r.size() != 2 || r[1] != "ok") return "exec failed";
        std::string rec = cfgm.wait_line("reply conn=" + std::to_string(conn_) +
                                         " module=46 name=mcdbd " + r[0] + " ");
        size_t at = rec.find(" text=");
        return at == std::string::npos ? "no reply" : rec.substr(at + 6);
    }

    // The running configuration from the access lists up to "end".
    std::string blocks()
    {
        std::string run = show("show running-config");
        size_t from = run.find("access-list ");
        size_t to = run.rfind("end");
        if (from == std::string::npos || to == std::string::npos || to < from) return run;
        return run.substr(from, to - from);
    }

    simtest::sim_process ifmd, dpl, mrib, cfgm;
    mcdbdtest::daemon_process mcdbd;
    int conn_ = 0;
};

TEST_F(McdbdSnooping, RepliesOfTheCommands)
{
    const std::string d80(80, 'd');
    const struct {
        uint32_t session;
        int mode;
        std::string text, reply;  // reply "": the line echoed (success)
        int priv;
    } steps[] = {
        {1, 5, "interface vlan 10", "", 15},
        {1, 16, "igmp snooping", "", 15},
        {1, 16, "igmp snooping", "% IGMP Snooping is already enabled on VLAN Interface\n", 15},
        {1, 16, "igmp snooping report source-address 239.1.1.1",
         "% Error. Pass non multicast address\n", 15},
        {1, 16, "igmp snooping drop report", "% Command can be associated only with L2 interface\n",
         15},
        {1, 16, "igmp snooping limit group 0", "% No such command\n", 15},
        {1, 16, "igmp snooping static-group 239.1.1.1 interface ge1", "", 15},
        // "vlan10" as an interface name selects the same VLAN interface.
        {2, 5, "interface vlan10", "", 15},
        {2, 16, "igmp snooping fast-leave", "", 15},
        {3, 5, "interface ge1", "", 15},
        {3, 16, "igmp snooping", "% Command is not valid on this Interface type\n", 15},
        {3, 16, "igmp snooping limit group 100", "", 15},
        {3, 16, "description " + d80, "", 16},
        {3, 16, "description " + d80 + "x", "% Error: name is too long. Max size allowed is 80\n",
         16},
        {4, 5, "igmp snooping cos 8", "% No such command\n", 15},
        {4, 5, "igmp snooping cos 3", "", 15},
        {4, 5, "igmp snooping authentication timeout 29", "% No such command\n", 15},
        {4, 4, "clear igmp snooping interface vlan 99",
         "% Interface not exist or is part of the aggregation\n", 16},
        {4, 4, "clear igmp snooping group 239.1.1.1 vlan 10", "", 16},
    };
    for (const auto &s : steps)
        EXPECT_EQ(line(s.session, s.mode, s.text, s.priv),
                  escaped(s.reply.empty() ? s.text : s.reply))
            << s.text;
    std::string run = show("show running-config");
    EXPECT_NE(run.find("igmp snooping cos 3\n"), std::string::npos) << run;
    EXPECT_NE(run.find("interface vlan0.10\n igmp snooping\n igmp snooping fast-leave\n"
                       " igmp snooping static-group 239.1.1.1 interface ge1\n"),
              std::string::npos)
        << run;
    EXPECT_NE(run.find("interface ge1\n description " + d80 + "\n igmp snooping limit group 100\n"),
              std::string::npos)
        << run;

    // "no vlan" waits until no other session is in interface configuration.
    EXPECT_EQ(line(5, 67, "no vlan 10 bridge 2"),
              escaped("%Error. Command is prohibited when other users are in interface "
                      "configuration mode\n"));
    for (uint32_t session : {1u, 2u, 3u}) EXPECT_EQ(line(session, 16, "end"), "end");
    // The stored configuration of VLAN 10 under bridge 2 is not bridge 0's; "no vlan 10-12"
    // removes bridge 0's.
    EXPECT_EQ(line(5, 67, "no vlan 10 bridge 2"), "no vlan 10 bridge 2");
    EXPECT_NE(show("show running-config").find("interface vlan0.10\n"), std::string::npos);
    EXPECT_EQ(line(5, 5, "no vlan 10-12"), "no vlan 10-12");
    EXPECT_EQ(show("show running-config").find("interface vlan0.10\n"), std::string::npos);
    // The model dump ends with the state of the data-plane link.
    std::string details = show("show mcdbd details");
    EXPECT_NE(details.find("  DATA-PLANE LINK:\n   [event][Up:yes][Lost:no][Queued:0]\n"
                           "   [command][Up:yes][Lost:no][Queued:0]\n"),
              std::string::npos)
        << details;
    EXPECT_EQ(line(5, 5, "vlan 5-7"), "vlan 5-7");
    EXPECT_EQ(line(5, 196, "vlan 8"), "vlan 8");
    EXPECT_EQ(line(5, 196, "exit"), "exit");
}

TEST_F(McdbdSnooping, RunningConfigurationReplaysIntoAFreshDaemon)
{
    const char *lines[][2] = {
        {"5", "access-list 6000 permit ip any 239.1.1.0/24"},
        {"5", "access-list 6000 5 deny ip any host 239.1.1.9"},
        {"5", "no igmp snooping report-suppression"},
        {"5", "interface vlan 10"},
        {"16", "igmp snooping"},
        {"16", "igmp snooping fast-leave"},
        {"16", "igmp snooping mrouter interface ge2"},
        {"16", "igmp snooping querier"},
        {"16", "igmp snooping static-group 239.1.1.1 interface ge1"},
        {"16", "igmp snooping static-group 239.1.1.1 source 10.0.0.1 interface ge1"},
        {"16", "igmp snooping static-group 239.2.2.2 interface ge2"},
        {"5", "interface ge1"},
        {"16", "igmp snooping drop query"},
        {"16", "igmp snooping limit group 100"},
        {"16", "ip multicast destination-control access-group 6000"},
    };
    for (const auto &l : lines) EXPECT_EQ(line(1, std::stoi(l[0]), l[1]), l[1]);
    std::string before = blocks();
    ASSERT_NE(before.find("interface vlan0.10\n igmp snooping\n"), std::string::npos) << before;
    ASSERT_NE(before.find(" ip multicast destination-control access-group 6000\n"),
              std::string::npos)
        << before;
    std::ofstream(root / "replay.conf") << before;

    // A fresh daemon on the same topology, with fresh peers.
    stop_mcdbd();
    stop_peers();
    start_peers();
    start_mcdbd();
    std::vector<std::string> r =
        cfgm.ctl("replay " + (root / "replay.conf") + " to=mcdbd session=7 mode=5 priv=16");
    ASSERT_EQ(r.back(), "ok") << r.front();
    std::string done = cfgm.wait_line("replay-done " + r.front());
    EXPECT_NE(done.find(" failed=0 "), std::string::npos) << done;
    EXPECT_EQ(blocks(), before);
}

// An IGMP message from 10.0.0.2 to dst (host order) in its IPv4 packet with Router Alert, both
// checksums set, as hex.
std::string igmp_packet(uint32_t dst, std::vector<uint8_t> igmp)
{
    return testsupport::hex(
        igmpwire::ip_packet(htonl(0x0a000002), htonl(dst), std::move(igmp), 0x40));
}

// v3 report to 224.0.0.22 of n records of the unknown type 9 (groups 239.1.x.y, no sources).
std::string v3_bad_records_packet(uint16_t n)
{
    std::vector<uint8_t> igmp = {0x22, 0, 0, 0, 0, 0, uint8_t(n >> 8), uint8_t(n)};
    for (uint16_t i = 0; i < n; i++)
        for (uint8_t b : {uint8_t(9), uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(239), uint8_t(1),
                          uint8_t(i >> 8), uint8_t(i)})
            igmp.push_back(b);
    return igmp_packet(0xe0000016, igmp);
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(McdbdSnooping, AFrameOfThousandsOfBadRecordsLogsABurstAndTheCount)
{
    EXPECT_EQ(line(1, 5, "interface vlan 10"), "interface vlan 10");
    EXPECT_EQ(line(1, 16, "igmp snooping"), "igmp snooping");
    EXPECT_EQ(line(1, 16, "end"), "end");
    auto log_file = [&] {
        std::ifstream in(root / "mnt/flash1/log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // A line before the frames: v2 leave for 239.1.1.1 sent to 10.9.9.9 (neither 224.0.0.2
    // nor the group).
    ASSERT_EQ(
        dpl.ctl("snoop 5001 10 " + igmp_packet(0x0a090909, {0x17, 0, 0, 0, 239, 1, 1, 1})).back(),
        "ok");
    const std::string leave = "IGMP Leave group 239.1.1.1 on Dest-IP 10.9.9.9, Ignoring";
    std::string earlier = simtest::read_until(log_file, {leave});
    ASSERT_NE(earlier.find(leave), std::string::npos) << mcdbd.output();

    // Ten frames of 3,000 records each (24 KB of IGMP each).
    const std::string packet = v3_bad_records_packet(3000);
    for (int i = 0; i < 10; i++) ASSERT_EQ(dpl.ctl("snoop 5001 10 " + packet).back(), "ok");
    // Every record is accounted for, by its own line or in a count; the frames may span more
    // than one window on a loaded machine, each with its burst and its count.
    const std::string bad = "[IGMP-DECODE] Dec V3 Grp Rec: Invalid Grp-Record-Type 9!";
    const std::string tail = " similar lines suppressed (last: " + bad + ")";
    std::string log;
    size_t written = 0, counted = 0, counts = 0;
    testwait::until(
        [&] {
            log = log_file();
            counts = count_of(log, tail);
            written = count_of(log, bad) - counts;
            counted = 0;
            for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
                size_t from = log.rfind(' ', at - 1) + 1;
                counted += std::stoul(log.substr(from, at - from));
            }
            return written + counted >= 30000;
        },
        4 * simtest::kTimeoutMs, 50);
    EXPECT_EQ(written + counted, 30000u) << log;
    EXPECT_GE(counts, 1u);
    EXPECT_LE(written, 5 * counts + 5) << log;
    EXPECT_LE(written + counts, 20u) << log;
    // What was written before the frames is still there: the file was never rotated.
    EXPECT_EQ(log.rfind(earlier, 0), 0u);
    EXPECT_NE(access((root / "mnt/flash1/log.0").c_str(), F_OK), 0);
    // The engine still serves the VLAN.
    EXPECT_NE(show("show igmp snooping interface vlan 10").find("Interface vlan0.10"),
              std::string::npos);
}

// A connection to a simulator's control socket under the switch's root.
class ctl_conn {
public:
    explicit ctl_conn(const std::string &path)
    {
        testwait::until([&] { return (fd_ = simtest::connect_unix(path)) >= 0; });
    }
    ~ctl_conn()
    {
        if (fd_ >= 0) close(fd_);
    }
    std::vector<std::string> ctl(const std::string &cmd)
    {
        return simtest::control_command(fd_, in_, cmd);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string in_;
};

void write_pipe(int fd, const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0) {
            ADD_FAILURE() << "write: " << strerror(errno);
            return;
        }
        at += size_t(n);
    }
}

// Reads the child's output until it holds text (or the time-out).
bool read_until(int fd, std::string *out, const std::string &text, int ms)
{
    bool ended = false;
    testwait::until(
        [&] {
            if (out->find(text) != std::string::npos) return true;
            if (!testwait::readable(fd)) return false;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) out->append(buf, size_t(n));
            ended = n <= 0;
            return ended;
        },
        ms, 0);
    return !ended && out->find(text) != std::string::npos;
}

TEST(McdbdSnoopingSwitch, OperatorEnablesSnoopingAndAReportIsLearnt)
{
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl("/bin/sh", "sh", OVRA_SOURCE_DIR "/tools/sim_switch.sh", OVRA_BINARY_DIR,
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string text;
    bool up = read_until(out[0], &text, "; type commands", 4 * simtest::kTimeoutMs);
    size_t at = text.find("simulated switch up in ");
    ASSERT_TRUE(up && at != std::string::npos) << text;
    std::string root = text.substr(at + 23, text.find(' ', at + 23) - at - 23);

    ctl_conn dpl(root + "/tmp/.sim_dpl_ctl");
    ASSERT_TRUE(dpl.ok());
    write_pipe(in[1], "configure terminal\ninterface vlan 10\nigmp snooping\nend\n");
    // Snooping reaches the data plane (216) before the report goes in.
    const std::string wait = "wait " + std::to_string(simtest::kTimeoutMs) + " ";
    EXPECT_EQ(dpl.ctl(wait + "type=216").back(), "ok");
    std::string from = dpl.ctl("mark").back().substr(3);
    EXPECT_EQ(dpl.ctl("snoop 5001 10 " + std::string(kReport)).back(), "ok");
    EXPECT_EQ(dpl.ctl(wait + "type=214").back(), "ok");
    // A report for another group behind it: the next entry is its own, or a second one of the
    // first report, which the count below shows.
    EXPECT_EQ(
        dpl.ctl("snoop 5001 10 " + igmp_packet(0xef020202, {0x16, 0, 0, 0, 239, 2, 2, 2})).back(),
        "ok");
    EXPECT_EQ(dpl.ctl(wait + "type=214").back(), "ok");
    int entries = 0;
    for (const std::string &l : dpl.ctl("record " + from))
        if (l.find("type=214") != std::string::npos && l.find("239.2.2.2") == std::string::npos) {
            entries++;
            EXPECT_NE(l.find("5001"), std::string::npos) << l;
            EXPECT_NE(l.find("239.1.1.1"), std::string::npos) << l;
        }
    EXPECT_EQ(entries, 1);

    write_pipe(in[1], "show igmp snooping groups\n");
    EXPECT_TRUE(read_until(out[0], &text, "ge1", simtest::kTimeoutMs)) << text;
    size_t g = text.find("Vlan   Group/Source Address");
    ASSERT_NE(g, std::string::npos) << text;
    EXPECT_NE(text.find("10     239.1.1.1                ge1            R", g), std::string::npos)
        << text;
    close(in[1]);
    int status = 0;
    if (!testwait::child_exit(pid, &status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the simulated switch did not end";
    }
    close(out[0]);
}

}  // namespace
