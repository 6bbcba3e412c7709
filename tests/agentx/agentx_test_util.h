// Hex text of byte strings for the AgentX tests (spaces in hex input are ignored).
#pragma once

#include <string>
#include <string_view>

namespace agentx_test {

inline std::string hex(std::string_view b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string unhex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(char(high << 4 | d));
            high = -1;
        }
    }
    return out;
}

}  // namespace agentx_test
