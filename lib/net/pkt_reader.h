// A read cursor over a packet buffer, kept as the library's named packet-reader record. It has no
// caller in the daemons: the IGMP decoder reads through lib/base/wire.h like every other codec.
#pragma once

#include <cstdint>

struct pkt_reader {
    uint32_t unused;
    uint8_t *data;
    uint32_t word1;   // copied with the reader
    uint32_t offset;  // read offset from the start of data
    uint32_t word2;   // copied with the reader
    uint32_t size;    // bytes held
};

// Each reads at the offset and advances it. The callers check lengths first; a read that would
// pass the size gives 0 and leaves the offset where it was.
uint8_t pkt_reader_get_u8(pkt_reader *r);
// Big-endian.
uint16_t pkt_reader_get_u16(pkt_reader *r);
// The 4 bytes as stored (network byte order kept).
uint32_t pkt_reader_get_u32(pkt_reader *r);
// Copies the source's data bytes, size, offset and the two words into dst; nothing when either
// is NULL or dst is smaller than src.
void pkt_reader_copy(pkt_reader *dst, const pkt_reader *src);
