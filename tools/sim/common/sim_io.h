// Sockets, signals and hex text shared by the simulated peers: Unix listeners under the system
// root, peer-checked accepts, the signal self-pipe, hex dumps and hex arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Reads what is pending on a non-blocking fd into in, calling consume() after each read: it
// returns how many bytes of in it used, or closes the connection (closed then turns true, and
// reading stops). Returns true at end of input or on a read error, with *detail set to what the
// "eof" line adds (" error=E", " partial=N" for unused bytes).
bool read_pending(int fd, std::string &in, const bool &closed,
                  const std::function<size_t()> &consume, std::string *detail);
// Sends what out holds without blocking; false, with *error set, when the peer is gone.
bool send_pending(int fd, std::string &out, std::string *error);
// The same for an out whose first *sent bytes are already written: the written front is dropped
// in bulk (all of it once everything is written), so a long queue is not moved at each write.
bool send_pending(int fd, std::string &out, size_t *sent, std::string *error);

// Big-endian fields of the daemons' messages.
inline uint16_t get16(std::string_view b, size_t at)
{
    return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}
inline uint32_t get32(std::string_view b, size_t at)
{
    return uint32_t(get16(b, at)) << 16 | get16(b, at + 2);
}
inline uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put16(std::string &o, uint16_t v)
{
    o.push_back(char(v >> 8));
    o.push_back(char(v));
}
inline void put32(std::string &o, uint32_t v)
{
    put16(o, uint16_t(v >> 16));
    put16(o, uint16_t(v));
}

// Lower-case hex of the bytes, no separators.
std::string hex_text(const uint8_t *p, size_t n);
inline std::string hex_text(std::string_view bytes)
{
    return hex_text(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
// Parses hex digits, ignoring ':' and '_' between byte pairs; "-" is the empty string.
bool hex_parse(std::string_view text, std::string *out);

}  // namespace simcommon
