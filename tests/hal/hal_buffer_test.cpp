// Buffered asynchronous commands and bulk messages against the in-test peer: release by
// acknowledgement, 300-second expiry on the test's clock, sequence wrap, bulk layout and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/ds/avl.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_bulk.h"
#include "tests/support/hal_fixture.h"

namespace {

using namespace hal_test;

// These tests drive the buffered asynchronous path from both ends. Commands go in through
// hal_buffer_async_message or the bridge bulk calls, and the in-test peer reads the raw bytes and
// answers with acknowledgements. A sent command stays in hal_async_buffer_tree until an
// acknowledgement or the expiry removes it, and the expiry reports through a hook that fills the
// shared notes vector. Nothing moves by itself: advance shifts the test's clock and run lets the
// loop act on timers and sockets, so each check depends on the order of those calls.
constexpr int kAsyncCmd = HALLINK_CHANNEL_ASYNC_CMD;
// Together with HAL_NLM_F_DEFAULT this gives the flags 0409 seen on the wire. Commands carry these
// bits, and so does the acknowledgement that releases them.
constexpr uint16_t kAsyncAck = HAL_NLM_F_REQUEST | HAL_NLM_F_ASYNC;

using HalBuffer = HalPeer;

// Counts kept buffers, not messages, so a whole bulk counts once. The tree pointer may be null,
// which reads as nothing waiting.
uint32_t waiting()
{
    return hal_async_buffer_tree ? hal_async_buffer_tree->count : 0;
}

TEST_F(HalBuffer, AcknowledgementReleasesOnlyItsCommand)
{
    start();
    hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD);  // bulking off: sent at once, alone
    hal_bulk_bridge_msg_add("br1", DPL_MSG_BRIDGE_DELETE);
    // Length 0x21 is 33: a 16-byte header and a 17-byte body. Three pad bytes follow each message,
    // so the second starts at byte 36 although the length field does not count the padding.
    EXPECT_EQ(hex(recv_pending(kAsyncCmd)),
              norm("00000021 00d4 0409 00000001 00000000 627230" + std::string(28, '0') +
                   "000000"
                   "00000021 00d5 0409 00000002 00000000 627231" +
                   std::string(28, '0') + "000000"));
    EXPECT_EQ(waiting(), 2u);
    send_to(kAsyncCmd, ack(2, 0, 0) + ack(9, 0, kAsyncAck));  // unflagged; unknown sequence
    run();
    EXPECT_EQ(waiting(), 2u);
    send_to(kAsyncCmd, ack(2, 0, kAsyncAck));
    run();
    EXPECT_EQ(waiting(), 1u);
    EXPECT_NE(hal_async_buffer_lookup(1), nullptr);
}

struct notification {
    uint32_t seq;
    std::string body28;
    int32_t status;
};
std::vector<notification> notes;
// The hook is handed 28 body bytes with the status right behind them at offset 28. The bytes are
// copied out because x is not kept after the call; memcpy also avoids relying on its alignment.
int note_hook(uint32_t, uint32_t seq, void *x)
{
    auto *p = static_cast<const char *>(x);
    int32_t status;
    memcpy(&status, p + 28, 4);
    notes.push_back({seq, std::string(p, 28), status});
    return 0;
}

// A type-114 command of 40 bytes with the next asynchronous sequence.
std::string command_114(uint16_t flags = HAL_NLM_F_DEFAULT | kAsyncAck)
{
    return frame(114, flags, hallink_async_seq_next(), std::string(24, 'b'));
}

TEST_F(HalBuffer, AcknowledgementWithinThreeHundredSeconds)
{
    // One second decides who removes the command. At 299 the acknowledgement does and the hook
    // stays silent; at 300 the expiry does, with status -1, and the late acknowledgement adds no
    // second note.
    for (long wait : {299L, 300L}) {
        start();
        notes.clear();
        hal_async_hooks[19] = note_hook;
        std::string cmd = command_114();
        ASSERT_EQ(
            hal_buffer_async_message(reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size()), 0);
        EXPECT_EQ(recv_pending(kAsyncCmd), cmd);
        advance(wait);
        send_to(kAsyncCmd, ack(1, 0, kAsyncAck));
        run();
        EXPECT_EQ(waiting(), 0u) << wait;
        if (wait == 299) {
            EXPECT_TRUE(notes.empty());
        } else {  // the expiry runs before the late acknowledgement is read
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].seq, 1u);
            EXPECT_EQ(notes[0].body28, std::string(24, 'b') + std::string(4, '\0'));
            EXPECT_EQ(notes[0].status, -1);
        }
        // Each pass expects sequence 1 again, so the link is taken down and the peer's descriptors
        // are closed before the next start.
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

