// Core: the frames of the message server "/tmp/.sysm_serv" (type and length, big-endian, then
// the body), the records its decoders build, the per-connection record and the handler table's
// types, for the modules whose handlers answer them (the server itself: sysm_serv.h).
#pragma once

#include <cstdint>

#include "lib/msg/msg_client.h"

struct lib_globals;

inline constexpr uint32_t SYSM_MSG_HEADER_SIZE = 4;
inline constexpr uint32_t SYSM_MSG_BODY_MAX = 1400;
inline constexpr uint32_t SYSM_MSG_FRAME_MAX = SYSM_MSG_HEADER_SIZE + SYSM_MSG_BODY_MAX;

enum : uint16_t {
    SYSM_MSG_DHCP_CLIENT_RESULT = 0,
    SYSM_MSG_DPL_NOTIFY = 1,
    SYSM_MSG_ZTP_STOP = 2,
    SYSM_MSG_AAA_METHOD_SET = 3,
    SYSM_MSG_USER_EXISTS = 4,
    SYSM_MSG_TYPE_MAX = 5,
};

// Fixed body bytes each type needs; a shorter body closes the connection unread.
inline constexpr uint32_t kSysmDhcpClientResultBody = 226;
inline constexpr uint32_t kSysmDplNotifyBody = 1;
inline constexpr uint32_t kSysmZtpStopBody = 1;
inline constexpr uint32_t kSysmAaaMethodBody = 1;
inline constexpr uint32_t kSysmUserExistsBody = 100;
inline constexpr uint32_t kSysmUserNameField = 100;

struct sysm_msg_header {
    uint16_t type;
    uint16_t length;  // header included
};

// Type 0, in body order; texts NUL-terminated (one byte longer than on the wire).
struct sysm_dhcpc_result {
    uint8_t address[4];  // network order
    uint32_t prefix_len;
    uint8_t gateway[4];
    uint8_t tftp_server[4];
    uint8_t state;  // 2: address obtained
    char url[65];
    char files[129];
    char option125[18];
};

struct sysm_user_query {  // type 4
    char name[kSysmUserNameField + 1];
};

struct sysm_serv_conn;
struct sysm_serv_handler_table;

using sysm_serv_handler_fn = int (*)(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
// Decodes the body at *cursor (remaining bytes), advances both, builds its record on its own
// stack and calls the handler. The handler's result when below 1, else 0; RESULT_ERROR for a
// body shorter than the type's fields (the handler is not called).
using sysm_serv_decode_fn = int (*)(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                    sysm_serv_conn *c, sysm_serv_handler_fn handler);

struct sysm_serv_conn {
    sysm_serv_conn *next;
    sysm_serv_conn *prev;
    msg_server_entry *entry;
    sysm_serv_handler_table *table;
    uint8_t buf[SYSM_MSG_BODY_MAX];
    uint32_t capacity;
    uint8_t *cursor;
    uint16_t remaining;
};

struct sysm_serv_handler_table {
    lib_globals *lg;
    msg_server *server;
    sysm_serv_decode_fn decoders[SYSM_MSG_TYPE_MAX];
    sysm_serv_handler_fn handlers[SYSM_MSG_TYPE_MAX];
    sysm_serv_conn *conns;  // open connections
};
