// Asynchronous notification dispatch: each known type is size-checked, decoded where the row
// says so, and handed to the hook of its slot when one is installed.
#include "lib/hal/hal_async.h"

#include <cstring>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/hal/hal_if_msg.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/net/if.h"

// Turns one received notification into at most one hook call. A message first passes the size
// table, so the decoders that follow can read their fixed fields without checking lengths again.
// It then goes by type to the address, interface or record decoder, and a type with no decoder of
// its own falls back to the row table. The hook slots are the shared state: other code fills them,
// and an empty slot counts as a hook that returned 0. Event records are built on the stack, so a
// hook must copy what it wants to keep.
hal_async_hook_fn hal_async_hooks[HAL_ASYNC_HOOK_SLOTS];

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines

// Rows that only call their slot's hook. hook_result: the dispatcher returns what the hook
// returned, otherwise 0.
struct hook_row {
    uint16_t type;
    // Index into hal_async_hooks, used without a bounds check, so a new row must stay within 0 to
    // 50.
    int8_t slot;
    bool hook_result;
};
// Types may share a slot (613 and 614 both use 2), and the hook tells them apart by its type
// argument. The rows for 803-805, 953-955, 857 and 858 serve only hal_async_hook_slot, because the
// dispatcher decodes those types before it consults this table.
constexpr hook_row kHookRows[] = {
    {114, 19, true},   {117, 23, true},   {118, 24, true},   {131, 25, true},   {123, 26, true},
    {121, 27, true},   {122, 28, true},   {138, 20, true},   {139, 21, true},   {140, 48, true},
    {142, 29, true},   {143, 30, true},   {144, 31, true},   {145, 32, true},   {161, 16, true},
    {162, 17, true},   {163, 46, true},   {164, 47, true},   {165, 47, true},   {166, 22, true},
    {167, 22, true},   {224, 33, true},   {225, 34, true},   {228, 35, true},   {611, 1, false},
    {613, 2, false},   {614, 2, false},   {620, 18, true},   {637, 3, false},   {649, 4, false},
    {702, 5, false},   {655, 0, false},   {658, 36, true},   {659, 37, true},   {709, 45, false},
    {803, 44, false},  {804, 44, false},  {805, 44, false},  {851, 42, false},  {852, 42, false},
    {853, 42, false},  {854, 42, false},  {855, 40, false},  {856, 40, false},  {857, 38, true},
    {858, 38, true},   {953, 49, false},  {954, 49, false},  {955, 49, false},  {1131, 6, false},
    {1132, 7, false},  {1133, 8, false},  {1136, 9, false},  {1151, 11, false}, {1152, 12, false},
    {1153, 13, false}, {1156, 14, false}, {1157, 15, false}, {2351, 50, false},
};

const hook_row *find_row(uint16_t type)
{
    // The rows are not sorted by type, so this has to be a linear scan.
    for (const hook_row &r : kHookRows)
        if (r.type == type) return &r;
    return nullptr;
}

int call_hook(int slot, uint32_t type, uint32_t seq, void *arg)
{
    hal_async_hook_fn fn = hal_async_hooks[slot];
    return fn ? fn(type, seq, arg) : 0;
}

interface *lookup_by_index(uint32_t ifindex)
{
    if (hallink_owner == nullptr) return nullptr;
    return if_lookup_by_index(&hallink_owner->ifm, ifindex);
}

// The interface-state bodies: the ifindex at this offset.
constexpr uint32_t kIfStateIfindexOffset = 33;
// The u32 at offset 33 occupies bytes 33 to 36, hence a minimum of 37.
constexpr uint32_t kIfStateMinLen = kIfStateIfindexOffset + 4;
constexpr uint32_t kIfStateLongMinLen = 43;

// The smallest body of each type the dispatcher sizes, and what a shorter one returns.
struct size_row {
    // Both ends are included; a single type repeats itself in first and last.
    uint16_t first, last;
    uint32_t min_body;
    // Must not be 0, because the dispatcher takes 0 from size_check as a pass.
    int too_short;
};
constexpr size_row kSizeRows[] = {
    {HAL_ASYNC_IF_STATE_FIRST, HAL_ASYNC_IF_STATE_LAST, kIfStateMinLen, HAL_MSG_PKT_TOO_SMALL},
    {HAL_ASYNC_IF_STATE_LONG_FIRST, HAL_ASYNC_IF_STATE_LONG_LAST, kIfStateLongMinLen,
     HAL_MSG_PKT_TOO_SMALL},
    {HAL_ASYNC_WORD, HAL_ASYNC_WORD, 4, -1},
    {HAL_ASYNC_DOUBLE_WORD, HAL_ASYNC_DOUBLE_WORD, 8, -1},
    {HAL_ASYNC_ADDR4.first_type, HAL_ASYNC_ADDR4.first_type + HAL_ASYNC_ADDR_GROUP_TYPES - 1,
     hal_async_addr_record_len(HAL_ASYNC_ADDR4), HAL_MSG_PKT_TOO_SMALL},
    {HAL_ASYNC_ADDR6.first_type, HAL_ASYNC_ADDR6.first_type + HAL_ASYNC_ADDR_GROUP_TYPES - 1,
     hal_async_addr_record_len(HAL_ASYNC_ADDR6), HAL_MSG_PKT_TOO_SMALL},
    {HAL_ASYNC_REC_VAR, HAL_ASYNC_REC, HAL_ASYNC_REC_LEN, HAL_MSG_PKT_TOO_SMALL},
};

