// Address and device notifications (9007, 9008, 9042), the address lists and the ARP and
// neighbour subnet checks of the receive path; the prefix and address-text helpers.
#include <arpa/inet.h>

#include <random>

#include "dpl_kmod/dpl_eth_drv.h"
#include "dpl_kmod/dpl_knet_fib.h"
#include "dpl_kmod/dpl_stack.h"
#include "lib/base/ovra_error_codes.h"
#include "tests/dpl_kmod/kmod_fixture.h"
#include "tests/support/hex.h"

namespace kmod {
namespace {

using testsupport::hex;
using testsupport::unhex_bytes;

// Family 2 is parsed as IPv4, any other number as IPv6. The struct starts zeroed, so the bytes
// behind an IPv4 address are defined. The length is stored unchecked, which lets the tests build a
// /33.
dpl_prefix pfx(int family, const char *text, int len)
{
    dpl_prefix p{};
    p.family = uint8_t(family);
    p.prefixlen = uint8_t(len);
    EXPECT_EQ(inet_pton(family == 2 ? AF_INET : AF_INET6, text, p.addr), 1) << text;
    return p;
}

// Gives the four bytes in network order. The parse result is not checked, so a mistyped address
// would quietly become 0.0.0.0.
Bytes v4(const char *text)
{
    Bytes b(4);
    inet_pton(AF_INET, text, b.data());
    return b;
}
Bytes v6(const char *text)
{
    Bytes b(16);
    inet_pton(AF_INET6, text, b.data());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ARP over Ethernet, optionally tagged: operation, sender and target protocol addresses.
Bytes arp_frame(uint16_t op, const char *sender, const char *target, bool tagged = false)
{
    Bytes f = unhex_bytes("ffffffffffff 020000000001");
    // The 4-byte tag goes behind the two MAC addresses and moves all later fields: the sender
    // address ends at byte 32 untagged and at byte 36 tagged.
    if (tagged) f = cat({f, unhex_bytes("8100 000a")});
    f = cat({f, unhex_bytes("0806 0001 0800 06 04"), Bytes{0, uint8_t(op)},
             unhex_bytes("020000000001"), v4(sender), unhex_bytes("000000000000"), v4(target)});
    return f;
}

// IPv6 carrying ICMPv6 of the given type (NS, NA, echo) from src.
Bytes icmp6_frame(uint8_t type, const char *src, const char *dst = "ff02::1:ff00:1")
{
    // The ICMPv6 type lands at byte 54: 14 of Ethernet, then the 40-byte IPv6 header. The payload
    // length 0x18 is the 8 bytes from the type on plus the 16-byte target. The checksum stays
    // zero, which the checks under test do not mind.
    Bytes f = unhex_bytes("3333ff000001 020000000001 86dd 60000000 0018 3a ff");
    f = cat({f, v6(src), v6(dst), Bytes{type, 0, 0, 0, 0, 0, 0, 0}, v6("2001:db8:9::1")});
    return f;
}

// Creates one interface by message, so that the module builds the record and the device itself.
// rec_ and dev_ are borrowed pointers to those two; the tests never free them.
class Stack : public Kmod {
protected:
    void SetUp() override
    {
        Kmod::SetUp();
        peer_ = open_peer();
        ASSERT_EQ(create(peer_, "vlan0.1", 1), 0);
        rec_ = dpl_helper_if_get_by_ifindex(1);
        dev_ = ks_user_dev_find("vlan0.1");
    }
    // Empties the whole queue and keeps one type; everything else is lost. A test that needs two
    // types from the same step cannot call this twice.
    std::vector<Bytes> of_type(uint16_t type)
    {
        std::vector<Bytes> out;
        for (const Bytes &d : drain(peer_))
            if (get_h16(d, 4) == type) out.push_back(d);
        return out;
    }
    ks_socket *peer_ = nullptr;
    dpl_if *rec_ = nullptr;
    ks_netdev *dev_ = nullptr;
};

TEST_F(Stack, AddressListsKeepOneEntryPerPrefixNewestFirst)
{
    dpl_prefix a = pfx(2, "10.1.1.1", 24), b = pfx(2, "10.2.2.2", 16),
               c = pfx(10, "2001:db8::1", 64);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), 0);
    // A repeated add succeeds without a second entry, so callers need not look first.
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), 0);
    EXPECT_EQ(rec_->ipv4_list.count, 1);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &b), 0);
    // b was added last and must be at the head.
    EXPECT_EQ(dpl_prefix_same(&rec_->ipv4_list.head->p, &b), 1);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &c), 0);
    EXPECT_EQ(rec_->ipv6_list.count, 1);
    dpl_prefix other = pfx(2, "10.1.1.1", 25);  // same address, other length: another entry
    EXPECT_EQ(dpl_os_ifp_ip_address_list_delete(rec_, &other), DPL_IFMGR_ERR_IP_ADDRESS);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_delete(rec_, &a), 0);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_delete(rec_, &a), DPL_IFMGR_ERR_IP_ADDRESS);
    EXPECT_EQ(rec_->ipv4_list.count, 1);
    // Family 7 goes to the IPv6 list; it cannot be deleted.
    dpl_prefix f7{};
    f7.family = 7;
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &f7), 0);
    EXPECT_EQ(rec_->ipv6_list.count, 2);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_delete(rec_, &f7), DPL_FIB_ERR_INVALID_PARAM);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(nullptr, &a), DPL_IFMGR_ERR_IF_NOT_FOUND);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_delete(nullptr, &a), DPL_IFMGR_ERR_IF_NOT_FOUND);
    // a has to be absent at this point, since a duplicate could be answered without a new entry.
    // The failed add leaves the count as it was, with only b in the list.
    ks_user_fail_alloc_after(0);
    EXPECT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), DPL_IFMGR_ERR_MEMORY);
    ks_user_fail_alloc_after(-1);
    EXPECT_EQ(rec_->ipv4_list.count, 1);
}

