// Small library utilities.
#include "lib/base/lib_utils.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "lib/base/memory.h"

// Formats version text, reports a possibly running daemon, decodes hex, sizes Base64 data,
// computes checksums and screens text. The functions work on what the caller passes in, except
// that the banner is shared global state, empty until lib_version_banner_set fills it.
// word_is_clean builds on text_is_clean, and hex decoding relies on hex_digit giving -1 for a bad
// character.
char lib_version_banner[100];

char *lib_version_string(char *buf)
{
    std::snprintf(buf, 50, "%s.%s.%s", "1", "0", "0");
    return buf;
}

void lib_version_banner_set()
{
    std::snprintf(lib_version_banner, sizeof lib_version_banner, "ovra-%s.%s.%s", "1", "0", "0");
}

char *lib_show_version_text(char *buf)
{
    std::snprintf(buf, 80, " version %s.%s.%s %s %s", "1", "0", "0", "KESTA Switch",
                  "10/22/25 18:11:33");
    return buf;
}

char *lib_save_cwd()
{
    char buf[4096];
    const char *dir = getcwd(buf, sizeof buf) ? buf : "/";
    // The path is copied because buf ends with this call; the caller owns the heap copy.
    return mfh_strdup(MTYPE_CWD, dir);
}

void daemon_other_running_warn(const char *name)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Other %s may be running. Please check it", name);
    std::fprintf(stderr, "%s\n", text);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int hex_string_to_bytes(const char *text, uint8_t *out)
{
    size_t len = std::strlen(text);
    if (len % 2 != 0) return -1;
    for (size_t i = 0; i < len; i += 2) {
        int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        // "3f" gives 3 << 4 | 15 = 63. Pairs ahead of a bad one are already in out when -1 is
        // returned.
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return static_cast<int>(len / 2);
}

size_t base64_decoded_length(const char *text, size_t length)
{
    size_t pad = 0;
    if (length >= 1 && text[length - 1] == '=') pad++;
    if (length >= 2 && text[length - 2] == '=') pad++;
    size_t n = length * 3 / 4;
    // "QQ==" gives 3 - 2 = 1. A lone "=" has n = 0 and pad = 1, where the subtraction would wrap.
    return n >= pad ? n - pad : 0;
}

namespace {
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();
}  // namespace

uint32_t crc32_calc(const void *buf, size_t length)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t crc = 0xFFFFFFFFu;
    // Each table entry stands for eight single-bit steps; empty input ends as 0.
    for (size_t i = 0; i < length; i++) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool text_is_clean(std::string_view text)
{
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and be refused as below 0x20.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool word_is_clean(std::string_view text)
{
    return text_is_clean(text) && text.find(' ') == std::string_view::npos;
}
