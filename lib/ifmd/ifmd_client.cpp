// The interface-daemon client: creation, services and the connection, sending, the Service
// Request on connect, the receive path with its dispatch, disconnect and reconnect.
#include "lib/ifmd/ifmd_client.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/ifmd/ifmd_range_macro.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {

void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Dispatches one whole message as the ordinary read path does; returns its length (0 when
// bodiless).
int dispatch_frame(ifmd_conn *conn, const uint8_t *frame, uint32_t length)
{
    ifmd_client *client = conn->client;
    lib_globals *g = client->owner;
    ifmd_msg_header h;
    ifmd_conn_read(conn, frame, length, &h);
    if (length == IFMD_MSG_HEADER_SIZE) return 0;  // consumed, not dispatched
    if (client->debug) ifmd_header_dump(g, &h);

    vr *v = vr_lookup_by_id(g, h.vr_id);
    if (v == nullptr) {
        if (client->unknown_vr_hook != nullptr) client->unknown_vr_hook(&h, conn, nullptr);
        return static_cast<int>(length);
    }
    g->vr_in_cxt = v;
    if (h.type >= IFMD_MSG_TYPE_MAX || client->decoders[h.type] == nullptr)
        return static_cast<int>(length);
    ifmd_callback_fn handler = client->handlers[h.type];
    // 329 also changes the library's records, so it is decoded without a handler.
    if (handler == nullptr && h.type != IFMD_MSG_VLAN_DELETE_RANGE) return static_cast<int>(length);
    ifmd_client_dispatch(conn, &h, &conn->read_cursor, &conn->remaining, handler);
    return static_cast<int>(length);
}

struct read_pass {
    ifmd_conn *conn;
    int last;      // result of the last message dispatched
    bool replied;  // the first message came
};

int read_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *pass = static_cast<read_pass *>(arg);
    // A handler that reset the link ends the reading there (msg_client_frame_read).
    pass->last = dispatch_frame(pass->conn, frame, length);
    return 0;
}

// The first message after the Service Request ends the wait. Those behind it in the same read
// are queued for the loop: the connect runs inside the daemon's start-up, before the records
// they change (a daemon's master, its hooks' context) exist.
int first_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *pass = static_cast<read_pass *>(arg);
    if (pass->replied) {
        ifmd_msg_header h;
        ifmd_conn_read(pass->conn, frame, length, &h);
        if (length > IFMD_MSG_HEADER_SIZE) ifmd_pending_msg_add(pass->conn, &h);
        return MSG_FRAME_REPLY;
    }
    pass->replied = true;
    int rc = read_frame(arg, frame, length);
    return rc < 0 ? rc : MSG_FRAME_REPLY;
}

// Seconds before the next connect: the back-off's rest while the server leaves the Service
// Request unanswered, else the client's interval.
int32_t reconnect_delay(const ifmd_client *client)
{
    uint32_t ms = client->service_backoff.step_ms;
    return static_cast<int32_t>(ms != 0 ? ms / 1000 : client->reconnect_interval);
}

ifmd_conn *conn_create(ifmd_client *client)
{
    auto *conn = static_cast<ifmd_conn *>(mfh_calloc(sizeof(ifmd_conn)));
    conn->client = client;
    conn->send_buf_size = IFMD_MSG_MAX_SIZE;
    conn->recv_buf_size = IFMD_MSG_MAX_SIZE;
    conn->send_cursor = conn->send_buf;
    conn->read_cursor = conn->recv_buf;
    conn->service.version = client->version;
    conn->service.protocol_id = client->protocol_id;
    conn->pending = list_new_with_callbacks(nullptr, list_data_free_cb);

    msg_client *mc = msg_client_new(client->owner, MSG_CLIENT_READ_NORMAL);
    msg_client_set_path(mc, IFMD_SERVER_PATH);
    msg_client_frame_init(mc, &IFMD_FRAME_FORMAT);
    mc->connect_cb = ifmd_client_on_connect;
    mc->disconnect_cb = ifmd_client_disconnect;
    mc->read_cb = ifmd_client_read;
    mc->owner = conn;
    conn->mc = mc;
    return conn;
}

}  // namespace

