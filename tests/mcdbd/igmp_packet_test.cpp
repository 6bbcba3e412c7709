// IGMP packets on the snooping stream against the simulated data-plane process: stream
// alignment after bad frames, stream resets, flooding of unknown types, the snooping querier's
// cadence, and the send-queue check; every emitted frame is dissected by tshark when present.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hallink.h"
#include "lib/msg/msg_frame.h"
#include "lib/net/if.h"
#include "lib/net/route_table.h"
#include "lib/net/vr.h"
#include "mcdbd/igmp/igmp.h"
#include "mcdbd/mcdbd.h"
#include "platform/runner.h"
#include "tests/mcdbd/igmp_fixture.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/igmp_wire.h"
#include "tests/support/mcdb_fixture.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"

// The topology-change hook of the message server (not in a header: the server calls it itself).
int mcdb_tcn_general_query(mcdb_bridge *bridge, uint16_t vid, interface *ifp);

namespace {

using mcdbtest::kSuId;
using mcdbtest::model;
using bytes = std::vector<uint8_t>;

bytes unhex(const std::string &h)
{
    return testsupport::unhex_bytes(h);
}

using testsupport::hex;

using igmpwire::cksum;

// An IP packet from 10.0.0.9 to dst carrying igmp, with or without Router Alert; checksums set.
bytes packet(const bytes &igmp_in, bool ra = true, uint32_t dst_be = 0xe0000001,
             uint32_t src_be = 0x0a000009)
{
    // Works on a copy, because the checksum is taken with its own two bytes zero. Callers can pass
    // any value there, but the message must have at least four bytes.
    bytes igmp = igmp_in;
    igmp[2] = igmp[3] = 0;
    uint16_t c = cksum(igmp.data(), igmp.size());
    igmp[2] = uint8_t(c >> 8);
    igmp[3] = uint8_t(c);
    // Router Alert is a four-byte option, so the header is 24 bytes with it and 20 without. The
    // first byte then comes out as 0x40 | 6 = 0x46 or 0x40 | 5 = 0x45.
    size_t hl = ra ? 24 : 20;
    bytes ip(hl, 0);
    ip[0] = uint8_t(0x40 | hl / 4);
    ip[1] = 0xc0;
    ip[2] = uint8_t((hl + igmp.size()) >> 8);
    ip[3] = uint8_t(hl + igmp.size());
    // TTL 1 and protocol 2: IGMP stays on the local link.
    ip[8] = 1;
    ip[9] = 2;
    ip[12] = uint8_t(src_be >> 24), ip[13] = uint8_t(src_be >> 16), ip[14] = uint8_t(src_be >> 8),
    ip[15] = uint8_t(src_be);
    ip[16] = uint8_t(dst_be >> 24), ip[17] = uint8_t(dst_be >> 16), ip[18] = uint8_t(dst_be >> 8),
    ip[19] = uint8_t(dst_be);
    if (ra) ip[20] = 0x94, ip[21] = 0x04;
    // Summed over the header alone, option included, while bytes 10 and 11 are still zero from the
    // vector's construction. Any header change made after this line leaves the checksum stale,
    // which the bad-frame test uses on purpose.
    uint16_t ic = cksum(ip.data(), hl);
    ip[10] = uint8_t(ic >> 8);
    ip[11] = uint8_t(ic);
    ip.insert(ip.end(), igmp.begin(), igmp.end());
    return ip;
}

// Appends a host-order value with its most significant byte first, so 0xef010101 becomes ef 01 01
// 01. The counter has to be signed: it ends the loop by going from 0 to -8.
void put32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A v3 query as the field table lays it out: type, code, checksum, group, S|QRV, QQIC, sources.
bytes v3_query(uint8_t code, uint32_t group, uint8_t s_qrv, uint8_t qqic,
               const std::vector<uint32_t> &srcs = {})
{
    // The checksum stays zero here and in v3_report(); packet() fills it in when it wraps the
    // message.
    bytes q = {0x11, code, 0, 0};
    put32(q, group);
    q.push_back(s_qrv);
    q.push_back(qqic);
    // The source count is 16 bits, high byte first: 336 sources give 01 50.
    q.push_back(uint8_t(srcs.size() >> 8));
    q.push_back(uint8_t(srcs.size()));
    for (uint32_t a : srcs) put32(q, a);
    return q;
}

// A v3 report of one group record: header {0x22, 0, checksum, 0, 1}, record {type, 0, n, group}.
bytes v3_report(uint8_t type, uint32_t group, const std::vector<uint32_t> &srcs)
{
    bytes r = {0x22, 0, 0, 0, 0, 0, 0, 1, type, 0, uint8_t(srcs.size() >> 8), uint8_t(srcs.size())};
    put32(r, group);
    for (uint32_t a : srcs) put32(r, a);
    return r;
}

// The engine's group and source calls take addresses in network order, while the packet builders
// here take host order, so addresses passed to the engine go through this.
uint32_t be(uint32_t host)
{
    return htonl(host);
}

// One emitted frame as the simulator's record shows it, both fields kept as text. The body is the
// IP packet in hex, two digits a byte, without an Ethernet header.
struct frame {
    std::string ifindex;
    std::string body;
};

// Writes the frames as Ethernet frames to a pcap and asks tshark for both checksum statuses.
void tshark_judge(const std::vector<frame> &frames, const std::string &dir)
{
    std::string path = dir + "/frames.pcap";
    std::ofstream f(path, std::ios::binary);
    // These write integers in the machine's own byte order. That is valid for a pcap, whose reader
    // learns the order from the magic number at the start.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    // The pcap file header: magic, version 2.4, two zero words, a snap length of 65,535 and link
    // type 1, Ethernet.
    u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
    for (const frame &fr : frames) {
        bytes ip = unhex(fr.body);
        bytes eth = {0x01, 0x00, 0x5e, uint8_t(ip[17] & 0x7f), ip[18], ip[19], 0, 0, 0, 0, 0,
                     1,    0x08, 0};
        eth.insert(eth.end(), ip.begin(), ip.end());
        // The record header: a zero timestamp, then the captured and the original length, equal
        // because nothing is cut off.
        u32(0), u32(0), u32(uint32_t(eth.size())), u32(uint32_t(eth.size()));
        f.write(reinterpret_cast<const char *>(eth.data()), std::streamsize(eth.size()));
    }
    // Closed before tshark runs, so that the buffered tail of the file is on disk when it is read.
    f.close();
    NEED_PROGRAM("tshark");
    pal_run_allow("tshark");  // a judge of this machine, run from inside the scratch root
    std::string out;
    int rc = pal_run_capture({"tshark", "-r", path, "-o", "ip.check_checksum:TRUE", "-T", "fields",
                              "-e", "ip.checksum.status", "-e", "igmp.checksum.status"},
                             "", &out, 1 << 20);
    pal_run_allow_clear();
    ASSERT_EQ(rc, 0) << out;
    size_t n = 0;
    for (size_t at = 0; at < out.size() && n < frames.size();) {
        size_t eol = out.find('\n', at);
        // The last line may come without its newline. It then runs to the end of the output, and
        // the newline added below makes it compare like the others.
        if (eol == std::string::npos) eol = out.size();
        std::string l = out.substr(at, eol - at) + "\n";
        at = eol + 1;
        // 1 is "Good" in the fields' value strings; tshark checks no IGMP checksum of a type
        // it does not know (0x30 here).
        bytes ip = unhex(frames[n].body);
        // The low nibble of the first byte counts header words, so the IGMP type is at offset 24
        // for 0x46 and at 20 for 0x45.
        bool known = ip[(ip[0] & 0xf) * 4] != 0x30;
        EXPECT_EQ(l, known ? "1\t1\n" : "1\t\n") << "frame " << n << ": " << frames[n].body;
        n++;
    }
    // Catches output with fewer lines than frames, which the loop alone would pass over.
    EXPECT_EQ(n, frames.size());
}

// Base of the packet tests. A test queues input with snoop() or a raw "send snoop", lets the
// engine work with drain() or advance(), then collects the output with frames(). Each frames()
// call also moves the mark, so a test calls it once after its setup to throw away what the setup
// caused.
class IgmpPacket : public igmptest::engine_fixture {
protected:
    // Set in the constructor so that it already holds when engine_fixture::SetUp() runs.
    IgmpPacket() { indexed = true; }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(engine_fixture::SetUp());
        drain();
        mark();
    }

