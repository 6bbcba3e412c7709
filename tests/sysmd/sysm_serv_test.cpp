// The message server's body decoders against bodies written out from their field tables, and
// the frame rules of one connection (lengths, skipped types, handler results).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sysmd/sysm_serv.h"
#include "tests/support/hal_fixture.h"

namespace {

using hal_test::unhex;

// Feeds whole frames to sysm_serv_frame through a table of the real decoders, with capture as the
// handler. capture notes each call in seen and keeps the DHCP record, so a test can check the
// return value, the decoded fields and whether a handler ran at all. These records and handler_rc
// are globals: SetUp resets seen and handler_rc before each test, and the frame table clears seen
// again for each case.
std::vector<std::string> seen;  // "type:detail" per handler call
sysm_dhcpc_result last_dhcp;
int handler_rc = 0;

// Builds the detail from the record's type: the name for a user query, otherwise the first byte.
// "2:" with nothing after it thus means that the ZTP stop came with a null record. The DHCP record
// is copied out so that the test can read it after the call.
int capture(const sysm_msg_header *h, sysm_serv_conn *, void *rec)
{
    std::string d = std::to_string(h->type) + ":";
    if (h->type == SYSM_MSG_DHCP_CLIENT_RESULT) {
        last_dhcp = *static_cast<sysm_dhcpc_result *>(rec);
    } else if (h->type == SYSM_MSG_USER_EXISTS) {
        d += static_cast<sysm_user_query *>(rec)->name;
    } else if (rec != nullptr) {
        d += std::to_string(*static_cast<uint8_t *>(rec));
    }
    seen.push_back(d);
    return handler_rc;
}

class SysmServFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        handler_rc = 0;
        // The index is the message type. Only types 0 to 4 get a decoder here, while every handler
        // slot gets capture, so a skipped type shows as an empty seen.
        table.decoders[0] = sysm_serv_decode_dhcp_client_result;
        table.decoders[1] = sysm_serv_decode_dpl_notify;
        table.decoders[2] = sysm_serv_decode_ztp_stop;
        table.decoders[3] = sysm_serv_decode_aaa_method;
        table.decoders[4] = sysm_serv_decode_user_exists;
        for (auto &h : table.handlers) h = capture;
        conn.table = &table;
        conn.capacity = SYSM_MSG_BODY_MAX;
    }
    // bytes is the whole frame: two bytes of type, two of length, then the body. The length counts
    // the 4-byte header too, so a 226-byte body has 00e6, which is 230. A served frame returns the
    // body size alone.
    int frame(const std::string &bytes)
    {
        return sysm_serv_frame(&conn, reinterpret_cast<const uint8_t *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
    }
    static std::string padded(const std::string &text, size_t n)
    {
        std::string s = text;
        s.resize(n, '\0');
        return s;
    }
    sysm_serv_handler_table table{};
    sysm_serv_conn conn{};
};

TEST_F(SysmServFrames, DhcpClientResultFieldsAtTheirOffsets)
{
    // 0 address, 4 prefix length, 8 gateway, 12 TFTP server, 16 state, 17 URL (64),
    // 81 file list (128), 209 option 125 (17): 226 bytes.
    std::string body = unhex("0a000005 00000018 0a000001 0a000002 02") +
                       padded("tftp://10.0.0.2/switch.cfg", 64) + padded("a.cfg b.bin", 128) +
                       padded("0123456789abcdef", 17);
    ASSERT_EQ(body.size(), 226u);
    EXPECT_EQ(frame(unhex("0000 00e6") + body), 226);
    ASSERT_EQ(seen.size(), 1u);
    // Addresses keep the byte order of the message, whereas the prefix length 00000018 becomes the
    // number 24.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last_dhcp.address), 4), unhex("0a000005"));
    EXPECT_EQ(last_dhcp.prefix_len, 24u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last_dhcp.gateway), 4), unhex("0a000001"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last_dhcp.tftp_server), 4), unhex("0a000002"));
    EXPECT_EQ(last_dhcp.state, 2);
    EXPECT_STREQ(last_dhcp.url, "tftp://10.0.0.2/switch.cfg");
    EXPECT_STREQ(last_dhcp.files, "a.cfg b.bin");
    EXPECT_STREQ(last_dhcp.option125, "0123456789abcdef");

    // Texts that fill their fields end inside the record.
    body = unhex("0a000005 00000018 0a000001 0a000002 02") + std::string(64, 'u') +
           std::string(128, 'f') + std::string(17, 'o');
    EXPECT_EQ(frame(unhex("0000 00e6") + body), 226);
    // The body has no NUL between the 'u' and 'f' runs, so the decoder must end each text itself,
    // or url would run on into the next field.
    EXPECT_EQ(std::string(last_dhcp.url), std::string(64, 'u'));
    EXPECT_EQ(std::string(last_dhcp.files), std::string(128, 'f'));
    EXPECT_EQ(std::string(last_dhcp.option125), std::string(17, 'o'));
}

TEST_F(SysmServFrames, FrameRulesAndHandlerResults)
{
    // A length of 0068 is 104: the header and the 100-byte name field. The short type-4 case has a
    // correct length, 9 for five bytes of body, and is refused because the name field is not full.
    // In the last case the length says 6 but 5 bytes arrive. A ZTP stop takes any body, yet a
    // frame with none is refused.
    struct frame_case {
        const char *what;
        std::string bytes;
        int result;           // > 0: body bytes served; < 0: connection closed
        const char *handled;  // handler call, "" for none
    } cases[] = {
        {"notice 01", unhex("0001 0005 01"), 1, "1:1"},
        {"notice 00", unhex("0001 0005 00"), 1, "1:0"},
        {"ZTP stop, any body", unhex("0002 0007 aabbcc"), 3, "2:"},
        {"alternate model", unhex("0003 0005 02"), 1, "3:2"},
        {"user query", unhex("0004 0068") + padded("admin", 100), 100, "4:admin"},
        {"user name filling the field", unhex("0004 0068") + std::string(100, 'n'), 100,
         "4:nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
         "nnnnnnnnnnnnnnn"},
        {"unknown type skipped", unhex("0007 0006 aabb"), 2, ""},
        {"type 65535 skipped", unhex("ffff 0005 00"), 1, ""},
        {"bodiless frame", unhex("0002 0004"), -1921, ""},
        {"short type-0 body", unhex("0000 0008 01020304"), -1921, ""},
        {"short type-4 body", unhex("0004 0009") + "admin", -1921, ""},
        {"length field disagrees", unhex("0001 0006 01"), -1921, ""},
    };
    for (const frame_case &c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        EXPECT_EQ(frame(c.bytes), c.result);
        if (c.handled[0] == '\0')
            EXPECT_TRUE(seen.empty());
        else
            EXPECT_EQ(seen, std::vector<std::string>{c.handled});
    }
    // A failing handler closes the connection; a positive result is still a served frame.
    handler_rc = -5;
    // The handler's negative result comes back unchanged.
    EXPECT_EQ(frame(unhex("0003 0005 01")), -5);
    handler_rc = 7;
    // The result is the body size, 1, and not the handler's 7.
    EXPECT_EQ(frame(unhex("0003 0005 01")), 1);
}

}  // namespace