TEST_F(Stack, ArpCheckLetsInSendersOfTheInterfacesSubnets)
{
    dpl_prefix a = pfx(2, "10.1.1.1", 24);
    ASSERT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), 0);
    struct {
        Bytes frame;
        int want;
    } cases[] = {
        {arp_frame(1, "10.1.1.77", "10.1.1.1"), 0},
        {arp_frame(1, "10.1.2.1", "10.1.1.1"), -1},
        {arp_frame(2, "10.1.1.77", "10.1.1.1", true), 0},
        {arp_frame(2, "10.1.2.1", "10.1.1.1", true), -1},
        {icmp6_frame(128, "2001:db8:7::1"), 0},  // not ARP
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dpl_os_validate_arp_packet(rec_, c.frame.data(), uint32_t(c.frame.size())),
                  c.want)
            << hex(c.frame);
    }
    // With proxy ARP on, the rows refused above pass as well. A missing frame is still refused.
    rec_->proxy_arp = 1;
    for (const auto &c : cases)
        EXPECT_EQ(dpl_os_validate_arp_packet(rec_, c.frame.data(), uint32_t(c.frame.size())), 0);
    EXPECT_EQ(dpl_os_validate_arp_packet(rec_, nullptr, 0), -1);
}

TEST_F(Stack, NeighbourCheckOnlyForSolicitationsAndAdvertisements)
{
    // An interface without IPv6 addresses: DAD solicitations and echo pass, the rest drops.
    auto check = [&](const Bytes &f) {
        return dpl_os_validate_icmpv6_packet(rec_, f.data(), uint32_t(f.size()));
    };
    EXPECT_EQ(check(icmp6_frame(135, "::")), 0);
    // The unspecified source is excused only for a solicitation, as duplicate address detection
    // sends it; an advertisement from :: is dropped.
    EXPECT_EQ(check(icmp6_frame(136, "::")), -1);
    EXPECT_EQ(check(icmp6_frame(135, "fe80::1")), -1);
    EXPECT_EQ(check(icmp6_frame(128, "2001:db8:9::2")), 0);
    EXPECT_EQ(check(icmp6_frame(135, "2001:db8:9::2")), -1);
    dpl_prefix a = pfx(10, "2001:db8:9::1", 64);
    ASSERT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), 0);
    // fe80::1 is outside 2001:db8:9::/64 but passes now, where it was dropped before the interface
    // had an IPv6 address.
    EXPECT_EQ(check(icmp6_frame(135, "fe80::1")), 0);
    EXPECT_EQ(check(icmp6_frame(136, "2001:db8:9::2")), 0);
    EXPECT_EQ(check(icmp6_frame(135, "2001:db8:8::2")), -1);
    // A tagged solicitation is read behind its tag.
    Bytes tagged = icmp6_frame(135, "2001:db8:8::2");
    tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x0a});
    // A drop is the telling result: had the tag hidden the ICMPv6 header, the frame would have
    // counted as something else and passed.
    EXPECT_EQ(check(tagged), -1);
    EXPECT_EQ(dpl_os_validate_icmpv6_packet(rec_, nullptr, 0), -1);
}

