// Socket family 48 on the user-space back end: creation rights, the peer, acknowledgements,
// the module's datagrams, truncation and release.
#include "tests/dpl_kmod/kmod_fixture.h"

namespace kmod {
namespace {

// Drives the socket family through the ks_user_ calls and compares error codes, datagram sizes and
// exact bytes. A test opens sockets, sends a request or makes the module originate a message, then
// reads the receive queue. Acknowledgements go to the socket that asked, while the module's own
// messages go to the peer, which is the last socket bound with groups 1, so the order of opening
// matters. Injected allocation failures persist until -1 is set. The expected dumps are built here
// from pairs of adjacent hex digits, with spaces allowed between bytes but not inside one.
Bytes hex(const char *s)
{
    Bytes b;
    for (; *s; s++) {
        if (*s == ' ') continue;
        b.push_back(uint8_t(std::stoul(std::string(s, 2), nullptr, 16)));
        s++;
    }
    return b;
}

bool little_endian()
{
    // The low byte of 1 comes first in memory on a little-endian host, so the first byte reads 1
    // there and 0 on a big-endian one.
    uint16_t v = 1;
    return *reinterpret_cast<uint8_t *>(&v) == 1;
}

using Comm = Kmod;

TEST_F(Comm, CreateNeedsNetAdminAndTheFamilyGoesWithTheUnload)
{
    int err = 0;
    ks_user_set_cap_net_admin(0);
    EXPECT_EQ(ks_user_socket(AF_DPL, &err), nullptr);
    EXPECT_EQ(err, -EPERM);
    ks_user_set_cap_net_admin(1);
    EXPECT_TRUE(ks_user_family_registered(AF_DPL));
    // A record that cannot be had undoes the kernel socket: -ENOMEM, nothing leaks.
    ks_user_fail_alloc_after(1);
    // The count of 1 lets one allocation through and fails the next, so creation breaks halfway
    // rather than at its first step.
    EXPECT_EQ(ks_user_socket(AF_DPL, &err), nullptr);
    EXPECT_EQ(err, -ENOMEM);
    ks_user_fail_alloc_after(-1);
}

TEST_F(Comm, AcknowledgementOfInitIsTheRequestHeaderBehindError0)
{
    ks_socket *s = open_peer();
    // Flags 0x0005 differ from the 0x0001 used below only in bit 0x0004, the one that asks for an
    // acknowledgement.
    Bytes req = msg(DPL_HELPER_MSG_INIT, 0x0005, 7);
    ASSERT_EQ(send(s, req), 16);
    Bytes ack = recv(s);
    // Field table: len 36, type 2, flags 0, seq 0, pid 0, error 0, request header.
    const Bytes want = little_endian() ? hex("24000000 0200 0000 00000000 00000000 00000000 "
                                             "10000000 2923 0500 07000000 00000000")
                                       : hex("00000024 0002 0000 00000000 00000000 00000000 "
                                             "00000010 2329 0005 00000007 00000000");
    // The outer header has sequence 0. The request's 7 comes back only inside the echoed header,
    // so that is where a sender can match it.
    EXPECT_EQ(ack, want);
    EXPECT_TRUE(recv(s).empty());
    // Without the flag, nothing comes back.
    send(s, msg(DPL_HELPER_MSG_INIT, 0x0001, 8));
    EXPECT_TRUE(recv(s).empty());
}

TEST_F(Comm, FrameOfSixtyOneBytesIsOneDatagramWithPaddingAndDone)
{
    ks_socket *s = open_peer();
    uint8_t frame[61];
    // Values 1 to 61 are distinct and never zero, so a shifted copy or a frame byte in the zero
    // padding would show.
    for (int i = 0; i < 61; i++) frame[i] = uint8_t(i + 1);
    dpl_pkt_rec pkt{};
    std::snprintf(pkt.name, sizeof(pkt.name), "vlan0.5");
    pkt.len = 61;
    pkt.data = frame;
    ASSERT_EQ(dpl_msg_send_pkt(&pkt), 0);
    Bytes d = recv(s);
    // 16 header + 36 name + 4 length + 61 frame = 117, padded to 120 for alignment, and the
    // 16-byte done header makes 136. The length field checked next stays 117, without the padding.
    ASSERT_EQ(d.size(), 136u);
    EXPECT_EQ(get_h32(d, 0), 117u);
    EXPECT_EQ(get_h16(d, 4), DPL_HELPER_MSG_PKT_TX);
    EXPECT_EQ(get_h16(d, 6), 0x0401);
    EXPECT_EQ(get_h32(d, 8), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d.data() + 16)), "vlan0.5");
    EXPECT_EQ(get_h32(d, 16 + 36), 61u);
    EXPECT_EQ(0, std::memcmp(d.data() + 56, frame, 61));
    for (size_t i = 117; i < 120; i++) EXPECT_EQ(d[i], 0) << i;
    EXPECT_EQ(get_h32(d, 120), 16u);
    EXPECT_EQ(get_h16(d, 124), HAL_NLMSG_DONE);
    EXPECT_EQ(get_h16(d, 126), 0);
}

