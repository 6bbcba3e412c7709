// Show sockets: the whole printed text until the daemon closes, refusal of lines that are not
// show commands, the request bounds, and the single-instance check of show_server_init.
#include <sys/stat.h>

#include "lib/globals/lib_globals_create.h"
#include "lib/msg/show_server.h"
#include "tests/cfgm/cfgm_fixture.h"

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
    line->ctx.mode = CLI_MODE_CONFIG;
    EXPECT_EQ(ask(0, "no vlan 3"), refused);
}

TEST_F(ShowSocket, RequestTextEndsWithin256Bytes)
{
    // 256 bytes without a NUL: the last one is dropped, so the line is "show big 1".
    std::string text = "show big 1" + std::string(245, ' ') + "5";
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(ask(0, text), "x");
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
