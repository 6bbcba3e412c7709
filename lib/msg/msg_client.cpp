// Stream links, client side: connect, read events, reset and the synchronous message read.
#include "lib/msg/msg_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/ds/vector.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"
#include "platform/sysroot.h"

msg_client_ifmd_ops msg_client_ifmd = {nullptr, nullptr};

namespace {
constexpr mfh_memory_type kMtypeMsgClient = 16;
constexpr mfh_memory_type kMtypeMsgPath = 17;

void cancel(thread *&t)
{
    if (t != nullptr) thread_cancel(t);
    t = nullptr;
}

// Siblings must run as root or as ourselves.
bool peer_ok(int fd)
{
    return pal_peer_cred_check(fd, nullptr, nullptr);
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
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), len) != 0 || !peer_ok(fd)) {
            close(fd);
            return -1;
        }
    } else if (c->kind == MSG_CLIENT_KIND_TCP) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = static_cast<in_port_t>(c->port);
        sin.sin_addr.s_addr = c->use_address ? c->address : htonl(INADDR_LOOPBACK);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
            close(fd);
            return -1;
        }
    } else {
        return -1;
    }
    c->fd = fd;
    if (c->connect_cb != nullptr) c->connect_cb(c, nullptr, fd);
    return fd;
}

void msg_client_read_start(msg_client *c)
{
    cancel(c->t_read);
    if (c->fd < 0) return;
    if (c->read_mode == MSG_CLIENT_READ_NORMAL)
        c->t_read = thread_add_read(c->globals, msg_client_read_handler, c, c->fd);
    else if (c->read_mode == MSG_CLIENT_READ_HIGH)
        c->t_read = thread_add_read_high(c->globals, msg_client_read_handler, c, c->fd);
}

void msg_client_read_restart(msg_client *c)
{
    if (c->t_read == nullptr) return;
    cancel(c->t_read);
    c->t_read = thread_add_read(c->globals, msg_client_read_handler, c, c->fd);
}

int msg_client_read_handler(thread *t)
{
    auto *c = static_cast<msg_client *>(t->arg);
    c->t_read = nullptr;
    int rc = c->read_cb != nullptr ? c->read_cb(c, nullptr, c->fd) : 0;
    if (rc < 0) {
        msg_client_reset(c);
        return -1;
    }
    // The callback may have closed the link or armed the event itself.
    if (c->fd >= 0 && c->t_read == nullptr) msg_client_read_start(c);
    return 0;
}

void msg_client_close(msg_client *c)
{
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    cancel(c->t_read);
    cancel(c->t_second);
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
    free(c);
}

int msg_client_read_msg(msg_client *c, uint32_t read_size, ifmd_msg_header *header,
                        uint32_t *length)
{
    if (msg_client_ifmd.conn_read == nullptr || msg_client_ifmd.decode_header == nullptr) return -1;
    int n = msg_client_ifmd.conn_read(c, read_size);
    if (n <= 0) {
        msg_client_reset(c);
        return -1;
    }
    if (msg_client_ifmd.decode_header(c, header, length) < 0) return -1;
    return n;
}

