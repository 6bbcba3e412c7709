// Program runner: starts external programs from an argument vector (spawned, no shell),
// feeds their standard input, captures their output and reaps only the children it started.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Result convention of pal_run, pal_background_wait and pal_run_wait_result:
//   >= 0                        the program's exit status (0..255)
//   PAL_PROGRAM_SIGNALED        it was ended by a signal (the number is in pal_run_io.signal)
//   PAL_PROGRAM_REFUSED         under a system root, it lies outside the root and no allow list
//                               names it: nothing was started (exec_errno EPERM)
//   PAL_PROGRAM_START_ERROR     it could not be started: not found, not executable
//                               (the errno is in pal_run_io.exec_errno)
//   PAL_SYSTEM_CALL_FAIL_ERROR  pipe, making the child (EAGAIN, ENOMEM) or waitpid failed here
//
// The child gets default signal dispositions and an empty signal mask, and keeps only
// descriptors 0, 1 and 2: every other one is closed at exec.
//
// Under a system root (OVRA_SYSROOT set) nothing may reach the machine: a name without '/' is
// looked up on PATH here, and the program found first (or the path given) starts only when it
// lies inside the root (judged on the path as written: a stand-in there may be a link to a
// binary elsewhere), or when the allow list names it: pal_run_allow in this process, or the
// environment variable OVRA_RUN_ALLOW (entries separated by ':'). An entry without '/' allows
// every program of that file name, one with '/' that path. A path with a ".." component is
// refused. A refusal is reported through the refused hook (stderr without one).

// What to feed a program and where to put what it prints; every field may stay zero.
struct pal_run_io {
    const void *input;  // bytes for standard input (secrets go here); NULL: /dev/null
    size_t input_len;
    char *output;           // captured standard output, NUL-terminated; NULL: inherited
    size_t output_size;     // capacity of output including the NUL
    bool merge_stderr;      // standard error goes to the capture as well
    size_t output_len;      // out: bytes stored, without the NUL
    bool output_truncated;  // out: the program printed more; the rest was read and dropped
    int signal;             // out: the signal that ended the program, else 0
    int exec_errno;         // out: why the program could not start, else 0
};

// Runs argv[0] (searched on PATH) with argv (NULL-terminated) and waits for it. io may be NULL.
int pal_run(const char *const argv[], pal_run_io *io);
int pal_run(const std::vector<std::string> &args, pal_run_io *io = nullptr);

// Convenience: runs args with input on standard input and returns its standard output in *out
// (at most limit bytes kept). out may be NULL to discard it.
int pal_run_capture(const std::vector<std::string> &args, std::string_view input, std::string *out,
                    size_t limit = 65536);

// Starts a program in the background (standard input /dev/null, output inherited) and records
// its pid. Returns the pid, or PAL_PROGRAM_START_ERROR / PAL_SYSTEM_CALL_FAIL_ERROR; an exec
// failure is seen here, not later, and the failed child is already reaped.
pid_t pal_run_background(const char *const argv[]);
pid_t pal_run_background(const std::vector<std::string> &args);

// Registers a child this process forked itself (a worker that does not exec a program), so
// pal_reap_background reaps it too. 0; RESULT_ERROR for pid <= 0 or a pid already registered.
int pal_background_register(pid_t pid);

// Reaps the background children that have ended (without blocking) and calls done for each
// with its pid and raw wait status. Only pids from pal_run_background are waited for, so the
// status of a child started elsewhere is never taken. Call it from the event loop after a
// SIGCHLD was recorded. Returns the number reaped.
using pal_reaped_fn = void (*)(pid_t pid, int wstatus, void *arg);
int pal_reap_background(pal_reaped_fn done, void *arg);

// Blocks until the background child pid ends (e.g. after killing it) and forgets it. Returns the
// result convention above; RESULT_ERROR when pid was not started by pal_run_background.
int pal_background_wait(pid_t pid);

// True while pid is a background child not yet reaped.
bool pal_background_running(pid_t pid);

// Adds an entry to this process's allow list (see above); pal_run_allow_clear empties it.
void pal_run_allow(const char *program);
void pal_run_allow_clear();

// Where refusals are reported: the program as asked for and why. Filled by lib/globals (the
// logger sits above this room); NULL reports on stderr.
using pal_run_refused_fn = void (*)(const char *program, const char *why);
void pal_run_set_refused_hook(pal_run_refused_fn fn);

// The file a run of name would start: a bare name is searched on PATH (the first executable file
// there, as execvp does), a name holding '/' is taken as it is. "" when a bare name is not found.
std::string pal_run_which(const char *name);

// Converts a raw wait status to the result convention above.
int pal_run_wait_result(int wstatus);

// ---- Programs watched by the event loop (lib/thread/thread_program.h) ----

// What pal_run_pipes made for the caller: this side's pipe ends, both non-blocking and
// close-on-exec (-1 when not asked for).
struct pal_run_pipes_io {
    bool with_input;    // a pipe for standard input, else /dev/null
    bool with_output;   // a pipe for standard output, else inherited
    bool merge_stderr;  // standard error goes to the output pipe as well
    int in_w;           // out: write end of the program's standard input
    int out_r;          // out: read end of its standard output
    int exec_errno;     // out: why the program could not start, else 0
};

// Starts argv[0] (searched on PATH) like pal_run_background, but with the pipes io asks for, and
// registers it as a background child: its status comes from pal_reap_background. Returns the pid,
// or PAL_PROGRAM_START_ERROR / PAL_SYSTEM_CALL_FAIL_ERROR with no descriptor left open.
pid_t pal_run_pipes(const char *const argv[], pal_run_pipes_io *io);

// The same start without waiting for the child's exec: the system-root check, the program's path
// and the pipes are done here, the child is made on the runner's spawner thread (an event loop
// never waits for a child to be scheduled). 0 with *start set and io's ends filled, else
// pal_run_pipes' failure codes with nothing left open. The program starts in the environment it
// had here.
struct pal_run_start;
int pal_run_start_begin(const char *const argv[], pal_run_pipes_io *io, pal_run_start **start);
// Readable once the child is made (or could not be).
int pal_run_start_fd(const pal_run_start *start);
// Once its descriptor was readable: the pid, registered as a background child as pal_run_pipes
// does (a child that has already ended is reaped by the next pal_reap_background: SIGCHLD is
// raised again), or a failure code with *exec_errno. Frees start; RESULT_ERROR and nothing freed
// when the child is not made yet.
pid_t pal_run_start_end(pal_run_start *start, int *exec_errno);
// Gives a start up at any point: a child made for it is killed and reaped. Frees start. The
// caller closes its own pipe ends.
void pal_run_start_abandon(pal_run_start *start);

// Writes to a program's input pipe without SIGPIPE (a program that exits without reading must
// not end the daemon). write(2)'s result; EPIPE in errno when the program is gone.
ssize_t pal_run_pipe_write(int fd, const void *buf, size_t len);
