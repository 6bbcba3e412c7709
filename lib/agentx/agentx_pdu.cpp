// AgentX PDU records, the encoder and sender, and the decoder of one framed packet. Integers
// travel in the byte order h.flags bit 0x10 selects (set: big-endian); the decoder never reads
// past the packet it was given.
#include "lib/agentx/agentx_pdu.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "lib/agentx/agentx_session.h"
#include "lib/base/memory.h"
#include "lib/base/pal_time.h"
#include "lib/log/log.h"
#include "lib/log/log_limit.h"

namespace {

// Tag passed to the mfh allocator with the buffers taken here. Release goes through plain
// std::free or free, so what is allocated under this tag must stay compatible with them.
constexpr mfh_memory_type MTYPE_AGENTX = 28;

// True when every bit in the mask is set, so a mask of two bits needs both. A null g gives false,
// which lets callers log inside the guarded branch without testing g themselves.
bool dbg(const lib_globals *g, uint32_t bits)
{
    return g != nullptr && (g->agentx_debug & bits) == bits;
}

// ---- encoding ----

// Appends fields to a packet buffer that grows by the library's rule.
class packet_writer {
public:
    // The writer borrows the caller's buffer pointer and size and updates both when the buffer
    // grows, so a copy of *buf taken earlier may dangle after any write. The position is the
    // writer's own; the caller commits it after success.
    packet_writer(uint8_t **buf, size_t *size, size_t pos, bool be)
        : buf_(buf), size_(size), pos_(pos), be_(be)
    {
    }
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }

