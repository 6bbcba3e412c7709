// AgentX PDUs against bytes written out from the field tables, in both byte orders, for every
// type the sub-agent sends or receives; the OID, string and Counter64 forms; malformed packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "tests/support/agentx_test_util.h"

namespace {

using agentx_test::hex;
using agentx_test::unhex;
using bytes = std::string;

// Renders a field-table line: "bHEX" raw bytes, "F" the flags byte of the order, "wN" a u32
// and "hN" a u16 in the order, "|" separates groups (ignored).
bytes fields(const std::string &layout, bool be)
{
    // Tokens are split at white space, so each "|" needs blanks around it. One layout serves both
    // byte orders: "h5 h0" gives 05 00 00 00 with be false and 00 05 00 00 with be true, while a
    // "b" token gives the same bytes either way.
    bytes out;
    std::istringstream in(layout);
    std::string tok;
    while (in >> tok) {
        if (tok == "|") continue;
        if (tok == "F") {
            out.push_back(char(be ? 0x10 : 0x00));
        } else if (tok[0] == 'b') {
            out += unhex(tok.substr(1));
        } else if (tok[0] == 'w' || tok[0] == 'h') {
            // std::stoul reads the number as decimal. An "h" value keeps just its low 16 bits,
            // since the loop below writes two bytes of it.
            uint32_t v = uint32_t(std::stoul(tok.substr(1)));
            int n = tok[0] == 'w' ? 4 : 2;
            // The shift picks the byte to write. For w61183 (0xEEFF) it runs 24, 16, 8, 0 when be
            // is true and yields 00 00 ee ff; otherwise it runs 0, 8, 16, 24 and yields ff ee 00
            // 00.
            for (int i = 0; i < n; i++) out.push_back(char(v >> (be ? 8 * (n - 1 - i) : 8 * i)));
        } else {
            // A bad token fails the test without stopping it; rendering goes on with that token
            // left out.
            ADD_FAILURE() << "bad token " << tok;
        }
    }
    return out;
}

// Each test gets fresh globals with a session of id 5, the id that make() gives its PDUs by
// default. The two must agree, because the parser answers a PDU of another session with notOpen
// instead of 0.
class AgentxPdu : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = lib_globals_create("test");
        ASSERT_NE(g, nullptr);
        g->agentx_sess.version = 1;
        g->agentx_sess.session_id = 5;
    }
    void TearDown() override { lib_globals_finish(g); }

    // Builds into a malloc buffer passed by address, because growing may move it; the pointer to
    // free is the one held after the call. On failure the result is the text "FAILED", which no
    // expected packet matches. The PDU stays with the caller.
    bytes encode(agentx_pdu *pdu)
    {
        size_t size = 16, pos = 0;  // small: the buffer must grow
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        int ok = agentx_build_pdu(g, &buf, &size, &pos, &g->agentx_sess, pdu);
        bytes out = ok ? bytes(reinterpret_cast<char *>(buf), pos) : bytes("FAILED");
        std::free(buf);
        return out;
    }
    // The record is allocated before parsing, so the caller frees *out after a refused packet too.
    // The command and packet id it starts with are replaced by those of the packet; expect_same()
    // relies on that.
    int decode(const bytes &b, agentx_pdu **out)
    {
        *out = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
        return agentx_parse_pdu(g, &g->agentx_sess, *out,
                                reinterpret_cast<const uint8_t *>(b.data()), b.size());
    }

    lib_globals *g = nullptr;
};

std::vector<uint32_t> oid(std::initializer_list<uint32_t> l)
{
    return std::vector<uint32_t>(l);
}

// The name length counts sub-identifiers but len counts bytes: the null OID passed as a range end
// is two sub-identifiers and len 8, kEndBulk is seven and len 28.
void add(agentx_pdu *p, const std::vector<uint32_t> &name, uint8_t type, const void *v = nullptr,
         uint32_t len = 0)
{
    ASSERT_NE(
        agentx_add_varbind(nullptr, &p->varbinds, name.data(), uint32_t(name.size()), type, v, len),
        nullptr);
}

