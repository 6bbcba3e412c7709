// The mcdbd message server: header and body codecs, the server hooks of lib_ops, accepted
// connections with their frame reader and output queue, and client registration.
#include "mcdbd/mcdb_server.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"
#include "lib/msg/msg_client.h"
#include "lib/msg/msg_frame.h"
#include "lib/thread/thread.h"
#include "mcdbd/mcdbd.h"

namespace {

constexpr int kPktTooSmall = MCAST_API_SET_ERR_PKT_TOO_SMALL;
constexpr mfh_memory_type kMtypeServerPath = 245;
constexpr mfh_memory_type kMtypeQueuedData = 246;
// The length field is two bytes wide at offset 10, behind two 4-byte fields and the 2-byte type at
// offset 8. The frame reader cuts messages by it, so this must follow any change to the header
// layout.
constexpr msg_frame_format kFrameFormat = {MCDB_MSG_HEADER_SIZE, 10, 2, MCDB_MSG_MAX_SIZE};
// Freeing a queue this large gives the heap's free top back to the system.
constexpr uint32_t kTrimAfter = 64 * 1024;

// Indexed by message type, so the order is the wire numbering; a string out of place would
// mislabel the debug output.
const char *const kTypeNames[MCDB_MSG_TYPE_MAX] = {
    "Service Request",
    "Service Reply",
    "MCDB Vlan to Instance Mapping",
    "MCDB Vlan range to Instance Mapping",
    "MCDB TCN received",
    "MCDB IGMP snooping membership report",
    "MCDB MLD snooping membership report",
    "MCDB IGMP MRTR present",
    "Unknown",
};

// The name is a fixed-width field on the wire and need not end in a zero byte there. The output
// buffer is one byte longer than the field to leave room for the terminator.
void bridge_name(wire_reader &r, char *out)
{
    r.string(out, MCDB_MSG_BRIDGE_NAME_SIZE + 1, MCDB_MSG_BRIDGE_NAME_SIZE);
}

lib_globals *server_globals(const mcdb_msg_server *s)
{
    return s->ops != nullptr ? s->ops->owner : nullptr;
}

// Maps the library's entry to the state kept here by walking the list of connections. A null
// result means the state was already freed or was not created, and callers have to handle it.
mcdb_msg_conn *conn_of(mcdb_msg_server *s, const msg_server_entry *e)
{
    for (mcdb_msg_conn *c = s->conns; c != nullptr; c = c->all_next)
        if (c->entry == e) return c;
    return nullptr;
}

// Charges the bookkeeping node as well as the payload, so that many tiny messages also reach the
// queue limit. Enqueue adds this amount and dequeue subtracts it; both must use the same length.
uint32_t queued_cost(uint16_t length)
{
    return static_cast<uint32_t>(sizeof(mcdb_msg_queued)) + length;
}

// Drops the pending output and its write event. The event carries the connection as its argument,
// so it has to be cancelled before the connection is freed.
void queue_free(mcdb_msg_conn *conn)
{
    while (conn->queue_head != nullptr) {
        mcdb_msg_queued *q = conn->queue_head;
        conn->queue_head = q->next;
        free(q->data);
        free(q);
    }
    conn->queue_tail = nullptr;
    if (conn->t_write != nullptr) thread_cancel(conn->t_write);
    conn->t_write = nullptr;
    // Many small blocks freed at once stay with the process unless the heap is trimmed.
    if (conn->queued_bytes >= kTrimAfter) malloc_trim(0);
    conn->queued_bytes = 0;
}

int close_failed(thread *t)
{
    // The handle is cleared first because closing the entry leads to conn_free, which cancels
    // t_close if it is still set; this event is already running. The connection must not be
    // touched after the close.
    auto *conn = static_cast<mcdb_msg_conn *>(t->arg);
    conn->t_close = nullptr;
    msg_server_entry *e = conn->entry;
    // The disconnect hook frees the connection state.
    if (e != nullptr) msg_server_entry_close(conn->server->server, e, e->fd);
    return 0;
}

// Output for the connection cannot be kept: its queue is freed now and the connection closed,
// by its read callback when the failure comes from a message it sent, else by an event.
void conn_fail(mcdb_msg_conn *conn, const char *why)
{
    // Makes the failure final and reported once: later sends and enqueues see the flag and return
    // -1 without a second event or log line.
    if (conn->failed) return;
    lib_globals *g = server_globals(conn->server);
    ZLOG_LIMITED(g, ZLOG_WARNINGS, "MCDB client socket %d: %s, closing",
                 conn->entry != nullptr ? conn->entry->fd : -1, why);
    conn->failed = 1;
    queue_free(conn);
    // The close is deferred to a zero-delay event because callers up the stack still use the
    // connection: a Service Request handler can get here through its own reply. Freeing it at once
    // would leave them with a dangling pointer.
    conn->t_close = thread_add_timer_timeval(g, close_failed, conn, 0, 0);
}

// Takes the connection out of its client's doubly linked list, moving the list ends where it was
// first or last. The client record is freed with its last connection, so a pointer to it must not
// be used after this call.
void client_unlink(mcdb_msg_server *s, mcdb_msg_conn *conn)
{
    mcdb_msg_client *cl = conn->client;
    if (cl == nullptr) return;
    if (conn->client_prev)
        conn->client_prev->client_next = conn->client_next;
    else
        cl->first = conn->client_next;
    if (conn->client_next)
        conn->client_next->client_prev = conn->client_prev;
    else
        cl->last = conn->client_prev;
    conn->client = nullptr;
    if (cl->first == nullptr) {
        // The slot is cleared only if it still holds this record, so a different record under the
        // same id would stay registered.
        if (cl->client_id < MCDB_MAX_PROTOCOLS && s->clients[cl->client_id] == cl)
            s->clients[cl->client_id] = nullptr;
        free(cl);
    }
}

// Frees the connection state (its entry belongs to the library).
void conn_free(mcdb_msg_server *s, mcdb_msg_conn *conn)
{
    // The client goes first, then the queue with its write event, then the close event, then the
    // list link. Both events point at this connection and would run on freed memory if they
    // outlived it.
    client_unlink(s, conn);
    queue_free(conn);
    if (conn->t_close != nullptr) thread_cancel(conn->t_close);
    // Walking with a pointer to the link lets the head and the inner nodes be removed by the same
    // assignment, without a previous pointer.
    for (mcdb_msg_conn **pp = &s->conns; *pp != nullptr; pp = &(*pp)->all_next) {
        if (*pp == conn) {
            *pp = conn->all_next;
            break;
        }
    }
    free(conn);
}

int frame_cb(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *conn = static_cast<mcdb_msg_conn *>(arg);
    int rc = mcdb_msg_server_frame(conn, frame, length);
    // Handling a frame can fail the connection, for instance when the reply does not fit in the
    // queue. The frame function reports no error for that, so the flag is checked here to stop the
    // reading.
    return conn->failed ? RESULT_ERROR : rc;
}

}  // namespace

