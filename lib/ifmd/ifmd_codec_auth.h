// Access-check messages between the interface daemon and the daemons: IGMP access (392), MAC
// authentication (398) and 802.1X authentication (401), each a request and an answer of the
// same layout.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

enum : uint32_t { IFMD_IGMP_ACCESS_REQUEST = 0, IFMD_IGMP_ACCESS_ANSWER = 1 };

struct ifmd_msg_igmp_access {
    uint32_t operation;  // IFMD_IGMP_ACCESS_*
    uint32_t ifindex;
    uint8_t mac[6];
    uint32_t group;  // IPv4 address, network byte order
    uint8_t result;  // answers only
    uint16_t vid;
};

inline constexpr uint16_t IFMD_MAC_AUTH_SIZE = 19;

struct ifmd_msg_mac_auth {
    uint32_t ifindex;
    uint8_t mac[6];
    uint16_t value1;
    uint16_t value2;
    uint8_t bytes[5];  // in the answer: result, then four zeros
};

inline constexpr uint16_t IFMD_DOT1X_FIXED_SIZE = 18;

// The three TLV values are allocated copies that the handler frees; the texts end with a NUL.
struct ifmd_msg_dot1x_auth {
    uint16_t value1;
    uint16_t value2;
    uint32_t value3;
    uint32_t value4;  // in the answer: the result in its low byte
    uint8_t mac[6];
    uint32_t presence;  // 2 text1, 4 attributes, 8 text3
    char *text1;
    uint8_t *attr;
    uint16_t attr_len;
    char *text3;
};

int ifmd_decode_igmp_access_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                    ifmd_conn *conn, ifmd_callback_fn handler);
// 20 bytes for a request, 21 for an answer.
void ifmd_encode_igmp_access(wire_writer &w, const ifmd_msg_igmp_access *msg);

int ifmd_decode_mac_auth_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                 ifmd_conn *conn, ifmd_callback_fn handler);
void ifmd_encode_mac_auth(wire_writer &w, const ifmd_msg_mac_auth *msg);

// A copy that cannot be allocated gives LIB_API_SET_ERR_OOM.
int ifmd_decode_dot1x_auth_request(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                   ifmd_conn *conn, ifmd_callback_fn handler);
// The fixed part, then TLV 1, 2 and 3 for the values present (texts without their NUL).
void ifmd_encode_dot1x_auth(wire_writer &w, const ifmd_msg_dot1x_auth *msg);