// No globals are passed to agentx_pdu_new, and the three ids are then set by hand, so they are the
// fixed values the layouts spell out as "w5 w7 w9". The caller frees the PDU.
agentx_pdu *make(uint32_t cmd, uint32_t sess = 5, uint32_t trans = 7, uint32_t pkt = 9)
{
    agentx_pdu *p = agentx_pdu_new(cmd, 0, nullptr);
    p->session_id = sess;
    p->transaction_id = trans;
    p->packet_id = pkt;
    return p;
}

const uint32_t kInt42 = 42, kTicks = 100;
// As the end of a SearchRange this is written 02 02 00 00 and then the words 1 and 2: two
// sub-identifiers follow, prefix byte 2 stands for 1.3.6.1.2, and the include byte is 0.
const std::vector<uint32_t> kEndBulk = {1, 3, 6, 1, 2, 1, 2};
// The in-memory form of the null OID. On the wire it is four zero bytes with no sub-identifiers
// behind them.
const std::vector<uint32_t> kNullOid = {0, 0};

// build is a function and not a ready PDU because the test frees what it gets and needs a new one
// for each byte order.
struct pdu_case {
    const char *name;
    std::function<agentx_pdu *()> build;
    const char *layout;        // the packet, field by field
    bool decodes_back = true;  // false where the encoder leaves out part of the record
};

