// Frame reassembly for stream readers that must not block: a half frame waits in the buffer.
#include "lib/msg/msg_frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/wire.h"

namespace {
constexpr mfh_memory_type kMtypeMsgFrame = 16;

// Hands every complete frame at the front of the buffer to fn (until one leaves the reader
// held) and moves the rest down.
int drain(msg_frame *f, msg_frame_fn fn, void *arg)
{
    const msg_frame_format *fmt = f->fmt;
    uint32_t pos = 0;
    int frames = 0;
    int result = 0;
    while (!f->held && f->have - pos >= fmt->header_size) {
        wire_reader r(f->data + pos + fmt->length_offset, fmt->length_width);
        uint32_t len = fmt->length_width == 2 ? r.u16() : r.u32();
        if (len < fmt->header_size || len > fmt->max_frame) {
            result = -1;
            break;
        }
        if (f->have - pos < len) break;
        int rc = fn != nullptr ? fn(arg, f->data + pos, len) : 0;
        pos += len;
        frames++;
        if (rc < 0) {
            result = rc;
            break;
        }
    }
    if (pos > 0) {
        std::memmove(f->data, f->data + pos, f->have - pos);
        f->have -= pos;
    }
    return result < 0 ? result : frames;
}
}  // namespace

msg_frame *msg_frame_new(const msg_frame_format *fmt)
{
    if (fmt == nullptr || fmt->max_frame < fmt->header_size || fmt->header_size == 0 ||
        (fmt->length_width != 2 && fmt->length_width != 4) ||
        fmt->length_offset + fmt->length_width > fmt->header_size)
        return nullptr;
    auto *f = static_cast<msg_frame *>(mfh_calloc(sizeof(msg_frame)));
    f->fmt = fmt;
    f->data = static_cast<uint8_t *>(mfh_malloc(kMtypeMsgFrame, fmt->max_frame));
    return f;
}

void msg_frame_free(msg_frame *f)
{
    if (f == nullptr) return;
    free(f->data);
    free(f);
}

int msg_frame_feed(msg_frame *f, const uint8_t *p, size_t n, msg_frame_fn fn, void *arg)
{
    int frames = 0;
    while (n > 0) {
        // The buffer holds max_frame bytes and only ever a partial frame after drain(), so
        // there is always room here.
        size_t room = f->fmt->max_frame - f->have;
        size_t k = n < room ? n : room;
        if (k == 0) return -1;  // held and full: what does not fit cannot be kept
        std::memcpy(f->data + f->have, p, k);
        f->have += static_cast<uint32_t>(k);
        p += k;
        n -= k;
        int rc = drain(f, fn, arg);
        if (rc < 0) return rc;
        frames += rc;
    }
    return frames;
}

int msg_frame_drain(msg_frame *f, msg_frame_fn fn, void *arg)
{
    return drain(f, fn, arg);
}

int msg_frame_read(msg_frame *f, int fd, msg_frame_fn fn, void *arg)
{
    size_t room = f->fmt->max_frame - f->have;
    if (room == 0) return 0;  // held and full: the rest waits in the socket
    ssize_t r = recv(fd, f->data + f->have, room, MSG_DONTWAIT);
    if (r < 0 && errno == ENOTSOCK) r = read(fd, f->data + f->have, room);
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    if (r == 0) return -1;
    f->have += static_cast<uint32_t>(r);
    return drain(f, fn, arg);
}

void msg_header_encode(uint8_t *out, const msg_header *h)
{
    wire_writer w(out, MSG_HEADER_SIZE);
    w.u32(h->vr_id);
    w.u32(h->vrf_id);
    w.u16(h->type);
    w.u16(h->length);
    w.u32(h->msg_id);
}

int msg_header_decode(const uint8_t *in, size_t len, msg_header *h)
{
    if (len < MSG_HEADER_SIZE) return -1;
    wire_reader r(in, MSG_HEADER_SIZE);
    h->vr_id = r.u32();
    h->vrf_id = r.u32();
    h->type = r.u16();
    h->length = r.u16();
    h->msg_id = r.u32();
    return 0;
}

void msg_header_dump(lib_globals *g, msg_log_fn log, const char *title, msg_type_name_fn name,
                     const msg_header *h)
{
    log(g, "%s", title);
    log(g, " VR ID: %lu", static_cast<unsigned long>(h->vr_id));
    log(g, " VRF ID: %lu", static_cast<unsigned long>(h->vrf_id));
    log(g, " Message type: %s (%d)", name(h->type), h->type);
    log(g, " Message length: %d", h->length);
    log(g, " Message ID: 0x%08x", h->msg_id);
}
