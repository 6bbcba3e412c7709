// The simulated data-plane process, driven as the daemons drive it: raw sockets under a scratch
// system root, registration words, requests and asynchronous commands, snooped frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/scratch_dir.h"

extern char **environ;

namespace {

constexpr int kTimeoutMs = 5000;

const char kCmd[] = "/tmp/.dpl_cmd";
const char kAsync[] = "/tmp/.dpl_async";
const char kAsyncCmd[] = "/tmp/.dpl_async_cmd";

// v2 report for 239.1.1.1 from 10.0.0.2: IP header with Router Alert (24 bytes), IGMP (8 bytes).
const char kReport[] = "46c00020000040000102ea130a000002ef01010194040000 1600f9fcef010101";

std::string unhex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(char(high << 4 | d));
            high = -1;
        }
    }
    return out;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int connect_unix(const std::string &path)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(size_t(n));
    }
}

// Reads n bytes; fewer when the peer closes or the time-out passes.
std::string read_n(int fd, size_t n)
{
    std::string out;
    int64_t deadline = now_ms() + kTimeoutMs;
    while (out.size() < n) {
        struct pollfd p = {fd, POLLIN, 0};
        int64_t left = deadline - now_ms();
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, size_t(r));
    }
    return out;
}

// True when the peer ends the connection (end of stream or reset) within the time-out.
bool closed_by_peer(int fd)
{
    int64_t deadline = now_ms() + kTimeoutMs;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int64_t left = deadline - now_ms();
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
        char buf[256];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
        if (r < 0) return false;
    }
}

void be16(std::string &out, uint16_t v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

void be32(std::string &out, uint32_t v)
{
    be16(out, uint16_t(v >> 16));
    be16(out, uint16_t(v));
}

// One data-plane message: big-endian header (length, type, flags, sequence, pid 0), body, zero
// padding to a multiple of 4.
std::string msg(uint16_t type, uint16_t flags, uint32_t seq, std::string_view body)
{
    std::string out;
    be32(out, uint32_t(16 + body.size()));
    be16(out, type);
    be16(out, flags);
    be32(out, seq);
    be32(out, 0);
    out.append(body);
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    return out;
}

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
        std::string bin = OVRA_BINARY_DIR "/tools/sim_dpl";
        ASSERT_EQ(access(bin.c_str(), X_OK), 0) << bin << " is not built";
        record_path_ = root_ / "record.txt";
        const char *argv[] = {bin.c_str(),          "--root", root_.path().c_str(), "--record",
                              record_path_.c_str(), nullptr};
        ASSERT_EQ(
            posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ),
            0);
        // The control socket is made last: once it answers, every socket is up.
        int64_t deadline = now_ms() + kTimeoutMs;
        while ((ctl_ = connect_unix(root_ / "tmp/.sim_dpl_ctl")) < 0 && now_ms() < deadline)
            usleep(5000);
        ASSERT_GE(ctl_, 0) << "sim_dpl did not come up";
    }

    void TearDown() override
    {
        for (int fd : fds_) close(fd);
        if (ctl_ >= 0) close(ctl_);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        struct stat st;
        EXPECT_NE(lstat((root_ / "tmp/.dpl_cmd").c_str(), &st), 0) << "socket left behind";
    }

    // One control command; its lines, the last being "ok ..." or "err ...".
    std::vector<std::string> ctl(const std::string &line)
    {
        write_all(ctl_, line + "\n");
        std::vector<std::string> lines;
        int64_t deadline = now_ms() + 2 * kTimeoutMs;
        while (now_ms() < deadline) {
            size_t nl;
            while ((nl = ctl_in_.find('\n')) != std::string::npos) {
                lines.push_back(ctl_in_.substr(0, nl));
                ctl_in_.erase(0, nl + 1);
                if (lines.back().rfind("ok", 0) == 0 || lines.back().rfind("err", 0) == 0)
                    return lines;
            }
            struct pollfd p = {ctl_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t r = read(ctl_, buf, sizeof buf);
            if (r <= 0) break;
            ctl_in_.append(buf, size_t(r));
        }
        lines.push_back("err no answer");
        return lines;
    }

    void ctl_ok(const std::string &line)
    {
        std::vector<std::string> r = ctl(line);
        EXPECT_EQ(r.back(), "ok") << line;
    }

    // The next record line containing text, "" when none comes.
    std::string wait_line(const std::string &text)
    {
        std::vector<std::string> r = ctl("wait " + std::to_string(kTimeoutMs) + " " + text);
        return r.size() == 2 && r[1] == "ok" ? r[0] : "";
    }

    // A daemon-side connection that has sent its registration word {u16 4, u16 id}.
    int channel(const char *path, uint16_t id)
    {
        int fd = connect_unix(root_ / std::string(path + 1));
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return -1;
        fds_.push_back(fd);
        std::string reg;
        be16(reg, 4);
        be16(reg, id);
        write_all(fd, reg);
        return fd;
    }

    scratch_dir root_;
    std::string record_path_;
    pid_t pid_ = -1;
    int ctl_ = -1;
    std::string ctl_in_;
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
        EXPECT_EQ(wait_line("reg "), c.line);
    }
    std::vector<std::string> conns = ctl("conns");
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
    EXPECT_NE(line.find(" len=53 bridge=br0 src=0.0.0.0 grp=239.1.1.1 mode=0 vlan=10 ports=137 "),
              std::string::npos)
        << line;

    ctl_ok("flush");
    std::ifstream file(record_path_);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(line + "\n"), std::string::npos);
}

