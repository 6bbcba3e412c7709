// Answers given after the handler returned: the configuration line's pending reply (the line
// reads nothing until it is written, replies stay in order, a sub-mode entered at the reply is
// kept, a line that goes down meanwhile drops it) and the show socket's deferred answer (text as
// it comes, the end when the daemon finishes, a client that leaves meanwhile, the limits).
#include <sys/socket.h>

#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cfgm_confses.h"
#include "lib/cli/cli_defer.h"
#include "lib/msg/show_server.h"
#include "lib/thread/thread.h"
#include "tests/support/cfgm_fixture.h"

namespace {

using cfgm_test::reply;
using cfgm_test::request;

// What the work of the slow commands saw when its timer ran.
int dropped;                      // the answer was gone
std::vector<int> finish_results;  // cli_deferred_finish

struct slow_job {
    cli_deferred answer;
    int rc;
    bool enter;  // enter the sub-mode of "database" at the reply
};

int slow_done(thread *t)
{
    auto *job = static_cast<slow_job *>(t->arg);
    cli_context *ctx = cli_deferred_context(&job->answer);
    if (ctx == nullptr) {
        dropped++;
        EXPECT_EQ(cli_deferred_finish(&job->answer, job->rc), -1);
    } else {
        ctx->out(ctx->out_arg, "done %d\n", job->rc);
        if (job->enter) {
            ctx->submode_obj = &cfgm_test::database_object;
            ctx->mode = 196;
        }
        finish_results.push_back(cli_deferred_finish(&job->answer, job->rc));
    }
    delete job;
    return 0;
}

// "slow RESULT MS": prints, then answers RESULT MS milliseconds later; MS 0 answers from inside
// the handler after marking the answer deferred. "slow-enter RESULT MS" also enters a sub-mode.
int slow_start(cli_context *ctx, int rc, int ms, bool enter)
{
    ctx->out(ctx->out_arg, "started\n");
    auto *job = new slow_job{{}, rc, enter};
    if (cli_defer(ctx, &job->answer) != 0) {
        delete job;
        return -1;
    }
    if (ms == 0) {
        EXPECT_EQ(cli_deferred_finish(&job->answer, rc), 0);
        delete job;
        return 99;  // not the result: the answer was given
    }
    thread_add_timer_timeval(job->answer.globals, slow_done, job, ms / 1000, ms % 1000 * 1000);
    return 0;
}

int slow(cli_context *ctx, int, char **argv)
{
    return slow_start(ctx, std::atoi(argv[0]), std::atoi(argv[1]), false);
}

int slow_enter(cli_context *ctx, int, char **argv)
{
    return slow_start(ctx, std::atoi(argv[0]), std::atoi(argv[1]), true);
}

int show_slow(cli_context *ctx, int, char **argv)
{
    return slow_start(ctx, 0, std::atoi(argv[0]), false);
}

// "show forever COUNT": prints COUNT characters, deferred and never finished.
int show_forever(cli_context *ctx, int, char **argv)
{
    static cli_deferred kept;
    ctx->out(ctx->out_arg, "%s", std::string(size_t(std::atoi(argv[0])), 'w').c_str());
    return cli_defer(ctx, &kept);
}

const char *const h_slow[] = {"slow", "result", "ms", nullptr};
const char *const h_show_slow[] = {"show", "slow", "ms", nullptr};
const char *const h_show_forever[] = {"show", "forever", "count", nullptr};
cli_command_def d_slow{"slow <0-9> <0-60000>", slow, h_slow, 0, 0, {}, 0, 0};
cli_command_def d_slow_enter{"slow-enter <0-9> <0-60000>", slow_enter, h_slow, 0, 0, {}, 0, 0};
cli_command_def d_show_slow{"show slow <0-60000>", show_slow, h_show_slow, 0, 0, {}, 0, 0};
cli_command_def d_show_forever{
    "show forever <1-100000>", show_forever, h_show_forever, 0, 0, {}, 0, 0};

// Milliseconds on the fake clock.
long long fake_ms()
{
    return static_cast<long long>(link_test::fake_wall.tv_sec) * 1000 +
           link_test::fake_wall.tv_usec / 1000;
}

class Deferred : public CfgmLine {
protected:
    void SetUp() override
    {
        CfgmLine::SetUp();
        dropped = 0;
        finish_results.clear();
        ASSERT_EQ(peer_read(peer, 36).size(), 36u);  // the greeting
        ASSERT_EQ(show_server_init(g), 0);
        cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_slow);
        cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show_slow);
        cli_install_command(g->ctree, EXEC_MODE, CLI_PRIV_NORMAL, 0, &d_show_forever);
        cli_install_command(g->ctree, CONFIG_MODE, CLI_PRIV_NORMAL, 0, &d_slow_enter);
        cli_tree_sort(g->ctree);
    }

    void put(const std::vector<request> &rs)
    {
        std::string bytes;
        for (const request &r : rs) bytes += cfgm_test::encode(r);
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Sends r and runs the daemon until its reply is there (the line may be held meanwhile).
    reply ask(const request &r)
    {
        reply rep;
        put({r});
        EXPECT_TRUE(run_until([&] { return peer_has_data(peer); }, 200)) << r.text;
        EXPECT_TRUE(next_reply(&rep)) << r.text;
        return rep;
    }

    // A show request on a new connection (VR 0); the socket.
    int show_send(const std::string &line)
    {
        sockaddr_un sa;
        socklen_t len;
        EXPECT_EQ(msg_sock_unix_addr("/tmp/.mcdb_show", &sa, &len), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), len), 0);
        std::string req(4, '\0');
        req += line;
        req.push_back('\0');
        EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        return fd;
    }

    // What fd holds now; *closed when the daemon has ended the session.
    static std::string show_take(int fd, bool *closed)
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
        *closed = n == 0;
        return got;
    }

    // Runs the daemon until the session on fd is closed; its whole text, "<open>" when it stays.
    std::string show_rest(int fd, int max = 500)
    {
        std::string got;
        bool closed = false;
        run_until(
            [&] {
                got += show_take(fd, &closed);
                return closed;
            },
            max);
        close(fd);
        return closed ? got : "<open>";
    }
};