TEST_F(HalBuffer, ExpiredBulkReportsEachMessage)
{
    start();
    notes.clear();
    hal_async_hooks[19] = note_hook;
    uint16_t multi = HAL_NLM_F_DEFAULT | kAsyncAck | HAL_NLM_F_MULTI;
    // The two commands take sequences 1 and 2 and the done message is given 3. All three are
    // buffered as one block, yet expiry reports the two commands separately and gives no note for
    // the done message.
    std::string bulk = command_114(multi);
    bulk += command_114(multi);
    bulk += frame(HAL_NLMSG_DONE, HAL_NLM_F_DEFAULT | kAsyncAck, 3);
    hal_buffer_async_message(reinterpret_cast<const uint8_t *>(bulk.data()), bulk.size());
    advance(300);
    run();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].seq, 1u);
    EXPECT_EQ(notes[1].seq, 2u);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(HalBuffer, ExpiredBulkWalkStaysInsideItsCopy)
{
    // The copy ends without a done message; its last message is unpadded in the copy, or claims
    // more bytes than the copy has left.
    struct row {
        const char *what;
        uint32_t last_length;
        size_t notes;
    };
    // The copy is 40 + 41 = 81 bytes. In the first row the last message is complete, but rounding
    // its 41 bytes up to 44 would step 3 bytes past the end. In the second it claims 60 with 41
    // left, so only the first message is reported.
    for (row r : {row{"pad beyond the copy", 0, 2}, row{"length beyond the copy", 60, 1}}) {
        start();
        notes.clear();
        hal_async_hooks[19] = note_hook;
        uint16_t multi = HAL_NLM_F_DEFAULT | kAsyncAck | HAL_NLM_F_MULTI;
        std::string bulk = command_114(multi);
        bulk += frame(114, multi, hallink_async_seq_next(), std::string(25, 'c'), r.last_length)
                    .substr(0, 41);
        ASSERT_EQ(
            hal_buffer_async_message(reinterpret_cast<const uint8_t *>(bulk.data()), bulk.size()),
            0);
        advance(300);
        run();
        EXPECT_EQ(notes.size(), r.notes) << r.what;
        EXPECT_EQ(waiting(), 0u) << r.what;
        hallink_finish();
        for (int &fd : peer) close(fd), fd = -1;
    }
}

// A command of length bytes (not a multiple of 4) whose body bytes tell its sequence.
std::string numbered_command(uint32_t seq, size_t length)
{
    return frame(999, HAL_NLM_F_DEFAULT | kAsyncAck, seq,
                 std::string(length - 16, static_cast<char>('a' + seq % 26)));
}

TEST_F(HalBuffer, PeerThatStopsReadingGetsEveryCommandWholeAndInOrderLater)
{
    start();
    hal_bulk_buffer_start();
    std::string expected;
    uint32_t seq = 0;
    // The peer reads nothing: the socket fills, then the queue up to its bound.
    testing::internal::CaptureStderr();
    // The 4001-byte commands occupy 4004 bytes each and stop with a gap smaller than that. The
    // 17-byte ones, 20 bytes each, then fill the gap, so the final refusal leaves fewer than 20
    // bytes free.
    for (size_t length : {4001, 17}) {  // large commands, then small ones into the last room
        for (;;) {
            std::string cmd = numbered_command(++seq, length).substr(0, length);
            size_t space = hal_msg_space(static_cast<uint32_t>(length));
            size_t before = hallink_tx_queued(&hallink_async_cmd);
            uint32_t kept = waiting();
            int r =
                hal_buffer_async_message(reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size());
            if (r != 0) {
                EXPECT_EQ(r, -1);
                // A refusal is right only when the padded command would pass the bound. It must
                // leave both the queue and the tree as they were, or the peer would later see a
                // partial command or an expiry for one never sent.
                EXPECT_GT(before + space, HALLINK_TX_QUEUE_MAX);
                EXPECT_EQ(hallink_tx_queued(&hallink_async_cmd), before);  // nothing dropped
                EXPECT_EQ(waiting(), kept);                                // nor kept
                break;
            }
            // The command is passed without its padding, but the peer must receive it padded with
            // zeros to keep the stream in step.
            expected += cmd + std::string(space - length, '\0');
            ASSERT_LT(seq, 2000u);
        }
    }
    EXPECT_GT(hallink_tx_queued(&hallink_async_cmd), HALLINK_TX_QUEUE_MAX - 20);
    // A bulk that cannot be taken now is kept, not dropped.
    hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD);
    // Noted now so that the bulk delivered later can be recognised as this same message, not one
    // numbered again.
    uint32_t bridge_seq = hallink_async_cmd.seq;
    EXPECT_EQ(hal_send_bulked_message(), -1);
    EXPECT_EQ(hal_bulk.used, HAL_BULK_ENTRY_LEN);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("hallink-async-cmd: "), std::string::npos) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_TRUE(hallink_channel_up(&hallink_async_cmd));

    // The peer reads again: the queue drains through write events, in order, and the kept bulk
    // goes out a second later.
    std::string got;
    // Reading makes room in the socket and run lets the write event refill it, so the two must
    // alternate. The pass limit ends the loop if the queue stops draining.
    for (int i = 0; i < 10000 && got.size() < expected.size(); i++) {
        got += recv_pending(kAsyncCmd);
        run();
    }
    // One more read picks up surplus bytes, so a command sent twice shows as a size mismatch.
    got += recv_pending(kAsyncCmd);
    EXPECT_EQ(hallink_tx_queued(&hallink_async_cmd), 0u);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    advance(1);
    run();
    std::string bulk = recv_pending(kAsyncCmd);
    ASSERT_EQ(bulk.size(), HAL_BULK_ENTRY_LEN + 16);
    EXPECT_EQ(hex(bulk.substr(0, 8)), norm("00000021 00d4 040b"));
    EXPECT_EQ(hal_msg_seq(reinterpret_cast<const uint8_t *>(bulk.data())), bridge_seq);
    EXPECT_EQ(hal_msg_type(reinterpret_cast<const uint8_t *>(bulk.data()) + HAL_BULK_ENTRY_LEN),
              HAL_NLMSG_DONE);
}

