// The MRIB client: registration for the layer-2 multicast service on "/tmp/.mrib_serv" and the
// IGMP interface status (message 34) that switches the snooping querier of a VLAN off and on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/msg/msg_backoff.h"
#include "mcdbd/mcdb_server.h"

struct lib_globals;
struct lib_ops;
struct msg_client;
struct msg_server_entry;
struct thread;

inline constexpr const char *MRIB_SERVER_PATH = "/tmp/.mrib_serv";
inline constexpr uint32_t MRIB_RECONNECT_INTERVAL = 5;  // seconds
inline constexpr uint16_t MRIB_MSG_SERVICE_REQUEST = 0;
inline constexpr uint16_t MRIB_MSG_SERVICE_REPLY = 1;
inline constexpr uint16_t MRIB_MSG_IGMP_IF_STATUS = 34;
inline constexpr uint16_t MRIB_MSG_TYPE_MAX = 35;
inline constexpr uint32_t MRIB_SERVICE_MCDB = 0x10;
inline constexpr uint16_t MRIB_SERVICE_FIXED_SIZE = 17;
inline constexpr uint32_t MRIB_MSG_MAX_SIZE = 4096;

// Service Request and Reply (fixed part and the reply's TLVs).
struct mrib_msg_service {
    uint16_t version;
    uint16_t reserved;
    uint32_t protocol_id;
    uint32_t client_id;
    uint32_t services;
    uint8_t restart_state;
    uint8_t restart_flags[3][6];  // [AFI 1-2][SAFI 1-5], from TLV 0
    uint32_t tlv1;
};

struct mrib_msg_igmp_if_status {
    uint32_t ifindex;
    uint8_t status;  // 1 IGMP enabled on the interface by the layer-3 side
};

struct mrib_msg_client;
using mrib_msg_handler_fn = int (*)(mcdb_msg_header *h, mrib_msg_client *mc, void *msg);

struct mrib_msg_conn {
    msg_client *mc;
    uint8_t send_buf[MRIB_MSG_MAX_SIZE];
    uint8_t recv_buf[MRIB_MSG_MAX_SIZE];
    uint32_t client_id;  // granted by the server
    uint32_t msg_id;     // last id sent
};

struct mrib_msg_client {
    lib_ops *ops;
    lib_globals *globals;
    uint32_t debug;  // dumps of headers and records
    uint8_t ready;
    uint16_t version;
    uint32_t protocol_id;
    uint32_t services;
    mrib_msg_handler_fn handlers[MRIB_MSG_TYPE_MAX];
    void (*disconnect_hook)(mrib_msg_client *mc);
    mrib_msg_conn conn;
    uint32_t reconnect_interval;
    // A server that leaves the Service Request unanswered is asked again after a rest that
    // doubles from reconnect_interval up to a minute; its reply ends the rest.
    msg_backoff service_backoff;
};

const char *mrib_msg_type_name(uint32_t type);
const char *mrib_service_name(uint32_t bit);

// Bodies: 0, or MCAST_API_SET_ERR_PKT_TOO_SMALL.
int mrib_encode_service(uint8_t *out, size_t size, const mrib_msg_service *s);
int mrib_decode_service(const uint8_t *p, size_t len, mrib_msg_service *out);
int mrib_decode_igmp_if_status(const uint8_t *p, size_t len, mrib_msg_igmp_if_status *out);

// Step 15 of start-up: the client, its stream client and the first connect (or retry timer).
int mrib_client_init(lib_globals *g);
void mrib_client_deinit(lib_globals *g);
mrib_msg_client *mrib_msg_client_new(lib_globals *g);
int mrib_msg_client_start_connect(mrib_msg_client *mc);

// Connect callback: sends the Service Request and waits at most MSG_SYNC_WAIT_MS for the first
// message; none (or a failed write or read) resets the link, which the retry timer brings back.
int mrib_msg_client_connect(msg_client *c, msg_server_entry *e, int fd);
int mrib_msg_client_disconnect(msg_client *c, msg_server_entry *e, int fd);
// Read callback: every whole message the socket holds; a half one waits MSG_FRAME_WAIT
// seconds at most. -1 on end of stream, a read error or a bad length (the link is reset).
int mrib_msg_client_read(msg_client *c, msg_server_entry *e, int fd);
// Handles one whole message (header included): its length, or a negative code.
int mrib_msg_client_dispatch(mrib_msg_client *mc, const uint8_t *msg, uint32_t length);

int mrib_msg_client_recv_service(mcdb_msg_header *h, mrib_msg_client *mc, void *msg);
int mcdb_recv_igmp_if_status(mcdb_msg_header *h, mrib_msg_client *mc, void *msg);
