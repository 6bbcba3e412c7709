// RADIUS checks for the interface daemon: radiusclient's output read with bounds, the MAB user
// names, the argument vectors, and the answers on the link (bytes from the answer layouts) for
// the immediate cases and for checks run by the stand-in program.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/msg/msg_client.h"
#include "lib/thread/thread.h"
#include "lib/thread/thread_program.h"
#include "platform/runner.h"
#include "sysmd/aaa/sysm_radius_auth.h"
#include "sysmd/sysm_error_codes.h"
#include "tests/support/ifmd_test_util.h"
#include "tests/sysmd/aaa_fixture.h"
#include "tests/support/wait.h"

namespace {

using sysm_test::slurp;
using sysm_test::spit;

// The client address used throughout. It shows up as 001a2b3c4d5e in the expected answers.
const uint8_t kMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// Builds one output line of radiusclient. The prefix is 36 characters: the attribute name padded
// to 33, then "= '". The closing quote and newline are added here.
std::string line(const char *prefix36, const std::string &value)
{
    return std::string(prefix36) + value + "'\n";
}
const char *kEap = "EAP-Message                      = '";
const char *kVlan = "Tunnel-Private-Group-ID          = '";
const char *kState = "State                            = '";

// One output text and what the parser must make of it. eap_hex is compared only when bad is false,
// while vlan and state are checked in every case.
struct parse_case {
    const char *name;
    std::string text;
    bool bad;
    std::string eap_hex;
    int vlan;  // -1: none
    std::string state;
};

std::string hex_of(const std::vector<uint8_t> &b)
{
    std::string s;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

TEST(RadiusOutput, ParsedWithBounds)
{
    // 508 digits, or 254 bytes. Together with the four header bytes in the PieceOver253 case, one
    // line carries 258 bytes, more than a RADIUS attribute can hold.
    const std::string big(254 * 2, 'a');
    // The EAP cases turn on the Length field in bytes three and four. TwoPieces says 6: five bytes
    // come from the first line and one from the second, so the two ff bytes are dropped.
    // FirstPieceShort ends inside the field, and LengthBelowFour claims 3, less than the header
    // itself.
    std::vector<parse_case> cases = {
        {"VlanAndState", line(kVlan, "100") + line(kState, "abc") + "Other = 'x'\n", false, "", 100,
         "abc"},
        // Request, id 7, Length 6: two pieces, the bytes beyond Length dropped.
        {"TwoPieces", line(kEap, "0107000604") + line(kEap, "05ffff"), false, "010700060405", -1,
         ""},
        {"FirstPieceShort", line(kEap, "010700"), true, "", -1, ""},
        {"LengthBelowFour", line(kEap, "01070003"), true, "", -1, ""},
        {"OddDigits", line(kEap, "0107000604a"), true, "", -1, ""},
        {"NotHex", line(kEap, "0107zz0604"), true, "", -1, ""},
        {"PieceOver253", line(kEap, "0107ffff" + big), true, "", -1, ""},
        {"StateCut255", line(kState, std::string(300, 's')), false, "", -1, std::string(255, 's')},
        {"NoQuote", std::string(kState) + "xyz\n", false, "", -1, "xyz"},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.name);
        sysm_radius_output o{};
        sysm_radius_output_parse(c.text.data(), c.text.size(), &o);
        EXPECT_EQ(o.bad, c.bad);
        if (!c.bad) {
            EXPECT_EQ(hex_of(o.eap), c.eap_hex);
        }
        EXPECT_EQ(o.vlan_set ? int(o.vlan) : -1, c.vlan);
        EXPECT_EQ(o.state, c.state);
    }
}

TEST(RadiusMabUser, GroupsSeparatorsCaseAndTheCut)
{
    // size is the number of hex digits in a group. With 12 there is a single group and no
    // separator, and 0 gives the same pairs as 2. The "--" case would be 12 digits plus 11
    // separators of two, 34 characters; the cut leaves 11 digits and 10 separators, which is 31.
    // An empty separator ignores upper as well.
    struct {
        const char *sep;
        uint8_t size;
        bool upper;
        const char *name;
    } cases[] = {
        {"-", 2, false, "00-1a-2b-3c-4d-5e"},
        {".", 4, true, "001A.2B3C.4D5E"},
        {".", 12, false, "001a2b3c4d5e"},
        {":", 0, false, "00:1a:2b:3c:4d:5e"},
        {"--", 1, false, "0--0--1--a--2--b--3--c--4--d--5"},  // cut at 31 characters
        {"", 2, true, "00-1a-2b-3c-4d-5e"},                   // no separator: the calling text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sysm_radius_mab_user(kMac, c.sep, c.size, c.upper), c.name);
    }
}

// Runs requests through the daemon's receive functions and reads the answers from the other end of
// the link. A test sets up a fake radiusclient and then a method list, sends the request with
// ask(), waits in settle() and compares the answer. Cases in a table call TearDown() and SetUp()
// themselves, so both must work repeatedly within one test.
class RadiusRequest : public aaa_test::AaaTest {
protected:
    void SetUp() override
    {
        AaaTest::SetUp();
        for (const char *d : {"etc/raddb", "etc/radiusclient"})
            pal_mkdir_p((root / d).c_str(), 0755);
        // This address must come back in lower case with dashes as Called-Station-Id in the
        // ArgumentVectors test.
        spit(root / "sys/rtk_hw_info/cpu_mac", "00:AA:BB:CC:DD:EE\n");
        client = ifmd_test::ready_client(g, &peer);
        ASSERT_NE(client, nullptr);
        g->ifmd = client;
        place_server(SYSM_AAA_METHOD_RADIUS, "10.0.0.1", "k");
    }
    void TearDown() override
    {
        // PATH belongs to the whole process, so a changed value would reach later tests. It is
        // restored only if a test saved it.
        if (!old_path.empty()) setenv("PATH", old_path.c_str(), 1);
        ifmd_client_free(client);
        g->ifmd = nullptr;
        // peer becomes -1 as it is closed, so a second TearDown() cannot close a descriptor number
        // that has since been reused.
        if (peer >= 0) close(std::exchange(peer, -1));
        AaaTest::TearDown();
    }
    // The body of the next message the daemon wrote, as hex, and its type.
    std::string answer(uint16_t *type = nullptr)
    {
        ifmd_test::bytes f = ifmd_test::read_frame(peer);
        // The message type is a big-endian 16-bit number in bytes 8 and 9 of the frame.
        if (type != nullptr && f.size() >= 12) *type = uint16_t(f[8] << 8 | f[9]);
        return ifmd_test::to_hex(ifmd_test::bytes(f.begin() + IFMD_MSG_HEADER_SIZE, f.end()));
    }
    // The next message the daemon wrote is of type with the body hex.
    void expect_answer(uint16_t type, const std::string &hex)
    {
        uint16_t got = 0;
        // answer() fills got, so the body is compared first and the type in a separate statement
        // after it.
        EXPECT_EQ(answer(&got), hex);
        EXPECT_EQ(got, type);
    }
    // radiusclient is the stand-in, exiting with status and printing out.
    void radiusclient(const std::string &status, const std::string &out)
    {
        const std::string standin = OVRA_BINARY_DIR "/tools/sim_standin";
        // The install command needs permission to run, which is withdrawn again as soon as it has
        // finished.
        pal_run_allow(standin.c_str());
        ASSERT_EQ(pal_run({standin, "--install", root / "bin", "radiusclient"}), 0);
        pal_run_allow_clear();
        pal_mkdir_p((root / "standin").c_str(), 0755);
        spit(root / "standin/status.radiusclient", status);
        spit(root / "standin/stdout.radiusclient", out);
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        // The test's directory goes first, so this radiusclient is found before any installed one.
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
    }
    // Serves the loop until every background check ended (the test's select never waits).
    bool settle()
    {
        return testwait::until(
            [&] {
                // Ended programs are collected first, then the event loop runs what that made
                // ready. Both counts must reach zero, because the end of a program and the end of
                // its check are tracked separately.
                pal_reap_background(thread_program_reaped, nullptr);
                hal_test::run_ready(g);
                return thread_program_count() == 0 && sysm_radius_children_count() == 0;
            },
            testwait::deadline_ms(), 5);
    }
    // A request of list type 5 (IGMP), 4 (MAB) or 6 (802.1X), as the tables below expect it.
    void ask(uint32_t type)
    {
        if (type == 5) {
            ifmd_msg_igmp_access r{0, 5001, {}, htonl(0xe1010101), 0, 20};
            memcpy(r.mac, kMac, 6);
            EXPECT_EQ(sysm_ifmd_recv_igmp_auth_request(nullptr, nullptr, &r), 0);
        } else if (type == 4) {
            // Interface 5002 is 0000138a and VLAN 30 is 001e in the answer.
            ifmd_msg_mac_auth r{5002, {}, 30, 0, {0, 2, 0, '-', 0}};
            memcpy(r.mac, kMac, 6);
            EXPECT_EQ(sysm_ifmd_recv_mac_auth_request(nullptr, nullptr, &r), 0);
        } else {
            ifmd_msg_dot1x_auth r{};
            // 40 comes back as VLAN 0028 and 5003 as interface 0000138b.
            r.value1 = 40;
            r.value3 = 5003;
            memcpy(r.mac, kMac, 6);
            r.text1 = strdup("user");
            EXPECT_EQ(sysm_ifmd_recv_dot1x_auth_request(nullptr, nullptr, &r), 0);
        }
    }
    // Fills the method list of the given type in order: {2, 5} sets entries 0 and 1. A RADIUS
    // entry also needs its server group, set at the same position.
    void list(uint32_t type, std::vector<uint32_t> codes)
    {
        for (uint32_t j = 0; j < codes.size(); j++) {
            M()->methods[type][j] = codes[j];
            if (codes[j] == SYSM_AAA_METHOD_RADIUS) sysm_aaa_method_group_set(type, "radius", j);
        }
        // The children's bookkeeping is created here, so a test that changes its counter must do
        // so after list().
        sysm_radius_children_create();
    }

