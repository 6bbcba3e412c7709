// What both daemons do to become a daemon: their usage text, detaching from the terminal, writing
// and removing the pid file, and the self-pipe through which a signal handler wakes the loop.
#pragma once

// The daemons' --help text on standard output: "Usage : PROG [OPTION...]\n", intro, the common
// options (-d, -f, -P, -v, -h) and where to report bugs.
void pal_daemon_usage(const char *progname, const char *intro, const char *bug_address);

// The hint after a bad option, on standard error.
void pal_daemon_usage_try(const char *progname);

// Forks (the parent leaves at once with _exit), starts a new session, moves to "/", points
// descriptors 0-2 at /dev/null and sets umask 027. A failed fork or setsid is reported with
// perror and the process goes on in the foreground.
void pal_daemonize();

// Writes "<pid>\n" as the system file abs_path (under the system root), whole through a
// temporary and a rename, so a reader never sees half a pid. 0, or pal_file_write_atomic's code.
int pal_pid_file_write(const char *abs_path);

// Removes the pid file written by pal_pid_file_write.
void pal_pid_file_remove(const char *abs_path);

// Opens a close-on-exec, non-blocking pipe: fds[0] for the loop to read, fds[1] for a signal
// handler. 0; -1 with both set to -1 when the pipe cannot be made.
int pal_self_pipe_open(int fds[2]);

// From a signal handler: writes one byte to write_fd (ignored when it is -1), keeping errno.
void pal_self_pipe_poke(int write_fd);
