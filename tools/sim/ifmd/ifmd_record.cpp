// The record's view of interface-daemon messages: a bounded reader that turns any body into
// " key=value" text, and the display texts it uses.
#include <arpa/inet.h>

#include <cstdio>

#include "tools/sim/ifmd/ifmd_wire.h"

namespace simifmd {

// Reads exactly six bytes at mac, so the caller must have that many there; reader::raw(6) provides
// them even after a failed read. The text is 17 characters plus the NUL, which fits the buffer.
std::string mac_text(const uint8_t *mac)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

// Prints the four bytes in memory order, so p must point at an address in network byte order. The
// longest result is 15 characters plus the NUL.
std::string ipv4_text(const uint8_t *p)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf;
}

// Folds runs of consecutive ids while keeping the input order: {1,2,3,7} becomes "1-3,7" and
// {3,2,1} stays "3,2,1". Nothing is sorted or deduplicated, so {5,5} gives "5,5", and an empty
// list gives an empty string.
std::string vlan_list_text(const std::vector<uint16_t> &vids)
{
    std::string out;
    for (size_t i = 0; i < vids.size();) {
        // j walks to the last id of the run that starts at i. The +1 is done in int, so 65535
        // followed by 0 is not taken for a run.
        size_t j = i;
        while (j + 1 < vids.size() && vids[j + 1] == vids[j] + 1) j++;
        if (!out.empty()) out.push_back(',');
        out += std::to_string(vids[i]);
        if (j > i) out += "-" + std::to_string(vids[j]);
        i = j + 1;
    }
    return out;
}

namespace {

// Reads big-endian fields from a body without ever passing its end: a read beyond it fails the
// reader and yields zeros. Operands of + are evaluated in no fixed order, so each statement
// below reads at most one field.
class reader {
public:
    // The bytes are borrowed, not copied: the body must outlive the reader and the views and
    // pointers it hands out. A null pointer with length 0 makes an empty reader.
    reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}

    bool ok() const { return ok_; }
    // Cannot wrap, because off_ moves only after a check against this value and so stays at or
    // below n_.
    size_t left() const { return n_ - off_; }
    // Every read goes through here. On failure *out still points at readable zeros, so the typed
    // readers dereference it without a check, and off_ does not move. Failure is sticky: later
    // reads also fail, which lets callers read a whole layout and test ok() once at the end.
    bool take(size_t k, const uint8_t **out)
    {
        // The size of this block also caps a single read: a longer request fails even when the
        // body holds that many bytes, since zeros could not stand in for it.
        static const uint8_t zeros[4096] = {};
        // Comparing k with left() rather than adding it to off_ keeps a huge k from overflowing
        // the sum.
        if (!ok_ || k > left() || k > sizeof zeros) {
            ok_ = false;
            *out = zeros;
            return false;
        }
        *out = p_ + off_;
        off_ += k;
        return true;
    }
    uint8_t u8()
    {
        const uint8_t *q;
        take(1, &q);
        return q[0];
    }
    uint16_t be16()
    {
        const uint8_t *q;
        take(2, &q);
        return uint16_t(q[0] << 8 | q[1]);
    }
    uint32_t be32()
    {
        const uint8_t *q;
        take(4, &q);
        // Each byte is widened before the shift; a plain uint8_t promotes to signed int, where
        // shifting a value of 0x80 or more by 24 would reach the sign bit.
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    }
    // k bytes in place; zeros when they are not there (k at most 4,096).
    const uint8_t *raw(size_t k)
    {
        const uint8_t *q;
        take(k, &q);
        return q;
    }
    std::string_view bytes(size_t k)
    {
        const uint8_t *q;
        take(k, &q);
        // The view is empty after a failed read, so a missing name prints as nothing rather than
        // as a run of zeros.
        return {reinterpret_cast<const char *>(q), ok_ ? k : 0};
    }
    // The next TLV: false at the end of the body; a TLV that does not fit fails the reader.
    bool tlv(uint16_t *type, reader *value)
    {
        // False means either a clean end or an earlier failure; ok() tells the two apart.
        if (!ok_ || left() == 0) return false;
        // Declarators are evaluated left to right, so the type is read before the length, unlike
        // two reads joined by +.
        uint16_t t = be16(), len = be16();
        // The length counts the four header bytes: 8 means a 4-byte value and 4 an empty one.
        // Testing len < 4 first keeps the subtraction from going negative. One to three stray
        // bytes at the end fail in be16 and land here too.
        if (!ok_ || len < 4 || size_t(len - 4) > left()) {
            ok_ = false;
            return false;
        }
        *type = t;
        *value = reader(p_ + off_, len - 4u);
        // The outer reader skips the whole value however much of it the caller reads. The value
        // has its own reader with its own ok_, so running short inside a value gives zeros there
        // and does not fail the body.
        off_ += len - 4u;
        return true;
    }

private:
    const uint8_t *p_;
    size_t n_;
    // Offset of the next unread byte, at most n_.
    size_t off_ = 0;
    bool ok_ = true;
};

