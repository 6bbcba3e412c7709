// Whole-record socket reads and writes, non-blocking mode, signal handler installation.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest any wait on a peer may hold one callback (a whole record here, a synchronous
// request and its reply on a link): no peer keeps the loop from other work for longer.
inline constexpr int PAL_SOCK_WAIT_MS = 1000;

// Reads until n bytes arrived. Returns n, fewer at end of stream, or the failing read's result.
// A non-blocking descriptor is waited on with poll() for at most one second in all; then -1
// with errno ETIMEDOUT.
int pal_sock_readn(int fd, void *buf, size_t n);
// Writes all n bytes with the same waiting rule; returns n or the failing write's result.
int pal_sock_writen(int fd, const void *buf, size_t n);
// As pal_sock_writen, waiting wait_ms in all (a part of a caller's bound).
int pal_sock_writen_within(int fd, const void *buf, size_t n, int wait_ms);
// Sets (on != 0) or clears O_NONBLOCK; -1 when the flags cannot be read.
int pal_sock_set_nonblocking(int fd, int on);
// Installs handler (or SIG_IGN) with SA_RESTART and an empty mask.
int pal_sigaction_set(int signo, void (*handler)(int));
// IPv4 multicast membership and sending interface of a socket, with an ip_mreqn whose local
// address (network byte order) counts only when ifindex is 0. The setsockopt result.
int pal_sock_ipv4_mcast_join(int sock, uint32_t group, uint32_t local, uint32_t ifindex);
int pal_sock_ipv4_mcast_leave(int sock, uint32_t group, uint32_t local, uint32_t ifindex);
int pal_sock_ipv4_mcast_if_set(int sock, uint32_t local, uint32_t ifindex);
// Dotted-quad text of an IPv4 address (network byte order) into buf (16 bytes); returns buf.
char *pal_inet_ntoa(uint32_t addr, char *buf);