ifmd_client *ifmd_client_create(lib_globals *g)
{
    auto *client = static_cast<ifmd_client *>(mfh_calloc(sizeof(ifmd_client)));
    client->owner = g;
    client->version = IFMD_PROTOCOL_VERSION;
    client->protocol_id = g->module_id;
    client->reconnect_interval = IFMD_RECONNECT_INTERVAL;
    ifmd_client_install_decoders(client);
    ifmd_client_install_handlers(client);
    g->ifmd = client;
    return client;
}

void ifmd_client_free(ifmd_client *client)
{
    if (client == nullptr) return;
    lib_globals *g = client->owner;
    cancel(client->t_reconnect);
    if (client->conn != nullptr) {
        cancel(g->t_ifmd_pending);
        msg_client_free(client->conn->mc);
        list_free(client->conn->pending);
        std::free(client->conn);
    }
    ifmd_range_macros_free(g);
    if (g->ifmd == client) g->ifmd = nullptr;
    std::free(client);
}

int ifmd_client_service_set(ifmd_client *client, uint32_t service_id)
{
    if (service_id >= 64) return -1;
    if (client->conn == nullptr) client->conn = conn_create(client);
    client->services |= uint64_t{1} << service_id;
    client->conn->service.services |= uint64_t{1} << service_id;
    return 0;
}

int ifmd_client_start(ifmd_client *client)
{
    if (client->conn == nullptr) return 0;
    int rc = msg_client_connect(client->conn->mc);
    if (rc < 0 && client->t_reconnect == nullptr)
        client->t_reconnect = thread_add_timer(client->owner, ifmd_client_reconnect_timer, client,
                                               reconnect_delay(client));
    return rc;
}

int ifmd_client_reconnect_timer(thread *t)
{
    auto *client = static_cast<ifmd_client *>(t->arg);
    client->t_reconnect = nullptr;
    ifmd_client_start(client);
    return 0;
}

int ifmd_client_send(ifmd_conn *conn, uint32_t vr_id, uint32_t vrf_id, uint16_t type,
                     uint16_t payload_len, uint32_t *msg_id)
{
    if (conn == nullptr || conn->mc == nullptr) return -1;
    if (conn->client->server_status & IFMD_SERVER_STATUS_SHUTDOWN) return 0;
    if (conn->mc->fd < 0 || payload_len > conn->send_buf_size - IFMD_MSG_HEADER_SIZE) return -1;
    uint32_t id = conn->msg_id + 1;
    if (id == 0) id = 1;  // 0 is never an id
    conn->msg_id = id;
    ifmd_msg_header h = {vr_id, vrf_id, type,
                         static_cast<uint16_t>(payload_len + IFMD_MSG_HEADER_SIZE), id};
    ifmd_encode_header(conn->send_buf, &h);
    int n = pal_sock_writen(conn->mc->fd, conn->send_buf, h.length);
    if (n != h.length) {
        // A peer that has not read for the write's bound, or part of a message on the wire:
        // the link cannot go on.
        zlog_warning(conn->client->owner, "interface daemon: sending %s failed, resetting the link",
                     ifmd_msg_name(type));
        msg_client_reset(conn->mc);
        return -1;
    }
    if (msg_id != nullptr) *msg_id = id;
    return 0;
}