// A NUL-padded name field, up to its first NUL, with anything that would break the record's
// one-line, space-separated form escaped as \xHH.
std::string name_text(std::string_view s)
{
    std::string out;
    for (char ch : s) {
        // Goes through uint8_t because char may be signed; a byte such as 0x80 would otherwise
        // reach %02x sign-extended and print as ffffff80.
        auto c = uint8_t(ch);
        if (c == 0) break;
        // Space is outside the range, so "a b" becomes "a\x20b". The backslash is escaped as well,
        // so that a literal one can't be mistaken for the start of an escape.
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out.push_back(char(c));
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// Needs 16 readable bytes at p; if inet_ntop fails the text is "?".
std::string ipv6_text(const uint8_t *p)
{
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, p, buf, sizeof buf) ? buf : "?";
}

std::string num(uint32_t v)
{
    return std::to_string(v);
}

std::string hex32(uint32_t v)
{
    char buf[12];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Takes the reader by value, so the caller's position is untouched. One to three bytes left after
// the last full word are ignored.
std::string u32_list_text(reader v)
{
    std::string out;
    while (v.ok() && v.left() >= 4) {
        if (!out.empty()) out.push_back(',');
        out += num(v.be32());
    }
    return out;
}

// Expands a bitmap of big-endian words into VLAN ids: bit j of word i, counted from the least
// significant, is id 32 * i + j. A second word of 0x00000005 gives 32 and 34.
std::string map_text(reader v)
{
    std::vector<uint16_t> vids;
    // 128 words cover ids 0 to 4095; a shorter map just ends early and further words are ignored.
    // Ids come out ascending, which lets vlan_list_text fold them into ranges.
    for (unsigned i = 0; i < 128 && v.left() >= 4; i++) {
        uint32_t w = v.be32();
        for (unsigned j = 0; j < 32; j++)
            if (w >> j & 1) vids.push_back(uint16_t(32 * i + j));
    }
    return vlan_list_text(vids);
}

std::string service_fields(reader &r)
{
    std::string out = " ver=" + num(r.be16());
    // Skips two bytes that are not shown, so that the next field is read from its place.
    r.be16();
    out += " proto=" + num(r.be32());
    out += " client=" + num(r.be32());
    out += " services=" + hex32(r.be32());
    out += " restart=" + num(r.u8());
    uint16_t t;
    // An empty placeholder; each successful tlv() call replaces it with a fresh reader over the
    // new value.
    reader v(nullptr, 0);
    while (r.tlv(&t, &v)) {
        if (t == 0) {
            out += " restart-list=";
            // Entries are four bytes, printed as afi/safi/value: 00 01 02 01 gives "1/2/1". A
            // partial entry at the end is dropped.
            for (bool first = true; v.left() >= 4; first = false) {
                uint16_t afi = v.be16();
                uint8_t safi = v.u8(), val = v.u8();
                out += (first ? "" : ",") + num(afi) + "/" + num(safi) + "/" + num(val);
            }
        } else if (t == 1) {
            out += " tlv1=" + num(v.be32());
        } else {
            // Other types show only their number and value length, so they stay visible without
            // being interpreted.
            out += " tlv" + num(t) + "-len=" + num(uint32_t(v.left()));
        }
    }
    return out;
}

// Fields appear in the order their TLVs arrive, and types without a case are skipped silently.
std::string link_fields_text(reader &r)
{
    std::string out = " ifindex=" + num(r.be32());
    uint16_t t;
    reader v(nullptr, 0);
    while (r.tlv(&t, &v)) {
        switch (t) {
            case 0:
                // Takes exactly 32 bytes: a shorter value gives an empty name, and bytes past 32
                // are not looked at.
                out += " name=" + name_text(v.bytes(32));
                break;
            case 1:
                out += " flags=" + hex32(v.be32());
                break;
            case 2:
                out += " metric=" + num(v.be32());
                break;
            case 3:
                out += " mtu=" + num(v.be32());
                break;
            case 8: {
                // The value holds two skipped bytes, a 4-byte length, then the address. Only a
                // length of 6 is printed as a MAC; a value too short to hold the length reads as 0
                // and prints nothing.
                v.be16();
                uint32_t n = v.be32();
                if (n == 6) out += " mac=" + mac_text(v.raw(6));
                break;
            }
            case 20:
                out += " status=" + hex32(v.be32());
                break;
            case 28:
                // Any nonzero byte is l2; an empty value reads as zero and so shows l3.
                out += std::string(" layer=") + (v.u8() ? "l2" : "l3");
                break;
            default:
                break;
        }
    }
    return out;
}

// The fields of one body; the reader ends failed when the body is short or a TLV is bad.
std::string fields(uint16_t type, reader &r)
{
    switch (type) {
        case kServiceRequest:
        case kServiceReply:
            return service_fields(r);
        case kVrAdd:
        case kVrDelete: {
            std::string out = " vr=" + num(r.be32());
            // The name takes the rest of the body, so these messages have no leftover bytes, and a
            // body that ends after the id is accepted without a name.
            if (r.left() > 0) out += " name=" + name_text(r.bytes(r.left()));
            return out;
        }
        case kLinkAdd:
        case kLinkDelete:
        case kLinkUpdate:
        case kLinkUp:
        case kLinkDown:
        case kInterfaceDelDone:
        case 327:
        case 338:
            return link_fields_text(r);
        case kVrBind:
        case kVrUnbind:
        case kVrIfDelete: {
            std::string out = " vr=" + num(r.be32());
            return out + " ifindex=" + num(r.be32());
        }
        case kVrfBind:
        case kVrfUnbind: {
            std::string out = " vrf=" + num(r.be32());
            return out + " ifindex=" + num(r.be32());
        }
        case kAddrAdd:
        case kAddrDelete: {
            std::string out = " ifindex=" + num(r.be32());
            out += " flags=" + num(r.u8());
            // The prefix length precedes the address in the body but follows it in the text, so it
            // is kept until then.
            uint8_t plen = r.u8();
            uint16_t afi = r.be16();
            out += " afi=" + num(afi);
            // For any other afi no address is read, and the remaining bytes show up as extra in
            // body_fields.
            if (afi == 1) {
                out += " addr=" + ipv4_text(r.raw(4));
                out += "/" + num(plen);
                out += " dst=" + ipv4_text(r.raw(4));
            } else if (afi == 2) {
                out += " addr=" + ipv6_text(r.raw(16)) + "/" + num(plen);
                out += " dst=" + ipv6_text(r.raw(16));
            }
            return out;
        }
        case kVrfAdd:
        case kVrfDelete: {
            std::string out = " vrf=" + num(r.be32());
            out += " index=" + num(r.be32());
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v))
                if (t == 0) out += " name=" + name_text(v.bytes(v.left()));
            return out;
        }
        case kRouterId: {
            std::string out = " id=" + ipv4_text(r.raw(4));
            return out + " value=" + num(r.u8());
        }
        case kServerStatus:
            return " status=" + num(r.u8());
        case kBridgeAdd:
        case kBridgeDelete: {
            std::string out = " bridge=" + name_text(r.bytes(17));
            out += " mac=" + mac_text(r.raw(6));
            out += " type=" + num(r.u8());
            // These seven bytes are consumed but not shown; without this they would be reported as
            // extra. A body that lacks them is malformed.
            r.bytes(7);
            return out;
        }
        case kBridgeAddPort:
        case kBridgeDeletePort:
        case kAggMemberAdd:
        case kAggMemberDelete: {
            std::string out = " bridge=" + name_text(r.bytes(17));
            // Steps over the byte between the 17-byte name and the ifindex, which starts at offset
            // 18.
            r.u8();
            out += " ifindex=" + num(r.be32());
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v))
                if (t == 0 || t == 1) out += (t ? " ports2=" : " ports=") + u32_list_text(v);
            return out;
        }
        case kVlanAdd:
        case kVlanDelete: {
            std::string out = " flags=" + num(r.be16());
            out += " vid=" + num(r.be16());
            out += " bridge=" + name_text(r.bytes(33));
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v))
                if (t == 0) out += " ifname=" + name_text(v.bytes(v.left()));
            return out;
        }
        case kVlanAddPort:
        case kVlanDeletePort: {
            std::string out = " ifindex=" + num(r.be32());
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v)) {
                if (t != 0) continue;
                // Each entry is 16 bits, of which the low 14 are kept: 0xc00a gives 10. Ids stay
                // in the order sent, so only neighbours that ascend by one fold into a range.
                std::vector<uint16_t> vids;
                while (v.left() >= 2) vids.push_back(v.be16() & 0x3fff);
                out += " vlans=" + vlan_list_text(vids);
            }
            return out;
        }
        case kVlanPortType: {
            std::string out = " ifindex=" + num(r.be32());
            out += " values=" + num(r.u8());
            out += "," + num(r.u8());
            return out + "," + num(r.u8());
        }
        case kBridgePortState: {
            std::string out = " bridge=" + name_text(r.bytes(18));
            out += " ifindex=" + num(r.be32());
            // Collected first so that both keys are printed, in this order, whichever way round
            // the TLVs come or if one is absent. A repeated TLV replaces the earlier list.
            std::string inst, state;
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v)) {
                if (t == 0) inst = u32_list_text(v);
                if (t == 1) state = u32_list_text(v);
            }
            return out + " instances=" + inst + " states=" + state;
        }
        case kVlanBulkAdd:
        case kVlanBulkDelete: {
            std::string out = " vid=" + num(r.be16() & 0x3fff);
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v))
                if (t == 0) out += " ports=" + u32_list_text(v);
            return out;
        }
        case kVlanRangeAdd:
        case kVlanRangeDelete: {
            std::string out = " flags=" + num(r.be16());
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v)) {
                if (t == 0) out += " bridge=" + name_text(v.bytes(v.left()));
                if (t == 1) out += " vlans=" + map_text(v);
                if (t == 2) out += " prefix=" + name_text(v.bytes(v.left()));
            }
            return out;
        }
        case kVlanPortRangeAdd:
        case kVlanPortRangeDelete: {
            // Can stay empty when neither TLV is present. The loop either uses up the body or
            // fails the reader, so no bytes are left over.
            std::string out;
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v)) {
                if (t == 0) out += " vlans=" + map_text(v);
                if (t == 1) out += " ports=" + u32_list_text(v);
            }
            return out;
        }
        case kHostName:
        case 138:
        case 339: {
            std::string out = " record=" + num(r.be16());
            // Skipped but required: the layout is 2 + 18 + 255 + 1 = 276 bytes, and a shorter body
            // is malformed.
            r.bytes(18);
            out += " name=" + name_text(r.bytes(255));
            r.u8();
            return out;
        }
        case kRangeMacroAdd:
        case kRangeMacroDelete: {
            r.bytes(4);
            std::string out = " macro=" + name_text(r.bytes(32));
            out += " prefix=" + name_text(r.bytes(32));
            out += " first=" + num(r.be32());
            return out + " last=" + num(r.be32());
        }
        case 384:  // DHCP relay interface state: ifindex, state, 1
        {
            std::string out = " ifindex=" + num(r.be32());
            out += " state=" + num(r.u8());
            return out + " one=" + num(r.u8());
        }
        case 385:  // DHCP and relay switches: one byte
        case 388:
        case 389:
        case 390:
        case 391:
        case 405:
        case kHwEvent:
        case kSysmFlag:
            return " value=" + num(r.u8());
        case 386:  // relay share-VLAN port role
        {
            std::string out = " ifindex=" + num(r.be32());
            return out + " role=" + num(r.u8());
        }
        case 387: {  // relay interface address
            std::string out = " ifindex=" + num(r.be32());
            out += " add=" + num(r.u8());
            return out + " addr=" + ipv4_text(r.raw(4));
        }
        case kIgmpAccess: {
            // Kept in a local because it is both printed and used below to decide the layout.
            uint32_t op = r.be32();
            std::string out = " op=" + num(op) + " ifindex=" + num(r.be32());
            out += " mac=" + mac_text(r.raw(6));
            out += " group=" + ipv4_text(r.raw(4));
            // The verdict byte is in the body only for op 1, making it 21 bytes instead of 20;
            // reading it for other ops would shift the vlan by one.
            if (op == 1) out += " verdict=" + num(r.u8());
            return out + " vlan=" + num(r.be16());
        }
        case kAggConfigInherit:
        case kAggCompatCheck: {
            std::string out = " a=" + num(r.be32());
            out += " b=" + num(r.be32());
            return out + " value=" + num(r.u8());
        }
        case kDeviceName:
            // An empty body is valid here and gives no text at all, not an empty name.
            return r.left() ? " name=" + name_text(r.bytes(r.left())) : std::string();
        case kDhcpClientCtrl: {
            std::string out = " start=" + num(r.u8());
            return out + " stop=" + num(r.u8());
        }
        case kMacAuth: {
            std::string out = " ifindex=" + num(r.be32());
            out += " mac=" + mac_text(r.raw(6));
            out += " h1=" + num(r.be16());
            out += " h2=" + num(r.be16());
            out += " result=" + num(r.u8());
            r.bytes(4);
            return out;
        }
        case kDot1xMode: {
            std::string out = " on=" + num(r.u8());
            return out + " status=" + num(r.u8());
        }
        case kDot1xAuth: {
            std::string out = " h1=" + num(r.be16());
            out += " h2=" + num(r.be16());
            out += " w1=" + num(r.be32());
            uint32_t w2 = r.be32();
            // Shows the whole word and its low byte separately: 0x00000103 prints as w2=259
            // result=3.
            out += " w2=" + num(w2) + " result=" + num(w2 & 0xff);
            out += " mac=" + mac_text(r.raw(6));
            uint16_t t;
            reader v(nullptr, 0);
            while (r.tlv(&t, &v)) {
                if (t == 1 || t == 3) out += " tlv" + num(t) + "=" + name_text(v.bytes(v.left()));
                if (t == 2) out += " tlv2-len=" + num(uint32_t(v.left()));
            }
            return out;
        }
        case 402: {  // DHCP client state: u8, u8, 16 bytes
            std::string out = " a=" + num(r.u8());
            out += " b=" + num(r.u8());
            r.bytes(16);
            return out;
        }
        case 403: {  // copy status: u8, u32, 4 bytes
            std::string out = " status=" + num(r.u8());
            out += " value=" + num(r.be32());
            r.bytes(4);
            return out;
        }
        // An unknown type reads nothing and returns empty text, which body_fields passes on
        // without an extra count.
        default:
            return {};
    }
}

}  // namespace

// Returns text that is empty or starts with a space, ready to append to a record line. The body is
// only read during the call.
std::string body_fields(uint16_t type, const uint8_t *body, size_t len)
{
    reader r(body, len);
    std::string out = fields(type, r);
    if (!r.ok()) return " malformed";
    // Bytes after a fixed layout: the daemons never send them, so show them.
    if (!out.empty() && r.left() > 0) out += " extra=" + num(uint32_t(r.left()));
    return out;
}

}  // namespace simifmd
