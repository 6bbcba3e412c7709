// Pieces of the AgentX tests and fuzzers: hex text of byte strings (spaces in hex input are
// ignored) and a scalar object whose value is 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/agentx/agentx_mib.h"
#include "tests/support/hex.h"

namespace agentx_test {

using testsupport::hex;
using testsupport::unhex;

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
