// Asynchronous notification dispatch: size checks, decoded records for the hooks, which rows
// return the hook's result, and the interface-update path of the information reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hallink.h"
#include "lib/net/if.h"
#include "tests/support/hal_fixture.h"

namespace {

using hal_test::unhex;

class HalDispatch : public ::testing::Test {
protected:
    void SetUp() override { memset(hal_async_hooks, 0, sizeof hal_async_hooks); }
    void TearDown() override { memset(hal_async_hooks, 0, sizeof hal_async_hooks); }

    int dispatch(uint16_t type, const std::string &body, void *x = nullptr, uint32_t seq = 5)
    {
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
    EXPECT_EQ(dispatch(804, unhex("0064 c0000201 18 0102")), 0);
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

std::vector<uint32_t> updated;
int update_hook(interface *ifp, int flag)
{
    updated.push_back(ifp->ifindex * 10 + static_cast<uint32_t>(flag));
    return 0;
}

TEST(HalIfInfoReply, UpdateReachesTheInterfaceOfTheIfindex)
{
    lib_globals *g = lib_globals_create("test");
    hallink_owner = g;
    interface *ifp = if_get_by_name(&g->ifm, "ge1");
    ifp->ifindex = 137;
    if_index_table_add(g->ifm.ifindex_table, 137, ifp);
    hal_if_update_hook = update_hook;
    updated.clear();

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
    for (row r : {row{601, 0, 0}, row{602, 0, 1}, row{603, -1, 1}}) {
        m.hdr.type = r.type;
        EXPECT_EQ(hallink_if_info_reply(&m, nullptr), r.expected) << r.type;
        EXPECT_EQ(updated.size(), r.updates) << r.type;
    }
    EXPECT_EQ(updated[0], 1371u);
    m.body_len = 36;
    EXPECT_EQ(hallink_if_info_reply(&m, nullptr), HAL_MSG_PKT_TOO_SMALL);

    hal_if_update_hook = nullptr;
    hallink_owner = nullptr;
    lib_globals_finish(g);
}

}  // namespace
