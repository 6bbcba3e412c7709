// Show-session output chunks and the configuration text buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgbuf.h"
#include "lib/cli/cli_output.h"
#include "lib/msg/show_server.h"
#include "tests/support/link_fixture.h"

namespace {

// Queues text with vty_out on one end of a socket pair, runs the flush events and compares what
// the other end receives; a second group of tests feeds a cfgbuf and collects its lines. The vty
// draws its chunks from the listener's pool, so the pool is set up before the session and cleared
// after it. drain() runs until the vty closes itself and then clears v, which tells
// close_session() that just the peer's descriptor is left to close.
class VtyOut : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        listener.globals = g;
        buffer_pool_init(&listener.pool, 100);
        open_session();
    }
    void TearDown() override
    {
        close_session();
        buffer_pool_clear(&listener.pool);
        LinkTest::TearDown();
    }
    void open_session()
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        v = static_cast<vty *>(calloc(1, sizeof(vty)));
        v->fd = sv[0];
        v->listener = &listener;
        v->out.pool = &listener.pool;
    }
    void close_session()
    {
        if (v != nullptr) vty_close(v);
        v = nullptr;
        close(sv[1]);
    }
    // Runs the flushes until the session closes; returns what the peer received.
    std::string drain()
    {
        // Static, so that the lambda below can set it without a capture. It is reset here because
        // it keeps its value from one drain to the next.
        static bool closed;
        closed = false;
        v->close_hook = [](void *) { closed = true; };
        std::string got;
        char buf[8192];
        ssize_t n;
        // Reading after each step keeps room in the socket for the next flush. The step that
        // closes the session also ends this loop's condition, so a last read follows for bytes
        // still in the socket.
        while (!closed && step())
            while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
        while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, n);
        if (closed) v = nullptr;
        return got;
    }
    size_t chunks() const
    {
        size_t n = 0;
        for (buffer_chunk *c = v->out.head; c != nullptr; c = c->next) n++;
        return n;
    }

    int sv[2] = {-1, -1};
    show_listener listener{};
    vty *v = nullptr;
};

TEST_F(VtyOut, ChunkBoundaries)
{
    // A chunk holds 4,095 characters and a NUL. With 100 and 5000, the first chunk takes 100 +
    // 3995 and the second gets the other 1005; 3000 more makes 4005, which fits, while 3100 makes
    // 4105 and needs a third chunk. 9000 splits into 4095 + 4095 + 810.
    const struct {
        std::vector<size_t> prints;
        size_t chunks;
    } cases[] = {
        {{4095}, 1},             // fits an empty tail
        {{4096}, 2},             // 4,095 and a NUL, then the last character
        {{4095, 1}, 2},          // the one-byte room only takes the NUL
        {{100, 5000, 3000}, 2},  // the second chunk still has room for the third
        {{100, 5000, 3100}, 3},
        {{9000}, 3},
    };
    for (const auto &c : cases) {
        std::string expect;
        char letter = 'a';
        for (size_t n : c.prints) {
            std::string text(n, letter++);
            EXPECT_EQ(vty_out(v, "%s", text.c_str()), static_cast<int>(n));
            expect += text;
        }
        EXPECT_EQ(chunks(), c.chunks) << expect.size();
        EXPECT_NE(v->t_write, nullptr);
        std::string got = drain();
        EXPECT_EQ(v, nullptr) << "closed once everything was sent";
        EXPECT_EQ(got.size(), expect.size());
        EXPECT_TRUE(got == expect);
        close_session();
        open_session();
    }
}

TEST_F(VtyOut, FinishWithoutSending)
{
    auto *ss = static_cast<show_session *>(calloc(1, sizeof(show_session)));
    // With this state set, vty_out returns 0 and queues no chunk.
    ss->ctx.state = CLI_SESSION_NO_SEND;
    v->close_ctx = ss;
    EXPECT_EQ(vty_out(v, "hidden"), 0);
    EXPECT_EQ(v->out.head, nullptr);
    // Detached before the free, so that the vty_close in TearDown does not find a dangling
    // pointer.
    v->close_ctx = nullptr;
    free(ss);
}

std::vector<std::string> lines;

// Reads the first variadic argument as a string, which is valid only while the flush passes "%s"
// as its format; the expectation below checks that.
int collect(void *, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const char *s = va_arg(ap, const char *);
    va_end(ap);
    EXPECT_STREQ(format, "%s");
    lines.emplace_back(s);
    return 0;
}

TEST(Cfgbuf, LinesJoinUntilANewline)
{
    cfgbuf *b = cfgbuf_new(nullptr);
    cfgbuf_printf(b, " ip");
    cfgbuf_printf(b, " igmp\n");
    cfgbuf_printf(b, "%s", "");  // nothing
    cfgbuf_printf(b, "vlan %d\n", 10);
    // Neither of these two prints ends in a newline, so they join into one line. The cut applies
    // to a single print: 511 + 511 gives a line of 1,022 characters.
    cfgbuf_printf(b, "%s", std::string(600, 'y').c_str());  // cut at 511
    cfgbuf_printf(b, "%s", std::string(600, 'z').c_str());  // no line cap
    lines.clear();
    cfgbuf_flush(b, collect, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], " ip igmp\n");
    EXPECT_EQ(lines[1], "vlan 10\n");
    EXPECT_EQ(lines[2], std::string(511, 'y') + std::string(511, 'z'));

    lines.clear();
    cfgbuf_flush(b, collect, nullptr);  // empty: no call
    EXPECT_TRUE(lines.empty());
    cfgbuf_printf(b, "a\n");
    // Given an existing buffer, cfgbuf_new returns that same buffer with its pending line dropped,
    // so the flush after it makes no call.
    EXPECT_EQ(cfgbuf_new(b), b);  // emptied
    cfgbuf_flush(b, collect, nullptr);
    EXPECT_TRUE(lines.empty());
    cfgbuf_printf(b, "kept by destroy\n");
    cfgbuf_destroy(b);
}

}  // namespace
