// Command authorisation and accounting notifications to the configuration daemon on
// /tmp/.cfgm_pam: a one-shot connection per change, never waiting on the peer.
#include "sysmd/aaa/cfgm_pam.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "lib/base/wire.h"
#include "platform/peer_cred.h"
#include "platform/sysroot.h"

namespace {

// Connects without blocking: a peer whose backlog is full, or a stale socket file, loses the
// notification instead of holding the loop. A peer of another user gets nothing.
void send_once(const uint8_t *msg, size_t len)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (pal_sysroot_path(CFGM_PAM_PATH, sa.sun_path, sizeof sa.sun_path) != nullptr &&
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        pal_peer_cred_check(fd, nullptr, nullptr)) {
        ssize_t n = send(fd, msg, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;  // the result is not examined: the next change carries the full state again
    }
    close(fd);
}

}  // namespace

size_t cfgm_pam_msg_encode(uint16_t type, const uint32_t *values, size_t n, uint8_t *out)
{
    size_t len = 4 + 4 * n;
    wire_writer w(out, len);
    w.u16(type);
    w.u16(static_cast<uint16_t>(len));
    for (size_t i = 0; i < n; i++) w.u32(values[i]);
    return w.ok() ? w.len() : 0;
}

void cfgm_pam_send_authorization(const uint32_t values[6])
{
    uint8_t msg[CFGM_PAM_AUTHORIZATION_SIZE];
    size_t len = cfgm_pam_msg_encode(CFGM_PAM_MSG_CMD_AUTHORIZATION, values, 6, msg);
    if (len == sizeof msg) send_once(msg, len);
}

void cfgm_pam_send_accounting(const uint32_t values[4])
{
    uint8_t msg[CFGM_PAM_ACCOUNTING_SIZE];
    size_t len = cfgm_pam_msg_encode(CFGM_PAM_MSG_CMD_ACCOUNTING, values, 4, msg);
    if (len == sizeof msg) send_once(msg, len);
}
