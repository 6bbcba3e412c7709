// Topology lines of the simulated interface daemon and the messages that announce them.
#include "tools/sim/ifmd/ifmd_topology.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "tools/sim/common/sim_control.h"

namespace simifmd {

// The defaults, limits and message order told here are set by the add_ functions and topo_messages
// below; a change there needs the same change in this text.
const char kTopologyHelp[] =
    "Topology lines (file or 'topo LINE'; '#' starts a comment):\n"
    "  vrf ID [index=G] [name=NAME]       a VRF (without vrf lines: VRF 0, unnamed)\n"
    "  bridge NAME [type=T] [mac=MAC]     a bridge; NAME is its number, e.g. 1 (type 1)\n"
    "  vlan BRIDGE VIDS [interface=yes|no] [ifindex=N] [link=up|down] [hwtype=T]\n"
    "                                     VLANs of the bridge, e.g. 10-20,30; each gets the\n"
    "                                     VLAN interface vlanB.V (ifindex 100000 + 4096 x B + V,\n"
    "                                     or N, N+1 ... in VID order; hardware type 7, or T)\n"
    "  port NAME ifindex=N [bridge=B] [vlans=VIDS] [state=STATES] [link=up|down] [mtu=M]\n"
    "       [mac=MAC]                     a port; STATES: forwarding (4), blocking (0) or a\n"
    "                                     number for instance 0, or INST:STATE,... (default\n"
    "                                     forwarding on a bridge)\n"
    "  address IFNAME PREFIX              an address of a port or VLAN interface\n"
    "Sent after each service reply, in this order: VRF Add; for every port, then every VLAN\n"
    "interface: Link Add, VR Bind (VR 0), VRF Bind (VRF 0); Address Add; Bridge Add; Bridge Add\n"
    "Port; VLAN Add; VLAN Add Port (several for a port in more VLANs than 4,096 bytes hold);\n"
    "Bridge Port State. Interface, VRF and address messages go\n"
    "to daemons granted service 0, bridge and port-state messages with service 22, VLAN\n"
    "messages with service 23.\n";

namespace {

using simcommon::command_args;
using simcommon::parse_int;
using simcommon::split_args;

constexpr size_t kIfNameMax = 31;      // the link message's 32-byte name field, NUL included
constexpr size_t kBridgeNameMax = 16;  // the bridge message's 17-byte name field
constexpr uint32_t kStateForwarding = 4;

// True means the line has an option outside allowed. Callers test the positional count first, so
// an err that is still empty tells them the count was wrong and they return the usage text.
bool bad_options(const command_args &a, std::initializer_list<std::string_view> allowed,
                 std::string *err)
{
    return !simcommon::options_ok(a, allowed, err);
}

bool parse_updown(std::string_view text, bool *up)
{
    if (text != "up" && text != "down") return false;
    *up = text == "up";
    return true;
}

// The bridge number is the decimal value of the bridge name.
uint32_t bridge_number(std::string_view name)
{
    // strtoul stops at the first character that is not a digit and gives 0 when there is none: "1"
    // gives 1, "12a" gives 12, "backbone" gives 0. The copy supplies the closing NUL that a
    // string_view lacks.
    return uint32_t(std::strtoul(std::string(name).c_str(), nullptr, 10));
}

// The VLAN interface name a bridge of this name and type gives VLAN vid.
std::string vlan_ifname(const topo_bridge &b, uint16_t vid)
{
    // Such a name overrides the type and puts no bridge number into the interface name: VLAN 10
    // becomes svlanb.10.
    if (b.name.compare(0, 8, "backbone") == 0) return "svlanb." + std::to_string(vid);
    // Bridge types whose VLAN interfaces take the svlan prefix: VLAN 10 on bridge 2 is svlan2.10
    // with type 6 and vlan2.10 with type 1.
    static const uint8_t svlan_types[] = {6, 7, 25, 26, 29, 30, 98};
    bool svlan =
        std::find(std::begin(svlan_types), std::end(svlan_types), b.type) != std::end(svlan_types);
    return std::string(svlan ? "svlan" : "vlan") + std::to_string(bridge_number(b.name)) + "." +
           std::to_string(vid);
}

// Names are compared as text, so "1" and "01" are two bridges although bridge_number gives 1 for
// both. The pointer leads into t.bridges and is good only until that vector changes.
const topo_bridge *find_bridge(const topology &t, std::string_view name)
{
    for (const topo_bridge &b : t.bridges)
        if (b.name == name) return &b;
    return nullptr;
}

// The ifindex of a port or VLAN interface of that name, 0 when none.
uint32_t find_ifindex(const topology &t, std::string_view name)
{
    // 0 can stand for "none" because add_port and add_vlans do not give out index 0. A VLAN
    // without an interface has its ifname filled in as well, so has_interface must be tested or an
    // address could be put on it.
    for (const topo_port &p : t.ports)
        if (p.name == name) return p.ifindex;
    for (const topo_vlan &v : t.vlans)
        if (v.has_interface && v.ifname == name) return v.ifindex;
    return 0;
}

bool ifindex_used(const topology &t, uint32_t ifindex)
{
    // Ports and VLAN interfaces share one range of indexes, so a new port is checked against both.
    for (const topo_port &p : t.ports)
        if (p.ifindex == ifindex) return true;
    for (const topo_vlan &v : t.vlans)
        if (v.has_interface && v.ifindex == ifindex) return true;
    return false;
}

std::string add_vrf(topology &t, const command_args &a)
{
    std::string err;
    int64_t v = 0;
    // As in the other add_ functions, an empty result means success and t is changed only at the
    // very end, so a refused line leaves the topology as it was.
    if (a.pos.size() != 1 || bad_options(a, {"index", "name"}, &err))
        return err.empty() ? "usage: vrf ID [index=G] [name=NAME]" : err;
    topo_vrf vrf;
    if (!parse_int(a.pos[0], 0, UINT32_MAX, &v)) return "bad VRF id";
    vrf.id = uint32_t(v);
    // Without index= the index follows the id: "vrf 5" gets index 5.
    vrf.index = vrf.id;
    if (a.opt.count("index")) {
        if (!parse_int(a.opt.at("index"), 0, UINT32_MAX, &v)) return "bad index";
        vrf.index = uint32_t(v);
    }
    if (a.opt.count("name")) vrf.name = a.opt.at("name");
    if (vrf.name.size() > 255) return "name too long";
    // Only the id has to be unique; two VRFs may share an index or a name.
    for (const topo_vrf &o : t.vrfs)
        if (o.id == vrf.id) return "VRF " + std::to_string(vrf.id) + " already defined";
    t.vrfs.push_back(vrf);
    return {};
}

std::string add_bridge(topology &t, const command_args &a)
{
    std::string err;
    int64_t v = 0;
    if (a.pos.size() != 1 || bad_options(a, {"type", "mac"}, &err))
        return err.empty() ? "usage: bridge NAME [type=T] [mac=MAC]" : err;
    topo_bridge b;
    b.name = a.pos[0];
    if (b.name.size() > kBridgeNameMax) return "bridge name longer than 16";
    if (find_bridge(t, b.name)) return "bridge " + b.name + " already defined";
    if (a.opt.count("type")) {
        if (!parse_int(a.opt.at("type"), 0, 255, &v)) return "bad type";
        b.type = uint8_t(v);
    }
    // The default address has the locally administered bit (0x02) set and ends in the bridge's
    // place in the list: the first bridge gets 02:00:00:00:b0:01.
    b.mac = {0x02, 0, 0, 0, 0xb0, uint8_t(t.bridges.size() + 1)};
    if (a.opt.count("mac") && !parse_mac(a.opt.at("mac"), &b.mac)) return "bad mac";
    t.bridges.push_back(b);
    return {};
}

std::string add_vlans(topology &t, const command_args &a)
{
    std::string err;
    int64_t v = 0;
    if (a.pos.size() != 2 || bad_options(a, {"interface", "ifindex", "link", "hwtype"}, &err))
        return err.empty() ? "usage: vlan BRIDGE VIDS [interface=yes|no] [ifindex=N] "
                             "[link=up|down] [hwtype=T]"
                           : err;
    // The pointer is used to the end of the function, which works because nothing in between adds
    // to t.bridges.
    const topo_bridge *b = find_bridge(t, a.pos[0]);
    if (!b) return "no bridge " + std::string(a.pos[0]);
    std::vector<uint16_t> vids;
    if (!parse_vlan_list(a.pos[1], &vids)) return "bad VLAN list";
    bool has_interface = true, up = true;
    if (a.opt.count("interface")) {
        std::string_view w = a.opt.at("interface");
        if (w != "yes" && w != "no") return "interface=yes|no";
        has_interface = w == "yes";
    }
    if (a.opt.count("link") && !parse_updown(a.opt.at("link"), &up)) return "link=up|down";
    int64_t hw_type = kHwTypeVlan;
    if (a.opt.count("hwtype") && !parse_int(a.opt.at("hwtype"), 0, UINT16_MAX, &hw_type))
        return "bad hwtype";
    int64_t first = -1;
    if (a.opt.count("ifindex")) {
        // The upper bound leaves room for the longest list: 4,094 VLANs need first + 4093, which
        // still fits in 32 bits.
        if (!parse_int(a.opt.at("ifindex"), 1, UINT32_MAX - 4096, &first)) return "bad ifindex";
    }
    // The new VLANs are gathered here and join t.vlans only when the whole line has passed. If
    // "vlan 1 10-20" fails at VLAN 15, VLANs 10 to 14 are not added either.
    std::vector<topo_vlan> added;
    // The bridge's VLANs and the ifindexes in use, gathered once: a line may name 4,094 VLANs.
    std::vector<bool> on_bridge(4096);
    // The mask keeps the subscript inside the 4,096 entries whatever the stored vid is.
    for (const topo_vlan &o : t.vlans)
        if (o.bridge == b->name) on_bridge[o.vid & 4095] = true;
    std::set<uint32_t> used;
    for (const topo_port &o : t.ports) used.insert(o.ifindex);
    for (const topo_vlan &o : t.vlans)
        if (o.has_interface) used.insert(o.ifindex);
    for (uint16_t vid : vids) {
        if (on_bridge[vid & 4095])
            return "VLAN " + std::to_string(vid) + " already on bridge " + b->name;
        topo_vlan vl;
        vl.bridge = b->name;
        vl.vid = vid;
        vl.has_interface = has_interface;
        vl.up = up;
        vl.hw_type = uint16_t(hw_type);
        vl.ifname = vlan_ifname(*b, vid);  // announced with the VLAN even without interface
        if (has_interface) {
            // A given ifindex counts by position, not by VID: ifindex=500 with VLANs 10,20,30
            // gives 500, 501 and 502. Without it, VLAN 10 on bridge 2 gets 100000 + 8192 + 10 =
            // 108202. The sum is made in 64 bits, so a large bridge number meets the range check
            // instead of wrapping.
            v = first >= 0 ? first + int64_t(added.size())
                           : 100000 + 4096 * int64_t(bridge_number(b->name)) + vid;
            if (v > UINT32_MAX) return "ifindex out of range";
            vl.ifindex = uint32_t(v);
            // The set also takes in the indexes this line gives out, so one insert covers ports,
            // earlier VLAN interfaces and the line's own VLANs.
            if (!used.insert(vl.ifindex).second)
                return "ifindex " + std::to_string(vl.ifindex) + " already used";
        }
        on_bridge[vid & 4095] = true;
        added.push_back(vl);
    }
    t.vlans.insert(t.vlans.end(), added.begin(), added.end());
    return {};
}

std::string add_port(topology &t, const command_args &a)
{
    std::string err;
    int64_t v = 0;
    if (a.pos.size() != 1 ||
        bad_options(a, {"ifindex", "bridge", "vlans", "state", "link", "mtu", "mac"}, &err))
        return err.empty() ? "usage: port NAME ifindex=N [bridge=B] [vlans=VIDS] [state=STATES] "
                             "[link=up|down] [mtu=M] [mac=MAC]"
                           : err;
    topo_port p;
    p.name = a.pos[0];
    if (p.name.size() > kIfNameMax) return "port name longer than 31";
    // The lookup covers VLAN interfaces too, since an address line finds both kinds by name and
    // could not tell two of the same name apart.
    if (find_ifindex(t, p.name)) return "interface " + p.name + " already defined";
    if (!a.opt.count("ifindex") || !parse_int(a.opt.at("ifindex"), 1, UINT32_MAX, &v))
        return "port needs ifindex=N (1 or more)";
    p.ifindex = uint32_t(v);
    if (ifindex_used(t, p.ifindex)) return "ifindex " + std::to_string(p.ifindex) + " already used";
    // The default address carries the low 24 bits of the ifindex: ifindex 258 (0x102) gives
    // 02:00:00:00:01:02.
    p.mac = {0x02, 0, 0, uint8_t(p.ifindex >> 16), uint8_t(p.ifindex >> 8), uint8_t(p.ifindex)};
    if (a.opt.count("mac") && !parse_mac(a.opt.at("mac"), &p.mac)) return "bad mac";
    if (a.opt.count("mtu") && !parse_int(a.opt.at("mtu"), 0, UINT32_MAX, &v)) return "bad mtu";
    // Without mtu=, v still holds the ifindex parsed above, so the option is tested again before v
    // is stored.
    if (a.opt.count("mtu")) p.mtu = uint32_t(v);
    if (a.opt.count("link") && !parse_updown(a.opt.at("link"), &p.up)) return "link=up|down";
    if (a.opt.count("bridge")) {
        p.bridge = a.opt.at("bridge");
        if (!find_bridge(t, p.bridge)) return "no bridge " + p.bridge;
        // A port on a bridge starts out forwarding in instance 0. state= replaces this list rather
        // than adding to it, so state=1:blocking leaves no entry for instance 0.
        p.states = {{0, kStateForwarding}};
    }
    if (a.opt.count("vlans")) {
        // bridge= has been handled by now wherever it stands in the line, so an empty p.bridge
        // means the option was not given.
        if (p.bridge.empty()) return "vlans= needs bridge=";
        if (!parse_vlan_list(a.opt.at("vlans"), &p.vlans)) return "bad VLAN list";
        std::vector<bool> on_bridge(4096);
        // Only VLANs from earlier lines are known here, so a bridge's vlan lines have to come
        // before the ports that use them.
        for (const topo_vlan &o : t.vlans)
            if (o.bridge == p.bridge) on_bridge[o.vid & 4095] = true;
        for (uint16_t vid : p.vlans)
            if (!on_bridge[vid & 4095])
                return "VLAN " + std::to_string(vid) + " is not on bridge " + p.bridge;
    }
    if (a.opt.count("state")) {
        if (p.bridge.empty()) return "state= needs bridge=";
        if (!parse_port_states(a.opt.at("state"), &p.states)) return "bad state";
    }
    t.ports.push_back(p);
    return {};
}

std::string add_address(topology &t, const command_args &a)
{
    if (a.pos.size() != 2 || !a.opt.empty()) return "usage: address IFNAME PREFIX";
    topo_address ad;
    ad.ifname = a.pos[0];
    // The index is looked up once and stored, and topo_messages sends the stored value. The
    // interface must therefore be defined before its address.
    ad.ifindex = find_ifindex(t, ad.ifname);
    if (!ad.ifindex) return "no interface " + ad.ifname;
    if (!parse_prefix(a.pos[1], &ad.afi, &ad.addr, &ad.plen)) return "bad prefix";
    t.addresses.push_back(ad);
    return {};
}

}  // namespace

bool parse_vlan_list(std::string_view text, std::vector<uint16_t> *out)
{
    out->clear();
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == text.npos ? std::string_view{} : text.substr(comma + 1);
        // Without this a closing comma would pass unnoticed, because the emptied text ends the
        // loop just as a complete list does.
        if (comma != std::string_view::npos && text.empty()) return false;
        size_t dash = item.find('-');
        int64_t lo = 0, hi = 0;
        // Without a dash, substr(0, npos) takes the whole item, and hi = lo below makes it a range
        // of one.
        if (!parse_int(item.substr(0, dash), 1, 4094, &lo)) return false;
        hi = lo;
        // Using lo as the lower bound refuses a reversed range such as 20-10.
        if (dash != item.npos && (!parse_int(item.substr(dash + 1), lo, 4094, &hi))) return false;
        for (int64_t v = lo; v <= hi; v++) out->push_back(uint16_t(v));
    }
    // The result is in rising order without repeats: "30,10-12,11" gives 10, 11, 12, 30. add_vlans
    // depends on both: it hands out indexes in this order and would refuse a repeated VID as
    // already on the bridge.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return !out->empty();
}

