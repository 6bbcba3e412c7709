// Synchronous requests to the interface daemon (device name 395, 802.1X mode 400) and the
// queue of messages that arrive meanwhile, replayed one per scheduler pass.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_time.h"
#include "lib/ds/list.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_range_macro.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {

// Messages replayed since the queue was last empty; a burst of this many or more ends with
// malloc_trim.
constexpr uint32_t kTrimAfterReplays = 64;
uint32_t replayed_in_burst = 0;

}  // namespace

namespace {

constexpr uint16_t kDot1xModeSize = 2;
// The first rest after an unanswered request: twice the link's reconnect, so the fresh link the
// time-out leads to is not asked at once again.
constexpr uint32_t kRequestFirstRestMs = 2 * IFMD_RECONNECT_INTERVAL * 1000;

struct sync_wait {
    ifmd_conn *conn;
    uint16_t type;
    uint32_t id;
    bool got;
    uint8_t reply[IFMD_MSG_MAX_SIZE];  // the reply, whole
    uint32_t reply_len;
};

// Every message but the reply is queued for replay, those behind the reply too (replay keeps
// their order). A bodiless message breaks the exchange.
int sync_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *w = static_cast<sync_wait *>(arg);
    if (length == IFMD_MSG_HEADER_SIZE) return -1;
    ifmd_msg_header h;
    msg_client_read_msg(w->conn, frame, length, &h);
    if (!w->got && h.type == w->type && h.msg_id == w->id) {
        w->got = true;
        std::memcpy(w->reply, frame, length);
        w->reply_len = length;
        return MSG_FRAME_REPLY;
    }
    ifmd_pending_msg_add(w->conn, &h);
    return 0;
}

// Resets the link after a request that timed out; what was queued stays for the replay.
void reset_keeping_queue(ifmd_conn *conn)
{
    list *kept = conn->pending;
    conn->pending = list_new_with_callbacks(nullptr, list_data_free_cb);
    msg_client_reset(conn->mc);
    list_free(conn->pending);
    conn->pending = kept;
}

// Sends the request and waits a bounded time for its reply, queueing every other message.
// 1 with the reply body at the read cursor; 0 when nothing was sent (the server announced
// shutdown); -1 when the request failed, the link then being reset.
int sync_request(ifmd_conn *conn, uint16_t type, const uint8_t *payload, uint16_t len)
{
    lib_globals *g = conn->client->owner;
    // Inside the link's own read (a handler asking): the reassembler is busy, nothing can wait.
    if (conn->mc->in_frames) return -1;
    // A server that left the last request unanswered is not waited for again before its rest.
    msg_backoff *backoff = &conn->client->request_backoff;
    if (msg_backoff_resting(backoff, pal_monotonic_ms())) return -1;
    std::memcpy(conn->send_buf + IFMD_MSG_HEADER_SIZE, payload, len);
    uint32_t id = 0;
    // The write and the wait for the reply share one bound.
    int64_t start = pal_monotonic_ms();
    if (ifmd_client_send(conn, 0, 0, type, len, &id) < 0) return -1;
    if (id == 0) return 0;  // nothing went out, so no reply will come
    int64_t left = MSG_SYNC_WAIT_MS - (pal_monotonic_ms() - start);
    int wait_ms = left > 0 ? static_cast<int>(left) : 0;
    auto *w = static_cast<sync_wait *>(mfh_calloc(sizeof(sync_wait)));
    w->conn = conn;
    w->type = type;
    w->id = id;
    int rc = msg_client_request(conn->mc, nullptr, 0, wait_ms, sync_frame, w);
    if (rc <= 0) {
        if (rc == 0) {
            uint32_t rest = msg_backoff_failed(backoff, pal_monotonic_ms(), kRequestFirstRestMs);
            zlog_warning(g,
                         "interface daemon: no reply to %s within %d ms, resetting the link; "
                         "requests fail at once for %u s",
                         ifmd_msg_name(type), MSG_SYNC_WAIT_MS, rest / 1000);
            reset_keeping_queue(conn);
        } else if (conn->mc->fd >= 0) {
            msg_client_reset(conn->mc);  // the queue goes with the broken stream
        }
        if (conn->pending->count > 0) ifmd_client_pending_schedule(conn);
        std::free(w);
        return -1;
    }
    msg_backoff_answered(backoff);
    msg_client_read_restart(conn->mc);
    ifmd_client_pending_schedule(conn);
    ifmd_msg_header h;
    ifmd_conn_read(conn, w->reply, w->reply_len, &h);
    std::free(w);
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
    if (rc <= 0) return RESULT_ERROR;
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
    uint16_t n = conn->remaining < IFMD_MSG_BODY_MAX ? conn->remaining : IFMD_MSG_BODY_MAX;
    // The record takes the body it holds, not the largest one: a burst queued during a
    // synchronous request holds mostly small messages.
    auto *p = static_cast<ifmd_pending_msg *>(
        mfh_malloc(MTYPE_IFMD_MSG_QUEUE, offsetof(ifmd_pending_msg, body) + n));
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
    replayed_in_burst++;
    if (conn->pending->count > 0) {
        ifmd_client_pending_schedule(conn);
    } else {
        // The end of a large burst: the heap it grew goes back to the system.
        if (replayed_in_burst >= kTrimAfterReplays) malloc_trim(0);
        replayed_in_burst = 0;
    }
    return 0;
}
