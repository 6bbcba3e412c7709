// Interface-daemon framing: display names of the message types, the header codec and the TLV
// header writer.
#include "lib/ifmd/ifmd_msg.h"

#include <array>

#include "lib/base/wire.h"

namespace {

// Gives message types their display names and reads and writes the framing of messages. The names
// are listed as pairs and spread at compile time into a table indexed by type, so a lookup is one
// bounds check and one read. Header decoding advances the caller's cursor to the body, while the
// encoders write fields and leave the body or TLV value to the caller.
struct msg_name {
    uint16_t type;
    const char *name;
};

// The order of rows does not matter, because each is stored under its type; if a type came twice,
// the later row would win. A type at or above IFMD_MSG_TYPE_MAX stops the build, since the table
// is a constant expression.
constexpr msg_name kNames[] = {
    {IFMD_MSG_SERVICE_REQUEST, "Service Request"},
    {IFMD_MSG_SERVICE_REPLY, "Service Reply"},
    {IFMD_MSG_VR_ADD, "VR Add"},
    {IFMD_MSG_VR_DELETE, "VR Delete"},
    {IFMD_MSG_LINK_ADD, "Link Add"},
    {IFMD_MSG_LINK_DELETE, "Link Delete"},
    {IFMD_MSG_LINK_ATTR_UPDATE, "Link Attribute Update"},
    {IFMD_MSG_VR_BIND, "VR Bind"},
    {IFMD_MSG_VR_UNBIND, "VR Unbind"},
    {IFMD_MSG_ADDR_ADD, "Address Add"},
    {IFMD_MSG_ADDR_DELETE, "Address Delete"},
    {IFMD_MSG_VRF_ADD, "VRF Add"},
    {IFMD_MSG_VRF_DELETE, "VRF Delete"},
    {IFMD_MSG_VRF_BIND, "VRF Bind"},
    {IFMD_MSG_VRF_UNBIND, "VRF Unbind"},
    {IFMD_MSG_ROUTE_PRESERVE_STATE, "Route Preserve State"},
    {IFMD_MSG_ROUTE_STALE_REMOVE, "Route Stale Remove"},
    {IFMD_MSG_LINK_UP, "Link Up"},
    {IFMD_MSG_LINK_DOWN, "Link Down"},
    {IFMD_MSG_IPV4_ROUTE, "IPv4 Route"},
    {IFMD_MSG_IPV6_ROUTE, "IPv6 Route"},
    {IFMD_MSG_ROUTER_ID_UPDATE, "Router ID update"},
    {IFMD_MSG_BRIDGE_ADD, "Bridge Add"},
    {IFMD_MSG_BRIDGE_DELETE, "Bridge Delete"},
    {IFMD_MSG_BRIDGE_ADD_PORT, "Bridge Add Port"},
    {IFMD_MSG_BRIDGE_DELETE_PORT, "Bridge Delete Port"},
    {IFMD_MSG_VLAN_ADD, "VLAN Add"},
    {IFMD_MSG_VLAN_DELETE, "VLAN Delete"},
    {IFMD_MSG_VLAN_ADD_PORT, "VLAN Add Port"},
    {IFMD_MSG_VLAN_DELETE_PORT, "VLAN Delete Port"},
    {IFMD_MSG_VLAN_PORT_TYPE, "VLAN port type"},
    {IFMD_MSG_BRIDGE_PORT_STATE, "Bridge Port State"},
    {IFMD_MSG_INTERFACE_DEL_DONE, "Interface Del Done"},
    {IFMD_MSG_LACP_AGG_MEMBER_ADD, "LACP Add Aggregator Member"},
    {IFMD_MSG_LACP_AGG_MEMBER_DELETE, "LACP Delete Aggregator Member"},
    {IFMD_MSG_SERVER_STATUS, "IFMD Server Status"},
    {IFMD_MSG_VLAN_PORT_BULK_ADD, "Ifmd Add vlan port bulking"},
    {IFMD_MSG_VLAN_PORT_BULK_DELETE, "Ifmd Delete vlan port bulking"},
    {IFMD_MSG_VLAN_ADD_RANGE, "Vlan Add range"},
    {IFMD_MSG_VLAN_DELETE_RANGE, "Vlan Delete range"},
    {IFMD_MSG_VLAN_PORT_ADD_RANGE, "Vlan Port Add range"},
    {IFMD_MSG_VLAN_PORT_DEL_RANGE, "Vlan Port Del range"},
    {IFMD_MSG_LLDP_HOST_NAME, "LLDP Host Name"},
    {IFMD_MSG_RANGE_MACRO_ADD, "Range Macro Add"},
    {IFMD_MSG_RANGE_MACRO_DELETE, "Range Macro Delete"},
    {IFMD_MSG_VR_IF_DELETE, "VR Interface Delete"},
    {IFMD_MSG_HW_EVENT, "Hardware Event"},
    {IFMD_MSG_DHCP_RELAY_IF_STATE, "DHCP Relay Interface State"},
    {IFMD_MSG_DHCP_SERVER_ENABLE, "DHCP Server Enable"},
    {IFMD_MSG_DHCP_RELAY_SHARE_VLAN_PORT, "DHCP Relay Shared VLAN Port"},
    {IFMD_MSG_DHCP_RELAY_IF_ADDRESS, "DHCP Relay Interface Address"},
    {IFMD_MSG_DHCP_RELAY_BCAST_SUPPRESS, "DHCP Relay Broadcast Suppress"},
    {IFMD_MSG_DHCP_RELAY_SHARE_VLAN_ENABLE, "DHCP Relay Shared VLAN Enable"},
    {IFMD_MSG_DHCP_RELAY_ENABLE, "DHCP Relay Enable"},
    {IFMD_MSG_DHCP_RELAY_UNICAST, "DHCP Relay Unicast"},
    {IFMD_MSG_IGMP_ACCESS_REQUEST, "IGMP Access Request"},
    {IFMD_MSG_AGG_CONFIG_INHERIT, "Aggregator Config Inherit"},
    {IFMD_MSG_AGG_COMPAT_CHECK, "Aggregator Compatibility Check"},
    {IFMD_MSG_DEVICE_NAME, "Device Name"},
    {IFMD_MSG_SYSM_FLAG, "System Management Flag"},
    {IFMD_MSG_DHCP_CLIENT_CTRL, "DHCP Client Control"},
    {IFMD_MSG_MAC_AUTH, "MAC Authentication"},
    {IFMD_MSG_DOT1X_MODE, "802.1X Mode"},
    {IFMD_MSG_DOT1X_AUTH, "802.1X Authentication"},
    {IFMD_MSG_DHCP_CLIENT_STATE, "DHCP Client State"},
    {IFMD_MSG_COPY_STATUS, "Copy Status"},
    {IFMD_MSG_DHCP_CLIENT_RESET, "DHCP Client Reset"},
};

constexpr std::array<const char *, IFMD_MSG_TYPE_MAX> make_table()
{
    std::array<const char *, IFMD_MSG_TYPE_MAX> t{};
    // Every slot gets a text first, so a type without a row reads as "Unknown" and not as a null
    // pointer.
    for (const char *&n : t) n = "Unknown";
    for (const msg_name &m : kNames) t[m.type] = m.name;
    return t;
}

constexpr std::array<const char *, IFMD_MSG_TYPE_MAX> kTable = make_table();

}  // namespace

