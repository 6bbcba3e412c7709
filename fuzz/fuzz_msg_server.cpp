// Message-server frame reader: the input (after its first byte, the chunk size - 1) is fed in
// chunks to the reassembler, then read by a server entry from a socket pair, with the frame
// layout of the multicast database server (16-byte header, big-endian u16 length at offset 10).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "lib/base/lib_assert.h"
#include "lib/base/memory.h"
#include "lib/msg/msg_client.h"
#include "lib/msg/msg_frame.h"

namespace {

constexpr size_t kMaxInput = 32768;  // fits the socket buffer at once
const msg_frame_format kFormat = {16, 10, 2, 4096};

// Every frame handed out lies within the bounds and carries its own length.
int check_frame(void *arg, const uint8_t *p, uint32_t n)
{
    LIB_ASSERT(n >= kFormat.header_size && n <= kFormat.max_frame);
    LIB_ASSERT(((uint32_t{p[10]} << 8) | p[11]) == n);
    auto *count = static_cast<uint32_t *>(arg);
    ++*count;
    // A handler failure stops the reading like a closed connection.
    return p[8] == 0xEE ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > kMaxInput) return 0;
    size_t chunk = static_cast<size_t>(data[0]) + 1;
    const uint8_t *body = data + 1;
    size_t n = size - 1;

    uint32_t fed = 0;
    msg_frame *f = msg_frame_new(&kFormat);
    for (size_t pos = 0; pos < n; pos += chunk) {
        size_t k = n - pos < chunk ? n - pos : chunk;
        if (msg_frame_feed(f, body + pos, k, check_frame, &fed) < 0) break;
        LIB_ASSERT(f->have < kFormat.max_frame);
    }
    msg_frame_free(f);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    if (n > 0 && write(sv[1], body, n) != static_cast<ssize_t>(n)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    close(sv[1]);
    auto *e = static_cast<msg_server_entry *>(mfh_calloc(sizeof(msg_server_entry)));
    e->fd = sv[0];
    uint32_t read = 0;
    if (msg_server_entry_frame_start(e, &kFormat) == 0) {
        // Reads until the end of stream or a refused frame; each read makes progress.
        for (int i = 0; i < 1000 && msg_server_entry_frame_read(e, check_frame, &read) >= 0; i++) {
        }
    }
    msg_server_entry_free(e);
    return 0;
}
