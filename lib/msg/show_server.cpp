// Show-socket accept with its limits (session count, watchable descriptors, the reserve
// descriptor, the pause after failures that repeat), the per-session timer and session close.
#include "lib/msg/show_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "lib/msg/accept_guard.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"

show_server_read_fn show_server_session_reader = nullptr;

namespace {

constexpr const char *kWho = "show socket";

int resume_accept(thread *t);

void watch_accept(show_listener *l)
{
    accept_watch(l->globals, kWho, l->fd, l->t_accept, THREAD_NAMED(show_server_accept), l->t_pause,
                 THREAD_NAMED(resume_accept), l);
}

int resume_accept(thread *t)
{
    auto *l = static_cast<show_listener *>(t->arg);
    l->t_pause = nullptr;
    watch_accept(l);
    return 0;
}

// A session gets SHOW_SERVER_REQUEST_WAIT seconds for its request; once the request ran, the
// same timer closes it when its output stops moving.
int session_limit(thread *t)
{
    auto *v = static_cast<vty *>(t->arg);
    v->t_limit = nullptr;
    lib_globals *g = v->listener != nullptr ? v->listener->globals : nullptr;
    if (v->close_ctx == nullptr) {
        zlog_info(g, "show socket %d: no complete request in time, closing", v->fd);
        vty_close(v);
        return 0;
    }
    uint32_t left = 0;
    for (buffer_chunk *c = v->out.head; c != nullptr; c = c->next) left += c->end - c->start;
    if (left == v->out_left) {
        zlog_info(g, "show socket %d: output not read for %d seconds, closing", v->fd,
                  SHOW_SERVER_WRITE_STALL);
        vty_close(v);
        return 0;
    }
    v->out_left = left;
    v->t_limit = thread_add_timer(g, session_limit, v, SHOW_SERVER_WRITE_STALL);
    return 0;
}

}  // namespace

void show_listener_reserve(show_listener *l)
{
    if (l->reserve_fd < 0) l->reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int show_server_accept(thread *t)
{
    auto *l = static_cast<show_listener *>(t->arg);
    l->t_accept = nullptr;
    int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && l->reserve_fd >= 0) {
        close(l->reserve_fd);
        l->reserve_fd = -1;
        fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) {
        int err = errno;
        show_listener_reserve(l);
        accept_failed(l->globals, kWho, err, l->accept_fails, l->fd, l->t_accept,
                      THREAD_NAMED(show_server_accept), l->t_pause, THREAD_NAMED(resume_accept), l);
        return -1;
    }
    accept_succeeded(l->globals, kWho, l->accept_fails);
    watch_accept(l);
    if (fd >= FD_SETSIZE) {
        zlog_warning(l->globals, "show socket: descriptor %d cannot be watched, closing", fd);
        close(fd);
        show_listener_reserve(l);
        return -1;
    }
    // A flood past the session cap is only a debug line; a refused peer is always told.
    const char *refused = show_server_session_reader == nullptr ? "no request reader"
                          : !pal_peer_cred_check(fd, SHOW_SERVER_GROUP, nullptr) ? "peer refused"
                                                                                 : nullptr;
    if (refused != nullptr || l->open >= SHOW_SERVER_SESSION_MAX) {
        if (refused != nullptr)
            zlog_info(l->globals, "show socket: session on socket %d closed: %s", fd, refused);
        else
            zlog_debug(l->globals, "show socket: %u sessions open, socket %d closed", l->open, fd);
        close(fd);
        show_listener_reserve(l);
        return -1;
    }
    // The session socket stays blocking for its output, whose writes are bounded in time; the
    // request is read without waiting.
    timeval send_limit = {0, SHOW_SERVER_SEND_TIMEOUT_MS * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    auto *v = static_cast<vty *>(mfh_calloc(sizeof(vty)));
    v->fd = fd;
    v->listener = l;
    v->out.pool = &l->pool;
    l->open++;
    v->t_read = thread_add_read(l->globals, show_server_session_reader, v, fd);
    if (v->t_read == nullptr) {
        zlog_warning(l->globals, "show socket %d refused by the scheduler, closing", fd);
        vty_close(v);
        return -1;
    }
    v->t_limit = thread_add_timer(l->globals, session_limit, v, SHOW_SERVER_REQUEST_WAIT);
    // Until its request is read the session belongs to the listener, which closes it at
    // shutdown.
    if (l->waiting == nullptr) l->waiting = list_new();
    list_append(l->waiting, v);
    return 0;
}

void vty_watch_output(vty *v)
{
    if (v->t_limit != nullptr) thread_cancel(v->t_limit);
    v->out_left = 0;
    for (buffer_chunk *c = v->out.head; c != nullptr; c = c->next) v->out_left += c->end - c->start;
    lib_globals *g = v->listener != nullptr ? v->listener->globals : nullptr;
    v->t_limit =
        g != nullptr ? thread_add_timer(g, session_limit, v, SHOW_SERVER_WRITE_STALL) : nullptr;
}

void vty_close(vty *v)
{
    if (v == nullptr) return;
    show_listener *l = v->listener;
    if (l != nullptr && l->waiting != nullptr) list_remove_data(l->waiting, v);
    if (v->close_hook != nullptr) {
        v->close_state = 1;
        v->close_hook(v->close_ctx);
    }
    while (v->out.head != nullptr) buffer_chunk_pop_head(&v->out);
    if (v->t_read != nullptr) thread_cancel(v->t_read);
    if (v->t_write != nullptr) thread_cancel(v->t_write);
    if (v->t_limit != nullptr) thread_cancel(v->t_limit);
    if (v->fd >= 0) close(v->fd);
    if (l != nullptr) {
        if (l->open > 0) l->open--;
        // The descriptor just freed is the one most surely available.
        if (l->fd >= 0) show_listener_reserve(l);
    }
    free(v);
}
