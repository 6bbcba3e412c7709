// Byte-level helpers of the simulated data-plane process: header and acknowledgement layout,
// snooping metadata, hex text, and the decoded view of the requests the daemons send.
#include "tools/sim/dpl/dpl_wire.h"

#include <cstdio>
#include <cstring>

namespace simdpl {

msg_header header_decode(const uint8_t *p)
{
    return {get32(p), get16(p + 4), get16(p + 6), get32(p + 8), get32(p + 12)};
}

void msg_append(std::string &out, uint16_t type, uint16_t flags, uint32_t seq,
                std::string_view body)
{
    size_t start = out.size();
    put32(out, uint32_t(kHeaderLen + body.size()));
    put16(out, type);
    put16(out, flags);
    put32(out, seq);
    put32(out, 0);
    out.append(body);
    out.resize(start + pad4(kHeaderLen + body.size()), '\0');
}

void ack_append(std::string &out, uint16_t flags, uint32_t seq, int32_t error,
                const uint8_t *req_header, size_t length)
{
    std::string body;
    put32(body, uint32_t(error));
    body.append(reinterpret_cast<const char *>(req_header), kHeaderLen);
    if (length < kHeaderLen) length = kHeaderLen;
    if (length > kAckLen) length = kAckLen;
    body.resize(length - kHeaderLen);
    msg_append(out, kTypeAck, flags, seq, body);
}

void snoop_meta_encode(const snoop_meta &meta, uint8_t out[kSnoopMetaLen])
{
    std::memcpy(out, meta.dmac, 6);
    std::memcpy(out + 6, meta.smac, 6);
    std::memcpy(out + 12, &meta.ifindex, 4);
    std::memcpy(out + 16, &meta.vlan, 2);
    std::memcpy(out + 18, &meta.reserved, 2);
    std::memcpy(out + 20, &meta.length, 4);
}

snoop_meta snoop_meta_decode(const uint8_t *p)
{
    snoop_meta meta;
    std::memcpy(meta.dmac, p, 6);
    std::memcpy(meta.smac, p + 6, 6);
    std::memcpy(&meta.ifindex, p + 12, 4);
    std::memcpy(&meta.vlan, p + 16, 2);
    std::memcpy(&meta.reserved, p + 18, 2);
    std::memcpy(&meta.length, p + 20, 4);
    return meta;
}

namespace {

// A NUL-padded name field, up to its first NUL, with anything that would break the record's
// one-line, space-separated form escaped as \xHH.
std::string name_text(const uint8_t *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && p[i] != 0; i++) {
        if (p[i] > 0x20 && p[i] < 0x7f && p[i] != '\\') {
            out.push_back(char(p[i]));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", p[i]);
            out += esc;
        }
    }
    return out;
}

std::string ipv4_text(const uint8_t *p)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf;
}

std::string num(uint32_t v)
{
    return std::to_string(v);
}

}  // namespace

std::string mac_text(const uint8_t mac[6])
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

std::string body_fields(uint16_t type, const uint8_t *b, size_t len)
{
    switch (type) {
        case 212:  // bridge add / delete: bridge name, 17 bytes
        case 213:
            if (len != 17) return " malformed";
            return " bridge=" + name_text(b, 17);
        case 214:  // group entry add / delete: name 17, source, group, mode, VLAN, count, ifindexes
        case 215: {
            if (len < 33) return " malformed";
            uint32_t count = get32(b + 29);
            if (count > (len - 33) / 4 || len != 33 + 4 * size_t{count}) return " malformed";
            std::string out = " bridge=" + name_text(b, 17) + " src=" + ipv4_text(b + 17) +
                              " grp=" + ipv4_text(b + 21) + " mode=" + num(get16(b + 25)) +
                              " vlan=" + num(get16(b + 27)) + " ports=";
            for (uint32_t i = 0; i < count; i++) {
                if (i) out.push_back(',');
                out += num(get32(b + 33 + 4 * i));
            }
            return out;
        }
        case 216:  // snooping on / off: bridge name 20 bytes, VLAN-interface ifindex
        case 217:
            if (len != 24) return " malformed";
            return " bridge=" + name_text(b, 20) + " ifindex=" + num(get32(b + 20));
        case 220:  // multicast-router port: ifindex, VLAN id, state, zero byte
            if (len != 8) return " malformed";
            return " ifindex=" + num(get32(b)) + " vlan=" + num(get16(b + 4)) +
                   " state=" + num(b[6]);
        case 221:  // class of service of snooping frames
            if (len != 1) return " malformed";
            return " cos=" + num(b[0]);
        case 484:  // syslog host: address, port, add, zero byte, 8 zero bytes
            if (len != 16) return " malformed";
            return " addr=" + ipv4_text(b) + " port=" + num(get16(b + 4)) + " add=" + num(b[6]);
        case 620:  // interface information: name 40 bytes, 4 zero bytes
            if (len != 44) return " malformed";
            return " name=" + name_text(b, 40);
        default:
            return "";
    }
}

}  // namespace simdpl
