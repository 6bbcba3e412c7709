// Builders of the multicast database's fixed-size synchronous data-plane requests.
#include "lib/hal/hal_mcast_msg.h"

#include "lib/base/wire.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"

namespace {

// Builds small requests on the stack and sends each over the command channel, waiting for its
// answer. Every builder lets start write the header, which takes a fresh sequence number, then
// adds the body fields in wire order and passes the buffer to hallink_talk. That call sets the
// acknowledgement flag in the buffer itself, so the buffer must be writable.
constexpr uint16_t kFlags = HAL_NLM_F_DEFAULT | HAL_NLM_F_REQUEST;

// Header of a request of length bytes; the writer continues with the body.
wire_writer start(uint8_t *buf, uint32_t size, uint32_t length, uint16_t type)
{
    hal_nlmsghdr h = {length, type, kFlags, hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(buf, &h);
    return wire_writer(buf + HAL_NLMSG_HDRLEN, size - HAL_NLMSG_HDRLEN);
}

}  // namespace

int hal_igmp_snooping_vlan_set(const char *bridge, uint32_t ifindex, uint16_t type)
{
    uint8_t buf[hal_msg_space(HAL_IGMP_SNOOPING_MSG_LEN)] = {};
    wire_writer w = start(buf, sizeof buf, HAL_IGMP_SNOOPING_MSG_LEN, type);
    w.string(bridge, HAL_IGMP_SNOOPING_BRIDGE_LEN);
    w.u32(ifindex);
    return hallink_talk(buf, sizeof buf, nullptr, nullptr);
}

int hal_igmp_mrouter_port_set(uint16_t vid, uint32_t ifindex, uint8_t state)
{
    uint8_t buf[hal_msg_space(HAL_IGMP_MROUTER_MSG_LEN)] = {};
    wire_writer w = start(buf, sizeof buf, HAL_IGMP_MROUTER_MSG_LEN, DPL_MSG_IGMP_MROUTER_PORT_SET);
    w.u32(ifindex);
    w.u16(vid);
    w.u8(state);
    w.u8(0);
    return hallink_talk(buf, sizeof buf, nullptr, nullptr);
}

int hal_igmp_snooping_cos_set(uint8_t cos)
{
    // The message is 17 bytes long but the buffer holds 20, because hallink_talk writes the padded
    // length and refuses a message whose padding does not fit.
    uint8_t buf[hal_msg_space(HAL_IGMP_COS_MSG_LEN)] = {};
    wire_writer w = start(buf, sizeof buf, HAL_IGMP_COS_MSG_LEN, DPL_MSG_IGMP_SNOOPING_COS_SET);
    w.u8(cos);
    return hallink_talk(buf, sizeof buf, nullptr, nullptr);
}
