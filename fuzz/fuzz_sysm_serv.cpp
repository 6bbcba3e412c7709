// sysmd's message-server reader and its five decoders: the input is fed in chunks (first byte:
// chunk size - 1) to the frame reassembler of the server's layout, and each complete frame goes
// through the frame rules and the type's decoder to handlers that check the decoded records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/base/lib_assert.h"
#include "lib/msg/msg_frame.h"
#include "sysmd/sysm_serv.h"

namespace {

// Every record handed to a handler is whole and its texts end inside their fields.
int check_record(const sysm_msg_header *h, sysm_serv_conn *c, void *rec)
{
    LIB_ASSERT(h->length >= SYSM_MSG_HEADER_SIZE + 1 && h->length <= SYSM_MSG_FRAME_MAX);
    LIB_ASSERT(c->remaining <= c->capacity);
    switch (h->type) {
        case SYSM_MSG_DHCP_CLIENT_RESULT: {
            auto *r = static_cast<sysm_dhcpc_result *>(rec);
            LIB_ASSERT(strnlen(r->url, sizeof r->url) < sizeof r->url);
            LIB_ASSERT(strnlen(r->files, sizeof r->files) < sizeof r->files);
            LIB_ASSERT(strnlen(r->option125, sizeof r->option125) < sizeof r->option125);
            break;
        }
        case SYSM_MSG_USER_EXISTS: {
            auto *r = static_cast<sysm_user_query *>(rec);
            LIB_ASSERT(strnlen(r->name, sizeof r->name) < sizeof r->name);
            break;
        }
        case SYSM_MSG_ZTP_STOP:
            LIB_ASSERT(rec == nullptr);
            break;
        default:
            LIB_ASSERT(rec != nullptr);
            // A failing handler closes the connection like a closed peer.
            return *static_cast<uint8_t *>(rec) == 0xEE ? -1 : 0;
    }
    return 0;
}

int frame(void *arg, const uint8_t *p, uint32_t n)
{
    return sysm_serv_frame(static_cast<sysm_serv_conn *>(arg), p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static sysm_serv_handler_table table = [] {
        sysm_serv_handler_table t{};
        t.decoders[SYSM_MSG_DHCP_CLIENT_RESULT] = sysm_serv_decode_dhcp_client_result;
        t.decoders[SYSM_MSG_DPL_NOTIFY] = sysm_serv_decode_dpl_notify;
        t.decoders[SYSM_MSG_ZTP_STOP] = sysm_serv_decode_ztp_stop;
        t.decoders[SYSM_MSG_AAA_METHOD_SET] = sysm_serv_decode_aaa_method;
        t.decoders[SYSM_MSG_USER_EXISTS] = sysm_serv_decode_user_exists;
        for (sysm_serv_handler_fn &h : t.handlers) h = check_record;
        return t;
    }();
    auto *c = static_cast<sysm_serv_conn *>(calloc(1, sizeof(sysm_serv_conn)));
    c->table = &table;
    c->capacity = SYSM_MSG_BODY_MAX;
    msg_frame *f = msg_frame_new(&sysm_serv_frame_format);
    size_t chunk = static_cast<size_t>(data[0]) + 1;
    for (size_t off = 1; off < size;) {
        size_t n = size - off < chunk ? size - off : chunk;
        if (msg_frame_feed(f, data + off, n, frame, c) < 0) break;
        off += n;
    }
    msg_frame_free(f);
    free(c);
    return 0;
}
