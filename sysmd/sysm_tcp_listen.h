// Core: which local TCP ports have a listening socket, read natively from /proc/net/tcp and tcp6
// (through the system root), and which process holds a given socket.
#pragma once

#include <sys/types.h>

#include <cstdint>

inline constexpr const char *SYSM_PROC_NET_TCP = "/proc/net/tcp";
inline constexpr const char *SYSM_PROC_NET_TCP6 = "/proc/net/tcp6";

// 1 when a socket in state LISTEN (0A) has exactly this local port in either file, its inode in
// *inode when inode is not NULL; 0 when none does; -1 when neither file can be read.
int sysm_tcp_port_listening(uint16_t port, unsigned long *inode);

// The pid of a process with a descriptor on the socket inode (/proc/<pid>/fd links
// "socket:[inode]"), the lowest pid when several share it; 0 when none is found.
pid_t sysm_socket_owner_pid(unsigned long inode);
