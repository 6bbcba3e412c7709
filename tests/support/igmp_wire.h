// IGMP packets and snooping-stream frames as the data-plane process delivers them, built here
// field by field (checksums by RFC 1071 written out independently of the engine), and the
// stream itself on a socket pair, for the IGMP engine's tests and benchmark.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/thread/thread.h"
#include "mcdbd/igmp/igmp.h"

namespace igmpwire {

using bytes = std::vector<uint8_t>;

inline uint16_t cksum(const uint8_t *p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; i += 2) s += uint32_t(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return uint16_t(~s);
}
inline uint16_t cksum(const bytes &b, size_t from, size_t n)
{
    return cksum(b.data() + from, n);
}

// An address as stored (network order), appended.
inline void put_addr(bytes &b, uint32_t addr_be)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&addr_be);
    b.insert(b.end(), p, p + 4);
}

// The IPv4 packet around an IGMP message (its checksum field as given, then set): a 24-byte
// header with Router Alert, TTL 1, protocol 2, flags byte `flags` (0x40: don't fragment), both
// checksums computed here.
inline bytes ip_packet(uint32_t src_be, uint32_t dst_be, bytes igmp, uint8_t flags = 0)
{
    uint16_t c = cksum(igmp, 0, igmp.size());
    igmp[2] = uint8_t(c >> 8), igmp[3] = uint8_t(c);
    size_t total = 24 + igmp.size();
    bytes b = {0x46, 0xc0, uint8_t(total >> 8), uint8_t(total), 0, 0, flags, 0, 1, 2, 0, 0};
    put_addr(b, src_be);
    put_addr(b, dst_be);
    b.insert(b.end(), {0x94, 0x04, 0, 0});
    uint16_t h = cksum(b, 0, 24);
    b[10] = uint8_t(h >> 8), b[11] = uint8_t(h);
    b.insert(b.end(), igmp.begin(), igmp.end());
    return b;
}

// One frame on the snooping stream: the metadata header (the group's MAC as destination,
// 02:00:00:00:00:smac_last as source), then ip_packet().
inline bytes snoop_frame(uint32_t ifindex, uint16_t vid, uint8_t smac_last, uint32_t src_be,
                         uint32_t dst_be, bytes igmp)
{
    bytes pkt = ip_packet(src_be, dst_be, std::move(igmp));
    mcast4_igmp_snoop_meta meta{};
    const auto *d = reinterpret_cast<const uint8_t *>(&dst_be);
    const uint8_t dmac[6] = {0x01, 0x00, 0x5e, uint8_t(d[1] & 0x7f), d[2], d[3]};
    const uint8_t smac[6] = {0x02, 0, 0, 0, 0, smac_last};
    memcpy(meta.dmac, dmac, 6);
    memcpy(meta.smac, smac, 6);
    meta.ifindex = ifindex;
    meta.vid = vid;
    meta.length = uint32_t(IGMP_SNOOP_META_LEN + pkt.size());
    bytes out(IGMP_SNOOP_META_LEN);
    mcast4_igmp_snoop_meta_encode(meta, out.data());
    out.insert(out.end(), pkt.begin(), pkt.end());
    return out;
}

// An attached engine's snooping stream moved onto a socket pair in place of the data-plane
// process's connection: feed is the data plane's end. The pair is closed when this goes, after
// unhook() has taken it back from the engine.
struct snoop_stream {
    snoop_stream() = default;
    snoop_stream(const snoop_stream &) = delete;
    snoop_stream &operator=(const snoop_stream &) = delete;
    ~snoop_stream()
    {
        if (feed >= 0) close(feed);
        if (engine_sock >= 0) close(engine_sock);
    }

    // The registration's read watch and retry timer dropped, then its stream is the pair (the
    // feed's send buffer sndbuf bytes when given). False when no pair could be made.
    bool hook(lib_globals *g, mcast4_igmp_svc_reg *r, int sndbuf = 0)
    {
        reg = r;
        if (reg->t_read) thread_cancel(reg->t_read);
        reg->t_read = nullptr;
        if (reg->t_retry) thread_cancel(reg->t_retry);
        reg->t_retry = nullptr;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        if (sndbuf > 0) setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        feed = sv[0];
        engine_sock = sv[1];
        reg->sock = engine_sock;
        reg->t_read = thread_add_read(g, mcast4_igmp_sock_read, reg, engine_sock);
        return true;
    }
    // Takes the socket back from the registration (its watch cancelled), before the engine goes.
    void unhook()
    {
        if (reg == nullptr) return;
        if (reg->t_read) thread_cancel(reg->t_read);
        reg->t_read = nullptr;
        reg->sock = -1;
    }

    mcast4_igmp_svc_reg *reg = nullptr;
    int feed = -1;
    int engine_sock = -1;
};

}  // namespace igmpwire
