// Hardware management against scripted data-plane replies: fan tables by reporting kind, the
// fan-speed request and its mode-4 line, temperature readings, the five power layouts and the
// board's baud-rate file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hw.h"
#include "sysmd/sysm_job.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace {

using hal_test::hex;
using hal_test::put32;
using hal_test::unhex;

// Runs the hardware commands against scripted data-plane replies and compares the printed text,
// the return value and the requests sent. The peer holds one reply per message type, so a test
// that needs different answers for successive requests changes the script in the pause between
// them. That is what this hook is for: the job's sleep function is replaced by one that calls it
// without waiting. Fan, temperature and power replies are built as raw bytes by small helpers,
// while the baud-rate test also works on a file below the test's root directory.
std::function<void()> on_pause;
// Does not sleep, which keeps the tests fast, but fails the test if a pause other than 1500 ms is
// asked for.
void test_pause(int ms)
{
    EXPECT_EQ(ms, 1500);
    if (on_pause) on_pause();
}

// Builds the 16-byte reply: two single bytes, two bytes of filler, then three words starting at
// offset 4. Leaving out the filler would shift every word.
std::string fan_info(uint8_t present, uint8_t count, uint32_t config, uint32_t kind,
                     uint32_t polling)
{
    std::string s;
    s.push_back(char(present));
    s.push_back(char(count));
    s.append(2, '\0');
    put32(s, config);
    put32(s, kind);
    put32(s, polling);
    return s;
}

// Goes through the module's own encoder, so the layout is not repeated here. The initialiser is
// positional and depends on the order of the record's fields.
std::string fan_record(uint8_t fan, uint32_t status, uint32_t mode, uint8_t duty, uint16_t rpm,
                       uint8_t low)
{
    hal_fan_record r{fan, status, mode, duty, rpm, low};
    uint8_t b[HAL_FAN_RECORD_SIZE];
    hal_fan_record_encode(r, b);
    return std::string(reinterpret_cast<char *>(b), sizeof b);
}

class SysmHw : public sysm_test::SvcTest {
protected:
    // The fan reply must be scripted before the init call, which decides from it whether to start
    // the poll timer; polling is 0 here, so none is started. The sleep function is replaced before
    // that too, and the old one kept for TearDown.
    void SetUp() override
    {
        SvcTest::SetUp();
        kept_sleep = sysm_job_sleep;
        sysm_job_sleep = test_pause;
        pauses = 0;
        on_pause = [this] { pauses++; };
        dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(1, 1, 1, 0, 0));
        ASSERT_EQ(sysm_hw_mgmt_init(), 0);
        cli_tree_sort(g->ctree);
    }
    // Shuts the module down while the peer can still answer, then puts the sleep function back.
    // The hook is cleared because it captures this fixture, which is about to go away.
    void TearDown() override
    {
        EXPECT_EQ(sysm_hw_mgmt_shutdown(), 0);
        sysm_job_sleep = kept_sleep;
        on_pause = nullptr;
        SvcTest::TearDown();
    }
    // Picks out the recorded requests of one type, in order of arrival, by the big-endian type in
    // bytes 4 and 5 of the header.
    std::vector<std::string> sent(uint16_t type)
    {
        std::vector<std::string> out;
        for (const std::string &m : dpl->requests())
            if (m.size() >= 6 && (uint16_t(uint8_t(m[4]) << 8 | uint8_t(m[5]))) == type)
                out.push_back(m);
        return out;
    }
    int pauses = 0;
    sysm_job_sleep_fn kept_sleep = nullptr;
};

TEST_F(SysmHw, ShowFanGivesAbnormalAndNormalInTheColumns)
{
    dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(1, 2, 1, 0, 0));
    dpl->reply(DPL_MSG_FAN_BOARD_INFO_GET, fan_record(1, 1, 0, 40, 2000, 30));
    // Runs between the two fan requests and replaces the record, so the second request is answered
    // with fan 2's values.
    on_pause = [this] {
        pauses++;
        dpl->reply(DPL_MSG_FAN_BOARD_INFO_GET, fan_record(2, 1, 1, 60, 5000, 30));
    };
    EXPECT_EQ(exec("show fan"), 0);
    EXPECT_EQ(out,
              "Fan board information:\n"
              "Fan No     Status       Mode     RPM\n"
              "1          Abnormal     auto     2000\n"
              "2          Normal       full     5000\n");
    // Two fans give one pause: it falls between requests and not after the last.
    EXPECT_EQ(pauses, 1);
    // The fan number of each request.
    std::vector<std::string> recs = sent(DPL_MSG_FAN_BOARD_INFO_GET);
    // Also shows that the init call asked for no fan record of its own. Byte 16 is the first after
    // the header, where the request carries the fan number.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(uint8_t(recs[0][16]), 1);
    EXPECT_EQ(uint8_t(recs[1][16]), 2);
}

