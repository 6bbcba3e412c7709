// The simulated data-plane process, driven as the daemons drive it: raw sockets under a scratch
// system root, registration words, requests and asynchronous commands, snooped frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

using simtest::be16;
using simtest::be32;
using simtest::closed_by_peer;
using simtest::connect_unix;
using simtest::hex;
using simtest::read_n;
using simtest::unhex;
using simtest::write_all;

// Runs the simulated data plane as a separate process with a scratch directory as its system root,
// then checks both the bytes it sends back and the lines it records. A test opens connections with
// channel(), which sends the registration word first, writes bytes built by msg() or snoop_meta(),
// and compares the answer in hex. Scripting travels over a separate control socket, so a test
// waits for a recorded line where a control command must follow something sent on a data
// connection. The fixture starts a new process for each test, which is why connection numbers
// begin at 1 every time and scripted answers never carry over.
const char kCmd[] = "/tmp/.dpl_cmd";
const char kAsync[] = "/tmp/.dpl_async";
const char kAsyncCmd[] = "/tmp/.dpl_async_cmd";

// v2 report for 239.1.1.1 from 10.0.0.2: IP header with Router Alert (24 bytes), IGMP (8 bytes).
const char kReport[] = "46c00020000040000102ea130a000002ef01010194040000 1600f9fcef010101";

// One data-plane message: big-endian header (length, type, flags, sequence, pid 0), body, zero
// padding to a multiple of 4.
std::string msg(uint16_t type, uint16_t flags, uint32_t seq, std::string_view body)
{
    std::string out;
    // The length counts header and body but not the padding: a 17-byte body gives length 33, while
    // 36 bytes go on the wire.
    be32(out, uint32_t(16 + body.size()));
    be16(out, type);
    be16(out, flags);
    be32(out, seq);
    be32(out, 0);
    out.append(body);
    // Rounds up to the next multiple of 4, so 33 becomes 36 and 36 stays 36. The receiver has to
    // skip these zeros to find the next message in the same write.
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    return out;
}

// Zero-fills the name to a fixed width. A name longer than the width is cut, and one of exactly
// that width has no terminating NUL.
std::string name_field(std::string_view name, size_t width)
{
    std::string out(name);
    out.resize(width, '\0');
    return out;
}

// Snooping metadata header, host byte order: dmac, smac, ifindex, VLAN, reserved, length.
std::string snoop_meta(std::string_view dmac, std::string_view smac, uint32_t ifindex,
                       uint16_t vlan, uint32_t length)
{
    // The fields add up to 24 bytes (6 + 6 + 4 + 2 + 2 + 4). The length passed in covers this
    // header plus the frame, so the 32-byte report goes with 56.
    std::string out = unhex(dmac) + unhex(smac);
    uint16_t reserved = 0;
    out.append(reinterpret_cast<const char *>(&ifindex), 4);
    out.append(reinterpret_cast<const char *>(&vlan), 2);
    out.append(reinterpret_cast<const char *>(&reserved), 2);
    out.append(reinterpret_cast<const char *>(&length), 4);
    return out;
}

class SimDpl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.ok());
        record_path_ = root_ / "record.txt";
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(sim_.start(OVRA_BINARY_DIR "/tools/sim_dpl",
                               {"--root", root_.path(), "--record", record_path_},
                               root_ / "tmp/.sim_dpl_ctl"));
    }

    void TearDown() override
    {
        // The daemon side hangs up first, so the simulator has to survive its peers leaving and
        // still exit with status 0 when stopped.
        for (int fd : fds_) close(fd);
        int status = sim_.stop();
        // -1 is not decoded as a wait status; the exit and socket checks are skipped.
        if (status == -1) return;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        struct stat st;
        EXPECT_NE(lstat((root_ / "tmp/.dpl_cmd").c_str(), &st), 0) << "socket left behind";
    }

    std::vector<std::string> ctl(const std::string &line) { return sim_.ctl(line); }
    void ctl_ok(const std::string &line) { sim_.ok(line); }
    std::string wait_line(const std::string &text) { return sim_.wait_line(text); }

    // A daemon-side connection that has sent its registration word {u16 4, u16 id}.
    int channel(const char *path, uint16_t id)
    {
        // Skipping the leading slash turns the absolute path into one relative to the scratch
        // root. The constants can then stay in the form in which the simulator records them.
        int fd = connect_unix(root_ / std::string(path + 1));
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // this method returns an int. Callers get -1 on failure.
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return -1;
        fds_.push_back(fd);
        std::string reg;
        // The registration length includes its own two bytes: 2 for the length and 2 for the id.
        be16(reg, 4);
        be16(reg, id);
        write_all(fd, reg);
        return fd;
    }

    scratch_dir root_;
    std::string record_path_;
    simtest::sim_process sim_;
    std::vector<int> fds_;
};

