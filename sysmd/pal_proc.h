// Core: processes by program name, natively: what "pidof NAME" and "kill -9 $(pidof NAME)" did,
// as a scan of /proc (through the system root) and signals to the pids found that run the program.
#pragma once

#include <sys/types.h>

#include <vector>

// The pids whose command name (/proc/PID/comm) or first argument's file name is name, in
// ascending order; with arg, only those of them one of whose later arguments is arg exactly (an
// instance told by its arguments: snmptrapd's "udp:162"). Under a system root the root's /proc
// is scanned, so only what a test planted there is found.
std::vector<pid_t> pal_proc_pids(const char *name, const char *arg = nullptr);
// Whether any process of that name runs.
bool pal_proc_running(const char *name);
// Sends sig to every process named as program's file name that runs program (an absolute system
// path or a bare name on PATH; see pal_pid_runs_program): a process of that name running anything
// else is not signalled, and that is logged (never pid 0, 1 or this process). The number of
// processes signalled. With arg, only the processes that pal_proc_pids finds with it.
int pal_proc_kill(const char *program, int sig, const char *arg = nullptr);
