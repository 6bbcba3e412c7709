// A read cursor over a packet buffer.
#include "lib/net/pkt_reader.h"

#include <cstring>

namespace {

// Checks the offset against the size before subtracting, so the unsigned difference cannot wrap:
// with size 10 and offset 8, n = 2 passes and n = 4 fails.
bool fits(const pkt_reader *r, uint32_t n)
{
    return r->data != nullptr && r->offset <= r->size && r->size - r->offset >= n;
}

}  // namespace

uint8_t pkt_reader_get_u8(pkt_reader *r)
{
    if (!fits(r, 1)) return 0;
    return r->data[r->offset++];
}

uint16_t pkt_reader_get_u16(pkt_reader *r)
{
    if (!fits(r, 2)) return 0;
    const uint8_t *p = r->data + r->offset;
    r->offset += 2;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t pkt_reader_get_u32(pkt_reader *r)
{
    if (!fits(r, 4)) return 0;
    uint32_t v;
    memcpy(&v, r->data + r->offset, sizeof v);
    r->offset += 4;
    return v;
}

void pkt_reader_copy(pkt_reader *dst, const pkt_reader *src)
{
    // On entry dst->size is taken as the room in dst. The copy lowers it to src's size, so a
    // later, larger source is refused.
    if (dst == nullptr || src == nullptr || dst->size < src->size) return;
    if (src->size != 0) memcpy(dst->data, src->data, src->size);
    dst->size = src->size;
    dst->offset = src->offset;
    dst->word1 = src->word1;
    dst->word2 = src->word2;
}