void mcdb_msg_header_encode(uint8_t *out, const mcdb_msg_header *h)
{
    msg_header_encode(out, h);
}

int mcdb_msg_header_decode(const uint8_t *in, size_t len, mcdb_msg_header *h)
{
    return msg_header_decode(in, len, h);
}

const char *mcdb_msg_type_name(uint32_t type)
{
    return type < MCDB_MSG_TYPE_MAX ? kTypeNames[type] : "Unknown";
}

const char *mcdb_service_name(uint32_t bit)
{
    if (bit == 0) return "MCDB service xSTP";
    if (bit == 1) return "MCDB service TRILL";
    return "Unknown Service";
}

// The size check is a minimum and covers the reads that follow; bytes beyond the known fields are
// ignored. The other body decoders work the same way.
int mcdb_decode_service(const uint8_t *p, size_t len, mcdb_msg_service *out)
{
    if (len < kMcdbMsgServiceSize) return kPktTooSmall;
    wire_reader r(p, len);
    out->version = r.u16();
    out->reserved = r.u16();
    out->protocol_id = r.u32();
    out->client_id = r.u32();
    out->services = r.u32();
    return 0;
}

int mcdb_decode_vlan_instance_map(const uint8_t *p, size_t len, mcdb_msg_vlan_instance_map *out)
{
    if (len < kMcdbMsgVlanInstanceMapSize) return kPktTooSmall;
    wire_reader r(p, len);
    out->vid = r.u16();
    out->old_instance = r.u16();
    out->new_instance = r.u16();
    bridge_name(r, out->bridge_name);
    return 0;
}

