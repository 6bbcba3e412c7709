// Log-server client over real sockets under a scratch root: the registration and line records
// byte for byte, dropping instead of blocking, reconnecting every 5 seconds, and the simulated
// log server.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/base/module.h"
#include "lib/log/log.h"
#include "lib/msg/log_client.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "tests/support/link_fixture.h"
#include "tests/support/wait.h"

namespace {

// A record as the field table lays it out, in host byte order: VR id u32, kind u16, reserved
// u16, module id u32, process id u32, level u8, 3 reserved bytes, text length u32, text.
std::string record(uint32_t vr, uint16_t kind, uint32_t module, uint8_t level,
                   const std::string &text)
{
    std::string s;
    auto put = [&s](auto v) { s.append(reinterpret_cast<const char *>(&v), sizeof v); };
    put(vr);
    put(kind);
    put(uint16_t{0});
    put(module);
    put(static_cast<uint32_t>(getpid()));
    put(level);
    s.append(3, '\0');
    put(static_cast<uint32_t>(text.size()));
    return s + text;
}

// Reads exactly n bytes, each piece waited for at most the shared deadline; what arrived on a
// time-out.
std::string read_exact(int fd, size_t n)
{
    std::string s;
    while (s.size() < n) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, testwait::deadline_ms()) <= 0) break;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - s.size()));
        if (r <= 0) break;
        s.append(buf, static_cast<size_t>(r));
    }
    return s;
}

bool nothing_pending(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

class LogClient : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        zlog_log_server = {log_client_setup, log_client_teardown, vlog_send_record};
        g->module_id = MODULE_ID_SYSM;
        vr3.id = 3;
        g->vr_in_cxt = &vr3;
    }
    void TearDown() override
    {
        log_client_teardown(g);
        g->vr_in_cxt = nullptr;
        for (int fd : fds) close(fd);
        LinkTest::TearDown();
    }

    // The log server's socket, made by the test.
    int serve()
    {
        msg_server *s = msg_server_new(g);
        int fd = msg_server_listen_unix(s, LOG_CLIENT_PATH, 0660, 5);
        if (s->t_read != nullptr) thread_cancel(s->t_read);  // the test accepts by hand
        s->t_read = nullptr;
        msg_server_free(s);
        fds.push_back(fd);
        return fd;
    }
    int accept_one(int listen_fd)
    {
        int fd = accept(listen_fd, nullptr, nullptr);
        fds.push_back(fd);
        return fd;
    }
    void go_away(int listen_fd, int conn_fd)
    {
        close(conn_fd);
        close(listen_fd);
        std::erase(fds, conn_fd);
        std::erase(fds, listen_fd);
        unlink(real(LOG_CLIENT_PATH).c_str());
    }
    msg_client *link() const { return g->log_server_client->mc; }
    bool connected() const { return g->log_server_client && link()->fd >= 0; }

    vr vr3{};
    std::vector<int> fds;
};

TEST_F(LogClient, RegistersOnConnectThenSendsLinesWithoutTheirVrPrefix)
{
    int lfd = serve();
    zlog *zl = zlog_open_daemon_log(g, "/mnt/flash1/", "log", "/var/log/", "ramlog", 0);
    ASSERT_NE(zl, nullptr);
    zl->flags = 0;  // only the log server
    ASSERT_TRUE(connected());
    int fd = accept_one(lfd);
    EXPECT_EQ(read_exact(fd, 24), record(0, 1, MODULE_ID_SYSM, 0, ""));

    zlog_printf(g, zl, ZLOG_ERRORS, "link %s down", "ge1");
    EXPECT_EQ(read_exact(fd, 24 + 13), record(3, 2, MODULE_ID_SYSM, 0xFF, "link ge1 down"));
    zl->record_priority = 1;
    zlog_printf(g, zl, ZLOG_ERRORS, "link %s up", "ge1");
    EXPECT_EQ(read_exact(fd, 24 + 11), record(3, 2, MODULE_ID_SYSM, 3, "link ge1 up"));

    std::string long_line(2000, 'x');
    vlog_send_record(g, 6, long_line.c_str(), static_cast<int>(long_line.size()));
    EXPECT_EQ(read_exact(fd, 24 + 1023),
              record(3, 2, MODULE_ID_SYSM, 6, long_line.substr(0, 1023)));

    // No current VR: nothing is sent.
    g->vr_in_cxt = nullptr;
    vlog_send_record(g, 6, "x", 1);
    EXPECT_TRUE(nothing_pending(fd));

    closezlog(g, zl);
    EXPECT_EQ(g->log_server_client, nullptr);
}