    void u8(uint8_t v)
    {
        // The buffer is reached through buf_ after room() returns, because growing may have moved
        // it.
        if (room(1)) (*buf_)[pos_++] = v;
    }
    void u16(uint16_t v)
    {
        if (!room(2)) return;
        // For 0x1234 the big-endian shifts are 8 then 0, giving 12 34; otherwise they are 0 then
        // 8, giving 34 12. Shifting the value keeps the result independent of the host's own byte
        // order.
        for (int i = 0; i < 2; i++)
            (*buf_)[pos_++] = uint8_t(be_ ? v >> (8 - 8 * i) : v >> (8 * i));
    }
    void u32(uint32_t v)
    {
        if (!room(4)) return;
        for (int i = 0; i < 4; i++)
            (*buf_)[pos_++] = uint8_t(be_ ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    // Counter64: the high word first in network byte order, the low word first otherwise.
    void u64(uint32_t high, uint32_t low)
    {
        // Each half goes through u32, which orders the bytes inside it, so swapping the halves
        // here completes a 64-bit value in either byte order.
        u32(be_ ? high : low);
        u32(be_ ? low : high);
    }
    // Overwrites four bytes that were written earlier. It neither checks room nor moves pos_, so
    // at + 4 must not exceed the current position.
    void put32_at(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            (*buf_)[at + i] = uint8_t(be_ ? v >> (24 - 8 * i) : v >> (8 * i));
    }
    void bytes(const void *p, size_t n)
    {
        // A zero-length write still goes through room(), but p is then left untouched and may be
        // null.
        if (!room(n)) return;
        if (n) std::memcpy(*buf_ + pos_, p, n);
        pos_ += n;
    }
    // Octet string: length, bytes, zero padding to a multiple of 4.
    void string(const uint8_t *p, uint32_t n)
    {
        // The length written is the unpadded one; the reader works out the padding again from it.
        // Five bytes take 4 + 5 + 3 = 12 bytes in the packet.
        u32(n);
        bytes(p, n);
        static const uint8_t zero[3] = {};
        // The outer modulo turns a result of 4 into 0, so a length of 8 gets no padding while 5
        // gets 3. Padding is therefore at most three bytes, the size of the zero array.
        bytes(zero, (4 - n % 4) % 4);
    }
    // Writes a four-byte head (count, prefix, include, zero) and then the remaining
    // sub-identifiers. 1.3.6.1.4.1.9 has 7 sub-identifiers: the first five collapse into prefix 4,
    // the count is 2, and 1 and 9 follow, 12 bytes in all.
    void oid(const uint32_t *oid, uint32_t len, uint8_t include)
    {
        // With len 0 the head carries count 0 and prefix 0, which packet_reader::oid turns back
        // into the two-element 0.0.
        if (len == 2 && oid[0] == 0 && oid[1] == 0) len = 0;  // the null OID
        uint8_t prefix = 0;
        uint32_t skip = 0;
        // The fifth sub-identifier must fit the one-byte prefix, and it cannot be 0 because a zero
        // prefix tells the reader that nothing was shortened. The length test comes first so that
        // short names are not read past their end.
        if (len >= 5 && oid[0] == 1 && oid[1] == 3 && oid[2] == 6 && oid[3] == 1 && oid[4] >= 1 &&
            oid[4] <= 255) {
            prefix = uint8_t(oid[4]);
            skip = 5;
        }
        // The count travels in one byte, so at most 255 sub-identifiers can follow the head, or
        // 260 in total when the prefix stands for five of them.
        if (len - skip > 255) {
            ok_ = false;
            return;
        }
        u8(uint8_t(len - skip));
        u8(prefix);
        u8(include);
        u8(0);
        for (uint32_t i = skip; i < len; i++) u32(oid[i]);
    }
    // An OID kept as the bytes of its sub-identifiers (a varbind's value).
    void value_oid(const uint8_t *bytes, uint32_t len, uint8_t include)
    {
        // Room for the longest name oid() can encode: 255 explicit sub-identifiers plus the five a
        // prefix replaces. The copy also gives aligned words, since the stored value is only a
        // byte array.
        uint32_t sub[255 + 5];
        // One to three bytes left over after the last whole sub-identifier are dropped.
        uint32_t n = len / 4;
        if (n > sizeof sub / sizeof sub[0]) {
            ok_ = false;
            return;
        }
        if (n) std::memcpy(sub, bytes, size_t(n) * 4);
        oid(sub, n, include);
    }
    void fail() { ok_ = false; }

private:
    bool room(size_t n)
    {
        // Failure is sticky: after one failed write the later ones do nothing. Callers can
        // therefore chain writes and test ok() once at the end.
        if (!ok_) return false;
        // The growth rule leaves the size strictly above pos_ + n, so the n bytes about to be
        // written fit.
        if (agentx_buffer_grow(buf_, size_, pos_ + n) != 0) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint8_t **buf_;
    size_t *size_;
    // Offset of the next byte to write, counted from the start of the buffer and not from where
    // this writer began.
    size_t pos_;
    bool be_;
    bool ok_ = true;
};

// Copies instead of casting, because a value's bytes need not be aligned for a 32-bit read. The
// word comes back in host order, the form in which varbind values are stored.
uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Returns false when the type cannot be sent or the value is missing or too short. Some bytes may
// be written by then, so the caller must discard them by leaving its own position unmoved.
bool build_varbind(lib_globals *g, packet_writer &w, const agentx_varbind *vb)
{
    uint8_t type = vb->type;
    // The range types mark search ranges inside the program; in a varbind their value is an
    // ordinary OID and goes out as one.
    if (type == AGENTX_TYPE_RANGE_INCLUDE || type == AGENTX_TYPE_RANGE_EXCLUDE)
        type = AGENTX_TYPE_OID;
    // Unsendable types are turned away before any byte is written. The check is needed because
    // agentx_add_varbind also accepts types, such as AGENTX_TYPE_BIT_STRING, that have no encoding
    // below.
    switch (type) {
        case AGENTX_TYPE_INTEGER:
        case AGENTX_TYPE_COUNTER32:
        case AGENTX_TYPE_GAUGE32:
        case AGENTX_TYPE_TIMETICKS:
        case AGENTX_TYPE_OCTET_STRING:
        case AGENTX_TYPE_IPADDRESS:
        case AGENTX_TYPE_OPAQUE:
        case AGENTX_TYPE_NULL:
        case AGENTX_TYPE_OID:
        case AGENTX_TYPE_COUNTER64:
        case AGENTX_TYPE_NO_SUCH_OBJECT:
        case AGENTX_TYPE_NO_SUCH_INSTANCE:
        case AGENTX_TYPE_END_OF_MIB_VIEW:
            break;
        default:
            if (dbg(g, AGENTX_DEBUG_SEND))
                zlog_info(g, "AgentX: agentx_build_varbind, unknown type %d (0x%02x)", type, type);
            return false;
    }
    w.u16(type);
    w.u16(0);
    w.oid(vb->name, vb->name_len, 0);
    switch (type) {
        case AGENTX_TYPE_INTEGER:
        case AGENTX_TYPE_COUNTER32:
        case AGENTX_TYPE_GAUGE32:
        case AGENTX_TYPE_TIMETICKS:
            // load32 reads four bytes, so a shorter value would be read past its end.
            if (vb->value == nullptr || vb->value_len < 4) return false;
            w.u32(load32(vb->value));
            break;
        case AGENTX_TYPE_OID:
            w.value_oid(vb->value, vb->value_len, 1);
            break;
        case AGENTX_TYPE_OCTET_STRING:
        case AGENTX_TYPE_IPADDRESS:
        case AGENTX_TYPE_OPAQUE:
            w.string(vb->value, vb->value_len);
            break;
        case AGENTX_TYPE_COUNTER64:
            // A 64-bit counter is held as two host-order words, the high one first, which is also
            // how parse_varbind stores it.
            if (vb->value == nullptr || vb->value_len < 8) return false;
            w.u64(load32(vb->value), load32(vb->value + 4));
            break;
        // Null and the three exception types end after the name; they have no value field.
        default:
            break;
    }
    return w.ok();
}

// ---- decoding ----

// Reads fields of one packet in its byte order; a field that does not fit fails the read.
class packet_reader {
public:
    // The reader keeps a pointer to the packet without copying it, so the bytes must outlive the
    // reader.
    packet_reader(const uint8_t *p, size_t len, bool be) : p_(p), len_(len), be_(be) {}
    bool ok() const { return ok_; }
    // Reports 0 after a failure, so a loop that runs while bytes remain also stops when a read has
    // failed.
    size_t remaining() const { return ok_ ? len_ - pos_ : 0; }
    size_t pos() const { return pos_; }
    void fail() { ok_ = false; }

    // A failed read yields 0, which is also a possible field value; only ok() tells the two apart.
    uint8_t u8() { return need(1) ? p_[pos_++] : 0; }
    uint16_t u16()
    {
        if (!need(2)) return 0;
        uint16_t v =
            be_ ? uint16_t(p_[pos_] << 8 | p_[pos_ + 1]) : uint16_t(p_[pos_ + 1] << 8 | p_[pos_]);
        pos_ += 2;
        return v;
    }
    uint32_t u32()
    {
        if (!need(4)) return 0;
        uint32_t v = 0;
        // Each byte is widened before the shift, so a top byte of 0x80 or more does not shift into
        // a sign bit.
        for (int i = 0; i < 4; i++) v |= uint32_t(p_[pos_ + i]) << (be_ ? 24 - 8 * i : 8 * i);
        pos_ += 4;
        return v;
    }
    void skip(size_t n)
    {
        if (need(n)) pos_ += n;
    }
    // Counter64: the high word first in network byte order, the low word first otherwise.
    void u64(uint32_t *high, uint32_t *low)
    {
        // The two initializers run left to right, so first is really the earlier word in the
        // packet.
        uint32_t first = u32(), second = u32();
        *high = be_ ? first : second;
        *low = be_ ? second : first;
    }
    // An OID into out[128]; its length and include byte.
    bool oid(uint32_t *out, uint32_t *len, uint8_t *include)
    {
        // Three separate declarators fix the reading order: count, prefix, include. The fourth
        // byte is read and dropped.
        uint8_t n = u8(), prefix = u8(), inc = u8();
        u8();
        if (!ok_) return false;
        if (include != nullptr) *include = inc;
        // Count and prefix both zero is the null OID and is handed out as 0.0 with length 2. A
        // zero count with a nonzero prefix is different: it gives the five-element name
        // 1.3.6.1.prefix.
        if (n == 0 && prefix == 0) {
            out[0] = out[1] = 0;
            *len = 2;
            return true;
        }
        uint32_t at = 0;
        if (prefix != 0) {
            // The five sub-identifiers implied by the prefix count against the output array too:
            // with 128 elements, at most 123 explicit ones may follow.
            if (n + 5u > AGENTX_MAX_OID_LEN) return fail_false();
            out[0] = 1, out[1] = 3, out[2] = 6, out[3] = 1, out[4] = prefix;
            at = 5;
        } else if (n > AGENTX_MAX_OID_LEN) {
            return fail_false();
        }
        // Checks all n sub-identifiers at once, so a truncated name fails before any of them is
        // copied and *len is left as it was.
        if (!need(size_t(n) * 4)) return false;
        for (uint32_t i = 0; i < n; i++) out[at + i] = u32();
        *len = at + n;
        return ok_;
    }
    // An octet string into out, NUL-terminated (cap: AGENTX_MAX_STRING + 1 inside a PDU).
    bool string(lib_globals *g, uint8_t *out, uint32_t *len, uint32_t cap = AGENTX_MAX_STRING + 1)
    {
        // The length word is tested separately from u32() so that a cut-off string gets its own
        // log text. After an earlier failure remaining() is 0 and this branch is taken as well.
        if (remaining() < 4) {
            ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: parse_string, Incomplete string (too short: %d)",
                         int(remaining()));
            return fail_false();
        }
        uint32_t n = u32();
        // A length equal to cap is refused because the terminating NUL needs one byte more: cap 16
        // takes at most 15 bytes, and cap 0 takes nothing.
        if (n > AGENTX_MAX_STRING || n >= cap) {
            ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: parse_string, String too long (too long)");
            return fail_false();
        }
        // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. The padding has to be present
        // in the packet as well, so a last string without it is rejected.
        size_t padded = (size_t(n) + 3) & ~size_t(3);
        if (remaining() < padded) {
            ZLOG_LIMITED(g, ZLOG_ERRORS,
                         "AgentX: parse_string, Incomplete string (still too short: %d)",
                         int(remaining()));
            return fail_false();
        }
        std::memcpy(out, p_ + pos_, n);
        // The NUL lets the result be printed as text, but the string may hold zero bytes itself,
        // so *len is the real length.
        out[n] = 0;
        pos_ += padded;
        *len = n;
        return true;
    }

private:
    bool fail_false()
    {
        ok_ = false;
        return false;
    }
    bool need(size_t n)
    {
        // Subtracting keeps the test free of overflow, where pos_ + n could wrap. It relies on
        // pos_ never exceeding len_, which holds because the position moves only after this check.
        if (!ok_ || n > len_ - pos_) return fail_false();
        return true;
    }
    const uint8_t *p_;
    size_t len_;
    size_t pos_ = 0;
    bool be_;
    bool ok_ = true;
};

// Reads one varbind and appends it to *head. The append is the last step, so a failure leaves the
// list as it was. strbuf must hold AGENTX_MAX_STRING + 1 bytes, the default cap of r.string.
bool parse_varbind(lib_globals *g, packet_reader &r, agentx_varbind **head, uint8_t *strbuf)
{
    uint32_t name[AGENTX_MAX_OID_LEN], name_len = 0;
    uint16_t type = r.u16();
    r.skip(2);
    if (!r.oid(name, &name_len, nullptr)) return false;
    // The switch sees all 16 bits of the type. Narrowing to uint8_t happens only inside a matched
    // case, so a value with stray high bits lands in default and is refused.
    switch (type) {
        case AGENTX_TYPE_INTEGER:
        case AGENTX_TYPE_COUNTER32:
        case AGENTX_TYPE_GAUGE32:
        case AGENTX_TYPE_TIMETICKS: {
            // The word is stored in host order whatever the packet used, which is what load32
            // expects when the value is sent again.
            uint32_t v = r.u32();
            return r.ok() && agentx_add_varbind(g, head, name, name_len, uint8_t(type), &v, 4);
        }
        case AGENTX_TYPE_NULL:
        case AGENTX_TYPE_NO_SUCH_OBJECT:
        case AGENTX_TYPE_NO_SUCH_INSTANCE:
        case AGENTX_TYPE_END_OF_MIB_VIEW:
            return agentx_add_varbind(g, head, name, name_len, uint8_t(type), nullptr, 0) !=
                   nullptr;
        case AGENTX_TYPE_OID: {
            uint32_t v[AGENTX_MAX_OID_LEN], vlen = 0;
            // The include byte of a value OID has no use here and is dropped.
            if (!r.oid(v, &vlen, nullptr)) return false;
            return agentx_add_varbind(g, head, name, name_len, uint8_t(type), v, vlen * 4);
        }
        case AGENTX_TYPE_OCTET_STRING:
        case AGENTX_TYPE_IPADDRESS:
        case AGENTX_TYPE_OPAQUE: {
            uint32_t n = 0;
            if (!r.string(g, strbuf, &n)) return false;
            // An IpAddress is stored as its 4 bytes: any other length is malformed.
            if (type == AGENTX_TYPE_IPADDRESS && n != 4) return false;
            return agentx_add_varbind(g, head, name, name_len, uint8_t(type), strbuf, n);
        }
        case AGENTX_TYPE_COUNTER64: {
            uint32_t v[2];
            // Word 0 becomes the high half and word 1 the low half, matching what build_varbind
            // reads back.
            r.u64(&v[0], &v[1]);
            return r.ok() && agentx_add_varbind(g, head, name, name_len, uint8_t(type), v, 8);
        }
        default:
            return false;
    }
}

}  // namespace

// ---- debug dumps of the encoded and decoded fields ----

static void dump_varbind(lib_globals *g, const agentx_varbind *vb, bool sent)
{
    zlog_info(g, sent ? "->      VarBind" : ">-      VarBind:");
    agentx_log_oid(g, "          Name", vb->name, vb->name_len);
    if (sent)
        zlog_info(g, "          Value Type: %04x", unsigned(vb->type));
    else
        zlog_info(g, "          Value Type: %ld", long(vb->type));
    uint32_t v = 0;
    switch (vb->type) {
        case AGENTX_TYPE_INTEGER:
        case AGENTX_TYPE_COUNTER32:
        case AGENTX_TYPE_GAUGE32:
        case AGENTX_TYPE_TIMETICKS:
            if (vb->value != nullptr) std::memcpy(&v, vb->value, 4);
            zlog_info(g, "          Value data: %lu (0x%.2lX)", (unsigned long)v, (unsigned long)v);
            break;
        case AGENTX_TYPE_OCTET_STRING:
        case AGENTX_TYPE_OPAQUE:
            // Printing with %s relies on the NUL agentx_varbind_set_value puts after the bytes. A
            // value with a zero byte inside is shown only up to it.
            if (sent)
                zlog_info(g, "          Value data: %s (len: %d)",
                          vb->value ? reinterpret_cast<const char *>(vb->value) : "",
                          int(vb->value_len));
            else
                zlog_info(g, ">-      String: %s",
                          vb->value ? reinterpret_cast<const char *>(vb->value) : "");
            break;
        case AGENTX_TYPE_OID:
        case AGENTX_TYPE_RANGE_INCLUDE:
        case AGENTX_TYPE_RANGE_EXCLUDE: {
            uint32_t sub[AGENTX_MAX_OID_LEN];
            uint32_t n = vb->value_len / 4;
            // The log shows at most as many sub-identifiers as the local array holds; a longer
            // value is cut in the dump and nowhere else.
            if (n > AGENTX_MAX_OID_LEN) n = AGENTX_MAX_OID_LEN;
            if (n) std::memcpy(sub, vb->value, size_t(n) * 4);
            agentx_log_oid(g, "          Value data", sub, n);
            break;
        }
        default:
            zlog_info(g, "          Value data: NULL");
            break;
    }
}

// Logs a PDU by reading the record, not the packet, so it depends on which fields each command
// borrows. agentx_build_pdu and agentx_parse_pdu call it once encoding or decoding has succeeded.
static void dump_payload(lib_globals *g, const agentx_pdu *pdu, bool sent)
{
    if (sent) zlog_info(g, "    Payload");
    if (pdu->context != nullptr && !sent) zlog_info(g, "AgentX: parse: Context: %s", pdu->context);
    switch (pdu->command) {
        case AGENTX_MSG_OPEN:
            if (sent) {
                zlog_info(g, "    Open Timeout: %d", int(pdu->timeout));
            } else if (pdu->varbinds != nullptr) {
                // An Open keeps its identity in the first varbind: the name is the subagent's OID
                // and the value its description.
                agentx_log_oid(g, "    Subagent OID", pdu->varbinds->name, pdu->varbinds->name_len);
                zlog_info(
                    g, "    Subagent Description %s",
                    pdu->varbinds->value ? reinterpret_cast<char *>(pdu->varbinds->value) : "");
            }
            return;
        case AGENTX_MSG_REGISTER:
        case AGENTX_MSG_UNREGISTER:
            zlog_info(g, sent ? "    (Un)Register Header:" : "    Registration Header");
            zlog_info(g, "      Range Sub-Id: %d", int(pdu->range_subid));
            if (pdu->varbinds != nullptr)
                agentx_log_oid(g, "    Registration OID:", pdu->varbinds->name,
                               pdu->varbinds->name_len);
            return;
        case AGENTX_MSG_GETBULK:
            if (sent) {
                // GetBulk has no fields of its own in the record: error carries the non-repeaters
                // and index the maximum repetitions.
                zlog_info(g, "    GetBulk Non-Repeaters: %d", int(pdu->error));
            } else {
                zlog_info(g, "    Non-repeaters %d", int(pdu->error));
                zlog_info(g, "    Max-repeaters %d", int(pdu->index));
            }
            // GetBulk goes on to list its search ranges exactly as Get and GetNext do.
            [[fallthrough]];
        case AGENTX_MSG_GET:
        case AGENTX_MSG_GETNEXT:
            for (const agentx_varbind *vb = pdu->varbinds; vb != nullptr; vb = vb->next) {
                zlog_info(g, "    Search Range:");
                dump_varbind(g, vb, sent);
            }
            return;
        case AGENTX_MSG_RESPONSE:
            zlog_info(g, "    Response");
            // A Response stores sysUpTime in the timeout field; the encoder and the decoder use it
            // in the same way.
            zlog_info(g, "      sysUpTime: %d", int(pdu->timeout));
            zlog_info(g, "    Response errors");
            zlog_info(g, "      errstat: %d", int(pdu->error));
            zlog_info(g, "        : %s", agentx_errstat_string(pdu->error));
            zlog_info(g, "      errindex: %d", int(pdu->index));
            break;
        // These commands have nothing but varbinds and leave the switch to reach the shared list
        // below; commands that return from the switch skip that list.
        case AGENTX_MSG_TESTSET:
        case AGENTX_MSG_NOTIFY:
        case AGENTX_MSG_INDEX_ALLOCATE:
        case AGENTX_MSG_INDEX_DEALLOCATE:
            break;
        default:
            return;
    }
    zlog_info(g, sent ? "    Variable List" : "    VarBindList:");
    for (const agentx_varbind *vb = pdu->varbinds; vb != nullptr; vb = vb->next)
        dump_varbind(g, vb, sent);
}

// ---- records ----

const char *agentx_pdu_type_name(uint32_t type)
{
    static const char *const names[] = {"Open",
                                        "Close",
                                        "Register",
                                        "Unregister",
                                        "Get",
                                        "Get Next",
                                        "Get Bulk",
                                        "Test Set",
                                        "Commit Set",
                                        "Undo Set",
                                        "Cleanup Set",
                                        "Notify",
                                        "Ping",
                                        "Index Allocate",
                                        "Index Deallocate",
                                        "Add Agent Caps",
                                        "Remove Agent Caps",
                                        "Response"};
    // The table is in command order starting at 1, so command 1 is names[0] and 18 is names[17].
    // Zero and larger numbers give "Unknown", which makes this usable on a type that has not been
    // checked yet.
    return type >= 1 && type <= 18 ? names[type - 1] : "Unknown";
}

// Returns a zeroed record that the caller releases with agentx_pdu_free. Without new_id, or with a
// null g, packet_id stays 0.
agentx_pdu *agentx_pdu_new(uint32_t command, int new_id, lib_globals *g)
{
    auto *pdu = static_cast<agentx_pdu *>(mfh_calloc(sizeof(agentx_pdu)));
    pdu->version = 1;
    pdu->command = command;
    if (new_id && g != nullptr) {
        // Ids run 1 .. 0xFFFFFFFF, then 2: 0 is never an id and 1 was the first.
        uint32_t id = g->agentx_packet_id + 1;
        if (id == 0) id = 2;
        g->agentx_packet_id = id;
        pdu->packet_id = id;
    }
    return pdu;
}

// Releases the record with everything it owns: the varbinds, their values and the context. Null is
// accepted.
void agentx_pdu_free(agentx_pdu *pdu)
{
    if (pdu == nullptr) return;
    agentx_varbind_list_free(pdu->varbinds);
    std::free(pdu->context);
    std::free(pdu);
}

// Makes a deep copy that shares no context or varbind storage with the original, so either can be
// freed first. Null comes back for a null input or when the varbind list cannot be cloned.
agentx_pdu *agentx_pdu_clone(const agentx_pdu *pdu)
{
    if (pdu == nullptr) return nullptr;
    auto *c = static_cast<agentx_pdu *>(mfh_calloc(sizeof(agentx_pdu)));
    *c = *pdu;
    // The struct copy duplicated the original's pointers. Both are cleared before anything can
    // fail, otherwise agentx_pdu_free(c) on the error path would free memory that still belongs to
    // pdu.
    c->varbinds = nullptr;
    c->context = nullptr;
    if (pdu->context != nullptr) {
        c->context = static_cast<char *>(mfh_malloc(MTYPE_AGENTX, pdu->context_len + 1));
        // The extra byte is the NUL that the decoder stores after the context.
        std::memcpy(c->context, pdu->context, pdu->context_len + 1);
    }
    if (pdu->varbinds != nullptr) {
        c->varbinds = agentx_varbind_list_clone(pdu->varbinds);
        // The source list is not empty here, so null can only mean that the clone gave up on its
        // length limit.
        if (c->varbinds == nullptr) {
            agentx_pdu_free(c);
            return nullptr;
        }
    }
    return c;
}

// Replaces the name with a copy. The old name is released first, so the new one must not point
// into this varbind's own name.
int agentx_varbind_set_name(agentx_varbind *vb, const uint32_t *name, uint32_t len)
{
    if (vb->name != nullptr && vb->name != vb->name_buf) std::free(vb->name);
    vb->name = vb->name_buf;
    // Names of up to AGENTX_MAX_OID_LEN sub-identifiers live in the record itself; only longer
    // ones take a heap block. Comparing name with name_buf is how other code tells whether there
    // is something to free.
    if (len > AGENTX_MAX_OID_LEN)
        vb->name = static_cast<uint32_t *>(mfh_malloc(MTYPE_AGENTX, size_t(len) * 4));
    if (len) std::memcpy(vb->name, name, size_t(len) * 4);
    vb->name_len = len;
    return 0;
}

// Replaces type and value together. A null value still changes the type and leaves the varbind
// with no value and length 0. The old value is freed before the copy, so the source must not be
// this varbind's own value.
int agentx_varbind_set_value(agentx_varbind *vb, uint8_t type, const void *value, uint32_t len)
{
    if (vb->value != nullptr && vb->value != vb->value_buf) std::free(vb->value);
    vb->value = nullptr;
    vb->value_len = 0;
    vb->type = type;
    if (value == nullptr) return 0;
    // Strings keep a NUL after their bytes.
    size_t need = size_t(len) + 1;
    // The NUL counts towards the size: a value exactly as long as value_buf goes to the heap, one
    // byte less stays inline.
    vb->value = need <= sizeof vb->value_buf
                    ? vb->value_buf
                    : static_cast<uint8_t *>(mfh_malloc(MTYPE_AGENTX, need));
    if (len) std::memcpy(vb->value, value, len);
    vb->value[len] = 0;
    // The stored length leaves out the NUL, so what is encoded later is just the caller's bytes.
    vb->value_len = len;
    return 0;
}

// Releases one varbind without looking at its next pointer; a caller walking a list must read next
// beforehand.
static void varbind_free(agentx_varbind *vb)
{
    // Inline buffers are part of the record and must not be freed on their own. A null value
    // differs from value_buf and reaches std::free, where it does nothing.
    if (vb->name != vb->name_buf) std::free(vb->name);
    if (vb->value != vb->value_buf) std::free(vb->value);
    if (vb->data != nullptr) {
        // The attached data goes through its own release function if one is set, otherwise through
        // std::free, so data without a function must come from the heap.
        if (vb->data_free != nullptr)
            vb->data_free(vb->data);
        else
            std::free(vb->data);
    }
    std::free(vb);
}

// Appends a new varbind at the end of *head and returns it; the list owns it. Name and value are
// copied, so the caller keeps its buffers. Null means that the value or type was refused and that
// the list is unchanged.
agentx_varbind *agentx_add_varbind(lib_globals *g, agentx_varbind **head, const uint32_t *name,
                                   uint32_t name_len, uint8_t type, const void *value,
                                   uint32_t value_len)
{
    auto *vb = static_cast<agentx_varbind *>(mfh_calloc(sizeof(agentx_varbind)));
    vb->name = vb->name_buf;
    agentx_varbind_set_name(vb, name, name_len);
    vb->type = type;
    switch (type) {
        case AGENTX_TYPE_INTEGER:
        case AGENTX_TYPE_IPADDRESS:
        case AGENTX_TYPE_COUNTER32:
        case AGENTX_TYPE_GAUGE32:
        case AGENTX_TYPE_TIMETICKS:
        case AGENTX_TYPE_COUNTER64: {
            // Fixed-size values: 4 bytes, 8 for a 64-bit counter (each text its own rate limit).
            bool wide = type == AGENTX_TYPE_COUNTER64;
            // value_len is only range-checked. The number of bytes copied follows from the type,
            // so the caller must supply 8 readable bytes for a 64-bit counter and 4 for the
            // others, whatever length it passes.
            if (value_len >= 128 || value == nullptr) {
                if (wide)
                    ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: bad size for counter 64 (%d)\n",
                                 int(value_len));
                else
                    ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: bad size for integer-like type (%d)\n",
                                 int(value_len));
                varbind_free(vb);
                return nullptr;
            }
            agentx_varbind_set_value(vb, type, value, wide ? 8 : 4);
            break;
        }
        case AGENTX_TYPE_OCTET_STRING:
        case AGENTX_TYPE_OPAQUE:
        case AGENTX_TYPE_BIT_STRING:
        case AGENTX_TYPE_NSAP_ADDRESS:
        case AGENTX_TYPE_IMPLIED_OCTET_STRING:
        case AGENTX_TYPE_OID:
        case AGENTX_TYPE_RANGE_INCLUDE:
        case AGENTX_TYPE_RANGE_EXCLUDE:
        case AGENTX_TYPE_IMPLIED_OID:
            agentx_varbind_set_value(vb, type, value != nullptr ? value : "", value_len);
            break;
        // These types carry no value: value stays null and value_len 0 from the zeroed allocation,
        // even if the caller passed something.
        case AGENTX_TYPE_NULL:
        case AGENTX_TYPE_NO_SUCH_OBJECT:
        case AGENTX_TYPE_NO_SUCH_INSTANCE:
        case AGENTX_TYPE_END_OF_MIB_VIEW:
            break;
        default:
            zlog_error(g, "AgentX: Internal error in type switching\n");
            varbind_free(vb);
            return nullptr;
    }
    // Walking the links rather than the nodes makes an empty list no special case: tail then still
    // points at *head. The walk covers the whole list, so each append costs more as the list
    // grows.
    agentx_varbind **tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = vb;
    return vb;
}

