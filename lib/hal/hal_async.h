// Dispatch of the data-plane link's asynchronous notifications to a table of 51 hook slots.
#pragma once

#include <cstdint>

#include "lib/hal/hal_msg.h"

constexpr int HAL_ASYNC_HOOK_SLOTS = 51;

// A notification hook: message type (or the row's leading u16), sequence, and the body, the
// caller's argument or a decoded record as the row of the type says.
using hal_async_hook_fn = int (*)(uint32_t type, uint32_t seq, void *arg);
extern hal_async_hook_fn hal_async_hooks[HAL_ASYNC_HOOK_SLOTS];

// Record handed to slot 44 (types 803-805, a 4-byte address) and slot 49 (953-955, 16 bytes).
struct hal_async_addr_event {
    uint8_t addr[16];  // body bytes from offset 2
    uint8_t addr_len;  // 4 or 16
    uint8_t byte;      // the byte after the address
    uint16_t value;    // the u16 after that byte
    uint32_t kind;     // 1, 2, 3 for the first, second and third type of the group
    int32_t status;    // 0; HAL_TIMEOUT_FROM_DPL when the command was never acknowledged
};

// Record handed to slot 38 (types 857, 858).
struct hal_async_rec_event {
    uint8_t bytes[8];      // body bytes 0-7
    uint32_t value;        // u32 at body offset 8
    uint16_t value2;       // u16 at body offset 12
    int32_t status;        // 0; HAL_TIMEOUT_FROM_DPL when the command was never acknowledged
    const uint8_t *extra;  // 857 in a timeout notification: the body from offset 14
    uint32_t extra_len;
};

// The hook slot of a message type, -1 when the type has none.
int hal_async_hook_slot(uint16_t type);
// Filter of the asynchronous channels (x as hal_parse_info passes it). Returns 0, the hook's
// result where the type's row says so, HAL_MSG_PKT_TOO_SMALL or -1 for a short body, or an
// interface-body decoding error.
int hal_async_dispatch(const hal_msg *msg, void *x);