    // Moves the uptime and the wall clock by the same amount, then drains so that timers now due
    // can run. No real time is waited, so long intervals cost nothing.
    void advance(long s)
    {
        hal_test::fake_uptime += s;
        hal_test::fake_wall.tv_sec += s;
        drain();
    }
    // Returns the snoop frames recorded since the last mark and marks again, so a second call with
    // nothing new gives an empty vector. Lines with another prefix are skipped. What is returned
    // is also added to all, which the closing tshark check reads.
    std::vector<frame> frames()
    {
        std::vector<frame> out;
        for (const std::string &l : sim.ctl("record " + from)) {
            if (l.rfind("frame snoop 10 ", 0) != 0) continue;
            // The interface index runs from after "ifindex=" (8 characters) to the next space, the
            // body from after "body=" (5 characters) to the end of the line.
            size_t i = l.find("ifindex="), b = l.find("body=");
            out.push_back({l.substr(i + 8, l.find(' ', i) - i - 8), l.substr(b + 5)});
            all.push_back(out.back());
        }
        mark();
        return out;
    }
    // Puts one IP packet on the snooping stream as received on the given port. It does not drain,
    // so several frames can be queued for the engine to read back to back.
    void snoop(int port, const bytes &ip)
    {
        EXPECT_EQ(
            sim.ctl("snoop " + std::to_string(mcdbtest::kIfindex[port]) + " 10 " + hex(ip)).back(),
            "ok");
    }

