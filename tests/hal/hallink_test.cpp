// Data-plane link: registration per daemon, synchronous requests against a peer that answers
// from a script, stream failures, and the whole-message reader of the scheduler-read channels.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/msg/msg_client.h"
#include "tests/support/hal_fixture.h"
#include "tests/support/loop_wait.h"

namespace {

using namespace hal_test;

constexpr int kEvent = HALLINK_CHANNEL_EVENT;
constexpr int kCmd = HALLINK_CHANNEL_CMD;
constexpr int kAsyncCmd = HALLINK_CHANNEL_ASYNC_CMD;

using Hallink = HalPeer;

TEST_F(Hallink, RegistrationWordsPerDaemon)
{
    struct row {
        uint32_t module;
        const char *regs;  // event, command, asynchronous command
    };
    for (row r : {row{46, "00040003 00040035 00040067"}, row{7, "00040005 00040037 00040069"}}) {
        g->module_id = r.module;
        EXPECT_EQ(start(), r.regs) << "module " << r.module;
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

// A request of type 999 with the next sequence and flags 0x0401, no body.
std::string plain_request(uint8_t *buf)
{
    hal_nlmsghdr h = {16, 999, HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST, hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(buf, &h);
    return hex(std::string_view(reinterpret_cast<char *>(buf), 16));
}

TEST_F(Hallink, InterfaceRequestBytesAndAcknowledgementError)
{
    start();
    send_to(kCmd, ack(1, RESULT_ERROR));
    EXPECT_EQ(hal_if_get_by_name("ge1"), RESULT_ERROR);
    EXPECT_EQ(hex(recv_pending(kCmd)),
              norm("0000003c 026c 0405 00000001 00000000"  // length 60, type 620, flags + ACK
                   "676531" +
                   std::string(74, '0') +  // "ge1" in 40 bytes
                   "00000000"));
}

TEST_F(Hallink, TruncatedAcknowledgementFails)
{
    start();
    send_to(kCmd, ack(1, 0, 0, 20));
    uint8_t req[16];
    plain_request(req);
    EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1);
    EXPECT_GE(hallink_cmd.client->fd, 0);  // a whole message: the stream is still in step
}

struct reply_seen {
    uint32_t body_len;
    bool x_is_body;
    bool x_is_arg;
};
std::vector<reply_seen> replies;
int arg_word;
int record_reply(const hal_msg *m, void *x)
{
    replies.push_back({m->body_len, x == m->body, x == &arg_word});
    return 0;
}

TEST_F(Hallink, RepliesOfTheRequestThenDoneSkippingStaleMessages)
{
    start();
    replies.clear();
    send_to(kCmd, ack(7, -5) + frame(500, 0, 7, "stale") +   // an earlier request's answers
                      frame(500, 0, 1, "abcd") +             // reply: x is the argument
                      frame(500, HAL_NLM_F_MULTI, 1, "x") +  // length 17, 3 pad bytes
                      frame(HAL_NLMSG_DONE, 0, 7) +          // stale done
                      frame(HAL_NLMSG_DONE, HAL_NLM_F_MULTI, 1));
    uint8_t req[16];
    plain_request(req);
    EXPECT_EQ(hallink_talk(req, sizeof req, record_reply, &arg_word), 0);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].body_len, 4u);
    EXPECT_TRUE(replies[0].x_is_arg);
    EXPECT_EQ(replies[1].body_len, 1u);
    EXPECT_TRUE(replies[1].x_is_body);
    EXPECT_EQ(hex(recv_pending(kCmd)), norm("00000010 03e7 0405 00000001 00000000"));
    EXPECT_EQ(recv_pending(kCmd), "");
}

TEST_F(Hallink, StreamFailuresCloseTheCommandChannel)
{
    struct row {
        const char *what;
        std::function<void(Hallink &)> peer_does;
    };
    const row rows[] = {
        {"length below the header", [](Hallink &t) { t.send_to(kCmd, frame(500, 0, 1, "", 8)); }},
        {"length above the buffer",
         [](Hallink &t) { t.send_to(kCmd, frame(500, 0, 1, "", 16385)); }},
        {"end of stream", [](Hallink &t) { shutdown(t.peer[kCmd], SHUT_WR); }},
        {"end inside a body",
         [](Hallink &t) {
             t.send_to(kCmd, frame(500, 0, 1, "abcdefgh").substr(0, 20));
             shutdown(t.peer[kCmd], SHUT_WR);
         }},
    };
    for (const row &r : rows) {
        start();
        r.peer_does(*this);
        uint8_t req[16];
        plain_request(req);
        EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1) << r.what;
        EXPECT_EQ(hallink_cmd.client->fd, -1) << r.what;
        plain_request(req);
        EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1) << r.what;
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

TEST_F(Hallink, ChannelWithoutPeerStaysClosed)
{
    close(listen_fd[kCmd]);
    listen_fd[kCmd] = -1;
    start();
    EXPECT_EQ(hallink_cmd.client->fd, -1);
    listen_fd[kCmd] = listen_on(root.path() + kPaths[kCmd]);
    run();
    EXPECT_EQ(hallink_cmd.client->fd, -1);  // nothing connects it again
    EXPECT_EQ(hal_if_get_by_name("ge1"), -1);
}

TEST_F(Hallink, MessageBuffersTooShortForTheirLengthAreRefused)
{
    start();
    uint8_t req[20];
    hal_nlmsghdr h = {17, 999, HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST, 1, 0};
    hal_nlmsghdr_encode(req, &h);
    EXPECT_EQ(hallink_talk(req, 17, nullptr, nullptr), -1);  // 17 bytes occupy 20
    EXPECT_EQ(recv_pending(kCmd), "");
}

TEST_F(Hallink, SyslogHostRequestBytes)
{
    start();
    send_to(kCmd, ack(1, 0));
    hal_syslog_host_update(htonl(0xC0000201), 514, 1);
    EXPECT_EQ(hex(recv_pending(kCmd)),
              norm("00000020 01e4 0405 00000001 00000000 c0000201 0202 01 00 0000000000000000"));
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(Hallink, UnansweredRequestGivesUpAfterOneSecondAndRestsWithTheChannelOpen)
{
    start();
    // The peer takes the request and says nothing but half of an unrelated reply.
    std::string unrelated = frame(500, 0, 1, "abcdefgh");
    send_to(kCmd, unrelated.substr(0, 20));
    testing::internal::CaptureStderr();
    uint8_t req[16];
    plain_request(req);
    int64_t t0 = pal_monotonic_ms();
    EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1);
    EXPECT_GE(pal_monotonic_ms() - t0, MSG_SYNC_WAIT_MS);  // it waited for the answer
    EXPECT_TRUE(hallink_channel_up(&hallink_cmd));
    EXPECT_FALSE(hallink_channel_lost(&hallink_cmd));
    recv_pending(kCmd);
    // The peer rests for 5 s from the end of that wait.
    EXPECT_EQ(hallink_cmd.backoff.step_ms, HALLINK_BACKOFF_FIRST_MS);
    EXPECT_GE(hallink_cmd.backoff.until_ms, t0 + MSG_SYNC_WAIT_MS + HALLINK_BACKOFF_FIRST_MS);
    // While it rests (kept in force however long this part takes), a request fails at once:
    // nothing is sent, so nothing is waited for.
    hallink_cmd.backoff.until_ms = INT64_MAX;
    plain_request(req);
    EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1);
    EXPECT_EQ(hal_if_get_by_name("ge1"), -1);
    EXPECT_EQ(recv_pending(kCmd), "");
    // The late answer (sequence 1) arrives behind the rest of the half reply: both are skipped
    // between requests and the rest ends.
    send_to(kCmd, unrelated.substr(20) + ack(1, -7));
    run();
    EXPECT_TRUE(hallink_channel_up(&hallink_cmd));
    uint8_t next[16];
    plain_request(next);  // sequence 4
    send_to(kCmd, ack(4, -3));
    EXPECT_EQ(hallink_talk(next, sizeof next, nullptr, nullptr), -3);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("hallink-cmd: no answer to request seq 1 within 1000 ms; requests fail at "
                       "once for 5 s"),
              std::string::npos)
        << log;
    EXPECT_EQ(count(log, "hallink-cmd: the data-plane process answers again"), 1u) << log;
    EXPECT_EQ(count(log, "data-plane channel lost"), 0u) << log;
}