// Open has to stay the first entry: the test of the written-out Open packet takes cases()[0].
const std::vector<pdu_case> &cases()
{
    static const std::vector<pdu_case> c = {
        {"Open",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_OPEN, 0, 0, 1);
             // The payload of 56 is 4 bytes for the timeout word, 24 for the OID and 28 for the
             // string. The OID has ten sub-identifiers, of which prefix byte 4 replaces the first
             // five; the string takes a length word, 21 bytes and 3 of padding.
             add(p, oid({1, 3, 6, 1, 4, 1, 61183, 7, 100, 1}), AGENTX_TYPE_OCTET_STRING,
                 "oVRA AgentX sub-agent", 21);
             return p;
         },
         "b01 b01 F b00 w0 w0 w1 w56 | b00000000 | b05040000 w1 w61183 w7 w100 w1 | w21 "
         "b6f565241204167656e7458207375622d6167656e74 b000000"},
        {"Close",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_CLOSE);
             // In a Close the error field carries the reason, sent as one byte and three zero
             // bytes.
             p->error = 1;
             return p;
         },
         "b01 b02 F b00 w5 w7 w9 w4 | b01000000"},
        {"Register",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_REGISTER);
             // The priority is the second payload byte, 7f, between a zero timeout and a zero
             // range byte.
             p->priority = 127;
             // Register keeps its subtree as the name of a NULL varbind; just the name reaches the
             // packet, without a type or value. That makes 4 + 24 = 28 bytes.
             add(p, oid({1, 3, 6, 1, 4, 1, 61183, 7, 100, 8}), AGENTX_TYPE_NULL);
             return p;
         },
         "b01 b03 F b00 w5 w7 w9 w28 | b007f0000 | b05040000 w1 w61183 w7 w100 w8"},
        {"Get",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_GET);
             // A SearchRange is held as a varbind: the name is the start, the value is the end
             // OID, and the type says whether the start itself counts. RANGE_INCLUDE becomes the
             // 01 in the third byte of 04 02 01 00.
             add(p, oid({1, 3, 6, 1, 2, 1, 1, 3, 0}), AGENTX_TYPE_RANGE_INCLUDE, kNullOid.data(),
                 8);
             return p;
         },
         "b01 b05 F b00 w5 w7 w9 w24 | b04020100 w1 w1 w3 w0 | b00000000"},
        {"GetNext of two SearchRanges",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_GETNEXT);
             // The two ranges differ in the include byte: 02 04 01 00 here and 02 02 00 00 for the
             // next one. The end OIDs have it 0 in both. The payload is 12 + 4 + 12 + 12 = 40.
             add(p, oid({1, 3, 6, 1, 4, 1, 61183}), AGENTX_TYPE_RANGE_INCLUDE, kNullOid.data(), 8);
             add(p, oid({1, 3, 6, 1, 2, 1, 1}), AGENTX_TYPE_RANGE_EXCLUDE, kEndBulk.data(), 28);
             return p;
         },
         "b01 b06 F b00 w5 w7 w9 w40 | b02040100 w1 w61183 | b00000000 | b02020000 w1 w1 | "
         "b02020000 w1 w2"},
        {"GetBulk",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_GETBULK);
             // For GetBulk the error and index fields carry non_repeaters and max_repetitions,
             // sent as two shorts ahead of the ranges.
             p->error = 1;
             p->index = 3;
             add(p, oid({1, 3, 6, 1, 2, 1, 1}), AGENTX_TYPE_RANGE_EXCLUDE, kEndBulk.data(), 28);
             return p;
         },
         "b01 b07 F b00 w5 w7 w9 w28 | h1 h3 | b02020000 w1 w1 | b02020000 w1 w2"},
        {"TestSet",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_TESTSET);
             // The varbind is type 2 and a reserved short (4 bytes), the OID with four
             // sub-identifiers after the prefix (20) and the value (4), which makes 28.
             add(p, oid({1, 3, 6, 1, 4, 1, 61183, 1, 0}), AGENTX_TYPE_INTEGER, &kInt42, 4);
             return p;
         },
         "b01 b08 F b00 w5 w7 w9 w28 | h2 h0 b04040000 w1 w61183 w1 w0 w42"},
        {"CommitSet", [] { return make(AGENTX_MSG_COMMITSET); }, "b01 b09 F b00 w5 w7 w9 w0"},
        {"UndoSet", [] { return make(AGENTX_MSG_UNDOSET); }, "b01 b0a F b00 w5 w7 w9 w0"},
        {"CleanupSet", [] { return make(AGENTX_MSG_CLEANUPSET); }, "b01 b0b F b00 w5 w7 w9 w0"},
        {"Notify with the OID prefix forms",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_NOTIFY);
             add(p, oid({1, 3, 6, 1, 0, 5}), AGENTX_TYPE_NULL);    // fifth 0: whole
             add(p, oid({1, 3, 6, 1, 300, 1}), AGENTX_TYPE_NULL);  // fifth over 255: whole
             add(p, oid({0, 0}), AGENTX_TYPE_NULL);                // the null OID
             return p;
         },
         "b01 b0c F b00 w5 w7 w9 w72 | h5 h0 b06000000 w1 w3 w6 w1 w0 w5 | "
         "h5 h0 b06000000 w1 w3 w6 w1 w300 w1 | h5 h0 b00000000"},
        {"Ping", [] { return make(AGENTX_MSG_PING, 5, 0, 9); }, "b01 b0d F b00 w5 w0 w9 w0"},
        {"Response with a 5-byte string and TimeTicks",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_RESPONSE);
             // A Response sends the timeout field as its first word, the place of sysUpTime.
             p->timeout = 12345;
             // "hello" takes 4 + 5 + 3 bytes, so this varbind is 4 + 16 + 12 = 32. With the 8
             // bytes in front and 28 for the TimeTicks varbind the payload is 68.
             add(p, oid({1, 3, 6, 1, 4, 1, 61183, 1}), AGENTX_TYPE_OCTET_STRING, "hello", 5);
             add(p, oid({1, 3, 6, 1, 2, 1, 1, 3, 0}), AGENTX_TYPE_TIMETICKS, &kTicks, 4);
             return p;
         },
         "b01 b12 F b00 w5 w7 w9 w68 | w12345 h0 h0 | h4 h0 b03040000 w1 w61183 w1 | "
         "w5 b68656c6c6f b000000 | h67 h0 b04020000 w1 w1 w3 w0 w100"},
        {"tooBig Response carries no varbinds",
         [] {
             agentx_pdu *p = make(AGENTX_MSG_RESPONSE);
             // With this error the encoder stops after the 8 fixed bytes. The record still holds
             // one varbind and the packet none, so comparing the decoded packet with it would fail
             // on the count; hence decodes_back is false.
             p->error = AGENTX_ERR_TOOBIG;
             add(p, oid({1, 3, 6, 1, 4, 1, 61183, 1}), AGENTX_TYPE_INTEGER, &kInt42, 4);
             return p;
         },
         "b01 b12 F b00 w5 w7 w9 w8 | w0 h1 h0", false},
    };
    return c;
}

