// Reassembly of length-prefixed frames from a non-blocking stream: bytes are kept until a whole
// frame has arrived, and every length is checked against the format's bounds before it is used.
// Also the 16-byte message header shared by the interface-daemon, MRIB and mcdbd links.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/base/pal_sock.h"

struct lib_globals;

// The longest a synchronous request (writing it and waiting for its reply inside a callback) may
// hold the loop: then it fails and its link is reset. The one bound of every wait on a peer.
inline constexpr int MSG_SYNC_WAIT_MS = PAL_SOCK_WAIT_MS;
// Seconds a half frame may wait for its rest after the read that left it; then that one
// connection is closed (a client link resets and reconnects by its owner's rule).
inline constexpr int32_t MSG_FRAME_WAIT = 5;

struct msg_frame_format {
    uint32_t header_size;    // a frame is never shorter than its header
    uint32_t length_offset;  // offset of the big-endian frame length (header included)
    uint32_t length_width;   // 2 or 4 bytes
    uint32_t max_frame;      // largest frame accepted: the size of the receive buffer
};

struct msg_frame {
    const msg_frame_format *fmt;
    uint32_t have;  // bytes held: at most one partial frame between calls
    uint8_t *data;  // max_frame bytes
    // Set by the frame's user while the frame in hand is answered later: the frames behind it
    // are not handed out (they wait in data, whole ones included) until msg_frame_drain.
    uint32_t held;
};

// Called for each complete frame; a negative result stops the reading and is passed on.
using msg_frame_fn = int (*)(void *arg, const uint8_t *frame, uint32_t length);

msg_frame *msg_frame_new(const msg_frame_format *fmt);
void msg_frame_free(msg_frame *f);
// Takes n bytes and calls fn for every frame they complete. Returns the number of frames
// handled, -1 when a length lies outside [header_size, max_frame] (the stream cannot be
// resynchronised), or fn's negative result.
int msg_frame_feed(msg_frame *f, const uint8_t *p, size_t n, msg_frame_fn fn, void *arg);
// Hands out the whole frames data already holds, without reading; as msg_frame_feed.
int msg_frame_drain(msg_frame *f, msg_frame_fn fn, void *arg);
// One read of what fd holds (at most the free room, never waiting, even on a blocking socket),
// then as msg_frame_feed. Nothing to read yet (EAGAIN, EINTR) gives 0; end of stream or a read
// error gives -1.
int msg_frame_read(msg_frame *f, int fd, msg_frame_fn fn, void *arg);
inline bool msg_frame_partial(const msg_frame *f)
{
    return f->have > 0;
}

// The 16-byte header of the interface-daemon, MRIB and mcdbd messages; big-endian on the wire.
inline constexpr uint32_t MSG_HEADER_SIZE = 16;
inline constexpr uint32_t MSG_HEADER_LENGTH_OFFSET = 10;
struct msg_header {
    uint32_t vr_id;
    uint32_t vrf_id;
    uint16_t type;
    uint16_t length;  // header included
    uint32_t msg_id;
};
// Writes the header into out[16].
void msg_header_encode(uint8_t *out, const msg_header *h);
// Reads the header from the first 16 bytes of in; -1 when fewer are given.
int msg_header_decode(const uint8_t *in, size_t len, msg_header *h);
// Logs the header in six lines under title ("IFMD Message Header"), the type with its name.
using msg_log_fn = void (*)(lib_globals *g, const char *format, ...);
using msg_type_name_fn = const char *(*)(uint32_t type);
void msg_header_dump(lib_globals *g, msg_log_fn log, const char *title, msg_type_name_fn name,
                     const msg_header *h);
