// The data-plane link: channel set-up and registration, synchronous requests on the command
// channel with a bounded wait, requests in flight together within a callback (answered at its
// end), the readers (one reassembly buffer per channel, so framing holds across calls) and the
// send queue of the asynchronous-command channel.
#include "lib/hal/hallink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/base/wire.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_bulk.h"
#include "lib/hal/hal_if_msg.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"
#include "lib/thread/thread.h"

hallink hallink_listen = {
    nullptr, 0, "hallink-listen", "/tmp/.dpl_async", HALLINK_CHANNEL_EVENT, nullptr, nullptr,
    false,   {}};
hallink hallink_cmd = {
    nullptr, 0, "hallink-cmd", "/tmp/.dpl_cmd", HALLINK_CHANNEL_CMD, nullptr, nullptr, false, {}};
hallink hallink_async_cmd = {nullptr,
                             0,
                             "hallink-async-cmd",
                             "/tmp/.dpl_async_cmd",
                             HALLINK_CHANNEL_ASYNC_CMD,
                             nullptr,
                             nullptr,
                             false,
                             {}};
lib_globals *hallink_owner = nullptr;
hal_if_update_hook_fn hal_if_update_hook = nullptr;

// Bytes accepted for a channel but not yet taken by its socket: data[head, head + len).
struct hallink_txq {
    uint8_t *data;
    size_t cap;
    size_t head;
    size_t len;
};

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines
constexpr mfh_memory_type MTYPE_HALLINK_TXQ = 0;

bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool valid_length(uint32_t length)
{
    return length >= HAL_NLMSG_HDRLEN && length <= HAL_RECV_BUF_SIZE;
}

void msg_view(const uint8_t *data, hal_msg *m)
{
    hal_nlmsghdr_decode(data, &m->hdr);
    m->data = data;
    m->body = data + HAL_NLMSG_HDRLEN;
    m->body_len = m->hdr.length - HAL_NLMSG_HDRLEN;
}

lib_globals *log_globals(const hallink *link)
{
    if (hallink_owner != nullptr) return hallink_owner;
    return link->client != nullptr ? link->client->globals : nullptr;
}

void txq_drop(hallink *link)
{
    if (link->t_write != nullptr) thread_cancel(link->t_write);
    link->t_write = nullptr;
    if (link->txq != nullptr) free(link->txq->data);
    free(link->txq);
    link->txq = nullptr;
}

// Closes the channel for good after a failure: descriptor, queue and events released, one
// error line for the life of the channel (the peer is not coming back on this connection).
void link_close(hallink *link, const char *format, ...) __attribute__((format(printf, 2, 3)));
void link_close(hallink *link, const char *format, ...)
{
    txq_drop(link);
    if (link->client != nullptr && link->client->fd >= 0) msg_client_close(link->client);
    if (link->lost) return;
    link->lost = true;
    char why[160];
    va_list ap;
    va_start(ap, format);
    vsnprintf(why, sizeof why, format, ap);
    va_end(ap);
    zlog_error(log_globals(link), "%s: data-plane channel lost (%s); it stays closed", link->name,
               why);
}

// Requests written on the command channel whose answers have not been read yet, in sending
// order (hallink_talk_pipelined).
struct flight {
    uint32_t seq;
    int64_t deadline;  // monotonic ms: its sending plus MSG_SYNC_WAIT_MS
    hallink_done_fn done;
    void *arg;
};
flight flights[HALLINK_IN_FLIGHT_MAX];
size_t nflight = 0;

bool in_flight(uint32_t seq)
{
    for (size_t i = 0; i < nflight; i++)
        if (flights[i].seq == seq) return true;
    return false;
}

// The messages a reader counts: every one, those of one request, or those of the requests in
// flight; the others are stale (answers of requests that gave up) and skipped.
enum class wanted : uint8_t { any, one, flights };