// Every cut of each kind of frame (the interface has no address, so whole ones drop): the
// checks read only inside the frame (ASan watches) and accept what is too short to check.
TEST_F(Stack, ChecksReadOnlyInsideShortFrames)
{
    const struct {
        Bytes frame;
        size_t need;  // bytes up to the sender address (ARP) or the ICMPv6 type
    } frames[] = {{arp_frame(1, "10.9.9.9", "10.1.1.1"), 32},
                  {arp_frame(1, "10.9.9.9", "10.1.1.1", true), 36},
                  {icmp6_frame(135, "2001:db8:8::2"), 55}};
    // A frame cut before the deciding field must be accepted; from that byte on it must be
    // refused. For the plain ARP frame that means 31 bytes give 0 and 32 give -1.
    for (const auto &f : frames) {
        for (size_t n = 0; n <= 60 && n <= f.frame.size(); n++) {
            // An allocation of exactly n bytes, so that a read one byte too far leaves the block
            // and is reported. The empty cut still gets one byte to have a valid pointer.
            std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
            std::memcpy(cut.get(), f.frame.data(), n);
            // Each frame concerns one of the two checks and the other answers 0, so the sum is -1
            // for a single refusal.
            int got = dpl_os_validate_arp_packet(rec_, cut.get(), uint32_t(n)) +
                      dpl_os_validate_icmpv6_packet(rec_, cut.get(), uint32_t(n));
            EXPECT_EQ(got, n >= f.need ? -1 : 0) << n << " of " << hex(f.frame);
        }
    }
}

TEST_F(Stack, SubnetChecksOnTheReceivePathAndTheSkipByte)
{
    // Packet-level logging is switched on so that the drops can be seen. The flags are 0, so no
    // acknowledgement comes back.
    send(peer_, msg(DPL_HELPER_MSG_DEBUG_ON_OFF, 0, 1, Bytes{1, 0, 0x80, 0, 7, 0}));  // PKT on
    drain(peer_);
    dpl_prefix a = pfx(2, "192.0.2.1", 24);
    ASSERT_EQ(dpl_os_ifp_ip_address_list_add(rec_, &a), 0);
    auto rx = [](const Bytes &frame, int skip) { return pkt_rx("vlan0.1", frame, skip); };
    const Bytes outside = arp_frame(1, "198.51.100.7", "192.0.2.1");
    const Bytes ns = icmp6_frame(135, "2001:db8:9::2");
    // The interface has only an IPv4 address. The ARP sender is outside its subnet, and the
    // solicitation is dropped because there is no IPv6 subnet to match.
    for (const Bytes *f : {&outside, &ns}) {
        // Forgets the injection of the round before, so that the null below really means both
        // frames were dropped.
        ks_user_clear_last_inject();
        send(peer_, rx(*f, -1));
        send(peer_, rx(*f, 0));
        EXPECT_EQ(ks_user_last_inject(nullptr, nullptr), nullptr);
        auto logs = of_type(DPL_HELPER_MSG_LOG);
        // One text for each dropped frame: a skip argument of -1 and one of 0 both leave the check
        // on.
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(log_text(logs[0]), f == &outside
                                         ? "ARP pkt not in subnet for rx_port=vlan0.1\n"
                                         : "ICMPv6 pkt not in subnet for rx_port=vlan0.1\n");
        EXPECT_EQ(get_h32(logs[0], 20), uint32_t(DPL_LEVEL_PKT));
        // The same frame with skip 1 goes past the check and reaches the device.
        send(peer_, rx(*f, 1));
        EXPECT_EQ(ks_user_last_inject(nullptr, nullptr), dev_);
    }
}