    std::vector<frame> all;  // every frame the engine emitted, for the tshark judge
};

const bytes kUnknown30 = {0x30, 0, 0, 0, 0xef, 1, 1, 1};

TEST(IgmpWire, FloatCodesAndChecksum)
{
    // 127 is the last value sent as it is. From 128 on the code is a float: 128 = 16 << 3 gives
    // 0x80 and 31744 = 31 << 10 gives 0xff, the largest, which 40000 is clamped to.
    struct row {
        uint32_t value;
        uint8_t code;
    } rows[] = {{0, 0},      {100, 100},    {127, 127},   {128, 0x80},
                {200, 0x89}, {31744, 0xff}, {40000, 0xff}};
    for (const row &r : rows) EXPECT_EQ(mcast4_igmp_float_code(r.value), r.code) << r.value;
    // Five bytes leave the last one without a partner for its 16-bit word, the case where checksum
    // routines tend to differ.
    const uint8_t odd[] = {0x11, 0x64, 0x00, 0x00, 0xe0};
    EXPECT_EQ(mcast4_igmp_in_cksum(odd, 5), cksum(odd, 5));
    bytes q = unhex("46c00024000000000102441300000000e000000194040000");
    EXPECT_EQ(mcast4_igmp_in_cksum(q.data(), 24), 0);  // a header with its checksum sums to 0
}

