// Asynchronous data-plane commands kept until the data-plane process acknowledges their
// sequence number; after 300 seconds without acknowledgement the failure goes to the hook of
// the command's type and the copy is dropped (nothing is sent again).
#pragma once

#include <cstddef>
#include <cstdint>

struct avl_tree;
struct thread;

constexpr int32_t HAL_ASYNC_BUFFER_TIMEOUT = 300;  // seconds

struct hal_async_buffer {
    uint8_t *copy;    // the whole command as sent (owned)
    uint16_t length;  // bytes of the copy
    uint32_t seq;     // sequence of its (first) header
    thread *timer;    // the expiry event, NULL when none is armed
};

// The waiting commands, ordered by hal_async_buffer_seq_cmp.
extern avl_tree *hal_async_buffer_tree;

// Signed 32-bit comparison of the sequences; -1 when either record is NULL.
int hal_async_buffer_seq_cmp(void *a, void *b);
// Creates the tree (once). 0, or -1 when it cannot be made.
int hal_async_buffer_init();
// Drops every waiting command (copy, timer, record) and frees the tree.
void hal_async_buffer_finish();
// The waiting command with that sequence, or NULL.
hal_async_buffer *hal_async_buffer_lookup(uint32_t seq);

// Sends the whole message (length bytes, zero-padded to a multiple of 4) on the asynchronous-
// command channel, at once or queued whole behind earlier ones (hallink_send), and keeps a copy
// under the sequence of its first header with a 300-second expiry. 0, or -1 when the channel is
// closed, fails or its queue is full (nothing is kept then).
int hal_buffer_async_message(const uint8_t *msg, size_t length);
// Releases the waiting command with that sequence (copy, timer, record). 0, or -1 when none.
int hal_release_bulk_buffer(uint32_t seq);
// The 300-second expiry of one waiting command: reports each of its messages (a bulk holds
// several, up to its done message) to its type's hook, then releases it.
int hal_buffering_timer_thread(thread *t);
// Reports one unacknowledged command (len bytes: header and body) to the hook of its type's
// slot, as a failure in the form that hook expects. Nothing when no hook is installed.
void hal_post_timeout_notification(const uint8_t *msg, size_t len);