bool parse_u32_list(std::string_view text, std::vector<uint32_t> *out)
{
    out->clear();
    // A lone "-" writes the empty list, which succeeds here, whereas parse_vlan_list refuses a
    // list without entries.
    if (text == "-") return true;
    while (true) {
        size_t comma = text.find(',');
        int64_t v = 0;
        if (!parse_int(text.substr(0, comma), 0, UINT32_MAX, &v)) return false;
        out->push_back(uint32_t(v));
        // The loop ends at an item with no comma after it, so the empty item behind a closing
        // comma still goes to parse_int. When this returns false, out may hold the items read
        // before the bad one.
        if (comma == text.npos) return true;
        text = text.substr(comma + 1);
    }
}

bool parse_mac(std::string_view text, mac_addr *out)
{
    // Six pairs and five colons make 17 characters, so the fixed offsets below stay inside the
    // text.
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; i++) {
        // Pair i starts at 3 * i and its colon stands just before it: for i = 2 the pair is at 6
        // and 7, the colon at 5.
        if (i > 0 && text[3 * i - 1] != ':') return false;
        int64_t v = 0;
        // The pairs carry no prefix of their own, so "0x" is put in front to have them read as
        // hex: "b0" gives 176. A bad later pair leaves the earlier bytes already written to out.
        if (!parse_int("0x" + std::string(text.substr(3 * i, 2)), 0, 255, &v)) return false;
        (*out)[i] = uint8_t(v);
    }
    return true;
}

