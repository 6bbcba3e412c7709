// The bulk buffer of the asynchronous-command channel: bridge add and delete messages collected
// for at most one second and posted as one multi-part command ended by a done message.
#pragma once

#include <cstdint>

struct thread;

constexpr uint32_t HAL_BULK_BUF_SIZE = 16384;
constexpr uint32_t HAL_BULK_ENTRY_LEN = 36;  // a 33-byte bridge message and 3 zero bytes
constexpr uint32_t HAL_BRIDGE_MSG_LEN = 33;
constexpr uint32_t HAL_BRIDGE_NAME_LEN = 17;
constexpr int32_t HAL_BULK_FLUSH_INTERVAL = 1;  // seconds

struct hal_bulk_buffer {
    uint8_t data[HAL_BULK_BUF_SIZE];
    uint16_t used;  // bytes used
};

extern hal_bulk_buffer hal_bulk;
extern thread *hal_bulk_timer;  // the pending flush, NULL when none
extern bool hal_bulking_on;     // off until the daemon's main loop starts

// Clears the buffer and switches bulking on (just before the main loop).
void hal_bulk_buffer_start();
// Cancels the flush timer, clears the buffer and switches bulking off.
void hal_bulk_buffer_finish();

// Encodes a bridge message (type 212 add or 213 delete) into buf (33 bytes).
void hal_bridge_msg_encode(uint8_t *buf, const char *name, uint16_t type, uint16_t flags,
                           uint32_t seq);
// Adds a bridge message with the next asynchronous-command sequence to the bulk (posting a full
// buffer first; when that full buffer has to be kept, this message is refused with -1); with
// bulking off it is posted at once, alone. Returns 0, or the posting result.
int hal_bulk_bridge_msg_add(const char *name, uint16_t type);
// Posts the collected messages (with a done message while bulking) as one buffered asynchronous
// command and clears the buffer. 0, or -1 when it could not be sent: while bulking on a channel
// that is up (its queue full) the messages are kept and posted again a second later; on a
// closed channel they are dropped.
int hal_send_bulked_message();
// The one-second flush timer.
int hal_bulking_timer_thread(thread *t);
