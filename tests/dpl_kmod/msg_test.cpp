// Message dispatch: handlers, their acknowledgements and log texts, the log switch, and
// malformed messages from the peer.
#include "tests/dpl_kmod/kmod_fixture.h"

#include "lib/base/ovra_error_codes.h"

namespace kmod {
namespace {

// Each test starts with a loaded module and one socket, peer_, that is already the peer, so
// replies and log texts both queue on it. The tests send a message and then read that queue,
// either as a whole with drain when the order matters, or through ack_error when only the result
// does. Datagrams left unread would be taken for the answer to the next message.
class Msg : public Kmod {
protected:
    void SetUp() override
    {
        Kmod::SetUp();
        peer_ = open_peer();
    }
    // The error of the one acknowledgement expected next, after any 9025 datagrams.
    int32_t ack_error(std::vector<std::string> *logs = nullptr)
    {
        // Log datagrams are skipped, or collected when the caller wants them; the first datagram
        // of another type must be the acknowledgement. It has 36 bytes: a 16-byte header, the
        // error at byte 16, then 16 bytes more. Anything queued behind it stays for the next read.
        for (Bytes d = recv(peer_); !d.empty(); d = recv(peer_)) {
            if (get_h16(d, 4) == DPL_HELPER_MSG_LOG) {
                if (logs) logs->push_back(log_text(d));
                continue;
            }
            EXPECT_EQ(d.size(), 36u);
            EXPECT_EQ(get_h16(d, 4), HAL_NLMSG_ERROR);
            // The cast turns the unsigned 0xffffffff read from the wire into -1.
            return int32_t(get_h32(d, 16));
        }
        ADD_FAILURE() << "no acknowledgement";
        // A value that no test here expects, so the caller's comparison fails as well.
        return 12345;
    }
    // The body is six bytes: the switch, a zero, the level bits and the module number, 16 bits
    // each. It asks for an acknowledgement, so callers have at least that one to read or drain.
    Bytes debug_on_off(uint8_t enable, uint16_t bits, uint16_t module)
    {
        Bytes b{enable, 0};
        put_h16(b, bits);
        put_h16(b, module);
        return msg(DPL_HELPER_MSG_DEBUG_ON_OFF, HAL_NLM_F_ACK, 1, b);
    }
    ks_socket *peer_ = nullptr;
};

// The order of the three datagrams is part of the check: the lookup's own log, the dispatcher's
// general failure line, then the acknowledgement. No interface is created first, so ifindex 77 has
// no record.
TEST_F(Msg, DeleteOfAnUnknownIfindexLogsTwoErrorsThenAcknowledgesMinusOne)
{
    send(peer_, msg(DPL_HELPER_MSG_IF_DELETE_NETDEV, HAL_NLM_F_ACK, 9, if_body("vlan0.9", 77)));
    auto d = drain(peer_);
    // ASSERT, because the lines below index three entries.
    ASSERT_EQ(d.size(), 3u);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(d[i].size(), 560u);
        EXPECT_EQ(get_h32(d[i], 0), 16u + DPL_MSG_LOG_BODY);
        EXPECT_EQ(get_h16(d[i], 4), DPL_HELPER_MSG_LOG);
        EXPECT_EQ(d[i][16], 0);                         // kind: module log
        EXPECT_EQ(get_h32(d[i], 20), DPL_LEVEL_ERROR);  // level as passed
        EXPECT_EQ(get_h32(d[i], 24), uint32_t(DPL_LOG_MSG));
    }
    EXPECT_EQ(log_text(d[0]), "\n[402:dpl_msg_recv_delete_netdev]: Fetching IFP from tree failed");
    EXPECT_EQ(log_text(d[1]), " netdev deletion  failed \n");
    // The text has 26 characters and begins at byte 32, so the terminator is byte 58.
    EXPECT_EQ(d[1][32 + 26], 0);  // NUL right behind the text
    EXPECT_EQ(int32_t(get_h32(d[2], 16)), -1);
}

TEST_F(Msg, CreateIsAcknowledgedZeroAndARepeatedIfindexMinusOne)
{
    // The value of TLV 3: hardware type 1, length 6, then the six address bytes 02:00:00:00:00:09.
    Bytes mac{0x00, 0x01, 0x00, 0x06, 0x02, 0, 0, 0, 0, 9};
    send(peer_, msg(DPL_HELPER_MSG_IF_CREATE_NETDEV, HAL_NLM_F_ACK, 2,
                    if_body("vlan0.9", 5, tlv(3, mac))));
    EXPECT_EQ(ack_error(), 0);
    ASSERT_NE(dpl_helper_if_get_by_ifindex(5), nullptr);
    // Kept from before the second create, to show later that the record still points to the same
    // device.
    ks_netdev *first = dpl_helper_if_get_by_ifindex(5)->dev;
    // A new name with the ifindex already in use: the index alone makes it a duplicate.
    send(peer_, msg(DPL_HELPER_MSG_IF_CREATE_NETDEV, HAL_NLM_F_ACK, 2,
                    if_body("vlan0.19", 5, tlv(3, mac))));
    std::vector<std::string> logs;
    EXPECT_EQ(ack_error(&logs), -1);
    EXPECT_EQ(logs, std::vector<std::string>{" netdev creation  failed \n"});
    EXPECT_EQ(dpl_helper_if_get_by_ifindex(5)->dev, first);
    // The refused create must not leave a device behind under the new name.
    EXPECT_EQ(ks_user_dev_find("vlan0.19"), nullptr);
}

// Switching is done through messages and read back in two ways: by whether dpl_log reaches the
// peer, and by the level words in dpl_log_detail. INFO is off by default, so each line that
// arrives is due to the message before it.
TEST_F(Msg, DebugOnOffGatesInfoPerModule)
{
    send(peer_, debug_on_off(1, DPL_LEVEL_INFO, DPL_LOG_MSG));
    // Switched on inside the handler: its success line, the acknowledgement, then the
    // acknowledgement's own line.
    auto d3 = drain(peer_);
    ASSERT_EQ(d3.size(), 3u);
    EXPECT_EQ(log_text(d3[0]), "Message: DPL Helper debug success\n");
    EXPECT_EQ(get_h16(d3[1], 4), HAL_NLMSG_ERROR);
    EXPECT_EQ(log_text(d3[2]), "Message: HAL acknowledgement posted with 0\n");
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "on %d", 4);
    Bytes d = recv(peer_);
    ASSERT_EQ(d.size(), 560u);
    EXPECT_EQ(log_text(d), "on 4");
    // The switch named DPL_LOG_MSG alone, so INFO of another module is still held back.
    dpl_log(DPL_LOG_DEVDRV, DPL_LEVEL_INFO, "other module");
    EXPECT_TRUE(recv(peer_).empty());
    // Off again through module 0 (all modules).
    send(peer_, debug_on_off(0, DPL_LEVEL_INFO, DPL_MODULE_ALL));
    // Removes the replies to the switch message, so that the recv below can see nothing but the
    // output of dpl_log.
    drain(peer_);
    dpl_log(DPL_LOG_MSG, DPL_LEVEL_INFO, "off");
    EXPECT_TRUE(recv(peer_).empty());
    // Module 0 never touches record 24; a number above 24 changes nothing.
    send(peer_, debug_on_off(1, DPL_LEVEL_DEBUG, DPL_MODULE_ALL));
    drain(peer_);
    // Record 23 is the last one that module 0 reaches; it gains the DEBUG bit on top of its
    // default, while record 24 keeps level 0.
    EXPECT_EQ(dpl_log_detail[23].level, DPL_LOG_DEFAULT_LEVEL | DPL_LEVEL_DEBUG);
    EXPECT_EQ(dpl_log_detail[24].level, 0);
    send(peer_, debug_on_off(1, DPL_LEVEL_INFO, 25));
    drain(peer_);
    // INFO for this module was switched off earlier through module 0, so the bit would be back if
    // number 25 were treated as all modules.
    EXPECT_FALSE(dpl_log_detail[DPL_LOG_MSG].level & DPL_LEVEL_INFO);
}