// What one message does to a reader. Returns true when it ends a synchronous read, with the
// reader's result in *result.
bool handle_msg(const hallink *link, const hal_msg *m, wanted want, uint32_t seq,
                hal_filter_fn filter, void *arg, int *result)
{
    uint16_t f = m->hdr.flags;
    if ((f & HAL_NLM_F_REQUEST) && (f & (HAL_NLM_F_ASYNC | HAL_NLM_F_MULTI)))
        hal_release_bulk_buffer(m->hdr.seq);
    if (want == wanted::one && m->hdr.seq != seq) return false;
    if (want == wanted::flights && !in_flight(m->hdr.seq)) return false;
    if (m->hdr.type == HAL_NLMSG_DONE) {
        *result = 0;
        return true;
    }
    if (m->hdr.type == HAL_NLMSG_ERROR) {
        if (m->hdr.length < HAL_NLMSGERR_LEN) {
            if constexpr (kHallinkDebug)
                zlog_error(hallink_owner, "%s error: message truncated", link->name);
            *result = -1;
            return true;
        }
        hal_nlmsgerr ack;
        hal_nlmsgerr_decode(m->body, &ack);
        *result = ack.error;
        if constexpr (kHallinkDebug)
            if (*result != 0)
                zlog_error(hallink_owner, "%s error: %s, type=%u, seq=%u, pid=%d", link->name,
                           strerror(-*result), m->hdr.type, m->hdr.seq,
                           static_cast<int>(m->hdr.pid));
        return true;
    }
    void *x = (f & (HAL_NLM_F_MULTI | HAL_NLM_F_ASYNC)) ? const_cast<uint8_t *>(m->body) : arg;
    int r = filter ? filter(m, x) : 0;
    if constexpr (kHallinkDebug)
        if (r < 0) zlog_error(hallink_owner, "%s filter function error", link->name);
    (void)r;
    return false;
}

hallink_rx *link_rx(hallink *link)
{
    msg_client *c = link->client;
    if (c->buf == nullptr) c->buf = mfh_calloc(sizeof(hallink_rx));
    return static_cast<hallink_rx *>(c->buf);
}

// One read of what has arrived. 1 when bytes came, 0 when none are there yet, -1 when the stream
// ended or failed (the channel is then closed).
int rx_fill(hallink *link, hallink_rx *rx, int fd)
{
    ssize_t n = recv(fd, rx->data + rx->have, sizeof rx->data - rx->have, MSG_DONTWAIT);
    if (n > 0) {
        rx->have += static_cast<uint32_t>(n);
        return 1;
    }
    if (n < 0 && would_block(errno)) return 0;
    if (n == 0)
        link_close(link, "end of stream");
    else
        link_close(link, "read failed: %s", strerror(errno));
    return -1;
}

// Handles the whole messages in rx, in order; a synchronous reader (sync) stops after the one
// that ends it. 1 when stopped with *result (and that message's sequence in *ended), 0 when the
// rest has not arrived, -1 when a length cannot be framed (the channel is then closed). Unread
// bytes stay for the next call.
int rx_consume(hallink *link, hallink_rx *rx, bool sync, wanted want, uint32_t seq,
               hal_filter_fn filter, void *arg, int *result, uint32_t *ended = nullptr)
{
    uint32_t pos = 0;
    int rc = 0;
    while (rx->have - pos >= HAL_NLMSG_HDRLEN) {
        uint32_t length = hal_msg_length(rx->data + pos);
        if (!valid_length(length)) {  // the stream cannot be resynchronised
            link_close(link, "message length %u out of range", length);
            rx->have = 0;
            return -1;
        }
        uint32_t space = hal_msg_space(length);
        if (rx->have - pos < space) break;  // the rest arrives later
        hal_msg m;
        msg_view(rx->data + pos, &m);
        pos += space;
        int r = 0;
        if (handle_msg(link, &m, want, seq, filter, arg, &r) && sync) {
            *result = r;
            if (ended != nullptr) *ended = m.hdr.seq;
            rc = 1;
            break;
        }
    }
    if (pos != 0) {
        memmove(rx->data, rx->data + pos, rx->have - pos);
        rx->have -= pos;
    }
    return rc;
}

bool link_open(const hallink *link)
{
    return link != nullptr && link->client != nullptr && link->client->fd >= 0;
}

// A message arrived on the command channel: a rest after an unanswered request ends.
void answered(hallink *link)
{
    if (link->backoff.step_ms == 0) return;
    msg_backoff_answered(&link->backoff);
    zlog_warning(log_globals(link), "%s: the data-plane process answers again", link->name);
}

