// AgentX (RFC 2741) PDU and VarBind records, the encoder, the sender and the decoder of one
// framed packet, the OID helpers, the library error codes and the debug dumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/lib_globals.h"

// PDU types (h.type).
enum : uint32_t {
    AGENTX_MSG_OPEN = 1,
    AGENTX_MSG_CLOSE = 2,
    AGENTX_MSG_REGISTER = 3,
    AGENTX_MSG_UNREGISTER = 4,
    AGENTX_MSG_GET = 5,
    AGENTX_MSG_GETNEXT = 6,
    AGENTX_MSG_GETBULK = 7,
    AGENTX_MSG_TESTSET = 8,
    AGENTX_MSG_COMMITSET = 9,
    AGENTX_MSG_UNDOSET = 10,
    AGENTX_MSG_CLEANUPSET = 11,
    AGENTX_MSG_NOTIFY = 12,
    AGENTX_MSG_PING = 13,
    AGENTX_MSG_INDEX_ALLOCATE = 14,
    AGENTX_MSG_INDEX_DEALLOCATE = 15,
    AGENTX_MSG_ADD_AGENT_CAPS = 16,
    AGENTX_MSG_REMOVE_AGENT_CAPS = 17,
    AGENTX_MSG_RESPONSE = 18,
};

// h.flags bits (0-7) and the record's own bits above them.
enum : uint32_t {
    AGENTX_FLAGS_INSTANCE_REGISTRATION = 0x01,
    AGENTX_FLAGS_NON_DEFAULT_CONTEXT = 0x08,
    AGENTX_FLAGS_NETWORK_BYTE_ORDER = 0x10,
    AGENTX_FLAGS_EXPECT_RESPONSE = 0x100,
    AGENTX_FLAGS_RESPONSE_PDU = 0x200,
    AGENTX_FLAGS_FROM_WIRE = 0x400,
};

// VarBind value types; 194 and 195 (search ranges) exist only inside the sub-agent, and the bit
// string, NSAP address and the two implied-length forms can be stored in a varbind but are never
// encoded.
enum : uint8_t {
    AGENTX_TYPE_INTEGER = 2,
    AGENTX_TYPE_BIT_STRING = 3,
    AGENTX_TYPE_OCTET_STRING = 4,
    AGENTX_TYPE_NULL = 5,
    AGENTX_TYPE_OID = 6,
    AGENTX_TYPE_IPADDRESS = 64,
    AGENTX_TYPE_COUNTER32 = 65,
    AGENTX_TYPE_GAUGE32 = 66,
    AGENTX_TYPE_TIMETICKS = 67,
    AGENTX_TYPE_OPAQUE = 68,
    AGENTX_TYPE_NSAP_ADDRESS = 69,
    AGENTX_TYPE_COUNTER64 = 70,
    AGENTX_TYPE_NO_SUCH_OBJECT = 128,
    AGENTX_TYPE_NO_SUCH_INSTANCE = 129,
    AGENTX_TYPE_END_OF_MIB_VIEW = 130,
    AGENTX_TYPE_RANGE_INCLUDE = 194,
    AGENTX_TYPE_RANGE_EXCLUDE = 195,
    AGENTX_TYPE_IMPLIED_OCTET_STRING = 196,
    AGENTX_TYPE_IMPLIED_OID = 198,
};

// AgentX error statuses (res.error) the library produces.
enum : uint32_t {
    AGENTX_ERR_NOERROR = 0,
    AGENTX_ERR_TOOBIG = 1,
    AGENTX_ERR_NOT_OPEN = 257,
    AGENTX_ERR_PARSE_FAILED = 266,
};

// Library error codes (agentx_error_string gives their texts).
enum : int {
    AGENTX_LIBERR_TOO_LONG = -995,
    AGENTX_LIBERR_TOO_SHORT = -994,
    AGENTX_LIBERR_BAD_ASN1_BUILD = -990,
    AGENTX_LIBERR_BAD_SENDTO = -989,
    AGENTX_LIBERR_BAD_VERSION = -987,
    AGENTX_LIBERR_UNKNOWN_PDU = -979,
    AGENTX_LIBERR_BAD_PARSE = -976,
    AGENTX_LIBERR_NULL_PDU = -964,
    AGENTX_LIBERR_MALLOC = -961,
};

// Debug bits of lib_globals::agentx_debug ("debug snmp ...").
enum : uint32_t {
    AGENTX_DEBUG_SEND = 0x01,
    AGENTX_DEBUG_RECV = 0x02,
    AGENTX_DEBUG_PROCESS = 0x04,
    AGENTX_DEBUG_XDUMP = 0x08,
    AGENTX_DEBUG_ERRSTR = 0x10,
    AGENTX_DEBUG_DETAIL = 0x20,
    AGENTX_DEBUG_ALL = 0x3F,
};

inline constexpr uint32_t AGENTX_MAX_OID_LEN = 128;
inline constexpr uint32_t AGENTX_HEADER_SIZE = 20;
inline constexpr uint32_t AGENTX_MAX_STRING = 8191;  // octet strings read from the wire
inline constexpr size_t AGENTX_TRANSPORT_MAX = 2147483647;

struct agentx_varbind {
    agentx_varbind *next;
    uint32_t *name;  // name_buf, or the heap for a longer name
    uint32_t name_len;
    uint8_t type;
    uint8_t *value;  // value_buf, the heap, or NULL
    uint32_t value_len;
    uint32_t name_buf[AGENTX_MAX_OID_LEN];
    uint8_t value_buf[128];
    void *data;
    void (*data_free)(void *);
    uint32_t word;
};

