// The message buffer of mcdbd: a record with its data area allocated behind it, used as the IGMP
// engine's receive and send packet buffers (created at start-up, mcdbd/mcdbd.cpp).
#pragma once

#include <cstdint>

inline constexpr uint32_t LIB_MSGBUF_SIZE = 65536;

// A message buffer with its data area allocated with it.
struct lib_msgbuf {
    uint32_t capacity;
    uint32_t used;
    uint8_t *data;  // points just behind the record
    // Cursor of the IGMP engine's packet buffers: start (put) offset, read offset, end offset.
    uint32_t start;
    uint32_t rd;
    uint32_t end;
};

// A zero-filled buffer of capacity bytes; NULL when out of memory.
lib_msgbuf *lib_msgbuf_create(uint32_t capacity);