const char *ifmd_msg_name(uint32_t type)
{
    // The check keeps types from the wire inside the table, so callers can pass any value and
    // always get a printable string.
    return type < IFMD_MSG_TYPE_MAX ? kTable[type] : "Unknown";
}

int ifmd_decode_header(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *header)
{
    // On failure the cursor and the remaining count stay as they were. On success both move by the
    // header size, so together they describe the body.
    if (msg_header_decode(*cursor, *remaining, header) < 0) return -1;
    *cursor += IFMD_MSG_HEADER_SIZE;
    *remaining = static_cast<uint16_t>(*remaining - IFMD_MSG_HEADER_SIZE);
    return 0;
}

// No length is passed, so buf must have room for IFMD_MSG_HEADER_SIZE bytes.
void ifmd_encode_header(uint8_t *buf, const ifmd_msg_header *header)
{
    msg_header_encode(buf, header);
}

void ifmd_encode_tlv_header(wire_writer &w, uint8_t type, uint16_t value_len)
{
    w.u8(0);
    w.u8(type);
    // The length on the wire counts the TLV header too: a value of 4 bytes is announced as 4 plus
    // IFMD_TLV_HEADER_SIZE. The sum must fit in 16 bits, and the caller writes exactly value_len
    // bytes next.
    w.u16(static_cast<uint16_t>(value_len + IFMD_TLV_HEADER_SIZE));
}