int mcdb_decode_vlan_range_instance_map(const uint8_t *p, size_t len,
                                        mcdb_msg_vlan_range_instance_map *out)
{
    if (len < kMcdbMsgVlanRangeInstanceMapSize) return kPktTooSmall;
    wire_reader r(p, len);
    out->first_vid = r.u16();
    out->last_vid = r.u16();
    out->instance = r.u16();
    bridge_name(r, out->bridge_name);
    return 0;
}

int mcdb_decode_tcn(const uint8_t *p, size_t len, mcdb_msg_tcn *out)
{
    if (len < kMcdbMsgTcnSize) return kPktTooSmall;
    wire_reader r(p, len);
    // Here the name comes before the instance number, the reverse of the two VLAN map messages.
    // The order of the reads is the wire format.
    bridge_name(r, out->bridge_name);
    out->instance = r.u16();
    return 0;
}

// Narrows the range in place to the valid VLAN ids and returns how many it holds. 0 to 4095
// becomes 1 to 4094 and gives 4094; 10 to 10 gives 1; 20 to 10 gives 0. The bounds may have been
// changed even when the result is 0.
uint32_t mcdb_vlan_range_clamp(uint16_t *first, uint16_t *last)
{
    if (*first < 1) *first = 1;
    if (*last > 4094) *last = 4094;
    if (*first > *last) return 0;
    return static_cast<uint32_t>(*last - *first) + 1;
}

// ---- server hooks ----

void *mcdb_msg_server_create(lib_ops *ops)
{
    // The owner is needed for the scheduler, the log and the protocol id, so a server without one
    // is refused.
    if (ops == nullptr || ops->owner == nullptr) return nullptr;
    auto *s = static_cast<mcdb_msg_server *>(mfh_calloc(sizeof(mcdb_msg_server)));
    if (s == nullptr) return nullptr;
    s->server = msg_server_new(ops->owner);
    if (s->server == nullptr) {
        free(s);
        return nullptr;
    }
    // The record is returned but not stored in ops here; start, stop and the free event look for
    // it in ops->server.
    s->ops = ops;
    s->version = MCDB_SERVER_VERSION;
    s->protocol_id = ops->owner->module_id;
    s->grant = MCDB_SERVER_GRANT;
    s->handlers[MCDB_MSG_SERVICE_REQUEST] = mcdb_server_recv_service;
    s->server->owner = s;
    s->server->path = mfh_strdup(kMtypeServerPath, MCDB_SERVER_PATH);
    mcdb_msg_server_set_hooks(s);
    return s;
}

void mcdb_msg_server_set_hooks(mcdb_msg_server *s)
{
    // The library calls these three with its own entry; they find the server through owner, which
    // create sets before installing them.
    s->server->connect_cb = mcdb_msg_server_connect;
    s->server->disconnect_cb = mcdb_msg_server_disconnect;
    s->server->read_cb = mcdb_msg_server_read;
    s->handlers[MCDB_MSG_VLAN_INSTANCE_MAP] = mcdb_server_recv_vlan_to_instance_map;
    s->handlers[MCDB_MSG_VLAN_RANGE_INSTANCE_MAP] = mcdb_server_recv_vlan_range_to_instance_map;
    s->handlers[MCDB_MSG_TCN] = mcdb_server_recv_tcn;
}

// Expects the record from create in ops->server and returns -1 without it, or when the listening
// socket cannot be set up.
int mcdb_msg_server_start(lib_ops *ops)
{
    auto *s = ops != nullptr ? static_cast<mcdb_msg_server *>(ops->server) : nullptr;
    if (s == nullptr) return -1;
    if (msg_server_listen_unix(s->server, MCDB_SERVER_PATH, MCDB_SERVER_MODE, MCDB_SERVER_BACKLOG) <
        0) {
        zlog_error(server_globals(s), "bind socket error: %s", strerror(errno));
        return -1;
    }
    return 0;
}

