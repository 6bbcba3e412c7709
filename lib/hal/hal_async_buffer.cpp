// The tree of asynchronous commands waiting for their acknowledgement, and their expiry.
#include "lib/hal/hal_async_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/ds/avl_pool.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"

// Tracks asynchronous commands from sending until they are either acknowledged or expired. A
// command is sent first, then copied into a record that sits in one tree under its sequence number
// and carries its own timer. An acknowledgement releases the record by sequence; expiry reports
// the failure from the saved copy and then goes through the same release. The tree is created on
// first use, and each record owns its copy and its timer, which are given up together.
avl_tree *hal_async_buffer_tree = nullptr;

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines
constexpr mfh_memory_type MTYPE_HAL_ASYNC_BUFFER = 0;

void arm_timer(hal_async_buffer *b)
{
    // Without a link owner there is no scheduler to use, so the record waits with a NULL timer
    // until the same sequence is sent again.
    if (hallink_owner == nullptr) return;
    b->timer =
        thread_add_timer(hallink_owner, hal_buffering_timer_thread, b, HAL_ASYNC_BUFFER_TIMEOUT);
}

void buffer_free(void *data)
{
    auto *b = static_cast<hal_async_buffer *>(data);
    // A pending timer holds a pointer to this record, so it must be cancelled before the record is
    // freed.
    if (b->timer != nullptr) thread_cancel(b->timer);
    free(b->copy);
    free(b);
}

}  // namespace

int hal_async_buffer_seq_cmp(void *a, void *b)
{
    if (a == nullptr || b == nullptr) return -1;
    // The signed view sets the tree order: 0xFFFFFFFF compares as -1 and sorts before 0. Equality
    // is unaffected, so lookups still match the exact sequence.
    auto sa = static_cast<int32_t>(static_cast<hal_async_buffer *>(a)->seq);
    auto sb = static_cast<int32_t>(static_cast<hal_async_buffer *>(b)->seq);
    return sa > sb ? 1 : (sa < sb ? -1 : 0);
}

int hal_async_buffer_init()
{
    if (hal_async_buffer_tree != nullptr) return 0;
    return avl_create(&hal_async_buffer_tree, hal_async_buffer_seq_cmp) ? 0 : -1;
}

void hal_async_buffer_finish()
{
    avl_destroy(&hal_async_buffer_tree, buffer_free);
}

hal_async_buffer *hal_async_buffer_lookup(uint32_t seq)
{
    // The comparison reads only seq, so a zeroed record on the stack is enough as a search key.
    hal_async_buffer key{};
    key.seq = seq;
    avl_node *n = avl_lookup(hal_async_buffer_tree, &key);
    return n ? static_cast<hal_async_buffer *>(n->data) : nullptr;
}

int hal_buffer_async_message(const uint8_t *msg, size_t length)
{
    // The upper limit matters because the record keeps the length in 16 bits; 65535 bytes is the
    // largest command accepted.
    if (msg == nullptr || length < HAL_NLMSG_HDRLEN || length > UINT16_MAX) return -1;
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "hal_async_talk: %s type %u, seq=%u, len=%d",
                  hallink_async_cmd.name, hal_msg_type(msg), hal_msg_seq(msg),
                  static_cast<int>(length));
    // Sent now or queued whole behind earlier commands; refused when the queue is full.
    if (hallink_send(&hallink_async_cmd, msg, length) != 0) {
        if constexpr (kHallinkDebug)
            zlog_info(hallink_owner, "hal_async_talk send() error: %s", strerror(errno));
        return -1;
    }

    // From here on the command has already been handed to the channel, so a failure to track it
    // still returns 0. Such a command simply gets no timeout report.
    if (hal_async_buffer_init() < 0) return 0;
    uint32_t seq = hal_msg_seq(msg);
    hal_async_buffer *b = hal_async_buffer_lookup(seq);
    if (b != nullptr) {  // that sequence is still waiting
        // The copy already held is kept and the new message is not stored. A running timer is not
        // restarted, so expiry still counts from when it was armed.
        if (b->timer == nullptr) arm_timer(b);
        return 0;
    }
    b = static_cast<hal_async_buffer *>(mfh_calloc(sizeof *b));
    b->copy = static_cast<uint8_t *>(mfh_malloc(MTYPE_HAL_ASYNC_BUFFER, length));
    memcpy(b->copy, msg, length);
    b->length = static_cast<uint16_t>(length);
    b->seq = seq;
    arm_timer(b);
    if (avl_insert(hal_async_buffer_tree, b) < 0) {
        // Also cancels the timer just armed, which would otherwise fire on a freed record.
        buffer_free(b);
        return 0;
    }
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "%s: Buffer the async Mesasge until Ack comes back \n", __func__);
    return 0;
}

int hal_release_bulk_buffer(uint32_t seq)
{
    hal_async_buffer key{};
    key.seq = seq;
    avl_node *n = avl_lookup(hal_async_buffer_tree, &key);
    if (n == nullptr) return -1;
    auto *b = static_cast<hal_async_buffer *>(n->data);
    // The node leaves the tree before its record is freed, so the tree never points at released
    // memory.
    avl_delete_node(hal_async_buffer_tree, n);
    buffer_free(b);
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner,
                  "Async Message corelation is successful,                    Deallocating the "
                  "Buffer \n");
    return 0;
}

int hal_buffering_timer_thread(thread *t)
{
    auto *b = static_cast<hal_async_buffer *>(t->arg);
    // This event is the one now running; clearing the pointer keeps the release at the end from
    // cancelling it.
    b->timer = nullptr;
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner,
                  "%s: Buffering Timer Expired,send Timeout Notification                    to "
                  "clients \n",
                  __func__);
    uint32_t seq = b->seq;
    // The flags of the first header decide for the whole copy whether it is walked as a bulk.
    if (hal_msg_flags(b->copy) & HAL_NLM_F_MULTI) {
        // A bulk: every message up to its done message.
        // Step by padded lengths, checking each header fits what is left of the copy before
        // reading it: the last message's pad need not be in the copy.
        size_t pos = 0;
        while (pos + HAL_NLMSG_HDRLEN <= b->length) {
            const uint8_t *m = b->copy + pos;
            uint32_t len = hal_msg_length(m);
            // The loop condition keeps pos below b->length, so the subtraction cannot wrap. With
            // 100 bytes held and pos at 80, a message claiming 24 bytes exceeds the 20 left and
            // ends the walk unreported; messages before it have already been reported.
            if (hal_msg_type(m) == HAL_NLMSG_DONE || len < HAL_NLMSG_HDRLEN ||
                len > b->length - pos)
                break;
            hal_post_timeout_notification(m, len);
            pos += hal_msg_space(len);
        }
    } else {
        hal_post_timeout_notification(b->copy, b->length);
    }
    // Runs last because the notifications read from b->copy, which this call frees together with
    // b.
    return hal_release_bulk_buffer(seq);
}
