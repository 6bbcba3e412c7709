// Listening ports from /proc/net/tcp{,6}: exact port and state, in a scratch root from text laid
// out as the kernel prints it, and on this machine's own /proc with a real listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/sysroot.h"
#include "sysmd/sysm_tcp_listen.h"
#include "tests/support/scratch_dir.h"

namespace {

// Column titles and rows as the kernel writes them (ports in hex: 0D05 is 3333, 8235 33333,
// 0016 22); st 0A is LISTEN, 01 ESTABLISHED.
constexpr const char *kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:8235 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1111 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:0D05 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 "
    "2222 1 0000000000000000 20 4 30 10 -1\n";
constexpr const char *kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000     0        0 3333 1 0000000000000000 100 0 0 10 "
    "0\n";

class TcpListen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_EQ(pal_sysroot_make_parents("/proc/net/tcp", 0755), 0);
    }
    void TearDown() override { unsetenv("OVRA_SYSROOT"); }
    void write(const char *rel, const char *text) { std::ofstream(root / rel) << text; }
    scratch_dir root;
};

TEST_F(TcpListen, ExactPortInListenStateOnly)
{
    EXPECT_EQ(sysm_tcp_port_listening(22, nullptr), -1);  // neither file
    write("proc/net/tcp", kTcp);
    write("proc/net/tcp6", kTcp6);
    unsigned long inode = 0;
    EXPECT_EQ(sysm_tcp_port_listening(33333, &inode), 1);
    EXPECT_EQ(inode, 1111u);
    EXPECT_EQ(sysm_tcp_port_listening(3333, nullptr), 0);  // established only; 33333 is not it
    EXPECT_EQ(sysm_tcp_port_listening(22, &inode), 1);     // from tcp6
    EXPECT_EQ(inode, 3333u);
    EXPECT_EQ(sysm_tcp_port_listening(2222, nullptr), 0);
}

TEST(TcpListenLive, RealListenerAndItsOwner)
{
    unsetenv("OVRA_SYSROOT");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    uint16_t port = ntohs(a.sin_port);
    EXPECT_EQ(sysm_tcp_port_listening(port, nullptr), 0);  // bound, not listening
    ASSERT_EQ(listen(fd, 1), 0);
    unsigned long inode = 0;
    EXPECT_EQ(sysm_tcp_port_listening(port, &inode), 1);
    EXPECT_EQ(sysm_socket_owner_pid(inode), getpid());
    close(fd);
    EXPECT_EQ(sysm_tcp_port_listening(port, nullptr), 0);
    EXPECT_EQ(sysm_socket_owner_pid(inode), 0);
}

}  // namespace
