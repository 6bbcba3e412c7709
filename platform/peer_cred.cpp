// Peer checks: SO_PEERCRED with the root / own-uid / group rule, and trusted control files.
#include "platform/peer_cred.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

bool group_gid(const char *group, gid_t *gid)
{
    return pal_group_gid(group, gid);
}

// True when the peer holds gid among its supplementary groups.
bool peer_has_group(int fd, gid_t gid)
{
    std::vector<gid_t> groups(16);
    for (int tries = 0; tries < 3; tries++) {
        socklen_t len = groups.size() * sizeof(gid_t);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            for (size_t i = 0; i < len / sizeof(gid_t); i++)
                if (groups[i] == gid) return true;
            return false;
        }
        if (errno != ERANGE) return false;
        groups.resize(len / sizeof(gid_t) + 1);  // len holds the size needed
    }
    return false;
}

}  // namespace

bool pal_group_gid(const char *group, gid_t *gid)
{
    if (group == nullptr || group[0] == '\0' || gid == nullptr) return false;
    // getgrnam would load the name-service modules of nsswitch.conf (half a megabyte mapped and
    // a few milliseconds at start-up) for what the group file alone answers on the switch.
    std::string path = pal_sysroot("/etc/group");
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return false;
    struct group gr;
    struct group *found = nullptr;
    std::vector<char> buf(4096);
    bool ok = false;
    for (;;) {
        int rc = fgetgrent_r(f, &gr, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);  // the entry is read again with room for it
            continue;
        }
        if (rc != 0 || found == nullptr) break;
        if (std::strcmp(gr.gr_name, group) == 0) {
            *gid = gr.gr_gid;
            ok = true;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

int pal_peer_cred_get(int fd, pal_peer_cred *out)
{
    struct ucred uc;
    socklen_t len = sizeof uc;
    if (out == nullptr || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) < 0 ||
        len != sizeof uc)
        return PAL_SYSTEM_CALL_FAIL_ERROR;
    *out = {uc.pid, uc.uid, uc.gid};
    return 0;
}

bool pal_peer_cred_allowed(const pal_peer_cred *cred, const char *group)
{
    if (cred == nullptr) return false;
    if (cred->uid == 0 || cred->uid == geteuid()) return true;
    gid_t gid;
    return group_gid(group, &gid) && cred->gid == gid;
}

bool pal_peer_cred_check(int fd, const char *group, pal_peer_cred *cred)
{
    pal_peer_cred c;
    if (pal_peer_cred_get(fd, &c) < 0) return false;
    if (cred) *cred = c;
    // An unconnected socket reports uid -1, which the rule never accepts.
    if (pal_peer_cred_allowed(&c, group)) return true;
    gid_t gid;
    return group_gid(group, &gid) && peer_has_group(fd, gid);
}

int pal_control_file_open(const char *path)
{
    if (path == nullptr) return -1;
    int fd = pal_file_open_regular(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || (st.st_uid != 0 && st.st_uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

bool pal_control_file_ok(const char *path)
{
    int fd = pal_control_file_open(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int pal_control_file_read(const char *path, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) return -1;
    buf[0] = '\0';
    int fd = pal_control_file_open(path);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < size - 1) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            buf[0] = '\0';
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    close(fd);
    buf[got] = '\0';
    return static_cast<int>(got);
}
