// Data-plane message framing: header encoding and the registration ids per daemon.
#include "lib/hal/hal_msg.h"

#include "lib/base/module.h"
#include "lib/base/wire.h"

// Converts link headers between structs and wire bytes, and looks up the id a channel registers
// with. The fields sit at fixed offsets: length at 0, type at 4, flags at 6, sequence at 8, pid at
// 12. The header encoder and decoder reach them by going through the fields in order, while the
// single-field accessors use the offsets directly, so a layout change must touch both. Making sure
// that enough bytes are there is left to the caller.
void hal_nlmsghdr_encode(uint8_t *buf, const hal_nlmsghdr *h)
{
    wire_writer w(buf, HAL_NLMSG_HDRLEN);
    w.u32(h->length);
    w.u16(h->type);
    w.u16(h->flags);
    w.u32(h->seq);
    w.u32(h->pid);
}

void hal_nlmsghdr_decode(const uint8_t *buf, hal_nlmsghdr *h)
{
    wire_reader r(buf, HAL_NLMSG_HDRLEN);
    h->length = r.u32();
    h->type = r.u16();
    h->flags = r.u16();
    h->seq = r.u32();
    h->pid = r.u32();
}

uint32_t hal_msg_length(const uint8_t *msg)
{
    return wire_reader(msg, 4).u32();
}

uint16_t hal_msg_type(const uint8_t *msg)
{
    return wire_reader(msg + 4, 2).u16();
}

uint16_t hal_msg_flags(const uint8_t *msg)
{
    return wire_reader(msg + 6, 2).u16();
}

// Replaces the whole field, so adding one flag means merging in the old value first, as
// request_prepare does for HAL_NLM_F_ACK.
void hal_msg_set_flags(uint8_t *msg, uint16_t flags)
{
    wire_writer(msg + 6, 2).u16(flags);
}

uint32_t hal_msg_seq(const uint8_t *msg)
{
    return wire_reader(msg + 8, 4).u32();
}

uint16_t hal_sock_proto_id(uint32_t module_id, hallink_channel channel)
{
    struct row {
        uint32_t module;
        uint16_t ids[3];  // event, command, asynchronous command
    };
    static constexpr row rows[] = {
        {MODULE_ID_IFMD,
         {HAL_SOCK_PROTO_IFMD, HAL_SOCK_PROTO_IFMD_SYNC, HAL_SOCK_PROTO_IFMD_ASYNC}},
        {42, {HAL_SOCK_PROTO_RIB, HAL_SOCK_PROTO_RIB_SYNC, HAL_SOCK_PROTO_RIB_ASYNC}},
        {MODULE_ID_MRIB,
         {HAL_SOCK_PROTO_MRIB, HAL_SOCK_PROTO_MRIB_SYNC, HAL_SOCK_PROTO_MRIB_ASYNC}},
        {MODULE_ID_MCDB,
         {HAL_SOCK_PROTO_MCDB, HAL_SOCK_PROTO_MCDB_SYNC, HAL_SOCK_PROTO_MCDB_ASYNC}},
        {8, {HAL_SOCK_PROTO_LDP, HAL_SOCK_PROTO_LDP_SYNC, HAL_SOCK_PROTO_LDP_ASYNC}},
        {MODULE_ID_SYSM,
         {HAL_SOCK_PROTO_SYSM, HAL_SOCK_PROTO_SYSM_SYNC, HAL_SOCK_PROTO_SYSM_ASYNC}},
        {40, {HAL_SOCK_PROTO_DISD, HAL_SOCK_PROTO_DISD_SYNC, HAL_SOCK_PROTO_DISD_ASYNC}},
        {17,
         {HAL_SOCK_PROTO_MSTP_LINK_ASYNC, HAL_SOCK_PROTO_MSTP_LINK_ASYNC,
          HAL_SOCK_PROTO_MSTP_LINK_ASYNC}},
    };
    // The channel is used as an index into the three ids of a row; a larger value would read past
    // them.
    if (channel > HALLINK_CHANNEL_ASYNC_CMD) return HAL_SOCK_PROTO_MAX;
    // For example, module 42 on the asynchronous command channel (index 2) gives 101, while module
    // 17 gives 7 on every channel.
    for (const row &r : rows)
        if (r.module == module_id) return r.ids[channel];
    return HAL_SOCK_PROTO_MAX;
}

void hallink_register_msg_encode(uint8_t *buf, const hallink_register_msg &m)
{
    wire_writer w(buf, HAL_REGISTER_MSG_LEN);
    w.u16(m.length);
    w.u16(m.id);
}

void hal_nlmsgerr_decode(const uint8_t *body, hal_nlmsgerr *e)
{
    // The 4-byte result and the 16-byte request header make 20 bytes; handle_msg turns away
    // shorter acknowledgements before calling this.
    e->error = wire_reader(body, 4).s32();
    hal_nlmsghdr_decode(body + 4, &e->msg);
}
