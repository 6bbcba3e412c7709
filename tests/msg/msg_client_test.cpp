// Stream links over real sockets under a scratch root: client connect, read events and reset,
// message-server accept and per-connection reading, frame reassembly, the show socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>
#include <string>
#include <vector>

#include "lib/cli/show_session.h"
#include "lib/ds/vector.h"
#include "lib/ds/list.h"
#include "lib/msg/msg_client.h"
#include "lib/msg/show_server.h"
#include "tests/support/link_fixture.h"
#include "tests/support/wait.h"

namespace {

struct calls {
    int connect = 0;
    int disconnect = 0;
    int last_fd = 99;
    int read = 0;
    int read_result = 0;
    std::vector<std::string> frames;
};
calls seen;
std::vector<msg_server_entry *> live;  // accepted entries not yet closed

int on_connect(msg_client *, msg_server_entry *e, int)
{
    seen.connect++;
    if (e != nullptr) live.push_back(e);
    return 0;
}
int on_disconnect(msg_client *, msg_server_entry *e, int fd)
{
    std::erase(live, e);
    seen.disconnect++;
    seen.last_fd = fd;
    return 0;
}
int on_read(msg_client *, msg_server_entry *, int fd)
{
    seen.read++;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    return n > 0 ? seen.read_result : -1;
}

// The frames of the tests: 8-byte header, big-endian u16 length at offset 2, at most 64 bytes.
const msg_frame_format kFormat = {8, 2, 2, 64};

std::string frame(uint16_t len, char fill)
{
    std::string f(len, fill);
    f[2] = static_cast<char>(len >> 8);
    f[3] = static_cast<char>(len & 0xff);
    return f;
}

int collect(void *, const uint8_t *p, uint32_t n)
{
    seen.frames.emplace_back(reinterpret_cast<const char *>(p), n);
    return 0;
}

int entry_start_frames(msg_server *, msg_server_entry *e, int)
{
    seen.connect++;
    live.push_back(e);
    return msg_server_entry_frame_start(e, &kFormat);
}
int entry_read_frames(msg_server *, msg_server_entry *e, int)
{
    seen.read++;
    return msg_server_entry_frame_read(e, collect, nullptr);
}

class MsgLink : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        seen = calls{};
    }
    void TearDown() override
    {
        for (int fd : fds) close(fd);
        for (msg_server_entry *e : live) msg_server_entry_free(e);
        live.clear();
        msg_client_free(client);
        if (server != nullptr) {
            if (server->fd >= 0) close(server->fd);
            msg_server_free(server);
        }
        LinkTest::TearDown();
    }

    msg_server *listen(const char *path = "/tmp/.test_serv")
    {
        server = msg_server_new(g);
        EXPECT_GE(msg_server_listen_unix(server, path, 0660, 5), 0);
        return server;
    }
    // A server whose entries read frames.
    void listen_framed()
    {
        listen();
        server->connect_cb = entry_start_frames;
        server->read_cb = entry_read_frames;
        server->disconnect_cb = on_disconnect;
    }
    // listen_framed and a raw peer (*fd) whose entry is up.
    void framed_peer(int *fd)
    {
        listen_framed();
        *fd = raw_connect();
        ASSERT_TRUE(run_until([] { return seen.connect == 1; }));
    }
    msg_client *make_client(const char *path = "/tmp/.test_serv")
    {
        client = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
        msg_client_set_path(client, path);
        client->connect_cb = on_connect;
        client->disconnect_cb = on_disconnect;
        client->read_cb = on_read;
        return client;
    }
    // A raw peer connected to the server's path.
    int raw_connect(const char *path = "/tmp/.test_serv")
    {
        sockaddr_un sa;
        socklen_t len;
        EXPECT_EQ(msg_sock_unix_addr(path, &sa, &len), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        fds.push_back(fd);
        return fd;
    }
    static bool peer_closed(int fd)
    {
        char c;
        return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }

    msg_client *client = nullptr;
    msg_server *server = nullptr;
    std::vector<int> fds;
};

