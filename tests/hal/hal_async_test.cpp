// Asynchronous notification dispatch: size checks, decoded records for the hooks, which rows
// return the hook's result, and the interface-update path of the information reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"
#include "lib/net/if.h"
#include "tests/support/hal_fixture.h"

namespace {

using hal_test::hex;
using hal_test::unhex;

// The hook table is global, so it is zeroed before and after each test; a hook left behind would
// be called by a later test. The helper dispatch wraps a body in a message header and returns what
// the dispatcher returns.
class HalDispatch : public ::testing::Test {
protected:
    void SetUp() override { memset(hal_async_hooks, 0, sizeof hal_async_hooks); }
    void TearDown() override { memset(hal_async_hooks, 0, sizeof hal_async_hooks); }

    int dispatch(uint16_t type, const std::string &body, void *x = nullptr, uint32_t seq = 5)
    {
        // The length in the header counts its own 16 bytes and the body. The message points into
        // the caller's string without copying it, so the string must live until the dispatch
        // returns.
        msg.hdr = {static_cast<uint32_t>(16 + body.size()), type, 0, seq, 0};
        msg.data = nullptr;
        msg.body = reinterpret_cast<const uint8_t *>(body.data());
        msg.body_len = static_cast<uint32_t>(body.size());
        return hal_async_dispatch(&msg, x);
    }
    hal_msg msg{};
};

TEST_F(HalDispatch, ShortBodiesAndUnknownTypes)
{
    // Several types are tried on both sides of their limit: 707 fails with 3 bytes and passes with
    // 4, 1956 fails with 7 and passes with 8. Short bodies have two different codes, depending on
    // the type. No hook is set, so 0 also shows that an empty slot does no harm.
    struct row {
        uint16_t type;
        size_t body_len;
        int expected;
    };
    for (row r :
         {row{1000, 0, 0}, row{617, 20, HAL_MSG_PKT_TOO_SMALL}, row{618, 36, HAL_MSG_PKT_TOO_SMALL},
          row{617, 37, 0}, row{630, 42, HAL_MSG_PKT_TOO_SMALL}, row{631, 43, 0}, row{707, 3, -1},
          row{707, 4, 0}, row{1956, 7, -1}, row{1956, 8, 0}, row{803, 8, HAL_MSG_PKT_TOO_SMALL},
          row{955, 20, HAL_MSG_PKT_TOO_SMALL}, row{857, 13, HAL_MSG_PKT_TOO_SMALL},
          row{601, 36, HAL_MSG_PKT_TOO_SMALL}, row{114, 0, 0}})
        EXPECT_EQ(dispatch(r.type, std::string(r.body_len, '\0')), r.expected)
            << "type " << r.type << " body " << r.body_len;
}

// One hook call. The decoded record is copied by value, so the test can read it after the dispatch
// has returned; the part that the hook does not use stays zero.
struct call {
    uint32_t type;
    uint32_t seq;
    void *x;
    hal_async_addr_event addr;
    hal_async_rec_event rec;
};
std::vector<call> calls;
int hook_result = 0;

int plain_hook(uint32_t type, uint32_t seq, void *x)
{
    calls.push_back({type, seq, x, {}, {}});
    return hook_result;
}
// Casts x without a check, so it may be set just in slots whose rows hand over an address record.
// The same holds for rec_hook and its record.
int addr_hook(uint32_t type, uint32_t seq, void *x)
{
    calls.push_back({type, seq, x, *static_cast<hal_async_addr_event *>(x), {}});
    return hook_result;
}
int rec_hook(uint32_t type, uint32_t seq, void *x)
{
    calls.push_back({type, seq, x, {}, *static_cast<hal_async_rec_event *>(x)});
    return hook_result;
}

TEST_F(HalDispatch, HookResultOnlyWhereTheRowPassesItOn)
{
    calls.clear();
    hook_result = 7;
    hal_async_hooks[19] = plain_hook;  // 114: hook result
    hal_async_hooks[1] = plain_hook;   // 611: 0
    int arg = 0;
    // Both hooks return 7, but the row of 611 drops the value and gives 0.
    EXPECT_EQ(dispatch(114, "", &arg, 9), 7);
    EXPECT_EQ(dispatch(611, "", &arg, 10), 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].type, 114u);
    EXPECT_EQ(calls[0].seq, 9u);
    EXPECT_EQ(calls[0].x, &arg);
    EXPECT_EQ(calls[1].type, 611u);
}

