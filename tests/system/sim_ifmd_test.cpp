// The simulated interface daemon, driven as a daemon drives it: a raw socket under a scratch
// system root, the Service Request, the topology announcement, synchronous requests, drops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

namespace {

using simtest::be16;
using simtest::be32;
using simtest::closed_by_peer;
using simtest::hex;
using simtest::read_n;
using simtest::unhex;
using simtest::write_all;

// One port on one VLAN of bridge 1; the VLAN has its interface vlan1.10.
const char kTopology[] =
    "# test topology\n"
    "bridge 1\n"
    "vlan 1 10\n"
    "port ge1 ifindex=5001 bridge=1 vlans=10 state=forwarding\n";

// Service Request bodies: version 1, reserved, protocol id, client id, services, restart state.
const char kMcdbdRequest[] = "0001 0000 0000002e 00000000 00c00201 00";  // services 0, 9, 22, 23
const char kSysmdRequest[] = "0001 0000 00000007 00000000 0000020f 00";  // services 0-3, 9

// One message: header (VR, VRF, type, length, id), body.
std::string msg(uint16_t type, uint32_t id, std::string_view body, uint32_t vr = 0,
                uint32_t vrf = 0)
{
    std::string out;
    be32(out, vr);
    be32(out, vrf);
    be16(out, type);
    be16(out, uint16_t(16 + body.size()));
    be32(out, id);
    out.append(body);
    return out;
}

struct wire_msg {
    uint16_t type = 0;
    uint32_t id = 0;
    std::string whole;  // header and body
};

// Reads one message; type 0xffff when none arrives.
wire_msg read_msg(int fd)
{
    wire_msg m;
    std::string head = read_n(fd, 16);
    if (head.size() != 16) return {0xffff, 0, {}};
    auto *h = reinterpret_cast<const uint8_t *>(head.data());
    m.type = uint16_t(h[8] << 8 | h[9]);
    uint16_t len = uint16_t(h[10] << 8 | h[11]);
    m.id = uint32_t(h[12]) << 24 | uint32_t(h[13]) << 16 | uint32_t(h[14]) << 8 | h[15];
    m.whole = head + (len > 16 ? read_n(fd, len - 16u) : std::string());
    return m;
}

class SimIfmd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.ok());
        std::ofstream(root_ / "topo.txt") << kTopology;
        ASSERT_TRUE(sim_.start(OVRA_BINARY_DIR "/tools/sim_ifmd",
                               {"--root", root_.path(), "--topology", root_ / "topo.txt",
                                "--record", root_ / "record.txt"},
                               root_ / "tmp/.sim_ifmd_ctl"));
    }

    void TearDown() override
    {
        for (int fd : fds_) close(fd);
        int status = sim_.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        struct stat st;
        EXPECT_NE(lstat((root_ / "tmp/.ifmdserv").c_str(), &st), 0) << "socket left behind";
    }

    // A daemon-side connection, not yet announced.
    int connect_daemon()
    {
        int fd = simtest::connect_unix(root_ / "tmp/.ifmdserv");
        EXPECT_GE(fd, 0);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

    // Sends the Service Request and returns the reply.
    wire_msg request_service(int fd, const char *request_hex, uint32_t id = 1)
    {
        write_all(fd, msg(0, id, unhex(request_hex)));
        return read_msg(fd);
    }

    // Reads messages until one of the type arrives; the types seen before it.
    std::vector<uint16_t> skip_to(int fd, uint16_t type, wire_msg *found)
    {
        std::vector<uint16_t> seen;
        for (;;) {
            *found = read_msg(fd);
            if (found->type == type || found->type == 0xffff) return seen;
            seen.push_back(found->type);
        }
    }

    scratch_dir root_;
    simtest::sim_process sim_;
    std::vector<int> fds_;
};

