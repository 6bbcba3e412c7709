// The AgentX request handler on arbitrary packets: whatever decodes is handled over two test
// modules (a table with a write function and a scalar), and the answer is read back from a
// socket pair. Oracle: an answer decodes as a Response with the request's ids; a Get or GetNext
// answers each varbind once, a GetBulk at most non_repeaters + max_repetitions per range.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/log_off.h"
#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "tests/support/agentx_test_util.h"

namespace {

// table_find hands out a pointer to this, so it must outlive the call; each successful lookup
// overwrites the last value.
uint32_t value_out;

int table_write(int, uint8_t *, uint8_t, size_t, uint8_t *, uint32_t *, size_t,
                agentx_mib_variable *, int)
{
    // Accepts every call and stores nothing, so a later read of the instance still gives its
    // index.
    return 0;
}

// Column 1.c has instances 1.c.1 .. 1.c.3.
uint8_t *table_find(agentx_mib_variable *row, uint32_t *name, size_t *len, int exact, size_t *vlen,
                    agentx_write_fn *w, int)
{
    *w = table_write;
    // The write function is already set here, so the caller has it even when no instance is found.
    uint32_t rl = row->oid_len;
    uint32_t idx = 0;
    if (exact) {
        if (*len != rl + 1 || agentx_oid_compare(name, rl, row->oid, rl) != 0) return nullptr;
        idx = name[rl];
        if (idx < 1 || idx > 3) return nullptr;
    } else {
        // Compares only as much of the name as can overlap the column; a longer name inside the
        // column counts as equal, and its next element decides.
        int c = agentx_oid_compare(name, *len < rl ? uint32_t(*len) : rl, row->oid, rl);
        if (c > 0) return nullptr;
        // A name before the column, or equal to it, starts at instance 1. Otherwise the successor
        // is one up: 1.c.2.7 gives 3, while 1.c.3 gives 4 and ends the column. An index of
        // 4294967295 wraps to 0, which the lower bound catches.
        idx = c < 0 || *len == rl ? 1 : name[rl] + 1;
        if (idx < 1 || idx > 3) return nullptr;
        agentx_oid_copy(name, row->oid, rl);
        name[rl] = idx;
        *len = rl + 1;
    }
    value_out = idx;
    *vlen = 4;
    return reinterpret_cast<uint8_t *>(&value_out);
}

using agentx_test::scalar_find;

agentx_mib_variable table[3] = {
    {1, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RO, 0, table_find, 2, {1, 1}, 0},
    {2, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_RW, 0, table_find, 2, {1, 2}, 0},
    {3, AGENTX_TYPE_INTEGER, AGENTX_ACCESS_NONE, 0, table_find, 2, {1, 3}, 0},
};
agentx_mib_variable scalar[1] = {
    {9, AGENTX_TYPE_GAUGE32, AGENTX_ACCESS_RO, 0, scalar_find, 1, {1}, 0}};
// The two names differ only in the last element, 90 and 91, so a GetNext that runs off the table
// can go on to the scalar.
const uint32_t kTable[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 90};
const uint32_t kScalar[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 91};

int peer = -1;

lib_globals *globals()
{
    static lib_globals *g = [] {
        lib_globals *gl = lib_globals_create("mcdbd");
        fuzz_log_off(gl);
        agentx_register_mib_module(gl, table, 3, kTable, 10);
        agentx_register_mib_module(gl, scalar, 1, kScalar, 10);
        int fds[2];
        // Non-blocking ends let the read of the answer return at once when the handler sent none.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            std::abort();
        int big = 1 << 22;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        gl->agentx_sock = fds[0];
        peer = fds[1];
        return gl;
    }();
    return g;
}

void check(bool ok, const char *what)
{
    if (ok) return;
    std::fprintf(stderr, "agentx request handling: %s\n", what);
    std::abort();
}

int count(const agentx_varbind *vb)
{
    int n = 0;
    for (; vb != nullptr; vb = vb->next) n++;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lib_globals *g = globals();
    if (size >= AGENTX_HEADER_SIZE && agentx_header_payload_length(data) > AGENTX_MAX_PAYLOAD)
        return 0;
    agentx_session *s = &g->agentx_sess;
    s->version = 1;
    agentx_pdu *req = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
    if (agentx_parse_pdu(g, s, req, data, size) != 0 || req->command == AGENTX_MSG_RESPONSE) {
        agentx_pdu_free(req);
        return 0;
    }
    uint32_t cmd = req->command, ranges = uint32_t(count(req->varbinds));
    // Both values are used for GetBulk alone, where these fields carry non_repeaters and
    // max_repetitions.
    uint32_t non_rep = req->error, max_rep = req->index;
    // Huge GetBulk answers only cost time.
    if (cmd == AGENTX_MSG_GETBULK && uint64_t(ranges) * (max_rep + 1) > 5000) {
        agentx_pdu_free(req);
        return 0;
    }
    // The request is freed before the answer is read, so the ids to compare come from this clone.
    agentx_pdu *copy = agentx_pdu_clone(req);
    agentx_handle_packet(g, s, req->packet_id, req, nullptr);
    agentx_pdu_free(req);
    static uint8_t buf[1 << 22];
    ssize_t n = read(peer, buf, sizeof buf);
    if (n > 0) {
        agentx_pdu *resp = agentx_pdu_new(AGENTX_MSG_RESPONSE, 0, g);
        check(agentx_parse_pdu(g, s, resp, buf, size_t(n)) == 0, "answer does not decode");
        check(resp->command == AGENTX_MSG_RESPONSE, "answer is no Response");
        check(resp->packet_id == copy->packet_id && resp->transaction_id == copy->transaction_id &&
                  resp->session_id == copy->session_id,
              "answer ids");
        int got = count(resp->varbinds);
        if (cmd == AGENTX_MSG_GET || cmd == AGENTX_MSG_GETNEXT)
            check(uint32_t(got) == ranges, "one answer per varbind");
        // With 2 varbinds, max_rep 3 and non_rep 1 the limit is 2 * 3 + 1 = 7. A max_rep of 0
        // counts as 1, and the 64-bit product cannot wrap.
        if (cmd == AGENTX_MSG_GETBULK)
            check(uint64_t(got) <= uint64_t(ranges) * (max_rep > 0 ? max_rep : 1) + non_rep,
                  "GetBulk answer count");
        // Relies on the numeric order of the commands: whatever is numbered from TestSet up must
        // be answered without varbinds.
        if (cmd >= AGENTX_MSG_TESTSET) check(got == 0, "set answers carry no varbinds");
        agentx_pdu_free(resp);
    }
    agentx_pdu_free(copy);
    return 0;
}