TEST_F(HalDispatch, AddressAndRecordNotificationsAreDecoded)
{
    calls.clear();
    hook_result = 3;
    hal_async_hooks[44] = addr_hook;
    hal_async_hooks[38] = rec_hook;
    // The body is a 16-bit 0x0064, four address bytes, one byte 0x18 and a 16-bit 0x0102, high
    // byte first. The hook is given 0x0064 = 100 as its type instead of 804, and its result 3 is
    // dropped.
    EXPECT_EQ(dispatch(804, unhex("0064 c0000201 18 0102")), 0);
    // Eight bytes, a 32-bit value and a 16-bit value. Here the message type is kept and the hook's
    // result is passed on.
    EXPECT_EQ(dispatch(858, unhex("0102030405060708 0000abcd 0011")), 3);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].type, 100u);  // the leading u16
    EXPECT_EQ(calls[0].addr.kind, 2u);
    EXPECT_EQ(calls[0].addr.addr_len, 4);
    EXPECT_EQ(calls[0].addr.addr[0], 0xc0);
    EXPECT_EQ(calls[0].addr.byte, 0x18);
    EXPECT_EQ(calls[0].addr.value, 0x0102);
    EXPECT_EQ(calls[1].type, 858u);
    EXPECT_EQ(calls[1].rec.bytes[7], 8);
    EXPECT_EQ(calls[1].rec.value, 0xabcdu);
    EXPECT_EQ(calls[1].rec.value2, 0x11);
}

// What a timeout notification handed its hook: the bytes of the record the row looks at.
struct notified {
    uint32_t type;
    std::string bytes;
};
std::vector<notified> timeouts;
// The part of the record that timeout_hook copies. Both are set before each call and must stay
// within the record of the type under test.
size_t look_at = 0, look_len = 0;

int timeout_hook(uint32_t type, uint32_t, void *rec)
{
    timeouts.push_back({type, std::string(static_cast<const char *>(rec) + look_at, look_len)});
    return 0;
}

// Builds the raw message, encoded header first, since the function under test takes bytes and not
// a decoded message. The sequence number 77 is checked later in the hook calls.
void post_timeout(uint16_t type, const std::string &body)
{
    std::string msg(HAL_NLMSG_HDRLEN, '\0');
    hal_nlmsghdr h{static_cast<uint32_t>(HAL_NLMSG_HDRLEN + body.size()), type, 0, 77, 0};
    hal_nlmsghdr_encode(reinterpret_cast<uint8_t *>(msg.data()), &h);
    msg += body;
    hal_post_timeout_notification(reinterpret_cast<const uint8_t *>(msg.data()), msg.size());
}

// Each record layout of a command that was never acknowledged, read at the offset where the
// layout puts its parts: the body head, the status word -1, the map copy with its outer bits
// cleared, the list with bit 0x2000, the 0xFF run; a short body is zero-filled.
TEST_F(HalDispatch, TimeoutNotificationsBuildEachTypesFailedRecord)
{
    // Byte n holds n + 1, so the expected text shows the offset: from offset 24 on it reads 19 1a
    // 1b 1c.
    std::string head28 = unhex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c");
    // For type 161 the 32 bytes of 0xff come back as fe, thirty times ff, and 7f: the lowest bit
    // of the first byte and the highest bit of the last are cleared.
    std::string map56 = std::string(24, '\x11') + std::string(32, '\xff');
    struct row {
        uint16_t type;
        std::string body;
        size_t at;
        std::string record;  // hex of the record's bytes from at
    } rows[] = {
        {114, head28 + "zz", 0, hex(head28) + "ffffffff"},
        {1132, head28, 24, "191a1b1cffffffff"},
        {121, head28, 20, "15161718ffffffff"},
        {139, head28, 28, "00000000ffffffff"},  // 32 bytes: the body's 28, then zeros
        {228, "", 32, "00000000ffffffff"},
        {620, head28, 44, "ffffffff"},
        {614, "\x01", 164, "00000000ffffffff"},
        {140, head28, 0, "ffffffff"},
        {161, map56, 54,
         "ffff"
         "fe" +
             std::string(60, 'f') + "7f"},
        {166, std::string(540, '\xff'), 538,
         "ffff"
         "fe"},
        {162, std::string(32, '\0') + unhex("0001 0002 00"), 30,
         "0000"
         "2001"
         "2002"},
        {164, unhex("aabb"), 0,
         "ffffffff"
         "aabb"
         "0000"},
        {658, std::string(8, '\0') + unhex("0003"), 2058,
         "0000"
         "ffffff"
         "00"},
        {659, "", 2060, "00"},
        {999, head28, 0, ""},  // a type without a record: no call
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.type);
        // A negative slot means that the type has no hook and must not be used as an index.
        int slot = hal_async_hook_slot(r.type);
        if (slot >= 0) hal_async_hooks[slot] = timeout_hook;
        timeouts.clear();
        look_at = r.at;
        // Two hex digits stand for one byte.
        look_len = r.record.size() / 2;
        post_timeout(r.type, r.body);
        // An empty record expects no call at all. Leaving here also keeps a negative slot away
        // from the reset at the end of the loop.
        if (r.record.empty()) {
            EXPECT_TRUE(timeouts.empty());
            continue;
        }
        ASSERT_EQ(timeouts.size(), 1u);
        EXPECT_EQ(timeouts[0].type, r.type);
        EXPECT_EQ(hex(timeouts[0].bytes), r.record);
        hal_async_hooks[slot] = nullptr;
    }
}

