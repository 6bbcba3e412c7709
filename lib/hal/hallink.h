// The data-plane link: three stream channels to the data-plane process (events, synchronous
// commands, asynchronous commands), their registration, synchronous requests and requests in
// flight together within a callback, the readers and the send queue that keeps a slow peer from
// stalling the daemon.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/hal/hal_msg.h"
#include "lib/msg/msg_backoff.h"
#include "lib/msg/msg_frame.h"  // MSG_SYNC_WAIT_MS: a request waits that long, writing included

struct lib_globals;
struct msg_client;
struct msg_server_entry;
struct interface;
struct hal_msg_if;
struct thread;
struct hallink_txq;

// Bytes a channel may hold for a peer that is not reading; a command beyond them fails.
constexpr size_t HALLINK_TX_QUEUE_MAX = 1u << 20;

// One channel of the link.
struct hallink {
    msg_client *client;
    // Command channel: the daemon-wide request sequence (the first request carries 1).
    // Asynchronous-command channel: its own 31-bit sequence. Event channel: unused.
    uint32_t seq;
    const char *name;
    const char *path;
    hallink_channel channel;
    hallink_txq *txq;  // bytes the socket could not take yet (owned), NULL when none
    thread *t_write;   // the write event that drains txq
    bool lost;         // a connection was closed after a failure (logged once)
    // Command channel: after a request went unanswered, requests fail at once (nothing is sent)
    // until the rest has passed or any message arrives on the channel.
    msg_backoff backoff;
};

// The first rest after an unanswered request; each further one doubles it, up to a minute.
constexpr uint32_t HALLINK_BACKOFF_FIRST_MS = 5000;

// Receive buffer of a channel (the client's buffer word): a half message waits here between
// reads, so framing holds across calls.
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

// Creates the channel's client with the given read mode (the command channel is watched between
// requests when the mode has read events), its callbacks, and connects once. Returns the
// descriptor, or -1 (no connection, refused registration, or not one of the three objects).
int hallink_client_open(lib_globals *g, hallink *link, uint32_t mode);
// Connect callback: the socket made non-blocking, reading armed, then the 4-byte registration.
// 0; RESULT_ERROR when it cannot be written, and the channel is then closed and logged.
int hallink_on_connect(msg_client *c, msg_server_entry *e, int fd);

// Whether the channel is connected, and whether a connection of it was lost (peer gone, stream
// failure, a request written only in part); a lost channel stays closed.
bool hallink_channel_up(const hallink *link);
bool hallink_channel_lost(const hallink *link);
// Bytes waiting in the channel's send queue.
size_t hallink_tx_queued(const hallink *link);
// Sends one message (length bytes, zero-padded to a multiple of 4) in one piece, once the
// requests in flight are answered (hallink_settle): what the socket cannot take now is queued
// whole behind earlier bytes and written when the socket is writable, so no other message ever
// starts inside it. 0; -1 when the channel is closed or fails (it is
// then closed for good); HALLINK_SEND_FULL when the queue cannot hold it (logged, nothing sent,
// nothing queued is dropped).
constexpr int HALLINK_SEND_FULL = -2;
int hallink_send(hallink *link, const uint8_t *msg, size_t length);

// Next sequence of the command channel (32 bits) and of the asynchronous-command channel
// (1 .. 2^31 - 1, wrapping to 1).
uint32_t hallink_cmd_seq_next();
uint32_t hallink_async_seq_next();

// Synchronous request on the command channel. msg holds an encoded message whose header length
// says how long it is; size is the buffer's size, which must cover the padded length (the pad
// bytes are zeroed here). HAL_NLM_F_ACK is set in its flags. Waits at most MSG_SYNC_WAIT_MS
// in all for the acknowledgement or done message with the request's sequence; replies with that
// sequence go to cb (hallink_reply_result when NULL), messages with other sequences (answers
// that came after their request gave up) are skipped. Returns the acknowledgement's error, 0
// after a done message, or -1 (channel closed, truncated acknowledgement, time-out, or the
// channel's back-off still resting, when nothing is sent). A time-out leaves the channel open
// and starts or doubles its back-off; a stream failure closes the channel for good. The
// requests in flight are answered first.
int hallink_talk(uint8_t *msg, size_t size, hal_filter_fn cb, void *arg);

// Requests in flight. Inside a callback of the scheduler, requests whose replies nobody reads
// go out back to back on the command channel (collected and written together when their
// answers are to be read), at most HALLINK_IN_FLIGHT_MAX unanswered at a time (a few kilobytes:
// the sockets' buffers hold them and their answers); their answers are matched by sequence and
// read at the end of the callback (the scheduler's end hook, which hallink_start fills), or at
// once whenever anything else is to go to the data-plane process (a request that waits for its
// reply, a message on another channel, a snooping frame), so that the data-plane process
// receives the same bytes in the same order on all its channels as when each request waited
// for its answer.
constexpr size_t HALLINK_IN_FLIGHT_MAX = 64;
// Hears a request's result, as hallink_talk would have returned it.
using hallink_done_fn = void (*)(int result, void *arg);
// A request as hallink_talk sends it, without a reply callback; done (may be NULL) is called
// exactly once with its result. Inside a callback: in flight (with HALLINK_IN_FLIGHT_MAX in
// flight already, the older half is answered first); 0, or -1 when it could not be sent (done
// has heard it). Outside a callback (nothing would read the answer later) it is hallink_talk:
// done is called before it returns, and its result is returned.
int hallink_talk_pipelined(uint8_t *msg, size_t size, hallink_done_fn done, void *arg);
// Reads the answers of every request in flight and tells each its result, in the order they
// arrive (the sending order for a peer that answers in turn). Each waits at most
// MSG_SYNC_WAIT_MS from its sending; the first that passes its wait starts or doubles the
// channel's back-off as an unanswered hallink_talk does, and every request still in flight fails
// with it (-1; their late answers are skipped). A closed channel fails them all.
void hallink_settle();
// Requests in flight now.
size_t hallink_in_flight();
// Default reply callback: the s32 that follows the header (-1 when the body is shorter).
int hallink_reply_result(const hal_msg *msg, void *arg);

// Reader of one channel: reads messages until a done message (0) or an acknowledgement (its
// error; -1 when shorter than 36 bytes) arrives, handing the others to filter. A length below 16
// or above 16,384, end of stream, a read error or no answer within MSG_SYNC_WAIT_MS closes
// the channel and gives -1.
int hal_parse_info(hallink *link, hal_filter_fn filter, void *arg);
// Read callback of the event and asynchronous-command channels: one read of what has arrived,
// then every whole message is handled (released when it acknowledges a buffered command, passed
// to hal_async_dispatch otherwise); a half message waits for the next call. 0, or -1 on a stream
// failure (the channel is then closed for good).
int hallink_async_read(msg_client *c, msg_server_entry *e, int fd);
// Read callback of the command channel between requests: answers that came too late are read
// and skipped (any message ends the channel's back-off), end of stream closes the channel. 0,
// or -1 as hallink_async_read.
int hallink_cmd_read(msg_client *c, msg_server_entry *e, int fd);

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