// A request went unanswered for its whole wait: the channel stays open (a late answer carries
// the request's sequence and is skipped) and rests, doubling the rest each time.
void unanswered(hallink *link, uint32_t seq)
{
    uint32_t rest =
        msg_backoff_failed(&link->backoff, pal_monotonic_ms(), HALLINK_BACKOFF_FIRST_MS);
    zlog_warning(log_globals(link),
                 "%s: no answer to request seq %u within %d ms; requests fail at once for %u s",
                 link->name, seq, MSG_SYNC_WAIT_MS, rest / 1000);
}

// Waits for bytes on the link until deadline and reads what came. 1 when the deadline has
// passed, 0 when the reader goes on (bytes came, or the wait was interrupted), -1 when the
// channel failed (it is then closed).
int rx_wait(hallink *link, hallink_rx *rx, int64_t deadline)
{
    int64_t left = deadline - pal_monotonic_ms();
    if (left <= 0) return 1;
    int fd = link->client->fd;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno != EINTR) {
        link_close(link, "poll failed: %s", strerror(errno));
        return -1;
    }
    return n > 0 && rx_fill(link, rx, fd) < 0 ? -1 : 0;
}

// The reader behind hal_parse_info and hallink_talk: whole messages until one ends the read, or
// the deadline passes. A request (match) that times out leaves the channel open: its answer, if
// it comes, carries its sequence and is skipped by the next reader. Without a sequence to tell
// a late answer by, a time-out closes the channel.
int parse_until(hallink *link, bool match, uint32_t seq, hal_filter_fn filter, void *arg,
                int64_t deadline)
{
    if (!link_open(link)) return -1;
    hallink_rx *rx = link_rx(link);
    for (;;) {
        int result = -1;
        int r = rx_consume(link, rx, true, match ? wanted::one : wanted::any, seq, filter, arg,
                           &result);
        if (r != 0) {
            if (r > 0) answered(link);
            return r > 0 ? result : -1;
        }
        if (!link_open(link)) return -1;  // closed by the filter
        int w = rx_wait(link, rx, deadline);
        if (w < 0) return -1;
        if (w > 0) {
            if (!match)
                link_close(link, "no answer within %d ms", MSG_SYNC_WAIT_MS);
            else
                unanswered(link, seq);
            return -1;
        }
    }
}

// Reads what the command channel holds without waiting and skips every whole message (answers
// whose request gave up). -1 when the stream failed (the channel is then closed), else 0; any
// message skipped ends the back-off.
int skip_late(hallink *link, int fd)
{
    hallink_rx *rx = link_rx(link);
    int r = rx_fill(link, rx, fd);
    if (r < 0) return -1;
    uint32_t have = rx->have;
    int ignored;
    if (rx_consume(link, rx, false, wanted::any, 0, nullptr, nullptr, &ignored) < 0) return -1;
    if (rx->have < have) answered(link);
    return 0;
}

// Writes n bytes whole by the deadline; on time-out or failure the channel is closed (a half
// request must never be followed by another).
int write_until(hallink *link, const uint8_t *p, size_t n, int64_t deadline)
{
    int64_t left = deadline - pal_monotonic_ms();
    int w = pal_sock_writen_within(link->client->fd, p, n, left > 0 ? static_cast<int>(left) : 0);
    if (w == static_cast<int>(n)) return 0;
    if (w < 0 && errno == ETIMEDOUT)
        link_close(link, "request not taken within %d ms", MSG_SYNC_WAIT_MS);
    else
        link_close(link, "write failed: %s", strerror(errno));
    return -1;
}

// Bytes of requests in flight not written yet: they go out together, in one write, when the
// answers are to be read (or the room runs out), so that the requests of a callback cost one
// system call per window instead of one each.
uint8_t flight_out[HAL_RECV_BUF_SIZE];
size_t flight_out_len = 0;
size_t flight_unwritten = 0;  // the last flights, whose bytes wait in flight_out

// Writes what waits in flight_out, by the deadline of the oldest of its requests. 0, or -1 when
// the channel is closed or the write failed (it is then closed, and the requests fail).
int flight_flush()
{
    if (flight_out_len == 0) return 0;
    size_t len = flight_out_len;
    int64_t deadline = flights[nflight - flight_unwritten].deadline;
    flight_out_len = 0;
    flight_unwritten = 0;
    if (!link_open(&hallink_cmd)) return -1;
    return write_until(&hallink_cmd, flight_out, len, deadline);
}