bool parse_port_states(std::string_view text, std::vector<std::pair<uint32_t, uint32_t>> *out)
{
    out->clear();
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == text.npos ? std::string_view{} : text.substr(comma + 1);
        int64_t inst = 0, state = 0;
        size_t colon = item.find(':');
        // An item without a colon is for instance 0. "forwarding" gives the pair 0, 4, and
        // "1:blocking,2:3" gives 1, 0 and 2, 3.
        if (colon != item.npos) {
            if (!parse_int(item.substr(0, colon), 0, UINT32_MAX, &inst)) return false;
            item = item.substr(colon + 1);
        }
        if (item == "forwarding")
            state = kStateForwarding;
        else if (item == "blocking")
            state = 0;
        else if (!parse_int(item, 0, UINT32_MAX, &state))
            return false;
        // Pairs keep the order they were written in; unlike the VLAN list they are neither sorted
        // nor merged.
        out->push_back({uint32_t(inst), uint32_t(state)});
    }
    return !out->empty();
}

bool parse_ipv4(std::string_view text, std::string *addr4)
{
    uint8_t buf[4];
    // inet_pton needs a closing NUL, hence the copy. It returns 1 only for a valid address, so
    // both 0 and -1 count as failure.
    if (inet_pton(AF_INET, std::string(text).c_str(), buf) != 1) return false;
    addr4->assign(reinterpret_cast<const char *>(buf), 4);
    return true;
}

