// mcdbd against sibling peers that stall, played by raw sockets under the scratch root that speak
// the protocols by hand: an interface daemon that never answers the device-name request, and
// interface-daemon, MRIB and configuration-daemon peers that send half a frame and then nothing.
// The show socket must answer within 1.5 s all along, and only the faulty link is dropped and
// comes back by its own reconnect rule.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"

namespace {

constexpr int64_t kShowBoundMs = 1500;
constexpr int kFrameLimitMs = 5000;  // a half frame's limit

enum peer_id { IFMD = 0, MRIB = 1, CFGM = 2 };
const char *const kPaths[] = {"tmp/.ifmdserv", "tmp/.mrib_serv", "tmp/.cfgm_line"};
const char *const kNames[] = {"interface daemon", "MRIB server", "configuration daemon"};
const char *const kRowNames[] = {"ifmd", "mrib", "cfgm"};

void PrintTo(peer_id p, std::ostream *os)
{
    *os << kNames[p];
}

// A 16-byte-header frame: {VR 0, VRF 0, type, length, id} and the body.
std::string frame16(uint16_t type, uint32_t id, const std::string &body)
{
    std::string f;
    simtest::be32(f, 0);
    simtest::be32(f, 0);
    simtest::be16(f, type);
    simtest::be16(f, static_cast<uint16_t>(16 + body.size()));
    simtest::be32(f, id);
    return f + body;
}

struct frame_in {
    uint16_t type = 0xffff;
    uint32_t id = 0;
};

// Reads one 16-byte-header frame; type 0xffff when none came whole.
frame_in read_frame16(int fd)
{
    frame_in in;
    std::string h = simtest::read_n(fd, 16);
    if (h.size() != 16) return in;
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(h[i])); };
    uint32_t len = b(10) << 8 | b(11);
    if (len < 16 || simtest::read_n(fd, len - 16).size() != len - 16) return in;
    in.type = static_cast<uint16_t>(b(8) << 8 | b(9));
    in.id = b(12) << 24 | b(13) << 16 | b(14) << 8 | b(15);
    return in;
}

// The Service Reply body: version 1, protocol 46, client id 1, the granted services.
std::string service_body(uint32_t services)
{
    std::string b = simtest::unhex("0001 0000 0000002e 00000001");
    simtest::be32(b, services);
    return b + std::string(1, '\0');
}

class McdbdStallLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        for (int p : {IFMD, MRIB, CFGM}) {
            listener[p] = simtest::listen_unix(root / kPaths[p]);
            ASSERT_GE(listener[p], 0) << kNames[p];
        }
        ASSERT_TRUE(mcdbd.start({}, root / "mcdbd.out"));
        // mcdbd meets its peers in this order: interface daemon, MRIB server, line.
        for (int p : {IFMD, MRIB, CFGM}) ASSERT_TRUE(handshake(p)) << kNames[p];
        ASSERT_TRUE(mcdbdtest::wait_path(root / "var/run/mcdbd.pid"));
    }
    void TearDown() override
    {
        mcdbdtest::stop_cleanly(mcdbd);
        for (int fd : listener)
            if (fd >= 0) close(fd);
        for (int fd : conn)
            if (fd >= 0) close(fd);
        unsetenv("OVRA_SYSROOT");
    }

    // Accepts the peer's next connection and answers its opening as a working peer would.
    bool handshake(int p, int wait_ms = simtest::kTimeoutMs)
    {
        if (conn[p] >= 0) close(conn[p]);
        conn[p] = simtest::accept_within(listener[p], wait_ms);
        if (conn[p] < 0) return false;
        if (p == CFGM) {
            std::string greeting = simtest::read_n(conn[p], 36);
            return greeting.size() == 36 && greeting[16] == 5;  // command 5: connect
        }
        frame_in req = read_frame16(conn[p]);
        if (req.type != 0) return false;
        simtest::write_all(conn[p],
                           frame16(1, req.id, service_body(p == IFMD ? 0x00c00201 : 0x10)));
        return true;
    }

    // Sends a show command to the show socket; true when the daemon answered it.
    bool shown(const std::string &command, std::string *out = nullptr)
    {
        std::string text = simtest::show_request(root / "tmp/.mcdb_show", command);
        if (out != nullptr) *out = text;
        return !text.empty();
    }

    // The peer's connection is open and mcdbd did not come again.
    void expect_untouched(int p)
    {
        SCOPED_TRACE(kNames[p]);
        char c;
        EXPECT_EQ(recv(conn[p], &c, 1, MSG_DONTWAIT | MSG_PEEK), -1) << "data or end of stream";
        EXPECT_FALSE(simtest::readable_within(listener[p], 0)) << "a new connection";
    }

    scratch_dir root;
    mcdbdtest::daemon_process mcdbd;
    int listener[3] = {-1, -1, -1};
    int conn[3] = {-1, -1, -1};
};

