// The generic message server: listening on a Unix path, accepting peer-checked connections up to
// a cap (resting after failures that would repeat), per-connection reading and frame reassembly,
// and the limits that close a silent connection or a half frame.
#include "lib/msg/msg_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/ds/vector.h"
#include "lib/log/log.h"
#include "lib/msg/accept_guard.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"

namespace {
constexpr mfh_memory_type kMtypeMsgPath = 17;
constexpr uint32_t kServerEntrySlots = 8;

// Takes the slot by reference so that it ends up null: a null slot means no event is pending,
// which the arming tests in this file rely on.
void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

bool peer_ok(int fd)
{
    return pal_peer_cred_check(fd, nullptr, nullptr);
}

constexpr const char *kWho = "message server";

int resume_accept(thread *t);

// A server record never connects, so its second event holds the accept pause.
void watch_accept(msg_server *s)
{
    accept_watch(s->globals, kWho, s->fd, s->t_read, THREAD_NAMED(msg_server_accept), s->t_second,
                 THREAD_NAMED(resume_accept), s);
}

int resume_accept(thread *t)
{
    auto *s = static_cast<msg_server *>(t->arg);
    // The event has fired, so the slot is emptied before watch_accept is handed it again.
    s->t_second = nullptr;
    watch_accept(s);
    return 0;
}

// Closing frees the entry, so nothing may touch e after the close. t_stall is cleared first, or
// the free would cancel the event that is running now.
int entry_stalled(thread *t)
{
    auto *e = static_cast<msg_server_entry *>(t->arg);
    e->t_stall = nullptr;
    zlog_warning(e->globals, "message server: incomplete frame on socket %d, closing", e->fd);
    msg_server_entry_close(e->server, e, e->fd);
    return 0;
}

// Counts from the accept, and a half frame does not stop it. A half frame left at second 2 is
// closed by entry_stalled at about second 7; one left at second 8 is closed here at second 10.
int entry_silent(thread *t)
{
    auto *e = static_cast<msg_server_entry *>(t->arg);
    e->t_idle = nullptr;
    zlog_info(e->globals, "message server: no message on socket %d within %d seconds, closing",
              e->fd, MSG_SERVER_FIRST_FRAME_WAIT);
    msg_server_entry_close(e->server, e, e->fd);
    return 0;
}
}  // namespace

msg_server *msg_server_new(lib_globals *g)
{
    msg_server *s = msg_client_new(g, MSG_CLIENT_READ_NORMAL);
    // entries shares its storage with a client's buf, so a server record is released with
    // msg_server_free, not msg_client_free, which would pass the vector to free().
    s->entries = vector_init(kServerEntrySlots);
    return s;
}

int msg_server_listen_unix(msg_server *s, const char *path, uint32_t mode, int backlog)
{
    sockaddr_un sa;
    socklen_t len;
    if (msg_sock_unix_addr(path, &sa, &len) != 0) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Replace a stale socket, but never another kind of file.
    struct stat st;
    // lstat does not follow links: a symbolic link to a socket is left in place, and bind then
    // fails.
    if (lstat(sa.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(sa.sun_path);
    // The mode holds from the moment the name exists: no window with the umask's.
    mode_t old = umask(static_cast<mode_t>(~mode & 0777));
    // For mode 0660 the mask is 0117, so the name appears as 0660 at once.
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), len);
    // The umask belongs to the whole process, so it is put back before any return.
    umask(old);
    if (rc != 0 || chmod(sa.sun_path, static_cast<mode_t>(mode)) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    // The record changes only from here on; a failure above leaves it as it was.
    s->kind = MSG_CLIENT_KIND_UNIX;
    free(s->path);
    // Keeps the unresolved path. The caller's path must not be s->path itself, which was just
    // freed.
    s->path = mfh_strdup(kMtypeMsgPath, path);
    s->fd = fd;
    cancel(s->t_read);
    cancel(s->t_second);
    watch_accept(s);
    return fd;
}

int msg_server_accept(thread *t)
{
    auto *s = static_cast<msg_server *>(t->arg);
    s->t_read = nullptr;
    int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        accept_failed(s->globals, kWho, errno, s->accept_fails, s->fd, s->t_read,
                      THREAD_NAMED(msg_server_accept), s->t_second, THREAD_NAMED(resume_accept), s);
        return -1;
    }
    accept_succeeded(s->globals, kWho, s->accept_fails);
    // Watching resumes before the new descriptor is judged, so every refusal below leaves the
    // server accepting.
    watch_accept(s);
    if (fd >= FD_SETSIZE) {
        zlog_warning(s->globals, "accept socket error: descriptor %d cannot be watched", fd);
        close(fd);
        return 0;
    }
    if (s->kind == MSG_CLIENT_KIND_UNIX && !peer_ok(fd)) {
        zlog_warning(s->globals, "accept socket error: peer refused");
        close(fd);
        return 0;
    }
    // A flood past the cap is only a debug line: the descriptors stay far below the limit.
    if (s->conn_count >= MSG_SERVER_CONN_MAX) {
        // With 32 open, the 33rd is accepted and closed; left in the backlog, it would keep the
        // listening socket readable.
        zlog_debug(s->globals, "message server: %u connections open, socket %d closed",
                   s->conn_count, fd);
        close(fd);
        return 0;
    }
    pal_sock_set_nonblocking(fd, 1);
    auto *e = static_cast<msg_server_entry *>(mfh_calloc(sizeof(msg_server_entry)));
    e->globals = s->globals;
    e->server = s;
    e->fd = fd;
    // Counted before the steps that can fail, because msg_server_entry_free takes one off on each
    // of their paths.
    s->conn_count++;
    e->t_read = thread_add_read(s->globals, msg_server_entry_read, e, fd);
    if (e->t_read == nullptr) {
        zlog_warning(s->globals, "accept socket error: socket %d refused by the scheduler", fd);
        msg_server_entry_free(e);
        return 0;
    }
    if (s->connect_cb == nullptr || s->connect_cb(s, e, fd) < 0) {
        // The owner did not take the connection, so it is freed without disconnect_cb.
        msg_server_entry_free(e);
        return 0;
    }
    e->t_idle = thread_add_timer(s->globals, entry_silent, e, MSG_SERVER_FIRST_FRAME_WAIT);
    return 0;
}