// Compares the header fields and then walks both varbind lists in step. The flags are not
// compared. Values are compared as they lie in memory, so a number must come back the same
// whichever byte order it travelled in.
void expect_same(const agentx_pdu *want, const agentx_pdu *got, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(got->command, want->command);
    EXPECT_EQ(got->session_id, want->session_id);
    EXPECT_EQ(got->transaction_id, want->transaction_id);
    EXPECT_EQ(got->packet_id, want->packet_id);
    EXPECT_EQ(got->error, want->error);
    EXPECT_EQ(got->index, want->index);
    EXPECT_EQ(got->timeout, want->timeout);
    EXPECT_EQ(got->priority, want->priority);
    const agentx_varbind *a = want->varbinds, *b = got->varbinds;
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(std::vector<uint32_t>(b->name, b->name + b->name_len),
                  std::vector<uint32_t>(a->name, a->name + a->name_len));
        // A varbind without a value counts as an empty one, whatever its value_len says.
        EXPECT_EQ(bytes(reinterpret_cast<char *>(b->value), b->value ? b->value_len : 0),
                  bytes(reinterpret_cast<char *>(a->value), a->value ? a->value_len : 0));
    }
    // The walk ends with the shorter list, so this check is what catches a varbind too many or too
    // few.
    EXPECT_TRUE(a == nullptr && b == nullptr) << "varbind counts differ";
}

TEST_F(AgentxPdu, EveryTypeEncodesAndDecodesTheFieldTableBytesInBothOrders)
{
    for (const pdu_case &c : cases()) {
        for (bool be : {false, true}) {
            std::string what = std::string(c.name) + (be ? " (network order)" : " (host order)");
            agentx_pdu *p = c.build();
            // The encoder takes the byte order from the flag in the PDU. Without it the expected
            // bytes have the least significant byte first.
            if (be) p->flags |= AGENTX_FLAGS_NETWORK_BYTE_ORDER;
            bytes want = fields(c.layout, be);
            EXPECT_EQ(hex(encode(p)), hex(want)) << what;
            if (c.decodes_back) {
                agentx_pdu *d = nullptr;
                // The Open carries session 0, which the fixture's session 5 would not match, so
                // the session follows the PDU before decoding.
                g->agentx_sess.session_id = p->session_id;
                // The parser gets the bytes rendered from the table, not the encoder's output, so
                // a mistake made alike in both cannot cancel out.
                EXPECT_EQ(decode(want, &d), 0) << what;
                expect_same(p, d, what);
                agentx_pdu_free(d);
            }
            agentx_pdu_free(p);
        }
    }
}

TEST_F(AgentxPdu, OpenOfTheSubAgentIsTheSeventySixBytesWrittenOut)
{
    // These bytes are literal and do not pass through fields(), which makes them a check on that
    // helper as well. The length word 38000000 is 56, and 20 bytes of header make it 76.
    agentx_pdu *p = cases()[0].build();
    EXPECT_EQ(hex(encode(p)),
              "0101000000000000000000000100000038000000000000000504000001000000ffee0000070000006"
              "40000000100000015000000"
              "6f565241204167656e7458207375622d6167656e74000000");
    agentx_pdu_free(p);
}

