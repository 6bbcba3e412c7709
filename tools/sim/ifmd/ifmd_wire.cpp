// Byte-level helpers of the simulated interface daemon: header, TLVs and the bodies it sends.
#include "tools/sim/ifmd/ifmd_wire.h"

#include <cstring>

namespace simifmd {

// Builds outgoing messages as byte strings. Each body function appends its fixed fields in wire
// order and then any TLVs, so the order of the put calls is the layout itself and moving one
// changes the format. The helpers append to a string the caller owns, and nothing is kept between
// calls. A finished body goes through msg_encode, which puts the 16-byte header in front;
// header_decode alone works the other way, from received bytes to fields.
void put_u8(std::string &out, uint8_t v)
{
    out.push_back(char(v));
}

void put_name(std::string &out, std::string_view name, size_t width)
{
    // The cut never exceeds width, so the padding count below cannot wrap. A name of width bytes
    // or more fills the field and leaves no NUL at its end.
    std::string_view cut = name.substr(0, width);
    out.append(cut);
    out.append(width - cut.size(), '\0');
}

void put_tlv(std::string &out, uint8_t type, std::string_view value)
{
    put_u8(out, 0);
    put_u8(out, type);
    // A 5-byte value gives length 9. The value follows without padding, so the next TLV may start
    // at an odd offset. The u16 can describe values of at most 65531 bytes.
    put16(out, uint16_t(value.size() + 4));
    out.append(value);
}

// Reads 16 bytes from p without a length check, so the caller must already hold a whole header.
// The length field is returned as received, not validated.
msg_header header_decode(const uint8_t *p)
{
    auto be16 = [](const uint8_t *q) { return uint16_t(q[0] << 8 | q[1]); };
    auto be32 = [](const uint8_t *q) {
        // Widening each byte before the shift keeps a top byte of 0x80 or more out of the sign bit
        // of int.
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    };
    return {be32(p), be32(p + 4), be16(p + 8), be16(p + 10), be32(p + 12)};
}

std::string msg_encode(uint32_t vr, uint32_t vrf, uint16_t type, uint32_t id, std::string_view body)
{
    std::string out;
    put32(out, vr);
    put32(out, vrf);
    put16(out, type);
    // A 17-byte service body gives 33. The size is not checked here: the caller keeps the body
    // within 4080 bytes so that the total stays within kMaxMsgLen.
    put16(out, uint16_t(kHeaderLen + body.size()));
    put32(out, id);
    out.append(body);
    return out;
}

std::string body_service(uint16_t version, uint32_t proto, uint32_t client, uint32_t services,
                         uint8_t restart)
{
    std::string b;
    put16(b, version);
    // These two zero bytes bring the body to 2 + 2 + 4 + 4 + 4 + 1 = 17 bytes, which is
    // kServiceFixedLen.
    put16(b, 0);
    put32(b, proto);
    put32(b, client);
    put32(b, services);
    put_u8(b, restart);
    return b;
}

std::string body_vr(uint32_t vr, std::string_view name)
{
    std::string b;
    put32(b, vr);
    if (!name.empty()) {
        b.append(name);
        b.push_back('\0');
    }
    return b;
}

std::string body_link(const link_fields &f)
{
    // v is scratch space shared by the longer TLVs, so every use after the first must clear it or
    // earlier bytes would leak into the next value. u32_tlv has its own buffer and leaves v alone.
    std::string b, v;
    put32(b, f.ifindex);
    auto u32_tlv = [&b](uint8_t type, uint32_t value) {
        std::string t;
        put32(t, value);
        put_tlv(b, type, t);
    };
    // name2 travels only together with name; set alone, it is dropped. The TLV is 4 + 64 = 68
    // bytes.
    if (f.name) {
        put_name(v, *f.name, 32);
        put_name(v, f.name2, 32);
        put_tlv(b, 0, v);
    }
    // The tests are for presence, not value: flags set to 0 are still sent, while an unset field
    // leaves no TLV.
    if (f.flags) u32_tlv(1, *f.flags);
    if (f.metric) u32_tlv(2, *f.metric);
    if (f.mtu) u32_tlv(3, *f.mtu);
    if (f.bandwidth) {
        uint32_t bits;
        float bw = *f.bandwidth;
        // Copies the bit pattern instead of converting the number: 1.0 becomes 0x3F800000, not 1.
        std::memcpy(&bits, &bw, 4);
        v.clear();
        put32(v, bits);
        put_u8(v, f.bandwidth_byte);
        put_tlv(b, 4, v);
    }
    if (f.hw_addr) {
        v.clear();
        put16(v, f.hw_type);
        // The address carries its own length inside the value, so a 6-byte MAC makes a 12-byte
        // value and a 16-byte TLV.
        put32(v, uint32_t(f.hw_addr->size()));
        v += *f.hw_addr;
        put_tlv(b, 8, v);
    }
    if (f.lacp) {
        v.clear();
        // The two flags are narrowed to 16 bits and the key keeps 32, which makes an 8-byte value.
        put16(v, uint16_t((*f.lacp)[0]));
        put16(v, uint16_t((*f.lacp)[1]));
        put32(v, (*f.lacp)[2]);
        put_tlv(b, 16, v);
    }
    if (f.status) u32_tlv(20, *f.status);
    if (f.desc) {
        v.clear();
        put_name(v, *f.desc, 80);
        put_tlv(b, 23, v);
    }
    if (f.layer) put_tlv(b, 28, std::string(1, char(*f.layer)));
    return b;
}

std::string body_u32_pair(uint32_t a, uint32_t b)
{
    std::string out;
    put32(out, a);
    put32(out, b);
    return out;
}

std::string body_vrf(uint32_t vrf, uint32_t index, std::string_view name)
{
    std::string b = body_u32_pair(vrf, index);
    // The name goes in without a NUL, its end given by the TLV length: "red" gives 7. Unnamed, the
    // body is just 8 bytes.
    if (!name.empty()) put_tlv(b, 0, name);
    return b;
}

std::string body_address(uint32_t ifindex, uint8_t flags, uint8_t plen, uint16_t afi,
                         std::string_view addr, std::string_view dst)
{
    std::string b;
    put32(b, ifindex);
    put_u8(b, flags);
    put_u8(b, plen);
    put16(b, afi);
    // Neither address has a length field, so both must have the size that afi implies. With IPv4
    // the body is 8 + 4 + 4 = 16 bytes.
    b.append(addr);
    b.append(dst);
    return b;
}

std::string body_router_id(std::string_view addr4, uint8_t value)
{
    std::string b(addr4);
    put_u8(b, value);
    return b;
}

std::string body_bridge(std::string_view name, const mac_addr &mac, uint8_t type)
{
    std::string b;
    put_name(b, name, 17);
    b.append(reinterpret_cast<const char *>(mac.data()), 6);
    put_u8(b, type);
    // Fills the body up to the last u32: 17 + 6 + 1 + 3 + 4 = 31 bytes.
    b.append(3, '\0');
    put32(b, 0);
    return b;
}

namespace {

std::string u32_list(const std::vector<uint32_t> &list)
{
    std::string v;
    for (uint32_t x : list) put32(v, x);
    return v;
}

std::string map_bytes(const vlan_map &map)
{
    std::string v;
    // 128 words make 512 bytes. VLAN 100 is bit 4 of word 3, since 32 * 3 + 4 = 100.
    for (uint32_t w : map) put32(v, w);
    return v;
}

}  // namespace

std::string body_bridge_port(std::string_view bridge, uint32_t ifindex,
                             const std::vector<uint32_t> &ports)
{
    std::string b;
    put_name(b, bridge, 17);
    put_u8(b, 0);
    put32(b, ifindex);
    // With no ports the TLV is still written, as a bare 4-byte header.
    put_tlv(b, 0, u32_list(ports));
    return b;
}

std::string body_vlan(uint16_t flags, uint16_t vid, std::string_view bridge,
                      std::string_view ifname)
{
    std::string b;
    put16(b, flags);
    put16(b, vid);
    put_name(b, bridge, 33);
    if (!ifname.empty()) put_tlv(b, 0, ifname);
    return b;
}

std::string body_port_vlans(uint32_t ifindex, const std::vector<uint16_t> &vlans)
{
    std::string b, v;
    put32(b, ifindex);
    for (uint16_t x : vlans) put16(v, x);
    put_tlv(b, 0, v);
    return b;
}

std::string body_vlan_port_type(uint32_t ifindex, uint8_t a, uint8_t b, uint8_t c)
{
    std::string out;
    put32(out, ifindex);
    put_u8(out, a);
    put_u8(out, b);
    put_u8(out, c);
    return out;
}

std::string body_port_state(std::string_view bridge, uint32_t ifindex,
                            const std::vector<std::pair<uint32_t, uint32_t>> &states)
{
    std::string b, inst, st;
    put_name(b, bridge, 18);
    put32(b, ifindex);
    // Splits the pairs into two parallel lists matched by position: (0,3),(1,2) becomes instances
    // 0,1 and states 3,2. Both must grow together.
    for (const auto &[i, s] : states) {
        put32(inst, i);
        put32(st, s);
    }
    put_tlv(b, 0, inst);
    put_tlv(b, 1, st);
    return b;
}

std::string body_vlan_bulk(uint16_t vlan, const std::vector<uint32_t> &ports)
{
    std::string b;
    put16(b, vlan);
    put_tlv(b, 0, u32_list(ports));
    return b;
}

std::string body_vlan_range(uint16_t flags, std::string_view bridge, const vlan_map &map,
                            std::string_view prefix)
{
    std::string b;
    put16(b, flags);
    // Here the bridge name is a TLV of its own length, not a padded field as in body_vlan.
    put_tlv(b, 0, bridge);
    put_tlv(b, 1, map_bytes(map));
    if (!prefix.empty()) put_tlv(b, 2, prefix);
    return b;
}

std::string body_vlan_port_range(const vlan_map &map, const std::vector<uint32_t> &ports)
{
    std::string b;
    put_tlv(b, 0, map_bytes(map));
    put_tlv(b, 1, u32_list(ports));
    return b;
}

std::string body_range_macro(std::string_view name, std::string_view prefix, uint32_t first,
                             uint32_t last)
{
    std::string b(4, '\0');
    put_name(b, name, 32);
    put_name(b, prefix, 32);
    put32(b, first);
    put32(b, last);
    return b;
}

std::string body_igmp_access(uint32_t op, uint32_t ifindex, const mac_addr &mac,
                             std::string_view group4, uint8_t result, uint16_t vlan)
{
    std::string b;
    put32(b, op);
    put32(b, ifindex);
    b.append(reinterpret_cast<const char *>(mac.data()), 6);
    b.append(group4);
    // The result byte exists only for operation 1 and shifts the VLAN from offset 18 to 19; for
    // other operations the argument is ignored.
    if (op == 1) put_u8(b, result);
    put16(b, vlan);
    return b;
}

}  // namespace simifmd
