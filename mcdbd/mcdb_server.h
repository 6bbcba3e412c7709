// The mcdbd message server on "/tmp/.mcdb_serv": the 16-byte message header shared with the MRIB
// client, client registration (Service Request/Reply), VLAN-to-instance and topology-change
// messages from spanning-tree daemons, and the per-connection output queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/msg/msg_frame.h"

struct lib_globals;
struct lib_ops;
struct msg_client;
struct msg_server_entry;
struct thread;

inline constexpr const char *MCDB_SERVER_PATH = "/tmp/.mcdb_serv";
inline constexpr int MCDB_SERVER_BACKLOG = 20;
inline constexpr uint32_t MCDB_SERVER_MODE = 0660;
inline constexpr uint32_t MCDB_MSG_HEADER_SIZE = 16;
inline constexpr uint32_t MCDB_MSG_MAX_SIZE = 4096;
inline constexpr uint16_t MCDB_SERVER_VERSION = 1;
inline constexpr uint32_t MCDB_SERVER_GRANT = 0x3;
inline constexpr uint32_t MCDB_MAX_PROTOCOLS = 96;  // protocol ids 96 and above are refused
inline constexpr uint32_t MCDB_MSG_BRIDGE_NAME_SIZE = 17;
inline constexpr int32_t MCDB_TCN_DELAY = 30;  // seconds
// Output held for one connection (queued bytes and their records): a client that stops reading
// is dropped when its queue would grow beyond this.
inline constexpr uint32_t MCDB_SERVER_QUEUE_MAX = 1u << 20;

enum : uint16_t {
    MCDB_MSG_SERVICE_REQUEST = 0,
    MCDB_MSG_SERVICE_REPLY = 1,
    MCDB_MSG_VLAN_INSTANCE_MAP = 2,
    MCDB_MSG_VLAN_RANGE_INSTANCE_MAP = 3,
    MCDB_MSG_TCN = 4,
    MCDB_MSG_IGMP_SNOOP_MEMBERSHIP_REPORT = 5,
    MCDB_MSG_MLD_SNOOP_MEMBERSHIP_REPORT = 6,
    MCDB_MSG_IGMP_MRTR_PRESENT = 7,
    MCDB_MSG_TYPE_MAX = 9,
};

using mcdb_msg_header = msg_header;

// Each body's size on the wire (its fields in order, bridge names 17 bytes); a shorter body is
// refused before any field is read.
struct mcdb_msg_service {
    uint16_t version;
    uint16_t reserved;
    uint32_t protocol_id;
    uint32_t client_id;
    uint32_t services;
};
inline constexpr size_t kMcdbMsgServiceSize = 2 + 2 + 4 + 4 + 4;

struct mcdb_msg_vlan_instance_map {
    uint16_t vid;
    uint16_t old_instance;
    uint16_t new_instance;
    char bridge_name[MCDB_MSG_BRIDGE_NAME_SIZE + 1];
};
inline constexpr size_t kMcdbMsgVlanInstanceMapSize = 2 + 2 + 2 + MCDB_MSG_BRIDGE_NAME_SIZE;

struct mcdb_msg_vlan_range_instance_map {
    uint16_t first_vid;
    uint16_t last_vid;
    uint16_t instance;
    char bridge_name[MCDB_MSG_BRIDGE_NAME_SIZE + 1];
};
inline constexpr size_t kMcdbMsgVlanRangeInstanceMapSize = 2 + 2 + 2 + MCDB_MSG_BRIDGE_NAME_SIZE;

struct mcdb_msg_tcn {
    char bridge_name[MCDB_MSG_BRIDGE_NAME_SIZE + 1];
    uint16_t instance;
};
inline constexpr size_t kMcdbMsgTcnSize = MCDB_MSG_BRIDGE_NAME_SIZE + 2;

// Header codec (16 bytes, big-endian). decode: 0, or -1 when fewer than 16 bytes are given.
void mcdb_msg_header_encode(uint8_t *out, const mcdb_msg_header *h);
int mcdb_msg_header_decode(const uint8_t *in, size_t len, mcdb_msg_header *h);
const char *mcdb_msg_type_name(uint32_t type);
const char *mcdb_service_name(uint32_t bit);