TEST_F(SimIfmd, ServiceReplyThenTopologyInOrder)
{
    int fd = connect_daemon();
    // Service Reply: header {VR 0, VRF 0, type 1, length 33, the request's id 1}, then the
    // requested services granted to protocol 46 as new client 1.
    EXPECT_EQ(hex(request_service(fd, kMcdbdRequest).whole),
              hex(unhex("00000000 00000000 0001 0021 00000001"
                        "0001 0000 0000002e 00000001 00c00201 00")));
    EXPECT_EQ(sim_.wait_line("msg conn=1"),
              "msg conn=1 proto=46 type=0 id=1 vr=0 vrf=0 len=33 ver=1 proto=46 client=0 "
              "services=0x00c00201 restart=0 body=" +
                  hex(unhex(kMcdbdRequest)));

    // VRF Add, the port and the VLAN interface (Link Add, VR Bind, VRF Bind each), Bridge Add,
    // Bridge Add Port, VLAN Add, VLAN Add Port, Bridge Port State; ids 1, 2, ...
    const uint16_t order[] = {15, 5, 9, 18, 5, 9, 18, 87, 89, 93, 95, 102};
    std::vector<wire_msg> got;
    for (uint16_t want : order) {
        got.push_back(read_msg(fd));
        EXPECT_EQ(got.back().type, want) << "message " << got.size();
        EXPECT_EQ(got.back().id, got.size());
    }
    // Link Add of ge1 (ifindex 5001): TLV 0 names (32 + 32 bytes), 1 flags up|broadcast|
    // running|multicast, 2 metric 1, 3 MTU 1500, 8 hardware type 1 with a 6-byte address,
    // 28 layer 2.
    EXPECT_EQ(hex(got[1].whole),
              hex(unhex("00000000 00000000 0005 0085 00000002 00001389"
                        "0000 0044 676531" +
                        std::string(122, '0') +
                        "0001 0008 00001043  0002 0008 00000001  0003 0008 000005dc"
                        "0008 0010 0001 00000006 020000001389  001c 0005 01")));
    // Link Add of the VLAN interface vlan1.10: hardware type 7 (a VLAN interface), layer 3.
    const std::string vlan_if = hex(got[4].whole);
    EXPECT_NE(vlan_if.find(hex(unhex("0008 0010 0007 00000006"))), std::string::npos) << vlan_if;
    EXPECT_EQ(vlan_if.substr(vlan_if.size() - 10), hex(unhex("001c 0005 00"))) << vlan_if;
    // VLAN Add Port: ifindex 5001, TLV 0 with the u16 VLAN values.
    EXPECT_EQ(hex(got[10].whole),
              hex(unhex("00000000 00000000 005f 001a 0000000b 00001389 0000 0006 000a")));
    EXPECT_NE(sim_.wait_line("type=93 ").find(" flags=1 vid=10 bridge=1 ifname=vlan1.10 "),
              std::string::npos);
    EXPECT_NE(sim_.wait_line("type=102 ").find(" ifindex=5001 instances=0 states=4 "),
              std::string::npos);
}

TEST_F(SimIfmd, GrantShapesTheReplyAndTheAnnouncement)
{
    sim_.ok("grant 0x00400201 proto=46 client=7");
    sim_.ok("grant 0x20f version=0 proto=7");
    struct {
        const char *request;
        const char *reply_body;
        std::vector<uint16_t> announced;
    } cases[] = {
        // Without the VLAN service: no VLAN Add and no VLAN Add Port.
        {kMcdbdRequest,
         "0001 0000 0000002e 00000007 00400201 00",
         {15, 5, 9, 18, 5, 9, 18, 87, 89, 102}},
        // Without bridge and VLAN services: interfaces only; version 0 as scripted.
        {kSysmdRequest, "0000 0000 00000007 00000001 0000020f 00", {15, 5, 9, 18, 5, 9, 18}},
    };
    for (const auto &c : cases) {
        int fd = connect_daemon();
        wire_msg reply = request_service(fd, c.request);
        EXPECT_EQ(hex(reply.whole.substr(16)), hex(unhex(c.reply_body))) << c.request;
        std::vector<uint16_t> types;
        for (size_t i = 0; i < c.announced.size(); i++) types.push_back(read_msg(fd).type);
        EXPECT_EQ(types, c.announced) << c.request;
    }
}