// The 60-byte address body: name char[36], family, length, 2 zero, 16-byte address, 4 zero.
Bytes addr_body(const char *name, uint8_t family, uint8_t len, const Bytes &addr)
{
    Bytes b;
    put_name(b, name, 36);
    b.push_back(family);
    b.push_back(len);
    b.insert(b.end(), 2, 0);
    Bytes a = addr;
    // An IPv4 address is padded with zeros to the 16 bytes that both families share.
    a.resize(16, 0);
    b.insert(b.end(), a.begin(), a.end());
    b.insert(b.end(), 4, 0);
    return b;
}

TEST_F(Stack, AddressEventsOnModuleDevicesSendNineThousandSevenAndEight)
{
    // Before the init message no notifier is registered, so the event reaches nobody.
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_UP, dev_, v4("192.0.2.1").data(), 24), -1);
    send(peer_, msg(DPL_HELPER_MSG_IF_INIT, HAL_NLM_F_ACK, 1));
    send(peer_, msg(DPL_HELPER_MSG_IF_INIT, HAL_NLM_F_ACK, 1));  // registers once
    drain(peer_);
    // IPv4 addresses, IPv6 addresses and devices have one notifier each; the second init must not
    // double them, or each event would be sent twice.
    EXPECT_EQ(ks_user_notifiers(), 3);
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_UP, dev_, v4("192.0.2.1").data(), 24), KS_NOTIFY_OK);
    auto d = of_type(DPL_HELPER_MSG_IF_ADDR_ADD);
    ASSERT_EQ(d.size(), 1u);
    // The stated length 0x4c is 76, which is 16 of header and 60 of body. The type bytes 2f 23 are
    // 0x232f, or 9007. A bare 16-byte header of type 4 follows in the same datagram and is not
    // counted in the 76.
    Bytes want = cat({unhex_bytes("4c000000 2f23 0104 00000000 00000000"),
                      addr_body("vlan0.1", 2, 24, v4("192.0.2.1")),
                      unhex_bytes("10000000 0400 0000 00000000 00000000")});
    EXPECT_EQ(hex(d[0]), hex(want));
    // The event also enters the address into the record's list, the one the receive checks use.
    EXPECT_EQ(rec_->ipv4_list.count, 1);
    EXPECT_EQ(ks_user_notify_ipv6(KS_NETDEV_UP, dev_, v6("2001:db8:9::1").data(), 64),
              KS_NOTIFY_OK);
    d = of_type(DPL_HELPER_MSG_IF_ADDR_ADD);
    ASSERT_EQ(d.size(), 1u);
    // Bytes 16 to 75 are the body, without the header before it and the closing header behind it.
    EXPECT_EQ(hex(Bytes(d[0].begin() + 16, d[0].begin() + 76)),
              hex(addr_body("vlan0.1", 10, 64, v6("2001:db8:9::1"))));
    EXPECT_EQ(rec_->ipv6_list.count, 1);
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_DOWN, dev_, v4("192.0.2.1").data(), 24), KS_NOTIFY_OK);
    d = of_type(DPL_HELPER_MSG_IF_ADDR_DEL);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(hex(Bytes(d[0].begin() + 16, d[0].begin() + 76)),
              hex(addr_body("vlan0.1", 2, 24, v4("192.0.2.1"))));
    EXPECT_EQ(rec_->ipv4_list.count, 0);
    // Other events, a renamed device: nothing.
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_CHANGE, dev_, v4("192.0.2.1").data(), 24),
              KS_NOTIFY_DONE);
    // After the rename the device no longer goes by the name its record was created with, and its
    // address events are ignored.
    ASSERT_EQ(ks_user_dev_rename(dev_, "renamed"), 0);
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_UP, dev_, v4("192.0.2.9").data(), 24), KS_NOTIFY_DONE);
    EXPECT_TRUE(drain(peer_).empty());
    EXPECT_EQ(rec_->ipv4_list.count, 0);
    // 9006 unregisters all three.
    send(peer_, msg(DPL_HELPER_MSG_IF_DEINIT, 0, 1));
    EXPECT_EQ(ks_user_notifiers(), 0);
    // A second deinit finds nothing registered and must leave the count at 0.
    send(peer_, msg(DPL_HELPER_MSG_IF_DEINIT, 0, 1));
    EXPECT_EQ(ks_user_notifiers(), 0);
}

