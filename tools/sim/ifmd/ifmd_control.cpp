// Control commands of the simulated interface daemon (the common ones, the line protocol and the
// waits are tools/sim/common/sim_control): answers, holds, topology, and one command per message
// layout that the daemons receive.
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/sim/common/sim_io.h"
#include "tools/sim/ifmd/ifmd_sim.h"

namespace simifmd {

namespace {

using simcommon::command_args;
using simcommon::parse_int;
using simcommon::split_args;

// The text is kept by hand and nothing checks it against the code. A new command needs its line
// here, its branch in build_message or execute, and its own usage string there.
const char kHelp[] =
    "grant MASK|requested [client=N|auto] [version=V] [proto=P]\n"
    "                                how Service Requests (of protocol P) are answered: the\n"
    "                                services granted (default: those requested), the client\n"
    "                                id (default: the request's, or the next new one)\n"
    "hold 0|395|400 on|off           hold back answers to that request; off answers them\n"
    "device-name NAME|-              the answer to request 395 (default switch)\n"
    "dot1x-status N                  byte 1 of the answer to request 400 (default 0)\n"
    "topo LINE                       add a topology line (see --help)\n"
    "topo-load FILE | topo-clear     replace or forget the topology\n"
    "topo-auto on|off                announce the topology after each reply (default on)\n"
    "topo-send [to=T]                announce the topology now\n"
    "send TYPE HEX [SEND]            send any message\n"
    "raw TARGET HEX                  write raw bytes to a connection\n"
    "close TARGET                    drop a connection (the daemon reconnects)\n"
    "restart                         drop every connection and forget the client ids given\n"
    "listen on|off                   remove or re-create the server socket\n"
    "conns                           list live connections\n"
    "Messages (each also takes SEND options):\n"
    "  vr-add|vr-delete VRID [NAME]                                     2, 3\n"
    "  link-add|link-delete|link-update|link-up|link-down IFINDEX [name=] [name2=] [flags=]\n"
    "    [metric=] [mtu=] [bw=] [mac=] [hwtype=] [lacp=F,U,K] [status=] [desc=] [layer=l2|l3]\n"
    "                                     5, 6, 8, 28, 29 (up/down default flags 0x1043/0x1002)\n"
    "  vr-bind|vr-unbind|vr-if-delete VRID IFINDEX                      9, 11, 381\n"
    "  addr-add|addr-delete IFINDEX PREFIX [dst=ADDR] [flags=F]         12, 13\n"
    "  vrf-add|vrf-delete VRFID [index=G] [name=N]                      15, 16\n"
    "  vrf-bind|vrf-unbind VRFID IFINDEX                                18, 20\n"
    "  router-id ADDR [value=N]                                         35\n"
    "  server-status N                                                  258\n"
    "  bridge-add|bridge-delete NAME [type=T] [mac=MAC]                 87, 88\n"
    "  bridge-add-port|bridge-delete-port BRIDGE IFINDEXES [ifindex=N]  89, 90\n"
    "  agg-add|agg-delete BRIDGE AGG MEMBERS                            180, 181\n"
    "  vlan-add|vlan-delete BRIDGE VID [ifname=N|-] [flags=F]           93, 94\n"
    "  vlan-add-port|vlan-delete-port IFINDEX VIDS                      95, 96\n"
    "  vlan-port-type IFINDEX A B C                                     97\n"
    "  port-state BRIDGE IFINDEX STATES                                 102\n"
    "  vlan-bulk-add|vlan-bulk-delete VID IFINDEXES                     325, 326\n"
    "  vlan-range-add|vlan-range-delete BRIDGE VIDS [prefix=P] [flags=F]  328, 329\n"
    "  vlan-port-range-add|vlan-port-range-delete VIDS IFINDEXES        330, 331\n"
    "  macro-add|macro-delete NAME PREFIX FIRST LAST                    378, 379\n"
    "  hw-event N | sysm-flag N | dhcp-client START STOP                383, 396, 397\n"
    "  igmp-access IFINDEX MAC GROUP VID [verdict=N]  392 (an answer with verdict, else a "
    "request)\n"
    "  agg-inherit|agg-check IFA IFB [value=N]                          393, 394\n"
    "  mac-auth IFINDEX MAC [h1=] [h2=] [bytes=HEX]                     398\n"
    "  dot1x-auth MAC [h1=] [h2=] [w1=] [w2=] [tlv1=TEXT] [tlv2=HEX] [tlv3=TEXT]  401\n"
    "SEND: [to=T] [vr=V] [vrf=F] [id=N] [repeat=N]: target (default all), header VR and VRF\n"
    "(default 0), message id (default the connection's next), copies sent (default 1)\n"
    "TARGET, T: all (every served connection), a connection number, mcdbd, sysmd, proto:N;\n"
    "HEX: hex digits (':' and '_' ignored), '-' for nothing; VIDS: 10-20,30; IFINDEXES: 1,2\n";

// These keys are read by deliver, from the same option map that holds a command's own options. A
// message command must therefore not give one of these names a meaning of its own.
constexpr std::string_view kSendOpts[] = {"to", "vr", "vrf", "id", "repeat"};

// Checks options against those of the command plus the SEND options.
bool opts_ok(const command_args &a, std::initializer_list<std::string_view> own, std::string *err)
{
    // *err is written only when a key is unknown. The usage lambda in build_message relies on
    // that: a reason already in *err wins over the usage text.
    for (const auto &[key, value] : a.opt) {
        bool known = false;
        for (std::string_view k : own) known |= k == key;
        for (std::string_view k : kSendOpts) known |= k == key;
        if (!known) {
            *err = "unknown option " + std::string(key);
            return false;
        }
    }
    return true;
}

bool to_u32(std::string_view t, uint32_t *v)
{
    // Parsing goes through 64 bits, so the range is checked before the value is narrowed. On
    // failure *v keeps what it had.
    int64_t x = 0;
    if (!parse_int(t, 0, UINT32_MAX, &x)) return false;
    *v = uint32_t(x);
    return true;
}

bool to_u16(std::string_view t, uint16_t *v)
{
    int64_t x = 0;
    if (!parse_int(t, 0, 65535, &x)) return false;
    *v = uint16_t(x);
    return true;
}

bool to_u8(std::string_view t, uint8_t *v)
{
    int64_t x = 0;
    if (!parse_int(t, 0, 255, &x)) return false;
    *v = uint8_t(x);
    return true;
}

// An option as u32/u16/u8 when present; false when present and bad.
template <typename T>
bool opt_num(const command_args &a, std::string_view key, T *v)
{
    auto it = a.opt.find(key);
    // An absent option counts as success and leaves *v alone, so callers put the default in *v
    // beforehand.
    if (it == a.opt.end()) return true;
    uint32_t x = 0;
    // ~T(0) is computed as an int for the narrow types, so the outer cast is needed to get the
    // type's largest value. For uint8_t that is 255 and 300 is refused; without the cast the limit
    // would be -1, which compares as 0xffffffff and lets every value through.
    if (!to_u32(it->second, &x) || x > T(~T(0))) return false;
    *v = T(x);
    return true;
}

vlan_map map_of(const std::vector<uint16_t> &vids)
{
    vlan_map m{};
    // Each id sets one bit: VLAN 100 sets bit 4 of word 3 (100 / 32 = 3, 100 % 32 = 4). Repeated
    // ids set the same bit again. There is no bounds check here, so the ids must already fit the
    // map; the callers pass what parse_vlan_list accepted.
    for (uint16_t v : vids) m[v / 32] |= 1u << (v % 32);
    return m;
}

// Builds the message of a message command. Returns false when cmd is none; otherwise *err
// is "" with *type and *body set, or the reason.
bool build_message(std::string_view cmd, const command_args &a, uint16_t *type, std::string *body,
                   std::string *err)
{
    const auto &p = a.pos;
    // Both lambdas return true, because true only means that cmd is a message command. The failure
    // itself travels in *err, which the caller has to test before it uses *type or *body.
    auto usage = [err](const char *u) {  // keeps an "unknown option" reason
        if (err->empty()) *err = std::string("usage: ") + u;
        return true;
    };
    auto bad = [err](const char *what) {
        *err = std::string("bad ") + what;
        return true;
    };
    // These are shared by all branches, and their zeros also serve as defaults where a branch
    // reads an option straight into them, such as value= of router-id, h1= of mac-auth or w1= of
    // dot1x-auth. A branch that wants another default sets it first.
    uint32_t u1 = 0, u2 = 0;
    uint16_t h1 = 0;
    uint8_t b1 = 0;
    std::vector<uint32_t> list;
    std::vector<uint16_t> vids;
    mac_addr mac{};
    std::string addr;

    if (cmd == "vr-add" || cmd == "vr-delete") {
        *type = cmd == "vr-add" ? kVrAdd : kVrDelete;
        if (p.size() < 1 || p.size() > 2 || !opts_ok(a, {}, err))
            return usage("vr-add VRID [NAME]");
        if (!to_u32(p[0], &u1)) return bad("VR id");
        *body = body_vr(u1, p.size() == 2 ? p[1] : std::string_view{});
    } else if (cmd == "link-add" || cmd == "link-delete" || cmd == "link-update" ||
               cmd == "link-up" || cmd == "link-down") {
        *type = cmd == "link-add"      ? kLinkAdd
                : cmd == "link-delete" ? kLinkDelete
                : cmd == "link-update" ? kLinkUpdate
                : cmd == "link-up"     ? kLinkUp
                                       : kLinkDown;
        if (p.size() != 1 || !opts_ok(a,
                                      {"name", "name2", "flags", "metric", "mtu", "bw", "mac",
                                       "hwtype", "lacp", "status", "desc", "layer"},
                                      err))
            return usage("link-add IFINDEX [name=] ... (see help)");
        // Only what the command line names is filled in; the other fields stay as link_fields
        // starts them. The interface index goes straight into f, which leaves u1 free as scratch
        // for the loop below.
        link_fields f;
        if (!to_u32(p[0], &f.ifindex)) return bad("ifindex");
        if (a.opt.count("name")) f.name = a.opt.at("name");
        if (a.opt.count("name2")) {
            // name2= without name= sets an empty first name, so a second name never goes to
            // body_link with the first one unset.
            if (!f.name) f.name = "";
            f.name2 = a.opt.at("name2");
        }
        // The defaults of link-up and link-down go in before the options are read, so an explicit
        // flags= replaces them. The other link commands get flags only from the option.
        if (*type == kLinkUp) f.flags = kFlagsUp;
        if (*type == kLinkDown) f.flags = kFlagsDown;
        // These four options differ only in the field they fill. A slot is written after its text
        // has parsed, and the key doubles as the name in the error.
        for (auto [key, slot] : {std::pair{"flags", &f.flags}, std::pair{"metric", &f.metric},
                                 std::pair{"mtu", &f.mtu}, std::pair{"status", &f.status}}) {
            if (!a.opt.count(key)) continue;
            if (!to_u32(a.opt.at(key), &u1)) return bad(key);
            *slot = u1;
        }
        if (a.opt.count("bw")) {
            char *end = nullptr;
            // strtof needs NUL-terminated text, hence the copy. The end pointer must reach the
            // terminator, so "1e9x" is refused; empty text needs its own test because there the
            // end pointer already stands on the terminator.
            std::string t(a.opt.at("bw"));
            f.bandwidth = std::strtof(t.c_str(), &end);
            if (t.empty() || *end) return bad("bw");
        }
        if (a.opt.count("mac")) {
            if (!parse_mac(a.opt.at("mac"), &mac)) return bad("mac");
            f.hw_addr = std::string(reinterpret_cast<const char *>(mac.data()), 6);
        }
        if (!opt_num(a, "hwtype", &f.hw_type)) return bad("hwtype");
        if (a.opt.count("lacp")) {
            // Exactly three numbers are needed, in the order F,U,K of the help text; the size test
            // also guards the indexing on the next line.
            if (!parse_u32_list(a.opt.at("lacp"), &list) || list.size() != 3) return bad("lacp");
            f.lacp = {list[0], list[1], list[2]};
        }
        if (a.opt.count("desc")) f.desc = a.opt.at("desc");
        if (a.opt.count("layer")) {
            std::string_view l = a.opt.at("layer");
            if (l != "l2" && l != "l3") return bad("layer");
            // The layer goes out as a number: l2 gives 1 and l3 gives 0. Without layer= the field
            // is left as it was.
            f.layer = l == "l2" ? 1 : 0;
        }
        *body = body_link(f);
    } else if (cmd == "vr-bind" || cmd == "vr-unbind" || cmd == "vr-if-delete" ||
               cmd == "vrf-bind" || cmd == "vrf-unbind") {
        *type = cmd == "vr-bind"      ? kVrBind
                : cmd == "vr-unbind"  ? kVrUnbind
                : cmd == "vrf-bind"   ? kVrfBind
                : cmd == "vrf-unbind" ? kVrfUnbind
                                      : kVrIfDelete;
        if (p.size() != 2 || !opts_ok(a, {}, err)) return usage("vr-bind VRID IFINDEX");
        // One layout serves all five commands, which differ only in the type. The first number is
        // a VR id or, for vrf-bind and vrf-unbind, a VRF id; the second is the interface index.
        if (!to_u32(p[0], &u1) || !to_u32(p[1], &u2)) return bad("number");
        *body = body_u32_pair(u1, u2);
    } else if (cmd == "addr-add" || cmd == "addr-delete") {
        *type = cmd == "addr-add" ? kAddrAdd : kAddrDelete;
        if (p.size() != 2 || !opts_ok(a, {"dst", "flags"}, err))
            return usage("addr-add IFINDEX PREFIX [dst=ADDR] [flags=F]");
        uint16_t afi = 0;
        if (!to_u32(p[0], &u1)) return bad("ifindex");
        if (!parse_prefix(p[1], &afi, &addr, &b1)) return bad("prefix");
        // Without dst= the destination is all zero bytes, as many as the address has, so both
        // address fields have the same length for either family.
        std::string dst(addr.size(), '\0');
        if (a.opt.count("dst")) {
            uint16_t dafi = 0;
            uint8_t dlen = 0;
            std::string d = std::string(a.opt.at("dst")) + (afi == 1 ? "/32" : "/128");
            if (!parse_prefix(d, &dafi, &dst, &dlen) || dafi != afi) return bad("dst");
        }
        uint8_t flags = 0;
        if (!opt_num(a, "flags", &flags)) return bad("flags");
        *body = body_address(u1, flags, b1, afi, addr, dst);
    } else if (cmd == "vrf-add" || cmd == "vrf-delete") {
        *type = cmd == "vrf-add" ? kVrfAdd : kVrfDelete;
        if (p.size() != 1 || !opts_ok(a, {"index", "name"}, err))
            return usage("vrf-add VRFID [index=G] [name=N]");
        if (!to_u32(p[0], &u1)) return bad("VRF id");
        // The index defaults to the VRF id: "vrf-add 5" sends 5 and 5, "vrf-add 5 index=9" sends 5
        // and 9.
        u2 = u1;
        if (!opt_num(a, "index", &u2)) return bad("index");
        *body = body_vrf(u1, u2, a.opt.count("name") ? a.opt.at("name") : std::string_view{});
    } else if (cmd == "router-id") {
        *type = kRouterId;
        if (p.size() != 1 || !opts_ok(a, {"value"}, err)) return usage("router-id ADDR [value=N]");
        if (!parse_ipv4(p[0], &addr)) return bad("address");
        if (!opt_num(a, "value", &b1)) return bad("value");
        *body = body_router_id(addr, b1);
    } else if (cmd == "server-status" || cmd == "hw-event" || cmd == "sysm-flag") {
        *type = cmd == "server-status" ? kServerStatus : cmd == "hw-event" ? kHwEvent : kSysmFlag;
        if (p.size() != 1 || !opts_ok(a, {}, err)) return usage("server-status N");
        if (!to_u8(p[0], &b1)) return bad("value");
        *body = std::string(1, char(b1));
    } else if (cmd == "dhcp-client") {
        *type = kDhcpClientCtrl;
        uint8_t b2 = 0;
        if (p.size() != 2 || !opts_ok(a, {}, err)) return usage("dhcp-client START STOP");
        if (!to_u8(p[0], &b1) || !to_u8(p[1], &b2)) return bad("value");
        *body = {char(b1), char(b2)};
    } else if (cmd == "bridge-add" || cmd == "bridge-delete") {
        *type = cmd == "bridge-add" ? kBridgeAdd : kBridgeDelete;
        if (p.size() != 1 || !opts_ok(a, {"type", "mac"}, err))
            return usage("bridge-add NAME [type=T] [mac=MAC]");
        // The default bridge type is 1, so the shared zero of b1 is replaced before type= is read.
        // Without mac= the value-initialised address is sent.
        b1 = 1;
        if (!opt_num(a, "type", &b1)) return bad("type");
        if (a.opt.count("mac") && !parse_mac(a.opt.at("mac"), &mac)) return bad("mac");
        *body = body_bridge(p[0], mac, b1);
    } else if (cmd == "bridge-add-port" || cmd == "bridge-delete-port") {
        *type = cmd == "bridge-add-port" ? kBridgeAddPort : kBridgeDeletePort;
        if (p.size() != 2 || !opts_ok(a, {"ifindex"}, err))
            return usage("bridge-add-port BRIDGE IFINDEXES [ifindex=N]");
        if (!parse_u32_list(p[1], &list)) return bad("ifindex list");
        // The single interface index defaults to the first of the list: ports 5,6 give 5, unless
        // ifindex= names another. An empty list gives 0 instead of reading past its end.
        u1 = list.empty() ? 0 : list[0];
        if (!opt_num(a, "ifindex", &u1)) return bad("ifindex");
        *body = body_bridge_port(p[0], u1, list);
    } else if (cmd == "agg-add" || cmd == "agg-delete") {
        *type = cmd == "agg-add" ? kAggMemberAdd : kAggMemberDelete;
        if (p.size() != 3 || !opts_ok(a, {}, err)) return usage("agg-add BRIDGE AGG MEMBERS");
        if (!to_u32(p[1], &u1)) return bad("aggregator");
        // The member list uses the body of the bridge port messages, with the aggregator in the
        // place of the single interface index. Here that index is a required argument and is not
        // taken from the list.
        if (!parse_u32_list(p[2], &list)) return bad("member list");
        *body = body_bridge_port(p[0], u1, list);
    } else if (cmd == "vlan-add" || cmd == "vlan-delete") {
        *type = cmd == "vlan-add" ? kVlanAdd : kVlanDelete;
        if (p.size() != 2 || !opts_ok(a, {"ifname", "flags"}, err))
            return usage("vlan-add BRIDGE VID [ifname=N|-] [flags=F]");
        // to_u16 lets through anything up to 65535, so the second test keeps the id within the 12
        // bits of a VLAN id.
        if (!to_u16(p[1], &h1) || h1 > 4095) return bad("VLAN id");
        // An add carries flags 1 and a delete 0 unless flags= says otherwise; the range commands
        // below do the same.
        uint16_t flags = *type == kVlanAdd ? 1 : 0;
        if (!opt_num(a, "flags", &flags)) return bad("flags");
        // The default name joins bridge and VLAN, so "vlan-add 1 10" gives "vlan1.10". ifname=-
        // sends an empty name, which is not the same as leaving the option out.
        std::string ifname = "vlan" + std::string(p[0]) + "." + std::to_string(h1);
        if (a.opt.count("ifname")) ifname = a.opt.at("ifname") == "-" ? "" : a.opt.at("ifname");
        *body = body_vlan(flags, h1, p[0], ifname);
    } else if (cmd == "vlan-add-port" || cmd == "vlan-delete-port") {
        *type = cmd == "vlan-add-port" ? kVlanAddPort : kVlanDeletePort;
        if (p.size() != 2 || !opts_ok(a, {}, err)) return usage("vlan-add-port IFINDEX VIDS");
        if (!to_u32(p[0], &u1)) return bad("ifindex");
        if (!parse_vlan_list(p[1], &vids)) return bad("VLAN list");
        *body = body_port_vlans(u1, vids);
    } else if (cmd == "vlan-port-type") {
        *type = kVlanPortType;
        uint8_t b2 = 0, b3 = 0;
        if (p.size() != 4 || !opts_ok(a, {}, err)) return usage("vlan-port-type IFINDEX A B C");
        if (!to_u32(p[0], &u1) || !to_u8(p[1], &b1) || !to_u8(p[2], &b2) || !to_u8(p[3], &b3))
            return bad("number");
        *body = body_vlan_port_type(u1, b1, b2, b3);
    } else if (cmd == "port-state") {
        *type = kBridgePortState;
        std::vector<std::pair<uint32_t, uint32_t>> states;
        if (p.size() != 3 || !opts_ok(a, {}, err)) return usage("port-state BRIDGE IFINDEX STATES");
        if (!to_u32(p[1], &u1)) return bad("ifindex");
        // The parsed states are pairs of numbers, and they go into one message for a single bridge
        // and interface.
        if (!parse_port_states(p[2], &states)) return bad("states");
        *body = body_port_state(p[0], u1, states);
    } else if (cmd == "vlan-bulk-add" || cmd == "vlan-bulk-delete") {
        *type = cmd == "vlan-bulk-add" ? kVlanBulkAdd : kVlanBulkDelete;
        if (p.size() != 2 || !opts_ok(a, {}, err)) return usage("vlan-bulk-add VID IFINDEXES");
        if (!to_u16(p[0], &h1)) return bad("VLAN");
        if (!parse_u32_list(p[1], &list)) return bad("ifindex list");
        *body = body_vlan_bulk(h1, list);
    } else if (cmd == "vlan-range-add" || cmd == "vlan-range-delete") {
        *type = cmd == "vlan-range-add" ? kVlanRangeAdd : kVlanRangeDelete;
        if (p.size() != 2 || !opts_ok(a, {"prefix", "flags"}, err))
            return usage("vlan-range-add BRIDGE VIDS [prefix=P] [flags=F]");
        if (!parse_vlan_list(p[1], &vids)) return bad("VLAN list");
        uint16_t flags = *type == kVlanRangeAdd ? 1 : 0;
        if (!opt_num(a, "flags", &flags)) return bad("flags");
        // Only the prefix of the interface names is sent, not a name for each VLAN as in vlan-add;
        // the ids themselves travel as a bitmap.
        std::string_view prefix = a.opt.count("prefix") ? a.opt.at("prefix") : "vlan";
        *body = body_vlan_range(flags, p[0], map_of(vids), prefix);
    } else if (cmd == "vlan-port-range-add" || cmd == "vlan-port-range-delete") {
        *type = cmd == "vlan-port-range-add" ? kVlanPortRangeAdd : kVlanPortRangeDelete;
        if (p.size() != 2 || !opts_ok(a, {}, err))
            return usage("vlan-port-range-add VIDS IFINDEXES");
        // The VLANs come first here, while vlan-range-add takes them second. They are folded into
        // a bitmap, so their order and repeats are lost; the interfaces stay a list.
        if (!parse_vlan_list(p[0], &vids)) return bad("VLAN list");
        if (!parse_u32_list(p[1], &list)) return bad("ifindex list");
        *body = body_vlan_port_range(map_of(vids), list);
    } else if (cmd == "macro-add" || cmd == "macro-delete") {
        *type = cmd == "macro-add" ? kRangeMacroAdd : kRangeMacroDelete;
        if (p.size() != 4 || !opts_ok(a, {}, err)) return usage("macro-add NAME PREFIX FIRST LAST");
        // FIRST and LAST are not compared with each other, so a reversed range goes into the
        // message as typed.
        if (!to_u32(p[2], &u1) || !to_u32(p[3], &u2)) return bad("number");
        *body = body_range_macro(p[0], p[1], u1, u2);
    } else if (cmd == "igmp-access") {
        *type = kIgmpAccess;
        if (p.size() != 4 || !opts_ok(a, {"verdict"}, err))
            return usage("igmp-access IFINDEX MAC GROUP VID [verdict=N]");
        if (!to_u32(p[0], &u1)) return bad("ifindex");
        if (!parse_mac(p[1], &mac)) return bad("mac");
        if (!parse_ipv4(p[2], &addr)) return bad("group");
        if (!to_u16(p[3], &h1)) return bad("VLAN id");
        // The presence of verdict= and not its value makes the message an answer: verdict=0 is an
        // answer with verdict 0, while no option gives a request whose verdict byte is 0.
        if (!opt_num(a, "verdict", &b1)) return bad("verdict");
        *body = body_igmp_access(a.opt.count("verdict") ? 1 : 0, u1, mac, addr, b1, h1);
    } else if (cmd == "agg-inherit" || cmd == "agg-check") {
        *type = cmd == "agg-inherit" ? kAggConfigInherit : kAggCompatCheck;
        if (p.size() != 2 || !opts_ok(a, {"value"}, err))
            return usage("agg-inherit IFA IFB [value=N]");
        if (!to_u32(p[0], &u1) || !to_u32(p[1], &u2)) return bad("ifindex");
        // The value byte follows the two interface indexes in the body and is sent as 0 when the
        // option is absent.
        if (!opt_num(a, "value", &b1)) return bad("value");
        *body = body_u32_pair(u1, u2) + char(b1);
    } else if (cmd == "mac-auth") {
        *type = kMacAuth;
        uint16_t h2 = 0;
        std::string five;
        if (p.size() != 2 || !opts_ok(a, {"h1", "h2", "bytes"}, err))
            return usage("mac-auth IFINDEX MAC [h1=] [h2=] [bytes=HEX]");
        if (!to_u32(p[0], &u1)) return bad("ifindex");
        if (!parse_mac(p[1], &mac)) return bad("mac");
        if (!opt_num(a, "h1", &h1) || !opt_num(a, "h2", &h2)) return bad("h1/h2");
        // bytes= must hold exactly 5 bytes. When it is absent the resize below supplies five
        // zeros, so the body has the same length either way: 4 + 6 + 2 + 2 + 5 = 19 bytes.
        if (a.opt.count("bytes") &&
            (!simcommon::hex_parse(a.opt.at("bytes"), &five) || five.size() != 5))
            return bad("bytes (5 of them)");
        five.resize(5, '\0');
        // The fields are appended in wire order, so *body has to be empty on entry; execute passes
        // a fresh string. All checks of this branch come before this point.
        put32(*body, u1);
        body->append(reinterpret_cast<const char *>(mac.data()), 6);
        put16(*body, h1);
        put16(*body, h2);
        *body += five;
    } else if (cmd == "dot1x-auth") {
        *type = kDot1xAuth;
        uint16_t h2 = 0;
        std::string attrs;
        if (p.size() != 1 || !opts_ok(a, {"h1", "h2", "w1", "w2", "tlv1", "tlv2", "tlv3"}, err))
            return usage("dot1x-auth MAC [h1=] [h2=] [w1=] [w2=] [tlv1=] [tlv2=] [tlv3=]");
        if (!parse_mac(p[0], &mac)) return bad("mac");
        if (!opt_num(a, "h1", &h1) || !opt_num(a, "h2", &h2) || !opt_num(a, "w1", &u1) ||
            !opt_num(a, "w2", &u2))
            return bad("number");
        // The fixed part is 2 + 2 + 4 + 4 + 6 = 18 bytes. The attributes follow in the order 1, 2,
        // 3, and one that was not given is left out entirely instead of being sent empty.
        put16(*body, h1);
        put16(*body, h2);
        put32(*body, u1);
        put32(*body, u2);
        body->append(reinterpret_cast<const char *>(mac.data()), 6);
        if (a.opt.count("tlv1")) put_tlv(*body, 1, a.opt.at("tlv1"));
        if (a.opt.count("tlv2")) {
            // When this fails, *body already holds the fixed part. That does no harm, because
            // execute looks at the body only when *err is empty.
            if (!simcommon::hex_parse(a.opt.at("tlv2"), &attrs)) return bad("tlv2");
            put_tlv(*body, 2, attrs);
        }
        if (a.opt.count("tlv3")) put_tlv(*body, 3, a.opt.at("tlv3"));
    } else {
        // Not a message command: nothing has been written to the outputs, and execute goes on to
        // its own commands.
        return false;
    }
    return true;
}

// Sends a message to the targets of the SEND options.
std::string deliver(sim_state &s, const command_args &a, uint16_t type, std::string_view body)
{
    // An id of 0 is what sim_send gets when id= is absent, so giving id=0 is the same as giving
    // none.
    uint32_t vr = 0, vrf = 0, id = 0, repeat = 1;
    if (!opt_num(a, "vr", &vr) || !opt_num(a, "vrf", &vrf) || !opt_num(a, "id", &id))
        return "bad vr/vrf/id";
    // A burst in one command (bounded: the connection's send buffer cuts a peer that reads
    // nothing at 64 MiB).
    if (!opt_num(a, "repeat", &repeat) || repeat == 0 || repeat > 100000) return "bad repeat";
    // The limit covers header and body together, so the header's share is taken off first. The
    // test comes before the targets are looked up, and a body that is too long reaches none of
    // them.
    if (body.size() > kMaxMsgLen - kHeaderLen) return "body too long";
    std::string err;
    std::vector<ifmd_conn *> targets =
        sim_targets(s, a.opt.count("to") ? a.opt.at("to") : "all", &err);
    if (targets.empty()) return err;
    // The flag lives in the shared state, so it must be cleared again before this function returns
    // or later single sends would still count as part of a burst. All the error returns lie above
    // this line.
    s.burst = repeat > 1;
    // Copies are interleaved: every target gets the first copy before any gets the second. The
    // flush comes once per target after the last copy.
    for (uint32_t i = 0; i < repeat; i++)
        for (ifmd_conn *c : targets) sim_send(s, *c, vr, vrf, type, body, id);
    s.burst = false;
    for (ifmd_conn *c : targets) sim_conn_flush(s, *c);
    return {};
}

std::string on_off(std::string_view word, bool *on)
{
    // The result is an error text, so empty means success and callers test .empty(). On any other
    // word *on is left unchanged.
    if (word != "on" && word != "off") return "on|off";
    *on = word == "on";
    return {};
}

std::string execute(sim_state &s, simcommon::ctl_conn &c, std::string_view cmd,
                    std::string_view rest, bool *known)
{
    // The split form serves nearly every command. topo is the exception and hands over the unsplit
    // rest, because its argument is a whole topology line.
    command_args a = split_args(rest);
    std::string err;
    int64_t v = 0;
    bool on = false;
    uint16_t type = 0;
    std::string body;

    // Message commands are tried first, so a name used both there and below would never reach the
    // chain below. The error is tested before delivery because a failed build also returns true.
    if (build_message(cmd, a, &type, &body, &err)) {
        if (!err.empty()) return err;
        return deliver(s, a, type, body);
    }
    if (cmd == "grant") {
        // The rule is assembled in a local and stored only after every option has parsed, so a bad
        // option leaves the rules in force untouched.
        grant_rule rule;
        if (a.pos.size() != 1 || !simcommon::options_ok(a, {"client", "version", "proto"}, &err))
            return err.empty() ? "usage: grant MASK|requested [client=N|auto] [version=V] "
                                 "[proto=P]"
                               : err;
        // With "requested" the new rule keeps its initial echo setting; a mask turns echo off and
        // fixes the granted services.
        if (a.pos[0] != "requested") {
            if (!parse_int(a.pos[0], 0, UINT32_MAX, &v)) return "bad mask";
            rule.echo = false;
            rule.services = uint32_t(v);
        }
        if (a.opt.count("client") && a.opt.at("client") != "auto") {
            if (!parse_int(a.opt.at("client"), 0, UINT32_MAX, &v)) return "bad client";
            rule.client = v;
        }
        if (!opt_num(a, "version", &rule.version)) return "bad version";
        if (a.opt.count("proto")) {
            if (!parse_int(a.opt.at("proto"), 0, UINT32_MAX, &v)) return "bad proto";
            // With proto= the rule is stored for that protocol alone, replacing an earlier one for
            // it; without it the general rule is replaced. v can be reused here because the mask
            // and client id have already been copied out.
            s.grants[uint32_t(v)] = rule;
        } else {
            s.grant = rule;
        }
    } else if (cmd == "hold") {
        // Only the three request types that can be held are accepted; any other number gets the
        // usage text instead of a hold that would never apply.
        if (a.pos.size() != 2 || !a.opt.empty() || !parse_int(a.pos[0], 0, 65535, &v) ||
            (v != kServiceRequest && v != kDeviceName && v != kDot1xMode) ||
            !on_off(a.pos[1], &on).empty())
            return "usage: hold 0|395|400 on|off";
        if (on) {
            s.hold.insert(uint16_t(v));
        } else {
            // The type leaves the hold set before its answers are released, so the hold is already
            // off while they go out.
            s.hold.erase(uint16_t(v));
            sim_release(s, uint16_t(v));
        }
    } else if (cmd == "device-name") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: device-name NAME|-";
        if (a.pos[0].size() > 63) return "name longer than 63";
        // "-" stands for an empty name, since an empty word could not be typed as an argument.
        s.device_name = a.pos[0] == "-" ? "" : std::string(a.pos[0]);
    } else if (cmd == "dot1x-status") {
        if (a.pos.size() != 1 || !a.opt.empty() || !parse_int(a.pos[0], 0, 255, &v))
            return "usage: dot1x-status N";
        s.dot1x_status = uint8_t(v);
    } else if (cmd == "topo") {
        return topo_add_line(s.topo, rest);
    } else if (cmd == "topo-load") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: topo-load FILE";
        return topo_load(s.topo, std::string(a.pos[0]));
    } else if (cmd == "topo-clear") {
        s.topo = topology{};
    } else if (cmd == "topo-auto") {
        if (a.pos.size() != 1 || !on_off(a.pos[0], &on).empty()) return "usage: topo-auto on|off";
        s.topo_auto = on;
    } else if (cmd == "topo-send") {
        if (!a.pos.empty() || !simcommon::options_ok(a, {"to"}, &err))
            return err.empty() ? "usage: topo-send [to=T]" : err;
        std::vector<ifmd_conn *> targets =
            sim_targets(s, a.opt.count("to") ? a.opt.at("to") : "all", &err);
        if (targets.empty()) return err;
        for (ifmd_conn *t : targets) sim_send_topology(s, *t);
    } else if (cmd == "send") {
        // An empty list of own options still admits the SEND options, which deliver reads. The
        // type may be any 16-bit number, and the body is not checked against it.
        if (a.pos.size() != 2 || !opts_ok(a, {}, &err) || !parse_int(a.pos[0], 0, 65535, &v) ||
            !simcommon::hex_parse(a.pos[1], &body))
            return err.empty() ? "usage: send TYPE HEX [to=T] [vr=V] [vrf=F] [id=N]" : err;
        return deliver(s, a, uint16_t(v), body);
    } else if (cmd == "raw") {
        if (a.pos.size() != 2 || !a.opt.empty() || !simcommon::hex_parse(a.pos[1], &body))
            return "usage: raw TARGET HEX";
        std::vector<ifmd_conn *> targets = sim_targets(s, a.pos[0], &err);
        if (targets.empty()) return err;
        // The bytes go out as given, without the header fields or the length limit that deliver
        // applies, so partial or malformed messages can be produced.
        for (ifmd_conn *t : targets) sim_send_raw(s, *t, body);
    } else if (cmd == "close") {
        if (a.pos.size() != 1 || !a.opt.empty()) return "usage: close TARGET";
        std::vector<ifmd_conn *> targets = sim_targets(s, a.pos[0], &err);
        if (targets.empty()) return err;
        for (ifmd_conn *t : targets) {
            // The drop line is recorded before the close, so it stands ahead of anything that
            // closing adds to the record.
            sim_record(s, "drop " + conn_prefix(*t));
            sim_conn_close(s, *t);
        }
    } else if (cmd == "restart") {
        // Only blanks may follow, so "restart 3" is refused instead of dropping every connection
        // when one was meant.
        if (!rest.empty() && rest.find_first_not_of(" \t") != rest.npos) return "usage: restart";
        for (auto &t : s.conns) {
            // Closed connections can still be in the list; skipping them avoids a second drop
            // line. The loop also depends on sim_conn_close not removing entries from s.conns.
            if (t->closed) continue;
            sim_record(s, "drop " + conn_prefix(*t));
            sim_conn_close(s, *t);
        }
        // Held answers belong to the connections just dropped, so they go too, and new client ids
        // start from 1 again. Grants, holds, topology and the server socket are left as they are.
        s.held.clear();
        s.next_client = 1;
        sim_record(s, "restart");
    } else if (cmd == "listen") {
        if (a.pos.size() != 1 || !on_off(a.pos[0], &on).empty()) return "usage: listen on|off";
        if (!sim_listen(s, on)) return "cannot listen";
    } else if (cmd == "conns") {
        for (const auto &d : s.conns) {
            if (d->closed) continue;
            char services[24];
            std::snprintf(services, sizeof services, "0x%08x", d->granted);
            // The listing goes to the control connection's output, as the return value is kept for
            // errors. A connection without a Service Request shows "proto=-", and one not served
            // shows "unserved" in place of client id and grant.
            c.out += "conn " + std::to_string(d->num) +
                     " proto=" + (d->requested ? std::to_string(d->proto) : "-") +
                     (d->served ? " client=" + std::to_string(d->client_id) + " granted=" + services
                                : std::string(" unserved")) +
                     "\n";
        }
    } else {
        *known = false;
    }
    // An unknown command also ends here with an empty text; only *known tells it from success. It
    // is only ever set to false here, so the caller has to start it as true.
    return {};
}

}  // namespace

void sim_control_init(sim_state &s)
{
    // The help text and execute are local to this file, so this call is what makes them reachable.
    // It must run before the control connections are served.
    simcommon::control_wire(s.ctl, s, kHelp, execute);
}

}  // namespace simifmd