TEST_F(Deferred, PendingReplyHoldsTheLineAndRepliesStayInOrder)
{
    request first;
    first.text = "slow 2 300";
    first.session_id = 5;
    first.cmd = CFGM_LINE_CMD_EXECUTE2;
    request second;
    second.text = "ret 3";
    second.session_id = 6;
    put({first, second});  // one write: the second one waits in the daemon's buffer
    long long asked = fake_ms();
    ASSERT_TRUE(step());
    EXPECT_TRUE(msg_client_read_held(line->client));
    EXPECT_FALSE(peer_has_data(peer));
    request third;
    third.text = "echo hi";
    put({third});  // waits in the socket

    // Show sockets are served meanwhile.
    int fd = show_send("show test");
    EXPECT_EQ(show_rest(fd), "first\nsecond\n");
    EXPECT_FALSE(peer_has_data(peer));

    ASSERT_TRUE(run_until([&] { return peer_has_data(peer); }));
    EXPECT_GE(fake_ms() - asked, 300);
    reply rep;
    ASSERT_TRUE(next_reply(&rep));
    // The request's header with the code and result of the late answer and its last print.
    EXPECT_EQ(rep.text, "done 2\n");
    EXPECT_EQ(rep.h.total_len, 37 + 7);
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_RESULT_2);
    EXPECT_EQ(rep.h.result, 2u);
    EXPECT_EQ(rep.h.session_id, 5u);
    EXPECT_EQ(rep.h.code, 0x1234);
    EXPECT_EQ(rep.h.second_id, 0x55667788u);
    EXPECT_EQ(rep.h.mode, EXEC_MODE);
    EXPECT_EQ(rep.h.privilege, 15);
    EXPECT_TRUE(module_bitmap_test(&rep.h.modules, MODULE_ID_MCDB));
    EXPECT_EQ(finish_results, std::vector<int>{0});

    // Then the requests that waited, in order.
    ASSERT_TRUE(run_until([&] { return peer_has_data(peer); }));
    ASSERT_TRUE(next_reply(&rep));
    EXPECT_EQ(rep.text, "ret 3\n");
    EXPECT_EQ(rep.h.session_id, 6u);
    EXPECT_EQ(rep.h.cmd, CFGM_REPLY_RESULT_3);
    ASSERT_TRUE(run_until([&] { return peer_has_data(peer); }));
    ASSERT_TRUE(next_reply(&rep));
    EXPECT_EQ(rep.text, "hi");
    EXPECT_FALSE(msg_client_read_held(line->client));
    EXPECT_FALSE(peer_has_data(peer));
}