TEST(MsgSockAddr, LengthIsPathPlusTwoAndLongPathsAreRefused)
{
    unsetenv("OVRA_SYSROOT");
    sockaddr_un sa;
    socklen_t len = 0;
    std::string p100 = "/" + std::string(99, 'a');
    ASSERT_EQ(msg_sock_unix_addr(p100.c_str(), &sa, &len), 0);
    EXPECT_EQ(len, 102u);
    std::string p107 = "/" + std::string(106, 'a');  // 107 characters and the NUL: fits
    EXPECT_EQ(msg_sock_unix_addr(p107.c_str(), &sa, &len), 0);
    std::string p108 = "/" + std::string(107, 'a');
    EXPECT_EQ(msg_sock_unix_addr(p108.c_str(), &sa, &len), -1);
    // The root's prefix counts too.
    setenv("OVRA_SYSROOT", ("/" + std::string(20, 'r')).c_str(), 1);
    EXPECT_EQ(msg_sock_unix_addr(p100.c_str(), &sa, &len), -1);
    unsetenv("OVRA_SYSROOT");
}

TEST_F(MsgLink, ConnectOnceAndNotWhileTheRetryTimerIsPending)
{
    listen();
    make_client();
    int fd = msg_client_connect(client);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(client->fd, fd);
    EXPECT_EQ(seen.connect, 1);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(msg_client_connect(client), 0);  // already connected
    EXPECT_EQ(seen.connect, 1);

    msg_client_close(client);
    client->t_second = thread_add_timer(
        g, [](thread *) { return 0; }, nullptr, 5);
    EXPECT_EQ(msg_client_connect(client), 0);
    EXPECT_EQ(client->fd, -1);
    EXPECT_EQ(seen.connect, 1);
}

TEST_F(MsgLink, ConnectFailuresLeaveTheClientClosed)
{
    make_client("/tmp/.nobody_listens");
    EXPECT_EQ(msg_client_connect(client), -1);
    EXPECT_EQ(client->fd, -1);

    client->kind = 7;
    EXPECT_EQ(msg_client_connect(client), -1);

    // A path that only overflows sun_path once the root is put in front.
    msg_client_set_path(client, ("/tmp/" + std::string(110 - root.path().size(), 'x')).c_str());
    EXPECT_EQ(msg_client_connect(client), -1);
    EXPECT_EQ(seen.connect, 0);
}