// Stops accepting: both listener events are cancelled before the descriptor is closed, so neither
// can run on a closed or reused number. Accepted connections and client records stay until the
// free event.
int mcdb_msg_server_stop(lib_ops *ops)
{
    auto *s = ops != nullptr ? static_cast<mcdb_msg_server *>(ops->server) : nullptr;
    if (s == nullptr || s->server == nullptr) return -1;
    if (s->server->t_read != nullptr) thread_cancel(s->server->t_read);
    s->server->t_read = nullptr;
    if (s->server->t_second != nullptr) thread_cancel(s->server->t_second);
    s->server->t_second = nullptr;
    if (s->server->fd >= 0) close(s->server->fd);
    // Marks the socket as closed, which keeps mcdb_msg_server_free from closing the same number
    // again.
    s->server->fd = -1;
    return 0;
}

// Free event after a stop: drops the clients and the server record.
int mcdb_msg_server_event(lib_ops *ops, int, int, int)
{
    if (ops == nullptr || ops->server == nullptr) return 0;
    mcdb_msg_server_free(static_cast<mcdb_msg_server *>(ops->server));
    // Cleared after the free so that a repeated event, or a later start or stop, finds no record
    // instead of a dangling pointer.
    ops->server = nullptr;
    return 0;
}

void mcdb_msg_server_free(mcdb_msg_server *s)
{
    if (s == nullptr) return;
    while (s->conns != nullptr) {
        mcdb_msg_conn *c = s->conns;
        // The entry is read out first because conn_free releases the structure holding the
        // pointer. conn_free also unlinks the connection, which is what lets this loop end.
        msg_server_entry *e = c->entry;
        conn_free(s, c);
        msg_server_entry_free(e);
    }
    // Records with connections were freed along with the last of them, and their slots cleared.
    // This takes what is left in the table; the reference lets the slot itself be set to null.
    for (mcdb_msg_client *&cl : s->clients) {
        free(cl);
        cl = nullptr;
    }
    if (s->server != nullptr) {
        if (s->server->fd >= 0) close(s->server->fd);
        msg_server_free(s->server);
    }
    free(s);
}

// ---- connections ----

int mcdb_msg_server_connect(msg_client *srv, msg_server_entry *e, int)
{
    auto *s = static_cast<mcdb_msg_server *>(srv->owner);
    auto *conn = static_cast<mcdb_msg_conn *>(mfh_calloc(sizeof(mcdb_msg_conn)));
    if (conn == nullptr) return -1;
    // Frame reading is set up before the connection is linked, so a failure here needs nothing
    // more than freeing the new state. The entry stays with the library.
    if (msg_server_entry_frame_start(e, &kFrameFormat) != 0) {
        free(conn);
        return -1;
    }
    conn->entry = e;
    conn->server = s;
    conn->send_size = MCDB_MSG_MAX_SIZE;
    conn->connected_at = time(nullptr);
    // New connections go to the head of the list of all connections. The connection has no client
    // until its Service Request arrives.
    conn->all_next = s->conns;
    s->conns = conn;
    return 0;
}

// Frees the state belonging to the entry, together with the client record if this was its last
// connection. An entry without state is accepted quietly.
int mcdb_msg_server_disconnect(msg_client *srv, msg_server_entry *e, int)
{
    auto *s = static_cast<mcdb_msg_server *>(srv->owner);
    mcdb_msg_conn *conn = conn_of(s, e);
    if (conn == nullptr) return 0;
    if (s->ops != nullptr && s->ops->debug) {
        if (conn->client != nullptr)
            zlog_debug(server_globals(s), "MCDB client ID %u disconnect", conn->client->client_id);
        else
            zlog_debug(server_globals(s), "MCDB client disconnect");
    }
    conn_free(s, conn);
    return 0;
}

int mcdb_msg_server_read(msg_client *srv, msg_server_entry *e, int)
{
    auto *s = static_cast<mcdb_msg_server *>(srv->owner);
    mcdb_msg_conn *conn = conn_of(s, e);
    // A failed connection reads nothing more, even if the client keeps sending before the close
    // event runs.
    if (conn == nullptr || conn->failed) return RESULT_ERROR;
    int rc = msg_server_entry_frame_read(e, frame_cb, conn);
    return rc < 0 ? RESULT_ERROR : 0;
}