    ifmd_client *client = nullptr;
    // The test's end of the link, or -1 when none is open.
    int peer = -1;
    // PATH as it was before a test changed it. Empty means there is nothing to restore.
    std::string old_path;
};

TEST_F(RadiusRequest, ImmediateAnswersWithoutARadiusList)
{
    // IGMP while list 5 holds local only: result 0, nothing started.
    ifmd_msg_igmp_access igmp{IFMD_IGMP_ACCESS_REQUEST, 5001, {}, htonl(0xe1010101), 0, 20};
    memcpy(igmp.mac, kMac, 6);
    EXPECT_EQ(sysm_ifmd_recv_igmp_auth_request(nullptr, nullptr, &igmp), 0);
    // operation 1, ifindex, MAC, group, result, VLAN.
    expect_answer(392,
                  "00000001"
                  "00001389"
                  "001a2b3c4d5e"
                  "e1010101"
                  "00"
                  "0014");
    // The answer must come without a program being started.
    EXPECT_EQ(thread_program_count(), 0u);
    // An operation other than a request is refused without an answer.
    igmp.operation = 1;
    EXPECT_EQ(sysm_ifmd_recv_igmp_auth_request(nullptr, nullptr, &igmp), SYSM_FAILURE);

    ask(4);  // MAB
    // ifindex, MAC, VLAN, assigned VLAN, result, four zeros.
    expect_answer(398,
                  "0000138a"
                  "001a2b3c4d5e"
                  "001e"
                  "0000"
                  "00"
                  "00000000");

    ifmd_msg_dot1x_auth d{};
    d.value1 = 40;
    d.value3 = 5003;
    memcpy(d.mac, kMac, 6);
    // The request's own EAP bytes and State are returned in the answer. A TLV's length counts its
    // four header bytes: 4 + 5 = 9 for the EAP message and 4 + 2 = 6 for "st".
    d.attr = static_cast<uint8_t *>(malloc(5));
    memcpy(d.attr, "\x02\x01\x00\x05\x01", 5);
    d.attr_len = 5;
    d.text3 = strdup("st");
    EXPECT_EQ(sysm_ifmd_recv_dot1x_auth_request(nullptr, nullptr, &d), 0);
    // VLAN, assigned, ifindex, result (u32), MAC, TLV 2 (its own EAP), TLV 3 (its own State).
    expect_answer(401,
                  "0028"
                  "0000"
                  "0000138b"
                  "00000000"
                  "001a2b3c4d5e"
                  "00020009"
                  "0201000501"
                  "00030006"
                  "7374");
}

TEST_F(RadiusRequest, ArgumentVectors)
{
    // 300 bytes as 600 hex digits. One attribute holds at most 253 bytes, so the first piece has
    // 506 digits and the second the remaining 94.
    std::string eap300;
    for (int i = 0; i < 300; i++) eap300 += "ab";
    // The user name contains shell characters on purpose. It must arrive unchanged as part of a
    // single argument.
    auto a = sysm_radius_request_args(6, 5003, kMac, 0, "a;$(x)'", eap300.c_str(), "", nullptr, 0,
                                      false);
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[1], "-p");
    EXPECT_EQ(a[2], "3");
    EXPECT_EQ(a[3], "User-Name=a;$(x)'");
    EXPECT_EQ(a[7], "Called-Station-Id=00-aa-bb-cc-dd-ee");
    EXPECT_EQ(a[8], "Calling-Station-Id=00-1a-2b-3c-4d-5e");
    EXPECT_EQ(a[9].size(), strlen("EAP-Message=") + 506);
    EXPECT_EQ(a[10].size(), strlen("EAP-Message=") + 94);
    a = sysm_radius_request_args(6, 5003, kMac, 0, "u", "0102", "S1", nullptr, 0, false);
    // When there is a State, it takes index 9, where the first EAP piece stood in the call above.
    EXPECT_EQ(a[9], "State=S1");
    // Beyond 8,191 characters nothing runs.
    std::string huge(8200, 'a');
    EXPECT_TRUE(sysm_radius_request_args(6, 5003, kMac, 0, "u", huge.c_str(), "", nullptr, 0, false)
                    .empty());
    // An IGMP check passes null for the texts it does not use. The MAC in upper case serves as
    // user name and the group address as password.
    a = sysm_radius_request_args(5, 5001, kMac, htonl(0xe1010101), nullptr, nullptr, nullptr,
                                 nullptr, 0, false);
    EXPECT_EQ(a, (std::vector<std::string>{
                     "radiusclient", "-p", "1", "-f", "/etc/radiusclient/radiusclient_igmp.conf",
                     "User-Name=001A2B3C4D5E", "Password=225.1.1.1",
                     "NAS-IP-Address=", "Framed-IP-Address=225.1.1.1", "NAS-Port-Type=5",
                     "Service-Type=2", "NAS-Identifier=sw-test"}));
}