TEST_F(Hallink, RestsDoubleUpToAMinuteAndAnAnswerEndsThem)
{
    start();
    testing::internal::CaptureStderr();
    uint8_t req[16];
    // Each unanswered request doubles the rest (from 5 s; 40 s is skipped to), up to a minute;
    // once it has passed the next one is sent.
    const struct {
        uint32_t before, after;
    } rests[] = {{0, 5000}, {5000, 10000}, {40000, 60000}, {60000, 60000}};
    for (auto [before, rest] : rests) {
        hallink_cmd.backoff.step_ms = before;
        hallink_cmd.backoff.until_ms = 0;  // the rest has passed
        plain_request(req);
        EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -1);
        EXPECT_EQ(hallink_cmd.backoff.step_ms, rest);
        EXPECT_NE(recv_pending(kCmd), "");
    }
    testing::internal::GetCapturedStderr();
    // An answer arriving with the next request ends the rest.
    hallink_cmd.backoff.until_ms = 0;
    plain_request(req);
    send_to(kCmd, ack(hallink_cmd.seq, 0));
    EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), 0);
    EXPECT_EQ(hallink_cmd.backoff.step_ms, 0u);
}

TEST_F(Hallink, CommandChannelBetweenRequestsSkipsLateAnswersAndNoticesItsPeerLeaving)
{
    start();
    std::string stale = frame(500, 0, 7, "late reply");
    // A late acknowledgement and half a late reply arrive while no request waits.
    send_to(kCmd, ack(7, -5) + stale.substr(0, 10));
    run();
    EXPECT_TRUE(hallink_channel_up(&hallink_cmd));
    // Its rest comes with the next request's answer: the framing held across the two readers.
    send_to(kCmd, stale.substr(10) + ack(1, -3));
    uint8_t req[16];
    plain_request(req);
    EXPECT_EQ(hallink_talk(req, sizeof req, nullptr, nullptr), -3);

    testing::internal::CaptureStderr();
    shutdown(peer[kCmd], SHUT_WR);
    run();  // no request: the read event alone sees the end
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(hallink_channel_up(&hallink_cmd));
    EXPECT_EQ(hallink_cmd.client->fd, -1);  // descriptor released
    EXPECT_TRUE(hallink_channel_lost(&hallink_cmd));
    EXPECT_EQ(count(log, "hallink-cmd: data-plane channel lost (end of stream)"), 1u) << log;
    recv_pending(kCmd);
    char byte;
    EXPECT_EQ(read(peer[kCmd], &byte, 1), 0);  // the peer sees our end closed too
}

