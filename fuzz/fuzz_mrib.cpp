// mcdbd's MRIB client: the input is one message from the MRIB server (header and body),
// bounded as the reader bounds it, then dispatched to the Service Reply and IGMP status handlers.
#include <cstdint>
#include <cstring>

#include "fuzz/log_off.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "mcdbd/mcdb_mrib.h"
#include "mcdbd/mcdbd.h"

namespace {

mrib_msg_client *client()
{
    static mrib_msg_client *mc = [] {
        lib_globals *g = lib_globals_create("mcdbd");
        fuzz_log_off(g);
        g->module_id = MCDBD_MODULE_ID;
        vr_get_or_create(g, 0);
        mcdb_lib_globals = g;
        mrib_msg_client *c = mrib_msg_client_new(g);
        // Nothing requested: a reply can never be insufficient, which would end the process.
        c->services = 0;
        return c;
    }();
    return mc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < MCDB_MSG_HEADER_SIZE || size > MRIB_MSG_MAX_SIZE) return 0;
    mrib_msg_client *mc = client();
    uint8_t buf[MRIB_MSG_MAX_SIZE];
    memcpy(buf, data, size);
    mrib_msg_client_dispatch(mc, buf, static_cast<uint32_t>(size));
    mrib_msg_service s{};
    mrib_decode_service(buf, size, &s);
    return 0;
}
