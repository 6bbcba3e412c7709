// Usage text, daemon mode, the pid file and the signal self-pipe shared by both daemons.
#include "platform/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/sysroot.h"

void pal_daemon_usage(const char *progname, const char *intro, const char *bug_address)
{
    printf(
        "Usage : %s [OPTION...]\n%s"
        "-d, --daemon       Runs in daemon mode\n"
        "-f, --config_file  Set configuration file name\n"
        "-P, --vty_port     Set vty's port number\n"
        "-v, --version      Print program version\n"
        "-h, --help         Display this help and exit\n\n"
        "Report bugs to %s\n",
        progname, intro, bug_address);
}

void pal_daemon_usage_try(const char *progname)
{
    fprintf(stderr, "Try `%s --help' for more information.\n", progname);
}

void pal_daemonize()
{
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return;
    }
    // The parent leaves at once: no atexit handlers, no second flush of inherited stdio buffers.
    if (pid > 0) _exit(0);
    if (setsid() < 0) {
        perror("setsid");
        return;
    }
    if (chdir("/") != 0) {
        // the working directory does not matter to the daemon
    }
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
    }
    umask(027);
}

int pal_pid_file_write(const char *abs_path)
{
    char text[24];
    int len = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
    // No sync: a pid file is stale after a crash of the machine anyway.
    return pal_file_write_whole(pal_sysroot(abs_path).c_str(), text, static_cast<size_t>(len),
                                0644);
}

void pal_pid_file_remove(const char *abs_path)
{
    remove(pal_sysroot(abs_path).c_str());
}

int pal_self_pipe_open(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return 0;
    fds[0] = fds[1] = -1;
    return -1;
}

void pal_self_pipe_poke(int write_fd)
{
    if (write_fd < 0) return;
    int saved = errno;
    char c = 1;
    ssize_t n = write(write_fd, &c, 1);
    (void)n;
    errno = saved;
}
