// Whole-record reads and writes: partial arrivals, end of stream, the one-second wait budget.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "lib/base/pal_sock.h"
#include "tests/support/wait.h"

namespace {
struct socket_pair {
    int fd[2];
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~socket_pair()
    {
        close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
};

TEST(PalSock, ReadnCollectsPiecesOnANonBlockingSocket)
{
    socket_pair sp;
    pal_sock_set_nonblocking(sp.fd[0], 1);
    // Each piece goes once the reader has taken the one before: the record arrives in three.
    std::thread writer([&] {
        for (const char *piece : {"ab", "cd", "ef"}) {
            EXPECT_TRUE(testwait::until(
                [&] {
                    int unread = -1;
                    return ioctl(sp.fd[0], FIONREAD, &unread) == 0 && unread == 0;
                },
                testwait::deadline_ms(), 1));
            EXPECT_EQ(write(sp.fd[1], piece, 2), 2);
        }
    });
    char buf[6];
    EXPECT_EQ(pal_sock_readn(sp.fd[0], buf, 6), 6);
    writer.join();
    EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST(PalSock, ReadnGivesUpAfterTheWaitBudget)
{
    socket_pair sp;
    pal_sock_set_nonblocking(sp.fd[0], 1);
    ASSERT_EQ(write(sp.fd[1], "abc", 3), 3);
    char buf[8];
    errno = 0;
    EXPECT_EQ(pal_sock_readn(sp.fd[0], buf, 8), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

// A peer that stops mid-record cannot hold the caller past the budget even when the descriptor
// was left blocking: reads and writes never wait inside the system call.
TEST(PalSock, BlockingSocketsAreBoundedToo)
{
    socket_pair sp;
    ASSERT_EQ(write(sp.fd[1], "abc", 3), 3);  // half a record, then nothing
    std::atomic<bool> done{false};
    int read_rc = 0, read_errno = 0, write_rc = 0, write_errno = 0;
    std::thread caller([&] {
        char buf[8];
        errno = 0;
        read_rc = pal_sock_readn(sp.fd[0], buf, 8);
        read_errno = errno;
        // A peer that never reads: its socket buffer fills, then the write gives up.
        std::string big(4 << 20, 'x');
        errno = 0;
        write_rc = pal_sock_writen(sp.fd[0], big.data(), big.size());
        write_errno = errno;
        done = true;
    });
    // A call stuck inside the system call would never return: past the shared deadline that is
    // a failure, and a shutdown frees the caller.
    bool ended = testwait::until([&] { return done.load(); });
    if (!ended) shutdown(sp.fd[0], SHUT_RDWR);
    caller.join();
    EXPECT_TRUE(ended) << "a call waited inside the system call";
    EXPECT_EQ(read_rc, -1);
    EXPECT_EQ(read_errno, ETIMEDOUT);
    EXPECT_EQ(write_rc, -1);
    EXPECT_EQ(write_errno, ETIMEDOUT);
}

TEST(PalSock, ReadnStopsAtEndOfStream)
{
    socket_pair sp;
    ASSERT_EQ(write(sp.fd[1], "xy", 2), 2);
    close(sp.fd[1]);
    sp.fd[1] = -1;
    char buf[8];
    EXPECT_EQ(pal_sock_readn(sp.fd[0], buf, 8), 2);
}

TEST(PalSock, WritenAndErrors)
{
    socket_pair sp;
    EXPECT_EQ(pal_sock_writen(sp.fd[1], "hello", 5), 5);
    char buf[5];
    EXPECT_EQ(pal_sock_readn(sp.fd[0], buf, 5), 5);
    EXPECT_EQ(pal_sock_readn(-1, buf, 5), -1);
    EXPECT_EQ(pal_sock_set_nonblocking(-1, 1), -1);
}

TEST(PalSock, WritenToAClosedPeerFailsWithoutSignal)
{
    socket_pair sp;
    close(sp.fd[1]);
    sp.fd[1] = -1;
    errno = 0;
    EXPECT_EQ(pal_sock_writen(sp.fd[0], "x", 1), -1);  // SIGPIPE would end the test here
    EXPECT_EQ(errno, EPIPE);

    int p[2];
    ASSERT_EQ(pipe(p), 0);  // not a socket: plain write
    EXPECT_EQ(pal_sock_writen(p[1], "ab", 2), 2);
    close(p[0]);
    close(p[1]);
}

TEST(PalSock, InetNtoa)
{
    char buf[16];
    uint32_t addr = htonl(0xC0A80101);
    EXPECT_STREQ(pal_inet_ntoa(addr, buf), "192.168.1.1");
}

int got_signal;
void on_usr1(int)
{
    got_signal = 1;
}

TEST(PalSock, SigactionSetInstallsTheHandler)
{
    ASSERT_EQ(pal_sigaction_set(SIGUSR1, on_usr1), 0);
    raise(SIGUSR1);
    EXPECT_EQ(got_signal, 1);
    struct sigaction sa;
    sigaction(SIGUSR1, nullptr, &sa);
    EXPECT_TRUE(sa.sa_flags & SA_RESTART);
    pal_sigaction_set(SIGUSR1, SIG_DFL);
}
// Membership on loopback, by index and by address: what the kernel then reports back.
TEST(PalSock, MulticastMembershipAndSendingInterface)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    const uint32_t group = inet_addr("239.1.2.3"), lo = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(pal_sock_ipv4_mcast_join(s, group, 0, 1), 0) << strerror(errno);
    EXPECT_EQ(pal_sock_ipv4_mcast_join(s, group, 0, 1), -1);  // already a member
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(pal_sock_ipv4_mcast_leave(s, group, 0, 1), 0);
    EXPECT_EQ(pal_sock_ipv4_mcast_leave(s, group, 0, 1), -1);
    EXPECT_EQ(pal_sock_ipv4_mcast_join(s, group, lo, 0), 0) << strerror(errno);
    EXPECT_EQ(pal_sock_ipv4_mcast_leave(s, group, lo, 0), 0);

    ASSERT_EQ(pal_sock_ipv4_mcast_if_set(s, lo, 0), 0) << strerror(errno);
    in_addr chosen{};
    socklen_t len = sizeof chosen;
    ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &len), 0);
    EXPECT_EQ(chosen.s_addr, lo);
    // With an index the address is not passed on.
    ASSERT_EQ(pal_sock_ipv4_mcast_if_set(s, inet_addr("192.0.2.1"), 1), 0) << strerror(errno);
    len = sizeof chosen;
    ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &len), 0);
    EXPECT_EQ(chosen.s_addr, 0u);
    close(s);
}

}  // namespace