// 9025 and 9042 are types the module itself sends, so receiving them counts as unknown too.
TEST_F(Msg, UnknownAndOutboundTypesTakeTheDefaultPath)
{
    for (uint16_t type : {uint16_t(9010), uint16_t(9025), uint16_t(9042), uint16_t(9013),
                          uint16_t(9000), uint16_t(9054), uint16_t(2)}) {
        send(peer_, msg(type, HAL_NLM_F_ACK, 1));
        EXPECT_EQ(ack_error(), -1) << type;
    }
    // Without the acknowledgement flag the same failure is silent: neither an error nor a log text
    // comes back.
    send(peer_, msg(9010, 0, 1));
    EXPECT_TRUE(recv(peer_).empty());
}

TEST_F(Msg, AcknowledgedNoOpsAnswerZero)
{
    Bytes ifb = if_body("vlan0.1", 1);
    // 9043 and 9044 carry an interface body because they decode it; a malformed one costs the
    // peer, as a later test shows. The other bodies are empty or zero bytes, which these types
    // accept.
    const struct {
        uint16_t type;
        Bytes body;
    } cases[] = {
        {9001, {}},  {9002, {}},        {9005, {}},        {9006, {}},       {9020, {}},
        {9021, {}},  {9022, Bytes(36)}, {9023, Bytes(80)}, {9026, Bytes(4)}, {9028, Bytes(4)},
        {9043, ifb}, {9044, ifb},       {9053, {}},
    };
    for (const auto &c : cases) {
        send(peer_, msg(c.type, HAL_NLM_F_ACK, 1, c.body));
        EXPECT_EQ(ack_error(), 0) << c.type;
    }
}

