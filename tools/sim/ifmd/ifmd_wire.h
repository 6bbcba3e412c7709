// Wire layouts of the interface-daemon protocol as the simulated interface daemon writes and
// reads them: the 16-byte header, TLVs, the message bodies it sends (ifmd_wire.cpp), and the
// decoded view of every body for the record (ifmd_record.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/common/sim_io.h"

namespace simifmd {

inline constexpr size_t kHeaderLen = 16;    // VR u32, VRF u32, type u16, length u16, id u32
inline constexpr size_t kMaxMsgLen = 4096;  // the daemons' receive buffer, header included
inline constexpr size_t kServiceFixedLen = 17;

// Message types the simulator sends or reads by name.
enum msg_type : uint16_t {
    kServiceRequest = 0,
    kServiceReply = 1,
    kVrAdd = 2,
    kVrDelete = 3,
    kLinkAdd = 5,
    kLinkDelete = 6,
    kLinkUpdate = 8,
    kVrBind = 9,
    kVrUnbind = 11,
    kAddrAdd = 12,
    kAddrDelete = 13,
    kVrfAdd = 15,
    kVrfDelete = 16,
    kVrfBind = 18,
    kVrfUnbind = 20,
    kLinkUp = 28,
    kLinkDown = 29,
    kRouterId = 35,
    kBridgeAdd = 87,
    kBridgeDelete = 88,
    kBridgeAddPort = 89,
    kBridgeDeletePort = 90,
    kVlanAdd = 93,
    kVlanDelete = 94,
    kVlanAddPort = 95,
    kVlanDeletePort = 96,
    kVlanPortType = 97,
    kBridgePortState = 102,
    kInterfaceDelDone = 118,
    kAggMemberAdd = 180,
    kAggMemberDelete = 181,
    kServerStatus = 258,
    kVlanBulkAdd = 325,
    kVlanBulkDelete = 326,
    kVlanRangeAdd = 328,
    kVlanRangeDelete = 329,
    kVlanPortRangeAdd = 330,
    kVlanPortRangeDelete = 331,
    kHostName = 340,
    kRangeMacroAdd = 378,
    kRangeMacroDelete = 379,
    kVrIfDelete = 381,
    kHwEvent = 383,
    kIgmpAccess = 392,
    kAggConfigInherit = 393,
    kAggCompatCheck = 394,
    kDeviceName = 395,
    kSysmFlag = 396,
    kDhcpClientCtrl = 397,
    kMacAuth = 398,
    kDot1xMode = 400,
    kDot1xAuth = 401,
};

// Service bits the simulator keys its topology on.
inline constexpr uint32_t kServiceInterface = 1u << 0;
inline constexpr uint32_t kServiceBridge = 1u << 22;
inline constexpr uint32_t kServiceVlan = 1u << 23;

// Linux interface flags as the link messages carry them.
inline constexpr uint32_t kFlagsUp = 0x1043;    // up, broadcast, running, multicast
inline constexpr uint32_t kFlagsDown = 0x1002;  // broadcast, multicast
// Hardware types of Link Add (TLV 8): ports are Ethernet, VLAN interfaces type 7.
inline constexpr uint16_t kHwTypeEthernet = 1;
inline constexpr uint16_t kHwTypeVlan = 7;

struct msg_header {
    uint32_t vr;
    uint32_t vrf;
    uint16_t type;
    uint16_t length;  // header included
    uint32_t id;
};

msg_header header_decode(const uint8_t *p);
// One whole message: header (length 16 + body) and body. The body must fit kMaxMsgLen.
std::string msg_encode(uint32_t vr, uint32_t vrf, uint16_t type, uint32_t id,
                       std::string_view body);

void put_u8(std::string &out, uint8_t v);
using simcommon::put16;
using simcommon::put32;
// Text NUL-padded (or cut) to exactly width bytes.
void put_name(std::string &out, std::string_view name, size_t width);
// A TLV: zero byte, type byte, u16 length counting the 4-byte TLV header, value.
void put_tlv(std::string &out, uint8_t type, std::string_view value);

using mac_addr = std::array<uint8_t, 6>;
using vlan_map = std::array<uint32_t, 128>;  // bit j of word i is VLAN 32 i + j

// Service Request and Reply (types 0 and 1): the 17-byte fixed part, no TLVs.
std::string body_service(uint16_t version, uint32_t proto, uint32_t client, uint32_t services,
                         uint8_t restart);

// VR message (2, 3): VR id, then the name NUL-terminated (no name: the 4-byte id alone).
std::string body_vr(uint32_t vr, std::string_view name);

// Link message (5, 6, 8, 28, 29): ifindex, then a TLV for each present field, by type.
struct link_fields {
    uint32_t ifindex = 0;
    std::optional<std::string> name;  // TLV 0 with the second name (32 bytes each)
    std::string name2;
    std::optional<uint32_t> flags, metric, mtu;  // TLVs 1, 2, 3
    std::optional<float> bandwidth;              // TLV 4, with bandwidth_byte
    uint8_t bandwidth_byte = 0;
    std::optional<std::string> hw_addr;  // TLV 8 with hw_type
    uint16_t hw_type = kHwTypeEthernet;
    std::optional<std::array<uint32_t, 3>> lacp;  // TLV 16: key flag, update flag, key
    std::optional<uint32_t> status;               // TLV 20
    std::optional<std::string> desc;              // TLV 23, 80 bytes
    std::optional<uint8_t> layer;                 // TLV 28: 1 L2, 0 L3
};
std::string body_link(const link_fields &f);

// Two u32 (VR bind 9, 11, 381; VRF bind 18, 20).
std::string body_u32_pair(uint32_t a, uint32_t b);
// VRF message (15, 16): VRF id, global index, TLV 0 name when named.
std::string body_vrf(uint32_t vrf, uint32_t index, std::string_view name);
// Address message (12, 13); addr and dst are 4 (AFI 1) or 16 (AFI 2) bytes.
std::string body_address(uint32_t ifindex, uint8_t flags, uint8_t plen, uint16_t afi,
                         std::string_view addr, std::string_view dst);
// Router id (35): address, a byte.
std::string body_router_id(std::string_view addr4, uint8_t value);
// Bridge message (87, 88): 17-byte name, MAC, type, three bytes, u32.
std::string body_bridge(std::string_view name, const mac_addr &mac, uint8_t type);
// Bridge-port message (89, 90, 180, 181): 17-byte name, u8, ifindex, TLV 0 list of ifindexes.
std::string body_bridge_port(std::string_view bridge, uint32_t ifindex,
                             const std::vector<uint32_t> &ports);
// VLAN message (93, 94): flags, VLAN id, 33-byte bridge name, TLV 0 VLAN interface name.
std::string body_vlan(uint16_t flags, uint16_t vid, std::string_view bridge,
                      std::string_view ifname);
// Port VLAN-list message (95, 96): ifindex, TLV 0 list of u16 VLAN values.
std::string body_port_vlans(uint32_t ifindex, const std::vector<uint16_t> &vlans);
// VLAN port type (97): ifindex, three bytes.
std::string body_vlan_port_type(uint32_t ifindex, uint8_t a, uint8_t b, uint8_t c);
// Bridge port state (102): 18-byte name, ifindex, TLV 0 instances, TLV 1 states.
std::string body_port_state(std::string_view bridge, uint32_t ifindex,
                            const std::vector<std::pair<uint32_t, uint32_t>> &states);
// VLAN bulk port (325, 326): VLAN value, TLV 0 list of ifindexes.
std::string body_vlan_bulk(uint16_t vlan, const std::vector<uint32_t> &ports);
// Bridge VLAN range (328, 329): flags, TLV 0 bridge name, TLV 1 map, TLV 2 name prefix.
std::string body_vlan_range(uint16_t flags, std::string_view bridge, const vlan_map &map,
                            std::string_view prefix);
// VLAN port range (330, 331): TLV 0 map, TLV 1 list of ifindexes.
std::string body_vlan_port_range(const vlan_map &map, const std::vector<uint32_t> &ports);
// Interface-range macro (378, 379): 4 skipped bytes, 32-byte name, 32-byte prefix, two u32.
std::string body_range_macro(std::string_view name, std::string_view prefix, uint32_t first,
                             uint32_t last);
// IGMP access (392): operation, ifindex, MAC, group, [result when the operation is 1], VLAN.
std::string body_igmp_access(uint32_t op, uint32_t ifindex, const mac_addr &mac,
                             std::string_view group4, uint8_t result, uint16_t vlan);

// The decoded fields of a body, " key=value" each, or " malformed" when the body does not
// hold what its type needs. Types without a known layout give "".
std::string body_fields(uint16_t type, const uint8_t *body, size_t len);

// Display texts for the record.
std::string mac_text(const uint8_t *mac);
std::string ipv4_text(const uint8_t *p);
// VLAN ids as ranges: "10-12,20".
std::string vlan_list_text(const std::vector<uint16_t> &vids);

}  // namespace simifmd