TEST_F(Comm, ShortReadTruncatesAndTheNextReadGetsTheNextDatagram)
{
    ks_socket *s = open_peer();
    uint8_t frame[61] = {};
    dpl_pkt_rec pkt{};
    pkt.len = 61;
    pkt.data = frame;
    ASSERT_EQ(dpl_msg_send_pkt(&pkt), 0);
    // Both datagrams are queued before the first read, so the frame message is at the head and the
    // acknowledgement behind it.
    send(s, msg(DPL_HELPER_MSG_INIT, HAL_NLM_F_ACK, 1));
    int flags = 0;
    Bytes first = recv(s, 10, &flags);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_TRUE(flags & MSG_TRUNC);
    // Cleared so that a MSG_TRUNC left from the first read cannot be taken for one from the
    // second.
    flags = 0;
    Bytes second = recv(s, 4096, &flags);
    EXPECT_EQ(second.size(), 36u);
    EXPECT_FALSE(flags & MSG_TRUNC);
    // An empty queue answers -EINVAL.
    uint8_t b[8];
    EXPECT_EQ(ks_user_recvmsg(s, b, sizeof(b), MSG_DONTWAIT, nullptr, nullptr, nullptr), -EINVAL);
}

TEST_F(Comm, SecondBindWithGroupsOneTakesThePeer)
{
    ks_socket *a = open_peer();
    ks_socket *b = open_peer();
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "to the peer");
    EXPECT_TRUE(recv(a).empty());
    // A log datagram is 560 bytes whatever the length of its text; the one-letter log further down
    // has the same size.
    ASSERT_EQ(recv(b).size(), 560u);
    // Releasing the earlier socket leaves the peer in place.
    close_sock(a);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "still");
    EXPECT_EQ(log_text(recv(b)), "still");
    // Releasing the peer: nothing the module originates is sent any more.
    close_sock(b);
    // Opened but not bound with groups 1, so it does not become the peer. The log call still
    // returns 0 with nobody to receive it.
    ks_socket *c = open_sock();
    EXPECT_EQ(dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "lost"), 0);
    EXPECT_TRUE(recv(c).empty());
}

TEST_F(Comm, GroupsZeroGetsItsAcknowledgementsButNoneOfTheModulesMessages)
{
    ks_socket *peer = open_peer();
    ks_socket *other = open_sock();
    Bytes a = addr_groups(0);
    ASSERT_EQ(ks_user_bind(other, a.data(), int(a.size())), 0);
    send(other, msg(DPL_HELPER_MSG_INIT, HAL_NLM_F_ACK, 3));
    EXPECT_EQ(recv(other).size(), 36u);
    EXPECT_TRUE(recv(peer).empty());
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "x");
    EXPECT_TRUE(recv(other).empty());
    EXPECT_EQ(recv(peer).size(), 560u);
}

