// Fixture of the configuration-session tests: a daemon (module 46) with a handful of test
// commands, its configuration-daemon line connected to a peer socket played by the test, and
// helpers to send requests and read replies in the wire format.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/base/module.h"
#include "lib/base/wire.h"
#include "lib/cli/cfgm_line.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_range.h"
#include "lib/cli/show_session.h"
#include "lib/cli/vr_host.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "tests/support/link_fixture.h"
#include "tests/support/hex.h"

namespace cfgm_test {

// What the test commands saw.
inline std::vector<std::string> ran;             // interfaces "shutdown" ran on
inline std::vector<std::string> fail_on;         // "shutdown" fails here with "% bad port"
inline std::vector<std::string> ip_removed_on;   // ... reports "% IP address removed"
inline std::vector<std::string> not_allowed_on;  // ... "% command not allowed ..."
inline int database_object;                      // sub-mode object of "database"
// The scheduler's run-time clock while a test sets it (thread_set_run_clock), and how far
// "key set WORD" moves it, as a command that holds the loop would.
inline int64_t run_clock_ns;
inline int64_t key_set_ns;
inline int64_t run_clock()
{
    return run_clock_ns;
}

struct request {
    uint8_t cmd = CFGM_LINE_CMD_EXECUTE;
    uint16_t mode = EXEC_MODE;
    uint8_t privilege = 15;
    uint32_t vr_id = 0;
    uint32_t session_id = 1;
    std::string text;
    bool with_nul = true;  // the text is sent with its NUL
    uint32_t module = MODULE_ID_MCDB;
    uint16_t code = 0x1234;
    uint32_t second_id = 0x55667788;
    uint32_t result = 0xdeadbeef;
};

struct reply {
    cfgm_line_header h{};
    std::string text;  // without the NUL
    bool nul = false;  // the text arrived with its NUL
};

// The wire bytes of a request.
inline std::string encode(const request &r)
{
    std::string text = r.text;
    if (r.with_nul && !text.empty()) text.push_back('\0');
    cfgm_line_header h{};
    h.total_len = static_cast<uint16_t>(CFGM_LINE_HEADER_SIZE + text.size());
    h.code = r.code;
    module_bitmap_from_id(&h.modules, r.module);
    h.cmd = r.cmd;
    h.mode = r.mode;
    h.privilege = r.privilege;
    h.vr_id = r.vr_id;
    h.second_id = r.second_id;
    h.session_id = r.session_id;
    h.result = r.result;
    uint8_t raw[CFGM_LINE_HEADER_SIZE];
    cfgm_line_header_encode(&h, raw);
    return std::string(reinterpret_cast<char *>(raw), sizeof raw) + text;
}

using testsupport::hex;

}  // namespace cfgm_test

class CfgmLine : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        cfgm_test::ran.clear();
        cfgm_test::fail_on.clear();
        cfgm_test::ip_removed_on.clear();
        cfgm_test::not_allowed_on.clear();
        g->module_id = MODULE_ID_MCDB;
        ASSERT_NE(vr_get_or_create(g, 0), nullptr);
        install_commands(g->ctree);
        listen_fd = peer_listen();
        ASSERT_GE(listen_fd, 0);
        ASSERT_EQ(cfgm_line_init(g), 0);
        line = cfgm_line_state_get(g);
        ASSERT_NE(line, nullptr);
        peer = accept(listen_fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    void TearDown() override
    {
        if (peer >= 0) close(peer);
        if (listen_fd >= 0) close(listen_fd);
        cfgm_line_finish(g);
        show_server_finish(g);
        for (uint32_t i = 0; i < vector_active(g->vr_vec); i++)
            vr_host_free(static_cast<vr *>(vector_slot_get(g->vr_vec, i)));
        free_range_macros();
        LinkTest::TearDown();
    }

    int peer_listen()
    {
        sockaddr_un sa;
        socklen_t len;
        if (msg_sock_unix_addr(CFGM_LINE_PATH, &sa, &len) != 0) return -1;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(sa.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || ::listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Exactly n bytes from the peer socket; "" when they do not come.
    std::string peer_read(int fd, size_t n)
    {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(fd, out.data() + got, n - got, MSG_DONTWAIT);
            if (r <= 0) return "";
            got += static_cast<size_t>(r);
        }
        return out;
    }

    bool peer_has_data(int fd)
    {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    }

    // Sends the request and runs the daemon until it has handled it.
    void send(const cfgm_test::request &r)
    {
        std::string bytes = cfgm_test::encode(r);
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_TRUE(step());
    }

    // The next reply on the line.
    bool next_reply(cfgm_test::reply *out)
    {
        std::string raw = peer_read(peer, CFGM_LINE_HEADER_SIZE);
        if (raw.empty()) return false;
        cfgm_line_header_decode(reinterpret_cast<const uint8_t *>(raw.data()), &out->h);
        if (out->h.total_len < CFGM_LINE_HEADER_SIZE) return false;
        std::string text = peer_read(peer, out->h.total_len - CFGM_LINE_HEADER_SIZE);
        out->nul = !text.empty() && text.back() == '\0';
        if (out->nul) text.pop_back();
        out->text = text;
        return out->h.total_len == CFGM_LINE_HEADER_SIZE || !text.empty() || out->nul;
    }

    cfgm_test::reply exchange(const cfgm_test::request &r)
    {
        send(r);
        // The callback send() ran may have been another's (a background program's end, such
        // as the host name's syslog reload): the request is handled once its reply is there.
        run_until([&] { return peer_has_data(peer); });
        cfgm_test::reply rep;
        EXPECT_TRUE(next_reply(&rep)) << "no reply to \"" << r.text << "\"";
        return rep;
    }

    uint32_t state_count() const { return vector_count(line->states); }

    static void install_commands(cli_tree *tree);

    int listen_fd = -1;
    int peer = -1;
    cfgm_line_state *line = nullptr;
};