TEST_F(SimDpl, ScriptedAcknowledgements)
{
    int fd = channel(kCmd, 53);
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
    EXPECT_EQ(hex(read_n(fd, 60)),
              hex(unhex("00000015 025a 0002 00000007 00000000 0102030405 000000"
                        "00000011 025a 0002 00000007 00000000 aa000000"
                        "00000010 0004 0002 00000007 00000000")));
    // Replies are used once; the next request gets a plain acknowledgement.
    write_all(fd, msg(620, 0x0405, 8, name_field("ge1", 44)));
    EXPECT_EQ(hex(read_n(fd, 36).substr(0, 20)),
              hex(unhex("00000024 0002 0000 00000008 00000000 00000000")));

    // A scripted acknowledgement ends the replies in place of the done message.
    ctl_ok("reply 620 601 - flags=0");
    ctl_ok("ack -7 type=620");
    write_all(fd, msg(620, 0x0405, 9, name_field("ge2", 44)));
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
    ASSERT_NE(wait_line("seq=9"), "");
    ctl_ok("async-ack on");
    write_all(fd, msg(212, 0x0409, 10, br0));
    EXPECT_EQ(hex(read_n(fd, 16)), hex(unhex("00000024 0002 0009 0000000a 00000000")));
}

TEST_F(SimDpl, SnoopedFramesAndNotifications)
{
    int event = channel(kAsync, 3);
    int snoop = channel(kAsync, 10);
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
    EXPECT_EQ(hex(read_n(event, 20)), hex(unhex("00000013 03e8 0008 00000000 00000000 aabbcc00")));
    EXPECT_EQ(ctl("snoop 137 10 00 to=event").back(), "err not a snooping stream");
}

TEST_F(SimDpl, BadInputClosesOnlyThatConnection)
{
    int good = channel(kCmd, 53);
    ASSERT_NE(wait_line("reg cmd 53"), "");
    uint32_t short_len = 12;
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
        int fd = connect_unix(root_ / std::string(c.path + 1));
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        write_all(fd, c.bytes);
        EXPECT_TRUE(closed_by_peer(fd)) << c.reason;
        std::string line = wait_line("bad ");
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    write_all(good, msg(221, 0x0405, 1, "\x01"));
    EXPECT_EQ(hex(read_n(good, 36).substr(0, 20)),
              hex(unhex("00000024 0002 0000 00000001 00000000 00000000")));
}

}  // namespace
