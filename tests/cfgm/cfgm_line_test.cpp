// The configuration-daemon line: greeting, one reply per request with the handler's last print,
// reply codes, the commands without reply, malformed requests and the reconnect.
#include <fcntl.h>
#include <sys/stat.h>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgm_confses.h"
#include "tests/support/cfgm_fixture.h"

namespace {

using cfgm_test::reply;
using cfgm_test::request;

// The connection is already up when the test body starts, and the test sends nothing before it
// reads, so these bytes come from the daemon unasked. Module 46 falls into the second 32-bit
// bitmap word: 46 - 32 = 14, and 1 << 14 is 0x4000. The length 0x0024 is 36, a bare header with no
// text and no NUL.
TEST_F(CfgmLine, GreetingOfModule46IsTheFirstThingOnTheLine)
{
    // total 36, code 0, bitmap word 1 bit 14 (module 46), command 5, everything else zero.
    EXPECT_EQ(cfgm_test::hex(peer_read(peer, 36)),
              "0024"
              "0000"
              "00000000"
              "00004000"
              "00000000"
              "05"
              "0000"
              "00"
              "00000000"
              "00000000"
              "00000000"
              "00000000");
    EXPECT_EQ(line->connected, 1u);
    EXPECT_EQ(g->vr_config_request_hook, cfgm_line_request_vr_config);
}

// Takes the greeting off the socket before the test body runs. Without this, the first reply a
// test reads would start with the 36 greeting bytes and every later read would be shifted.
class CfgmSession : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
    }
};

TEST_F(CfgmSession, ReplyEchoesTheRequestAndCarriesOnlyTheLastPrint)
{
    request r;
    r.text = "show test";
    r.cmd = CFGM_LINE_CMD_EXECUTE2;
    r.session_id = 77;
    reply rep = exchange(r);
    EXPECT_EQ(rep.text, "second\n");
    EXPECT_TRUE(rep.nul);
    // 36 header bytes, the 7 characters of "second\n" and its NUL make 44.
    EXPECT_EQ(rep.h.total_len, 37 + 7);
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(rep.h.code, 0x1234);
    EXPECT_TRUE(module_bitmap_test(&rep.h.modules, MODULE_ID_MCDB));
    EXPECT_EQ(rep.h.mode, EXEC_MODE);
    EXPECT_EQ(rep.h.privilege, 15);
    EXPECT_EQ(rep.h.vr_id, 0u);
    EXPECT_EQ(rep.h.second_id, 0x55667788u);
    EXPECT_EQ(rep.h.session_id, 77u);
    EXPECT_EQ(rep.h.result, 0u);        // the handler's return value
    EXPECT_FALSE(peer_has_data(peer));  // exactly one reply
}

TEST_F(CfgmSession, HandlerResultsMapToReplyCodes)
{
    // The code field has a value of its own for results 0, 2 and 3, while 1 and 7 share the
    // failure code. The result field still carries the raw number, so a client can tell 7 from 1.
    const struct {
        const char *line;
        uint8_t code;
        uint32_t result;
    } cases[] = {
        {"ret 0", CFGM_REPLY_SUCCESS, 0},  {"ret 1", CFGM_REPLY_FAILURE, 1},
        {"ret 2", CFGM_REPLY_RESULT_2, 2}, {"ret 3", CFGM_REPLY_RESULT_3, 3},
        {"ret 7", CFGM_REPLY_FAILURE, 7},
    };
    for (const auto &c : cases) {
        request r;
        r.text = c.line;
        reply rep = exchange(r);
        EXPECT_EQ(rep.h.cmd, c.code) << c.line;
        EXPECT_EQ(rep.h.result, c.result) << c.line;
        // Skips the four characters of "ret ", so "ret 7" must come back as "ret 7\n".
        EXPECT_EQ(rep.text, std::string("ret ") + (c.line + 4) + "\n");
    }
}

