// Show-socket accept and session close.
#include "lib/msg/show_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/base/memory.h"
#include "lib/ds/list.h"
#include "lib/thread/thread.h"
#include "platform/peer_cred.h"

show_server_read_fn show_server_session_reader = nullptr;

int show_server_accept(thread *t)
{
    auto *l = static_cast<show_listener *>(t->arg);
    l->t_accept = thread_add_read(l->globals, show_server_accept, l, l->fd);
    int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (show_server_session_reader == nullptr ||
        !pal_peer_cred_check(fd, SHOW_SERVER_GROUP, nullptr)) {
        close(fd);
        return -1;
    }
    // The session socket stays blocking: its reader takes one request and answers it.
    auto *v = static_cast<vty *>(mfh_calloc(sizeof(vty)));
    v->fd = fd;
    v->listener = l;
    v->out.pool = &l->pool;
    v->t_read = thread_add_read(l->globals, show_server_session_reader, v, fd);
    // Until its request is read the session belongs to the listener, which closes it at
    // shutdown.
    if (l->waiting == nullptr) l->waiting = list_new();
    list_append(l->waiting, v);
    return 0;
}

void vty_close(vty *v)
{
    if (v == nullptr) return;
    if (v->listener != nullptr && v->listener->waiting != nullptr)
        list_remove_data(v->listener->waiting, v);
    if (v->close_hook != nullptr) {
        v->close_state = 1;
        v->close_hook(v->close_ctx);
    }
    while (v->out.head != nullptr) buffer_chunk_pop_head(&v->out);
    if (v->t_read != nullptr) thread_cancel(v->t_read);
    if (v->t_write != nullptr) thread_cancel(v->t_write);
    if (v->fd >= 0) close(v->fd);
    free(v);
}