TEST_F(HalDispatch, TimeoutNotificationsOfAddressAndRecordEventsCarryTheTimeoutStatus)
{
    calls.clear();
    hal_async_hooks[HAL_ASYNC_ADDR6.slot] = addr_hook;
    hal_async_hooks[HAL_ASYNC_REC_SLOT] = rec_hook;
    // Two IPv6 address records and a half one, which is left out.
    std::string v6 =
        "0007"
        "20010db8000000000000000000000001"
        "40"
        "0102";
    // One message can hold several records of 2 + 16 + 1 + 2 = 21 bytes, and the hook runs once
    // for each. The last 4 bytes are too few for a third.
    post_timeout(955, unhex(v6 + v6) + unhex("0008 2001"));
    // The fixed part is 14 bytes long. The two bytes after it reach the hook as extra data for 857
    // but are ignored for 858.
    post_timeout(857, unhex("0102030405060708 0000abcd 0011 eeff"));
    post_timeout(858, unhex("0102030405060708 0000abcd 0011 eeff"));
    // Four bytes do not fill the first field of eight, yet the hook is still called. With the two
    // address records and the three calls from 857 and 858 this makes five.
    post_timeout(857, unhex("01020304"));
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 2; i++) {
        // Taken from the 0007 at the head of the record, not from the message type 955.
        EXPECT_EQ(calls[i].type, 7u);
        EXPECT_EQ(calls[i].seq, 77u);
        EXPECT_EQ(calls[i].addr.kind, 3u);
        EXPECT_EQ(calls[i].addr.addr_len, 16);
        EXPECT_EQ(hex(calls[i].addr.addr, 16), "20010db8000000000000000000000001");
        EXPECT_EQ(calls[i].addr.byte, 0x40);
        EXPECT_EQ(calls[i].addr.value, 0x0102);
        EXPECT_EQ(calls[i].addr.status, HAL_TIMEOUT_FROM_DPL);
    }
    EXPECT_EQ(calls[2].type, 857u);
    EXPECT_EQ(calls[2].rec.value, 0xabcdu);
    EXPECT_EQ(calls[2].rec.value2, 0x11);
    EXPECT_EQ(calls[2].rec.status, HAL_TIMEOUT_FROM_DPL);
    EXPECT_EQ(calls[2].rec.extra_len, 2u) << "857 carries its variable part";
    EXPECT_EQ(calls[3].type, 858u);
    EXPECT_EQ(calls[3].rec.extra_len, 0u);
    EXPECT_EQ(calls[4].rec.bytes[0], 0) << "a field the body does not hold whole is zero";
    EXPECT_EQ(calls[4].rec.value, 0u);
    EXPECT_EQ(calls[4].rec.extra_len, 0u);
}

std::vector<uint32_t> updated;
int update_hook(interface *ifp, int flag)
{
    // Packs both arguments into one number: ifindex 137 with flag 1 gives 1371.
    updated.push_back(ifp->ifindex * 10 + static_cast<uint32_t>(flag));
    return 0;
}

TEST(HalIfInfoReply, UpdateReachesTheInterfaceOfTheIfindex)
{
    lib_globals *g = lib_globals_create("test");
    // The reply has no argument for the root record, so the owner is set before it is called.
    hallink_owner = g;
    interface *ifp = if_get_by_name(&g->ifm, "ge1");
    ifp->ifindex = 137;
    // The interface is entered in the table by its ifindex, since the reply carries the number by
    // which it must be found.
    if_index_table_add(g->ifm.ifindex_table, 137, ifp);
    hal_if_update_hook = update_hook;
    updated.clear();

    // The name ge1 is padded to 33 bytes and 33 more follow, which puts the ifindex at offset 66:
    // 0x89 is 137.
    std::string body =
        unhex("676531") + std::string(30, '\0') + std::string(33, '\0') + unhex("00000089 00");
    hal_msg m{};
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = static_cast<uint32_t>(body.size());
    struct row {
        uint16_t type;
        int expected;
        size_t updates;
    };
    // The updates add up over the rows: 601 makes none, 602 makes the first, and 603 fails without
    // adding another.
    for (row r : {row{601, 0, 0}, row{602, 0, 1}, row{603, -1, 1}}) {
        m.hdr.type = r.type;
        EXPECT_EQ(hallink_if_info_reply(&m, nullptr), r.expected) << r.type;
        EXPECT_EQ(updated.size(), r.updates) << r.type;
    }
    EXPECT_EQ(updated[0], 1371u);
    // The type is still 603, which gave -1 with the full body, so the size is checked before the
    // type.
    m.body_len = 36;
    EXPECT_EQ(hallink_if_info_reply(&m, nullptr), HAL_MSG_PKT_TOO_SMALL);

    // Both globals are cleared before the root record is freed, or hallink_owner would point to
    // freed memory.
    hal_if_update_hook = nullptr;
    hallink_owner = nullptr;
    lib_globals_finish(g);
}

}  // namespace
