// Both ends of a local stream link driven by the scheduler: the client (Unix path or TCP) and,
// with the same record, the listening server (msg_server) with its accepted connections.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

#include "lib/msg/msg_frame.h"

struct lib_globals;
struct thread;
struct vector;
struct msg_client;
struct msg_server_entry;

// A server is the same record as a client: fd is the listening socket, entries the connections.
using msg_server = msg_client;

enum : uint32_t {
    MSG_CLIENT_KIND_UNIX = 0,  // Unix stream socket to path
    MSG_CLIENT_KIND_TCP = 1,   // TCP to port at address (use_address) or 127.0.0.1
};

enum : uint32_t {
    MSG_CLIENT_READ_NORMAL = 0,  // thread_add_read
    MSG_CLIENT_READ_NONE = 1,    // no read events: the owner reads synchronously
    MSG_CLIENT_READ_HIGH = 2,    // thread_add_read_high
};

// Callback of a link. A client calls it with (client, NULL, fd), a server with (server, entry,
// fd). A negative result of a read or pre-read callback closes the link.
using msg_callback_fn = int (*)(msg_client *c, msg_server_entry *e, int fd);

struct msg_client {
    lib_globals *globals;
    int32_t fd;                  // -1 while not connected (or not listening)
    uint32_t kind;               // MSG_CLIENT_KIND_*
    uint32_t use_address;        // 1: a TCP connection goes to address
    uint32_t address;            // IPv4, network order
    uint32_t read_mode;          // MSG_CLIENT_READ_*
    uint32_t port;               // TCP port, network order, in the low 16 bits
    char *path;                  // Unix socket path (owned), as configured: resolved under the root
    msg_callback_fn connect_cb;  // after a successful connect; a server: per accepted entry
    msg_callback_fn disconnect_cb;  // client: fd -1 after a reset; server: the closed descriptor
    msg_callback_fn pre_read_cb;    // server records only
    msg_callback_fn read_cb;
    thread *t_read;    // pending read (or accept) event
    thread *t_second;  // the owner's pending event (reconnect timer): connect does nothing
    union {
        void *buf;        // client: the owner's receive buffer, freed with the client
        vector *entries;  // server: accepted connections
    };
    void *owner;  // the protocol layer's record that uses this link
    // Client records of owners that read frames (msg_client_frame_init): the reassembler, the
    // timer that resets the link when a half frame stays half (while the reading is held: when
    // the peer has hung up), and a flag set while frames are being handed out (the reassembler
    // cannot be entered again then).
    msg_frame *frame;
    thread *t_stall;
    uint32_t in_frames;
    // Server records: connections accepted and not yet freed, and accept() failures since the
    // last success (only the first of them is logged).
    uint32_t conn_count;
    uint32_t accept_fails;
};

// One accepted connection of a message server. frame and t_stall hold a half-received frame
// of an owner that reads frames with msg_server_entry_frame_read, and the timer that closes the
// entry when the rest of that frame does not arrive in time; t_idle closes it when its first
// frame does not come in time.
struct msg_server_entry {
    lib_globals *globals;
    msg_server *server;
    int32_t fd;
    thread *t_read;
    msg_frame *frame;
    thread *t_stall;
    thread *t_idle;
};

// The address of a Unix path resolved under the system root; len = length of the resolved
// path + 2. -1 when it does not fit sun_path (with its NUL).
int msg_sock_unix_addr(const char *path, sockaddr_un *sa, socklen_t *len);

// Client.
msg_client *msg_client_new(lib_globals *g, uint32_t mode);
// Closes the client, sets kind Unix and replaces the path with a copy; returns the copy.
char *msg_client_set_path(msg_client *c, const char *path);
// Connects once, without waiting (Unix paths resolved under the system root; the peer must be
// root or our euid; a Unix listener whose backlog is full counts as a failure, a TCP connect is
// given MSG_SYNC_WAIT_MS). The socket stays non-blocking. 0 when already connected or the second
// event is pending; -1 on failure (also a path that does not fit sun_path, a refused peer, or a
// connect callback that left the link closed); else the new descriptor, after connect_cb, which
// finds the reassembler empty.
int msg_client_connect(msg_client *c);
void msg_client_read_start(msg_client *c);
void msg_client_read_restart(msg_client *c);
// The read event's callback: the read callback, then the half-frame timer (see below).
int msg_client_read_handler(thread *t);
void msg_client_close(msg_client *c);
void msg_client_reset(msg_client *c);
void msg_client_free(msg_client *c);