TEST_F(AgentxPdu, Counter64WordOrderFollowsTheByteOrder)
{
    // The number is 1 * 2^32 + 2. In network order the high word goes first, 00000001 00000002. In
    // the other order the eight bytes run from the least significant, so the low word leads:
    // 02000000 01000000.
    const uint32_t value[2] = {1, 2};  // {high, low}
    for (bool be : {false, true}) {
        agentx_pdu *p = make(AGENTX_MSG_RESPONSE);
        if (be) p->flags |= AGENTX_FLAGS_NETWORK_BYTE_ORDER;
        add(p, oid({1, 3, 6, 1, 4, 1, 61183, 2}), AGENTX_TYPE_COUNTER64, value, 8);
        bytes got = encode(p);
        const char *want = be ? "01121000000000050000000700000009000000240000000000000000"
                                "0046000003040000000000010000eeff00000002"
                                "0000000100000002"
                              : "01120000050000000700000009000000240000000000000000000000"
                                "4600000003040000010000 00ffee000002000000"
                                "0200000001000000";
        // One literal contains a blank; taking it through unhex and hex puts both sides in the
        // same form.
        EXPECT_EQ(hex(got), hex(unhex(want))) << (be ? "network order" : "host order");
        agentx_pdu *d = nullptr;
        ASSERT_EQ(decode(got, &d), 0);
        ASSERT_NE(d->varbinds, nullptr);
        uint32_t back[2];
        std::memcpy(back, d->varbinds->value, 8);
        // In memory the high word comes first for both orders, so the parser has to swap the words
        // of a packet that is not in network order.
        EXPECT_EQ(back[0], 1u);
        EXPECT_EQ(back[1], 2u);
        agentx_pdu_free(d);
        agentx_pdu_free(p);
    }
}

// One field at a time: each writer appends the field-table bytes and says how many; each reader
// takes them back and stops at the field's end; a field cut short reads as NULL.
TEST_F(AgentxPdu, FieldWritersAndReadersFollowTheFieldTables)
{
    const uint32_t enterprise[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 8};
    const uint8_t five[] = {'a', 'b', 'c', 'd', 'e'};
    for (bool be : {false, true}) {
        // The two shorts and the int fill 8 of the 16 bytes. The string needs 12 more, which
        // forces the growth checked below; the OID then fits, ending at 44.
        size_t size = 16, pos = 0;
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        EXPECT_EQ(agentx_build_int(g, &buf, &size, &pos, 0x01020304, be), 4u);
        EXPECT_EQ(agentx_build_short(g, &buf, &size, &pos, 0x0506, be), 2u);
        EXPECT_EQ(agentx_build_short(g, &buf, &size, &pos, 0, be), 2u);
        EXPECT_EQ(agentx_build_string(g, &buf, &size, &pos, five, 5, be), 12u);
        // The argument 1 is the include flag, seen as the third byte of 05 04 01 00. Ten
        // sub-identifiers become 4 + 5 * 4 = 24 bytes.
        EXPECT_EQ(agentx_build_oid(g, &buf, &size, &pos, 1, enterprise, 10, be), 24u);
        const bytes want = fields(
            "w16909060 h1286 h0 | w5 b6162636465000000 |"
            " b05040100 w1 w61183 w7 w100 w8",
            be);
        // This stops the test on a wrong length, since all the reads below take pos as the size of
        // valid data.
        ASSERT_EQ(pos, want.size());
        EXPECT_EQ(size, 272u);  // 16 grows by 256 once the string no longer fits
        EXPECT_EQ(hex(bytes(reinterpret_cast<char *>(buf), pos)), hex(want));

        // Each reader returns the position after its field and lowers left by the same amount: 44,
        // 40, 38, 36, 24, 0. Both must be handed on together to the next reader.
        const uint8_t *p = buf;
        size_t left = pos;
        uint32_t v32 = 0;
        uint16_t v16 = 0;
        p = agentx_parse_int(g, p, &left, &v32, be);
        EXPECT_EQ(v32, 0x01020304u);
        p = agentx_parse_short(g, p, &left, &v16, be);
        EXPECT_EQ(v16, 0x0506);
        p = agentx_parse_short(g, p, &left, &v16, be);
        uint8_t text[8];
        // Goes in as the room in text and comes out as the string length, without the terminating
        // zero.
        uint32_t text_len = sizeof text;
        p = parse_string(g, p, &left, text, &text_len, be);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bytes(reinterpret_cast<char *>(text), text_len), "abcde");
        uint32_t back[AGENTX_MAX_OID_LEN], back_len = 0;
        uint8_t include = 0;
        p = parse_oid(g, p, &left, &include, back, &back_len, be);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(agentx_oid_compare(back, back_len, enterprise, 10), 0);
        EXPECT_EQ(include, 1);
        EXPECT_EQ(p, buf + pos);
        EXPECT_EQ(left, 0u);

        left = 3;
        EXPECT_EQ(agentx_parse_int(g, buf, &left, &v32, be), nullptr);
        left = 11;  // the string of 5 without its last padding byte
        // The good read above left 5 here, which is too little room by itself. Without this reset
        // the read would be refused for that reason and the missing padding would go untested.
        text_len = sizeof text;
        EXPECT_EQ(parse_string(g, buf + 8, &left, text, &text_len, be), nullptr);
        // The field is complete again, 4 + 5 + 3 bytes from offset 8, so the room is the one thing
        // left to refuse.
        left = 12;
        text_len = 5;  // no room for the terminating zero
        EXPECT_EQ(parse_string(g, buf + 8, &left, text, &text_len, be), nullptr);
        std::free(buf);
    }
}