// The request at index i of the flights is answered: it leaves the table, then hears its result.
void flight_done(size_t i, int result)
{
    flight f = flights[i];
    memmove(&flights[i], &flights[i + 1], (nflight - i - 1) * sizeof(flight));
    nflight--;
    if (f.done != nullptr) f.done(result, f.arg);
}

// Every request in flight fails, the oldest first.
void flights_fail()
{
    while (nflight > 0) flight_done(0, -1);
}

// Reads the command channel until no more than keep requests are in flight. Each request waits
// until its own deadline; the first that passes it starts the channel's rest as an unanswered
// hallink_talk does, and every request still in flight fails with it (their answers, should
// they come, are skipped as late ones). A closed channel fails them all.
void settle_to(size_t keep)
{
    hallink *link = &hallink_cmd;
    // Answers to what was just written cannot be there yet: wait for them before reading. What
    // came while the callback ran is read at once.
    bool look = flight_out_len == 0;
    flight_flush();
    while (nflight > keep) {
        if (!link_open(link)) {
            flights_fail();
            return;
        }
        hallink_rx *rx = link_rx(link);
        int result = -1;
        uint32_t seq = 0;
        int r = rx_consume(link, rx, true, wanted::flights, 0, nullptr, nullptr, &result, &seq);
        if (r > 0) {
            answered(link);
            for (size_t i = 0; i < nflight; i++) {
                if (flights[i].seq != seq) continue;
                flight_done(i, result);
                break;
            }
            continue;
        }
        if (r < 0 || !link_open(link)) continue;  // closed: fails them all above
        if (look) {
            look = false;
            if (rx_fill(link, rx, link->client->fd) != 0) continue;
        }
        // A wait that failed closed the channel: the loop's top fails them all.
        if (rx_wait(link, rx, flights[0].deadline) > 0) {
            unanswered(link, flights[0].seq);
            flights_fail();
            return;
        }
    }
}

// The scheduler's end of a callback: the answers of what the callback sent are read before the
// next callback runs.
void call_end()
{
    if (nflight != 0) settle_to(0);
}

// Writes what the queue holds until the socket takes no more. 0 (done or waiting), -1 on failure.
int txq_flush(hallink *link)
{
    hallink_txq *q = link->txq;
    while (q != nullptr && q->len != 0) {
        ssize_t r = send(link->client->fd, q->data + q->head, q->len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            q->head += static_cast<size_t>(r);
            q->len -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && would_block(errno)) return 0;
        return -1;
    }
    if (q != nullptr) q->head = 0;
    return 0;
}

int write_ready(thread *t);

void arm_write(hallink *link)
{
    if (link->t_write == nullptr && link_open(link))
        link->t_write =
            thread_add_write(link->client->globals, write_ready, link, link->client->fd);
}

int write_ready(thread *t)
{
    auto *link = static_cast<hallink *>(t->arg);
    link->t_write = nullptr;
    if (!link_open(link)) return 0;
    if (txq_flush(link) < 0) {
        link_close(link, "write failed: %s", strerror(errno));
        return -1;
    }
    if (hallink_tx_queued(link) != 0) arm_write(link);
    return 0;
}

void txq_append(hallink *link, const uint8_t *p, size_t n)
{
    if (link->txq == nullptr)
        link->txq = static_cast<hallink_txq *>(mfh_calloc(sizeof(hallink_txq)));
    hallink_txq *q = link->txq;
    if (q->head + q->len + n > q->cap && q->head != 0) {
        memmove(q->data, q->data + q->head, q->len);
        q->head = 0;
    }
    if (q->len + n > q->cap) {
        size_t cap = q->cap ? q->cap : 4096;
        while (cap < q->len + n) cap *= 2;
        q->data = static_cast<uint8_t *>(mfh_realloc(MTYPE_HALLINK_TXQ, q->data, cap));
        q->cap = cap;
    }
    memcpy(q->data + q->head + q->len, p, n);
    q->len += n;
}

int disconnect_cb(msg_client *c, msg_server_entry *, int)
{
    auto *link = static_cast<hallink *>(c->owner);
    if (link != nullptr)
        link_close(link, "connection reset");
    else
        msg_client_close(c);
    return 0;
}

}  // namespace

uint32_t hallink_cmd_seq_next()
{
    return ++hallink_cmd.seq;
}

