// Data-plane message framing: the 16-byte header shared by every message of the link, its flags
// and link-level types, the 4-byte channel registration and the padding rule.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HAL_NLMSG_HDRLEN = 16;
constexpr uint32_t HAL_NLMSGERR_LEN = 36;      // acknowledgement: header, error, request header
constexpr uint32_t HAL_RECV_BUF_SIZE = 16384;  // largest message a reader accepts
constexpr uint32_t HAL_REGISTER_MSG_LEN = 4;

// Header flags.
enum : uint16_t {
    HAL_NLM_F_REQUEST = 0x0001,
    HAL_NLM_F_MULTI = 0x0002,  // several messages concatenated, ended by a done message
    HAL_NLM_F_ACK = 0x0004,    // acknowledgement requested
    HAL_NLM_F_ASYNC = 0x0008,  // asynchronous command
    HAL_NLM_F_DEFAULT = 0x0400,
};

// Message types of the link itself and the requests the library sends.
enum : uint16_t {
    HAL_NLMSG_ERROR = 2,  // acknowledgement
    HAL_NLMSG_DONE = 4,   // end of a multi-part sequence
    DPL_MSG_BRIDGE_ADD = 212,
    DPL_MSG_BRIDGE_DELETE = 213,
    DPL_MSG_MCAST_GROUP_ADD = 214,
    DPL_MSG_MCAST_GROUP_DELETE = 215,
    DPL_MSG_IGMP_SNOOPING_ENABLE = 216,
    DPL_MSG_IGMP_SNOOPING_DISABLE = 217,
    DPL_MSG_IGMP_MROUTER_PORT_SET = 220,
    DPL_MSG_IGMP_SNOOPING_COS_SET = 221,
    DPL_MSG_SYSLOG_HOST_UPDATE = 484,
    DPL_MSG_IF_INFO = 601,
    DPL_MSG_IF_UPDATE = 602,
    DPL_MSG_IF_GET = 620,
};

// Channel ids sent in the registration (the rows this system uses).
enum hal_l2_proto_sock_id : uint16_t {
    HAL_SOCK_PROTO_IFMD = 0,
    HAL_SOCK_PROTO_RIB = 1,
    HAL_SOCK_PROTO_MRIB = 2,
    HAL_SOCK_PROTO_MCDB = 3,
    HAL_SOCK_PROTO_LDP = 4,
    HAL_SOCK_PROTO_SYSM = 5,
    HAL_SOCK_PROTO_MSTP_LINK_ASYNC = 7,
    HAL_SOCK_PROTO_IGMP_SNOOP = 10,
    HAL_SOCK_PROTO_DISD = 22,
    HAL_SOCK_PROTO_IFMD_SYNC = 50,
    HAL_SOCK_PROTO_RIB_SYNC = 51,
    HAL_SOCK_PROTO_MRIB_SYNC = 52,
    HAL_SOCK_PROTO_MCDB_SYNC = 53,
    HAL_SOCK_PROTO_LDP_SYNC = 54,
    HAL_SOCK_PROTO_SYSM_SYNC = 55,
    HAL_SOCK_PROTO_DISD_SYNC = 56,
    HAL_SOCK_PROTO_IFMD_ASYNC = 100,
    HAL_SOCK_PROTO_RIB_ASYNC = 101,
    HAL_SOCK_PROTO_MRIB_ASYNC = 102,
    HAL_SOCK_PROTO_MCDB_ASYNC = 103,
    HAL_SOCK_PROTO_LDP_ASYNC = 104,
    HAL_SOCK_PROTO_SYSM_ASYNC = 105,
    HAL_SOCK_PROTO_DISD_ASYNC = 106,
    HAL_SOCK_PROTO_MAX = 111,
};

// The three channels of the link.
enum hallink_channel : uint32_t {
    HALLINK_CHANNEL_EVENT = 0,      // "hallink-listen"
    HALLINK_CHANNEL_CMD = 1,        // "hallink-cmd"
    HALLINK_CHANNEL_ASYNC_CMD = 2,  // "hallink-async-cmd"
};

// The header, decoded (on the wire every field is big-endian).
struct hal_nlmsghdr {
    uint32_t length;  // whole message, header included, without padding
    uint16_t type;
    uint16_t flags;
    uint32_t seq;
    uint32_t pid;
};

// The body of an acknowledgement (HAL_NLMSG_ERROR), decoded: the request's result and header.
struct hal_nlmsgerr {
    int32_t error;  // 0 success, else a negative errno value
    hal_nlmsghdr msg;
};

// The registration a channel writes once on every new connection.
struct hallink_register_msg {
    uint16_t length;  // HAL_REGISTER_MSG_LEN
    uint16_t id;      // hal_sock_proto_id, or HAL_SOCK_PROTO_IGMP_SNOOP for the snooping stream
};

// One received message: its decoded header and the bytes that arrived for it. body_len is the
// unpadded length minus the header; the padding is not part of the body.
struct hal_msg {
    hal_nlmsghdr hdr;
    const uint8_t *data;  // the header bytes, followed by the body
    const uint8_t *body;
    uint32_t body_len;
};

// Space a message of length bytes occupies on the stream.
constexpr uint32_t hal_msg_space(uint32_t length)
{
    return (length + 3u) & ~3u;
}

// Writes the header at buf (at least 16 bytes).
void hal_nlmsghdr_encode(uint8_t *buf, const hal_nlmsghdr *h);
// Reads the header at buf (at least 16 bytes).
void hal_nlmsghdr_decode(const uint8_t *buf, hal_nlmsghdr *h);
// The header fields of an encoded message, read or rewritten in place.
uint32_t hal_msg_length(const uint8_t *msg);
uint16_t hal_msg_type(const uint8_t *msg);
uint16_t hal_msg_flags(const uint8_t *msg);
void hal_msg_set_flags(uint8_t *msg, uint16_t flags);
uint32_t hal_msg_seq(const uint8_t *msg);

// The registration id of a daemon's channel.
uint16_t hal_sock_proto_id(uint32_t module_id, hallink_channel channel);
// The 4-byte registration {u16 length, u16 id} into buf.
void hallink_register_msg_encode(uint8_t *buf, const hallink_register_msg &m);
// Reads an acknowledgement's body (at least HAL_NLMSGERR_LEN - HAL_NLMSG_HDRLEN bytes).
void hal_nlmsgerr_decode(const uint8_t *body, hal_nlmsgerr *e);