TEST_F(AgentxPdu, VarbindFieldRoundTripsAndUnknownTypesAreRefused)
{
    agentx_varbind *list = nullptr;
    const uint32_t value = 42;
    ASSERT_NE(agentx_add_varbind(g, &list, oid({1, 3, 6, 1, 2, 1}).data(), 6, AGENTX_TYPE_GAUGE32,
                                 &value, 4),
              nullptr);
    size_t size = 64, pos = 0;
    auto *buf = static_cast<uint8_t *>(std::malloc(size));
    // pos started at 0, so the number of bytes returned equals it: 4 for the type, 8 for the OID
    // and 4 for the value.
    ASSERT_EQ(agentx_build_varbind(g, &buf, &size, &pos, list, true), pos);
    EXPECT_EQ(hex(bytes(reinterpret_cast<char *>(buf), pos)),
              hex(fields("h66 h0 | b01020000 w1 | w42", true)));
    agentx_varbind *back = nullptr;
    size_t left = pos;
    EXPECT_EQ(agentx_parse_varbind(g, buf, &left, &back, true), buf + pos);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, AGENTX_TYPE_GAUGE32);
    EXPECT_EQ(std::memcmp(back->value, &value, 4), 0);
    agentx_varbind_list_free(back);
    // Cleared so that the check after the next parse shows that a refused varbind leaves no record
    // behind.
    back = nullptr;
    // In network order the type is the short 00 42, so its low byte is the second one.
    buf[1] = 99;  // no such value type
    // The first parse used left up, so it is set again; otherwise the refusal would come from the
    // missing bytes and not from the type.
    left = pos;
    EXPECT_EQ(agentx_parse_varbind(g, buf, &left, &back, true), nullptr);
    EXPECT_EQ(back, nullptr);
    list->type = 99;
    // A refused varbind must leave pos where it was, or the packet would keep half a field.
    size_t before = pos;
    EXPECT_EQ(agentx_build_varbind(g, &buf, &size, &pos, list, true), 0u);
    EXPECT_EQ(pos, before);
    agentx_varbind_list_free(list);
    std::free(buf);
}

TEST_F(AgentxPdu, NullOidReadsBackAsZeroZeroOfLengthTwo)
{
    // Four zero bytes in the packet stand for 0.0, so the reader gives two zero sub-identifiers
    // and not an empty name. This is what lets the null OID pass the round trip of the Notify
    // case.
    agentx_pdu *d = nullptr;
    ASSERT_EQ(decode(fields("b01 b0c F b00 w5 w7 w9 w8 | h5 h0 b00000000", false), &d), 0);
    ASSERT_NE(d->varbinds, nullptr);
    EXPECT_EQ(d->varbinds->name_len, 2u);
    EXPECT_EQ(d->varbinds->name[0], 0u);
    EXPECT_EQ(d->varbinds->name[1], 0u);
    agentx_pdu_free(d);
}

TEST_F(AgentxPdu, PacketIdsWrapToTwo)
{
    // Here agentx_pdu_new gets the globals and so draws from their counter. From 0xFFFFFFFE the
    // ids are 0xFFFFFFFF, then 2 and 3; 0 and 1 are skipped at the wrap.
    g->agentx_packet_id = 0xFFFFFFFEu;
    uint32_t ids[3];
    for (uint32_t &id : ids) {
        agentx_pdu *p = agentx_pdu_new(AGENTX_MSG_PING, 1, g);
        id = p->packet_id;
        agentx_pdu_free(p);
    }
    EXPECT_EQ(ids[0], 0xFFFFFFFFu);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 3u);
}

