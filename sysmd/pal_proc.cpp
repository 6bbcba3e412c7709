// Processes by program name: a scan of /proc under the system root and signals to the pids found
// that run the program.
#include "sysmd/pal_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/file_read.h"
#include "platform/pidfile.h"
#include "platform/sysroot.h"

namespace {

// The first bytes of a small /proc file ("" when unreadable).
std::string head(const std::string &path, size_t limit)
{
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return "";
    std::string text(limit, '\0');
    // One read is enough for the few bytes wanted here; anything past limit is cut off, and an
    // error or an empty file gives the same empty string as a failed open.
    ssize_t n = read(fd, text.data(), limit);
    close(fd);
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

// Whether the arguments after the first (NUL-separated, as /proc/PID/cmdline holds them) hold
// arg exactly.
bool has_arg(const std::string &cmdline, const char *arg)
{
    size_t at = cmdline.find('\0');
    // For "a\0-f\0udp:162\0" the NULs sit at 1, 4 and 12: the passes compare "-f" and then
    // "udp:162", and the loop ends because nothing follows 12.
    while (at != std::string::npos && at + 1 < cmdline.size()) {
        size_t end = cmdline.find('\0', at + 1);
        if (cmdline.compare(at + 1, (end == std::string::npos ? cmdline.size() : end) - at - 1,
                            arg) == 0)
            return true;
        at = end;
    }
    return false;
}

bool named(const std::string &dir, const char *name, const char *arg)
{
    std::string cmdline = head(dir + "/cmdline", 4096);
    // An argument that must match rules a process out before either name is looked at.
    if (arg != nullptr && !has_arg(cmdline, arg)) return false;
    std::string comm = head(dir + "/comm", 64);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
    // The kernel cuts comm to 15 characters, so a longer program name can match only through the
    // first argument, taken without its folders. Kernel threads have an empty cmdline and match by
    // comm alone.
    std::string cmd = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = cmd.rfind('/');
    if (slash != std::string::npos) cmd.erase(0, slash + 1);
    return !cmd.empty() && cmd == name;
}

}  // namespace

std::vector<pid_t> pal_proc_pids(const char *name, const char *arg)
{
    std::vector<pid_t> pids;
    if (name == nullptr || *name == '\0') return pids;
    std::string proc = pal_sysroot("/proc");
    DIR *d = opendir(proc.c_str());
    if (d == nullptr) return pids;
    while (dirent *e = readdir(d)) {
        const char *s = e->d_name;
        if (*s == '\0' || std::strspn(s, "0123456789") != std::strlen(s)) continue;
        long pid = std::strtol(s, nullptr, 10);
        // Leaves out init, and a digit string too long for strtol, which comes back as LONG_MAX.
        if (pid <= 1 || pid > 0x3fffffff) continue;
        if (named(proc + "/" + s, name, arg)) pids.push_back(pid_t(pid));
    }
    closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool pal_proc_running(const char *name)
{
    return !pal_proc_pids(name).empty();
}

int pal_proc_kill(const char *program, int sig, const char *arg)
{
    if (program == nullptr) return 0;
    const char *slash = std::strrchr(program, '/');
    int n = 0;
    // The scan compares bare file names; the full program goes to pal_pid_signal_program for its
    // own check, and only its successes are counted.
    for (pid_t pid : pal_proc_pids(slash != nullptr ? slash + 1 : program, arg)) {
        if (pid == getpid()) continue;
        if (pal_pid_signal_program(pid, program, sig) == 0) n++;
    }
    return n;
}
