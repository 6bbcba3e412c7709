// The AgentX decoder on arbitrary bytes, framed as the session frames them (the input is one
// packet). Oracle: a packet that decodes is encoded again, and that decodes to an equal record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/log_off.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"

namespace {

// Feeds each input through agentx_parse_pdu on one lib_globals that is built at first use and
// shared by later inputs. When the packet decodes, agentx_build_pdu writes it into a heap buffer,
// a second parse reads that back, and same compares the two records; check aborts at the first
// difference, which the fuzzer reports as a crash. Both parses and the encoding run on the one
// agentx_sess, set to version 1 up front.
lib_globals *globals()
{
    static lib_globals *g = [] {
        lib_globals *gl = lib_globals_create("mcdbd");
        fuzz_log_off(gl);
        gl->agentx_sess.version = 1;
        gl->agentx_debug = AGENTX_DEBUG_ALL;  // the field dumps are fuzzed too (written nowhere)
        return gl;
    }();
    return g;
}

void check(bool ok, const char *what)
{
    if (ok) return;
    std::fprintf(stderr, "agentx round trip differs: %s\n", what);
    std::abort();
}

void same(const agentx_pdu *a, const agentx_pdu *b)
{
    check(a->version == b->version && a->command == b->command, "version or type");
    // Flags take one octet in the packet header, so just the low eight bits can survive the trip.
    check((a->flags & 0xFF) == (b->flags & 0xFF), "flags");
    check(a->session_id == b->session_id && a->transaction_id == b->transaction_id &&
              a->packet_id == b->packet_id,
          "ids");
    check(a->error == b->error && a->index == b->index && a->timeout == b->timeout, "fields");
    check(a->priority == b->priority && a->range_subid == b->range_subid, "registration");
    check((a->context == nullptr) == (b->context == nullptr), "context presence");
    if (a->context != nullptr)
        check(a->context_len == b->context_len &&
                  std::memcmp(a->context, b->context, a->context_len) == 0,
              "context");
    const agentx_varbind *x = a->varbinds, *y = b->varbinds;
    // A tooBig Response is encoded without its varbinds.
    if (a->command == AGENTX_MSG_RESPONSE && a->error == AGENTX_ERR_TOOBIG) x = nullptr;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        check(x->type == y->type, "varbind type");
        // name_len counts 4-byte parts: a length of 3 compares 12 bytes.
        check(x->name_len == y->name_len &&
                  std::memcmp(x->name, y->name, size_t(x->name_len) * 4) == 0,
              "varbind name");
        // A null value counts as length 0, so null and empty compare equal.
        uint32_t xl = x->value ? x->value_len : 0, yl = y->value ? y->value_len : 0;
        check(xl == yl && (xl == 0 || std::memcmp(x->value, y->value, xl) == 0), "varbind value");
    }
    // The loop ends with the shorter list; a varbind left on either side is a mismatch.
    check(x == nullptr && y == nullptr, "varbind count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lib_globals *g = globals();
    // Inputs shorter than a header carry no length to read and go to the decoder as they are.
    if (size >= AGENTX_HEADER_SIZE && agentx_header_payload_length(data) > AGENTX_MAX_PAYLOAD)
        return 0;  // the session refuses these before decoding
    agentx_session *s = &g->agentx_sess;
    agentx_pdu *first = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
    int rc = agentx_parse_pdu(g, s, first, data, size);
    if (rc == 0 || rc == int(AGENTX_ERR_NOT_OPEN)) {
        size_t cap = 2048, pos = 0;
        auto *buf = static_cast<uint8_t *>(std::malloc(cap));
        // The buffer and cap go by address, so the pointer freed below is whatever buf holds
        // afterwards.
        check(agentx_build_pdu(g, &buf, &cap, &pos, s, first) == 1, "encoding failed");
        agentx_pdu *second = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
        int rc2 = agentx_parse_pdu(g, s, second, buf, pos);
        check(rc2 == rc, "second decode result");
        same(first, second);
        agentx_pdu_free(second);
        std::free(buf);
    }
    agentx_pdu_free(first);
    return 0;
}
