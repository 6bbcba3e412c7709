// The event side of a signal self-pipe (platform/daemon.h): a read event that drains the pipe,
// so the loop wakes and acts on what the handler recorded after the callback.
#pragma once

struct lib_globals;
struct thread;

// Arms a read event on read_fd that drains every byte and arms itself again. Nothing when
// read_fd is -1. The event or nullptr.
thread *thread_self_pipe_watch(lib_globals *g, int read_fd);