TEST_F(SimIfmd, PortInAllVlansIsAnnouncedInMessagesWithinTheLimit)
{
    sim_.ok("topo vlan 1 1-9,11-4094 interface=no");  // VLAN 10 is there
    sim_.ok("topo port ge2 ifindex=5002 bridge=1 vlans=1-4094");
    int fd = connect_daemon();
    request_service(fd, kMcdbdRequest);
    // Each VLAN Add Port of ge2: header, ifindex 5002, TLV 0 of u16 VLAN values; together they
    // name every VLAN once, in order.
    std::vector<uint16_t> vlans;
    int messages = 0;
    for (wire_msg m = read_msg(fd); m.type != 102 && m.type != 0xffff; m = read_msg(fd)) {
        if (m.type != 95 || m.whole.substr(16, 4) != unhex("0000138a")) continue;
        messages++;
        ASSERT_LE(m.whole.size(), 4096u);
        auto *b = reinterpret_cast<const uint8_t *>(m.whole.data()) + 20;
        size_t tlv = size_t(b[2] << 8 | b[3]);
        ASSERT_EQ(tlv, m.whole.size() - 20);
        for (size_t i = 4; i + 1 < tlv; i += 2) vlans.push_back(uint16_t(b[i] << 8 | b[i + 1]));
    }
    EXPECT_EQ(messages, 3);  // 2,036 VLANs fill one message
    ASSERT_EQ(vlans.size(), 4094u);
    for (size_t i = 0; i < vlans.size(); i++) ASSERT_EQ(vlans[i], i + 1);
}

TEST_F(SimIfmd, SynchronousRequestsAreAnsweredWithTheirId)
{
    sim_.ok("topo-auto off");
    sim_.ok("device-name core-sw1");
    sim_.ok("dot1x-status 1");
    int fd = connect_daemon();
    request_service(fd, kMcdbdRequest);

    // Device name (395): the request's id, the name NUL-padded to 64 bytes.
    write_all(fd, msg(395, 2, std::string(64, '\0')));
    EXPECT_EQ(hex(read_msg(fd).whole),
              hex(msg(395, 2, std::string("core-sw1") + std::string(56, '\0'))));
    // 802.1X mode (400): byte 0 echoed, byte 1 the status.
    write_all(fd, msg(400, 3, unhex("0100")));
    EXPECT_EQ(hex(read_msg(fd).whole), hex(msg(400, 3, unhex("0101"))));

    // A held request: what the simulator sends meanwhile comes first, then the answer, as a
    // blocked daemon would see it.
    sim_.ok("hold 395 on");
    write_all(fd, msg(395, 4, std::string(64, '\0')));
    ASSERT_NE(sim_.wait_line("held conn=1 proto=46 type=395 id=4"), "");
    sim_.ok("link-down 5001 to=mcdbd");
    sim_.ok("hold 395 off");
    wire_msg first = read_msg(fd), second = read_msg(fd);
    EXPECT_EQ(hex(first.whole),
              hex(unhex("00000000 00000000 001d 001c 00000001 00001389 0001 0008 00001002")));
    EXPECT_EQ(second.type, 395);
    EXPECT_EQ(second.id, 4u);
}

