// Log-server client: connection with its 5-second retry, registration and log-line records.
#include "lib/msg/log_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/module.h"
#include "lib/base/pal_sock.h"
#include "lib/log/log.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"

namespace {
// Forwards log lines to the log server over a single connection. Setup creates the client and
// tries to connect at once; a failed try or a lost link arms a timer that starts the connection
// again, and a successful connect sends a registration record. Line records are built in a
// temporary buffer and sent directly, with no queue, so lines logged while the link is down are
// lost to the server. The t_retry field tracks the one pending timer.
constexpr mfh_memory_type kMtypeLogClient = 0;

log_client *owner_of(msg_client *mc)
{
    return mc != nullptr ? static_cast<log_client *>(mc->owner) : nullptr;
}

void put(uint8_t *out, size_t off, const void *v, size_t n)
{
    std::memcpy(out + off, v, n);
}
}  // namespace

// Fields are copied one by one to fixed offsets, so the record layout does not depend on struct
// padding.
void vlog_msg_header_encode(const vlog_msg_header *h, uint8_t *out)
{
    std::memset(out, 0, VLOG_MSG_HEADER_SIZE);
    put(out, 0, &h->vr_id, 4);
    put(out, 4, &h->kind, 2);
    put(out, 6, &h->reserved, 2);
    put(out, 8, &h->module_id, 4);
    put(out, 12, &h->pid, 4);
    put(out, 16, &h->level, 1);
    put(out, 17, h->reserved2, 3);
    put(out, 20, &h->length, 4);
}

void log_client_setup(lib_globals *g)
{
    if (g == nullptr || g->module_id == MODULE_ID_VLOG || g->log_server_client != nullptr) return;
    auto *lc = static_cast<log_client *>(mfh_calloc(sizeof(log_client)));
    lc->globals = g;
    lc->mc = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
    msg_client_set_path(lc->mc, LOG_CLIENT_PATH);
    lc->mc->owner = lc;
    lc->mc->connect_cb = log_client_on_connect;
    lc->mc->disconnect_cb = log_client_on_disconnect;
    lc->mc->read_cb = log_client_read_discard;
    lc->retry_interval = LOG_CLIENT_RETRY_INTERVAL;
    g->log_server_client = lc;
    log_client_start(lc);
}

void log_client_teardown(lib_globals *g)
{
    if (g == nullptr || g->log_server_client == nullptr) return;
    log_client *lc = g->log_server_client;
    // The pending timer carries lc as its argument, so it must be cancelled before lc is freed.
    if (lc->t_retry != nullptr) thread_cancel(lc->t_retry);
    msg_client_free(lc->mc);
    free(lc);
    g->log_server_client = nullptr;
}

int log_client_start(log_client *lc)
{
    if (msg_client_connect(lc->mc) >= 0) return 0;
    // A retry already pending is kept: a second timer would overwrite its handle, and teardown
    // could then cancel only one.
    if (lc->t_retry == nullptr)
        lc->t_retry = thread_add_timer(lc->globals, log_client_retry, lc,
                                       static_cast<int32_t>(lc->retry_interval));
    return -1;
}

int log_client_retry(thread *t)
{
    auto *lc = static_cast<log_client *>(t->arg);
    // The timer has fired, so its handle is cleared first; left set, it would stop
    // log_client_start from arming another retry after a failed connect.
    lc->t_retry = nullptr;
    log_client_start(lc);
    return 0;
}

int log_client_on_connect(msg_client *mc, msg_server_entry *, int fd)
{
    // Records are written without waiting: the daemon's loop never stalls on the log server.
    pal_sock_set_nonblocking(fd, 1);
    msg_client_read_start(mc);
    if (mc->t_read == nullptr) {
        // A descriptor the scheduler cannot watch: the link is dropped and retried later.
        zlog_warning(mc->globals, "log server link: socket %d refused by the scheduler", fd);
        msg_client_reset(mc);
        return -1;
    }
    vlog_msg_header h{};
    h.kind = VLOG_KIND_REGISTER;
    h.module_id = mc->globals != nullptr ? mc->globals->module_id : 0;
    h.pid = static_cast<uint32_t>(getpid());
    uint8_t rec[VLOG_MSG_HEADER_SIZE];
    vlog_msg_header_encode(&h, rec);
    log_client_send(mc, rec);
    return 0;
}

int log_client_read_discard(msg_client *, msg_server_entry *, int fd)
{
    char buf[256];
    // The bytes are thrown away, but reading them reveals a closed link: recv returning 0 gives
    // -1, as a hard error does, while having no data yet gives 0.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return n > 0 ? static_cast<int>(n) : -1;
}

int log_client_on_disconnect(msg_client *mc, msg_server_entry *, int)
{
    log_client *lc = owner_of(mc);
    if (lc == nullptr) return -1;
    // Cancelling first keeps a single timer and makes the full interval count from this
    // disconnect.
    if (lc->t_retry != nullptr) thread_cancel(lc->t_retry);
    msg_client_close(mc);
    lc->t_retry = thread_add_timer(lc->globals, log_client_retry, lc,
                                   static_cast<int32_t>(lc->retry_interval));
    return 0;
}

int log_client_send(msg_client *mc, const uint8_t *record)
{
    if (mc == nullptr || mc->fd < 0 || record == nullptr) return 0;
    uint32_t text_len;
    std::memcpy(&text_len, record + 20, 4);
    // The size is taken from the record's own length field: 100 characters of text give 100 + 24 =
    // 124 bytes. The longest line record is 1023 + 24 = 1047 bytes, which the remainder leaves
    // unchanged.
    size_t n = (text_len + VLOG_MSG_HEADER_SIZE) % 65536;
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process.
    ssize_t w = send(mc->fd, record, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0) return 0;  // would block, or the peer is gone: dropped
    if (static_cast<size_t>(w) < n) {
        // A record this small goes out whole or not at all on a local socket; should a part
        // of one ever be taken, finish it so the stream stays framed, or give up the link.
        if (pal_sock_writen(mc->fd, record + w, n - static_cast<size_t>(w)) !=
            static_cast<int>(n - static_cast<size_t>(w))) {
            msg_client_reset(mc);
            return 0;
        }
    }
    return static_cast<int>(n);
}

void vlog_send_record(lib_globals *g, uint8_t level, const char *text, int length)
{
    if (g == nullptr || g->module_id == MODULE_ID_VLOG || g->vr_in_cxt == nullptr) return;
    log_client *lc = g->log_server_client;
    if (lc == nullptr || lc->mc == nullptr || lc->mc->fd < 0) return;
    auto *buf = static_cast<uint8_t *>(mfh_calloc(VLOG_SEND_BUFFER_SIZE));
    if (buf == nullptr) return;
    // The given length is only an upper bound: a negative one counts as 0, one above VLOG_TEXT_MAX
    // is cut, and an earlier NUL shortens it further. A length of 2000 with 40 characters before
    // the NUL becomes 1023, then 40.
    uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (n > VLOG_TEXT_MAX) n = VLOG_TEXT_MAX;
    if (text != nullptr) n = static_cast<uint32_t>(strnlen(text, n));
    vlog_msg_header h{};
    h.vr_id = g->vr_in_cxt->id;
    h.kind = VLOG_KIND_LINE;
    h.module_id = g->module_id;
    h.pid = static_cast<uint32_t>(getpid());
    h.level = level;
    h.length = n;
    vlog_msg_header_encode(&h, buf);
    if (n > 0) std::memcpy(buf + VLOG_MSG_HEADER_SIZE, text, n);
    log_client_send(lc->mc, buf);
    free(buf);
}
