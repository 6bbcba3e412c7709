// Interface-daemon messages from a peer: arbitrary frames through the receive path (with the
// library's handlers and a handler for every other decoded type), through a synchronous request
// and its replay queue, and the input as a body for every decoder of the standard set.
// First byte: bit 0 synchronous request first, bit 1 debug dumps, bit 2 no handler for 329,
// bit 3 every decoder over the rest of the input.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/log_off.h"
#include "lib/ds/list.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_route.h"
#include "lib/msg/msg_client.h"
#include "lib/net/vr.h"
#include "lib/thread/thread.h"
#include "tests/support/ifmd_test_util.h"

namespace {

constexpr size_t kMaxInput = 32768;  // fits the socket buffer at once

// The handler slot of a type decides whether ifmd_test::free_owned must free: only the types it
// knows own something.
void install_handlers(ifmd_client *c, bool handle_329)
{
    for (uint16_t t = 0; t < IFMD_MSG_TYPE_MAX; t++)
        if (c->decoders[t] != nullptr && c->handlers[t] == nullptr)
            c->handlers[t] = ifmd_test::free_owned;
    if (!handle_329) c->handlers[IFMD_MSG_VLAN_DELETE_RANGE] = nullptr;
}

void replay_all(lib_globals *g, ifmd_conn *conn)
{
    while (conn->pending->count > 0) {
        thread t{};
        t.globals = g;
        t.arg = conn;
        if (g->t_ifmd_pending != nullptr) {
            thread_cancel(g->t_ifmd_pending);
            g->t_ifmd_pending = nullptr;
        }
        ifmd_client_process_pending(&t);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
    if (data == nullptr || size < 1 || size > kMaxInput) return 0;
    uint8_t mode = data[0];
    data++;
    size--;

    lib_globals *g = lib_globals_create("fuzz");
    if (g == nullptr) return 0;
    fuzz_log_off(g);
    g->module_id = 46;
    ifmd_client *c = ifmd_client_create(g);
    c->debug = mode & 2;
    install_handlers(c, !(mode & 4));
    vr_get_or_create(g, 0);
    ifmd_client_service_set(c, 0);
    ifmd_conn *conn = c->conn;

    if (mode & 8) {
        for (uint16_t t = 0; t < IFMD_MSG_TYPE_MAX; t++) {
            if (c->decoders[t] == nullptr) continue;
            ifmd_msg_header h = {0, 0, t, static_cast<uint16_t>(size + IFMD_MSG_HEADER_SIZE), 1};
            uint8_t *body = static_cast<uint8_t *>(std::malloc(size + 1));
            std::memcpy(body, data, size);
            uint8_t *cursor = body;
            auto remaining =
                static_cast<uint16_t>(size > IFMD_MSG_BODY_MAX ? IFMD_MSG_BODY_MAX : size);
            c->decoders[t](&cursor, &remaining, &h, conn, c->handlers[t]);
            std::free(body);
        }
    }

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        conn->mc->fd = sv[0];
        conn->ready = 1;
        if (size == 0 || write(sv[1], data, size) == static_cast<ssize_t>(size)) {
            shutdown(sv[1], SHUT_WR);
            if (mode & 1) {
                uint8_t name[IFMD_DEVICE_NAME_SIZE];
                ifmd_client_request_device_name(conn, name);
                replay_all(g, conn);
            }
            while (conn->mc->fd >= 0 && ifmd_client_read(conn->mc, nullptr, conn->mc->fd) >= 0) {
            }
            replay_all(g, conn);
        }
        close(sv[1]);
    }
    ifmd_client_free(c);
    lib_globals_finish(g);
    return 0;
}
