// Socket helpers shared by every stream link of the library.
#include "lib/base/pal_sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lib/base/pal_time.h"

namespace {
// Waits for fd to become ready for events within what is left of the budget; false on time-out.
bool wait_ready(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - pal_monotonic_ms();
        if (left <= 0) return false;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let the next read/write report the error
    }
}

// One step of a transfer that never blocks, whatever mode the descriptor is in: sockets are
// asked with MSG_DONTWAIT, anything else only once poll() says it is ready (else EAGAIN).
template <typename SockOp, typename FdOp>
ssize_t step(int fd, short events, bool *socket, SockOp sock_op, FdOp fd_op)
{
    if (*socket) {
        ssize_t r = sock_op();
        if (r >= 0 || errno != ENOTSOCK) return r;
        *socket = false;
    }
    struct pollfd p = {fd, events, 0};
    int ready = poll(&p, 1, 0);
    if (ready == 0) {
        errno = EAGAIN;
        return -1;
    }
    return fd_op();
}

template <typename Op>
int transfer(int fd, size_t n, short events, int wait_ms, Op op)
{
    size_t done = 0;
    int64_t deadline = -1;
    while (done < n) {
        ssize_t r = op(done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) break;  // end of stream
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) {
            if (deadline < 0) deadline = pal_monotonic_ms() + wait_ms;
            if (!wait_ready(fd, events, deadline)) {
                errno = ETIMEDOUT;
                return -1;
            }
            continue;
        }
        return static_cast<int>(r);
    }
    return static_cast<int>(done);
}
}  // namespace

int pal_sock_readn(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    bool socket = true;
    return transfer(fd, n, POLLIN, PAL_SOCK_WAIT_MS, [&](size_t done) {
        return step(
            fd, POLLIN, &socket, [&] { return recv(fd, p + done, n - done, MSG_DONTWAIT); },
            [&] { return read(fd, p + done, n - done); });
    });
}

int pal_sock_writen(int fd, const void *buf, size_t n)
{
    return pal_sock_writen_within(fd, buf, n, PAL_SOCK_WAIT_MS);
}

int pal_sock_writen_within(int fd, const void *buf, size_t n, int wait_ms)
{
    auto *p = static_cast<const char *>(buf);
    // A peer that went away must give EPIPE, not a SIGPIPE that ends the process.
    bool socket = true;
    return transfer(fd, n, POLLOUT, wait_ms, [&](size_t done) {
        return step(
            fd, POLLOUT, &socket,
            [&] { return send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT); },
            [&] { return write(fd, p + done, n - done); });
    });
}

int pal_sock_set_nonblocking(int fd, int on)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags);
}

int pal_sigaction_set(int signo, void (*handler)(int))
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    return sigaction(signo, &sa, nullptr);
}

char *pal_inet_ntoa(uint32_t addr, char *buf)
{
    struct in_addr in;
    in.s_addr = addr;
    inet_ntop(AF_INET, &in, buf, INET_ADDRSTRLEN);
    return buf;
}

namespace {

int ipv4_mreqn_set(int sock, int option, uint32_t group, uint32_t local, uint32_t ifindex)
{
    ip_mreqn mr{};
    mr.imr_multiaddr.s_addr = group;
    if (ifindex == 0) mr.imr_address.s_addr = local;
    mr.imr_ifindex = static_cast<int>(ifindex);
    return setsockopt(sock, IPPROTO_IP, option, &mr, sizeof mr);
}

}  // namespace

int pal_sock_ipv4_mcast_join(int sock, uint32_t group, uint32_t local, uint32_t ifindex)
{
    return ipv4_mreqn_set(sock, IP_ADD_MEMBERSHIP, group, local, ifindex);
}

int pal_sock_ipv4_mcast_leave(int sock, uint32_t group, uint32_t local, uint32_t ifindex)
{
    return ipv4_mreqn_set(sock, IP_DROP_MEMBERSHIP, group, local, ifindex);
}

int pal_sock_ipv4_mcast_if_set(int sock, uint32_t local, uint32_t ifindex)
{
    return ipv4_mreqn_set(sock, IP_MULTICAST_IF, 0, local, ifindex);
}
