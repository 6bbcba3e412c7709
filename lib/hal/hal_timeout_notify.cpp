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

void post_addr_list(int slot, uint16_t first_type, uint16_t type, uint32_t seq, const uint8_t *body,
                    size_t len, size_t addr_len)
{
    hal_async_hook_fn fn = hal_async_hooks[slot];
    size_t rec_len = 2 + addr_len + 1 + 2;
    wire_reader r(body, len);
    while (r.remaining() >= rec_len) {
        uint16_t lead = r.u16();
        hal_async_addr_event ev{};
        r.bytes(ev.addr, addr_len);
        ev.addr_len = static_cast<uint8_t>(addr_len);
        ev.byte = r.u8();
        ev.value = r.u16();
        ev.kind = static_cast<uint32_t>(type - first_type + 1);
        ev.status = HAL_TIMEOUT_FROM_DPL;
        fn(lead, seq, &ev);
    }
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

    auto post = [&](scratch s) { fn(h.type, h.seq, s.rec.data()); };
    switch (h.type) {
        case 114:
        case 123:
        case 131:
        case 1131:
        case 1132:
            post(body_then_status(body, body_len, 28));
            break;
        case 118:
        case 121:
        case 122:
            post(body_then_status(body, body_len, 24));
            break;
        case 138:
        case 139:
        case 142:
        case 143:
            post(body_then_status(body, body_len, 32));
            break;
        case 224:
        case 225:
        case 228:
            post(body_then_status(body, body_len, 36));
            break;
        case 620:
            post(body_then_status(body, body_len, 44));
            break;
        case 613:
        case 614:
            post(body_then_status(body, body_len, 168));
            break;
        case 140:
            post(body_then_status(body, body_len, 0));
            break;
        case 161:
            post(body_then_inner_map(body, body_len, 56, 24, 32));
            break;
        case 163:
        case 166:
        case 167:
            post(body_then_inner_map(body, body_len, 540, 28, 512));
            break;
        case 162: {
            // The first 32 bytes, then the body's u16 list with bit 0x2000 set in every entry.
            size_t list = body_len > 32 ? (body_len - 32) / 2 : 0;
            scratch s(32 + 2 * list);
            s.copy(0, body, body_len, 32);
            wire_reader r(body + 32, 2 * list);
            wire_writer w(s.rec.data() + 32, 2 * list);
            for (size_t i = 0; i < list; i++) w.u16(r.u16() | 0x2000);
            post(std::move(s));
            break;
        }
        case 164: {
            scratch s(4 + 568);
            s.status(0, kFailed);
            s.copy(4, body, body_len, 568);
            post(std::move(s));
            break;
        }
        case 658:
        case 659: {
            scratch s(2060 + kFfRoom);
            s.copy(0, body, body_len, 2060);
            size_t n = body_len >= 10 ? wire_reader(body + 8, 2).u16() : 0;
            memset(s.rec.data() + 2060, 0xFF, n < kFfRoom ? n : kFfRoom);
            post(std::move(s));
            break;
        }
        case 857:
        case 858: {
            wire_reader r(body, body_len);
            hal_async_rec_event ev{};
            r.bytes(ev.bytes, sizeof ev.bytes);
            ev.value = r.u32();
            ev.value2 = r.u16();
            ev.status = HAL_TIMEOUT_FROM_DPL;
            if (h.type == 857 && body_len > 14) {
                ev.extra = body + 14;
                ev.extra_len = static_cast<uint32_t>(body_len - 14);
            }
            fn(h.type, h.seq, &ev);
            break;
        }
        case 803:
        case 804:
        case 805:
            post_addr_list(slot, 803, h.type, h.seq, body, body_len, 4);
            break;
        case 953:
        case 954:
        case 955:
            post_addr_list(slot, 953, h.type, h.seq, body, body_len, 16);
            break;
        default:
            break;
    }
}
