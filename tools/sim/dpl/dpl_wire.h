// Wire layouts of the data-plane link as the simulated data-plane process sees them: the 16-byte
// message header, acknowledgements and done messages, the snooping-stream metadata header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/sim/common/sim_io.h"

namespace simdpl {

using simcommon::hex_parse;
using simcommon::hex_text;

inline constexpr size_t kHeaderLen = 16;       // length u32, type u16, flags u16, seq u32, pid u32
inline constexpr size_t kAckLen = 36;          // header, s32 error, header of the request
inline constexpr size_t kMaxMsgLen = 16384;    // the daemons' receive buffer
inline constexpr size_t kSnoopMetaLen = 24;    // metadata header ahead of each snooped frame
inline constexpr size_t kSnoopMaxLen = 65536;  // the snooping engine's receive buffer

inline constexpr uint16_t kTypeAck = 2;
inline constexpr uint16_t kTypeDone = 4;

inline constexpr uint16_t kFlagRequest = 0x0001;
inline constexpr uint16_t kFlagMulti = 0x0002;
inline constexpr uint16_t kFlagAck = 0x0004;
inline constexpr uint16_t kFlagAsync = 0x0008;

// Every field of the link's header is big-endian on the wire.
struct msg_header {
    uint32_t length;  // whole message, header included, without padding
    uint16_t type;
    uint16_t flags;
    uint32_t seq;
    uint32_t pid;
};

// Snooping-stream metadata header; host byte order on the wire.
struct snoop_meta {
    uint8_t dmac[6];
    uint8_t smac[6];
    uint32_t ifindex;
    uint16_t vlan;
    uint16_t reserved;
    uint32_t length;  // metadata header plus IP packet
};

using simcommon::get16;
using simcommon::get32;
using simcommon::put16;
using simcommon::put32;

// A message's length rounded up to the 4-byte slot it occupies on the wire.
inline size_t pad4(size_t n)
{
    return (n + 3) & ~size_t{3};
}

msg_header header_decode(const uint8_t *p);

// Appends one message: header (length 16 + body), body, zero padding to a multiple of 4.
void msg_append(std::string &out, uint16_t type, uint16_t flags, uint32_t seq,
                std::string_view body);

// Appends the acknowledgement of the request whose 16 header bytes are req_header: s32 error,
// then that header. A length below 36 (at least 16) truncates the body, for faulty peers.
void ack_append(std::string &out, uint16_t flags, uint32_t seq, int32_t error,
                const uint8_t *req_header, size_t length = kAckLen);

void snoop_meta_encode(const snoop_meta &meta, uint8_t out[kSnoopMetaLen]);
snoop_meta snoop_meta_decode(const uint8_t *p);

std::string mac_text(const uint8_t mac[6]);

// The decoded fields of a known request body, " key=value" each (empty for other types), or
// " malformed" when the body length does not match its type.
std::string body_fields(uint16_t type, const uint8_t *body, size_t len);

}  // namespace simdpl