TEST_F(AgentxPdu, MalformedPacketsAreRefusedWithTheirCodes)
{
    std::string big(8192, 'x'), fits(8191, 'x');
    // Renders an octet string field: length word, the bytes, and zeros up to a multiple of four.
    // For 8191 bytes that is one zero byte, so both long strings take 4 + 8192 bytes and differ
    // just in the length they state.
    auto str = [](const std::string &s) {
        return "w" + std::to_string(s.size()) + " b" + hex(s) +
               std::string(s.size() % 4 ? " b" + std::string(2 * (4 - s.size() % 4), '0') : "");
    };
    // An OID of 129 sub-identifiers, whole and through a prefix.
    std::string long_whole = "b81000000", long_prefixed = "b7c040000";
    for (int i = 0; i < 129; i++) long_whole += " w1";
    // Here 0x7c is 124 sub-identifiers written out, and prefix byte 4 adds five more, which is 129
    // again. The limit therefore has to hold for the expanded OID and not for the count byte.
    for (int i = 0; i < 124; i++) long_prefixed += " w1";
    struct bad {
        const char *name;
        std::string layout;
        int want;
    };
    // Apart from the rows about length itself, the header's payload length fits the bytes that
    // follow, so the refusal comes from the field under test. The string row, for example, has a
    // true payload of 16 while its string claims 8 bytes and has 4.
    const std::vector<bad> table = {
        {"shorter than a header", "b01 b0d F b00 w5 w0 w9", AGENTX_LIBERR_TOO_SHORT},
        {"payload length over the packet", "b01 b0d F b00 w5 w0 w9 w4", AGENTX_LIBERR_BAD_PARSE},
        {"payload length under the packet", "b01 b0d F b00 w5 w0 w9 w0 w0",
         AGENTX_LIBERR_BAD_PARSE},
        {"unknown type", "b01 b13 F b00 w5 w0 w9 w0", int(AGENTX_ERR_PARSE_FAILED)},
        {"129 sub-identifiers",
         "b01 b0c F b00 w5 w7 w9 w" + std::to_string(8 + 129 * 4) + " h5 h0 " + long_whole,
         int(AGENTX_ERR_PARSE_FAILED)},
        {"124 after prefix 1.3.6.1.4",
         "b01 b0c F b00 w5 w7 w9 w" + std::to_string(8 + 124 * 4) + " h5 h0 " + long_prefixed,
         int(AGENTX_ERR_PARSE_FAILED)},
        {"string of 8,192 bytes",
         "b01 b0c F b00 w5 w7 w9 w" + std::to_string(8 + 4 + 8192) + " h4 h0 b00000000 " + str(big),
         int(AGENTX_ERR_PARSE_FAILED)},
        {"string of 8,191 bytes fits",
         "b01 b0c F b00 w5 w7 w9 w" + std::to_string(8 + 4 + 8192) + " h4 h0 b00000000 " +
             str(fits),
         0},
        {"string longer than its payload",
         "b01 b0c F b00 w5 w7 w9 w16 | h4 h0 b00000000 | w8 "
         "b41424344",
         int(AGENTX_ERR_PARSE_FAILED)},
        {"OID sub-identifiers cut short", "b01 b0c F b00 w5 w7 w9 w12 | h5 h0 b02000000 w1",
         int(AGENTX_ERR_PARSE_FAILED)},
        {"unknown value type", "b01 b0c F b00 w5 w7 w9 w8 | h99 h0 b00000000",
         int(AGENTX_ERR_PARSE_FAILED)},
        {"another session", "b01 b0d F b00 w6 w0 w9 w0", int(AGENTX_ERR_NOT_OPEN)},
    };
    for (const bad &b : table) {
        for (bool be : {false, true}) {
            agentx_pdu *d = nullptr;
            EXPECT_EQ(decode(fields(b.layout, be), &d), b.want)
                << b.name << (be ? " (network order)" : " (host order)");
            // A refused packet leaves the record from decode() to be freed here as well.
            agentx_pdu_free(d);
        }
    }
}