// Body decoders: 0, or -1396 for a body shorter than the layout. Names are NUL-terminated.
int mcdb_decode_service(const uint8_t *p, size_t len, mcdb_msg_service *out);
int mcdb_decode_vlan_instance_map(const uint8_t *p, size_t len, mcdb_msg_vlan_instance_map *out);
int mcdb_decode_vlan_range_instance_map(const uint8_t *p, size_t len,
                                        mcdb_msg_vlan_range_instance_map *out);
int mcdb_decode_tcn(const uint8_t *p, size_t len, mcdb_msg_tcn *out);

struct mcdb_msg_server;
struct mcdb_msg_conn;

// A client daemon: its id (its protocol id) and its connections.
struct mcdb_msg_client {
    uint32_t client_id;
    mcdb_msg_conn *first;
    mcdb_msg_conn *last;
};

struct mcdb_msg_queued {
    mcdb_msg_queued *prev;
    mcdb_msg_queued *next;
    uint8_t *data;  // a copy
    uint16_t length;
    uint16_t written;
};

using mcdb_msg_handler_fn = int (*)(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg);
using mcdb_service_hook_fn = int (*)(mcdb_msg_conn *conn);

struct mcdb_msg_conn {
    msg_server_entry *entry;
    mcdb_msg_server *server;
    mcdb_msg_client *client;  // NULL until registered
    mcdb_msg_conn *client_prev;
    mcdb_msg_conn *client_next;
    mcdb_msg_conn *all_next;  // the server's list of connections
    mcdb_msg_service request;
    uint8_t send_buf[MCDB_MSG_MAX_SIZE];
    uint32_t send_size;
    uint32_t recv_count;
    int64_t connected_at;
    uint16_t last_type;
    mcdb_msg_queued *queue_head;
    mcdb_msg_queued *queue_tail;
    thread *t_write;
    uint8_t reply_sent;
    uint32_t sent_count;
    uint32_t queued_bytes;  // memory held by the output queue, counted against the cap
    uint8_t failed;         // output refused: the connection is being closed
    thread *t_close;        // closes a failed connection outside its read
};

struct mcdb_msg_server {
    lib_ops *ops;
    msg_client *server;  // the library's msg_server
    uint16_t version;
    uint32_t protocol_id;
    uint32_t last_client_id;
    uint32_t grant;
    mcdb_service_hook_fn service_hooks[2];
    mcdb_msg_handler_fn handlers[MCDB_MSG_TYPE_MAX];
    mcdb_msg_client *clients[MCDB_MAX_PROTOCOLS];
    mcdb_msg_conn *conns;
    uint32_t flags;  // bits 0x1 and 0x2 set at start-up
};

// lib_ops server hooks.
void *mcdb_msg_server_create(lib_ops *ops);
int mcdb_msg_server_start(lib_ops *ops);
int mcdb_msg_server_stop(lib_ops *ops);
int mcdb_msg_server_event(lib_ops *ops, int a, int b, int c);
void mcdb_msg_server_free(mcdb_msg_server *s);
// Installs the accept, disconnect and read hooks of the library server (step 9).
void mcdb_msg_server_set_hooks(mcdb_msg_server *s);

int mcdb_msg_server_connect(msg_client *s, msg_server_entry *e, int fd);
int mcdb_msg_server_disconnect(msg_client *s, msg_server_entry *e, int fd);
int mcdb_msg_server_read(msg_client *s, msg_server_entry *e, int fd);
// Handles one whole frame of a connection (the reader's callback): the body length or a
// negative code; RESULT_ERROR ends the connection.
int mcdb_msg_server_frame(mcdb_msg_conn *conn, const uint8_t *frame, uint32_t length);

int mcdb_msg_server_send_msg(mcdb_msg_conn *conn, const uint8_t *data, uint16_t length);
int mcdb_msg_server_enqueue(mcdb_msg_conn *conn, const uint8_t *data, uint16_t length,
                            uint16_t written);
int mcdb_msg_server_dequeue(thread *t);

int mcdb_server_recv_service(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg);
int mcdb_server_recv_vlan_to_instance_map(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg);
int mcdb_server_recv_vlan_range_to_instance_map(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg);
int mcdb_server_recv_tcn(mcdb_msg_header *h, mcdb_msg_conn *conn, void *msg);
// Clamps a VLAN range to 1-4094; the number of VLANs in it (0 when empty).
uint32_t mcdb_vlan_range_clamp(uint16_t *first, uint16_t *last);
