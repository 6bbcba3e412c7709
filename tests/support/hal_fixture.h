// A data-plane peer inside the test: the three listening sockets under a scratch system root,
// the accepted ends of the daemon's channels, frame builders in the link's byte order; the
// clock the test moves and the scheduler pass that never blocks come from fake_clock.h.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <string_view>

#include "lib/base/pal_time.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hallink.h"
#include "lib/thread/thread.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex.h"

namespace hal_test {

using testsupport::hex;
using testsupport::unhex;

// Hex text with the spaces of a written-out layout removed.
inline std::string norm(std::string_view spaced)
{
    return hex(unhex(spaced));
}

inline void put16(std::string &s, uint16_t v)
{
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
inline void put32(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; i--) s.push_back(static_cast<char>(v >> (8 * i)));
}

// One message as the peer sends it: header (length = 16 + body unless given), body, padding.
inline std::string frame(uint16_t type, uint16_t flags, uint32_t seq, std::string_view body = {},
                         uint32_t length = 0)
{
    std::string s;
    put32(s, length ? length : static_cast<uint32_t>(16 + body.size()));
    put16(s, type);
    put16(s, flags);
    put32(s, seq);
    put32(s, 0);
    s.append(body);
    while (s.size() % 4) s.push_back('\0');
    return s;
}

// Acknowledgement of seq with an error (36 bytes; a shorter length truncates it).
inline std::string ack(uint32_t seq, int32_t error, uint16_t flags = 0, uint32_t length = 36)
{
    std::string body;
    put32(body, static_cast<uint32_t>(error));
    body.append(frame(0, 0, seq).substr(0, 16));
    body.resize(length - 16);
    return frame(2, flags, seq, body, length);
}

class HalPeer : public ::testing::Test {
public:
    static constexpr const char *kPaths[3] = {"/tmp/.dpl_async", "/tmp/.dpl_cmd",
                                              "/tmp/.dpl_async_cmd"};

    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        mkdir((root / "tmp").c_str(), 0755);
        fake_uptime = 1000;
        fake_wall = {1700000000, 0};
        pal_clock_set_source(&kFakeClock);
        thread_set_select(polling_select);
        idle_polls = 0;
        g = lib_globals_create("test");
        ASSERT_NE(g, nullptr);
        g->module_id = 46;
        for (int i = 0; i < 3; i++) listen_fd[i] = listen_on(root.path() + kPaths[i]);
    }

    void TearDown() override
    {
        hallink_finish();
        // A test that sets up again on the same root (a table of cases) must find no descriptor
        // number of this run: a closed one may by then be something else's.
        for (int *fds : {peer, listen_fd})
            for (int i = 0; i < 3; i++)
                if (fds[i] >= 0) close(std::exchange(fds[i], -1));
        lib_globals_finish(g);
        thread_set_select(nullptr);
        pal_clock_set_source(nullptr);
        unsetenv("OVRA_SYSROOT");
    }

    static int listen_on(const std::string &path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(path.c_str());  // a set-up again on the same root binds where the last one did
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof sa.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Starts the link and accepts the three channels; returns their registrations as hex.
    std::string start()
    {
        hallink_start(g);
        std::string regs;
        for (int i = 0; i < 3; i++) {
            if (listen_fd[i] < 0) continue;
            peer[i] = accept4(listen_fd[i], nullptr, nullptr, SOCK_CLOEXEC);
            regs += (i ? " " : "") + hex(recv_exact(i, 4));
        }
        return regs;
    }

    void send_to(int ch, std::string_view bytes)
    {
        ASSERT_EQ(write(peer[ch], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Exactly n bytes from the channel's peer end (shorter when they do not come in time).
    std::string recv_exact(int ch, size_t n)
    {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            pollfd p = {peer[ch], POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t r = read(peer[ch], &out[got], n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

    // Whatever is waiting on the channel's peer end.
    std::string recv_pending(int ch)
    {
        std::string out;
        char buf[4096];
        pollfd p = {peer[ch], POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            ssize_t r = read(peer[ch], buf, sizeof buf);
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    int run() { return run_ready(g); }
    void advance(long seconds) { advance_clock(seconds); }

    scratch_dir root;
    lib_globals *g = nullptr;
    int listen_fd[3] = {-1, -1, -1};
    int peer[3] = {-1, -1, -1};  // HALLINK_CHANNEL_EVENT, _CMD, _ASYNC_CMD
};

}  // namespace hal_test