TEST_F(Stack, ManagementLoopbackAndOtherDevices)
{
    ks_netdev *tap0 = other_dev("tap0"), *lo = other_dev("lo"), *eth0 = other_dev("eth0");
    // Registers the notifiers by a direct call, without a message and its replies in the queue.
    dpl_os_if_init();
    // tap0 has no record, yet its addresses are reported to the peer; lo and eth0 below are passed
    // over.
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_UP, tap0, v4("10.0.0.5").data(), 8), KS_NOTIFY_OK);
    auto d = of_type(DPL_HELPER_MSG_IF_ADDR_ADD);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(hex(Bytes(d[0].begin() + 16, d[0].begin() + 76)),
              hex(addr_body("tap0", 2, 8, v4("10.0.0.5"))));
    EXPECT_EQ(ks_user_notify_ipv4(KS_NETDEV_UP, lo, v4("127.0.0.1").data(), 8), KS_NOTIFY_DONE);
    EXPECT_EQ(ks_user_notify_ipv6(KS_NETDEV_UP, eth0, v6("2001:db8::5").data(), 64),
              KS_NOTIFY_DONE);
    EXPECT_TRUE(drain(peer_).empty());
    // Device status of tap0 on up, down and change; every event of other devices: nothing.
    ks_dev_change_flags(tap0, 0x1043);
    // All four events are answered with OK, but only the first three send a status, hence the
    // three datagrams expected below.
    for (unsigned long ev : {1ul, 2ul, 4ul, 5ul})  // up, down, change, and another
        EXPECT_EQ(ks_user_notify_dev(ev, tap0), KS_NOTIFY_OK);
    d = of_type(DPL_HELPER_MSG_OS_DEV_STATUS);
    ASSERT_EQ(d.size(), 3u);
    Bytes body;
    put_name(body, "tap0", 36);
    put_h32(body, 0x1043);
    // 0x38 is 56: 16 of header, 36 of name and 4 of flags. The type 0x2352 is 9042.
    EXPECT_EQ(hex(d[0]), hex(cat({unhex_bytes("38000000 5223 0104 00000000 00000000"), body,
                                  unhex_bytes("10000000 0400 0000 00000000 00000000")})));
    // dev_ is among them: device status is reported for the management device only, not for the
    // module's own interfaces.
    for (ks_netdev *other : {lo, eth0, dev_}) EXPECT_EQ(ks_user_notify_dev(KS_NETDEV_UP, other), 1);
    EXPECT_TRUE(drain(peer_).empty());
}