TEST_F(SimDpl, RegistrationIdsTellTheChannelsApart)
{
    struct {
        const char *path;
        uint16_t id;
        const char *line;
    } cases[] = {
        {kAsync, 3, "reg event 3 conn=1 path=/tmp/.dpl_async"},
        {kCmd, 53, "reg cmd 53 conn=2 path=/tmp/.dpl_cmd"},
        {kAsyncCmd, 103, "reg async_cmd 103 conn=3 path=/tmp/.dpl_async_cmd"},
        {kAsync, 5, "reg event 5 conn=4 path=/tmp/.dpl_async"},
        {kCmd, 55, "reg cmd 55 conn=5 path=/tmp/.dpl_cmd"},
        {kAsyncCmd, 105, "reg async_cmd 105 conn=6 path=/tmp/.dpl_async_cmd"},
        {kAsync, 10, "reg snoop 10 conn=7 path=/tmp/.dpl_async"},
    };
    for (const auto &c : cases) {
        channel(c.path, c.id);
        // Waiting for each registration before the next connect fixes the order, so the conn
        // numbers in the table must follow its rows.
        EXPECT_EQ(wait_line("reg "), c.line);
    }
    std::vector<std::string> conns = ctl("conns");
    // Seven connection lines and one closing line, so index 6 is the seventh connection.
    ASSERT_EQ(conns.size(), 8u);
    EXPECT_EQ(conns[6], "conn 7 snoop 10 path=/tmp/.dpl_async");
}

TEST_F(SimDpl, RequestsAreAcknowledgedWithTheirHeader)
{
    int fd = channel(kCmd, 53);
    // Interface information request for "ge1": 40-byte name, 4 zero bytes.
    write_all(fd, msg(620, 0x0405, 1, name_field("ge1", 44)));
    // Acknowledgement: header {36, type 2, flags 0, seq 1, pid 0}, error 0, the request's header.
    EXPECT_EQ(hex(read_n(fd, 36)), hex(unhex("00000024 0002 0000 00000001 00000000"
                                             "00000000"
                                             "0000003c 026c 0405 00000001 00000000")));

    // Two messages in one write: length 17 (3 padding bytes) and a 53-byte group entry add.
    std::string group_add =
        name_field("br0", 17) + unhex("00000000 ef010101 0000 000a 00000001") + unhex("00000089");
    // The first message is 17 bytes padded to 20, so the second is found only if the padding is
    // skipped. Both acknowledgements are 36 bytes, and each echoes the unpadded length, 0x11 and
    // 0x35.
    write_all(fd, msg(999, 0x0405, 2, "\xab") + msg(214, 0x0405, 3, group_add));
    EXPECT_EQ(hex(read_n(fd, 72)), hex(unhex("00000024 0002 0000 00000002 00000000 00000000"
                                             "00000011 03e7 0405 00000002 00000000"
                                             "00000024 0002 0000 00000003 00000000 00000000"
                                             "00000035 00d6 0405 00000003 00000000")));

    EXPECT_EQ(wait_line("type=620"),
              "msg cmd 53 conn=1 type=620 flags=0x0405 seq=1 pid=0 len=60 name=ge1 body=676531" +
                  std::string(82, '0'));
    EXPECT_EQ(wait_line("type=999"),
              "msg cmd 53 conn=1 type=999 flags=0x0405 seq=2 pid=0 len=17 body=ab");
    std::string line = wait_line("type=214");
    // The values come from group_add: VLAN 10 is the 000a and port 137 the trailing 00000089.
    EXPECT_NE(line.find(" len=53 bridge=br0 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=137 "),
              std::string::npos)
        << line;

    // Flush before opening the file, so that the line already seen through wait_line is sure to be
    // in it.
    ctl_ok("flush");
    std::ifstream file(record_path_);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(line + "\n"), std::string::npos);
}