bool parse_prefix(std::string_view text, uint16_t *afi, std::string *addr, uint8_t *plen)
{
    size_t slash = text.find('/');
    if (slash == text.npos) return false;
    std::string host(text.substr(0, slash));
    uint8_t buf[16];
    int64_t len = 0;
    // The family is found by trying IPv4 first and then IPv6, and it sets the longest prefix
    // allowed, 32 or 128. The outputs are written only after both the address and the length have
    // been read.
    if (inet_pton(AF_INET, host.c_str(), buf) == 1) {
        if (!parse_int(text.substr(slash + 1), 0, 32, &len)) return false;
        *afi = 1;
        addr->assign(reinterpret_cast<const char *>(buf), 4);
    } else if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
        if (!parse_int(text.substr(slash + 1), 0, 128, &len)) return false;
        *afi = 2;
        addr->assign(reinterpret_cast<const char *>(buf), 16);
    } else {
        return false;
    }
    *plen = uint8_t(len);
    return true;
}

std::string topo_add_line(topology &t, std::string_view line)
{
    // The comment starts at the first '#' anywhere in the line, even inside an option's value.
    size_t hash = line.find('#');
    if (hash != line.npos) line = line.substr(0, hash);
    command_args a = split_args(line);
    // A blank or comment line returns the empty string, which means success, so topo_load goes on
    // to the next line.
    if (a.pos.empty() && a.opt.empty()) return {};
    if (a.pos.empty()) return "missing keyword";
    std::string_view kw = a.pos[0];
    // With the keyword gone, the add_ functions count and index their own operands from 0.
    a.pos.erase(a.pos.begin());
    if (kw == "vrf") return add_vrf(t, a);
    if (kw == "bridge") return add_bridge(t, a);
    if (kw == "vlan") return add_vlans(t, a);
    if (kw == "port") return add_port(t, a);
    if (kw == "address") return add_address(t, a);
    return "unknown keyword " + std::string(kw);
}

