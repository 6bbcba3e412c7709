// radiusclient's output as the RADIUS checks read it: any text gives an EAP packet no longer
// than its own Length field (nothing once a piece broke the bounds), a State of at most 255
// characters without quote or line end.
#include <cstdint>
#include <string>

#include "lib/base/lib_assert.h"
#include "sysmd/aaa/sysm_radius_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sysm_radius_output o{};
    sysm_radius_output_parse(reinterpret_cast<const char *>(data), size, &o);
    LIB_ASSERT(o.state.size() <= SYSM_RADIUS_STATE_MAX);
    LIB_ASSERT(o.state.find_first_of("'\n") == std::string::npos);
    if (!o.eap.empty()) {
        LIB_ASSERT(o.eap.size() >= 4 || o.bad);
        size_t length = size_t(o.eap[2] << 8 | o.eap[3]);
        LIB_ASSERT(o.eap.size() <= length);
    }
    LIB_ASSERT(o.eap.size() <= size / 2);
    return 0;
}