TEST_F(CfgmSession, ParseFailuresAndOddCommands)
{
    const struct {
        uint8_t cmd;
        // A std::string with an explicit length keeps all 8 bytes of the case with an embedded
        // NUL. A plain C string would end after "echo a" and turn it into a valid command.
        std::string text;
        uint8_t code;
        const char *reply_text;
    } cases[] = {
        // An unknown line keeps the request's command code.
        {CFGM_LINE_CMD_EXECUTE, "frobnicate now", CFGM_LINE_CMD_EXECUTE, "% No such command\n"},
        {CFGM_LINE_CMD_EXECUTE2, "frobnicate", CFGM_LINE_CMD_EXECUTE2, "% No such command\n"},
        // So does a line whose argument would hold a line break, or text after a NUL.
        {CFGM_LINE_CMD_EXECUTE, "echo a\nret 1", CFGM_LINE_CMD_EXECUTE, "% No such command\n"},
        {CFGM_LINE_CMD_EXECUTE, "echo a\\\r", CFGM_LINE_CMD_EXECUTE, "% No such command\n"},
        {CFGM_LINE_CMD_EXECUTE, std::string("echo a\0b", 8), CFGM_LINE_CMD_EXECUTE,
         "% No such command\n"},
        // Other parse failures reply code 1 with the request's own line.
        {CFGM_LINE_CMD_EXECUTE, "show", CFGM_REPLY_FAILURE, "show"},
        {CFGM_LINE_CMD_EXECUTE, "! remark", CFGM_REPLY_FAILURE, "! remark"},
        {CFGM_LINE_CMD_EXECUTE, "", CFGM_REPLY_FAILURE, ""},
        {4, "show test", CFGM_REPLY_FAILURE, "% Invalid input\n"},
    };
    for (const auto &c : cases) {
        request r;
        r.cmd = c.cmd;
        r.text = c.text;
        reply rep = exchange(r);
        EXPECT_EQ(rep.h.cmd, c.code) << c.text;
        EXPECT_EQ(rep.text, c.reply_text) << c.text;
        if (*c.reply_text == '\0') {
            EXPECT_EQ(rep.h.total_len, 36) << "an empty text has no NUL";
        }
    }
    // None of these lines may leave a session state behind, whichever way it failed.
    EXPECT_EQ(state_count(), 0u);
}

TEST_F(CfgmSession, ContextPrivilegeComesFromTheRequest)
{
    request r;
    r.text = "show privilege";
    r.privilege = 1;
    EXPECT_EQ(exchange(r).text, "privilege 1\n");
    // The same request goes out again with just the privilege changed, so a value remembered from
    // the first exchange would show up here.
    r.privilege = 15;
    EXPECT_EQ(exchange(r).text, "privilege 15\n");
}

TEST_F(CfgmSession, FullTextIsCutToItsAreaAndNulTerminated)
{
    request r;
    // "echo " takes 5 bytes and the 616 letters fill the rest of the 621. The terminator then
    // costs the last letter: 615 come back, and the total length is 36 + 615 + 1 = 652.
    r.text = "echo " + std::string(CFGM_LINE_TEXT_MAX - 5, 'a');  // 621 bytes, no room for NUL
    r.with_nul = false;
    reply rep = exchange(r);
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS);
    EXPECT_EQ(rep.text, std::string(CFGM_LINE_TEXT_MAX - 6, 'a'));
    EXPECT_EQ(rep.h.total_len, 37 + CFGM_LINE_TEXT_MAX - 6);
}

TEST_F(CfgmSession, EndSessionAndConfigDoneSendNothing)
{
    // Static because the hooks below are lambdas without captures, which cannot reach ordinary
    // locals. They are therefore reset by hand before use.
    static int loads, read_done;
    loads = read_done = 0;
    line->load_finished_hook = [](lib_globals *) { loads++; };
    line->read_done_hook = [](lib_globals *) { read_done++; };

    request end;
    end.cmd = CFGM_LINE_CMD_END_SESSION;
    send(end);
    end.vr_id = 9;  // no such VR: still nothing
    send(end);

    request done;
    done.cmd = CFGM_LINE_CMD_CONFIG_DONE;
    send(done);
    send(done);
    // The hook runs for both messages, not just for the first one.
    EXPECT_EQ(loads, 2);
    vr *v0 = vr_lookup_by_id(g, 0);
    ASSERT_NE(v0->host, nullptr);
    EXPECT_NE(v0->host->flags & VR_HOST_FLAG_CONFIG_DONE, 0);
    EXPECT_FALSE(peer_has_data(peer));

    // One poll runs until the marker is there; a marker that is not ours does not count.
    ASSERT_NE(line->t_poll, nullptr);
    std::string marker = real(CFGM_CONFIG_READ_DONE_PATH);
    // Something now exists at the marker's path, so a bare existence check would be satisfied. The
    // two steps below must leave the poll armed and the hook uncalled.
    ASSERT_EQ(symlink("/etc/hostname", marker.c_str()), 0);
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    EXPECT_EQ(read_done, 0);
    EXPECT_NE(line->t_poll, nullptr);
    // The link has to go first: open with O_CREAT follows a symbolic link and would open its
    // target instead of creating a regular file here.
    unlink(marker.c_str());
    int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(run_until([] { return read_done > 0; }));
    // Two config-done messages were sent, yet the marker is reported once.
    EXPECT_EQ(read_done, 1);
    EXPECT_EQ(g->config_read_done, 1u);
    EXPECT_EQ(line->t_poll, nullptr);

    // The next request is answered first thing: nothing was queued before it.
    request r;
    r.text = "ret 0";
    EXPECT_EQ(exchange(r).text, "ret 0\n");
}

