// mcdbd against clients that stall or hoard: a flood of idle show connections, show clients that
// send one byte, a message-server client that never reads its replies, and the descriptor limit
// reached through the message server. Each time "show running-config" must still be answered
// within 1.5 s, and descriptors, memory and CPU time are read from /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/mcdbd_helper.h"
#include "tests/support/sim_harness.h"
#include "tests/system/flood_client.h"

namespace {

using namespace floodtest;

long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User and system CPU time of a process in milliseconds.
long cpu_ms(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

std::string service_request(uint32_t msg_id)
{
    std::string m;
    simtest::be32(m, 0);  // VR
    simtest::be32(m, 0);  // VRF
    simtest::be16(m, 0);  // Service Request
    simtest::be16(m, 32);
    simtest::be32(m, msg_id);
    simtest::be16(m, 1);  // version
    simtest::be16(m, 0);
    simtest::be32(m, 17);  // protocol id
    simtest::be32(m, 0);   // client id: new
    simtest::be32(m, 3);
    return m;
}

// A Service Request on a fresh message-server connection is answered with its reply.
bool server_answers(const std::string &path)
{
    int fd = simtest::connect_unix(path);
    if (fd < 0) return false;
    simtest::write_all(fd, service_request(0x5a));
    std::string reply = simtest::read_n(fd, 32);
    close(fd);
    return reply.size() == 32 && static_cast<uint8_t>(reply[9]) == 1 &&
           static_cast<uint8_t>(reply[15]) == 0x5a;
}

class McdbdStallClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mcdbdtest::make_daemon_dirs(root.path());
        show = root / "tmp/.mcdb_show";
        serv = root / "tmp/.mcdb_serv";
    }
    void TearDown() override
    {
        if (mcdbd.pid() > 0) {
            mcdbdtest::stop_cleanly(mcdbd);
        }
        unsetenv("OVRA_SYSROOT");
    }

