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

hal_async_hook_fn hal_async_hooks[HAL_ASYNC_HOOK_SLOTS];

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines

// Rows that only call their slot's hook. hook_result: the dispatcher returns what the hook
// returned, otherwise 0.
struct hook_row {
    uint16_t type;
    int8_t slot;
    bool hook_result;
};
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

// 601, 602, 632, 633: the body is an interface body.
int dispatch_if(const hal_msg *m)
{
    hal_msg_if rec{};
    int r = hal_msg_decode_if(m->body, m->body_len, &rec);
    if (r < 0) return r;
    if (m->hdr.type == 602) {
        lookup_by_index(rec.ifindex);
    } else if (m->hdr.type == 632 && hallink_owner != nullptr) {
        if_lookup_by_name(&hallink_owner->ifm, rec.name);
    }
    hal_msg_if_free(&rec);
    return 0;
}

// 617, 618 (37 bytes at least) and 630, 631 (43): the ifindex at body offset 33.
int dispatch_if_state(const hal_msg *m, uint32_t min_len)
{
    if (m->body_len < min_len) return HAL_MSG_PKT_TOO_SMALL;
    wire_reader r(m->body + 33, 4);
    lookup_by_index(r.u32());
    return 0;
}

// 803-805 (address of addr_len bytes at offset 2) and 953-955.
int dispatch_addr(const hal_msg *m, uint16_t first_type, uint32_t addr_len, int slot)
{
    uint32_t need = 2 + addr_len + 1 + 2;
    if (m->body_len < need) return HAL_MSG_PKT_TOO_SMALL;
    wire_reader r(m->body, m->body_len);
    uint16_t lead = r.u16();
    hal_async_addr_event ev{};
    r.bytes(ev.addr, addr_len);
    ev.addr_len = static_cast<uint8_t>(addr_len);
    ev.byte = r.u8();
    ev.value = r.u16();
    ev.kind = static_cast<uint32_t>(m->hdr.type - first_type + 1);
    call_hook(slot, lead, m->hdr.seq, &ev);
    return 0;
}

int dispatch_rec(const hal_msg *m)
{
    if (m->body_len < 14) return HAL_MSG_PKT_TOO_SMALL;
    wire_reader r(m->body, m->body_len);
    hal_async_rec_event ev{};
    r.bytes(ev.bytes, sizeof ev.bytes);
    ev.value = r.u32();
    ev.value2 = r.u16();
    return call_hook(38, m->hdr.type, m->hdr.seq, &ev);
}

}  // namespace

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
    switch (type) {
        case 601:
        case 602:
        case 632:
        case 633:
            return dispatch_if(m);
        case 617:
        case 618:
            return dispatch_if_state(m, 37);
        case 630:
        case 631:
            return dispatch_if_state(m, 43);
        case 707:
            return m->body_len < 4 ? -1 : 0;
        case 1956:
            return m->body_len < 8 ? -1 : 0;
        case 803:
        case 804:
        case 805:
            return dispatch_addr(m, 803, 4, 44);
        case 953:
        case 954:
        case 955:
            return dispatch_addr(m, 953, 16, 49);
        case 857:
        case 858:
            return dispatch_rec(m);
        default:
            break;
    }
    const hook_row *row = find_row(type);
    if (row == nullptr) return 0;
    int r = call_hook(row->slot, type, m->hdr.seq, x);
    return row->hook_result ? r : 0;
}