TEST_F(Comm, GetnameAndRecvmsgReportPidAndGroups)
{
    ks_socket *s = open_sock();
    uint8_t name[64];
    int len = 0;
    ASSERT_EQ(ks_user_getname(s, name, &len), 0);
    EXPECT_EQ(len, DPL_SOCK_ADDR_LEN);
    for (int i = 0; i < len; i++) EXPECT_EQ(name[i], 0) << i;
    Bytes a = addr_groups(1);
    ASSERT_EQ(ks_user_bind(s, a.data(), int(a.size())), 0);
    // A newer peer does not change what the first socket reports: it keeps its own pid and groups
    // 1.
    ks_socket *t = open_peer();
    uint8_t tname[64];
    ASSERT_EQ(ks_user_getname(t, tname, &len), 0);
    ASSERT_EQ(ks_user_getname(s, name, &len), 0);
    uint32_t pid_s, pid_t_, groups;
    std::memcpy(&pid_s, name + 4, 4);
    std::memcpy(&pid_t_, tname + 4, 4);
    std::memcpy(&groups, name + 8, 4);
    EXPECT_NE(pid_s, 0u);
    EXPECT_NE(pid_s, pid_t_);
    EXPECT_EQ(groups, 1u);
    // recvmsg fills the same address.
    send(s, msg(DPL_HELPER_MSG_INIT, HAL_NLM_F_ACK, 1));
    uint8_t buf[64], rname[64];
    int rlen = 0;
    ASSERT_EQ(ks_user_recvmsg(s, buf, sizeof(buf), 0, nullptr, rname, &rlen), 36);
    EXPECT_EQ(rlen, DPL_SOCK_ADDR_LEN);
    EXPECT_EQ(0, std::memcmp(rname, name, DPL_SOCK_ADDR_LEN));
    // A bind address too short to hold the groups word is refused.
    EXPECT_EQ(ks_user_bind(s, a.data(), 8), -EINVAL);
}

TEST_F(Comm, SendmsgReturnsTheLengthOrAnErrnoNeverMinusOne)
{
    ks_socket *s = open_peer();
    Bytes m = msg(DPL_HELPER_MSG_INIT, HAL_NLM_F_ACK, 1);
    ks_user_fault_copy_after(5);
    // The failed copy must leave no trace: had the request been handled, an acknowledgement would
    // be waiting in the queue.
    EXPECT_EQ(send(s, m), -EFAULT);
    EXPECT_TRUE(recv(s).empty());  // not processed
    ks_user_fail_alloc_after(0);
    EXPECT_EQ(send(s, m), -ENOMEM);
    ks_user_fail_alloc_after(-1);
    EXPECT_EQ(send(s, m), 16);
    // Nothing longer than a full frame message is copied in.
    Bytes big = msg(DPL_HELPER_MSG_PKT_RX, 0, 1, Bytes(DPL_MSG_PKT_BUF + 1));
    EXPECT_EQ(send(s, big), -EMSGSIZE);
    Bytes full = msg(DPL_HELPER_MSG_PKT_RX, 0, 1, Bytes(DPL_MSG_PKT_BUF));
    // The largest body is accepted exactly at the limit; one byte more was refused above.
    EXPECT_EQ(send(s, full), long(full.size()));
}

TEST_F(Comm, FullReceiveQueueLosesTheMessage)
{
    ks_socket *s = open_peer();
    ks_user_set_rcvbuf(s, 1200);  // one acknowledgement fits, the second does not
    Bytes m = msg(DPL_HELPER_MSG_INIT, HAL_NLM_F_ACK, 1);
    send(s, m);
    send(s, m);
    EXPECT_EQ(ks_user_queued(s), 1u);
    // A log lost to a full queue still returns 0, so a caller cannot learn of the loss from the
    // result.
    EXPECT_EQ(dpl_log(DPL_LOG_MSG, DPL_LEVEL_ERROR, "dropped"), 0);
    EXPECT_EQ(ks_user_queued(s), 1u);
}

TEST_F(Comm, PostedMessagesStopWhenTheAllocatorFails)
{
    ks_socket *s = open_peer();
    uint8_t frame[4] = {1, 2, 3, 4};
    dpl_pkt_rec pkt{};
    pkt.len = 4;
    pkt.data = frame;
    ks_user_fail_alloc_after(0);
    EXPECT_EQ(dpl_msg_send_pkt(&pkt), -1);
    ks_user_fail_alloc_after(-1);
    EXPECT_EQ(ks_user_queued(s), 0u);
    // Too long, or no peer at all: refused.
    pkt.len = DPL_MSG_PKT_MAX + 1;
    // Only 4 bytes stand behind pkt.data, so the length has to be refused before the frame is
    // read.
    EXPECT_EQ(dpl_msg_send_pkt(&pkt), -1);
    close_sock(s);
    // Back to a valid length, so that the missing peer is the only reason left for -1.
    pkt.len = 4;
    EXPECT_EQ(dpl_msg_send_pkt(&pkt), -1);
}

}  // namespace
}  // namespace kmod