TEST_F(Msg, AddressAddForLoIsAcceptedAndForAnUnknownNameRefused)
{
    // Builds the 40-byte IPv4 form: the name in bytes 0 to 32, a zero, the family at 34, the
    // prefix length at 35 and the address from 36.
    auto prefix = [](const std::string &name) {
        Bytes b;
        put_name(b, name, 33);
        b.push_back(0);
        b.push_back(2);
        b.push_back(24);
        b.insert(b.end(), {10, 0, 0, 1});
        return b;
    };
    // lo0 has no record here and is still accepted, so the name is let through ahead of the lookup
    // that refuses vlan0.3 below.
    send(peer_, msg(DPL_HELPER_MSG_IF_ADDR_ADD, HAL_NLM_F_ACK, 1, prefix("lo0")));
    EXPECT_EQ(ack_error(), 0);
    std::vector<std::string> logs;
    send(peer_, msg(DPL_HELPER_MSG_IF_ADDR_ADD, HAL_NLM_F_ACK, 1, prefix("vlan0.3")));
    EXPECT_EQ(ack_error(&logs), -1);
    // One refusal logs twice: the lookup names the interface it missed, then the handler reports
    // the null result.
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "[451:dpl_msg_recv_if_addr_add]: Fetching IFP(vlan0.3) from tree failed\n",
                        "dpl_msg_recv_if_addr_add: NULL ifp \n"}));
    // With a record of that name in place, the very message refused above is accepted.
    add_if("vlan0.3", 3);
    send(peer_, msg(DPL_HELPER_MSG_IF_ADDR_ADD, HAL_NLM_F_ACK, 1, prefix("vlan0.3")));
    EXPECT_EQ(ack_error(), 0);
    send(peer_, msg(DPL_HELPER_MSG_IF_ADDR_DEL, HAL_NLM_F_ACK, 1, prefix("vlan0.3")));
    EXPECT_EQ(ack_error(), 0);
}