// Messages in a bulk carry flags 040b, the 0409 of a single command plus the multi bit. The
// closing done message has no body, takes its own sequence 3 and goes without the multi bit.
TEST_F(HalBuffer, BulkOfOneSecondEndedByDone)
{
    start();
    hal_bulk_buffer_start();
    hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD);
    hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_DELETE);
    run();
    EXPECT_EQ(recv_pending(kAsyncCmd), "");
    advance(1);
    run();
    std::string name = "627230" + std::string(28, '0') + "000000";
    EXPECT_EQ(hex(recv_pending(kAsyncCmd)), norm("00000021 00d4 040b 00000001 00000000" + name +
                                                 "00000021 00d5 040b 00000002 00000000" + name +
                                                 "00000010 0004 0409 00000003 00000000"));
    EXPECT_NE(hal_async_buffer_lookup(1), nullptr);  // kept under its first sequence
    // This acknowledgement has the multi flag and not the asynchronous one, and naming the first
    // sequence releases the whole bulk.
    send_to(kAsyncCmd, ack(1, 0, HAL_NLM_F_REQUEST | HAL_NLM_F_MULTI));
    run();
    EXPECT_EQ(waiting(), 0u);
}

// 454 entries of 36 bytes make 16344, and the done message brings the block to 16360. The clock
// has not moved when it arrives, so the full buffer is what posts it, not the one-second timer.
TEST_F(HalBuffer, FullBulkIsPostedBeforeThe455thMessage)
{
    start();
    hal_bulk_buffer_start();
    for (int i = 0; i < 455; i++) hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD);
    std::string posted = recv_exact(kAsyncCmd, 454 * HAL_BULK_ENTRY_LEN + 16);
    ASSERT_EQ(posted.size(), 454 * HAL_BULK_ENTRY_LEN + 16);
    EXPECT_EQ(hex(posted.substr(454 * HAL_BULK_ENTRY_LEN)),
              // The 455th message took sequence 455 before the full buffer was posted.
              norm("00000010 0004 0409 000001c8 00000000"));
    EXPECT_EQ(recv_pending(kAsyncCmd), "");
    EXPECT_EQ(hal_bulk.used, HAL_BULK_ENTRY_LEN);
    advance(1);
    run();
    std::string rest = recv_pending(kAsyncCmd);
    ASSERT_EQ(rest.size(), HAL_BULK_ENTRY_LEN + 16);
    // 0x1c7 is 455, behind the 456 of the done message already sent, so sequences on the wire do
    // not strictly rise across two bulks.
    EXPECT_EQ(hex(rest.substr(0, 16)), norm("00000021 00d4 040b 000001c7 00000000"));
}

// After 0x7FFFFFFF the next sequence is 1: zero is skipped and the top bit stays clear.
TEST_F(HalBuffer, AsynchronousSequenceWrapsToOne)
{
    start();
    hallink_async_cmd.seq = 0x7FFFFFFE;
    EXPECT_EQ(hallink_async_seq_next(), 0x7FFFFFFFu);
    hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD);
    EXPECT_EQ(hex(recv_pending(kAsyncCmd).substr(0, 16)),
              norm("00000021 00d4 0409 00000001 00000000"));
}

// The listener goes away before start, so the channel never connects. Both ways of sending must
// then fail and leave nothing in the tree that could expire later.
TEST_F(HalBuffer, CommandOnAClosedChannelIsNotKept)
{
    close(listen_fd[kAsyncCmd]);
    listen_fd[kAsyncCmd] = -1;
    start();
    std::string cmd = command_114();
    EXPECT_EQ(hal_buffer_async_message(reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size()),
              -1);
    EXPECT_EQ(hal_bulk_bridge_msg_add("br0", DPL_MSG_BRIDGE_ADD), -1);
    EXPECT_EQ(waiting(), 0u);
}

}  // namespace