struct check_case {
    const char *name;
    uint32_t type;
    std::vector<uint32_t> list;
    std::string status, output;
    std::string body;  // the answer's body as hex
};

TEST_F(RadiusRequest, ChecksAnsweredFromTheProgram)
{
    const std::string mac = "001a2b3c4d5e";
    // The answer bodies of the three requests ask() makes, around the result (hex).
    auto igmp = [&](const char *result) {
        return "00000001"
               "00001389" +
               mac + "e1010101" + result + "0014";
    };
    auto mab = [&](const char *assigned_vlan, const char *result) {
        return "0000138a" + mac + "001e" + assigned_vlan + result + "00000000";
    };
    auto dot1x = [&](const char *result, const std::string &tlvs = "") {
        return "0028"
               "0000"
               "0000138b" +
               std::string(result) + mac + tlvs;
    };
    // Status 84 is the no-answer status, and its effect depends on the type. IGMP is accepted when
    // code 5 follows in the list, MAB without it gives 2, and 802.1X gives 2 even with it.
    // Dot1xBadEapRejects shows that an unreadable EAP message turns exit status 0 into a reject.
    // In MabVlan, 100 is 0064, and in Dot1xChallenge six EAP bytes give TLV length 000a.
    std::vector<check_case> cases = {
        {"IgmpAccept", 5, {2}, "0", "", igmp("01")},
        {"IgmpTimeoutFallsBack", 5, {2, 5}, "84", "", igmp("01")},
        {"IgmpReject", 5, {2}, "1", "", igmp("00")},
        {"MabVlan", 4, {2}, "0", line(kVlan, "100"), mab("0064", "01")},
        {"MabTimeout", 4, {2}, "84", "", mab("0000", "02")},
        {"Dot1xChallenge",
         6,
         {2},
         "2",
         line(kEap, "0107000604aa") + line(kState, "S9"),
         dot1x("00000004",
               "0002000a"
               "0107000604aa"
               "00030006"
               "5339")},
        {"Dot1xTimeoutNone", 6, {2, 5}, "84", "", dot1x("00000002")},
        {"Dot1xBadEapRejects", 6, {2}, "0", line(kEap, "01"), dot1x("00000000")},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh fixture, so no method list, PATH or unread message carries
        // over from the one before.
        TearDown();
        SetUp();
        radiusclient(c.status, c.output);
        list(c.type, c.list);
        ask(c.type);
        // The check is counted as soon as the request returns, before the program's end has been
        // handled.
        EXPECT_EQ(sysm_radius_children_count(), 1u);
        ASSERT_TRUE(settle()) << slurp(root / "standin.record");
        EXPECT_EQ(answer(), c.body);
    }
}

