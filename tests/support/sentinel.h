// Processes that stand for daemons in pid-file tests: a program file run with default signal
// dispositions and no input, returned once it really runs that file (a pid file naming it is
// then judged by its executable, not by the test binary the child was forked from), and whether
// it is still alive or what ended it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace sentinel {

// Copies the program file from to the new file to (mode 0755); false on failure.
inline bool copy_program(const std::string &from, const std::string &to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    bool ok = out >= 0;
    char buf[65536];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;)
        ok = n > 0 && write(out, buf, size_t(n)) == n;
    close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    return ok;
}

inline std::string exe_of(pid_t pid)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// Runs program (a path) with args; env "NAME=VALUE" entries are set in the child. The child ends
// with the test process. Its pid once /proc/PID/exe names program (-1 when it never does within
// the deadline: the child is then killed).
inline pid_t start(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env = {},
                   int deadline_ms = testwait::deadline_ms())
{
    char real[PATH_MAX];
    if (realpath(program.c_str(), real) == nullptr) return -1;
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; fd++) dup2(null, fd);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    bool exited = false;
    bool runs = testwait::until(
        [&] {
            if (exe_of(pid) == real) return true;
            exited = waitpid(pid, nullptr, WNOHANG) == pid;
            return exited;
        },
        deadline_ms, 2);
    if (runs && !exited) return pid;
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

// Shows pid in the root's /proc (root + "/proc/PID") as a run of name: its command name, and
// its command line (the arguments NUL-separated, as /proc holds them). False on failure.
inline bool in_proc(const std::string &root, pid_t pid, const std::string &name,
                    const std::vector<std::string> &cmdline)
{
    std::string dir = root + "/proc";
    mkdir(dir.c_str(), 0755);
    dir += "/" + std::to_string(pid);
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/comm") << name << "\n";
    std::ofstream line(dir + "/cmdline");
    for (const std::string &a : cmdline) line << a << '\0';
    return bool(line);
}

// The signal that ended pid, 0 while it still runs (it is then left running), -1 when it exited.
// Reaps an ended child.
inline int ended_by(pid_t pid)
{
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return 0;
    if (r == pid && WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

// Waits until pid ends (a child) up to deadline_ms: the signal that ended it, 0 when it still
// runs at the deadline, -1 when it exited.
inline int wait_end(pid_t pid, int deadline_ms = testwait::deadline_ms())
{
    int by = 0;
    testwait::until([&] { return (by = ended_by(pid)) != 0; }, deadline_ms, 2);
    return by;
}

// Ends and reaps pid.
inline void stop(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace sentinel