// Copies name, type and value. The next pointer and the attached data with its release function
// stay zero, so the copy is unlinked and the data is not freed twice.
agentx_varbind *agentx_varbind_copy(const agentx_varbind *vb)
{
    auto *c = static_cast<agentx_varbind *>(mfh_calloc(sizeof(agentx_varbind)));
    c->name = c->name_buf;
    agentx_varbind_set_name(c, vb->name, vb->name_len);
    agentx_varbind_set_value(c, vb->type, vb->value, vb->value_len);
    return c;
}

// Returns a copy in the same order. Null stands for an empty input as well as for a list that is
// too long, so a caller that must tell them apart has to test head first, as agentx_pdu_clone
// does.
agentx_varbind *agentx_varbind_list_clone(const agentx_varbind *head)
{
    agentx_varbind *out = nullptr, **tail = &out;
    int n = 0;
    for (const agentx_varbind *vb = head; vb != nullptr; vb = vb->next) {
        // 10000 varbinds are cloned and the next one makes the call fail. The limit also ends the
        // loop if a list is linked into a ring; what was copied so far is released.
        if (++n > 10000) {
            agentx_varbind_list_free(out);
            return nullptr;
        }
        *tail = agentx_varbind_copy(vb);
        // Keeping the address of the last link makes each append constant-time, unlike
        // agentx_add_varbind.
        tail = &(*tail)->next;
    }
    return out;
}