TEST_F(Hallink, RegistrationThatCannotBeWrittenClosesTheChannel)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    close(sv[1]);  // the peer is gone before the registration
    msg_client *c = msg_client_new(g, MSG_CLIENT_READ_HIGH);
    c->fd = sv[0];
    c->owner = &hallink_async_cmd;
    hallink_async_cmd.client = c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(hallink_on_connect(c, nullptr, sv[0]), RESULT_ERROR);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->fd, -1);
    EXPECT_EQ(c->t_read, nullptr);
    EXPECT_TRUE(hallink_channel_lost(&hallink_async_cmd));
    EXPECT_NE(log.find("hallink-async-cmd: data-plane channel lost (registration not written"),
              std::string::npos)
        << log;
}

// ---- requests in flight ----

// What the requests in flight heard: (sequence, result) in the order their answers came, and
// what the asynchronous-command channel's peer had received by then.
struct heard_answer {
    uint32_t seq;
    int result;
    std::string async_seen;
};
std::vector<heard_answer> heard;
Hallink *current = nullptr;
void hear(int result, void *arg)
{
    auto seq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    heard.push_back({seq, result, current ? current->recv_pending(kAsyncCmd) : ""});
}

// Sends a request of type 999 in flight; its sequence is what it hears with.
int send_in_flight()
{
    uint8_t req[16];
    plain_request(req);
    return hallink_talk_pipelined(req, sizeof req, hear,
                                  reinterpret_cast<void *>(uintptr_t{hallink_cmd.seq}));
}

class HallinkInFlight : public Hallink {
protected:
    void SetUp() override
    {
        Hallink::SetUp();
        heard.clear();
        current = this;
    }
    void TearDown() override
    {
        current = nullptr;
        Hallink::TearDown();
    }
    // Runs fn inside a callback of the scheduler, then the loop until it is idle.
    void in_callback(std::function<void()> fn)
    {
        ASSERT_TRUE(testwait::in_callback(g, std::move(fn)));
        run();
    }
    static std::string request_hex(uint32_t seq)
    {
        char h[40];
        snprintf(h, sizeof h, "00000010 03e7 0405 %08x 00000000", seq);
        return norm(h);
    }
};