// Frame reading for clients. When a half frame is still incomplete MSG_FRAME_WAIT seconds after
// the read that left it, the link is reset (a warning is logged) and reconnects by its owner's
// rule.
// Gives the client a reassembler for frames of fmt (kept across reconnects, emptied at connect).
int msg_client_frame_init(msg_client *c, const msg_frame_format *fmt);
// For a read callback: reads what the socket holds without waiting (a few reads at most) and
// hands every complete frame to fn. Frames handled, or -1 (end of stream, read error, a length
// out of bounds, a negative result of fn). Stops quietly when fn closed the link.
int msg_client_frame_read(msg_client *c, msg_frame_fn fn, void *arg);
// The result of fn that marks the frame a request waits for (msg_client_request).
constexpr int MSG_FRAME_REPLY = 1;
// Holding the reading, for an owner whose frame in hand is answered later (called from its frame
// function): no more frames are handed out, no read event is armed, the frames already buffered
// wait; a peer that hangs up meanwhile is still noticed (checked every MSG_HOLD_CHECK seconds)
// and resets the link. A close ends the hold.
inline constexpr int32_t MSG_HOLD_CHECK = 1;
void msg_client_read_hold(msg_client *c);
bool msg_client_read_held(const msg_client *c);
// Ends the hold: hands the whole frames already buffered to fn, in order (fn may hold again),
// then reads on while not held. Frames handled, or -1 (a negative result of fn, the link
// closed, or frames being handed out now): the caller resets the link when it is still open.
int msg_client_read_release(msg_client *c, msg_frame_fn fn, void *arg);
// Sends a request and waits for its reply: writes the n bytes whole, then reads frames, for at
// most wait_ms in all, handing each complete one to fn, until fn has
// returned MSG_FRAME_REPLY; the frames behind the reply in the same read are handed on too, a
// half frame stays for the ordinary read path. req may be NULL (n 0) to only wait. 1 when the
// reply came; 0 when wait_ms passed; -1 when the write failed or fell short, on end of stream,
// a read error, a length out of bounds, a negative result of fn, or a reassembler in use. The
// link is left as it is: the caller resets it.
int msg_client_request(msg_client *c, const uint8_t *req, size_t n, int wait_ms, msg_frame_fn fn,
                       void *arg);

// Server (socket, bind and listen are the owner's; msg_server_listen_unix is the common case).
// Connections open at once per server; the next one is accepted and closed at once.
constexpr uint32_t MSG_SERVER_CONN_MAX = 32;
// Seconds a connection has to complete its first frame (owners read with
// msg_server_entry_frame_read); a connection that stays silent is closed then. A peer that has
// spoken may stay connected and quiet for as long as it likes: registered clients live on one
// connection for the daemon's life.
constexpr int32_t MSG_SERVER_FIRST_FRAME_WAIT = 10;
msg_server *msg_server_new(lib_globals *g);
// Binds and listens on a Unix path resolved under the root, replacing a stale socket file, with
// the given mode; arms the accept event. Returns the descriptor or -1.
int msg_server_listen_unix(msg_server *s, const char *path, uint32_t mode, int backlog);
int msg_server_accept(thread *t);
int msg_server_entry_read(thread *t);
void msg_server_entry_close(msg_server *s, msg_server_entry *e, int fd);
void msg_server_entry_free(msg_server_entry *e);
void msg_server_free(msg_server *s);

// Frame reading for server entries: the owner's connect callback calls
// msg_server_entry_frame_start, its read callback msg_server_entry_frame_read, which hands every
// complete frame to fn and keeps a half frame. When a half frame is still incomplete
// MSG_FRAME_WAIT seconds later, the entry is closed.
int msg_server_entry_frame_start(msg_server_entry *e, const msg_frame_format *fmt);
int msg_server_entry_frame_read(msg_server_entry *e, msg_frame_fn fn, void *arg);