TEST(Prefix, MaskAndMatchAtTheEdgeLengths)
{
    struct {
        int family;
        const char *net;
        int len;
        const char *masked;
        const char *host;
        int match;
    } cases[] = {
        {2, "10.255.255.255", 0, "0.0.0.0", "192.0.2.1", 1},
        {2, "128.255.1.1", 1, "128.0.0.0", "200.0.0.1", 1},
        {2, "128.255.1.1", 1, "128.0.0.0", "127.0.0.1", 0},
        {2, "10.1.1.255", 31, "10.1.1.254", "10.1.1.254", 1},
        {2, "10.1.1.255", 31, "10.1.1.254", "10.1.1.253", 0},
        {2, "10.1.1.3", 32, "10.1.1.3", "10.1.1.3", 1},
        {2, "10.1.1.3", 32, "10.1.1.3", "10.1.1.2", 0},
        {2, "10.1.1.3", 33, "10.1.1.3", "10.1.1.3", 0},  // host length 32 < 33
        {10, "2001:db8::ffff", 0, "::", "fe80::1", 1},
        {10, "8001:db8::1", 1, "8000::", "ffff::", 1},
        {10, "2001:db8::ffff", 127, "2001:db8::fffe", "2001:db8::ffff", 1},
        {10, "2001:db8::ffff", 127, "2001:db8::fffe", "2001:db8::fffd", 0},
        {10, "2001:db8::ffff", 128, "2001:db8::ffff", "2001:db8::ffff", 1},
    };
    for (const auto &c : cases) {
        // want gets the same length as net, because two prefixes are the same only if their
        // lengths agree too.
        dpl_prefix net = pfx(c.family, c.net, c.len), want = pfx(c.family, c.masked, c.len);
        // The host carries the full length of its family. A net longer than that cannot match,
        // which is what the /33 row checks.
        dpl_prefix host = pfx(c.family, c.host, c.family == 2 ? 32 : 128);
        dpl_apply_mask(&net);
        EXPECT_EQ(dpl_prefix_same(&net, &want), 1) << c.net << "/" << c.len;
        EXPECT_EQ(dpl_prefix_match(&net, &host), c.match) << c.net << "/" << c.len << " " << c.host;
    }
    const struct {
        int len;
        // Lengths 0 and 32 are the edges: a 32-bit value shifted by 32 is undefined in C, so the
        // empty mask cannot come from a plain shift. Above 32 the mask stays full.
        uint32_t mask;
    } masks[] = {{0, 0}, {1, 0x80000000u}, {31, 0xfffffffeu}, {32, 0xffffffffu}, {33, 0xffffffffu}};
    for (auto m : masks) EXPECT_EQ(dpl_masklen2ip(m.len), m.mask) << m.len;
    dpl_prefix a = pfx(2, "10.0.0.1", 8), b = a;
    b.family = 7;
    // For an unknown family even a prefix compared with itself is not the same.
    EXPECT_EQ(dpl_prefix_same(&b, &b), 0);
    dpl_apply_mask(&b);
    EXPECT_EQ(b.addr[3], 1);  // other families stay as they are
    EXPECT_EQ(dpl_prefix_same(&a, &a), 1);
}