// How radiusclient ended gives the result: the three statuses it defines, no child made (as
// its no-answer status), a program that cannot start (the fallback flag), anything else a reject.
TEST(RadiusResult, FromHowTheProgramEnded)
{
    // The fallback flag does not count everywhere. With status 84, type 6 gives 2 even when the
    // flag is 1, while types 4 and 5 then give 1. A program that cannot start gives the flag
    // itself for type 6 too. An end by signal, or a status such as 1 or 127, is 0 even with the
    // flag set.
    const struct {
        uint32_t type, fallback;
        int status;
        uint8_t result;
    } rows[] = {
        {5, 1, 0, 1},
        {6, 0, 2, 4},
        {5, 1, 84, 1},
        {5, 0, 84, 0},
        {6, 1, 84, 2},
        {4, 0, 84, 2},
        {4, 1, 84, 1},
        {5, 1, PAL_SYSTEM_CALL_FAIL_ERROR, 1},
        {6, 0, PAL_SYSTEM_CALL_FAIL_ERROR, 2},
        {4, 1, PAL_SYSTEM_CALL_FAIL_ERROR, 1},
        {4, 0, PAL_SYSTEM_CALL_FAIL_ERROR, 2},
        {6, 1, PAL_PROGRAM_START_ERROR, 1},
        {4, 0, PAL_PROGRAM_START_ERROR, 0},
        {5, 1, PAL_PROGRAM_REFUSED, 1},
        {5, 1, PAL_PROGRAM_SIGNALED, 0},
        {6, 1, PAL_PROGRAM_SIGNALED, 0},
        {4, 1, 1, 0},
        {6, 1, 127, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(sysm_radius_check_result(r.type, r.fallback, r.status), r.result)
            << "type " << r.type << " fallback " << r.fallback << " status " << r.status;
}

// The real runs of the two ends that give no exit status: a radiusclient that a signal ends is
// a reject, one that cannot be executed answers the fallback flag.
TEST_F(RadiusRequest, ProgramEndedByASignalOrNotExecutable)
{
    // The answer bodies by type and result byte (layouts as in the tables above).
    const std::string mac = "001a2b3c4d5e";
    auto body = [&mac](uint32_t type, const char *result) {
        if (type == 5) return "0000000100001389" + mac + "e1010101" + result + "0014";
        if (type == 4) return "0000138a" + mac + "001e0000" + result + "00000000";
        // The 802.1X result is a 32-bit number, so three zero bytes stand before the result byte.
        return "002800000000138b000000" + std::string(result) + mac;
    };
    // $$ is the shell's own process id, so the script ends by SIGKILL and never returns an exit
    // status.
    const char *kKilled = "#!/bin/sh\nkill -KILL $$\n";
    const char *kPlain = "#!/bin/sh\nexit 0\n";
    // Mode 0644 has no execute bit, so the program cannot be started.
    const struct {
        const char *name;
        uint32_t type;
        const char *script;
        mode_t mode;
        const char *result;
    } cases[] = {
        {"IgmpSignal", 5, kKilled, 0755, "00"},        {"MabSignal", 4, kKilled, 0755, "00"},
        {"IgmpNotExecutable", 5, kPlain, 0644, "01"},  {"MabNotExecutable", 4, kPlain, 0644, "01"},
        {"Dot1xNotExecutable", 6, kPlain, 0644, "01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pal_mkdir_p((root / "bin").c_str(), 0755);
        spit(root / "bin/radiusclient", c.script);
        // The mode is set explicitly after writing, because it is what separates the two kinds of
        // case.
        chmod((root / "bin/radiusclient").c_str(), c.mode);
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
        // Code 5 after RADIUS sets the fallback flag. That is why the cases that cannot execute
        // expect 01, while those ended by a signal stay at 00.
        list(c.type, {2, 5});
        ask(c.type);
        ASSERT_TRUE(settle());
        EXPECT_EQ(answer(), body(c.type, c.result));
    }
}

TEST_F(RadiusRequest, TheHundredTwentyNinthCheckIsBusy)
{
    // The list comes first because it creates the counter that is then raised to 128 to stand for
    // running checks. It goes back to 0 at the end, since no such checks exist.
    list(6, {2});
    *static_cast<uint32_t *>(M()->radius_children.counter) = 128;
    ifmd_msg_dot1x_auth r{};
    r.value1 = 40;
    r.value3 = 5003;
    memcpy(r.mac, kMac, 6);
    EXPECT_EQ(sysm_ifmd_recv_dot1x_auth_request(nullptr, nullptr, &r), 0);
    // Result 3 tells the other end that the daemon is busy. It is sent at once, so settle() is not
    // needed.
    EXPECT_EQ(answer(),
              "0028"
              "0000"
              "0000138b"
              "00000003"
              "001a2b3c4d5e");
    EXPECT_EQ(thread_program_count(), 0u);
    // The refusal must also be logged, with the limit in the text.
    EXPECT_NE(
        slurp(root / "mnt/flash1/log").find("Maximum number of Radius connections reached (128)"),
        std::string::npos);
    *static_cast<uint32_t *>(M()->radius_children.counter) = 0;
}

}  // namespace