// The one size check: 0, or the result of a body shorter than its type's minimum.
int size_check(const hal_msg *m)
{
    // The first range containing the type decides. For 804 the minimum is 2 + 4 + 1 + 2 = 9 bytes,
    // so a body of 8 is refused and one of 9 passes. A type without a row passes at any length,
    // even with an empty body.
    for (const size_row &r : kSizeRows)
        if (m->hdr.type >= r.first && m->hdr.type <= r.last)
            return m->body_len < r.min_body ? r.too_short : 0;
    return 0;
}

// The interface bodies: decoded; an update is looked up by ifindex, 632 by name.
int dispatch_if(const hal_msg *m)
{
    hal_msg_if rec{};
    int r = hal_msg_decode_if(m->body, m->body_len, &rec);
    // A decoding error goes back to the dispatcher's caller unchanged, and no lookup is made.
    if (r < 0) return r;
    if (m->hdr.type == DPL_MSG_IF_UPDATE) {
        lookup_by_index(rec.ifindex);
    } else if (m->hdr.type == HAL_ASYNC_IF_BY_NAME && hallink_owner != nullptr) {
        if_lookup_by_name(&hallink_owner->ifm, rec.name);
    }
    hal_msg_if_free(&rec);
    return 0;
}

int dispatch_if_state(const hal_msg *m)
{
    // Stays inside the body only because size_check has already required at least 37 bytes for
    // these types.
    wire_reader r(m->body + kIfStateIfindexOffset, 4);
    lookup_by_index(r.u32());
    return 0;
}

int dispatch_addr(const hal_msg *m, const hal_async_addr_group &g)
{
    uint16_t lead = 0;
    hal_async_addr_event ev = hal_async_addr_decode(m->body, g, m->hdr.type, &lead);
    // The hook receives the record's leading u16 where other hooks get the message type, so it
    // must use ev.kind to tell the group's three types apart. Its result is dropped, in line with
    // the false in the group's table rows.
    call_hook(g.slot, lead, m->hdr.seq, &ev);
    return 0;
}

int dispatch_rec(const hal_msg *m)
{
    hal_async_rec_event ev = hal_async_rec_decode(m->body, m->body_len);
    return call_hook(HAL_ASYNC_REC_SLOT, m->hdr.type, m->hdr.seq, &ev);
}

}  // namespace

const hal_async_addr_group *hal_async_addr_group_of(uint16_t type)
{
    // The upper bound is exclusive: 803, 804 and 805 belong to the IPv4 group, 806 does not.
    for (const hal_async_addr_group *g : {&HAL_ASYNC_ADDR4, &HAL_ASYNC_ADDR6})
        if (type >= g->first_type && type < g->first_type + HAL_ASYNC_ADDR_GROUP_TYPES) return g;
    return nullptr;
}

hal_async_addr_event hal_async_addr_decode(const uint8_t *p, const hal_async_addr_group &g,
                                           uint16_t type, uint16_t *lead)
{
    // No body length is passed in, so the caller must guarantee a whole record at p: 9 bytes for
    // IPv4, 21 for IPv6.
    wire_reader r(p, hal_async_addr_record_len(g));
    hal_async_addr_event ev{};
    *lead = r.u16();
    // A 4-byte address leaves the other 12 bytes of addr zero.
    r.bytes(ev.addr, g.addr_len);
    ev.addr_len = g.addr_len;
    ev.byte = r.u8();
    ev.value = r.u16();
    // Type 954 in the group starting at 953 gives 954 - 953 + 1 = 2.
    ev.kind = static_cast<uint32_t>(type - g.first_type + 1);
    return ev;
}

hal_async_rec_event hal_async_rec_decode(const uint8_t *body, size_t len)
{
    wire_reader r(body, len);
    // Value-initialised, so status, extra and extra_len stay zero here, for type 857 as well.
    hal_async_rec_event ev{};
    r.bytes(ev.bytes, sizeof ev.bytes);
    ev.value = r.u32();
    ev.value2 = r.u16();
    return ev;
}

int hal_async_hook_slot(uint16_t type)
{
    const hook_row *r = find_row(type);
    return r ? r->slot : -1;
}

int hal_async_dispatch(const hal_msg *m, void *x)
{
    if (m == nullptr) return -1;
    uint16_t type = m->hdr.type;
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "Async callback %d was recieved, seq: %d, len: %d\n", type,
                  static_cast<int>(m->hdr.seq), static_cast<int>(m->hdr.length));
    // Must come before any decoding, since the address and interface-state paths read at fixed
    // offsets without checking the length.
    int short_body = size_check(m);
    if (short_body != 0) return short_body;
    if (const hal_async_addr_group *g = hal_async_addr_group_of(type)) return dispatch_addr(m, *g);
    switch (type) {
        case DPL_MSG_IF_INFO:
        case DPL_MSG_IF_UPDATE:
        case HAL_ASYNC_IF_BY_NAME:
        case HAL_ASYNC_IF_BODY:
            return dispatch_if(m);
        case HAL_ASYNC_IF_STATE_FIRST:
        case HAL_ASYNC_IF_STATE_LAST:
        case HAL_ASYNC_IF_STATE_LONG_FIRST:
        case HAL_ASYNC_IF_STATE_LONG_LAST:
            return dispatch_if_state(m);
        case HAL_ASYNC_WORD:
        case HAL_ASYNC_DOUBLE_WORD:
            return 0;
        case HAL_ASYNC_REC_VAR:
        case HAL_ASYNC_REC:
            return dispatch_rec(m);
        default:
            break;
    }
    const hook_row *row = find_row(type);
    if (row == nullptr) return 0;
    // Table-only types hand the hook the caller's x rather than the message body. With hook_result
    // false, as for 611, the hook still runs but its result is replaced by 0.
    int r = call_hook(row->slot, type, m->hdr.seq, x);
    return row->hook_result ? r : 0;
}