TEST_F(Deferred, PendingRepliesBackToBackAndAnAnswerGivenInsideTheHandler)
{
    // Two pending requests in one write: the second runs only after the first's reply.
    request a, b, c;
    a.text = "slow 0 300";
    b.text = "slow 1 200";
    c.text = "slow 3 0";  // marked, then answered before the handler returned
    put({a, b, c});
    std::vector<std::string> texts;
    std::vector<uint8_t> codes;
    ASSERT_TRUE(run_until(
        [&] {
            reply rep;
            while (peer_has_data(peer) && next_reply(&rep)) {
                texts.push_back(rep.text);
                codes.push_back(rep.h.cmd);
            }
            return texts.size() == 3;
        },
        200));
    EXPECT_EQ(texts, (std::vector<std::string>{"done 0\n", "done 1\n", "started\n"}));
    EXPECT_EQ(codes,
              (std::vector<uint8_t>{CFGM_REPLY_SUCCESS, CFGM_REPLY_FAILURE, CFGM_REPLY_RESULT_3}));
    EXPECT_FALSE(msg_client_read_held(line->client));
}

TEST_F(Deferred, SubModeEnteredAtThePendingReplyIsKept)
{
    const struct {
        const char *line;
        uint8_t code;
        uint32_t states;
    } cases[] = {
        {"slow-enter 0 300", CFGM_REPLY_SUCCESS, 1},
        {"slow-enter 1 300", CFGM_REPLY_FAILURE, 0},  // a failure keeps no sub-mode
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        request r;
        r.mode = CONFIG_MODE;
        r.session_id = 9;
        r.text = c.line;
        reply rep = ask(r);
        EXPECT_EQ(rep.h.cmd, c.code);
        EXPECT_EQ(rep.h.mode, CONFIG_MODE);
        ASSERT_EQ(state_count(), c.states);
        if (c.states == 0) continue;
        auto *st = static_cast<cfgm_confses_state *>(vector_slot_get(line->states, 0));
        EXPECT_EQ(st->submode_obj, &cfgm_test::database_object);
        EXPECT_EQ(st->mode, 196u);
        // The session goes on in its sub-mode and leaves it as after any command.
        request leave;
        leave.mode = 196;
        leave.session_id = 9;
        leave.text = "end";
        EXPECT_EQ(ask(leave).h.cmd, CFGM_REPLY_SUCCESS);
        EXPECT_EQ(state_count(), 0u);
    }
}