TEST_F(HallinkInFlight, RequestsOfACallbackGoOutTogetherAndHearTheirAnswersBySequence)
{
    start();
    // The answers are waiting before the requests go out: out of order, with a stale one among
    // them and a reply (ignored) before the done message that ends the second.
    send_to(kCmd, ack(3, 0) + ack(99, -7) + ack(1, -5) + frame(500, 0, 2, "reply") +
                      frame(HAL_NLMSG_DONE, 0, 2));
    in_callback([&] {
        for (int i = 0; i < 3; i++) EXPECT_EQ(send_in_flight(), 0);
        EXPECT_EQ(hallink_in_flight(), 3u);
        EXPECT_EQ(recv_pending(kCmd), "");  // collected: written when the answers are read
    });
    EXPECT_EQ(hallink_in_flight(), 0u);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].seq, 3u);
    EXPECT_EQ(heard[0].result, 0);
    EXPECT_EQ(heard[1].seq, 1u);
    EXPECT_EQ(heard[1].result, -5);
    EXPECT_EQ(heard[2].seq, 2u);
    EXPECT_EQ(heard[2].result, 0);
    EXPECT_EQ(hex(recv_pending(kCmd)), request_hex(1) + request_hex(2) + request_hex(3));
    EXPECT_EQ(recv_pending(kCmd), "");

    // Outside a callback nothing would read a later answer: the request waits for its own.
    heard.clear();
    send_to(kCmd, ack(4, -9));
    EXPECT_EQ(send_in_flight(), -9);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].result, -9);
    EXPECT_EQ(hallink_in_flight(), 0u);
}

TEST_F(HallinkInFlight, AnythingElseForTheDataPlaneWaitsForTheAnswersInFlight)
{
    start();
    send_to(kCmd, ack(1, 0) + ack(2, -3) + ack(3, 0));
    int talked = 0;
    in_callback([&] {
        EXPECT_EQ(send_in_flight(), 0);
        // A request that waits for its reply: the one in flight hears its answer first.
        uint8_t req[16];
        plain_request(req);
        talked = hallink_talk(req, sizeof req, nullptr, nullptr);
        EXPECT_EQ(heard.size(), 1u);
        // A message on the asynchronous-command channel: not written before the answer.
        EXPECT_EQ(send_in_flight(), 0);
        uint8_t cmd[16];
        hal_nlmsghdr h = {16, 114, HAL_NLM_F_DEFAULT | HAL_NLM_F_ASYNC | HAL_NLM_F_REQUEST,
                          hallink_async_seq_next(), 0};
        hal_nlmsghdr_encode(cmd, &h);
        EXPECT_EQ(hallink_send(&hallink_async_cmd, cmd, sizeof cmd), 0);
        EXPECT_EQ(hallink_in_flight(), 0u);
    });
    EXPECT_EQ(talked, -3);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].seq, 1u);
    EXPECT_EQ(heard[1].seq, 3u);
    EXPECT_EQ(heard[1].async_seen, "");  // heard before the command was written
    EXPECT_EQ(hex(recv_pending(kAsyncCmd)), norm("00000010 0072 0409 00000001 00000000"));
    EXPECT_EQ(hex(recv_pending(kCmd)), request_hex(1) + request_hex(2) + request_hex(3));
}

TEST_F(HallinkInFlight, AtMostSixtyFourAreInFlightTheOlderHalfAnsweredFirst)
{
    start();
    std::string answers;
    for (uint32_t seq = 1; seq <= 70; seq++) answers += ack(seq, -int32_t(seq));
    send_to(kCmd, answers);
    std::vector<size_t> in_flight;
    in_callback([&] {
        for (int i = 0; i < 70; i++) {
            EXPECT_EQ(send_in_flight(), 0);
            in_flight.push_back(hallink_in_flight());
        }
    });
    EXPECT_EQ(*std::max_element(in_flight.begin(), in_flight.end()), HALLINK_IN_FLIGHT_MAX);
    EXPECT_EQ(in_flight[64], HALLINK_IN_FLIGHT_MAX / 2 + 1);  // the 65th found 64 in flight
    ASSERT_EQ(heard.size(), 70u);
    for (uint32_t i = 0; i < 70; i++) {
        EXPECT_EQ(heard[i].seq, i + 1);
        EXPECT_EQ(heard[i].result, -int32_t(i + 1));
    }
    std::string sent = hex(recv_pending(kCmd));
    std::string want;
    for (uint32_t seq = 1; seq <= 70; seq++) want += request_hex(seq);
    EXPECT_EQ(sent, want);
}

