// Configuration text buffer: lines kept as heap strings in a vector, the last one possibly open.
#include "lib/cli/cfgbuf.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/ds/vector.h"
#include "lib/net/lib_printf.h"

namespace {
constexpr mfh_memory_type kMtypeCfgbuf = 784;
constexpr mfh_memory_type kMtypeCfgbufLine = 785;
constexpr uint32_t kInitialLines = 100;
constexpr size_t kChunk = 512;
}  // namespace

cfgbuf *cfgbuf_new(cfgbuf *buf)
{
    if (buf != nullptr) {
        cfgbuf_reset(buf);
        return buf;
    }
    buf = static_cast<cfgbuf *>(mfh_malloc(kMtypeCfgbuf, sizeof(cfgbuf)));
    buf->lines = vector_init(kInitialLines);
    buf->open_len = 0;
    buf->cur = 0;
    return buf;
}

void cfgbuf_reset(cfgbuf *buf)
{
    if (buf == nullptr) return;
    vector *v = buf->lines;
    for (uint32_t i = 0; i < vector_active(v); i++) {
        std::free(vector_slot_get(v, i));
        vector_unset(v, i);
    }
    buf->open_len = 0;
    buf->cur = 0;
}

void cfgbuf_printf(cfgbuf *buf, const char *format, ...)
{
    if (buf == nullptr) return;
    char text[kChunk];
    va_list ap;
    va_start(ap, format);
    int n = lib_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t len = std::strlen(text);  // the engine may have cut the text at 511 characters

    // A nonzero open_len is what marks a line as open; cur is not read otherwise, since it may be
    // left from a finished line.
    auto *open =
        buf->open_len != 0 ? static_cast<char *>(vector_slot_get(buf->lines, buf->cur)) : nullptr;
    if (open != nullptr) {
        size_t have = std::strlen(open);
        open = static_cast<char *>(mfh_realloc(kMtypeCfgbufLine, open, have + len + 1));
        std::memcpy(open + have, text, len + 1);
        // The realloc may have moved the string, so its slot is written again.
        vector_set_index(buf->lines, buf->cur, open);
    } else {
        open = mfh_strdup(kMtypeCfgbufLine, text);
        // Storing at the active count puts the new line behind the present ones, which keeps slot
        // order equal to output order.
        int at = vector_set_index(buf->lines, vector_active(buf->lines), open);
        if (at < 0) {
            // The vector did not take the string, so it is still owned here.
            std::free(open);
            return;
        }
        buf->cur = static_cast<uint32_t>(at);
        buf->open_len = 0;
    }
    // Only the last character counts: "mtu " leaves open_len at 4, then "1500\n" joins that line
    // and sets it to 0. A newline inside the text does not split the line.
    buf->open_len = text[len - 1] == '\n' ? 0 : buf->open_len + static_cast<uint32_t>(len);
}

void cfgbuf_flush(cfgbuf *buf, cfgbuf_output_fn out, void *arg)
{
    if (buf == nullptr) return;
    vector *v = buf->lines;
    for (uint32_t i = 0; i < vector_active(v); i++) {
        auto *line = static_cast<char *>(vector_slot_get(v, i));
        if (line == nullptr) continue;
        // The line goes in as an argument, so a percent sign in it is not read as a format. With a
        // null out the lines are dropped unprinted.
        if (out != nullptr) out(arg, "%s", line);
        std::free(line);
        vector_unset(v, i);
    }
    buf->open_len = 0;
    buf->cur = 0;
}

void cfgbuf_free(cfgbuf *buf)
{
    if (buf == nullptr) return;
    // Lines still held would leak, so a flush or reset has to come first.
    vector_free(buf->lines);
    std::free(buf);
}

void cfgbuf_destroy(cfgbuf *buf)
{
    if (buf == nullptr) return;
    // The reset walks the vector, so it must run before cfgbuf_free releases it.
    cfgbuf_reset(buf);
    cfgbuf_free(buf);
}