// tap0 has a device but no record, while vlan0.4 has both, which separates the two paths through
// the flag handlers.
TEST_F(Msg, SetAndUnsetFlags)
{
    ks_netdev *tap0 = other_dev("tap0");
    ks_netdev *vdev = other_dev("vlan0.4");
    add_if("vlan0.4", 4, vdev);
    // The flags travel big-endian in TLV 0. The ifindex is 0 throughout, so the interface has to
    // be found by its name.
    auto flags_msg = [](uint16_t type, const std::string &name, uint32_t flags) {
        return msg(type, HAL_NLM_F_ACK, 1, if_body(name, 0, tlv(0, be32v(flags))));
    };
    // No IFF_RUNNING: the management device keeps its value, a module device loses IFF_UP.
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_SET_FLAGS, "tap0", 0x1003));
    EXPECT_EQ(ack_error(), 0);
    EXPECT_EQ(ks_user_dev_flags(tap0), 0x1003u);
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_SET_FLAGS, "vlan0.4", 0x1003));
    EXPECT_EQ(ack_error(), 0);
    // IFF_RUNNING is 0x40 and absent from 0x1003, so IFF_UP, bit 0, is taken away: 0x1003 becomes
    // 0x1002.
    EXPECT_EQ(ks_user_dev_flags(vdev), 0x1002u);
    // IFF_RUNNING switches the carrier; only the low 16 bits are used.
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_SET_FLAGS, "vlan0.4", 0x10041));
    EXPECT_EQ(ack_error(), 0);
    EXPECT_EQ(ks_user_dev_carrier(vdev), 1);
    // 0x10041 cut to its low 16 bits is 0x0041, which is IFF_RUNNING and IFF_UP.
    EXPECT_EQ(ks_user_dev_flags(vdev), 0x41u);
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_UNSET_FLAGS, "vlan0.4", 0x41));
    EXPECT_EQ(ack_error(), 0);
    EXPECT_EQ(ks_user_dev_carrier(vdev), 0);
    // Every reference taken was given back.
    EXPECT_EQ(ks_user_dev_refs(tap0), 0);
    EXPECT_EQ(ks_user_dev_refs(vdev), 0);
    // No record, or a record without a device.
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_SET_FLAGS, "vlan0.8", 0x41));
    EXPECT_EQ(ack_error(), -1);
    // Added without a device, so the lookup of the record succeeds and the failure comes from the
    // missing device.
    add_if("vlan0.9", 9);
    std::vector<std::string> logs;
    send(peer_, flags_msg(DPL_HELPER_MSG_IF_UNSET_FLAGS, "vlan0.9", 0x41));
    EXPECT_EQ(ack_error(&logs), -1);
    EXPECT_EQ(logs, std::vector<std::string>{" Netdev Shut  failed \n"});
}

TEST_F(Msg, ArpSendAndProxyArpFindTheRecordByName)
{
    ks_netdev *dev = other_dev("vlan0.6");
    dpl_if *rec = add_if("vlan0.6", 6, dev);
    Bytes arp;
    // The ARP body is 44 bytes: a 36-byte name, the target address, then the sender address.
    put_name(arp, "vlan0.6", 36);
    arp.insert(arp.end(), {192, 0, 2, 1, 192, 0, 2, 254});
    // The test compares against a starting count, so ARP requests sent earlier do not matter.
    int before = ks_user_arp_count(nullptr, nullptr);
    send(peer_, msg(DPL_HELPER_MSG_ARP_SEND, HAL_NLM_F_ACK, 1, arp));
    uint32_t target, sender;
    EXPECT_EQ(ks_user_arp_count(&target, &sender), before + 1);
    // Compared as bytes in network order, so the test does not depend on the byte order of the
    // host.
    const uint8_t t[4] = {192, 0, 2, 1}, s[4] = {192, 0, 2, 254};
    EXPECT_EQ(0, std::memcmp(&target, t, 4));
    EXPECT_EQ(0, std::memcmp(&sender, s, 4));
    EXPECT_TRUE(recv(peer_).empty());  // never acknowledged

    Bytes px;
    put_name(px, "vlan0.6", 34);
    // Both bytes are 1, so the field reads as 0x0101 in either byte order. The record must end up
    // with 1, not 257.
    put_h16(px, 0x0101);
    Bytes pxm = msg(DPL_HELPER_MSG_PROXY_ARP_UPDATE, HAL_NLM_F_ACK, 1, px);
    // Called directly and not through send: these types are never acknowledged, so the return
    // value is the one place where the result can be seen.
    EXPECT_EQ(dpl_sock_process_msg(peer_, pxm.data(), uint32_t(pxm.size())), 0);
    EXPECT_EQ(rec->proxy_arp, 1);
    EXPECT_EQ(rec->local_proxy_arp, 0);
    Bytes unknown;
    put_name(unknown, "vlan0.7", 34);
    put_h16(unknown, 1);
    Bytes um = msg(DPL_HELPER_MSG_LOCAL_PROXY_ARP_UPDATE, HAL_NLM_F_ACK, 1, unknown);
    EXPECT_EQ(dpl_sock_process_msg(peer_, um.data(), uint32_t(um.size())),
              DPL_IFMGR_ERR_IF_NOT_FOUND);
    // The failed lookup leaves one log datagram, and no acknowledgement follows it although the
    // flag asked for one.
    EXPECT_EQ(get_h16(recv(peer_), 4), DPL_HELPER_MSG_LOG);
    EXPECT_TRUE(recv(peer_).empty());
}