TEST_F(HallinkInFlight, UnansweredOrCutOffRequestsFailTogether)
{
    struct row {
        const char *what;
        size_t half_answer;  // bytes of the first request's answer the peer sends, then stops
        bool peer_leaves;
        const char *log;  // the one line the failure writes
    };
    const char *unanswered =
        "hallink-cmd: no answer to request seq 1 within 1000 ms; requests fail at once for 5 s";
    const row rows[] = {
        {"no answer within the wait", 0, false, unanswered},
        {"half an answer, then nothing", 10, false, unanswered},
        {"end of stream", 0, true, "hallink-cmd: data-plane channel lost (end of stream)"},
    };
    for (const row &r : rows) {
        start();
        heard.clear();
        if (r.half_answer != 0) send_to(kCmd, ack(1, 0).substr(0, r.half_answer));
        if (r.peer_leaves) shutdown(peer[kCmd], SHUT_WR);
        testing::internal::CaptureStderr();
        int64_t t0 = pal_monotonic_ms();
        in_callback([&] {
            EXPECT_EQ(send_in_flight(), 0);
            EXPECT_EQ(send_in_flight(), 0);
        });
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(heard.size(), 2u) << r.what;
        EXPECT_EQ(heard[0].result, -1) << r.what;
        EXPECT_EQ(heard[1].result, -1) << r.what;
        EXPECT_EQ(hallink_in_flight(), 0u) << r.what;
        EXPECT_EQ(count(log, r.log), 1u) << r.what << ": " << log;
        EXPECT_EQ(hallink_channel_lost(&hallink_cmd), r.peer_leaves) << r.what;
        if (!r.peer_leaves) {
            // Each waited its whole wait, and the channel rests as after an unanswered
            // request: the next one fails at once, nothing is written.
            EXPECT_GE(pal_monotonic_ms() - t0, MSG_SYNC_WAIT_MS);
            EXPECT_EQ(hallink_cmd.backoff.step_ms, HALLINK_BACKOFF_FIRST_MS);
            EXPECT_EQ(hex(recv_pending(kCmd)), request_hex(1) + request_hex(2));
            hallink_cmd.backoff.until_ms = INT64_MAX;
            in_callback([&] { EXPECT_EQ(send_in_flight(), -1); });
            EXPECT_EQ(heard.back().result, -1);
            EXPECT_EQ(recv_pending(kCmd), "");
        }
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

// ---- scheduler-read channels ----

struct hook_call {
    uint32_t type;
    uint32_t seq;
    void *x;
};
std::vector<hook_call> hook_calls;
int record_hook(uint32_t type, uint32_t seq, void *x)
{
    hook_calls.push_back({type, seq, x});
    return 0;
}

TEST_F(Hallink, EventChannelHandlesWholeMessagesAndKeepsAHalfOne)
{
    start();
    hook_calls.clear();
    hal_async_hooks[19] = record_hook;  // type 114
    std::string first = frame(114, HAL_NLM_F_ASYNC, 9, "hello");
    send_to(kEvent, first.substr(0, 10));
    run();
    EXPECT_TRUE(hook_calls.empty());
    send_to(kEvent, first.substr(10) + frame(617, 0, 10, "short") + frame(114, 0, 11));
    run();
    ASSERT_EQ(hook_calls.size(), 2u);
    EXPECT_EQ(hook_calls[0].seq, 9u);
    EXPECT_NE(hook_calls[0].x, nullptr);  // flagged asynchronous: the body
    EXPECT_EQ(hook_calls[1].seq, 11u);
    EXPECT_EQ(hook_calls[1].x, nullptr);
    EXPECT_GE(hallink_listen.client->fd, 0);
}

TEST_F(Hallink, AsynchronousChannelFailuresCloseItForGood)
{
    struct row {
        const char *what;
        int channel;
        std::string bytes;  // empty: end of stream
    };
    const row rows[] = {
        {"event channel end of stream", kEvent, ""},
        {"asynchronous-command channel end of stream", kAsyncCmd, ""},
        {"length above the buffer", kEvent, frame(114, 0, 1, "", 16385)},
        {"length below the header", kAsyncCmd, frame(114, 0, 1, "", 4)},
    };
    for (const row &r : rows) {
        start();
        if (r.bytes.empty())
            shutdown(peer[r.channel], SHUT_WR);
        else
            send_to(r.channel, r.bytes);
        run();
        hallink *link = r.channel == kEvent ? &hallink_listen : &hallink_async_cmd;
        EXPECT_EQ(link->client->fd, -1) << r.what;
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

}  // namespace
