// Interface-daemon protocol framing: the 16-byte header, the message types with their display
// names, and the decoder and handler slot types every message codec plugs into.
#pragma once

#include <cstdint>

#include "lib/msg/msg_frame.h"

class wire_writer;
struct ifmd_conn;

inline constexpr uint16_t IFMD_MSG_HEADER_SIZE = MSG_HEADER_SIZE;
inline constexpr uint16_t IFMD_MSG_MAX_SIZE = 4096;  // one whole message, header included
inline constexpr uint16_t IFMD_MSG_BODY_MAX = IFMD_MSG_MAX_SIZE - IFMD_MSG_HEADER_SIZE;
inline constexpr uint16_t IFMD_MSG_TYPE_MAX = 408;  // types are 0..407
inline constexpr uint16_t IFMD_TLV_HEADER_SIZE = 4;

// Header of every message in both directions: the shared 16-byte header.
using ifmd_msg_header = msg_header;
// Frames of the link: the header's length field, at most one whole message.
inline constexpr msg_frame_format IFMD_FRAME_FORMAT = {
    IFMD_MSG_HEADER_SIZE, MSG_HEADER_LENGTH_OFFSET, 2, IFMD_MSG_MAX_SIZE};

enum : uint16_t {
    IFMD_MSG_SERVICE_REQUEST = 0,
    IFMD_MSG_SERVICE_REPLY = 1,
    IFMD_MSG_VR_ADD = 2,
    IFMD_MSG_VR_DELETE = 3,
    IFMD_MSG_LINK_ADD = 5,
    IFMD_MSG_LINK_DELETE = 6,
    IFMD_MSG_LINK_ATTR_UPDATE = 8,
    IFMD_MSG_VR_BIND = 9,
    IFMD_MSG_VR_UNBIND = 11,
    IFMD_MSG_ADDR_ADD = 12,
    IFMD_MSG_ADDR_DELETE = 13,
    IFMD_MSG_VRF_ADD = 15,
    IFMD_MSG_VRF_DELETE = 16,
    IFMD_MSG_VRF_BIND = 18,
    IFMD_MSG_VRF_UNBIND = 20,
    IFMD_MSG_ROUTE_PRESERVE_STATE = 21,
    IFMD_MSG_ROUTE_STALE_REMOVE = 22,
    IFMD_MSG_LINK_UP = 28,
    IFMD_MSG_LINK_DOWN = 29,
    IFMD_MSG_IPV4_ROUTE = 30,
    IFMD_MSG_IPV6_ROUTE = 31,
    IFMD_MSG_ROUTER_ID_UPDATE = 35,
    IFMD_MSG_BRIDGE_ADD = 87,
    IFMD_MSG_BRIDGE_DELETE = 88,
    IFMD_MSG_BRIDGE_ADD_PORT = 89,
    IFMD_MSG_BRIDGE_DELETE_PORT = 90,
    IFMD_MSG_VLAN_ADD = 93,
    IFMD_MSG_VLAN_DELETE = 94,
    IFMD_MSG_VLAN_ADD_PORT = 95,
    IFMD_MSG_VLAN_DELETE_PORT = 96,
    IFMD_MSG_VLAN_PORT_TYPE = 97,
    IFMD_MSG_BRIDGE_PORT_STATE = 102,
    IFMD_MSG_INTERFACE_DEL_DONE = 118,
    IFMD_MSG_LACP_AGG_MEMBER_ADD = 180,
    IFMD_MSG_LACP_AGG_MEMBER_DELETE = 181,
    IFMD_MSG_SERVER_STATUS = 258,
    IFMD_MSG_VLAN_PORT_BULK_ADD = 325,
    IFMD_MSG_VLAN_PORT_BULK_DELETE = 326,
    IFMD_MSG_VLAN_ADD_RANGE = 328,
    IFMD_MSG_VLAN_DELETE_RANGE = 329,
    IFMD_MSG_VLAN_PORT_ADD_RANGE = 330,
    IFMD_MSG_VLAN_PORT_DEL_RANGE = 331,
    IFMD_MSG_LLDP_HOST_NAME = 340,
    IFMD_MSG_RANGE_MACRO_ADD = 378,
    IFMD_MSG_RANGE_MACRO_DELETE = 379,
    IFMD_MSG_VR_IF_DELETE = 381,
    IFMD_MSG_HW_EVENT = 383,
    IFMD_MSG_DHCP_RELAY_IF_STATE = 384,
    IFMD_MSG_DHCP_SERVER_ENABLE = 385,
    IFMD_MSG_DHCP_RELAY_SHARE_VLAN_PORT = 386,
    IFMD_MSG_DHCP_RELAY_IF_ADDRESS = 387,
    IFMD_MSG_DHCP_RELAY_BCAST_SUPPRESS = 388,
    IFMD_MSG_DHCP_RELAY_SHARE_VLAN_ENABLE = 389,
    IFMD_MSG_DHCP_RELAY_ENABLE = 390,
    IFMD_MSG_DHCP_RELAY_UNICAST = 391,
    IFMD_MSG_IGMP_ACCESS_REQUEST = 392,
    IFMD_MSG_AGG_CONFIG_INHERIT = 393,
    IFMD_MSG_AGG_COMPAT_CHECK = 394,
    IFMD_MSG_DEVICE_NAME = 395,
    IFMD_MSG_SYSM_FLAG = 396,
    IFMD_MSG_DHCP_CLIENT_CTRL = 397,
    IFMD_MSG_MAC_AUTH = 398,
    IFMD_MSG_DOT1X_MODE = 400,
    IFMD_MSG_DOT1X_AUTH = 401,
    IFMD_MSG_DHCP_CLIENT_STATE = 402,
    IFMD_MSG_COPY_STATUS = 403,
    IFMD_MSG_DHCP_CLIENT_ADDRESS = IFMD_MSG_COPY_STATUS,  // what sysmd's DHCP client reports in it
    IFMD_MSG_DHCP_CLIENT_RESET = 405,
};

// A handler: the decoded record (NULL for bodiless messages) and every pointer in it are valid
// only during the call. Its result is only logged.
using ifmd_callback_fn = int (*)(ifmd_msg_header *header, ifmd_conn *conn, void *msg);

// A decoder: reads the body at *cursor (lowering *remaining), fills its record and calls the
// handler with it (not when handler is NULL). Negative on a bad body (IFMD_ERR_PKT_TOO_SMALL
// among others), else the handler's result when not positive, else 0.
using ifmd_parser_fn = int (*)(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);

// Display name of a type; "Unknown" for 408 and above and for types without a name.
const char *ifmd_msg_name(uint32_t type);

// Reads the 16-byte header at *cursor and moves past it. 0, or -1 when fewer bytes remain.
int ifmd_decode_header(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header);
// Writes the header big-endian into the first 16 bytes of buf.
void ifmd_encode_header(uint8_t *buf, const ifmd_msg_header *header);
// A TLV header {0, type, value length + 4}.
void ifmd_encode_tlv_header(wire_writer &w, uint8_t type, uint16_t value_len);
