// The data-plane link: three stream channels to the data-plane process (events, synchronous
// commands, asynchronous commands), their registration, synchronous requests and the readers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/hal/hal_msg.h"

struct lib_globals;
struct msg_client;
struct msg_server_entry;
struct interface;
struct hal_msg_if;

// One channel of the link.
struct hallink {
    msg_client *client;
    // Command channel: the daemon-wide request sequence (the first request carries 1).
    // Asynchronous-command channel: its own 31-bit sequence. Event channel: unused.
    uint32_t seq;
    const char *name;
    const char *path;
    hallink_channel channel;
};

// Receive buffer of a scheduler-read channel (the client's buffer word): at most one half
// message waits here between reads.
struct hallink_rx {
    uint32_t have;
    uint8_t data[HAL_RECV_BUF_SIZE];
};

extern hallink hallink_listen;     // event channel, "/tmp/.dpl_async"
extern hallink hallink_cmd;        // command channel, "/tmp/.dpl_cmd"
extern hallink hallink_async_cmd;  // asynchronous-command channel, "/tmp/.dpl_async_cmd"
// The library globals that own the link (timers and interface lookups go through it).
extern lib_globals *hallink_owner;

// Reply callback of a request, and the filter of a reader: called for every message that is not
// an acknowledgement or a done message. x is the message's body when it is flagged
// HAL_NLM_F_MULTI or HAL_NLM_F_ASYNC, else the caller's argument. The result is ignored.
using hal_filter_fn = int (*)(const hal_msg *msg, void *x);

// Start-up of the link: records g as the owner, opens the event, command and asynchronous-
// command channels in this order (read modes 0, 1, 2), clears the notification hooks and creates
// the tree of buffered asynchronous commands. Channels that cannot connect stay closed.
int hallink_start(lib_globals *g);
// Closes and frees the three channels, drops the waiting asynchronous commands and the bulk
// buffer's timer, forgets the owner.
void hallink_finish();

// Creates the channel's client with the given read mode, its callbacks, and connects once.
// Returns the connect result (descriptor, or -1); -1 for an object that is not one of the three.
int hallink_client_open(lib_globals *g, hallink *link, uint32_t mode);
// Connect callback: blocking command channel, non-blocking scheduler-read channels with their
// reading armed, then the 4-byte registration. 0, or RESULT_ERROR when it cannot be written.
int hallink_on_connect(msg_client *c, msg_server_entry *e, int fd);

// Next sequence of the command channel (32 bits) and of the asynchronous-command channel
// (1 .. 2^31 - 1, wrapping to 1).
uint32_t hallink_cmd_seq_next();
uint32_t hallink_async_seq_next();

// Synchronous request on the command channel. msg holds an encoded message whose header length
// says how long it is; size is the buffer's size, which must cover the padded length (the pad
// bytes are zeroed here). HAL_NLM_F_ACK is set in its flags. Blocks until the acknowledgement
// or done message with the request's sequence arrives; replies with that sequence go to cb
// (hallink_reply_result when NULL), messages with other sequences are skipped. Returns the
// acknowledgement's error, 0 after a done message, or -1 (channel closed, short write, stream
// failure, truncated acknowledgement).
int hallink_talk(uint8_t *msg, size_t size, hal_filter_fn cb, void *arg);
// Default reply callback: the s32 that follows the header (-1 when the body is shorter).
int hallink_reply_result(const hal_msg *msg, void *arg);

// Blocking reader of one channel: reads messages until a done message (0) or an acknowledgement
// (its error; -1 when shorter than 36 bytes) arrives, handing the others to filter. A length
// below 16 or above 16,384, end of stream or a read error resets the channel and gives -1.
int hal_parse_info(hallink *link, hal_filter_fn filter, void *arg);
// Read callback of the event and asynchronous-command channels: one read of what has arrived,
// then every whole message is handled (released when it acknowledges a buffered command, passed
// to hal_async_dispatch otherwise); a half message waits for the next call. 0, or -1 on a stream
// failure (the client is then reset and stays closed).
int hallink_async_read(msg_client *c, msg_server_entry *e, int fd);

// Interface information request (type 620). The talk result when below 1, else 0.
int hal_if_get_by_name(const char *name);
// Reply callback of hal_if_get_by_name: decodes the interface body; 601 is ignored, 602 goes to
// hal_if_update_notify; any other type gives -1. The second argument is not used.
int hallink_if_info_reply(const hal_msg *msg, void *unused);
// The interface-update hook (none is installed in this system) for the record's interface.
using hal_if_update_hook_fn = int (*)(interface *ifp, int flag);
extern hal_if_update_hook_fn hal_if_update_hook;
int hal_if_update_notify(const hal_msg_if *rec);
// Remote syslog host (type 484): address in network byte order, port, add 1 or remove 0.
int hal_syslog_host_update(uint32_t addr, uint16_t port, uint8_t add);
