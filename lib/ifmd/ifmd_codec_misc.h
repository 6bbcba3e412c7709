// The small fixed-layout messages: those the daemons handle (383, 393, 394, 396, 397) and
// those the library only decodes. Record fields follow the wire order.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

// Plain host-side records for small message bodies, with the decoder declarations that go with
// them. A decoder gets the cursor and remaining count by pointer, followed by the header,
// connection and handler to be called. The handler gets the record as an untyped pointer (see
// call_handler in ifmd_codec_util.h), so the compiler can't check that handler and decoder agree
// on the struct. Alignment leaves gaps in several of these structs, so sizeof is no guide to a
// body's length.
struct ifmd_msg_hw_event {  // 383
    uint8_t event;
};

// Two message types share this record and the note on value covers 394 alone, so code serving both
// must look at the message type before it reads value as an answer. The fields add up to 9 bytes,
// but sizeof is 12 with the usual 4-byte alignment.
struct ifmd_msg_if_pair {  // 393, 394
    uint32_t ifindex_a;
    uint32_t ifindex_b;
    uint8_t value;  // 394 answer: 1 compatible, 0 not
};

struct ifmd_msg_u8_value {  // 396
    uint8_t value;
};

struct ifmd_msg_dhcp_client_ctrl {  // 397
    uint8_t start;
    uint8_t stop;
};

struct ifmd_msg_u32_u16_2u8 {  // 91
    uint32_t v32;
    uint16_t v16;
    uint8_t a;
    uint8_t b;
};

struct ifmd_msg_u16 {  // 117, 158, 358
    uint16_t value;
};

// Two padding bytes follow a: it fills offsets 4 to 13 and b starts at 16, so 34 bytes of fields
// take 36 in memory. Copying a packed body over the struct would misplace b.
struct ifmd_msg_u32_5u16_5u32 {  // 136
    uint32_t v32;
    uint16_t a[5];
    uint32_t b[5];
};

// Padding follows both a and c: b sits at offset 4, not 2, and d at 16, not 15. The 15 bytes of
// fields take 20 in memory.
struct ifmd_msg_u16_u32_mac_u8_u16 {  // 144
    uint16_t a;
    uint32_t b;
    uint8_t mac[6];
    uint8_t c;
    uint16_t d;
};

struct ifmd_msg_u32_u8 {  // 191
    uint32_t v32;
    uint8_t v8;
};

struct ifmd_msg_3u32 {  // 261, 262
    uint32_t v[3];
};

// The name and a end at offset 18, so v starts at 20. The bridge records differ in their count of
// single bytes or of words, so a handler that casts to the wrong one still compiles but can read
// the wrong fields.
struct ifmd_msg_bridge_u8_2u32 {  // 315
    char bridge_name[17];
    uint8_t a;
    uint32_t v[2];
};

struct ifmd_msg_bridge_2u8_3u32 {  // 316
    char bridge_name[17];
    uint8_t a[2];
    uint32_t v[3];
};

// Four single bytes after the name push v to offset 24, while the other bridge records have their
// words at 20.
struct ifmd_msg_bridge_4u8_u32 {  // 317
    char bridge_name[17];
    uint8_t a[4];
    uint32_t v;
};

struct ifmd_msg_bridge_u8_u32 {  // 318
    char bridge_name[17];
    uint8_t a;
    uint32_t v;
};

struct ifmd_msg_name18_u16 {  // 333
    char name[18];
    uint16_t v;
};

struct ifmd_msg_name18_2u16 {  // 364
    char name[18];
    uint16_t v[2];
};

// Here addr starts at offset 6, which is not aligned for wider types. Copy it out before using it
// as an address structure.
struct ifmd_msg_u32_2u8_addr16 {  // 359, 360
    uint32_t v32;
    uint8_t a[2];
    uint8_t addr[16];
    uint8_t b;
};

struct ifmd_msg_16bytes_u8 {  // 367
    uint8_t bytes[16];
    uint8_t v;
};

// Test the presence bit before using a value, as a 0 in a field can't tell an absent TLV from one
// that carried 0. For example, presence 5 (1 + 4) means TLVs 0 and 2 came and TLV 1 did not.
struct ifmd_msg_tlv_u8_u32_u8 {  // 377
    uint32_t presence;           // 1 TLV 0, 2 TLV 1, 4 TLV 2
    uint8_t v0;
    uint32_t v1;
    uint8_t v2;
};

// The blob ends at offset 518 and tail sits at 520, so 522 bytes of fields take 524 in memory.
struct ifmd_msg_u32_u16_blob512 {  // 407
    uint32_t v32;
    uint16_t v16;
    uint8_t blob[512];
    uint32_t tail;
};

int ifmd_decode_hw_event(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                         ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_if_pair(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                        ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u8_value(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                         ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_dhcp_client_ctrl(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                 ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u32_u16_2u8(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler);
// This decoder and the two after it have the same signature, so tying a message type to the wrong
// one compiles without complaint.
int ifmd_decode_u16(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header, ifmd_conn *conn,
                    ifmd_callback_fn handler);
int ifmd_decode_u16_nonempty(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                             ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u16_unchecked(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u32_5u16_5u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u16_u32_mac_u8_u16(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                   ifmd_conn *conn, ifmd_callback_fn handler);
// No body: the handler gets a NULL record.
int ifmd_decode_empty(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                      ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u32_u8(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                       ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_3u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                     ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_u8_2u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_2u8_3u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_4u8_u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_bridge_u8_u32(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_name18_u16(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_name18_2u16(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                            ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u32_2u8_addr16(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                               ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_16bytes_u8(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                           ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_tlv_u8_u32_u8(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                              ifmd_conn *conn, ifmd_callback_fn handler);
int ifmd_decode_u32_u16_blob512(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header,
                                ifmd_conn *conn, ifmd_callback_fn handler);
