// mcdbd's message server: the input is a byte stream from one client connection, reassembled
// into frames and handled (registration, VLAN mapping, topology change, other types).
#include <cstdint>
#include <cstdlib>

#include "fuzz/log_off.h"
#include "lib/base/memory.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/msg/msg_client.h"
#include "lib/msg/msg_frame.h"
#include "lib/net/vr.h"
#include "mcdbd/mcdb_server.h"
#include "mcdbd/mcdbd.h"

namespace {

mcdb_msg_server *server()
{
    static mcdb_msg_server *s = [] {
        lib_globals *g = lib_globals_create("mcdbd");
        fuzz_log_off(g);
        g->module_id = MCDBD_MODULE_ID;
        vr_get_or_create(g, 0);
        mcdb_lib_globals = g;
        auto *ops = static_cast<lib_ops *>(mfh_calloc(sizeof(lib_ops)));
        ops->owner = g;
        mcdb_lib_ops = ops;
        return static_cast<mcdb_msg_server *>(mcdb_msg_server_create(ops));
    }();
    return s;
}

int handle(void *arg, const uint8_t *frame, uint32_t length)
{
    return mcdb_msg_server_frame(static_cast<mcdb_msg_conn *>(arg), frame, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mcdb_msg_server *s = server();
    // A connection without a socket: replies fail to send and are dropped.
    auto *e = static_cast<msg_server_entry *>(mfh_calloc(sizeof(msg_server_entry)));
    e->fd = -1;
    e->server = s->server;
    if (mcdb_msg_server_connect(s->server, e, -1) != 0) {
        free(e);
        return 0;
    }
    msg_frame_feed(e->frame, data, size, handle, s->conns);
    mcdb_msg_server_disconnect(s->server, e, -1);
    msg_server_entry_free(e);
    return 0;
}
