// Hex text of byte strings for tests: expected wire bytes are written as hex from field tables,
// and what the code produced is printed as hex when a comparison fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Lower-case hex of the bytes, no separators.
inline std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}
inline std::string hex(std::string_view bytes)
{
    return hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}
inline std::string hex(const std::vector<uint8_t> &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Hex digits to bytes; everything else (spaces, line breaks) between them is ignored.
inline std::vector<uint8_t> unhex_bytes(std::string_view text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(uint8_t(high << 4 | d));
            high = -1;
        }
    }
    return out;
}
inline std::string unhex(std::string_view text)
{
    std::vector<uint8_t> b = unhex_bytes(text);
    return std::string(b.begin(), b.end());
}

}  // namespace testsupport
