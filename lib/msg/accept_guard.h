// What the listeners of the message server and the show socket share about accept() and its
// event: which failures repeat until something else changes, the rest after one, the re-arming.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/log/log.h"
#include "lib/thread/thread.h"

// A listener whose accept() failed for lack of descriptors or memory stops watching its socket
// for this long: the pending connection would make select() report it ready at once again.
inline constexpr int32_t ACCEPT_PAUSE_USEC = 100000;

// Failures that the next accept() would repeat at once (descriptor limits, kernel memory).
inline bool accept_error_repeats(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Arms the listener's rest (resume re-arms its accept event) unless it is resting already.
inline void accept_pause(lib_globals *g, thread *&t_pause, thread_named_func resume, void *arg)
{
    if (t_pause == nullptr)
        t_pause =
            thread_add_timer_timeval_named(g, resume.func, arg, 0, ACCEPT_PAUSE_USEC, resume.name);
}

// Arms the accept event of listening socket fd unless it is armed; a socket the scheduler
// refuses is logged and tried again after the rest.
inline void accept_watch(lib_globals *g, const char *who, int fd, thread *&t_accept,
                         thread_named_func accept, thread *&t_pause, thread_named_func resume,
                         void *arg)
{
    if (fd < 0 || t_accept != nullptr) return;
    t_accept = thread_add_read_named(g, accept.func, arg, fd, accept.name);
    if (t_accept != nullptr) return;
    zlog_warning(g, "%s: listening socket %d refused by the scheduler", who, fd);
    accept_pause(g, t_pause, resume, arg);
}

// After a failed accept(): the first failure of an episode is logged (fails counts the tries
// until one succeeds again), then the listener rests when the failure would repeat at once (the
// pending connection stays queued, so watching the socket now would only spin), else it watches
// its socket again.
inline void accept_failed(lib_globals *g, const char *who, int err, uint32_t &fails, int fd,
                          thread *&t_accept, thread_named_func accept, thread *&t_pause,
                          thread_named_func resume, void *arg)
{
    if (fails++ == 0) zlog_warning(g, "%s: accept failed: %s", who, strerror(err));
    if (accept_error_repeats(err))
        accept_pause(g, t_pause, resume, arg);
    else
        accept_watch(g, who, fd, t_accept, accept, t_pause, resume, arg);
}

// After a successful accept(): ends a failure episode with one line.
inline void accept_succeeded(lib_globals *g, const char *who, uint32_t &fails)
{
    if (fails == 0) return;
    zlog_warning(g, "%s: accept works again after %u failed tries", who, fails);
    fails = 0;
}
