// The data-plane interface-body decoder over arbitrary bodies.
#include <cstdint>

#include "lib/hal/hal_if_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hal_msg_if rec{};
    if (hal_msg_decode_if(data, size, &rec) >= 0) hal_msg_if_free(&rec);
    return 0;
}