// Sibling sockets are peer-checked both ways: a peer of another uid (here "nobody", which needs
// root to arrange) is refused by the connecting client and by the accepting server.
TEST_F(MsgLink, PeersOfAnotherUidAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another uid";
    constexpr uid_t kNobody = 65534;
    chmod(root.path().c_str(), 0755);
    std::string path = real("/tmp/.other_serv");

    // A listener whose credentials (taken at listen()) are nobody's.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strcpy(sa.sun_path, path.c_str());
        int l = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) _exit(1);
        chmod(path.c_str(), 0666);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || ::listen(l, 5) != 0) _exit(1);
        if (write(pipefd[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    make_client("/tmp/.other_serv");
    EXPECT_EQ(msg_client_connect(client), -1);
    EXPECT_EQ(client->fd, -1);
    EXPECT_EQ(seen.connect, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    // A connecting peer that is nobody.
    listen();
    chmod(real("/tmp/.test_serv").c_str(), 0666);
    server->connect_cb = on_connect;
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strcpy(sa.sun_path, real("/tmp/.test_serv").c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) _exit(3);
        timeval limit = {2, 0};  // a server that keeps the connection must not hang the test
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        _exit(read(fd, &c, 1) == 0 ? 0 : 4);  // closed by the server
    }
    ASSERT_TRUE(step());  // the accept
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen.connect, 0);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST_F(MsgLink, TcpToLoopbackAtTheGivenPort)
{
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds.push_back(l);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    socklen_t sl = sizeof sin;
    getsockname(l, reinterpret_cast<sockaddr *>(&sin), &sl);

    client = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
    client->kind = MSG_CLIENT_KIND_TCP;
    client->port = sin.sin_port;
    EXPECT_GE(msg_client_connect(client), 0);
}

TEST_F(MsgLink, AFailedReadResetsOnceAndReadModesArmTheirEvents)
{
    listen();
    make_client();
    ASSERT_GE(msg_client_connect(client), 0);
    // Let the server accept; no connect callback on the server: the connection is closed.
    ASSERT_TRUE(step());

    msg_client_read_start(client);
    ASSERT_NE(client->t_read, nullptr);
    EXPECT_EQ(client->t_read->type, THREAD_READ);
    ASSERT_TRUE(run_until([&] { return seen.disconnect > 0; }));
    EXPECT_EQ(seen.disconnect, 1);
    EXPECT_EQ(seen.last_fd, -1);
    EXPECT_EQ(client->fd, -1);
    EXPECT_EQ(client->t_read, nullptr);

    ASSERT_GE(msg_client_connect(client), 0);
    client->read_mode = MSG_CLIENT_READ_HIGH;
    msg_client_read_start(client);
    ASSERT_NE(client->t_read, nullptr);
    EXPECT_EQ(client->t_read->type, THREAD_READ_HIGH);
    client->read_mode = MSG_CLIENT_READ_NONE;
    msg_client_read_start(client);
    EXPECT_EQ(client->t_read, nullptr);
}

TEST_F(MsgLink, ReadEventsRearmAfterEachCallback)
{
    listen();
    server->connect_cb = on_connect;
    make_client();
    ASSERT_GE(msg_client_connect(client), 0);
    msg_client_read_start(client);
    ASSERT_TRUE(step());  // accept
    // The accepted connection: the entry's descriptor is the one the server's read event holds.
    msg_server_entry *e = nullptr;
    for (thread *t = g->master->read.head; t != nullptr; t = t->next)
        if (t->func == msg_server_entry_read) e = static_cast<msg_server_entry *>(t->arg);
    ASSERT_NE(e, nullptr);
    int got_fd = e->fd;
    EXPECT_NE(fcntl(got_fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(got_fd, F_GETFD) & FD_CLOEXEC, 0);

    for (int i = 1; i <= 2; i++) {
        ASSERT_EQ(write(got_fd, "x", 1), 1);
        ASSERT_TRUE(run_until([&] { return seen.read == i; }));
        EXPECT_NE(client->t_read, nullptr);
    }
    EXPECT_EQ(seen.connect, 2);  // the client's and the server's
    EXPECT_EQ(seen.disconnect, 0);
}

TEST_F(MsgLink, ServerWithoutConnectCallbackClosesEveryConnection)
{
    listen();
    struct stat st;
    ASSERT_EQ(stat(real("/tmp/.test_serv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    int a = raw_connect();
    int b = raw_connect();
    ASSERT_TRUE(step());
    ASSERT_TRUE(step());
    EXPECT_TRUE(peer_closed(a));
    EXPECT_TRUE(peer_closed(b));
}

TEST_F(MsgLink, EntryKeepsHalfAFrameUntilTheRestArrives)
{
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(framed_peer(&fd));

    std::string f1 = frame(12, 'a'), f2 = frame(8, 'b');
    ASSERT_EQ(write(fd, f1.data(), 5), 5);
    ASSERT_TRUE(run_until([] { return seen.read == 1; }));
    EXPECT_TRUE(seen.frames.empty());
    // The rest of the first frame and all of the second in one write.
    std::string rest = f1.substr(5) + f2;
    ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ASSERT_TRUE(run_until([] { return seen.frames.size() == 2; }));
    EXPECT_EQ(seen.frames[0], f1);
    EXPECT_EQ(seen.frames[1], f2);
    EXPECT_EQ(seen.disconnect, 0);
}

TEST_F(MsgLink, HalfAFrameThatStaysHalfIsClosedAfterTheWaitWithoutSpinning)
{
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(framed_peer(&fd));
    ASSERT_EQ(write(fd, "\0\0\0\x20", 4), 4);
    long start = link_test::elapsed();
    ASSERT_TRUE(run_until([] { return seen.disconnect == 1; }));
    EXPECT_EQ(link_test::elapsed() - start, MSG_FRAME_WAIT);
    EXPECT_EQ(seen.read, 1);  // one read for the half frame, none while waiting
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_TRUE(peer_closed(fd));
}

TEST_F(MsgLink, FrameLengthOutOfBoundsClosesTheEntry)
{
    for (uint16_t len : {uint16_t{7}, uint16_t{65}}) {
        SCOPED_TRACE(len);
        seen = calls{};
        if (server == nullptr) {
            listen_framed();
        }
        int fd = raw_connect();
        std::string f = frame(8, 'c') + frame(len, 'd');
        f.resize(8 + 8);  // only the bad header
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
        ASSERT_TRUE(run_until([] { return seen.disconnect == 1; }));
        EXPECT_EQ(seen.frames.size(), 1u);  // the good frame before it was handled
        EXPECT_TRUE(peer_closed(fd));
    }
}

// Whatever the chunking, the same frames come out; lengths outside the bounds are refused.
TEST(MsgFrame, ChunkingDoesNotChangeTheFrames)
{
    std::string stream = frame(8, 'a') + frame(64, 'b') + frame(13, 'c');
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{8}, size_t{63}, stream.size()}) {
        SCOPED_TRACE(chunk);
        seen = calls{};
        msg_frame *f = msg_frame_new(&kFormat);
        for (size_t pos = 0; pos < stream.size(); pos += chunk) {
            size_t n = std::min(chunk, stream.size() - pos);
            ASSERT_GE(msg_frame_feed(f, reinterpret_cast<const uint8_t *>(stream.data()) + pos, n,
                                     collect, nullptr),
                      0);
        }
        EXPECT_EQ(seen.frames,
                  (std::vector<std::string>{frame(8, 'a'), frame(64, 'b'), frame(13, 'c')}));
        EXPECT_FALSE(msg_frame_partial(f));
        msg_frame_free(f);
    }
    msg_frame *f = msg_frame_new(&kFormat);
    std::string bad = frame(65, 'x');
    EXPECT_EQ(msg_frame_feed(f, reinterpret_cast<const uint8_t *>(bad.data()), 8, collect, nullptr),
              -1);
    msg_frame_free(f);
    msg_frame_format wrong = {8, 7, 2, 64};  // the length field sticks out of the header
    EXPECT_EQ(msg_frame_new(&wrong), nullptr);
}

// Client frame reading: a raw listener plays the peer.
class MsgClientFrames : public MsgLink {
protected:
    void SetUp() override
    {
        MsgLink::SetUp();
        sockaddr_un sa;
        socklen_t len;
        ASSERT_EQ(msg_sock_unix_addr("/tmp/.test_peer", &sa, &len), 0);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fds.push_back(listener);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), len), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        make_client("/tmp/.test_peer");
        client->read_cb = [](msg_client *c, msg_server_entry *, int) {
            seen.read++;
            return msg_client_frame_read(c, collect, nullptr);
        };
        ASSERT_EQ(msg_client_frame_init(client, &kFormat), 0);
        ASSERT_GE(msg_client_connect(client), 0);
        msg_client_read_start(client);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        fds.push_back(peer);
    }
    void put(const std::string &bytes)
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int listener = -1;
    int peer = -1;
};

int64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The reply a request waits for: the frame filled with 'r'.
int reply_of_r(void *arg, const uint8_t *p, uint32_t n)
{
    collect(arg, p, n);
    return p[n - 1] == 'r' ? MSG_FRAME_REPLY : 0;
}

TEST_F(MsgClientFrames, SplitFramesComeOutWholeAndTheLinkIsNonBlocking)
{
    EXPECT_NE(fcntl(client->fd, F_GETFL) & O_NONBLOCK, 0);
    std::string f1 = frame(12, 'a'), f2 = frame(8, 'b'), f3 = frame(64, 'c');
    put(f1.substr(0, 3));
    ASSERT_TRUE(run_until([] { return seen.read == 1; }));
    EXPECT_TRUE(seen.frames.empty());
    EXPECT_NE(client->t_stall, nullptr);  // the half frame's wait runs
    put(f1.substr(3) + f2 + f3.substr(0, 10));
    ASSERT_TRUE(run_until([] { return seen.frames.size() == 2; }));
    put(f3.substr(10));
    ASSERT_TRUE(run_until([] { return seen.frames.size() == 3; }));
    EXPECT_EQ(seen.frames, (std::vector<std::string>{f1, f2, f3}));
    EXPECT_EQ(client->t_stall, nullptr);
    EXPECT_EQ(seen.disconnect, 0);
}

TEST_F(MsgClientFrames, HalfAFrameThatStaysHalfResetsTheLinkAfterTheWait)
{
    put(frame(8, 'a') + frame(20, 'b').substr(0, 9));
    long start = link_test::elapsed();
    ASSERT_TRUE(run_until([] { return seen.disconnect == 1; }));
    EXPECT_EQ(link_test::elapsed() - start, MSG_FRAME_WAIT);
    EXPECT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.last_fd, -1);
    EXPECT_EQ(client->fd, -1);
    EXPECT_TRUE(peer_closed(peer));
    // A new connection starts with an empty reassembler.
    ASSERT_GE(msg_client_connect(client), 0);
    EXPECT_FALSE(msg_frame_partial(client->frame));
}

// A callback that resets the link on the first frame: the frames behind it in the same read
// belonged to that connection and are not handed out, by the read path nor by a request.
int collect_then_reset(void *arg, const uint8_t *p, uint32_t n)
{
    collect(nullptr, p, n);
    msg_client_reset(static_cast<msg_client *>(arg));
    return 0;
}

TEST_F(MsgClientFrames, FramesBehindOneThatResetTheLinkAreDropped)
{
    client->read_cb = [](msg_client *c, msg_server_entry *, int) {
        seen.read++;
        return msg_client_frame_read(c, collect_then_reset, c);
    };
    put(frame(8, 'a') + frame(8, 'b') + frame(8, 'c'));
    ASSERT_TRUE(run_until([] { return seen.disconnect == 1; }));
    EXPECT_EQ(seen.frames, (std::vector<std::string>{frame(8, 'a')}));
    EXPECT_EQ(client->fd, -1);

    seen.frames.clear();
    ASSERT_GE(msg_client_connect(client), 0);
    int second = accept(listener, nullptr, nullptr);
    ASSERT_GE(second, 0);
    fds.push_back(second);
    std::string bytes = frame(8, 'x') + frame(8, 'r');
    ASSERT_EQ(write(second, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(msg_client_request(client, nullptr, 0, 300, collect_then_reset, client), -1);
    EXPECT_EQ(seen.frames, (std::vector<std::string>{frame(8, 'x')}));
}

TEST_F(MsgClientFrames, RequestWaitsBoundedForItsReply)
{
    // The peer never answers: back after the bound, nothing handed out, the link left open.
    int64_t t0 = mono_ms();
    EXPECT_EQ(msg_client_request(client, reinterpret_cast<const uint8_t *>("q"), 1, 300, reply_of_r,
                                 nullptr),
              0);
    EXPECT_GE(mono_ms() - t0, 300);
    char q;
    EXPECT_EQ(read(peer, &q, 1), 1);
    EXPECT_GE(client->fd, 0);

    // A frame before the reply, the reply in two pieces and half a frame behind it: the reply
    // ends the wait, the half frame waits for the ordinary read path with its timer running.
    // The second piece goes once the waiting request has read the first. (The wait is the
    // shared deadline: only the reply ends it.)
    std::string before = frame(8, 'x'), reply = frame(16, 'r'), after = frame(30, 'y');
    std::thread peer_side([&] {
        put(before + reply.substr(0, 5));
        EXPECT_TRUE(testwait::until(
            [&] {
                int unread = -1;
                return ioctl(client->fd, FIONREAD, &unread) == 0 && unread == 0;
            },
            testwait::deadline_ms(), 1));
        put(reply.substr(5) + after.substr(0, 11));
    });
    EXPECT_EQ(msg_client_request(client, nullptr, 0, testwait::deadline_ms(), reply_of_r, nullptr),
              1);
    peer_side.join();
    EXPECT_EQ(seen.frames, (std::vector<std::string>{before, reply}));
    EXPECT_TRUE(msg_frame_partial(client->frame));
    EXPECT_NE(client->t_stall, nullptr);
    put(after.substr(11));
    ASSERT_TRUE(run_until([] { return seen.frames.size() == 3; }));
    EXPECT_EQ(seen.frames[2], after);

    // End of stream while waiting fails the request at once (a wait that ran out would give 0).
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(msg_client_request(client, nullptr, 0, testwait::deadline_ms(), reply_of_r, nullptr),
              -1);
}

TEST_F(MsgLink, ConnectToAFullBacklogFailsWithoutWaiting)
{
    sockaddr_un sa;
    socklen_t len;
    ASSERT_EQ(msg_sock_unix_addr("/tmp/.test_full", &sa, &len), 0);
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds.push_back(l);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sa), len), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    ASSERT_EQ(fcntl(l, F_SETFL, O_NONBLOCK), 0);
    // Fill the backlog with connections nobody accepts.
    for (int i = 0; i < 8; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fds.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0) break;
    }
    make_client("/tmp/.test_full");
    // A connect that waited would stay in the system call until a place in the backlog frees:
    // past the shared deadline that is a failure, and taking the waiting connections frees it.
    std::atomic<int> rc{1};
    std::thread caller([&] { rc = msg_client_connect(client); });
    bool ended = testwait::until([&] { return rc != 1; });
    if (!ended) {
        for (int fd; (fd = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            fds.push_back(fd);
    }
    caller.join();
    EXPECT_TRUE(ended) << "the connect waited";
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(client->fd, -1);
    EXPECT_EQ(seen.connect, 0);
}

TEST_F(MsgLink, DescriptorTheSchedulerCannotWatchFailsTheConnect)
{
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    rlimit raised = lim;
    if (raised.rlim_cur < FD_SETSIZE + 16) raised.rlim_cur = FD_SETSIZE + 16;
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_cur > raised.rlim_max)
        GTEST_SKIP() << "the descriptor limit cannot reach FD_SETSIZE";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    listen();
    make_client();
    // Every descriptor below FD_SETSIZE taken: the client's socket lands above it.
    std::vector<int> filler;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd >= FD_SETSIZE) {
            close(fd);
            break;
        }
        filler.push_back(fd);
    }
    EXPECT_EQ(msg_client_connect(client), -1);
    EXPECT_EQ(client->fd, -1);
    EXPECT_EQ(seen.connect, 0);
    int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(next, FD_SETSIZE) << "the refused socket was closed";
    if (next >= 0) close(next);
    for (int fd : filler) close(fd);
    // With a descriptor in range the same client connects.
    EXPECT_GE(msg_client_connect(client), 0);
    setrlimit(RLIMIT_NOFILE, &lim);
}

