// Hex text of byte strings for the AgentX tests (spaces in hex input are ignored).
#pragma once

#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace agentx_test {

using testsupport::hex;
using testsupport::unhex;

}  // namespace agentx_test