uint32_t hallink_async_seq_next()
{
    uint32_t s = (hallink_async_cmd.seq + 1) & 0x7FFFFFFFu;
    hallink_async_cmd.seq = s == 0 ? 1 : s;
    return hallink_async_cmd.seq;
}

bool hallink_channel_up(const hallink *link)
{
    return link_open(link);
}

bool hallink_channel_lost(const hallink *link)
{
    return link != nullptr && link->lost;
}

size_t hallink_tx_queued(const hallink *link)
{
    return link != nullptr && link->txq != nullptr ? link->txq->len : 0;
}

int hallink_send(hallink *link, const uint8_t *msg, size_t length)
{
    if (msg == nullptr || length < HAL_NLMSG_HDRLEN || length > UINT32_MAX - 3 || !link_open(link))
        return -1;
    hallink_settle();  // requests in flight are answered before anything else goes out
    size_t space = hal_msg_space(static_cast<uint32_t>(length));
    size_t queued = hallink_tx_queued(link);
    if (queued + space > HALLINK_TX_QUEUE_MAX) {
        zlog_error(log_globals(link),
                   "%s: %zu bytes wait for the data-plane process; message type %u seq %u refused",
                   link->name, queued, hal_msg_type(msg), hal_msg_seq(msg));
        return HALLINK_SEND_FULL;
    }
    // Message and pad in one buffer, so one write (or one queued piece) carries it whole.
    uint8_t small[512];
    uint8_t *buf = space <= sizeof small ? small : static_cast<uint8_t *>(mfh_malloc(0, space));
    memcpy(buf, msg, length);
    memset(buf + length, 0, space - length);
    size_t done = 0;
    int rc = 0;
    while (queued == 0 && done < space) {  // behind queued bytes nothing may be written first
        ssize_t r = send(link->client->fd, buf + done, space - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<size_t>(r);
        } else if (r < 0 && would_block(errno)) {
            if (errno != EINTR) break;
        } else {
            link_close(link, "write failed: %s", strerror(errno));
            rc = -1;
            break;
        }
    }
    if (rc == 0 && done < space) {
        txq_append(link, buf + done, space - done);
        arm_write(link);
    }
    if (buf != small) free(buf);
    return rc;
}

int hallink_client_open(lib_globals *g, hallink *link, uint32_t mode)
{
    if (link != &hallink_listen && link != &hallink_cmd && link != &hallink_async_cmd) return -1;
    txq_drop(link);
    if (link->client != nullptr) {
        msg_client_free(link->client);
        link->client = nullptr;
    }
    link->lost = false;
    link->backoff = {};
    msg_client *c = msg_client_new(g, mode);
    if (c == nullptr) return -1;
    msg_client_set_path(c, link->path);
    c->connect_cb = hallink_on_connect;
    c->disconnect_cb = disconnect_cb;
    c->read_cb = link->channel == HALLINK_CHANNEL_CMD ? hallink_cmd_read : hallink_async_read;
    c->buf = mfh_calloc(sizeof(hallink_rx));
    c->owner = link;
    link->client = c;
    int fd = msg_client_connect(c);
    return c->fd >= 0 ? fd : -1;
}