TEST_F(SimIfmd, DropRestartAndReconnect)
{
    sim_.ok("topo-auto off");
    int fd = connect_daemon();
    EXPECT_EQ(hex(request_service(fd, kMcdbdRequest).whole.substr(24, 4)), "00000001");

    // Dropped: the daemon sees the end, reconnects as a new client and gets the next id; a
    // daemon that names its id keeps it.
    sim_.ok("close mcdbd");
    EXPECT_TRUE(closed_by_peer(fd));
    EXPECT_NE(sim_.wait_line("drop conn=1 proto=46"), "");
    fd = connect_daemon();
    EXPECT_EQ(hex(request_service(fd, kMcdbdRequest, 5).whole.substr(24, 4)), "00000002");
    int fd2 = connect_daemon();
    EXPECT_EQ(
        hex(request_service(fd2, "0001 0000 0000002e 00000009 00c00201 00").whole.substr(24, 4)),
        "00000009");

    // Restart: every connection drops and client ids start again from 1.
    sim_.ok("restart");
    EXPECT_TRUE(closed_by_peer(fd));
    EXPECT_TRUE(closed_by_peer(fd2));
    fd = connect_daemon();
    EXPECT_EQ(hex(request_service(fd, kMcdbdRequest).whole.substr(24, 4)), "00000001");

    // With the server socket gone, connects fail until it is back.
    sim_.ok("listen off");
    EXPECT_LT(simtest::connect_unix(root_ / "tmp/.ifmdserv"), 0);
    sim_.ok("listen on");
    fd = connect_daemon();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(request_service(fd, kMcdbdRequest).type, 1);
}

TEST_F(SimIfmd, BadInputClosesOnlyThatConnection)
{
    sim_.ok("topo-auto off");
    int good = connect_daemon();
    request_service(good, kMcdbdRequest);
    struct {
        std::string bytes;
        const char *reason;
    } cases[] = {
        {unhex("00000000 00000000 0000 0008 00000001"), "message length 8"},
        {unhex("00000000 00000000 0000 1001 00000001"), "message length 4097"},
        {msg(0, 1, unhex("0001 0000 0000002e 00000000")), "service request of 12 bytes"},
        {std::string(64, '\xff'), "message length 65535"},
    };
    for (const auto &c : cases) {
        int fd = connect_daemon();
        write_all(fd, c.bytes);
        EXPECT_TRUE(closed_by_peer(fd)) << c.reason;
        std::string line = sim_.wait_line("bad ");
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    // A malformed body (a TLV of length 2) is recorded as such; the connection stays.
    write_all(good, msg(118, 2, unhex("00001389 0001 0002")));
    EXPECT_NE(sim_.wait_line("type=118").find(" len=24 malformed body=000013890001"),
              std::string::npos);
    write_all(good, msg(400, 3, unhex("0000")));
    EXPECT_EQ(read_msg(good).type, 400);
    EXPECT_EQ(sim_.ctl("close 99").back(), "err no live connection 99");
}

// A daemon that reads nothing for a while (a blocked loop) finds everything sent meanwhile
// when it reads again, more than a few MiB of it, and then its next request answered.
TEST_F(SimIfmd, ASlowReaderCatchesUpInsteadOfBeingCut)
{
    sim_.ok("topo-auto off");
    int fd = connect_daemon();
    ASSERT_EQ(request_service(fd, kMcdbdRequest).type, 1);
    const std::string body(4000, '\x5a');
    const std::string body_hex = hex(body);
    constexpr int kBursts = 4, kEach = 500;  // 8 MB unread
    for (int i = 0; i < kBursts; i++)
        sim_.ok("send 396 " + body_hex + " to=mcdbd repeat=" + std::to_string(kEach));
    write_all(fd, msg(395, 7, std::string(64, '\0')));
    int flags = 0;
    for (int i = 0; i < kBursts * kEach; i++) {
        wire_msg m = read_msg(fd);
        if (m.type != 396 || m.whole.substr(16) != body) {
            ADD_FAILURE() << "message " << i << ": type " << m.type;
            break;
        }
        flags++;
    }
    EXPECT_EQ(flags, kBursts * kEach);
    wire_msg reply = read_msg(fd);
    EXPECT_EQ(reply.type, 395);
    EXPECT_EQ(reply.id, 7u);
    EXPECT_EQ(simtest::read_file(root_ / "record.txt").find("bad conn="), std::string::npos);
}

}  // namespace
