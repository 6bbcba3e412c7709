// Listening TCP ports from /proc/net/tcp{,6} and the owners of sockets from /proc/<pid>/fd,
// both read natively under the system root (no netstat pipeline).
#include "sysmd/sysm_tcp_listen.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_read.h"
#include "platform/sysroot.h"

namespace {

// Answers two questions from the proc tree: whether a local TCP port has a listener, and which
// process holds a socket. A caller can pass the inode stored by sysm_tcp_port_listening on to
// sysm_socket_owner_pid, which looks for it among the processes' descriptor links. Nothing is
// cached, so each answer is a snapshot.
constexpr unsigned kTcpListen = 0x0A;

// 1 found, 0 not, -1 unreadable. Line: "sl local_address rem_address st tx:rx tr:when retr uid
// timeout inode ..."; local_address is ADDRHEX:PORTHEX.
int scan(const char *abs_path, uint16_t port, unsigned long *inode)
{
    std::string path = pal_sysroot(abs_path);
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    if (f == nullptr) return -1;
    char line[512];
    int found = 0;
    bool header = true;
    while (found == 0 && fgets(line, sizeof line, f) != nullptr) {
        if (header) {  // the column titles
            header = false;
            continue;
        }
        char local[80], remote[80];
        unsigned st = 0;
        unsigned long ino = 0;
        // Suppressed fields are not counted, so a full line yields 4; the five skipped after st
        // lead to the inode. Width 79 leaves room for the terminator in each 80-byte buffer.
        if (sscanf(line, " %*s %79s %79s %x %*s %*s %*s %*s %*s %lu", local, remote, &st, &ino) !=
            4)
            continue;
        const char *colon = strrchr(local, ':');
        if (colon == nullptr || st != kTcpListen) continue;
        char *end = nullptr;
        unsigned long p = strtoul(colon + 1, &end, 16);
        // The port is hexadecimal and must end the field: 0100007F:0016 gives 22.
        if (end == colon + 1 || *end != '\0' || p != port) continue;
        if (inode != nullptr) *inode = ino;
        found = 1;
    }
    fclose(f);
    return found;
}

}  // namespace

int sysm_tcp_port_listening(uint16_t port, unsigned long *inode)
{
    int v4 = scan(SYSM_PROC_NET_TCP, port, inode);
    if (v4 == 1) return 1;
    int v6 = scan(SYSM_PROC_NET_TCP6, port, inode);
    if (v6 == 1) return 1;
    // One unreadable table is tolerated: with no match in the other the result is 0, not -1.
    return v4 < 0 && v6 < 0 ? -1 : 0;
}

pid_t sysm_socket_owner_pid(unsigned long inode)
{
    std::string proc = pal_sysroot("/proc");
    DIR *d = opendir(proc.c_str());
    if (d == nullptr) return 0;
    char want[64];
    snprintf(want, sizeof want, "socket:[%lu]", inode);
    pid_t best = 0;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Names such as "self" parse to 0 and are skipped. readdir promises no numeric order, so
        // after a match only lower pids are still examined.
        if (pid <= 0 || *end != '\0' || (best != 0 && pid >= best)) continue;
        std::string fds = proc + "/" + e->d_name + "/fd";
        DIR *fd_dir = opendir(fds.c_str());
        if (fd_dir == nullptr) continue;  // gone, or not ours to read
        while (dirent *fe = readdir(fd_dir)) {
            if (fe->d_name[0] == '.') continue;
            char target[64];
            std::string link = fds + "/" + fe->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            // readlink adds no terminator; the size passed to it kept one byte free.
            target[n] = '\0';
            if (strcmp(target, want) == 0) {
                best = static_cast<pid_t>(pid);
                break;
            }
        }
        closedir(fd_dir);
    }
    closedir(d);
    return best;
}
