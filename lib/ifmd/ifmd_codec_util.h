// Building blocks shared by the interface-daemon decoders: the TLV walk over the bounded
// reader, list copies, and the glue between the decoder slot signature and a body reader.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/base/wire.h"
#include "lib/ifmd/ifmd_msg.h"

namespace ifmd_codec {

// Walks the TLVs that fill r. fn(type, value reader) returns 0 or a negative code that stops
// the walk. A remainder shorter than a TLV header, a length below 4 or beyond the body, or a
// value that fn read past its end gives IFMD_ERR_PKT_TOO_SMALL.
template <class Fn>
int tlv_walk(wire_reader &r, Fn &&fn)
{
    while (r.remaining() > 0) {
        if (r.remaining() < IFMD_TLV_HEADER_SIZE) return IFMD_ERR_PKT_TOO_SMALL;
        uint16_t type = r.u16();
        uint16_t len = r.u16();
        if (len < IFMD_TLV_HEADER_SIZE || size_t{len} - IFMD_TLV_HEADER_SIZE > r.remaining())
            return IFMD_ERR_PKT_TOO_SMALL;
        wire_reader v = r.sub(size_t{len} - IFMD_TLV_HEADER_SIZE);
        int rc = fn(type, v);
        if (rc < 0) return rc;
        if (!v.ok()) return IFMD_ERR_PKT_TOO_SMALL;
    }
    return 0;
}

// A TLV value as a list of u32 (or u16) entries in host order, allocated for the handler; a
// list given earlier in the same body is replaced. An empty value gives NULL and count 0.
template <class T>
int read_list(wire_reader &v, T **list, uint16_t *count)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 2);
    std::free(*list);
    *list = nullptr;
    *count = static_cast<uint16_t>(v.remaining() / sizeof(T));
    if (*count == 0) return 0;
    *list = static_cast<T *>(mfh_calloc(*count * sizeof(T)));
    if (*list == nullptr) return IFMD_ERR_SYSTEM_FAILURE;
    for (uint16_t i = 0; i < *count; i++) {
        if constexpr (sizeof(T) == 4)
            (*list)[i] = v.u32();
        else
            (*list)[i] = v.u16();
    }
    return 0;
}

// The 512-byte VLAN map of range messages: 128 big-endian words.
inline void vlan_map(wire_reader &v, uint32_t (&map)[128])
{
    for (uint32_t &w : map) w = v.u32();
}

inline int call_handler(ifmd_callback_fn handler, ifmd_msg_header *h, ifmd_conn *conn, void *rec)
{
    if (handler == nullptr) return 0;
    int rc = handler(h, conn, rec);
    return rc < 0 ? rc : 0;
}

// The decoder slot around a body reader: body(r) reads the whole body and returns 0 or a
// negative code; the cursor then moves past what was read.
template <class Body>
int read_body(uint8_t **cursor, uint16_t *remaining, Body &&body)
{
    wire_reader r(*cursor, *remaining);
    int rc = body(r);
    size_t used = r.ok() ? r.pos() : *remaining;
    *cursor += used;
    *remaining = static_cast<uint16_t>(*remaining - used);
    return rc;
}

// The common case: a body of at least need bytes read into rec by fill(r, rec), then the
// handler called with rec.
template <class Rec, class Fill>
int decode_fixed(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *h, ifmd_conn *conn,
                 ifmd_callback_fn handler, size_t need, Fill &&fill)
{
    Rec rec{};
    int rc = read_body(cursor, remaining, [&](wire_reader &r) {
        if (r.remaining() < need) return static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
        fill(r, rec);
        return r.ok() ? 0 : static_cast<int>(IFMD_ERR_PKT_TOO_SMALL);
    });
    if (rc < 0) return rc;
    return call_handler(handler, h, conn, &rec);
}

// A record whose allocations go to the handler: body(r, rec) reads the whole body; free_owned(rec)
// releases them here when decoding fails or nobody takes them.
template <class Rec, class Body, class Free>
int decode_owned(uint8_t **cursor, uint16_t *remaining, ifmd_msg_header *h, ifmd_conn *conn,
                 ifmd_callback_fn handler, Body &&body, Free &&free_owned)
{
    Rec m{};
    int rc = read_body(cursor, remaining, [&](wire_reader &r) { return body(r, m); });
    if (rc < 0 || handler == nullptr) {
        free_owned(m);
        return rc < 0 ? rc : 0;
    }
    return call_handler(handler, h, conn, &m);
}

}  // namespace ifmd_codec