// Decodes one frame by type and runs its handler. RESULT_ERROR is kept for a bad header or a
// missing body; the other outcomes return 0 or the body length, so the connection goes on.
int mcdb_msg_server_frame(mcdb_msg_conn *conn, const uint8_t *frame, uint32_t length)
{
    mcdb_msg_server *s = conn->server;
    lib_globals *g = server_globals(s);
    mcdb_msg_header h;
    if (mcdb_msg_header_decode(frame, length, &h) != 0) return RESULT_ERROR;
    if (s->ops != nullptr && s->ops->debug)
        msg_header_dump(g, zlog_debug, "MCDB Message Header", mcdb_msg_type_name, &h);
    // A header without a body counts as a failed body read: the connection ends.
    if (length <= MCDB_MSG_HEADER_SIZE) return RESULT_ERROR;
    const uint8_t *body = frame + MCDB_MSG_HEADER_SIZE;
    uint32_t body_len = length - MCDB_MSG_HEADER_SIZE;
    // Counted before the type is looked at, so messages that are then ignored for want of a
    // handler are included.
    conn->recv_count++;
    conn->last_type = h.type;
    if (h.type >= MCDB_MSG_TYPE_MAX || s->handlers[h.type] == nullptr) return 0;

    int rc = 0;
    // Each type has its own record and decoder, so adding a message takes a case here besides the
    // handler slot; a type that reaches the default branch has its handler skipped. The records
    // are local to the case, and handlers must copy what they keep.
    switch (h.type) {
        case MCDB_MSG_SERVICE_REQUEST: {
            mcdb_msg_service m{};
            rc = mcdb_decode_service(body, body_len, &m);
            if (rc == 0) rc = s->handlers[h.type](&h, conn, &m);
            break;
        }
        case MCDB_MSG_VLAN_INSTANCE_MAP: {
            mcdb_msg_vlan_instance_map m{};
            rc = mcdb_decode_vlan_instance_map(body, body_len, &m);
            if (rc == 0) rc = s->handlers[h.type](&h, conn, &m);
            break;
        }
        case MCDB_MSG_VLAN_RANGE_INSTANCE_MAP: {
            mcdb_msg_vlan_range_instance_map m{};
            rc = mcdb_decode_vlan_range_instance_map(body, body_len, &m);
            if (rc == 0) rc = s->handlers[h.type](&h, conn, &m);
            break;
        }
        case MCDB_MSG_TCN: {
            mcdb_msg_tcn m{};
            rc = mcdb_decode_tcn(body, body_len, &m);
            if (rc == 0) rc = s->handlers[h.type](&h, conn, &m);
            break;
        }
        default:
            break;
    }
    // Handler and decoder errors go no further than the debug log: the client is not told and
    // its connection stays up; only framing errors end it.
    if (rc < 0 && s->ops != nullptr && s->ops->debug)
        zlog_debug(g, "MCDB message %s failed: %d", mcdb_msg_type_name(h.type), rc);
    return rc < 0 ? 0 : static_cast<int>(body_len);
}

// ---- registration ----