TEST_F(IgmpPacket, BadFramesKeepTheStreamAlignedAndUnknownTypesFloodToRouterPorts)
{
    vlan_start();
    port_start(0);
    igif *p1 = port_start(1);
    port_start(2);
    // Port 1 becomes the router port by setting its learnt flag by hand and syncing. Port 2 stays
    // an ordinary port, so a frame flooded too widely would show up there.
    p1->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p1);
    drain();
    frames();
    bytes bad = packet(kUnknown30);
    bad[10] ^= 0xff;  // IP header checksum
    // The four bad frames and the good one are queued before a single drain. The good one can be
    // read only if each bad one before it was consumed to its exact length.
    snoop(0, bad);
    bytes mrace = packet({0x1e, 0, 0, 0, 0, 0, 0, 0});  // dropped before the interface lookup
    snoop(0, mrace);
    // Metadata length 30: six IP bytes; the frame is dropped whole.
    EXPECT_EQ(sim.ctl("send snoop 0000000000000000000000008913000000000a00"
                      "1e000000"
                      "000102030405")
                  .back(),
              "ok");
    // IP total beyond the metadata length: dropped, exactly its metadata length discarded.
    bytes longer = packet(kUnknown30);
    // The IP total length goes from 32 to 72 while 32 bytes are still what is sent.
    longer[3] += 40;
    snoop(0, longer);
    snoop(0, packet(kUnknown30));
    drain();
    std::vector<frame> out = frames();
    ASSERT_EQ(out.size(), 1u) << "only the good frame is flooded, to the router port only";
    EXPECT_EQ(out[0].ifindex, std::to_string(mcdbtest::kIfindex[1]));
    EXPECT_EQ(out[0].body, hex(packet(kUnknown30)));  // as received, Router Alert kept

    snoop(0, packet(kUnknown30, false));
    drain();
    out = frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].body.substr(0, 2), "45") << "a frame without Router Alert leaves without it";
    EXPECT_EQ(out[0].body, hex(packet(kUnknown30, false)));
    // The mark was the send's only: neither record keeps it, and the router port's next frame
    // leaves as it came again, with Router Alert.
    EXPECT_EQ(p1->oper & IGIF_OPER_NO_RA, 0u);
    // Port 0 received the frame and port 1 sent it, so both records are checked for a leftover
    // mark.
    EXPECT_EQ(port_if(0)->oper & IGIF_OPER_NO_RA, 0u);
    snoop(0, packet(kUnknown30));
    drain();
    out = frames();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].body, hex(packet(kUnknown30)));
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, HalfFramesWaitAndImpossibleLengthsResetTheStream)
{
    vlan_start();
    port_start(0);
    igif *p1 = port_start(1);
    p1->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p1);
    drain();
    frames();
    // A frame in two halves, the loop free between them.
    bytes ip = packet(kUnknown30);
    // The 20 bytes ahead of the length field: two MAC addresses and two 32-bit words, written low
    // byte first.
    std::string meta =
        "01005e000001020000000001"
        "89130000"
        "0a000000";
    char len[9];
    // The length covers the 24 bytes of metadata, its own four included, and the packet: 24 + 32 =
    // 56, written low byte first as 38000000.
    uint32_t l = uint32_t(24 + ip.size());
    snprintf(len, sizeof len, "%02x%02x%02x%02x", l & 0xff, (l >> 8) & 0xff, (l >> 16) & 0xff,
             l >> 24);
    std::string whole = meta + len + hex(ip);
    // 40 hex digits are 20 bytes, so the cut falls just before the length field and the reader
    // cannot yet know how long the frame is.
    EXPECT_EQ(sim.ctl("send snoop " + whole.substr(0, 40)).back(), "ok");
    drain();
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(sim.ctl("send snoop " + whole.substr(40)).back(), "ok");
    drain();
    EXPECT_EQ(frames().size(), 1u);

    // 23 is one less than the metadata alone takes, so no valid frame can carry it. After such a
    // length there is no way to find the next frame's start, so the stream has to be given up.
    for (const char *bad_len : {"17000000", "70110100"}) {  // 23 and 70,000
        mark();
        EXPECT_EQ(sim.ctl("send snoop " + meta + bad_len).back(), "ok");
        drain();
        // The registration record outlives the reset and only its socket becomes -1. That is why
        // the same record can be looked at again after reconnecting.
        EXPECT_EQ(igmp->svc_regs->count, 1u);
        auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
        EXPECT_EQ(reg->sock, -1) << bad_len;
        // Five seconds are enough for the engine to connect again, and the simulator then records
        // a new registration.
        advance(5);
        EXPECT_NE(sim.wait_line("reg snoop 10 "), "");
        drain();
        snoop(0, packet(kUnknown30));
        drain();
        EXPECT_EQ(frames().size(), 1u) << "the new stream reads frames";
    }

    EXPECT_EQ(sim.ctl("close snoop").back(), "ok");
    // Lets the engine notice the close before the clock moves on.
    drain();
    advance(5);
    drain();
    snoop(0, packet(kUnknown30));
    drain();
    EXPECT_EQ(frames().size(), 1u) << "reconnected after the peer closed";

    // A half frame held when the send side resets the stream belongs to the old stream: the
    // new stream's first frame is read from its own first byte.
    EXPECT_EQ(sim.ctl("send snoop " + whole.substr(0, 40)).back(), "ok");
    drain();
    mcast4_igmp_l2_sock_reset(static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data));
    advance(5);
    EXPECT_NE(sim.wait_line("reg snoop 10 "), "");
    drain();
    snoop(0, packet(kUnknown30));
    drain();
    EXPECT_EQ(frames().size(), 1u) << "the new stream's first frame after a send-side reset";

    // Half a frame and then nothing: the stream is reset once the frame wait is over, and the
    // new stream reads frames again.
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    EXPECT_EQ(sim.ctl("send snoop " + whole.substr(0, 40)).back(), "ok");
    drain();
    // One second short of the wait and then exactly on it, so both sides of the limit are checked.
    advance(MSG_FRAME_WAIT - 1);
    drain();
    EXPECT_GE(reg->sock, 0) << "still waiting for the rest";
    advance(1);
    drain();
    EXPECT_EQ(reg->sock, -1) << "a frame that stays half resets the stream";
    advance(5);
    EXPECT_NE(sim.wait_line("reg snoop 10 "), "");
    drain();
    snoop(0, packet(kUnknown30));
    drain();
    EXPECT_EQ(frames().size(), 1u) << "the new stream after a stalled half frame";
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, SnoopingQuerierSendsAtOnceThenAfter125And156And281Seconds)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0);
    igif *p1 = port_start(1);
    drain();
    frames();
    // The flag is set on the VLAN's record alone; the checks at the end show that both ports
    // became queriers through it.
    vg->own.config |= IGIF_CONF_SNOOP_QUERIER;
    ASSERT_EQ(mcast4_igmp_if_snoop_update(vg, 4), 0);
    const std::string q =
        "46c00024000000000102441300000000e0000001940400001164ec1e00000000027d0000";
    // One round is two identical frames on two different ports. Their order is left open, so the
    // indexes are only compared with each other.
    auto expect_round = [&](const char *when) {
        drain();
        std::vector<frame> out = frames();
        ASSERT_EQ(out.size(), 2u) << when;
        for (const frame &fr : out) EXPECT_EQ(fr.body, q) << when;
        EXPECT_NE(out[0].ifindex, out[1].ifindex);
    };
    expect_round("at once");
    // Silence up to the last second and a query on the next one pin the interval to 125 s. The
    // later rounds come at 125 + 31 = 156 and 156 + 125 = 281.
    advance(124);
    EXPECT_TRUE(frames().empty());
    advance(1);
    expect_round("125 s");
    advance(31);
    expect_round("156 s");
    advance(124);
    EXPECT_TRUE(frames().empty());
    advance(1);
    expect_round("281 s");
    EXPECT_TRUE(p0->oper & IGIF_OPER_QUERIER);
    EXPECT_TRUE(p1->oper & IGIF_OPER_QUERIER);
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, FullSendQueueSendsNothing)
{
    vlan_start();
    igif *p0 = port_start(0);
    auto *reg = static_cast<mcast4_igmp_svc_reg *>(igmp->svc_regs->head->data);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    char fill[4096] = {};
    // Fills the socket until the kernel takes no more. MSG_DONTWAIT turns the full queue into an
    // error that ends the loop instead of blocking the test.
    while (send(sp[0], fill, sizeof fill, MSG_DONTWAIT) > 0) {
    }
    int saved = reg->sock;
    reg->sock = sp[0];  // a peer that does not read
    EXPECT_EQ(mcast4_igmp_send_general_query(p0, 1), -3);
    // The real descriptor goes back before the stand-by one is closed, so the engine is not left
    // holding a closed socket.
    reg->sock = saved;
    close(sp[0]);
    char buf[8192];
    ssize_t got = 0, n;
    while ((n = recv(sp[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got += n;
    close(sp[1]);
    // A query and its metadata are far shorter than 4,096 bytes, so even a single one let through
    // would leave a remainder.
    EXPECT_EQ(got % 4096, 0) << "nothing but the filler reached the peer";
}

TEST_F(IgmpPacket, GroupQueryIsSentLmqcTimesOneSecondApartWithSOnTheRetransmission)
{
    vlan_start();
    igif *p0 = port_start(0);
    drain();
    frames();
    // The expected bytes and timer values below are worked out from these two settings, so the
    // test stops here if they differ.
    ASSERT_EQ(p0->cfg->lmqc, 2);
    ASSERT_EQ(p0->cfg->lmqi, 1000);
    mcast4_igmp_grec *gr = mcast4_igmp_igr_grec_get(p0, be(0xef010101));
    ASSERT_NE(gr, nullptr);
    // 260 s is well above the 3 s of LMQT, so the send has something to lower.
    mcast4_igmp_grec_timer_start(gr, 260);
    // The retransmission count is armed by hand because the test calls the send function directly.
    igmp_rx(gr)->grp_rexmit = p0->cfg->lmqc;
    ASSERT_EQ(mcast4_igmp_send_group_query(gr), 0);
    EXPECT_EQ(gr->timer_value, 3u) << "the group timer is lowered to LMQT (1 s x 2 + 1)";
    EXPECT_LE(mcast4_igmp_grec_timer_left(gr), 3);
    // Code 10 (lmqi / 100), QRV 2, QQIC 125, to the group from 0.0.0.0.
    auto expect_query = [&](uint8_t s_qrv, const char *when) {
        drain();
        std::vector<frame> out = frames();
        ASSERT_EQ(out.size(), 1u) << when;
        EXPECT_EQ(out[0].ifindex, std::to_string(mcdbtest::kIfindex[0]));
        EXPECT_EQ(out[0].body,
                  hex(packet(v3_query(10, 0xef010101, s_qrv, 0x7d), true, 0xef010101, 0)))
            << when;
    };
    // The low three bits hold QRV 2 and bit 0x08 is the S flag, so 0x02 has it clear and 0x0a has
    // it set.
    expect_query(0x02, "first, S clear");
    advance(1);
    expect_query(0x0a, "retransmission 1 s later, S set");
    advance(1);
    EXPECT_TRUE(frames().empty()) << "lmqc 2: two queries only";

    mcast4_igmp_grec *near = mcast4_igmp_igr_grec_get(p0, be(0xef010102));
    ASSERT_NE(near, nullptr);
    mcast4_igmp_grec_timer_start(near, 2);
    uint32_t value = near->timer_value;
    igmp_rx(near)->grp_rexmit = p0->cfg->lmqc;
    ASSERT_EQ(mcast4_igmp_send_group_query(near), 0);
    EXPECT_EQ(near->timer_value, value) << "2 s left is below LMQT: not raised";
    EXPECT_LE(mcast4_igmp_grec_timer_left(near), 2);
    drain();
    // The clock has not moved since the send, so only the first transmission is out.
    EXPECT_EQ(frames().size(), 1u);
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, GroupAndSourceQuerySendsTheLongTimersFirstThenTheShortOnes)
{
    vlan_start();
    igif *p0 = port_start(0);
    drain();
    frames();
    mcast4_igmp_grec *gr = mcast4_igmp_igr_grec_get(p0, be(0xef010101));
    ASSERT_NE(gr, nullptr);
    // The 100 s source has the higher address: the split, not the key order, puts it first.
    mcast4_igmp_srec *lng = mcast4_igmp_srec_get(gr, 1, be(0x0a000102));
    // List 1 is the one handed to the send below as tib_a.
    mcast4_igmp_srec *shrt = mcast4_igmp_srec_get(gr, 1, be(0x0a000101));
    ASSERT_TRUE(lng && shrt);
    // With LMQT at 3 s, 100 lies above it and 1 below, so the two sources fall into different
    // queries.
    mcast4_igmp_srec_timer_start(lng, 100);
    mcast4_igmp_srec_timer_start(shrt, 1);
    igmp_rx(gr)->grp_src_rexmit = p0->cfg->lmqc;
    ASSERT_EQ(mcast4_igmp_send_grp_src_query(gr, gr->tib_a, 2), 0);
    drain();
    std::vector<frame> out = frames();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].body,
              hex(packet(v3_query(10, 0xef010101, 0x02, 0x7d, {0x0a000102}), true, 0xef010101, 0)))
        << "the 100 s source, S clear on the first transmission";
    EXPECT_EQ(out[1].body,
              hex(packet(v3_query(10, 0xef010101, 0x02, 0x7d, {0x0a000101}), true, 0xef010101, 0)))
        << "the 1 s source alone";
    EXPECT_EQ(lng->timer_value, 3u) << "lowered to LMQT";
    EXPECT_LE(thread_timer_remaining(lng->t_source), 3);
    // One second is already below LMQT, and a query must not lengthen a timer.
    EXPECT_EQ(shrt->timer_value, 1u);
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, GeneralQueriesAreWholeFramesFromTheFieldTables)
{
    vlan_start();
    igif *vg = mcast4_igmp_if_get(igmp, &m->vlan_ifp, kSuId);
    igif *p0 = port_start(0);
    drain();
    frames();
    // The version is written to the VLAN's record and the interval to the port's, while the query
    // is sent through the port. The frame therefore shows that the port follows its VLAN's
    // version.
    struct row {
        uint16_t version;
        uint16_t qi_oper;
        const char *frame;
    } rows[] = {
        // v2: code 100 (qri 10 s in tenths), 8 bytes, no v3 fields.
        {2, 125, "46c00020000000000102441700000000e0000001940400001164ee9b00000000"},
        // v3: QQIC 0x89 = 200 (mantissa 9, exponent 0: (16 + 9) << 3).
        {3, 200, "46c00024000000000102441300000000e0000001940400001164ec120000000002890000"},
    };
    for (const row &r : rows) {
        vg->own.version = r.version;
        p0->qi_oper = r.qi_oper;
        EXPECT_EQ(mcast4_igmp_send_general_query(p0, 1), 0);
        drain();
        std::vector<frame> out = frames();
        ASSERT_EQ(out.size(), 1u) << r.version;
        EXPECT_EQ(out[0].body, r.frame) << r.version;
    }
    tshark_judge(all, root.path());
}

TEST_F(IgmpPacket, TopologyChangeQueriesForwardingPortsFromZeroButNotRouterPorts)
{
    igif *vg = vlan_start();
    igif *p0 = port_start(0);
    igif *p1 = port_start(1);
    p1->oper |= IGIF_OPER_MROUTER_LEARNT;
    mcast4_igmp_if_mrouter_sync(p1);
    drain();
    frames();
    ASSERT_FALSE(p0->oper & IGIF_OPER_QUERIER);
    vg->snoop_querier_addr = p0->snoop_querier_addr = be(0x0a000001);  // not used on behalf
    // Port 2 was not started and has no record. The call returns 0 for it and for the router port
    // as well, so sending nothing counts as success.
    for (int i : {0, 1, 2})
        EXPECT_EQ(mcdb_tcn_general_query(m->bridge, mcdbtest::kVid, m->port(i)), 0);
    drain();
    std::vector<frame> out = frames();
    ASSERT_EQ(out.size(), 1u) << "the router port and the port without a record get none";
    EXPECT_EQ(out[0].ifindex, std::to_string(mcdbtest::kIfindex[0]));
    EXPECT_EQ(out[0].body,
              "46c00024000000000102441300000000e0000001940400001164ec1e00000000027d0000");
    tshark_judge(all, root.path());
}

// Base of the host report tests. start() must run first, since it sets vg and p1; host_group()
// then fills the VLAN's host groups, from which the reports are built.
class IgmpV3Report : public IgmpPacket {
protected:
    // A snooping VLAN in L3 mode whose port 1 is a v3 router port: host reports go there.
    void start()
    {
        vg = vlan_start();
        port_start(0);
        p1 = port_start(1);
        p1->oper |= IGIF_OPER_MROUTER_LEARNT | IGIF_OPER_COMPAT_V3;
        mcast4_igmp_if_mrouter_sync(p1);
        vg->oper |= IGIF_OPER_L3;
        drain();
        frames();
    }
    // Creates a host group with nsrc consecutive sources. Their host-order addresses are appended
    // to srcs, which is not cleared, so a caller that reuses the vector empties it first.
    mcast4_igmp_grec *host_group(uint32_t group, uint32_t state, int nsrc, uint32_t first_src,
                                 std::vector<uint32_t> *srcs)
    {
        mcast4_igmp_grec *h = mcast4_igmp_grec_get(vg, vg->host_groups, be(group));
        h->state = state;
        for (int i = 0; i < nsrc; i++) {
            uint32_t a = first_src + uint32_t(i);
            // Include sources go to list 1 and exclude sources to list 0.
            mcast4_igmp_srec_get(h, state == IGMP_FSM_INCLUDE ? 1 : 0, be(a));
            srcs->push_back(a);
        }
        return h;
    }
    igif *vg = nullptr;
    igif *p1 = nullptr;
};

// 1,386 bytes of IP: 24 header, 8 report header, 8 record header, room for 336 sources.
constexpr size_t kFit = 336;

TEST_F(IgmpV3Report, AllowIsContinuedInTheNextReportAndToExIsTruncated)
{
    start();
    std::vector<uint32_t> srcs;
    mcast4_igmp_grec *h = host_group(0xef010101, IGMP_FSM_INCLUDE, 400, 0x0a010001, &srcs);
    igmp_rx(h)->report_type = 5;  // ALLOW
    // A count of one, so no retransmission mixes with the frames being counted.
    igmp_rx(h)->grp_src_rexmit = 1;
    EXPECT_EQ(mcast4_igmp_send_grp_src_report(h, h->tib_a), 0);
    drain();
    std::vector<frame> out = frames();
    ASSERT_EQ(out.size(), 2u);
    // 400 sources split into 336 and 64. The second report repeats the record header with type 5
    // and carries the rest.
    std::vector<uint32_t> a(srcs.begin(), srcs.begin() + kFit), b(srcs.begin() + kFit, srcs.end());
    EXPECT_EQ(out[0].ifindex, std::to_string(mcdbtest::kIfindex[1]));
    EXPECT_EQ(out[0].body, hex(packet(v3_report(5, 0xef010101, a), true, 0xe0000016, 0)));
    EXPECT_EQ(out[1].body, hex(packet(v3_report(5, 0xef010101, b), true, 0xe0000016, 0)));
    // The body is hex text, hence the division: 24 + 8 + 8 + 336 * 4 = 1,384 bytes. One more
    // source would make 1,388 and pass the limit of 1,386.
    EXPECT_EQ(out[0].body.size() / 2, 1384u);

    srcs.clear();
    mcast4_igmp_grec *x = host_group(0xef010102, IGMP_FSM_EXCLUDE, 400, 0x0a020001, &srcs);
    igmp_rx(x)->report_type = 4;  // TO_EX
    igmp_rx(x)->grp_rexmit = 1;
    EXPECT_EQ(mcast4_igmp_send_group_report(x), 0);
    drain();
    out = frames();
    ASSERT_EQ(out.size(), 1u) << "an Exclude record is complete when truncated";
    // Only the first 336 sources are expected; the other 64 are left out and no second report
    // follows.
    srcs.resize(kFit);
    EXPECT_EQ(out[0].body, hex(packet(v3_report(4, 0xef010102, srcs), true, 0xe0000016, 0)));
    tshark_judge(all, root.path());
}

TEST_F(IgmpV3Report, GeneralReportIsSplitWithCorrectCountsAndChecksums)
{
    start();
    // 60 groups of 7 sources: 37 whole records fit, the 38th is split between two reports.
    std::vector<std::pair<uint32_t, uint32_t>> want, got;
    // A record takes 8 + 7 * 4 = 36 bytes, so 37 of them end at 24 + 8 + 1,332 = 1,364. The 22
    // bytes left hold one more header and 3 sources, and the other 4 go to the second report.
    // Sources are kept as flat group and source pairs, so a split group compares like a whole one.
    for (uint32_t i = 0; i < 60; i++) {
        std::vector<uint32_t> srcs;
        host_group(0xef010100 + i, IGMP_FSM_INCLUDE, 7, 0x0a000000 + i * 16, &srcs);
        for (uint32_t s : srcs) want.push_back({0xef010100 + i, s});
    }
    lib_msgbuf *b = igmp->tx_buf;
    uint32_t cap = b->capacity;
    // The encoder is called directly, so the test sets the report limit on the engine's shared
    // buffer itself and puts the old capacity back after the loop.
    b->capacity = IGMP_V3_REPORT_CAPACITY;
    // Carries the position from one call to the next. Zeroed, it starts at the first group, and it
    // must not be reset between reports.
    igmp_v3_cursor cur{};
    int r, reports = 0;
    // IGMP_ERR_BUF_TOO_SHORT means the report is full and more follows; 0 marks the last one. The
    // cap of ten reports ends the loop should the cursor stop moving.
    do {
        uint32_t len = 0;
        r = mcast4_igmp_encode_v3_report(vg, nullptr, nullptr, &len, &cur, p1);
        ASSERT_TRUE(r == 0 || r == IGMP_ERR_BUF_TOO_SHORT) << r;
        reports++;
        bytes msg(b->data + b->start, b->data + b->start + len);
        ASSERT_GE(msg.size(), 8u);
        EXPECT_LE(msg.size() + 24, 1386u);
        EXPECT_EQ(msg[0], 0x22);
        // Summing a message with its checksum in place gives 0 when the checksum is right.
        EXPECT_EQ(cksum(msg.data(), msg.size()), 0) << "report " << reports;
        size_t off = 8, n = size_t(msg[6] << 8 | msg[7]);
        // The size checks here and in the inner loop keep a wrong count from reading past the
        // message; the mismatch then shows in the comparison of off with the size.
        for (size_t k = 0; k < n && off + 8 <= msg.size(); k++) {
            EXPECT_EQ(msg[off], 1) << "MODE_IS_INCLUDE";
            size_t ns = size_t(msg[off + 2] << 8 | msg[off + 3]);
            uint32_t grp = uint32_t(msg[off + 4] << 24 | msg[off + 5] << 16 | msg[off + 6] << 8 |
                                    msg[off + 7]);
            off += 8;
            for (size_t j = 0; j < ns && off + 4 <= msg.size(); j++, off += 4)
                got.push_back({grp, uint32_t(msg[off] << 24 | msg[off + 1] << 16 |
                                             msg[off + 2] << 8 | msg[off + 3])});
        }
        EXPECT_EQ(off, msg.size()) << "record count and lengths agree, report " << reports;
    } while (r == IGMP_ERR_BUF_TOO_SHORT && reports < 10);
    b->capacity = cap;
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(got, want) << "every source once, in order, across the reports";
}

}  // namespace
