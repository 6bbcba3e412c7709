// The Service Request and Service Reply: the services a daemon asks the interface daemon for,
// the grant and client id it gets back, and their names.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

enum ifmd_service_id : uint32_t {
    IFMD_SERVICE_INTERFACE = 0,
    IFMD_SERVICE_ROUTE = 1,
    IFMD_SERVICE_ROUTER_ID = 2,
    IFMD_SERVICE_VRF = 3,
    IFMD_SERVICE_USER = 9,
    IFMD_SERVICE_BRIDGE = 22,
    IFMD_SERVICE_VLAN = 23,
    IFMD_SERVICE_SEGMENT_ROUTING = 32,
    IFMD_SERVICE_MAX = 33,  // ids are 0..32
};

// Presence bits of ifmd_service: the TLVs a request carries or a reply brought.
enum : uint32_t {
    IFMD_SERVICE_PRESENT_RESTART = 0x1,  // TLV 0, restart list
    IFMD_SERVICE_PRESENT_TLV1 = 0x2,
    IFMD_SERVICE_PRESENT_TLV2 = 0x4,
};

inline constexpr uint16_t IFMD_SERVICE_FIXED_SIZE = 17;
inline constexpr uint16_t IFMD_PROTOCOL_VERSION = 1;

struct ifmd_service {
    uint32_t presence;  // IFMD_SERVICE_PRESENT_*
    uint16_t version;   // 0 from a server means a version error
    uint16_t reserved;
    uint32_t protocol_id;  // the client's module id
    uint32_t client_id;    // assigned by the server; 0 asks as a new client
    uint64_t services;     // bit per ifmd_service_id; the wire carries the low 32 bits
    uint8_t restart_state;
    uint8_t restart_flags[3][6];  // [AFI 1-2][SAFI 1-5]
    uint32_t tlv1;
    const uint8_t *tlv2;  // into the received message, valid during the handler call
    uint32_t tlv2_len;
};

// "Interface Service" ... "Segment Routing Service"; "Unknown" beyond id 32.
const char *ifmd_service_name(uint32_t id);

// The request body: the fixed part, then the TLVs its presence bits name. Room runs out:
// the writer fails.
void ifmd_encode_service(wire_writer &w, const ifmd_service *s);

// Type 1: hands an ifmd_service to the handler.
int ifmd_decode_service_reply(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
