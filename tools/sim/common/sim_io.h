// Sockets, signals and hex text shared by the simulated peers: Unix listeners under the system
// root, peer-checked accepts, the signal self-pipe, hex dumps and hex arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/sim/common/sim_control.h"

namespace simcommon {

// A listening non-blocking Unix stream socket at the resolved path (parents made, a stale
// socket replaced), mode 0660. Returns the descriptor or -1 with the reason printed, prefixed
// with prog.
int listen_unix(const std::string &path, const char *prog);

// Accepts one connection (non-blocking, close-on-exec). Peers of another uid than root or ours
// are refused: recorded as "refused path=WHAT uid=U" and closed. Returns the descriptor or -1.
int accept_checked(int listen_fd, record_log &record, const std::string &what);

// SIGTERM and SIGINT write a byte to a pipe whose read end is returned (-1 on failure);
// SIGPIPE is ignored. The simulators poll the read end and end cleanly.
int signal_pipe_install();

// Lower-case hex of the bytes, no separators.
std::string hex_text(const uint8_t *p, size_t n);
inline std::string hex_text(std::string_view bytes)
{
    return hex_text(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
// Parses hex digits, ignoring ':' and '_' between byte pairs; "-" is the empty string.
bool hex_parse(std::string_view text, std::string *out);

}  // namespace simcommon
