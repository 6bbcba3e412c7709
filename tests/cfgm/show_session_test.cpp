// Show sockets: the whole printed text until the daemon closes, refusal of lines that are not
// show commands, the request bounds, the limits on sessions (count, request deadline, output
// that is never read), and the single-instance check of show_server_init.
#include <sys/stat.h>

#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/msg/show_server.h"
#include "tests/support/cfgm_fixture.h"

namespace {

class ShowSocket : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
        ASSERT_EQ(show_server_init(g), 0);
        ASSERT_NE(g->show_listen, nullptr);
    }

    int show_connect()
    {
        sockaddr_un sa;
        socklen_t len;
        EXPECT_EQ(msg_sock_unix_addr("/tmp/.mcdb_show", &sa, &len), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        return fd;
    }

    // Sends a request (VR id in host order, then the text as given) and collects the answer
    // until the daemon closes the connection; "<open>" when it never does.
    std::string ask(uint32_t vr_id, const std::string &text)
    {
        int fd = show_connect();
        std::string req(reinterpret_cast<const char *>(&vr_id), 4);
        req += text;
        EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        std::string got;
        for (int i = 0; i < 200; i++) {
            char buf[8192];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
            if (n == 0) {
                close(fd);
                return got;
            }
            if (!step()) break;
        }
        close(fd);
        return "<open>";
    }

    // The daemon has closed its end (what it sent before is skipped).
    static bool peer_closed_now(int fd)
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        return n == 0;
    }
};

TEST_F(ShowSocket, WholeTextUntilTheConnectionCloses)
{
    for (int count : {1, 4095, 4096, 4097, 9000}) {
        std::string text = ask(0, "show big " + std::to_string(count) + std::string(1, '\0'));
        EXPECT_EQ(text, std::string(count, 'x')) << count;
    }
    // Abbreviations work; the two-print handler sends both prints here.
    EXPECT_EQ(ask(0, "sh te"), "first\nsecond\n");
    // Show sessions run at privilege 16.
    EXPECT_EQ(ask(0, "show privilege"), "privilege 16\n");
    // Nothing printed: closed at once.
    EXPECT_EQ(ask(0, "show nothing"), "");
    EXPECT_EQ(vector_count(g->show_server->sessions), 0u);
    EXPECT_EQ(g->show_listen->pool.count, 3u);  // the 9,000 characters took three chunks
}

TEST_F(ShowSocket, SilentConnectionIsClosedAtShutdown)
{
    // Accepted, never sends its request: the listener still owns and frees the session.
    int fd = show_connect();
    for (int i = 0; i < 5 && g->show_listen->waiting == nullptr; i++) step();
    ASSERT_NE(g->show_listen->waiting, nullptr);
    EXPECT_EQ(g->show_listen->waiting->count, 1u);
    show_server_finish(g);  // LeakSanitizer reports the session if it were lost
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed by the daemon
    close(fd);
}

TEST_F(ShowSocket, OnlyShowLinesRun)
{
    const std::string refused = "% Only show commands are served on this socket\n";
    EXPECT_EQ(ask(0, "echo hi"), refused);
    EXPECT_EQ(ask(0, "ret 1"), refused);
    // Lines that do not parse, and unknown VRs, are answered by closing.
    EXPECT_EQ(ask(0, "frobnicate"), "");
    EXPECT_EQ(ask(0, "show"), "");
    EXPECT_EQ(ask(7, "show test"), "");
    // Falls back to the mode of the line's last command.
    line->ctx.mode = CONFIG_MODE;
    EXPECT_EQ(ask(0, "no vlan 3"), refused);
}

TEST_F(ShowSocket, RequestTextEndsWithin256Bytes)
{
    // 256 bytes without a NUL: the last one is dropped, so the line is "show big 1".
    std::string text = "show big 1" + std::string(245, ' ') + "5";
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(ask(0, text), "x");
}