int ifmd_client_on_connect(msg_client *mc, msg_server_entry *, int)
{
    auto *conn = static_cast<ifmd_conn *>(mc->owner);
    conn->ready = 1;
    wire_writer w(conn->send_buf + IFMD_MSG_HEADER_SIZE,
                  conn->send_buf_size - IFMD_MSG_HEADER_SIZE);
    ifmd_encode_service(w, &conn->service);
    if (w.ok() && ifmd_client_send(conn, 0, 0, IFMD_MSG_SERVICE_REQUEST,
                                   static_cast<uint16_t>(w.len()), nullptr) < 0)
        return -1;  // the send reset the link
    if (mc->fd < 0) return -1;
    // The server's first message (normally the Service Reply) is awaited now, for a bounded
    // time: a server that does not answer gets the link reset and a new request later.
    read_pass pass = {conn, 0, false};
    int rc = msg_client_request(mc, nullptr, 0, MSG_SYNC_WAIT_MS, first_frame, &pass);
    if (mc->fd < 0) return -1;
    if (rc <= 0) {
        if (rc == 0) {
            ifmd_client *client = conn->client;
            uint32_t rest = msg_backoff_failed(&client->service_backoff, pal_monotonic_ms(),
                                               client->reconnect_interval * 1000);
            zlog_warning(client->owner,
                         "interface daemon: no answer to the Service Request, resetting the "
                         "link; next try in %u s",
                         rest / 1000);
        }
        msg_client_reset(mc);
        return -1;
    }
    msg_backoff_answered(&conn->client->service_backoff);
    msg_client_read_start(mc);
    // The queue is replayed in order before the socket is read again.
    if (conn->pending->count > 0) ifmd_client_pending_schedule(conn);
    return 0;
}

int ifmd_client_disconnect(msg_client *mc, msg_server_entry *, int)
{
    auto *conn = static_cast<ifmd_conn *>(mc->owner);
    ifmd_client *client = conn->client;
    lib_globals *g = client->owner;
    conn->ready = 0;
    conn->service.client_id = 0;  // the next Service Request asks as a new client
    cancel(g->t_ifmd_pending);
    list_delete_all(conn->pending);
    msg_client_close(mc);
    client->server_status &= static_cast<uint8_t>(~IFMD_SERVER_STATUS_SHUTDOWN);
    if (client->disconnect_hook != nullptr)
        client->disconnect_hook();
    else if (client->t_reconnect == nullptr)
        client->t_reconnect =
            thread_add_timer(g, ifmd_client_reconnect_timer, client, reconnect_delay(client));
    return 0;
}

void ifmd_conn_read(ifmd_conn *conn, const uint8_t *frame, uint32_t length, ifmd_msg_header *h)
{
    // The reassembler bounded the length to [16, 4,096]: the receive buffer holds it.
    std::memcpy(conn->recv_buf, frame, length);
    msg_header_decode(frame, length, h);
    conn->read_cursor = conn->recv_buf + IFMD_MSG_HEADER_SIZE;
    conn->remaining = static_cast<uint16_t>(length - IFMD_MSG_HEADER_SIZE);
}

int msg_client_read_msg(ifmd_conn *conn, const uint8_t *frame, uint32_t length, ifmd_msg_header *h)
{
    ifmd_conn_read(conn, frame, length, h);
    if (conn->client->debug) ifmd_header_dump(conn->client->owner, h);
    return static_cast<int>(length);
}

int ifmd_client_dispatch(ifmd_conn *conn, ifmd_msg_header *header, uint8_t **cursor,
                         uint16_t *remaining, ifmd_callback_fn handler)
{
    ifmd_client *client = conn->client;
    if (header->type >= IFMD_MSG_TYPE_MAX || client->decoders[header->type] == nullptr) return 0;
    int rc = client->decoders[header->type](cursor, remaining, header, conn, handler);
    if (rc < 0 && client->debug)
        zlog_error(client->owner, "Parse error for message %s", ifmd_msg_name(header->type));
    return rc;
}

int ifmd_client_read(msg_client *mc, msg_server_entry *, int)
{
    read_pass pass = {static_cast<ifmd_conn *>(mc->owner), 0, false};
    int rc = msg_client_frame_read(mc, read_frame, &pass);
    if (mc->fd < 0) return 0;  // a handler reset the link already
    return rc < 0 ? -1 : pass.last;
}

void ifmd_header_dump(lib_globals *g, const ifmd_msg_header *h)
{
    msg_header_dump(g, zlog_info, "IFMD Message Header", ifmd_msg_name, h);
}