class ShowSocket : public MsgLink {
protected:
    void SetUp() override
    {
        MsgLink::SetUp();
        sockaddr_un sa;
        socklen_t len;
        ASSERT_EQ(msg_sock_unix_addr("/tmp/.test_show", &sa, &len), 0);
        listener.globals = g;
        listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        ASSERT_EQ(::listen(listener.fd, 5), 0);
        buffer_pool_init(&listener.pool, 100);
        listener.reserve_fd = -1;
        listener.t_accept = thread_add_read(g, show_server_accept, &listener, listener.fd);
    }
    void TearDown() override
    {
        close(listener.fd);
        if (listener.reserve_fd >= 0) close(listener.reserve_fd);
        buffer_pool_clear(&listener.pool);
        list_free(listener.waiting);
        MsgLink::TearDown();
    }
    // The session the accept made: the argument of the session read event.
    vty *session()
    {
        for (thread *t = g->master->read.head; t != nullptr; t = t->next)
            if (t->func == show_server_session_read) return static_cast<vty *>(t->arg);
        return nullptr;
    }
    show_listener listener{};
};

TEST_F(ShowSocket, AcceptedSessionIsBlockingAndCloseReleasesEverything)
{
    int fd = raw_connect("/tmp/.test_show");
    ASSERT_TRUE(step());
    vty *v = session();
    ASSERT_NE(v, nullptr);
    EXPECT_NE(listener.t_accept, nullptr);
    EXPECT_EQ(v->listener, &listener);
    EXPECT_EQ(fcntl(v->fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(v->fd, F_GETFD) & FD_CLOEXEC, 0);

    static int hook_calls;
    hook_calls = 0;
    v->close_hook = [](void *ctx) {
        hook_calls++;
        EXPECT_EQ(static_cast<vty *>(ctx)->close_state, 1u);
    };
    v->close_ctx = v;
    buffer_chunk_tail(&v->out)->end = BUFFER_CHUNK_SIZE;
    buffer_chunk_tail(&v->out);
    vty_close(v);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(listener.pool.count, 2u);
    EXPECT_EQ(session(), nullptr);
    EXPECT_TRUE(peer_closed(fd));
}

}  // namespace
