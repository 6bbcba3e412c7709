// Simulated log server: listens on "/tmp/.vlogserv" under the system root and writes one text
// line per connection event and per record it receives, for tests and for watching by hand.
//
//   sim_logserv [--out FILE] [--path PATH]
//
// Output lines (flushed one by one):
//   listening PATH
//   open CONN
//   register CONN vr=V kind=K module=M pid=P level=L length=N
//   line CONN vr=V kind=K module=M pid=P level=L length=N text=TEXT
//   bad CONN reason          (the connection is then closed)
//   closed CONN
// TEXT escapes '\\', bytes below 0x20 and above 0x7e as \xHH. Records are the daemons' log
// records: a 24-byte header in host byte order (VR id u32, kind u16, reserved u16, module id
// u32, process id u32, level u8, 3 reserved bytes, text length u32), then the text.
// SIGTERM or SIGINT ends it (status 0), removing the socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace {

constexpr size_t kHeaderSize = 24;
constexpr uint32_t kTextMax = 1023;  // the daemons never send more
constexpr uint16_t kKindRegister = 1;
constexpr uint16_t kKindLine = 2;

volatile sig_atomic_t stop_requested = 0;
int wake_pipe[2] = {-1, -1};

void on_stop(int)
{
    stop_requested = 1;
    int saved = errno;
    if (write(wake_pipe[1], "x", 1) < 0) { /* the flag is enough */
    }
    errno = saved;
}

struct conn {
    int fd;
    int id;
    std::string in;  // bytes of a record not yet complete
};

FILE *out = stdout;

void emit(const std::string &s)
{
    std::fputs(s.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

template <typename T>
T field(const std::string &b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

std::string escape(const char *p, size_t n)
{
    std::string s;
    char hex[5];
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c > 0x7e || c == '\\') {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

// Takes the complete records at the front of c.in; false when the stream is malformed.
bool take_records(conn &c)
{
    const std::string tag = std::to_string(c.id);
    while (c.in.size() >= kHeaderSize) {
        auto vr = field<uint32_t>(c.in, 0);
        auto kind = field<uint16_t>(c.in, 4);
        auto module = field<uint32_t>(c.in, 8);
        auto pid = field<uint32_t>(c.in, 12);
        auto level = field<uint8_t>(c.in, 16);
        auto length = field<uint32_t>(c.in, 20);
        if (length > kTextMax) {
            emit("bad " + tag + " length " + std::to_string(length));
            return false;
        }
        if (kind != kKindRegister && kind != kKindLine) {
            emit("bad " + tag + " kind " + std::to_string(kind));
            return false;
        }
        if (c.in.size() < kHeaderSize + length) break;
        std::string line = (kind == kKindRegister ? "register " : "line ") + tag +
                           " vr=" + std::to_string(vr) + " kind=" + std::to_string(kind) +
                           " module=" + std::to_string(module) + " pid=" + std::to_string(pid) +
                           " level=" + std::to_string(level) + " length=" + std::to_string(length);
        if (kind == kKindLine) line += " text=" + escape(c.in.data() + kHeaderSize, length);
        emit(line);
        c.in.erase(0, kHeaderSize + length);
    }
    return true;
}

int listen_on(const char *abs_path, std::string &resolved)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (pal_sysroot_path(abs_path, sa.sun_path, sizeof sa.sun_path) == nullptr) {
        std::fprintf(stderr, "sim_logserv: path too long: %s\n", abs_path);
        return -1;
    }
    resolved = sa.sun_path;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (lstat(sa.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(sa.sun_path);
    mode_t old = umask(0117);
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || chmod(sa.sun_path, 0660) != 0 || listen(fd, 16) != 0) {
        std::fprintf(stderr, "sim_logserv: cannot listen on %s: %s\n", sa.sun_path,
                     std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void usage()
{
    std::fprintf(stderr, "usage: sim_logserv [--out FILE] [--path PATH]\n");
}

}  // namespace

int main(int argc, char **argv)
{
    const char *path = "/tmp/.vlogserv";
    const char *out_path = nullptr;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--out" || a == "--path") && i + 1 < argc) {
            (a == "--out" ? out_path : path) = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (out_path != nullptr) {
        out = std::fopen(out_path, "we");
        if (out == nullptr) {
            std::fprintf(stderr, "sim_logserv: cannot open %s\n", out_path);
            return 1;
        }
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string resolved;
    int lfd = listen_on(path, resolved);
    if (lfd < 0) return 1;
    emit("listening " + std::string(path));

    std::vector<conn> conns;
    int next_id = 1;
    while (!stop_requested) {
        std::vector<pollfd> pfds = {{wake_pipe[0], POLLIN, 0}, {lfd, POLLIN, 0}};
        for (const conn &c : conns) pfds.push_back({c.fd, POLLIN, 0});
        if (poll(pfds.data(), pfds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pfds[1].revents & POLLIN) {
            int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (!pal_peer_cred_check(fd, nullptr, nullptr)) {
                    emit("refused");
                    close(fd);
                } else {
                    conns.push_back({fd, next_id++, {}});
                    emit("open " + std::to_string(conns.back().id));
                }
            }
        }
        for (size_t i = 2; i < pfds.size(); i++) {
            if (pfds[i].revents == 0) continue;
            conn &c = conns[i - 2];
            char buf[4096];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            bool keep = n > 0;
            if (keep) {
                c.in.append(buf, static_cast<size_t>(n));
                keep = take_records(c);
            }
            if (!keep) {
                if (!c.in.empty() && n == 0) emit("bad " + std::to_string(c.id) + " truncated");
                emit("closed " + std::to_string(c.id));
                close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(conns, [](const conn &c) { return c.fd < 0; });
    }
    for (const conn &c : conns) close(c.fd);
    close(lfd);
    unlink(resolved.c_str());
    if (out != stdout) std::fclose(out);
    return 0;
}