struct agentx_pdu {
    uint32_t version;
    uint32_t command;
    uint32_t packet_id;
    uint32_t transaction_id;
    uint32_t session_id;
    uint32_t error;    // res.error, non_repeaters, Close reason
    uint32_t index;    // res.index, max_repetitions
    uint32_t timeout;  // o.timeout, r.timeout, res.sysUpTime
    uint32_t flags;    // AGENTX_FLAGS_*
    agentx_varbind *varbinds;
    uint32_t priority;
    uint32_t range_subid;
    char *context;
    uint32_t context_len;
};

// Records.
const char *agentx_pdu_type_name(uint32_t type);
// A new record; with new_id the packet id is the next of g's counter (0 becomes 2).
agentx_pdu *agentx_pdu_new(uint32_t command, int new_id, lib_globals *g);
void agentx_pdu_free(agentx_pdu *pdu);
// Deep copy of a PDU with its context and varbinds; NULL when a copy fails.
agentx_pdu *agentx_pdu_clone(const agentx_pdu *pdu);
// Appends a varbind to *head; NULL (nothing kept) when the type or length is refused.
agentx_varbind *agentx_add_varbind(lib_globals *g, agentx_varbind **head, const uint32_t *name,
                                   uint32_t name_len, uint8_t type, const void *value,
                                   uint32_t value_len);
int agentx_varbind_set_name(agentx_varbind *vb, const uint32_t *name, uint32_t len);
int agentx_varbind_set_value(agentx_varbind *vb, uint8_t type, const void *value, uint32_t len);
agentx_varbind *agentx_varbind_copy(const agentx_varbind *vb);
agentx_varbind *agentx_varbind_list_clone(const agentx_varbind *head);
void agentx_varbind_list_free(agentx_varbind *head);

// OIDs.
int agentx_oid_compare(const uint32_t *a, uint32_t alen, const uint32_t *b, uint32_t blen);
// 0 when a lies in the subtree b; -1 / 1 at the first difference; -1 when a is shorter.
int agentx_oid_prefix_compare(const uint32_t *a, uint32_t alen, const uint32_t *b, uint32_t blen);
void agentx_oid_copy(uint32_t *dst, const uint32_t *src, uint32_t count);

// Encoding into *buf (grown as needed from *size; *pos is where the packet starts and ends).
// 1 on success, 0 with session->lib_errno set.
int agentx_build_pdu(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos,
                     agentx_session *session, agentx_pdu *pdu);
// Encodes and sends pdu on g's AgentX socket; a request expecting a response becomes the
// pending request. The packet id, or 0 on failure (session->lib_errno set).
uint32_t agentx_send(lib_globals *g, agentx_session *session, agentx_pdu *pdu,
                     agentx_response_fn callback);
// Decodes one framed packet into pdu: 0, a negative library code, or 257 / 266.
int agentx_parse_pdu(lib_globals *g, agentx_session *session, agentx_pdu *pdu,
                     const uint8_t *packet, size_t length);
// The payload length of a header of at least 20 bytes, read in the header's byte order.
uint32_t agentx_header_payload_length(const uint8_t *header);

// Growth of a packet buffer: while needed does not stay below *size, the size grows by 256 below
// 256, doubles below 8,192 and grows by 8,192 above. 0, or -1 (buffer unchanged) without memory.
int agentx_buffer_grow(uint8_t **buf, size_t *size, size_t needed);

// Field writers: append one field at *pos (advanced) of *buf (grown as needed) in the byte
// order given; the number of bytes written, 0 on failure.
size_t agentx_build_int(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos, uint32_t value,
                        bool network_order);
size_t agentx_build_short(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos, uint16_t value,
                          bool network_order);
size_t agentx_build_string(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos,
                           const uint8_t *string, uint32_t len, bool network_order);
size_t agentx_build_oid(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos, uint8_t include,
                        const uint32_t *oid, uint32_t len, bool network_order);
size_t agentx_build_varbind(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos,
                            const agentx_varbind *vb, bool network_order);
// Field readers: read one field of data[*remaining] (decreased) in the byte order given; the
// position after the field, NULL when it does not fit or is malformed. An OID goes to a buffer
// of AGENTX_MAX_OID_LEN; parse_string's *len is the buffer's capacity in, the length out.
const uint8_t *agentx_parse_int(lib_globals *g, const uint8_t *data, size_t *remaining,
                                uint32_t *value, bool network_order);
const uint8_t *agentx_parse_short(lib_globals *g, const uint8_t *data, size_t *remaining,
                                  uint16_t *value, bool network_order);
const uint8_t *parse_oid(lib_globals *g, const uint8_t *data, size_t *remaining, uint8_t *include,
                         uint32_t *oid, uint32_t *len, bool network_order);
const uint8_t *parse_string(lib_globals *g, const uint8_t *data, size_t *remaining, uint8_t *string,
                            uint32_t *len, bool network_order);
// Appends the decoded varbind to *head.
const uint8_t *agentx_parse_varbind(lib_globals *g, const uint8_t *data, size_t *remaining,
                                    agentx_varbind **head, bool network_order);

// Texts and dumps.
const char *agentx_error_string(int code, char *buf /* 513 bytes */);
const char *agentx_errstat_string(uint32_t status);
void agentx_log_oid(lib_globals *g, const char *label, const uint32_t *oid, uint32_t len);
void agentx_log_hexdump(lib_globals *g, const char *title, const uint8_t *bytes, size_t len);
