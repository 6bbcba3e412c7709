// Stream links, client side: the non-blocking connect, read events, reset, frame reading with
// its half-frame timer, and the bounded request/reply exchange.
#include "lib/msg/msg_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/base/pal_time.h"
#include "lib/ds/vector.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace {
constexpr mfh_memory_type kMtypeMsgClient = 16;
constexpr mfh_memory_type kMtypeMsgPath = 17;

void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

constexpr int kReadsPerEvent = 16;  // a peer that keeps writing cannot hold one callback

// Siblings must run as root or as ourselves.
bool peer_ok(int fd)
{
    return pal_peer_cred_check(fd, nullptr, nullptr);
}

// A non-blocking TCP connect gets a bounded wait for the handshake.
bool tcp_connected(int fd, int rc)
{
    if (rc == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, MSG_SYNC_WAIT_MS) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

int stalled(thread *t)
{
    auto *c = static_cast<msg_client *>(t->arg);
    c->t_stall = nullptr;
    zlog_warning(c->globals, "link %s: incomplete frame on socket %d, closing",
                 c->path != nullptr ? c->path : "tcp", c->fd);
    msg_client_reset(c);
    return 0;
}

bool held(const msg_client *c)
{
    return c->frame != nullptr && c->frame->held;
}

// Arms the half-frame timer while a half frame waits, else cancels it (a held reading has the
// hang-up check in the slot instead).
void stall_check(msg_client *c)
{
    if (held(c)) return;
    if (c->fd >= 0 && c->frame != nullptr && msg_frame_partial(c->frame)) {
        if (c->t_stall == nullptr)
            c->t_stall = thread_add_timer(c->globals, stalled, c, MSG_FRAME_WAIT);
    } else {
        cancel(c->t_stall);
    }
}

// While the reading is held nothing is read, so a peer that closed would go unseen: a hang-up
// (both directions shut, which a half-close is not) resets the link.
int hangup_check(thread *t)
{
    auto *c = static_cast<msg_client *>(t->arg);
    c->t_stall = nullptr;
    if (c->fd < 0 || !held(c)) return 0;
    pollfd p = {c->fd, 0, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        zlog_info(c->globals, "link %s: peer hung up while its reading was held, closing",
                  c->path != nullptr ? c->path : "tcp");
        msg_client_reset(c);
        return 0;
    }
    c->t_stall = thread_add_timer(c->globals, hangup_check, c, MSG_HOLD_CHECK);
    return 0;
}

struct frame_pass {
    msg_client *c;
    msg_frame_fn fn;
    void *arg;
};

// A callback that reset the link ends the reading: the frames behind it in the buffer came from
// that connection.
int pass_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *p = static_cast<frame_pass *>(arg);
    int rc = p->fn(p->arg, frame, length);
    if (p->c->fd < 0 && rc >= 0) return -1;
    return rc;
}

// One read into the reassembler; frames handled, 0 for nothing yet, else negative.
int read_once(msg_client *c, msg_frame_fn fn, void *arg)
{
    frame_pass pass = {c, fn, arg};
    c->in_frames = 1;
    int rc = msg_frame_read(c->frame, c->fd, pass_frame, &pass);
    c->in_frames = 0;
    // A frame that completes restarts the wait of the next half frame.
    if (rc > 0 && !held(c)) cancel(c->t_stall);
    return rc;
}

struct request_wait {
    msg_frame_fn fn;
    void *arg;
    bool got;
};

int request_frame(void *arg, const uint8_t *frame, uint32_t length)
{
    auto *w = static_cast<request_wait *>(arg);
    int rc = w->fn(w->arg, frame, length);
    if (rc == MSG_FRAME_REPLY) {
        w->got = true;
        return 0;
    }
    return rc;
}

}  // namespace

int msg_sock_unix_addr(const char *path, sockaddr_un *sa, socklen_t *len)
{
    std::memset(sa, 0, sizeof *sa);
    sa->sun_family = AF_UNIX;
    if (path == nullptr || pal_sysroot_path(path, sa->sun_path, sizeof sa->sun_path) == nullptr)
        return -1;
    *len = static_cast<socklen_t>(std::strlen(sa->sun_path) + offsetof(sockaddr_un, sun_path));
    return 0;
}

msg_client *msg_client_new(lib_globals *g, uint32_t mode)
{
    auto *c = static_cast<msg_client *>(mfh_calloc(sizeof(msg_client)));
    c->globals = g;
    c->fd = -1;
    c->read_mode = mode;
    return c;
}

char *msg_client_set_path(msg_client *c, const char *path)
{
    msg_client_close(c);
    c->kind = MSG_CLIENT_KIND_UNIX;
    free(c->path);
    c->path = path != nullptr ? mfh_strdup(kMtypeMsgPath, path) : nullptr;
    return c->path;
}

int msg_client_connect(msg_client *c)
{
    if (c->fd >= 0 || c->t_second != nullptr) return 0;
    int fd = -1;
    if (c->kind == MSG_CLIENT_KIND_UNIX) {
        sockaddr_un sa;
        socklen_t len;
        if (msg_sock_unix_addr(c->path, &sa, &len) != 0) return -1;
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        // A Unix connect completes at once or fails (EAGAIN: the backlog is full).
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || !peer_ok(fd)) {
            close(fd);
            return -1;
        }
    } else if (c->kind == MSG_CLIENT_KIND_TCP) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = static_cast<in_port_t>(c->port);
        sin.sin_addr.s_addr = c->use_address ? c->address : htonl(INADDR_LOOPBACK);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (!tcp_connected(fd, connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin))) {
            close(fd);
            return -1;
        }
    } else {
        return -1;
    }
    // The scheduler cannot watch a descriptor at or above FD_SETSIZE: such a link would sit
    // unread, so the connect counts as failed and the owner's retry rule applies.
    if (fd >= FD_SETSIZE) {
        zlog_warning(c->globals, "stream link %s: descriptor %d cannot be watched, closing",
                     c->path != nullptr ? c->path : "(tcp)", fd);
        close(fd);
        return -1;
    }
    c->fd = fd;
    if (c->frame != nullptr) {
        c->frame->have = 0;  // what an earlier link left is not ours
        c->frame->held = 0;
    }
    if (c->connect_cb != nullptr) c->connect_cb(c, nullptr, fd);
    return c->fd >= 0 ? fd : -1;
}

