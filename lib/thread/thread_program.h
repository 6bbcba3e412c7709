// The background runner of the event loop: a program started with arguments and standard input,
// its output read and its status delivered to a completion callback, the loop never waiting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

struct lib_globals;
struct thread_program;

// Bytes of output kept when the caller names no limit.
inline constexpr size_t THREAD_PROGRAM_OUTPUT_DEFAULT = 65536;

// What to feed a program and what to keep of its output; every field may stay zero.
struct thread_program_io {
    // Bytes for standard input, copied at start (secrets go here); NULL: /dev/null.
    const void *input;
    size_t input_len;
    size_t output_limit;    // bytes of standard output kept, the rest read and dropped; 0: default
    bool merge_stderr;      // standard error goes to the capture as well
    bool output_inherited;  // no capture: the output goes where the daemon's goes (for a program
                            // that leaves a daemon behind, which would hold a pipe open)
};

// What the completion callback receives; valid only during the callback.
struct thread_program_result {
    lib_globals *globals;
    pid_t pid;           // 0 when the program never started
    int status;          // platform/runner.h's result convention: the exit status (0..255),
                         // PAL_PROGRAM_SIGNALED, PAL_PROGRAM_START_ERROR (not found, not
                         // executable) or PAL_SYSTEM_CALL_FAIL_ERROR
    int signal;          // the signal that ended it, else 0
    int exec_errno;      // why it could not start, else 0
    const char *output;  // captured standard output, NUL-terminated ("" when inherited)
    size_t output_len;
    bool output_truncated;  // the program printed more than the limit
};
using thread_program_fn = void (*)(void *arg, const thread_program_result *result);

// Starts argv[0] (searched on PATH; argv NULL-terminated) in the background, without waiting
// for its exec. done runs exactly
// once, from the event loop, after the program ended and its status was reaped, unless the
// program is cancelled first; a program that cannot start reports that through done as well, on
// the next pass. io and done may be NULL. Returns the handle for thread_program_cancel (never
// NULL); it is freed just before done is called, so done may start the next program and the
// handle must not be cancelled from then on.
thread_program *thread_program_start(lib_globals *g, const char *const argv[],
                                     const thread_program_io *io, thread_program_fn done,
                                     void *arg);
thread_program *thread_program_start(lib_globals *g, const std::vector<std::string> &args,
                                     const thread_program_io *io, thread_program_fn done,
                                     void *arg);

// Kills a running program (SIGKILL) and forgets it: no callback, descriptors closed, the handle
// freed. Its status is still reaped by the daemon's SIGCHLD handling. NULL is ignored.
void thread_program_cancel(thread_program *p);

// The daemon's SIGCHLD handling passes this to pal_reap_background: a reaped child of a
// running program completes it (the callback follows on the next pass); other pids are ignored.
void thread_program_reaped(pid_t pid, int wstatus, void *arg);

// The program's pid once its child is made (the start returns before that), else 0.
pid_t thread_program_pid(const thread_program *p);

// Programs started and not yet completed or cancelled.
size_t thread_program_count();

// Cancels every program and launch started on g (its teardown: nobody is left to take their
// callbacks).
void thread_programs_cancel(lib_globals *g);

// ---- Launches: programs that stay behind (daemons), complete once their child is made ----

struct thread_launch;
// pid: the child's (> 0), a background child of the daemon's reaping as pal_run_background's
// are; else the runner's failure code (PAL_PROGRAM_START_ERROR, PAL_PROGRAM_REFUSED,
// PAL_SYSTEM_CALL_FAIL_ERROR) and exec_errno why.
using thread_launch_fn = void (*)(void *arg, pid_t pid, int exec_errno);

// Starts args[0] (searched on PATH) as pal_run_background does (standard input /dev/null, output
// inherited) without waiting for its exec: done runs once, from the event loop, when the child is
// made or could not be (a failure found at once: on the next pass), unless the launch is
// cancelled first. Returns the handle for thread_launch_cancel; it is freed just before done is
// called. Without a loop (g or its scheduler NULL) the start runs in place, done is called before
// this returns, and the result is NULL. done may be NULL.
thread_launch *thread_program_launch(lib_globals *g, const std::vector<std::string> &args,
                                     thread_launch_fn done, void *arg);

// Gives a launch up: no callback; a child already made for it is killed (SIGKILL) and reaped by
// the daemon's SIGCHLD handling. NULL is ignored.
void thread_launch_cancel(thread_launch *l);

// Launches not yet completed or cancelled.
size_t thread_launch_count();
