// sysmd's message server "/tmp/.sysm_serv" driven through its socket: the data-plane notice a
// type-1 frame makes (bytes at the simulated data plane), unknown types skipped, reassembly
// across reads, and the frames and peers that close the connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_harness.h"
#include "tests/system/sysmd_helper.h"

namespace {

using simtest::unhex;

class SysmdServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        sysmdtest::make_daemon_dirs(root.path());
        ASSERT_TRUE(dpl.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_dpl",
                              {"--root", root.path()}, root / "tmp/.sim_dpl_ctl"));
        ASSERT_TRUE(sysmd.start({}, root / "sysmd.out"));
        ASSERT_TRUE(sysmdtest::wait_path(root / "var/run/sysmd.pid"));
        ASSERT_NE(dpl.wait_line("reg cmd 55"), "");
    }
    void TearDown() override
    {
        kill(sysmd.pid(), SIGINT);
        int status = sysmd.wait_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sysmd.output();
        unsetenv("OVRA_SYSROOT");
    }

    int connect_server() { return simtest::connect_unix(root / "tmp/.sysm_serv"); }

    // The type-481 messages the data plane has received so far.
    std::vector<std::string> notices()
    {
        std::vector<std::string> out;
        for (const std::string &l : dpl.ctl("record"))
            if (l.find(" type=481 ") != std::string::npos) out.push_back(l);
        return out;
    }

    // Waits until n notices have arrived (or the time-out); the notices.
    std::vector<std::string> wait_notices(size_t n)
    {
        std::vector<std::string> got;
        testwait::until([&] { return (got = notices()).size() >= n; });
        return got;
    }

    // Whether the frames sent on fd so far were handled: a user query behind them is answered
    // (none exists, 0). A notice waits for the data plane's acknowledgement, so every notice
    // they made is in the simulator's record by then.
    static bool handled_so_far(int fd)
    {
        simtest::write_all(fd, unhex("0004 0068") + std::string(100, '\0'));
        return simtest::read_n(fd, 4) == std::string(4, '\0');
    }

    // The connection is still open a little later (no end of stream).
    static bool still_open(int fd) { return !simtest::readable_within(fd, 200); }

    scratch_dir root;
    simtest::sim_process dpl;
    sysmdtest::daemon_process sysmd;
};

TEST_F(SysmdServer, NoticeFramesReachTheDataPlaneAndUnknownTypesAreSkipped)
{
    int fd = connect_server();
    ASSERT_GE(fd, 0);
    // Type 1 with 01: one bodiless message 481 (length 16, flags request | acknowledgement |
    // default, pid 0): 00 00 00 10 01 E1 04 05 SS SS SS SS 00 00 00 00.
    simtest::write_all(fd, unhex("0001 0005 01"));
    std::vector<std::string> got = wait_notices(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("msg cmd 55 "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(" type=481 flags=0x0405 seq="), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(" pid=0 len=16 "), std::string::npos) << got[0];
    EXPECT_NE(got[0].find(" body="), std::string::npos) << got[0];
    EXPECT_EQ(got[0].substr(got[0].find(" body=") + 6), "");

    // 00: nothing; type 7 read and ignored; the frame behind it is served on the same connection.
    simtest::write_all(fd, unhex("0001 0005 00") + unhex("0007 0006 aabb") + unhex("0001 0005 01"));
    got = wait_notices(2);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(handled_so_far(fd));
    EXPECT_EQ(notices().size(), 2u);
    EXPECT_TRUE(still_open(fd));

    // A frame sent one byte at a time is served once.
    for (char b : unhex("0001 0005 01")) {
        simtest::write_all(fd, std::string(1, b));
        usleep(20000);
    }
    got = wait_notices(3);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(handled_so_far(fd));
    EXPECT_EQ(notices().size(), 3u);
    EXPECT_TRUE(still_open(fd));
    close(fd);
}

TEST_F(SysmdServer, BadFramesCloseTheirConnectionWithoutAHandler)
{
    struct bad_case {
        const char *what;
        std::string bytes;
    };
    const bad_case cases[] = {
        {"length 3", unhex("0001 0003")},
        {"length 1,405", unhex("0001 057d") + std::string(1401, '\1')},
        {"4-byte frame (ZTP stop without body)", unhex("0002 0004")},
        {"type 0 body of 4 bytes", unhex("0000 0008 0a000001")},
        {"type 4 body of 6 bytes", unhex("0004 000a") + std::string("admin\0", 6)},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connect_server();
        ASSERT_GE(fd, 0);
        simtest::write_all(fd, c.bytes);
        EXPECT_TRUE(simtest::closed_by_peer(fd));
        close(fd);
    }
    // Still serving, and none of them reached a handler that talks to the data plane.
    int fd = connect_server();
    ASSERT_GE(fd, 0);
    simtest::write_all(fd, unhex("0001 0005 01"));
    EXPECT_EQ(wait_notices(1).size(), 1u);
    close(fd);
}

TEST_F(SysmdServer, SimulatedClientSendsAndRecords)
{
    simtest::sim_process client;
    ASSERT_TRUE(client.start(std::string(OVRA_BINARY_DIR) + "/tools/sim_sysmclient",
                             {"--root", root.path()}, root / "tmp/.sim_sysmclient_ctl"));
    EXPECT_EQ(client.ctl("connect").back(), "ok");
    client.ok("notify 1");
    EXPECT_NE(client.wait_line("sent conn=1 type=1 len=5 body=01"), "");
    EXPECT_EQ(wait_notices(1).size(), 1u);
    client.ok("raw 00020004");  // a bodiless frame: closed
    EXPECT_NE(client.wait_line("eof conn=1"), "");
}

TEST_F(SysmdServer, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Let the other user reach the socket, so only the peer check stands in its way.
    chmod(root.path().c_str(), 0755);
    chmod((root / "tmp").c_str(), 0777);
    chmod((root / "tmp/.sysm_serv").c_str(), 0666);
    std::string path = root / "tmp/.sysm_serv";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int fd = simtest::connect_unix(path);
        if (fd < 0) _exit(3);
        // A notice that would reach the data plane if the connection were served. The daemon
        // may refuse the peer before the write: no SIGPIPE then, the error says it is closed.
        std::string f = unhex("0001 0005 01");
        if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) < 0)
            _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 4);
        // How soon the refusal comes is not the point: a loaded machine may delay the accept.
        _exit(
            testwait::until([&] { return simtest::closed_by_peer(fd); }, 6 * simtest::kTimeoutMs, 0)
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the connection stayed open; 4: write failed";
    // The refused connection was done with before its close; a served one shows the loop
    // went on.
    int fd = connect_server();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(handled_so_far(fd));
    close(fd);
    EXPECT_TRUE(notices().empty());
}

}  // namespace
