// The multicast database's synchronous data-plane requests, byte for byte on the command channel.
#include <gtest/gtest.h>

#include <functional>

#include "lib/hal/hal_mcast_msg.h"
#include "tests/support/hal_fixture.h"

namespace {

using namespace hal_test;

using HalMcastMsg = HalPeer;

// Each row calls one request function and compares both its result and the exact bytes the peer
// received. Sequences rise by one per row, so the row order is part of the expected bytes.
TEST_F(HalMcastMsg, RequestBytes)
{
    struct row {
        const char *what;
        std::function<int()> send;
        std::string wire;  // as sent: flags carry the acknowledgement request
    };
    // Three name bytes and 17 zeros. With the 16-byte header and the 4-byte VLAN, 0x3e9 for 1001,
    // the message is 40 bytes, or 0x28.
    const std::string br0 = "627230" + std::string(34, '0');  // 20 bytes
    const row rows[] = {
        {"snooping on", [] { return hal_igmp_snooping_vlan_set("br0", 1001, 216); },
         "00000028 00d8 0405 00000001 00000000" + br0 + "000003e9"},
        {"snooping off", [] { return hal_igmp_snooping_vlan_set("br0", 1001, 217); },
         "00000028 00d9 0405 00000002 00000000" + br0 + "000003e9"},
        {"router port", [] { return hal_igmp_mrouter_port_set(10, 137, 1); },
         "00000018 00dc 0405 00000003 00000000 00000089 000a 01 00"},
        {"class of service", [] { return hal_igmp_snooping_cos_set(5); },
         "00000011 00dd 0405 00000004 00000000 05 000000"},  // 17 bytes and padding
    };
    start();
    uint32_t seq = 1;
    for (const row &r : rows) {
        // The answer is queued first because the request blocks until it reads one. The unusual
        // result -7 shows that the peer's error reaches the caller unchanged.
        send_to(HALLINK_CHANNEL_CMD, ack(seq++, -7));
        EXPECT_EQ(r.send(), -7) << r.what;
        EXPECT_EQ(hex(recv_pending(HALLINK_CHANNEL_CMD)), norm(r.wire)) << r.what;
    }
}

}  // namespace