// The columns depend on three values. Kind 0 prints the speed as a number, with duty and
// temperature limit added for detail, but with polling on it prints a word, here low for 3000 RPM,
// even when detail is asked for. Kind 1 without polling prints the status alone, and kind 2 leaves
// just the title.
TEST_F(SysmHw, FanTableByKindDetailAndPolling)
{
    struct kind_case {
        uint32_t kind;
        bool detail;
        uint32_t polling;
        std::string table;  // after "Fan board information:\n"
    } cases[] = {
        {0, true, 0,
         "Fan No     Status       Mode     DCY   Low temp limit  RPM\n"
         "1          Normal       auto     50    30              3000\n"},
        {0, false, 1,
         "Fan No     Status       Mode          RPM   \n"
         "1          Normal       auto         low\n"},
        {0, false, 0,
         "Fan No     Status       Mode     RPM\n"
         "1          Normal       auto     3000\n"},
        {1, true, 1,
         "Fan No     Status       Mode          RPM   \n"
         "1          Normal       auto         low\n"},
        {1, false, 0,
         "Fan No     Status\n"
         "1          Normal      \n"},
        {2, false, 0, ""},
    };
    dpl->reply(DPL_MSG_FAN_BOARD_INFO_GET, fan_record(1, 1, 0, 50, 3000, 30));
    for (const kind_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " detail " << c.detail << " polling " << c.polling);
        // The fan information changes from row to row without a new init, so the command has to
        // ask for it each time it runs.
        dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(1, 1, 1, c.kind, c.polling));
        EXPECT_EQ(exec(c.detail ? "show fan detail" : "show fan"), 0);
        EXPECT_EQ(out, "Fan board information:\n" + c.table);
    }
    // With the present byte at 0 the command returns 1 and prints no table, not even its title.
    dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(0, 0, 0, 0, 0));
    EXPECT_EQ(exec("show fan"), 1);
    EXPECT_EQ(out, "% Error. This model has no fan\n");
}

TEST_F(SysmHw, FanspeedFullSendsModeOneAndIsWritten)
{
    EXPECT_EQ(exec("show running-config"), -100 - CLI_PARSE_NO_MATCH);  // only the writer here
    ASSERT_EQ(config("fanspeed full"), 0) << out;
    std::vector<std::string> set = sent(DPL_MSG_FAN_SPEED_SET);
    ASSERT_EQ(set.size(), 1u);
    // The body is five words, the mode followed by four zero words: 20 bytes, or 40 hex digits.
    // With the 16-byte header that gives the length 36 checked on the next line.
    EXPECT_EQ(hex(set[0].substr(16)), hal_test::norm("00000001" + std::string(32, '0')));
    EXPECT_EQ(uint8_t(set[0][3]), 36);
    EXPECT_EQ(written(EXEC_MODE), "fanspeed full\n");
    ASSERT_EQ(config("fanspeed auto"), 0) << out;
    // Mode auto is sent as all zeros, and it is the default, so the configuration writer prints
    // nothing for it.
    EXPECT_EQ(hex(sent(DPL_MSG_FAN_SPEED_SET).back().substr(16)), std::string(40, '0'));
    EXPECT_EQ(written(EXEC_MODE), "");
    // With the configuration word at 0 the command is refused before anything is sent, so the
    // count of speed requests stays at 2.
    dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(1, 1, 0, 0, 0));
    EXPECT_EQ(config("fanspeed full"), 1);
    EXPECT_EQ(out, "% Error. This model does not support FAN configuration\n");
    EXPECT_EQ(sent(DPL_MSG_FAN_SPEED_SET).size(), 2u);
}

