// The small topology the simulated interface daemon announces to each daemon after its service
// reply: VRFs, bridges, VLANs with their VLAN interfaces, ports and addresses, read from a line
// format (see kTopologyHelp) and turned into the messages that announce them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/sim/ifmd/ifmd_wire.h"

namespace simifmd {

extern const char kTopologyHelp[];

struct topo_vrf {
    uint32_t id = 0;
    uint32_t index = 0;
    std::string name;
};

struct topo_bridge {
    std::string name;
    uint8_t type = 1;
    mac_addr mac{};
};

// One VLAN of a bridge, with its VLAN interface unless interface=no.
struct topo_vlan {
    std::string bridge;
    uint16_t vid = 0;
    bool has_interface = true;
    std::string ifname;
    uint32_t ifindex = 0;
    bool up = true;
    uint16_t hw_type = kHwTypeVlan;
};

struct topo_port {
    std::string name;
    uint32_t ifindex = 0;
    std::string bridge;                                 // empty: not a bridge port
    std::vector<uint16_t> vlans;                        // ascending
    std::vector<std::pair<uint32_t, uint32_t>> states;  // (instance, state)
    bool up = true;
    uint32_t mtu = 1500;
    mac_addr mac{};
};

struct topo_address {
    std::string ifname;
    uint32_t ifindex = 0;
    uint16_t afi = 1;
    std::string addr;  // 4 or 16 bytes
    uint8_t plen = 0;
};

struct topology {
    std::vector<topo_vrf> vrfs;
    std::vector<topo_bridge> bridges;
    std::vector<topo_vlan> vlans;
    std::vector<topo_port> ports;
    std::vector<topo_address> addresses;

    bool empty() const { return bridges.empty() && ports.empty() && vrfs.empty(); }
};

// Adds one line of the format to the topology; "" or the reason it is refused (the topology
// is then unchanged). Blank lines and '#' comments are accepted and ignored.
std::string topo_add_line(topology &t, std::string_view line);
// Reads a whole file; "" or "FILE:LINE: reason".
std::string topo_load(topology &t, const std::string &path);

// One message to send: type and body (VR 0, VRF 0).
struct topo_msg {
    uint16_t type;
    std::string body;
};

// The announcement for a daemon granted these services: interfaces, VRFs and addresses need
// the interface service, bridges and port states the bridge service, VLANs the VLAN service.
std::vector<topo_msg> topo_messages(const topology &t, uint32_t granted);

// Parsers shared with the control commands.
bool parse_vlan_list(std::string_view text, std::vector<uint16_t> *out);  // "10-20,30"
bool parse_u32_list(std::string_view text, std::vector<uint32_t> *out);   // "5001,5002"
bool parse_mac(std::string_view text, mac_addr *out);                     // "02:00:00:00:00:01"
// "forwarding", "blocking" or a number; with "INST:" in front for another instance.
bool parse_port_states(std::string_view text, std::vector<std::pair<uint32_t, uint32_t>> *out);
// "A.B.C.D/LEN" or an IPv6 prefix: AFI, address bytes, prefix length.
bool parse_prefix(std::string_view text, uint16_t *afi, std::string *addr, uint8_t *plen);
bool parse_ipv4(std::string_view text, std::string *addr4);

}  // namespace simifmd