TEST_F(Msg, PacketInRefusesLengthsBeyondTheLimitOrTheMessage)
{
    // The stated length and the number of bytes really present are set apart, so that either can
    // be made wrong alone.
    auto pkt = [](uint32_t flen, size_t frame_bytes) {
        Bytes b;
        put_name(b, "vlan0.1", 36);
        put_h32(b, flen);
        b.resize(b.size() + frame_bytes, 0xee);
        return msg(DPL_HELPER_MSG_PKT_RX, HAL_NLM_F_ACK, 1, b);
    };
    ASSERT_EQ(create(peer_, "vlan0.1", 1), 0);
    // big is complete, so its 9217 bytes can fail on the limit alone; past is small and fails
    // because it states 61 bytes and carries 60.
    Bytes ok = pkt(60, 60), big = pkt(9217, 9217), past = pkt(61, 60);
    EXPECT_EQ(dpl_sock_process_msg(peer_, ok.data(), uint32_t(ok.size())), 0);
    struct ks_user_dev_info info;
    ks_user_dev_info(ks_user_dev_find("vlan0.1"), &info);
    // The one good frame was injected exactly once.
    EXPECT_EQ(info.injected, 1);
    EXPECT_EQ(dpl_sock_process_msg(peer_, big.data(), uint32_t(big.size())), -1);
    EXPECT_EQ(dpl_sock_process_msg(peer_, past.data(), uint32_t(past.size())), -1);
    // Refused frames do not cost the peer; nothing is acknowledged.
    EXPECT_TRUE(dpl_sock_is_peer(peer_));
    for (const Bytes &d : drain(peer_)) EXPECT_EQ(get_h16(d, 4), DPL_HELPER_MSG_LOG);
}

