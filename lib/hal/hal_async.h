// Dispatch of the data-plane link's asynchronous notifications to a table of 51 hook slots.
#pragma once

#include <cstdint>

#include "lib/hal/hal_msg.h"

constexpr int HAL_ASYNC_HOOK_SLOTS = 51;

// A notification hook: message type (or the row's leading u16), sequence, and the body, the
// caller's argument or a decoded record as the row of the type says.
using hal_async_hook_fn = int (*)(uint32_t type, uint32_t seq, void *arg);
extern hal_async_hook_fn hal_async_hooks[HAL_ASYNC_HOOK_SLOTS];

// Notification types the dispatcher sizes or decodes itself, named by the body they carry (their
// meaning belongs to the hooks that subscribe to them).
enum : uint16_t {
    HAL_ASYNC_IF_STATE_FIRST = 617,  // 617, 618: the ifindex at body offset 33
    HAL_ASYNC_IF_STATE_LAST = 618,
    HAL_ASYNC_IF_STATE_LONG_FIRST = 630,  // 630, 631: the same, in a longer body
    HAL_ASYNC_IF_STATE_LONG_LAST = 631,
    HAL_ASYNC_IF_BY_NAME = 632,    // an interface body, its interface looked up by name
    HAL_ASYNC_IF_BODY = 633,       // an interface body
    HAL_ASYNC_WORD = 707,          // at least one u32
    HAL_ASYNC_DOUBLE_WORD = 1956,  // at least two u32
    HAL_ASYNC_REC_VAR = 857,       // the record event, with a variable part after it
    HAL_ASYNC_REC = 858,           // the record event alone
};

// The address events: three types in a row, each body a list of records {u16 lead, address,
// u8, u16}, handed one by one to the group's slot.
struct hal_async_addr_group {
    uint16_t first_type;
    uint8_t addr_len;
    int8_t slot;
};
constexpr hal_async_addr_group HAL_ASYNC_ADDR4 = {803, 4, 44};
constexpr hal_async_addr_group HAL_ASYNC_ADDR6 = {953, 16, 49};
constexpr uint16_t HAL_ASYNC_ADDR_GROUP_TYPES = 3;
// Bytes of one address record.
constexpr uint32_t hal_async_addr_record_len(const hal_async_addr_group &g)
{
    return 2 + g.addr_len + 1 + 2;
}
// The group of an address-event type, NULL for another type.
const hal_async_addr_group *hal_async_addr_group_of(uint16_t type);

// Bytes of the record event's fixed part (bytes 0-7, u32, u16) and its slot.
constexpr uint32_t HAL_ASYNC_REC_LEN = 14;
constexpr int HAL_ASYNC_REC_SLOT = 38;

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

// The address record at p (hal_async_addr_record_len(g) bytes) of a type of group g, its kind
// set; *lead gets the record's leading u16.
hal_async_addr_event hal_async_addr_decode(const uint8_t *p, const hal_async_addr_group &g,
                                           uint16_t type, uint16_t *lead);
// The record event's fixed part from the first HAL_ASYNC_REC_LEN body bytes (zeros past len).
hal_async_rec_event hal_async_rec_decode(const uint8_t *body, size_t len);

// The hook slot of a message type, -1 when the type has none.
int hal_async_hook_slot(uint16_t type);
// Filter of the asynchronous channels (x as hal_parse_info passes it). Returns 0, the hook's
// result where the type's row says so, HAL_MSG_PKT_TOO_SMALL or -1 for a short body, or an
// interface-body decoding error.
int hal_async_dispatch(const hal_msg *msg, void *x);
