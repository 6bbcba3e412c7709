// Virtual L3 devices: create, delete, rename and peer loss keep the device table, the
// interface map and device references consistent; the device operations; transmit to 9010
// and the two receive paths of 9009.
#include "dpl_kmod/dpl_eth_drv.h"
#include "tests/dpl_kmod/kmod_fixture.h"
#include "tests/support/hex.h"

namespace kmod {
namespace {

using testsupport::hex;
using testsupport::unhex_bytes;

class EthDrv : public Kmod {
protected:
    void SetUp() override
    {
        Kmod::SetUp();
        peer_ = open_peer();
    }
    ks_netdev *dev(const char *name) { return ks_user_dev_find(name); }
    // Table, map and device agree about name, ifindex and the references both ways.
    void expect_consistent(const char *name, uint32_t ifindex)
    {
        ks_netdev *d = dev(name);
        ASSERT_NE(d, nullptr) << name;
        dpl_if *rec = dpl_helper_if_get_by_ifindex(ifindex);
        ASSERT_NE(rec, nullptr) << ifindex;
        EXPECT_EQ(rec->dev, d);
        EXPECT_EQ(ks_dev_priv(d), rec);
        EXPECT_EQ(uint32_t(ks_dev_ifindex(d)), ifindex);
        EXPECT_EQ(dpl_netdev_hash_get_ifp_dev(rec->name, d), rec);
        EXPECT_EQ(dpl_helper_if_get_by_name(rec->name), rec);
        EXPECT_EQ(ks_user_dev_refs(d), 0);
    }
    void expect_gone(const char *name, uint32_t ifindex)
    {
        EXPECT_EQ(dpl_helper_if_get_by_ifindex(ifindex), nullptr);
        EXPECT_EQ(dpl_netdev_hash_get_ifp(name), nullptr);
        EXPECT_EQ(dpl_helper_if_get_by_name(name), nullptr);
    }
    int32_t del(uint32_t ifindex)
    {
        send(peer_, msg(DPL_HELPER_MSG_IF_DELETE_NETDEV, HAL_NLM_F_ACK, 4, if_body("x", ifindex)));
        int32_t err = 12345;
        for (const Bytes &d : drain(peer_))
            if (get_h16(d, 4) == HAL_NLMSG_ERROR) err = int32_t(get_h32(d, 16));
        return err;
    }
    std::vector<std::string> logs()
    {
        std::vector<std::string> out;
        for (const Bytes &d : drain(peer_))
            if (get_h16(d, 4) == DPL_HELPER_MSG_LOG) out.push_back(log_text(d));
        return out;
    }
    ks_socket *peer_ = nullptr;
};

TEST_F(EthDrv, CreateSetsUpAnEthernetDeviceWithTheMessagesIfindexAndMac)
{
    ASSERT_EQ(create(peer_, "vlan0.10", 10010, {0x00, 0x01, 0x00, 0x06, 2, 0, 0, 0, 0x0a, 0x0b}),
              0);
    expect_consistent("vlan0.10", 10010);
    ks_netdev *d = dev("vlan0.10");
    EXPECT_EQ(hex(ks_dev_mac(d), 6), "020000000a0b");
    struct ks_user_dev_info info;
    ks_user_dev_info(d, &info);
    EXPECT_TRUE(info.ether);
    EXPECT_EQ(info.mtu, 1500);
    EXPECT_EQ(info.min_mtu, 64);
    EXPECT_EQ(info.max_mtu, 16342);
    EXPECT_EQ(info.flags, unsigned(KS_IFF_BROADCAST | KS_IFF_MULTICAST));
    EXPECT_EQ(info.tx_queue_len, 0u);  // 1000 at set-up, then 0
    // Room for a 9010's header and frame body header before each frame, padding and the done
    // header after it.
    EXPECT_EQ(info.needed_headroom, 56u);
    EXPECT_EQ(info.needed_tailroom, 19u);
    EXPECT_EQ(hex(info.broadcast, 6), "ffffffffffff");
    EXPECT_EQ(dpl_helper_if_get_by_ifindex(10010)->flags, 0x1003u);
    EXPECT_EQ(dpl_helper_if_get_by_ifindex(10010)->sub_type, uint32_t(DPL_IF_TYPE_SVI));
}

TEST_F(EthDrv, MacOnlyFromATlvThreeOfAtLeastSixBytes)
{
    ASSERT_EQ(create(peer_, "v1", 1, {}), 0);                                          // no TLV 3
    ASSERT_EQ(create(peer_, "v2", 2, {0x00, 0x01, 0x00, 0x04, 2, 2, 2, 2, 2, 2}), 0);  // length 4
    ASSERT_EQ(create(peer_, "v3", 3, {0x00, 0x01, 0x00, 0x0e, 2, 3, 3, 3, 3, 3}), 0);  // length 14
    ASSERT_EQ(create(peer_, "v4", 4, {0x00, 0x01, 0x00, 0x0f, 2, 4, 4, 4, 4, 4}), 0);  // length 15
    EXPECT_EQ(hex(ks_dev_mac(dev("v1")), 6), "000000000000");
    EXPECT_EQ(hex(ks_dev_mac(dev("v2")), 6), "000000000000");
    EXPECT_EQ(hex(ks_dev_mac(dev("v3")), 6), "020303030303");
    EXPECT_EQ(hex(ks_dev_mac(dev("v4")), 6), "000000000000");
}

TEST_F(EthDrv, IfindexZeroTakesTheKernelsChoice)
{
    ASSERT_EQ(create(peer_, "po1", 0), 0);
    ks_netdev *d = dev("po1");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(ks_dev_ifindex(d), 0);
    expect_consistent("po1", uint32_t(ks_dev_ifindex(d)));
    EXPECT_EQ(dpl_helper_if_get_by_name("po1")->sub_type, uint32_t(DPL_IF_TYPE_TRUNK));
}

TEST_F(EthDrv, RefusedCreatesLeaveNothingBehind)
{
    ASSERT_EQ(create(peer_, "vlan0.1", 1), 0);
    struct Case {
        std::string name;
        uint32_t ifindex;
    } cases[] = {
        {"abcdefghijklmnop", 20},  // 16 characters: alloc_netdev would BUG on it
        {"abcdefghijklmnopqrstuvwxyz012345", 21},
        {"vlan%d", 22},        // the kernel would make up a name
        {"v23", 0x80000000u},  // no kernel ifindex
        {"vlan0.1", 24},       // the name is taken
        {"v25", 1},            // the ifindex is taken
        {"", 26},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(create(peer_, c.name, c.ifindex), -1) << c.name;
        EXPECT_EQ(dpl_helper_if_get_by_ifindex(c.ifindex == 1 ? 999 : c.ifindex), nullptr)
            << c.name;
    }
    // Fifteen characters are the most a device name takes.
    EXPECT_EQ(create(peer_, "abcdefghijklmno", 27), 0);
    expect_consistent("vlan0.1", 1);
    ks_user_fail_register(-ENOMEM);
    ks_user_klog_clear();
    EXPECT_EQ(create(peer_, "v28", 28), -1);
    ks_user_fail_register(0);
    EXPECT_STREQ(ks_user_klog(),
                 "dpl_eth_drv_create_netdevice: Netdev registering failed. ret = -12\n");
    EXPECT_EQ(ks_user_klog_last_prio(), KS_KLOG_ERR);
    // Allocation failures at each step of a create.
    for (long n = 0; n < 8; n++) {
        ks_user_fail_alloc_after(n);
        create(peer_, "v29", 29);  // the acknowledgement itself may be what failed
        ks_user_fail_alloc_after(-1);
        if (dev("v29")) {
            expect_consistent("v29", 29);
            break;
        }
        expect_gone("v29", 29);
    }
}

TEST_F(EthDrv, DeleteRenameAndPeerLossKeepTableMapAndReferencesConsistent)
{
    ASSERT_EQ(create(peer_, "vlan0.1", 1), 0);
    ASSERT_EQ(create(peer_, "vlan0.2", 2), 0);
    ASSERT_EQ(create(peer_, "vlan0.3", 3), 0);
    EXPECT_EQ(del(2), 0);
    EXPECT_EQ(dev("vlan0.2"), nullptr);
    expect_gone("vlan0.2", 2);
    EXPECT_EQ(del(2), -1);
    // Renamed by root: delete still finds its table entry through the record.
    ASSERT_EQ(ks_user_dev_rename(dev("vlan0.1"), "renamed"), 0);
    EXPECT_EQ(dpl_netdev_hash_get_ifp("renamed"), nullptr);
    EXPECT_EQ(del(1), 0);
    EXPECT_EQ(dev("renamed"), nullptr);
    expect_gone("vlan0.1", 1);
    // A renamed device goes with the peer too, and its name can be created again.
    ASSERT_EQ(ks_user_dev_rename(dev("vlan0.3"), "other"), 0);
    ASSERT_EQ(create(peer_, "vlan0.3", 33), -1);  // the map holds that name
    close_sock(peer_);
    EXPECT_EQ(dev("other"), nullptr);
    expect_gone("vlan0.3", 3);
    EXPECT_EQ(p_dpl_netdev_hash->count, 0u);
    // A new peer creates devices again, and they enter the table.
    peer_ = open_peer();
    ASSERT_EQ(create(peer_, "vlan0.3", 3), 0);
    expect_consistent("vlan0.3", 3);
    EXPECT_EQ(p_dpl_netdev_hash->count, 1u);
}

TEST_F(EthDrv, DeviceOperations)
{
    ASSERT_EQ(create(peer_, "vlan0.1", 1), 0);
    ks_netdev *d = dev("vlan0.1");
    struct {
        int mtu, rc;
    } mtus[] = {{63, -EINVAL}, {64, 0}, {16342, 0}, {16343, -EINVAL}, {1500, 0}};
    for (auto m : mtus) {
        EXPECT_EQ(ks_user_dev_set_mtu(d, m.mtu), m.rc) << m.mtu;
        if (m.rc == 0) {
            EXPECT_EQ(ks_dev_mtu(d), m.mtu);
        }
    }
    const uint8_t mac[6] = {2, 9, 9, 9, 9, 9};
    EXPECT_EQ(ks_user_dev_set_mac(d, mac), 0);
    EXPECT_EQ(hex(ks_dev_mac(d), 6), "020909090909");
    ASSERT_EQ(ks_user_dev_open(d, 1), 0);
    const uint8_t other[6] = {2, 8, 8, 8, 8, 8};
    EXPECT_EQ(ks_user_dev_set_mac(d, other), -EBUSY);
    EXPECT_EQ(hex(ks_dev_mac(d), 6), "020909090909");
    struct ks_user_dev_info info;
    ks_user_dev_info(d, &info);
    EXPECT_FALSE(info.queue_stopped);
    // Statistics stay zero whatever the device carried.
    uint8_t frame[60] = {};
    ks_user_dev_xmit(d, frame, sizeof(frame));
    struct ks_dev_stats st;
    ks_user_dev_stats(d, &st);
    EXPECT_EQ(st.tx_packets + st.rx_packets + st.tx_bytes + st.rx_bytes + st.tx_errors +
                  st.rx_errors + st.tx_dropped + st.rx_dropped,
              0u);
    ASSERT_EQ(ks_user_dev_open(d, 0), 0);
    ks_user_dev_info(d, &info);
    EXPECT_TRUE(info.queue_stopped);
}

TEST_F(EthDrv, TransmitSendsOneDatagramPerFrame)
{
    ASSERT_EQ(create(peer_, "vlan0.5", 5), 0);
    ks_netdev *d = dev("vlan0.5");
    ASSERT_EQ(ks_user_dev_open(d, 1), 0);
    uint8_t frame[61];
    for (int i = 0; i < 61; i++) frame[i] = uint8_t(i + 1);
    // Header {117, 9010, 0x0401, 0, 0}, name char[33] + 3 zero, length 61, frame, 3 bytes of
    // padding, then the done header {16, 4, 0, 0, 0}; host order.
    Bytes want;
    put_h32(want, 117);
    put_h16(want, 9010);
    put_h16(want, 0x0401);
    put_h32(want, 0);
    put_h32(want, 0);
    put_name(want, "vlan0.5", 36);
    put_h32(want, 61);
    want.insert(want.end(), frame, frame + 61);
    want.insert(want.end(), 3, 0);
    put_h32(want, 16);
    put_h16(want, 4);
    put_h16(want, 0);
    put_h32(want, 0);
    put_h32(want, 0);
    // The kernel's buffer becomes the datagram when it has 56 bytes before the frame and 19
    // after it; else the frame is copied into a datagram of its own. The same bytes either way
    // (a byte left unwritten would show as a5), and only the copy needs an allocation.
    struct Room {
        size_t head, tail;
        bool in_place;
    } rooms[] = {{56, 19, true}, {55, 64, false}, {64, 18, false}};
    for (const Room &r : rooms) {
        ks_user_set_frame_room(r.head, r.tail);
        ASSERT_EQ(ks_user_dev_xmit(d, frame, sizeof(frame)), KS_NETDEV_TX_OK);
        std::vector<Bytes> got = drain(peer_);
        ASSERT_EQ(got.size(), 1u) << r.head << " " << r.tail;
        EXPECT_EQ(hex(got[0]), hex(want)) << r.head << " " << r.tail;
        long live = ks_user_live_allocations();
        ks_user_fail_alloc_after(1);  // the frame's own buffer, then nothing more (logs neither)
        ASSERT_EQ(ks_user_dev_xmit(d, frame, sizeof(frame)), KS_NETDEV_TX_OK);
        ks_user_fail_alloc_after(-1);
        got = drain(peer_);
        EXPECT_EQ(ks_user_live_allocations(), live) << r.head << " " << r.tail;
        ASSERT_EQ(got.size(), r.in_place ? 1u : 0u) << r.head << " " << r.tail;
        if (r.in_place) {
            EXPECT_EQ(hex(got[0]), hex(want));
        }
    }
    ks_user_set_frame_room(64, 32);
    struct ks_user_dev_info info;
    ks_user_dev_info(d, &info);
    EXPECT_FALSE(info.queue_stopped);  // woken before the transmit returned

    // Too long for the peer, or no peer: dropped, logged, and the kernel is told it went.
    std::vector<uint8_t> big(9217, 0x11);
    ASSERT_EQ(ks_user_dev_xmit(d, big.data(), uint32_t(big.size())), KS_NETDEV_TX_OK);
    EXPECT_EQ(logs(), (std::vector<std::string>{"dpl_msg_send_pkt: large pkt \n",
                                                "Failure sending packet\n"}));
    std::vector<uint8_t> max(9216, 0x22);
    ASSERT_EQ(ks_user_dev_xmit(d, max.data(), uint32_t(max.size())), KS_NETDEV_TX_OK);
    std::vector<Bytes> got = drain(peer_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 16u + 40 + 9216 + 16);
    ks_socket *other = open_sock();
    Bytes a = addr_groups(1);
    ASSERT_EQ(ks_user_bind(other, a.data(), int(a.size())), 0);  // the peer moves on
    close_sock(other);                                           // and is lost: no devices
    EXPECT_EQ(dev("vlan0.5"), nullptr);
}

TEST_F(EthDrv, TransmitWithoutAPeerIsDropped)
{
    // Commands come from any socket: one that never bound with groups 1 creates a device
    // while there is no peer at all.
    close_sock(peer_);
    ks_socket *s = open_sock();
    ASSERT_EQ(create(s, "vlan0.5", 5), 0);
    ks_netdev *d = dev("vlan0.5");
    uint8_t frame[60] = {};
    long live = ks_user_live_allocations();
    ASSERT_EQ(ks_user_dev_xmit(d, frame, sizeof(frame)), KS_NETDEV_TX_OK);
    EXPECT_TRUE(drain(s).empty());
    EXPECT_EQ(ks_user_live_allocations(), live);  // the frame and its copies went
    // Once the socket is the peer, the same transmit reaches it.
    Bytes a = addr_groups(1);
    ASSERT_EQ(ks_user_bind(s, a.data(), int(a.size())), 0);
    ASSERT_EQ(ks_user_dev_xmit(d, frame, sizeof(frame)), KS_NETDEV_TX_OK);
    std::vector<Bytes> got = drain(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(get_h16(got[0], 4), DPL_HELPER_MSG_PKT_TX);
}

TEST_F(EthDrv, ReceiveInjectsAsReceivedOnTheDevice)
{
    ASSERT_EQ(create(peer_, "vlan0.7", 7), 0);
    // UDP in IPv4 to the device's MAC: no check applies.
    Bytes frame = unhex_bytes(
        "020000000009 020000000001 0800 4500001c00010000401100000a0000010a000002"
        "04d2162e00080000");
    ASSERT_GT(send(peer_, pkt_rx("vlan0.7", frame)), 0);
    const uint8_t *got = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ks_user_last_inject(&got, &len), dev("vlan0.7"));
    EXPECT_EQ(hex(got, len), hex(frame));
    EXPECT_EQ(ks_user_dev_refs(dev("vlan0.7")), 0);

    // Frames under 14 bytes: dropped, logged; none reach the kernel.
    ks_user_clear_last_inject();
    for (size_t n = 0; n < 14; n++) {
        send(peer_, pkt_rx("vlan0.7", Bytes(frame.begin(), frame.begin() + long(n))));
        EXPECT_EQ(ks_user_last_inject(nullptr, nullptr), nullptr) << n;
        EXPECT_EQ(logs(), std::vector<std::string>{"dpl_eth_drv_post_l3_pkt: invalid packet \n"});
    }
    // The kernel refuses it (the message's buffer it was given goes all the same).
    long live = ks_user_live_allocations();
    ks_user_set_inject_result(1);
    send(peer_, pkt_rx("vlan0.7", frame));
    ks_user_set_inject_result(0);
    EXPECT_EQ(logs(),
              std::vector<std::string>{"dpl_eth_drv_post_l3_pkt: failed to send packet (1)\n"});
    EXPECT_EQ(ks_user_live_allocations(), live);
    // No such interface (logged at INFO, switched off by default), no buffer.
    send(peer_, pkt_rx("vlan0.8", frame));
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(ks_user_last_inject(nullptr, nullptr), nullptr);
}

// The frame goes up the stack in the message's own buffer (its one allocation, no copy) when at
// most 64 bytes of the message lie past it; a longer message, such as the full 9,260-byte
// layout, has the frame copied into a buffer of its own. Allocations failing from each step on
// inject nothing, leak nothing and keep no reference.
TEST_F(EthDrv, ReceiveInjectsFromTheMessagesBufferOrACopyOfItsSize)
{
    ASSERT_EQ(create(peer_, "vlan0.7", 7), 0);
    Bytes frame = unhex_bytes(
        "020000000009 020000000001 0800 4500001c00010000401100000a0000010a000002"
        "04d2162e00080000");
    auto with_tail = [&](size_t tail) {
        Bytes m = pkt_rx("vlan0.7", frame);
        m.insert(m.end(), tail, 0x77);  // written, past the header's length
        return m;
    };
    struct Case {
        const char *what;
        Bytes message;
        long allocations;
        bool in_place;
    } cases[] = {
        {"the frame alone", pkt_rx("vlan0.7", frame), 1, true},
        {"64 bytes past the frame", with_tail(64), 1, true},
        {"65 bytes past the frame", with_tail(65), 2, false},
        {"the full layout", pkt_rx("vlan0.7", frame, 0), 2, false},
    };
    for (const Case &c : cases) {
        ks_netdev *d = dev("vlan0.7");
        struct ks_user_dev_info before, after;
        ks_user_dev_info(d, &before);
        long live = ks_user_live_allocations();
        long n = 0;
        ks_user_clear_last_inject();
        for (; n <= 4 && !ks_user_last_inject(nullptr, nullptr); n++) {
            ks_user_fail_alloc_after(n);
            send(peer_, c.message);
            ks_user_fail_alloc_after(-1);
            EXPECT_EQ(ks_user_live_allocations(), live) << c.what << " " << n;
        }
        EXPECT_EQ(n, c.allocations + 1) << c.what;  // the last try had every allocation
        const uint8_t *got = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(ks_user_last_inject(&got, &len), d) << c.what;
        EXPECT_EQ(hex(got, len), hex(frame)) << c.what;
        ks_user_dev_info(d, &after);
        EXPECT_EQ(after.injected - before.injected, 1) << c.what;
        EXPECT_EQ(after.injected_in_place - before.injected_in_place, c.in_place ? 1 : 0) << c.what;
        EXPECT_EQ(ks_user_dev_refs(d), 0) << c.what;
        EXPECT_TRUE(logs().empty()) << c.what;
    }
}

TEST_F(EthDrv, CaptureFramesGoToTheKernelsTapOneByName)
{
    Bytes frame = unhex_bytes(
        "ffffffffffff 020000000001 0806 0001080006040001"
        "020000000001 0a000001 000000000000 0a000002");
    send(peer_, pkt_rx("tap1", frame));
    EXPECT_EQ(logs(), std::vector<std::string>{"dpl_eth_drv_post_l3_pkt :NULL dev \n"});
    ks_netdev *tap1 = other_dev("tap1");
    // The full layout, copied; the frame alone, from the message's buffer.
    for (int skip : {0, -1}) {
        ks_user_clear_last_inject();
        send(peer_, pkt_rx("tap1", frame, skip));
        const uint8_t *got = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(ks_user_last_inject(&got, &len), tap1) << skip;
        EXPECT_EQ(hex(got, len), hex(frame)) << skip;
        EXPECT_EQ(ks_user_dev_refs(tap1), 0) << skip;
    }
}

}  // namespace
}  // namespace kmod