void msg_client_read_start(msg_client *c)
{
    cancel(c->t_read);
    if (c->fd < 0 || held(c)) return;
    if (c->read_mode == MSG_CLIENT_READ_NORMAL)
        c->t_read = thread_add_read(c->globals, msg_client_read_handler, c, c->fd);
    else if (c->read_mode == MSG_CLIENT_READ_HIGH)
        c->t_read = thread_add_read_high(c->globals, msg_client_read_handler, c, c->fd);
}

void msg_client_read_restart(msg_client *c)
{
    if (c->t_read == nullptr || held(c)) return;
    cancel(c->t_read);
    c->t_read = thread_add_read(c->globals, msg_client_read_handler, c, c->fd);
}

int msg_client_read_handler(thread *t)
{
    auto *c = static_cast<msg_client *>(t->arg);
    c->t_read = nullptr;
    int rc = c->read_cb != nullptr ? c->read_cb(c, nullptr, c->fd) : 0;
    if (rc < 0) {
        // The callback may have reset the link itself already.
        if (c->fd >= 0) msg_client_reset(c);
        return -1;
    }
    stall_check(c);
    // The callback may have closed the link or armed the event itself.
    if (c->fd >= 0 && c->t_read == nullptr) msg_client_read_start(c);
    return 0;
}

void msg_client_close(msg_client *c)
{
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    if (c->frame != nullptr) c->frame->held = 0;
    cancel(c->t_read);
    cancel(c->t_second);
    cancel(c->t_stall);
}

void msg_client_reset(msg_client *c)
{
    msg_client_close(c);
    if (c->disconnect_cb != nullptr) c->disconnect_cb(c, nullptr, -1);
}

void msg_client_free(msg_client *c)
{
    if (c == nullptr) return;
    msg_client_close(c);
    free(c->path);
    free(c->buf);
    msg_frame_free(c->frame);
    free(c);
}

int msg_client_frame_init(msg_client *c, const msg_frame_format *fmt)
{
    msg_frame_free(c->frame);
    c->frame = msg_frame_new(fmt);
    return c->frame != nullptr ? 0 : -1;
}

int msg_client_frame_read(msg_client *c, msg_frame_fn fn, void *arg)
{
    if (c->frame == nullptr || c->fd < 0 || c->in_frames) return -1;
    int frames = 0;
    for (int i = 0; i < kReadsPerEvent && c->fd >= 0 && !held(c); i++) {
        uint32_t before = c->frame->have;
        int rc = read_once(c, fn, arg);
        if (c->fd < 0) break;  // fn reset the link
        if (rc < 0) return rc;
        frames += rc;
        if (rc == 0 && c->frame->have == before) break;  // nothing more to read for now
    }
    return frames;
}

void msg_client_read_hold(msg_client *c)
{
    if (c == nullptr || c->frame == nullptr || c->fd < 0) return;
    c->frame->held = 1;
    cancel(c->t_read);
    cancel(c->t_stall);
    c->t_stall = thread_add_timer(c->globals, hangup_check, c, MSG_HOLD_CHECK);
}

bool msg_client_read_held(const msg_client *c)
{
    return c != nullptr && held(c);
}

int msg_client_read_release(msg_client *c, msg_frame_fn fn, void *arg)
{
    if (c->frame == nullptr || c->fd < 0 || c->in_frames) return -1;
    c->frame->held = 0;
    cancel(c->t_stall);
    frame_pass pass = {c, fn, arg};
    c->in_frames = 1;
    int rc = msg_frame_drain(c->frame, pass_frame, &pass);
    c->in_frames = 0;
    if (rc < 0 || c->fd < 0) return -1;
    if (held(c)) {
        c->t_stall = thread_add_timer(c->globals, hangup_check, c, MSG_HOLD_CHECK);
        return rc;
    }
    stall_check(c);
    msg_client_read_start(c);
    return rc;
}

int msg_client_request(msg_client *c, const uint8_t *req, size_t n, int wait_ms, msg_frame_fn fn,
                       void *arg)
{
    if (c->frame == nullptr || c->fd < 0 || c->in_frames) return -1;
    // The write and the wait share the one bound.
    int64_t deadline = pal_monotonic_ms() + wait_ms;
    if (n > 0 && pal_sock_writen_within(c->fd, req, n, wait_ms) != static_cast<int>(n)) return -1;
    request_wait w = {fn, arg, false};
    int result = 0;
    while (!w.got) {
        int64_t left = deadline - pal_monotonic_ms();
        if (left <= 0) break;
        pollfd p = {c->fd, POLLIN, 0};
        int pr = poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        if (pr <= 0) continue;
        if (read_once(c, request_frame, &w) < 0 || c->fd < 0) {
            result = -1;
            break;
        }
    }
    if (w.got && result == 0) result = 1;
    stall_check(c);
    return result;
}
