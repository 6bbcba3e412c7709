// The self-pipe's read event.
#include "lib/thread/thread_self_pipe.h"

#include <unistd.h>

#include "lib/thread/thread.h"

namespace {

// Turns bytes arriving in a pipe into event-loop wakeups, discarding their values.
int self_pipe_read(thread *t)
{
    int fd = t->u.fd;
    char buf[64];
    // The descriptor must be non-blocking: once a blocking pipe is empty, read would wait here and
    // stall the loop.
    while (read(fd, buf, sizeof buf) > 0) {
    }
    thread_add_read(t->globals, self_pipe_read, nullptr, fd);
    return 0;
}

}  // namespace

thread *thread_self_pipe_watch(lib_globals *g, int read_fd)
{
    if (read_fd < 0) return nullptr;
    return thread_add_read(g, self_pipe_read, nullptr, read_fd);
}