TEST_F(SysmHw, PollTimerAsksEveryFanEveryFiveSeconds)
{
    EXPECT_EQ(sysm_hw_record_get()->t_fan_poll, nullptr) << "no polling wanted";
    // The timer is decided at init, so the module is restarted with polling set to 1 in the reply.
    // TearDown later shuts down this second start.
    ASSERT_EQ(sysm_hw_mgmt_shutdown(), 0);
    dpl->reply(DPL_MSG_FAN_INFO_GET, fan_info(1, 2, 1, 0, 1));
    ASSERT_EQ(sysm_hw_mgmt_init(), 0);
    ASSERT_NE(sysm_hw_record_get()->t_fan_poll, nullptr);
    // Counted after the restart, so requests made during init do not blur the two expected from
    // one timer run, one for each fan.
    size_t before = sent(DPL_MSG_FAN_BOARD_INFO_GET).size();
    advance(SYSM_FAN_POLL_INTERVAL);
    run();
    EXPECT_EQ(sent(DPL_MSG_FAN_BOARD_INFO_GET).size(), before + 2);
    EXPECT_NE(sysm_hw_record_get()->t_fan_poll, nullptr) << "re-armed";
}

// Readings are signed thousandths of a degree, and the fraction is dropped toward zero: 0000b26e
// is 45678 and prints 45, fffffa24 is -1500 and prints -1. A reading of ffffffff, which is -1, is
// taken as a failure instead. The command returns 0 in each of these cases.
TEST_F(SysmHw, TemperatureReadings)
{
    struct temp_case {
        const char *reading;
        const char *printed;
    } cases[] = {
        {"0000b26e", "Temperature: 45 C\n"},
        {"fffffa24", "Temperature: -1 C\n"},
        {"ffffffff", "% Failed to get temperature\n"},
    };
    dpl->reply(DPL_MSG_TEMP_SENSOR_PRESENT_GET, unhex("01"));
    for (const temp_case &c : cases) {
        dpl->reply(DPL_MSG_TEMPERATURE_GET, unhex(c.reading));
        EXPECT_EQ(exec("show temperature"), 0);
        EXPECT_EQ(out, c.printed) << c.reading;
    }
    dpl->reply(DPL_MSG_TEMP_SENSOR_PRESENT_GET, unhex("00"));
    EXPECT_EQ(exec("show temperature"), 0);
    EXPECT_EQ(out, "% This model does not have a temperature sensor\n");
}

// Writes the 16-byte reply by hand, high byte first. The cast to unsigned before the shift gives
// negative currents their plain two's complement bytes: -500 becomes fe 0c.
std::string device_power(int16_t current, int16_t voltage, uint8_t level, uint32_t ac,
                         uint32_t battery)
{
    std::string s;
    s.push_back(char(uint16_t(current) >> 8));
    s.push_back(char(current));
    s.push_back(char(uint16_t(voltage) >> 8));
    s.push_back(char(voltage));
    s.push_back(char(level));
    s.append(3, '\0');
    put32(s, ac);
    put32(s, battery);
    return s;
}

