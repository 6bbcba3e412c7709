// Demonstration of the library's event loop: a repeating timer, an event and a descriptor
// reader, run by the same fetch-and-call loop the daemons use. Stops after five ticks.
#include <cstdio>
#include <unistd.h>

#include "lib/base/pal_time.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/thread/thread.h"

namespace {
int pipe_fds[2];
int ticks;

int on_readable(thread *t)
{
    char c;
    if (read(t->u.fd, &c, 1) == 1) std::printf("  read: byte '%c' arrived on the pipe\n", c);
    thread_add_read(t->globals, on_readable, nullptr, t->u.fd);
    return 0;
}

int on_event(thread *t)
{
    std::printf("  event %d: writing a byte to the pipe\n", t->u.val);
    if (write(pipe_fds[1], "0" + (t->u.val % 10), 1) != 1) std::perror("write");
    return 0;
}

int on_tick(thread *t)
{
    std::printf("tick %d at uptime %u s\n", ++ticks, pal_uptime_seconds());
    if (ticks < 5) {
        thread_add_event(t->globals, on_event, ticks);
        thread_add_timer_timeval(t->globals, on_tick, nullptr, 0, 500000);
    }
    return 0;
}
}  // namespace

int main()
{
    lib_globals *g = lib_globals_create("demo");
    if (g == nullptr || pipe(pipe_fds) != 0) return 1;
    thread_add_read(g, on_readable, nullptr, pipe_fds[0]);
    thread_add_timer(g, on_tick, nullptr, 0);

    thread fetch;
    while (ticks < 5 && thread_wait_runnable(g, &fetch) != nullptr) thread_call(&fetch);

    close(pipe_fds[0]);
    close(pipe_fds[1]);
    lib_globals_finish(g);
    std::printf("event loop demonstration finished\n");
    return 0;
}
