// The interface-daemon client: one stream connection to "/tmp/.ifmdserv", the decoder and
// handler slots of every message type, sending, the receive path, the two synchronous requests
// with the queue of messages replayed after them, and the reconnect timer.
#pragma once

#include <cstdint>

#include "lib/base/wire.h"
#include "lib/ifmd/ifmd_codec_service.h"
#include "lib/ifmd/ifmd_msg.h"
#include "lib/msg/msg_backoff.h"

struct lib_globals;
struct list;
struct msg_client;
struct msg_server_entry;
struct thread;
struct vr;

inline constexpr const char *IFMD_SERVER_PATH = "/tmp/.ifmdserv";
inline constexpr uint32_t IFMD_RECONNECT_INTERVAL = 5;  // seconds
inline constexpr uint8_t IFMD_SERVER_STATUS_SHUTDOWN = 0x01;
inline constexpr uint16_t IFMD_DEVICE_NAME_SIZE = 64;

struct ifmd_client {
    lib_globals *owner;
    uint16_t version;      // 1; copied into the Service Request
    uint32_t protocol_id;  // the daemon's module id
    uint64_t services;     // requested, bit per ifmd_service_id
    ifmd_parser_fn decoders[IFMD_MSG_TYPE_MAX];
    ifmd_callback_fn handlers[IFMD_MSG_TYPE_MAX];
    ifmd_conn *conn;                   // created by the first ifmd_client_service_set
    uint8_t server_status;             // IFMD_SERVER_STATUS_SHUTDOWN: sending is suspended
    void (*disconnect_hook)();         // called in place of arming the reconnect timer
    ifmd_callback_fn unknown_vr_hook;  // (header, conn, NULL) for a message of an unknown VR
    thread *t_reconnect;
    uint32_t reconnect_interval;  // seconds
    uint32_t debug;               // non-zero: header and record dumps
    // A server that leaves the Service Request unanswered is asked again after a rest that
    // doubles from reconnect_interval up to a minute; one that leaves request 395 or 400
    // unanswered gets no such request before its rest has passed (they fail at once). A reply
    // ends the rest.
    msg_backoff service_backoff;
    msg_backoff request_backoff;
};

struct ifmd_conn {
    ifmd_client *client;
    uint32_t ready;  // 1 from the connect callback until disconnect
    uint32_t reserved;
    msg_client *mc;
    ifmd_service service;                 // what the Service Request carries
    uint8_t send_buf[IFMD_MSG_MAX_SIZE];  // header, then the payload from byte 16
    uint16_t send_buf_size;
    uint8_t *send_cursor;
    uint8_t recv_buf[IFMD_MSG_MAX_SIZE];  // one whole received message
    uint16_t recv_buf_size;
    uint8_t *read_cursor;
    uint16_t remaining;  // bytes from read_cursor to the end of the message
    uint32_t msg_id;     // last id sent
    list *pending;       // ifmd_pending_msg, oldest first
};

// A message received during a synchronous request, kept for replay.
struct ifmd_pending_msg {
    ifmd_msg_header header;
    uint8_t body[IFMD_MSG_BODY_MAX];
};

// ---- set-up ----

// The zeroed client with the standard decoders and the library's handlers, stored in g->ifmd.
ifmd_client *ifmd_client_create(lib_globals *g);
// Cancels its events, closes and frees the connection and the queued messages, frees the
// interface-range macros and the client, and clears g->ifmd.
void ifmd_client_free(ifmd_client *client);
// Fills every decoder slot of the standard set.
void ifmd_client_install_decoders(ifmd_client *client);
// Requests a service; the first call creates the connection. -1 for an id beyond 63.
int ifmd_client_service_set(ifmd_client *client, uint32_t service_id);
// Connects when there is a connection; on failure the reconnect timer retries.
int ifmd_client_start(ifmd_client *client);
int ifmd_client_reconnect_timer(thread *t);

// ---- sending ----

