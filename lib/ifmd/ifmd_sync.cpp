// Synchronous requests to the interface daemon (device name 395, 802.1X mode 400) and the
// queue of messages that arrive meanwhile, replayed one per scheduler pass.
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {

constexpr uint16_t kDot1xModeSize = 2;

// Sends the request and reads until its reply, queueing every other message. 1 with the reply
// body at the read cursor; 0 when nothing was sent (the server announced shutdown); -1 when the
// send failed or the link was reset while waiting.
int sync_request(ifmd_conn *conn, uint16_t type, const uint8_t *payload, uint16_t len)
{
    std::memcpy(conn->send_buf + IFMD_MSG_HEADER_SIZE, payload, len);
    uint32_t id = 0;
    if (ifmd_client_send(conn, 0, 0, type, len, &id) < 0) return -1;
    if (id == 0) return 0;  // nothing went out, so no reply will come
    for (;;) {
        ifmd_msg_header h;
        uint32_t length;
        // A failed read resets the link (which empties the queue).
        if (msg_client_read_msg(conn->mc, conn->recv_buf_size, &h, &length) <= 0) return -1;
        if (h.type == type && h.msg_id == id) break;
        ifmd_pending_msg_add(conn, &h);
    }
    msg_client_read_restart(conn->mc);
    ifmd_client_pending_schedule(conn);
    return 1;
}

// The first n bytes of the reply body; what the body lacks is zero.
void copy_reply(const ifmd_conn *conn, uint8_t *out, uint16_t n)
{
    uint16_t have = conn->remaining < n ? conn->remaining : n;
    std::memcpy(out, conn->read_cursor, have);
    std::memset(out + have, 0, n - have);
}

}  // namespace

int ifmd_client_request_device_name(ifmd_conn *conn, uint8_t *name)
{
    if (conn == nullptr || conn->mc == nullptr) return -1;
    if (!conn->ready) return 0;
    const uint8_t zeros[IFMD_DEVICE_NAME_SIZE] = {};
    int rc = sync_request(conn, IFMD_MSG_DEVICE_NAME, zeros, sizeof zeros);
    if (rc <= 0) return rc;
    copy_reply(conn, name, IFMD_DEVICE_NAME_SIZE);
    return 0;
}

int ifmd_client_request_dot1x_mode(ifmd_conn *conn, uint8_t *mode)
{
    if (conn == nullptr || conn->mc == nullptr || !conn->ready) return RESULT_ERROR;
    int rc = sync_request(conn, IFMD_MSG_DOT1X_MODE, mode, kDot1xModeSize);
    if (rc < 0) return rc;
    if (rc == 0) return RESULT_ERROR;
    copy_reply(conn, mode, kDot1xModeSize);
    return 0;
}

void ifmd_get_device_name(char *out, vr *v)
{
    std::memset(out, 0, IFMD_DEVICE_NAME_SIZE);
    lib_globals *g = v != nullptr ? v->owner : nullptr;
    if (g == nullptr || g->ifmd == nullptr || g->ifmd->conn == nullptr) return;
    uint8_t name[IFMD_DEVICE_NAME_SIZE] = {};
    if (ifmd_client_request_device_name(g->ifmd->conn, name) < 0) return;
    std::memcpy(out, name, IFMD_DEVICE_NAME_SIZE - 1);
}

void ifmd_pending_msg_add(ifmd_conn *conn, const ifmd_msg_header *header)
{
    auto *p =
        static_cast<ifmd_pending_msg *>(mfh_malloc(MTYPE_IFMD_MSG_QUEUE, sizeof(ifmd_pending_msg)));
    uint16_t n = conn->remaining < IFMD_MSG_BODY_MAX ? conn->remaining : IFMD_MSG_BODY_MAX;
    p->header = *header;
    p->header.length = static_cast<uint16_t>(n + IFMD_MSG_HEADER_SIZE);
    std::memcpy(p->body, conn->read_cursor, n);
    list_append(conn->pending, p);
}

void ifmd_client_pending_schedule(ifmd_conn *conn)
{
    lib_globals *g = conn->client->owner;
    if (g->t_ifmd_pending == nullptr)
        g->t_ifmd_pending = thread_add_read_pend(g, ifmd_client_process_pending, conn);
}

int ifmd_client_process_pending(thread *t)
{
    auto *conn = static_cast<ifmd_conn *>(t->arg);
    ifmd_client *client = conn->client;
    lib_globals *g = client->owner;
    g->t_ifmd_pending = nullptr;
    list_node *node = conn->pending->head;
    if (node == nullptr) return 0;
    // Off the list before the handler runs: a handler that resets the link empties the list.
    auto *p = static_cast<ifmd_pending_msg *>(node->data);
    list_remove_node(conn->pending, node);

    uint8_t *cursor = p->body;
    uint16_t remaining = static_cast<uint16_t>(p->header.length - IFMD_MSG_HEADER_SIZE);
    if (client->debug) {
        ifmd_header_dump(g, &p->header);
        zlog_info(g, "Processing pending message %s", ifmd_msg_name(p->header.type));
    }
    vr *v = vr_lookup_by_id(g, p->header.vr_id);
    if (v != nullptr) g->vr_in_cxt = v;
    if (p->header.type < IFMD_MSG_TYPE_MAX)
        ifmd_client_dispatch(conn, &p->header, &cursor, &remaining,
                             client->handlers[p->header.type]);
    std::free(p);
    if (conn->pending->count > 0) ifmd_client_pending_schedule(conn);
    return 0;
}