    // Starts mcdbd with a soft descriptor limit (it inherits ours for the fork).
    void start(rlim_t nofile)
    {
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_GE(saved.rlim_max, 4096u) << "the test holds a few thousand sockets";
        rlimit lim = {nofile, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
        bool started = mcdbd.start({}, root / "mcdbd.out");
        lim.rlim_cur = saved.rlim_max;  // our own side of the connections
        setrlimit(RLIMIT_NOFILE, &lim);
        ASSERT_TRUE(started);
        ASSERT_TRUE(mcdbdtest::wait_path(root / "var/run/mcdbd.pid"));
        ASSERT_TRUE(mcdbdtest::wait_path(serv));
        ASSERT_TRUE(show_answers(show));
        base_fds = simtest::open_descriptors(mcdbd.pid());
        base_list = simtest::descriptor_list(mcdbd.pid());
    }

    // Waits until the daemon holds as many descriptors as at start; a failure lists both sets.
    ::testing::AssertionResult descriptors_back()
    {
        if (testwait::until([&] { return simtest::open_descriptors(mcdbd.pid()) == base_fds; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << simtest::open_descriptors(mcdbd.pid()) << " open, "
                                             << base_fds << " at start\nat start:\n"
                                             << base_list << "now:\n"
                                             << simtest::descriptor_list(mcdbd.pid());
    }

    scratch_dir root;
    mcdbdtest::daemon_process mcdbd;
    std::string show, serv;
    int base_fds = 0;
    std::string base_list;
};

TEST_F(McdbdStallClients, IdleShowFloodIsShedAndEveryDescriptorReleased)
{
    start(4096);
    std::vector<int> idle = connect_many(show, 1100, 4000);
    EXPECT_GT(idle.size(), 500u);
    EXPECT_TRUE(show_answers(show));
    EXPECT_TRUE(server_answers(serv));
    // Sessions beyond the limit were closed at accept, the others at their request deadline,
    // while our ends are still open.
    EXPECT_TRUE(descriptors_back());
    size_t closed = 0;
    for (int fd : idle) {
        char c;
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) closed++;
    }
    EXPECT_EQ(closed, idle.size());
    close_all(idle);
    EXPECT_EQ(simtest::open_descriptors(mcdbd.pid()), base_fds);
    EXPECT_TRUE(show_answers(show));
}

TEST_F(McdbdStallClients, OneByteShowClientsDelayNobody)
{
    start(4096);
    std::vector<int> slow;
    for (int i = 0; i < 10; i++) {
        int fd = simtest::connect_unix(show);
        ASSERT_GE(fd, 0);
        simtest::write_all(fd, std::string(1, '\0'));  // a quarter of the VR id, then nothing
        slow.push_back(fd);
    }
    EXPECT_TRUE(show_answers(show));
    EXPECT_TRUE(server_answers(serv));
    // Each is closed at its deadline, one second after its accept.
    for (int fd : slow) EXPECT_TRUE(simtest::closed_by_peer(fd));
    close_all(slow);
    EXPECT_TRUE(descriptors_back());
}

struct flood_result {
    size_t sent = 0;
    long rss_peak = 0;
    bool closed = false;
    bool show_answered = false;
};

// One client sends Service Requests and never reads the 32-byte replies: once its socket's
// buffer is full they queue up in the daemon until the cap (1 MiB) ends the connection.
flood_result never_reading_client(pid_t pid, const std::string &serv, const std::string &show)
{
    flood_result r;
    int fd = simtest::connect_unix(serv);
    if (fd < 0) return r;
    std::string batch;
    for (uint32_t i = 0; i < 1024; i++) batch += service_request(i);
    testwait::until(
        [&] {
            size_t off = 0;
            while (off < batch.size()) {
                ssize_t n = send(fd, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
                if (n > 0) {
                    off += static_cast<size_t>(n);
                    continue;
                }
                pollfd p = {fd, POLLOUT, 0};
                if ((n < 0 && errno != EAGAIN) ||
                    (poll(&p, 1, testwait::kSliceMs) > 0 && (p.revents & POLLHUP))) {
                    r.closed = true;
                    break;
                }
            }
            r.sent += off;
            r.rss_peak = std::max(r.rss_peak, rss_kb(pid));
            if (!r.show_answered && r.sent >= (size_t{512} << 10))
                r.show_answered = show_answers(show);
            return r.closed || r.sent >= (size_t{64} << 20);
        },
        simtest::kTimeoutMs, 0);
    close(fd);
    return r;
}

TEST_F(McdbdStallClients, MessageClientThatNeverReadsIsClosedAtItsQueueCap)
{
    // Freed memory goes back to the allocator at once, so resident size can fall again.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0", 1);
    start(4096);
    unsetenv("ASAN_OPTIONS");
    long rss_start = rss_kb(mcdbd.pid());

    flood_result first = never_reading_client(mcdbd.pid(), serv, show);
    ASSERT_TRUE(first.closed) << first.sent << " bytes sent without being dropped";
    EXPECT_TRUE(first.show_answered);
    // About 32 bytes of reply per 32 bytes sent: dropped soon after the cap is reached.
    EXPECT_LT(first.sent, size_t{8} << 20);
    EXPECT_LT(first.rss_peak - rss_start, 8 * 1024);
    EXPECT_TRUE(server_answers(serv));
    long rss_end = 0;
    bool fell = testwait::until(
        [&] {
            rss_end = rss_kb(mcdbd.pid());
            return rss_end < rss_start + 1024;
        },
        testwait::scaled(2000));
    std::printf("mcdbd VmRSS: start %ld kB, at the cap %ld kB, after close %ld kB (%zu bytes)\n",
                rss_start, first.rss_peak, rss_end, first.sent);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_TRUE(fell) << rss_end << " kB after close, " << rss_start << " kB at start";
#else
    // The sanitizer's allocator keeps what it had: the check is that a second such client
    // reuses that memory instead of adding as much again (a busy machine lets it queue a little
    // more before the cap, and the allocator's size classes do not fit exactly).
    (void)fell;
    flood_result second = never_reading_client(mcdbd.pid(), serv, show);
    EXPECT_TRUE(second.closed);
    EXPECT_LT(second.rss_peak - first.rss_peak, (first.rss_peak - rss_start) / 2 + 1024);
#endif
    EXPECT_TRUE(descriptors_back());
}

TEST_F(McdbdStallClients, DescriptorLimitReachedDoesNotSpin)
{
    // A limit below what the message server's connection cap would take.
    constexpr int kLimit = 40;
    start(kLimit);
    // Message-server connections until the daemon has no descriptor left; the rest wait in
    // its listen queue.
    std::vector<int> conns = connect_many(serv, 1100, 3000);
    ASSERT_TRUE(testwait::until([&] { return simtest::open_descriptors(mcdbd.pid()) >= kLimit; }))
        << simtest::open_descriptors(mcdbd.pid());
    long cpu0 = cpu_ms(mcdbd.pid());
    usleep(3000000);
    long cpu = cpu_ms(mcdbd.pid()) - cpu0;
    EXPECT_LT(cpu, 200) << "ms of CPU in 3 s at the descriptor limit";
    // The show socket's reserve descriptor still serves an operator.
    EXPECT_TRUE(show_answers(show));
    close_all(conns);
    EXPECT_TRUE(descriptors_back());
    EXPECT_TRUE(server_answers(serv));
    EXPECT_TRUE(show_answers(show));
}

}  // namespace
