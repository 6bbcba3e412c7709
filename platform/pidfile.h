// Signalling a daemon of the board through its pid file, and signals to processes named by
// anything outside our control (a pid file, a /proc scan): only to the program expected.
#pragma once

#include <sys/types.h>

// Whether process pid runs program: an absolute system path (resolved under the system root) or
// a bare name (the first executable file on PATH, as a run of it would find). The process's
// executable (/proc/PID/exe of this machine) must be that very file (same device and inode),
// and under a system root it must lie inside the root. False for pids below 2, for this process
// and for a program that is not there.
bool pal_pid_runs_program(pid_t pid, const char *program);

// Sends sig to pid when it runs program (pal_pid_runs_program); otherwise sends nothing and
// reports the refusal through the stale hook. 0 when sent, -1 otherwise.
int pal_pid_signal_program(pid_t pid, const char *program, int sig);

// Reads the first line of the pid file path (an absolute system path, resolved under the system
// root; at most 79 characters), sends sig to the process it names when that process runs program
// (see pal_pid_runs_program), then removes the file. A process that runs anything else is not
// ours (a stale file, or a number reused): nothing is sent, the refusal is reported through the
// stale hook, and the file goes all the same. A missing file: 0 at once, nothing sent. The file
// is opened without following a link and counts only when it is a regular file; a line that is
// not a decimal process id of 2 or more sends nothing ("0" and "-1" would signal our own group or
// every process). The result of the signal is not examined. 0, or RESULT_ERROR when the removal
// fails.
int pal_pidfile_signal_and_remove(const char *path, const char *program, int sig);

// The same with SIGHUP.
int pal_pidfile_hup_and_remove(const char *path, const char *program);

// Receives one line for every signal refused because its process does not run the program
// expected; the logger's slot, filled by whatever creates the library globals. Without a hook
// the line goes to standard error.
using pal_signal_refused_fn = void (*)(const char *text);
void pal_signal_set_refused_hook(pal_signal_refused_fn fn);
