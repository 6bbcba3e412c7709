// Peer checks: who is at the other end of a local stream socket (SO_PEERCRED), and whether a
// control file in a shared folder may be trusted.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The gid of a group of the group file (/etc/group under the system root), read directly: a
// daemon loads no name-service modules for it. False when the group is unknown.
bool pal_group_gid(const char *group, gid_t *gid);

// The credentials the kernel recorded for the peer when it connected.
struct pal_peer_cred {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// Reads SO_PEERCRED of a connected Unix socket. Returns 0 or PAL_SYSTEM_CALL_FAIL_ERROR.
int pal_peer_cred_get(int fd, pal_peer_cred *out);

// The one rule for sibling sockets: the peer runs as root or as our own effective uid; when group
// is given (e.g. "cfgmsh" for show sockets) a peer whose primary gid is that group's is accepted
// too. An unknown group name accepts nobody extra.
bool pal_peer_cred_allowed(const pal_peer_cred *cred, const char *group);

// Reads the credentials of fd and applies the rule, also accepting a peer that holds the group as
// a supplementary group (SO_PEERGROUPS). cred (may be NULL) receives the credentials. False when
// the socket has no peer credentials.
bool pal_peer_cred_check(int fd, const char *group, pal_peer_cred *cred);

// Opens a control file (marker, status file) of an already resolved path for reading, with
// O_NOFOLLOW: it counts only when it is a regular file owned by root or our effective uid.
// Returns the descriptor (O_CLOEXEC, blocking), or -1 when it is missing, a symlink, not a
// regular file, or owned by someone else.
int pal_control_file_open(const char *path);

// True when pal_control_file_open would accept path.
bool pal_control_file_ok(const char *path);

// Reads at most size - 1 bytes of a trusted control file into buf, NUL-terminated. Returns the
// byte count, or -1 as pal_control_file_open (buf is then "").
int pal_control_file_read(const char *path, char *buf, size_t size);
