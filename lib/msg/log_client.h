// The log-server client: every daemon but the log server forwards its log lines to the log
// server on "/tmp/.vlogserv", registering first and reconnecting every 5 seconds.
#pragma once

#include <cstddef>
#include <cstdint>

struct lib_globals;
struct thread;
struct msg_client;
struct msg_server_entry;

struct log_client {
    lib_globals *globals;
    msg_client *mc;           // owner points back here
    thread *t_retry;          // pending reconnect timer
    uint32_t retry_interval;  // seconds
};

constexpr const char *LOG_CLIENT_PATH = "/tmp/.vlogserv";
constexpr uint32_t LOG_CLIENT_RETRY_INTERVAL = 5;

// vlog_msg_header: 24 bytes in host byte order, then the text (no NUL).
//   0 u32 VR id | 4 u16 kind | 6 u16 reserved | 8 u32 module id | 12 u32 process id |
//   16 u8 level | 17 3 bytes reserved | 20 u32 text length
struct vlog_msg_header {
    uint32_t vr_id;
    uint16_t kind;
    uint16_t reserved;
    uint32_t module_id;
    uint32_t pid;
    uint8_t level;
    uint8_t reserved2[3];
    uint32_t length;
};
constexpr size_t VLOG_MSG_HEADER_SIZE = 24;
constexpr uint32_t VLOG_TEXT_MAX = 1023;
constexpr size_t VLOG_SEND_BUFFER_SIZE = 1052;
enum : uint16_t { VLOG_KIND_REGISTER = 1, VLOG_KIND_LINE = 2 };

// Writes the header's 24 bytes at out in host byte order.
void vlog_msg_header_encode(const vlog_msg_header *h, uint8_t *out);

// Fill the logger's hook slots (zlog_log_server, lib/log/log.h): create and start the client
// when the daemon's log record is made, free it when the record is closed.
void log_client_setup(lib_globals *g);
void log_client_teardown(lib_globals *g);

int log_client_start(log_client *lc);
int log_client_retry(thread *t);
int log_client_on_connect(msg_client *mc, msg_server_entry *e, int fd);
int log_client_read_discard(msg_client *mc, msg_server_entry *e, int fd);
int log_client_on_disconnect(msg_client *mc, msg_server_entry *e, int fd);
// Writes one encoded record (header and text) without blocking: a record that would block, or
// a closed link, drops it. Returns the bytes written, 0 when dropped.
int log_client_send(msg_client *mc, const uint8_t *record);
// Builds and sends a log-line record of the current VR (at most VLOG_TEXT_MAX characters).
void vlog_send_record(lib_globals *g, uint8_t level, const char *text, int length);
