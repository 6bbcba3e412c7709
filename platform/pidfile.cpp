// Signals to processes named from outside: a pid is signalled only when its executable is the
// program expected (inside the system root when there is one); pid files are read once and
// removed after the signal.
#include "platform/pidfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"
#include "platform/runner.h"
#include "platform/sysroot.h"

namespace {

constexpr size_t kPidLineMax = 79;

pal_signal_refused_fn refused_hook = nullptr;

void report_refusal(const std::string &text)
{
    if (refused_hook != nullptr)
        refused_hook(text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

// The pid the first line names: decimal digits with optional blanks around them, 2 or more; 0
// for anything else.
pid_t pid_of_line(const char *line)
{
    const char *p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (*p < '0' || *p > '9') return 0;
    char *end;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (errno != 0 || v < 2 || v > INT_MAX) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\r') end++;
    return *end == '\0' ? pid_t(v) : 0;
}

// The file a run of program starts: an absolute system path under the root, a bare name on PATH.
std::string program_file(const char *program)
{
    if (program == nullptr || program[0] == '\0') return "";
    return program[0] == '/' ? pal_sysroot(program) : pal_run_which(program);
}

// The canonical form of a path ("" when it cannot be resolved).
std::string canonical(const char *path)
{
    char buf[PATH_MAX];
    return realpath(path, buf) != nullptr ? buf : "";
}

// The pid the pid file names (0 for none) and whether it was there: a regular file, opened
// without following a link.
pid_t read_pid_file(const std::string &real, bool *missing)
{
    *missing = false;
    int fd = pal_file_open_regular(AT_FDCWD, real.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return 0;
    }
    pid_t pid = 0;
    char line[kPidLineMax + 1] = {0};
    ssize_t n = read(fd, line, kPidLineMax);
    if (n > 0) {
        line[n] = '\0';
        for (ssize_t i = 0; i < n; i++)
            if (line[i] == '\n') line[i] = '\0';
        pid = pid_of_line(line);
    }
    close(fd);
    return pid;
}

}  // namespace

bool pal_pid_runs_program(pid_t pid, const char *program)
{
    if (pid < 2 || pid == getpid()) return false;
    std::string want = program_file(program);
    struct stat expected, running;
    if (want.empty() || stat(want.c_str(), &expected) != 0) return false;
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(exe.c_str(), &running) != 0) return false;
    if (running.st_dev != expected.st_dev || running.st_ino != expected.st_ino) return false;
    const char *root = pal_sysroot_dir();
    if (root[0] == '\0') return true;
    // Under a root the executable itself (the link's target, not a link inside the root that
    // leads out of it) must lie inside the root.
    char target[PATH_MAX];
    ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    std::string inside = canonical(root);
    if (inside.empty()) return false;
    if (inside != "/") inside += '/';
    return std::string(target).compare(0, inside.size(), inside) == 0;
}

int pal_pid_signal_program(pid_t pid, const char *program, int sig)
{
    if (pal_pid_runs_program(pid, program)) return kill(pid, sig) == 0 ? 0 : -1;
    report_refusal("process " + std::to_string(pid) + " does not run " +
                   (program != nullptr ? program : "(none)") + ": no signal " +
                   std::to_string(sig) + " sent");
    return -1;
}

int pal_pidfile_signal_and_remove(const char *path, const char *program, int sig)
{
    if (path == nullptr) return RESULT_ERROR;
    std::string real = pal_sysroot(path);
    bool missing = false;
    pid_t pid = read_pid_file(real, &missing);
    if (missing) return 0;
    if (pid > 0) {
        if (pal_pid_runs_program(pid, program))
            kill(pid, sig);
        else
            report_refusal(std::string("pid file ") + path + " names process " +
                           std::to_string(pid) + ", which does not run " +
                           (program != nullptr ? program : "(none)") +
                           ": stale, no signal sent, the file is removed");
    }
    // A link, a fifo, unreadable text or a stale pid: no signal, and the name goes all the same.
    return unlink(real.c_str()) == 0 ? 0 : RESULT_ERROR;
}

int pal_pidfile_hup_and_remove(const char *path, const char *program)
{
    return pal_pidfile_signal_and_remove(path, program, SIGHUP);
}

void pal_signal_set_refused_hook(pal_signal_refused_fn fn)
{
    refused_hook = fn;
}
