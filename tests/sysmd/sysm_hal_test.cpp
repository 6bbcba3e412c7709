// The data-plane requests of sysmd against a scripted peer: every request's bytes on the command
// channel (length, type, flags, consecutive sequences, body, padding) and the reply copied into
// the caller's record; a short reply refused; the start-up fan check's lines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "sysmd/sysm_hal.h"
#include "sysmd/sysmd.h"
#include "tests/support/hal_fixture.h"
#include "tests/sysmd/sysm_dpl_peer.h"

namespace {

using hal_test::hex;
using hal_test::norm;
using hal_test::unhex;

// Checks the data-plane requests by making real calls while a peer thread plays the other end of
// the command channel. The fixture starts the channel, then hands its far descriptor to the peer,
// which records requests and sends the scripted replies. A test scripts a reply first, makes the
// call, then compares the recorded bytes and the destination record with text. The fan check is
// driven the same way, but judged by what it prints on standard error.
class SysmHal : public hal_test::HalPeer {
protected:
    // The peer's thread begins reading as soon as it is built, so start() has to finish first, and
    // the assertion keeps the peer from being built on a descriptor that was never opened.
    void SetUp() override
    {
        HalPeer::SetUp();
        g->module_id = 7;
        regs = start();
        ASSERT_GE(peer[1], 0);
        dpl = std::make_unique<sysm_test::dpl_peer>(peer[1]);
    }
    // Destroying the peer joins its thread, so this comes before the base class takes down the
    // channel the thread is still polling.
    void TearDown() override
    {
        dpl.reset();
        HalPeer::TearDown();
    }
    std::string regs;
    std::unique_ptr<sysm_test::dpl_peer> dpl;
};

// Gives n zero bytes as hex text, two digits a byte, so zeros(4) is "00000000".
std::string zeros(size_t n)
{
    return std::string(n * 2, '0');
}

// One row per request. The length is the header's value, 16 plus the unpadded body, so a one-byte
// body gives 17 although 20 bytes travel on the stream.
struct request_case {
    const char *name;
    uint16_t type;
    uint32_t length;
    std::string body;   // request body, hex, unpadded
    std::string reply;  // reply body, hex; "" for none
    std::function<int()> call;
    std::string copied;  // the destination afterwards, as the case prints it
};

// Destinations the cases fill, printed as text.
hal_device_power power;
hal_fan_record fan_rec;
hal_fan_info fan_info;
hal_dc_status dc;
hal_dual_status dual;
hal_slot_status slot;
uint8_t byte_dest;
uint32_t u32_dest;
char model[HAL_MODEL_NAME_SIZE];
char platform[HAL_PLATFORM_NAME_SIZE];

// The declaration carries the format attribute so that the compiler checks the arguments against
// the format; text beyond 255 characters would be cut off.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

TEST_F(SysmHal, EveryRequestsBytesAndItsReplyCopied)
{
    EXPECT_EQ(regs, "00040005 00040037 00040069");
    const std::string settings = "01020304 05060708 090a0b0c 0d0e0f10 11121314";
    // Fixed-size name fields: 9 characters and 55 zero bytes make 64, and 10 characters and 40
    // zero bytes make 50, which gives the lengths 80 and 66 in the table.
    const std::string model_text = hex("KESTA-24G") + zeros(64 - 9);
    const std::string platform_text = hex("mips-kesta") + zeros(50 - 10);
    // Replies are big-endian and the expected text is their decoded form. In the first row fc18 is
    // the signed value -1000, 01f4 is 500 and 50 is 80; in the fan record 0bb8 is 3000 and 1e is
    // 30. The three bytes after the battery level and the two after the fan count are filler that
    // is not printed.
    request_case cases[] = {
        {"device power", 471, 32, zeros(16), "fc18 01f4 50 000000 00000001 00000003",
         [] { return hal_device_power_info_get(&power); }, "-1000 500 80 1 3"},
        {"fan speed set", 473, 36, settings, "",
         [&] {
             // The string must outlive the call, which is given a bare pointer to its 20 bytes.
             std::string b = unhex(settings);
             return hal_fan_speed_set(reinterpret_cast<const uint8_t *>(b.data()));
         },
         ""},
        {"fan record", 474, 36, "02000000 00000000 00000000 00 00 0000 00 000000",
         "02000000 00000001 00000000 32 00 0bb8 1e 000000",
         [] {
             // Clearing the record leaves the fan number as the one nonzero byte of the request,
             // and shows that the other printed values came from the reply.
             fan_rec = {};
             fan_rec.fan = 2;
             return hal_fan_board_info_get(&fan_rec);
         },
         "2 1 0 50 3000 30"},
        {"fan information", 475, 32, zeros(16), "01 02 0000 00000001 00000000 00000001",
         [] { return hal_fan_info_get(&fan_info); }, "1 2 1 0 1"},
        {"temperature sensor", 476, 17, "00", "01",
         [] { return hal_temp_sensor_present_get(&byte_dest); }, "1"},
        {"power type", 477, 17, "00", "02", [] { return hal_power_type_get(&byte_dest); }, "2"},
        {"DC status", 478, 28, zeros(12), "00000001 00000000 00000002",
         [] { return hal_power_dc_status_get(&dc); }, "1 0 2"},
        {"AC status", 479, 24, zeros(8), "00000001 00000002",
         [] { return hal_power_ac_status_get(&dual); }, "1 2"},
        {"DC48 status", 480, 24, zeros(8), "00000000 00000001",
         [] { return hal_power_dc48_status_get(&dual); }, "0 1"},
        {"notify", 481, 16, "", "", [] { return hal_sysm_notify(); }, ""},
        {"slot status", 482, 22, zeros(6), "01 00 01 00 00 00",
         [] { return hal_power_slot_status_get(&slot); }, "1 0 1 0 0 0"},
        {"baud-rate support", 483, 17, "00", "01",
         [] { return hal_baudrate_support_get(&byte_dest); }, "1"},
        {"temperature", 681, 20, zeros(4), "00006590",
         [] { return hal_temperature_get(&u32_dest); }, "26000"},
        {"model name", 682, 80, zeros(64), model_text, [] { return hal_model_name_get(model); },
         "KESTA-24G"},
        {"platform name", 683, 66, zeros(50), platform_text,
         [] { return hal_platform_name_get(platform); }, "mips-kesta"},
        {"DHCP relay trapping", 2866, 20, "01 00 0ffe", "",
         [] { return hal_dhcp_relay_hw_set(4094, 1); }, ""},
        {"DHCP server trapping", 2871, 20, "00000001", "", [] { return hal_dhcp_server_hw_set(1); },
         ""},
        {"DHCP client trapping", 2881, 20, "00 00 000a", "",
         [] { return hal_dhcp_client_hw_set(10, 0); }, ""},
    };
    uint32_t seq = 0;
    for (request_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to be in place before the call, because the peer looks it up when the
        // request arrives. Rows without a reply body get the acknowledgement alone, and the call
        // must still return 0.
        if (!c.reply.empty()) dpl->reply(c.type, unhex(c.reply));
        EXPECT_EQ(c.call(), 0);
        // The peer stores a request before it answers, so once the call has returned the last
        // entry is this row's request.
        std::vector<std::string> got = dpl->requests();
        ASSERT_FALSE(got.empty());
        const std::string &msg = got.back();
        ASSERT_GE(msg.size(), 16u);
        uint32_t s = uint32_t(uint8_t(msg[8])) << 24 | uint32_t(uint8_t(msg[9])) << 16 |
                     uint32_t(uint8_t(msg[10])) << 8 | uint8_t(msg[11]);
        // The first request may carry any sequence; from the second on each must be one higher
        // than the last. Zero stands for no earlier request.
        if (seq != 0) {
            EXPECT_EQ(s, seq + 1) << "sequences follow one another";
        }
        seq = s;
        // Header (length, type, flags with the acknowledgement bit, sequence, pid 0), the
        // zero-filled body and the zero padding to a multiple of 4.
        EXPECT_EQ(hex(msg), hex(hal_test::frame(c.type, 0x0405, s, unhex(c.body), c.length)));
        // Checks the table against itself: the length column has to agree with the body column.
        EXPECT_EQ(16 + unhex(c.body).size(), c.length);
        std::string copied;
        // Rows whose type has no branch here leave the text empty, which is what their expected
        // column holds.
        switch (c.type) {
            case 471:
                copied = fmt("%d %d %u %u %u", power.battery_current, power.battery_voltage,
                             power.battery_level, power.ac_state, power.battery_state);
                break;
            case 474:
                copied = fmt("%u %u %u %u %u %u", fan_rec.fan, fan_rec.status, fan_rec.mode,
                             fan_rec.duty, fan_rec.rpm, fan_rec.low_temp);
                break;
            case 475:
                copied = fmt("%u %u %u %u %u", fan_info.present, fan_info.count,
                             fan_info.config_supported, fan_info.report_kind, fan_info.polling);
                break;
            case 476:
            case 477:
            case 483:
                copied = fmt("%u", byte_dest);
                break;
            case 478:
                copied = fmt("%u %u %u", dc.second_supply, dc.ac_supply, dc.dc_type);
                break;
            case 479:
            case 480:
                copied = fmt("%u %u", dual.first_supply, dual.second_supply);
                break;
            case 482:
                copied =
                    fmt("%u %u %u %u %u %u", slot.inserted[0], slot.inserted[1], slot.first_good[0],
                        slot.first_good[1], slot.second_good[0], slot.second_good[1]);
                break;
            case 681:
                copied = fmt("%u", u32_dest);
                break;
            case 682:
                copied = model;
                break;
            case 683:
                // The length is bounded by the array, so a name that filled it without a
                // terminator would not be read past its end.
                copied = std::string(platform, strnlen(platform, sizeof platform));
                break;
        }
        EXPECT_EQ(copied, c.copied);
    }
    // One request for each of the 18 rows, so no call sent a second one.
    EXPECT_EQ(dpl->requests().size(), 18u);
}

// The destinations hold marker values beforehand. Replies of 8 bytes for 16, 2 for 6 and 5 for 64
// must each give -1 and leave the marker in place, so a partial reply is not copied.
TEST_F(SysmHal, ShortReplyIsRefusedAndTheDestinationKept)
{
    dpl->reply(475, unhex("01 02 0000 00000001"));  // 8 of 16 bytes
    hal_fan_info info{};
    info.count = 77;
    EXPECT_EQ(hal_fan_info_get(&info), -1);
    EXPECT_EQ(info.count, 77);
    dpl->reply(482, unhex("0101"));
    hal_slot_status s{};
    s.inserted[0] = 9;
    EXPECT_EQ(hal_power_slot_status_get(&s), -1);
    EXPECT_EQ(s.inserted[0], 9);
    char name[HAL_MODEL_NAME_SIZE] = "kept";
    dpl->reply(682, unhex(hex("KESTA")));
    EXPECT_EQ(hal_model_name_get(name), -1);
    EXPECT_STREQ(name, "kept");
}

struct fan_case {
    uint32_t kind;
    uint32_t status;
    uint16_t rpm;
    const char *line;  // nullptr: no line
};

// With kind 0 and status 1 the speed decides: 2000 and 10000 are abnormal while 2001 and 9999 are
// not, so both limits count as faults. Status 0 gives an error line for kind 0 but an abnormal
// line for kind 1, where 100 RPM with status 1 passes. Kind 2 prints nothing.
TEST_F(SysmHal, FanCheckLines)
{
    const fan_case cases[] = {
        {0, 1, 2000, "FAN 1 Abnormal"}, {0, 1, 10000, "FAN 1 Abnormal"},
        {0, 1, 2001, nullptr},          {0, 1, 9999, nullptr},
        {0, 0, 5000, "FAN 1 Error"},    {1, 0, 5000, "FAN 1 Abnormal"},
        {1, 1, 100, nullptr},           {2, 0, 0, nullptr},
    };
    for (const fan_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " status " << c.status << " rpm " << c.rpm);
        // These 8 bytes and the two words appended below, kind and polling, make the full 16; a
        // shorter reply would be refused.
        std::string info = unhex("01 01 0000 00000000");  // one fan, configuration 0
        hal_test::put32(info, c.kind);
        hal_test::put32(info, 0);
        dpl->reply(475, info);
        hal_fan_record rec{};
        rec.fan = 1;
        rec.status = c.status;
        rec.rpm = c.rpm;
        uint8_t body[HAL_FAN_RECORD_SIZE];
        hal_fan_record_encode(rec, body);
        dpl->reply(474, std::string(reinterpret_cast<char *>(body), sizeof body));
        // Captures are opened and closed within each round, so a line printed for one case cannot
        // satisfy the next.
        testing::internal::CaptureStderr();
        sysm_fan_check(g);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.line != nullptr)
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("FAN 1"), std::string::npos) << err;
    }
}

TEST_F(SysmHal, FanCheckWithoutDataPlaneLogsOneLine)
{
    // The thread is joined before its descriptor is closed, so it cannot poll a closed or reused
    // number. Setting the entry to -1 then records that it is gone.
    dpl.reset();
    close(peer[1]);
    peer[1] = -1;
    testing::internal::CaptureStderr();
    sysm_fan_check(g);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Get FAN info error"), std::string::npos) << err;
    EXPECT_EQ(err.find("FAN 1"), std::string::npos) << err;
}

}  // namespace
