// The slot tables: the standard decoder set (the same in every daemon, whatever it handles)
// and the handlers the library installs for its own messages.
#include <cstdint>

#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_auth.h"
#include "lib/ifmd/ifmd_codec_bridge.h"
#include "lib/ifmd/ifmd_codec_host.h"
#include "lib/ifmd/ifmd_codec_link.h"
#include "lib/ifmd/ifmd_codec_misc.h"
#include "lib/ifmd/ifmd_codec_route.h"
#include "lib/ifmd/ifmd_codec_vr.h"
#include "lib/ifmd/ifmd_handlers.h"
#include "lib/ifmd/ifmd_range_macro.h"

namespace {

// Fills a client's two per-type arrays from constant tables: decoders, which turn a message body
// into a record, and handlers, which act on that record. Both arrays are indexed by message type,
// and a type is handled in two steps, its decoder reading the body and then calling the handler
// passed to it. The tables are applied separately, so a daemon can have the full decoder set
// whatever it handles. Installing only writes the listed slots and leaves the rest of each array
// as it was.
struct decoder_slot {
    uint16_t type;
    ifmd_parser_fn decoder;
};

// A handler casts the untyped record it receives, so it must agree with the decoder listed for the
// same type. For example, ifmd_client_recv_range_macro casts to ifmd_msg_range_macro and depends
// on what ifmd_decode_range_macro passes for 378 and 379; change such a pair together.
struct handler_slot {
    uint16_t type;
    ifmd_callback_fn handler;
};

// Each type appears once, so the order of the rows has no effect; a second row for a type would
// silently replace the first. Types with the same body layout share a decoder, and the handler
// tells them apart by header->type, as with 378 and 379. A type must stay below IFMD_MSG_TYPE_MAX;
// the highest here, 407, is the last one allowed. The device name (395) and 802.1X mode (400) have
// no row because their replies are matched by type and message id in the synchronous request and
// copied out as raw bytes.
constexpr decoder_slot kStandardDecoders[] = {
    {1, ifmd_decode_service_reply},
    // Interfaces, addresses, VRs and VRFs.
    {2, ifmd_decode_vr},
    {3, ifmd_decode_vr},
    {5, ifmd_decode_link},
    {6, ifmd_decode_link},
    {8, ifmd_decode_link},
    {28, ifmd_decode_link},
    {29, ifmd_decode_link},
    {327, ifmd_decode_link},
    {338, ifmd_decode_link},
    {9, ifmd_decode_vr_bind},
    {11, ifmd_decode_vr_bind},
    {381, ifmd_decode_vr_bind},
    {12, ifmd_decode_address},
    {13, ifmd_decode_address},
    {15, ifmd_decode_vrf},
    {16, ifmd_decode_vrf},
    {18, ifmd_decode_vrf_bind},
    {20, ifmd_decode_vrf_bind},
    {35, ifmd_decode_router_id},
    {258, ifmd_decode_server_status},
    // Bridges, VLANs and ports.
    {87, ifmd_decode_bridge},
    {88, ifmd_decode_bridge},
    {105, ifmd_decode_bridge},
    {263, ifmd_decode_bridge},
    {85, ifmd_decode_bridge_port},
    {89, ifmd_decode_bridge_port},
    {90, ifmd_decode_bridge_port},
    {141, ifmd_decode_bridge_port},
    {180, ifmd_decode_bridge_port},
    {181, ifmd_decode_bridge_port},
    {257, ifmd_decode_bridge_port},
    {346, ifmd_decode_bridge_port_tlv},
    {347, ifmd_decode_bridge_port_tlv},
    {93, ifmd_decode_vlan},
    {94, ifmd_decode_vlan},
    {95, ifmd_decode_port_vlan_list},
    {96, ifmd_decode_port_vlan_list},
    {134, ifmd_decode_port_vlan_list},
    {135, ifmd_decode_port_vlan_list},
    {139, ifmd_decode_port_vlan_list},
    {189, ifmd_decode_port_vlan_list},
    {190, ifmd_decode_port_vlan_list},
    {97, ifmd_decode_vlan_port_type},
    {102, ifmd_decode_bridge_port_state},
    {184, ifmd_decode_bridge_tlv},
    {185, ifmd_decode_bridge_tlv},
    {325, ifmd_decode_vlan_bulk_port},
    {326, ifmd_decode_vlan_bulk_port},
    {328, ifmd_decode_bridge_vlan_range},
    {329, ifmd_decode_bridge_vlan_range},
    {330, ifmd_decode_vlan_port_range},
    {331, ifmd_decode_vlan_port_range},
    // Range macros, host name, access checks and the rest.
    {378, ifmd_decode_range_macro},
    {379, ifmd_decode_range_macro},
    {138, ifmd_decode_lldp_host_name},
    {339, ifmd_decode_lldp_host_name},
    {340, ifmd_decode_lldp_host_name},
    {392, ifmd_decode_igmp_access_request},
    {398, ifmd_decode_mac_auth_request},
    {401, ifmd_decode_dot1x_auth_request},
    {383, ifmd_decode_hw_event},
    {393, ifmd_decode_if_pair},
    {394, ifmd_decode_if_pair},
    {396, ifmd_decode_u8_value},
    {397, ifmd_decode_dhcp_client_ctrl},
    {21, ifmd_decode_route_preserve},
    {22, ifmd_decode_route_preserve},
    {154, ifmd_decode_route_preserve},
    {30, ifmd_decode_route_ipv4},
    {31, ifmd_decode_route_ipv6},
    {91, ifmd_decode_u32_u16_2u8},
    {117, ifmd_decode_u16},
    {136, ifmd_decode_u32_5u16_5u32},
    {144, ifmd_decode_u16_u32_mac_u8_u16},
    {153, ifmd_decode_empty},
    {159, ifmd_decode_empty},
    {160, ifmd_decode_empty},
    {259, ifmd_decode_empty},
    {260, ifmd_decode_empty},
    {158, ifmd_decode_u16_nonempty},
    {191, ifmd_decode_u32_u8},
    {261, ifmd_decode_3u32},
    {262, ifmd_decode_3u32},
    {315, ifmd_decode_bridge_u8_2u32},
    {316, ifmd_decode_bridge_2u8_3u32},
    {317, ifmd_decode_bridge_4u8_u32},
    {318, ifmd_decode_bridge_u8_u32},
    {333, ifmd_decode_name18_u16},
    {358, ifmd_decode_u16_unchecked},
    {359, ifmd_decode_u32_2u8_addr16},
    {360, ifmd_decode_u32_2u8_addr16},
    {364, ifmd_decode_name18_2u16},
    {367, ifmd_decode_16bytes_u8},
    {377, ifmd_decode_tlv_u8_u32_u8},
    {407, ifmd_decode_u32_u16_blob512},
};

// Every type listed here also has a row in kStandardDecoders, which a new entry needs as well,
// since it is the decoder that calls the handler. The range macro handler is listed for both of
// its types and branches on the header.
constexpr handler_slot kLibraryHandlers[] = {
    {IFMD_MSG_VR_ADD, ifmd_client_recv_vr_add},
    {IFMD_MSG_VR_DELETE, ifmd_client_recv_vr_delete},
    {IFMD_MSG_LINK_ADD, ifmd_client_recv_link_add},
    {IFMD_MSG_LINK_DELETE, ifmd_client_recv_link_delete},
    {IFMD_MSG_LINK_ATTR_UPDATE, ifmd_client_recv_link_update},
    {IFMD_MSG_VR_BIND, ifmd_client_recv_vr_bind},
    {IFMD_MSG_VR_UNBIND, ifmd_client_recv_vr_unbind},
    {IFMD_MSG_ADDR_ADD, ifmd_client_recv_address_add},
    {IFMD_MSG_ADDR_DELETE, ifmd_client_recv_address_delete},
    {IFMD_MSG_VRF_ADD, ifmd_client_recv_vrf_add},
    {IFMD_MSG_VRF_DELETE, ifmd_client_recv_vrf_delete},
    {IFMD_MSG_VRF_BIND, ifmd_client_recv_vrf_bind},
    {IFMD_MSG_VRF_UNBIND, ifmd_client_recv_vrf_unbind},
    {IFMD_MSG_LINK_UP, ifmd_client_recv_link_up},
    {IFMD_MSG_LINK_DOWN, ifmd_client_recv_link_down},
    {IFMD_MSG_ROUTER_ID_UPDATE, ifmd_client_recv_router_id},
    {IFMD_MSG_SERVER_STATUS, ifmd_client_recv_server_status},
    {IFMD_MSG_RANGE_MACRO_ADD, ifmd_client_recv_range_macro},
    {IFMD_MSG_RANGE_MACRO_DELETE, ifmd_client_recv_range_macro},
    {IFMD_MSG_VR_IF_DELETE, ifmd_client_recv_vr_if_delete},
};

}  // namespace

void ifmd_client_install_decoders(ifmd_client *client)
{
    // The type is used as an index without a range check, so the table itself has to keep to valid
    // types.
    for (const decoder_slot &s : kStandardDecoders) client->decoders[s.type] = s.decoder;
}

// Overwrites whatever handler a listed slot holds, so a daemon's own handler for one of these
// types lasts only if it is set after this call.
void ifmd_client_install_handlers(ifmd_client *client)
{
    // The slot is read when a message is dispatched, so a queued message that is replayed later
    // gets the handler installed at that time.
    for (const handler_slot &s : kLibraryHandlers) client->handlers[s.type] = s.handler;
}