// Sends the payload the caller wrote behind the header in the send buffer. 0 and the id in
// *msg_id (may be NULL); -1 without a message client, for a payload beyond the buffer or on a
// short write; 0 without sending (id untouched) while the server announced shutdown.
int ifmd_client_send(ifmd_conn *conn, uint32_t vr_id, uint32_t vrf_id, uint16_t type,
                     uint16_t payload_len, uint32_t *msg_id);

// Encodes a payload with encode(wire_writer &) behind the header and sends it while the
// connection is ready. -1 when not ready or when the payload does not fit (nothing is sent).
template <class Encode>
int ifmd_client_send_body(ifmd_conn *conn, uint32_t vr_id, uint32_t vrf_id, uint16_t type,
                          Encode &&encode, uint32_t *msg_id = nullptr)
{
    if (conn == nullptr || !conn->ready) return -1;
    wire_writer w(conn->send_buf + IFMD_MSG_HEADER_SIZE, IFMD_MSG_BODY_MAX);
    encode(w);
    if (!w.ok()) return -1;
    return ifmd_client_send(conn, vr_id, vrf_id, type, static_cast<uint16_t>(w.len()), msg_id);
}

// ---- connection callbacks and the receive path ----

// Connect callback: sends the Service Request, then waits at most MSG_SYNC_WAIT_MS for the
// server's first message (normally the Service Reply) and dispatches it with whatever came
// behind it; no message in time (or a failed send or read) resets the link, which reconnects.
int ifmd_client_on_connect(msg_client *mc, msg_server_entry *e, int fd);
// Disconnect callback: not ready, client id 0, queue dropped, reconnect timer armed.
int ifmd_client_disconnect(msg_client *mc, msg_server_entry *e, int fd);
// Read callback: reads what the socket holds and dispatches every whole message (a half message
// waits, MSG_FRAME_WAIT seconds at most). The length of the last message dispatched, 0
// for a bodiless one or when none completed; -1 on end of stream, a failed read or a length
// field below 16 or above 4,096 (the connection is then reset).
int ifmd_client_read(msg_client *mc, msg_server_entry *e, int fd);
// Runs the decoder of the header's type with its handler (NULL handlers decode only).
int ifmd_client_dispatch(ifmd_conn *conn, ifmd_msg_header *header, uint8_t **cursor,
                         uint16_t *remaining, ifmd_callback_fn handler);
void ifmd_header_dump(lib_globals *g, const ifmd_msg_header *header);
// Copies one whole message into the receive buffer, the read cursor on its body and remaining
// its body length; decodes its header into h.
void ifmd_conn_read(ifmd_conn *conn, const uint8_t *frame, uint32_t length, ifmd_msg_header *h);
// One message of a synchronous request's read: loaded as ifmd_conn_read does, its header dumped
// when message debugging is on. The message's length.
int msg_client_read_msg(ifmd_conn *conn, const uint8_t *frame, uint32_t length, ifmd_msg_header *h);

// ---- synchronous requests and the replay queue ----

// A request waits MSG_SYNC_WAIT_MS at most for its reply. Without it (time-out, end of stream,
// a bad or bodiless message) the request fails and the link is reset, so it reconnects with a
// new Service Request; after a time-out the messages queued meanwhile are still replayed, and
// the next requests fail at once until the client's request back-off has passed.

// Request 395: the 64-byte device name. -1 without connection or when the request fails;
// 0 without touching name when not ready; else non-negative.
int ifmd_client_request_device_name(ifmd_conn *conn, uint8_t *name);
// Request 400: mode[0] on/off, mode[1] 0; the reply's two bytes come back in mode. RESULT_ERROR
// without connection, when not ready or when the request fails.
int ifmd_client_request_dot1x_mode(ifmd_conn *conn, uint8_t *mode);
// The device name (NUL-terminated within 64 bytes) over the client of the VR's globals; empty
// when no reply came.
void ifmd_get_device_name(char *out, vr *v);
// Queues the message loaded in the receive buffer (header given) for replay.
void ifmd_pending_msg_add(ifmd_conn *conn, const ifmd_msg_header *header);
// Pending-read event: replays the oldest queued message; one per scheduler pass.
int ifmd_client_process_pending(thread *t);
// Schedules the replay event unless one is pending.
void ifmd_client_pending_schedule(ifmd_conn *conn);