TEST_F(AgentxPdu, ErrorTextsCoverTheTableAndNothingElse)
{
    char buf[513];
    // -999 and -961 are the two ends of the table; -1000 and -960 lie just outside it and get the
    // fallback text.
    EXPECT_STREQ(agentx_error_string(-999, buf), "Generic error");
    EXPECT_STREQ(agentx_error_string(-976, buf), "AgentX (ASN.1) parse error in message");
    EXPECT_STREQ(agentx_error_string(-961, buf), "Out of memory (malloc failure)");
    EXPECT_STREQ(agentx_error_string(0, buf), "");
    EXPECT_STREQ(agentx_error_string(-1000, buf), "Unknown Error");
    EXPECT_STREQ(agentx_error_string(-960, buf), "Unknown Error");
    EXPECT_STREQ(agentx_errstat_string(257),
                 "(notOpen) h.sessionID doesn't correspond to a established session.");
    EXPECT_STREQ(agentx_errstat_string(19), "Unknown Error");
    EXPECT_STREQ(agentx_pdu_type_name(18), "Response");
    EXPECT_STREQ(agentx_pdu_type_name(19), "Unknown");
}

TEST_F(AgentxPdu, PrefixCompareTellsSubtreeMembership)
{
    const uint32_t a[] = {1, 3, 6, 1, 4, 1, 38273}, b[] = {1, 3, 6, 1, 4, 1, 61183};
    EXPECT_EQ(agentx_oid_prefix_compare(a, 7, b, 7), -1);
    EXPECT_EQ(agentx_oid_prefix_compare(b, 7, a, 7), 1);
    // The second OID is taken as the prefix: 0 means that the first equals it or lies below it.
    // Swapping the arguments, as in the next check, gives -1 instead.
    EXPECT_EQ(agentx_oid_prefix_compare(a, 7, a, 6), 0);   // a lies in the shorter subtree
    EXPECT_EQ(agentx_oid_prefix_compare(a, 6, a, 7), -1);  // shorter sorts first
    EXPECT_EQ(agentx_oid_compare(a, 6, a, 7), -1);
    EXPECT_EQ(agentx_oid_compare(a, 7, a, 7), 0);
    const uint32_t big[] = {0xFFFFFFFFu}, one[] = {1};
    // Taking the difference as a signed number would turn 0xFFFFFFFF into -1 and sort it before 1.
    EXPECT_EQ(agentx_oid_compare(big, 1, one, 1), 1);  // unsigned
}

}  // namespace

namespace {

// While the Open is outstanding, only its answer names the session: the master's answer to a
// notification sent before it (session 0) arrives afterwards and must not undo it.
TEST_F(AgentxPdu, OnlyTheAnswerToTheOpenNamesTheSession)
{
    g->agentx_state = AGENTX_STATE_OPENING;
    g->agentx_sess.session_id = 0;
    // The session id is taken from a Response whose packet id equals this one while the state is
    // OPENING.
    g->agentx_pending.packet_id = 11;  // the Open
    struct row {
        const char *what;
        uint32_t sess, pkt;
        uint32_t session_after;
    } rows[] = {
        {"answer to an earlier notification", 0, 10, 0},
        {"answer to the Open", 8, 11, 8},
        {"answer to a later notification, session 0", 0, 12, 8},
    };
    // The rows run in order on one session: 0 stays 0 after packet 10, becomes 8 with packet 11,
    // and stays 8 after packet 12 although that one says 0.
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        agentx_pdu *p = make(AGENTX_MSG_RESPONSE, r.sess, 0, r.pkt);
        bytes b = encode(p);
        agentx_pdu_free(p);
        agentx_pdu *d = nullptr;
        // The result is not looked at; what counts here is the session id the parser leaves
        // behind.
        decode(b, &d);
        agentx_pdu_free(d);
        EXPECT_EQ(g->agentx_sess.session_id, r.session_after);
        // The state remains OPENING for the last row, so it is the cleared packet id that keeps
        // packet 12 from renaming the session.
        if (r.pkt == 11) g->agentx_pending.packet_id = 0;  // answered: the record is cleared
    }
}

}  // namespace