TEST_F(Deferred, LineThatGoesDownDropsThePendingReply)
{
    request r;
    r.text = "slow 0 8000";  // answered after the line is back
    r.session_id = 4;
    put({r});
    ASSERT_TRUE(step());
    ASSERT_TRUE(msg_client_read_held(line->client));
    close(peer);
    peer = -1;
    // Nothing is read while the reply is pending, yet the hang-up is seen and the line returns.
    ASSERT_TRUE(run_until([&] { return line->connected == 0; }));
    EXPECT_EQ(line->pending, CFGM_PENDING_NONE);
    ASSERT_TRUE(run_until([&] { return line->connected == 1; }));
    peer = accept(listen_fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(peer_read(peer, 36)[16], CFGM_LINE_CMD_CONNECT);
    // The work ends on the new connection's watch: nothing is written for it.
    ASSERT_TRUE(run_until([] { return dropped == 1; }, 500));
    EXPECT_TRUE(finish_results.empty());
    EXPECT_FALSE(peer_has_data(peer));
    request next;
    next.text = "ret 0";
    next.session_id = 4;
    EXPECT_EQ(ask(next).text, "ret 0\n");
    EXPECT_FALSE(peer_has_data(peer));
}

TEST_F(Deferred, ShowAnswerEndsWhenTheDaemonFinishesIt)
{
    for (bool half_close : {false, true}) {
        SCOPED_TRACE(half_close ? "client ended its sending" : "client keeps its end open");
        int slow_fd = show_send("show slow 300");
        if (half_close) shutdown(slow_fd, SHUT_WR);
        long long asked = fake_ms();
        bool closed = false;
        std::string got;
        ASSERT_TRUE(run_until([&] {
            got += show_take(slow_fd, &closed);
            return got == "started\n";
        }));
        // Another show is answered whole meanwhile.
        EXPECT_EQ(show_rest(show_send("show test")), "first\nsecond\n");
        got += show_take(slow_fd, &closed);
        EXPECT_FALSE(closed);
        EXPECT_EQ(got + show_rest(slow_fd), "started\ndone 0\n");
        EXPECT_GE(fake_ms() - asked, 300);
    }
    EXPECT_EQ(finish_results, (std::vector<int>{0, 0}));
    EXPECT_EQ(g->show_listen->open, 0u);
    EXPECT_EQ(vector_count(g->show_server->sessions), 0u);
    // Deferred and answered inside the handler: closed as any answer.
    EXPECT_EQ(show_rest(show_send("show slow 0")), "started\n");
}

TEST_F(Deferred, ShowClientThatLeavesCancelsTheAnswer)
{
    int fd = show_send("show slow 3000");
    ASSERT_TRUE(run_until([&] { return vector_count(g->show_server->sessions) == 1; }));
    close(fd);
    ASSERT_TRUE(run_until([&] { return g->show_listen->open == 0; }));
    EXPECT_EQ(dropped, 0);  // the work has not ended yet: its session is already gone
    ASSERT_TRUE(run_until([] { return dropped == 1; }, 500));
    EXPECT_TRUE(finish_results.empty());
}

TEST_F(Deferred, ShowAnswerThatNeverEndsIsClosedAtItsLimits)
{
    const struct {
        int count;  // characters printed before the answer is deferred
        long min_s, max_s;
    } cases[] = {
        // All sent: the answer's own limit.
        {8, SHOW_SESSION_ANSWER_WAIT, SHOW_SESSION_ANSWER_WAIT + SHOW_SERVER_WRITE_STALL},
        // Output the client never reads: the write stall, long before.
        {100000, SHOW_SERVER_WRITE_STALL, 2 * SHOW_SERVER_WRITE_STALL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        int fd = show_send("show forever " + std::to_string(c.count));
        ASSERT_TRUE(run_until([&] { return g->show_listen->open == 1; }));
        if (c.count > 8) {
            // A small send buffer on the daemon's side: the output cannot all go into the socket.
            auto *v = static_cast<vty *>(g->show_listen->waiting->head->data);
            int size = 4096;
            ASSERT_EQ(setsockopt(v->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
        }
        ASSERT_TRUE(run_until([&] { return vector_count(g->show_server->sessions) == 1; }));
        long start = link_test::elapsed();
        // Its session counts against the cap while it is open.
        EXPECT_EQ(g->show_listen->open, 1u);
        ASSERT_TRUE(run_until([&] { return g->show_listen->open == 0; }));
        EXPECT_GE(link_test::elapsed() - start, c.min_s);
        EXPECT_LE(link_test::elapsed() - start, c.max_s);
        if (c.count == 8)
            EXPECT_EQ(show_rest(fd), "wwwwwwww");
        else
            close(fd);
    }
}

}  // namespace