TEST_F(SimDpl, ScriptedAcknowledgements)
{
    int fd = channel(kCmd, 53);
    // Order matters: this entry names no type, so it fits whichever request comes first. Here type
    // 220 uses it up, which leaves -5 for type 216 and the short acknowledgement for the first
    // 221. -1921 appears on the wire as fffff87f.
    ctl_ok("ack -1921");
    ctl_ok("ack -5 type=216");
    ctl_ok("ack 0 len=20");
    std::string snoop_on = name_field("br0", 20) + unhex("00000064");
    std::string router_port = unhex("00000089 000a 01 00");
    struct {
        uint16_t type;
        std::string body;
        const char *ack;
    } cases[] = {
        // The first scripted acknowledgement that fits the request's type answers it.
        {220, router_port,
         "00000024 0002 0000 00000001 00000000 fffff87f"
         "00000018 00dc 0405 00000001 00000000"},
        {216, snoop_on,
         "00000024 0002 0000 00000002 00000000 fffffffb"
         "00000028 00d8 0405 00000002 00000000"},
        // A truncated acknowledgement: 20 bytes, the error alone.
        {221, "\x03", "00000014 0002 0000 00000003 00000000 00000000"},
        {221, "\x03",
         "00000024 0002 0000 00000004 00000000 00000000"
         "00000011 00dd 0405 00000004 00000000"},
    };
    uint32_t seq = 1;
    for (const auto &c : cases) {
        write_all(fd, msg(c.type, 0x0405, seq++, c.body));
        std::string want = unhex(c.ack);
        // Reads only as many bytes as expected. If the 20-byte acknowledgement were sent at full
        // size, its remaining 16 bytes would spoil the comparison for the next request.
        EXPECT_EQ(hex(read_n(fd, want.size())), hex(want)) << "type " << c.type;
    }
    EXPECT_EQ(ctl("ack 0 len=40").back(), "err len must be 16-36");
}

TEST_F(SimDpl, RepliesCarryTheRequestSequenceAndEndWithDone)
{
    int fd = channel(kCmd, 53);
    ctl_ok("reply 620 602 0102030405");
    ctl_ok("reply 620 602 aa");
    write_all(fd, msg(620, 0x0405, 7, name_field("ge1", 44)));
    // 60 bytes in all: a 21-byte reply padded to 24, a 17-byte reply padded to 20, and a 16-byte
    // done message (type 4). Each repeats sequence 7 from the request.
    EXPECT_EQ(hex(read_n(fd, 60)),
              hex(unhex("00000015 025a 0002 00000007 00000000 0102030405 000000"
                        "00000011 025a 0002 00000007 00000000 aa000000"
                        "00000010 0004 0002 00000007 00000000")));
    // Replies are used once; the next request gets a plain acknowledgement.
    write_all(fd, msg(620, 0x0405, 8, name_field("ge1", 44)));
    // Reads the whole 36 bytes but compares the first 20, header and error. Leaving the echoed
    // request header unread would shift the next read.
    EXPECT_EQ(hex(read_n(fd, 36).substr(0, 20)),
              hex(unhex("00000024 0002 0000 00000008 00000000 00000000")));

    // A scripted acknowledgement ends the replies in place of the done message.
    ctl_ok("reply 620 601 - flags=0");
    ctl_ok("ack -7 type=620");
    write_all(fd, msg(620, 0x0405, 9, name_field("ge2", 44)));
    // The reply scripted with "-" has no body and takes 16 bytes; the acknowledgement adds 36. The
    // compared part stops after its error, -7 as fffffff9.
    EXPECT_EQ(hex(read_n(fd, 52).substr(0, 36)),
              hex(unhex("00000010 0259 0000 00000009 00000000"
                        "00000024 0002 0000 00000009 00000000 fffffff9")));
}

TEST_F(SimDpl, AsynchronousCommandsAndBulksAreAcknowledged)
{
    int fd = channel(kAsyncCmd, 103);
    std::string br0 = name_field("br0", 17), br1 = name_field("br1", 17);
    // A bridge add sent alone (REQUEST|ASYNC): acknowledged with its sequence and those flags.
    write_all(fd, msg(212, 0x0409, 5, br0));
    EXPECT_EQ(hex(read_n(fd, 36)), hex(unhex("00000024 0002 0009 00000005 00000000 00000000"
                                             "00000021 00d4 0409 00000005 00000000")));

    // A bulk: two 36-byte entries and a done message, 88 bytes; one acknowledgement for the
    // sequence of its first message, flagged REQUEST|MULTI.
    std::string bulk = msg(212, 0x040b, 6, br1) + msg(213, 0x040b, 7, br0) + msg(4, 0x0409, 8, "");
    ASSERT_EQ(bulk.size(), 88u);
    write_all(fd, bulk);
    // If the bulk's second entry or done message were acknowledged too, that answer would turn up
    // in the read for sequence 10 below.
    EXPECT_EQ(hex(read_n(fd, 36)), hex(unhex("00000024 0002 0003 00000006 00000000 00000000"
                                             "00000021 00d4 040b 00000006 00000000")));
    EXPECT_EQ(wait_line("seq=6"),
              "msg async_cmd 103 conn=1 type=212 flags=0x040b seq=6 pid=0 "
              "len=33 bridge=br1 body=" +
                  hex(br1));
    EXPECT_NE(wait_line("seq=7").find(" type=213 flags=0x040b "), std::string::npos);
    EXPECT_NE(wait_line("seq=8").find(" type=4 flags=0x0409 seq=8 pid=0 len=16 body="),
              std::string::npos);

    // With acknowledgements off, seq 9 is not acknowledged: the next bytes answer seq 10.
    ctl_ok("async-ack off");
    write_all(fd, msg(212, 0x0409, 9, br0));
    // The command and the switch use different sockets, so nothing orders them. Without this wait,
    // acknowledgements could be on again before sequence 9 is handled.
    ASSERT_NE(wait_line("seq=9"), "");
    ctl_ok("async-ack on");
    write_all(fd, msg(212, 0x0409, 10, br0));
    EXPECT_EQ(hex(read_n(fd, 16)), hex(unhex("00000024 0002 0009 0000000a 00000000")));
}