int mcdb_server_recv_service(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg)
{
    mcdb_msg_server *s = conn->server;
    lib_globals *g = server_globals(s);
    auto *req = static_cast<mcdb_msg_service *>(msg);
    // Copied because the message is a local of the frame function. The copy is also the one
    // changed below: it receives the client id in use and loses the bits that a hook refuses.
    conn->request = *req;
    if (s->ops != nullptr && s->ops->debug) {
        zlog_debug(g, "MCDB Service");
        zlog_debug(g, " Version: %d", req->version);
        zlog_debug(g, " Reserved: %d", req->reserved);
        zlog_debug(g, " Protocol ID: %s (%d)", module_display_name(req->protocol_id),
                   static_cast<int>(req->protocol_id));
        zlog_debug(g, " Client ID: %d", static_cast<int>(req->client_id));
        zlog_debug(g, " Bits: %d", static_cast<int>(req->services));
        for (uint32_t b = 0; b < 32; b++)
            if (req->services & (1u << b)) zlog_debug(g, "  %s", mcdb_service_name(b));
    }
    // Ids are protocol ids, so the clients table is bounded by the protocol range.
    if (req->protocol_id >= MCDB_MAX_PROTOCOLS) return -1;
    // This may free the client record, so the table is searched after it and not before; otherwise
    // the lookup could return freed memory.
    if (conn->client != nullptr) client_unlink(s, conn);  // a repeated request re-registers

    mcdb_msg_client *cl = nullptr;
    // A client id of 0 means none was given yet. An id outside the table is treated the same way
    // and falls through to the lookup by protocol.
    if (req->client_id != 0 && req->client_id < MCDB_MAX_PROTOCOLS) cl = s->clients[req->client_id];
    if (cl == nullptr) {
        // A restarted client of a protocol finds its record again.
        cl = s->clients[req->protocol_id];
        // With client id 0 and protocol id 5, slot 5 is tried first; if it is empty, a new record
        // with client id 5 goes there. The next connection of that protocol then finds it.
        if (cl == nullptr) {
            cl = static_cast<mcdb_msg_client *>(mfh_calloc(sizeof(mcdb_msg_client)));
            if (cl == nullptr) return -1;
            cl->client_id = req->protocol_id;
            s->clients[req->protocol_id] = cl;
        }
        conn->request.client_id = cl->client_id;
    }
    conn->client = cl;
    // Appended at the tail, so the client's list runs from the oldest registration to the newest.
    conn->client_prev = cl->last;
    conn->client_next = nullptr;
    if (cl->last)
        cl->last->client_next = conn;
    else
        cl->first = conn;
    cl->last = conn;
    s->last_client_id = cl->client_id;

    for (uint32_t b = 0; b < 2; b++) {
        uint32_t bit = 1u << b;
        // A service that was not requested, or has no hook, leaves the grant bit as it stands.
        if (!(conn->request.services & bit) || s->service_hooks[b] == nullptr) continue;
        if (s->service_hooks[b](conn) < 0) {
            // The grant belongs to the server record and not to the connection, so a hook's answer
            // here also shows in the replies to later requests.
            s->grant &= ~bit;
            conn->request.services &= ~bit;
        } else {
            s->grant |= bit;
            conn->request.services |= bit;
        }
    }

    uint8_t *out = conn->send_buf;
    // 32 is the 16-byte header plus the 16-byte body written below (2+2+4+4+4). The request's
    // message id is echoed so that the client can match the reply to it.
    mcdb_msg_header rh = {0, 0, MCDB_MSG_SERVICE_REPLY, 32, h->msg_id};
    mcdb_msg_header_encode(out, &rh);
    wire_writer w(out + MCDB_MSG_HEADER_SIZE, 16);
    w.u16(MCDB_SERVER_VERSION);
    w.u16(0);
    w.u32(s->protocol_id);
    w.u32(cl->client_id);
    w.u32(s->grant);
    int rc = mcdb_msg_server_send_msg(conn, out, 32);
    // The reply counts as sent here only when the socket took it whole. If it was queued,
    // mcdb_msg_server_dequeue does the same bookkeeping once the last byte is out.
    if (rc == 1) {
        conn->reply_sent = 1;
        conn->sent_count++;
    }
    return 0;
}

// ---- output ----

// 1 when written whole, 0 when (partly) queued, -1 on a hard error.
int mcdb_msg_server_send_msg(mcdb_msg_conn *conn, const uint8_t *data, uint16_t length)
{
    if (conn->failed) return -1;
    // Once something is queued, new messages must line up behind it. Writing directly would
    // overtake them, or land in the middle of a half-sent message and break the framing for the
    // client.
    if (conn->queue_head != nullptr) return mcdb_msg_server_enqueue(conn, data, length, 0);
    int fd = conn->entry != nullptr ? conn->entry->fd : -1;
    // The flags keep a slow client from blocking the daemon and a closed one from raising SIGPIPE;
    // both cases come back as an error code instead.
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == length) return 1;
    if (n >= 0) return mcdb_msg_server_enqueue(conn, data, length, static_cast<uint16_t>(n));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return mcdb_msg_server_enqueue(conn, data, length, 0);
    zlog_error(server_globals(conn->server), "MRIB message send error socket %d %s", fd,
               strerror(errno));
    return -1;
}

