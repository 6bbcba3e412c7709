// Show-session output: formatted text into pooled 4,096-byte chunks, written when writable.
#include "lib/cli/cli_output.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/msg/buffer_chunk.h"
#include "lib/msg/show_server.h"
#include "lib/net/lib_printf.h"
#include "lib/thread/thread.h"

namespace {

constexpr mfh_memory_type kMtypeVtyText = 786;

// Bytes of the chunk still to send: a NUL in its last used byte is not sent.
uint32_t chunk_send_end(const buffer_chunk *c)
{
    if (c->end > 0 && c->data[c->end - 1] == '\0') return c->end - 1;
    return c->end;
}

lib_globals *vty_globals(const vty *v)
{
    return v->listener != nullptr ? v->listener->globals : nullptr;
}

void arm_write(vty *v)
{
    if (v->t_write == nullptr) v->t_write = thread_add_write(vty_globals(v), vty_flush, v, v->fd);
}

// A long text: the tail keeps its first room - 1 characters and a NUL; the rest goes into
// fresh chunks.
int spill(vty *v, buffer_chunk *tail, uint32_t room, int n, const char *format, va_list ap)
{
    tail->end = BUFFER_CHUNK_SIZE;
    size_t size = static_cast<size_t>(n) + 1;
    buffer_chunk *pooled = nullptr;
    char *text;
    if (size <= BUFFER_CHUNK_SIZE) {
        pooled = buffer_chunk_get(&v->out);
        if (pooled == nullptr) return -1;
        text = pooled->data;
    } else {
        text = static_cast<char *>(mfh_malloc(kMtypeVtyText, size));
    }
    lib_vsnprintf(text, size, format, ap);
    size_t at = room - 1;
    size_t total = static_cast<size_t>(n);
    while (at < total) {
        buffer_chunk *c = buffer_chunk_tail(&v->out);
        if (c == nullptr) break;
        size_t k = total - at;
        if (k > BUFFER_CHUNK_SIZE - c->end) k = BUFFER_CHUNK_SIZE - c->end;
        std::memcpy(c->data + c->end, text + at, k);
        c->end += static_cast<uint32_t>(k);
        at += k;
    }
    if (pooled != nullptr)
        buffer_chunk_release(v->out.pool, pooled);
    else
        std::free(text);
    return n;
}

}  // namespace

show_session *vty_show_session(const vty *v)
{
    return v != nullptr ? static_cast<show_session *>(v->close_ctx) : nullptr;
}

int vty_out(void *session, const char *format, ...)
{
    auto *v = static_cast<vty *>(session);
    if (v == nullptr) return -1;
    show_session *s = vty_show_session(v);
    if (s != nullptr && s->ctx.state == CLI_SESSION_NO_SEND) return 0;
    buffer_chunk *tail = buffer_chunk_tail(&v->out);
    if (tail == nullptr) return -1;

    uint32_t room = BUFFER_CHUNK_SIZE - tail->end;
    va_list ap;
    va_start(ap, format);
    int n = lib_vsnprintf(tail->data + tail->end, room, format, ap);
    va_end(ap);
    if (n < 1) return -1;
    if (static_cast<uint32_t>(n) < room) {
        tail->end += static_cast<uint32_t>(n);
    } else {
        va_start(ap, format);
        n = spill(v, tail, room, n, format, ap);
        va_end(ap);
        if (n < 0) return -1;
    }
    arm_write(v);
    return n;
}

int vty_flush(thread *t)
{
    auto *v = static_cast<vty *>(t->arg);
    v->t_write = nullptr;
    show_session *s = vty_show_session(v);
    cli_context *ctx = s != nullptr ? &s->ctx : nullptr;

    if (ctx != nullptr && ctx->state == CLI_SESSION_NO_SEND) {
        if (ctx->completion != nullptr)
            ctx->completion(ctx);
        else
            vty_close(v);
        return 0;
    }

    buffer_chunk *c = v->out.head;
    uint32_t stop = c != nullptr ? chunk_send_end(c) : 0;
    if (c == nullptr || c->start >= stop) {
        vty_close(v);
        return 0;
    }
    ssize_t w;
    do {
        // Never waits in the call: what the peer cannot take yet goes on its next writability.
        w = send(v->fd, c->data + c->start, stop - c->start, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        arm_write(v);
        return 0;
    }
    if (w < 1) {
        vty_close(v);
        return 0;
    }
    c->start += static_cast<uint32_t>(w);
    if (c->start >= stop) {
        buffer_chunk_pop_head(&v->out);
        if (v->out.head == nullptr) {
            if (ctx == nullptr || ctx->completion == nullptr) {
                vty_close(v);
                return 0;
            }
            // From here the callback owns the session: it prints more (vty_out arms the write
            // event again) or closes it; the vty may be gone when it returns.
            ctx->state = CLI_SESSION_SENT;
            ctx->completion(ctx);
            return 0;
        }
    }
    arm_write(v);
    return 0;
}