int hallink_on_connect(msg_client *c, msg_server_entry *, int fd)
{
    auto *link = static_cast<hallink *>(c->owner);
    if (link == nullptr) return RESULT_ERROR;
    // Every channel is non-blocking: no peer may hold the scheduler.
    pal_sock_set_nonblocking(fd, 1);
    if (c->buf != nullptr) static_cast<hallink_rx *>(c->buf)->have = 0;
    msg_client_read_start(c);
    uint32_t module = c->globals ? c->globals->module_id : 0;
    uint8_t reg[HAL_REGISTER_MSG_LEN];
    hallink_register_msg_encode(reg,
                                {HAL_REGISTER_MSG_LEN, hal_sock_proto_id(module, link->channel)});
    // A fresh socket takes 4 bytes at once; anything else means the peer is already gone.
    if (send(fd, reg, sizeof reg, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(sizeof reg)) {
        link_close(link, "registration not written: %s", strerror(errno));
        return RESULT_ERROR;
    }
    return 0;
}

int hallink_start(lib_globals *g)
{
    hallink_owner = g;
    hallink_client_open(g, &hallink_listen, MSG_CLIENT_READ_NORMAL);
    // The command channel is read by its requests; between them a read event notices a peer
    // that went away and skips answers that came too late.
    hallink_client_open(g, &hallink_cmd, MSG_CLIENT_READ_NORMAL);
    hallink_client_open(g, &hallink_async_cmd, MSG_CLIENT_READ_HIGH);
    memset(hal_async_hooks, 0, sizeof hal_async_hooks);
    nflight = 0;
    flight_out_len = flight_unwritten = 0;
    thread_set_call_end_hook(call_end);
    return hal_async_buffer_init();
}

void hallink_finish()
{
    // Requests still in flight (none outside a callback) are forgotten unheard: whoever waits
    // for them is being torn down too.
    thread_set_call_end_hook(nullptr);
    nflight = 0;
    flight_out_len = flight_unwritten = 0;
    for (hallink *link : {&hallink_listen, &hallink_cmd, &hallink_async_cmd}) {
        txq_drop(link);
        if (link->client != nullptr) msg_client_free(link->client);
        link->client = nullptr;
        link->seq = 0;
        link->lost = false;
        link->backoff = {};
    }
    hal_bulk_buffer_finish();
    hal_async_buffer_finish();
    hallink_owner = nullptr;
}

namespace {

// The common start of a request on the command channel: the message checked, HAL_NLM_F_ACK
// set, the pad zeroed, the rest respected. Its padded length with *seq, or 0 when it must not
// be sent.
uint32_t request_prepare(uint8_t *msg, size_t size, uint32_t *seq)
{
    if (msg == nullptr || size < HAL_NLMSG_HDRLEN || !link_open(&hallink_cmd)) return 0;
    uint32_t length = hal_msg_length(msg);
    uint32_t space = hal_msg_space(length);
    if (length < HAL_NLMSG_HDRLEN || space > size) return 0;
    hal_msg_set_flags(msg, hal_msg_flags(msg) | HAL_NLM_F_ACK);
    memset(msg + length, 0, space - length);
    *seq = hal_msg_seq(msg);
    // While the peer leaves requests unanswered, a request fails at once unless something
    // arrived meanwhile (nothing is in flight then: the time-out that began the rest failed it).
    if (msg_backoff_resting(&hallink_cmd.backoff, pal_monotonic_ms())) {
        if (skip_late(&hallink_cmd, hallink_cmd.client->fd) < 0) return 0;
        if (msg_backoff_resting(&hallink_cmd.backoff, pal_monotonic_ms())) return 0;
    }
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "hallink_talk: %s type %u, seq=%u", hallink_cmd.name,
                  hal_msg_type(msg), *seq);
    return space;
}

// Sends a request in flight: into flight_out, or written at once when it is too long to wait
// there. 0, or -1 when it could not be sent (its done not yet told).
int flight_add(uint8_t *msg, size_t size, hallink_done_fn done, void *arg)
{
    uint32_t seq = 0;
    uint32_t space = request_prepare(msg, size, &seq);
    if (space == 0) return -1;
    if (flight_out_len + space > sizeof flight_out && flight_flush() < 0) return -1;
    int64_t deadline = pal_monotonic_ms() + MSG_SYNC_WAIT_MS;
    if (space > sizeof flight_out) {
        if (write_until(&hallink_cmd, msg, space, deadline) < 0) return -1;
    } else {
        memcpy(flight_out + flight_out_len, msg, space);
        flight_out_len += space;
        flight_unwritten++;
    }
    flights[nflight++] = {seq, deadline, done, arg};
    return 0;
}

}  // namespace

int hallink_talk(uint8_t *msg, size_t size, hal_filter_fn cb, void *arg)
{
    hallink_settle();  // the requests in flight are answered first, in their order
    uint32_t seq = 0;
    uint32_t space = request_prepare(msg, size, &seq);
    if (space == 0) return -1;
    int64_t deadline = pal_monotonic_ms() + MSG_SYNC_WAIT_MS;
    if (write_until(&hallink_cmd, msg, space, deadline) < 0) return -1;
    return parse_until(&hallink_cmd, true, seq, cb ? cb : hallink_reply_result, arg, deadline);
}

