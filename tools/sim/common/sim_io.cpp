// Sockets, signals and hex text shared by the simulated peers.
#include "tools/sim/common/sim_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace simcommon {

namespace {

// Supplies the non-blocking socket, signal and hex routines that the simulators build their poll
// loops on. Accepted peers pass a credential check before the caller gets their descriptor, and
// signals become bytes in a pipe, so poll can wait for them together with sockets. read_pending
// and send_pending move bytes between a descriptor and a string owned by the caller until the
// kernel has no more data or no more room. The signal pipe is the only shared state and must exist
// before the handler is installed.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    // The write may change errno while the interrupted code has yet to read its own value.
    int saved = errno;
    char c = 1;
    // The pipe is non-blocking, so a full one cannot hang the handler; a byte lost then does no
    // harm, because earlier ones still make the pipe readable.
    ssize_t n = ::write(g_signal_pipe[1], &c, 1);
    (void)n;
    errno = saved;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int listen_unix(const std::string &path, const char *prog)
{
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    // The path needs room for its NUL: with the 108 bytes of sun_path on Linux, 107 characters is
    // the longest.
    if (path.size() >= sizeof sa.sun_path) {
        std::fprintf(stderr, "%s: socket path too long: %s\n", prog, path.c_str());
        return -1;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    size_t slash = path.rfind('/');
    // A path directly under / has its slash at 0 and no folder to make.
    if (slash != std::string::npos && slash > 0 &&
        pal_mkdir_p(path.substr(0, slash).c_str(), 0755) != 0) {
        std::fprintf(stderr, "%s: cannot make the folder of %s: %s\n", prog, path.c_str(),
                     std::strerror(errno));
        return -1;
    }
    struct stat st;
    // bind fails on an existing path, so a socket left by an earlier run is removed first. lstat
    // does not follow links, so a symbolic link counts as something else and is left alone.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::fprintf(stderr, "%s: %s exists and is not a socket\n", prog, path.c_str());
            return -1;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The mode is set before listen, and until then connects are refused, so no peer gets in under
    // the mode the umask gave. The chain stops at the first failure, which leaves its errno for
    // the message.
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0 ||
        chmod(path.c_str(), 0660) < 0 || listen(fd, 16) < 0) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", prog, path.c_str(),
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int accept_checked(int listen_fd, record_log &record, const std::string &what)
{
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // asked for again.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    pal_peer_cred cred = {};
    if (!pal_peer_cred_check(fd, nullptr, &cred)) {
        record.add("refused path=" + what + " uid=" + std::to_string(cred.uid));
        close(fd);
        return -1;
    }
    return fd;
}

int signal_pipe_install()
{
    // A second call keeps the existing pipe and only installs the handlers again.
    if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) < 0) return -1;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a closed peer then fails with EPIPE instead of ending the process, which matters
    // for plain write calls that cannot pass MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    return g_signal_pipe[0];
}

std::string hex_text(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Separators may stand between bytes but not inside one: "0a:ff" gives two bytes, while "0:aff"
// fails. After a failure out may hold the bytes parsed so far.
bool hex_parse(std::string_view text, std::string *out)
{
    out->clear();
    if (text == "-") return true;
    int high = -1;
    for (char c : text) {
        if (c == ':' || c == '_') {
            if (high >= 0) return false;
            continue;
        }
        int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out->push_back(char(high << 4 | d));
            high = -1;
        }
    }
    // A digit left without its partner means an odd count, which fails.
    return high < 0;
}

// Needs a non-blocking descriptor, since it reads until the call would block. Returns true only at
// end of file or on an error, with the reason in detail.
bool read_pending(int fd, std::string &in, const bool &closed,
                  const std::function<size_t()> &consume, std::string *detail)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            in.append(buf, size_t(n));
            size_t used = consume();
            // closed refers to the caller's own flag, which consume may set; the function then
            // stops without touching in again.
            if (closed) return false;
            in.erase(0, used);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        detail->clear();
        if (n < 0) *detail += std::string(" error=") + std::strerror(errno);
        // Bytes left here are a message that was cut off before its end.
        if (!in.empty()) *detail += " partial=" + std::to_string(in.size());
        return true;
    }
}

bool send_pending(int fd, std::string &out, std::string *error)
{
    size_t sent = 0;
    bool ok = send_pending(fd, out, &sent, error);
    // The inner call resets sent to 0 when it has trimmed out itself, so nothing is erased twice.
    out.erase(0, sent);
    return ok;
}

// sent is the length of the written front and is kept between calls, which avoids moving the whole
// queue after each partial send.
bool send_pending(int fd, std::string &out, size_t *sent, std::string *error)
{
    constexpr size_t kDropAt = 1024 * 1024;  // a written front this long goes at once
    bool ok = true;
    while (*sent < out.size()) {
        ssize_t n = ::send(fd, out.data() + *sent, out.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            *sent += size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            *error = std::strerror(errno);
            ok = false;
            break;
        }
    }
    if (*sent == out.size()) {
        out.clear();
        *sent = 0;
    } else if (*sent >= kDropAt && *sent >= out.size() / 2) {
        out.erase(0, *sent);
        *sent = 0;
    }
    return ok;
}

}  // namespace simcommon
