// Composition: the message server "/tmp/.sysm_serv" (its frames and records: sysm_serv_msg.h)
// with the handler table that joins the five body decoders to their modules' handlers, the
// handlers of types 1 and 3, and the interface-daemon callbacks of messages 383 and 396.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"
#include "lib/msg/msg_client.h"
#include "sysmd/sysm_serv_msg.h"

struct lib_globals;
struct ifmd_conn;

inline constexpr const char *SYSM_SERV_PATH = "/tmp/.sysm_serv";
inline constexpr uint32_t SYSM_SERV_MODE = 0660;
inline constexpr int SYSM_SERV_BACKLOG = 20;

// Frame layout for the library's reassembler: 4-byte header, u16 length at offset 2, at most
// 1,404 bytes.
extern const msg_frame_format sysm_serv_frame_format;

// The server of this process (NULL when it could not be set up).
extern sysm_serv_handler_table *sysm_serv;

// Step 14 of sysm_init: listens and fills the table. 0, or -1 (logged; no message server).
int sysm_serv_init(lib_globals *g);
// Closes the connections and the listener and frees the table.
void sysm_serv_finish();

int sysm_serv_connect(msg_server *s, msg_server_entry *e, int fd);
int sysm_serv_disconnect(msg_server *s, msg_server_entry *e, int fd);
// Read callback: every complete frame that has arrived. The frames' body bytes, or a negative
// value that closes the connection.
int sysm_serv_read(msg_server *s, msg_server_entry *e, int fd);
// One complete frame (header included) of a connection: the frame rules and the type's decoder.
// The body bytes, or a negative value (the connection is closed).
int sysm_serv_frame(sysm_serv_conn *c, const uint8_t *frame, uint32_t length);

int sysm_serv_decode_dhcp_client_result(uint8_t **cursor, uint16_t *remaining,
                                        const sysm_msg_header *h, sysm_serv_conn *c,
                                        sysm_serv_handler_fn handler);
int sysm_serv_decode_dpl_notify(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                sysm_serv_conn *c, sysm_serv_handler_fn handler);
int sysm_serv_decode_ztp_stop(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                              sysm_serv_conn *c, sysm_serv_handler_fn handler);
int sysm_serv_decode_aaa_method(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                sysm_serv_conn *c, sysm_serv_handler_fn handler);
int sysm_serv_decode_user_exists(uint8_t **cursor, uint16_t *remaining, const sysm_msg_header *h,
                                 sysm_serv_conn *c, sysm_serv_handler_fn handler);

// Type 1: a non-zero byte sends the bodiless data-plane message 481; the link's result when
// below 1, else 0.
int sysm_serv_recv_dpl_notify(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);
// Type 3: stores the alternate-model byte and refreshes the AAA files of the method-list types
// that name a server group (0 when none does).
int sysm_serv_recv_aaa_method(const sysm_msg_header *h, sysm_serv_conn *c, void *rec);

// Interface-daemon message 383 (hardware event): its notification; -1 without the client record.
int sysm_ifmd_recv_hw_event(ifmd_msg_header *h, ifmd_conn *conn, void *msg);
// Interface-daemon message 396: the DHCP-snooping binding state into sysm_globals. 0.
int sysm_ifmd_recv_dhcp_snoop_state(ifmd_msg_header *h, ifmd_conn *conn, void *msg);