TEST_F(SimDpl, SnoopedFramesAndNotifications)
{
    int event = channel(kAsync, 3);
    int snoop = channel(kAsync, 10);
    // Makes sure the snooping connection is registered before a frame is injected through the
    // control socket; otherwise there might be no stream to send it to.
    ASSERT_NE(wait_line("reg snoop 10"), "");
    std::string report = unhex(kReport);

    // Injected: metadata in host order, destination MAC from the group, default source MAC.
    ctl_ok("snoop 137 10 " + hex(report));
    std::string want = snoop_meta("01005e010101", "020000000001", 137, 10, 56) + report;
    EXPECT_EQ(hex(read_n(snoop, want.size())), hex(want));
    ctl_ok("snoop 138 20 " + hex(report) + " smac=00:11:22:33:44:55");
    want = snoop_meta("01005e010101", "001122334455", 138, 20, 56) + report;
    EXPECT_EQ(hex(read_n(snoop, want.size())), hex(want));

    // Sent by the daemon: recorded with the metadata decoded.
    write_all(snoop, snoop_meta("01005e010101", "0a0b0c0d0e0f", 140, 30, 56) + report);
    EXPECT_EQ(wait_line("frame "),
              "frame snoop 10 conn=2 dmac=01:00:5e:01:01:01 "
              "smac=0a:0b:0c:0d:0e:0f ifindex=140 vlan=30 len=56 body=" +
                  hex(report));

    // A notification on the event channel: ASYNC, padded.
    ctl_ok("notify 1000 aabbcc");
    // The length 0x13 is 19, header plus 3 body bytes, and one zero pads it to 20. The sequence is
    // 0, as no request is being answered.
    EXPECT_EQ(hex(read_n(event, 20)), hex(unhex("00000013 03e8 0008 00000000 00000000 aabbcc00")));
    EXPECT_EQ(ctl("snoop 137 10 00 to=event").back(), "err not a snooping stream");
}

TEST_F(SimDpl, BadInputClosesOnlyThatConnection)
{
    int good = channel(kCmd, 53);
    ASSERT_NE(wait_line("reg cmd 53"), "");
    uint32_t short_len = 12;
    // A valid registration for id 10, then 20 zero bytes standing for the metadata up to its
    // length field. The 12 appended next is less than the 24-byte metadata header itself.
    std::string short_frame = unhex("0004000a") + std::string(20, '\0');
    short_frame.append(reinterpret_cast<const char *>(&short_len), 4);
    struct {
        const char *path;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {kCmd, unhex("00050035"), "registration length 5"},
        {kAsync, unhex("00040035"), "registration id 53 not served on /tmp/.dpl_async"},
        {kCmd, unhex("0004002d"), "registration id 45 not served"},
        {kCmd, unhex("00040035 00000008 00020000 00000001 00000000"), "message length 8"},
        {kAsyncCmd, unhex("00040067 00004001 00d40409 00000001 00000000"), "message length 16385"},
        {kAsync, short_frame, "frame length 12"},
    };
    for (const auto &c : cases) {
        // Connects directly instead of through channel(), since several cases need a wrong
        // registration word. Where the registration is valid, the bad message follows in the same
        // write.
        int fd = connect_unix(root_ / std::string(c.path + 1));
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        write_all(fd, c.bytes);
        EXPECT_TRUE(closed_by_peer(fd)) << c.reason;
        std::string line = wait_line("bad ");
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    // The connection opened before the bad ones must still be served.
    write_all(good, msg(221, 0x0405, 1, "\x01"));
    EXPECT_EQ(hex(read_n(good, 36).substr(0, 20)),
              hex(unhex("00000024 0002 0000 00000001 00000000 00000000")));
}

}  // namespace
