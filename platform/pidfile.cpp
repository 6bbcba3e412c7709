// Signalling a daemon through its pid file: read once, SIGHUP, remove.
#include "platform/pidfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "lib/base/ovra_error_codes.h"
#include "platform/sysroot.h"

namespace {

constexpr size_t kPidLineMax = 79;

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

}  // namespace

int pal_pidfile_hup_and_remove(const char *path)
{
    if (path == nullptr) return RESULT_ERROR;
    std::string real = pal_sysroot(path);
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return 0;
    if (fd >= 0) {
        struct stat st;
        char line[kPidLineMax + 1] = {0};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            ssize_t n = read(fd, line, kPidLineMax);
            if (n > 0) {
                line[n] = '\0';
                for (ssize_t i = 0; i < n; i++)
                    if (line[i] == '\n') line[i] = '\0';
                pid_t pid = pid_of_line(line);
                if (pid > 0) kill(pid, SIGHUP);
            }
        }
        close(fd);
    }
    // A link, a fifo or unreadable text: no signal, and the name goes all the same.
    return unlink(real.c_str()) == 0 ? 0 : RESULT_ERROR;
}