int hallink_talk_pipelined(uint8_t *msg, size_t size, hallink_done_fn done, void *arg)
{
    if (!thread_in_call()) {  // no end of a callback to read the answer at: wait for it now
        int r = hallink_talk(msg, size, nullptr, nullptr);
        if (done != nullptr) done(r, arg);
        return r;
    }
    // A full window: the older half is answered first (the newer half is on its way meanwhile).
    if (nflight == HALLINK_IN_FLIGHT_MAX) settle_to(HALLINK_IN_FLIGHT_MAX / 2);
    if (flight_add(msg, size, done, arg) == 0) return 0;
    if (done != nullptr) done(-1, arg);
    return -1;
}

void hallink_settle()
{
    if (nflight != 0) settle_to(0);
}

size_t hallink_in_flight()
{
    return nflight;
}

int hallink_reply_result(const hal_msg *msg, void *)
{
    if (msg == nullptr || msg->body_len < 4) return -1;
    return wire_reader(msg->body, 4).s32();
}

int hal_parse_info(hallink *link, hal_filter_fn filter, void *arg)
{
    return parse_until(link, false, 0, filter, arg, pal_monotonic_ms() + MSG_SYNC_WAIT_MS);
}

int hallink_async_read(msg_client *c, msg_server_entry *, int fd)
{
    auto *link = static_cast<hallink *>(c->owner);
    if (link == nullptr || c->buf == nullptr) return -1;
    auto *rx = static_cast<hallink_rx *>(c->buf);
    int r = rx_fill(link, rx, fd);
    if (r <= 0) return r;
    int ignored;
    return rx_consume(link, rx, false, wanted::any, 0, hal_async_dispatch, nullptr, &ignored) < 0
               ? -1
               : 0;
}

int hallink_cmd_read(msg_client *c, msg_server_entry *, int fd)
{
    auto *link = static_cast<hallink *>(c->owner);
    if (link == nullptr || c->buf == nullptr) return -1;
    // No request is waiting: whatever came answers one that gave up. Skip it whole.
    return skip_late(link, fd);
}

int hal_if_get_by_name(const char *name)
{
    uint8_t buf[60];
    hal_nlmsghdr h = {sizeof buf, DPL_MSG_IF_GET, HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST,
                      hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(buf, &h);
    wire_writer w(buf + HAL_NLMSG_HDRLEN, sizeof buf - HAL_NLMSG_HDRLEN);
    w.string(name, 40);
    w.zeros(4);
    int r = hallink_talk(buf, sizeof buf, hallink_if_info_reply, nullptr);
    return r < 1 ? r : 0;
}

int hallink_if_info_reply(const hal_msg *msg, void *)
{
    if (msg == nullptr) return -1;
    // The record is local: the second argument is the body itself for multi-part replies.
    hal_msg_if rec{};
    int r = hal_msg_decode_if(msg->body, msg->body_len, &rec);
    if (r < 0) return r;
    int result = -1;
    if (msg->hdr.type == DPL_MSG_IF_INFO) {
        result = 0;
    } else if (msg->hdr.type == DPL_MSG_IF_UPDATE) {
        hal_if_update_notify(&rec);
        result = 0;
    }
    hal_msg_if_free(&rec);
    return result;
}

int hal_if_update_notify(const hal_msg_if *rec)
{
    if (rec == nullptr || hallink_owner == nullptr) return 0;
    interface *ifp = if_lookup_by_index(&hallink_owner->ifm, rec->ifindex);
    if (ifp != nullptr && hal_if_update_hook != nullptr) hal_if_update_hook(ifp, 1);
    return 0;
}

int hal_syslog_host_update(uint32_t addr, uint16_t port, uint8_t add)
{
    uint8_t buf[32];
    hal_nlmsghdr h = {sizeof buf, DPL_MSG_SYSLOG_HOST_UPDATE,
                      HAL_NLM_F_DEFAULT | HAL_NLM_F_ACK | HAL_NLM_F_REQUEST, hallink_cmd_seq_next(),
                      0};
    hal_nlmsghdr_encode(buf, &h);
    wire_writer w(buf + HAL_NLMSG_HDRLEN, sizeof buf - HAL_NLMSG_HDRLEN);
    w.bytes(&addr, 4);  // already in network byte order
    w.u16(port);
    w.u8(add);
    w.u8(0);
    w.zeros(8);
    return hallink_talk(buf, sizeof buf, nullptr, nullptr);
}