void agentx_varbind_list_free(agentx_varbind *head)
{
    while (head != nullptr) {
        // next has to be read before the node is freed.
        agentx_varbind *next = head->next;
        varbind_free(head);
        head = next;
    }
}

// ---- OIDs ----

int agentx_oid_compare(const uint32_t *a, uint32_t alen, const uint32_t *b, uint32_t blen)
{
    uint32_t n = alen < blen ? alen : blen;
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int agentx_oid_prefix_compare(const uint32_t *a, uint32_t alen, const uint32_t *b, uint32_t blen)
{
    uint32_t n = alen < blen ? alen : blen;
    for (uint32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return alen < blen ? -1 : 0;
}

void agentx_oid_copy(uint32_t *dst, const uint32_t *src, uint32_t count)
{
    // count is in sub-identifiers, not bytes. memmove allows the two ranges to overlap, as when a
    // name is shifted within its own array.
    if (count) std::memmove(dst, src, size_t(count) * 4);
}

// ---- encoder ----

static void search_range(packet_writer &w, const agentx_varbind *vb)
{
    w.oid(vb->name, vb->name_len, vb->type == AGENTX_TYPE_RANGE_INCLUDE ? 1 : 0);
    static const uint32_t null_oid[2] = {0, 0};
    if (vb->value != nullptr && vb->value_len >= 4)
        w.value_oid(vb->value, vb->value_len, 0);
    else
        w.oid(null_oid, 2, 0);
}

// Appends one encoded PDU at *pos and returns 1, or 0 with session->lib_errno set. *pos moves only
// on success, but *buf and *size may have changed either way, so the caller must free the current
// *buf. The flags in pdu are changed too.
int agentx_build_pdu(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos,
                     agentx_session *session, agentx_pdu *pdu)
{
    uint32_t type = pdu->command;
    // Request types from Get to CleanupSet are unusual for a subagent to send. They are reported
    // but still encoded.
    if (type >= AGENTX_MSG_GET && type <= AGENTX_MSG_CLEANUPSET)
        zlog_warning(g, "(Warning) AgentX: build %s-PDU in subagent", agentx_pdu_type_name(type));
    else if (dbg(g, AGENTX_DEBUG_SEND))
        zlog_info(g, "AgentX: build %s-PDU", agentx_pdu_type_name(type));
    if (type < 1 || type > 18) {
        session->lib_errno = AGENTX_LIBERR_UNKNOWN_PDU;
        return 0;
    }
    // These types have no context field. The flag must be dropped before the header is written, or
    // the flags byte would announce a context that does not follow.
    switch (type) {
        case AGENTX_MSG_OPEN:
        case AGENTX_MSG_CLOSE:
        case AGENTX_MSG_COMMITSET:
        case AGENTX_MSG_UNDOSET:
        case AGENTX_MSG_CLEANUPSET:
        case AGENTX_MSG_RESPONSE:
            pdu->flags &= ~AGENTX_FLAGS_NON_DEFAULT_CONTEXT;
            break;
        default:
            break;
    }
    bool be = pdu->flags & AGENTX_FLAGS_NETWORK_BYTE_ORDER;
    // Encoding may start behind bytes already in the buffer, so the later length arithmetic is
    // relative to start.
    size_t start = *pos;
    packet_writer w(buf, size, start, be);
    w.u8(uint8_t(pdu->version));
    w.u8(uint8_t(type));
    w.u8(uint8_t(pdu->flags));
    w.u8(0);
    w.u32(pdu->session_id);
    w.u32(pdu->transaction_id);
    w.u32(pdu->packet_id);
    // Holds the place of the payload length, unknown until the body is written. Four single bytes
    // and three words precede it, which puts it at start + 16.
    w.u32(0);
    // A flagged context with no text is still written, as a string of length 0, because the flag
    // byte has already promised the field.
    if (pdu->flags & AGENTX_FLAGS_NON_DEFAULT_CONTEXT)
        w.string(reinterpret_cast<const uint8_t *>(pdu->context != nullptr ? pdu->context : ""),
                 pdu->context != nullptr ? pdu->context_len : 0);
    if (dbg(g, AGENTX_DEBUG_SEND)) {
        zlog_info(g, "->  AgentX Header:");
        zlog_info(g, "      Version: %d", int(pdu->version));
        zlog_info(g, "      Type: %d (%s)", int(type), agentx_pdu_type_name(type));
        zlog_info(g, "      Flags: %02x", unsigned(pdu->flags & 0xFF));
        zlog_info(g, "      Session ID: %lu (0x%.2lX)", (unsigned long)pdu->session_id,
                  (unsigned long)pdu->session_id);
        zlog_info(g, "      Transaction ID: %lu (0x%.2lX)", (unsigned long)pdu->transaction_id,
                  (unsigned long)pdu->transaction_id);
        zlog_info(g, "      Packet ID: %lu (0x%.2lX)", (unsigned long)pdu->packet_id,
                  (unsigned long)pdu->packet_id);
    }
    // Assumes for now that an answer is due; the test after the switch withdraws this for three
    // types. agentx_send reads the flag to decide whether to record a pending request.
    pdu->flags |= AGENTX_FLAGS_EXPECT_RESPONSE;
    const agentx_varbind *first = pdu->varbinds;
    bool ok = true;
    // Stops at the first varbind that cannot be encoded and leaves the failure in ok, which is
    // separate from the writer's own state.
    auto varbind_list = [&] {
        for (const agentx_varbind *vb = pdu->varbinds; vb != nullptr && ok; vb = vb->next)
            ok = build_varbind(g, w, vb);
    };
    switch (type) {
        case AGENTX_MSG_OPEN:
        case AGENTX_MSG_ADD_AGENT_CAPS:
            // The identifier and the description both come from the first varbind, so these
            // commands cannot be built without one.
            if (first == nullptr) {
                ok = false;
                break;
            }
            if (type == AGENTX_MSG_OPEN) {
                w.u8(uint8_t(pdu->timeout));
                w.u8(0), w.u8(0), w.u8(0);
            }
            w.oid(first->name, first->name_len, 0);
            w.string(first->value, first->value != nullptr ? first->value_len : 0);
            break;
        case AGENTX_MSG_CLOSE:
            w.u8(uint8_t(pdu->error));
            w.u8(0), w.u8(0), w.u8(0);
            break;
        case AGENTX_MSG_REGISTER:
        case AGENTX_MSG_UNREGISTER:
            if (first == nullptr) {
                ok = false;
                break;
            }
            // An Unregister shares the layout, but its first byte is sent as 0 instead of the
            // timeout.
            w.u8(type == AGENTX_MSG_REGISTER ? uint8_t(pdu->timeout) : 0);
            w.u8(uint8_t(pdu->priority));
            w.u8(uint8_t(pdu->range_subid));
            w.u8(0);
            w.oid(first->name, first->name_len, 0);
            // range_subid counts from 1 and names the sub-identifier that runs over a range; 0
            // means no range. The varbind's value holds the upper-bound OID, of which only that
            // one sub-identifier is sent.
            if (pdu->range_subid != 0) {
                if (first->value == nullptr || first->value_len / 4 < pdu->range_subid) {
                    ok = false;
                    break;
                }
                // With range_subid 3 this reads bytes 8 to 11 of the value, the third word. The
                // length test above guarantees that they exist.
                w.u32(load32(first->value + 4 * (pdu->range_subid - 1)));
            }
            break;
        case AGENTX_MSG_GET:
        case AGENTX_MSG_GETNEXT:
        case AGENTX_MSG_GETBULK:
            if (type == AGENTX_MSG_GETBULK) {
                w.u16(uint16_t(pdu->error));
                w.u16(uint16_t(pdu->index));
            }
            // No check per range is needed: after a failure the writer ignores further fields, and
            // w.ok() is tested below.
            for (const agentx_varbind *vb = pdu->varbinds; vb != nullptr; vb = vb->next)
                search_range(w, vb);
            break;
        case AGENTX_MSG_TESTSET:
            varbind_list();
            break;
        case AGENTX_MSG_NOTIFY:
        case AGENTX_MSG_INDEX_ALLOCATE:
        case AGENTX_MSG_INDEX_DEALLOCATE:
            // With error equal to 1 the varbinds are left out and the PDU ends after the header
            // and any context.
            if (pdu->error != 1) varbind_list();
            break;
        case AGENTX_MSG_REMOVE_AGENT_CAPS:
            if (first == nullptr) {
                ok = false;
                break;
            }
            w.oid(first->name, first->name_len, 0);
            break;
        case AGENTX_MSG_RESPONSE:
            w.u32(pdu->timeout);
            w.u16(uint16_t(pdu->error));
            w.u16(uint16_t(pdu->index));
            // A tooBig answer omits the varbinds, since they are what made it too large.
            if (pdu->error != AGENTX_ERR_TOOBIG) varbind_list();
            break;
        default:  // CommitSet, UndoSet, CleanupSet, Ping: empty
            break;
    }
    if (type == AGENTX_MSG_CLEANUPSET || type == AGENTX_MSG_NOTIFY || type == AGENTX_MSG_RESPONSE)
        pdu->flags &= ~AGENTX_FLAGS_EXPECT_RESPONSE;
    // ok covers bad input found here, w.ok() covers fields that could not be written. A more
    // specific error already in lib_errno is kept.
    if (!ok || !w.ok()) {
        if (session->lib_errno == 0) session->lib_errno = AGENTX_LIBERR_BAD_ASN1_BUILD;
        return 0;
    }
    size_t total = w.pos() - start;
    // Guards the narrowing to the 32-bit length field below.
    if (total - AGENTX_HEADER_SIZE > 0xFFFFFFFFu) {
        session->lib_errno = AGENTX_LIBERR_TOO_LONG;
        return 0;
    }
    // Fills in the reserved length, which counts everything after the header including the
    // context. A Close is 20 header bytes plus 4, so it stores 4.
    w.put32_at(start + 16, uint32_t(total - AGENTX_HEADER_SIZE));
    *pos = w.pos();
    if (dbg(g, AGENTX_DEBUG_SEND)) dump_payload(g, pdu, true);
    if (dbg(g, AGENTX_DEBUG_PROCESS)) zlog_info(g, "AgentX: built packet okay ");
    return 1;
}

// Encodes and sends one PDU and returns its packet id, or 0 on failure with the reason in the
// session. The caller keeps ownership of pdu on every path. Success means that the socket took the
// bytes, not that the peer has answered.
uint32_t agentx_send(lib_globals *g, agentx_session *session, agentx_pdu *pdu,
                     agentx_response_fn callback)
{
    bool d = dbg(g, AGENTX_DEBUG_SEND);
    if (session == nullptr) {
        if (d) zlog_error(g, "AgentX: send fail: closing session...");
        return 0;
    }
    if (pdu == nullptr) {
        session->lib_errno = AGENTX_LIBERR_NULL_PDU;
        if (d) zlog_error(g, "AgentX: send fail: closing session...");
        return 0;
    }
    size_t size = 2048, pos = 0;
    auto *buf = static_cast<uint8_t *>(mfh_malloc(MTYPE_AGENTX, size));
    // Clears errors from earlier calls, because agentx_build_pdu keeps a nonzero lib_errno in
    // preference to its general one.
    session->lib_errno = 0;
    session->sys_errno = 0;
    pdu->flags |= AGENTX_FLAGS_EXPECT_RESPONSE;
    if (pdu->version != session->version) {
        session->lib_errno = AGENTX_LIBERR_BAD_VERSION;
        if (d) zlog_error(g, "AgentX: send, bad version");
        std::free(buf);
        return 0;
    }
    if (!agentx_build_pdu(g, &buf, &size, &pos, session, pdu)) {
        if (session->lib_errno == 0) session->lib_errno = AGENTX_LIBERR_BAD_ASN1_BUILD;
        if (d) zlog_error(g, "AgentX: send, encoding failure");
        std::free(buf);
        return 0;
    }
    if (pos > AGENTX_TRANSPORT_MAX) {
        if (d)
            zlog_error(g, "AgentX: send, length of packet (%lu) exceeds transport maximum (%lu)",
                       (unsigned long)pos, (unsigned long)AGENTX_TRANSPORT_MAX);
        session->lib_errno = AGENTX_LIBERR_TOO_LONG;
        std::free(buf);
        return 0;
    }
    if (dbg(g, AGENTX_DEBUG_XDUMP)) agentx_log_hexdump(g, "AgentX: sending PDU", buf, pos);
    // MSG_DONTWAIT keeps a full socket buffer from blocking the caller, and MSG_NOSIGNAL turns a
    // closed peer into an error return instead of SIGPIPE. With no socket open, the same failure
    // path is entered with EBADF.
    ssize_t n = g->agentx_sock >= 0 ? ::send(g->agentx_sock, buf, pos, MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : (errno = EBADF, -1);
    // errno is saved at once because freeing the buffer may overwrite it.
    int err = errno;
    std::free(buf);
    if (n < 0 || size_t(n) < pos) {
        session->lib_errno = AGENTX_LIBERR_BAD_SENDTO;
        // A short write sets no errno, so EAGAIN stands in to report that the socket could not
        // take everything.
        session->sys_errno = n < 0 ? err : EAGAIN;
        if (d)
            zlog_error(g, "AgentX: send, BAD_SEND, lib_errno: %d, sys_errno: %d",
                       AGENTX_LIBERR_BAD_SENDTO, session->sys_errno);
        // Part of a PDU went out: the stream is no longer framed, so the session starts again.
        if (n > 0) agentx_schedule_event(g, AGENTX_EVENT_RESTART, 0);
        return 0;
    }
    // There is a single pending slot. A new request replaces the previous one and frees its copy,
    // after which the earlier packet id can no longer be matched against it.
    if (pdu->flags & AGENTX_FLAGS_EXPECT_RESPONSE) {
        agentx_pending_request &pr = g->agentx_pending;
        agentx_pdu_free(pr.request);
        pr = {};
        pr.packet_id = pdu->packet_id;
        pr.callback = callback;
        pr.timeout_usec = session->timeout_usec;
        pal_timeval now{};
        pal_uptime_timeval(&now);
        pr.sent_sec = now.tv_sec;
        pr.sent_usec = now.tv_usec;
        // Carries whole seconds out of the microsecond sum. Sent at 10 s 900000 us with a timeout
        // of 1500000 us, the sum is 2400000, so the deadline is 12 s 400000 us. The 64-bit sum
        // leaves room for long timeouts.
        int64_t usec = int64_t(now.tv_usec) + pr.timeout_usec;
        pr.expire_sec = now.tv_sec + int32_t(usec / 1000000);
        pr.expire_usec = int32_t(usec % 1000000);
        // The slot keeps its own copy, since the caller still owns pdu and may free it as soon as
        // this returns.
        pr.request = agentx_pdu_clone(pdu);
    }
    return pdu->packet_id;
}

// ---- decoder ----

uint32_t agentx_header_payload_length(const uint8_t *h)
{
    if (h[2] & AGENTX_FLAGS_NETWORK_BYTE_ORDER)
        return uint32_t(h[16]) << 24 | uint32_t(h[17]) << 16 | uint32_t(h[18]) << 8 | h[19];
    return uint32_t(h[19]) << 24 | uint32_t(h[18]) << 16 | uint32_t(h[17]) << 8 | h[16];
}

// Fills pdu from one complete packet. 0 is success; AGENTX_ERR_NOT_OPEN means that it decoded but
// belongs to another session. Flags are added to and varbinds appended, so pdu should start fresh.
// After a failure it may be partly filled and the caller still has to free it.
int agentx_parse_pdu(lib_globals *g, agentx_session *session, agentx_pdu *pdu,
                     const uint8_t *packet, size_t length)
{
    if (pdu == nullptr) {
        ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: parse, pdu is null\n");
        return AGENTX_LIBERR_MALLOC;
    }
    if (session == nullptr || session->version != 1) {
        ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: parse, bad version\n");
        return AGENTX_LIBERR_BAD_VERSION;
    }
    // Must come before the direct reads of packet[1] and packet[2] below.
    if (length < AGENTX_HEADER_SIZE) {
        ZLOG_LIMITED(g, ZLOG_ERRORS, "AgentX: parse, a length of packet (%d) is too short\n",
                     int(length));
        return AGENTX_LIBERR_TOO_SHORT;
    }
    // The flags are read ahead of the other fields because they decide the byte order of every
    // multi-byte field that follows.
    uint8_t hflags = packet[2];
    bool be = hflags & AGENTX_FLAGS_NETWORK_BYTE_ORDER;
    packet_reader r(packet, length, be);
    uint32_t type = packet[1];
    switch (type) {
        case AGENTX_MSG_OPEN:
        case AGENTX_MSG_REGISTER:
        case AGENTX_MSG_UNREGISTER:
        case AGENTX_MSG_NOTIFY:
        case AGENTX_MSG_PING:
        case AGENTX_MSG_INDEX_ALLOCATE:
        case AGENTX_MSG_INDEX_DEALLOCATE:
        case AGENTX_MSG_ADD_AGENT_CAPS:
        case AGENTX_MSG_REMOVE_AGENT_CAPS:
            ZLOG_LIMITED(g, ZLOG_WARNINGS, "(Warning) AgentX: parse %s-PDU in subagent",
                         agentx_pdu_type_name(type));
            break;
        default:
            if (dbg(g, AGENTX_DEBUG_RECV))
                zlog_info(g, "AgentX: parse %s-PDU", agentx_pdu_type_name(type));
            break;
    }
    pdu->version = r.u8();
    pdu->command = r.u8();
    // Steps over the flags byte, already taken, and the reserved byte.
    r.skip(2);
    pdu->flags |= hflags;
    pdu->session_id = r.u32();
    pdu->transaction_id = r.u32();
    pdu->packet_id = r.u32();
    uint32_t payload = r.u32();
    if (dbg(g, AGENTX_DEBUG_RECV)) {
        zlog_info(g, ">-  AgentX Header:");
        zlog_info(g, "      Command: %d (%s)", int(type), agentx_pdu_type_name(type));
        zlog_info(g, "      Flags: 0x%x", unsigned(hflags));
        zlog_info(g, "      Session ID: %ld (0x%x)", long(pdu->session_id), pdu->session_id);
        zlog_info(g, "      Transaction ID: %ld (0x%x)", long(pdu->transaction_id),
                  pdu->transaction_id);
        zlog_info(g, "      Packet ID: %ld (0x%x)", long(pdu->packet_id), pdu->packet_id);
        zlog_info(g, "      Payload Length: %ld (0x%x)", long(payload), payload);
    }
    // The lengths must match exactly, so a packet with bytes missing or left over is refused. The
    // 64-bit sum keeps a payload near the 32-bit limit from wrapping round to a small number that
    // happens to match.
    if (uint64_t(payload) + AGENTX_HEADER_SIZE != length) return AGENTX_LIBERR_BAD_PARSE;
    // Whether this is a response is decided by the type below, not by whatever the incoming flags
    // put in that bit.
    pdu->flags &= ~AGENTX_FLAGS_RESPONSE_PDU;
    pdu->flags |= AGENTX_FLAGS_FROM_WIRE;
    if (type < 1 || type > 18) {
        session->lib_errno = AGENTX_LIBERR_UNKNOWN_PDU;
        if (dbg(g, AGENTX_DEBUG_RECV)) zlog_info(g, "    Unrecognised PDU type: %d", int(type));
        return AGENTX_ERR_PARSE_FAILED;
    }
    // Octet strings (values and the context) are read through one bounded buffer.
    auto *strbuf = static_cast<uint8_t *>(mfh_malloc(MTYPE_AGENTX, AGENTX_MAX_STRING + 1));
    uint32_t n = 0;
    bool ok = true;
    switch (type) {
        case AGENTX_MSG_OPEN:
        case AGENTX_MSG_CLOSE:
        case AGENTX_MSG_COMMITSET:
        case AGENTX_MSG_UNDOSET:
        case AGENTX_MSG_CLEANUPSET:
        case AGENTX_MSG_RESPONSE:
            // These carry no context field whatever the flag says.
            pdu->flags &= ~AGENTX_FLAGS_NON_DEFAULT_CONTEXT;
            break;
        default:
            if (pdu->flags & AGENTX_FLAGS_NON_DEFAULT_CONTEXT) {
                ok = r.string(g, strbuf, &n);
                if (ok) {
                    std::free(pdu->context);
                    pdu->context = static_cast<char *>(mfh_malloc(MTYPE_AGENTX, n + 1));
                    // n + 1 takes the NUL along, so the context can be logged as text and cloned
                    // with its terminator.
                    std::memcpy(pdu->context, strbuf, n + 1);
                    pdu->context_len = n;
                }
            }
            break;
    }
    uint32_t oid[AGENTX_MAX_OID_LEN], oid_len = 0, end[AGENTX_MAX_OID_LEN], end_len = 0;
    uint8_t include = 0;
    // The list has no count; it runs to the end of the packet. No bytes left is a valid empty
    // list. Each pass consumes input or fails, so the loop ends.
    auto varbinds = [&] {
        while (ok && r.remaining() > 0) ok = parse_varbind(g, r, &pdu->varbinds, strbuf);
    };
    // Reads pairs of start and end OIDs up to the end of the packet. The start becomes the
    // varbind's name, the end its value, and the start's include byte picks the range type;
    // search_range writes the same form back.
    auto ranges = [&] {
        while (ok && r.remaining() > 0) {
            ok = r.oid(oid, &oid_len, &include) && r.oid(end, &end_len, nullptr) &&
                 agentx_add_varbind(
                     g, &pdu->varbinds, oid, oid_len,
                     include == 1 ? AGENTX_TYPE_RANGE_INCLUDE : AGENTX_TYPE_RANGE_EXCLUDE, end,
                     end_len * 4) != nullptr;
        }
    };
    // A bad context skips the body but still falls through to the release of strbuf below.
    if (ok) switch (type) {
            case AGENTX_MSG_OPEN:
            case AGENTX_MSG_ADD_AGENT_CAPS:
                if (type == AGENTX_MSG_OPEN) {
                    // A read past the end is not tested here; it shows up in ok() after the
                    // switch.
                    pdu->timeout = r.u8();
                    r.skip(3);
                }
                ok = r.oid(oid, &oid_len, nullptr) && r.string(g, strbuf, &n) &&
                     agentx_add_varbind(g, &pdu->varbinds, oid, oid_len, AGENTX_TYPE_OCTET_STRING,
                                        strbuf, n) != nullptr;
                break;
            case AGENTX_MSG_CLOSE:
                pdu->error = r.u8();
                r.skip(3);
                break;
            case AGENTX_MSG_REGISTER:
            case AGENTX_MSG_UNREGISTER: {
                uint8_t timeout = r.u8();
                // Unregister has a byte in this place without meaning. It is consumed to stay
                // aligned but not stored.
                if (type == AGENTX_MSG_REGISTER) pdu->timeout = timeout;
                pdu->priority = r.u8();
                pdu->range_subid = r.u8();
                r.skip(1);
                ok = r.oid(oid, &oid_len, nullptr);
                if (!ok) break;
                if (pdu->range_subid != 0) {
                    uint32_t bound = r.u32();
                    // range_subid indexes the copied name, so it must lie within the name's
                    // length; otherwise the store below would hit an element that was never
                    // filled.
                    ok = r.ok() && pdu->range_subid <= oid_len;
                    if (!ok) break;
                    std::memcpy(end, oid, size_t(oid_len) * 4);
                    // Rebuilds the full upper bound from the one sub-identifier in the packet. For
                    // 1.3.6.1.2.1.2.2.1.1 with range_subid 10 and bound 22 the end becomes
                    // 1.3.6.1.2.1.2.2.1.22, the form the encoder expects in the value.
                    end[pdu->range_subid - 1] = bound;
                    ok = agentx_add_varbind(g, &pdu->varbinds, oid, oid_len,
                                            AGENTX_TYPE_RANGE_INCLUDE, end, oid_len * 4) != nullptr;
                } else {
                    // Without a range there is no upper bound to keep, and the varbind carries
                    // just the registered name.
                    ok = agentx_add_varbind(g, &pdu->varbinds, oid, oid_len, AGENTX_TYPE_NULL,
                                            nullptr, 0) != nullptr;
                }
                break;
            }
            case AGENTX_MSG_GET:
            case AGENTX_MSG_GETNEXT:
                ranges();
                break;
            case AGENTX_MSG_GETBULK:
                pdu->error = r.u16();
                pdu->index = r.u16();
                // Passes a truncated pair of counters on to ok, so that ranges() does not start.
                ok = r.ok();
                ranges();
                break;
            case AGENTX_MSG_TESTSET:
            case AGENTX_MSG_NOTIFY:
            case AGENTX_MSG_INDEX_ALLOCATE:
            case AGENTX_MSG_INDEX_DEALLOCATE:
                varbinds();
                break;
            case AGENTX_MSG_REMOVE_AGENT_CAPS:
                ok = r.oid(oid, &oid_len, nullptr) &&
                     agentx_add_varbind(g, &pdu->varbinds, oid, oid_len, AGENTX_TYPE_NULL, nullptr,
                                        0) != nullptr;
                break;
            case AGENTX_MSG_RESPONSE:
                pdu->flags |= AGENTX_FLAGS_RESPONSE_PDU;
                // Only the answer to the outstanding Open names the session: the answer to a
                // notification sent before the Open was answered carries session id 0, and
                // taking it would leave every later PDU outside the session.
                if (g != nullptr && g->agentx_state == AGENTX_STATE_OPENING &&
                    g->agentx_pending.packet_id != 0 &&
                    pdu->packet_id == g->agentx_pending.packet_id)
                    session->session_id = pdu->session_id;
                // Holds sysUpTime for a Response, not a timeout.
                pdu->timeout = r.u32();
                pdu->error = r.u16();
                pdu->index = r.u16();
                ok = r.ok();
                varbinds();
                break;
            default:  // CommitSet, UndoSet, CleanupSet, Ping: nothing to read
                break;
        }
    // Every path since the allocation arrives here, because cases leave with break and not return.
    // A new early return inside the switch would leak the buffer.
    std::free(strbuf);
    // Both tests are needed: a Close, for example, reads its fields without ever updating ok.
    if (!ok || !r.ok()) return AGENTX_ERR_PARSE_FAILED;
    if (dbg(g, AGENTX_DEBUG_RECV)) dump_payload(g, pdu, false);
    // Compared last, after an Open's answer may have set the session id, so that answer passes. On
    // a mismatch pdu is completely decoded and the caller can still inspect it.
    return pdu->session_id == session->session_id ? 0 : int(AGENTX_ERR_NOT_OPEN);
}

// ---- texts and dumps ----

const char *agentx_error_string(int code, char *buf)
{
    static const char *const texts[] = {
        "Generic error",
        "Invalid local port",
        "Unknown host",
        "Unknown session",
        "Too long",
        "Too short",
        "No socket",
        "Bad value for non-repeaters",
        "Bad value for max-repetitions",
        "Error building AgentX (ASN.1) representation",
        "Failure in sendto",
        "Bad parse of AgentX (ASN.1) type",
        "Bad version specified",
        "Bad source party specified",
        "Bad destination party specified",
        "Bad context specified",
        "Bad community specified",
        "Bad ACL definition",
        "Bad Party definition",
        "Session abort failure",
        "Unknown PDU type",
        "Timeout",
        "Failure in recvfrom",
        "AgentX (ASN.1) parse error in message",
        "Invalid message (e.g. msgFlags)",
        "Not in time window",
        "Unknown Report message",
        "MIB not initialized",
        "Value out of range",
        "Sub-id out of range",
        "Bad sub-id in object identifier",
        "Object identifier too long",
        "Bad value name",
        "Bad value notation",
        "Unknown Object Identifier",
        "No PDU in snmp_send",
        "Missing variables in PDU",
        "Bad variable type",
        "Out of memory (malloc failure)",
    };
    // Codes -999 to -961 map to the 39 entries in order: -999 is texts[0], "Generic error", and
    // -978 is texts[21], "Timeout". An entry added or removed must be matched by the bound here.
    const char *t = code == 0                      ? ""
                    : code >= -999 && code <= -961 ? texts[code + 999]
                                                   : "Unknown Error";
    std::snprintf(buf, 513, "%s", t);
    return buf;
}

// Maps a Response status to static text that must not be freed. The codes form two separate
// blocks, 0 to 18 and 256 to 268, so 257 is high[1], the notOpen text; numbers between or beyond
// give "Unknown Error".
const char *agentx_errstat_string(uint32_t status)
{
    static const char *const low[] = {
        "(noError) No Error",
        "(tooBig) Response message would have been too large.",
        "(noSuchName) There is no such variable name in this MIB.",
        "(badValue) The value given has the wrong type or length.",
        "(readOnly) The two parties used do not have access to use the specified SNMP PDU.",
        "(genError) A general failure occured",
        "noAccess",
        "wrongType (The set datatype does not match the data type the agent expects)",
        "wrongLength (The set value has an illegal length from what the agent expects)",
        "wrongEncoding",
        "wrongValue (The set value is illegal or unsupported in some way)",
        "noCreation (that table does not support row creation)",
        "inconsistentValue (The set value is illegal or unsupported in some way)",
        "resourceUnavailable (This is likely a out-of-memory failure within the agent)",
        "commitFailed",
        "undoFailed",
        "authorizationError (access denied to that object)",
        "notWritable (that object does not support modification)",
        "inconsistentName",
    };
    static const char *const high[] = {
        "(openFailed) Failed to open session.",
        "(notOpen) h.sessionID doesn't correspond to a established session.",
        "indexWrongType",
        "indexAlreadyAllocated",
        "indexNoneAvailable",
        "indexNotAllocated",
        "unsupportedContext",
        "duplicateRegistration",
        "unknownRegistration",
        "unknownAgentCaps",
        "(parseError) The received PDU cannot be parsed",
        "requestDenied",
        "(processingError) Resource cannot be allocated or ...",
    };
    if (status <= 18) return low[status];
    if (status >= 256 && status <= 268) return high[status - 256];
    return "Unknown Error";
}

void agentx_log_oid(lib_globals *g, const char *label, const uint32_t *oid, uint32_t len)
{
    char text[384];
    size_t used = 0;
    text[0] = 0;
    // Stops when the text is full, so a long name is logged shortened rather than refused.
    for (uint32_t i = 0; i < len && used + 1 < sizeof text; i++) {
        int n =
            std::snprintf(text + used, sizeof text - used, "%s%2d", i == 0 ? "" : ".", int(oid[i]));
        if (n < 0) break;
        // snprintf returns the length it wanted, not what it stored, so used can pass the end of
        // the buffer. The loop condition and the clamp after it both depend on catching that
        // before text is indexed again.
        used += size_t(n);
    }
    if (used >= sizeof text) used = sizeof text - 1;
    text[used] = 0;
    zlog_info(g, "%s: %s", label, text);
}

void agentx_log_hexdump(lib_globals *g, const char *title, const uint8_t *bytes, size_t len)
{
    zlog_info(g, "%s-XDUMP:", title);
    for (size_t at = 0; at < len; at += 16) {
        // Sixteen bytes at three characters each plus the NUL: exactly 49 characters for a full
        // line.
        char line[16 * 3 + 1];
        size_t used = 0;
        // The second bound shortens the last line: 20 bytes print as one line of 16 and one of 4.
        for (size_t i = at; i < len && i < at + 16; i++)
            used += size_t(std::snprintf(line + used, sizeof line - used, "%02x ", bytes[i]));
        line[used] = 0;
        zlog_info(g, "%s", line);
    }
}

// ---- field readers and writers, one field each, over the packet's writer and reader ----

int agentx_buffer_grow(uint8_t **buf, size_t *size, size_t needed)
{
    size_t grown = *size;
    // Adds 256 while small, then doubles, then adds 8192 a step. From 2048, a need of 5000 goes to
    // 4096 and then 8192. A need of exactly 8192 goes on to 16384, because equality is not enough.
    while (needed >= grown)
        grown = grown < 256 ? grown + 256 : grown < 8192 ? grown * 2 : grown + 8192;
    if (grown == *size) return 0;
    auto *nb = static_cast<uint8_t *>(mfh_realloc(MTYPE_AGENTX, *buf, grown));
    if (nb == nullptr) return -1;
    *buf = nb;
    *size = grown;
    return 0;
}

namespace {

// Runs one writer step at *pos; the bytes written, 0 (*pos unchanged) on failure.
template <typename Step>
size_t build_field(uint8_t **buf, size_t *size, size_t *pos, bool network_order, Step step)
{
    // The writer works on its own position, so a failed step leaves *pos alone and its partial
    // bytes are overwritten by the next field. The buffer may have grown even then.
    packet_writer w(buf, size, *pos, network_order);
    if (!step(w) || !w.ok()) return 0;
    size_t written = w.pos() - *pos;
    *pos = w.pos();
    return written;
}

// Runs one reader step over data[*remaining]; the position after the field, NULL on failure.
template <typename Step>
const uint8_t *parse_field(const uint8_t *data, size_t *remaining, bool network_order, Step step)
{
    // A null input gives a null result, so calls can be chained on the returned pointer and
    // checked once at the end.
    if (data == nullptr) return nullptr;
    packet_reader r(data, *remaining, network_order);
    // *remaining is reduced only after success. The step's output variables are less protected: a
    // failed integer read, for instance, has already stored 0.
    if (!step(r) || !r.ok()) return nullptr;
    *remaining -= r.pos();
    return data + r.pos();
}

}  // namespace

// Returns 4, or 0 if the buffer could not grow. The step itself reports true because the writer
// records that failure.
size_t agentx_build_int(lib_globals *, uint8_t **buf, size_t *size, size_t *pos, uint32_t value,
                        bool network_order)
{
    return build_field(buf, size, pos, network_order, [&](packet_writer &w) {
        w.u32(value);
        return true;
    });
}

// Writes two bytes without padding, so a caller that needs four-byte alignment must write a second
// short.
size_t agentx_build_short(lib_globals *, uint8_t **buf, size_t *size, size_t *pos, uint16_t value,
                          bool network_order)
{
    return build_field(buf, size, pos, network_order, [&](packet_writer &w) {
        w.u16(value);
        return true;
    });
}

// The returned count includes the length word and the padding: 12 for a five-byte string and 4 for
// an empty one.
size_t agentx_build_string(lib_globals *, uint8_t **buf, size_t *size, size_t *pos,
                           const uint8_t *string, uint32_t len, bool network_order)
{
    return build_field(buf, size, pos, network_order, [&](packet_writer &w) {
        w.string(string, len);
        return true;
    });
}

// The count depends on whether the prefix form applies: 1.3.6.1.2.1 shrinks to prefix 2 and one
// sub-identifier, 8 bytes, while 1.3.6 is written in full as 16.
size_t agentx_build_oid(lib_globals *, uint8_t **buf, size_t *size, size_t *pos, uint8_t include,
                        const uint32_t *oid, uint32_t len, bool network_order)
{
    return build_field(buf, size, pos, network_order, [&](packet_writer &w) {
        w.oid(oid, len, include);
        return true;
    });
}

// 0 also covers a varbind whose type or value cannot be encoded, not just a lack of room.
size_t agentx_build_varbind(lib_globals *g, uint8_t **buf, size_t *size, size_t *pos,
                            const agentx_varbind *vb, bool network_order)
{
    return build_field(buf, size, pos, network_order,
                       [&](packet_writer &w) { return build_varbind(g, w, vb); });
}

// Returns the position after the four bytes, or null when fewer remain. As 0 is a legal value,
// judge success by the pointer and not by *value.
const uint8_t *agentx_parse_int(lib_globals *, const uint8_t *data, size_t *remaining,
                                uint32_t *value, bool network_order)
{
    return parse_field(data, remaining, network_order, [&](packet_reader &r) {
        *value = r.u32();
        return true;
    });
}

const uint8_t *agentx_parse_short(lib_globals *, const uint8_t *data, size_t *remaining,
                                  uint16_t *value, bool network_order)
{
    return parse_field(data, remaining, network_order, [&](packet_reader &r) {
        *value = r.u16();
        return true;
    });
}

// oid must have room for AGENTX_MAX_OID_LEN sub-identifiers, since no capacity is passed in.
// include may be null if the caller does not need it.
const uint8_t *parse_oid(lib_globals *g, const uint8_t *data, size_t *remaining, uint8_t *include,
                         uint32_t *oid, uint32_t *len, bool network_order)
{
    const uint8_t *next = parse_field(data, remaining, network_order,
                                      [&](packet_reader &r) { return r.oid(oid, len, include); });
    if (next == nullptr) zlog_error(g, "AgentX: parse_oid, Incomplete Object ID");
    return next;
}

// *len works both ways: on entry the capacity of string including the NUL, on success the length
// without it. A caller reusing the variable must set it again before each call.
const uint8_t *parse_string(lib_globals *g, const uint8_t *data, size_t *remaining, uint8_t *string,
                            uint32_t *len, bool network_order)
{
    uint32_t cap = *len;
    return parse_field(data, remaining, network_order,
                       [&](packet_reader &r) { return r.string(g, string, len, cap); });
}

// Appends the varbind to *head and returns the position after it. Null means that the scratch
// buffer could not be had or the field was malformed, and the list is unchanged in both cases.
const uint8_t *agentx_parse_varbind(lib_globals *g, const uint8_t *data, size_t *remaining,
                                    agentx_varbind **head, bool network_order)
{
    // parse_varbind reads strings with the default cap, so the scratch buffer has to be this size.
    // The varbind gets a copy of the bytes, which allows the buffer to be freed before returning.
    auto *strbuf = static_cast<uint8_t *>(malloc(AGENTX_MAX_STRING + 1));
    if (strbuf == nullptr) return nullptr;
    const uint8_t *next = parse_field(data, remaining, network_order, [&](packet_reader &r) {
        return parse_varbind(g, r, head, strbuf);
    });
    free(strbuf);
    return next;
}