TEST_F(LogClient, TheLogServerItselfHasNoClient)
{
    g->module_id = MODULE_ID_VLOG;
    log_client_setup(g);
    EXPECT_EQ(g->log_server_client, nullptr);
}

TEST_F(LogClient, AFullSocketDropsWholeRecordsWithoutBlocking)
{
    int lfd = serve();
    log_client_setup(g);
    ASSERT_TRUE(connected());
    int fd = accept_one(lfd);
    int small = 4096;
    setsockopt(link()->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    uint8_t rec[VLOG_SEND_BUFFER_SIZE] = {};
    vlog_msg_header h{};
    h.kind = VLOG_KIND_LINE;
    h.length = VLOG_TEXT_MAX;
    vlog_msg_header_encode(&h, rec);
    int sent = 0, dropped = 0;
    for (int i = 0; i < 10000 && dropped == 0; i++)
        (log_client_send(link(), rec) > 0 ? sent : dropped)++;
    EXPECT_GT(sent, 0);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(connected());

    // Every record that went out arrived whole, and nothing else.
    EXPECT_EQ(read_exact(fd, 24), record(0, 1, MODULE_ID_SYSM, 0, ""));
    std::string expect(reinterpret_cast<char *>(rec), 24 + 1023);
    for (int i = 0; i < sent; i++) ASSERT_EQ(read_exact(fd, expect.size()), expect) << i;
    EXPECT_TRUE(nothing_pending(fd));
}

TEST_F(LogClient, ReconnectsEveryFiveSecondsAndLosesLinesMeanwhile)
{
    log_client_setup(g);  // no server yet
    ASSERT_FALSE(connected());
    ASSERT_NE(g->log_server_client->t_retry, nullptr);
    ASSERT_TRUE(run_until([] { return link_test::elapsed() >= 12; }));
    ASSERT_FALSE(connected());

    int lfd = serve();
    long appeared = link_test::elapsed();
    ASSERT_TRUE(run_until([&] { return connected(); }));
    EXPECT_EQ(link_test::elapsed(), (appeared / 5 + 1) * 5);
    int fd = accept_one(lfd);
    EXPECT_EQ(read_exact(fd, 24), record(0, 1, MODULE_ID_SYSM, 0, ""));

    // The server goes away: the end of stream resets the link and arms the retry.
    go_away(lfd, fd);
    ASSERT_TRUE(run_until([&] { return !connected(); }));
    long gone = link_test::elapsed();
    g->vr_in_cxt = &vr3;
    vlog_send_record(g, 3, "lost", 4);
    ASSERT_TRUE(run_until([&] { return link_test::elapsed() >= gone + 5; }));
    ASSERT_FALSE(connected());

    lfd = serve();
    ASSERT_TRUE(run_until([&] { return connected(); }));
    EXPECT_EQ(link_test::elapsed(), gone + 10);
    fd = accept_one(lfd);
    EXPECT_EQ(read_exact(fd, 24), record(0, 1, MODULE_ID_SYSM, 0, ""));
    EXPECT_TRUE(nothing_pending(fd));  // the line of the gap was not kept
    g->vr_in_cxt = &vr3;               // every fetch resets it
    vlog_send_record(g, 3, "back", 4);
    EXPECT_EQ(read_exact(fd, 28), record(3, 2, MODULE_ID_SYSM, 3, "back"));
}

// The simulated log server, run as its own process, records what the library client sends.
TEST_F(LogClient, SimulatedLogServerRecordsRegistrationAndLines)
{
    std::string out = real("/sim_logserv.txt");
    auto slurp = [&] {
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    auto wait_for = [&](const std::string &text) {
        return testwait::until([&] { return slurp().find(text) != std::string::npos; });
    };

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(OVRA_BINARY_DIR "/tools/sim_logserv", "sim_logserv", "--out", out.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for("listening")) << slurp();

    log_client_setup(g);
    ASSERT_TRUE(connected());
    vlog_send_record(g, 4, "port ge1 up\n", 12);
    log_client_teardown(g);
    ASSERT_TRUE(wait_for("closed 1")) << slurp();
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string p = std::to_string(getpid());
    EXPECT_EQ(slurp(),
              "listening /tmp/.vlogserv\n"
              "open 1\n"
              "register 1 vr=0 kind=1 module=7 pid=" +
                  p +
                  " level=0 length=0\n"
                  "line 1 vr=3 kind=2 module=7 pid=" +
                  p +
                  " level=4 length=12 text=port ge1 up\\x0a\n"
                  "closed 1\n");
    EXPECT_FALSE(std::ifstream(real(LOG_CLIENT_PATH)).good());  // removed on SIGTERM
}

}  // namespace
