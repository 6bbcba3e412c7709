// Pieces of the AgentX tests and fuzzers: hex text of byte strings (spaces in hex input are
// ignored), a sub-agent on the fake clock and a scalar object whose value is 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_session.h"
#include "lib/globals/lib_globals_create.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hex.h"

namespace agentx_test {

using testsupport::hex;
using testsupport::unhex;

// A sub-agent on the fake clock: globals of module 46 with the AgentX session set up to open
// with the object id open_id (len parts).
inline lib_globals *subagent_start(const uint32_t *open_id, uint32_t len)
{
    hal_test::use_fake_clock();
    agentx_backoff_reset();
    lib_globals *g = lib_globals_create("test");
    g->module_id = 46;
    agentx_subagent_init(g, open_id, len);
    return g;
}

// The find function of a read-only scalar whose value is 7.
inline uint8_t *scalar_find(agentx_mib_variable *row, uint32_t *name, size_t *len, int exact,
                            size_t *vlen, agentx_write_fn *w, int)
{
    static uint32_t value;
    if (agentx_scalar_header_check(row, name, len, exact, vlen, w) != 0) return nullptr;
    value = 7;
    return reinterpret_cast<uint8_t *>(&value);
}

}  // namespace agentx_test