TEST_F(ShowSocket, RequestInPiecesIsServedWithoutWaiting)
{
    // Each read event takes what has arrived and returns: two bytes of the VR id, the other
    // two, then the text.
    int fd = show_connect();
    uint32_t vr_id = 0;
    const char *id = reinterpret_cast<const char *>(&vr_id);
    ASSERT_EQ(write(fd, id, 2), 2);
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 1; }));
    ASSERT_TRUE(step());  // the read of the first half
    ASSERT_EQ(write(fd, id + 2, 2), 2);
    ASSERT_TRUE(step());
    EXPECT_EQ(vector_count(g->show_server->sessions), 0u);  // no request yet
    ASSERT_EQ(write(fd, "show big 3", 10), 10);
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 0; }));
    char got[16];
    EXPECT_EQ(recv(fd, got, sizeof got, MSG_DONTWAIT), 3);
    EXPECT_EQ(std::string(got, 3), "xxx");
    close(fd);
}

TEST_F(ShowSocket, SessionCountAndRequestDeadline)
{
    std::vector<int> fds;
    for (uint32_t i = 1; i <= SHOW_SERVER_SESSION_MAX + 1; i++) {
        fds.push_back(show_connect());  // one at a time: the listen queue is short
        ASSERT_TRUE(run_until([&] {
            return g->show_listen->open == std::min(i, SHOW_SERVER_SESSION_MAX) &&
                   g->show_listen->t_accept != nullptr;
        }));
    }
    ASSERT_TRUE(run_until([&] { return peer_closed_now(fds.back()); }));
    EXPECT_EQ(g->show_listen->open, SHOW_SERVER_SESSION_MAX);  // the last one was refused
    // The others get one second for their request, a byte of it changing nothing.
    ASSERT_EQ(write(fds[0], "\0", 1), 1);
    long start = link_test::elapsed();
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 0; }, 500));
    EXPECT_EQ(link_test::elapsed() - start, SHOW_SERVER_REQUEST_WAIT);
    for (int fd : fds) {
        EXPECT_TRUE(peer_closed_now(fd));
        close(fd);
    }
    EXPECT_EQ(g->show_listen->waiting->count, 0u);
    EXPECT_EQ(ask(0, "show big 3"), "xxx");  // served again
}

TEST_F(ShowSocket, OutputNeverReadIsDroppedAfterTheStall)
{
    int fd = show_connect();
    uint32_t vr_id = 0;
    std::string req(reinterpret_cast<const char *>(&vr_id), 4);
    req += "show big 100000";
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 1; }));
    // A small send buffer on the daemon's side: the output cannot all go into the socket.
    auto *v = static_cast<vty *>(g->show_listen->waiting->head->data);
    int size = 4096;
    ASSERT_EQ(setsockopt(v->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    ASSERT_TRUE(run_until([&] { return vector_count(g->show_server->sessions) == 1; }));
    long start = link_test::elapsed();
    // The socket's buffer fills, then nothing moves: the session and its output are let go.
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 0; }));
    EXPECT_GE(link_test::elapsed() - start, SHOW_SERVER_WRITE_STALL);
    EXPECT_EQ(vector_count(g->show_server->sessions), 0u);
    close(fd);
}

TEST_F(ShowSocket, SocketModeAndSecondInstance)
{
    struct stat st;
    ASSERT_EQ(stat(real("/tmp/.mcdb_show").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    lib_globals *second = lib_globals_create("mcdbd");
    second->module_id = MODULE_ID_MCDB;
    EXPECT_EXIT(show_server_init(second), ::testing::ExitedWithCode(0),
                "^Other mcdbd may be running. Please check it\n$");
    lib_globals_finish(second);
    // The first one's socket is still in place and serving.
    EXPECT_EQ(ask(0, "show big 3"), "xxx");
}

class ShowServerStale : public LinkTest {};

TEST_F(ShowServerStale, StaleSocketsAndOtherFilesAreReplaced)
{
    g->module_id = MODULE_ID_MCDB;
    std::string path = real("/tmp/.mcdb_show");
    // A socket nobody listens on (a crashed instance), then a regular file.
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    close(stale);
    ASSERT_EQ(show_server_init(g), 0);
    ASSERT_NE(g->show_listen, nullptr);
    show_server_finish(g);

    unlink(path.c_str());
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_EQ(show_server_init(g), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    show_server_finish(g);

    // A module without a show name gets no show server.
    g->module_id = 14;
    EXPECT_EQ(show_server_init(g), 0);
    EXPECT_EQ(g->show_listen, nullptr);
    EXPECT_EQ(g->show_server, nullptr);
}

}  // namespace