TEST_F(CfgmSession, RequestForAMissingVrIsAnsweredWithSuccess)
{
    request r;
    r.vr_id = 3;
    r.text = "show test";
    reply rep = exchange(r);
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_SUCCESS);
    // The text is the request's own line, not the "second\n" that the handler prints last, so the
    // command was not run.
    EXPECT_EQ(rep.text, "show test");
    EXPECT_EQ(rep.h.vr_id, 3u);
}

TEST_F(CfgmSession, MalformedRequestsDropTheLineAndItComesBack)
{
    static int disconnects;
    disconnects = 0;
    line->disconnected_hook = [](lib_globals *) { disconnects++; };

    request other_module;
    other_module.module = MODULE_ID_SYSM;
    other_module.text = "show test";
    std::string too_long = cfgm_test::encode(request{});
    // The first two bytes are the total length, high byte first: 0x0292 is 658, one byte of text
    // more than the 621 allowed.
    too_long[0] = 0x02;  // total length 622 + 36
    too_long[1] = static_cast<char>(0x92);
    std::string too_short = cfgm_test::encode(request{});
    // One less than the 36-byte header. The high byte is already 0 because the request has no
    // text.
    too_short[1] = 35;
    const std::string cases[] = {cfgm_test::encode(other_module), too_long, too_short,
                                 std::string(10, '\0')};
    for (const std::string &bytes : cases) {
        // A session with state shows that the states are dropped with the line.
        request enter;
        enter.mode = CONFIG_MODE;
        enter.text = "interface ge1";
        exchange(enter);
        ASSERT_EQ(state_count(), 1u);

        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Ten bytes are not a full header, so the daemon would go on waiting for more. Ending the
        // stream forces the decision, while the longer cases must be refused with the peer still
        // open.
        if (bytes.size() < 36) shutdown(peer, SHUT_WR);
        ASSERT_TRUE(step());
        EXPECT_EQ(state_count(), 0u);
        EXPECT_EQ(line->connected, 0u);
        char c;
        EXPECT_EQ(recv(peer, &c, 1, 0), 0) << "the daemon closed the line";
        close(peer);

        // Back within 5 seconds, greeting first.
        long before = link_test::elapsed();
        ASSERT_TRUE(run_until([&] { return line->connected == 1; }));
        EXPECT_LE(link_test::elapsed() - before, 5);
        // The connection completes in the listen queue before it is accepted, so connected can
        // turn 1 first and this call does not block. The new socket serves the next case.
        peer = accept(listen_fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // Offset 16 is the command byte, after 2 bytes of length, 2 of code and 12 of bitmap.
        // Reading all 36 also clears the greeting away for the next exchange.
        EXPECT_EQ(peer_read(peer, 36)[16], CFGM_LINE_CMD_CONNECT);
    }
    EXPECT_EQ(disconnects, 4);
}

TEST_F(CfgmSession, VrConfigRequestIsCommand7InMode5)
{
    vr *v = vr_get_or_create(g, 2);
    // Called through the global hook, as other daemon code would reach it. A return of 0 means the
    // request went out on the line.
    ASSERT_EQ(g->vr_config_request_hook(v), 0);
    std::string raw = peer_read(peer, 36);
    ASSERT_EQ(raw.size(), 36u);
    cfgm_line_header h;
    cfgm_line_header_decode(reinterpret_cast<const uint8_t *>(raw.data()), &h);
    EXPECT_EQ(h.total_len, 36);
    EXPECT_EQ(h.cmd, CFGM_LINE_CMD_VR_CONFIG_REQUEST);
    EXPECT_EQ(h.mode, CONFIG_MODE);
    EXPECT_EQ(h.vr_id, 2u);
    EXPECT_TRUE(module_bitmap_test(&h.modules, MODULE_ID_MCDB));
    EXPECT_FALSE(peer_has_data(peer));

    // Without a line nothing can be asked.
    close(peer);
    peer = -1;
    ASSERT_TRUE(step());  // end of stream: the line goes down
    // The hook stays installed after the line has gone down, so its caller learns of the missing
    // line from the -1.
    EXPECT_EQ(g->vr_config_request_hook(v), -1);
}

}  // namespace
