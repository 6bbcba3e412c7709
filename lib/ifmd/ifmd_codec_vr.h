// VR, VR bind, VRF, VRF bind, address, router id and server status messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct lib_globals;

inline constexpr size_t IFMD_VR_NAME_MAX = 64;   // characters kept of a VR name
inline constexpr size_t IFMD_VRF_NAME_MAX = 64;  // characters kept of a VRF name

enum : uint16_t { IFMD_AFI_IP = 1, IFMD_AFI_IP6 = 2 };

// Types 2, 3: VR id, then the name filling the rest of the body.
struct ifmd_msg_vr {
    uint32_t presence;
    uint32_t vr_id;
    uint32_t name_len;
    const char *name;  // name_buf, or NULL when the body has no name
    char name_buf[IFMD_VR_NAME_MAX + 1];
};

// Types 9, 11, 381.
struct ifmd_msg_vr_bind {
    uint32_t presence;
    uint32_t vr_id;
    uint32_t ifindex;
};

// Types 15, 16: VRF id, global index, TLV 0 the name.
struct ifmd_msg_vrf {
    uint32_t presence;  // 1: name present
    uint32_t vrf_id;
    uint32_t global_index;
    uint32_t name_len;
    const char *name;  // name_buf, or NULL (the unnamed VRF)
    char name_buf[IFMD_VRF_NAME_MAX + 1];
};

// Types 18, 20.
struct ifmd_msg_vrf_bind {
    uint32_t presence;
    uint32_t vrf_id;
    uint32_t ifindex;
};

// Type 35.
struct ifmd_msg_router_id {
    uint32_t presence;
    uint32_t router_id;  // IPv4 address, network byte order
    uint8_t value;
};

// Type 258.
struct ifmd_msg_server_status {
    uint8_t status;  // 1: the server shuts down
};

// Types 12, 13. IPv4 addresses use the first 4 bytes of each field.
struct ifmd_msg_address {
    uint32_t presence;
    uint32_t ifindex;
    uint8_t flags;
    uint8_t prefixlen;
    uint16_t afi;  // IFMD_AFI_IP or IFMD_AFI_IP6
    uint8_t addr[16];
    uint8_t dest[16];
};

int ifmd_decode_vr(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn,
                   ifmd_callback_fn handler);
int ifmd_decode_vr_bind(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                        ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_vrf(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn,
                    ifmd_callback_fn handler);
int ifmd_decode_vrf_bind(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                         ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_router_id(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                          ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_server_status(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
// Another AFI than 1 or 2 gives IFMD_ERR_INVALID_AFI.
int ifmd_decode_address(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                        ifmd_conn *conn, ifmd_callback_fn handler);

// Debug lines of the decoded records.
void ifmd_vr_dump(lib_globals *g, const ifmd_msg_vr *msg);
void ifmd_vrf_dump(lib_globals *g, const ifmd_msg_vrf *msg);
void ifmd_bind_dump(lib_globals *g, const char *what, uint32_t id, uint32_t ifindex);
void ifmd_address_dump(lib_globals *g, const ifmd_msg_address *msg);
void ifmd_router_id_dump(lib_globals *g, const ifmd_msg_router_id *msg);