TEST_F(McdbdStallLinks, InterfaceDaemonThatNeverAnswersTheDeviceName)
{
    // No host name is set: the running configuration asks the interface daemon (395). The show
    // callback waits out the request's bound, which the scheduler reports; nothing may run longer.
    mcdbd.allow_bounded_stall(kShowBoundMs);
    std::string text;
    EXPECT_TRUE(shown("show running-config", &text));
    EXPECT_NE(text.find("hostname"), std::string::npos) << text;
    frame_in asked = read_frame16(conn[IFMD]);
    EXPECT_EQ(asked.type, 395);
    // The request failed: the link is reset, and a new Service Request follows by its rule.
    EXPECT_TRUE(simtest::closed_by_peer(conn[IFMD]));
    EXPECT_TRUE(handshake(IFMD));
    expect_untouched(MRIB);
    expect_untouched(CFGM);
    // The unanswered request rests (10 s from its time-out, doubling while unanswered): the next
    // show neither asks nor waits.
    EXPECT_TRUE(shown("show running-config", &text));
    EXPECT_NE(text.find("hostname"), std::string::npos) << text;
    expect_untouched(IFMD);
}

// One row a peer: each waits out its own frame limit and reconnect rest, so the rows run side by
// side.
class McdbdHalfFrame : public McdbdStallLinks, public ::testing::WithParamInterface<peer_id> {};

TEST_P(McdbdHalfFrame, ClosesOnlyThatLinkWhichComesBack)
{
    // The opening bytes of a frame whose length says more follows.
    const std::string half[] = {frame16(5, 7, std::string(24, '\0')).substr(0, 5),
                                frame16(34, 7, std::string(5, '\0')).substr(0, 11),
                                std::string("\x00\x64\x00\x00\x00", 5)};
    const peer_id p = GetParam();
    int64_t t0 = simtest::now_ms();
    simtest::write_all(conn[p], half[p]);
    // Shows do not wait for the stalled peer (this one does not ask the interface daemon), all
    // along until its link is closed.
    EXPECT_TRUE(shown("show list"));
    bool answered = true;
    testwait::until(
        [&] {
            if (testwait::readable(conn[p])) return true;
            answered = shown("show list") && answered;
            return false;
        },
        simtest::kTimeoutMs, 0);
    EXPECT_TRUE(answered) << "a show went unanswered while the peer stalled";
    ASSERT_TRUE(simtest::closed_by_peer(conn[p]));
    EXPECT_GE(simtest::now_ms() - t0, kFrameLimitMs - 500);
    EXPECT_TRUE(shown("show list"));
    EXPECT_TRUE(handshake(p));
    for (int other : {IFMD, MRIB, CFGM})
        if (other != p) expect_untouched(other);
}

INSTANTIATE_TEST_SUITE_P(EachPeer, McdbdHalfFrame, ::testing::Values(IFMD, MRIB, CFGM),
                         [](const ::testing::TestParamInfo<peer_id> &info) {
                             return std::string(kRowNames[info.param]);
                         });

}  // namespace
