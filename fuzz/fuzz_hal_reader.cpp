// Data-plane message readers fed from a socket pair: the scheduler-read reader with the input
// split into chunks (first byte: chunk size - 1), then the blocking reader over the whole input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz/log_off.h"
#include "lib/base/memory.h"
#include "lib/base/pal_sock.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hallink.h"
#include "lib/msg/msg_client.h"
#include "lib/net/if.h"

namespace {

constexpr size_t kMaxInput = 32768;  // fits the socket buffer at once

int any_hook(uint32_t, uint32_t, void *)
{
    return 0;
}

lib_globals *setup()
{
    lib_globals *g = lib_globals_create("fuzz");
    fuzz_log_off(g);
    hallink_owner = g;
    // Filling every slot means no message type is passed over for want of a hook.
    for (auto &h : hal_async_hooks) h = any_hook;
    interface *ifp = if_get_by_name(&g->ifm, "ge1");
    ifp->ifindex = 137;
    // Messages that carry ifindex 137 can now be resolved to ge1.
    if_index_table_add(g->ifm.ifindex_table, 137, ifp);
    return g;
}

// The client takes sv[0] and the caller keeps sv[1], which drop closes later; nullptr means no
// sockets were opened.
msg_client *pair_client(lib_globals *g, int sv[2], hallink *link)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    msg_client *c = msg_client_new(g, MSG_CLIENT_READ_NONE);
    c->fd = sv[0];
    c->owner = link;
    link->client = c;
    return c;
}

void drop(hallink *link, int peer)
{
    msg_client_free(link->client);
    link->client = nullptr;
    close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static lib_globals *g = setup();
    if (data == nullptr || size < 1 || size > kMaxInput) return 0;
    // Chunks are 1 to 256 bytes long. The same byte's low bit picks the filter of the second pass,
    // so a first byte of 3 gives 4-byte chunks and hallink_if_info_reply.
    size_t chunk = static_cast<size_t>(data[0]) + 1;
    bool if_filter = data[0] & 1;
    data++;
    size--;

    int sv[2];
    msg_client *c = pair_client(g, sv, &hallink_listen);
    if (c == nullptr) return 0;
    c->buf = mfh_calloc(sizeof(hallink_rx));
    // Writer and reader share one thread, so a read that waited for the rest of a split message
    // would never return.
    pal_sock_set_nonblocking(sv[0], 1);
    bool open = true;
    for (size_t off = 0; off < size && open; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        if (write(sv[1], data + off, n) != static_cast<ssize_t>(n)) break;
        open = hallink_async_read(c, nullptr, sv[0]) >= 0;
    }
    // Ending the stream lets the loop below finish: the reader takes what is left, then reports
    // the end with a negative result.
    shutdown(sv[1], SHUT_WR);
    while (open) open = hallink_async_read(c, nullptr, sv[0]) >= 0;
    drop(&hallink_listen, sv[1]);

    c = pair_client(g, sv, &hallink_cmd);
    if (c == nullptr) return 0;
    if (size && write(sv[1], data, size) != static_cast<ssize_t>(size)) size = 0;
    shutdown(sv[1], SHUT_WR);
    // This socket stays blocking. The loop ends once the reader has made c->fd negative, so the
    // shutdown has to come first.
    hal_filter_fn filter = if_filter ? hallink_if_info_reply : hal_async_dispatch;
    while (c->fd >= 0) hal_parse_info(&hallink_cmd, filter, nullptr);
    drop(&hallink_cmd, sv[1]);
    return 0;
}