std::string topo_load(topology &t, const std::string &path)
{
    std::ifstream in(path);
    if (!in) return path + ": cannot read";
    // The file is read into a fresh topology that replaces t only when every line has passed. A
    // bad line thus leaves the old topology whole, and a good file replaces it instead of adding
    // to it.
    topology loaded;
    std::string line;
    // Counting starts at 1 and takes in blank and comment lines, so the number in the error text
    // matches the line in the file.
    for (unsigned n = 1; std::getline(in, line); n++) {
        std::string err = topo_add_line(loaded, line);
        if (!err.empty()) return path + ":" + std::to_string(n) + ": " + err;
    }
    t = std::move(loaded);
    return {};
}

// Builds the list afresh for one connection's grant. The order of the blocks is the order of
// sending, which is why kServiceBridge is tested twice: bridges and their ports go before the
// VLANs, port states after them.
std::vector<topo_msg> topo_messages(const topology &t, uint32_t granted)
{
    std::vector<topo_msg> out;
    if (granted & kServiceInterface) {
        // A topology without vrf lines still announces VRF 0, the one the VRF Bind messages below
        // refer to.
        if (t.vrfs.empty()) out.push_back({kVrfAdd, body_vrf(0, 0, "")});
        for (const topo_vrf &v : t.vrfs) out.push_back({kVrfAdd, body_vrf(v.id, v.index, v.name)});
        auto announce = [&out](const link_fields &f) {
            out.push_back({kLinkAdd, body_link(f)});
            out.push_back({kVrBind, body_u32_pair(0, f.ifindex)});
            out.push_back({kVrfBind, body_u32_pair(0, f.ifindex)});
        };
        for (const topo_port &p : t.ports) {
            link_fields f;
            f.ifindex = p.ifindex;
            f.name = p.name;
            f.flags = p.up ? kFlagsUp : kFlagsDown;
            f.metric = 1;
            f.mtu = p.mtu;
            f.hw_addr = std::string(reinterpret_cast<const char *>(p.mac.data()), 6);
            f.layer = 1;
            announce(f);
        }
        for (const topo_vlan &v : t.vlans) {
            // A VLAN without an interface gets no Link Add or binds, yet the VLAN block below
            // still announces it with its name.
            if (!v.has_interface) continue;
            // The result is used without a null test because add_vlans accepts a VLAN only on a
            // bridge that exists. Code that removes a bridge would have to remove its VLANs too.
            const topo_bridge *b = find_bridge(t, v.bridge);
            link_fields f;
            f.ifindex = v.ifindex;
            f.name = v.ifname;
            f.flags = v.up ? kFlagsUp : kFlagsDown;
            f.metric = 1;
            f.mtu = 1500;
            // The VLAN interface has no address of its own and takes its bridge's, so the
            // interfaces of one bridge share it.
            f.hw_addr = std::string(reinterpret_cast<const char *>(b->mac.data()), 6);
            f.hw_type = v.hw_type;
            f.layer = 0;
            announce(f);
        }
        // The last argument is a run of zero bytes as long as the address itself: 4 for IPv4, 16
        // for IPv6.
        for (const topo_address &ad : t.addresses)
            out.push_back({kAddrAdd, body_address(ad.ifindex, 0, ad.plen, ad.afi, ad.addr,
                                                  std::string(ad.addr.size(), '\0'))});
    }
    if (granted & kServiceBridge) {
        for (const topo_bridge &b : t.bridges)
            out.push_back({kBridgeAdd, body_bridge(b.name, b.mac, b.type)});
        for (const topo_port &p : t.ports)
            if (!p.bridge.empty())
                out.push_back({kBridgeAddPort, body_bridge_port(p.bridge, p.ifindex, {p.ifindex})});
    }
    if (granted & kServiceVlan) {
        for (const topo_vlan &v : t.vlans)
            out.push_back({kVlanAdd, body_vlan(1, v.vid, v.bridge, v.ifname)});
        // A port in more VLANs than one message holds gets several, each within kMaxMsgLen.
        constexpr size_t kPerMsg = (kMaxMsgLen - kHeaderLen - 4 - 4) / 2;
        // A port without VLANs never enters the inner loop and so gets no message.
        for (const topo_port &p : t.ports)
            for (size_t at = 0; at < p.vlans.size(); at += kPerMsg) {
                // The last part takes what is left: if a message held 2,000 VLANs, a port in 4,094
                // would get parts of 2,000, 2,000 and 94.
                size_t n = std::min(kPerMsg, p.vlans.size() - at);
                std::vector<uint16_t> part(p.vlans.begin() + long(at),
                                           p.vlans.begin() + long(at + n));
                out.push_back({kVlanAddPort, body_port_vlans(p.ifindex, part)});
            }
    }
    if (granted & kServiceBridge) {
        // p.states has at least one entry for a port on a bridge: add_port sets instance 0, and
        // parse_port_states refuses an empty list.
        for (const topo_port &p : t.ports)
            if (!p.bridge.empty())
                out.push_back({kBridgePortState, body_port_state(p.bridge, p.ifindex, p.states)});
    }
    return out;
}

}  // namespace simifmd