// The power type picks both the request and the table. For type 1 the current counts in steps of 2
// mA and the voltage in steps of 8 mV: 1550 prints 12.4V, and -500 prints 1.0A as discharging,
// with the sign dropped. A current of 150, or 0.3 A, still counts as charged and prints 0A, while
// 151 is charging. The battery level is shown only when discharging.
TEST_F(SysmHw, PowerLayouts)
{
    const std::string device_head =
        "Device power information:\n"
        "Power           Status         \n"
        "AC              Normal         \n"
        "Battery         Connected      \n"
        "Battery status:\n";
    const std::string system_head =
        "System power information:\n"
        " Power No       Type            Status         \n";
    // In the supply words 1 is normal, 0 abnormal and 2 absent, except that a UPS at 0 is printed
    // as low voltage. The last word of the DC reply tells a UPS (3) from DC48 (2). The module row
    // has one good flag set and the other clear, which is not enough for normal.
    struct power_case {
        const char *name;
        uint8_t type;
        uint16_t reply_type;
        std::string reply;
        std::string printed;
    } cases[] = {
        {"0.3 A is charged", 1, DPL_MSG_POWER_DEVICE_INFO_GET, device_power(150, 1550, 80, 1, 1),
         device_head + "Charging:       Charged        \nAmperage:       0A\n"
                       "Voltage:        12.4V\nBattery level:  N/A            \n"},
        {"0.302 A is charging", 1, DPL_MSG_POWER_DEVICE_INFO_GET, device_power(151, 1550, 80, 1, 1),
         device_head + "Charging:       Charging       \nAmperage:       0.3A\n"
                       "Voltage:        12.4V\nBattery level:  N/A            \n"},
        {"discharging", 1, DPL_MSG_POWER_DEVICE_INFO_GET, device_power(-500, 1500, 42, 1, 1),
         device_head + "Charging:       Discharging    \nAmperage:       1.0A\n"
                       "Voltage:        12.0V\nBattery level:  42 %\n"},
        {"AC and UPS low", 2, DPL_MSG_POWER_DC_STATUS_GET, unhex("00000000 00000000 00000003"),
         system_head + " 1              AC              Abnormal       \n"
                       " 2              UPS             Low Voltage    \n"},
        {"AC and DC48", 2, DPL_MSG_POWER_DC_STATUS_GET, unhex("00000001 00000001 00000002"),
         system_head + " 1              AC              Normal         \n"
                       " 2              DC48            Normal         \n"},
        {"dual AC", 3, DPL_MSG_POWER_AC_STATUS_GET, unhex("00000001 00000002"),
         system_head + " 1              AC              Normal         \n"
                       " 2              AC2             None           \n"},
        {"dual DC48", 4, DPL_MSG_POWER_DC48_STATUS_GET, unhex("00000000 00000001"),
         system_head + " 1              DC48-1          Abnormal       \n"
                       " 2              DC48-2          Normal         \n"},
        {"modules, one good flag", 5, DPL_MSG_POWER_SLOT_STATUS_GET, unhex("01 00 01 00 00 00"),
         "System power information:\n"
         " Power No       Inserted        Status         \n"
         " 1              YES             Abnormal       \n"
         " 2              NO                  -          \n"},
    };
    for (const power_case &c : cases) {
        SCOPED_TRACE(c.name);
        dpl->reply(DPL_MSG_POWER_TYPE_GET, std::string(1, char(c.type)));
        dpl->reply(c.reply_type, c.reply);
        EXPECT_EQ(exec("show power"), 1);
        EXPECT_EQ(out, c.printed);
    }
    // An unknown type prints nothing and returns 0, whereas the known layouts above return 1.
    dpl->reply(DPL_MSG_POWER_TYPE_GET, std::string(1, char(9)));
    EXPECT_EQ(exec("show power"), 0);
    EXPECT_EQ(out, "");
}

// The checks run in order: support on the model first, then the speed already stored, then the
// write. The newline in the file does not disturb the comparison, and its survival shows that an
// equal speed is not written again. A successful change returns 1 like the refusals, so the text
// is what tells them apart.
TEST_F(SysmHw, BaudRateOnTheBoardFile)
{
    const std::string board = root / "sys/rtk_hw_info/baudrate";
    sysm_test::spit(board, "9600\n");
    dpl->reply(DPL_MSG_BAUDRATE_SUPPORT_GET, unhex("00"));
    EXPECT_EQ(exec("baudrate 115200"), 1);
    EXPECT_EQ(out, "% This command is not supported on this model\n");
    dpl->reply(DPL_MSG_BAUDRATE_SUPPORT_GET, unhex("01"));
    EXPECT_EQ(exec("baudrate 9600"), 1);
    EXPECT_EQ(out, "% Current baudrate is 9600, and it will not be set.\n");
    EXPECT_EQ(file("sys/rtk_hw_info/baudrate"), "9600\n") << "nothing written";
    EXPECT_EQ(exec("baudrate 115200"), 1);
    EXPECT_EQ(out, "Selected baudrate is 115200, and it will be applied after reload\n");
    EXPECT_EQ(file("sys/rtk_hw_info/baudrate"), "115200");
    // The current speed is read from this buffer and the speed after reload from the board file,
    // so the two lines can differ.
    snprintf(sysm_baudrate_text, sizeof sysm_baudrate_text, "9600");
    EXPECT_EQ(exec("show baudrate"), 0);
    EXPECT_EQ(out, "Current console speed - 9600\nConsole speed after reload - 115200\n");
    // A board file that cannot be written.
    ASSERT_EQ(unlink(board.c_str()), 0);
    // A directory in place of the file makes opening it for writing fail even for root, which
    // removing write permission would not do.
    ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
    EXPECT_EQ(exec("baudrate 9600"), 1);
    EXPECT_EQ(out, "% Failed to set baudrate\n");
    // The buffer is global and outlives the fixture, so it is emptied for the tests that follow.
    sysm_baudrate_text[0] = '\0';
}

}  // namespace