// Keeps a copy of the whole message and the count of bytes already sent. If 20 of 32 bytes went
// out, all 32 are stored with written at 20 and dequeue continues at byte 20. Returns 0 when
// queued, -1 when the message is lost.
int mcdb_msg_server_enqueue(mcdb_msg_conn *conn, const uint8_t *data, uint16_t length,
                            uint16_t written)
{
    lib_globals *g = server_globals(conn->server);
    if (conn->failed) return -1;
    // Tested before allocating. A client that does not read is disconnected at the limit, since
    // dropping single messages would leave it out of step without notice.
    if (conn->queued_bytes + queued_cost(length) > MCDB_SERVER_QUEUE_MAX) {
        conn_fail(conn, "output queue full (client not reading)");
        return -1;
    }
    auto *q = static_cast<mcdb_msg_queued *>(mfh_calloc(sizeof(mcdb_msg_queued)));
    if (q == nullptr) {
        zlog_error(g, "Memory for MRIB message queue is exhausted");
        return -1;
    }
    q->data = static_cast<uint8_t *>(mfh_malloc(kMtypeQueuedData, length));
    if (q->data == nullptr) {
        zlog_error(g, "Memory for MRIB message queue buffer is exhausted");
        free(q);
        return -1;
    }
    // Copied because the caller's buffer, such as the connection's send_buf, may be reused before
    // the socket drains.
    memcpy(q->data, data, length);
    q->length = length;
    q->written = written;
    q->prev = conn->queue_tail;
    if (conn->queue_tail)
        conn->queue_tail->next = q;
    else
        conn->queue_head = q;
    conn->queue_tail = q;
    conn->queued_bytes += queued_cost(length);
    // One write event serves the whole queue. While it is pending, further messages are just
    // appended; dequeue arms the next event itself.
    if (conn->t_write == nullptr && conn->entry != nullptr) {
        conn->t_write = thread_add_write(g, mcdb_msg_server_dequeue, conn, conn->entry->fd);
        if (conn->t_write == nullptr) {
            // With no event the queue would not drain, so the connection is given up. conn_fail
            // frees the queue, including the message just added, so q must not be used afterwards.
            conn_fail(conn, "refused by the scheduler");
            return -1;
        }
    }
    return 0;
}

// Write event: sends once from the head message and arms itself again while something is queued.
// At most one message goes out per call, which lets other events run in between.
int mcdb_msg_server_dequeue(thread *t)
{
    auto *conn = static_cast<mcdb_msg_conn *>(t->arg);
    conn->t_write = nullptr;
    mcdb_msg_queued *q = conn->queue_head;
    if (q == nullptr || conn->entry == nullptr) return 0;
    int fd = conn->entry->fd;
    ssize_t n = send(fd, q->data + q->written, q->length - q->written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        zlog_error(server_globals(conn->server), "MCDB message send error socket %d %s", fd,
                   strerror(errno));
        return -1;
    }
    // Nothing is added when the socket was merely busy; the message keeps its place and is tried
    // again at the next event.
    if (n > 0) q->written = static_cast<uint16_t>(q->written + n);
    if (q->written >= q->length) {
        conn->queue_head = q->next;
        if (conn->queue_head)
            conn->queue_head->prev = nullptr;
        else
            conn->queue_tail = nullptr;
        // Bytes 8 and 9 of the stored header are the message type, high byte first. They can be
        // read even after a partial send, because the copy holds the message from its first byte.
        if (q->data[9] == MCDB_MSG_SERVICE_REPLY && q->data[8] == 0) {
            conn->reply_sent = 1;
            conn->sent_count++;
        }
        // The same amount enqueue added is taken off again, before the node that holds the length
        // is freed.
        conn->queued_bytes -= queued_cost(q->length);
        free(q->data);
        free(q);
    }
    if (conn->queue_head != nullptr) {
        conn->t_write = thread_add_write(t->globals, mcdb_msg_server_dequeue, conn, fd);
        if (conn->t_write == nullptr) conn_fail(conn, "refused by the scheduler");
    }
    return 0;
}
