// Helpers of the interface-daemon tests: hex bodies written from the field tables, whole
// frames, and handlers that keep a copy of the last decoded record.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_route.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_msg.h"
#include "lib/msg/msg_client.h"
#include "tests/support/hex.h"

namespace ifmd_test {

using bytes = std::vector<uint8_t>;

// "0001 00ff" -> {0x00, 0x01, 0x00, 0xff}; spaces and line breaks are ignored.
inline bytes hex(const std::string &text)
{
    return testsupport::unhex_bytes(text);
}
inline std::string to_hex(const uint8_t *p, size_t n)
{
    return testsupport::hex(p, n);
}
inline std::string to_hex(const bytes &b)
{
    return to_hex(b.data(), b.size());
}

inline void put16(bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void put32(bytes &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

// A TLV {0, type, length + 4, value}.
inline bytes tlv(uint8_t type, const bytes &value)
{
    bytes b(4 + value.size());
    b[1] = type;
    b[2] = static_cast<uint8_t>((value.size() + 4) >> 8);
    b[3] = static_cast<uint8_t>(value.size() + 4);
    if (!value.empty()) std::memcpy(b.data() + 4, value.data(), value.size());
    return b;
}

inline bytes cat(std::initializer_list<bytes> parts)
{
    size_t n = 0;
    for (const bytes &p : parts) n += p.size();
    bytes out(n);
    size_t at = 0;
    for (const bytes &p : parts) {
        if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
        at += p.size();
    }
    return out;
}

// A whole message: the 16-byte header, then the body.
inline bytes frame(uint16_t type, const bytes &body, uint32_t msg_id = 1, uint32_t vr_id = 0,
                   uint32_t vrf_id = 0)
{
    bytes h;
    put32(h, vr_id);
    put32(h, vrf_id);
    put16(h, type);
    put16(h, static_cast<uint16_t>(body.size() + IFMD_MSG_HEADER_SIZE));
    put32(h, msg_id);
    return cat({h, body});
}

// Runs a decoder over a body; the handler (may be NULL) sees the record.
inline int decode(ifmd_parser_fn decoder, uint16_t type, bytes body,
                  ifmd_callback_fn handler = nullptr, ifmd_conn *conn = nullptr)
{
    ifmd_msg_header h = {0, 0, type, static_cast<uint16_t>(body.size() + IFMD_MSG_HEADER_SIZE), 1};
    uint8_t *cursor = body.data();
    auto remaining = static_cast<uint16_t>(body.size());
    return decoder(&cursor, &remaining, &h, conn, handler);
}

// A handler that copies the record of type Rec and counts its calls.
template <class Rec>
struct capture {
    static inline Rec rec{};
    static inline int calls = 0;
    static inline ifmd_msg_header header{};
    static void reset()
    {
        rec = Rec{};
        calls = 0;
    }
    static int fn(ifmd_msg_header *h, ifmd_conn *, void *msg)
    {
        header = *h;
        if (msg != nullptr) rec = *static_cast<Rec *>(msg);
        calls++;
        return 0;
    }
};

// Reads n bytes into p; false at end of stream or on an error.
inline bool read_exact(int fd, uint8_t *p, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads one whole frame from fd: its header and body, or empty at end of stream.
inline bytes read_frame(int fd)
{
    bytes b(IFMD_MSG_HEADER_SIZE);
    if (!read_exact(fd, b.data(), b.size())) return {};
    size_t len = static_cast<size_t>(b[10] << 8 | b[11]);
    if (len <= IFMD_MSG_HEADER_SIZE) return b;
    b.resize(len);
    if (!read_exact(fd, b.data() + IFMD_MSG_HEADER_SIZE, len - IFMD_MSG_HEADER_SIZE)) return {};
    return b;
}

// A handler that frees what a daemon's handler of the type would own, and nothing else.
inline int free_owned(ifmd_msg_header *h, ifmd_conn *, void *msg)
{
    switch (h->type) {
        case 85:
        case 89:
        case 90:
        case 141:
        case 180:
        case 181:
        case 257:
        case 346:
        case 347: {
            auto *m = static_cast<ifmd_msg_bridge_port *>(msg);
            std::free(m->list0);
            std::free(m->list1);
            break;
        }
        case 184:
        case 185:
            std::free(static_cast<ifmd_msg_bridge_tlv *>(msg)->list);
            break;
        case 95:
        case 96:
        case 134:
        case 135:
        case 139:
        case 189:
        case 190:
            std::free(static_cast<ifmd_msg_port_vlan_list *>(msg)->list);
            break;
        case 325:
        case 326:
            std::free(static_cast<ifmd_msg_vlan_bulk_port *>(msg)->list);
            break;
        case 330:
        case 331:
            std::free(static_cast<ifmd_msg_vlan_port_range *>(msg)->list);
            break;
        case 401: {
            auto *m = static_cast<ifmd_msg_dot1x_auth *>(msg);
            std::free(m->text1);
            std::free(m->attr);
            std::free(m->text3);
            break;
        }
        case 30:
            std::free(static_cast<ifmd_msg_route_ipv4 *>(msg)->nexthop_array);
            break;
        case 31:
            std::free(static_cast<ifmd_msg_route_ipv6 *>(msg)->nexthop_array);
            break;
    }
    return 0;
}

inline bool write_all(int fd, const bytes &b)
{
    return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
}

// A client of the interface daemon whose connection is ready, its other end in *peer (the test
// reads there what the daemon sends). NULL when the client or the pair cannot be made.
inline ifmd_client *ready_client(lib_globals *g, int *peer)
{
    ifmd_client *client = ifmd_client_create(g);
    int sv[2];
    if (client == nullptr || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return nullptr;
    ifmd_client_service_set(client, 0);
    client->conn->mc->fd = sv[0];
    client->conn->ready = 1;
    *peer = sv[1];
    return client;
}

}  // namespace ifmd_test
