// Timeout notifications of unacknowledged asynchronous commands: each type's hook gets the
// record it would have had from the data-plane process, marked as failed. Body bytes are copied
// as sent (a body shorter than the part copied is zero-filled); status words are host order.
#include <cstring>
#include <vector>

#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/hal/hal_async.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_msg.h"

namespace {

constexpr int32_t kFailed = -1;
constexpr size_t kFfRoom = 256;  // 658/659: room for the trailing 0xFF bytes

// A zero-filled record of size bytes holding the first n body bytes at offset at.
struct scratch {
    std::vector<uint8_t> rec;
    scratch(size_t size) : rec(size, 0) {}
    void copy(size_t at, const uint8_t *body, size_t body_len, size_t n)
    {
        size_t k = n < body_len ? n : body_len;
        if (k) memcpy(rec.data() + at, body, k);
    }
    void status(size_t at, int32_t v) { memcpy(rec.data() + at, &v, sizeof v); }
};

// The first n body bytes followed by a status word of -1.
scratch body_then_status(const uint8_t *body, size_t len, size_t n)
{
    scratch s(n + 4);
    s.copy(0, body, len, n);
    s.status(n, kFailed);
    return s;
}

// The first n body bytes followed by a copy of the map of map_len bytes at map_at with its first
// and last bits (bit i is bit i % 8 of byte i / 8) cleared: only bits 1 .. map bits - 2 stay.
scratch body_then_inner_map(const uint8_t *body, size_t len, size_t n, size_t map_at,
                            size_t map_len)
{
    scratch s(n + map_len);
    s.copy(0, body, len, n);
    memcpy(s.rec.data() + n, s.rec.data() + map_at, map_len);
    s.rec[n] &= static_cast<uint8_t>(~0x01u);
    s.rec[n + map_len - 1] &= static_cast<uint8_t>(~0x80u);
    return s;
}

void post_addr_list(hal_async_hook_fn fn, const hal_async_addr_group &g, uint16_t type,
                    uint32_t seq, const uint8_t *body, size_t len)
{
    size_t rec_len = hal_async_addr_record_len(g);
    for (size_t at = 0; len - at >= rec_len; at += rec_len) {
        uint16_t lead = 0;
        hal_async_addr_event ev = hal_async_addr_decode(body + at, g, type, &lead);
        ev.status = HAL_TIMEOUT_FROM_DPL;
        fn(lead, seq, &ev);
    }
}

// Types whose record is the first body bytes and a status word of -1.
struct status_row {
    uint16_t type;
    uint16_t body_bytes;
};
constexpr status_row kStatusRows[] = {
    {114, 28}, {123, 28}, {131, 28},  {1131, 28}, {1132, 28}, {118, 24}, {121, 24},
    {122, 24}, {138, 32}, {139, 32},  {142, 32},  {143, 32},  {224, 36}, {225, 36},
    {228, 36}, {620, 44}, {613, 168}, {614, 168}, {140, 0},
};

// Types whose record is the first body bytes and a copy of the map in them, bits inner only.
struct map_row {
    uint16_t type;
    uint16_t body_bytes;
    uint16_t map_at;
    uint16_t map_len;
};
constexpr map_row kMapRows[] = {
    {161, 56, 24, 32},    // a 256-bit map
    {163, 540, 28, 512},  // a 4,096-bit VLAN map
    {166, 540, 28, 512},
    {167, 540, 28, 512},
};

// 162: the head, then the body's u16 list with this bit set in every entry.
constexpr uint16_t kListType = 162;
constexpr size_t kListHead = 32;
constexpr uint16_t kListEntryBit = 0x2000;
// 164: a status word of -1, then this many body bytes.
constexpr uint16_t kStatusFirstType = 164;
constexpr size_t kStatusFirstBytes = 568;
// 658, 659: the body bytes, then as many 0xFF bytes as the u16 at kFfCountAt says.
constexpr uint16_t kFfFirstType = 658;
constexpr uint16_t kFfLastType = 659;
constexpr size_t kFfBodyBytes = 2060;
constexpr size_t kFfCountAt = 8;

scratch list_with_bit(const uint8_t *body, size_t body_len)
{
    size_t list = body_len > kListHead ? (body_len - kListHead) / 2 : 0;
    scratch s(kListHead + 2 * list);
    s.copy(0, body, body_len, kListHead);
    wire_reader r(body + kListHead, 2 * list);
    wire_writer w(s.rec.data() + kListHead, 2 * list);
    for (size_t i = 0; i < list; i++) w.u16(r.u16() | kListEntryBit);
    return s;
}

scratch status_then_body(const uint8_t *body, size_t body_len)
{
    scratch s(4 + kStatusFirstBytes);
    s.status(0, kFailed);
    s.copy(4, body, body_len, kStatusFirstBytes);
    return s;
}

scratch body_then_ff(const uint8_t *body, size_t body_len)
{
    scratch s(kFfBodyBytes + kFfRoom);
    s.copy(0, body, body_len, kFfBodyBytes);
    wire_reader r(body, body_len);
    r.skip(kFfCountAt);
    size_t n = r.u16();  // 0 on a shorter body
    memset(s.rec.data() + kFfBodyBytes, 0xFF, n < kFfRoom ? n : kFfRoom);
    return s;
}

// The record of a scratch type; false for a type of none.
bool scratch_for(uint16_t type, const uint8_t *body, size_t len, scratch *out)
{
    for (const status_row &r : kStatusRows)
        if (r.type == type) return (*out = body_then_status(body, len, r.body_bytes), true);
    for (const map_row &r : kMapRows)
        if (r.type == type)
            return (*out = body_then_inner_map(body, len, r.body_bytes, r.map_at, r.map_len), true);
    if (type == kListType) return (*out = list_with_bit(body, len), true);
    if (type == kStatusFirstType) return (*out = status_then_body(body, len), true);
    if (type == kFfFirstType || type == kFfLastType) return (*out = body_then_ff(body, len), true);
    return false;
}

}  // namespace

void hal_post_timeout_notification(const uint8_t *msg, size_t len)
{
    if (msg == nullptr || len < HAL_NLMSG_HDRLEN) return;
    hal_nlmsghdr h;
    hal_nlmsghdr_decode(msg, &h);
    int slot = hal_async_hook_slot(h.type);
    if (slot < 0 || hal_async_hooks[slot] == nullptr) return;
    hal_async_hook_fn fn = hal_async_hooks[slot];
    size_t msg_len = h.length < len ? h.length : len;
    const uint8_t *body = msg + HAL_NLMSG_HDRLEN;
    size_t body_len = msg_len > HAL_NLMSG_HDRLEN ? msg_len - HAL_NLMSG_HDRLEN : 0;

    if (const hal_async_addr_group *g = hal_async_addr_group_of(h.type)) {
        post_addr_list(fn, *g, h.type, h.seq, body, body_len);
    } else if (h.type == HAL_ASYNC_REC_VAR || h.type == HAL_ASYNC_REC) {
        hal_async_rec_event ev = hal_async_rec_decode(body, body_len);
        ev.status = HAL_TIMEOUT_FROM_DPL;
        if (h.type == HAL_ASYNC_REC_VAR && body_len > HAL_ASYNC_REC_LEN) {
            ev.extra = body + HAL_ASYNC_REC_LEN;
            ev.extra_len = static_cast<uint32_t>(body_len - HAL_ASYNC_REC_LEN);
        }
        fn(h.type, h.seq, &ev);
    } else if (scratch s(0); scratch_for(h.type, body, body_len, &s)) {
        fn(h.type, h.seq, s.rec.data());
    }
}