// The kernel's IPv6 text where it differs from glibc's (IPv4-compatible stays hexadecimal,
// ISATAP is dotted); every other address reads as glibc writes it, and parses back.
TEST(Prefix, AddressTextAgainstGlibc)
{
    const struct {
        const char *in;
        const char *kernel;
    } known[] = {
        {"::1.2.3.4", "::102:304"},
        {"fe80::5efe:c000:201", "fe80::5efe:192.0.2.1"},
        {"fe80::200:5efe:c000:201", "fe80::200:5efe:192.0.2.1"},
    };
    char buf[64];
    for (const auto &k : known) {
        Bytes a = v6(k.in);
        ASSERT_NE(dpl_inet_ntop(10, a.data(), buf, sizeof(buf)), nullptr);
        EXPECT_STREQ(buf, k.kernel);
        Bytes back(16);
        // The module's own text must parse back to the same 16 bytes.
        EXPECT_EQ(dpl_inet_pton(10, k.kernel, back.data()), 1);
        EXPECT_EQ(back, a);
    }
    std::vector<Bytes> addrs;
    for (const char *t : {"::", "::1", "1::", "::ffff:10.0.0.1", "2001:db8::1", "1:0:0:2:0:0:0:3",
                          "1:0:0:2:0:0:3:4", "1:0:1:0:1:0:1:0", "fe80::1:2", "ffff::ffff",
                          "1:2:3:4:5:6:7:8", "0:1:2:3:4:5:6:0"})
        addrs.push_back(v6(t));
    // A fixed seed, so a failing address turns up again in the next run.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        Bytes a(16);
        for (auto &x : a) x = uint8_t(rng());
        for (int w = 0; w < 8; w++)  // many zero groups, so runs of them are common
            if (rng() % 2) a[2 * w] = a[2 * w + 1] = 0;
        addrs.push_back(a);
    }
    for (const Bytes &a : addrs) {
        char glibc[64];
        inet_ntop(AF_INET6, a.data(), glibc, sizeof(glibc));
        // Compatible means twelve zero bytes and then a non-zero group. ::1 has zeros in bytes 12
        // and 13 as well, is written the same way by both, and so is still compared.
        bool compat = std::all_of(a.begin(), a.begin() + 12, [](uint8_t x) { return !x; }) &&
                      (a[12] | a[13]) != 0;
        // Or-ing in 2 accepts 0 and 2 for byte 8, the two variants in the table above.
        bool isatap = (a[8] | 2) == 2 && a[9] == 0 && a[10] == 0x5e && a[11] == 0xfe;
        ASSERT_NE(dpl_inet_ntop(10, a.data(), buf, sizeof(buf)), nullptr);
        if (!compat && !isatap) {
            EXPECT_STREQ(buf, glibc) << hex(a);
        }
        Bytes back(16);
        // Addresses whose text may differ are still checked here: the module must read glibc's
        // spelling, dotted or not.
        EXPECT_EQ(dpl_inet_pton(10, glibc, back.data()), 1) << glibc;
        EXPECT_EQ(back, a) << glibc;
    }
    for (int i = 0; i < 1000; i++) {
        Bytes a(4);
        for (auto &x : a) x = uint8_t(rng() >> 3);
        char glibc[16];
        inet_ntop(AF_INET, a.data(), glibc, sizeof(glibc));
        ASSERT_NE(dpl_inet_ntop(2, a.data(), buf, sizeof(buf)), nullptr);
        EXPECT_STREQ(buf, glibc);
        Bytes back(4);
        EXPECT_EQ(dpl_inet_pton(2, glibc, back.data()), 1);
        EXPECT_EQ(back, a);
    }
    // Text only when it fits; other families: nothing.
    Bytes a = v4("192.168.100.200");
    // The text is 15 characters long and needs a 16th byte for its NUL, so a size of 15 is refused
    // and 16 is enough.
    EXPECT_EQ(dpl_inet_ntop(2, a.data(), buf, 15), nullptr);
    EXPECT_NE(dpl_inet_ntop(2, a.data(), buf, 16), nullptr);
    EXPECT_EQ(dpl_inet_ntop(7, a.data(), buf, sizeof(buf)), nullptr);
    // An unknown family gives -1, apart from the 0 that means the text is malformed.
    EXPECT_EQ(dpl_inet_pton(7, "1.2.3.4", buf), -1);
    // What both refuse.
    for (const char *bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4x", "", "1..2.3"}) {
        EXPECT_EQ(dpl_inet_pton(2, bad, buf), 0) << bad;
        // glibc judges the same text, which guards the table itself against an entry that is in
        // fact valid.
        EXPECT_EQ(inet_pton(AF_INET, bad, buf), 0) << bad;
    }
    for (const char *bad :
         {":::", "1:::2", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "1:", ":1", "1:2:3:4:5:6:7",
          "::1.2.3", "::1.2.3.4:5", "1:2:3:4:5:6:7:1.2.3.4", "g::"}) {
        EXPECT_EQ(dpl_inet_pton(10, bad, buf), 0) << bad;
        EXPECT_EQ(inet_pton(AF_INET6, bad, buf), 0) << bad;
    }
}

}  // namespace
}  // namespace kmod