// Bodies that do not decode, and headers that do not match what was written.
TEST_F(Msg, MalformedMessagesLoseThePeerWithoutAcknowledgement)
{
    Bytes ifb = if_body("vlan0.1", 1);
    Bytes trunc_tlv = ifb;
    trunc_tlv.insert(trunc_tlv.end(), {0, 0, 0, 8, 0});  // TLV 0 stating 8, 1 byte of value
    Bytes tlv8_zero = ifb;
    tlv8_zero.insert(tlv8_zero.end(), {0, 8, 0, 8, 0, 0, 1, 2});  // element size 0
    Bytes tlv8_long = ifb;
    tlv8_long.insert(tlv8_long.end(), {0, 8, 0, 8, 0, 4, 1, 2});  // 1 element of 4, 2 present
    Bytes short_tlv = ifb;
    short_tlv.insert(short_tlv.end(), {0, 0, 0});  // three bytes left
    Bytes tiny_len = ifb;
    tiny_len.insert(tiny_len.end(), {0, 9, 0, 2});  // TLV length below its own header
    Bytes fixed_tlv_past_end = ifb;
    fixed_tlv_past_end.insert(fixed_tlv_past_end.end(), {0, 3, 0, 4});  // type 3 needs 10
    // Family 10 at byte 34 makes this an IPv6 prefix, whose 16 address bytes from byte 36 need 52
    // in all. The same 40 bytes would be enough for IPv4.
    Bytes prefix_v6_short(40, 0);
    prefix_v6_short[34] = 10;
    Bytes bad_len_hdr = msg(9001, HAL_NLM_F_ACK, 1);
    bad_len_hdr[0] = 200;  // claims more than was written (either byte order)
    // Each row is too short or inconsistent in one way. The byte counts sit one below the least
    // the type accepts where they can: 39 for an IPv4 address body of 40, 70 for an interface body
    // of 71, 43 for an ARP body of 44.
    const struct {
        const char *what;
        Bytes m;
    } cases[] = {
        {"create, 70-byte body", msg(9003, HAL_NLM_F_ACK, 1, Bytes(70))},
        {"delete, TLV past the end", msg(9004, HAL_NLM_F_ACK, 1, trunc_tlv)},
        {"set flags, element size 0", msg(9011, HAL_NLM_F_ACK, 1, tlv8_zero)},
        {"unset flags, elements past end", msg(9012, HAL_NLM_F_ACK, 1, tlv8_long)},
        {"set fib, 3 bytes of TLV", msg(9043, HAL_NLM_F_ACK, 1, short_tlv)},
        {"unset fib, TLV length 2", msg(9044, HAL_NLM_F_ACK, 1, tiny_len)},
        {"create, fixed TLV past end", msg(9003, HAL_NLM_F_ACK, 1, fixed_tlv_past_end)},
        {"address add, 39 bytes", msg(9007, HAL_NLM_F_ACK, 1, Bytes(39))},
        {"address delete, IPv6 in 40 bytes", msg(9008, HAL_NLM_F_ACK, 1, prefix_v6_short)},
        {"debug on/off, 5 bytes", msg(9019, HAL_NLM_F_ACK, 1, Bytes(5))},
        {"pkt rx, 39 bytes", msg(9009, HAL_NLM_F_ACK, 1, Bytes(39))},
        {"arp send, 43 bytes", msg(9027, HAL_NLM_F_ACK, 1, Bytes(43))},
        {"ndisc, 51 bytes", msg(9033, HAL_NLM_F_ACK, 1, Bytes(51))},
        {"proxy arp, 35 bytes", msg(9032, HAL_NLM_F_ACK, 1, Bytes(35))},
        {"header length past the bytes", bad_len_hdr},
        {"header shorter than 16", Bytes(12, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every row needs a fresh peer, because the row before it lost its own.
        ks_socket *p = open_peer();
        ASSERT_TRUE(dpl_sock_is_peer(p));
        // The send itself reports full success; the rejection shows only in the lost peer.
        EXPECT_EQ(send(p, c.m), long(c.m.size()));
        EXPECT_FALSE(dpl_sock_is_peer(p));
        // No acknowledgement, and no log either: the peer is gone.
        EXPECT_TRUE(recv(p).empty());
        // The socket stays open and can become the peer again.
        Bytes a = addr_groups(1);
        EXPECT_EQ(ks_user_bind(p, a.data(), int(a.size())), 0);
        // 9001 is acknowledged even with an empty body, so its 36-byte answer proves that the
        // socket is served again.
        send(p, msg(9001, HAL_NLM_F_ACK, 2));
        EXPECT_EQ(recv(p).size(), 36u);
        // Closed before the next row opens its own socket and expects that one to be the peer.
        close_sock(p);
    }
}

// The socket was opened without becoming the peer. Its bad message must not be charged to the real
// peer, or any other socket could cut the connection off.
TEST_F(Msg, MalformedFromAnotherSocketLeavesThePeer)
{
    ks_socket *other = open_sock();
    send(other, msg(9003, HAL_NLM_F_ACK, 1, Bytes(10)));
    EXPECT_TRUE(dpl_sock_is_peer(peer_));
    EXPECT_TRUE(recv(other).empty());
}

TEST_F(Msg, InterfaceBodyDecodesFromBigEndianBytes)
{
    // name "vlan0.2", second name, ifindex 0x01020304, byte 0x5a; TLV 0 flags 0x1043;
    // TLV 3 {hw type 1, length 6, 00:11:22:33:44:55}; TLV 9 skipped (6 value bytes);
    // TLV 8 {size 3, two elements}; TLV 0 stated longer than 4 bytes still reads 4.
    Bytes b = if_body("vlan0.2", 0x01020304);
    // The length of a TLV counts its own 4-byte header. For TLV 8 the stated 12 are 4 of header, 2
    // of element size and 6 of data, which makes two elements of 3 bytes.
    const uint8_t tlvs[] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x10, 0x43, 0x00, 0x03, 0x00,
                            0x0e, 0x00, 0x01, 0x00, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                            0x00, 0x09, 0x00, 0x0a, 1,    2,    3,    4,    5,    6,    0x00,
                            0x08, 0x00, 0x0c, 0x00, 0x03, 0xa1, 0xa2, 0xa3, 0xb1, 0xb2, 0xb3};
    b.insert(b.end(), tlvs, tlvs + sizeof(tlvs));
    const uint8_t *p = b.data();
    uint32_t left = uint32_t(b.size());
    hal_msg_if m;
    // The result is the number of bytes consumed, and the decoder also moves p and lowers left as
    // it reads.
    ASSERT_EQ(dpl_msg_decode_if(&p, &left, &m), int(b.size()));
    EXPECT_EQ(left, 0u);
    EXPECT_STREQ(m.ifname, "vlan0.2");
    EXPECT_STREQ(m.ifname2, "vlan0.2-2");
    EXPECT_EQ(m.ifindex, 0x01020304u);
    EXPECT_EQ(m.byte, 0x5a);
    // One bit per TLV type that was understood. The skipped TLV 9 sets none, yet its bytes are
    // stepped over, or TLV 8 behind it could not be read.
    EXPECT_EQ(m.present, (1u << 0) | (1u << 3) | (1u << 8));
    EXPECT_EQ(m.if_flags, 0x1043u);
    EXPECT_EQ(m.hw_type, 1);
    EXPECT_EQ(m.hw_addr_len, 6);
    EXPECT_EQ(m.hw_addr[5], 0x55);
    ASSERT_EQ(m.elem_count, 2);
    EXPECT_EQ(m.elems[1][2], 0xb3);
    // The elements belong to the decoded message and are released with this call, also before m is
    // used for another decode.
    dpl_msg_if_free(&m);
    // A 40-character name is kept to 32 and terminated.
    Bytes longname;
    // Both name fields are filled to their last byte and carry no NUL, so the decoder has to write
    // one at index 32 itself.
    for (int i = 0; i < 33; i++) longname.push_back('a');
    for (int i = 0; i < 33; i++) longname.push_back('b');
    put_be32(longname, 1);
    longname.push_back(0);
    p = longname.data();
    left = uint32_t(longname.size());
    // 33 + 33 + 4 + 1 = 71 bytes, the interface body without any TLV.
    ASSERT_EQ(dpl_msg_decode_if(&p, &left, &m), 71);
    EXPECT_EQ(std::strlen(m.ifname), 32u);
    dpl_msg_if_free(&m);
}

// Runs the same decode with the failure placed at a later allocation each time. The test does not
// fix how many allocations a decode makes: it accepts success or -1 and demands in both cases that
// nothing stays allocated.
TEST_F(Msg, DecoderReleasesElementsWhenAllocationFails)
{
    Bytes b = if_body("x", 1);
    const uint8_t t8[] = {0x00, 0x08, 0x00, 0x0c, 0x00, 0x03, 1, 2, 3, 4, 5, 6};
    b.insert(b.end(), t8, t8 + sizeof(t8));
    for (long n = 0; n < 5; n++) {
        long live = ks_user_live_allocations();
        const uint8_t *p = b.data();
        uint32_t left = uint32_t(b.size());
        hal_msg_if m;
        ks_user_fail_alloc_after(n);
        int rc = dpl_msg_decode_if(&p, &left, &m);
        // Switched off before the checks, so the injected failure can hit nothing but the decode.
        ks_user_fail_alloc_after(-1);
        if (rc >= 0) {
            EXPECT_EQ(m.elem_count, 2);
            dpl_msg_if_free(&m);
        } else {
            // No dpl_msg_if_free on this path: after a failure the decoder has to have released
            // its partial elements already, which the live count below confirms.
            EXPECT_EQ(rc, -1);
        }
        EXPECT_EQ(ks_user_live_allocations(), live) << n;
    }
}

}  // namespace
}  // namespace kmod