int msg_server_entry_read(thread *t)
{
    auto *e = static_cast<msg_server_entry *>(t->arg);
    msg_server *s = e->server;
    int fd = e->fd;
    e->t_read = nullptr;
    int rc = 0;
    if (s->pre_read_cb != nullptr) rc = s->pre_read_cb(s, e, fd);
    // A callback asks for the close with a negative result and must not free the entry itself: e
    // is used again on both paths.
    if (rc >= 0 && s->read_cb != nullptr) rc = s->read_cb(s, e, fd);
    if (rc < 0) {
        msg_server_entry_close(s, e, fd);
        return -1;
    }
    // A half frame gets a bounded wait for its rest; the timer restarts with each new frame.
    if (e->frame != nullptr && msg_frame_partial(e->frame)) {
        // Later partial reads do not move a running timer, so a peer that trickles bytes gains no
        // time.
        if (e->t_stall == nullptr)
            e->t_stall = thread_add_timer(e->globals, entry_stalled, e, MSG_FRAME_WAIT);
    } else {
        cancel(e->t_stall);
    }
    if (e->t_read == nullptr) {
        e->t_read = thread_add_read(e->globals, msg_server_entry_read, e, fd);
        if (e->t_read == nullptr) {
            zlog_warning(e->globals, "message server: socket %d refused by the scheduler", fd);
            // The owner knows this connection, so it goes through the close that tells it.
            msg_server_entry_close(s, e, fd);
            return -1;
        }
    }
    return 0;
}

void msg_server_entry_close(msg_server *s, msg_server_entry *e, int fd)
{
    cancel(e->t_read);
    if (fd >= 0) close(fd);
    // Keeps msg_server_entry_free from closing the number a second time. disconnect_cb gets the
    // old number, already closed, and must leave the freeing of e to the next step.
    e->fd = -1;
    if (s != nullptr && s->disconnect_cb != nullptr) s->disconnect_cb(s, e, fd);
    msg_server_entry_free(e);
}

void msg_server_entry_free(msg_server_entry *e)
{
    if (e == nullptr) return;
    if (e->server != nullptr && e->server->conn_count > 0) e->server->conn_count--;
    cancel(e->t_read);
    cancel(e->t_stall);
    cancel(e->t_idle);
    if (e->fd >= 0) close(e->fd);
    msg_frame_free(e->frame);
    free(e);
}

// Entries point back to s and count themselves off in it, so they must be freed before it.
void msg_server_free(msg_server *s)
{
    if (s == nullptr) return;
    free(s->path);
    if (s->entries != nullptr) vector_free(s->entries);
    cancel(s->t_read);
    cancel(s->t_second);
    free(s);
}

int msg_server_entry_frame_start(msg_server_entry *e, const msg_frame_format *fmt)
{
    // The reassembler keeps the fmt pointer, so the format must outlive the entry.
    msg_frame_free(e->frame);
    e->frame = msg_frame_new(fmt);
    return e->frame != nullptr ? 0 : -1;
}

int msg_server_entry_frame_read(msg_server_entry *e, msg_frame_fn fn, void *arg)
{
    if (e->frame == nullptr) return -1;
    // One read per event; what stays in the socket raises the next event.
    int rc = msg_frame_read(e->frame, e->fd, fn, arg);
    if (rc > 0) {
        // When a read brings one and a half frames, the old timer ends here and
        // msg_server_entry_read arms a full wait for the new half.
        cancel(e->t_stall);
        cancel(e->t_idle);  // the peer has spoken: it may stay as long as it likes
    }
    return rc;
}
