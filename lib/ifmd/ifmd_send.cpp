// Senders of the daemons' own interface-daemon messages.
#include "lib/ifmd/ifmd_send.h"

#include <cstring>

#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_host.h"

namespace {

// Writes the body of each outgoing message in a lambda and leaves the header, the buffer and the
// sending to ifmd_client_send_body, whose result is returned unchanged. The order of the writer
// calls is the wire layout, so moving one changes the protocol. The lambdas capture by reference
// and rely on being run before the sender returns. Messages whose whole body is one byte share
// send_u8.
int send_u8(ifmd_conn *conn, uint16_t type, uint8_t value)
{
    return ifmd_client_send_body(conn, 0, 0, type, [&](wire_writer &w) { w.u8(value); });
}

}  // namespace

int ifmd_send_lldp_host_name(ifmd_conn *conn, const char *host_name)
{
    ifmd_msg_lldp_host_name m{};
    m.record_type = IFMD_MSG_LLDP_HOST_NAME;
    // The record starts zeroed and the copy stops one byte short of the field, so the name keeps
    // its closing NUL. A longer host name is cut, and a null one goes out as an empty name.
    if (host_name != nullptr) std::strncpy(m.host_name, host_name, sizeof m.host_name - 1);
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_LLDP_HOST_NAME,
                                 [&](wire_writer &w) { ifmd_encode_lldp_host_name(w, &m); });
}

int ifmd_send_dhcp_relay_if_state(ifmd_conn *conn, uint32_t ifindex, uint8_t state)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DHCP_RELAY_IF_STATE, [&](wire_writer &w) {
        w.u32(ifindex);
        w.u8(state);
        // This byte is 1 whatever the state, which makes the body 4 + 1 + 1 = 6 bytes.
        w.u8(1);
    });
}

int ifmd_send_dhcp_server_enable(ifmd_conn *conn, uint8_t on)
{
    return send_u8(conn, IFMD_MSG_DHCP_SERVER_ENABLE, on);
}

int ifmd_send_dhcp_relay_share_vlan_port(ifmd_conn *conn, uint32_t ifindex, uint8_t role)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DHCP_RELAY_SHARE_VLAN_PORT,
                                 [&](wire_writer &w) {
                                     w.u32(ifindex);
                                     w.u8(role);
                                 });
}

int ifmd_send_dhcp_relay_if_address(ifmd_conn *conn, uint32_t ifindex, uint8_t add, uint32_t addr)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DHCP_RELAY_IF_ADDRESS, [&](wire_writer &w) {
        w.u32(ifindex);
        w.u8(add);
        // The address already is in network byte order, so its four bytes are copied as they lie
        // in memory instead of being written as a number.
        w.bytes(&addr, 4);
    });
}

int ifmd_send_dhcp_relay_bcast_suppress(ifmd_conn *conn, uint8_t on)
{
    return send_u8(conn, IFMD_MSG_DHCP_RELAY_BCAST_SUPPRESS, on);
}

int ifmd_send_dhcp_relay_share_vlan_enable(ifmd_conn *conn, uint8_t on)
{
    return send_u8(conn, IFMD_MSG_DHCP_RELAY_SHARE_VLAN_ENABLE, on);
}

int ifmd_send_dhcp_relay_enable(ifmd_conn *conn, uint8_t on)
{
    return send_u8(conn, IFMD_MSG_DHCP_RELAY_ENABLE, on);
}

int ifmd_send_dhcp_relay_unicast(ifmd_conn *conn, uint8_t on)
{
    return send_u8(conn, IFMD_MSG_DHCP_RELAY_UNICAST, on);
}

int ifmd_send_igmp_access(ifmd_conn *conn, const ifmd_msg_igmp_access *msg)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_IGMP_ACCESS_REQUEST,
                                 [&](wire_writer &w) { ifmd_encode_igmp_access(w, msg); });
}

int ifmd_send_agg_compat_check(ifmd_conn *conn, uint32_t vr_id, uint32_t vrf_id, uint32_t ifindex_a,
                               uint32_t ifindex_b, uint8_t compatible)
{
    // This is the one sender here that passes on the caller's VR and VRF ids; the others put 0 for
    // both.
    return ifmd_client_send_body(conn, vr_id, vrf_id, IFMD_MSG_AGG_COMPAT_CHECK,
                                 [&](wire_writer &w) {
                                     w.u32(ifindex_a);
                                     w.u32(ifindex_b);
                                     w.u8(compatible);
                                 });
}

int ifmd_send_mac_auth(ifmd_conn *conn, const ifmd_msg_mac_auth *msg)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_MAC_AUTH,
                                 [&](wire_writer &w) { ifmd_encode_mac_auth(w, msg); });
}

int ifmd_send_dot1x_auth(ifmd_conn *conn, const ifmd_msg_dot1x_auth *msg)
{
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DOT1X_AUTH,
                                 [&](wire_writer &w) { ifmd_encode_dot1x_auth(w, msg); });
}

int ifmd_send_dhcp_client_state(ifmd_conn *conn, uint8_t a, uint8_t b, const uint8_t *bytes16)
{
    // The count is fixed, so bytes16 must point to at least 16 readable bytes. The body is 1 + 1 +
    // 16 = 18 bytes.
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DHCP_CLIENT_STATE, [&](wire_writer &w) {
        w.u8(a);
        w.u8(b);
        w.bytes(bytes16, 16);
    });
}

int ifmd_send_dhcp_client_address(ifmd_conn *conn, uint8_t ztp_active, uint32_t ifindex,
                                  const uint8_t *address)
{
    // The type is a second name for IFMD_MSG_COPY_STATUS, so changing that number moves this
    // message too. Exactly four bytes are read from address, for a body of 1 + 4 + 4 = 9 bytes.
    return ifmd_client_send_body(conn, 0, 0, IFMD_MSG_DHCP_CLIENT_ADDRESS, [&](wire_writer &w) {
        w.u8(ztp_active);
        w.u32(ifindex);
        w.bytes(address, 4);
    });
}

int ifmd_send_dhcp_client_reset(ifmd_conn *conn)
{
    return send_u8(conn, IFMD_MSG_DHCP_CLIENT_RESET, 0xff);
}
